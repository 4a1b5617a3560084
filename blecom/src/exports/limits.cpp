// Alarm limits, max/min and calibration.
#include "blecom/src/exports/export_common.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"

using namespace corvane::com;
using namespace corvane::com::exports;
using qx::bytes::le16;
using qx::bytes::le32;

namespace {

// Packs two decimal digits into one byte, tens in the high half: 59 becomes 5 << 4 | 9, which is
// 0x59. A value outside 0 to 99 has no such form and gives 0.
uint32_t toBcd(int v) { return v >= 100 || v < 0 ? 0 : uint32_t((v / 10) << 4 | (v % 10)); }

// The reverse of toBcd for the parts of a time: 0x23 gives 10 * 2 + 3 = 23.
int fromBcd(uint8_t b) {
    const int hi = b >> 4, lo = b & 0x0F;
    // A byte that is no such number gives 0 and no error: 0x1A fails on its low digit and 0xFF on
    // both.
    return lo <= 9 && hi <= 6 ? 10 * hi + lo : 0;
}

}  // namespace

extern "C" {

// All twelve outputs are required, and each null is reported under its own name before the logger
// is contacted. The values are then unpacked from one reply.
QXVELKBLECOM_API int QxVelkBleCom_GetLimit_Omvik(uint32_t serial, uint16_t* ch1UpperLimit, uint16_t* ch1LowerLimit,
                                                uint16_t* ch1JudgeTime, uint16_t* ch2UpperLimit,
                                                uint16_t* ch2LowerLimit, uint16_t* ch2JudgeTime, uint8_t* warnBits,
                                                uint8_t* warnBattery, uint8_t* warnUnit, uint8_t* vaccineBit2,
                                                uint8_t* vaccineBit1, uint8_t* vaccineBit0, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        const std::string n = "QxVelkBleCom_GetLimit_Omvik.";
        checkPointer(ch1UpperLimit, n + "ch1UpperLimit");
        checkPointer(ch1LowerLimit, n + "ch1LowerLimit");
        checkPointer(ch1JudgeTime, n + "ch1JudgeTime");
        checkPointer(ch2UpperLimit, n + "ch2UpperLimit");
        checkPointer(ch2LowerLimit, n + "ch2LowerLimit");
        checkPointer(ch2JudgeTime, n + "ch2JudgeTime");
        checkPointer(warnBits, n + "warnBits");
        checkPointer(warnBattery, n + "warnBattery");
        checkPointer(warnUnit, n + "warnUnit");
        checkPointer(vaccineBit2, n + "vaccineBit2");
        checkPointer(vaccineBit1, n + "vaccineBit1");
        checkPointer(vaccineBit0, n + "vaccineBit0");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetWarningSettings cmd;
        runCommand(*s, cmd, timeout, 2500);
        // Byte 0 holds the single flags and byte 1 the warning bits. Channel 1 follows with its
        // judge time at 2, lower limit at 6 and upper limit at 8; channel 2 repeats this from byte
        // 10. Judge times take four bytes, limits two. A first byte of 0x2D gives warnBattery 1,
        // warnUnit 1 and vaccine bits 1, 0, 1.
        const uint8_t* d = cmd.rxData().data();
        *ch1UpperLimit = le16(d + 8);
        *ch1LowerLimit = le16(d + 6);
        *ch1JudgeTime = uint16_t(le32(d + 2));
        *ch2UpperLimit = le16(d + 16);
        *ch2LowerLimit = le16(d + 14);
        *ch2JudgeTime = uint16_t(le32(d + 10));
        *warnBits = d[1];
        *warnBattery = (d[0] >> 5) & 1;
        *warnUnit = (d[0] >> 3) & 1;
        *vaccineBit2 = (d[0] >> 2) & 1;
        *vaccineBit1 = (d[0] >> 1) & 1;
        *vaccineBit0 = d[0] & 1;
    });
}

// Sends the same set of values that QxVelkBleCom_GetLimit_Omvik returns, all in one command. To
// change one of them, read the set first and pass the rest back. Flags are not range-checked:
// anything but 0 counts as set.
QXVELKBLECOM_API int QxVelkBleCom_SetLimit_Omvik(uint32_t serial, uint16_t ch1UpperLimit, uint16_t ch1LowerLimit,
                                                uint16_t ch1JudgeTime, uint16_t ch2UpperLimit,
                                                uint16_t ch2LowerLimit, uint16_t ch2JudgeTime, uint8_t warnBits,
                                                uint8_t warnBattery, uint8_t warnUnit, uint8_t vaccineBit2,
                                                uint8_t vaccineBit1, uint8_t vaccineBit0, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetWarningSettings cmd;
        // Joins the three bits into one number, vaccineBit2 the highest. With bits 2, 1, 0 given
        // as 1, 0, 1 the mode is 4 + 0 + 1 = 5. Comparing with 0 first keeps an input such as 7
        // from spilling into other bits.
        cmd.warnVaccineMode = shared(uint32_t((vaccineBit0 != 0) + 2 * (vaccineBit1 != 0) + 4 * (vaccineBit2 != 0)));
        cmd.warnUnit = shared(warnUnit != 0);
        cmd.warnBattery = shared(warnBattery != 0);
        // One bit per warning, channel 1 in the low three and channel 2 in the next three, each in
        // the order lower, upper, sensor. A warnBits of 0x12 turns on both upper limits and
        // nothing else. The two top bits are ignored.
        cmd.warnCh1LowerLimit = shared((warnBits & 0x01) != 0);
        cmd.warnCh1UpperLimit = shared((warnBits & 0x02) != 0);
        cmd.warnCh1Sensor = shared((warnBits & 0x04) != 0);
        cmd.warnCh2LowerLimit = shared((warnBits & 0x08) != 0);
        cmd.warnCh2UpperLimit = shared((warnBits & 0x10) != 0);
        cmd.warnCh2Sensor = shared((warnBits & 0x20) != 0);
        // The judge time is widened to 32 bits, in keeping with its four bytes in the reply of the
        // get command, while the limits stay at 16.
        cmd.ch1JudgeTime = shared(uint32_t(ch1JudgeTime));
        cmd.ch1LowerLimit = shared(ch1LowerLimit);
        cmd.ch1UpperLimit = shared(ch1UpperLimit);
        cmd.ch2JudgeTime = shared(uint32_t(ch2JudgeTime));
        cmd.ch2LowerLimit = shared(ch2LowerLimit);
        cmd.ch2UpperLimit = shared(ch2UpperLimit);
        runCommand(*s, cmd, timeout, 2550);
    });
}

// Sends a command without arguments and reads nothing from its reply. The limits are no part of
// it.
QXVELKBLECOM_API int QxVelkBleCom_ClearWarning_Omvik(uint32_t serial, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        auto s = getReadyExecutor(serial);
        Omvik::CmdResetWarning cmd;
        runCommand(*s, cmd, timeout, 3300);
    });
}

// Built like QxVelkBleCom_ClearWarning_Omvik, with its own command and its own stage, 3350, so
// that a failure can be told from one of the other.
QXVELKBLECOM_API int QxVelkBleCom_ClearMaxMin(uint32_t serial, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        auto s = getReadyExecutor(serial);
        Omvik::CmdResetMinMaxValue cmd;
        runCommand(*s, cmd, timeout, 3350);
    });
}

// One reply carries both timers, and setNo only picks which of them is handed out. It must be 1 or
// 2, since it goes into the offset below.
QXVELKBLECOM_API int QxVelkBleCom_GetMaxMinClearTimer(uint32_t serial, int setNo, int* enable, int* hour, int* min,
                                                     int* sec, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        const std::string n = "QxVelkBleCom_GetMaxMinClearTimer.";
        check(setNo == 1 || setNo == 2, n + "setNo");
        checkPointer(enable, n + "enable");
        checkPointer(hour, n + "hour");
        checkPointer(min, n + "min");
        checkPointer(sec, n + "sec");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetMinMaxResetTimer cmd;
        runCommand(*s, cmd, timeout, 3000);
        // Each timer takes six bytes. For setNo 2 the offset is 6 * (2 - 1) = 6, so its enable is
        // reply byte 6, the seconds byte 8, the minutes byte 9 and the hour byte 10. The three
        // time bytes are in BCD, the enable byte is not.
        const uint8_t* t = cmd.rxData().data() + 6 * (setNo - 1);  // mode, target, sec, min, hour, sixth
        *enable = t[0];
        *hour = fromBcd(t[4]);
        *min = fromBcd(t[3]);
        *sec = fromBcd(t[2]);
    });
}

// Writes one of the two timers and sends nothing about the other. The range checks also keep toBcd
// away from values for which it would return 0 unnoticed.
QXVELKBLECOM_API int QxVelkBleCom_SetMaxMinClearTimer(uint32_t serial, int setNo, int enable, int hour, int min,
                                                     int sec, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        const std::string n = "QxVelkBleCom_SetMaxMinClearTimer.";
        check(setNo == 1 || setNo == 2, n + "setNo");
        check(enable == 0 || enable == 1, n + "enable");
        check(hour >= 0 && hour <= 23, n + "hour");
        check(min >= 0 && min <= 59, n + "min");
        check(sec >= 0 && sec <= 59, n + "sec");
        auto s = getReadyExecutor(serial);
        // Here the time goes hour, minute, second, the reverse of the order in which the get
        // command's reply holds it. For 23:05:00 the three values are 0x23, 0x05 and 0x00.
        auto timer = shared(Omvik::DataMinMaxResetTimer{uint32_t(enable), 2, toBcd(hour), toBcd(min), toBcd(sec), 0});
        // The command counts timers from 0, the caller from 1.
        Omvik::CmdSetMinMaxResetTimer cmd(uint32_t(setNo - 1), timer);
        runCommand(*s, cmd, timeout, 3050);
    });
}

// Returns slope and intercept of both channels as the raw signed numbers of the reply, without
// scaling.
QXVELKBLECOM_API int QxVelkBleCom_GetCalibration(uint32_t serial, int16_t* slope1, int16_t* intercept1,
                                                int16_t* slope2, int16_t* intercept2, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        const std::string n = "QxVelkBleCom_GetCalibration.";
        checkPointer(slope1, n + "slope1");
        checkPointer(intercept1, n + "intercept1");
        checkPointer(slope2, n + "slope2");
        checkPointer(intercept2, n + "intercept2");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetAdjustment cmd;
        runCommand(*s, cmd, timeout, 3400);
        // The first four reply bytes are not handed out. The values follow as 16-bit numbers, and
        // the cast restores the sign: F6 FF is -10.
        const uint8_t* d = cmd.rxData().data();
        *slope1 = int16_t(le16(d + 4));
        *intercept1 = int16_t(le16(d + 6));
        *slope2 = int16_t(le16(d + 8));
        *intercept2 = int16_t(le16(d + 10));
    });
}

// Takes the four numbers in the form QxVelkBleCom_GetCalibration returns them. Any 16-bit value is
// accepted, so there is no range check.
QXVELKBLECOM_API int QxVelkBleCom_SetCalibration(uint32_t serial, int16_t slope1, int16_t intercept1, int16_t slope2,
                                                int16_t intercept2, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetAdjustment cmd;
        // The time sent along is this computer's wall clock in seconds, cut to 32 bits. It is read
        // after the session is ready, so waiting for the logger does not make it stale.
        cmd.time = shared(uint32_t(qx::time::clock().wallSeconds()));
        cmd.slope1 = shared(slope1);
        cmd.intercept1 = shared(intercept1);
        cmd.slope2 = shared(slope2);
        cmd.intercept2 = shared(intercept2);
        runCommand(*s, cmd, timeout, 3450);
    });
}

}  // extern "C"
