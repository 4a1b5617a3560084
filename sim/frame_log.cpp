/*
 * Keeps every entry in order under one mutex and passes each new one to two callbacks. add stores
 * the whole frame, then gives the observer the same whole entry and the sink the copy that forSink
 * may have shortened. Both callbacks run after the lock is released, so they may call back into
 * the log without a deadlock.
 */
#include "sim/frame_log.h"

#include "platform/bytes/bytes.h"

namespace qx::sim {

namespace {

constexpr size_t kScmdHead = 5;

bool isScmdFrame(const std::vector<uint8_t>& b) { return b.size() >= kScmdHead && (b[0] == 0x01 || b[0] == 0x02); }

}  // namespace

LoggedFrame FrameLog::forSink(const LoggedFrame& f) {
    if (!isScmdFrame(f.bytes)) return f;
    const uint8_t cmd = f.bytes[1];
    bool secret = cmd == 0x75 || cmd == 0x76 || cmd == 0x9F || cmd == 0xCA || cmd == 0xCF;
    // The first two data bytes are the address, low byte first: 00 02 gives 0x0200, the lowest one
    // hidden. A shorter write has no address to test.
    if (cmd == 0x6C && f.bytes.size() >= kScmdHead + 2) {
        const unsigned address = f.bytes[5] | (f.bytes[6] << 8);
        secret |= address >= 0x0200 && address <= 0x04FF;
    }
    // A reply has its status where the request had the sub-command, so it cannot tell which block
    // it answers. The request's block is remembered for it, which relies on entries being added in
    // the order they happen.
    if (cmd == 0x6D) {
        if (f.direction == Direction::In) {
            lastInSecretBlock_ = f.bytes[2] >= 2 && f.bytes[2] <= 4;
            secret = false;
        } else {
            secret = lastInSecretBlock_;
        }
    }
    if (!secret) return f;
    LoggedFrame head = f;
    // The head keeps its length field, so the printed line still tells how many data bytes were
    // left out.
    head.bytes.resize(kScmdHead);
    head.note = f.note.empty() ? "data not shown" : f.note + ", data not shown";
    return head;
}

void FrameLog::add(Direction d, std::string road, std::vector<uint8_t> bytes, std::string note) {
    LoggedFrame f{d, std::move(road), std::move(bytes), std::move(note)};
    std::function<void(const LoggedFrame&)> sink;
    std::function<void(const LoggedFrame&)> observer;
    LoggedFrame shown;
    {
        std::lock_guard lock(m_);
        frames_.push_back(f);
        // Copies of the callbacks let setSink or setObserver replace one while the old one is
        // still running.
        sink = sink_;
        observer = observer_;
        shown = forSink(f);
    }
    if (observer) observer(f);
    if (sink) sink(shown);
}

std::vector<LoggedFrame> FrameLog::frames() const {
    std::lock_guard lock(m_);
    return frames_;
}

std::vector<std::vector<uint8_t>> FrameLog::bytes(Direction d) const {
    std::lock_guard lock(m_);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : frames_)
        if (f.direction == d) out.push_back(f.bytes);
    return out;
}

std::string FrameLog::line(const LoggedFrame& f) {
    std::string s = f.direction == Direction::In ? "in  " : "out ";
    s += f.road;
    if (!f.bytes.empty()) s += " " + qx::bytes::hex(f.bytes);
    if (!f.note.empty()) s += " (" + f.note + ")";
    return s;
}

std::string FrameLog::text() const {
    std::lock_guard lock(m_);
    std::string s;
    for (const auto& f : frames_) s += line(f) + "\n";
    return s;
}

void FrameLog::clear() {
    std::lock_guard lock(m_);
    frames_.clear();
}

void FrameLog::setSink(std::function<void(const LoggedFrame&)> sink) {
    std::lock_guard lock(m_);
    sink_ = std::move(sink);
}

void FrameLog::setObserver(std::function<void(const LoggedFrame&)> observer) {
    std::lock_guard lock(m_);
    observer_ = std::move(observer);
}

}  // namespace qx::sim
