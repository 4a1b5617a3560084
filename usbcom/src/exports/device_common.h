#pragma once
// The one-exchange bodies that most device exports share: a vendor-USB request
// on a link of its own, and one Scmd frame on a port opening of its own.
#include <array>
#include <cstdint>
#include <span>

#include "usbcom/src/checks.h"
#include "usbcom/src/model.h"
#include "usbcom/src/serial.h"
#include "usbcom/src/vendor.h"

namespace qx::usbcom::device {

// The four zero data bytes that many Scmd requests carry.
inline constexpr std::array<uint8_t, 4> kNoParams{};

// A request for command with its parameter length and parameters.
struct VendorParams {
    uint16_t length = 0;
    std::array<uint8_t, kParamSize> bytes{};
};

// Opens the serial's link, sends command with params, checks the response and
// returns it; data, when given, receives the data packet (phase 2).
UsbPacket vendorCommand(uint32_t serial, uint8_t command, unsigned timeoutSeconds, const VendorParams& params = {},
                        Block64* data = nullptr);

// One Scmd frame on the serial's port: the reply's data go to the zeroed reply
// buffer; returns their count (0 for an empty reply). Throws the code.
int serialCommand(uint32_t serial, uint8_t command, uint8_t sub, std::span<const uint8_t> data,
                  std::span<uint8_t> reply, unsigned timeoutSeconds, Secrecy secrecy = Secrecy::Open);
// A frame whose reply carries nothing the caller uses: the exchange's result.
inline int serialSend(uint32_t serial, uint8_t command, uint8_t sub, std::span<const uint8_t> data,
                      unsigned timeoutSeconds, Secrecy secrecy = Secrecy::Open) {
    std::array<uint8_t, 64> reply;
    return serialCommand(serial, command, sub, data, reply, timeoutSeconds, secrecy);
}

// The checks of an export of one transport: the model, then time-out and serial.
inline void serialOnly(uint32_t serial, unsigned timeoutSeconds) {
    requireSerialModel(serial);
    checkSerialAndTimeout(serial, timeoutSeconds);
}
inline void vendorOnly(uint32_t serial, unsigned timeoutSeconds) {
    requireVendorModel(serial);
    checkSerialAndTimeout(serial, timeoutSeconds);
}

// A two-packet write of command on an open link: [4..5] = 1, [8..9] =
// paramLength, firstParams from [12], second as the second packet.
void vendorTwoPacketWrite(VendorLink& link, uint8_t command, uint16_t paramLength,
                          std::span<const uint8_t> firstParams, std::span<const uint8_t> second, int gapMs,
                          unsigned timeoutSeconds);

// A read on either road. USB-serial: one frame (sub-command 0) whose reply, at
// most N bytes, goes to fromSerial; an empty reply or a failure is returned as
// is and the outputs stay untouched. Vendor USB: one exchange whose response
// goes to fromVendor.
template <size_t N, class FromSerial, class FromVendor>
int readOnEitherRoad(uint32_t serial, uint8_t command, std::span<const uint8_t> data, unsigned timeoutSeconds,
                     FromSerial&& fromSerial, FromVendor&& fromVendor) {
    if (IsSerialModel(serial)) {
        std::array<uint8_t, N> reply;
        int n = serialCommand(serial, command, 0, data, reply, timeoutSeconds);
        if (n <= 0) return n;
        fromSerial(reply);
        return 0;
    }
    fromVendor(vendorCommand(serial, command, timeoutSeconds));
    return 0;
}

}  // namespace qx::usbcom::device
