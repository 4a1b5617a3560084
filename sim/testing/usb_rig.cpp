/*
 * Starts simulated loggers for tests and points this process's transports at them through two
 * environment variables. UsbRig turns its arguments into launch options, builds a Fleet in this
 * process and publishes the addresses the fleet reports; VelkSimChild spawns a program, reads the
 * same settings from its standard output and publishes those. The environment belongs to the whole
 * process, so a later rig or child overwrites the settings of an earlier one, and destroying
 * either removes them.
 */
#include "sim/testing/usb_rig.h"

#include <algorithm>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Handing environ to posix_spawn gives the child the
// environment as it stands at that moment.
extern char** environ;

namespace qx::sim::testing {
namespace {

constexpr const char* kPortsVariable = "QXKOBAL_SIM_PORTS";
constexpr const char* kDevicesVariable = "QXVELK_SIM_DEVICES";

// setenv copies its arguments, so the strings may be temporaries. The final 1 replaces a value
// that is already set.
void publish(const std::string& ports, const std::string& devices) {
    ::setenv(kPortsVariable, ports.c_str(), 1);
    ::setenv(kDevicesVariable, devices.c_str(), 1);
}

// Removes the variables instead of restoring what they held before publish().
void withdraw() {
    ::unsetenv(kPortsVariable);
    ::unsetenv(kDevicesVariable);
}

// Leaves the port alone, since only USB-serial loggers need one and the constructors number those
// themselves.
LoggerSpec loggerSpec(uint32_t serial, uint16_t deviceCode, Transport transport, const char* name, const char* group) {
    LoggerSpec s;
    s.config.serial = serial;
    s.config.deviceCode = deviceCode;
    s.config.names = {name, group, "", ""};
    s.transport = transport;
    return s;
}

}  // namespace

// The road is settled in the initialiser list, so an unknown road name throws before a fleet runs
// or the environment changes.
UsbRig::UsbRig(uint32_t vendorSerial, uint16_t vendorDeviceCode, uint32_t serialSerial, uint16_t serialDeviceCode)
    : road_(vendorRoadFromEnvironment()) {
    LaunchOptions o;
    LoggerSpec s = loggerSpec(serialSerial, serialDeviceCode, Transport::UsbSerial, kRigSerialName, kRigSerialGroup);
    s.port = kRigSerialPort;
    o.loggers = {loggerSpec(vendorSerial, vendorDeviceCode, Transport::VendorUsb, kRigVendorName, kRigVendorGroup), s};
    fleet_ = std::make_unique<Fleet>(o);
    if (road_ == VendorRoad::Libusb) {
        // The same logger as a USB device; its socket stays unlisted.
        usb_ = std::make_unique<VendorAttachment>(road_, logger(vendorSerial).vendor, std::string(), 1);
        publish(fleet_->serialPorts(), "");
    } else {
        publish(fleet_->serialPorts(), fleet_->vendorDevices());
    }
}

// Ports are counted over the USB-serial loggers alone: for serial, vendor, serial the two serial
// ones get kRigSerialPort and kRigSerialPort + 1, and the vendor one between them uses up no
// number.
UsbRig::UsbRig(const std::vector<RigLogger>& loggers) : road_(VendorRoad::Socket) {
    LaunchOptions o;
    o.replug = true;
    int port = kRigSerialPort;
    for (const RigLogger& l : loggers) {
        const std::string name = l.name.empty() ? "logger" : l.name;
        LoggerSpec s = loggerSpec(l.serial, l.deviceCode, l.transport, name.c_str(), "");
        s.faults = l.faults;
        if (l.transport == Transport::UsbSerial) s.port = port++;
        o.loggers.push_back(s);
    }
    fleet_ = std::make_unique<Fleet>(o);
    publish(fleet_->serialPorts(), fleet_->vendorDevices());
}

bool UsbRig::unplug(uint32_t serial) { return fleet_->unplug(serial); }
bool UsbRig::plug(uint32_t serial) { return fleet_->plug(serial); }

// The attachment goes first because it works on a logger front end of the fleet. The explicit
// resets also end both before the variables are withdrawn; left to member destruction, they would
// end after.
UsbRig::~UsbRig() {
    usb_.reset();
    fleet_.reset();
    withdraw();
}

RunningLogger& UsbRig::logger(uint32_t serial) {
    for (auto& r : fleet_->loggers())
        if (r.model->serial() == serial) return r;
    throw std::runtime_error("no such simulated logger");
}

// A logger is driven by one of two front ends, each with its own plan; without an scmd front end
// the vendor one is used. An unknown serial number throws in logger().
FaultPlan& UsbRig::faults(uint32_t serial) {
    RunningLogger& l = logger(serial);
    return l.scmd ? l.scmd->faults() : l.vendor->faults();
}

void UsbRig::clearFaults() {
    for (auto& r : fleet_->loggers()) (r.scmd ? r.scmd->faults() : r.vendor->faults()).clear();
}

VelkSimChild::~VelkSimChild() {
    stop();
    withdraw();
}

// Blocks while it reads the child's opening lines in a fixed order: two settings, the bus address
// if --ble was given, then one registration code for each --ble. A false return after the spawn
// leaves the child running until stop(), stopWith() or the destructor ends it.
bool VelkSimChild::start(const std::vector<std::string>& args, const std::string& stderrPath) {
    // Both pipes close on exec; the child gets its own copies as 0 and 1.
    int fds[2], ins[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    if (::pipe2(ins, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, ins[0], 0);
    if (!stderrPath.empty())
        posix_spawn_file_actions_addopen(&fa, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{program_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in all, so that vector must be complete before the first
    // one is taken and must outlive the spawn.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno, and takes the program as a
    // path without searching PATH.
    int spawned = posix_spawn(&pid_, program_.c_str(), &fa, nullptr, argv.data(), environ);
    // The parent then closes the child's pipe ends. If it kept fds[1], fgets would never see end
    // of file after the child died.
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    ::close(ins[0]);
    if (spawned != 0) {
        // The value of pid_ is unspecified after a failed spawn; -1 keeps stop() from signalling
        // some other process.
        pid_ = -1;
        ::close(fds[0]);
        ::close(ins[1]);
        return false;
    }
    in_ = ins[1];
    ::fcntl(in_, F_SETFD, FD_CLOEXEC);
    out_ = ::fdopen(fds[0], "r");
    ports_.clear();
    devices_.clear();
    // Flags are kept apart from the values because a setting may arrive with nothing after its "="
    // and still counts as received.
    bool gotPorts = false, gotDevices = false;
    char line[2048];
    // The two settings may come in either order, but any other line uses up one of the two reads
    // and makes start() return false.
    for (int i = 0; i < 2 && std::fgets(line, sizeof line, out_); ++i) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const std::string portsKey = std::string(kPortsVariable) + "=";
        const std::string devicesKey = std::string(kDevicesVariable) + "=";
        if (s.rfind(portsKey, 0) == 0) {
            ports_ = s.substr(portsKey.size());
            gotPorts = true;
        } else if (s.rfind(devicesKey, 0) == 0) {
            devices_ = s.substr(devicesKey.size());
            gotDevices = true;
        }
    }
    publish(ports_, devices_);
    // With --ble a third line names the private bus of the fake org.bluez.
    bus_.clear();
    if (std::find(args.begin(), args.end(), "--ble") != args.end()) {
        const std::string busKey = "DBUS_SYSTEM_BUS_ADDRESS=";
        if (!std::fgets(line, sizeof line, out_)) return false;
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        if (s.rfind(busKey, 0) != 0) return false;
        bus_ = s.substr(busKey.size());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.c_str(), 1);
    }
    // Then one line for each Bluetooth LE logger: "# S: registration code C".
    registrationCodes_.clear();
    const auto bleLoggers = std::count(args.begin(), args.end(), std::string("--ble"));
    for (long i = 0; i < bleLoggers; ++i) {
        if (!std::fgets(line, sizeof line, out_)) return false;
        unsigned serial = 0;
        char code[16] = {};
        // The widths fit the targets: 8 hex digits fill 32 bits, and 15 characters plus the
        // terminator fill code. "# 1A2B: registration code 1234" stores "1234" under 0x1A2B.
        if (std::sscanf(line, "# %8X: registration code %15s", &serial, code) != 2) return false;
        registrationCodes_[serial] = code;
    }
    return gotPorts && gotDevices;
}

// Closes the child's input, sends the signal, then polls every 5 ms. With withinMs = 20 it polls
// at 0, 5, 10, 15 and 20 before giving up. The result is a raw wait status, to be read with
// WIFEXITED and its relatives.
int VelkSimChild::stopWith(int sig, int withinMs) {
    int status = -1;
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, sig);
        for (int waited = 0;; waited += 5) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            // A waitpid error ends the wait as a time-out does. After SIGKILL the blocking waitpid
            // reaps the child, so no zombie stays behind.
            if (r < 0 || waited >= withinMs) {
                status = -1;
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            ::usleep(5000);
        }
        pid_ = -1;
    }
    if (out_) std::fclose(out_);
    out_ = nullptr;
    return status;
}

// Works in lockstep, one line out and one line back, so it relies on start() having read all the
// opening lines first.
bool VelkSimChild::command(const std::string& line) {
    if (in_ < 0 || !out_) return false;
    const std::string l = line + "\n";
    if (::write(in_, l.data(), l.size()) != ssize_t(l.size())) return false;
    char answer[64];
    if (!std::fgets(answer, sizeof answer, out_)) return false;
    return std::string(answer) == "ok\n";
}

// Waits without a time limit, unlike stopWith(). Resetting each member makes a second call
// harmless; it returns -1.
int VelkSimChild::stop() {
    int status = -1;
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (out_) std::fclose(out_);
    out_ = nullptr;
    return status;
}

}  // namespace qx::sim::testing
