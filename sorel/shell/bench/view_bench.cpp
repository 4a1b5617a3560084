// The main view offscreen against eight simulated loggers in a velk-sim child
// (four per USB road, one of them answering every request late), through
// plugging them in one by one, unchanged polls and unplugging them one by one.
// Prints the longest stall of the user-interface thread (a 5 ms timer that
// notes how late it fires) and the CPU time of the process per poll cycle,
// unchanged and changed. Run by hand (see README.md); not a test.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/pump.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/resources.h"
#include "sorel/core/utility.h"
#include "sorel/shell/ui/sorel_view.h"

namespace {

constexpr int kProbeMs = 5;
constexpr int kStallTargetMs = 50;
constexpr int kUnchangedPolls = 20;

double cpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Cycle {
    double cpu = 0, wall = 0;
};

// One poll cycle: the timer's tick until the timer runs again. The thread
// sleeps in the event loop meanwhile (the probe wakes it every 5 ms).
Cycle pollOnce(CSorelView& view) {
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuMs();
    view.logic().OnTimer(sorel::view::kPollTimerId);
    while (!view.logic().pollTimerRunning() || view.logic().pollInFlight())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return {cpuMs() - cpu0, double(wall.nsecsElapsed()) / 1e6};
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    const QByteArray runtime = (home.path() + "/run").toLocal8Bit();
    ::mkdir(runtime.constData(), 0700);
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    qx::ui::installGuiPumpHook();
    if (!LoadResourceLibraryBesideProgram()) {
        std::fprintf(stderr, "view_bench: no Sorel.rcc beside the program\n");
        return 1;
    }

    // Four vendor-USB loggers (codes 9, 10, 26, 27) and four USB-serial loggers
    // (29, 30, 85, 86); the last one answers 100 ms late.
    const int models[8] = {9, 10, 26, 27, 29, 30, 85, 86};
    std::vector<uint32_t> serials;
    std::vector<std::string> args{"--replug"};
    for (int i = 0; i < 8; ++i) {
        const uint32_t s = (uint32_t(models[i]) << 17) | uint32_t(0x0100 + i);
        serials.push_back(s);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", unsigned(s));
        args.insert(args.end(), {"--serial", hex, "--device-code", std::to_string(0x0100 * models[i] + 1)});
        if (i == 7) args.insert(args.end(), {"--fault", "slow=100"});
    }
    qx::sim::testing::VelkSimChild sim(VELK_SIM_PATH);
    if (!sim.start(args)) {
        std::fprintf(stderr, "view_bench: velk-sim did not start\n");
        return 1;
    }
    auto send = [&](const char* verb, uint32_t s) {
        char line[32];
        std::snprintf(line, sizeof line, "%s %08X", verb, unsigned(s));
        return sim.command(line);
    };
    for (uint32_t s : serials) send("unplug", s);

    CSorelView view;
    view.show();
    view.OnInitialUpdate();

    // The latency probe.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 worst = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - kProbeMs);
        last = now;
    });
    probe.start(kProbeMs);
    QApplication::processEvents();

    std::vector<double> changedCpu, changedWall, unchangedCpu, unchangedWall;
    // The probe measures the view's cycles, not this program's own commands
    // to the simulator.
    auto measured = [&](auto cycle) {
        last = clock.elapsed();
        return cycle();
    };
    auto changed = [&](Cycle c) {
        changedCpu.push_back(c.cpu);
        changedWall.push_back(c.wall);
    };
    for (uint32_t s : serials) {
        send("plug", s);
        changed(measured([&] { return pollOnce(view); }));
    }
    const int listed = view.ListCount();
    const qint64 worstPlugging = worst;
    worst = 0;
    for (int i = 0; i < kUnchangedPolls; ++i) {
        const Cycle c = measured([&] { return pollOnce(view); });
        unchangedCpu.push_back(c.cpu);
        unchangedWall.push_back(c.wall);
    }
    const qint64 worstUnchanged = worst;
    worst = 0;
    for (uint32_t s : serials) {
        send("unplug", s);
        changed(measured([&] { return pollOnce(view); }));
    }
    probe.stop();
    sim.stop();
    const qint64 worstUnplugging = worst;
    worst = std::max({worstPlugging, worstUnchanged, worstUnplugging});

    std::printf("loggers listed at the top: %d of 8\n", listed);
    std::printf("longest user-interface stall: %lld ms (target: at most %d ms); plugging in %lld, unchanged %lld, "
                "unplugging %lld\n",
                (long long)worst, kStallTargetMs, (long long)worstPlugging, (long long)worstUnchanged,
                (long long)worstUnplugging);
    std::printf("unchanged poll: CPU %.3f ms, wall %.3f ms (mean of %zu)\n", mean(unchangedCpu), mean(unchangedWall),
                unchangedCpu.size());
    std::printf("changed poll:   CPU %.3f ms, wall %.1f ms (mean of %zu; plugging and unplugging)\n",
                mean(changedCpu), mean(changedWall), changedCpu.size());
    return worst > kStallTargetMs || listed != 8 ? 2 : 0;
}
