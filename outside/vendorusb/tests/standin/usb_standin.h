#pragma once
// Test support: our own stand-in of libusb-1.0 (built as libusb-1.0.so.0 in a
// folder of its own; a test puts that folder first on the loader's search path,
// and the vendor-USB transport then runs on it in place of the system's libusb).
// It provides the libusb functions the transport calls, with a bus of devices
// that the test plugs in and pulls out through the functions below (found with
// dlsym, so a test that runs on the real libusb simply finds none).
//
// A device behaves as USB does: a bulk IN transfer ends at a short packet, at a
// full buffer or at its time-out, and reports the bytes moved; a message of the
// device longer than the IN endpoint's packet size goes as several packets; an
// unplugged device answers LIBUSB_ERROR_NO_DEVICE from then on and leaves the
// device list (and is reported to hot-plug callbacks); a halted endpoint answers
// LIBUSB_ERROR_PIPE until libusb_clear_halt.
//
// What the device says comes from the test's callbacks (normally a simulated
// logger's vendor-USB front end); they are called without the stand-in's lock,
// never after the device's unplug has returned.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qx_usb_standin_ops {
    void* ctx;
    // A bulk OUT transfer reached the device whole: 0, or -1 when the device has gone.
    int (*bulk_out)(void* ctx, const uint8_t* data, int length);
    // The device's next message for the host into buf (at most capacity bytes):
    // its length, -1 when it has none now, -2 when the device has gone.
    int (*next_in)(void* ctx, uint8_t* buf, int capacity);
    // A control transfer: the bytes moved, or a libusb error (LIBUSB_ERROR_PIPE: stall).
    int (*control)(void* ctx, uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                   uint16_t length);
    // The host released the interface.
    void (*released)(void* ctx);
} qx_usb_standin_ops;

typedef struct qx_usb_standin_device {
    uint16_t vendor;
    uint16_t product;
    uint8_t bus;
    uint8_t ports[7];
    int port_count;
    int in_packet_size;  // wMaxPacketSize of bulk IN 0x81; bulk OUT 0x02 has 64
    qx_usb_standin_ops ops;
} qx_usb_standin_device;

// Shapes of the next transfer(s) of a device.
enum {
    QX_USB_STANDIN_ZLP = 1,        // a zero-length packet goes before the device's next message
    QX_USB_STANDIN_BABBLE = 2,     // the next message goes as one packet param bytes longer than the packet size
    QX_USB_STANDIN_PARTIAL = 3,    // of the next message only param bytes come, then the device stops sending
    QX_USB_STANDIN_STALL_IN = 4,   // the IN endpoint halts at the next IN transfer
    QX_USB_STANDIN_STALL_OUT = 5,  // the OUT endpoint halts at the next OUT transfer
};

typedef struct qx_usb_standin_counts {
    int contexts;   // libusb_init without libusb_exit
    int devices;    // libusb_device objects alive
    int handles;    // libusb_open without libusb_close
    int claims;     // claimed interfaces
    int transfers;  // transfers running now
    int configs;    // configuration descriptors not freed
} qx_usb_standin_counts;

// A new device on the bus (a new attachment: a new libusb_device with a new
// address); its id (> 0).
int qx_usb_standin_plug(const qx_usb_standin_device* device);
// Pulls the device out; 0, or -1 for an unknown id.
int qx_usb_standin_unplug(int id);
// 0, or -1 for an unknown id or shape.
int qx_usb_standin_shape(int id, int shape, int param);
// Whether libusb_has_capability reports hot-plug (read when the transport starts libusb).
void qx_usb_standin_set_hotplug(int on);
void qx_usb_standin_get_counts(qx_usb_standin_counts* counts);
// Control transfers the device was sent, each as "TT RR VVVV IIII LLLL" (hex:
// request type, request, value, index, length), '\n'-separated, into buf; the
// length of the whole text.
int qx_usb_standin_control_log(int id, char* buf, int size);

#ifdef __cplusplus
}
#endif
