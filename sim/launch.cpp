/*
 * Turns command-line arguments into LaunchOptions and runs the simulated loggers they describe.
 * parseLaunchOptions first attaches each logger option to the --serial before it, then goes over
 * the loggers again to settle model, transport and ports, which depend on the full set of options.
 * Fleet locks its folder through FleetFolder before it makes any host, then gives each logger a
 * model, a log and either an Scmd or a vendor front end. unplug and plug drop and rebuild only the
 * hosts, so models, logs, faults and paths last as long as the Fleet.
 */
#include "sim/launch.h"

#include "platform/process/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::sim {
namespace {

// Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. Text left after the digits,
// as in "12a", is refused. A value too long for long long comes back from strtoll as its limit and
// then fails the range test. Signs are refused here, so options that take a negative value handle
// it themselves.
std::optional<long long> number(const std::string& s, long long lo, long long hi) {
    if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (*end != '\0' || v < lo || v > hi) return std::nullopt;
    return v;
}

// A serial number is hexadecimal, as it is printed, with or without "0x".
std::optional<uint32_t> serialNumber(std::string s) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    // Eight digits fill 32 bits exactly, so the shifts below never push a digit out.
    if (s.empty() || s.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        // Each digit moves the earlier ones up four bits: "1A" gives 1, then 1 * 16 + 10 = 26.
        v = v << 4 | uint32_t(d);
    }
    if (v == 0) return std::nullopt;
    return v;
}

// Must agree with the branches in parseLaunchOptions: an option missing here is reported as
// unknown before its branch is reached. Options without a value are handled before this test and
// do not belong here.
bool takesValue(const std::string& a) {
    static const std::set<std::string> options = {"--socket-dir", "--serial",   "--model",       "--usb",
                                                  "--name",       "--group",    "--chan1",       "--chan2",
                                                  "--device-code", "--firmware", "--port",       "--readings",
                                                  "--fault",      "--ap-test",  "--clock-offset", "--interval"};
    return options.count(a) != 0;
}

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", unsigned(v));
    return b;
}

// Lets a caller set the message and return the empty result in one statement. A null error pointer
// just drops the message.
std::optional<LaunchOptions> fail(std::string* error, std::string msg) {
    if (error) *error = std::move(msg);
    return std::nullopt;
}

// Fills in the model and transport and checks them against the serial number.
bool settle(LoggerSpec& s, std::string* error) {
    int code = modelCodeOf(s.config.serial);
    std::string serial = "serial number " + hex8(s.config.serial);
    // A negative model means none was given. --model can only confirm the code in the serial
    // number, never choose another: 001A0001 has 0x1A = 26 in bits 16 to 23, so bits 17 to 23 hold
    // 13.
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
    // After a successful return the transport has a value and the model is a known code. The
    // checks in parseLaunchOptions and the Fleet constructor rely on both.
    s.transport = info->transport;
    return true;
}

}  // namespace

// The ranges and defaults in this text repeat what parseLaunchOptions and the Fleet constructor
// do, so a change there needs one here.
std::string launchUsage() {
    return "usage: velk-sim [--socket-dir DIR] [--log] [--replug] --serial S [logger options] [--serial S ...]\n"
           "  S is the serial number in hexadecimal, with or without 0x (001A0001, 0x001A0001)\n"
           "  DIR holds the sockets and port links (default: a new folder in the private runtime folder);\n"
           "      one simulator at a time\n"
           "logger options (for the logger of the --serial before them):\n"
           "  --model M          model code; must match bits 17-23 of the serial number\n"
           "  --usb vendor|serial  transport; must be the model's own\n"
           "  --name T, --group T, --chan1 T, --chan2 T   names (UTF-8)\n"
           "  --device-code N    device code reported by the logger (default 0)\n"
           "  --firmware A,B,C   the three four-character firmware texts\n"
           "  --port N           USB-serial port number (1-256; default from 201 up)\n"
           "  --fault FAULT      [CMD[/SUB]:]KIND[=K][*N][@data], e.g. 0x35:silence*1\n"
           "  --readings N[:P]   recorded readings held, and recorded by each start; P is\n"
           "                     ramp (default), square, noise, or daily: a room's day\n"
           "                     (temperature, and humidity on a temperature-humidity\n"
           "                     model) ending now, one reading per --interval\n"
           "  --ap-test C[:K[:B]]  the connection test ends with code C (0-255), category K\n"
           "                     (default 0), after B busy answers (-1: busy for good)\n"
           "  --clock-offset S   the clock runs S seconds off the system clock (UTC)\n"
           "  --interval S       recording interval in seconds (0-65535) in its table and header\n"
           "  --ble              served over Bluetooth LE through a fake org.bluez on a bus of\n"
           "                     its own (models 29-31, 85-87); with --usb serial, over both\n"
           "  --sensor-detached  the temperature-humidity sensor is out: the logger refuses\n"
           "                     the first write of a factory restore\n"
           "prints QXKOBAL_SIM_PORTS=... and QXVELK_SIM_DEVICES=... (and DBUS_SYSTEM_BUS_ADDRESS=...\n"
           "with --ble, then a line \"# S: registration code C\" for each Bluetooth LE logger:\n"
           "the code its label would carry, which registering it asks for) and serves in the\n"
           "foreground until SIGTERM, SIGINT or SIGHUP (Ctrl-C), then removes its sockets and links\n"
           "--replug: the lines \"unplug S\" and \"plug S\" on standard input take the logger\n"
           "  of serial number S (hexadecimal) out and plug it in again; each is answered\n"
           "  \"ok\" or \"no\" on standard output\n";
}

// Stops at the first bad argument and returns nothing, with the reason in error. If a logger gets
// the same option twice the later value wins, except that each --fault adds one more.
std::optional<LaunchOptions> parseLaunchOptions(const std::vector<std::string>& args, std::string* error) {
    LaunchOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--log") {
            o.logFrames = true;
            continue;
        }
        if (a == "--replug") {
            o.replug = true;
            continue;
        }
        if (a == "--ble") {
            if (o.loggers.empty()) return fail(error, a + " comes before any --serial");
            o.loggers.back().ble = true;
            continue;
        }
        if (a == "--sensor-detached") {
            if (o.loggers.empty()) return fail(error, a + " comes before any --serial");
            o.loggers.back().sensorDetached = true;
            continue;
        }
        if (!takesValue(a)) return fail(error, "unknown option " + a);
        if (i + 1 >= args.size()) return fail(error, a + " needs a value");
        // The next argument is taken as the value whatever it looks like: "--name --log" names the
        // logger "--log" and does not turn logging on.
        const std::string& v = args[++i];
        if (a == "--socket-dir") {
            o.socketDir = v;
            continue;
        }
        if (a == "--serial") {
            auto n = serialNumber(v);
            if (!n) return fail(error, "bad serial number \"" + v + "\" (eight hexadecimal digits at most, 0x optional)");
            LoggerSpec s;
            s.config.serial = *n;
            // The default name; a --name that follows replaces it.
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
            // For "1.00,2.00,3.00" the commas are at 4 and 9, which gives the texts at 0 to 3, 5
            // to 8 and 10 to 13. With no first comma c2 is npos as well, so one test covers both.
            // Any further comma stays in the third text.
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
            // Without a colon, substr(0, npos) is the whole value, so "100" and "100:ramp" mean
            // the same.
            auto n = number(v.substr(0, colon), 0, 1000000);
            if (!n) return fail(error, "bad reading count \"" + v + "\"");
            s.readings = size_t(*n);
            std::string p = colon == std::string::npos ? "ramp" : v.substr(colon + 1);
            if (p == "ramp") s.pattern = ReadingPattern::Ramp;
            else if (p == "square") s.pattern = ReadingPattern::Square;
            else if (p == "noise") s.pattern = ReadingPattern::Noise;
            else if (p == "daily") s.pattern = ReadingPattern::Daily;
            else return fail(error, "--readings pattern is ramp, square, noise or daily, not \"" + p + "\"");
        } else if (a == "--ap-test") {
            LoggerSpec::ApTest t;
            const size_t c1 = v.find(':');
            // c2 can only be found when c1 was, so a third field implies a second. "3:1:5" gives
            // code 3, category 1 and 5 busy answers; "3" alone leaves the other two at their
            // defaults.
            const size_t c2 = c1 == std::string::npos ? c1 : v.find(':', c1 + 1);
            auto code = number(v.substr(0, c1), 0, 255);
            if (!code) return fail(error, "bad connection-test code \"" + v + "\"");
            t.code = int(*code);
            if (c1 != std::string::npos) {
                auto category = number(v.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1), 0, 255);
                if (!category) return fail(error, "bad connection-test category \"" + v + "\"");
                t.category = int(*category);
            }
            if (c2 != std::string::npos) {
                const std::string b = v.substr(c2 + 1);
                // Compared as text because number refuses any sign.
                if (b == "-1") {
                    t.busyPolls = -1;
                } else {
                    auto polls = number(b, 0, 1000000);
                    if (!polls) return fail(error, "bad busy answer count \"" + v + "\"");
                    t.busyPolls = int(*polls);
                }
            }
            s.apTest = t;
        } else if (a == "--clock-offset") {
            char* end = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so an old error
            // would refuse a good value. This option parses for itself because it may be negative,
            // and it reads base 10 only: "010" is ten.
            errno = 0;
            const long long n = std::strtoll(v.c_str(), &end, 10);
            if (v.empty() || !end || *end || errno || n < -3153600000LL || n > 3153600000LL)
                return fail(error, "bad clock offset \"" + v + "\" (seconds)");
            s.clockOffset = n;
        } else if (a == "--interval") {
            auto n = number(v, 0, 65535);
            if (!n) return fail(error, "bad interval \"" + v + "\"");
            s.interval = int(*n);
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
        // Serial numbers name the socket and link files and are the key for Fleet::find, so two
        // equal ones would collide.
        if (!serials.insert(s.config.serial).second) return fail(error, "serial number " + hex8(s.config.serial) + " given twice");
        // Must come before settle, which fills in the transport: afterwards a --usb that was given
        // looks the same as one that was not.
        s.bleOnly = s.ble && !s.transport;
        if (!settle(s, error)) return std::nullopt;
        const int code = s.model;
        if (s.ble && !((code >= 29 && code <= 31) || (code >= 85 && code <= 87)))
            return fail(error, "--ble is for the Bluetooth LE models 29-31 and 85-87 (" + hex8(s.config.serial) +
                                   " is model " + std::to_string(code) + ")");
        if (s.port && *s.transport == Transport::VendorUsb)
            return fail(error, "--port is for USB-serial loggers (" + hex8(s.config.serial) + " is vendor USB)");
        // All ports asked for are collected in this loop before the next one hands out free ones,
        // so an automatic port never takes a number that a later logger asked for.
        if (s.port && !ports.insert(s.port).second) return fail(error, "port " + std::to_string(s.port) + " given twice");
    }
    // If 201 is the first number and one logger has --port 201, the first two loggers without a
    // port get 202 and 203.
    int next = kFirstSimPort;
    for (auto& s : o.loggers) {
        // Vendor loggers and those served over Bluetooth LE only have no serial port, so they use
        // up no number.
        if (*s.transport != Transport::UsbSerial || s.port || s.bleOnly) continue;
        while (ports.count(next)) ++next;
        if (next > 256) return fail(error, "no free port number left");
        s.port = next;
        ports.insert(next);
    }
    return o;
}

namespace {

std::string makeFolder() {
    // The same private folder the programs use, so the sockets and port links
    // never sit where another user can reach or replace them.
    std::string base;
    try {
        base = qx::process::runtimeDir();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("no private folder for the sockets: ") + e.what());
    }
    std::string tmpl = base + "/velk-sim-XXXXXX";
    // mkdtemp makes the folder for this user alone and writes its final name over the X
    // characters, so tmpl is the real path afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder for the sockets: " + tmpl + ": " + std::strerror(errno));
    return tmpl;
}

// Reads what the owner wrote at the start of the lock file: "1234" and a newline become " (pid
// 1234)". If the owner has locked the file but not yet written to it, the result is empty and the
// message goes without it.
std::string lockHolder(int fd) {
    char b[32] = {};
    ssize_t n = ::pread(fd, b, sizeof b - 1, 0);
    std::string s = n > 0 ? std::string(b, size_t(n)) : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "" : " (pid " + s + ")";
}

}  // namespace

// A folder that is named must already exist; only one made here is marked as own and removed at
// the end.
FleetFolder::FleetFolder(std::string dir) : dir_(std::move(dir)) {
    if (dir_.empty()) {
        dir_ = makeFolder();
        own_ = true;
    }
    lockPath_ = dir_ + "/velk-sim.lock";
    // The lock is taken on the file that is in the folder now: one a leaving
    // owner has just removed is tried again.
    for (int attempt = 0; attempt < 10 && lock_ < 0; ++attempt) {
        // O_NOFOLLOW makes the open fail if a symbolic link sits at the lock's path, so no file
        // elsewhere is opened and later truncated.
        int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            int e = errno;
            if (own_) ::rmdir(dir_.c_str());
            throw std::runtime_error("cannot use the folder " + dir_ + ": " + std::strerror(e));
        }
        // The system drops this lock when its process ends, so a lock file left by a crash does
        // not block the folder. LOCK_NB reports a busy folder at once instead of waiting.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            std::string who = lockHolder(fd);
            ::close(fd);
            throw std::runtime_error("the folder " + dir_ + " is in use by another velk-sim" + who +
                                     "; give each simulator a folder of its own");
        }
        struct stat held {}, now {};
        // The open file and the one now at the path must be the same inode on the same device. If
        // the old owner removed the file between the open and the lock, this lock is on a file
        // that nobody else can find, and a newcomer could lock a fresh one beside it.
        if (::fstat(fd, &held) == 0 && ::stat(lockPath_.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev) {
            lock_ = fd;
        } else {
            ::close(fd);
        }
    }
    if (lock_ < 0) throw std::runtime_error("cannot lock the folder " + dir_);
    // The process id only serves a second simulator's message.
    std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, or a shorter number would leave digits of a longer one behind: 432 written
    // over 98765 keeps the 5.
    if (::ftruncate(lock_, 0) == 0) (void)!::pwrite(lock_, pid.data(), pid.size(), 0);
}

FleetFolder::~FleetFolder() {
    if (lock_ >= 0) {
        ::unlink(lockPath_.c_str());  // while still held, so no newcomer locks a removed file for good
        ::close(lock_);
    }
    // rmdir removes only an empty folder, so the hosts must have taken their sockets and links
    // away before this.
    if (own_) ::rmdir(dir_.c_str());
}

// The folder is locked before the first host is made. The hosts replace whatever is at their
// paths, which would break a running simulator in the same folder.
Fleet::Fleet(const LaunchOptions& options) : folder_(options.socketDir) {
    const std::string& dir = folder_.path();
    for (const auto& s : options.loggers) {
        RunningLogger r;
        r.model = std::make_shared<LoggerModel>(s.config);
        r.model->device().setRecordingPlan(s.readings, s.pattern);
        r.model->device().setSensorDetached(s.sensorDetached);
        // A negative interval means none was given, while 0 is a real setting. It goes low byte
        // first into both the table and the header: 3600 is 0x0E10, stored as 10 0E. h is a copy,
        // so it has to be put back.
        if (s.interval >= 0) {
            auto& dev = r.model->device();
            dev.setTableByte(0, uint8_t(s.interval));
            dev.setTableByte(1, uint8_t(s.interval >> 8));
            auto h = dev.recordingHeader();
            h[0] = uint8_t(s.interval);
            h[1] = uint8_t(s.interval >> 8);
            dev.setRecordingHeader(h);
        }
        r.model->device().startRecording();  // the readings of a recording made before
        if (s.apTest) {
            // The category comes first here, the other way round from the option's C:K.
            r.model->network().setTestOutcome(uint8_t(s.apTest->category), uint8_t(s.apTest->code));
            // Tests whether a count was given, not whether it is zero, so an explicit 0 is passed
            // on as well. The clock offset below works the same way.
            if (s.apTest->busyPolls) r.model->network().setTestBusyPolls(*s.apTest->busyPolls);
        }
        if (s.clockOffset) r.model->device().setClockOffset(*s.clockOffset);
        r.log = std::make_shared<FrameLog>();
        if (s.transport == Transport::UsbSerial) {
            r.scmd = std::make_shared<ScmdDevice>(r.model, r.log);
            // Added before a host starts its thread, so even the first request can meet a fault.
            for (const auto& f : s.faults) r.scmd->faults().add(f);
            // Without a pty portPath stays empty, and plug and serialPorts take that as the sign
            // that there is no port to serve or list.
            if (!s.bleOnly) {
                r.portPath = dir + "/" + hex8(s.config.serial) + ".tty";
                r.pty = std::make_unique<PtyHost>(r.scmd, r.portPath);
                r.port = s.port;
            }
        } else {
            r.vendor = std::make_shared<VendorDevice>(r.model, r.log);
            for (const auto& f : s.faults) r.vendor->faults().add(f);
            r.socketPath = dir + "/" + hex8(s.config.serial) + ".sock";
            r.socket = std::make_unique<SocketHost>(r.vendor, r.socketPath);
        }
        loggers_.push_back(std::move(r));
    }
}

// The pointer goes into loggers_ and holds while that vector is unchanged; after construction only
// the destructor alters it. Null for an unknown serial number.
RunningLogger* Fleet::find(uint32_t serial) {
    for (auto& r : loggers_)
        if (r.model->serial() == serial) return &r;
    return nullptr;
}

bool Fleet::unplug(uint32_t serial) {
    RunningLogger* r = find(serial);
    if (!r || !r->model->plugged()) return false;
    // Resetting a host joins its thread. The front end, its log and its faults stay for the next
    // plug. Only one of the two hosts exists, and resetting the empty pointer does nothing.
    r->model->unplug();
    r->pty.reset();  // its link goes first, so the published path stays absent
    r->socket.reset();
    return true;
}

bool Fleet::plug(uint32_t serial) {
    RunningLogger* r = find(serial);
    if (!r || r->model->plugged()) return false;
    // Must come before the host is made: SocketHost's thread ends at once if it finds the model
    // unplugged, and PtyHost's would end after the first bytes it reads.
    r->model->plugIn();
    if (!r->portPath.empty())
        r->pty = std::make_unique<PtyHost>(r->scmd, r->portPath);
    else if (r->vendor)
        r->socket = std::make_unique<SocketHost>(r->vendor, r->socketPath);
    return true;
}

// This body runs before folder_ is destroyed, so the sockets and links are gone while the folder
// is still locked, and a folder of its own is empty when it is removed.
Fleet::~Fleet() {
    loggers_.clear();  // stops the hosts; sockets and links are removed
}

// Every port and socket is listed while its logger is out too: the published
// settings hold for the fleet's whole life.
std::string Fleet::serialPorts() const {
    // Gives number=path pairs with commas between them, such as
    // "201=DIR/001A0001.tty,202=DIR/001A0002.tty", or an empty string when no logger has a port.
    std::string s;
    for (const auto& r : loggers_)
        if (!r.portPath.empty()) s += (s.empty() ? "" : ",") + std::to_string(r.port) + "=" + r.portPath;
    return s;
}

std::string Fleet::vendorDevices() const {
    // Socket paths alone, separated by commas. It tests the front end and not the socket host,
    // which is null while the logger is out.
    std::string s;
    for (const auto& r : loggers_)
        if (r.vendor) s += (s.empty() ? "" : ",") + r.socketPath;
    return s;
}

}  // namespace qx::sim
