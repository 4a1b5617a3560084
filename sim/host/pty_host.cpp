#include "sim/host/pty_host.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

#include "sim/host/fd_util.h"

namespace qx::sim {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void makeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
}

// Pieces of one reply leave this far apart, so a reader sees them separately.
constexpr auto kPieceGap = std::chrono::milliseconds(2);

}  // namespace

PtyHost::PtyHost(std::shared_ptr<ScmdDevice> device) : device_(std::move(device)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        fd::closeFd(master_);
        fail("unlockpt");
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        fd::closeFd(master_);
        fail("ptsname");
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0) {
        fd::closeFd(master_);
        fail("open pty slave");
    }
    makeRaw(slave_);
    makeRaw(master_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!fd::makeWakePipe(wake_)) {
        closeAll();
        fail("pipe");
    }
    running_ = true;
    thread_ = std::thread([this] { serve(); });
}

PtyHost::~PtyHost() {
    stop();
    closeAll();
}

void PtyHost::stop() {
    if (wake_[1] >= 0) {
        uint8_t b = 1;
        (void)!::write(wake_[1], &b, 1);
    }
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

void PtyHost::closeAll() {
    fd::closeFd(master_);
    fd::closeFd(slave_);
    fd::closeFd(wake_[0]);
    fd::closeFd(wake_[1]);
}

void PtyHost::serve() {
    uint8_t buf[4096];
    for (;;) {
        pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || p[1].revents) break;
        if (!(p[0].revents & POLLIN)) continue;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        auto pieces = device_->receiveChunks(buf, size_t(n));
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i) std::this_thread::sleep_for(kPieceGap);
            fd::writeAll(master_, pieces[i].data(), pieces[i].size());
        }
        if (!device_->model().plugged()) {
            // Let the last bytes reach the reader before the port goes away.
            ::tcdrain(master_);
            fd::closeFd(slave_);
            fd::closeFd(master_);
            break;
        }
    }
    running_ = false;
}

}  // namespace qx::sim
