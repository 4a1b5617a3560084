// The flat exports over termios. Each open port gets a small handle; the table
// is shared by every thread of the process and guarded by one mutex.
#include "outside/usbserial/QxKobalUsbSerialEx.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "outside/usbserial/src/port_table.h"

namespace {

using namespace qx::usbserial;

// Closed when the last user lets go, so a close from another thread never pulls
// the descriptor from under a running read.
struct OpenPort {
    int fd = -1;
    int port = 0;
    OpenPort(int f, int n) : fd(f), port(n) {}
    ~OpenPort() { ::close(fd); }
    OpenPort(const OpenPort&) = delete;
    OpenPort& operator=(const OpenPort&) = delete;
};

std::mutex g_mutex;
std::map<int, std::shared_ptr<OpenPort>> g_open;  // by handle
int g_nextHandle = 1;

// Bytes that arrive together belong to one reply: after the first byte, keep
// gathering until the line is quiet this long.
constexpr int kQuietMs = 10;
// A first byte already on its way (the device answers within milliseconds) is
// waited for this long, far below the callers' own 100 ms polling.
constexpr int kFirstByteMs = 10;
// A write that cannot drain within this time means the device is stuck.
constexpr auto kWriteLimit = std::chrono::seconds(2);

speed_t speedOf(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

std::shared_ptr<OpenPort> find(int handle) {
    std::lock_guard lock(g_mutex);
    auto it = g_open.find(handle);
    return it == g_open.end() ? nullptr : it->second;
}

bool waitFd(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int r;
    do r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & events);
}

// Raw 8N1, no echo, no line discipline, reads never block (VMIN 0, VTIME 0);
// HUPCL off so closing does not drop the modem lines and reset the logger.
bool setRaw(int fd, speed_t speed) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | HUPCL);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// Whether the descriptor opened for port is still the device the port's name
// leads to. A port's name can outlive its device: a simulated port's link is
// removed on unplug, a ttyACM number goes to the next device attached. Looked up
// again after the open, so an open that raced with the device's leaving never
// reaches whatever took its number since.
bool stillThePort(int fd, int port) {
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode)) return false;
    auto ports = allPorts(makerId());
    auto it = ports.find(port);
    if (it == ports.end() || ::stat(it->second.c_str(), &named) != 0) return false;
    return S_ISCHR(named.st_mode) && named.st_rdev == opened.st_rdev;
}

int openPort(int port, int baud, int* handle) {
    if (!handle || port < 1 || port > 256) return QXKOBALUSBSERIALEX_ERR_ARG;
    speed_t speed = speedOf(baud);
    if (speed == B0) return QXKOBALUSBSERIALEX_ERR_ARG;
    auto ports = allPorts(makerId());
    auto it = ports.find(port);
    if (it == ports.end()) return QXKOBALUSBSERIALEX_ERR_ABSENT;
    {
        std::lock_guard lock(g_mutex);
        for (auto& [h, p] : g_open)
            if (p->port == port) return QXKOBALUSBSERIALEX_ERR_BUSY;
    }
    int fd = ::open(it->second.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY || errno == EAGAIN) return QXKOBALUSBSERIALEX_ERR_BUSY;
        if (errno == ENOENT || errno == ENXIO || errno == ENODEV || errno == EIO) return QXKOBALUSBSERIALEX_ERR_ABSENT;
        return QXKOBALUSBSERIALEX_ERR_IO;
    }
    if (!stillThePort(fd, port)) {
        ::close(fd);
        return QXKOBALUSBSERIALEX_ERR_ABSENT;
    }
    // TIOCEXCL keeps other users out; root passes it, so a lock on the device
    // file guards against another process of ours as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return QXKOBALUSBSERIALEX_ERR_BUSY;
    }
    ::ioctl(fd, TIOCEXCL);
    if (!setRaw(fd, speed)) {
        ::close(fd);
        return QXKOBALUSBSERIALEX_ERR_SETUP;
    }
    ::tcflush(fd, TCIOFLUSH);
    std::lock_guard lock(g_mutex);
    for (auto& [h, p] : g_open)  // lost a race with another thread of ours
        if (p->port == port) {
            ::close(fd);
            return QXKOBALUSBSERIALEX_ERR_BUSY;
        }
    auto p = std::make_shared<OpenPort>(fd, port);
    int h = g_nextHandle++;
    if (g_nextHandle <= 0) g_nextHandle = 1;
    g_open[h] = p;
    *handle = h;
    return 0;
}

}  // namespace

extern "C" {

int QxKobalUsbSerialEx_CheckPort(const char* id, uint8_t flags[256]) {
    if (!flags) return QXKOBALUSBSERIALEX_ERR_ARG;
    std::memset(flags, 0, 256);
    auto uid = parseUsbId(id);
    if (!uid) return QXKOBALUSBSERIALEX_ERR_NOID;
    for (auto& [n, path] : allPorts(*uid)) flags[n - 1] = 1;
    return 0;
}

int QxKobalUsbSerialEx_OpenComm(int port, int rxSize, int txSize, int baud, int* handle) {
    (void)rxSize;  // the kernel's tty buffers hold far more than one reply
    (void)txSize;
    return openPort(port, baud, handle);
}

int QxKobalUsbSerialEx_FlushComm(int handle, int what) {
    (void)what;
    auto p = find(handle);
    if (!p) return 0;
    return ::tcflush(p->fd, TCIFLUSH) == 0 ? 1 : 0;
}

int QxKobalUsbSerialEx_WriteComm(int handle, const uint8_t* bytes, int length) {
    if (length < 0 || (length > 0 && !bytes)) return QXKOBALUSBSERIALEX_ERR_ARG;
    auto p = find(handle);
    if (!p) return QXKOBALUSBSERIALEX_ERR_HANDLE;
    auto limit = std::chrono::steady_clock::now() + kWriteLimit;
    int done = 0;
    while (done < length) {
        ssize_t n = ::write(p->fd, bytes + done, size_t(length - done));
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return QXKOBALUSBSERIALEX_ERR_IO;
        if (std::chrono::steady_clock::now() >= limit) return QXKOBALUSBSERIALEX_ERR_IO;
        waitFd(p->fd, POLLOUT, 20);
    }
    return done;
}

int QxKobalUsbSerialEx_ReadComm(int handle, uint8_t* buffer, int length) {
    if (length < 0 || (length > 0 && !buffer)) return QXKOBALUSBSERIALEX_ERR_ARG;
    auto p = find(handle);
    if (!p) return QXKOBALUSBSERIALEX_ERR_HANDLE;
    int got = 0;
    int wait = kFirstByteMs;
    bool hangup = false;  // the other side has gone; take what is left, then report it
    while (got < length) {
        ssize_t n = ::read(p->fd, buffer + got, size_t(length - got));
        if (n > 0) {
            got += int(n);
            wait = kQuietMs;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A raw tty (VMIN 0) reads 0 when nothing is there; EIO or a hang-up
        // means the device has gone.
        bool nothingNow = n == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
        if (hangup || !nothingNow) return got > 0 ? got : QXKOBALUSBSERIALEX_ERR_IO;
        pollfd pf{p->fd, POLLIN, 0};
        int r = ::poll(&pf, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) hangup = true;
    }
    return got;
}

int QxKobalUsbSerialEx_CloseComm(int handle) {
    std::shared_ptr<OpenPort> p;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_open.find(handle);
        if (it == g_open.end()) return QXKOBALUSBSERIALEX_ERR_HANDLE;
        p = it->second;
        g_open.erase(it);
    }
    return 0;
}

}  // extern "C"
