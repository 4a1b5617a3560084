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
    int interval = -1;                  // recording interval in seconds; -1: the logger's own
    bool ble = false;      // served over Bluetooth LE as well (velk-sim hosts it on a fake org.bluez)
    bool bleOnly = false;  // --ble without --usb: no USB road
    // The connection test's outcome: code, category, and the busy answers
    // before it (-1: busy for good); unset, the model's default test.
    struct ApTest {
        int code = 1;
        int category = 0;
        std::optional<int> busyPolls;
    };
    std::optional<ApTest> apTest;
    std::optional<int64_t> clockOffset;  // the clock runs this many seconds off the system's
    bool sensorDetached = false;  // --sensor-detached: the temperature-humidity sensor is out
};

struct LaunchOptions {
    std::vector<LoggerSpec> loggers;
    std::string socketDir;  // sockets and port links; empty: a new folder under XDG_RUNTIME_DIR (or /tmp)
    bool logFrames = false;
    // Loggers are plugged in and out while the fleet runs (velk-sim --replug);
    // a port's link and a socket exist only while their logger is plugged in,
    // so the published settings hold throughout.
    bool replug = false;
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
    std::string portPath;    // USB-serial: the published link to its pty
    std::string socketPath;  // vendor USB: where its socket appears when plugged in
};

// The folder of one running fleet: its sockets, its port links and a lock
// (velk-sim.lock, holding the owner's process id) that keeps a second fleet out
// while the first lives. Made when not given; the lock file goes on release, and
// the folder too when it was made here.
class FleetFolder {
public:
    // Throws std::runtime_error when the folder cannot be made or another
    // fleet holds it.
    explicit FleetFolder(std::string dir);
    ~FleetFolder();
    FleetFolder(const FleetFolder&) = delete;
    FleetFolder& operator=(const FleetFolder&) = delete;
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
    std::string lockPath_;
    int lock_ = -1;
    bool own_ = false;
};

class Fleet {
public:
    // Starts every logger; throws std::runtime_error / std::system_error.
    explicit Fleet(const LaunchOptions& options);
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // The values of QXKOBAL_SIM_PORTS ("201=<folder>/003C0001.tty,...", each a
    // link to the logger's pty) and QXVELK_SIM_DEVICES.
    std::string serialPorts() const;
    std::string vendorDevices() const;
    std::vector<RunningLogger>& loggers() { return loggers_; }
    const std::string& folder() const { return folder_.path(); }
    // Takes a logger out (its port link or socket goes away, no transport
    // counts it) and plugs it in again; false for a serial number the fleet
    // does not hold or a logger already in that state.
    bool unplug(uint32_t serial);
    bool plug(uint32_t serial);
    RunningLogger* find(uint32_t serial);

private:
    FleetFolder folder_;  // outlives the loggers' sockets and links
    std::vector<RunningLogger> loggers_;
};

}  // namespace qx::sim
