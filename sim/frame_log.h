#pragma once
// Every frame or packet that enters or leaves a simulated logger, in order, with
// its direction. text() gives one line per entry for golden-byte tests:
//   "in  scmd 01 35 00 04 00 00 00 00 00 1C 0A"
//   "out scmd 01 35 06 14 00 ..."
//   "in  scmd 00 (discarded)"
// Shared by the front ends of one logger; thread-safe.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qx::sim {

enum class Direction { In, Out };

struct LoggedFrame {
    Direction direction = Direction::In;
    std::string road;  // "scmd", "vendor", or a front end's own name
    std::vector<uint8_t> bytes;
    std::string note;  // empty, or why the bytes were not a frame / what was done to them
};

class FrameLog {
public:
    void add(Direction d, std::string road, std::vector<uint8_t> bytes, std::string note = {});
    std::vector<LoggedFrame> frames() const;
    // The bytes of the entries of one direction, in order.
    std::vector<std::vector<uint8_t>> bytes(Direction d) const;
    std::string text() const;
    void clear();
    // Called with each new entry (velk-sim prints them as they happen).
    void setSink(std::function<void(const LoggedFrame&)> sink);

    static std::string line(const LoggedFrame& f);

private:
    mutable std::mutex m_;
    std::vector<LoggedFrame> frames_;
    std::function<void(const LoggedFrame&)> sink_;
};

}  // namespace qx::sim
