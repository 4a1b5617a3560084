#pragma once
// One simulated logger: what it is and what it keeps. Front ends (vendor-USB
// packets, Scmd frames, Bluetooth LE) read and change it; every member takes the
// model's mutex, so front ends on different threads may share one model.
//
// Later commands add their state here (recording table and readings, current
// values, clock, operation log, network slots, certificates, passcode) beside the
// settings memory, which already holds every byte-addressed setting.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/model/model_table.h"
#include "sim/model/device_state.h"
#include "sim/model/network_state.h"

namespace qx::sim {

// Texts as the user gave them (UTF-8); front ends encode them for their wire.
struct Names {
    std::string devName;
    std::string groupName;
    std::string chanName1;
    std::string chanName2;
    bool operator==(const Names&) const = default;
};

struct LoggerConfig {
    uint32_t serial = 0;
    uint16_t deviceCode = 0;
    Names names;
    // Firmware revision texts of four characters each, as the logger reports them
    // in the device-code reply at data offsets 8, 12 and 16 (kept distinct so a
    // reader that swaps them shows it).
    std::array<std::string, 3> firmware{"1.05", "2.10", "3.20"};
    uint32_t registrationCode = 0;  // settings address 0x000C
};

// The registration code printed on the label that comes with a Bluetooth LE
// logger: eight decimal digits the maker derives from the serial number (an
// FNV-1a hash of its "%08X" text, reduced to eight digits). The programs ask
// for it when the user registers the logger.
std::string labelRegistrationCode(uint32_t serial);

// Thrown by the model for a request it cannot take (address out of range, ...);
// the front ends answer such a request with a refusal.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoggerModel {
public:
    static constexpr size_t kMemorySize = 0x10000;  // 16-bit settings addresses
    static constexpr uint32_t kRegistrationAddress = 0x000C;

    // Throws ModelError when the serial number's model code is not a known model.
    explicit LoggerModel(LoggerConfig config);

    uint32_t serial() const;
    int modelCode() const;
    const ModelInfo& info() const;
    uint16_t deviceCode() const;
    std::array<std::string, 3> firmware() const;

    Names names() const;
    void setNames(const Names& n);

    // Settings memory; throws ModelError when [address, address + n) is outside it.
    std::vector<uint8_t> readMemory(uint32_t address, size_t n) const;
    void writeMemory(uint32_t address, const uint8_t* data, size_t n);

    // The settings-write session of the Scmd road (opened by 0x50 sub 0x1B,
    // closed by 0x50 sub 0x00); writes of settings memory need it open.
    bool settingsSessionOpen() const;
    void setSettingsSessionOpen(bool open);

    // The write permission of the vendor-USB road (0x50): granted until a command
    // that needs it takes it.
    void grantPermission();
    bool takePermission();

    // Recording state; commands that change settings are refused while recording.
    bool recording() const;
    void setRecording(bool on);

    // An unplugged logger answers nothing; its hosts let go of their port or socket.
    bool plugged() const;
    void unplug();
    // Plugged in again (the hosts give it a new port or socket).
    void plugIn();

    // Certificates, access points and the connection test of a network logger
    // (its upload, Wi-Fi and proxy settings are in the settings memory).
    NetworkState& network() const { return *network_; }
    std::shared_ptr<NetworkState> networkPtr() const { return network_; }

    // Recording, readings, measurement, identity, clock, log and Bluetooth state.
    DeviceState& device() const { return *device_; }
    std::shared_ptr<DeviceState> devicePtr() const { return device_; }

private:
    mutable std::mutex m_;
    LoggerConfig cfg_;
    const ModelInfo* info_;
    std::vector<uint8_t> memory_;
    bool session_ = false;
    bool permission_ = false;
    bool recording_ = false;
    bool plugged_ = true;
    std::shared_ptr<NetworkState> network_ = std::make_shared<NetworkState>();
    std::shared_ptr<DeviceState> device_ = std::make_shared<DeviceState>();
};

}  // namespace qx::sim
