#include "sim/frame_log.h"

#include "platform/bytes/bytes.h"

namespace qx::sim {

void FrameLog::add(Direction d, std::string road, std::vector<uint8_t> bytes, std::string note) {
    LoggedFrame f{d, std::move(road), std::move(bytes), std::move(note)};
    std::function<void(const LoggedFrame&)> sink;
    {
        std::lock_guard lock(m_);
        frames_.push_back(f);
        sink = sink_;
    }
    if (sink) sink(f);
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

}  // namespace qx::sim
