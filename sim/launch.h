#pragma once
// Starting simulated loggers as velk-sim does: the command line, the checks that
// keep a serial number, its model code and its transport consistent, and the
// running set of loggers with the two settings that point programs at them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/host/pty_host.h"
#include "sim/host/socket_host.h"
#include "sim/model/logger_model.h"
#include "sim/scmd/scmd_device.h"
#include "sim/vendor/vendor_device.h"

namespace qx::sim {

struct LoggerSpec {
    LoggerConfig config;
    int model = -1;                     // -1: from the serial number
    std::optional<Transport> transport; // nothing: the model's own
    std::vector<Fault> faults;
    int port = 0;                       // USB-serial port number; 0: the next free one
    size_t readings = 0;                // recorded readings held from the start (and per recording)
    ReadingPattern pattern = ReadingPattern::Ramp;
    bool ble = false;      // served over Bluetooth LE as well (velk-sim hosts it on a fake org.bluez)
    bool bleOnly = false;  // --ble without --usb: no USB road
};

struct LaunchOptions {
    std::vector<LoggerSpec> loggers;
    std::string socketDir;  // empty: a new folder under XDG_RUNTIME_DIR (or /tmp)
    bool logFrames = false;
};

// The command line without the program name. nullopt with *error set when it is
// malformed or a logger is inconsistent (model code, transport, port clash).
std::optional<LaunchOptions> parseLaunchOptions(const std::vector<std::string>& args, std::string* error);
std::string launchUsage();

// Simulated ports take numbers from here up, clear of the real ports (ttyACM<k>
// is port k+1).
constexpr int kFirstSimPort = 201;

struct RunningLogger {
    std::shared_ptr<LoggerModel> model;
    std::shared_ptr<FrameLog> log;
    std::shared_ptr<ScmdDevice> scmd;      // USB-serial loggers
    std::shared_ptr<VendorDevice> vendor;  // vendor-USB loggers
    std::unique_ptr<PtyHost> pty;
    std::unique_ptr<SocketHost> socket;
    int port = 0;
};

class Fleet {
public:
    // Starts every logger; throws std::runtime_error / std::system_error.
    explicit Fleet(const LaunchOptions& options);
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // The values of QXKOBAL_SIM_PORTS ("201=/dev/pts/3,...") and QXVELK_SIM_DEVICES.
    std::string serialPorts() const;
    std::string vendorDevices() const;
    std::vector<RunningLogger>& loggers() { return loggers_; }

private:
    std::vector<RunningLogger> loggers_;
    std::string dir_;
    bool ownDir_ = false;
};

}  // namespace qx::sim
