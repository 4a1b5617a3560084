#pragma once
// Announcements of simulated devices coming and going. Programs that react to
// hot-plug events listen on a datagram socket of their own in the runtime
// subfolder "hotplug"; a simulator that plugs or unplugs a logger sends one
// line ("plug <serial>" or "unplug <serial>") to each of them. Real devices
// are announced by udev; this is the simulators' counterpart.
#include <string>

namespace qx::process {

inline constexpr char kHotplugSubdir[] = "hotplug";

// Sends the text to every listener; returns how many took it. Sockets nobody
// listens on any more are removed.
int announceHotplug(const std::string& text);
// A listening socket for this process: its file descriptor (non-blocking,
// close-on-exec) and path, or fd -1 when it cannot be made. The caller closes
// the descriptor and removes the path.
struct HotplugListener {
    int fd = -1;
    std::string path;
};
HotplugListener listenHotplug(const std::string& name);

}  // namespace qx::process
