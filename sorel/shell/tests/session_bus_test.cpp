// Sorel on a display with no session bus and a home it cannot write to: it
// shows its window as fast as with a bus, and no bus (dbus-launch,
// dbus-daemon) is started for it or left behind.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <algorithm>

#include "platform/testing/folders.h"
#include "platform/ui/presence.h"
#include "sorel/shell/tests/program_run.h"

using namespace sorel::testing;

extern char** environ;

namespace {

// A program of the test's own (the X server, the reference bus), stopped by pid.
struct OwnProcess {
    pid_t pid = -1;
    ~OwnProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
    }
};

// An X server on a display number it picks itself (no race with other tests
// for a number); the number, empty when it did not start.
std::string startXvfb(OwnProcess& x) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int err = ::posix_spawnp(&x.pid, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (err != 0) {
        x.pid = -1;
        ::close(fds[0]);
        return {};
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    return number;
}

// This process's children now (with the test a subreaper, every orphaned
// descendant of a program it started comes back to it), except those listed.
std::vector<pid_t> childrenExcept(const std::vector<pid_t>& known) {
    std::vector<pid_t> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string list = readText(QString::fromStdString(task.path().string() + "/children"));
        size_t pos = 0;
        while (pos < list.size()) {
            const size_t end = list.find(' ', pos);
            const std::string word = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? list.size() : end + 1;
            if (word.empty()) continue;
            const pid_t pid = pid_t(std::stoi(word));
            if (std::find(known.begin(), known.end(), pid) == known.end()) out.push_back(pid);
        }
    }
    return out;
}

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
    {
        std::vector<std::string> args{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      "--address=unix:path=" + busPath};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawnp(&bus.pid, "dbus-daemon", nullptr, nullptr, argv.data(), environ), 0);
        ASSERT_TRUE(waitFor([&] { return QFile::exists(QString::fromStdString(busPath)); }, 10000));
    }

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
