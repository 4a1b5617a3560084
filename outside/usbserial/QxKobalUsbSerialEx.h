#pragma once
// QxKobalUsbSerialEx: finds the loggers attached as USB virtual serial ports and
// reads and writes bytes on them.
//
// Port numbers 1..256. Real ports are the USB CDC ttys whose USB device carries
// the maker's vendor and product id; they are numbered in a stable order (ttyACM
// first, by their kernel number, then other USB ttys by name). Simulated ports
// come from QXKOBAL_SIM_PORTS, a comma-separated list of N=PATH (PATH a terminal
// device, usually the simulator's link to a pty slave, removed when the logger
// goes); each listed port counts as a port of the maker's identifier. Both are
// read again at each CheckPort / OpenComm, and OpenComm checks after opening that
// the port's name still leads to the device it opened, so a number or pty taken
// over by another device is never reached under the old port.
#include <stdint.h>

#define QXKOBALUSBSERIALEX_API __attribute__((visibility("default")))

// Failure codes of this library.
#define QXKOBALUSBSERIALEX_ERR_ARG     (-1)   // bad argument (null pointer, port out of 1..256, ...)
#define QXKOBALUSBSERIALEX_ERR_HANDLE  (-2)   // no open port with that handle
#define QXKOBALUSBSERIALEX_ERR_IO      (-3)   // read or write failed (device gone)
#define QXKOBALUSBSERIALEX_ERR_ABSENT  (-4)   // no such port
#define QXKOBALUSBSERIALEX_ERR_SETUP   (-5)   // line settings refused
#define QXKOBALUSBSERIALEX_ERR_NOID    (-6)   // CheckPort: identifier text malformed
#define QXKOBALUSBSERIALEX_ERR_BUSY    (-7)   // port in use (by this or another process)

#ifdef __cplusplus
extern "C" {
#endif

// id: "%04x-%04x" (vendor id, product id). Sets flags[i] non-zero when port i+1
// belongs to a device with that identifier, 0 otherwise. 0 = success.
QXKOBALUSBSERIALEX_API int QxKobalUsbSerialEx_CheckPort(const char* id, uint8_t flags[256]);

// Opens port (1..256) exclusively, raw 8N1 at baud. rxSize/txSize are the
// buffer sizes asked for (the kernel's buffers are used). 0 = opened and *handle
// set; -7 = busy; -4 = absent; other negatives = failure.
QXKOBALUSBSERIALEX_API int QxKobalUsbSerialEx_OpenComm(int port, int rxSize, int txSize, int baud, int* handle);

// Discards pending input (what: 0). Non-zero = success, 0 = failure.
QXKOBALUSBSERIALEX_API int QxKobalUsbSerialEx_FlushComm(int handle, int what);

// Writes all the bytes. Returns the count written, negative = failure.
QXKOBALUSBSERIALEX_API int QxKobalUsbSerialEx_WriteComm(int handle, const uint8_t* bytes, int length);

// Returns the bytes available now, up to length (0 = none yet, negative = the
// device has gone or the handle is bad). It does not wait for a reply: at most a
// few milliseconds for a first byte already on its way, and once bytes flow it
// gathers them until the line is quiet, so one call returns a whole reply.
QXKOBALUSBSERIALEX_API int QxKobalUsbSerialEx_ReadComm(int handle, uint8_t* buffer, int length);

// Closes the port; 0 = closed.
QXKOBALUSBSERIALEX_API int QxKobalUsbSerialEx_CloseComm(int handle);

#ifdef __cplusplus
}
#endif
