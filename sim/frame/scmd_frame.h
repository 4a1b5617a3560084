#pragma once
// The Scmd frame as the logger sees it:
//   [0] SOH 0x01, [1] command, [2] sub-command (request) or status (reply),
//   [3..4] data length n (LE), [5..] n data bytes, then the CRC-16/XMODEM of
//   bytes 0 .. 4+n, high byte first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx::sim::scmd {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kRecording = 0x09;
constexpr uint8_t kRefused = 0x0F;
constexpr uint8_t kBusy = 0x13;
constexpr uint8_t kNak = 0x15;
constexpr size_t kHead = 5;
constexpr size_t kCrc = 2;
// Longest data a logger takes in one frame; a longer length field is noise.
constexpr size_t kMaxData = 0x2000;

struct Frame {
    uint8_t command = 0;
    uint8_t subOrStatus = 0;
    std::vector<uint8_t> data;
};

// Whole frame with its CRC.
std::vector<uint8_t> encode(const Frame& f);

// Result of looking at the front of a byte buffer.
struct Parse {
    enum Kind { kIncomplete, kGarbage, kBadCrc, kFrame } kind = kIncomplete;
    size_t consumed = 0;  // bytes to drop from the front (garbage or one frame)
    Frame frame;          // kFrame and kBadCrc
};
Parse parse(const uint8_t* p, size_t n);

}  // namespace qx::sim::scmd
