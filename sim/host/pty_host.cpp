/*
 * Carries bytes between a pseudo-terminal and a ScmdDevice: what serve reads from the master goes
 * to receiveChunks, and the pieces that come back are written to the master. The constructor opens
 * both sides, the wake pipe and the link before it starts the thread, so serve finds them ready.
 * stop wakes and joins that thread, and the destructor closes the descriptors only after that.
 * When the logger is unplugged, the thread takes down the link and the pty by itself.
 */
#include "sim/host/pty_host.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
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

PtyHost::PtyHost(std::shared_ptr<ScmdDevice> device, std::string linkPath)
    : device_(std::move(device)), linkPath_(std::move(linkPath)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    // No destructor runs for a constructor that throws, so each failure path from here on closes
    // what is already open.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        fd::closeFd(master_);
        fail("unlockpt");
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        fd::closeFd(master_);
        fail("ptsname");
    }
    ptyPath_ = name;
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
    if (linkPath_.empty()) {
        const char* base = std::getenv("XDG_RUNTIME_DIR");
        std::string tmpl = std::string(base && *base == '/' ? base : "/tmp") + "/qx-pty-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            // errno is saved first, because the close calls in closeAll may change it.
            int e = errno;
            closeAll();
            throw std::system_error(e, std::generic_category(), "cannot make a folder for the port link: " + tmpl);
        }
        ownDir_ = tmpl;
        linkPath_ = ownDir_ + "/tty";
    }
    ::unlink(linkPath_.c_str());  // a stale link of an earlier run
    if (::symlink(ptyPath_.c_str(), linkPath_.c_str()) != 0) {
        int e = errno;
        closeAll();
        if (!ownDir_.empty()) ::rmdir(ownDir_.c_str());
        throw std::system_error(e, std::generic_category(), "cannot make the port link " + linkPath_);
    }
    linked_ = true;
    // Set before the thread starts, or a serve that ends at once could have its false overwritten.
    running_ = true;
    thread_ = std::thread([this] { serve(); });
}

PtyHost::~PtyHost() {
    stop();
    closeAll();
    if (!ownDir_.empty()) ::rmdir(ownDir_.c_str());
}

// The link goes first: from then on nobody can reach the pty by the port's
// name, and once it is freed its number can go elsewhere without harm.
void PtyHost::removeLink() {
    // Both serve and stop come here. The exchange lets one of them unlink, so a late second call
    // cannot delete a link that has since been put at the same path.
    if (linked_.exchange(false)) ::unlink(linkPath_.c_str());
}

// May be called again: the join is skipped once done. It must not be called from the serving
// thread, which cannot join itself.
void PtyHost::stop() {
    if (wake_[1] >= 0) {
        uint8_t b = 1;
        (void)!::write(wake_[1], &b, 1);
    }
    if (thread_.joinable()) thread_.join();
    removeLink();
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
        // The wake pipe is tested before the master, so a stop wins over input that is still
        // waiting.
        if (r < 0 || p[1].revents) break;
        if (!(p[0].revents & POLLIN)) continue;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        auto pieces = device_->receiveChunks(buf, size_t(n));
        bool woken = false;
        for (size_t i = 0; i < pieces.size() && !woken; ++i) {
            // The first piece leaves at once and later ones after the gap. When a write fails, the
            // wait of 0 ms tells a stop request from a reader that does not read; in the second
            // case the loop goes on with the next piece.
            if (i && fd::waitOrWake(wake_[0], int(kPieceGap.count()))) woken = true;
            else if (!fd::writeAll(master_, pieces[i].data(), pieces[i].size(), wake_[0]))
                woken = fd::waitOrWake(wake_[0], 0);
        }
        if (woken) break;
        // Tested after the reply is written, so the answer to a request that unplugs the logger
        // still goes out.
        if (!device_->model().plugged()) {
            removeLink();
            // Let the last bytes reach the reader before the pty goes away.
            ::tcdrain(master_);
            fd::closeFd(slave_);
            fd::closeFd(master_);
            break;
        }
    }
    removeLink();
    running_ = false;
}

}  // namespace qx::sim
