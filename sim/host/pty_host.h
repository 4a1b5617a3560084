#pragma once
// Puts an Scmd front end on a pseudo-terminal: the slave path is the port a
// program opens (list it in QXKOBAL_SIM_PORTS). Both sides are raw (no echo, no
// line discipline). A thread serves the master until stop(), destruction or the
// logger's unplugging; an unplugged logger's pty disappears, as a USB serial port
// does.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/scmd/scmd_device.h"

namespace qx::sim {

class PtyHost {
public:
    // Throws std::system_error when no pty can be had.
    explicit PtyHost(std::shared_ptr<ScmdDevice> device);
    ~PtyHost();
    PtyHost(const PtyHost&) = delete;
    PtyHost& operator=(const PtyHost&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    // False once stopped or unplugged.
    bool running() const { return running_; }
    void stop();

private:
    void serve();
    void closeAll();

    std::shared_ptr<ScmdDevice> device_;
    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees a hang-up between users
    int wake_[2] = {-1, -1};
    std::string slavePath_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace qx::sim
