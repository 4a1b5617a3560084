/*
 * Carries trace records between processes as datagrams on a Unix socket whose path comes from a
 * name. A Receiver binds the path and waits for records; a Sink connects to it and sends without
 * blocking, so a slow or absent receiver costs the record, not the writer's time. Receiver setup
 * throws on failure, while Sink answers with null or false. Both get their path from sinkPath, so
 * equal names meet.
 */
#include "platform/trace/trace.h"

#include "platform/process/process.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qx::trace {

namespace {

// Takes the error code as an argument, so callers can save errno before cleaning up.
[[noreturn]] void throwErrno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}


bool makeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy below includes.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

std::string sinkPath(const std::string& name) { return process::runtimeObjectPath("trace", name, ".sock"); }

// ---- Sink ----

std::unique_ptr<Sink> Sink::open(const std::string& name) {
    std::unique_ptr<Sink> s(new Sink);
    try {
        s->path_ = sinkPath(name);
    } catch (const std::exception&) {
        return nullptr;  // no usable runtime folder: nobody can be listening
    }
    if (!s->connectNow()) return nullptr;
    return s;
}

bool Sink::connectNow() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    sockaddr_un addr;
    if (!makeAddress(path_, addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Connecting a datagram socket fixes its peer and fails when no receiver is bound there.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    // Set only after connecting, so fd_ >= 0 means there is a peer to send to.
    fd_ = fd;
    return true;
}

Sink::~Sink() {
    if (fd_ >= 0) ::close(fd_);
}

bool Sink::write(const void* data, size_t size) {
    // The second pass serves only to resend after a lost receiver; a second loss gives up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fd_ < 0 && !connectNow()) return false;
        ssize_t n;
        do {
            // A full queue fails at once instead of waiting, and a vanished peer raises no
            // SIGPIPE.
            n = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n >= 0) return size_t(n) == size;  // a datagram goes whole or not at all
        // The receiver went away (perhaps restarted on the same path): reconnect once.
        if (errno != ECONNREFUSED && errno != ENOTCONN && errno != ECONNRESET) return false;
        ::close(fd_);
        fd_ = -1;
    }
    return false;
}

// ---- Receiver ----

Receiver::Receiver(const std::string& name) : path_(sinkPath(name)) {
    sockaddr_un addr;
    if (!makeAddress(path_, addr)) throwErrno(ENAMETOOLONG, "trace socket path " + path_);
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link counts as "not a socket" and is left
    // alone.
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) throwErrno(EEXIST, "not a socket: " + path_);
        // A socket file nobody answers on is stale; a live receiver keeps its name.
        int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe >= 0) {
            bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(probe);
            if (live) throwErrno(EADDRINUSE, "a receiver already listens on " + path_);
        }
        ::unlink(path_.c_str());
    }
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throwErrno(errno, "socket");
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because close may change errno.
        int e = errno;
        ::close(fd_);
        fd_ = -1;
        throwErrno(e, "bind " + path_);
    }
    ::chmod(path_.c_str(), 0600);
    // Device and inode identify the file just bound, so the destructor can tell it from a later
    // one of the same name.
    if (::lstat(path_.c_str(), &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
}

Receiver::~Receiver() {
    if (fd_ >= 0) ::close(fd_);
    // Remove the name only if it is still our socket, not a successor's.
    struct stat st {};
    // ino_ is 0 when the file could not be examined after binding; the name is then left in place.
    if (ino_ && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
}

std::optional<std::vector<uint8_t>> Receiver::receive(int timeoutMs) {
    pollfd p {fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    // A timeout and a poll error both give no record.
    if (r <= 0 || !(p.revents & POLLIN)) return std::nullopt;
    // The record's true size first, then the record.
    ssize_t size = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    // MSG_TRUNC reports the full length despite the empty buffer, and MSG_PEEK leaves the record
    // queued for the second read.
    if (size < 0) return std::nullopt;
    // The extra byte keeps the buffer non-empty for a zero-length record, which is returned as an
    // empty vector, distinct from nullopt.
    std::vector<uint8_t> buf(size_t(size) + 1);
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    buf.resize(size_t(n));
    return buf;
}

}  // namespace qx::trace
