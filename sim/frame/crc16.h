#pragma once
// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
#include <cstddef>
#include <cstdint>

namespace qx::sim {

inline uint16_t crc16Xmodem(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(p[i]) << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

}  // namespace qx::sim
