#pragma once
// One attached logger, whichever road leads to it. Methods return the library's
// codes (QXVELKUCOMEX_ERR_*); the flat exports only pick the device by index.
#include <memory>
#include <string>
#include <vector>

#include "outside/vendorusb/QxVelkUComEx.h"

namespace qx::vendorusb {

class Device {
public:
    virtual ~Device() = default;
    virtual int send(const uint8_t* packet, int length) = 0;
    // Copies at most 64 bytes into buffer; *received is the length the logger sent.
    virtual int receive(uint8_t* buffer, int timeoutSeconds, int* received, int phase) = 0;
    // The abort request (the only one; the exports check the number).
    virtual int vendorRequest() = 0;
};

// One attachment of a logger as enumeration found it; opens a Device on demand.
// It stays the same object while the logger stays attached, and a new one
// (with a new id) stands for it once it was unplugged and plugged in again.
class Slot {
public:
    virtual ~Slot() = default;
    virtual std::unique_ptr<Device> open(int* result) = 0;
    // The abort request, also when the device is not open.
    virtual int vendorRequestClosed() = 0;
    // Where and which attachment: "usb:<bus>-<port path>#<n>" or "sim:<path>#<n>".
    virtual const std::string& id() const = 0;
};

// Real loggers on the USB bus with the maker's vendor and product id, in the
// order of bus and port path.
std::vector<std::shared_ptr<Slot>> enumerateUsb();
// Simulated loggers: the present sockets among the paths of QXVELK_SIM_DEVICES.
std::vector<std::shared_ptr<Slot>> enumerateSim(const char* list);
// Unload: drops every libusb object of the back end and ends libusb. Call after
// every Slot and Device of enumerateUsb() is gone.
void shutdownUsb();

}  // namespace qx::vendorusb
