#pragma once
// Puts a vendor-USB front end on a local socket for the simulator back end of
// QxVelkUComEx (list the path in QXVELK_SIM_DEVICES; wire in README.md). One host
// at a time holds the device, as with a claimed USB interface: a second
// connection is refused while the first lasts. An unplugged logger's socket is
// removed.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/vendor/vendor_device.h"

namespace qx::sim {

class SocketHost {
public:
    // Binds path (a stale socket file there is replaced); throws std::system_error.
    SocketHost(std::shared_ptr<VendorDevice> device, std::string path);
    ~SocketHost();
    SocketHost(const SocketHost&) = delete;
    SocketHost& operator=(const SocketHost&) = delete;

    const std::string& path() const { return path_; }
    bool running() const { return running_; }
    void stop();

private:
    void serve();
    bool handle(int client, std::vector<uint8_t>& in);

    std::shared_ptr<VendorDevice> device_;
    std::string path_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace qx::sim
