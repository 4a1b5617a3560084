// The libusb stand-in (see usb_standin.h): the synchronous part of libusb that
// the vendor-USB transport uses, over a bus the test controls.
#include "outside/vendorusb/tests/standin/usb_standin.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Plays libusb inside the test process: the exported libusb calls work on a list of attachments
// that the test fills, empties and shapes through the qx_usb_standin calls. Each libusb context
// keeps its own device object per attachment, and a plug or unplug only queues an event per
// context, whose callbacks run at the next transfer or event handling. Bulk reads pull messages
// from the device's callbacks, cut them into packets and end as libusb transfers do. One mutex
// guards the changing state; helpers named Locked expect it held, while device and hot-plug
// callbacks run without it.
#define QX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;
// Only reported in the endpoint descriptor; bulkOut hands the device the whole buffer without
// cutting it.
constexpr int kOutPacket = 64;
// The top bit of an endpoint address is its direction, so 0x81 is IN and 0x02 is OUT; the
// transport learns both from the descriptor.
constexpr unsigned char kIn = 0x81, kOut = 0x02;
constexpr int kMessageCapacity = 4096;

// What bulkIn takes from the queue in one step; no bytes means a zero-length packet.
struct Packet {
    std::vector<uint8_t> bytes;
    bool babble = false;  // longer than the packet size
    bool stopAfter = false;  // the device sends nothing more after it
};

// One stay of a device on the bus. It is shared because queued events, device objects and running
// transfers still need it after it has left g_bus; plugging in again makes a new one with a new
// id.
struct Attachment {
    int id = 0;
    qx_usb_standin_device config{};
    uint8_t address = 0;
    bool unplugged = false;
    bool stopped = false;  // a partial message: the device stays silent
    // Cut but not yet read; the device is asked for its next message only when this is empty.
    std::deque<Packet> in;
    // A halt lasts until libusb_clear_halt; until then transfers on that endpoint answer
    // LIBUSB_ERROR_PIPE.
    bool haltIn = false, haltOut = false;
    // Minus one means not set, because 0 is a valid partial length. The zero-length packets are a
    // count and add up.
    int zlpNext = 0, babbleNext = -1, partialNext = -1;
    // Used once: the next transfer in that direction turns it into a halt.
    bool stallInNext = false, stallOutNext = false;
    // Held by one handle at a time over all contexts; another handle gets LIBUSB_ERROR_BUSY.
    bool claimed = false;
    int calls = 0;  // callbacks running now
    std::string controls;
};
using AttachmentPtr = std::shared_ptr<Attachment>;

}  // namespace

// These three structs lie outside the unnamed namespace because libusb.h declares them by name and
// leaves their contents to the implementation.
struct libusb_context {
    std::map<int, libusb_device*> devices;  // the context's own reference per attachment
    struct Callback {
        int handle;
        int events, vendor, product;
        libusb_hotplug_callback_fn fn;
        void* user;
    };
    std::vector<Callback> callbacks;
    std::deque<std::pair<libusb_hotplug_event, AttachmentPtr>> events;
    int nextCallback = 1;
};

// Within a context an attachment keeps the same object while the context holds it, which the
// transport relies on when it compares device pointers. The first reference is the context's;
// slots, handles and list entries add their own.
struct libusb_device {
    AttachmentPtr a;
    libusb_context* ctx;
    int refs = 1;
};

// Owns a reference to its device from libusb_open to libusb_close.
struct libusb_device_handle {
    libusb_device* dev;
    bool claimed = false;
};

namespace {

std::mutex g_m;
// Woken when a device is unplugged and when the last running callback of a device returns.
std::condition_variable g_cv;
std::vector<AttachmentPtr> g_bus;
std::vector<libusb_context*> g_contexts;
int g_nextId = 1;
uint8_t g_nextAddress = 1;
// QX_USB_STANDIN_HOTPLUG=0: a platform without hot-plug.
bool g_hotplug = [] {
    const char* v = std::getenv("QX_USB_STANDIN_HOTPLUG");
    // Only the exact text 0 turns hot-plug off; an unset variable or another value leaves it on.
    return !(v && std::strcmp(v, "0") == 0);
}();
// Raised when an object is made or a transfer starts and lowered when it ends, so a test can see
// what is still held.
qx_usb_standin_counts g_counts{};

void unrefLocked(libusb_device* d) {
    if (--d->refs > 0) return;
    delete d;
    --g_counts.devices;
}

// The context's device object for an attachment, made on first sight.
libusb_device* deviceLocked(libusb_context* ctx, const AttachmentPtr& a) {
    auto it = ctx->devices.find(a->id);
    if (it != ctx->devices.end()) return it->second;
    // The one reference belongs to the context's map; a caller that keeps the pointer beyond the
    // lock must add its own.
    auto* d = new libusb_device{a, ctx, 1};
    ++g_counts.devices;
    ctx->devices[a->id] = d;
    return d;
}

// The context lets go of the device objects of unplugged attachments.
void dropUnpluggedLocked(libusb_context* ctx) {
    for (auto it = ctx->devices.begin(); it != ctx->devices.end();) {
        if (!it->second->a->unplugged) {
            ++it;
            continue;
        }
        // Only the context's reference goes. A slot that still holds the device keeps the object
        // alive, so its address cannot come back for another attachment meanwhile.
        unrefLocked(it->second);
        it = ctx->devices.erase(it);
    }
}

bool matches(const libusb_context::Callback& c, const Attachment& a, libusb_hotplug_event ev) {
    return (c.events & ev) && (c.vendor == LIBUSB_HOTPLUG_MATCH_ANY || c.vendor == a.config.vendor) &&
           (c.product == LIBUSB_HOTPLUG_MATCH_ANY || c.product == a.config.product);
}

// Runs the hot-plug callbacks of what happened since, as libusb does while it
// handles events (also inside a synchronous transfer).
void deliverEvents(libusb_context* ctx) {
    for (;;) {
        // The lock is taken anew for each event, so events queued by a callback are delivered in
        // the same call.
        std::unique_lock lock(g_m);
        if (ctx->events.empty()) return;
        // A copy, since pop_front destroys the queued pair.
        auto [ev, a] = ctx->events.front();
        ctx->events.pop_front();
        libusb_device* d = deviceLocked(ctx, a);
        ++d->refs;  // alive through the callbacks
        // Copied because the list of callbacks may change once the lock is released.
        std::vector<libusb_context::Callback> cbs;
        for (auto& c : ctx->callbacks)
            if (matches(c, *a, ev)) cbs.push_back(c);
        // The callbacks call back into libusb: Bus::arrived builds a UsbSlot, which calls
        // libusb_ref_device and takes g_m. Holding it here would deadlock.
        lock.unlock();
        for (auto& c : cbs) c.fn(ctx, d, ev, c.user);
        lock.lock();
        unrefLocked(d);
        // After its departure the context lets go of this device (of this one
        // only: another's departure may still wait to be reported with it).
        auto it = ctx->devices.find(a->id);
        if (ev == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT && it != ctx->devices.end()) {
            unrefLocked(it->second);
            ctx->devices.erase(it);
        }
    }
}

AttachmentPtr findLocked(int id) {
    for (auto& a : g_bus)
        if (a->id == id) return a;
    return nullptr;
}

// Calls one of the device's callbacks without the lock; the unplug waits for it.
template <class F>
auto callDevice(std::unique_lock<std::mutex>& lock, const AttachmentPtr& a, F&& f) {
    // Counted before the lock is released, so qx_usb_standin_unplug cannot return while the
    // callback still uses the test's context.
    ++a->calls;
    lock.unlock();
    auto r = f(a->config.ops);
    // Anything may have changed while the lock was free, so callers look at unplugged again
    // afterwards.
    lock.lock();
    if (--a->calls == 0) g_cv.notify_all();
    return r;
}

// Can be reached from the test and from a device's own answer; the first call wins, so each
// context gets a single departure event.
void unplugLocked(const AttachmentPtr& a) {
    if (a->unplugged) return;
    a->unplugged = true;
    a->in.clear();
    for (auto* ctx : g_contexts) ctx->events.emplace_back(LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, a);
    g_cv.notify_all();
}

// Cuts a message of the device into packets of the IN endpoint, shaped as set.
void queueMessageLocked(Attachment& a, std::vector<uint8_t> msg) {
    const size_t mps = size_t(a.config.in_packet_size);
    // Pending zero-length packets go ahead of the message and are all used up by it.
    for (; a.zlpNext > 0; --a.zlpNext) a.in.push_back({});
    if (a.babbleNext >= 0) {
        // Pads a short message beyond the packet size and never shortens a long one: with 64-byte
        // packets and a value of 1, 10 bytes become 65, and 200 stay 200. It is queued as one
        // packet, which bulkIn answers with an overflow.
        msg.resize(std::max(msg.size(), mps + size_t(a.babbleNext)), 0xA5);
        a.in.push_back({std::move(msg), true, false});
        a.babbleNext = -1;
        return;
    }
    if (a.partialNext >= 0) {
        // Keeps only the start of the message and drops the rest: a value of 10 leaves 10 of 64
        // bytes.
        msg.resize(std::min(msg.size(), size_t(a.partialNext)));
        a.partialNext = -1;
        a.in.push_back({std::move(msg), false, true});
        return;
    }
    // The loop below would queue nothing for an empty message, so it becomes a zero-length packet
    // here.
    if (msg.empty()) {
        a.in.push_back({});
        return;
    }
    // With 64-byte packets 150 bytes become 64, 64 and 22. A message of 128 becomes two full
    // packets with no zero-length packet after them.
    for (size_t off = 0; off < msg.size(); off += mps)
        a.in.push_back({std::vector<uint8_t>(msg.begin() + long(off), msg.begin() + long(std::min(msg.size(), off + mps))),
                        false, false});
}

Clock::time_point deadlineOf(unsigned timeout) {
    // 0 waits for ever in libusb; a bounded stand-in keeps a broken test finite.
    return Clock::now() + std::chrono::milliseconds(timeout ? timeout : 60000);
}

int bulkIn(libusb_device_handle* h, unsigned char* data, int length, int* transferred, unsigned timeout) {
    // A copy of the shared pointer, so the attachment lives on while the lock is released during
    // the wait and the device's callback.
    const AttachmentPtr a = h->dev->a;
    const int mps = a->config.in_packet_size;
    const auto deadline = deadlineOf(timeout);
    std::unique_lock lock(g_m);
    int got = 0;
    // The bytes moved are reported with errors too; UsbDevice::receive accepts a part of a packet
    // that comes with a time-out.
    auto done = [&](int r) {
        *transferred = got;
        return r;
    };
    for (;;) {
        // Checked first in every round, because the device may have been unplugged while the lock
        // was free.
        if (a->unplugged) return done(LIBUSB_ERROR_NO_DEVICE);
        if (a->stallInNext) {
            a->stallInNext = false;
            a->haltIn = true;
        }
        if (a->haltIn) return done(LIBUSB_ERROR_PIPE);
        // A stopped device is not asked for more until the next bulkOut ends the stop.
        if (a->in.empty() && !a->stopped) {
            std::vector<uint8_t> buf(kMessageCapacity);
            int n = callDevice(lock, a, [&](qx_usb_standin_ops& ops) {
                return ops.next_in ? ops.next_in(ops.ctx, buf.data(), int(buf.size())) : -1;
            });
            // From next_in, -2 means the device left the bus, other negative values mean nothing
            // to send now, and 0 is an empty message that still counts as a packet.
            if (n == -2) unplugLocked(a);
            if (n >= 0 && !a->unplugged) {
                buf.resize(size_t(std::min(n, kMessageCapacity)));
                queueMessageLocked(*a, std::move(buf));
            }
            if (!a->in.empty() || a->unplugged) continue;
        }
        if (a->in.empty()) {
            // Tested only after the device was asked, so even a very short time-out gives it one
            // chance to answer.
            if (Clock::now() >= deadline) return done(LIBUSB_ERROR_TIMEOUT);
            // Waits at most 1 ms, since nothing signals the condition when next_in would have a
            // new message.
            g_cv.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(1)));
            continue;
        }
        Packet p = std::move(a->in.front());
        a->in.pop_front();
        int room = length - got;
        int n = std::min(int(p.bytes.size()), room);
        if (n > 0) std::memcpy(data + got, p.bytes.data(), size_t(n));
        got += n;
        // The part that fits has been copied and counted by now, but the remainder of the packet
        // is lost.
        if (p.babble || int(p.bytes.size()) > room) return done(LIBUSB_ERROR_OVERFLOW);
        if (p.stopAfter) {
            // Part of a packet, and then nothing: the transfer runs into its time-out.
            a->stopped = true;
            while (!a->unplugged && Clock::now() < deadline) g_cv.wait_until(lock, deadline);
            return done(a->unplugged ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_TIMEOUT);
        }
        // A full packet does not end a longer read: asked for 128 with 64-byte packets, 64 and
        // then 22 end it at 86 bytes, while a lone 64 waits until the time-out. A read of exactly
        // one packet size ends at once.
        if (int(p.bytes.size()) < mps || got == length) return done(0);  // a short packet, or the buffer full
    }
}

int bulkOut(libusb_device_handle* h, unsigned char* data, int length, int* transferred) {
    const AttachmentPtr a = h->dev->a;
    std::unique_lock lock(g_m);
    *transferred = 0;
    if (a->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    if (a->stallOutNext) {
        a->stallOutNext = false;
        a->haltOut = true;
    }
    if (a->haltOut) return LIBUSB_ERROR_PIPE;
    // A new request ends a stop: the device speaks again.
    a->stopped = false;
    int r = callDevice(lock, a, [&](qx_usb_standin_ops& ops) { return ops.bulk_out ? ops.bulk_out(ops.ctx, data, length) : 0; });
    // A negative answer from the device counts as an unplug during the write. Any other answer
    // counts as the whole length taken, whatever its value.
    if (r < 0 || a->unplugged) {
        unplugLocked(a);
        return LIBUSB_ERROR_NO_DEVICE;
    }
    *transferred = length;
    return 0;
}

// Counts a transfer for as long as the object lives, so every return path lowers the count again.
// Its destructor takes g_m, so the lock must already be released when it runs.
struct TransferCount {
    TransferCount() {
        std::lock_guard lock(g_m);
        ++g_counts.transfers;
    }
    ~TransferCount() {
        std::lock_guard lock(g_m);
        --g_counts.transfers;
    }
};

void releaseLocked(libusb_device_handle* h, std::unique_lock<std::mutex>& lock) {
    if (!h->claimed) return;
    // Cleared before the callback, which runs without the lock; a second release then finds
    // nothing to do.
    h->claimed = false;
    AttachmentPtr a = h->dev->a;
    a->claimed = false;
    --g_counts.claims;
    // A device that has left is not told of the release, since its test context may be gone after
    // the unplug returned.
    if (!a->unplugged) callDevice(lock, a, [](qx_usb_standin_ops& ops) {
        if (ops.released) ops.released(ops.ctx);
        return 0;
    });
}

}  // namespace

extern "C" {

QX_EXPORT int qx_usb_standin_plug(const qx_usb_standin_device* device) {
    // The packet size must be positive, or the loop that cuts messages would never advance.
    if (!device || device->in_packet_size <= 0 || device->port_count < 0 || device->port_count > 7) return -1;
    std::lock_guard lock(g_m);
    auto a = std::make_shared<Attachment>();
    a->id = g_nextId++;
    // The caller's struct may go after this call, but what its callbacks point to must last until
    // the unplug returns.
    a->config = *device;
    a->address = g_nextAddress;
    // Addresses run from 1 to 127 and start again: 126 gives 127, and 127 gives 1. Zero is never
    // handed out.
    g_nextAddress = uint8_t(g_nextAddress % 127 + 1);
    g_bus.push_back(a);
    // Only queued; no callback runs inside this call.
    for (auto* ctx : g_contexts) ctx->events.emplace_back(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, a);
    return a->id;
}

QX_EXPORT int qx_usb_standin_unplug(int id) {
    std::unique_lock lock(g_m);
    AttachmentPtr a = findLocked(id);
    if (!a) return -1;
    unplugLocked(a);
    g_bus.erase(std::find(g_bus.begin(), g_bus.end(), a));
    // Once this returns, no callback of the device is running, and the test may free their
    // context. A callback must not unplug its own device through this call, as it would wait for
    // itself; next_in returns -2 instead.
    g_cv.wait(lock, [&] { return a->calls == 0; });
    return 0;
}

QX_EXPORT int qx_usb_standin_shape(int id, int shape, int param) {
    std::lock_guard lock(g_m);
    AttachmentPtr a = findLocked(id);
    if (!a) return -1;
    switch (shape) {
    // Zero-length packets add up over calls, while a new babble or partial value replaces the one
    // before.
    case QX_USB_STANDIN_ZLP: ++a->zlpNext; break;
    // At least 1, so that the packet really is longer than the packet size.
    case QX_USB_STANDIN_BABBLE: a->babbleNext = std::max(param, 1); break;
    case QX_USB_STANDIN_PARTIAL: a->partialNext = std::max(param, 0); break;
    case QX_USB_STANDIN_STALL_IN: a->stallInNext = true; break;
    case QX_USB_STANDIN_STALL_OUT: a->stallOutNext = true; break;
    default: return -1;
    }
    return 0;
}

QX_EXPORT void qx_usb_standin_set_hotplug(int on) {
    std::lock_guard lock(g_m);
    // Read by the capability query and at registration; callbacks registered earlier still get
    // their events.
    g_hotplug = on != 0;
}

QX_EXPORT void qx_usb_standin_get_counts(qx_usb_standin_counts* counts) {
    std::lock_guard lock(g_m);
    *counts = g_counts;
}

QX_EXPORT int qx_usb_standin_control_log(int id, char* buf, int size) {
    std::lock_guard lock(g_m);
    AttachmentPtr a = findLocked(id);
    std::string s = a ? a->controls : std::string();
    // Cuts the text to the buffer and always ends it with a zero. The result is the full length,
    // so a caller can tell that it was cut; an unknown id gives an empty log.
    if (buf && size > 0) {
        size_t n = std::min(s.size(), size_t(size - 1));
        std::memcpy(buf, s.data(), n);
        buf[n] = 0;
    }
    return int(s.size());
}

// --- libusb ---

QX_EXPORT int libusb_init(libusb_context** ctx) {
    if (!ctx) return LIBUSB_ERROR_NOT_SUPPORTED;  // the default context is not offered
    std::lock_guard lock(g_m);
    *ctx = new libusb_context;
    // From here on plugs and unplugs are queued for this context; devices attached earlier reach
    // it through the device list or the enumerate flag.
    g_contexts.push_back(*ctx);
    ++g_counts.contexts;
    return 0;
}

QX_EXPORT void libusb_exit(libusb_context* ctx) {
    if (!ctx) return;
    std::lock_guard lock(g_m);
    // Gives up the context's references only; a device that someone else still holds stays alive
    // and stays in the counts.
    for (auto& [id, d] : ctx->devices) unrefLocked(d);
    g_contexts.erase(std::remove(g_contexts.begin(), g_contexts.end(), ctx), g_contexts.end());
    delete ctx;
    --g_counts.contexts;
}

QX_EXPORT int libusb_has_capability(uint32_t capability) {
    std::lock_guard lock(g_m);
    return capability == LIBUSB_CAP_HAS_CAPABILITY || (capability == LIBUSB_CAP_HAS_HOTPLUG && g_hotplug);
}

QX_EXPORT ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    if (!ctx || !list) return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard lock(g_m);
    dropUnpluggedLocked(ctx);
    // One entry more for the closing null, by which libusb_free_device_list finds the end.
    auto** out = new libusb_device*[g_bus.size() + 1];
    size_t n = 0;
    for (auto& a : g_bus) {
        libusb_device* d = deviceLocked(ctx, a);
        // Each list entry has its own reference, which the caller gives back by freeing the list
        // with unref_devices set.
        ++d->refs;
        out[n++] = d;
    }
    out[n] = nullptr;
    *list = out;
    return ssize_t(n);
}

QX_EXPORT void libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (!list) return;
    std::lock_guard lock(g_m);
    if (unref_devices)
        for (auto** p = list; *p; ++p) unrefLocked(*p);
    delete[] list;
}

QX_EXPORT libusb_device* libusb_ref_device(libusb_device* dev) {
    std::lock_guard lock(g_m);
    ++dev->refs;
    return dev;
}

QX_EXPORT void libusb_unref_device(libusb_device* dev) {
    if (!dev) return;
    std::lock_guard lock(g_m);
    unrefLocked(dev);
}

QX_EXPORT int libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
    // Read without the lock, because the config is written once, before the attachment is
    // published.
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = dev->a->config.vendor;
    desc->idProduct = dev->a->config.product;
    desc->bNumConfigurations = 1;
    return 0;
}

namespace {
// The whole descriptor tree in one allocation, its pointers leading into the block itself, so a
// single delete frees it. The config must stay the first member, because the free call gets only
// its address.
struct ConfigBlock {
    libusb_config_descriptor config;
    libusb_interface interface;
    libusb_interface_descriptor alt;
    libusb_endpoint_descriptor endpoints[2];
};
}  // namespace

QX_EXPORT int libusb_get_active_config_descriptor(libusb_device* dev, struct libusb_config_descriptor** config) {
    auto* b = new ConfigBlock{};
    b->endpoints[0] = {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT, kIn, LIBUSB_TRANSFER_TYPE_BULK,
                       uint16_t(dev->a->config.in_packet_size), 0, 0, 0, nullptr, 0};
    b->endpoints[1] = {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT, kOut, LIBUSB_TRANSFER_TYPE_BULK, kOutPacket, 0, 0, 0,
                       nullptr, 0};
    b->alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
    b->alt.bDescriptorType = LIBUSB_DT_INTERFACE;
    b->alt.bNumEndpoints = 2;
    b->alt.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    b->alt.endpoint = b->endpoints;
    b->interface.altsetting = &b->alt;
    b->interface.num_altsetting = 1;
    b->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    b->config.bDescriptorType = LIBUSB_DT_CONFIG;
    b->config.bNumInterfaces = 1;
    b->config.bConfigurationValue = 1;
    b->config.interface = &b->interface;
    *config = &b->config;
    std::lock_guard lock(g_m);
    ++g_counts.configs;
    return 0;
}

QX_EXPORT void libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    if (!config) return;
    delete reinterpret_cast<ConfigBlock*>(config);  // config is the block's first member
    std::lock_guard lock(g_m);
    --g_counts.configs;
}

QX_EXPORT uint8_t libusb_get_bus_number(libusb_device* dev) { return dev->a->config.bus; }

QX_EXPORT uint8_t libusb_get_device_address(libusb_device* dev) { return dev->a->address; }

QX_EXPORT int libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len) {
    int n = dev->a->config.port_count;
    if (n > port_numbers_len) return LIBUSB_ERROR_OVERFLOW;
    if (n > 0) std::memcpy(port_numbers, dev->a->config.ports, size_t(n));
    return n;
}

QX_EXPORT int libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    std::lock_guard lock(g_m);
    if (dev->a->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    // Keeps the device object alive for the handle even if its slot goes first.
    ++dev->refs;
    *dev_handle = new libusb_device_handle{dev};
    ++g_counts.handles;
    return 0;
}

QX_EXPORT void libusb_close(libusb_device_handle* h) {
    if (!h) return;
    std::unique_lock lock(g_m);
    // Must come before the reference is dropped, since the release still reads the handle's
    // device.
    releaseLocked(h, lock);
    unrefLocked(h->dev);
    delete h;
    --g_counts.handles;
}

QX_EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return 0; }

QX_EXPORT int libusb_claim_interface(libusb_device_handle* h, int interface_number) {
    std::lock_guard lock(g_m);
    if (h->dev->a->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    if (interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
    // Claiming again through the same handle succeeds and is not counted twice.
    if (h->claimed) return 0;
    if (h->dev->a->claimed) return LIBUSB_ERROR_BUSY;
    h->claimed = h->dev->a->claimed = true;
    ++g_counts.claims;
    return 0;
}

QX_EXPORT int libusb_release_interface(libusb_device_handle* h, int interface_number) {
    std::unique_lock lock(g_m);
    if (interface_number != 0 || !h->claimed) return LIBUSB_ERROR_NOT_FOUND;
    // Read first because the release may drop the lock. The claim is given up even after an
    // unplug, though the caller then gets an error.
    bool gone = h->dev->a->unplugged;
    releaseLocked(h, lock);
    return gone ? LIBUSB_ERROR_NO_DEVICE : 0;
}

QX_EXPORT int libusb_clear_halt(libusb_device_handle* h, unsigned char endpoint) {
    std::lock_guard lock(g_m);
    if (h->dev->a->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    // Ends the halt only; packets already queued stay and can be read next.
    if (endpoint == kIn) h->dev->a->haltIn = false;
    else if (endpoint == kOut) h->dev->a->haltOut = false;
    else return LIBUSB_ERROR_NOT_FOUND;
    return 0;
}

QX_EXPORT int libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
                                   int* actual_length, unsigned int timeout) {
    // Runs before the lock is taken, and before the transfer itself, so a departure already queued
    // marks the transport's slot gone by the time the transfer fails.
    deliverEvents(h->dev->ctx);
    TransferCount counting;
    int dummy = 0;
    int* transferred = actual_length ? actual_length : &dummy;
    *transferred = 0;
    {
        std::lock_guard lock(g_m);
        if (!h->claimed) return LIBUSB_ERROR_IO;  // usbfs wants the interface claimed
    }
    if (endpoint == kIn) return bulkIn(h, data, length, transferred, timeout);
    if (endpoint == kOut) return bulkOut(h, data, length, transferred);
    return LIBUSB_ERROR_NOT_FOUND;
}

QX_EXPORT int libusb_control_transfer(libusb_device_handle* h, uint8_t request_type, uint8_t bRequest, uint16_t wValue,
                                      uint16_t wIndex, unsigned char* data, uint16_t wLength, unsigned int) {
    deliverEvents(h->dev->ctx);
    // Declared before the lock, so it is destroyed after the lock is released and can take g_m
    // itself.
    TransferCount counting;
    std::unique_lock lock(g_m);
    const AttachmentPtr a = h->dev->a;
    if (a->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    char line[64];
    // One line per request, separated by newlines and written before the device answers, so
    // refused requests are in the log as well. The transport's abort reads 40 0B 0000 0000 0000.
    std::snprintf(line, sizeof line, "%s%02X %02X %04X %04X %04X", a->controls.empty() ? "" : "\n", request_type,
                  bRequest, wValue, wIndex, wLength);
    a->controls += line;
    // Without a control callback the request is answered as stalled.
    return callDevice(lock, a, [&](qx_usb_standin_ops& ops) {
        return ops.control ? ops.control(ops.ctx, request_type, bRequest, wValue, wIndex, data, wLength)
                           : int(LIBUSB_ERROR_PIPE);
    });
}

QX_EXPORT int libusb_hotplug_register_callback(libusb_context* ctx, int events, int flags, int vendor_id,
                                               int product_id, int dev_class, libusb_hotplug_callback_fn cb_fn,
                                               void* user_data, libusb_hotplug_callback_handle* callback_handle) {
    if (!ctx || !cb_fn || dev_class != LIBUSB_HOTPLUG_MATCH_ANY) return LIBUSB_ERROR_INVALID_PARAM;
    std::vector<libusb_device*> present;
    libusb_context::Callback c{};
    {
        std::lock_guard lock(g_m);
        if (!g_hotplug) return LIBUSB_ERROR_NOT_SUPPORTED;
        c = {ctx->nextCallback++, events, vendor_id, product_id, cb_fn, user_data};
        ctx->callbacks.push_back(c);
        if (callback_handle) *callback_handle = c.handle;
        if (flags & LIBUSB_HOTPLUG_ENUMERATE)
            for (auto& a : g_bus)
                if (matches(c, *a, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)) {
                    libusb_device* d = deviceLocked(ctx, a);
                    // Holds each device until its callback has run, since the lock is released in
                    // between.
                    ++d->refs;
                    present.push_back(d);
                }
    }
    // A device plugged in between libusb_init and this call is reported here and again from its
    // queued event; Bus::arrived ignores a device it already holds.
    for (auto* d : present) cb_fn(ctx, d, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, user_data);
    std::lock_guard lock(g_m);
    for (auto* d : present) unrefLocked(d);
    return LIBUSB_SUCCESS;
}

QX_EXPORT void libusb_hotplug_deregister_callback(libusb_context* ctx, libusb_hotplug_callback_handle callback_handle) {
    if (!ctx) return;
    std::lock_guard lock(g_m);
    auto& cbs = ctx->callbacks;
    cbs.erase(std::remove_if(cbs.begin(), cbs.end(), [&](auto& c) { return c.handle == callback_handle; }), cbs.end());
}

QX_EXPORT int libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval*, int*) {
    if (!ctx) return LIBUSB_ERROR_INVALID_PARAM;
    // The time-out is not used: the call delivers what is queued and returns without waiting.
    deliverEvents(ctx);
    return 0;
}

}  // extern "C"
