#pragma once
// A message bus of our own: dbus-daemon with a minimal configuration in a
// folder of the caller's, where any client may own any name. Programs reach it
// through DBUS_SYSTEM_BUS_ADDRESS, so nothing touches the machine's system bus.
#include <string>
#include <sys/types.h>

namespace qx::sim {

class PrivateBus {
public:
    // Starts the daemon with its socket and configuration in dir (which must
    // exist); throws std::runtime_error when it does not come up within 5 s.
    explicit PrivateBus(const std::string& dir);
    // Ends the daemon by its pid (SIGTERM, then SIGKILL after 2 s) and reaps it.
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }
    // Sets DBUS_SYSTEM_BUS_ADDRESS to this bus (for this process and its children).
    void exportAsSystemBus() const;

private:
    std::string dir_, address_;
    pid_t pid_ = -1;
};

}  // namespace qx::sim
