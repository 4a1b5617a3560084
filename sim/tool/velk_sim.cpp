// velk-sim: starts simulated loggers, prints the settings that point programs at
// them, and serves them in the foreground until SIGTERM, SIGINT or SIGHUP; then
// it stops every host and removes its sockets, port links and lock.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/hotplug.h"
#include "sim/ble/ble_logger.h"
#include "sim/bluez/bluez_rig.h"
#include "sim/launch.h"

namespace {

// Plug and unplug commands on standard input, one per line, until told to stop
// or the input ends. Runs beside the main thread, which only waits for a signal.
void serveReplug(qx::sim::Fleet& fleet, const std::atomic<bool>& stop) {
    std::string line;
    while (!stop) {
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) return;  // no more commands; the loggers are served until a signal
        line.append(buf, size_t(n));
        for (size_t nl; (nl = line.find('\n')) != std::string::npos; line.erase(0, nl + 1)) {
            const std::string cmd = line.substr(0, nl);
            const size_t space = cmd.find(' ');
            bool ok = false;
            if (space != std::string::npos) {
                char* end = nullptr;
                const unsigned long serial = std::strtoul(cmd.c_str() + space + 1, &end, 16);
                const std::string verb = cmd.substr(0, space);
                try {
                    if (end && *end == '\0' && verb == "unplug") ok = fleet.unplug(uint32_t(serial));
                    if (end && *end == '\0' && verb == "plug") ok = fleet.plug(uint32_t(serial));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "velk-sim: %s\n", e.what());
                }
            }
            // Programs that watch for loggers coming and going hear of it.
            if (ok) qx::process::announceHotplug(cmd);
            std::puts(ok ? "ok" : "no");
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The ending signals are blocked before any host thread starts (threads
    // inherit the mask) and taken here by sigwait, so one that comes early, or
    // while a host is busy, is never lost and never lands on a host thread.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(qx::sim::launchUsage().c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    std::string error;
    auto options = qx::sim::parseLaunchOptions(args, &error);
    if (!options) {
        std::fprintf(stderr, "velk-sim: %s\n%s", error.c_str(), qx::sim::launchUsage().c_str());
        return 2;
    }
    try {
        qx::sim::Fleet fleet(*options);
        if (options->logFrames)
            for (auto& r : fleet.loggers()) {
                char tag[16];
                std::snprintf(tag, sizeof tag, "%08X ", unsigned(r.model->serial()));
                std::string prefix = tag;
                r.log->setSink([prefix](const qx::sim::LoggedFrame& f) {
                    std::fprintf(stderr, "%s%s\n", prefix.c_str(), qx::sim::FrameLog::line(f).c_str());
                });
            }
        // Bluetooth LE loggers: on a fake org.bluez, on a bus of their own.
        std::unique_ptr<qx::sim::BluezRig> bluez;
        std::vector<std::shared_ptr<qx::sim::BleLogger>> bleLoggers;
        for (size_t i = 0; i < options->loggers.size(); ++i) {
            const auto& entry = options->loggers[i];
            if (!entry.ble) continue;
            if (!bluez) bluez = std::make_unique<qx::sim::BluezRig>();
            auto& r = fleet.loggers()[i];
            qx::sim::BleLoggerConfig c;
            c.address = (uint64_t(0xC0) << 40) | entry.config.serial;
            c.localName = entry.config.names.devName;
            auto logger = std::make_shared<qx::sim::BleLogger>(r.scmd, c);
            bluez->fake().addPeripheral(logger);
            bleLoggers.push_back(logger);
        }
        std::printf("QXKOBAL_SIM_PORTS=%s\n", fleet.serialPorts().c_str());
        std::printf("QXVELK_SIM_DEVICES=%s\n", fleet.vendorDevices().c_str());
        if (bluez) std::printf("DBUS_SYSTEM_BUS_ADDRESS=%s\n", bluez->bus().address().c_str());
        // Registering a Bluetooth LE logger asks for the code on its label.
        for (const auto& entry : options->loggers)
            if (entry.ble)
                std::printf("# %08X: registration code %s\n", unsigned(entry.config.serial),
                            qx::sim::labelRegistrationCode(entry.config.serial).c_str());
        std::fflush(stdout);
        if (options->replug) {
            for (auto& r : fleet.loggers()) {
                char line[32];
                std::snprintf(line, sizeof line, "plug %08X", unsigned(r.model->serial()));
                qx::process::announceHotplug(line);
            }
        }
        std::atomic<bool> stopReplug{false};
        std::thread replug;
        if (options->replug) replug = std::thread([&] { serveReplug(fleet, stopReplug); });
        int sig = 0;
        while (sigwait(&ending, &sig) != 0) {
        }
        stopReplug = true;  // it looks at the flag at least every 100 ms
        if (replug.joinable()) replug.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velk-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
