// Real loggers through libusb (usbfs): interface 0, its first bulk IN and OUT
// endpoints, and the vendor control request that aborts a transfer. Here the back
// end stands in for the logger's own driver too, so the bytes on the bus are the
// driver's: the IN endpoint is read one packet of its wMaxPacketSize at a time (a
// full packet would not end a longer transfer, and two packets must never merge),
// and the abort is the vendor request 0x0B to the device.
//
// Devices are followed by libusb's hot-plug callback where the platform has it,
// else by a rescan at each count. Every device found gets a Slot for as long as
// it stays attached; an unplugged one is marked gone, so its index of the last
// count answers -2 and never reaches another logger.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <libusb.h>
#include <mutex>

#include "outside/vendorusb/src/backend.h"
#include "platform/time/time.h"

#ifndef QX_USB_VID
#define QX_USB_VID 0
#endif
#ifndef QX_USB_PID
#define QX_USB_PID 0
#endif

namespace qx::vendorusb {
namespace {

constexpr unsigned kSendMs = 1000;
constexpr unsigned kControlMs = 1000;
// A receive waits in short transfers with sleeps of the (injectable) sleeper
// between them, so its time-out runs on the process clock. The device keeps its
// packet until the host asks, so nothing is lost between two transfers.
constexpr unsigned kSliceMs = 2;
constexpr int kSleepMs = 20;
constexpr uint8_t kAbortRequest = 0x0B;
constexpr int kInterface = 0;
constexpr int kMaxPorts = 8;  // USB allows at most 7 tiers below the root

class UsbSlot;

// The back end's libusb state, made at first use and ended at unload.
struct Bus {
    libusb_context* ctx = nullptr;
    bool hotplug = false;
    libusb_hotplug_callback_handle callback{};
    std::mutex m;  // guards attached and next
    std::vector<std::shared_ptr<UsbSlot>> attached;
    unsigned next = 1;

    void arrived(libusb_device* dev);
    void left(libusb_device* dev);
    void rescan();
};

std::mutex g_busMutex;
Bus* g_bus = nullptr;

bool isLogger(libusb_device* dev) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(dev, &d) != 0) return false;
    return d.idVendor == uint16_t(QX_USB_VID) && d.idProduct == uint16_t(QX_USB_PID);
}

struct Endpoints {
    unsigned char in = 0, out = 0;
    int inPacket = 0;  // wMaxPacketSize of the IN endpoint
};

// Interface 0 and its first bulk IN and OUT endpoints; false when it lacks one.
bool findEndpoints(libusb_device* dev, Endpoints* e) {
    libusb_config_descriptor* cfg = nullptr;
    if (libusb_get_active_config_descriptor(dev, &cfg) != 0 || !cfg) return false;
    bool haveIn = false, haveOut = false;
    if (cfg->bNumInterfaces > 0 && cfg->interface && cfg->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = cfg->interface[0].altsetting[0];
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
            if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                if (haveIn) continue;
                e->in = ep.bEndpointAddress;
                e->inPacket = ep.wMaxPacketSize & 0x7FF;  // bits 11-12 are no part of a bulk size
                haveIn = true;
            } else if (!haveOut) {
                e->out = ep.bEndpointAddress;
                haveOut = true;
            }
        }
    }
    libusb_free_config_descriptor(cfg);
    return haveIn && haveOut && e->inPacket > 0;  // a zero packet size could move nothing
}

class UsbDevice;

class UsbSlot : public Slot, public std::enable_shared_from_this<UsbSlot> {
public:
    UsbSlot(libusb_device* d, unsigned number) : dev_(libusb_ref_device(d)) {
        uint8_t ports[kMaxPorts];
        int n = libusb_get_port_numbers(d, ports, kMaxPorts);
        bus_ = libusb_get_bus_number(d);
        char buf[64];
        std::snprintf(buf, sizeof buf, "usb:%u-", unsigned(bus_));
        id_ = buf;
        for (int i = 0; i < n; ++i) {
            ports_.push_back(ports[i]);
            std::snprintf(buf, sizeof buf, i ? ".%u" : "%u", unsigned(ports[i]));
            id_ += buf;
        }
        std::snprintf(buf, sizeof buf, "#%u", number);
        id_ += buf;
    }
    ~UsbSlot() override { libusb_unref_device(dev_); }
    UsbSlot(const UsbSlot&) = delete;
    UsbSlot& operator=(const UsbSlot&) = delete;

    std::unique_ptr<Device> open(int* result) override;
    int vendorRequestClosed() override;
    const std::string& id() const override { return id_; }

    libusb_device* device() const { return dev_; }
    bool gone() const { return gone_.load(); }
    void markGone() { gone_.store(true); }
    // Bus, then port path: the order of the indexes.
    bool before(const UsbSlot& o) const { return bus_ != o.bus_ ? bus_ < o.bus_ : ports_ < o.ports_; }

    // libusb's result for this device as the library's code; an unplug marks it.
    int code(int r) {
        if (r == LIBUSB_ERROR_NO_DEVICE) {
            markGone();
            return QXVELKUCOMEX_ERR_GONE;
        }
        return QXVELKUCOMEX_ERR_IO;
    }

    static int abortRequest(libusb_device_handle* h) {
        const uint8_t type = uint8_t(LIBUSB_ENDPOINT_OUT) | uint8_t(LIBUSB_REQUEST_TYPE_VENDOR) |
                             uint8_t(LIBUSB_RECIPIENT_DEVICE);
        return libusb_control_transfer(h, type, kAbortRequest, 0, 0, nullptr, 0, kControlMs);
    }

private:
    libusb_device* dev_;
    uint8_t bus_ = 0;
    std::vector<uint8_t> ports_;
    std::string id_;
    std::atomic<bool> gone_{false};
};

class UsbDevice : public Device {
public:
    UsbDevice(std::shared_ptr<UsbSlot> slot, libusb_device_handle* h, const Endpoints& e)
        : slot_(std::move(slot)), h_(h), ep_(e), packet_(size_t(e.inPacket)) {}
    ~UsbDevice() override {
        libusb_release_interface(h_, kInterface);  // fails harmlessly after an unplug
        libusb_close(h_);
    }
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    int send(const uint8_t* packet, int length) override {
        if (slot_->gone()) return QXVELKUCOMEX_ERR_GONE;
        int done = 0;
        int r = libusb_bulk_transfer(h_, ep_.out, const_cast<uint8_t*>(packet), length, &done, kSendMs);
        if (r == 0 && done == length) return done;
        if (r == LIBUSB_ERROR_PIPE) libusb_clear_halt(h_, ep_.out);  // as the driver resets a failed pipe
        return r == 0 ? QXVELKUCOMEX_ERR_IO : slot_->code(r);
    }

    int receive(uint8_t* buffer, int timeoutSeconds, int* received, int) override {
        auto& clock = qx::time::clock();
        const int64_t deadline = clock.steadyMillis() + int64_t(timeoutSeconds < 0 ? 0 : timeoutSeconds) * 1000;
        for (;;) {
            if (slot_->gone()) return QXVELKUCOMEX_ERR_GONE;
            int got = 0;
            int r = libusb_bulk_transfer(h_, ep_.in, packet_.data(), int(packet_.size()), &got, kSliceMs);
            // A packet, or the part of one that came before the time-out.
            if (got > 0 && (r == 0 || r == LIBUSB_ERROR_TIMEOUT)) {
                std::copy_n(packet_.begin(), std::min(got, QXVELKUCOMEX_PACKET), buffer);
                *received = got;
                return 0;
            }
            if (r == LIBUSB_ERROR_OVERFLOW) return QXVELKUCOMEX_ERR_OVERSIZE;
            if (r == LIBUSB_ERROR_PIPE) {
                libusb_clear_halt(h_, ep_.in);
                return QXVELKUCOMEX_ERR_IO;
            }
            // Nothing yet, or a zero-length packet, which is no packet of ours.
            if (r != 0 && r != LIBUSB_ERROR_TIMEOUT) return slot_->code(r);
            if (clock.steadyMillis() >= deadline) return QXVELKUCOMEX_ERR_TIMEOUT;
            qx::time::sleepMs(kSleepMs);
        }
    }

    int vendorRequest() override {
        if (slot_->gone()) return QXVELKUCOMEX_ERR_GONE;
        int r = UsbSlot::abortRequest(h_);
        return r >= 0 ? 0 : slot_->code(r);
    }

private:
    std::shared_ptr<UsbSlot> slot_;
    libusb_device_handle* h_;
    Endpoints ep_;
    std::vector<uint8_t> packet_;
};

std::unique_ptr<Device> UsbSlot::open(int* result) {
    *result = QXVELKUCOMEX_ERR_OPEN;
    if (gone()) return nullptr;  // QXVELKUCOMEX_ERR_GONE, the same value
    Endpoints e;
    if (!findEndpoints(dev_, &e)) return nullptr;
    libusb_device_handle* h = nullptr;
    int r = libusb_open(dev_, &h);
    if (r != 0) {
        code(r);
        return nullptr;
    }
    libusb_set_auto_detach_kernel_driver(h, 1);
    r = libusb_claim_interface(h, kInterface);
    if (r != 0) {
        code(r);
        libusb_close(h);
        return nullptr;
    }
    *result = 0;
    return std::make_unique<UsbDevice>(shared_from_this(), h, e);
}

int UsbSlot::vendorRequestClosed() {
    if (gone()) return QXVELKUCOMEX_ERR_GONE;
    libusb_device_handle* h = nullptr;
    int r = libusb_open(dev_, &h);
    if (r != 0) return r == LIBUSB_ERROR_NO_DEVICE ? code(r) : QXVELKUCOMEX_ERR_OPEN;
    r = abortRequest(h);
    libusb_close(h);
    return r >= 0 ? 0 : code(r);
}

void Bus::arrived(libusb_device* dev) {
    std::lock_guard lock(m);
    for (auto& s : attached)
        if (s->device() == dev) return;
    attached.push_back(std::make_shared<UsbSlot>(dev, next++));
}

void Bus::left(libusb_device* dev) {
    std::lock_guard lock(m);
    auto it = std::find_if(attached.begin(), attached.end(), [&](auto& s) { return s->device() == dev; });
    if (it == attached.end()) return;
    (*it)->markGone();
    attached.erase(it);
}

// Without hot-plug: the bus's list now against the slots held. A device object
// stays the same while its device stays attached (the slots hold a reference),
// so a new object is a new attachment.
void Bus::rescan() {
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) return;
    std::vector<libusb_device*> present;
    for (ssize_t i = 0; i < n; ++i)
        if (isLogger(list[i])) present.push_back(list[i]);
    {
        std::lock_guard lock(m);
        for (auto it = attached.begin(); it != attached.end();) {
            if (std::find(present.begin(), present.end(), (*it)->device()) != present.end()) {
                ++it;
                continue;
            }
            (*it)->markGone();
            it = attached.erase(it);
        }
    }
    for (libusb_device* d : present) arrived(d);
    libusb_free_device_list(list, 1);
}

int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* user) {
    Bus* bus = static_cast<Bus*>(user);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) bus->arrived(dev);
    else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) bus->left(dev);
    return 0;  // stay registered
}

Bus* bus() {
    std::lock_guard lock(g_busMutex);
    if (!g_bus) g_bus = new Bus;
    Bus* b = g_bus;
    if (b->ctx) return b;
    // No USB subsystem: no real loggers now; asked again at the next count.
    if (libusb_init(&b->ctx) != 0) {
        b->ctx = nullptr;
        return b;
    }
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        // ENUMERATE reports the loggers already attached at once.
        int r = libusb_hotplug_register_callback(
            b->ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_ENUMERATE, int(uint16_t(QX_USB_VID)), int(uint16_t(QX_USB_PID)), LIBUSB_HOTPLUG_MATCH_ANY,
            onHotplug, b, &b->callback);
        b->hotplug = r == LIBUSB_SUCCESS;
    }
    return b;
}

}  // namespace

std::vector<std::shared_ptr<Slot>> enumerateUsb() {
    Bus* b = bus();
    if (!b->ctx) return {};
    if (b->hotplug) {
        timeval now{0, 0};  // only what has happened: the callbacks run here
        libusb_handle_events_timeout_completed(b->ctx, &now, nullptr);
    } else {
        b->rescan();
    }
    std::vector<std::shared_ptr<UsbSlot>> slots;
    {
        std::lock_guard lock(b->m);
        slots = b->attached;
    }
    std::stable_sort(slots.begin(), slots.end(), [](auto& x, auto& y) { return x->before(*y); });
    return {slots.begin(), slots.end()};
}

void shutdownUsb() {
    std::lock_guard lock(g_busMutex);
    if (!g_bus) return;
    if (g_bus->ctx) {
        if (g_bus->hotplug) libusb_hotplug_deregister_callback(g_bus->ctx, g_bus->callback);
        g_bus->attached.clear();  // the last references to libusb's devices
        libusb_exit(g_bus->ctx);
    }
    delete g_bus;
    g_bus = nullptr;
}

}  // namespace qx::vendorusb
