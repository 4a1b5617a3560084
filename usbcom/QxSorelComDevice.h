/*
 * Declares C-linkage commands that each address one logger by its serial number, passed first,
 * instead of by a handle. C linkage rules out overloads, so variants differ by suffix: the _Omvik
 * download and recording-table calls serve USB-serial loggers, and the _Velkor ones add sensor
 * codes. A download runs in one of the GetRecData calls, while GetRcvStatus and CancelCom reach it
 * through the same serial. Many settings have a setter and a getter with matching arguments.
 * Buffers belong to the caller and come without a size argument, so providing enough room is the
 * caller's duty.
 */
#pragma once
// QxSorelCom: recording, recorded-data download, measurement, limits,
// calibration, identity, clock, log and Bluetooth settings. The time-out is in
// seconds (at most 180); outputs are written only on success.
#include <stdint.h>

// QxSorelCom.h defines the same macro. C and C++ accept a repeated definition only when it is
// identical, so a change here has to be made there too. Default visibility keeps the functions
// exported even when a library is built with hidden symbols.
#define QXSORELCOM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// --- Recorded-data download, progress and cancel ---

// Vendor-USB loggers: the recorded readings split into the two channels, the
// 64-byte header packet into setTable. bytesWanted 0 takes the header's count.
// Returns the number of readings written to each array: never more than the
// readings received, and never more than the logger's model can hold (8000;
// 30000 for the USB-serial models), whatever the logger announces. Arrays with
// room for that capacity are therefore always large enough.
QXSORELCOM_API int QxSorelCom_GetRecData(uint32_t serial, uint16_t* ch1Data, uint16_t* ch2Data, uint8_t* setTable,
                                         int bytesWanted, uint32_t timeoutSeconds);
// USB-serial loggers: setTable receives the 128-byte header; countWanted's low
// 16 bits go into the header request. The arrays as for QxSorelCom_GetRecData.
QXSORELCOM_API int QxSorelCom_GetRecData_Omvik(uint32_t serial, uint16_t* ch1Data, uint16_t* ch2Data,
                                               uint8_t* setTable, int countWanted, uint32_t timeoutSeconds);
// Progress of a running download: packets (vendor USB) or KiB blocks (USB-serial).
QXSORELCOM_API int QxSorelCom_GetRcvStatus(uint32_t serial, uint16_t* total, uint16_t* received);
// A download returns its number of readings, so its call lasts until the transfer ends. Cancelling
// therefore has to come from another thread or from code that runs during that call. Like
// GetRcvStatus, this takes no time-out.
QXSORELCOM_API int QxSorelCom_CancelCom(uint32_t serial);

// --- Recording control and recording table ---

QXSORELCOM_API int QxSorelCom_StartRec(uint32_t serial, uint32_t timeoutSeconds);
// startValue is one 32-bit number, unlike the start time of the recording-table setters, which is
// passed as a low and a high half.
QXSORELCOM_API int QxSorelCom_ReservStartRec(uint32_t serial, uint32_t startValue, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_RecStop(uint32_t serial, uint32_t timeoutSeconds);
// The number of recordings arrives through count; the return value only tells success from
// failure. Check it first, because a failed call leaves count unwritten.
QXSORELCOM_API int QxSorelCom_GetRecNum(uint32_t serial, uint16_t* count, uint32_t timeoutSeconds);

// Vendor USB: the 64-byte recording table (write permission first).
QXSORELCOM_API int QxSorelCom_SetRecTblRecStart(uint32_t serial, uint16_t interval, uint32_t startTimeLow,
                                                uint32_t startTimeHigh, uint8_t byteA, uint8_t byteB,
                                                uint8_t recordMode, uint8_t recStart, uint8_t byteC,
                                                uint32_t startSec, uint16_t cal1, uint16_t cal2, uint16_t cal3,
                                                uint16_t cal4, uint32_t timeoutSeconds);
// The three sensor arguments sit between cal4 and the time-out. The codes are int here but come
// back from GetRecTbl_Velkor as uint8_t, so a code above 255 could not be read back unchanged.
QXSORELCOM_API int QxSorelCom_SetRecTblRecStart_Velkor(uint32_t serial, uint16_t interval, uint32_t startTimeLow,
                                                       uint32_t startTimeHigh, uint8_t byteA, uint8_t byteB,
                                                       uint8_t recordMode, uint8_t recStart, uint8_t byteC,
                                                       uint32_t startSec, uint16_t cal1, uint16_t cal2,
                                                       uint16_t cal3, uint16_t cal4, int useSensorCodes,
                                                       int ch1Sensor, int ch2Sensor, uint32_t timeoutSeconds);
// The argument list is exactly that of SetRecTblRecStart, so the compiler cannot notice when one
// is called in place of the other.
QXSORELCOM_API int QxSorelCom_SetRecTbl(uint32_t serial, uint16_t interval, uint32_t startTimeLow,
                                        uint32_t startTimeHigh, uint8_t byteA, uint8_t byteB, uint8_t recordMode,
                                        uint8_t recStart, uint8_t byteC, uint32_t startSec, uint16_t cal1,
                                        uint16_t cal2, uint16_t cal3, uint16_t cal4, uint32_t timeoutSeconds);
// Relates to SetRecTblRecStart_Velkor as SetRecTbl does to SetRecTblRecStart: same arguments in
// the same order, told apart by name alone.
QXSORELCOM_API int QxSorelCom_SetRecTbl_Velkor(uint32_t serial, uint16_t interval, uint32_t startTimeLow,
                                               uint32_t startTimeHigh, uint8_t byteA, uint8_t byteB,
                                               uint8_t recordMode, uint8_t recStart, uint8_t byteC,
                                               uint32_t startSec, uint16_t cal1, uint16_t cal2, uint16_t cal3,
                                               uint16_t cal4, int useSensorCodes, int ch1Sensor, int ch2Sensor,
                                               uint32_t timeoutSeconds);
// startTime receives 8 bytes; startSecLow/High the two halves of the u32 at 58.
QXSORELCOM_API int QxSorelCom_GetRecTbl(uint32_t serial, uint16_t* interval, uint8_t* startTime, uint8_t* byteA,
                                        uint8_t* byteB, uint8_t* recordMode, uint8_t* recStart, uint32_t* value44,
                                        uint8_t* byteC, uint16_t* cal1, uint16_t* cal2, uint16_t* cal3,
                                        uint16_t* cal4, uint16_t* startSecLow, uint16_t* startSecHigh,
                                        uint16_t* value62, uint32_t timeoutSeconds);
// The start seconds come back in halves, while the setters take one startSec. For example 86400 is
// 0x15180, read as low 20864 and high 1, and rebuilt as 1 * 65536 + 20864. Widen the high half to
// uint32_t before shifting, since a uint16_t is promoted to a signed int. startTime likewise comes
// as bytes, where the setters want two 32-bit numbers.
QXSORELCOM_API int QxSorelCom_GetRecTbl_Velkor(uint32_t serial, uint16_t* interval, uint8_t* startTime,
                                               uint8_t* byteA, uint8_t* byteB, uint8_t* recordMode,
                                               uint8_t* recStart, uint32_t* value44, uint8_t* byteC,
                                               uint16_t* cal1, uint16_t* cal2, uint16_t* cal3, uint16_t* cal4,
                                               uint8_t* ch1Sensor, uint8_t* ch2Sensor, uint16_t* startSecLow,
                                               uint16_t* startSecHigh, uint16_t* value62, uint32_t timeoutSeconds);
// Gives the table as raw bytes instead of separate fields. The pointer carries no length, so the
// function cannot detect a buffer that is too short.
QXSORELCOM_API int QxSorelCom_GetRecTbl2(uint32_t serial, uint8_t* table, uint32_t timeoutSeconds);
// value is an int, but GetRecTblByte returns a uint8_t. Keep it within 0 to 255 if it is to be
// compared after reading back; 300 could never come back as 300.
QXSORELCOM_API int QxSorelCom_SetRecTblByte(uint32_t serial, int address, int value, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_GetRecTblByte(uint32_t serial, int address, uint8_t* value, uint32_t timeoutSeconds);

// USB-serial: the 64-byte recording header that starts a recording, and the
// 128-byte blocks (flg non-zero: recorded-data header, 0: current settings).
QXSORELCOM_API int QxSorelCom_SetRecTblRecStart_Omvik(uint32_t serial, uint16_t interval, uint32_t startTimeLow,
                                                      uint32_t startTimeHigh, uint8_t lcdDsp, uint8_t recordMode,
                                                      uint8_t recStart, uint32_t startSec, uint8_t ch1Sensor,
                                                      uint8_t ch2Sensor, uint32_t timeoutSeconds);
// flg is a uint8_t, so a wider number is cut before it is tested: 256 becomes 0 and selects the
// current settings, not the recorded-data header.
QXSORELCOM_API int QxSorelCom_GetRecTbl_Omvik(uint32_t serial, uint8_t* tblData, uint8_t flg,
                                              uint32_t timeoutSeconds);

// --- Measurement, limits, calibration and display ---

QXSORELCOM_API int QxSorelCom_GetCurrent(uint32_t serial, uint16_t* ch1, uint16_t* ch2, uint32_t timeoutSeconds);
// Besides the two channel readings, this form fills a state byte, so it needs one more output than
// GetCurrent.
QXSORELCOM_API int QxSorelCom_GetCurrent_Omvik(uint32_t serial, uint16_t* ch1, uint16_t* ch2, uint8_t* state,
                                               uint32_t timeoutSeconds);
// Despite the similar name this has nothing to do with GetMacAddr: it yields a 16-bit device code,
// far too small for a network hardware address.
QXSORELCOM_API int QxSorelCom_GetMacCode(uint32_t serial, uint16_t* deviceCode, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_SetUnit(uint32_t serial, int unit, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_SetDsp(uint32_t serial, int value, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_GetBattery(uint32_t serial, uint16_t* level, uint16_t* second, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_GetRomRevision(uint32_t serial, uint8_t* revision, uint32_t timeoutSeconds);
// Fills three 16-bit revision numbers where GetRomRevision fills a single byte, so the two results
// cannot share a variable or a comparison.
QXSORELCOM_API int QxSorelCom_GetRomRevision_Omvik(uint32_t serial, uint16_t* rev1, uint16_t* rev2, uint16_t* rev3,
                                                   uint32_t timeoutSeconds);
// Limits go upper, lower, judge time for channel 1, then the same for channel 2. They are unsigned
// raw values: a negative number converts silently, -1 to 65535. One byte of enable bits covers the
// whole call.
QXSORELCOM_API int QxSorelCom_SetLimit(uint32_t serial, uint16_t ch1UpperLimit, uint16_t ch1LowerLimit,
                                       uint16_t ch1JudgeTime, uint16_t ch2UpperLimit, uint16_t ch2LowerLimit,
                                       uint16_t ch2JudgeTime, uint8_t enableBits, uint32_t timeoutSeconds);
// SetLimit has no way to change a single limit. To alter one, read all seven values here, replace
// that one and write the full set back; stop if the read fails, as the outputs then hold nothing
// from the logger.
QXSORELCOM_API int QxSorelCom_GetLimit(uint32_t serial, uint16_t* ch1UpperLimit, uint16_t* ch1LowerLimit,
                                       uint16_t* ch1JudgeTime, uint16_t* ch2UpperLimit, uint16_t* ch2LowerLimit,
                                       uint16_t* ch2JudgeTime, uint8_t* enableBits, uint32_t timeoutSeconds);
// Replaces the single enableBits byte of SetLimit with six separate bytes. The three vaccine bits
// are passed highest first, 2, 1, 0, and as they share one type a reversed order still compiles.
QXSORELCOM_API int QxSorelCom_SetLimit_Omvik(uint32_t serial, uint16_t ch1UpperLimit, uint16_t ch1LowerLimit,
                                             uint16_t ch1JudgeTime, uint16_t ch2UpperLimit, uint16_t ch2LowerLimit,
                                             uint16_t ch2JudgeTime, uint8_t channelAlarmBits, uint8_t warnBattery,
                                             uint8_t warnUnit, uint8_t vaccineBit2, uint8_t vaccineBit1,
                                             uint8_t vaccineBit0, uint32_t timeoutSeconds);
// Outputs follow the order of SetLimit_Omvik, including the descending vaccine bits, so values
// read here can be passed back position by position.
QXSORELCOM_API int QxSorelCom_GetLimit_Omvik(uint32_t serial, uint16_t* ch1UpperLimit, uint16_t* ch1LowerLimit,
                                             uint16_t* ch1JudgeTime, uint16_t* ch2UpperLimit,
                                             uint16_t* ch2LowerLimit, uint16_t* ch2JudgeTime,
                                             uint8_t* channelAlarmBits, uint8_t* warnBattery, uint8_t* warnUnit,
                                             uint8_t* vaccineBit2, uint8_t* vaccineBit1, uint8_t* vaccineBit0,
                                             uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_ClearWarning_Omvik(uint32_t serial, uint32_t timeoutSeconds);
// The vendor-USB recording-table setters also take cal1 to cal4, so a caller writing a table has
// to supply those four values again there.
QXSORELCOM_API int QxSorelCom_SetCalibration(uint32_t serial, uint16_t cal1, uint16_t cal2, uint16_t cal3,
                                             uint16_t cal4, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_GetCalibration(uint32_t serial, uint16_t* cal1, uint16_t* cal2, uint16_t* cal3,
                                             uint16_t* cal4, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_ClearMaxMin(uint32_t serial, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_SetMaxMinClearTimer(uint32_t serial, int setNo, int enable, int hour, int min, int sec,
                                                  uint32_t timeoutSeconds);
// setNo is an input that selects the timer; the four pointers after it are outputs. They are int,
// so variables of a narrower type cannot be passed.
QXSORELCOM_API int QxSorelCom_GetMaxMinClearTimer(uint32_t serial, int setNo, int* enable, int* hour, int* min,
                                                  int* sec, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_SetButtonLock(uint32_t serial, int lock, uint32_t timeoutSeconds);

// --- Identity, clock, log and Bluetooth settings ---

// Null texts are empty. Over USB-serial devName holds 26 bytes, else 16.
QXSORELCOM_API int QxSorelCom_SetName(uint32_t serial, const char* devName, const char* groupName,
                                      const char* chanName1, const char* chanName2, uint32_t timeoutSeconds);
// Where the connection type is not known beforehand, 26 bytes for devName cover both cases. One
// more byte, set to zero by the caller, keeps a name that fills the whole field usable as a C
// string.
QXSORELCOM_API int QxSorelCom_GetName(uint32_t serial, char* devName, char* groupName, char* chanName1,
                                      char* chanName2, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_SetHistory(uint32_t serial, const uint8_t* history, uint32_t timeoutSeconds);
// Takes a bare pointer, as SetHistory does. Neither signature states the length, so both sides
// have to agree on it outside the type system.
QXSORELCOM_API int QxSorelCom_GetHistory(uint32_t serial, uint8_t* history, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_SetTimeInfo(uint32_t serial, int timeDiff, int dayLight, int dayLightVal,
                                          uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_GetTimeInfo(uint32_t serial, int* timeDiff, int* dayLight, int* dayLightVal,
                                          uint32_t timeoutSeconds);
// year is a single byte and so at most 255; it cannot hold a full year such as 2024 and should not
// be shown as one.
QXSORELCOM_API int QxSorelCom_GetDateTime_Omvik(uint32_t serial, uint8_t* year, uint8_t* month, uint8_t* day,
                                                uint8_t* hour, uint8_t* min, uint8_t* sec, uint32_t timeoutSeconds);
// year is the year minus 2000 (its low byte is sent).
QXSORELCOM_API int QxSorelCom_SetDateTime(uint32_t serial, int year, int month, int day, int hour, int min, int sec,
                                          uint32_t timeoutSeconds);
// The 32-bit code arrives through the pointer, leaving the signed return value free for the
// negative error codes.
QXSORELCOM_API int QxSorelCom_GetRegiCode(uint32_t serial, uint32_t* code, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_GetMacAddr(uint32_t serial, uint8_t* macAddr, uint32_t timeoutSeconds);
// logData holds 768 bytes (vendor USB) or 2040 bytes (USB-serial).
QXSORELCOM_API int QxSorelCom_GetLog(uint32_t serial, uint8_t* logData, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_SetBatteryAlarm(uint32_t serial, int on, uint32_t timeoutSeconds);
// on is an int pointer although the value is a flag; passing the address of a bool does not
// compile in C++.
QXSORELCOM_API int QxSorelCom_GetBatteryAlarm(uint32_t serial, int* on, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_SetBleEnable(uint32_t serial, int on, uint32_t timeoutSeconds);
// Reads the on flag that SetBleEnable sets, together with a settings block whose size the
// signature does not state.
QXSORELCOM_API int QxSorelCom_GetBleSettings(uint32_t serial, int* on, uint8_t* settings, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_GetBlePassLock(uint32_t serial, int* lock, uint32_t timeoutSeconds);
// The passcode travels as a number, so leading zeros are lost: entries typed as 0012 and 12 both
// arrive as 12.
QXSORELCOM_API int QxSorelCom_SetBlePasscode(uint32_t serial, uint32_t passcode, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_InitDevSettings(uint32_t serial, uint32_t timeoutSeconds);
// GetSntpInfo hands the address back in 64 bytes, so an address longer than 63 characters would
// leave no room there for its terminator.
QXSORELCOM_API int QxSorelCom_SetSntpInfo(uint32_t serial, int enable, const char* address, uint32_t timeoutSeconds);
// address receives 64 bytes.
QXSORELCOM_API int QxSorelCom_GetSntpInfo(uint32_t serial, int* enable, char* address, uint32_t timeoutSeconds);
QXSORELCOM_API int QxSorelCom_InitBleInfo(uint32_t serial, uint32_t timeoutSeconds);

#ifdef __cplusplus
}
#endif
