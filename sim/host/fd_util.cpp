/*
 * Waits with poll so that a byte in a wake pipe can cut a wait short. Neither writeAll nor
 * waitOrWake reads that byte, so the pipe stays readable and later waits on it end at once too.
 */
#include "sim/host/fd_util.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qx::sim::fd {

bool writeAll(int fd, const uint8_t* p, size_t n, int wakeFd) {
    size_t done = 0;
    int stalls = 0;
    while (done < n) {
        ssize_t w = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        // A pty is no socket, so send fails and write takes over. For sockets, MSG_NOSIGNAL turns
        // a vanished peer into an error instead of SIGPIPE.
        if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p + done, n - done);
        if (w > 0) {
            done += size_t(w);
            stalls = 0;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // Nobody reads: give up after about two seconds rather than hang the host.
        if (++stalls > 100) return false;
        pollfd pf[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        ::poll(pf, wakeFd >= 0 ? 2 : 1, 20);
        if (wakeFd >= 0 && pf[1].revents) return false;
    }
    return true;
}

bool waitOrWake(int wakeFd, int ms) {
    pollfd pf{wakeFd, POLLIN, 0};
    int r;
    // A signal restarts the full wait. A poll error counts as not woken.
    do r = ::poll(&pf, 1, ms);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

bool makeWakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace qx::sim::fd
