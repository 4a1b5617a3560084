/*
 * Carries out requests to one logger under the shared retry rules: recording, data download,
 * measurement, limits, calibration, identity, clock and Bluetooth. Most wrappers forward their
 * arguments through a lambda to retryBusy; recording starts, calibration and history writes use
 * more specific rules, and the Omvik recording table goes through a reader that unpacks it. A few
 * wrappers read into locals first, so that they decide what the caller sees after a failure.
 * Nothing is remembered between calls, and output pointers must outlive all attempts of a call.
 */
#include "sorel/core/usb_retry_device.h"

#include "sorel/core/usb_retry_rules.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/QxSorelComDevice.h"

using namespace sorel::usbretry;

namespace {
// Used for UsbRetry_InitDevSettings alone, in place of the usual kTimeoutSeconds.
constexpr uint32_t kRestoreTimeoutSeconds = 10;
// The wait handed to retryBusy when download progress is polled; the other wrappers leave the wait
// at its default.
constexpr unsigned kProgressWaitMs = 10;
// Preset for a channel value before a measurement is read, so a reading that never arrived differs
// from a real zero.
constexpr uint16_t kNoData = 0xEEEE;
}  // namespace

// ---- recording control and recording table ----

int UsbRetry_RecStop(uint32_t serial) {
    return retryBusy([&] { return QxSorelCom_RecStop(serial, kTimeoutSeconds); });
}

int UsbRetry_GetRecNum(uint32_t serial, uint16_t* count) {
    return retryBusy([&] { return QxSorelCom_GetRecNum(serial, count, kTimeoutSeconds); });
}

// The start delay cannot simply be captured like the other arguments. retryRecordingStart receives
// recStart and startSec and supplies the offset for an attempt, which takes the place of startSec
// in the library call.
int UsbRetry_SetRecTblRecStart(uint32_t serial, uint16_t interval, uint32_t startTimeLow, uint32_t startTimeHigh,
                               uint8_t byteA, uint8_t byteB, uint8_t recordMode, uint8_t recStart, uint8_t byteC,
                               uint32_t startSec, uint16_t cal1, uint16_t cal2, uint16_t cal3, uint16_t cal4) {
    return retryRecordingStart(
        [&](uint32_t offset) {
            // Pass offset here, not startSec: both are uint32_t, so the compiler would accept the
            // wrong one and the retry rule's value would be lost.
            return QxSorelCom_SetRecTblRecStart(serial, interval, startTimeLow, startTimeHigh, byteA, byteB,
                                                recordMode, recStart, byteC, offset, cal1, cal2, cal3, cal4,
                                                kTimeoutSeconds);
        },
        recStart, startSec);
}

// Follows the same start rule as UsbRetry_SetRecTblRecStart and adds the sensor arguments after
// the calibration values. These stay the same from one attempt to the next; only the offset is
// supplied anew.
int UsbRetry_SetRecTblRecStart_Velkor(uint32_t serial, uint16_t interval, uint32_t startTimeLow,
                                      uint32_t startTimeHigh, uint8_t byteA, uint8_t byteB, uint8_t recordMode,
                                      uint8_t recStart, uint8_t byteC, uint32_t startSec, uint16_t cal1,
                                      uint16_t cal2, uint16_t cal3, uint16_t cal4, int useSensorCodes,
                                      int ch1Sensor, int ch2Sensor) {
    return retryRecordingStart(
        [&](uint32_t offset) {
            return QxSorelCom_SetRecTblRecStart_Velkor(serial, interval, startTimeLow, startTimeHigh, byteA, byteB,
                                                       recordMode, recStart, byteC, offset, cal1, cal2, cal3, cal4,
                                                       useSensorCodes, ch1Sensor, ch2Sensor, kTimeoutSeconds);
        },
        recStart, startSec);
}

// This variant takes lcdDsp where the others take byteA and byteB, and it has no byteC or
// calibration values, so argument positions do not carry over from the other two start calls.
int UsbRetry_SetRecTblRecStart_Omvik(uint32_t serial, uint16_t interval, uint32_t startTimeLow,
                                     uint32_t startTimeHigh, uint8_t lcdDsp, uint8_t recordMode, uint8_t recStart,
                                     uint32_t startSec, uint8_t ch1Sensor, uint8_t ch2Sensor) {
    return retryRecordingStart(
        [&](uint32_t offset) {
            return QxSorelCom_SetRecTblRecStart_Omvik(serial, interval, startTimeLow, startTimeHigh, lcdDsp,
                                                      recordMode, recStart, offset, ch1Sensor, ch2Sensor,
                                                      kTimeoutSeconds);
        },
        recStart, startSec);
}

// The caller chooses the timeout for reading the table, unlike the wrappers that fix it at
// kTimeoutSeconds. The start delay comes back as two 16-bit halves, startSecLow and startSecHigh,
// where the start call takes one 32-bit value.
int UsbRetry_GetRecTbl(uint32_t serial, uint16_t* interval, uint8_t* startTime, uint8_t* byteA, uint8_t* byteB,
                       uint8_t* recordMode, uint8_t* recStart, uint32_t* value44, uint8_t* byteC, uint16_t* cal1,
                       uint16_t* cal2, uint16_t* cal3, uint16_t* cal4, uint16_t* startSecLow,
                       uint16_t* startSecHigh, uint16_t* value62, uint32_t timeoutSeconds) {
    return retryBusy([&] {
        return QxSorelCom_GetRecTbl(serial, interval, startTime, byteA, byteB, recordMode, recStart, value44, byteC,
                                    cal1, cal2, cal3, cal4, startSecLow, startSecHigh, value62, timeoutSeconds);
    });
}

// Returns the two sensor codes between the calibration values and the start delay; apart from
// these, the outputs are those of UsbRetry_GetRecTbl in the same order.
int UsbRetry_GetRecTbl_Velkor(uint32_t serial, uint16_t* interval, uint8_t* startTime, uint8_t* byteA,
                              uint8_t* byteB, uint8_t* recordMode, uint8_t* recStart, uint32_t* value44,
                              uint8_t* byteC, uint16_t* cal1, uint16_t* cal2, uint16_t* cal3, uint16_t* cal4,
                              uint8_t* ch1Sensor, uint8_t* ch2Sensor, uint16_t* startSecLow,
                              uint16_t* startSecHigh, uint16_t* value62, uint32_t timeoutSeconds) {
    return retryBusy([&] {
        return QxSorelCom_GetRecTbl_Velkor(serial, interval, startTime, byteA, byteB, recordMode, recStart, value44,
                                           byteC, cal1, cal2, cal3, cal4, ch1Sensor, ch2Sensor, startSecLow,
                                           startSecHigh, value62, timeoutSeconds);
    });
}

// The library call fills a raw block here instead of separate fields. The lambda only fetches a
// block for a selector, and readRecordingTableOmvik delivers the fields through the pointers
// gathered in out.
int UsbRetry_GetRecTbl_Omvik(uint32_t serial, uint16_t* interval, int64_t* startTime, uint8_t* ch1Type,
                             uint8_t* ch2Type, uint8_t* recordMode, uint8_t* startMode, uint32_t* tableValue,
                             uint8_t* display, uint8_t* ch1Sensor, uint8_t* ch2Sensor, uint16_t* readingCount,
                             uint8_t* recordingState, uint32_t timeoutSeconds) {
    // Initialised by position, so this order must match the member order of RecordingTableOmvik.
    // Several neighbours are uint8_t pointers, and swapping two of them would compile and deliver
    // values to the wrong caller variables.
    const RecordingTableOmvik out{interval,   startTime, ch1Type,   ch2Type,   recordMode,   startMode,
                                  tableValue, display,   ch1Sensor, ch2Sensor, readingCount, recordingState};
    return readRecordingTableOmvik(
        [&](uint8_t* block, uint8_t selector, uint32_t timeout) {
            // The timeout is the one the reader passes in, not the outer timeoutSeconds, which
            // leaves the reader in control of the time given to a block.
            return QxSorelCom_GetRecTbl_Omvik(serial, block, selector, timeout);
        },
        serial, out, timeoutSeconds);
}

// ---- recorded-data download ----

int UsbRetry_GetRecData(const uint32_t& serial, uint16_t* ch1Data, uint16_t* ch2Data, uint8_t* setTable,
                        int bytesWanted) {
    // serial is a reference parameter, so the lambda reads the caller's own variable at each
    // attempt. That variable must stay alive and unchanged until the call returns, or a later
    // attempt could address another logger.
    return retryBusy(
        [&] { return QxSorelCom_GetRecData(serial, ch1Data, ch2Data, setTable, bytesWanted, kTimeoutSeconds); });
}

// The amount is named countWanted here and bytesWanted in UsbRetry_GetRecData; check the unit
// before moving a caller from one to the other.
int UsbRetry_GetRecData_Omvik(const uint32_t& serial, uint16_t* ch1Data, uint16_t* ch2Data, uint8_t* setTable,
                              int countWanted) {
    return retryBusy(
        [&] { return QxSorelCom_GetRecData_Omvik(serial, ch1Data, ch2Data, setTable, countWanted, kTimeoutSeconds); });
}

int UsbRetry_GetRcvStatus(uint32_t serial, uint16_t* total, uint16_t* received) {
    // The library call takes no timeout. kTries is spelled out only because the wait is a later
    // argument of retryBusy and cannot be given without it.
    return retryBusy([&] { return QxSorelCom_GetRcvStatus(serial, total, received); }, kTries, kProgressWaitMs);
}

// ---- measurement, limits, calibration and display ----

int UsbRetry_GetCurrent(uint32_t serial, uint16_t* ch1, uint16_t* ch2) {
    // Both start as 0xEEEE (61166), and the library writes to these locals rather than to the
    // caller's variables.
    uint16_t value1 = kNoData, value2 = kNoData;
    const int result = retryBusy([&] { return QxSorelCom_GetCurrent(serial, &value1, &value2, kTimeoutSeconds); });
    // Copied whatever the result: if the request fails before anything is written, the caller gets
    // 0xEEEE rather than a stale reading. Either pointer may be null when that channel is not
    // wanted.
    if (ch1) *ch1 = value1;
    if (ch2) *ch2 = value2;
    return result;
}

int UsbRetry_SetUnit(uint32_t serial, int unit) {
    return retryBusy([&] { return QxSorelCom_SetUnit(serial, unit, kTimeoutSeconds); });
}

int UsbRetry_GetBattery(uint32_t serial, uint16_t* level, uint16_t* second) {
    return retryBusy([&] { return QxSorelCom_GetBattery(serial, level, second, kTimeoutSeconds); });
}

// The library delivers one byte while callers receive 16 bits, so a local byte is needed: handing
// over the caller's pointer would fill only half of its variable. A byte of 0x12 arrives as
// 0x0012.
int UsbRetry_GetRomRevision(uint32_t serial, uint16_t* revision) {
    uint8_t value = 0;
    const int result = retryBusy([&] { return QxSorelCom_GetRomRevision(serial, &value, kTimeoutSeconds); });
    // After kBusy the caller's value stays as it was. Any other result, including another error,
    // overwrites it, with 0 if the library wrote nothing.
    if (result != kBusy && revision) *revision = value;
    return result;
}

// Only the first of the library's three values becomes the revision; the second is read and
// dropped. The third goes straight to the caller's pointer, so the null and kBusy checks made for
// revision do not cover it.
int UsbRetry_GetRomRevision_Omvik(uint32_t serial, uint16_t* revision, uint16_t* third) {
    uint16_t first = 0, second = 0;
    const int result =
        retryBusy([&] { return QxSorelCom_GetRomRevision_Omvik(serial, &first, &second, third, kTimeoutSeconds); });
    if (result != kBusy && revision) *revision = first;
    return result;
}

// The alarm switches share the single byte enableBits, so a caller changing one of them should
// start from the byte that UsbRetry_GetLimit returns and keep the other bits.
int UsbRetry_SetLimit(const uint32_t& serial, uint16_t ch1UpperLimit, uint16_t ch1LowerLimit, uint16_t ch1JudgeTime,
                      uint16_t ch2UpperLimit, uint16_t ch2LowerLimit, uint16_t ch2JudgeTime, uint8_t enableBits) {
    return retryBusy([&] {
        return QxSorelCom_SetLimit(serial, ch1UpperLimit, ch1LowerLimit, ch1JudgeTime, ch2UpperLimit, ch2LowerLimit,
                                   ch2JudgeTime, enableBits, kTimeoutSeconds);
    });
}

int UsbRetry_GetLimit(uint32_t serial, uint16_t* ch1UpperLimit, uint16_t* ch1LowerLimit, uint16_t* ch1JudgeTime,
                      uint16_t* ch2UpperLimit, uint16_t* ch2LowerLimit, uint16_t* ch2JudgeTime, uint8_t* enableBits) {
    return retryBusy([&] {
        return QxSorelCom_GetLimit(serial, ch1UpperLimit, ch1LowerLimit, ch1JudgeTime, ch2UpperLimit, ch2LowerLimit,
                                   ch2JudgeTime, enableBits, kTimeoutSeconds);
    });
}

// Here the battery, unit and vaccine settings are separate byte arguments, and only the channel
// alarms are packed into channelAlarmBits. Note that the vaccine bits run from 2 down to 0.
int UsbRetry_SetLimit_Omvik(const uint32_t& serial, uint16_t ch1UpperLimit, uint16_t ch1LowerLimit,
                            uint16_t ch1JudgeTime, uint16_t ch2UpperLimit, uint16_t ch2LowerLimit,
                            uint16_t ch2JudgeTime, uint8_t channelAlarmBits, uint8_t warnBattery, uint8_t warnUnit,
                            uint8_t vaccineBit2, uint8_t vaccineBit1, uint8_t vaccineBit0) {
    return retryBusy([&] {
        return QxSorelCom_SetLimit_Omvik(serial, ch1UpperLimit, ch1LowerLimit, ch1JudgeTime, ch2UpperLimit,
                                         ch2LowerLimit, ch2JudgeTime, channelAlarmBits, warnBattery, warnUnit,
                                         vaccineBit2, vaccineBit1, vaccineBit0, kTimeoutSeconds);
    });
}

// Outputs mirror the arguments of UsbRetry_SetLimit_Omvik in order, so values read here can be
// written back position by position.
int UsbRetry_GetLimit_Omvik(uint32_t serial, uint16_t* ch1UpperLimit, uint16_t* ch1LowerLimit,
                            uint16_t* ch1JudgeTime, uint16_t* ch2UpperLimit, uint16_t* ch2LowerLimit,
                            uint16_t* ch2JudgeTime, uint8_t* channelAlarmBits, uint8_t* warnBattery,
                            uint8_t* warnUnit, uint8_t* vaccineBit2, uint8_t* vaccineBit1, uint8_t* vaccineBit0) {
    return retryBusy([&] {
        return QxSorelCom_GetLimit_Omvik(serial, ch1UpperLimit, ch1LowerLimit, ch1JudgeTime, ch2UpperLimit,
                                         ch2LowerLimit, ch2JudgeTime, channelAlarmBits, warnBattery, warnUnit,
                                         vaccineBit2, vaccineBit1, vaccineBit0, kTimeoutSeconds);
    });
}

int UsbRetry_ClearWarning_Omvik(uint32_t serial) {
    return retryBusy([&] { return QxSorelCom_ClearWarning_Omvik(serial, kTimeoutSeconds); });
}

// Reading and writing the calibration both go through retryUnlessRecording, which gives a
// recording logger its own handling instead of the plain busy rule.
int UsbRetry_SetCalibration(uint32_t serial, uint16_t cal1, uint16_t cal2, uint16_t cal3, uint16_t cal4) {
    return retryUnlessRecording(
        [&] { return QxSorelCom_SetCalibration(serial, cal1, cal2, cal3, cal4, kTimeoutSeconds); });
}

int UsbRetry_GetCalibration(uint32_t serial, uint16_t* cal1, uint16_t* cal2, uint16_t* cal3, uint16_t* cal4) {
    return retryUnlessRecording(
        [&] { return QxSorelCom_GetCalibration(serial, cal1, cal2, cal3, cal4, kTimeoutSeconds); });
}

int UsbRetry_ClearMaxMin(uint32_t serial) {
    return retryBusy([&] { return QxSorelCom_ClearMaxMin(serial, kTimeoutSeconds); });
}

int UsbRetry_SetMaxMinClearTimer(uint32_t serial, int setNo, int enable, int hour, int min) {
    // The literal 0 fills the seconds place, which the matching read call returns through its
    // seconds pointer.
    return retryBusy([&] { return QxSorelCom_SetMaxMinClearTimer(serial, setNo, enable, hour, min, 0, kTimeoutSeconds); });
}

int UsbRetry_GetMaxMinClearTimer(uint32_t serial, int setNo, int* enable, int* hour, int* min) {
    int seconds = 0;  // the timers keep whole minutes
    return retryBusy(
        [&] { return QxSorelCom_GetMaxMinClearTimer(serial, setNo, enable, hour, min, &seconds, kTimeoutSeconds); });
}

// ---- identity, clock, log and Bluetooth settings ----

int UsbRetry_SetName(uint32_t serial, const char* devName, const char* groupName, const char* chanName1,
                     const char* chanName2) {
    return retryBusy(
        [&] { return QxSorelCom_SetName(serial, devName, groupName, chanName1, chanName2, kTimeoutSeconds); });
}

int UsbRetry_GetName(uint32_t serial, char* devName, char* groupName, char* chanName1, char* chanName2) {
    return retryBusy(
        [&] { return QxSorelCom_GetName(serial, devName, groupName, chanName1, chanName2, kTimeoutSeconds); });
}

// Writing the history uses the recording-aware rule, while reading it below uses retryBusy; the
// two are not interchangeable.
int UsbRetry_SetHistory(uint32_t serial, const uint8_t* history) {
    return retryUnlessRecording([&] { return QxSorelCom_SetHistory(serial, history, kTimeoutSeconds); });
}

int UsbRetry_GetHistory(uint32_t serial, uint8_t* history) {
    return retryBusy([&] { return QxSorelCom_GetHistory(serial, history, kTimeoutSeconds); });
}

int UsbRetry_SetTimeInfo(uint32_t serial, int timeDiff, int dayLight, int dayLightVal) {
    return retryBusy([&] { return QxSorelCom_SetTimeInfo(serial, timeDiff, dayLight, dayLightVal, kTimeoutSeconds); });
}

int UsbRetry_GetTimeInfo(uint32_t serial, int* timeDiff, int* dayLight, int* dayLightVal) {
    return retryBusy([&] { return QxSorelCom_GetTimeInfo(serial, timeDiff, dayLight, dayLightVal, kTimeoutSeconds); });
}

// The date and time come back as single bytes, whereas UsbRetry_SetDateTime takes ints. A byte
// cannot hold a full year such as 2024, so the year read here cannot be one.
int UsbRetry_GetDateTime_Omvik(const uint32_t& serial, uint8_t* year, uint8_t* month, uint8_t* day, uint8_t* hour,
                               uint8_t* min, uint8_t* sec) {
    return retryBusy(
        [&] { return QxSorelCom_GetDateTime_Omvik(serial, year, month, day, hour, min, sec, kTimeoutSeconds); });
}

int UsbRetry_SetDateTime(uint32_t serial, int year, int month, int day, int hour, int min, int sec) {
    return retryBusy([&] { return QxSorelCom_SetDateTime(serial, year, month, day, hour, min, sec, kTimeoutSeconds); });
}

int UsbRetry_GetRegiCode(const uint32_t& serial, uint32_t* code) {
    return retryBusy([&] { return QxSorelCom_GetRegiCode(serial, code, kTimeoutSeconds); });
}

int UsbRetry_GetMacAddr(uint32_t serial, uint8_t* macAddr) {
    return retryBusy([&] { return QxSorelCom_GetMacAddr(serial, macAddr, kTimeoutSeconds); });
}

// The one wrapper here that talks to the user: if the logger is still busy when the retries end,
// it shows the message itself. The code is returned as well, so a caller that reports kBusy again
// would show it twice.
int UsbRetry_GetLog(const uint32_t& serial, uint8_t* logData) {
    const int result = retryBusy([&] { return QxSorelCom_GetLog(serial, logData, kTimeoutSeconds); });
    if (result == kBusy) ShowLanBusyMessage();
    return result;
}

int UsbRetry_SetBatteryAlarm(uint32_t serial, int on) {
    return retryBusy([&] { return QxSorelCom_SetBatteryAlarm(serial, on, kTimeoutSeconds); });
}

int UsbRetry_GetBatteryAlarm(uint32_t serial, int* on) {
    return retryBusy([&] { return QxSorelCom_GetBatteryAlarm(serial, on, kTimeoutSeconds); });
}

int UsbRetry_SetBleEnable(uint32_t serial, int on) {
    return retryBusy([&] { return QxSorelCom_SetBleEnable(serial, on, kTimeoutSeconds); });
}

int UsbRetry_GetBleSettings(uint32_t serial, int* on, uint8_t* settings) {
    return retryBusy([&] { return QxSorelCom_GetBleSettings(serial, on, settings, kTimeoutSeconds); });
}

int UsbRetry_GetBlePassLock(uint32_t serial, int* lock) {
    return retryBusy([&] { return QxSorelCom_GetBlePassLock(serial, lock, kTimeoutSeconds); });
}

int UsbRetry_SetBlePasscode(uint32_t serial, uint32_t passcode) {
    return retryBusy([&] { return QxSorelCom_SetBlePasscode(serial, passcode, kTimeoutSeconds); });
}

int UsbRetry_InitDevSettings(uint32_t serial) {
    // Allows the longer-named restore timeout of 10 seconds per library call, so the whole
    // operation can last longer than that when attempts repeat.
    return retryBusy([&] { return QxSorelCom_InitDevSettings(serial, kRestoreTimeoutSeconds); });
}

int UsbRetry_SetSntpInfo(uint32_t serial, int enable, const char* address) {
    return retryBusy([&] { return QxSorelCom_SetSntpInfo(serial, enable, address, kTimeoutSeconds); });
}

int UsbRetry_GetSntpInfo(uint32_t serial, int* enable, char* address) {
    return retryBusy([&] { return QxSorelCom_GetSntpInfo(serial, enable, address, kTimeoutSeconds); });
}

int UsbRetry_InitBleInfo(uint32_t serial) {
    return retryBusy([&] { return QxSorelCom_InitBleInfo(serial, kTimeoutSeconds); });
}
