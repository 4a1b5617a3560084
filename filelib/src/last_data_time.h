#pragma once
// Time of the newest downloaded reading of a newer-generation logger, from its
// 128-byte recorded-data header.
#include <cstdint>

namespace corvane::file {

constexpr int kHeaderSize = 128;

// Unix time of the newest of `downloadedBytes` bytes of readings (4 per reading)
// read at `now` from a logger with this header. Unsigned 32-bit, wrapping.
uint32_t LastDataUnixtime(uint32_t now, const uint8_t (&header)[kHeaderSize], uint32_t downloadedBytes);

}  // namespace corvane::file
