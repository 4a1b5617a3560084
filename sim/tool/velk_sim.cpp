// velk-sim: starts simulated loggers, prints the settings that point programs at
// them, and serves them in the foreground until SIGTERM, SIGINT or SIGHUP; then
// it stops every host and removes its sockets, port links and lock.
#include <csignal>
#include <cstdio>
#include <exception>
#include <pthread.h>
#include <string>
#include <vector>

#include "sim/launch.h"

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
        std::printf("QXKOBAL_SIM_PORTS=%s\n", fleet.serialPorts().c_str());
        std::printf("QXVELK_SIM_DEVICES=%s\n", fleet.vendorDevices().c_str());
        std::fflush(stdout);
        int sig = 0;
        while (sigwait(&ending, &sig) != 0) {
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velk-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
