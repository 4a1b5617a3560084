#pragma once
// Test support for programs started on an X display of the test's own: an
// Xvfb on a display number it picks itself (no race with other tests for a
// number), the processes a test must not leave behind, and whether a program
// shows a window there. Every process is stopped by its pid.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qx::testing {

// A program of the test's own (the X server, a reference bus), stopped by pid.
struct OwnProcess {
    pid_t pid = -1;
    OwnProcess() = default;
    OwnProcess(const OwnProcess&) = delete;
    OwnProcess& operator=(const OwnProcess&) = delete;
    ~OwnProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
    }
};

// Starts Xvfb; its display number, empty when it did not start.
inline std::string startXvfb(OwnProcess& x, const std::string& screen = "1280x1024x24") {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // -noreset: by default the server resets when its last client leaves, and
    // a program connecting at that moment (between two xwininfo probes, say)
    // is dropped with "could not connect to display".
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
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

// Starts a session bus of the test's own (the reference a program without
// one is measured against), listening at `socketPath`; false when it did not
// start or its socket did not appear within 10 s.
inline bool startSessionBus(OwnProcess& bus, const std::string& socketPath) {
    std::vector<std::string> args{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socketPath};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&bus.pid, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) {
        bus.pid = -1;
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(socketPath)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// This process's children now, except those listed. With the test a
// subreaper (PR_SET_CHILD_SUBREAPER), every orphaned descendant of a program
// it started comes back to it.
inline std::vector<pid_t> childrenExcept(const std::vector<pid_t>& known) {
    std::vector<pid_t> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        pid_t pid = 0;
        while (in >> pid)
            if (std::find(known.begin(), known.end(), pid) == known.end()) out.push_back(pid);
    }
    return out;
}

// Reaps those of the listed children that have ended (orphans that came back
// to a subreaper end as its zombies); the ones still running.
inline std::vector<pid_t> reapEnded(const std::vector<pid_t>& children) {
    std::vector<pid_t> running;
    for (pid_t pid : children) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) != pid) running.push_back(pid);
    }
    return running;
}

// The command line of a process, its arguments joined by blanks.
inline std::string commandOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(s.begin(), s.end(), '\0', ' ');
    return s;
}

inline QString runX(const QString& display, const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The top-level windows on the display that a program has mapped (a window
// with a class, larger than the 1x1 helpers toolkits keep): id and geometry.
struct XWindow {
    QString id;
    QString title;
    int x = 0, y = 0, width = 0, height = 0;
};
inline std::vector<XWindow> shownWindows(const QString& display) {
    static const QRegularExpression line(
        QStringLiteral("^\\s*(0x[0-9a-f]+) \"(.*)\": \\(\"[^)]*\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    std::vector<XWindow> out;
    const QStringList tree = runX(display, QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                                 .split(QLatin1Char('\n'));
    for (const QString& l : tree) {
        const auto m = line.match(l);
        if (!m.hasMatch()) continue;
        XWindow w{m.captured(1), m.captured(2), m.captured(7).toInt(), m.captured(8).toInt(), m.captured(3).toInt(),
                  m.captured(4).toInt()};
        if (w.width <= 1 && w.height <= 1) continue;
        const QString info = runX(display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), w.id});
        if (info.contains(QStringLiteral("Map State: IsViewable"))) out.push_back(w);
    }
    return out;
}

}  // namespace qx::testing
