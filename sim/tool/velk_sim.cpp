// velk-sim: starts simulated loggers, prints the settings that point programs at
// them, and serves them until killed.
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "sim/ble/ble_logger.h"
#include "sim/bluez/bluez_rig.h"
#include "sim/launch.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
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
        std::fflush(stdout);
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
        while (!g_stop) pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velk-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
