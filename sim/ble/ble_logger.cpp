/*
 * Plays the Bluetooth side of a simulated logger on top of a shared ScmdDevice. Written bytes
 * gather in in_ until whole frames can be cut out; answer then applies faults and the passcode
 * gate, lets the device reply, and sends the reply back as notifications of chosen sizes. The
 * passcode belongs to the device model, while being authenticated belongs to one connection and is
 * reset on connect and disconnect. m_ guards the buffers, faults and settings, and is released
 * before the link, the hook or the device's command handling is called.
 */
#include "sim/ble/ble_logger.h"

#include <algorithm>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "sim/frame/scmd_frame.h"

namespace qx::sim {

namespace {

constexpr uint8_t kCmdAuth = 0x76;
constexpr const char* kRoad = "ble";

}  // namespace

const qx::ble::Uuid& bleServiceUuid() {
    static const qx::ble::Uuid u = *qx::ble::Uuid::parse("6E400001-B5A3-F393-E0A9-E50E24DCCA42");
    return u;
}

const qx::ble::Uuid& bleStreamUuid() {
    static const qx::ble::Uuid u = *qx::ble::Uuid::parse("6E400008-B5A3-F393-E0A9-E50E24DCCA42");
    return u;
}

BleLogger::BleLogger(std::shared_ptr<ScmdDevice> device, BleLoggerConfig config)
    : device_(std::move(device)), config_(std::move(config)) {
    // A zero in the config leaves the device's own passcode as it is.
    if (config_.passcode != 0) setPasscode(config_.passcode);
    // The passcode command exists only on this road.
    device_->setHandler(kCmdAuth, [this](const ScmdRequest& rq) {
        // The data must be the passcode as four little-endian bytes. A wrong length leaves the
        // authentication state alone, whereas a wrong value also cancels an earlier success.
        if (rq.data.size() != 4) return ScmdReply::withStatus(scmd::kNak);
        if (qx::bytes::le32(rq.data.data()) != passcode()) {
            authenticated_ = false;
            return ScmdReply::withStatus(scmd::kRefused);
        }
        authenticated_ = true;
        return ScmdReply::ack();
    });
}

// The handler captures this, and the shared device may outlive this object, so it must be removed
// here.
BleLogger::~BleLogger() { device_->setHandler(kCmdAuth, {}); }

uint32_t BleLogger::serial() const { return device_->model().serial(); }

// Zero switches the protection off. A link that is already authenticated stays so, since the flag
// is not touched.
void BleLogger::setPasscode(uint32_t passcode) {
    // As on the logger: a passcode set is a protection on.
    device_->model().device().setPasscode(passcode);
    device_->model().device().setPassLock(passcode != 0);
}

uint32_t BleLogger::passcode() const { return device_->model().device().passcode(); }

// The sizes are not used up: answer starts again from the first one for each request.
void BleLogger::setNotifySplit(std::vector<size_t> sizes) {
    std::lock_guard lock(m_);
    split_ = std::move(sizes);
}

void BleLogger::addFault(const BleFault& f) {
    std::lock_guard lock(m_);
    faults_.push_back(f);
}

void BleLogger::clearFaults() {
    std::lock_guard lock(m_);
    faults_.clear();
}

void BleLogger::setAdvertising(bool on) {
    std::lock_guard lock(m_);
    advertising_ = on;
}

void BleLogger::setReachable(bool on) {
    std::lock_guard lock(m_);
    reachable_ = on;
}

void BleLogger::dropLink() {
    qx::ble::PeripheralLink* link;
    {
        std::lock_guard lock(m_);
        link = link_;
    }
    // onDisconnect takes m_ itself, so drop is called after the lock is released.
    if (link) link->drop();
}

// Sends the piece as one notification, past the split sizes and faults, and returns false when no
// link is up.
bool BleLogger::sendUnasked(std::vector<uint8_t> piece) {
    qx::ble::PeripheralLink* link;
    {
        std::lock_guard lock(m_);
        link = link_;
    }
    if (!link) return false;
    // The log entry must come first, because notify is handed the moved piece.
    device_->log().add(Direction::Out, kRoad, piece, "unasked");
    link->notify(bleStreamUuid(), std::move(piece));
    return true;
}

void BleLogger::setRequestHook(std::function<void(uint8_t, uint8_t)> hook) {
    std::lock_guard lock(m_);
    hook_ = std::move(hook);
}

std::vector<std::vector<uint8_t>> BleLogger::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}

std::vector<size_t> BleLogger::writeSizes() const {
    std::lock_guard lock(m_);
    return writeSizes_;
}

// The company id fills bytes 0 and 1 and the serial bytes 2 to 5, both little-endian, which puts
// the input type at byte 6; the rest is zero up to kPayloadSize.
std::vector<uint8_t> BleLogger::payload() const {
    std::vector<uint8_t> p;
    qx::bytes::appendLe16(p, config_.companyId);
    qx::bytes::appendLe32(p, serial());
    p.push_back(config_.inputType);                                    // byte 6
    p.push_back(0x00);                                                 // byte 7
    p.push_back(passcode() != 0 ? kPasscodeRequiredBit : uint8_t(0));  // byte 8
    p.resize(kPayloadSize, 0x00);
    return p;
}

std::vector<qx::ble::Advertisement> BleLogger::advertise() {
    {
        std::lock_guard lock(m_);
        if (!advertising_) return {};
    }
    if (!device_->model().plugged()) return {};
    const std::vector<uint8_t> p = payload();
    qx::ble::Advertisement ad;
    ad.rssi = config_.rssi;
    ad.manufacturer = config_.sectionsBefore;
    // The first two payload bytes become the section's company id and leave the data, so payload
    // byte 8 is found at data index 6. Configured sections come before this one.
    ad.manufacturer.push_back({qx::bytes::le16(p.data()), std::vector<uint8_t>(p.begin() + 2, p.end())});
    std::vector<qx::ble::Advertisement> out{ad};
    if (!config_.localName.empty()) {
        qx::ble::Advertisement response;  // the scan response carries the name only
        response.rssi = config_.rssi;
        response.localName = qx::text::utf8ToUtf16(config_.localName);
        out.push_back(response);
    }
    return out;
}

// Independent of advertising: a logger can be seen and still refuse, or be silent and still
// accept.
bool BleLogger::acceptsConnection() {
    std::lock_guard lock(m_);
    return reachable_ && device_->model().plugged();
}

std::vector<qx::ble::GattServiceDef> BleLogger::gattServices() { return {{bleServiceUuid(), {bleStreamUuid()}}}; }

void BleLogger::onConnect(qx::ble::PeripheralLink& link) {
    std::lock_guard lock(m_);
    link_ = &link;
    // Half a frame left from an earlier link must not be joined to the first bytes of this one.
    in_.clear();
    authenticated_ = false;
    ++connections_;
}

void BleLogger::onDisconnect() {
    std::lock_guard lock(m_);
    link_ = nullptr;
    in_.clear();
    authenticated_ = false;
}

void BleLogger::onSubscribe(const qx::ble::Uuid&) {}

// Write boundaries mean nothing here: a frame may arrive over several writes, and one write may
// hold several frames. An incomplete tail waits in in_ for the next write.
void BleLogger::onWrite(const qx::ble::Uuid& characteristic, const std::vector<uint8_t>& value,
                        qx::ble::WriteMode, qx::ble::PeripheralLink& link) {
    if (characteristic != bleStreamUuid()) return;
    std::vector<std::vector<uint8_t>> frames;
    {
        std::lock_guard lock(m_);
        writeSizes_.push_back(value.size());
        in_.insert(in_.end(), value.begin(), value.end());
        for (;;) {
            // Anything before a start byte is noise or the break (a lone 0x00).
            auto start = std::find(in_.begin(), in_.end(), scmd::kSoh);
            // Without a start byte in the buffer, start is the end and everything is discarded.
            if (start != in_.begin()) {
                device_->log().add(Direction::In, kRoad, std::vector<uint8_t>(in_.begin(), start), "discarded");
                in_.erase(in_.begin(), start);
            }
            if (in_.size() < scmd::kHead) break;
            const size_t length = qx::bytes::le16(&in_[3]);
            // Such a length means this start byte did not open a real frame. Only that byte is
            // dropped, so the search resumes right behind it and a true frame among the following
            // bytes is still found.
            if (length > scmd::kMaxData) {
                in_.erase(in_.begin());
                continue;
            }
            const size_t total = scmd::kHead + length + scmd::kCrc;
            if (in_.size() < total) break;
            frames.emplace_back(in_.begin(), in_.begin() + long(total));
            in_.erase(in_.begin(), in_.begin() + long(total));
        }
    }
    // Answered after the lock is released, because answer and takeFault lock m_ themselves.
    for (const auto& f : frames) answer(f, link);
}

// Takes the first fault in order of adding that fits; a negative command fits any. A positive
// times counts down, so 2 serves two requests and is then erased, while zero or less stays until
// clearFaults. param may be null.
bool BleLogger::takeFault(BleFault::Kind kind, uint8_t command, int* param) {
    std::lock_guard lock(m_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind != kind || (it->command >= 0 && it->command != command)) continue;
        if (param) *param = it->param;
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return true;
    }
    return false;
}

void BleLogger::answer(const std::vector<uint8_t>& frame, qx::ble::PeripheralLink& link) {
    const uint8_t command = frame[1], sub = frame[2];
    std::function<void(uint8_t, uint8_t)> hook;
    {
        std::lock_guard lock(m_);
        requests_.push_back(frame);
        hook = hook_;
    }
    // Runs before the faults are looked up, so a hook can still add one that hits this very
    // request.
    if (hook) hook(command, sub);
    // The device never sees this request, and no reply is sent.
    if (takeFault(BleFault::LinkLoss, command, nullptr)) {
        device_->log().add(Direction::In, kRoad, frame, "link lost");
        link.drop();
        return;
    }
    std::vector<std::vector<uint8_t>> chunks;
    // This holds with passcode 0 as well: the client must first send the passcode command with
    // four zero bytes.
    if (!authenticated_ && command != kCmdAuth) {
        // Nothing but the passcode is taken before the passcode.
        device_->log().add(Direction::In, kRoad, frame, "not authenticated");
        chunks.push_back(scmd::encode({command, scmd::kRefused, {}}));
        device_->log().add(Direction::Out, kRoad, chunks.back());
    } else {
        chunks = device_->receiveChunks(frame.data(), frame.size());
    }
    int dropIndex = -1;
    // -1 matches no piece, so nothing is left out without a fault.
    if (!takeFault(BleFault::DropPiece, command, &dropIndex)) dropIndex = -1;
    std::vector<size_t> split;
    {
        std::lock_guard lock(m_);
        split = split_;
    }
    // Both counters run on across the chunks of a reply, so a piece to drop is numbered within the
    // whole reply.
    size_t planned = 0;
    int index = 0;
    for (const auto& chunk : chunks) {
        for (size_t at = 0; at < chunk.size(); ++index) {
            size_t n = planned < split.size() ? split[planned++] : kNotifySize;
            // At least one byte, so a zero size cannot stall the loop, and never past the chunk's
            // end. Split sizes 3, 0, 100 on a 10-byte chunk give pieces of 3, 1 and 6; dropping
            // index 1 loses the single byte.
            n = std::clamp<size_t>(n, 1, chunk.size() - at);
            std::vector<uint8_t> piece(chunk.begin() + long(at), chunk.begin() + long(at + n));
            at += n;
            if (index == dropIndex) continue;
            link.notify(bleStreamUuid(), std::move(piece));
        }
    }
    // The device may be unplugged by now; the link then goes down only after the reply's pieces
    // were handed over.
    if (!device_->model().plugged()) link.drop();
}

}  // namespace qx::sim
