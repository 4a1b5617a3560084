/*
 * Runs a dbus-daemon as a child process and holds its pid and address for as long as the object
 * lives. The constructor writes the configuration, spawns the daemon with its output on a pipe,
 * and returns only once a whole address line has come through, so a constructed bus can be
 * connected to at once. When a step fails it throws, and a daemon already started is killed and
 * reaped first. The destructor ends the daemon and removes the three files made in the folder, but
 * not the folder.
 */
#include "sim/bluez/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qx::sim {

namespace {

void writeConfig(const std::string& path, const std::string& socket) {
    std::ofstream f(path, std::ios::trunc);
    f << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <listen>unix:path="
      << socket
      << "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_type=\"method_call\"/>\n"
         "    <allow send_type=\"signal\"/>\n"
         "    <allow send_type=\"method_return\"/>\n"
         "    <allow send_type=\"error\"/>\n"
         "    <allow receive_type=\"method_call\"/>\n"
         "    <allow receive_type=\"signal\"/>\n"
         "    <allow receive_type=\"method_return\"/>\n"
         "    <allow receive_type=\"error\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
    if (!f.flush()) throw std::runtime_error("private bus: cannot write " + path);
}

// Polls with WNOHANG every 5 ms, so a child that does not end costs at most about waitMs. True
// also when waitpid fails for a reason other than an interruption, as when there is no such child:
// nothing is left to wait for. False means it still runs, and the caller goes on to SIGKILL.
bool reap(pid_t pid, int waitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

PrivateBus::PrivateBus(const std::string& dir) : dir_(dir) {
    const std::string config = dir + "/bus.conf", socket = dir + "/bus";
    writeConfig(config, socket);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("private bus: pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 leaves close-on-exec off on descriptor 1, so of the pipe the daemon keeps its standard
    // output alone.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string log = dir + "/bus.log";  // its complaints, kept out of the owner's output
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string configArg = "--config-file=" + config;
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"),
                    const_cast<char*>("--print-address"), nullptr};
    // A group of its own: a Ctrl-C at the terminal reaches the owner, which then
    // ends the daemon, not the daemon under a bus user still running.
    // It starts with no blocked signals: an owner that waits for its ending
    // signals with them blocked (velk-sim) must still be able to end it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = ::posix_spawnp(&pid_, "dbus-daemon", &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("private bus: cannot start dbus-daemon");
    }
    // The daemon prints its address once it listens.
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (line.find('\n') == std::string::npos) {
        // Computed anew each round against one fixed end, so output arriving in small pieces
        // cannot stretch the 5 s.
        const int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        // End of file: the daemon has ended. It is seen only because the parent closed its own
        // write end above.
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    ::close(out[0]);
    if (line.find('\n') == std::string::npos) {
        ::kill(pid_, SIGKILL);
        reap(pid_, 2000);
        pid_ = -1;
        throw std::runtime_error("private bus: dbus-daemon gave no address");
    }
    address_ = line.substr(0, line.find('\n'));
}

PrivateBus::~PrivateBus() {
    // kill() with 0 or -1 would signal a whole group or every process it may reach, so no pid
    // means nothing to do.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!reap(pid_, 2000)) {
        ::kill(pid_, SIGKILL);
        reap(pid_, 2000);
    }
    ::unlink((dir_ + "/bus").c_str());
    ::unlink((dir_ + "/bus.conf").c_str());
    ::unlink((dir_ + "/bus.log").c_str());
}

void PrivateBus::exportAsSystemBus() const { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1); }

}  // namespace qx::sim
