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
    // Called with each new entry (velk-sim prints them as they happen). Frames
    // that carry secrets reach the sink as their head only (start, command,
    // sub-command or status, length): the passcode frames 0x75 and 0x76, the
    // pass-lock query 0x9F, certificate and key chunks 0xCA and 0xCF, settings
    // writes 0x6C into the Wi-Fi sets 0x0200-0x04FF and the replies to reads of
    // those blocks (0x6D sub 2-4). text() and frames() keep every byte for tests.
    void setSink(std::function<void(const LoggedFrame&)> sink);
    // Called with each new entry whole, before the logger answers it: for
    // in-process test hooks that plan a fault on a given request. Never print
    // from it; printing goes through the sink above.
    void setObserver(std::function<void(const LoggedFrame&)> observer);

    static std::string line(const LoggedFrame& f);

private:
    // The entry as the sink gets it (under m_).
    LoggedFrame forSink(const LoggedFrame& f);

    mutable std::mutex m_;
    std::vector<LoggedFrame> frames_;
    std::function<void(const LoggedFrame&)> sink_;
    std::function<void(const LoggedFrame&)> observer_;
    bool lastInSecretBlock_ = false;  // the last request read a Wi-Fi block
};

}  // namespace qx::sim
