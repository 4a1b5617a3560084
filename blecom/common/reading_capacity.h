#pragma once
// How many readings a logger's memory holds, per channel: 30000 for the newer
// generation and its second revision (model codes 29-31 and 85-87, the USB-serial
// and Bluetooth LE loggers), 8000 for every other model. No download of a logger
// holds more, so this is what a download's arrays need room for, and the most a
// library ever writes into them, whatever a logger announces.
#include <cstdint>

inline constexpr uint32_t kNewerReadingCapacity = 30000;
inline constexpr uint32_t kOlderReadingCapacity = 8000;

constexpr bool isNewerGenerationSerial(uint32_t serial) {
    const uint32_t code = (serial >> 17) & 0x7F;
    return (code >= 29 && code <= 31) || (code >= 85 && code <= 87);
}

constexpr uint32_t readingCapacity(uint32_t serial) {
    return isNewerGenerationSerial(serial) ? kNewerReadingCapacity : kOlderReadingCapacity;
}
