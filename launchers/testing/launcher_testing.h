#pragma once
// Support for the launchers' tests: private folders, programs run by pid with
// bounded waits, and the fake program's log.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/process.h"

namespace launcher_testing {

inline void writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    f.close();
    if (executable) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

inline QStringList readLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Polls until the condition holds or the time is up (real time: other processes are involved).
template <typename F>
bool waitFor(F condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The exit status of a child within the time, or nullopt (it still runs).
inline std::optional<int> waitExit(pid_t pid, int ms) {
    std::optional<int> result;
    waitFor([&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }, ms);
    return result;
}

inline void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!waitExit(pid, 3000)) {
        ::kill(pid, SIGKILL);
        waitExit(pid, 3000);
    }
}

// The pid that the fake program logged first, or 0.
inline pid_t loggedPid(const QString& log) {
    for (const QString& l : readLines(log))
        if (l.startsWith(QLatin1String("pid "))) return pid_t(l.section(QLatin1Char(' '), 1, 1).toLongLong());
    return 0;
}

// Ends a process that is not our child (started by a launcher) by its pid.
inline void stopOther(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // It may be our own child after all (started by a launcher's code in this process).
    auto gone = [&] {
        int status;
        return ::waitpid(pid, &status, WNOHANG) == pid || ::kill(pid, 0) != 0;
    };
    if (!waitFor(gone, 3000)) ::kill(pid, SIGKILL);
}

// Sets an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = std::string(v);
        ::setenv(name, value.constData(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace launcher_testing
