// Exports of names, adjustment history, time zone, clock, registration code,
// network address, operation log, battery alarm, Bluetooth settings, factory
// reset and time server.
#include <algorithm>
#include <array>

#include "platform/bytes/bytes.h"
#include "usbcom/QxSorelComDevice.h"
#include "usbcom/src/checks.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/exports/device_common.h"
#include "usbcom/src/identity_records.h"
#include "usbcom/src/measurement_records.h"
#include "usbcom/src/model.h"
#include "usbcom/src/serial.h"
#include "usbcom/src/text_fields.h"
#include "usbcom/src/vendor.h"

using namespace qx::usbcom;
using namespace qx::usbcom::device;
using qx::bytes::le16;

namespace {

constexpr uint8_t kCmdBleEnable = 0x3A;
constexpr uint8_t kCmdBleSettings = 0x3B;
constexpr uint8_t kCmdNameWrite = 0x56;  // over USB-serial also the read, with sub 0
constexpr uint8_t kCmdNameRead = 0x57;
constexpr uint8_t kCmdHistoryRead = 0x60;
constexpr uint8_t kCmdHistoryWrite = 0x61;
constexpr uint8_t kCmdLog = 0x6B;
// Used here for the log windows of GetLog, which set a mark in byte 1; the plain settings windows
// go through VendorLink::readSettingsBlock.
constexpr uint8_t kCmdSettingsRead = 0x6D;
constexpr uint8_t kCmdMacAddr = 0x6E;
constexpr uint8_t kCmdClock = 0x6F;
// InitDevSettings sends this before the reset command and kCmdFactoryEnd after it, on vendor USB
// only.
constexpr uint8_t kCmdFactoryBegin = 0x70;
constexpr uint8_t kCmdFactoryEnd = 0x71;
constexpr uint8_t kCmdPasscode = 0x75;
constexpr uint8_t kCmdPassLock = 0x9F;
constexpr uint8_t kCmdFactoryReset = 0xC4;
// The clock command serves both directions over USB-serial: sub-command 0 sets the clock and this
// one reads it.
constexpr uint8_t kSubClockRead = 3;
constexpr uint8_t kSubNameWrite = 1;
constexpr uint16_t kNameParamLength = 116;    // 52 + the 64-byte name packet
constexpr uint16_t kHistoryParamLength = 92;  // 52 + the 40 bytes of the second packet
constexpr int kNameGapMs = 20;
constexpr int kHistoryGapMs = 500;

// The loggers with a battery alarm switch, and those with Bluetooth.
bool hasBatteryAlarm(uint32_t serial) { return isModel(serial, {11, 12, 14, 26, 27, 28}); }
// Every USB-serial model passes, but of the others only 26, 27 and 28. The exports call it before
// the serial and time-out checks, so an unsuitable model is the first thing reported.
void requireBluetoothModel(uint32_t serial) {
    if (!IsSerialModel(serial) && !isModel(serial, {26, 27, 28})) fail(USBCOM_ERR_MODEL);
}

// The link lives for this one read. A change that depends on what was read belongs in
// vendorSettingsPatch, which keeps the read and the write on the same link.
Block64 vendorSettingsRead(uint32_t serial, uint16_t address, unsigned timeoutSeconds) {
    VendorLink link = VendorLink::open(serial);
    return link.readSettingsBlock(address, timeoutSeconds);
}

// Blocks are 0x100 addresses apart: block 0 is indexed by the address itself, block 1 by the
// address less 0x100.
SettingsBlock serialSettingsRead(uint32_t serial, int block, unsigned timeoutSeconds) {
    SerialPort port = openSessionPort(serial);
    return readSettingsBlock(port, block, timeoutSeconds);
}

// Read, patch and write back one vendor settings window (no write permission).
template <class Patch>
void vendorSettingsPatch(uint32_t serial, uint16_t address, unsigned timeoutSeconds, Patch&& patch) {
    // The patch gets the window's first byte, so its offsets count from address and not from the
    // start of the settings. It should touch only its own fields, because the whole window is
    // written back and everything else in it must return as it was read.
    VendorLink link = VendorLink::open(serial);
    Block64 b = link.readSettingsBlock(address, timeoutSeconds);
    patch(b.data());
    link.writeSettingsBlock(address, b, timeoutSeconds);
}

// Sends just the given bytes, without reading the surroundings first as the vendor road does, and
// hands the result of the write to the caller.
int serialSettingsWrite(uint32_t serial, uint16_t address, std::span<const uint8_t> bytes, unsigned timeoutSeconds) {
    SerialSettingsWrite w(serial, timeoutSeconds);
    return w.write(address, bytes);
}

}  // namespace

extern "C" QXSORELCOM_API int QxSorelCom_SetName(uint32_t serial, const char* devName, const char* groupName,
                                                 const char* chanName1, const char* chanName2,
                                                 uint32_t timeoutSeconds) {
    // The checks and the exchanges both stay inside the body given to runExport: a serial exchange
    // reports its failure by throwing the code, and this function has C linkage.
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        NameTexts t{devName, groupName, chanName1, chanName2};
        if (IsSerialModel(serial)) {
            auto data = serialNameData(t);
            return serialSend(serial, kCmdNameWrite, kSubNameWrite, data, timeoutSeconds);
        }
        // The model decides how the text is encoded. GetName asks hasUtf8Names the same question
        // when it decodes, so the two calls must stay in step or names come back garbled.
        auto names = vendorNamePacket(t, hasUtf8Names(serial));
        VendorLink link = VendorLink::open(serial);
        // All the names travel in the second packet and the first has no parameters to carry. Its
        // length field still announces 116, because it counts the 52 bytes of the first packet's
        // parameter area as well as the 64 that follow.
        vendorTwoPacketWrite(link, kCmdNameWrite, kNameParamLength, {}, names, kNameGapMs, timeoutSeconds);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetName(uint32_t serial, char* devName, char* groupName, char* chanName1,
                                                 char* chanName2, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(devName, groupName, chanName1, chanName2);
        NameBuffers out{devName, groupName, chanName1, chanName2};
        if (IsSerialModel(serial)) {
            // No initial value is needed, since serialCommand zeroes the reply buffer before the
            // data go in; a short reply therefore decodes as zeros at its end.
            std::array<uint8_t, kSerialNamesSize> reply;
            int n = serialCommand(serial, kCmdNameWrite, 0, {}, reply, timeoutSeconds);
            // An empty reply returns 0, the same as success, but leaves the four buffers as they
            // were. A caller that has to tell the two apart must preset them.
            if (n <= 0) return n;
            readSerialNameData(reply.data(), out);
            return 0;
        }
        Block64 packet{};
        // The names arrive in the data packet; the response itself is not used. The empty params
        // send a parameter length of 0.
        vendorCommand(serial, kCmdNameRead, timeoutSeconds, {}, &packet);
        readVendorNamePacket(packet.data(), hasUtf8Names(serial), out);
        return 0;
    });
}

// The caller's buffer must hold kHistorySize bytes on USB-serial and twice kHistoryHalf on vendor
// USB, as no length is passed and nothing here can check it.
extern "C" QXSORELCOM_API int QxSorelCom_SetHistory(uint32_t serial, const uint8_t* history,
                                                    uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(history);
        if (IsSerialModel(serial))
            return serialSend(serial, kCmdHistoryWrite, 0, {history, kHistorySize}, timeoutSeconds);
        VendorLink link = VendorLink::open(serial);
        // The first half rides in the parameters of the first packet and the second half starts
        // the next packet, which is filled up with zeros. The length 92 is 52 + 40: the whole
        // parameter area of the first packet counts, although the history does not fill it.
        vendorTwoPacketWrite(link, kCmdHistoryWrite, kHistoryParamLength, {history, kHistoryHalf},
                             {history + kHistoryHalf, kHistoryHalf}, kHistoryGapMs, timeoutSeconds);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetHistory(uint32_t serial, uint8_t* history, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(history);
        if (IsSerialModel(serial)) {
            std::array<uint8_t, kHistorySize> reply;
            int n = serialCommand(serial, kCmdHistoryRead, 0, {}, reply, timeoutSeconds);
            if (n <= 0) return n;
            // The full buffer is copied whatever n says, so after a short reply the end of history
            // holds zeros and not old contents.
            std::copy(reply.begin(), reply.end(), history);
            return 0;
        }
        // The two halves come back the way SetHistory sends them: the first in the response's
        // parameters, the second at the start of the data packet. Bytes after each half are
        // dropped.
        Block64 rest{};
        UsbPacket r = vendorCommand(serial, kCmdHistoryRead, timeoutSeconds, {}, &rest);
        std::copy_n(r.params(), kHistoryHalf, history);
        std::copy_n(rest.begin(), kHistoryHalf, history + kHistoryHalf);
        return 0;
    });
}

// Only dayLight is checked here; timeDiff and dayLightVal go to the record functions as given.
// USB-serial writes the finished record by itself, while vendor USB has to patch it into the
// window read from the logger.
extern "C" QXSORELCOM_API int QxSorelCom_SetTimeInfo(uint32_t serial, int timeDiff, int dayLight, int dayLightVal,
                                                     uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requireArgument(dayLight == 0 || dayLight == 1);
        if (IsSerialModel(serial)) {
            auto rec = timeZoneRecord(timeDiff, dayLight, dayLightVal);
            return serialSettingsWrite(serial, kTimeZoneAddress, rec, timeoutSeconds);
        }
        vendorSettingsPatch(serial, kTimeZoneAddress, timeoutSeconds,
                            [&](uint8_t* b) { patchTimeZone(b, timeDiff, dayLight, dayLightVal); });
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetTimeInfo(uint32_t serial, int* timeDiff, int* dayLight,
                                                     int* dayLightVal, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(timeDiff, dayLight, dayLightVal);
        // Decoding goes into z first, so the three outputs are set together and a read that throws
        // leaves them untouched.
        TimeZone z;
        if (IsSerialModel(serial)) {
            // An empty reply reads as a block of zeros: all three 0.
            SettingsBlock b = serialSettingsRead(serial, 0, timeoutSeconds);
            // Block 0 begins at address 0, so the record sits at index kTimeZoneAddress. The
            // vendor window begins at that address, so there it sits at byte 0. The flag tells
            // readTimeZone which road the record came by.
            z = readTimeZone(&b[kTimeZoneAddress], true);
        } else {
            // The window is a temporary that is gone after this statement, so the record has to be
            // decoded within it; keeping the pointer from data() would leave it dangling.
            z = readTimeZone(vendorSettingsRead(serial, kTimeZoneAddress, timeoutSeconds).data(), false);
        }
        *timeDiff = z.timeDiff;
        *dayLight = z.dayLight;
        *dayLightVal = z.dayLightVal;
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetDateTime_Omvik(uint32_t serial, uint8_t* year, uint8_t* month,
                                                           uint8_t* day, uint8_t* hour, uint8_t* min, uint8_t* sec,
                                                           uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        requirePointers(year, month, day, hour, min, sec);
        std::array<uint8_t, 6> reply;
        int n = serialCommand(serial, kCmdClock, kSubClockRead, {}, reply, timeoutSeconds);
        if (n <= 0) return n;
        // The reply bytes come in exactly this order, the same one SetDateTime sends. The year is
        // handed over as the single byte received, with no century added.
        uint8_t* out[6] = {year, month, day, hour, min, sec};
        for (size_t i = 0; i < 6; ++i) *out[i] = reply[i];
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetDateTime(uint32_t serial, int year, int month, int day, int hour,
                                                     int min, int sec, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        // Checked before any exchange, so a bad date never reaches the logger. The year is not
        // among the checked fields.
        requireArgument(clockFieldsValid(month, day, hour, min, sec));
        // Each field becomes one byte. For the year that is its low 8 bits: 24 goes out as 24,
        // while 2024 would go out as 232.
        const std::array<uint8_t, 6> clock{uint8_t(year), uint8_t(month), uint8_t(day),
                                           uint8_t(hour), uint8_t(min),   uint8_t(sec)};
        if (IsSerialModel(serial)) return serialSend(serial, kCmdClock, 0, clock, timeoutSeconds);
        VendorParams p;
        p.length = 6;
        std::copy(clock.begin(), clock.end(), p.bytes.begin());
        vendorCommand(serial, kCmdClock, timeoutSeconds, p);
        return 0;
    });
}

// The code is four bytes, low byte first, at kRegiCodeAddress. Both roads read from address 0, so
// the vendor road needs the code to lie wholly within the first 64 bytes.
extern "C" QXSORELCOM_API int QxSorelCom_GetRegiCode(uint32_t serial, uint32_t* code, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(code);
        if (IsSerialModel(serial)) {
            SettingsBlock b = serialSettingsRead(serial, 0, timeoutSeconds);  // empty: code 0
            *code = qx::bytes::le32(&b[kRegiCodeAddress]);
        } else {
            *code = qx::bytes::le32(&vendorSettingsRead(serial, 0x0000, timeoutSeconds)[kRegiCodeAddress]);
        }
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetMacAddr(uint32_t serial, uint8_t* macAddr, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(macAddr);
        // macAddr needs room for six bytes. They are handed over in the order received on both
        // roads, without reversing.
        return readOnEitherRoad<6>(
            serial, kCmdMacAddr, kNoParams, timeoutSeconds, [&](const auto& d) { std::copy(d.begin(), d.end(), macAddr); },
            [&](const UsbPacket& r) { std::copy_n(r.params(), 6, macAddr); });
    });
}

// The room logData needs depends on the model: two parts of kSerialLogPart bytes over USB-serial,
// or kVendorLogWindows windows of 64 bytes over vendor USB.
extern "C" QXSORELCOM_API int QxSorelCom_GetLog(uint32_t serial, uint8_t* logData, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(logData);
        if (IsSerialModel(serial)) {
            // Both parts are fetched on one opened port; serialCommand would open the port anew
            // for each of them.
            SerialPort port = openSessionPort(serial);
            std::array<uint8_t, kSerialLogPart> reply;
            int n = port.exchange(kCmdLog, 0, {}, reply, timeoutSeconds);
            if (n <= 0) return n;
            std::copy(reply.begin(), reply.end(), logData);
            n = port.exchange(kCmdLog, 1, {}, reply, timeoutSeconds);
            // The first part is already in logData by now, so a failure or an empty reply here
            // leaves the buffer half filled. The empty case still returns 0.
            if (n <= 0) return n;
            std::copy(reply.begin(), reply.end(), logData + kSerialLogPart);
            return 0;
        }
        VendorLink link = VendorLink::open(serial);
        for (int i = 0; i < kVendorLogWindows; ++i) {
            UsbPacket rq = link.request(kCmdSettingsRead);
            rq.bytes[1] = 1;  // marks a log read
            // The only parameter is the 16-bit start address of the window, low byte first. Window
            // 1, for instance, starts 64 past kVendorLogAddress and lands at logData + 64.
            rq.setParamLength(2);
            qx::bytes::putLe16(rq.params(), uint16_t(kVendorLogAddress + 64 * i));
            Block64 window{};
            link.exchangeWithData(rq, window, timeoutSeconds);
            std::copy(window.begin(), window.end(), logData + 64 * i);
        }
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetBatteryAlarm(uint32_t serial, int on, uint32_t timeoutSeconds) {
    return runExport([&] {
        // The model is judged before the serial and time-out, so an unsuitable logger gives the
        // model error even when the time-out is wrong too.
        if (!hasBatteryAlarm(serial)) fail(USBCOM_ERR_MODEL);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requireArgument(on == 0 || on == 1);
        // This window also holds the alarm limits that SetLimit writes. Only the two bytes of the
        // switch are changed, so the limits go back as they were read.
        vendorSettingsPatch(serial, kAlarmLimitAddress, timeoutSeconds,
                            [&](uint8_t* b) { qx::bytes::putLe16(b + kBatteryAlarmOffset, uint16_t(on)); });
        return 0;
    });
}

// The 16-bit word is passed on as stored and not reduced to 0 or 1, so a caller should be ready
// for other values.
extern "C" QXSORELCOM_API int QxSorelCom_GetBatteryAlarm(uint32_t serial, int* on, uint32_t timeoutSeconds) {
    return runExport([&] {
        if (!hasBatteryAlarm(serial)) fail(USBCOM_ERR_MODEL);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(on);
        *on = le16(&vendorSettingsRead(serial, kAlarmLimitAddress, timeoutSeconds)[kBatteryAlarmOffset]);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetBleEnable(uint32_t serial, int on, uint32_t timeoutSeconds) {
    return runExport([&] {
        requireBluetoothModel(serial);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requireArgument(on == 0 || on == 1);
        // USB-serial carries the switch in the sub-command and sends no data; vendor USB carries
        // it in a single parameter byte.
        if (IsSerialModel(serial)) return serialSend(serial, kCmdBleEnable, uint8_t(on), {}, timeoutSeconds);
        VendorParams p;
        p.length = 1;
        p.bytes[0] = on ? 1 : 0;
        vendorCommand(serial, kCmdBleEnable, timeoutSeconds, p);
        return 0;
    });
}

// Both pointers must be given on either road, yet over USB-serial only on is written and settings
// keeps what the caller put there.
extern "C" QXSORELCOM_API int QxSorelCom_GetBleSettings(uint32_t serial, int* on, uint8_t* settings,
                                                        uint32_t timeoutSeconds) {
    return runExport([&] {
        requireBluetoothModel(serial);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(on, settings);
        return readOnEitherRoad<4>(
            serial, kCmdBleSettings, {}, timeoutSeconds,
            [&](const auto& d) { *on = d[0]; },  // this road reports no further settings
            [&](const UsbPacket& r) {
                *on = r.params()[0];
                // The four settings bytes are parameters [4..7], so settings needs room for four;
                // [1..3] are passed over.
                std::copy_n(r.params() + 4, 4, settings);
            });
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetBlePassLock(uint32_t serial, int* lock, uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        requirePointers(lock);
        // The lock state is bit 4 of byte 20: 0x10 there gives 1 and 0xEF gives 0. The exchange is
        // marked Secret, as is the one that sets the passcode.
        std::array<uint8_t, 32> reply;
        int n = serialCommand(serial, kCmdPassLock, 0, {}, reply, timeoutSeconds, Secrecy::Secret);
        if (n <= 0) return n;
        *lock = (reply[20] >> 4) & 1;
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetBlePasscode(uint32_t serial, uint32_t passcode,
                                                        uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        // The passcode goes out as four bytes, low byte first: 1000 is 0x000003E8 and is sent as
        // E8 03 00 00. Its range is not checked here.
        std::array<uint8_t, 4> data;
        qx::bytes::putLe32(data.data(), passcode);
        return serialSend(serial, kCmdPasscode, 0, data, timeoutSeconds, Secrecy::Secret);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_InitDevSettings(uint32_t serial, uint32_t timeoutSeconds) {
    return runExport([&] {
        requireBluetoothModel(serial);
        checkSerialAndTimeout(serial, timeoutSeconds);
        // Over USB-serial the reset command alone does the work; the begin and end commands belong
        // to vendor USB.
        if (IsSerialModel(serial)) return serialSend(serial, kCmdFactoryReset, 0, {}, timeoutSeconds);
        VendorLink link = VendorLink::open(serial);
        // The reset has to stand between begin and end, and all three go over the same link. If
        // one exchange throws, the commands after it are not sent.
        for (uint8_t cmd : {kCmdFactoryBegin, kCmdFactoryReset, kCmdFactoryEnd})
            link.exchange(link.request(cmd), timeoutSeconds);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetSntpInfo(uint32_t serial, int enable, const char* address,
                                                     uint32_t timeoutSeconds) {
    return runExport([&] {
        // The order of the checks decides which code a call with several wrong arguments gets: the
        // model first, then enable, then the serial and time-out. Using serialOnly here would move
        // the time-out ahead of enable.
        requireSerialModel(serial);
        requireArgument(enable == 0 || enable == 1);
        checkSerialAndTimeout(serial, timeoutSeconds);
        std::string utf8 = loggerUtf8(address, kSntpAddressBytes);  // null -20, long -25, unconvertible -26
        // By this point the text has been converted, so an address that cannot be used fails
        // before anything is written to the logger.
        auto rec = sntpRecord(enable, utf8);
        return serialSettingsWrite(serial, kSntpAddress, rec, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetSntpInfo(uint32_t serial, int* enable, char* address,
                                                     uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        requirePointers(enable, address);
        SettingsBlock b = serialSettingsRead(serial, 1, timeoutSeconds);  // empty: disabled, no name
        // Block 1 starts at address 0x100, so that much is taken off to get the record's index
        // within the block.
        const size_t at = kSntpAddress - 0x100;
        *enable = le16(&b[at]);
        // The record starts with the two bytes of the enable word, so this is the first byte of
        // the text. 0xFF never occurs in UTF-8, so a real address cannot be mistaken for an erased
        // field.
        if (b[at + 2] == 0xFF) {
            // An erased field is no text: it goes over as it is, so the caller
            // can tell it from an address (it would convert to question marks).
            std::fill_n(address, kSntpRecordSize, '\0');
            // The zeros have to be filled in first, so that whatever follows the copied field in
            // address stays zero.
            std::copy_n(&b[at + 2], kSntpAddressBytes, address);
        } else {
            putAnsiFromUtf8(address, kSntpRecordSize, &b[at + 2], kSntpAddressBytes);
        }
        return 0;
    });
}

// Writes the fixed kBleInfoClear bytes over the stored record without reading it first, so its
// former contents are lost.
extern "C" QXSORELCOM_API int QxSorelCom_InitBleInfo(uint32_t serial, uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        return serialSettingsWrite(serial, kBleInfoAddress, kBleInfoClear, timeoutSeconds);
    });
}
