#pragma once
// The program started as a user starts it, from a test: a child process with
// its own changes to the environment and its error output kept in a file,
// stopped by its pid (never by name) when the test ends.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "platform/sync/sync.h"

extern char** environ;

namespace sorel::testing {

using Env = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

inline bool waitFor(const std::function<bool()>& done, int boundMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::string readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

class Child {
public:
    Child(const std::string& program, const Env& changes = {}, const std::vector<std::string>& args = {}) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            const size_t eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : changes) {
            if (v) env[k] = *v;
            else env.erase(k);
        }
        std::vector<std::string> kvs;
        for (const auto& [k, v] : env) kvs.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : kvs) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argvs{program};
        argvs.insert(argvs.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argvs) argv.push_back(s.data());
        argv.push_back(nullptr);

        stderrPath_ = QDir::temp().filePath(QStringLiteral("qx-child-%1-%2.err")
                                                .arg(::getpid())
                                                .arg(++counter()))
                          .toStdString();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child starts with the default signal handling, whatever the test's.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        error_ = ::posix_spawn(&pid_, program.c_str(), &fa, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (error_ != 0) pid_ = -1;
    }
    ~Child() {
        if (running()) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::unlink(stderrPath_.c_str());
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !status_; }
    // Still running now (collects the exit when it ended).
    bool alive() {
        if (!running()) return false;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
        return !status_;
    }
    void signal(int sig) const {
        if (running()) ::kill(pid_, sig);
    }
    // The wait status once the child ended, waiting at most boundMs.
    std::optional<int> wait(int boundMs) {
        if (status_) return status_;
        waitFor([this] {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
            return status_.has_value();
        }, boundMs);
        return status_;
    }
    std::string errors() const { return readText(QString::fromStdString(stderrPath_)); }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    pid_t pid_ = -1;
    int error_ = 0;
    std::optional<int> status_;
    std::string stderrPath_;
};

// The exit code of a normal exit; -1000 - signal for a death by signal.
inline int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status); }

// The presence sockets of Sorel's main window in a runtime folder.
inline QStringList windowSockets(const QString& runtimeDir) {
    return QDir(runtimeDir + QStringLiteral("/windows"))
        .entryList({QStringLiteral("Sorel_Module.*")}, QDir::System | QDir::Files | QDir::Hidden);
}

inline bool instanceLockFree() {
    qx::sync::InstanceLock lock("Corvane_Sorel_InitInstance");
    return lock.tryAcquire();
}

// Every line of a probe's log.
inline QStringList logLines(const QString& path) {
    return QString::fromStdString(readText(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
inline bool logHas(const QString& path, const QString& prefix) {
    for (const QString& l : logLines(path))
        if (l.startsWith(prefix)) return true;
    return false;
}

// The profile INI files below a config folder.
inline QStringList profileFiles(const QString& configHome) {
    QStringList out;
    QDirIterator it(configHome, {QStringLiteral("*.ini")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

}  // namespace sorel::testing
