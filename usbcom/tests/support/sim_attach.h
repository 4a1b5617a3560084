#pragma once
// Simulated loggers attached in this process below the library's transport
// tables: every write reaches the logger's front end at once and its answer is
// there for the next read, so tests run on virtual time with the simulator's
// own frame log to compare against.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/model/network_state.h"
#include "sim/scmd/scmd_device.h"
#include "sim/vendor/vendor_device.h"
#include "usbcom/src/transport.h"

namespace qx::usbcom::simtest {

// USB-serial loggers on numbered COM ports.
class InProcessSerial final : public SerialTransport {
public:
    void attach(int port, std::shared_ptr<sim::ScmdDevice> device);

    int checkPort(const char* id, uint8_t flags[256]) override;
    int openComm(int port, int rxSize, int txSize, int baud, int* handle) override;
    int flushComm(int handle, int what) override;
    int writeComm(int handle, const uint8_t* bytes, int length) override;
    int readComm(int handle, uint8_t* buffer, int length) override;
    int closeComm(int handle) override;

    int opens(int port);
    int closes(int port);
    bool isOpen(int port);
    // The next openComm of port fails with result, count times.
    void failOpen(int port, int result, int count = 1);
    // Runs at the start of every call (a test that watches the trace keeps pace).
    std::function<void()> onCall;

private:
    struct Port {
        std::shared_ptr<sim::ScmdDevice> device;
        bool open = false;
        int opens = 0, closes = 0;
        int failResult = 0, failCount = 0;
        std::vector<uint8_t> pending;
    };
    std::mutex m_;
    std::map<int, Port> ports_;
};

// Vendor-USB loggers at device indexes.
class InProcessVendor final : public VendorTransport {
public:
    void attach(int index, std::shared_ptr<sim::VendorDevice> device);

    int getConnectNum() override;
    int openDevice(int index) override;
    int sndData(int index, const uint8_t* packet, int length) override;
    int rcvData(int index, uint8_t* buffer, int timeoutSeconds, int* received, int phase) override;
    int vendReq(int index, int request) override;
    int closeDevice(int index) override;

    int opens(int index);
    std::function<void()> onCall;  // as for InProcessSerial

private:
    struct Device {
        std::shared_ptr<sim::VendorDevice> device;
        bool open = false;
        int opens = 0;
    };
    std::mutex m_;
    std::map<int, Device> devices_;
};

// One simulated logger with its network state, ready to be attached.
struct SimLogger {
    std::shared_ptr<sim::LoggerModel> model;
    std::shared_ptr<sim::FrameLog> log;
    std::shared_ptr<sim::NetworkState> network;
    std::shared_ptr<sim::ScmdDevice> scmd;      // USB-serial models
    std::shared_ptr<sim::VendorDevice> vendor;  // vendor-USB models
};
SimLogger makeSimLogger(uint32_t serial);

// A logger's serial number: its model in bits 17 up.
constexpr uint32_t serialOf(int model, uint32_t low = 0x0101) { return (uint32_t(model) << 17) | low; }

// The loggers of the export tests: USB-serial (model 30), USB-serial with a
// network (86), vendor USB (9) and vendor USB with a wired LAN (12).
inline constexpr uint32_t kOmvik = serialOf(30);
inline constexpr uint32_t kLiskar = serialOf(86);
inline constexpr uint32_t kSorel = serialOf(9);
inline constexpr uint32_t kPimra = serialOf(12);

// An Scmd frame as it goes on the wire, as hex: the bytes given, then their
// check value.
std::string wireFrame(const std::string& hexText);

// What the logger received, in order: whole frames (USB-serial) or packets
// (vendor USB), as bytes or as hex lines.
std::vector<std::vector<uint8_t>> receivedFrames(const SimLogger& l);
std::vector<std::string> receivedHex(const SimLogger& l);

// Installs both transports for its lifetime and enters each attached logger in
// the connection table, as an enumeration would.
class SimRig {
public:
    SimRig();
    ~SimRig();
    SimRig(const SimRig&) = delete;
    SimRig& operator=(const SimRig&) = delete;

    // USB-serial loggers get COM port 201 on, vendor-USB loggers index 0 on.
    SimLogger& add(uint32_t serial);
    InProcessSerial& serial() { return serial_; }
    InProcessVendor& vendor() { return vendor_; }

private:
    InProcessSerial serial_;
    InProcessVendor vendor_;
    std::vector<std::unique_ptr<SimLogger>> loggers_;
    int nextPort_ = 201;
    int nextIndex_ = 0;
};

}  // namespace qx::usbcom::simtest
