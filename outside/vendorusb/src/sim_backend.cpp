// Simulated loggers over local sockets (framing in sim_wire.h).
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "outside/vendorusb/sim_wire.h"
#include "outside/vendorusb/src/backend.h"
#include "platform/time/time.h"

namespace qx::vendorusb {
namespace {

// Waiting on the socket: short real polls between sleeps of the (injectable)
// sleeper, so the time-out runs on the process clock and ends promptly when
// tests fake it.
constexpr int kPollMs = 2;
constexpr int kSleepMs = 20;

int connectTo(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// One short poll: 1 = bytes appended to in, 0 = nothing yet, -1 = connection lost.
int pump(int fd, std::vector<uint8_t>& in) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) return 0;
    uint8_t chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
        in.insert(in.end(), chunk, chunk + n);
        return 1;
    }
    return n == 0 || (errno != EINTR && errno != EAGAIN) ? -1 : 0;
}

// Reads until one whole message is in; false on a lost connection or after
// `polls` empty polls.
bool readMessage(int fd, std::vector<uint8_t>& in, wire::Message& m, int polls) {
    while (!wire::decode(in, m)) {
        int r = pump(fd, in);
        if (r < 0 || (r == 0 && --polls <= 0)) return false;
    }
    return true;
}

// The logger says it is ours within this many polls (it answers at once).
constexpr int kReadyPolls = 500;

class SimDevice : public Device {
public:
    SimDevice(int fd, std::vector<uint8_t> in) : fd_(fd), in_(std::move(in)) {}
    ~SimDevice() override { ::close(fd_); }

    int send(const uint8_t* packet, int length) override {
        if (length > int(wire::kMaxPayload)) return QXVELKUCOMEX_ERR_ARG;
        wire::Message m{wire::kOut, 0, 0, std::vector<uint8_t>(packet, packet + length)};
        return sendAll(fd_, wire::encode(m)) ? length : QXVELKUCOMEX_ERR_IO;
    }

    int receive(uint8_t* buffer, int timeoutSeconds, int* received, int phase) override {
        uint32_t tag = ++tag_;
        if (!sendAll(fd_, wire::encode({wire::kIn, tag, uint32_t(phase), {}}))) return QXVELKUCOMEX_ERR_IO;
        auto& clock = qx::time::clock();
        int64_t deadline = clock.steadyMillis() + int64_t(timeoutSeconds < 0 ? 0 : timeoutSeconds) * 1000;
        for (;;) {
            wire::Message m;
            while (wire::decode(in_, m)) {
                if (m.type != wire::kPacket || m.tag != tag) continue;  // a late answer to an earlier request
                size_t n = m.payload.size() < QXVELKUCOMEX_PACKET ? m.payload.size() : QXVELKUCOMEX_PACKET;
                std::copy(m.payload.begin(), m.payload.begin() + long(n), buffer);
                *received = int(m.payload.size());
                return 0;
            }
            int r = pump(fd_, in_);
            if (r < 0) return QXVELKUCOMEX_ERR_IO;
            if (r > 0) continue;
            if (clock.steadyMillis() >= deadline) return QXVELKUCOMEX_ERR_TIMEOUT;
            qx::time::sleepMs(kSleepMs);
        }
    }

    int vendorRequest(int request) override {
        return sendAll(fd_, wire::encode({wire::kVendor, 0, uint32_t(request), {}})) ? 0 : QXVELKUCOMEX_ERR_IO;
    }

private:
    int fd_;
    uint32_t tag_ = 0;
    std::vector<uint8_t> in_;
};

class SimSlot : public Slot {
public:
    explicit SimSlot(std::string path) : path_(std::move(path)) {}
    std::unique_ptr<Device> open(int* result) override {
        *result = QXVELKUCOMEX_ERR_OPEN;
        int fd = connectTo(path_);
        if (fd < 0) return nullptr;
        std::vector<uint8_t> in;
        wire::Message m;
        if (!readMessage(fd, in, m, kReadyPolls) || m.type != wire::kReady) {
            ::close(fd);  // held by another host, or not a simulated logger
            return nullptr;
        }
        *result = 0;
        return std::make_unique<SimDevice>(fd, std::move(in));
    }
    int vendorRequestClosed(int request) override {
        int result = 0;
        auto dev = open(&result);
        return dev ? dev->vendorRequest(request) : result;
    }

private:
    std::string path_;
};

}  // namespace

std::vector<std::shared_ptr<Slot>> enumerateSim(const char* list) {
    std::vector<std::shared_ptr<Slot>> out;
    if (!list) return out;
    std::string s(list);
    size_t pos = 0;
    for (;;) {
        size_t comma = s.find(',', pos);
        std::string path = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        struct stat st {};
        // An unplugged simulated logger removes its socket.
        if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            out.push_back(std::make_shared<SimSlot>(path));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

}  // namespace qx::vendorusb
