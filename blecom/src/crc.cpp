/*
 * Gives frames their two check values, both 0 for n = 0.
 */
#include "blecom/src/crc.h"

#include "platform/bytes/crc16.h"

namespace corvane::com {

uint16_t calcCrc16(const uint8_t* data, size_t n) { return qx::bytes::crc16Xmodem(data, n); }

uint16_t calcSum16(const uint8_t* data, size_t n) {
    uint16_t sum = 0;
    // 0xFFFF plus 0x02 wraps to 0x0001.
    for (size_t i = 0; i < n; ++i) sum = uint16_t(sum + data[i]);
    return sum;
}

}  // namespace corvane::com
