#include "sim/host/socket_host.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

#include "outside/vendorusb/sim_wire.h"
#include "sim/host/fd_util.h"

namespace qx::sim {
namespace wire = qx::vendorusb::wire;

SocketHost::SocketHost(std::shared_ptr<VendorDevice> device, std::string path)
    : device_(std::move(device)), path_(std::move(path)) {
    sockaddr_un addr{};
    if (path_.size() >= sizeof(addr.sun_path)) throw std::system_error(ENAMETOOLONG, std::generic_category(), path_);
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, path_.size());
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    ::unlink(path_.c_str());
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 4) != 0 ||
        !fd::makeWakePipe(wake_)) {
        int e = errno;
        fd::closeFd(listen_);
        throw std::system_error(e, std::generic_category(), path_);
    }
    running_ = true;
    thread_ = std::thread([this] { serve(); });
}

SocketHost::~SocketHost() {
    stop();
    fd::closeFd(wake_[0]);
    fd::closeFd(wake_[1]);
}

void SocketHost::stop() {
    if (wake_[1] >= 0) {
        uint8_t b = 1;
        (void)!::write(wake_[1], &b, 1);
    }
    if (thread_.joinable()) thread_.join();
}

// Serves the messages of one connection; false when the device went away.
bool SocketHost::handle(int client, std::vector<uint8_t>& in) {
    wire::Message m;
    while (wire::decode(in, m)) {
        switch (m.type) {
        case wire::kOut: device_->send(m.payload.data(), m.payload.size()); break;
        case wire::kIn:
            if (auto p = device_->receive(int(m.arg))) {
                if (p->size() > wire::kMaxPayload) p->resize(wire::kMaxPayload);
                auto bytes = wire::encode({wire::kPacket, m.tag, m.arg, std::move(*p)});
                fd::writeAll(client, bytes.data(), bytes.size(), wake_[0]);
            }
            break;
        case wire::kVendor: device_->vendorRequest(int(m.arg)); break;
        default: break;  // not ours; ignore
        }
        if (!device_->model().plugged()) return false;
    }
    return true;
}

void SocketHost::serve() {
    int client = -1;
    std::vector<uint8_t> in;
    uint8_t buf[4096];
    bool stop = false;
    // Reads what the client has sent, without waiting. False once the client has
    // hung up (the link is then reset); stop is set when the model was unplugged.
    auto readClient = [&]() {
        for (;;) {
            ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            if (n <= 0) {
                fd::closeFd(client);
                device_->reset();
                return false;
            }
            in.insert(in.end(), buf, buf + n);
            if (!handle(client, in)) {
                stop = true;
                return true;
            }
        }
    };
    while (!stop && device_->model().plugged()) {
        pollfd p[3] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {client, POLLIN, 0}};
        int r = ::poll(p, client >= 0 ? 3 : 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || p[1].revents) break;
        // The client first: a host that closes and at once reconnects must find
        // its old link gone, not be refused as a second host.
        if (client >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) readClient();
        if (stop) break;
        if (p[0].revents & POLLIN) {
            int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0) {
                if (client >= 0 && readClient() && !stop) {
                    ::close(c);  // held by another host
                } else if (!stop) {
                    auto ready = wire::encode({wire::kReady, 0, 0, {}});
                    if (fd::writeAll(c, ready.data(), ready.size(), wake_[0])) client = c;
                    else ::close(c);
                    in.clear();
                } else {
                    ::close(c);
                }
            }
        }
    }
    // The socket goes first, so a host that sees the link break finds it gone.
    ::unlink(path_.c_str());
    fd::closeFd(listen_);
    fd::closeFd(client);
    running_ = false;
}

}  // namespace qx::sim
