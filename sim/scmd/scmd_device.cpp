/*
 * Turns the host's bytes into the pieces of the logger's replies. Input collects in a buffer, from
 * which complete frames are cut and logged under the mutex; they are then answered in order with
 * the mutex released. Each answer may be delayed, runs the command's handler unless a fault stands
 * in for it, and has the fault applied to the frame or to its encoded bytes. The mutex guards the
 * handler table and the input buffer, and handlers run outside it. The basic handlers for
 * identity, names and settings memory are here too.
 */
#include "sim/scmd/scmd_device.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/bytes/bytes.h"
#include "sim/model/text_fields.h"
#include "sim/scmd/device_handlers.h"
#include "sim/scmd/network_handlers.h"

namespace qx::sim {
namespace {

constexpr size_t kBlock = 0x100;
constexpr uint8_t kPatternByte = 0xA5;  // filler of over-long replies

void appendField(std::vector<uint8_t>& out, const std::string& utf8, size_t width) {
    // The field comes back at exactly its width, so the fields after it keep their offsets.
    std::string f = nameField(utf8, width, true);
    out.insert(out.end(), f.begin(), f.end());
}

}  // namespace

// Without a log the device makes its own, so the later code can use log_ without a null test.
ScmdDevice::ScmdDevice(std::shared_ptr<LoggerModel> model, std::shared_ptr<FrameLog> log, std::string road)
    : model_(std::move(model)), log_(log ? std::move(log) : std::make_shared<FrameLog>()), road_(std::move(road)) {
    // These must come first: the device handlers pick up the 0x56 handler installed here and pass
    // name reads on to it.
    installStandardHandlers();
    installNetworkHandlers(*this, model_->networkPtr());
    installDeviceHandlers(*this, model_->devicePtr());
}

void ScmdDevice::setHandler(uint8_t command, Handler h) {
    std::lock_guard lock(m_);
    if (h) handlers_[command] = std::move(h);
    else handlers_.erase(command);
}

// Gives a copy, which stays usable after the lock is released and after the command gets another
// handler.
ScmdDevice::Handler ScmdDevice::handler(uint8_t command) const {
    std::lock_guard lock(m_);
    auto it = handlers_.find(command);
    return it == handlers_.end() ? Handler{} : it->second;
}

ScmdReply ScmdDevice::dispatch(const ScmdRequest& rq) const {
    Handler h = handler(rq.command);
    if (!h) return ScmdReply::withStatus(scmd::kNak);
    try {
        return h(rq);
    } catch (const ModelError&) {
        // Other exceptions are not caught and reach the caller.
        return ScmdReply::withStatus(scmd::kRefused);
    }
}

std::vector<uint8_t> ScmdDevice::receive(const uint8_t* data, size_t n) {
    std::vector<uint8_t> out;
    for (auto& c : receiveChunks(data, n)) out.insert(out.end(), c.begin(), c.end());
    return out;
}

std::vector<std::vector<uint8_t>> ScmdDevice::receiveChunks(const uint8_t* data, size_t n) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<scmd::Parse> parsed;
    {
        std::lock_guard lock(m_);
        in_.insert(in_.end(), data, data + n);
        // One call may bring several frames or part of one. An incomplete frame ends the loop and
        // stays in the buffer for the next call. For the other kinds the parser must consume at
        // least one byte, or the loop would not end.
        for (;;) {
            scmd::Parse p = scmd::parse(in_.data(), in_.size());
            if (p.kind == scmd::Parse::kIncomplete) break;
            // Copied out for the log before the erase removes them from the buffer.
            std::vector<uint8_t> bytes(in_.begin(), in_.begin() + long(p.consumed));
            in_.erase(in_.begin(), in_.begin() + long(p.consumed));
            if (p.kind == scmd::Parse::kGarbage) {
                log_->add(Direction::In, road_, std::move(bytes), "discarded");
                // Discarded bytes are logged but get no reply.
                continue;
            }
            log_->add(Direction::In, road_, std::move(bytes), p.kind == scmd::Parse::kBadCrc ? "bad CRC" : "");
            parsed.push_back(std::move(p));
        }
    }
    // Outside the lock because dispatch takes the same non-recursive mutex to look up the handler.
    for (auto& p : parsed) {
        // Tested before each frame, since answering an earlier one can unplug the logger; the
        // frames left are then dropped without a reply.
        if (!model_->plugged()) break;
        // The NAK repeats the command byte as received. No handler runs and no planned fault is
        // used up.
        if (p.kind == scmd::Parse::kBadCrc) {
            auto nak = scmd::encode({p.frame.command, scmd::kNak, {}});
            log_->add(Direction::Out, road_, nak);
            out.push_back(std::move(nak));
            continue;
        }
        answer(p.frame, out);
    }
    return out;
}

void ScmdDevice::answer(const scmd::Frame& request, std::vector<std::vector<uint8_t>>& out) {
    // The delay is taken separately from the fault, so one request can have both.
    if (int late = faults_.takeDelay(request.command, request.subOrStatus))
        std::this_thread::sleep_for(std::chrono::milliseconds(late));
    auto fault = faults_.take(request.command, request.subOrStatus);
    // A logger that answers busy, refused, recording or NAK has not carried the
    // command out, so a retry finds the state as it was.
    ScmdReply reply = fault && faultStatus(fault->kind)
                          ? ScmdReply{}
                          : dispatch({request.command, request.subOrStatus, request.data});
    scmd::Frame f{request.command, reply.status, std::move(reply.data)};
    if (!fault) {
        auto bytes = scmd::encode(f);
        log_->add(Direction::Out, road_, bytes);
        out.push_back(std::move(bytes));
        return;
    }
    std::string note = toString(*fault);
    switch (fault->kind) {
    case FaultKind::Silence:
        // The handler has run by now, so the command took effect although the host hears nothing.
        // The log gets an entry without bytes.
        log_->add(Direction::Out, road_, {}, note);
        return;
    case FaultKind::Nak:
    case FaultKind::Busy:
    case FaultKind::Refused:
    case FaultKind::Recording:
        f.subOrStatus = *faultStatus(fault->kind);
        f.data.clear();
        break;
    // A request 0x33 is answered as 0x34, and 0xFF wraps to 0x00.
    case FaultKind::WrongCmd: f.command = uint8_t(f.command + 1); break;
    case FaultKind::Short: {
        // The data is cut to 2 bytes unless the fault names another length, and is never
        // lengthened.
        size_t keep = size_t(fault->paramOr(2));
        if (keep < f.data.size()) f.data.resize(keep);
        break;
    }
    case FaultKind::Long: f.data.insert(f.data.end(), size_t(fault->paramOr(2048)), kPatternByte); break;
    case FaultKind::Undercount:
        // The count reply: the readings held, u32 at [0..3].
        if (f.data.size() >= 4) {
            // With 100 readings held the reply says 97 by default; with 2 held it says 0 instead
            // of wrapping around.
            const uint32_t held = qx::bytes::le32(f.data.data()), less = uint32_t(fault->paramOr(3));
            qx::bytes::putLe32(f.data.data(), held > less ? held - less : 0);
        }
        break;
    // The reply was built before these readings are added, so it does not count them.
    case FaultKind::Gain: model_->device().recordMore(size_t(fault->paramOr(3))); break;
    case FaultKind::Overstate:
        // The recorded-data header: bytes at [22..25], readings at [112..115].
        if (request.command == kSerialHeaderCommand && f.data.size() >= 116) {
            // Without a parameter both numbers become the largest u32. A parameter of 5 adds 5
            // readings and 20 bytes, four for each reading. The sums are 64 bits wide so that a
            // large one stops at the maximum instead of wrapping.
            uint64_t readings = 0xFFFFFFFFu, bytes = 0xFFFFFFFFu;
            if (fault->param >= 0) {
                readings = qx::bytes::le32(&f.data[112]) + uint64_t(fault->param);
                bytes = qx::bytes::le32(&f.data[22]) + 4 * uint64_t(fault->param);
            }
            qx::bytes::putLe32(&f.data[112], uint32_t(std::min<uint64_t>(readings, 0xFFFFFFFFu)));
            qx::bytes::putLe32(&f.data[22], uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFu)));
        }
        break;
    // The frame stays as it is for these; a bad CRC, a split and an unplug are applied to the
    // encoded bytes below.
    case FaultKind::WrongSeq:  // frames carry no sequence number
    case FaultKind::BadCrc:
    case FaultKind::Split:
    case FaultKind::Unplug:
    case FaultKind::Slow: break;  // a delay, taken apart
    }
    // Encoded after the changes above, so an altered reply is still a well-formed frame.
    auto bytes = scmd::encode(f);
    if (fault->kind == FaultKind::BadCrc) bytes.back() ^= 0xFF;
    // The log gets the whole reply, even where the host receives just a part of it.
    log_->add(Direction::Out, road_, bytes, note);
    if (fault->kind == FaultKind::Unplug) {
        // By default nothing is sent; a parameter of 5 lets the first five bytes out before the
        // logger goes away.
        size_t keep = std::min(bytes.size(), size_t(fault->paramOr(0)));
        if (keep) out.emplace_back(bytes.begin(), bytes.begin() + long(keep));
        model_->unplug();
        return;
    }
    if (fault->kind == FaultKind::Split) {
        // A 20-byte reply is sent as 3 and 17 bytes by default. A split at 0 or past the end
        // leaves one piece, as empty pieces are not sent.
        size_t k = std::min(bytes.size(), size_t(fault->paramOr(3)));
        if (k) out.emplace_back(bytes.begin(), bytes.begin() + long(k));
        if (k < bytes.size()) out.emplace_back(bytes.begin() + long(k), bytes.end());
        return;
    }
    out.push_back(std::move(bytes));
}

// Writes the table without the lock, which is fine because the constructor calls it before another
// thread can have the device.
void ScmdDevice::installStandardHandlers() {
    auto model = model_;  // handlers keep the model alive, also when copied out

    // Device code, serial number and firmware texts (20 data bytes).
    handlers_[0x35] = [m = model](const ScmdRequest&) {
        std::vector<uint8_t> d(20, 0);
        qx::bytes::putLe16(d.data(), m->deviceCode());
        qx::bytes::putLe32(d.data() + 4, m->serial());
        auto fw = m->firmware();
        // Takes four characters of each text, to [8], [12] and [16]; a text must therefore have at
        // least four.
        for (size_t i = 0; i < 3; ++i) std::copy(fw[i].begin(), fw[i].begin() + 4, d.begin() + long(8 + 4 * i));
        return ScmdReply::ack(std::move(d));
    };

    // Names: sub 0 reads (with or without data bytes): 26 + 16 + 16 + 16 bytes of UTF-8.
    handlers_[0x56] = [m = model](const ScmdRequest& rq) {
        if (rq.sub != 0) return ScmdReply::withStatus(scmd::kNak);
        Names n = m->names();
        std::vector<uint8_t> d;
        appendField(d, n.devName, 26);
        appendField(d, n.groupName, 16);
        appendField(d, n.chanName1, 16);
        appendField(d, n.chanName2, 16);
        return ScmdReply::ack(std::move(d));
    };

    // The settings-write session: sub 0x1B opens, sub 0x00 closes.
    handlers_[0x50] = [m = model](const ScmdRequest& rq) {
        if (rq.sub != 0x1B && rq.sub != 0x00) return ScmdReply::withStatus(scmd::kNak);
        // The flag is kept in the model, where the write command 0x6C looks for it.
        m->setSettingsSessionOpen(rq.sub == 0x1B);
        return ScmdReply::ack();
    };

    // Settings read: sub = block number, 256 bytes.
    handlers_[0x6D] = [m = model](const ScmdRequest& rq) {
        // Block 2 covers 0x200 to 0x2FF; the widening keeps the product in 32 bits.
        return ScmdReply::ack(m->readMemory(uint32_t(rq.sub) * kBlock, kBlock));
    };

    // Settings write: sub 0x1B, data = address (u16 LE) and the bytes to store;
    // refused outside a settings-write session.
    handlers_[0x6C] = [m = model](const ScmdRequest& rq) {
        // The form is tested before the session, so a malformed write gets a NAK even when none is
        // open.
        if (rq.sub != 0x1B || rq.data.size() < 2) return ScmdReply::withStatus(scmd::kNak);
        if (!m->settingsSessionOpen()) return ScmdReply::withStatus(scmd::kRefused);
        // The data 00 0C and three more bytes stores those three from 0x0C00 on.
        m->writeMemory(qx::bytes::le16(rq.data.data()), rq.data.data() + 2, rq.data.size() - 2);
        return ScmdReply::ack();
    };
}

}  // namespace qx::sim
