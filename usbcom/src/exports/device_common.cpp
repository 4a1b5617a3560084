/*
 * Builds and runs requests to a logger: vendorCommand and serialCommand open a link or port for
 * the one exchange they make, while vendorTwoPacketWrite works on a link its caller has already
 * opened.
 */
#include "usbcom/src/exports/device_common.h"

#include <algorithm>

namespace qx::usbcom::device {

UsbPacket vendorCommand(uint32_t serial, uint8_t command, unsigned timeoutSeconds, const VendorParams& params,
                        Block64* data) {
    VendorLink link = VendorLink::open(serial);
    UsbPacket rq = link.request(command);
    rq.setParamLength(params.length);
    // The whole array is copied, not just the first params.length bytes, so bytes past the length
    // reach the packet as zeros unless the caller set them.
    std::copy(params.bytes.begin(), params.bytes.end(), rq.params());
    if (data) return link.exchangeWithData(rq, *data, timeoutSeconds);
    return link.exchange(rq, timeoutSeconds);
}

void vendorTwoPacketWrite(VendorLink& link, uint8_t command, uint16_t paramLength,
                          std::span<const uint8_t> firstParams, std::span<const uint8_t> second, int gapMs,
                          unsigned timeoutSeconds) {
    UsbPacket first = link.request(command);
    first.setFollowing(1);
    first.setParamLength(paramLength);
    // Longer input is cut to the packet's parameter area without an error; shorter input leaves
    // the remaining parameters as request() made them.
    std::copy_n(firstParams.begin(), std::min(firstParams.size(), kParamSize), first.params());
    Block64 packet{};
    std::copy_n(second.begin(), std::min(second.size(), kPacketSize), packet.begin());
    link.exchangeTwoPacket(first, packet, gapMs, timeoutSeconds);
}

int serialCommand(uint32_t serial, uint8_t command, uint8_t sub, std::span<const uint8_t> data,
                  std::span<uint8_t> reply, unsigned timeoutSeconds, Secrecy secrecy) {
    SerialPort port = openSessionPort(serial);
    return port.exchange(command, sub, data, reply, timeoutSeconds, secrecy);
}

}  // namespace qx::usbcom::device
