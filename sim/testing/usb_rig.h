#pragma once
// Test support: simulated loggers reached through the real transports. The rig
// serves two loggers in this process, one on each USB road (a vendor-USB logger
// on a local socket, a USB-serial logger on a pty); the child runs velk-sim in a
// process of its own. Both point this process's transports at their loggers
// (QXVELK_SIM_DEVICES, QXKOBAL_SIM_PORTS) for their lifetime.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/launch.h"
#include "sim/testing/vendor_road.h"

namespace qx::sim::testing {

// The names the rig's loggers carry (the device name, then the group name).
inline constexpr const char* kRigVendorName = "第一倉庫";
inline constexpr const char* kRigVendorGroup = "棚A";
inline constexpr const char* kRigSerialName = "温度計・二階";
inline constexpr const char* kRigSerialGroup = "グループ";
// The USB-serial logger's port number.
inline constexpr int kRigSerialPort = kFirstSimPort;

// One logger of a rig of any size.
struct RigLogger {
    uint32_t serial = 0;
    uint16_t deviceCode = 0;
    Transport transport = Transport::UsbSerial;
    std::string name;
    std::vector<Fault> faults;
};

class UsbRig {
public:
    // Any number of loggers on either road, listed in this order per road;
    // they can be unplugged and plugged in again while the rig runs. The
    // vendor-USB loggers are reached over their sockets.
    explicit UsbRig(const std::vector<RigLogger>& loggers);
    // The vendor-USB logger is listed first, the USB-serial logger second. It is
    // reached on the road QX_TEST_VENDOR_ROAD names (vendor_road.h).
    UsbRig(uint32_t vendorSerial, uint16_t vendorDeviceCode, uint32_t serialSerial, uint16_t serialDeviceCode);
    ~UsbRig();
    UsbRig(const UsbRig&) = delete;
    UsbRig& operator=(const UsbRig&) = delete;

    // Throws std::runtime_error for a serial number the rig does not serve.
    RunningLogger& logger(uint32_t serial);
    FaultPlan& faults(uint32_t serial);
    void clearFaults();
    // While out, neither transport counts the logger; false when the rig has
    // no such logger or it already is in that state.
    bool unplug(uint32_t serial);
    bool plug(uint32_t serial);
    VendorRoad vendorRoad() const { return road_; }

private:
    VendorRoad road_;
    std::unique_ptr<Fleet> fleet_;
    std::unique_ptr<VendorAttachment> usb_;  // the vendor-USB logger on the libusb stand-in
};

class VelkSimChild {
public:
    explicit VelkSimChild(std::string program) : program_(std::move(program)) {}
    ~VelkSimChild();
    VelkSimChild(const VelkSimChild&) = delete;
    VelkSimChild& operator=(const VelkSimChild&) = delete;

    // Starts the program with args and reads the two settings it prints first
    // (and, with --ble, the bus address after them);
    // true when both came. The settings are set in this process's environment
    // (empty when missing). stderrPath: a file for the child's stderr (empty:
    // this process's).
    bool start(const std::vector<std::string>& args, const std::string& stderrPath = {});
    // Ends the child (SIGTERM); its wait status, -1 when none ran.
    int stop();
    // Sends sig and waits for the child's end at most withinMs: its wait status,
    // or -1 when it had not ended by then (it is then killed and reaped).
    int stopWith(int sig, int withinMs);
    pid_t pid() const { return pid_; }
    // A line for a child started with --replug ("unplug S", "plug S"); true
    // when it answered "ok".
    bool command(const std::string& line);

    const std::string& ports() const { return ports_; }      // QXKOBAL_SIM_PORTS
    const std::string& devices() const { return devices_; }  // QXVELK_SIM_DEVICES
    // DBUS_SYSTEM_BUS_ADDRESS of a child started with --ble (also set in this
    // process's environment); empty otherwise.
    const std::string& bus() const { return bus_; }
    // The registration code velk-sim printed for a Bluetooth LE logger; empty
    // for another serial number.
    std::string registrationCode(uint32_t serial) const {
        auto it = registrationCodes_.find(serial);
        return it == registrationCodes_.end() ? std::string() : it->second;
    }

private:
    std::string program_;
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    int in_ = -1;  // the child's standard input
    std::string ports_, devices_, bus_;
    std::map<uint32_t, std::string> registrationCodes_;
};

}  // namespace qx::sim::testing
