#pragma once
// QxVelkBleCom: loggers over Bluetooth LE. Every function returns 0 or a
// negative result code (BleComResult: -200 to -226, or a platform error code
// below them). Texts are in the ANSI code page, except the search callback's,
// which are UTF-16.
#include <stdint.h>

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

#ifdef __cplusplus
}
#endif
