// velk-sim: starts simulated loggers, prints the settings that point programs at
// them, and serves them until killed.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "sim/launch.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// Plug and unplug commands on standard input, one per line, until a signal or
// the end of the input.
void serveReplug(qx::sim::Fleet& fleet) {
    std::string line;
    while (!g_stop) {
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
            while (!g_stop) pause();  // no more commands; serve until told to stop
            return;
        }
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
            std::puts(ok ? "ok" : "no");
            std::fflush(stdout);
        }
    }
}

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
        std::printf("QXKOBAL_SIM_PORTS=%s\n", fleet.serialPorts().c_str());
        std::printf("QXVELK_SIM_DEVICES=%s\n", fleet.vendorDevices().c_str());
        std::fflush(stdout);
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
        if (options->replug)
            serveReplug(fleet);
        else
            while (!g_stop) pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velk-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
