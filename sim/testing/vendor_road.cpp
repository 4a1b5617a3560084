#include "sim/testing/vendor_road.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "outside/vendorusb/tests/standin/usb_standin.h"

#ifndef QX_USB_VID
// Without identifiers from the build, both macros fall back to 0, and attached devices and
// makerVendorId() still agree with each other.
#define QX_USB_VID 0
#endif
#ifndef QX_USB_PID
#define QX_USB_PID 0
#endif

namespace qx::sim::testing {
namespace {

// The stand-in's control functions, looked up in the loaded libraries.
struct Standin {
    decltype(&qx_usb_standin_plug) plug = nullptr;
    decltype(&qx_usb_standin_unplug) unplug = nullptr;
    decltype(&qx_usb_standin_shape) shape = nullptr;
    decltype(&qx_usb_standin_set_hotplug) setHotplug = nullptr;
    decltype(&qx_usb_standin_get_counts) counts = nullptr;
    decltype(&qx_usb_standin_control_log) controlLog = nullptr;
    bool loaded() const { return plug && unplug && shape && setHotplug && counts && controlLog; }
};

// RTLD_DEFAULT searches the libraries already loaded and gives null for a missing name, which
// loaded() then detects. F is deduced from the field, so each pointer keeps its own type.
template <class F>
void find(F& f, const char* name) {
    f = reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

const Standin& standin() {
    static const Standin s = [] {
        Standin r;
        find(r.plug, "qx_usb_standin_plug");
        find(r.unplug, "qx_usb_standin_unplug");
        find(r.shape, "qx_usb_standin_shape");
        find(r.setHotplug, "qx_usb_standin_set_hotplug");
        find(r.counts, "qx_usb_standin_get_counts");
        find(r.controlLog, "qx_usb_standin_control_log");
        return r;
    }();
    return s;
}

const Standin& requireStandin() {
    if (!standin().loaded())
        throw std::runtime_error("the libusb stand-in is not loaded (its folder first on LD_LIBRARY_PATH)");
    return standin();
}

constexpr uint8_t kVendorDeviceRecipient = 0x40;  // host to device, vendor, device
constexpr uint8_t kAbortRequest = 0x0B;

}  // namespace

VendorRoad vendorRoadFromEnvironment() {
    const char* v = std::getenv("QX_TEST_VENDOR_ROAD");
    if (!v || !*v || std::strcmp(v, "socket") == 0) return VendorRoad::Socket;
    if (std::strcmp(v, "libusb") == 0) {
        requireStandin();
        return VendorRoad::Libusb;
    }
    throw std::runtime_error(std::string("QX_TEST_VENDOR_ROAD: no such road: ") + v);
}

const char* vendorRoadName(VendorRoad road) { return road == VendorRoad::Libusb ? "libusb" : "socket"; }

bool standinLoaded() { return standin().loaded(); }
uint16_t makerVendorId() { return uint16_t(QX_USB_VID); }
uint16_t makerProductId() { return uint16_t(QX_USB_PID); }

StandinCounts standinCounts() {
    qx_usb_standin_counts c{};
    requireStandin().counts(&c);
    // Filled by position, so the order must follow the fields of StandinCounts.
    return {c.contexts, c.devices, c.handles, c.claims, c.transfers, c.configs};
}

void standinSetHotplug(bool on) { requireStandin().setHotplug(on ? 1 : 0); }

// The logger behind a stand-in device: its vendor-USB front end as the USB
// device's firmware would be. Bulk OUT transfers are packets of the host, each
// IN message one packet the logger sends, and the abort request its vendor
// request; any other control request stalls.
struct VendorAttachment::Link {
    std::shared_ptr<VendorDevice> device;

    static int bulkOut(void* ctx, const uint8_t* data, int length) {
        auto* l = static_cast<Link*>(ctx);
        if (!l->device->model().plugged()) return -1;
        l->device->send(data, size_t(length));
        return 0;
    }
    // Returns the number of bytes copied, -1 when nothing is waiting and -2 when the logger is
    // unplugged. The plug state is read again after an empty receive, because the logger may have
    // gone out since the first check.
    static int nextIn(void* ctx, uint8_t* buf, int capacity) {
        auto* l = static_cast<Link*>(ctx);
        if (!l->device->model().plugged()) return -2;
        auto p = l->device->receive(0);
        if (!p) return l->device->model().plugged() ? -1 : -2;
        int n = std::min(int(p->size()), capacity);
        std::copy_n(p->begin(), n, buf);
        return n;
    }
    // All five setup fields must match: 0x40, 0x0B and three zeros reach vendorRequest(), while
    // the same request with value 1 gets -9.
    static int control(void* ctx, uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t*,
                       uint16_t length) {
        auto* l = static_cast<Link*>(ctx);
        if (type != kVendorDeviceRecipient || request != kAbortRequest || value != 0 || index != 0 || length != 0)
            return -9;  // LIBUSB_ERROR_PIPE: not a request of this device
        l->device->vendorRequest(0);
        return 0;
    }
    static void released(void* ctx) { static_cast<Link*>(ctx)->device->reset(); }
};

VendorAttachment::VendorAttachment(VendorRoad road, std::shared_ptr<VendorDevice> device, std::string socketPath,
                                   uint8_t port, int inPacketSize)
    : road_(road), device_(std::move(device)), path_(std::move(socketPath)), port_(port), inPacketSize_(inPacketSize) {
    link_ = std::make_unique<Link>();
    link_->device = device_;
    plug();
}

VendorAttachment::~VendorAttachment() { unplug(); }

void VendorAttachment::plug() {
    if (plugged_) return;
    if (road_ == VendorRoad::Socket) {
        socket_ = std::make_unique<SocketHost>(device_, path_);
    } else {
        qx_usb_standin_device d{};
        d.vendor = uint16_t(QX_USB_VID);
        d.product = uint16_t(QX_USB_PID);
        d.bus = 1;
        d.ports[0] = port_;
        d.port_count = 1;
        d.in_packet_size = inPacketSize_;
        d.ops = {link_.get(), &Link::bulkOut, &Link::nextIn, &Link::control, &Link::released};
        // Each plug gets a new id, and only positive ones are valid; shape() and controlLog() test
        // for that.
        standinId_ = requireStandin().plug(&d);
        if (standinId_ <= 0) throw std::runtime_error("the libusb stand-in refused the device");
    }
    plugged_ = true;
}

// The road is taken down before the front end is reset, so the next plug() starts from a reset
// device.
void VendorAttachment::unplug() {
    if (!plugged_) return;
    if (road_ == VendorRoad::Socket) {
        socket_.reset();  // the socket file goes with it
    } else {
        requireStandin().unplug(standinId_);
        standinId_ = -1;
    }
    device_->reset();
    plugged_ = false;
}

bool VendorAttachment::shape(UsbShape s, int param) {
    if (road_ != VendorRoad::Libusb || standinId_ <= 0) return false;
    return requireStandin().shape(standinId_, int(s), param) == 0;
}

// Asks twice: the first call, without a buffer, gives the length; the second fills it. For a log
// of 20 characters the buffer holds 21, leaving room for the terminator, and is then cut back to
// 20.
std::string VendorAttachment::controlLog() const {
    if (road_ != VendorRoad::Libusb || standinId_ <= 0) return {};
    int n = requireStandin().controlLog(standinId_, nullptr, 0);
    std::string s(size_t(n) + 1, '\0');
    requireStandin().controlLog(standinId_, s.data(), n + 1);
    s.resize(size_t(n));
    return s;
}

// The counter is atomic so that a test can read it while a transport thread is in a callback.
// Release is not counted, as it is neither a transfer nor a request.
struct ForeignUsbDevice::Counter {
    std::atomic<int> touches{0};
    static int bulkOut(void* ctx, const uint8_t*, int) {
        ++static_cast<Counter*>(ctx)->touches;
        return 0;
    }
    static int nextIn(void* ctx, uint8_t*, int) {
        ++static_cast<Counter*>(ctx)->touches;
        return -1;
    }
    static int control(void* ctx, uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t) {
        ++static_cast<Counter*>(ctx)->touches;
        return 0;
    }
    static void released(void*) {}
};

ForeignUsbDevice::ForeignUsbDevice(uint16_t vendor, uint16_t product, uint8_t port)
    : counter_(std::make_unique<Counter>()) {
    qx_usb_standin_device d{};
    d.vendor = vendor;
    d.product = product;
    d.bus = 1;
    d.ports[0] = port;
    d.port_count = 1;
    d.in_packet_size = 64;
    d.ops = {counter_.get(), &Counter::bulkOut, &Counter::nextIn, &Counter::control, &Counter::released};
    id_ = requireStandin().plug(&d);
}

ForeignUsbDevice::~ForeignUsbDevice() {
    if (id_ > 0) requireStandin().unplug(id_);
}

int ForeignUsbDevice::touches() const { return counter_->touches.load(); }

// Only the road decides, so a socket attachment that is unplugged at the moment is listed too.
// Paths "a" and "b" with a libusb attachment between them give "a,b".
std::string simDevicesFor(const std::vector<const VendorAttachment*>& attachments) {
    std::string s;
    for (const auto* a : attachments) {
        if (a->road() != VendorRoad::Socket) continue;
        if (!s.empty()) s += ",";
        s += a->socketPath();
    }
    return s;
}

}  // namespace qx::sim::testing
