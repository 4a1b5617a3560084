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
    virtual int vendorRequest(int request) = 0;
};

// What enumeration found at one index; opens a Device on demand.
class Slot {
public:
    virtual ~Slot() = default;
    virtual std::unique_ptr<Device> open(int* result) = 0;
    // The request of VendReq, also when the device is not open.
    virtual int vendorRequestClosed(int request) = 0;
};

// Real loggers on the USB bus with the maker's vendor and product id.
std::vector<std::shared_ptr<Slot>> enumerateUsb();
// Simulated loggers: the present sockets among the paths of QXVELK_SIM_DEVICES.
std::vector<std::shared_ptr<Slot>> enumerateSim(const char* list);

}  // namespace qx::vendorusb
