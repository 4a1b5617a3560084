// Real loggers through libusb: interface 0, its first bulk IN and OUT endpoints,
// and the vendor control request for aborting a transfer. Packets arrive in the
// order the logger sends them, so the phase needs no handling here.
#include <algorithm>
#include <libusb.h>
#include <mutex>

#include "outside/vendorusb/src/backend.h"
#include "platform/time/time.h"

namespace qx::vendorusb {
namespace {

constexpr unsigned kTransferMs = 1000;
constexpr unsigned kPollMs = 100;

libusb_context* context() {
    static std::once_flag once;
    static libusb_context* ctx = nullptr;
    std::call_once(once, [] {
        if (libusb_init(&ctx) != 0) ctx = nullptr;
    });
    return ctx;
}

class UsbDevice : public Device {
public:
    UsbDevice(libusb_device_handle* h, unsigned char in, unsigned char out) : h_(h), in_(in), out_(out) {}
    ~UsbDevice() override {
        libusb_release_interface(h_, 0);
        libusb_close(h_);
    }

    int send(const uint8_t* packet, int length) override {
        int done = 0;
        int r = libusb_bulk_transfer(h_, out_, const_cast<uint8_t*>(packet), length, &done, kTransferMs);
        return r == 0 ? done : QXVELKUCOMEX_ERR_IO;
    }

    int receive(uint8_t* buffer, int timeoutSeconds, int* received, int) override {
        auto& clock = qx::time::clock();
        int64_t deadline = clock.steadyMillis() + int64_t(timeoutSeconds < 0 ? 0 : timeoutSeconds) * 1000;
        // A full-speed bulk packet is 64 bytes; a larger buffer lets an over-long
        // answer show as such instead of overflowing.
        uint8_t tmp[512];
        // Each poll takes real time; the count bounds the wait also when the
        // process clock is a fake one that nobody advances.
        int64_t polls = int64_t(timeoutSeconds < 0 ? 0 : timeoutSeconds) * 1000 / kPollMs + 1;
        for (; polls > 0; --polls) {
            int got = 0;
            int r = libusb_bulk_transfer(h_, in_, tmp, sizeof tmp, &got, kPollMs);
            if (r == 0 || (r == LIBUSB_ERROR_OVERFLOW && got > 0)) {
                int n = got < QXVELKUCOMEX_PACKET ? got : QXVELKUCOMEX_PACKET;
                std::copy(tmp, tmp + n, buffer);
                *received = got;
                return 0;
            }
            if (r != LIBUSB_ERROR_TIMEOUT) return QXVELKUCOMEX_ERR_IO;
            if (clock.steadyMillis() >= deadline) break;
        }
        return QXVELKUCOMEX_ERR_TIMEOUT;
    }

    int vendorRequest(int request) override { return request_(h_, request); }

    static int request_(libusb_device_handle* h, int request) {
        const uint8_t type = uint8_t(LIBUSB_ENDPOINT_OUT) | uint8_t(LIBUSB_REQUEST_TYPE_VENDOR) |
                             uint8_t(LIBUSB_RECIPIENT_DEVICE);
        int r = libusb_control_transfer(h, type, uint8_t(request), 0, 0, nullptr, 0, kTransferMs);
        return r >= 0 ? 0 : QXVELKUCOMEX_ERR_IO;
    }

private:
    libusb_device_handle* h_;
    unsigned char in_, out_;
};

bool bulkEndpoints(libusb_device* dev, unsigned char* in, unsigned char* out) {
    libusb_config_descriptor* cfg = nullptr;
    if (libusb_get_active_config_descriptor(dev, &cfg) != 0 || !cfg) return false;
    bool haveIn = false, haveOut = false;
    if (cfg->bNumInterfaces > 0 && cfg->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = cfg->interface[0].altsetting[0];
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
            if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                if (!haveIn) *in = ep.bEndpointAddress, haveIn = true;
            } else if (!haveOut) {
                *out = ep.bEndpointAddress, haveOut = true;
            }
        }
    }
    libusb_free_config_descriptor(cfg);
    return haveIn && haveOut;
}

class UsbSlot : public Slot {
public:
    explicit UsbSlot(libusb_device* d) : dev_(libusb_ref_device(d)) {}
    ~UsbSlot() override { libusb_unref_device(dev_); }
    UsbSlot(const UsbSlot&) = delete;
    UsbSlot& operator=(const UsbSlot&) = delete;

    std::unique_ptr<Device> open(int* result) override {
        *result = QXVELKUCOMEX_ERR_OPEN;
        unsigned char in = 0, out = 0;
        if (!bulkEndpoints(dev_, &in, &out)) return nullptr;
        libusb_device_handle* h = nullptr;
        if (libusb_open(dev_, &h) != 0) return nullptr;
        libusb_set_auto_detach_kernel_driver(h, 1);
        if (libusb_claim_interface(h, 0) != 0) {
            libusb_close(h);
            return nullptr;
        }
        *result = 0;
        return std::make_unique<UsbDevice>(h, in, out);
    }

    int vendorRequestClosed(int request) override {
        libusb_device_handle* h = nullptr;
        if (libusb_open(dev_, &h) != 0) return QXVELKUCOMEX_ERR_OPEN;
        int r = UsbDevice::request_(h, request);
        libusb_close(h);
        return r;
    }

private:
    libusb_device* dev_;
};

}  // namespace

std::vector<std::shared_ptr<Slot>> enumerateUsb() {
    std::vector<std::shared_ptr<Slot>> out;
    libusb_context* ctx = context();
    if (!ctx) return out;  // no USB subsystem: no real loggers
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) return out;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
        if (d.idVendor == uint16_t(QX_USB_VID) && d.idProduct == uint16_t(QX_USB_PID))
            out.push_back(std::make_shared<UsbSlot>(list[i]));
    }
    libusb_free_device_list(list, 1);
    return out;
}

}  // namespace qx::vendorusb
