#pragma once
// The model code inside a serial number and the transport it selects.
#include <cstdint>
#include <initializer_list>

namespace qx::usbcom {

// Bits 17 to 23 of the serial number; bit 16 belongs to no model.
constexpr int modelCode(uint32_t serial) { return int((serial >> 17) & 0x7F); }

constexpr bool isModel(uint32_t serial, std::initializer_list<int> codes) {
    for (int c : codes)
        if ((serial & 0xFE0000u) == (uint32_t(c) << 17)) return true;
    return false;
}

// 1 for the loggers reached over USB-serial (Scmd frames), 0 for every other
// code, listed or not: those take the vendor-USB path.
constexpr int IsSerialModel(uint32_t serial) { return isModel(serial, {29, 30, 31, 85, 86, 87}) ? 1 : 0; }

// The loggers whose names are stored as UTF-8 although they talk vendor USB.
constexpr bool hasUtf8Names(uint32_t serial) { return isModel(serial, {26, 27, 28}); }

}  // namespace qx::usbcom
