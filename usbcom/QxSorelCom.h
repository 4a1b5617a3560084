#pragma once
// QxSorelCom: the logger command set over USB (vendor-USB packets or Scmd
// frames over USB-serial, chosen by the model code inside the serial number).
// Every function returns 0 (or a count) on success and a negative code on
// failure; outputs go through pointers. Narrow texts are in the ANSI code page.
#include <stdint.h>

#define QXSORELCOM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// --- Connection table and logger enumeration ---

// Number of attached loggers (vendor USB plus USB-serial); talks to none of them.
QXSORELCOM_API int QxSorelCom_IsConnect(void);

// Identifies the logger at enumeration index (0 .. IsConnect()-1) and enters it
// in the connection table. devName receives 16 bytes (vendor USB) or 26 bytes
// (USB-serial), groupName 16; both are NUL-terminated only when shorter.
QXSORELCOM_API int QxSorelCom_GetConctMachInfo(int index, uint32_t* serial, uint16_t* deviceCode, char* devName,
                                               char* groupName, uint32_t timeoutSeconds);

#ifdef __cplusplus
}
#endif

// Network loggers: upload, Wi-Fi, wired LAN, proxy, certificates, access points.
#include "usbcom/QxSorelComNetwork.h"
// Recording, download, measurement, identity, clock, log and Bluetooth settings.
#include "usbcom/QxSorelComDevice.h"
