#pragma once
// Finding loggers: counting the candidate COM ports, and identifying the logger
// at an enumeration index and entering it in the connection table.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qx::usbcom {

constexpr int kPortCount = 256;

// Flags the COM ports (flags[i] for port i+1) of the maker's USB identifier
// that open or are busy; returns their number.
int EnumSerialPorts(uint8_t flags[kPortCount]);

// What an identification delivers.
struct MachineInfo {
    uint32_t serial = 0;
    uint16_t deviceCode = 0;
    std::array<uint8_t, 26> devName{};  // 16 bytes used over vendor USB, 26 over USB-serial
    size_t devNameWidth = 16;
    std::array<uint8_t, 16> groupName{};
};

// The body of the enumeration export after the busy event is held: the logger
// at index, registered. Throws the code on failure.
MachineInfo identifyAt(int index, unsigned timeoutSeconds);

// The identifier text of the maker's USB devices, "%04x-%04x".
const char* makerUsbId();

}  // namespace qx::usbcom
