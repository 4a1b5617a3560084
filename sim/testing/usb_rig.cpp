#include "sim/testing/usb_rig.h"

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qx::sim::testing {
namespace {

constexpr const char* kPortsVariable = "QXKOBAL_SIM_PORTS";
constexpr const char* kDevicesVariable = "QXVELK_SIM_DEVICES";

void publish(const std::string& ports, const std::string& devices) {
    ::setenv(kPortsVariable, ports.c_str(), 1);
    ::setenv(kDevicesVariable, devices.c_str(), 1);
}

void withdraw() {
    ::unsetenv(kPortsVariable);
    ::unsetenv(kDevicesVariable);
}

LoggerSpec loggerSpec(uint32_t serial, uint16_t deviceCode, Transport transport, const char* name, const char* group) {
    LoggerSpec s;
    s.config.serial = serial;
    s.config.deviceCode = deviceCode;
    s.config.names = {name, group, "", ""};
    s.transport = transport;
    return s;
}

}  // namespace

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

bool VelkSimChild::start(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> all{program_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, program_.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (spawned != 0) {
        pid_ = -1;
        ::close(fds[0]);
        return false;
    }
    out_ = ::fdopen(fds[0], "r");
    ports_.clear();
    devices_.clear();
    bool gotPorts = false, gotDevices = false;
    char line[2048];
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
    return gotPorts && gotDevices;
}

int VelkSimChild::stop() {
    int status = -1;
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
