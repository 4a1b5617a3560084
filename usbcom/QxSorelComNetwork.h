/*
 * Declares the C-linkage calls through which a host program reads and writes a logger's network
 * settings. Each call names its logger by serial, ends with a timeout in seconds and returns an
 * int, while values read come back through pointers. Settings are mostly set and get pairs whose
 * parameters run in the same order, so a change to one side usually needs the other changed too.
 * The access-point scan and the connection test are started by one call and read by another, with
 * the serial as the only link between them.
 */
#pragma once
// QxSorelCom, network loggers: upload schedule and destination, Wi-Fi connection
// sets, wired LAN, proxy, certificates, access-point scan and connection test.
// Included by QxSorelCom.h; the conventions are those stated there.
#include <stdint.h>

#ifndef QXSORELCOM_API
// Keeps the exports visible when the library is built with hidden symbols. The guard lets an
// includer supply its own definition first.
#define QXSORELCOM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// --- Upload schedule and destination ---

QXSORELCOM_API int QxSorelCom_SetAutoTransmitTime(uint32_t serial, int enableRegularUpload, int enableScheduleUpload,
                                                  uint32_t interval, int eventTime1, int eventTime2, int eventTime3,
                                                  int eventTime4, int eventTime5, int eventTime6, int eventTime7,
                                                  int eventTime8, uint32_t timeoutSeconds);
// The interval comes back through an int pointer although the setter takes uint32_t, so the same
// variable cannot serve both calls without a cast.
QXSORELCOM_API int QxSorelCom_GetAutoTransmitTime(uint32_t serial, int* enableRegularUpload, int* enableScheduleUpload,
                                                  int* interval, int* eventTime1, int* eventTime2, int* eventTime3,
                                                  int* eventTime4, int* eventTime5, int* eventTime6, int* eventTime7,
                                                  int* eventTime8, uint32_t timeoutSeconds);
// In place of the schedule switch and eight event times, this form takes two pause ranges, each a
// 16-bit start followed by its end.
QXSORELCOM_API int QxSorelCom_SetAutoTransmitTime_Liskar(uint32_t serial, int enableRegularUpload, uint32_t interval,
                                                         uint16_t pauseStart1, uint16_t pauseEnd1,
                                                         uint16_t pauseStart2, uint16_t pauseEnd2,
                                                         uint32_t timeoutSeconds);
// The four pause outputs are 16-bit; enableRegularUpload and interval are full ints.
QXSORELCOM_API int QxSorelCom_GetAutoTransmitTime_Liskar(uint32_t serial, int* enableRegularUpload, int* interval,
                                                         uint16_t* pauseStart1, uint16_t* pauseEnd1,
                                                         uint16_t* pauseStart2, uint16_t* pauseEnd2,
                                                         uint32_t timeoutSeconds);
// address receives 126 bytes (the stored bytes as they are, no terminator added).
QXSORELCOM_API int QxSorelCom_SetAutoSendAddress(uint32_t serial, const char* address, uint16_t port,
                                                 uint32_t timeoutSeconds);
// To use the address as a C string, pass 127 zeroed bytes: an address filling all 126 would
// otherwise have no zero after it.
QXSORELCOM_API int QxSorelCom_GetAutoSendAddress(uint32_t serial, char* address, uint16_t* port,
                                                 uint32_t timeoutSeconds);
// address receives exactly 124 bytes, zero-padded.
QXSORELCOM_API int QxSorelCom_SetAutoSendAddress_Omvik(uint32_t serial, const char* address, uint16_t port,
                                                       uint16_t num, uint32_t timeoutSeconds);
// Unlike the plain form, num follows port here. A text of the full 124 bytes leaves no padding, so
// a caller wanting a C string needs a zeroed 125th byte.
QXSORELCOM_API int QxSorelCom_GetAutoSendAddress_Omvik(uint32_t serial, char* address, uint16_t* port, uint16_t* num,
                                                       uint32_t timeoutSeconds);

// --- Wi-Fi connection sets (1-3), wired LAN and proxy ---

QXSORELCOM_API int QxSorelCom_SetWirelessLan(uint32_t serial, int set, int enable, const char* ssid, int ch,
                                             int security, const char* user, const char* password, int dhcp,
                                             const char* ipAddr, const char* subnet, const char* gateway,
                                             const char* dns1, const char* dns2, int proxy, uint32_t timeoutSeconds);
// Takes only the length of the password and has no user parameter. GetWirelessLan likewise reports
// a length, and the text itself is read with GetWlPassword or GetWlPassword_EP.
QXSORELCOM_API int QxSorelCom_SetWirelessLan_WithoutPw(uint32_t serial, int set, int enable, const char* ssid, int ch,
                                                       int security, int passwordLength, int dhcp, const char* ipAddr,
                                                       const char* subnet, const char* gateway, const char* dns1,
                                                       const char* dns2, int proxy, uint32_t timeoutSeconds);
// The SSID and address texts are written without a terminator: pass zero-filled
// buffers (65 bytes each hold any of them).
QXSORELCOM_API int QxSorelCom_GetWirelessLan(uint32_t serial, int set, int* enable, char* ssid, int* ch, int* security,
                                             int* passwordLength, int* dhcp, char* ipAddr, char* subnet,
                                             char* gateway, char* dns1, char* dns2, int* proxy,
                                             uint32_t timeoutSeconds);
// password receives 64 bytes.
QXSORELCOM_API int QxSorelCom_GetWlPassword(uint32_t serial, int set, char* password, uint32_t timeoutSeconds);
// user receives 32 bytes, password up to 64, as the set's security code says.
QXSORELCOM_API int QxSorelCom_GetWlPassword_EP(uint32_t serial, int set, char* user, char* password,
                                               uint32_t timeoutSeconds);
// The wired LAN has a single configuration, hence no set number and no enable switch. The
// remaining parameters keep the order of SetWirelessLan from dhcp onward.
QXSORELCOM_API int QxSorelCom_SetpimraLanSettings(uint32_t serial, int dhcp, const char* ipAddr, const char* subnet,
                                                  const char* gateway, const char* dns1, const char* dns2, int proxy,
                                                  uint32_t timeoutSeconds);
// No buffer sizes are passed, so the caller alone answers for the room behind the five text
// pointers.
QXSORELCOM_API int QxSorelCom_GetpimraLanSettings(uint32_t serial, int* dhcp, char* ipAddr, char* subnet,
                                                  char* gateway, char* dns1, char* dns2, int* proxy,
                                                  uint32_t timeoutSeconds);
// The proxy's address and port are stored per set through this call; SetWirelessLan carries just
// an int for the proxy.
QXSORELCOM_API int QxSorelCom_SetProxy(uint32_t serial, int set, const char* addr, uint16_t port,
                                       uint32_t timeoutSeconds);
// addr receives 126 bytes.
QXSORELCOM_API int QxSorelCom_GetProxy(uint32_t serial, int set, char* addr, uint16_t* port, uint32_t timeoutSeconds);

// --- Certificates, access-point scan and connection test (USB-serial loggers) ---

QXSORELCOM_API int QxSorelCom_StartApScan(uint32_t serial, uint32_t timeoutSeconds);
// There is no scan handle: start, list and stop all refer to the logger's scan by serial.
QXSORELCOM_API int QxSorelCom_StopApScan(uint32_t serial, uint32_t timeoutSeconds);
// The access-point list, terminated, in result (bufSize bytes).
QXSORELCOM_API int QxSorelCom_GetAPInfo(uint32_t serial, char* result, int bufSize, uint32_t timeoutSeconds);
// The upload is cut into 1024-byte chunks, so 1500 bytes travel as 1024 and then 476. No number is
// passed because this form's frames carry the fixed certificate number 7.
QXSORELCOM_API int QxSorelCom_SetCertificate(uint32_t serial, const uint8_t* data, int size, uint32_t timeoutSeconds);
// entry: the 128-byte certificate table entry (cert_table_entry.h).
QXSORELCOM_API int QxSorelCom_SetCertificate_EP(uint32_t serial, uint16_t number, const uint8_t* data, int size,
                                                const uint8_t* entry, uint32_t timeoutSeconds);
// entry: the 64-byte root certificate table entry.
QXSORELCOM_API int QxSorelCom_SetCertTable(uint32_t serial, const uint8_t* entry, uint32_t timeoutSeconds);
// The installed state has its own output byte here, separate from the 64-byte entry.
QXSORELCOM_API int QxSorelCom_GetCertTable(uint32_t serial, uint8_t* entry, uint8_t* installed,
                                           uint32_t timeoutSeconds);
// entry needs 128 bytes. The installed state is bit 0 of its first byte, which CertTableEntry
// reads after fromBytes.
QXSORELCOM_API int QxSorelCom_GetCertTable_EP(uint32_t serial, uint16_t number, uint8_t* entry,
                                              uint32_t timeoutSeconds);
// Takes no certificate number; DeleteCertTable_ByNo is the form that selects one.
QXSORELCOM_API int QxSorelCom_DeleteCertTable(uint32_t serial, uint32_t timeoutSeconds);
// Certificate numbers go up to 13, and the number travels as two bytes, low byte first.
QXSORELCOM_API int QxSorelCom_DeleteCertTable_ByNo(uint32_t serial, uint16_t number, uint32_t timeoutSeconds);
// Only starts the test; the outcome is polled with GetApResult. The replyIndex read there counts
// from 1, so the logger's stage 0 arrives as 1.
QXSORELCOM_API int QxSorelCom_StartApTest(uint32_t serial, int setNo, uint32_t timeoutSeconds);
// -17 while the test runs (outputs untouched): call again.
QXSORELCOM_API int QxSorelCom_GetApResult(uint32_t serial, int* replyIndex, uint32_t* replyValue,
                                          uint8_t* replyStatus, uint8_t* replyDetail, uint32_t timeoutSeconds);

#ifdef __cplusplus
}
#endif
