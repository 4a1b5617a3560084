#pragma once
// Test support: the road a test's simulated vendor-USB loggers are reached on,
// chosen by QX_TEST_VENDOR_ROAD: "socket" (the default: the transport's socket
// back end, the sockets listed in QXVELK_SIM_DEVICES) or "libusb" (the
// transport's libusb back end over the libusb stand-in, which the test loads in
// place of the system's libusb; the loggers are its devices). Either way the
// logger's own vendor-USB front end answers, unchanged.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/host/socket_host.h"
#include "sim/vendor/vendor_device.h"

namespace qx::sim::testing {

enum class VendorRoad { Socket, Libusb };

// From QX_TEST_VENDOR_ROAD; throws std::runtime_error for an unknown name, and
// for "libusb" when the stand-in is not loaded.
VendorRoad vendorRoadFromEnvironment();
const char* vendorRoadName(VendorRoad road);

// The shapes of the stand-in's next transfers (usb_standin.h).
enum class UsbShape { Zlp = 1, Babble = 2, Partial = 3, StallIn = 4, StallOut = 5 };

// The libusb stand-in's bookkeeping: all zero once the transport let go of libusb.
struct StandinCounts {
    int contexts = 0, devices = 0, handles = 0, claims = 0, transfers = 0, configs = 0;
    bool operator==(const StandinCounts&) const = default;
};
// The maker's USB identifiers the transport was built with.
uint16_t makerVendorId();
uint16_t makerProductId();
// True when the stand-in is loaded in this process.
bool standinLoaded();
StandinCounts standinCounts();
void standinSetHotplug(bool on);

// Another maker's device on the stand-in's bus, for as long as it lives: the
// transport must neither list nor open it.
class ForeignUsbDevice {
public:
    ForeignUsbDevice(uint16_t vendor, uint16_t product, uint8_t port);
    ~ForeignUsbDevice();
    ForeignUsbDevice(const ForeignUsbDevice&) = delete;
    ForeignUsbDevice& operator=(const ForeignUsbDevice&) = delete;
    int touches() const;  // transfers and requests that reached it

    struct Counter;

private:
    int id_ = -1;
    std::unique_ptr<Counter> counter_;
};

// One simulated logger attached on a road, with its cable: unplug() pulls it
// (the socket goes, or the stand-in's device leaves the bus), plug() puts it back
// as a new attachment at the same place (socket path, or USB bus and port).
class VendorAttachment {
public:
    // port: the stand-in's USB port (bus 1), inPacketSize the wMaxPacketSize of
    // its bulk IN endpoint (64 at full speed, 512 at high speed); socketPath:
    // where the socket goes.
    VendorAttachment(VendorRoad road, std::shared_ptr<VendorDevice> device, std::string socketPath, uint8_t port,
                     int inPacketSize = 64);
    ~VendorAttachment();
    VendorAttachment(const VendorAttachment&) = delete;
    VendorAttachment& operator=(const VendorAttachment&) = delete;

    void unplug();
    void plug();
    bool plugged() const { return plugged_; }
    VendorRoad road() const { return road_; }
    const std::string& socketPath() const { return path_; }
    VendorDevice& device() { return *device_; }
    // libusb road only: shape the stand-in's next transfers (false on the socket road).
    bool shape(UsbShape s, int param = 0);
    // libusb road only: the control transfers the device was sent ("TT RR VVVV IIII LLLL" lines).
    std::string controlLog() const;

    struct Link;

private:
    VendorRoad road_;
    std::shared_ptr<VendorDevice> device_;
    std::string path_;
    uint8_t port_;
    int inPacketSize_;
    bool plugged_ = false;
    std::unique_ptr<SocketHost> socket_;
    std::unique_ptr<Link> link_;
    int standinId_ = -1;
};

// The QXVELK_SIM_DEVICES value for a set of attachments: their socket paths on
// the socket road, empty on the libusb road.
std::string simDevicesFor(const std::vector<const VendorAttachment*>& attachments);

}  // namespace qx::sim::testing
