// SorelTsr as the user runs it, with simulated loggers plugged in and out by
// velk-sim: a plugged logger starts the main program minimised from
// SorelTsr's folder, which says it is up, and is then shown. SIGTERM ends
// SorelTsr within 2 s and frees its lock.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "platform/sync/sync.h"
#include "platform/ui/presence.h"
#include "sim/testing/usb_rig.h"
#include "sorel/shell/tests/program_run.h"

using namespace sorel::testing;

namespace {

bool presenceOf(const QString& cls) {
    const QString dir = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/windows");
    return !QDir(dir).entryList({cls + QStringLiteral(".*")}, QDir::System | QDir::Files | QDir::Hidden).isEmpty();
}

bool tsrLockFree() {
    qx::sync::InstanceLock lock("Corvane_Sorel_TSR_InitInstance");
    return lock.tryAcquire();
}

// The main program SorelTsr started is not the test's child: it is found by
// its window and stopped by the pid it answers with. True once that pid is
// gone, which for a child of a running SorelTsr means reaped by it.
bool endMainProgram() {
    const auto windows = qx::ui::findWindows(QStringLiteral("Sorel_Module"), 2000);
    if (windows.empty()) return false;
    const pid_t pid = pid_t(windows.front().pid);
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return false;
    return waitFor([pid] { return ::kill(pid, 0) != 0; }, 5000);
}

// The X window state the main program set on its window of the title, found
// among the top-level windows by its pid: "minimised" when its _NET_WM_STATE
// holds _NET_WM_STATE_HIDDEN, else "normal"; empty when there is no such window.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(5000)) return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QString windowState(int64_t pid, const QString& title) {
    static const QRegularExpression line(QStringLiteral("^\\s*(0x[0-9a-f]+) \"(.*)\":"));
    const QStringList tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")})
                                 .split(QLatin1Char('\n'));
    for (const QString& l : tree) {
        const auto m = line.match(l);
        if (!m.hasMatch() || m.captured(2) != title) continue;
        const QString props = run(QStringLiteral("xprop"), {QStringLiteral("-id"), m.captured(1),
                                                           QStringLiteral("_NET_WM_PID"), QStringLiteral("_NET_WM_STATE")});
        if (!props.contains(QStringLiteral("_NET_WM_PID(CARDINAL) = %1\n").arg(pid))) continue;
        return props.contains(QStringLiteral("_NET_WM_STATE_HIDDEN")) ? QStringLiteral("minimised")
                                                                      : QStringLiteral("normal");
    }
    return {};
}

struct Folder {
    QTemporaryDir dir;
    QTemporaryDir config;
    std::string tsr;
    // SorelTsr copied into a folder of its own, with the main program beside it.
    explicit Folder(const std::string& mainProgram, bool link) {
        const std::string d = dir.path().toStdString();
        tsr = d + "/SorelTsr";
        std::filesystem::copy_file(SORELTSR_PROGRAM, tsr);
        if (link) std::filesystem::create_symlink(mainProgram, d + "/Sorel");
        else std::filesystem::copy_file(mainProgram, d + "/Sorel");
    }
};

}  // namespace

TEST(TrayEndToEnd, PluggedLoggerStartsTheMainProgramMinimisedAndShowsIt) {
    Folder f(STUB_SOREL, false);
    const QString log = f.dir.filePath(QStringLiteral("stub.log"));
    qx::sim::testing::VelkSimChild sim(VELK_SIM);
    ASSERT_TRUE(sim.start({"--replug", "--serial", "001A0001", "--model", "13", "--usb", "vendor"}));
    ASSERT_TRUE(sim.command("unplug 001A0001"));
    Child tsr(f.tsr, {{"XDG_CONFIG_HOME", f.config.path().toStdString()}, {"QX_STUB_LOG", log.toStdString()}});
    ASSERT_TRUE(tsr.started());
    ASSERT_TRUE(waitFor([] { return presenceOf(QStringLiteral("SorelTsr_Module")); }, 10000)) << tsr.errors();
    EXPECT_FALSE(QFile::exists(log));  // nothing attached: nothing started

    ASSERT_TRUE(sim.command("plug 001A0001"));
    ASSERT_TRUE(waitFor([&] { return logHas(log, QStringLiteral("raise")); }, 20000)) << tsr.errors();
    const QStringList lines = logLines(log);
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("started minimized ") + QDir(f.dir.path()).canonicalPath());
    EXPECT_EQ(lines[1], QStringLiteral("reset"));
    EXPECT_EQ(lines[2], QStringLiteral("raise"));

    // A detach and re-attach while the main program runs start nothing new.
    ASSERT_TRUE(sim.command("unplug 001A0001"));
    ASSERT_TRUE(sim.command("plug 001A0001"));
    // The main program ending while SorelTsr runs on is reaped by it: its pid
    // goes, no zombie stays.
    EXPECT_TRUE(endMainProgram());

    const auto t0 = std::chrono::steady_clock::now();
    tsr.signal(SIGTERM);
    const auto status = tsr.wait(2000);
    ASSERT_TRUE(status.has_value()) << "SorelTsr did not end within 2 s";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(exitCodeOf(*status), 0) << tsr.errors();
    EXPECT_TRUE(tsrLockFree());
    EXPECT_EQ(logLines(log).size(), 3);
}

TEST(TrayEndToEnd, TheRealMainProgramIsStartedAndResetsTheEvent) {
    Folder f(SOREL_PROGRAM, true);
    qx::sim::testing::VelkSimChild sim(VELK_SIM);
    ASSERT_TRUE(sim.start({"--replug", "--serial", "001A0001", "--model", "13", "--usb", "vendor"}));
    ASSERT_TRUE(sim.command("unplug 001A0001"));
    Child tsr(f.tsr, {{"XDG_CONFIG_HOME", f.config.path().toStdString()}, {"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(waitFor([] { return presenceOf(QStringLiteral("SorelTsr_Module")); }, 10000)) << tsr.errors();
    ASSERT_TRUE(sim.command("plug 001A0001"));
    ASSERT_TRUE(waitFor([] { return presenceOf(QStringLiteral("Sorel_Module")); }, 20000)) << tsr.errors();
    // Sorel's first poll resets the start-up event that SorelTsr set.
    qx::sync::NamedEvent startup("WinCtrlSOREL");
    EXPECT_TRUE(waitFor([&] { return !startup.isSet(); }, 20000));
    tsr.signal(SIGTERM);
    const auto status = tsr.wait(2000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(exitCodeOf(*status), 0) << tsr.errors();
    EXPECT_TRUE(tsrLockFree());
    EXPECT_TRUE(presenceOf(QStringLiteral("Sorel_Module")));  // the main program goes on
    EXPECT_TRUE(endMainProgram());
}

// On a real X display (tray_e2e_xcb): the real main program started by
// SorelTsr shows its window minimised.
TEST(TrayEndToEnd, TheRealMainProgramAppearsMinimised) {
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qgetenv("DISPLAY").isEmpty())
        GTEST_SKIP() << "needs an X display (run as tray_e2e_xcb under xvfb-run)";
    Folder f(SOREL_PROGRAM, true);
    qx::sim::testing::VelkSimChild sim(VELK_SIM);
    ASSERT_TRUE(sim.start({"--replug", "--serial", "001A0001", "--model", "13", "--usb", "vendor"}));
    ASSERT_TRUE(sim.command("unplug 001A0001"));
    Child tsr(f.tsr, {{"XDG_CONFIG_HOME", f.config.path().toStdString()}});
    ASSERT_TRUE(waitFor([] { return presenceOf(QStringLiteral("SorelTsr_Module")); }, 10000)) << tsr.errors();
    ASSERT_TRUE(sim.command("plug 001A0001"));
    std::vector<qx::ui::WindowInfo> mains;
    ASSERT_TRUE(waitFor([&] { return !(mains = qx::ui::findWindows(QStringLiteral("Sorel_Module"), 200)).empty(); },
                        20000))
        << tsr.errors();
    const qx::ui::WindowInfo main = mains.front();

    // Until its first poll resets the start-up event SorelTsr leaves it as
    // started: the state read while the event is still set is the first one.
    qx::sync::NamedEvent startup("WinCtrlSOREL");
    QString first;
    ASSERT_TRUE(waitFor([&] { return !(first = windowState(main.pid, main.title)).isEmpty(); }, 10000))
        << "no window \"" << main.title.toStdString() << "\" of pid " << main.pid << " in\n"
        << run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}).toStdString();
    ASSERT_TRUE(startup.isSet()) << "the first poll came before the window could be looked at";
    EXPECT_EQ(first, QStringLiteral("minimised"));

    // Its first poll then says it is up. (Without a window manager on the bare
    // display the restore SorelTsr asks for next changes no X state; the
    // raise itself is checked offscreen with the stub above.)
    EXPECT_TRUE(waitFor([&] { return !startup.isSet(); }, 20000));

    tsr.signal(SIGTERM);
    const auto status = tsr.wait(2000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(exitCodeOf(*status), 0) << tsr.errors();
    EXPECT_TRUE(endMainProgram());
}
