#pragma once
// QxVelkUComEx: moves 64-byte packets between the host and the loggers attached
// by vendor USB. Devices are addressed by index 0 .. GetConnectNum()-1; real
// loggers (found by the maker's vendor and product id, in the order of their bus
// and port) come first, then the simulated ones listed in QXVELK_SIM_DEVICES
// (comma-separated local socket paths). The indexes are those of the last
// GetConnectNum(): a device unplugged since keeps its index and answers -2, one
// plugged in since has none until the next count. GetDeviceId() names the device
// behind an index, so a caller can follow a logger when the indexes move.
//
// Results: 0 or more = success, negative = failure (see the codes below).
#include <stdint.h>

#define QXVELKUCOMEX_API __attribute__((visibility("default")))

// Failure codes of this library. The caller passes a receive failure up as its
// own result, so they are chosen to read right there: -2 not connected, -3 a
// broken link, -4 no packet within the time-out, -5 a packet of the wrong size,
// -20 a bad argument.
//
// What the USB bus reports becomes (libusb back end; the socket back end the same
// where it applies):
//   device unplugged (LIBUSB_ERROR_NO_DEVICE, or gone from the bus since the
//   last count)                                     -> -2 on every function
//   no packet within the time-out (LIBUSB_ERROR_TIMEOUT with nothing moved)
//                                                   -> -4 (RcvData)
//   time-out after part of a packet                 -> 0, *received = the bytes moved
//   a packet longer than the endpoint's packet size (LIBUSB_ERROR_OVERFLOW)
//                                                   -> -5 (RcvData)
//   stalled endpoint (LIBUSB_ERROR_PIPE; the halt is cleared for the next
//   transfer), any other transfer failure            -> -3
//   a zero-length packet carries no packet of the protocol: RcvData waits on
//   for the next one within its time-out.
// The socket back end: a logger's socket that closes or is gone (an unplugged
// simulated logger) -> -2. QxSorelCom passes a receive failure up unchanged and
// takes -2 from a send as "not connected" too, so an unplug reads -2 at every
// export of the USB library.
#define QXVELKUCOMEX_ERR_INDEX    (-1)   // no device at that index
#define QXVELKUCOMEX_ERR_OPEN     (-2)   // the device cannot be opened (or is already open)
#define QXVELKUCOMEX_ERR_GONE     (-2)   // the device was unplugged
#define QXVELKUCOMEX_ERR_NOTOPEN  (-3)   // the device is not open
#define QXVELKUCOMEX_ERR_IO       (-3)   // transfer failed (stall, broken link)
#define QXVELKUCOMEX_ERR_TIMEOUT  (-4)   // no packet within the time-out
#define QXVELKUCOMEX_ERR_OVERSIZE (-5)   // a packet longer than the endpoint's packet size
#define QXVELKUCOMEX_ERR_ARG      (-20)  // bad argument (null pointer, no bytes, unknown request)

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
// On USB one packet is one transfer of the IN endpoint's packet size, so no read
// ever takes two packets together.
// timeoutSeconds bounds the wait (steady clock); phase names the packet asked for:
// 0 = the response to the packet just sent, 2 = the data packet after a response,
// 1..n = packet k of a recorded-data download. Returns 0 on success, negative = failure
// (-4 when nothing came within the time-out).
QXVELKUCOMEX_API int QxVelkUComEx_RcvData(int index, uint8_t* buffer, int timeoutSeconds, int* received,
                                          int phase);

// Vendor request; request 0 (the only one) aborts a running multi-packet
// transfer: on USB a host-to-device vendor control request to the device with
// bRequest 0x0B, wValue 0, wIndex 0 and no data. Works on a closed device too (it
// is opened for the request). Other requests: -20.
QXVELKUCOMEX_API int QxVelkUComEx_VendReq(int index, int request);

// Closes the device; 0 = closed (also after an unplug: nothing stays open).
QXVELKUCOMEX_API int QxVelkUComEx_CloseDevice(int index);

// The identity of the device at index (of the last count) as a NUL-terminated
// text of at most QXVELKUCOMEX_ID_SIZE bytes with the NUL: where it is attached
// (USB bus and port path, or the socket) and which attachment it is, so a logger
// unplugged and plugged in again, or another logger in the same port, has a new
// identity. 0 = written; -1 = no device at index; -20 = null or too small.
#define QXVELKUCOMEX_ID_SIZE 160
QXVELKUCOMEX_API int QxVelkUComEx_GetDeviceId(int index, char* id, int size);

#ifdef __cplusplus
}
#endif
