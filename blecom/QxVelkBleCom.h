#pragma once
// QxVelkBleCom: loggers over Bluetooth LE. Every function returns 0 or a
// negative result code (BleComResult: -200 to -226, or a platform error code
// below them). Texts are in the ANSI code page, except the search callback's,
// which are UTF-16.
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>  // char16_t
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QXVELKBLECOM_API __attribute__((visibility("default")))

// One advertising logger: serial, model name, local name (empty when it never
// advertised one), signal strength in dBm, manufacturer payload (company
// identifier first) and its length. The pointers are valid during the call
// only; it runs on a thread of the library, not the caller's, and may come
// several times for one logger. A non-zero return ends the search.
typedef int (*QxVelkBleComSearchCallback)(uint32_t serial, const char16_t* modelName, const char16_t* localName,
                                          int rssi, const uint8_t* payload, int payloadLength);

QXVELKBLECOM_API int QxVelkBleCom_Initialize(void);
QXVELKBLECOM_API int QxVelkBleCom_Finalize(void);
// 1 when a Bluetooth radio is present, else 0.
QXVELKBLECOM_API int QxVelkBleCom_IsBluetoothEnable(void);
// Reports advertising loggers for `seconds` seconds; *cancel (may be null) set
// non-zero by another thread ends it with -203.
QXVELKBLECOM_API int QxVelkBleCom_Search(QxVelkBleComSearchCallback callback, int seconds, int* cancel);
// Connects to a logger a search has reported and authenticates with its passcode.
QXVELKBLECOM_API int QxVelkBleCom_Open(uint32_t serial, uint32_t passcode);
QXVELKBLECOM_API int QxVelkBleCom_Close(uint32_t serial);
// 1 while connected and ready, else 0.
QXVELKBLECOM_API int QxVelkBleCom_IsOpen(uint32_t serial);
// Ends the logger's running operation with -203 at its next check.
QXVELKBLECOM_API int QxVelkBleCom_Cancel(uint32_t serial);

// ---- Logger commands (Omvik and Liskar loggers). Every one takes its time-out
// in seconds last (0: none, at most 180). Outputs are pointers and are written
// only when the exchange succeeded. Fixed-width text outputs are filled to
// their width with zero bytes and carry no terminator when the text fills it:
// pass zeroed buffers one byte larger.

// Recorded readings: count is both the number asked for and the room in each
// array; 0 asks for all, and the arrays then need room for what the logger's
// memory holds (30000 readings). A logger that sends more than that room gives
// its first readings that fit; nothing is written past the room. Returns the
// number of readings written, or a result code. setTable receives the 128-byte
// data header.
QXVELKBLECOM_API int QxVelkBleCom_GetRecData_Omvik(uint32_t serial, uint16_t* ch1Data, uint16_t* ch2Data,
                                                  uint8_t* setTable, uint16_t count, uint32_t timeout);
// Progress of the running download in KiB; -222 when none runs.
QXVELKBLECOM_API int QxVelkBleCom_GetRcvStatus(uint32_t serial, uint16_t* total, uint16_t* received);

// Recording, measurement and device state.
QXVELKBLECOM_API int QxVelkBleCom_GetCurrent(uint32_t serial, uint16_t* ch1, uint16_t* ch2, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetCurrent_Omvik(uint32_t serial, uint16_t* ch1, uint16_t* ch2, uint8_t* state,
                                                  uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetBattery(uint32_t serial, uint16_t* first, uint16_t* second, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetRecNum(uint32_t serial, uint16_t* count, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetRecTbl_Omvik(uint32_t serial, uint8_t* tblData, uint8_t flg, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetRecTblRecStart_Omvik(uint32_t serial, uint16_t interval, int64_t startTime,
                                                         uint8_t lcdDsp, uint8_t mode, uint8_t recStart,
                                                         uint32_t startSec, uint8_t ch1Sensor, uint8_t ch2Sensor,
                                                         uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_RecStop(uint32_t serial, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetRomRevision_Omvik(uint32_t serial, uint16_t* rev1, uint16_t* rev2,
                                                      uint16_t* rev3, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetUnit(uint32_t serial, uint8_t unit, uint32_t timeout);
// logData: 2040 bytes.
QXVELKBLECOM_API int QxVelkBleCom_GetLog(uint32_t serial, uint8_t* logData, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_InitDevSettings(uint32_t serial, uint32_t timeout);

// Alarm limits, max/min and calibration.
QXVELKBLECOM_API int QxVelkBleCom_GetLimit_Omvik(uint32_t serial, uint16_t* ch1UpperLimit, uint16_t* ch1LowerLimit,
                                                uint16_t* ch1JudgeTime, uint16_t* ch2UpperLimit,
                                                uint16_t* ch2LowerLimit, uint16_t* ch2JudgeTime, uint8_t* warnBits,
                                                uint8_t* warnBattery, uint8_t* warnUnit, uint8_t* vaccineBit2,
                                                uint8_t* vaccineBit1, uint8_t* vaccineBit0, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetLimit_Omvik(uint32_t serial, uint16_t ch1UpperLimit, uint16_t ch1LowerLimit,
                                                uint16_t ch1JudgeTime, uint16_t ch2UpperLimit,
                                                uint16_t ch2LowerLimit, uint16_t ch2JudgeTime, uint8_t warnBits,
                                                uint8_t warnBattery, uint8_t warnUnit, uint8_t vaccineBit2,
                                                uint8_t vaccineBit1, uint8_t vaccineBit0, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_ClearWarning_Omvik(uint32_t serial, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_ClearMaxMin(uint32_t serial, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetMaxMinClearTimer(uint32_t serial, int setNo, int* enable, int* hour, int* min,
                                                     int* sec, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetMaxMinClearTimer(uint32_t serial, int setNo, int enable, int hour, int min,
                                                     int sec, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetCalibration(uint32_t serial, int16_t* slope1, int16_t* intercept1,
                                                int16_t* slope2, int16_t* intercept2, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetCalibration(uint32_t serial, int16_t slope1, int16_t intercept1, int16_t slope2,
                                                int16_t intercept2, uint32_t timeout);

// Upload schedule and destination, Wi-Fi sets and proxies. Texts longer than
// the logger's field give -204.
QXVELKBLECOM_API int QxVelkBleCom_GetAutoTransmitTime(uint32_t serial, int* enableRegularUpload,
                                                     int* enableScheduleUpload, int* interval, int* eventTime1,
                                                     int* eventTime2, int* eventTime3, int* eventTime4,
                                                     int* eventTime5, int* eventTime6, int* eventTime7,
                                                     int* eventTime8, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetAutoTransmitTime(uint32_t serial, int enableIntv, int enableTime, int intval,
                                                     int time1, int time2, int time3, int time4, int time5,
                                                     int time6, int time7, int time8, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetAutoTransmitTime_Liskar(uint32_t serial, int* enableIntv, int* intval,
                                                            uint16_t* pauseStart1, uint16_t* pauseEnd1,
                                                            uint16_t* pauseStart2, uint16_t* pauseEnd2,
                                                            uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetAutoTransmitTime_Liskar(uint32_t serial, int enableIntv, int intval,
                                                            uint16_t pauseStart1, uint16_t pauseEnd1,
                                                            uint16_t pauseStart2, uint16_t pauseEnd2,
                                                            uint32_t timeout);
// address: 124 bytes.
QXVELKBLECOM_API int QxVelkBleCom_GetAutoSendAddress_Omvik(uint32_t serial, char* address, uint16_t* port,
                                                          uint16_t* num, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetAutoSendAddress_Omvik(uint32_t serial, const char* address, uint16_t port,
                                                          uint16_t num, uint32_t timeout);
// ssid: 32 bytes; the addresses 15 bytes each ("%d.%d.%d.%d").
QXVELKBLECOM_API int QxVelkBleCom_GetWirelessLan(uint32_t serial, int setNo, int* enable, char* ssid, int* channel,
                                                int* security, int* passwordLength, int* dhcp, char* ipAddr,
                                                char* subnet, char* gateway, char* dns1, char* dns2, int* proxy,
                                                uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetWirelessLan(uint32_t serial, int setNo, int enable, const char* ssid,
                                                int channel, int security, const char* usr, const char* passwd,
                                                int dhcp, const char* ipAddr, const char* subnet,
                                                const char* gateway, const char* dns1, const char* dns2, int proxy,
                                                uint32_t timeout);
// user: 32 bytes; password: 64 bytes.
QXVELKBLECOM_API int QxVelkBleCom_GetWlPassword_EP(uint32_t serial, int setNo, char* user, char* password,
                                                  uint32_t timeout);
// address: 126 bytes.
QXVELKBLECOM_API int QxVelkBleCom_GetProxy(uint32_t serial, int setNo, char* address, uint16_t* port,
                                          uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetProxy(uint32_t serial, int setNo, const char* address, uint16_t port,
                                          uint32_t timeout);

// Identity, clock, SNTP and passcode. Names: 26 / 16 / 16 / 16 bytes.
QXVELKBLECOM_API int QxVelkBleCom_GetName(uint32_t serial, char* devName, char* groupName, char* chanName1,
                                         char* chanName2, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetName(uint32_t serial, const char* devName, const char* groupName,
                                         const char* chanName1, const char* chanName2, uint32_t timeout);
// history: 80 bytes.
QXVELKBLECOM_API int QxVelkBleCom_GetHistory(uint32_t serial, uint8_t* history, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetHistory(uint32_t serial, const uint8_t* history, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetDateTime_Omvik(uint32_t serial, uint8_t* year, uint8_t* month, uint8_t* day,
                                                   uint8_t* hour, uint8_t* min, uint8_t* sec, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetDateTime(uint32_t serial, uint8_t year, uint8_t month, uint8_t day,
                                             uint8_t hour, uint8_t min, uint8_t sec, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetTimeInfo(uint32_t serial, int* timeDiff, int* dayLight, int* dayLightVal,
                                             uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetTimeInfo(uint32_t serial, int timeDiff, int dayLight, int dayLightVal,
                                             uint32_t timeout);
// address: 62 bytes.
QXVELKBLECOM_API int QxVelkBleCom_GetSntpInfo(uint32_t serial, int* enable, char* address, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetSntpInfo(uint32_t serial, int enable, const char* address, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetRegiCode(uint32_t serial, uint32_t* code, uint32_t timeout);
// macAddr: 6 bytes.
QXVELKBLECOM_API int QxVelkBleCom_GetMacAddr(uint32_t serial, uint8_t* macAddr, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetBlePassLock(uint32_t serial, int* lock, uint32_t timeout);
// The new passcode is also the one the library re-authenticates with.
QXVELKBLECOM_API int QxVelkBleCom_SetBlePasscode(uint32_t serial, uint32_t passcode, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SendBreak(uint32_t serial);

// Certificates, access-point scan and connection test.
QXVELKBLECOM_API int QxVelkBleCom_StartApScan(uint32_t serial, uint32_t timeout);
// Copies at most bufSize bytes of the list, no terminator: -220 when it is longer.
QXVELKBLECOM_API int QxVelkBleCom_GetAPInfo(uint32_t serial, char* result, int bufSize, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_StartApTest(uint32_t serial, int setNo, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_GetApResult(uint32_t serial, int* replyIndex, uint32_t* replyValue,
                                             uint8_t* replyStatus, uint8_t* replyDetail, uint32_t timeout);
// table: 64 bytes.
QXVELKBLECOM_API int QxVelkBleCom_GetCertTable(uint32_t serial, uint8_t* table, uint8_t* installed,
                                              uint32_t timeout);
// table: 128 bytes.
QXVELKBLECOM_API int QxVelkBleCom_GetCertTable_EP(uint32_t serial, uint16_t certNo, uint8_t* table,
                                                 uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetCertTable(uint32_t serial, const uint8_t* table, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetCertificate(uint32_t serial, const uint8_t* certData, int dataSize,
                                                uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_SetCertificate_EP(uint32_t serial, uint16_t certNo, const uint8_t* certificate,
                                                   int certificateSize, const uint8_t* certTable,
                                                   uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_DeleteCertTable(uint32_t serial, uint32_t timeout);
QXVELKBLECOM_API int QxVelkBleCom_DeleteCertTable_ByNo(uint32_t serial, uint16_t certNo, uint32_t timeout);

#ifdef __cplusplus
}
#endif
