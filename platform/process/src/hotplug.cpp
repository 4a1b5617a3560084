/*
 * Sends short text datagrams to Unix sockets that listeners leave in a shared runtime subfolder.
 * listenHotplug binds one there and announceHotplug scans the folder, so the directory itself is
 * the list of receivers. An unusable folder does not throw; it shows as a count of 0 or an fd of
 * -1.
 */
#include "platform/process/hotplug.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process/process.h"

namespace qx::process {

namespace {

// The path must leave room for the terminating null, which the memset supplies; a longer one is
// refused, not cut.
bool fillAddress(sockaddr_un& a, const std::string& path) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

int announceHotplug(const std::string& text) {
    std::string dir;
    try {
        dir = runtimeSubdir(kHotplugSubdir);
    } catch (const std::exception&) {
        return 0;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int reached = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() < 6 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) continue;
        sockaddr_un a;
        if (fd < 0 || !fillAddress(a, path)) continue;
        // MSG_DONTWAIT keeps a listener with a full queue from blocking the others; it is just not
        // counted.
        if (::sendto(fd, text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), sizeof a) >= 0) {
            ++reached;
        } else if (errno == ECONNREFUSED) {
            ::unlink(path.c_str());  // its listener is gone
        }
    }
    ::closedir(d);
    if (fd >= 0) ::close(fd);
    return reached;
}

HotplugListener listenHotplug(const std::string& name) {
    HotplugListener l;
    try {
        // The pid keeps processes with the same name apart, as in viewer.42.sock.
        l.path = runtimeObjectPath(kHotplugSubdir, name + "." + std::to_string(::getpid()), ".sock");
    } catch (const std::exception&) {
        return l;
    }
    sockaddr_un a;
    if (!fillAddress(a, l.path)) return l;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return l;
    ::unlink(l.path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return l;
    }
    // Set only once bound, so a caller can go by fd alone.
    l.fd = fd;
    return l;
}

}  // namespace qx::process
