#pragma once
// The retry wrappers of the USB library's recording, download, measurement,
// limit, calibration, identity, clock, log and Bluetooth-setting exports. The
// rules are those of usb_retry.h; the wrappers that differ say how.
#include <cstdint>

#include "sorel/core/usb_retry.h"

// --- Recording control and recording table ---
int UsbRetry_RecStop(uint32_t serial);
int UsbRetry_GetRecNum(uint32_t serial, uint16_t* count);
// With start mode 1 (recStart, the 8th argument) the start offset (startSec, the
// 10th) shrinks by 5 seconds with each busy wait, never below 0.
int UsbRetry_SetRecTblRecStart(uint32_t serial, uint16_t interval, uint32_t startTimeLow, uint32_t startTimeHigh,
                               uint8_t byteA, uint8_t byteB, uint8_t recordMode, uint8_t recStart, uint8_t byteC,
                               uint32_t startSec, uint16_t cal1, uint16_t cal2, uint16_t cal3, uint16_t cal4);
int UsbRetry_SetRecTblRecStart_Velkor(uint32_t serial, uint16_t interval, uint32_t startTimeLow,
                                      uint32_t startTimeHigh, uint8_t byteA, uint8_t byteB, uint8_t recordMode,
                                      uint8_t recStart, uint8_t byteC, uint32_t startSec, uint16_t cal1,
                                      uint16_t cal2, uint16_t cal3, uint16_t cal4, int useSensorCodes,
                                      int ch1Sensor, int ch2Sensor);
// The same with the 7th argument as the start mode and the 8th as the offset.
int UsbRetry_SetRecTblRecStart_Omvik(uint32_t serial, uint16_t interval, uint32_t startTimeLow,
                                     uint32_t startTimeHigh, uint8_t lcdDsp, uint8_t recordMode, uint8_t recStart,
                                     uint32_t startSec, uint8_t ch1Sensor, uint8_t ch2Sensor);
// The time-out is the caller's (every caller passes 2).
int UsbRetry_GetRecTbl(uint32_t serial, uint16_t* interval, uint8_t* startTime, uint8_t* byteA, uint8_t* byteB,
                       uint8_t* recordMode, uint8_t* recStart, uint32_t* value44, uint8_t* byteC, uint16_t* cal1,
                       uint16_t* cal2, uint16_t* cal3, uint16_t* cal4, uint16_t* startSecLow,
                       uint16_t* startSecHigh, uint16_t* value62, uint32_t timeoutSeconds);
int UsbRetry_GetRecTbl_Velkor(uint32_t serial, uint16_t* interval, uint8_t* startTime, uint8_t* byteA,
                              uint8_t* byteB, uint8_t* recordMode, uint8_t* recStart, uint32_t* value44,
                              uint8_t* byteC, uint16_t* cal1, uint16_t* cal2, uint16_t* cal3, uint16_t* cal4,
                              uint8_t* ch1Sensor, uint8_t* ch2Sensor, uint16_t* startSecLow,
                              uint16_t* startSecHigh, uint16_t* value62, uint32_t timeoutSeconds);
// The newer generation's recording header and settings, unpacked (outputs in
// the order of the recording-table rules), channel types fixed up.
int UsbRetry_GetRecTbl_Omvik(uint32_t serial, uint16_t* interval, int64_t* startTime, uint8_t* ch1Type,
                             uint8_t* ch2Type, uint8_t* recordMode, uint8_t* startMode, uint32_t* tableValue,
                             uint8_t* display, uint8_t* ch1Sensor, uint8_t* ch2Sensor, uint16_t* readingCount,
                             uint8_t* recordingState, uint32_t timeoutSeconds);

// --- Recorded-data download ---
int UsbRetry_GetRecData(const uint32_t& serial, uint16_t* ch1Data, uint16_t* ch2Data, uint8_t* setTable,
                        int bytesWanted);
int UsbRetry_GetRecData_Omvik(const uint32_t& serial, uint16_t* ch1Data, uint16_t* ch2Data, uint8_t* setTable,
                              int countWanted);
// The progress query takes no time-out; its busy wait is 10 ms.
int UsbRetry_GetRcvStatus(uint32_t serial, uint16_t* total, uint16_t* received);

// --- Measurement, limits, calibration and display ---
// Both values read 0xEEEE (no data) unless the logger gave them.
int UsbRetry_GetCurrent(uint32_t serial, uint16_t* ch1, uint16_t* ch2);
int UsbRetry_SetUnit(uint32_t serial, int unit);
int UsbRetry_GetBattery(uint32_t serial, uint16_t* level, uint16_t* second);
// The revision byte, zero-extended.
int UsbRetry_GetRomRevision(uint32_t serial, uint16_t* revision);
// The first revision value and the third; the second is dropped.
int UsbRetry_GetRomRevision_Omvik(uint32_t serial, uint16_t* revision, uint16_t* third);
int UsbRetry_SetLimit(const uint32_t& serial, uint16_t ch1UpperLimit, uint16_t ch1LowerLimit, uint16_t ch1JudgeTime,
                      uint16_t ch2UpperLimit, uint16_t ch2LowerLimit, uint16_t ch2JudgeTime, uint8_t enableBits);
int UsbRetry_GetLimit(uint32_t serial, uint16_t* ch1UpperLimit, uint16_t* ch1LowerLimit, uint16_t* ch1JudgeTime,
                      uint16_t* ch2UpperLimit, uint16_t* ch2LowerLimit, uint16_t* ch2JudgeTime, uint8_t* enableBits);
int UsbRetry_SetLimit_Omvik(const uint32_t& serial, uint16_t ch1UpperLimit, uint16_t ch1LowerLimit,
                            uint16_t ch1JudgeTime, uint16_t ch2UpperLimit, uint16_t ch2LowerLimit,
                            uint16_t ch2JudgeTime, uint8_t channelAlarmBits, uint8_t warnBattery, uint8_t warnUnit,
                            uint8_t vaccineBit2, uint8_t vaccineBit1, uint8_t vaccineBit0);
int UsbRetry_GetLimit_Omvik(uint32_t serial, uint16_t* ch1UpperLimit, uint16_t* ch1LowerLimit,
                            uint16_t* ch1JudgeTime, uint16_t* ch2UpperLimit, uint16_t* ch2LowerLimit,
                            uint16_t* ch2JudgeTime, uint8_t* channelAlarmBits, uint8_t* warnBattery,
                            uint8_t* warnUnit, uint8_t* vaccineBit2, uint8_t* vaccineBit1, uint8_t* vaccineBit0);
int UsbRetry_ClearWarning_Omvik(uint32_t serial);
// Calibration and history: success and -10 (recording) come back at once, any
// other result is tried again (5000 ms after -17, 2600 ms after others).
int UsbRetry_SetCalibration(uint32_t serial, uint16_t cal1, uint16_t cal2, uint16_t cal3, uint16_t cal4);
int UsbRetry_GetCalibration(uint32_t serial, uint16_t* cal1, uint16_t* cal2, uint16_t* cal3, uint16_t* cal4);
int UsbRetry_ClearMaxMin(uint32_t serial);
// The seconds of the timer are always 0.
int UsbRetry_SetMaxMinClearTimer(uint32_t serial, int setNo, int enable, int hour, int min);
int UsbRetry_GetMaxMinClearTimer(uint32_t serial, int setNo, int* enable, int* hour, int* min);

// --- Identity, clock, log and Bluetooth settings ---
int UsbRetry_SetName(uint32_t serial, const char* devName, const char* groupName, const char* chanName1,
                     const char* chanName2);
int UsbRetry_GetName(uint32_t serial, char* devName, char* groupName, char* chanName1, char* chanName2);
int UsbRetry_SetHistory(uint32_t serial, const uint8_t* history);
int UsbRetry_GetHistory(uint32_t serial, uint8_t* history);
int UsbRetry_SetTimeInfo(uint32_t serial, int timeDiff, int dayLight, int dayLightVal);
int UsbRetry_GetTimeInfo(uint32_t serial, int* timeDiff, int* dayLight, int* dayLightVal);
int UsbRetry_GetDateTime_Omvik(const uint32_t& serial, uint8_t* year, uint8_t* month, uint8_t* day, uint8_t* hour,
                               uint8_t* min, uint8_t* sec);
int UsbRetry_SetDateTime(uint32_t serial, int year, int month, int day, int hour, int min, int sec);
int UsbRetry_GetRegiCode(const uint32_t& serial, uint32_t* code);
int UsbRetry_GetMacAddr(uint32_t serial, uint8_t* macAddr);
// A logger still busy after the second try is reported with the LAN-busy message.
int UsbRetry_GetLog(const uint32_t& serial, uint8_t* logData);
int UsbRetry_SetBatteryAlarm(uint32_t serial, int on);
int UsbRetry_GetBatteryAlarm(uint32_t serial, int* on);
int UsbRetry_SetBleEnable(uint32_t serial, int on);
int UsbRetry_GetBleSettings(uint32_t serial, int* on, uint8_t* settings);
int UsbRetry_GetBlePassLock(uint32_t serial, int* lock);
int UsbRetry_SetBlePasscode(uint32_t serial, uint32_t passcode);
// Time-out 10 seconds: the restore takes the logger longer.
int UsbRetry_InitDevSettings(uint32_t serial);
int UsbRetry_SetSntpInfo(uint32_t serial, int enable, const char* address);
int UsbRetry_GetSntpInfo(uint32_t serial, int* enable, char* address);
int UsbRetry_InitBleInfo(uint32_t serial);
