// Simulated loggers over local sockets (framing in sim_wire.h).
#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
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
        return sendAll(fd_, wire::encode(m)) ? length : QXVELKUCOMEX_ERR_GONE;
    }

    int receive(uint8_t* buffer, int timeoutSeconds, int* received, int phase) override {
        uint32_t tag = ++tag_;
        if (!sendAll(fd_, wire::encode({wire::kIn, tag, uint32_t(phase), {}}))) return QXVELKUCOMEX_ERR_GONE;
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
            if (r < 0) return QXVELKUCOMEX_ERR_GONE;  // an unplugged logger closes its socket
            if (r > 0) continue;
            if (clock.steadyMillis() >= deadline) return QXVELKUCOMEX_ERR_TIMEOUT;
            qx::time::sleepMs(kSleepMs);
        }
    }

    int vendorRequest() override {
        return sendAll(fd_, wire::encode({wire::kVendor, 0, 0, {}})) ? 0 : QXVELKUCOMEX_ERR_GONE;
    }

private:
    int fd_;
    uint32_t tag_ = 0;
    std::vector<uint8_t> in_;
};

class SimSlot : public Slot {
public:
    SimSlot(std::string path, const struct stat& st, unsigned number)
        : path_(std::move(path)), dev_(st.st_dev), ino_(st.st_ino), ctime_(st.st_ctim),
          id_("sim:" + path_ + "#" + std::to_string(number)) {}
    const std::string& id() const override { return id_; }
    std::unique_ptr<Device> open(int* result) override {
        *result = QXVELKUCOMEX_ERR_OPEN;
        // A socket made again at the path since the count is another attachment.
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_ ||
            st.st_ctim.tv_sec != ctime_.tv_sec || st.st_ctim.tv_nsec != ctime_.tv_nsec)
            return nullptr;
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
    int vendorRequestClosed() override {
        int result = 0;
        auto dev = open(&result);
        return dev ? dev->vendorRequest() : result;
    }

private:
    std::string path_;
    dev_t dev_;
    ino_t ino_;
    timespec ctime_;
    std::string id_;
};

// The sockets seen at the last scan: a socket file that is new (or made again:
// another inode) is a new attachment with a new slot.
struct Seen {
    dev_t dev;
    ino_t ino;
    timespec ctime;  // an inode number can come again at once; its change time not
    std::shared_ptr<SimSlot> slot;
};
bool sameFile(const Seen& s, const struct stat& st) {
    return s.dev == st.st_dev && s.ino == st.st_ino && s.ctime.tv_sec == st.st_ctim.tv_sec &&
           s.ctime.tv_nsec == st.st_ctim.tv_nsec;
}
std::mutex g_seenMutex;
std::map<std::string, Seen> g_seen;
unsigned g_nextSim = 1;

}  // namespace

std::vector<std::shared_ptr<Slot>> enumerateSim(const char* list) {
    std::vector<std::shared_ptr<Slot>> out;
    std::lock_guard lock(g_seenMutex);
    std::map<std::string, Seen> seen;
    if (!list) {
        g_seen.clear();
        return out;
    }
    std::string s(list);
    size_t pos = 0;
    for (;;) {
        size_t comma = s.find(',', pos);
        std::string path = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        struct stat st {};
        // An unplugged simulated logger removes its socket.
        if (!path.empty() && !seen.count(path) && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            auto it = g_seen.find(path);
            Seen e = it != g_seen.end() && sameFile(it->second, st)
                         ? it->second
                         : Seen{st.st_dev, st.st_ino, st.st_ctim, std::make_shared<SimSlot>(path, st, g_nextSim++)};
            out.push_back(e.slot);
            seen.emplace(path, e);
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    g_seen = std::move(seen);
    return out;
}

}  // namespace qx::vendorusb
