#pragma once
// QxVelkUComEx: moves 64-byte packets between the host and the loggers attached
// by vendor USB. Devices are addressed by index 0 .. GetConnectNum()-1; real
// loggers (found by the maker's vendor and product id) come first, then the
// simulated ones listed in QXVELK_SIM_DEVICES (comma-separated local socket
// paths). The list is read again at each GetConnectNum().
//
// Results: 0 or more = success, negative = failure (see the codes below).
#include <stdint.h>

#define QXVELKUCOMEX_API __attribute__((visibility("default")))

// Failure codes of this library. The caller passes a receive failure up as its
// own result, so they are chosen to read right there: -3 a broken link, -4 no
// packet within the time-out, -20 a bad argument.
#define QXVELKUCOMEX_ERR_INDEX    (-1)   // no device at that index
#define QXVELKUCOMEX_ERR_OPEN     (-2)   // the device cannot be opened (or is already open)
#define QXVELKUCOMEX_ERR_NOTOPEN  (-3)   // the device is not open
#define QXVELKUCOMEX_ERR_IO       (-3)   // transfer failed or the device went away
#define QXVELKUCOMEX_ERR_TIMEOUT  (-4)   // no packet within the time-out
#define QXVELKUCOMEX_ERR_ARG      (-20)  // bad argument (null pointer, no bytes)

#define QXVELKUCOMEX_PACKET 64

#ifdef __cplusplus
extern "C" {
#endif

// Number of attached loggers (0 when none); negative only on a failure to enumerate.
QXVELKUCOMEX_API int QxVelkUComEx_GetConnectNum(void);

// 0 = opened; anything else = failure.
QXVELKUCOMEX_API int QxVelkUComEx_OpenDevice(int index);

// Sends one packet (length is always 64). Returns the bytes sent, negative = failure.
QXVELKUCOMEX_API int QxVelkUComEx_SndData(int index, const uint8_t* packet, int length);

// Receives one packet into buffer (at most 64 bytes are stored) and sets *received
// to the length the logger sent, so a short or over-long packet shows as != 64.
// timeoutSeconds bounds the wait (steady clock); phase names the packet asked for:
// 0 = the response to the packet just sent, 2 = the data packet after a response,
// 1..n = packet k of a recorded-data download. Returns 0 on success, negative = failure
// (-4 when nothing came within the time-out).
QXVELKUCOMEX_API int QxVelkUComEx_RcvData(int index, uint8_t* buffer, int timeoutSeconds, int* received,
                                          int phase);

// Vendor request; request 0 aborts a running multi-packet transfer. Works on a
// closed device too (it is opened for the request).
QXVELKUCOMEX_API int QxVelkUComEx_VendReq(int index, int request);

// Closes the device; 0 = closed.
QXVELKUCOMEX_API int QxVelkUComEx_CloseDevice(int index);

#ifdef __cplusplus
}
#endif
