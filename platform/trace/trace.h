#pragma once
// The trace sink in the manner of a mailslot: a datagram Unix socket named after
// the sink in the per-user runtime folder. Writers never block and fail quietly
// when nobody listens; a receiver exists for tests and tools.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::trace {

// The socket path of a sink name (runtime folder, owner-only).
std::string sinkPath(const std::string& name);

class Sink {
public:
    // nullptr when no receiver is listening.
    static std::unique_ptr<Sink> open(const std::string& name);
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    // Sends one record whole, or nothing; false when it could not be sent now
    // (no receiver any more, or its queue is full). Never blocks. When the
    // receiver was restarted, the sink reconnects to the new one.
    bool write(const void* data, size_t size);

private:
    Sink() = default;
    bool connectNow();
    int fd_ = -1;
    std::string path_;
};

class Receiver {
public:
    // Binds the sink's socket (replacing a stale one); throws std::system_error.
    explicit Receiver(const std::string& name);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    // One record, or nullopt after timeoutMs of real time (negative: no limit).
    std::optional<std::vector<uint8_t>> receive(int timeoutMs);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    unsigned long long dev_ = 0, ino_ = 0;  // the socket file we bound, unlinked on close
};

}  // namespace qx::trace
