/*
 * Simulates the USB bus beneath a driver: a physical device object whose IRPs arrive in dispatch,
 * which hands URBs to urb, which passes bulk and interrupt data to transfer. Most requests end in
 * finish, either at once or, in async mode, on the bus's own thread; parked ones are completed by
 * whoever takes them out of their slot or queue. The mutex m_ guards the log, the queues and the
 * parked IRPs, and is released before an IRP is completed, so a completion routine can send the
 * next request. Tests steer it by queueing piece sizes, stalls, holds and failures, and read back
 * the log.
 */
#include "sim/usbbus/sim_bus.h"

#include <algorithm>
#include <cstring>

#include "sim/vendor/vendor_device.h"

namespace qx::sim::bus {

namespace {

// Overwrites two bytes in place, low byte first: 0x0209 becomes 09 02. The vector must already
// reach past at + 1.
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}

}  // namespace

SimBus::SimBus(BusOptions options) : options_(std::move(options)) {
    // An 18-byte device descriptor: USB 2.00, vendor-specific class, 64-byte packets on endpoint
    // 0, one configuration.
    device_ = {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, 0, 0, 0, 0, 0x00, 0x01, 1, 2, 3, 1};
    // Bytes 2 and 3 are the total length, left at 0 until everything has been appended. Attribute
    // bit 0x20 announces remote wake, and 50 means 100 mA, as the unit is 2 mA.
    config_ = {9, 2, 0, 0, 1, 1, 0, uint8_t(0x80 | (options_.remoteWake ? 0x20 : 0)), 50};
    config_.insert(config_.end(), {9, 4, 0, 0, uint8_t(options_.endpoints.size()), options_.interfaceClass, 0, 0, 0});
    // One 7-byte descriptor per endpoint, with the packet size low byte first. Only interrupt
    // endpoints get a polling interval.
    for (const EndpointSpec& e : options_.endpoints)
        config_.insert(config_.end(), {7, 5, e.address, uint8_t(e.type), uint8_t(e.maxPacket), uint8_t(e.maxPacket >> 8),
                                       uint8_t(e.type == u::UsbdPipeTypeInterrupt ? 10 : 0)});
    // Padding past the first read's 521 bytes: vendor-specific descriptors.
    while (config_.size() < options_.configurationLength) {
        // A descriptor's length field is one byte, so the padding is cut into pieces of at most
        // 255: 600 missing bytes become 255, 255 and 90.
        const size_t left = options_.configurationLength - config_.size();
        const uint8_t len = uint8_t(std::min<size_t>(left, 255));
        std::vector<uint8_t> d(len, 0xA5);
        d[0] = len;
        if (len > 1) d[1] = 0xFF;
        config_.insert(config_.end(), d.begin(), d.end());
    }
    put16(config_, 2, uint16_t(config_.size()));
    pdo_ = k::makePhysicalDevice([this](k::DeviceObject* d, k::Irp* irp) { return dispatch(d, irp); });
    // Started last, when the descriptors and the device object are complete.
    thread_ = std::thread([this] { runThread(); });
}

// The thread delivers what is still queued before it ends, so join returns only after every
// deferred completion has run.
SimBus::~SimBus() {
    {
        std::lock_guard l(m_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void SimBus::runThread() {
    std::unique_lock l(m_);
    for (;;) {
        cv_.wait(l, [this] { return stop_ || !later_.empty(); });
        // Waking with an empty queue can only mean stop. While entries remain they are served
        // first, even after stop_ is set.
        if (later_.empty()) return;
        auto f = std::move(later_.front());
        later_.pop_front();
        // The completion runs unlocked because it may send a new request, which takes m_ again.
        l.unlock();
        f();
        l.lock();
    }
}

// Each size serves one IN transfer, on whichever IN endpoint asks next, and takes precedence over
// the behaviour set for the bus.
void SimBus::queueInPieces(std::vector<uint32_t> sizes) {
    std::lock_guard l(m_);
    inPieces_.insert(inPieces_.end(), sizes.begin(), sizes.end());
}
// Lasts until the driver resets the pipe; each transfer before that fails.
void SimBus::stall(uint8_t a) {
    std::lock_guard l(m_);
    stalled_[a] = true;
}
// Switching this off affects only later transfers. Those already parked wait for releaseHeld, an
// abort or a cancel.
void SimBus::hold(uint8_t a, bool on) {
    std::lock_guard l(m_);
    holding_[a] = on;
}
// Clears the flag and takes the queue under one lock, so no transfer can be parked in between and
// forgotten. A cancel that comes later no longer finds its IRP in held_ and returns, so the IRP is
// completed once, by transfer.
void SimBus::releaseHeld(uint8_t a) {
    std::deque<k::Irp*> irps;
    {
        std::lock_guard l(m_);
        holding_[a] = false;
        irps.swap(held_[a]);
    }
    for (k::Irp* irp : irps) {
        k::setCancelRoutine(irp, nullptr);
        auto* urb = static_cast<u::Urb*>(irp->currentLocation().argument1);
        auto ep = endpointOf(urb->pipeHandle);
        transfer(irp, *urb, *ep);
    }
}
size_t SimBus::heldCount(uint8_t a) {
    std::lock_guard l(m_);
    return held_[a].size();
}
// Sets the count rather than adding to it, so 0 withdraws failures that are still due.
void SimBus::failNext(u::UrbFunction f, int n) {
    std::lock_guard l(m_);
    failures_[f] = n;
}
SimBus::Log SimBus::log() {
    std::lock_guard l(m_);
    return log_;
}
std::vector<uint8_t> SimBus::outData(uint8_t a) {
    std::lock_guard l(m_);
    return out_[a];
}

// A pipe handle is the endpoint's index plus one, which keeps 0 free for "not configured". With
// two endpoints, 1 and 2 are valid and 3 gives nothing.
std::optional<EndpointSpec> SimBus::endpointOf(uintptr_t handle) const {
    if (handle == 0 || handle > options_.endpoints.size()) return std::nullopt;
    return options_.endpoints[handle - 1];
}

// Callers fill in the URB before this and touch neither it nor the IRP afterwards, since the
// completion may already have released both.
void SimBus::finish(k::Irp* irp, k::NTSTATUS status) {
    irp->ioStatus.status = status;
    if (async_) {
        std::lock_guard l(m_);
        later_.push_back([irp] { k::completeRequest(irp); });
        cv_.notify_all();
        return;
    }
    k::completeRequest(irp);
}

// Taking the IRP out of waitWake_ under the lock decides who completes it: the cancel routine does
// nothing once the slot no longer holds its IRP. Returns false if no wait-wake was pending.
bool SimBus::completeWaitWake(k::NTSTATUS status) {
    k::Irp* irp;
    {
        std::lock_guard l(m_);
        irp = waitWake_;
        waitWake_ = nullptr;
    }
    if (!irp) return false;
    k::setCancelRoutine(irp, nullptr);
    irp->ioStatus.status = status;
    k::completeRequest(irp);
    return true;
}
bool SimBus::waitWakePending() {
    std::lock_guard l(m_);
    return waitWake_ != nullptr;
}

k::NTSTATUS SimBus::dispatch(k::DeviceObject*, k::Irp* irp) {
    k::StackLocation& s = irp->currentLocation();
    switch (s.major) {
    case k::IRP_MJ_PNP:
        {
            std::lock_guard l(m_);
            log_.pnpMinors.push_back(s.minor);
        }
        if (s.minor == k::IRP_MN_QUERY_CAPABILITIES && s.capabilities) {
            k::DeviceCapabilities& c = *s.capabilities;
            c.deviceState[k::PowerSystemWorking] = k::PowerDeviceD0;
            for (int st = k::PowerSystemSleeping1; st <= k::PowerSystemShutdown; ++st) c.deviceState[st] = k::PowerDeviceD3;
            // Must follow the loop, which has just set this state to D3. Only the lightest sleep
            // keeps the device at D2, the deepest state from which it can wake the system.
            c.deviceState[k::PowerSystemSleeping1] = k::PowerDeviceD2;
            c.systemWake = k::PowerSystemSleeping3;
            c.deviceWake = k::PowerDeviceD2;
        }
        finish(irp, k::STATUS_SUCCESS);
        return k::STATUS_SUCCESS;
    case k::IRP_MJ_POWER:
        if (s.minor == k::IRP_MN_WAIT_WAKE) {
            std::lock_guard l(m_);
            // The IRP stays parked here until completeWaitWake or a cancel ends it.
            waitWake_ = irp;
            k::markPending(irp);
            k::setCancelRoutine(irp, [this](k::Irp* i) {
                {
                    std::lock_guard l2(m_);
                    if (waitWake_ != i) return;
                    waitWake_ = nullptr;
                }
                i->ioStatus.status = k::STATUS_CANCELLED;
                k::completeRequest(i);
            });
            return k::STATUS_PENDING;
        }
        // Only device power states are logged; system power requests just succeed.
        if (s.minor == k::IRP_MN_SET_POWER && s.powerType == k::PowerType::Device) {
            std::lock_guard l(m_);
            log_.devicePowerStates.push_back(s.powerState);
        }
        finish(irp, k::STATUS_SUCCESS);
        return k::STATUS_SUCCESS;
    case k::IRP_MJ_INTERNAL_DEVICE_CONTROL: {
        const uint32_t code = s.ioControlCode;
        // The result of this call is always pending for a URB, even if it has already been
        // completed; the real outcome is in the IRP and the URB.
        if (code == u::IOCTL_INTERNAL_USB_SUBMIT_URB) return urb(irp, *static_cast<u::Urb*>(s.argument1));
        k::NTSTATUS st = k::STATUS_SUCCESS;
        {
            std::lock_guard l(m_);
            if (code == u::IOCTL_INTERNAL_USB_GET_PORT_STATUS) *static_cast<uint32_t*>(s.argument1) = portStatus_;
            else if (code == u::IOCTL_INTERNAL_USB_ENABLE_PORT) {
                ++log_.portEnables;
                // A failed enable leaves the port status as it was, so the driver still reads the
                // port as disabled unless it was enabled before.
                if (failEnable_) st = k::STATUS_UNSUCCESSFUL;
                else portStatus_ |= u::USBD_PORT_ENABLED;
            } else if (code == u::IOCTL_INTERNAL_USB_RESET_PORT) {
                ++log_.portResets;
                portStatus_ |= u::USBD_PORT_ENABLED;
            } else if (code == u::IOCTL_INTERNAL_USB_CYCLE_PORT) {
                ++log_.portCycles;
            } else {
                st = k::STATUS_NOT_SUPPORTED;
            }
        }
        finish(irp, st);
        return st;
    }
    default:
        finish(irp, k::STATUS_SUCCESS);
        return k::STATUS_SUCCESS;
    }
}

k::NTSTATUS SimBus::urb(k::Irp* irp, u::Urb& r) {
    bool failed = false;
    {
        std::lock_guard l(m_);
        auto f = failures_.find(r.function);
        // Injected failures are used up before the request has any effect: with a count of 2 the
        // next two URBs of this function fail and the third is served.
        if (f != failures_.end() && f->second > 0) {
            --f->second;
            failed = true;
        }
    }
    if (failed) {
        r.status = u::USBD_STATUS_ERROR;
        r.transferBufferLength = 0;
        finish(irp, k::STATUS_UNSUCCESSFUL);
        return k::STATUS_PENDING;
    }
    switch (r.function) {
    case u::URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        const std::vector<uint8_t>& d = r.descriptorType == 1 ? device_ : config_;
        // Gives no more than was asked for or exists, and reports the real count: a 521-byte read
        // of a 600-byte configuration returns 521, and a second read can fetch it all.
        const uint32_t n = std::min<uint32_t>(r.transferBufferLength, uint32_t(d.size()));
        std::memcpy(r.buffer(), d.data(), n);
        r.transferBufferLength = n;
        if (r.descriptorType == 2) {
            std::lock_guard l(m_);
            log_.configReadLengths.push_back(n);
        }
        break;
    }
    case u::URB_FUNCTION_SELECT_CONFIGURATION:
        // Selecting no configuration is how a driver deconfigures the device.
        if (!r.configurationDescriptor) {
            std::lock_guard l(m_);
            ++log_.deconfigures;
            break;
        }
        r.configurationHandle = 0xC0;
        for (auto& i : r.interfaces) {
            i.interfaceHandle = 0x10 + i.interfaceNumber;
            for (auto& p : i.pipes) {
                // Handles are given out as index plus one, the form endpointOf expects. A pipe
                // whose address matches no endpoint keeps the handle it came with.
                for (size_t e = 0; e < options_.endpoints.size(); ++e)
                    if (options_.endpoints[e].address == p.endpointAddress) p.pipeHandle = e + 1;
            }
        }
        break;
    case u::URB_FUNCTION_ABORT_PIPE: {
        auto ep = endpointOf(r.pipeHandle);
        std::deque<k::Irp*> irps;
        if (ep) {
            std::lock_guard l(m_);
            ++log_.aborts[ep->address];
            // Swapping the queue out under the lock makes this path the owner of the parked IRPs.
            // They are completed as cancelled before the abort itself finishes, so the driver sees
            // its transfers end first.
            irps.swap(held_[ep->address]);
        }
        for (k::Irp* h : irps) {
            k::setCancelRoutine(h, nullptr);
            static_cast<u::Urb*>(h->currentLocation().argument1)->status = u::USBD_STATUS_CANCELED;
            static_cast<u::Urb*>(h->currentLocation().argument1)->transferBufferLength = 0;
            h->ioStatus.status = k::STATUS_CANCELLED;
            k::completeRequest(h);
        }
        break;
    }
    case u::URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
        auto ep = endpointOf(r.pipeHandle);
        if (ep) {
            std::lock_guard l(m_);
            ++log_.resets[ep->address];
            // The only place that clears a stall.
            stalled_[ep->address] = false;
        }
        break;
    }
    case u::URB_FUNCTION_GET_CURRENT_FRAME_NUMBER: r.frameNumber = 1000; break;
    case u::URB_FUNCTION_ISOCH_TRANSFER: {
        uint32_t moved = 0;
        // No data is moved: each packet is marked good and the lengths are added, so three packets
        // of 64 report 192. The URB is logged with these results filled in.
        for (auto& p : r.packets) {
            p.status = 0;
            moved += p.length;
        }
        r.transferBufferLength = moved;
        std::lock_guard l(m_);
        log_.lastIsoch = r;
        break;
    }
    case u::URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
        auto ep = endpointOf(r.pipeHandle);
        if (!ep) {
            r.status = u::USBD_STATUS_ERROR;
            finish(irp, k::STATUS_INVALID_PARAMETER);
            return k::STATUS_PENDING;
        }
        {
            std::lock_guard l(m_);
            // Tested and queued under the same lock that releaseHeld takes, so a transfer is
            // either released with the others or not parked at all.
            if (holding_[ep->address]) {
                held_[ep->address].push_back(irp);
                k::markPending(irp);
                k::setCancelRoutine(irp, [this, a = ep->address](k::Irp* i) {
                    {
                        std::lock_guard l2(m_);
                        auto& q = held_[a];
                        auto it = std::find(q.begin(), q.end(), i);
                        // Not in the queue means that a release or an abort has taken the IRP and
                        // will complete it.
                        if (it == q.end()) return;
                        q.erase(it);
                    }
                    auto* ur = static_cast<u::Urb*>(i->currentLocation().argument1);
                    ur->status = u::USBD_STATUS_CANCELED;
                    ur->transferBufferLength = 0;
                    i->ioStatus.status = k::STATUS_CANCELLED;
                    k::completeRequest(i);
                });
                return k::STATUS_PENDING;
            }
        }
        // Called after the lock is released, as transfer takes m_ itself.
        transfer(irp, r, *ep);
        return k::STATUS_PENDING;
    }
    default: {
        // class and vendor requests
        u::Urb copy = r;
        const bool in = r.transferFlags & u::USBD_TRANSFER_DIRECTION_IN;
        {
            std::lock_guard l(m_);
            // The copy was made before the length is overwritten below, so the log shows the
            // length the driver asked for.
            log_.controls.push_back(copy);
            if (!in) log_.controlOutData.emplace_back(r.buffer(), r.buffer() + r.transferBufferLength);
        }
        if (in) {
            const uint32_t n = std::min<uint32_t>(r.transferBufferLength, uint32_t(controlIn_.size()));
            if (n) std::memcpy(r.buffer(), controlIn_.data(), n);
            r.transferBufferLength = n;
        }
        // The first data byte is the number of the vendor request, or 0 if no data came. The
        // logger is called without the lock.
        if (r.function == u::URB_FUNCTION_VENDOR_DEVICE && r.request == 0x0B && !in) {
            const int request = r.transferBufferLength ? r.buffer()[0] : 0;
            {
                std::lock_guard l(m_);
                log_.vendorRequests.push_back(request);
            }
            if (logger_) logger_->vendorRequest(request);
        }
        break;
    }
    }
    r.status = u::USBD_STATUS_SUCCESS;
    finish(irp, k::STATUS_SUCCESS);
    return k::STATUS_PENDING;
}

// Moves the data of one bulk or interrupt URB; bit 0x80 of the endpoint address means towards the
// host. The URB's length goes in as the room or the amount offered and comes out as the bytes
// moved.
void SimBus::transfer(k::Irp* irp, u::Urb& r, const EndpointSpec& ep) {
    const bool in = ep.address & 0x80;
    uint8_t* buf = r.buffer();
    uint32_t n = r.transferBufferLength;
    bool stalled = false;
    {
        std::lock_guard l(m_);
        stalled = stalled_[ep.address];
        // A stalled attempt is logged as a piece of 0 bytes, so the log still shows that it was
        // made.
        if (stalled) log_.pieces[ep.address].push_back(0);
    }
    if (stalled) {
        r.status = u::USBD_STATUS_STALL_PID;
        r.transferBufferLength = 0;
        finish(irp, k::STATUS_DEVICE_DATA_ERROR);
        return;
    }
    if (in) {
        std::vector<uint8_t> data;
        {
            std::lock_guard l(m_);
            if (!inPieces_.empty()) {
                // A queued 40 with room for 64 gives 40 bytes counting 0 to 39. With room for only
                // 32 it gives 32, and the other 8 are dropped.
                const uint32_t piece = std::min(n, inPieces_.front());
                inPieces_.pop_front();
                for (uint32_t i = 0; i < piece; ++i) data.push_back(uint8_t(i));
            }
        }
        if (data.empty() && behaviour_ == Behaviour::Logger && logger_) {
            // The first read after a send asks for phase 0, the response, and later reads for
            // phase 2, the data. If the logger has nothing, the read succeeds with 0 bytes.
            if (auto p = logger_->receive(loggerPhase_)) data = *p;
            loggerPhase_ = 2;
        } else if (data.empty() && behaviour_ == Behaviour::Echo) {
            std::lock_guard l(m_);
            // Hands back at most what fits; the rest of the echo stays queued for the next read.
            while (data.size() < n && !echo_.empty()) {
                data.push_back(echo_.front());
                echo_.pop_front();
            }
        } else if (data.empty() && behaviour_ == Behaviour::Sink) {
            data.assign(n, 0x5A);
        }
        // Cuts the data to the driver's buffer: a 164-byte logger packet read with room for 64
        // delivers 64.
        n = std::min<uint32_t>(n, uint32_t(data.size()));
        if (n) std::memcpy(buf, data.data(), n);
    } else {
        std::lock_guard l(m_);
        auto& o = out_[ep.address];
        o.insert(o.end(), buf, buf + n);
        if (behaviour_ == Behaviour::Echo) echo_.insert(echo_.end(), buf, buf + n);
    }
    if (!in && behaviour_ == Behaviour::Logger && logger_) {
        logger_->send(buf, n);
        // A new request starts a new exchange, so the next read asks for its response again.
        loggerPhase_ = 0;
    }
    {
        // Logged before completion, so a completion routine that reads the log finds its own
        // transfer in it.
        std::lock_guard l(m_);
        log_.pieces[ep.address].push_back(n);
    }
    r.transferBufferLength = n;
    r.status = u::USBD_STATUS_SUCCESS;
    finish(irp, k::STATUS_SUCCESS);
}

}  // namespace qx::sim::bus
