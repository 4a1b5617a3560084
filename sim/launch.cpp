#include "sim/launch.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <unistd.h>

namespace qx::sim {
namespace {

std::optional<long long> number(const std::string& s, long long lo, long long hi) {
    if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (*end != '\0' || v < lo || v > hi) return std::nullopt;
    return v;
}

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", unsigned(v));
    return b;
}

std::optional<LaunchOptions> fail(std::string* error, std::string msg) {
    if (error) *error = std::move(msg);
    return std::nullopt;
}

// Fills in the model and transport and checks them against the serial number.
bool settle(LoggerSpec& s, std::string* error) {
    int code = modelCodeOf(s.config.serial);
    std::string serial = "serial number " + hex8(s.config.serial);
    if (s.model >= 0 && s.model != code) {
        if (error)
            *error = serial + " carries model code " + std::to_string(code) + ", not " + std::to_string(s.model) +
                     " (the model code is bits 17 to 23 of the serial number)";
        return false;
    }
    const ModelInfo* info = findModel(code);
    if (!info) {
        if (error) *error = serial + ": model code " + std::to_string(code) + " is no known model";
        return false;
    }
    s.model = code;
    if (s.transport && *s.transport != info->transport) {
        if (error)
            *error = serial + ": model " + std::to_string(code) + " (" + info->family + ") is reached over " +
                     transportName(info->transport) + " USB, not " + transportName(*s.transport);
        return false;
    }
    s.transport = info->transport;
    return true;
}

}  // namespace

std::string launchUsage() {
    return "usage: velk-sim [--socket-dir DIR] [--log] --serial S [logger options] [--serial S ...]\n"
           "logger options (for the logger of the --serial before them):\n"
           "  --model M          model code; must match bits 17-23 of the serial number\n"
           "  --usb vendor|serial  transport; must be the model's own\n"
           "  --name T, --group T, --chan1 T, --chan2 T   names (UTF-8)\n"
           "  --device-code N    device code reported by the logger (default 0)\n"
           "  --firmware A,B,C   the three four-character firmware texts\n"
           "  --port N           USB-serial port number (1-256; default from 201 up)\n"
           "  --fault FAULT      [CMD[/SUB]:]KIND[=K][*N][@data], e.g. 0x35:silence*1\n"
           "  --readings N[:P]   recorded readings held, and recorded by each start; P is\n"
           "                     ramp (default), square or noise\n"
           "  --ble              served over Bluetooth LE through a fake org.bluez on a bus of\n"
           "                     its own (models 29-31, 85-87); with --usb serial, over both\n"
           "prints QXKOBAL_SIM_PORTS=... and QXVELK_SIM_DEVICES=... (and DBUS_SYSTEM_BUS_ADDRESS=...\n"
           "with --ble) and runs until killed\n";
}

std::optional<LaunchOptions> parseLaunchOptions(const std::vector<std::string>& args, std::string* error) {
    LaunchOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--log") {
            o.logFrames = true;
            continue;
        }
        if (a == "--ble") {
            if (o.loggers.empty()) return fail(error, a + " comes before any --serial");
            o.loggers.back().ble = true;
            continue;
        }
        if (i + 1 >= args.size()) return fail(error, a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--socket-dir") {
            o.socketDir = v;
            continue;
        }
        if (a == "--serial") {
            auto n = number(v, 1, 0xFFFFFFFFLL);
            if (!n) return fail(error, "bad serial number \"" + v + "\"");
            LoggerSpec s;
            s.config.serial = uint32_t(*n);
            s.config.names.devName = "Logger " + hex8(s.config.serial);
            o.loggers.push_back(std::move(s));
            continue;
        }
        if (o.loggers.empty()) return fail(error, a + " comes before any --serial");
        LoggerSpec& s = o.loggers.back();
        if (a == "--model") {
            auto n = number(v, 0, 127);
            if (!n) return fail(error, "bad model code \"" + v + "\"");
            s.model = int(*n);
        } else if (a == "--usb") {
            s.transport = parseTransport(v);
            if (!s.transport) return fail(error, "--usb takes vendor or serial, not \"" + v + "\"");
        } else if (a == "--name") {
            s.config.names.devName = v;
        } else if (a == "--group") {
            s.config.names.groupName = v;
        } else if (a == "--chan1") {
            s.config.names.chanName1 = v;
        } else if (a == "--chan2") {
            s.config.names.chanName2 = v;
        } else if (a == "--device-code") {
            auto n = number(v, 0, 0xFFFF);
            if (!n) return fail(error, "bad device code \"" + v + "\"");
            s.config.deviceCode = uint16_t(*n);
        } else if (a == "--firmware") {
            size_t c1 = v.find(','), c2 = c1 == std::string::npos ? c1 : v.find(',', c1 + 1);
            if (c2 == std::string::npos) return fail(error, "--firmware takes three texts A,B,C");
            s.config.firmware = {v.substr(0, c1), v.substr(c1 + 1, c2 - c1 - 1), v.substr(c2 + 1)};
            for (auto& f : s.config.firmware)
                if (f.size() != 4) return fail(error, "firmware texts are four characters (\"" + f + "\")");
        } else if (a == "--port") {
            auto n = number(v, 1, 256);
            if (!n) return fail(error, "bad port number \"" + v + "\"");
            s.port = int(*n);
        } else if (a == "--readings") {
            size_t colon = v.find(':');
            auto n = number(v.substr(0, colon), 0, 1000000);
            if (!n) return fail(error, "bad reading count \"" + v + "\"");
            s.readings = size_t(*n);
            std::string p = colon == std::string::npos ? "ramp" : v.substr(colon + 1);
            if (p == "ramp") s.pattern = ReadingPattern::Ramp;
            else if (p == "square") s.pattern = ReadingPattern::Square;
            else if (p == "noise") s.pattern = ReadingPattern::Noise;
            else return fail(error, "--readings pattern is ramp, square or noise, not \"" + p + "\"");
        } else if (a == "--fault") {
            std::string why;
            auto f = parseFault(v, &why);
            if (!f) return fail(error, why);
            s.faults.push_back(*f);
        } else {
            return fail(error, "unknown option " + a);
        }
    }
    if (o.loggers.empty()) return fail(error, "no logger given (--serial)");
    std::set<uint32_t> serials;
    std::set<int> ports;
    for (auto& s : o.loggers) {
        if (!serials.insert(s.config.serial).second) return fail(error, "serial number " + hex8(s.config.serial) + " given twice");
        s.bleOnly = s.ble && !s.transport;
        if (!settle(s, error)) return std::nullopt;
        const int code = s.model;
        if (s.ble && !((code >= 29 && code <= 31) || (code >= 85 && code <= 87)))
            return fail(error, "--ble is for the Bluetooth LE models 29-31 and 85-87 (" + hex8(s.config.serial) +
                                   " is model " + std::to_string(code) + ")");
        if (s.port && *s.transport == Transport::VendorUsb)
            return fail(error, "--port is for USB-serial loggers (" + hex8(s.config.serial) + " is vendor USB)");
        if (s.port && !ports.insert(s.port).second) return fail(error, "port " + std::to_string(s.port) + " given twice");
    }
    int next = kFirstSimPort;
    for (auto& s : o.loggers) {
        if (*s.transport != Transport::UsbSerial || s.port || s.bleOnly) continue;
        while (ports.count(next)) ++next;
        if (next > 256) return fail(error, "no free port number left");
        s.port = next;
        ports.insert(next);
    }
    return o;
}

Fleet::Fleet(const LaunchOptions& options) {
    dir_ = options.socketDir;
    bool anyVendor = false;
    for (const auto& s : options.loggers) anyVendor |= s.transport == Transport::VendorUsb;
    if (dir_.empty() && anyVendor) {
        const char* base = std::getenv("XDG_RUNTIME_DIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velk-sim-XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder for the sockets: " + tmpl);
        dir_ = tmpl;
        ownDir_ = true;
    }
    for (const auto& s : options.loggers) {
        RunningLogger r;
        r.model = std::make_shared<LoggerModel>(s.config);
        r.model->device().setRecordingPlan(s.readings, s.pattern);
        r.model->device().startRecording();  // the readings of a recording made before
        r.log = std::make_shared<FrameLog>();
        if (s.transport == Transport::UsbSerial) {
            r.scmd = std::make_shared<ScmdDevice>(r.model, r.log);
            for (const auto& f : s.faults) r.scmd->faults().add(f);
            if (!s.bleOnly) {
                r.pty = std::make_unique<PtyHost>(r.scmd);
                r.port = s.port;
            }
        } else {
            r.vendor = std::make_shared<VendorDevice>(r.model, r.log);
            for (const auto& f : s.faults) r.vendor->faults().add(f);
            r.socket = std::make_unique<SocketHost>(r.vendor, dir_ + "/" + hex8(s.config.serial) + ".sock");
        }
        loggers_.push_back(std::move(r));
    }
}

Fleet::~Fleet() {
    loggers_.clear();  // stops the hosts; sockets are removed
    if (ownDir_) ::rmdir(dir_.c_str());
}

std::string Fleet::serialPorts() const {
    std::string s;
    for (const auto& r : loggers_)
        if (r.pty) s += (s.empty() ? "" : ",") + std::to_string(r.port) + "=" + r.pty->slavePath();
    return s;
}

std::string Fleet::vendorDevices() const {
    std::string s;
    for (const auto& r : loggers_)
        if (r.socket) s += (s.empty() ? "" : ",") + r.socket->path();
    return s;
}

}  // namespace qx::sim
