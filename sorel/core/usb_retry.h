#pragma once
// The main program's road to the USB library: one wrapper per export, named
// UsbRetry_ + the export's name after "QxSorelCom_". A wrapper fixes the
// time-out (2 seconds), calls the export at most twice, and after a busy answer
// (-17) waits 5000 ms while the thread's events keep flowing, also after the
// second one. Results go back unchanged (0 or more is success, as the library
// defines it). The wrappers take no lock: the communication lock serialises
// device access.
#include <cstdint>
#include <functional>

// Whether a command without reply data went through: the logger may still
// send data with its acknowledgement, and the result is then their count, so
// every result of 0 or more is a success.
constexpr bool UsbCommandSucceeded(int result) { return result >= 0; }

// Runs op up to `tries` times while it answers -17, with the 5000 ms pumped
// wait after each -17; returns the last result (0 for an empty op).
int RunUsbOperation(std::function<int()> op, int tries);

// --- Enumeration ---
// The count of connected loggers; a count comes back at once, after -17 the
// wait is 5000 ms, after another failure 2600 ms.
int UsbRetry_IsConnect();
int UsbRetry_GetConctMachInfo(int index, uint32_t* serial, uint16_t* deviceCode, char* devName, char* groupName);

// --- Upload schedule and destination ---
int UsbRetry_SetAutoTransmitTime(uint32_t serial, int enableRegularUpload, int enableScheduleUpload,
                                 uint32_t interval, int eventTime1, int eventTime2, int eventTime3, int eventTime4,
                                 int eventTime5, int eventTime6, int eventTime7, int eventTime8);
int UsbRetry_GetAutoTransmitTime(uint32_t serial, int* enableRegularUpload, int* enableScheduleUpload,
                                 int* interval, int* eventTime1, int* eventTime2, int* eventTime3, int* eventTime4,
                                 int* eventTime5, int* eventTime6, int* eventTime7, int* eventTime8);
int UsbRetry_GetAutoTransmitTime_Liskar(uint32_t serial, int* enableRegularUpload, int* interval,
                                        uint16_t* pauseStart1, uint16_t* pauseEnd1, uint16_t* pauseStart2,
                                        uint16_t* pauseEnd2);
int UsbRetry_SetAutoSendAddress(uint32_t serial, const char* address, uint16_t port);
int UsbRetry_GetAutoSendAddress(uint32_t serial, char* address, uint16_t* port);
int UsbRetry_SetAutoSendAddress_Omvik(uint32_t serial, const char* address, uint16_t port, uint16_t num);
int UsbRetry_GetAutoSendAddress_Omvik(uint32_t serial, char* address, uint16_t* port, uint16_t* num);

// --- Wi-Fi, wired LAN and proxy ---
int UsbRetry_SetWirelessLan(uint32_t serial, int set, int enable, const char* ssid, int ch, int security,
                            const char* user, const char* password, int dhcp, const char* ipAddr, const char* subnet,
                            const char* gateway, const char* dns1, const char* dns2, int proxy);
int UsbRetry_SetpimraLanSettings(uint32_t serial, int dhcp, const char* ipAddr, const char* subnet,
                                 const char* gateway, const char* dns1, const char* dns2, int proxy);
int UsbRetry_GetpimraLanSettings(uint32_t serial, int* dhcp, char* ipAddr, char* subnet, char* gateway, char* dns1,
                                 char* dns2, int* proxy);
int UsbRetry_SetProxy(uint32_t serial, int set, const char* addr, uint16_t port);
int UsbRetry_GetProxy(uint32_t serial, int set, char* addr, uint16_t* port);

// --- Access points and certificate tables ---
int UsbRetry_StartApScan(uint32_t serial);
int UsbRetry_GetAPInfo(uint32_t serial, char* result, int bufSize);
int UsbRetry_DeleteCertTable(uint32_t serial);
int UsbRetry_DeleteCertTable_ByNo(uint32_t serial, uint16_t number);
