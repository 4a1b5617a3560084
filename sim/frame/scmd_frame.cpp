/*
 * Turns a Frame into wire bytes and finds one at the front of a receive buffer. parse keeps no
 * state: the caller holds the buffer, drops `consumed` bytes after each result and calls again,
 * with more input when the kind is kIncomplete.
 */
#include "sim/frame/scmd_frame.h"

#include "sim/frame/crc16.h"

namespace qx::sim::scmd {

std::vector<uint8_t> encode(const Frame& f) {
    std::vector<uint8_t> out;
    out.reserve(kHead + f.data.size() + kCrc);
    out.push_back(kSoh);
    out.push_back(f.command);
    out.push_back(f.subOrStatus);
    out.push_back(uint8_t(f.data.size()));
    out.push_back(uint8_t(f.data.size() >> 8));
    out.insert(out.end(), f.data.begin(), f.data.end());
    uint16_t crc = crc16Xmodem(out.data(), out.size());
    out.push_back(uint8_t(crc >> 8));
    out.push_back(uint8_t(crc));
    return out;
}

Parse parse(const uint8_t* p, size_t n) {
    Parse r;
    if (n == 0) return r;
    if (p[0] != kSoh) {
        // Skip to the next SOH (the host writes a lone 0x00 after a time-out).
        size_t i = 1;
        while (i < n && p[i] != kSoh) ++i;
        r.kind = Parse::kGarbage;
        r.consumed = i;
        return r;
    }
    if (n < kHead) return r;
    size_t len = size_t(p[3]) | size_t(p[4]) << 8;
    // A false SOH costs one byte only, so a real frame that starts among the bytes after it can
    // still be found by the next call.
    if (len > kMaxData) {
        r.kind = Parse::kGarbage;
        r.consumed = 1;
        return r;
    }
    if (n < kHead + len + kCrc) return r;
    r.frame.command = p[1];
    r.frame.subOrStatus = p[2];
    r.frame.data.assign(p + kHead, p + kHead + len);
    uint16_t want = crc16Xmodem(p, kHead + len);
    uint16_t got = uint16_t(p[kHead + len] << 8 | p[kHead + len + 1]);
    r.kind = want == got ? Parse::kFrame : Parse::kBadCrc;
    // A bad CRC drops the whole frame too. With 4 data bytes that is 5 + 4 + 2 = 11 bytes.
    r.consumed = kHead + len + kCrc;
    return r;
}

}  // namespace qx::sim::scmd
