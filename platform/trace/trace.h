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
    // Sends one record whole, or nothing; false when it could not be sent now.
    bool write(const void* data, size_t size);

private:
    Sink() = default;
    int fd_ = -1;
};

class Receiver {
public:
    // Binds the sink's socket (replacing a stale one); throws std::system_error.
    explicit Receiver(const std::string& name);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    // One record, or nullopt after timeoutMs of real time.
    std::optional<std::vector<uint8_t>> receive(int timeoutMs);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace qx::trace
