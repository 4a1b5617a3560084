#pragma once
// Check values of the frames: CRC-16/XMODEM (polynomial 0x1021, initial 0, no
// reflection, no final XOR) and the wrapping 16-bit byte sum.
#include <cstddef>
#include <cstdint>

namespace corvane::com {

uint16_t calcCrc16(const uint8_t* data, size_t n);
uint16_t calcSum16(const uint8_t* data, size_t n);

}  // namespace corvane::com
