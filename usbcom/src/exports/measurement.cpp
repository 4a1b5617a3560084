// Exports of current values, device code, battery, firmware revision, unit and
// display, alarm limits, calibration and the max/min memory.
#include <algorithm>
#include <array>
#include <string_view>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "usbcom/QxSorelComDevice.h"
#include "usbcom/src/checks.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/exports/device_common.h"
#include "usbcom/src/measurement_records.h"
#include "usbcom/src/model.h"
#include "usbcom/src/vendor.h"

using namespace qx::usbcom;
using namespace qx::usbcom::device;
using qx::bytes::le16;

namespace {

constexpr uint8_t kCmdButtonLock = 0x2C;
constexpr uint8_t kCmdMaxMin = 0x2D;
constexpr uint8_t kCmdMaxMinTimer = 0x2E;
constexpr uint8_t kCmdCurrent = 0x33;
// Its USB-serial reply also holds the three revision texts, so GetRomRevision_Omvik sends this
// command as well.
constexpr uint8_t kCmdDeviceCode = 0x35;
// One command reads, writes and clears the warning settings; only the sub-command tells the three
// apart.
constexpr uint8_t kCmdWarning = 0x36;
constexpr uint8_t kCmdUnit = 0x37;
constexpr uint8_t kCmdDisplay = 0x38;
constexpr uint8_t kCmdBattery = 0x39;
constexpr uint8_t kCmdCalibrationWrite = 0x52;
constexpr uint8_t kCmdCalibrationRead = 0x53;
constexpr uint8_t kCmdTableRead = 0x55;
constexpr uint8_t kCmdRomRevision = 0x72;
constexpr uint8_t kSubWarningRead = 0;
constexpr uint8_t kSubWarningWrite = 1;
constexpr uint8_t kSubWarningClear = 2;
constexpr uint8_t kSubMaxMinClear = 2;

// Builds the parameters of a vendor request that carries a single byte. Only the low 8 bits of
// value are kept, so 256 goes out as 0 and -1 as 255.
VendorParams oneByte(int value) {
    VendorParams p;
    p.length = 1;
    p.bytes[0] = uint8_t(value);
    return p;
}

// The current values: data [0..1] and [2..3] (the state at [14] on request).
int readCurrent(uint32_t serial, uint16_t* ch1, uint16_t* ch2, uint8_t* state, unsigned timeoutSeconds) {
    // Fifteen bytes are the least that reach the state at index 14. The buffer is zeroed by
    // serialCommand, so a reply that ends earlier gives state 0.
    std::array<uint8_t, 15> reply;
    int n = serialCommand(serial, kCmdCurrent, 0, kNoParams, reply, timeoutSeconds);
    // An empty reply returns 0 like a success, but without setting any output.
    if (n <= 0) return n;
    *ch1 = le16(&reply[0]);
    *ch2 = le16(&reply[2]);
    // GetCurrent passes null here because its callers have no use for the state.
    if (state) *state = reply[14];
    return 0;
}

}  // namespace

extern "C" QXSORELCOM_API int QxSorelCom_GetCurrent(uint32_t serial, uint16_t* ch1, uint16_t* ch2,
                                                    uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(ch1, ch2);
        if (IsSerialModel(serial)) return readCurrent(serial, ch1, ch2, nullptr, timeoutSeconds);
        // The response's parameters start with the same two words as the USB-serial reply, low
        // byte first. On both roads they are handed over unscaled.
        UsbPacket r = vendorCommand(serial, kCmdCurrent, timeoutSeconds);
        *ch1 = le16(r.params());
        *ch2 = le16(r.params() + 2);
        return 0;
    });
}

// The same reading as GetCurrent with the state byte added. It is limited to USB-serial models,
// because the state is taken from that road's reply.
extern "C" QXSORELCOM_API int QxSorelCom_GetCurrent_Omvik(uint32_t serial, uint16_t* ch1, uint16_t* ch2,
                                                          uint8_t* state, uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        requirePointers(ch1, ch2, state);
        return readCurrent(serial, ch1, ch2, state, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetMacCode(uint32_t serial, uint16_t* deviceCode, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(deviceCode);
        // The USB-serial reply has room for 20 bytes but only its first word is the device code;
        // the rest holds the texts that GetRomRevision_Omvik decodes. On vendor USB the code is
        // the first parameter word.
        return readOnEitherRoad<20>(
            serial, kCmdDeviceCode, kNoParams, timeoutSeconds, [&](const auto& d) { *deviceCode = le16(&d[0]); },
            [&](const UsbPacket& r) { *deviceCode = le16(r.params()); });
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetUnit(uint32_t serial, int unit, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        // Over USB-serial the unit travels in the sub-command and the data are four zero bytes;
        // over vendor USB it is the one parameter byte. Either way only its low 8 bits are sent,
        // and no range is checked here.
        if (IsSerialModel(serial)) return serialSend(serial, kCmdUnit, uint8_t(unit), kNoParams, timeoutSeconds);
        vendorCommand(serial, kCmdUnit, timeoutSeconds, oneByte(unit));
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetDsp(uint32_t serial, int value, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        // The value is sent as SetUnit sends the unit, except that this frame carries no data at
        // all where the other has four zero bytes.
        if (IsSerialModel(serial)) return serialSend(serial, kCmdDisplay, uint8_t(value), {}, timeoutSeconds);
        vendorCommand(serial, kCmdDisplay, timeoutSeconds, oneByte(value));
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetBattery(uint32_t serial, uint16_t* level, uint16_t* second,
                                                    uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(level, second);
        // The two roads report on different scales. Over USB-serial the level is the word at
        // [3..4] divided by 10 and rounded down, so bytes E7 03 (999) give 99, and second is the
        // low three bits of byte 0, from 0 to 7. Vendor USB gives the level as an undivided word
        // and second as a whole byte.
        return readOnEitherRoad<8>(
            serial, kCmdBattery, kNoParams, timeoutSeconds,
            [&](const auto& d) {
                *level = uint16_t(le16(&d[3]) / 10);
                *second = uint16_t(d[0] & 7);
            },
            [&](const UsbPacket& r) {
                *level = le16(r.params());
                *second = r.params()[2];
            });
    });
}

// Meant for vendor-USB models only: the revision is one byte, the first parameter of the response.
// USB-serial models answer through GetRomRevision_Omvik, whose revisions come as text.
extern "C" QXSORELCOM_API int QxSorelCom_GetRomRevision(uint32_t serial, uint8_t* revision,
                                                        uint32_t timeoutSeconds) {
    return runExport([&] {
        vendorOnly(serial, timeoutSeconds);
        requirePointers(revision);
        *revision = vendorCommand(serial, kCmdRomRevision, timeoutSeconds).params()[0];
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetRomRevision_Omvik(uint32_t serial, uint16_t* rev1, uint16_t* rev2,
                                                              uint16_t* rev3, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);  // this export checks these before the model
        requireSerialModel(serial);
        requirePointers(rev1, rev2, rev3);
        // This is the device code reply: the code in [0..1] and three texts of four characters at
        // 8, 12 and 16, the last ending at byte 19. The size of 20 is therefore the least that
        // keeps the text at 16 inside the buffer.
        std::array<uint8_t, 20> reply;
        int n = serialCommand(serial, kCmdDeviceCode, 0, kNoParams, reply, timeoutSeconds);
        if (n <= 0) return n;
        // The view points into reply and has no terminating null, so it must be used with its
        // length of 4 and not outlive the buffer. The texts are not taken in order of position:
        // rev1 is at 12, rev2 at 8 and rev3 at 16.
        auto text = [&](size_t at) { return std::string_view(reinterpret_cast<const char*>(&reply[at]), 4); };
        *rev1 = firmwareRevision(text(12));
        *rev2 = firmwareRevision(text(8));
        *rev3 = firmwareRevision(text(16));
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetLimit(uint32_t serial, uint16_t ch1UpperLimit, uint16_t ch1LowerLimit,
                                                  uint16_t ch1JudgeTime, uint16_t ch2UpperLimit,
                                                  uint16_t ch2LowerLimit, uint16_t ch2JudgeTime, uint8_t enableBits,
                                                  uint32_t timeoutSeconds) {
    return runExport([&] {
        vendorOnly(serial, timeoutSeconds);
        // The fields are filled by position: the enable bits come first here although they are
        // last in the parameter list, and each channel gives upper limit, lower limit, judge time.
        // Swapping two of the 16-bit values would still compile.
        AlarmLimits a{enableBits, ch1UpperLimit, ch1LowerLimit, ch1JudgeTime, ch2UpperLimit, ch2LowerLimit,
                      ch2JudgeTime};
        VendorLink link = VendorLink::open(serial);
        // The window is read first because it holds more than the limits, among other things the
        // battery alarm switch. The patch changes the limits in the copy, and writing the whole
        // window back keeps the rest. Read and write share one link.
        Block64 b = link.readSettingsBlock(kAlarmLimitAddress, timeoutSeconds);
        a.patch(b.data());
        link.writeSettingsBlock(kAlarmLimitAddress, b, timeoutSeconds);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetLimit(uint32_t serial, uint16_t* ch1UpperLimit, uint16_t* ch1LowerLimit,
                                                  uint16_t* ch1JudgeTime, uint16_t* ch2UpperLimit,
                                                  uint16_t* ch2LowerLimit, uint16_t* ch2JudgeTime,
                                                  uint8_t* enableBits, uint32_t timeoutSeconds) {
    return runExport([&] {
        vendorOnly(serial, timeoutSeconds);
        requirePointers(ch1UpperLimit, ch1LowerLimit, ch1JudgeTime, ch2UpperLimit, ch2LowerLimit, ch2JudgeTime,
                        enableBits);
        VendorLink link = VendorLink::open(serial);
        // The window is a temporary, so AlarmLimits::read has to take its values within this
        // statement. Nothing is written to the outputs until the read has succeeded.
        AlarmLimits a = AlarmLimits::read(link.readSettingsBlock(kAlarmLimitAddress, timeoutSeconds).data());
        *ch1UpperLimit = a.ch1UpperLimit;
        *ch1LowerLimit = a.ch1LowerLimit;
        *ch1JudgeTime = a.ch1JudgeTime;
        *ch2UpperLimit = a.ch2UpperLimit;
        *ch2LowerLimit = a.ch2LowerLimit;
        *ch2JudgeTime = a.ch2JudgeTime;
        *enableBits = a.enable;
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetLimit_Omvik(uint32_t serial, uint16_t ch1UpperLimit,
                                                        uint16_t ch1LowerLimit, uint16_t ch1JudgeTime,
                                                        uint16_t ch2UpperLimit, uint16_t ch2LowerLimit,
                                                        uint16_t ch2JudgeTime, uint8_t channelAlarmBits,
                                                        uint8_t warnBattery, uint8_t warnUnit, uint8_t vaccineBit2,
                                                        uint8_t vaccineBit1, uint8_t vaccineBit0,
                                                        uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        WarningSettings w;
        // Five separate switches are packed into one byte here, and GetLimit_Omvik takes them
        // apart again: battery in bit 5, unit in bit 3, the vaccine bits in 2 to 0. A change of
        // the layout has to be made on both sides.
        w.modeBits = WarningSettings::packModeBits(warnBattery, warnUnit, vaccineBit2, vaccineBit1, vaccineBit0);
        w.channelBits = channelAlarmBits;
        w.ch1JudgeTime = ch1JudgeTime;
        w.ch1LowerLimit = ch1LowerLimit;
        w.ch1UpperLimit = ch1UpperLimit;
        w.ch2JudgeTime = ch2JudgeTime;
        w.ch2LowerLimit = ch2LowerLimit;
        w.ch2UpperLimit = ch2UpperLimit;
        // All the settings go out together in one record, with nothing read beforehand. A caller
        // who wants to change a single limit must therefore supply the current values of the
        // others, for instance from GetLimit_Omvik.
        auto data = w.encode();
        return serialSend(serial, kCmdWarning, kSubWarningWrite, data, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetLimit_Omvik(uint32_t serial, uint16_t* ch1UpperLimit,
                                                        uint16_t* ch1LowerLimit, uint16_t* ch1JudgeTime,
                                                        uint16_t* ch2UpperLimit, uint16_t* ch2LowerLimit,
                                                        uint16_t* ch2JudgeTime, uint8_t* channelAlarmBits,
                                                        uint8_t* warnBattery, uint8_t* warnUnit, uint8_t* vaccineBit2,
                                                        uint8_t* vaccineBit1, uint8_t* vaccineBit0,
                                                        uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        requirePointers(ch1UpperLimit, ch1LowerLimit, ch1JudgeTime, ch2UpperLimit, ch2LowerLimit, ch2JudgeTime,
                        channelAlarmBits, warnBattery, warnUnit, vaccineBit2, vaccineBit1, vaccineBit0);
        std::array<uint8_t, WarningSettings::kSize> reply;
        int n = serialCommand(serial, kCmdWarning, kSubWarningRead, {}, reply, timeoutSeconds);
        // On an empty reply none of the twelve outputs is set, although the call returns 0.
        if (n <= 0) return n;
        // The decoder gets the size of the buffer and not n, so fields missing from a short reply
        // read as 0. The switches are then picked out of modeBits: 0x2C, binary 00101100, gives
        // battery 1, unit 1, vaccine bit 2 set and bits 1 and 0 clear. Bits 4, 6 and 7 are not
        // reported.
        WarningSettings w = WarningSettings::read(reply.data(), reply.size());
        *ch1UpperLimit = w.ch1UpperLimit;
        *ch1LowerLimit = w.ch1LowerLimit;
        *ch1JudgeTime = uint16_t(w.ch1JudgeTime);
        *ch2UpperLimit = w.ch2UpperLimit;
        *ch2LowerLimit = w.ch2LowerLimit;
        *ch2JudgeTime = uint16_t(w.ch2JudgeTime);
        *channelAlarmBits = w.channelBits;
        *warnBattery = (w.modeBits >> 5) & 1;
        *warnUnit = (w.modeBits >> 3) & 1;
        *vaccineBit2 = (w.modeBits >> 2) & 1;
        *vaccineBit1 = (w.modeBits >> 1) & 1;
        *vaccineBit0 = w.modeBits & 1;
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_ClearWarning_Omvik(uint32_t serial, uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        // The command is the one that writes the settings, so it is the sub-command alone that
        // makes this a clear.
        return serialSend(serial, kCmdWarning, kSubWarningClear, {}, timeoutSeconds);
    });
}

// The four words take very different ways: USB-serial sends them in one frame, while vendor USB
// writes them byte by byte, and only the latter can leave a partly written set behind.
extern "C" QXSORELCOM_API int QxSorelCom_SetCalibration(uint32_t serial, uint16_t cal1, uint16_t cal2, uint16_t cal3,
                                                        uint16_t cal4, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        const std::array<uint16_t, 4> words{cal1, cal2, cal3, cal4};
        if (IsSerialModel(serial)) {
            // The frame carries the time of writing beside the words, in whole seconds of the wall
            // clock cut to 32 bits. The same words sent later therefore make a different frame.
            auto now = uint32_t(qx::time::clock().wallSeconds());
            auto data = serialCalibrationData(now, words);
            return serialSend(serial, kCmdCalibrationWrite, 0, data, timeoutSeconds);
        }
        // One byte at a time, each behind its own write permission; bytes
        // written before a failure stay.
        auto bytes = calibrationBytes(words);
        for (size_t i = 0; i < bytes.size(); ++i) {
            // The permission is obtained before the link is opened, and the link goes out of scope
            // at the end of each pass, so none from this loop is open when the next permission is
            // asked for.
            check(UsbSendPermission(serial, timeoutSeconds));
            VendorLink link = VendorLink::open(serial);
            UsbPacket rq = link.request(kCmdCalibrationWrite);
            rq.setParamLength(4);
            // Parameter 0 is the address of the byte within the table and parameter 2 its value.
            // Byte i = 3, for instance, lands where GetCalibration finds the high byte of cal2.
            // The address has one byte, so the table positions must stay below 256.
            rq.params()[0] = uint8_t(kCalibrationTableAddress + i);
            rq.params()[2] = bytes[i];
            link.exchange(rq, timeoutSeconds, ExchangeOptions{.pauseMs = 0});
        }
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetCalibration(uint32_t serial, uint16_t* cal1, uint16_t* cal2,
                                                        uint16_t* cal3, uint16_t* cal4, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(cal1, cal2, cal3, cal4);
        uint16_t* out[4] = {cal1, cal2, cal3, cal4};
        if (IsSerialModel(serial)) {
            std::array<uint8_t, 12> reply;
            int n = serialCommand(serial, kCmdCalibrationRead, 0, {}, reply, timeoutSeconds);
            if (n <= 0) return n;
            // The words start at byte 4 of the reply, low byte first. The last one, i = 3, takes
            // [10..11] and so ends exactly at the buffer's 12 bytes.
            for (size_t i = 0; i < 4; ++i) *out[i] = le16(&reply[4 + 2 * i]);
            return 0;
        }
        VendorLink link = VendorLink::open(serial);
        // Only the request matters here, as its response is not used. The table comes in a
        // separate packet, so it has to be fetched afterwards and over this same link.
        link.exchange(link.request(kCmdTableRead), timeoutSeconds);
        // The table packet is asked for with phase 0 here.
        Block64 table = link.device().receiveData(timeoutSeconds, 0);
        // The words are taken from the same table positions that SetCalibration writes, two bytes
        // each: cal1 at the table address, cal2 two bytes on, up to cal4 at six.
        for (size_t i = 0; i < 4; ++i) *out[i] = le16(&table[kCalibrationTableAddress + 2 * i]);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_ClearMaxMin(uint32_t serial, uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        // The clear has no data and concerns the max/min memory itself; the times for an automatic
        // clear are set with SetMaxMinClearTimer.
        return serialSend(serial, kCmdMaxMin, kSubMaxMinClear, {}, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetMaxMinClearTimer(uint32_t serial, int setNo, int enable, int hour,
                                                             int min, int sec, uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        // The number doubles as the sub-command, so 0 must not get through: sub-command 0 is the
        // one GetMaxMinClearTimer sends to read the timers.
        requireArgument(setNo == 1 || setNo == 2);
        // Times run from 00:00:00 to 23:59:59. The enable value is not checked here and goes to
        // the record as given.
        requireArgument(hour >= 0 && hour <= 23 && min >= 0 && min <= 59 && sec >= 0 && sec <= 59);
        auto record = MaxMinTimer{enable, hour, min, sec}.encode();
        return serialSend(serial, kCmdMaxMinTimer, uint8_t(setNo), record, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetMaxMinClearTimer(uint32_t serial, int setNo, int* enable, int* hour,
                                                             int* min, int* sec, uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        requireArgument(setNo == 1 || setNo == 2);
        requirePointers(enable, hour, min, sec);
        // One read returns both timers, one after the other, whichever of them the caller wants.
        std::array<uint8_t, 2 * MaxMinTimer::kSize> reply;
        int n = serialCommand(serial, kCmdMaxMinTimer, 0, {}, reply, timeoutSeconds);
        if (n <= 0) return n;
        // Timer 1 starts at byte 0 and timer 2 at MaxMinTimer::kSize. The check of setNo above
        // keeps this index within the reply; without it, 3 would point past the end.
        MaxMinTimer t = MaxMinTimer::read(&reply[MaxMinTimer::kSize * size_t(setNo - 1)]);
        *enable = t.enable;
        *hour = t.hour;
        *min = t.min;
        *sec = t.sec;
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetButtonLock(uint32_t serial, int lock, uint32_t timeoutSeconds) {
    return runExport([&] {
        serialOnly(serial, timeoutSeconds);
        // The test is on the low byte, which is also what goes out as the sub-command, so the
        // logger only ever gets 0 or 1. A lock of 2 or -1 is refused, while 256 counts as 0.
        requireArgument(uint8_t(lock) <= 1);
        return serialSend(serial, kCmdButtonLock, uint8_t(lock), {}, timeoutSeconds);
    });
}
