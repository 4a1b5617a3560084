#pragma once
// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection), the check of the
// Scmd frame on every road that carries it.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qx::bytes {

namespace detail {
constexpr std::array<uint16_t, 256> makeCrc16XmodemTable() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i << 8);
        for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
        t[size_t(i)] = c;
    }
    return t;
}
inline constexpr auto kCrc16XmodemTable = makeCrc16XmodemTable();
}  // namespace detail

inline uint16_t crc16Xmodem(const uint8_t* data, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = uint16_t((crc << 8) ^ detail::kCrc16XmodemTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

}  // namespace qx::bytes
