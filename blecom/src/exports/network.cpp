// Upload schedule and destination, Wi-Fi sets and proxies.
#include <cstring>

#include "blecom/src/exports/export_common.h"
#include "platform/bytes/bytes.h"

using namespace corvane::com;
using namespace corvane::com::exports;
using qx::bytes::le16;
using qx::bytes::le32;

namespace {

// The seconds of a full day, 24 * 3600. The checks below include the value itself, so both 0 and
// 86400 pass as a time of day.
constexpr int kMaxSeconds = 86400;

// A text for a field of the logger: refused under `name` when longer than it.
std::string fieldText(const char* ansi, size_t width, const std::string& name) {
    // The callers run checkPointer on the text first, so a null is reported under its own
    // argument.
    std::string utf8 = ansiToLogger(ansi);
    // The length is taken after the conversion, because text can grow in it. Eleven double-byte
    // characters are 22 bytes in ANSI but can be 33 in UTF-8, and are then refused for a 32-byte
    // field.
    check(utf8.size() <= width, name);
    return utf8;
}

}  // namespace

extern "C" {

// Only the Omvik models are accepted; the Liskar ones have a call of their own with pauses in
// place of the event times.
QXVELKBLECOM_API int QxVelkBleCom_GetAutoTransmitTime(uint32_t serial, int* enableRegularUpload,
                                                     int* enableScheduleUpload, int* interval, int* eventTime1,
                                                     int* eventTime2, int* eventTime3, int* eventTime4,
                                                     int* eventTime5, int* eventTime6, int* eventTime7,
                                                     int* eventTime8, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kOmvikModels, timeout);
        // Gathers the eight outputs so that the null checks and the unpacking can run in loops.
        // The names in the errors count from 1.
        int* times[8] = {eventTime1, eventTime2, eventTime3, eventTime4, eventTime5, eventTime6, eventTime7, eventTime8};
        const std::string n = "QxVelkBleCom_GetAutoTransmitTime.";
        checkPointer(enableRegularUpload, n + "enableRegularUpload");
        checkPointer(enableScheduleUpload, n + "enableScheduleUpload");
        checkPointer(interval, n + "interval");
        for (int k = 0; k < 8; ++k) checkPointer(times[k], n + "eventTime" + std::to_string(k + 1));
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetUploadInfo cmd;
        runCommand(*s, cmd, timeout, 4150);
        // The record holds the two switches in bytes 0 and 1, the interval at 4 and the event
        // times from 8 on, each a 32-bit number.
        const uint8_t* r = cmd.record().data();
        *enableRegularUpload = r[0];
        *enableScheduleUpload = r[1];
        *interval = int(le32(r + 4));
        // The last time, k = 7, is read at 8 + 28 = 36 and ends at byte 39.
        for (int k = 0; k < 8; ++k) *times[k] = int(le32(r + 8 + 4 * k));
    });
}

// Sends both switches, the interval and all eight times together, so times that should stay must
// be passed again.
QXVELKBLECOM_API int QxVelkBleCom_SetAutoTransmitTime(uint32_t serial, int enableIntv, int enableTime, int intval,
                                                     int time1, int time2, int time3, int time4, int time5,
                                                     int time6, int time7, int time8, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kOmvikModels, timeout);
        const std::string n = "QxVelkBleCom_SetAutoTransmitTime.";
        check(enableIntv == 0 || enableIntv == 1, n + "enableIntv");
        check(enableTime == 0 || enableTime == 1, n + "enableTime");
        // The interval matters only with the regular upload on: 0 is refused with enableIntv 1 but
        // accepted with enableIntv 0. The event times below are checked whatever enableTime says.
        check(enableIntv == 0 || (intval >= 1 && intval <= kMaxSeconds), n + "intval");
        const int times[8] = {time1, time2, time3, time4, time5, time6, time7, time8};
        for (int k = 0; k < 8; ++k)
            check(times[k] >= 0 && times[k] <= kMaxSeconds, n + "time" + std::to_string(k + 1));
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetUploadInfo cmd;
        cmd.enableRegularUpload = shared(enableIntv == 1);
        cmd.enableScheduleUpload = shared(enableTime == 1);
        cmd.interval = shared(uint32_t(intval));
        for (int k = 0; k < 8; ++k) cmd.eventTime[k] = shared(uint32_t(times[k]));
        // Here the opening is stage 4200, the close 4201 and the write 4202.
        settingsWrite(s, timeout, 4200, cmd);
    });
}

// The counterpart of QxVelkBleCom_GetAutoTransmitTime for the Liskar models, with one switch, an
// interval and two pauses.
QXVELKBLECOM_API int QxVelkBleCom_GetAutoTransmitTime_Liskar(uint32_t serial, int* enableIntv, int* intval,
                                                            uint16_t* pauseStart1, uint16_t* pauseEnd1,
                                                            uint16_t* pauseStart2, uint16_t* pauseEnd2,
                                                            uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kLiskarModels, timeout);
        const std::string n = "QxVelkBleCom_GetAutoTransmitTime_Liskar.";
        checkPointer(enableIntv, n + "enableIntv");
        checkPointer(intval, n + "intval");
        // Start and end alternate as they do in the record, so this order must stay in step with
        // names and with the offsets below.
        uint16_t* pauses[4] = {pauseStart1, pauseEnd1, pauseStart2, pauseEnd2};
        const char* names[4] = {"pauseStart1", "pauseEnd1", "pauseStart2", "pauseEnd2"};
        for (int k = 0; k < 4; ++k) checkPointer(pauses[k], n + names[k]);
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetUploadInfo2 cmd;
        runCommand(*s, cmd, timeout, 4250);
        // The switch and the interval sit at 0 and 4, as in the record for the Omvik models.
        const uint8_t* r = cmd.record().data();
        *enableIntv = r[0];
        *intval = int(le32(r + 4));
        // The pauses are 16-bit numbers at 40, 42, 44 and 46, behind the bytes where the Omvik
        // record has its event times.
        for (int k = 0; k < 4; ++k) *pauses[k] = le16(r + 40 + 2 * k);
    });
}

// The pause values are passed on as given, without a range check; only the switch and the interval
// are checked.
QXVELKBLECOM_API int QxVelkBleCom_SetAutoTransmitTime_Liskar(uint32_t serial, int enableIntv, int intval,
                                                            uint16_t pauseStart1, uint16_t pauseEnd1,
                                                            uint16_t pauseStart2, uint16_t pauseEnd2,
                                                            uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kLiskarModels, timeout);
        const std::string n = "QxVelkBleCom_SetAutoTransmitTime_Liskar.";
        check(enableIntv == 0 || enableIntv == 1, n + "enableIntv");
        // The same rule as for the Omvik models: from 1 second to a full day, and looked at only
        // when the regular upload is on.
        check(enableIntv == 0 || (intval >= 1 && intval <= kMaxSeconds), n + "intval");
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetUploadInfo2 cmd;
        cmd.enableRegularUpload = shared(enableIntv == 1);
        cmd.interval = shared(uint32_t(intval));
        cmd.pauseStart1 = shared(pauseStart1);
        cmd.pauseEnd1 = shared(pauseEnd1);
        cmd.pauseStart2 = shared(pauseStart2);
        cmd.pauseEnd2 = shared(pauseEnd2);
        settingsWrite(s, timeout, 4300, cmd);
    });
}

// The address buffer must hold 124 bytes. All of them are written, and an address of full length
// has no terminating zero.
QXVELKBLECOM_API int QxVelkBleCom_GetAutoSendAddress_Omvik(uint32_t serial, char* address, uint16_t* port,
                                                          uint16_t* num, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(address, "QxVelkBleCom_GetAutoSendAddress_Omvik.address");
        checkPointer(port, "QxVelkBleCom_GetAutoSendAddress_Omvik.port");
        checkPointer(num, "QxVelkBleCom_GetAutoSendAddress_Omvik.num");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetUploadAddr cmd;
        runCommand(*s, cmd, timeout, 4450);
        const uint8_t* r = cmd.record().data();
        // The two numbers stand behind the text, num at 124 and port at 126, which is not the
        // order of the arguments.
        loggerToAnsi(r, 124, address, 124);
        *port = le16(r + 126);
        *num = le16(r + 124);
    });
}

// Only the address is checked; port and num use the full range of their 16 bits.
QXVELKBLECOM_API int QxVelkBleCom_SetAutoSendAddress_Omvik(uint32_t serial, const char* address, uint16_t port,
                                                          uint16_t num, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        const std::string n = "QxVelkBleCom_SetAutoSendAddress_Omvik.address";
        checkPointer(address, n);
        // An address that does not fit the 124 bytes is refused here, before a session exists, so
        // the one in the logger stays as it was.
        const std::string addr = fieldText(address, 124, n);
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetUploadAddr cmd;
        cmd.addr = shared(addr);
        cmd.num = shared(num);
        cmd.port = shared(port);
        settingsWrite(s, timeout, 4500, cmd);
    });
}

// Reads one of three Wi-Fi sets. The ssid buffer needs 32 bytes and each address buffer 15. The
// password is not returned, only its length; QxVelkBleCom_GetWlPassword_EP reads the text.
QXVELKBLECOM_API int QxVelkBleCom_GetWirelessLan(uint32_t serial, int setNo, int* enable, char* ssid, int* channel,
                                                int* security, int* passwordLength, int* dhcp, char* ipAddr,
                                                char* subnet, char* gateway, char* dns1, char* dns2, int* proxy,
                                                uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        const std::string n = "QxVelkBleCom_GetWirelessLan.";
        check(setNo >= 1 && setNo <= 3, n + "setNo");
        // ssid stands first and the five addresses follow in record order, which the loop over
        // texts[1 + k] below relies on.
        char* texts[6] = {ssid, ipAddr, subnet, gateway, dns1, dns2};
        const char* textNames[6] = {"ssid", "ipAddr", "subnet", "gateway", "dns1", "dns2"};
        for (int k = 0; k < 6; ++k) checkPointer(texts[k], n + textNames[k]);
        int* values[6] = {enable, channel, security, passwordLength, dhcp, proxy};
        const char* valueNames[6] = {"enable", "channel", "security", "passwordLength", "dhcp", "proxy"};
        for (int k = 0; k < 6; ++k) checkPointer(values[k], n + valueNames[k]);
        auto s = getReadyExecutor(serial);
        // The read command numbers the sets from 2: setNo 1 to 3 become 2 to 4. The write command
        // numbers the same sets from 0.
        Omvik::CmdGetWirelessLan cmd(uint32_t(setNo + 1));
        runCommand(*s, cmd, timeout, 4000);
        const uint8_t* r = cmd.record().data();
        *enable = r[0] != 0;
        // The text is at 2 to 33. Behind it come security at 34, the password length at 35, the
        // channel at 36 and dhcp at 37.
        loggerToAnsi(r + 2, 32, ssid, 32);
        *channel = r[36];
        *security = r[34];
        *passwordLength = r[35];
        *dhcp = r[37] != 0;
        for (int k = 0; k < 5; ++k) formatIpv4(r + 38 + 4 * k, texts[1 + k]);
        *proxy = r[58] != 0;
    });
}

// Checks and converts every argument and builds the whole set before it asks for a session, so a
// bad argument leaves the logger untouched. The set is written as a whole, switches and addresses
// included.
QXVELKBLECOM_API int QxVelkBleCom_SetWirelessLan(uint32_t serial, int setNo, int enable, const char* ssid,
                                                int channel, int security, const char* usr, const char* passwd,
                                                int dhcp, const char* ipAddr, const char* subnet,
                                                const char* gateway, const char* dns1, const char* dns2, int proxy,
                                                uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        const std::string n = "QxVelkBleCom_SetWirelessLan.";
        check(setNo >= 1 && setNo <= 3, n + "setNo");
        check(enable == 0 || enable == 1, n + "enable");
        check(channel >= 0 && channel <= 14, n + "channel");
        check(security >= 0 && security <= 4, n + "security");
        check(dhcp == 0 || dhcp == 1, n + "dhcp");
        const char* texts[5] = {ipAddr, subnet, gateway, dns1, dns2};
        const char* names[5] = {"ipAddr", "subnet", "gateway", "dns1", "dns2"};
        uint32_t addresses[5] = {};
        for (int k = 0; k < 5; ++k) {
            auto a = parseIpv4(texts[k]);
            check(a.has_value(), n + names[k]);
            addresses[k] = *a;
        }
        check(proxy == 0 || proxy == 1, n + "proxy");
        checkPointer(ssid, n + "ssid");
        const std::string u8ssid = fieldText(ssid, 32, n + "u8ssid");
        std::string u8usr, u8passwd;
        // Only modes 3 and 4 have a user name. In the other modes usr is not looked at, may be
        // null, and an empty name is sent.
        if (security == 3 || security == 4) {
            checkPointer(usr, n + "usr");
            u8usr = fieldText(usr, 32, n + "usr");
        }
        // WEP keys travel as WPA passwords do; EAP-TLS has none.
        if (security >= 1 && security <= 3) {
            checkPointer(passwd, n + "passwd");
            // In mode 3 the user name and the password have 32 bytes each; in modes 1 and 2 the
            // password alone may take 64. QxVelkBleCom_GetWlPassword_EP reads the fields back with
            // the same widths.
            u8passwd = fieldText(passwd, security == 3 ? 32 : 64, n + "passwd");
        }
        // Every field is filled, with an empty user or password where the mode has none.
        auto data = std::make_shared<Omvik::DataWirelessLanSend>();
        data->enable = shared(enable == 1);
        data->ssid = shared(u8ssid);
        data->security = shared(security);
        data->ch = shared(uint8_t(channel));
        data->user = shared(u8usr);
        data->password = shared(u8passwd);
        data->dhcp = shared(dhcp == 1);
        data->ipAddr = shared(addresses[0]);
        data->subnet = shared(addresses[1]);
        data->gateway = shared(addresses[2]);
        data->dns1 = shared(addresses[3]);
        data->dns2 = shared(addresses[4]);
        data->proxy = shared(proxy == 1);
        auto s = getReadyExecutor(serial);
        // Sets count from 0 here, so setNo 1 to 3 become 0 to 2.
        Omvik::CmdSetWirelessLan cmd(shared(setNo - 1), data);
        settingsWrite(s, timeout, 4050, cmd);
    });
}

// Reads the same record as QxVelkBleCom_GetWirelessLan but returns only the credentials. Which
// outputs are written depends on the security mode stored in the logger, so clear both buffers
// before the call. The user needs 32 bytes and the password 64.
QXVELKBLECOM_API int QxVelkBleCom_GetWlPassword_EP(uint32_t serial, int setNo, char* user, char* password,
                                                  uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(user, "QxVelkBleCom_GetWlPassword_EP.user");
        checkPointer(password, "QxVelkBleCom_GetWlPassword_EP.password");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetWirelessLan cmd(uint32_t(setNo + 1));
        runCommand(*s, cmd, timeout, 4800);
        const uint8_t* r = cmd.record().data();
        // The mode must be read first, because it decides how the bytes from 64 on are divided.
        const uint8_t sec = r[34];
        // Mode 3 has the user at 64 to 95 and the password at 96 to 127. Mode 4 has only the user,
        // and the password buffer is not touched.
        if (sec == 3 || sec == 4) {
            loggerToAnsi(r + 64, 32, user, 32);
            if (sec == 3) loggerToAnsi(r + 96, 32, password, 32);
        } else {
            // Without a user name the password takes all 64 bytes, starting where the user stands
            // in the other modes. The user buffer is not touched.
            loggerToAnsi(r + 64, 64, password, 64);
        }
    });
}

// Each Wi-Fi set has its own proxy, and setNo picks it with the same numbering as
// QxVelkBleCom_GetWirelessLan, 2 to 4 in the command.
QXVELKBLECOM_API int QxVelkBleCom_GetProxy(uint32_t serial, int setNo, char* address, uint16_t* port,
                                          uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        check(setNo >= 1 && setNo <= 3, "QxVelkBleCom_GetProxy.setNo");
        checkPointer(address, "QxVelkBleCom_GetProxy.address");
        checkPointer(port, "QxVelkBleCom_GetProxy.port");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetProxy cmd(uint32_t(setNo + 1));
        runCommand(*s, cmd, timeout, 4350);
        const uint8_t* r = cmd.record().data();
        // The text takes 126 bytes, two more than an upload address, and the port follows directly
        // at 126. The caller's buffer must hold all 126.
        loggerToAnsi(r, 126, address, 126);
        *port = le16(r + 126);
    });
}

// Stores address and port only. Whether the set uses them is its proxy switch, which
// QxVelkBleCom_SetWirelessLan writes.
QXVELKBLECOM_API int QxVelkBleCom_SetProxy(uint32_t serial, int setNo, const char* address, uint16_t port,
                                          uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        check(setNo >= 1 && setNo <= 3, "QxVelkBleCom_SetProxy.setNo");
        checkPointer(address, "QxVelkBleCom_SetProxy.address");
        const std::string addr = fieldText(address, 126, "QxVelkBleCom_SetProxy.address");
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetProxy cmd;
        // Counted from 0, as in the Wi-Fi write, while the read command for the same proxy takes
        // setNo + 1.
        cmd.num = shared(setNo - 1);
        cmd.addr = shared(addr);
        cmd.port = shared(port);
        // The opening, the close and the write report stages 4400, 4401 and 4402.
        settingsWrite(s, timeout, 4400, cmd);
    });
}

}  // extern "C"
