// One simulated logger behind both roads: the USB library over USB-serial and
// this library over Bluetooth LE. What one road writes, the other reads back;
// where both send a command with the same parameters, the logger receives the
// same bytes; and no log line the simulator prints carries a secret.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "blecom/tests/ble_rig.h"
#include "platform/text/text.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/QxSorelComDevice.h"
#include "usbcom/QxSorelComNetwork.h"
#include "usbcom/tests/support/sim_attach.h"

using namespace blecom_test;
using qx::bytes::hex;
namespace usb = qx::usbcom::simtest;

namespace {

// Two simulated loggers are each reachable through the USB library and the Bluetooth LE library at
// once, with one LoggerModel behind both. SetUp builds that pairing and opens the Bluetooth LE
// side; the tests then mostly write a value on one road, read it on the other, repeat the same
// write on the second road and compare the two request frames as hex. State is shared in the
// model, but each road keeps its own record of frames. The frame helpers return the latest match,
// so a comparison has to come before the next write of the same command on either road.
constexpr uint32_t kOmvik = usb::serialOf(30, 0x0707);
constexpr uint32_t kLiskar = usb::serialOf(86, 0x0808);

// The name exports take and return char strings in the ANSI encoding, so the tests compare
// converted bytes and never the UTF-8 literals themselves.
std::string ansi(const char* utf8) { return qx::text::utf8ToAnsi(utf8); }

// The fixture owns both rigs. Members are destroyed in reverse order, so BleRig finalizes its
// library and removes its back end while the USB rig and the models it handed over still exist.
class BothRoads : public ::testing::Test {
protected:
    usb::SimRig usbRig;
    BleRig ble;
    // Non-owning pointers into usbRig. They rely on a logger keeping its address when the next one
    // is added.
    std::map<uint32_t, usb::SimLogger*> usbLoggers;

    void SetUp() override {
        // Both loggers have to exist before openAll, because it searches once and then opens what
        // is in the map; one added later would stay unopened.
        for (uint32_t s : {kOmvik, kLiskar}) {
            usb::SimLogger& l = usbRig.add(s);
            usbLoggers[s] = &l;
            // Passing l.model makes BleRig skip building a model of its own. It still creates a
            // separate ScmdDevice around the shared one, which is why settings are common to both
            // roads while the received frames are not. The passcode starts at 0.
            ble.add(s, 0, l.model);
        }
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // against a logger that did not open.
        ASSERT_TRUE(ble.openAll());
    }

    // Direct access to the shared state, for checks that should not depend on either library's
    // read path.
    std::shared_ptr<qx::sim::LoggerModel> model(uint32_t s) { return usbLoggers.at(s)->model; }

    // The last frame of a command (and sub-command) each road's logger took.
    std::string lastUsb(uint32_t s, uint8_t cmd, int sub = -1) {
        // Stays empty when no frame matches, so an empty result means that the command was not
        // seen on this road.
        std::string found;
        // Each match overwrites the one before, which leaves the newest. The size check comes
        // first because byte 1 is compared with the command and byte 2 with the sub-command; a
        // negative sub accepts any sub-command.
        for (const auto& f : usb::receivedFrames(*usbLoggers.at(s)))
            if (f.size() > 2 && f[1] == cmd && (sub < 0 || f[2] == sub)) found = hex(f);
        return found;
    }
    std::string lastBle(uint32_t s, uint8_t cmd, int sub = -1) {
        std::string found;
        // This walks the whole request list and ignores the rig's mark, so frames sent while
        // opening are searched too.
        for (const auto& f : ble.at(s).ble->requests())
            if (f.size() > 2 && f[1] == cmd && (sub < 0 || f[2] == sub)) found = hex(f);
        return found;
    }
    // A settings write of `address` on each road.
    std::string lastWrite(const std::string& road, uint32_t s, uint16_t address) {
        // Settings writes share command 0x6C and differ by address, so the address picks the
        // record.
        std::string found;
        auto frames = road == "usb" ? usb::receivedFrames(*usbLoggers.at(s)) : ble.at(s).ble->requests();
        // The address is little-endian in bytes 5 and 6: a write to 0x180 has 80 01 there.
        // Requiring more than 7 bytes keeps that read in bounds.
        for (const auto& f : frames)
            if (f.size() > 7 && f[1] == 0x6C && qx::bytes::le16(&f[5]) == address) found = hex(f);
        return found;
    }
};

// Names, time zone and clock each go through the full pattern: USB write, Bluetooth LE read, then
// the same write over Bluetooth LE for the frame comparison. Names and time zone are also written
// with new values over Bluetooth LE and read back over USB.
TEST_F(BothRoads, NamesClockAndTimeZone) {
    const std::string dev = ansi("第一倉庫の温度計"), group = ansi("棚Ａ"), c1 = ansi("温度"), c2 = ansi("湿度");
    ASSERT_EQ(QxSorelCom_SetName(kOmvik, dev.c_str(), group.c_str(), c1.c_str(), c2.c_str(), 2), 0);
    char d[27] = {}, g[17] = {}, n1[17] = {}, n2[17] = {};
    ASSERT_EQ(QxVelkBleCom_GetName(kOmvik, d, g, n1, n2, 5), 0);
    EXPECT_EQ(std::string(d), dev);
    EXPECT_EQ(std::string(g), group);
    EXPECT_EQ(std::string(n2), c2);
    const std::string usbFrame = lastUsb(kOmvik, 0x56, 1);
    ASSERT_EQ(QxVelkBleCom_SetName(kOmvik, dev.c_str(), group.c_str(), c1.c_str(), c2.c_str(), 5), 0);
    // The whole frame is compared, so both libraries must also agree on how names shorter than
    // their fields are filled.
    EXPECT_EQ(lastBle(kOmvik, 0x56, 1), usbFrame);
    const std::string other = ansi("二号機");
    // New values, including an empty group, so the USB read below cannot succeed on what the first
    // write left behind.
    ASSERT_EQ(QxVelkBleCom_SetName(kOmvik, other.c_str(), "", "a", "b", 5), 0);
    char u[27] = {}, ug[17] = {}, u1[17] = {}, u2[17] = {};
    ASSERT_EQ(QxSorelCom_GetName(kOmvik, u, ug, u1, u2, 2), 0);
    EXPECT_EQ(std::string(u), other);
    EXPECT_EQ(std::string(u1), "a");

    ASSERT_EQ(QxSorelCom_SetTimeInfo(kOmvik, 540, 1, 60, 2), 0);
    int td = 0, dl = 0, dv = 0;
    ASSERT_EQ(QxVelkBleCom_GetTimeInfo(kOmvik, &td, &dl, &dv, 5), 0);
    EXPECT_EQ((std::vector<int>{td, dl, dv}), (std::vector<int>{540, 1, 60}));
    ASSERT_EQ(QxVelkBleCom_SetTimeInfo(kOmvik, 540, 1, 60, 5), 0);
    EXPECT_EQ(lastWrite("ble", kOmvik, 0x80), lastWrite("usb", kOmvik, 0x80));
    // Negative values check that the sign survives. If -300 were read back as an unsigned 16-bit
    // word it would come out as 65236.
    ASSERT_EQ(QxVelkBleCom_SetTimeInfo(kOmvik, -300, 0, -30, 5), 0);
    ASSERT_EQ(QxSorelCom_GetTimeInfo(kOmvik, &td, &dl, &dv, 2), 0);
    EXPECT_EQ((std::vector<int>{td, dl, dv}), (std::vector<int>{-300, 0, -30}));

    ASSERT_EQ(QxSorelCom_SetDateTime(kOmvik, 26, 12, 19, 8, 30, 15, 2), 0);
    uint8_t t[6] = {};
    ASSERT_EQ(QxVelkBleCom_GetDateTime_Omvik(kOmvik, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], 5), 0);
    // The six fields arrive as plain binary and not as decimal digits: 26 is 1A, 12 is 0C, 19 is
    // 13, 30 is 1E and 15 is 0F.
    EXPECT_EQ(hex(t, 6), "1A 0C 13 08 1E 0F");
    const std::string usbClock = lastUsb(kOmvik, 0x6F, 0);
    ASSERT_EQ(QxVelkBleCom_SetDateTime(kOmvik, 26, 12, 19, 8, 30, 15, 5), 0);
    EXPECT_EQ(lastBle(kOmvik, 0x6F, 0), usbClock);
}

// Network settings of kLiskar and the transmit schedules of both loggers. The two schedule layouts
// differ, eight times on kOmvik and four on kLiskar, but both are written at 0xC0.
TEST_F(BothRoads, SntpProxiesUploadScheduleAndDestination) {
    ASSERT_EQ(QxSorelCom_SetSntpInfo(kLiskar, 1, "ntp.nict.jp", 2), 0);
    int en = 0;
    char addr[130] = {};
    ASSERT_EQ(QxVelkBleCom_GetSntpInfo(kLiskar, &en, addr, 5), 0);
    EXPECT_EQ(en, 1);
    EXPECT_STREQ(addr, "ntp.nict.jp");
    ASSERT_EQ(QxVelkBleCom_SetSntpInfo(kLiskar, 1, "ntp.nict.jp", 5), 0);
    EXPECT_EQ(lastWrite("ble", kLiskar, 0x180), lastWrite("usb", kLiskar, 0x180));
    ASSERT_EQ(QxVelkBleCom_SetSntpInfo(kLiskar, 0, "time.example.org", 5), 0);
    // Cleared so that the text compared next can only come from this read.
    std::memset(addr, 0, sizeof addr);
    ASSERT_EQ(QxSorelCom_GetSntpInfo(kLiskar, &en, addr, 2), 0);
    EXPECT_EQ(en, 0);
    EXPECT_STREQ(addr, "time.example.org");

    // Host and port both depend on the set number, so a library that mixed up two sets would
    // return a visibly wrong pair.
    for (int set = 1; set <= 3; ++set) {
        const std::string host = "proxy" + std::to_string(set) + ".example";
        ASSERT_EQ(QxSorelCom_SetProxy(kLiskar, set, host.c_str(), uint16_t(8080 + set), 2), 0);
        std::memset(addr, 0, sizeof addr);
        uint16_t port = 0;
        ASSERT_EQ(QxVelkBleCom_GetProxy(kLiskar, set, addr, &port, 5), 0);
        EXPECT_EQ(std::string(addr), host);
        EXPECT_EQ(port, 8080 + set);
        ASSERT_EQ(QxVelkBleCom_SetProxy(kLiskar, set, host.c_str(), uint16_t(8080 + set), 5), 0);
        // Proxy records lie 0x100 apart: set 1 is at 0x280, set 2 at 0x380 and set 3 at 0x480.
        const uint16_t at = uint16_t(0x180 + 0x100 * set);
        EXPECT_EQ(lastWrite("ble", kLiskar, at), lastWrite("usb", kLiskar, at));
    }
    // Set 2 is changed after the loop has filled all three, so the read must select the right
    // record and not merely the last one written.
    ASSERT_EQ(QxVelkBleCom_SetProxy(kLiskar, 2, "ble-proxy.example", 3128, 5), 0);
    uint16_t port = 0;
    ASSERT_EQ(QxSorelCom_GetProxy(kLiskar, 2, addr, &port, 2), 0);
    EXPECT_EQ(std::string(addr), "ble-proxy.example");
    EXPECT_EQ(port, 3128);

    // Schedules: the read-modify-write gives the same frame on both roads.
    ASSERT_EQ(QxSorelCom_SetAutoTransmitTime(kOmvik, 1, 1, 900, 100, 200, 300, 400, 500, 600, 700, 800, 2), 0);
    int e1 = 0, e2 = 0, iv = 0, tt[8] = {};
    ASSERT_EQ(QxVelkBleCom_GetAutoTransmitTime(kOmvik, &e1, &e2, &iv, &tt[0], &tt[1], &tt[2], &tt[3], &tt[4], &tt[5],
                                               &tt[6], &tt[7], 5),
              0);
    EXPECT_EQ((std::vector<int>{e1, e2, iv, tt[0], tt[7]}), (std::vector<int>{1, 1, 900, 100, 800}));
    // This write starts from the record the USB write just left and puts the same values in it, so
    // the fields it does not set are equal in both frames.
    ASSERT_EQ(QxVelkBleCom_SetAutoTransmitTime(kOmvik, 1, 1, 900, 100, 200, 300, 400, 500, 600, 700, 800, 5), 0);
    EXPECT_EQ(lastWrite("ble", kOmvik, 0xC0), lastWrite("usb", kOmvik, 0xC0));
    // 86400 does not fit in 16 bits and would wrap to 20864, so this shows that the times travel
    // in a wider field. The first switch and the interval go to 0 at the same time.
    ASSERT_EQ(QxVelkBleCom_SetAutoTransmitTime(kOmvik, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 86400, 5), 0);
    ASSERT_EQ(QxSorelCom_GetAutoTransmitTime(kOmvik, &e1, &e2, &iv, &tt[0], &tt[1], &tt[2], &tt[3], &tt[4], &tt[5],
                                             &tt[6], &tt[7], 2),
              0);
    EXPECT_EQ((std::vector<int>{e1, e2, iv, tt[0], tt[7]}), (std::vector<int>{0, 1, 0, 1, 86400}));

    ASSERT_EQ(QxSorelCom_SetAutoTransmitTime_Liskar(kLiskar, 1, 1200, 0x0800, 0x0900, 0x1700, 0x1800, 2), 0);
    uint16_t p[4] = {};
    ASSERT_EQ(QxVelkBleCom_GetAutoTransmitTime_Liskar(kLiskar, &e1, &iv, &p[0], &p[1], &p[2], &p[3], 5), 0);
    // The hexadecimal times are compared as plain numbers; neither library may convert them on the
    // way.
    EXPECT_EQ((std::vector<int>{e1, iv, p[0], p[3]}), (std::vector<int>{1, 1200, 0x0800, 0x1800}));
    ASSERT_EQ(QxVelkBleCom_SetAutoTransmitTime_Liskar(kLiskar, 1, 1200, 0x0800, 0x0900, 0x1700, 0x1800, 5), 0);
    EXPECT_EQ(lastWrite("ble", kLiskar, 0xC0), lastWrite("usb", kLiskar, 0xC0));

    // Despite its suffix, this pair of exports is used here on the kLiskar logger.
    ASSERT_EQ(QxSorelCom_SetAutoSendAddress_Omvik(kLiskar, "upload.example.jp", 443, 2, 2), 0);
    uint16_t num = 0;
    char dest[125] = {};
    ASSERT_EQ(QxVelkBleCom_GetAutoSendAddress_Omvik(kLiskar, dest, &port, &num, 5), 0);
    EXPECT_STREQ(dest, "upload.example.jp");
    EXPECT_EQ(port, 443);
    EXPECT_EQ(num, 2);
    ASSERT_EQ(QxVelkBleCom_SetAutoSendAddress_Omvik(kLiskar, "upload.example.jp", 443, 2, 5), 0);
    EXPECT_EQ(lastWrite("ble", kLiskar, 0x100), lastWrite("usb", kLiskar, 0x100));
    ASSERT_EQ(QxVelkBleCom_SetAutoSendAddress_Omvik(kLiskar, "other.example", 8443, 1, 5), 0);
    // dest still holds the longer "upload.example.jp". Unless the getter ends its string, the
    // comparison would see "other.examplee.jp".
    ASSERT_EQ(QxSorelCom_GetAutoSendAddress_Omvik(kLiskar, dest, &port, &num, 2), 0);
    EXPECT_STREQ(dest, "other.example");
    EXPECT_EQ(port, 8443);
}

// Runs each row in both directions. Set 1 is used twice, so the last row writes over a record that
// already holds another network's values.
TEST_F(BothRoads, WiFiSets) {
    struct Set {
        int set, security;
        const char *ssid, *user, *password;
        bool sameFrame;  // both roads send the same record
    };
    // The rows cover security values 1 to 4. Only the last two have a user name, and the last has
    // an empty password.
    const Set sets[] = {
        {1, 2, "office-ap", "", "wpa-passphrase", true},
        {2, 1, "old-shop", "", "wepkey12345", true},
        {3, 3, "corp-8021x", "alice", "peap-pass", true},
        {1, 4, "corp-tls", "bob", "", false},
    };
    for (const Set& s : sets) {
        // Names the row in a failure message, since the same assertions run four times.
        SCOPED_TRACE(s.ssid);
        ASSERT_EQ(QxSorelCom_SetWirelessLan(kLiskar, s.set, 1, s.ssid, 6, s.security, s.user, s.password, 0,
                                            "192.168.1.20", "255.255.255.0", "192.168.1.1", "8.8.8.8", "8.8.4.4", 1,
                                            2),
                  0);
        int en = 0, ch = 0, sec = 0, len = 0, dhcp = 0, proxy = 0;
        char ssid[33] = {}, ip[5][16] = {};
        ASSERT_EQ(QxVelkBleCom_GetWirelessLan(kLiskar, s.set, &en, ssid, &ch, &sec, &len, &dhcp, ip[0], ip[1], ip[2],
                                              ip[3], ip[4], &proxy, 5),
                  0);
        EXPECT_EQ((std::vector<int>{en, ch, sec, dhcp, proxy}), (std::vector<int>{1, 6, s.security, 0, 1}));
        EXPECT_STREQ(ssid, s.ssid);
        EXPECT_STREQ(ip[0], "192.168.1.20");
        EXPECT_STREQ(ip[4], "8.8.4.4");
        char user[33] = {}, password[65] = {};
        // GetWirelessLan has no output for the user or password, so they are read through their
        // own export.
        ASSERT_EQ(QxVelkBleCom_GetWlPassword_EP(kLiskar, s.set, user, password, 5), 0);
        // For security below 3 the user is expected back empty; from 3 up it must match what was
        // written.
        EXPECT_STREQ(user, s.security >= 3 ? s.user : "");
        EXPECT_STREQ(password, s.password);

        ASSERT_EQ(QxVelkBleCom_SetWirelessLan(kLiskar, s.set, 1, s.ssid, 6, s.security, s.user, s.password, 0,
                                              "192.168.1.20", "255.255.255.0", "192.168.1.1", "8.8.8.8", "8.8.4.4", 1,
                                              5),
                  0);
        // Wireless records lie 0x100 apart, set 1 at 0x200, set 2 at 0x300 and set 3 at 0x400,
        // each 0x80 below the proxy record of the same set.
        const uint16_t at = uint16_t(0x100 + 0x100 * s.set);
        // The last row is exempt from the frame comparison, but its values are still checked by
        // reading in both directions.
        if (s.sameFrame) {
            EXPECT_EQ(lastWrite("ble", kLiskar, at), lastWrite("usb", kLiskar, at));
        }
        // And back: what Bluetooth LE wrote, USB-serial reads.
        ASSERT_EQ(QxVelkBleCom_SetWirelessLan(kLiskar, s.set, 0, "via-ble", 11, s.security, s.user, s.password, 1,
                                              "10.1.2.3", "255.0.0.0", "10.0.0.1", "1.1.1.1", "9.9.9.9", 0, 5),
                  0);
        std::memset(ssid, 0, sizeof ssid);
        std::memset(ip, 0, sizeof ip);
        ASSERT_EQ(QxSorelCom_GetWirelessLan(kLiskar, s.set, &en, ssid, &ch, &sec, &len, &dhcp, ip[0], ip[1], ip[2],
                                            ip[3], ip[4], &proxy, 2),
                  0);
        // Apart from the security value, each of these differs from the first write: enabled 1 to
        // 0, channel 6 to 11, DHCP 0 to 1 and proxy 1 to 0.
        EXPECT_EQ((std::vector<int>{en, ch, sec, dhcp, proxy}), (std::vector<int>{0, 11, s.security, 1, 0}));
        EXPECT_STREQ(ssid, "via-ble");
        EXPECT_STREQ(ip[0], "10.1.2.3");
        std::memset(password, 0, sizeof password);
        std::memset(user, 0, sizeof user);
        ASSERT_EQ(QxSorelCom_GetWlPassword_EP(kLiskar, s.set, user, password, 2), 0);
        EXPECT_STREQ(password, s.password);
    }
}

// Measurement settings of kOmvik, with values chosen so that a swapped, shifted or sign-damaged
// field shows up.
TEST_F(BothRoads, LimitsTimersCalibrationUnitAndHistory) {
    ASSERT_EQ(QxSorelCom_SetLimit_Omvik(kOmvik, 300, 20, 600, 800, 100, 1200, 0x2D, 1, 0, 1, 0, 1, 2), 0);
    uint16_t v[6] = {};
    uint8_t f[6] = {};
    ASSERT_EQ(QxVelkBleCom_GetLimit_Omvik(kOmvik, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &f[0], &f[1], &f[2], &f[3],
                                          &f[4], &f[5], 5),
              0);
    EXPECT_EQ((std::vector<uint16_t>(v, v + 6)), (std::vector<uint16_t>{300, 20, 600, 800, 100, 1200}));
    EXPECT_EQ((std::vector<uint8_t>(f, f + 6)), (std::vector<uint8_t>{0x2D, 1, 0, 1, 0, 1}));
    ASSERT_EQ(QxVelkBleCom_SetLimit_Omvik(kOmvik, 300, 20, 600, 800, 100, 1200, 0x2D, 1, 0, 1, 0, 1, 5), 0);
    EXPECT_EQ(lastBle(kOmvik, 0x36, 1), lastUsb(kOmvik, 0x36, 1));
    // Every limit changes and every flag is inverted. The bit mask goes from 0x2D to 0x12, which
    // flips each of its low six bits, so a bit left over from the first write would be noticed.
    ASSERT_EQ(QxVelkBleCom_SetLimit_Omvik(kOmvik, 1, 2, 3, 4, 5, 6, 0x12, 0, 1, 0, 1, 0, 5), 0);
    ASSERT_EQ(QxSorelCom_GetLimit_Omvik(kOmvik, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &f[0], &f[1], &f[2], &f[3],
                                        &f[4], &f[5], 2),
              0);
    EXPECT_EQ((std::vector<uint16_t>(v, v + 6)), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ((std::vector<uint8_t>(f, f + 6)), (std::vector<uint8_t>{0x12, 0, 1, 0, 1, 0}));

    ASSERT_EQ(QxSorelCom_SetMaxMinClearTimer(kOmvik, 2, 1, 23, 59, 7, 2), 0);
    int en = 0, h = 0, m = 0, s = 0;
    ASSERT_EQ(QxVelkBleCom_GetMaxMinClearTimer(kOmvik, 2, &en, &h, &m, &s, 5), 0);
    EXPECT_EQ((std::vector<int>{en, h, m, s}), (std::vector<int>{1, 23, 59, 7}));
    ASSERT_EQ(QxVelkBleCom_SetMaxMinClearTimer(kOmvik, 2, 1, 23, 59, 7, 5), 0);
    // The timer number takes the sub-command's place in the frame, so timer 2 is looked up as
    // sub-command 2.
    EXPECT_EQ(lastBle(kOmvik, 0x2E, 2), lastUsb(kOmvik, 0x2E, 2));
    // A disabled timer must still keep its time, which the USB read below expects as 6, 5, 4.
    ASSERT_EQ(QxVelkBleCom_SetMaxMinClearTimer(kOmvik, 1, 0, 6, 5, 4, 5), 0);
    ASSERT_EQ(QxSorelCom_GetMaxMinClearTimer(kOmvik, 1, &en, &h, &m, &s, 2), 0);
    EXPECT_EQ((std::vector<int>{en, h, m, s}), (std::vector<int>{0, 6, 5, 4}));

    // The USB export takes unsigned words where the Bluetooth LE one takes signed ones. -20 is
    // passed as 65516 and has to come back as -20.
    ASSERT_EQ(QxSorelCom_SetCalibration(kOmvik, 1000, uint16_t(-20), 998, 15, 2), 0);
    int16_t c[4] = {};
    ASSERT_EQ(QxVelkBleCom_GetCalibration(kOmvik, &c[0], &c[1], &c[2], &c[3], 5), 0);
    EXPECT_EQ((std::vector<int16_t>(c, c + 4)), (std::vector<int16_t>{1000, -20, 998, 15}));
    ASSERT_EQ(QxVelkBleCom_SetCalibration(kOmvik, 1000, -20, 998, 15, 5), 0);
    // The frame holds a time stamp besides the four words, so the two writes must also agree on
    // the virtual time.
    EXPECT_EQ(lastBle(kOmvik, 0x52), lastUsb(kOmvik, 0x52)) << "the same words and the same time stamp";
    ASSERT_EQ(QxVelkBleCom_SetCalibration(kOmvik, 1010, 5, 990, -3, 5), 0);
    uint16_t uc[4] = {};
    ASSERT_EQ(QxSorelCom_GetCalibration(kOmvik, &uc[0], &uc[1], &uc[2], &uc[3], 2), 0);
    // The USB getter returns raw words, so they are cast back to signed before comparing: 65533
    // becomes -3.
    EXPECT_EQ((std::vector<int16_t>{int16_t(uc[0]), int16_t(uc[1]), int16_t(uc[2]), int16_t(uc[3])}),
              (std::vector<int16_t>{1010, 5, 990, -3}));

    ASSERT_EQ(QxSorelCom_SetUnit(kOmvik, 1, 2), 0);
    uint8_t tbl[128] = {};
    ASSERT_EQ(QxVelkBleCom_GetRecTbl_Omvik(kOmvik, tbl, 0, 5), 0);
    // The unit appears in the record table as the top bit of byte 3. The mask leaves the other
    // bits of that byte out of the check.
    EXPECT_EQ(tbl[3] & 0x80, 0x80);
    ASSERT_EQ(QxVelkBleCom_SetUnit(kOmvik, 0, 5), 0);
    // Asked of the model itself, which shows that the write over Bluetooth LE reached the state
    // both roads share.
    EXPECT_EQ(model(kOmvik)->device().unit(), 0);

    uint8_t hist[80], back[80] = {};
    // The largest value is 79 * 3 = 237, so nothing wraps and all 80 bytes differ. A moved or
    // repeated byte would therefore fail the comparison.
    for (int i = 0; i < 80; ++i) hist[i] = uint8_t(i * 3);
    ASSERT_EQ(QxSorelCom_SetHistory(kOmvik, hist, 2), 0);
    ASSERT_EQ(QxVelkBleCom_GetHistory(kOmvik, back, 5), 0);
    EXPECT_EQ(hex(back, 80), hex(hist, 80));
    ASSERT_EQ(QxVelkBleCom_SetHistory(kOmvik, hist, 5), 0);
    EXPECT_EQ(lastBle(kOmvik, 0x61), lastUsb(kOmvik, 0x61));
    // Byte 0 was 0 before, so reading 0xAB over USB proves that the second write took effect.
    hist[0] = 0xAB;
    ASSERT_EQ(QxVelkBleCom_SetHistory(kOmvik, hist, 5), 0);
    ASSERT_EQ(QxSorelCom_GetHistory(kOmvik, back, 2), 0);
    EXPECT_EQ(back[0], 0xAB);
}

// Covers the passcode, certificates addressed by number on kLiskar, and the unnumbered certificate
// with its 64-byte entry on kOmvik.
TEST_F(BothRoads, PasscodeAndCertificates) {
    // A passcode set over USB-serial is the one Bluetooth LE is asked for.
    ASSERT_EQ(QxSorelCom_SetBlePasscode(kLiskar, 0x135790, 2), 0);
    // Once a passcode is set, bit 0x10 of payload byte 8 is expected to be on.
    EXPECT_EQ(ble.at(kLiskar).ble->payload()[8] & 0x10, 0x10);
    // The link from SetUp was opened with passcode 0. Dropping it forces the next call to connect
    // again, which is when the changed passcode matters.
    ble.at(kLiskar).ble->dropLink();
    // Only the return codes of the reads below matter; the two values are not looked at.
    uint16_t a, b;
    EXPECT_EQ(QxVelkBleCom_GetCurrent(kLiskar, &a, &b, 5), -212) << "the old passcode no longer opens it";
    EXPECT_EQ(QxVelkBleCom_Open(kLiskar, 0x135790), 0);
    EXPECT_EQ(QxVelkBleCom_GetCurrent(kLiskar, &a, &b, 5), 0);
    // No passcode frame has gone over Bluetooth LE so far, so the comparison after the next write
    // can only find the frame of that write.
    EXPECT_EQ(lastBle(kLiskar, 0x75), "");
    ASSERT_EQ(QxVelkBleCom_SetBlePasscode(kLiskar, 0x135790, 5), 0);
    EXPECT_EQ(lastBle(kLiskar, 0x75), lastUsb(kLiskar, 0x75));
    ASSERT_EQ(QxVelkBleCom_SetBlePasscode(kLiskar, 0, 5), 0);
    // Setting 0 over Bluetooth LE must replace the passcode that was set over USB.
    EXPECT_EQ(model(kLiskar)->device().passcode(), 0u);

    // Certificates of the second revision, written on one road, read on the other.
    Bytes key(1500), entry(128);
    // Neighbouring bytes differ, so lost or shifted data in the 1500-byte transfer would be seen.
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 7 + 3);
    for (size_t i = 0; i < entry.size(); ++i) entry[i] = uint8_t(0x80 + i);
    ASSERT_EQ(QxSorelCom_SetCertificate_EP(kLiskar, 13, key.data(), int(key.size()), entry.data(), 5), 0);
    uint8_t table[129] = {};
    ASSERT_EQ(QxVelkBleCom_GetCertTable_EP(kLiskar, 13, table, 5), 0);
    EXPECT_EQ(Bytes(table, table + 128), entry);
    // Makes the entry for number 12 differ from the one stored under 13, so a read of the wrong
    // number fails.
    entry[0] = 0x11;
    ASSERT_EQ(QxVelkBleCom_SetCertificate_EP(kLiskar, 12, key.data(), int(key.size()), entry.data(), 5), 0);
    // The full key is compared in the model, because the read below returns only the 128-byte
    // entry.
    EXPECT_EQ(model(kLiskar)->network().certificate(12)->data, key);
    ASSERT_EQ(QxSorelCom_GetCertTable_EP(kLiskar, 12, table, 2), 0);
    EXPECT_EQ(Bytes(table, table + 128), entry);

    // The first generation's root certificate and its 64-byte entry.
    Bytes root(700, 0x52), rootEntry(64, 0x64);
    ASSERT_EQ(QxVelkBleCom_SetCertificate(kOmvik, root.data(), int(root.size()), 5), 0);
    ASSERT_EQ(QxVelkBleCom_SetCertTable(kOmvik, rootEntry.data(), 5), 0);
    uint8_t installed = 9, t64[65] = {};
    ASSERT_EQ(QxSorelCom_GetCertTable(kOmvik, t64, &installed, 2), 0);
    EXPECT_EQ(Bytes(t64, t64 + 64), rootEntry);
    // Sends the entry that Bluetooth LE already wrote, to get a USB frame with the same parameters
    // for the comparison.
    ASSERT_EQ(QxSorelCom_SetCertTable(kOmvik, rootEntry.data(), 2), 0);
    EXPECT_EQ(lastBle(kOmvik, 0xCC), lastUsb(kOmvik, 0xCC));
    // One changed byte is enough to tell this USB write from the two identical ones before it.
    rootEntry[5] = 0x99;
    ASSERT_EQ(QxSorelCom_SetCertTable(kOmvik, rootEntry.data(), 2), 0);
    installed = 9;
    ASSERT_EQ(QxVelkBleCom_GetCertTable(kOmvik, t64, &installed, 5), 0);
    EXPECT_EQ(t64[5], 0x99);
    EXPECT_EQ(QxVelkBleCom_DeleteCertTable_ByNo(kLiskar, 12, 5), 0);
    // The lookup returns an optional, which must be empty once number 12 has been deleted.
    EXPECT_FALSE(model(kLiskar)->network().certificate(12).has_value());
}

// Sends a password, a passcode and a key over each road while collecting the printable log lines,
// then searches the text for pieces of them. Both halves run before the search, so one set of
// checks covers both roads.
TEST_F(BothRoads, NoPrintedLogCarriesASecret) {
    // Guards printed, which the sink appends to and the end of the test reads, whichever thread
    // the sink is called on.
    std::mutex m;
    std::string printed;
    auto sink = [&](const qx::sim::LoggedFrame& f) {
        std::lock_guard lock(m);
        // Collects the printable form of the frame, which is the text under test, and not its raw
        // bytes.
        printed += qx::sim::FrameLog::line(f) + "\n";
    };
    // Each road has its own log, so the sink is set on both. Frames from SetUp are not collected.
    usbLoggers.at(kLiskar)->log->setSink(sink);
    ble.at(kLiskar).device->log().setSink(sink);

    const std::string password = "Sup3r-S3cret-Passphrase";
    const uint32_t passcode = 0x987654;
    Bytes key(900);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA0 ^ (i * 13));
    const Bytes entry(128, 0x00);
    for (int road = 0; road < 2; ++road) {
        SCOPED_TRACE(road == 0 ? "USB-serial" : "Bluetooth LE");
        if (road == 0) {
            ASSERT_EQ(QxSorelCom_SetWirelessLan(kLiskar, 1, 1, "ap", 1, 2, "", password.c_str(), 1, "0.0.0.0", "0.0.0.0",
                                                "0.0.0.0", "0.0.0.0", "0.0.0.0", 0, 2),
                      0);
            ASSERT_EQ(QxSorelCom_SetBlePasscode(kLiskar, passcode, 2), 0);
            ASSERT_EQ(QxSorelCom_SetCertificate_EP(kLiskar, 13, key.data(), int(key.size()), entry.data(), 5), 0);
            char u[33], p[65];
            // Reading the password back makes the logger send it in a reply, so the secret travels
            // in both directions.
            ASSERT_EQ(QxSorelCom_GetWlPassword_EP(kLiskar, 1, u, p, 2), 0);
        } else {
            // The USB half has changed the passcode from 0, so the logger is opened again with the
            // new one before the Bluetooth LE half starts.
            ASSERT_EQ(QxVelkBleCom_Open(kLiskar, passcode), 0);
            ASSERT_EQ(QxVelkBleCom_SetWirelessLan(kLiskar, 1, 1, "ap", 1, 2, "", password.c_str(), 1, "0.0.0.0",
                                                  "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", 0, 5),
                      0);
            ASSERT_EQ(QxVelkBleCom_SetBlePasscode(kLiskar, passcode, 5), 0);
            ASSERT_EQ(QxVelkBleCom_SetCertificate_EP(kLiskar, 13, key.data(), int(key.size()), entry.data(), 5), 0);
            char u[33], p[65];
            ASSERT_EQ(QxVelkBleCom_GetWlPassword_EP(kLiskar, 1, u, p, 5), 0);
            EXPECT_STREQ(p, password.c_str());
        }
    }
    std::lock_guard lock(m);
    // Without this, the searches for absent text would also pass if the sinks had never been
    // called.
    ASSERT_FALSE(printed.empty());
    // Looks for the first six characters, "Sup3r-", as the hex 53 75 70 33 72 2D, so even a partly
    // printed password is caught.
    EXPECT_EQ(printed.find(hex(Bytes(password.begin(), password.begin() + 6))), std::string::npos) << printed;
    // The passcode 0x987654 is searched for with its low byte first.
    EXPECT_EQ(printed.find("54 76 98"), std::string::npos) << "the passcode";
    // Bytes 100 to 105 of the key are B4 81 8E 9B E8 F5, taken from well inside the data so that
    // hiding only its beginning would not be enough.
    EXPECT_EQ(printed.find(hex(Bytes(key.begin() + 100, key.begin() + 106))), std::string::npos) << "the key";
    // The notice must appear, which shows that such frames are still printed with their data
    // withheld and not dropped from the log.
    EXPECT_NE(printed.find("data not shown"), std::string::npos);
    // The simulator's own record for tests keeps every byte.
    EXPECT_NE(ble.at(kLiskar).device->log().text().find(hex(Bytes(password.begin(), password.begin() + 6))),
              std::string::npos);
}

}  // namespace
