/*
 * Plays the logger's end of a bulk pipe: packets go in through send, replies wait in a queue and
 * leave through receive one at a time. send joins a two-packet write and passes the whole request
 * to answer, which runs the command's handler, applies planned faults and queues the response
 * ahead of its data packets. One mutex guards the handler table, the half-received write and the
 * queue, and it is released before a handler runs. While the model is unplugged, incoming packets
 * are logged but not answered, and nothing is handed out.
 */
#include "sim/vendor/vendor_device.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/bytes/bytes.h"
#include "sim/vendor/device_handlers.h"
#include "sim/model/text_fields.h"

namespace qx::sim {
namespace {

constexpr uint8_t kNak = 0x15;
constexpr uint8_t kRefused = 0x0F;
constexpr uint8_t kPatternByte = 0xA5;
constexpr size_t kNameWidth = 16;

}  // namespace

// The order of the two installers matters: the second fetches the 0x50 handler of the first to
// wrap it, and would capture an empty function if it ran earlier. A null log is replaced by one of
// the device's own.
VendorDevice::VendorDevice(std::shared_ptr<LoggerModel> model, std::shared_ptr<FrameLog> log)
    : model_(std::move(model)), log_(log ? std::move(log) : std::make_shared<FrameLog>()) {
    installStandardHandlers();
    installVendorDeviceHandlers(*this, model_->devicePtr());
}

void VendorDevice::setHandler(uint8_t command, Handler h) {
    std::lock_guard lock(m_);
    if (h) handlers_[command] = std::move(h);
    else handlers_.erase(command);
}

// Returns a copy, so answer can call it with m_ released; a handler may then replace itself or
// others without deadlock.
VendorDevice::Handler VendorDevice::handler(uint8_t command) const {
    std::lock_guard lock(m_);
    auto it = handlers_.find(command);
    return it == handlers_.end() ? Handler{} : it->second;
}

void VendorDevice::send(const uint8_t* packet, size_t n) {
    std::vector<uint8_t> bytes(packet, packet + n);
    if (!model_->plugged()) {
        log_->add(Direction::In, "vendor", std::move(bytes), "unplugged");
        return;
    }
    if (n != usb::kPacket) {
        log_->add(Direction::In, "vendor", std::move(bytes), "not 64 bytes, ignored");
        return;
    }
    std::optional<usb::Request> whole;
    {
        std::lock_guard lock(m_);
        // Whatever 64-byte packet comes next is taken as the second half and is not parsed, even
        // if it looks like a new request; otherwise only reset or vendorRequest(0) ends the wait.
        if (firstHalf_) {
            whole = std::move(firstHalf_);
            // Moving from an optional leaves it engaged, so without this reset the next request
            // would be taken for another second half.
            firstHalf_.reset();
            whole->params.insert(whole->params.end(), packet, packet + n);
        } else {
            usb::Request rq = usb::parseRequest(packet);
            pending_.clear();  // a new request ends whatever was still pending
            if (rq.following >= 1) firstHalf_ = std::move(rq);
            else whole = std::move(rq);
        }
    }
    log_->add(Direction::In, "vendor", std::move(bytes), whole && whole->following ? "second packet" : "");
    // Called after the lock is gone, because answer takes m_ again through handler and queue, and
    // std::mutex is not recursive.
    if (whole) answer(*whole);
}

void VendorDevice::answer(const usb::Request& rq) {
    if (int late = faults_.takeDelay(rq.command, 0, false))
        std::this_thread::sleep_for(std::chrono::milliseconds(late));
    auto fault = faults_.take(rq.command, 0, false);
    Handler h = handler(rq.command);
    VendorReply reply;
    // A logger that answers busy, refused, recording or NAK has not carried the
    // command out, so a retry finds the state as it was.
    if (fault && faultStatus(fault->kind)) reply = VendorReply::withStatus(*faultStatus(fault->kind));
    else if (!h) reply = VendorReply::withStatus(kNak);
    else {
        try {
            reply = h(rq);
        } catch (const ModelError&) {
            reply = VendorReply::withStatus(kRefused);
        }
    }
    if (fault && reply.status == usb::kAck) shapeCounts(rq.command, *fault, reply);
    usb::Response resp;
    resp.command = rq.command;
    resp.status = reply.status;
    resp.following = reply.following;
    resp.sequence = rq.sequence;
    resp.byteCount = reply.byteCount;
    resp.values = reply.values;
    if (fault) {
        if (auto st = faultStatus(fault->kind)) {
            resp.status = *st;
            reply.data.clear();  // a refused command sends no data
        }
        if (fault->kind == FaultKind::WrongSeq) resp.sequence = uint16_t(resp.sequence + 1);
        if (fault->kind == FaultKind::WrongCmd) resp.command = uint8_t(resp.command + 1);
        // The handler has already run, so a start command met with silence still starts the
        // recording; only the reply is lost.
        if (fault->kind == FaultKind::Silence) {
            log_->add(Direction::Out, "vendor", {}, toString(*fault));
            return;
        }
    }
    if (resp.status != usb::kAck) reply.data.clear();
    queue(usb::encode(resp), fault);
    if (fault && fault->kind == FaultKind::Unplug) return;
    for (auto& d : reply.data) {
        // Each data packet draws its own fault. Silence here drops this packet and the rest, while
        // the queued response still announces the full count.
        auto dataFault = faults_.take(rq.command, 0, true);
        if (dataFault && dataFault->kind == FaultKind::Silence) {
            log_->add(Direction::Out, "vendor", {}, toString(*dataFault));
            break;
        }
        queue(std::move(d), dataFault);
        if (dataFault && dataFault->kind == FaultKind::Unplug) break;
    }
}

// The count and download faults change the numbers a reply carries.
void VendorDevice::shapeCounts(uint8_t command, const Fault& fault, VendorReply& reply) {
    switch (fault.kind) {
    case FaultKind::Undercount: {
        // The count in 16-bit values at [12..13], two per reading.
        const uint32_t values = qx::bytes::le16(reply.values.data()), less = 2 * uint32_t(fault.paramOr(3));
        qx::bytes::putLe16(reply.values.data(), uint16_t(values > less ? values - less : 0));
        break;
    }
    // The reply is already built, so it keeps the old numbers and the extra readings can only show
    // in later requests.
    case FaultKind::Gain: model_->device().recordMore(size_t(fault.paramOr(3))); break;
    case FaultKind::Overstate: {
        if (command != kVendorDownloadCommand || reply.data.empty() || reply.data[0].size() < 60) break;
        // Bytes at [8..9] (header included) and in the header at [58..59];
        // without K also the packets at [4..5].
        uint8_t* counted = &reply.data[0][58];
        uint32_t bytes = 0xFFFF, following = 0xFFFF, headerBytes = 0xFFFF;
        // Only the numbers grow, not the data. With 10 readings byteCount is 64 + 40 = 104; a
        // parameter of 2 makes it 112 and adds 8 to the header's figure too. Without a parameter
        // all three numbers become 65535.
        if (fault.param >= 0) {
            bytes = std::min<uint32_t>(reply.byteCount + 4 * uint32_t(fault.param), 0xFFFF);
            headerBytes = std::min<uint32_t>(qx::bytes::le16(counted) + 4 * uint32_t(fault.param), 0xFFFF);
            following = reply.following;
        }
        reply.byteCount = uint16_t(bytes);
        reply.following = uint16_t(following);
        qx::bytes::putLe16(counted, uint16_t(headerBytes));
        break;
    }
    default: break;
    }
}

// Puts one packet on the pending list, shaped by its fault.
void VendorDevice::queue(std::vector<uint8_t> bytes, const std::optional<Fault>& fault) {
    std::lock_guard lock(m_);
    if (!fault) {
        pending_.push_back({std::move(bytes), "", false});
        return;
    }
    std::string note = toString(*fault);
    switch (fault->kind) {
    case FaultKind::Short:
        bytes.resize(std::min(bytes.size(), size_t(fault->paramOr(32))));
        break;
    case FaultKind::Long: bytes.insert(bytes.end(), size_t(fault->paramOr(16)), kPatternByte); break;
    case FaultKind::Split: {
        // The first k bytes leave as one packet and the rest as the next: 64 bytes split at 32
        // give two of 32. With k equal to the full size the second piece is empty but is still
        // queued.
        size_t k = std::min(bytes.size(), size_t(fault->paramOr(32)));
        pending_.push_back({std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(k)), note, false});
        bytes.erase(bytes.begin(), bytes.begin() + long(k));
        break;
    }
    case FaultKind::Unplug: {
        size_t keep = std::min(bytes.size(), size_t(fault->paramOr(0)));
        // With nothing to keep, the unplug happens now and the queued packets are lost. Otherwise
        // the cut packet waits behind them, and the unplug follows when receive hands it out.
        if (keep == 0) {
            pending_.clear();
            model_->unplug();
            log_->add(Direction::Out, "vendor", {}, note);
            return;
        }
        bytes.resize(keep);
        pending_.push_back({std::move(bytes), note, true});
        return;
    }
    default: break;  // status, sequence and command faults are in the bytes already
    }
    pending_.push_back({std::move(bytes), note, false});
}

std::optional<std::vector<uint8_t>> VendorDevice::receive(int phase) {
    (void)phase;  // packets leave in the order the logger made them
    Pending p;
    {
        std::lock_guard lock(m_);
        // Nothing pending is nullopt, whereas a zero-length packet is an empty vector. While
        // unplugged, the queue is left as it is.
        if (pending_.empty() || !model_->plugged()) return std::nullopt;
        p = std::move(pending_.front());
        pending_.pop_front();
    }
    log_->add(Direction::Out, "vendor", p.bytes, p.note);
    if (p.unplugAfter) model_->unplug();
    return std::move(p.bytes);
}

void VendorDevice::vendorRequest(int request) {
    log_->add(Direction::In, "vendor", {}, "vendor request " + std::to_string(request));
    // Other request numbers are only logged. Request 0 also drops a half-received write, so the
    // next packet is parsed as a new request.
    if (request != 0) return;
    std::lock_guard lock(m_);
    pending_.clear();
    firstHalf_.reset();
}

void VendorDevice::reset() {
    std::lock_guard lock(m_);
    pending_.clear();
    firstHalf_.reset();
}

void VendorDevice::installStandardHandlers() {
    auto model = model_;  // handlers keep the model alive, also when copied out

    handlers_[0x58] = [m = model](const usb::Request&) {  // serial number
        VendorReply r;
        qx::bytes::putLe32(r.values.data(), m->serial());
        return r;
    };
    handlers_[0x35] = [m = model](const usb::Request&) {  // device code
        VendorReply r;
        qx::bytes::putLe16(r.values.data(), m->deviceCode());
        return r;
    };
    // Names: the response, then one packet of four 16-byte fields in the model's
    // encoding (UTF-8 for some models, CP932 bytes for the others).
    handlers_[0x57] = [m = model](const usb::Request&) {
        Names n = m->names();
        bool utf8 = m->info().utf8Names;
        std::string packet;
        for (const std::string* t : {&n.devName, &n.groupName, &n.chanName1, &n.chanName2})
            packet += nameField(*t, kNameWidth, utf8);
        VendorReply r;
        r.following = 1;
        r.data.emplace_back(packet.begin(), packet.end());
        return r;
    };
    // Grants without conditions; the check for a running recording is added by the wrapper in
    // installVendorDeviceHandlers.
    handlers_[0x50] = [m = model](const usb::Request&) {  // write permission
        m->grantPermission();
        return VendorReply{};
    };
    // Settings read: [12..13] address; the 64 bytes there follow the response.
    handlers_[0x6D] = [m = model](const usb::Request& rq) {
        VendorReply r;
        r.following = 1;
        r.data.push_back(m->readMemory(qx::bytes::le16(rq.params.data()), usb::kPacket));
        return r;
    };
    // Settings write: a two-packet write, [12..13] address, the second packet the 64 bytes.
    handlers_[0x6C] = [m = model](const usb::Request& rq) {
        if (rq.following != 1 || rq.params.size() < usb::kValueBytes + usb::kPacket) return VendorReply::withStatus(kNak);
        m->writeMemory(qx::bytes::le16(rq.params.data()), rq.params.data() + usb::kValueBytes, usb::kPacket);
        return VendorReply{};
    };
}

}  // namespace qx::sim
