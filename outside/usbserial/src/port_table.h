#pragma once
// Which port number leads to which terminal device. Kept apart from the flat
// exports so the numbering rule can be tested on a made-up sysfs tree.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qx::usbserial {

struct UsbId {
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};

// "%04x-%04x" (upper-case digits accepted too); nothing when malformed.
std::optional<UsbId> parseUsbId(const char* text);

// The maker's identifier, a build setting.
UsbId makerId();

// Real ports: every ttyACM<k> under sysfsRoot/class/tty whose USB device carries id
// is port k+1 (the kernel keeps that number while the device stays attached).
std::map<int, std::string> realPorts(const std::string& sysfsRoot, const std::string& devRoot, UsbId id);

// Simulated ports from a QXKOBAL_SIM_PORTS value ("N=PATH,N=PATH"); malformed items
// and numbers outside 1..256 are skipped.
std::map<int, std::string> simPorts(const char* list);

// Real ports first; a simulated port whose number a real port already has is dropped.
// Simulated ports belong to the maker's identifier only.
std::map<int, std::string> allPorts(UsbId id);

}  // namespace qx::usbserial
