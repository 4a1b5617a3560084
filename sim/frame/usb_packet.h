#pragma once
// The 64-byte vendor-USB packet as the logger sees it (little-endian fields):
//   [0] command, [1] 0 (1 in log reads), [2] status (response), [4..5] packets that
//   follow, [6..7] sequence number, [8..9] parameter length / byte count,
//   [12..63] parameters or response values.
// A two-packet write carries 1 at [4..5]; its second packet is 64 payload bytes,
// and the parameter length runs on into it (52 + 64 = 116).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bytes/bytes.h"

namespace qx::sim::usb {

constexpr size_t kPacket = 64;
constexpr size_t kValues = 12;  // offset of parameters / response values
constexpr size_t kValueBytes = kPacket - kValues;
constexpr uint8_t kAck = 0x06;

struct Request {
    uint8_t command = 0;
    uint8_t flag = 0;         // [1]
    uint16_t following = 0;   // [4..5]
    uint16_t sequence = 0;    // [6..7]
    uint16_t paramLength = 0; // [8..9]
    std::vector<uint8_t> params;  // from [12], followed by the second packet if any
};

inline Request parseRequest(const uint8_t* p) {
    Request r;
    r.command = p[0];
    r.flag = p[1];
    r.following = qx::bytes::le16(p + 4);
    r.sequence = qx::bytes::le16(p + 6);
    r.paramLength = qx::bytes::le16(p + 8);
    r.params.assign(p + kValues, p + kPacket);
    return r;
}

struct Response {
    uint8_t command = 0;
    uint8_t status = kAck;
    uint16_t following = 0;
    uint16_t sequence = 0;
    uint16_t byteCount = 0;
    std::array<uint8_t, kValueBytes> values{};
};

inline std::vector<uint8_t> encode(const Response& r) {
    std::vector<uint8_t> p(kPacket, 0);
    p[0] = r.command;
    p[2] = r.status;
    qx::bytes::putLe16(p.data() + 4, r.following);
    qx::bytes::putLe16(p.data() + 6, r.sequence);
    qx::bytes::putLe16(p.data() + 8, r.byteCount);
    for (size_t i = 0; i < kValueBytes; ++i) p[kValues + i] = r.values[i];
    return p;
}

}  // namespace qx::sim::usb
