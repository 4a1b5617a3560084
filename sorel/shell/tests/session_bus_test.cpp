// Sorel on a display with no session bus and a home it cannot write to: it
// shows its window as fast as with a bus, and no bus (dbus-launch,
// dbus-daemon) is started for it or left behind.
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <algorithm>

#include "platform/testing/folders.h"
#include "platform/testing/xdisplay.h"
#include "platform/ui/presence.h"
#include "sorel/shell/tests/program_run.h"

using namespace sorel::testing;

namespace {

using qx::testing::childrenExcept;
using qx::testing::OwnProcess;
using qx::testing::startXvfb;

const QString kWindowClass = QStringLiteral("Sorel_Module");

// Starts Sorel, measures the time until its window answers, ends it.
int64_t timeToWindow(const Env& env, const std::vector<pid_t>& known) {
    QElapsedTimer t;
    t.start();
    Child sorel(SOREL_EXE, env);
    EXPECT_TRUE(sorel.started());
    const bool shown = waitFor([&] { return qx::ui::windowExists(kWindowClass, 100) || !sorel.alive(); }, 30000);
    const int64_t ms = t.elapsed();
    EXPECT_TRUE(shown && sorel.alive()) << sorel.errors();
    sorel.signal(SIGTERM);
    const auto status = sorel.wait(2000);
    EXPECT_TRUE(status.has_value());
    if (status) {
        EXPECT_EQ(exitCodeOf(*status), 0) << sorel.errors();
    }
    // Nothing it started may outlive it.
    const auto left = childrenExcept(known);
    EXPECT_TRUE(left.empty()) << left.size() << " process(es) left behind, the first " << (left.empty() ? 0 : left[0]);
    for (pid_t p : left) {
        ::kill(p, SIGKILL);
        int st = 0;
        ::waitpid(p, &st, 0);
    }
    return ms;
}

}  // namespace

TEST(SessionBus, NoBusAndAnUnwritableHomeShowTheWindowAsFastAndLeaveNothingBehind) {
    // Orphans of the programs started here become this process's children.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    OwnProcess x;
    const std::string display = startXvfb(x);
    ASSERT_FALSE(display.empty()) << "Xvfb (package xvfb) did not start";
    QTemporaryDir work;
    const std::string home = work.filePath(QStringLiteral("home")).toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home)));
    ASSERT_TRUE(qx::testing::makeUnwritable(home));

    // The reference: a session bus of the test's own.
    OwnProcess bus;
    const std::string busPath = work.filePath(QStringLiteral("bus")).toStdString();
    ASSERT_TRUE(qx::testing::startSessionBus(bus, busPath)) << "dbus-daemon did not start";

    const std::vector<pid_t> known{x.pid, bus.pid};
    Env env{{"DISPLAY", ":" + display},
            {"QT_QPA_PLATFORM", std::string("xcb")},
            {"HOME", home},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_CACHE_HOME", std::nullopt}};
    Env withBus = env;
    withBus["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + busPath;
    Env noBus = env;
    noBus["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;

    // Alternating, the faster of two each: a busy machine slows both alike.
    int64_t with = INT64_MAX, without = INT64_MAX;
    for (int i = 0; i < 2; ++i) {
        with = std::min(with, timeToWindow(withBus, known));
        without = std::min(without, timeToWindow(noBus, known));
    }
    // An auto-launched bus costs seconds with an unwritable home.
    EXPECT_LT(without, with + 1000) << "with a bus " << with << " ms, without " << without << " ms";
    qx::testing::makeWritable(home);

    // With a home it can write to, an auto-launched bus would stay after the
    // program ended (timeToWindow looks for it).
    timeToWindow(noBus, known);
}
