#include "platform/sync/sync.h"

#include "platform/process/process.h"
#include "platform/time/time.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <system_error>

namespace qx::sync {

namespace {

[[noreturn]] void throwErrno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// The start time of a process (field 22 of /proc/<pid>/stat, clock ticks since
// boot); 0 when it does not exist or is a zombie.
uint64_t startTimeOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // The command name (field 2) may hold spaces and parentheses: skip to the last ')'.
    char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    p += 1;
    // Field 3 is the state; fields 3..22 follow, blank-separated.
    char state = 0;
    int field = 2;
    unsigned long long start = 0;
    char* save = nullptr;
    for (char* tok = strtok_r(p, " ", &save); tok; tok = strtok_r(nullptr, " ", &save)) {
        ++field;
        if (field == 3) state = tok[0];
        if (field == 22) {
            start = std::strtoull(tok, nullptr, 10);
            break;
        }
    }
    if (state == 'Z' || state == 'X' || state == 'x') return 0;
    return start ? start : 1;  // a start time of 0 ticks still means alive
}

// Owner word: pid in the high half, low 32 bits of the start time in the low half.
uint64_t identityOf(pid_t pid, uint64_t start) { return (uint64_t(uint32_t(pid)) << 32) | uint32_t(start); }

uint64_t selfIdentity() {
    // Recomputed after fork: the child is another owner.
    static std::atomic<uint64_t> cached {0};
    pid_t pid = ::getpid();
    uint64_t c = cached.load(std::memory_order_relaxed);
    if (c != 0 && pid_t(c >> 32) == pid) return c;
    uint64_t id = identityOf(pid, startTimeOf(pid));
    cached.store(id, std::memory_order_relaxed);
    return id;
}

bool ownerAlive(uint64_t word) {
    if (word == 0) return false;
    pid_t pid = pid_t(word >> 32);
    if (pid <= 0) return false;
    if (pid == ::getpid()) return word == selfIdentity();
    uint64_t start = startTimeOf(pid);
    return start != 0 && identityOf(pid, start) == word;
}

std::atomic_ref<uint64_t> wordOf(void* map) { return std::atomic_ref<uint64_t>(*static_cast<uint64_t*>(map)); }

thread_local PumpHook t_hook;

}  // namespace

// ---- NamedEvent ----

NamedEvent::NamedEvent(const std::string& name) : name_(name) {
    std::string path = process::runtimeObjectPath("sync", name, ".event");
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throwErrno(errno, "open " + path);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        int e = errno;
        ::close(fd_);
        throwErrno(e, "fstat " + path);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd_);
        throwErrno(EPERM, "not an event file of ours: " + path);
    }
    // Growing a shorter file zero-fills it; an existing word is never touched.
    if (st.st_size < off_t(sizeof(uint64_t)) && ::ftruncate(fd_, sizeof(uint64_t)) != 0) {
        int e = errno;
        ::close(fd_);
        throwErrno(e, "ftruncate " + path);
    }
    void* m = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) {
        int e = errno;
        ::close(fd_);
        throwErrno(e, "mmap " + path);
    }
    map_ = m;
}

NamedEvent::~NamedEvent() {
    if (map_) ::munmap(map_, sizeof(uint64_t));
    if (fd_ >= 0) ::close(fd_);
}

void NamedEvent::set() { wordOf(map_).store(selfIdentity(), std::memory_order_seq_cst); }

void NamedEvent::reset() { wordOf(map_).store(0, std::memory_order_seq_cst); }

bool NamedEvent::isSet() const {
    auto w = wordOf(map_);
    uint64_t v = w.load(std::memory_order_seq_cst);
    while (v != 0) {
        if (ownerAlive(v)) return true;
        // A dead owner's event reads as reset; clear it unless someone changed it.
        if (w.compare_exchange_strong(v, 0, std::memory_order_seq_cst)) return false;
    }
    return false;
}

bool NamedEvent::trySet() {
    auto w = wordOf(map_);
    uint64_t self = selfIdentity();
    uint64_t v = w.load(std::memory_order_seq_cst);
    for (;;) {
        if (v == 0) {
            if (w.compare_exchange_strong(v, self, std::memory_order_seq_cst)) return true;
            continue;  // v now holds the winner's word
        }
        if (ownerAlive(v)) return false;
        w.compare_exchange_strong(v, 0, std::memory_order_seq_cst);
        v = w.load(std::memory_order_seq_cst);
    }
}

// ---- InstanceLock ----

InstanceLock::InstanceLock(const std::string& name)
    : path_(process::runtimeObjectPath("locks", name, ".lock")) {}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::tryAcquire() {
    if (held_) return true;
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return false;
    }
    int r;
    do {
        r = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return false;
    held_ = true;
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0) [[maybe_unused]] ssize_t n = ::pwrite(fd_, pid.data(), pid.size(), 0);
    return true;
}

pid_t InstanceLock::holderPid() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    if (n <= 0) return 0;
    const long v = std::strtol(buf, nullptr, 10);
    return v > 0 ? pid_t(v) : 0;
}

void InstanceLock::release() {
    if (fd_ >= 0) {
        if (held_) ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
    held_ = false;
}

// ---- pump hook and pumping waits ----

void installPumpHook(PumpHook hook) { t_hook = std::move(hook); }

void pump() {
    if (!t_hook) return;
    PumpHook h = t_hook;  // the hook may replace itself while it runs
    h();
}

bool pumpingWait(int64_t totalMs, int64_t stepMs, const std::function<bool()>& stop) {
    if (stepMs <= 0) stepMs = 1;
    const int64_t start = time::clock().steadyNanos();
    int64_t slept = 0;
    for (;;) {
        pump();
        if (terminationRequested()) return true;
        if (stop && stop()) return true;
        int64_t elapsed = (time::clock().steadyNanos() - start) / 1000000;
        // Either measure ends the wait, so a clock that does not follow the
        // sleeper cannot make it endless.
        int64_t remaining = totalMs - std::max(elapsed, slept);
        if (remaining <= 0) return false;
        int64_t step = std::min(stepMs, remaining);
        time::sleeper().sleepMs(step);
        slept += step;
    }
}

// ---- termination and running operations ----

namespace {

// Lock-free, so a signal handler may set it.
std::atomic<int> g_termination{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct Operations {
    std::mutex m;
    std::condition_variable changed;
    uint64_t next = 1;
    bool cancelling = false;
    std::map<uint64_t, std::function<void()>> running;  // the cancels not yet called
    std::set<uint64_t> alive;
};
Operations& operations() {
    static Operations* o = new Operations;  // used by threads that may outlive static destruction
    return *o;
}

}  // namespace

void requestTermination() { g_termination.store(1); }
bool terminationRequested() { return g_termination.load() != 0; }
void clearTerminationRequest() {
    g_termination.store(0);
    std::lock_guard lock(operations().m);
    operations().cancelling = false;
}

ActiveOperation::ActiveOperation(std::function<void()> cancel) {
    Operations& o = operations();
    std::unique_lock lock(o.m);
    id_ = o.next++;
    o.alive.insert(id_);
    if (o.cancelling || terminationRequested()) {
        lock.unlock();
        if (cancel) cancel();
        return;
    }
    o.running.emplace(id_, std::move(cancel));
}

ActiveOperation::~ActiveOperation() {
    Operations& o = operations();
    std::lock_guard lock(o.m);
    o.running.erase(id_);
    o.alive.erase(id_);
    o.changed.notify_all();
}

void cancelActiveOperations() {
    Operations& o = operations();
    std::lock_guard lock(o.m);
    o.cancelling = true;
    // Under the lock, so an operation cannot end (and its cancel's target go
    // away) while its cancel runs.
    for (auto& [id, cancel] : o.running)
        if (cancel) cancel();
    o.running.clear();
}

bool waitForActiveOperations(int64_t timeoutMs) {
    Operations& o = operations();
    const int64_t start = time::clock().steadyNanos();
    for (;;) {
        pump();
        {
            std::unique_lock lock(o.m);
            if (o.alive.empty()) return true;
            const int64_t elapsed = (time::clock().steadyNanos() - start) / 1000000;
            if (elapsed >= timeoutMs) return false;
            // Short steps, so the calling thread's events keep flowing.
            o.changed.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(10, timeoutMs - elapsed)));
            if (o.alive.empty()) return true;
        }
    }
}

size_t activeOperationCount() {
    std::lock_guard lock(operations().m);
    return operations().alive.size();
}

}  // namespace qx::sync
