#pragma once
// Puts an Scmd front end on a pseudo-terminal. Programs open the port through a
// link (portPath(), list it in QXKOBAL_SIM_PORTS), never through the pty's own
// /dev/pts name: once the pty is freed, the system gives its number to the next
// pseudo-terminal of any process, and a name still listed would reach that one.
// The link lives in a folder of this process (its runtime folder, or the folder
// given) and goes before the pty does, so a port whose logger was unplugged or
// stopped stays absent. Both sides are raw (no echo, no line discipline). A
// thread serves the master until stop(), destruction or the logger's unplugging.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/scmd/scmd_device.h"

namespace qx::sim {

class PtyHost {
public:
    // linkPath: where the port's link goes (a stale link there is replaced);
    // empty: a new folder of its own under XDG_RUNTIME_DIR (or /tmp), removed
    // with the host. Throws std::system_error when no pty or link can be had.
    explicit PtyHost(std::shared_ptr<ScmdDevice> device, std::string linkPath = {});
    ~PtyHost();
    PtyHost(const PtyHost&) = delete;
    PtyHost& operator=(const PtyHost&) = delete;

    // The path a program opens: the link to the pty slave.
    const std::string& portPath() const { return linkPath_; }
    // The pty slave itself (only valid while running()).
    const std::string& ptyPath() const { return ptyPath_; }
    // False once stopped or unplugged; the link is gone by then.
    bool running() const { return running_; }
    void stop();

private:
    void serve();
    void closeAll();
    void removeLink();

    std::shared_ptr<ScmdDevice> device_;
    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees a hang-up between users
    int wake_[2] = {-1, -1};
    std::string ptyPath_;
    std::string linkPath_;
    std::string ownDir_;  // the folder made for the link, if any
    std::atomic<bool> linked_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace qx::sim
