#pragma once
// Wire of the simulator back end: one Unix stream socket per simulated logger;
// the host connects at open and disconnects at close. Every message is a 12-byte
// head and a payload:
//   [0] type, [1] 0, [2..3] payload length (LE), [4..7] tag (LE), [8..11] argument (LE)
// Host to logger: kOut (a packet the host sends; argument 0), kIn (asks for one
// packet; argument = phase; tag numbers the request), kVendor (argument = request).
// Logger to host: kReady (first message of a connection: the device is the
// host's until it disconnects; a logger already held closes the connection
// instead), kPacket (answers the kIn with the same tag; the payload is the packet
// as the logger sends it, of any length). A logger that stays silent sends
// nothing; a late kPacket carries an old tag and is dropped by the host.
#include <cstdint>
#include <cstring>
#include <vector>

namespace qx::vendorusb::wire {

enum Type : uint8_t { kOut = 0x01, kIn = 0x02, kVendor = 0x03, kPacket = 0x81, kReady = 0x82 };
constexpr size_t kHead = 12;
constexpr size_t kMaxPayload = 0xFFFF;

struct Message {
    uint8_t type = 0;
    uint32_t tag = 0;
    uint32_t arg = 0;
    std::vector<uint8_t> payload;
};

inline std::vector<uint8_t> encode(const Message& m) {
    std::vector<uint8_t> out(kHead + m.payload.size());
    size_t n = m.payload.size();
    out[0] = m.type;
    out[1] = 0;
    out[2] = uint8_t(n);
    out[3] = uint8_t(n >> 8);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = uint8_t(m.tag >> (8 * i));
        out[8 + i] = uint8_t(m.arg >> (8 * i));
    }
    if (n) std::memcpy(out.data() + kHead, m.payload.data(), n);
    return out;
}

// Takes one whole message off the front of buf; false while it is incomplete.
inline bool decode(std::vector<uint8_t>& buf, Message& m) {
    if (buf.size() < kHead) return false;
    size_t n = size_t(buf[2]) | size_t(buf[3]) << 8;
    if (buf.size() < kHead + n) return false;
    m.type = buf[0];
    m.tag = uint32_t(buf[4]) | uint32_t(buf[5]) << 8 | uint32_t(buf[6]) << 16 | uint32_t(buf[7]) << 24;
    m.arg = uint32_t(buf[8]) | uint32_t(buf[9]) << 8 | uint32_t(buf[10]) << 16 | uint32_t(buf[11]) << 24;
    m.payload.assign(buf.begin() + kHead, buf.begin() + long(kHead + n));
    buf.erase(buf.begin(), buf.begin() + long(kHead + n));
    return true;
}

}  // namespace qx::vendorusb::wire
