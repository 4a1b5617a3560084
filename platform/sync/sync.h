#pragma once
// Named cross-process primitives of one user, kept in the per-user runtime folder
// (so they do not survive a reboot), and the message-pump hook used by waits.
#include <cstdint>
#include <functional>
#include <memory>
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace qx::sync {

// A manual-reset event shared by name between the processes of one user.
// Opening never changes its state. A set event belongs to the process that set it:
// when that process dies the event reads as reset again, so a crashed holder never
// blocks the others for good.
class NamedEvent {
public:
    // Creates or opens; throws std::system_error when the runtime folder is unusable.
    explicit NamedEvent(const std::string& name);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    void set();    // the calling process becomes the owner (also when already set)
    void reset();  // by any process
    bool isSet() const;  // a wait with time-out 0
    // Sets the event only if it was reset; true when this call set it. Of any
    // number of processes racing, exactly one wins.
    bool trySet();
    const std::string& name() const { return name_; }

private:
    std::string name_;
    int fd_ = -1;
    void* map_ = nullptr;
};

// A named lock held by one process at a time; released when its holder exits or dies.
class InstanceLock {
public:
    explicit InstanceLock(const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    bool tryAcquire();  // true when this object now holds the lock
    void release();
    bool held() const { return held_; }
    // The process that took the lock last (it writes its pid into the lock
    // file); 0 when unknown. Only a hint for messages: the lock itself is the
    // file lock.
    pid_t holderPid() const;

private:
    std::string path_;
    int fd_ = -1;
    bool held_ = false;
};

// The pump hook: the host installs, for the calling thread, a function that
// dispatches that thread's pending events (Qt's event dispatch on the GUI thread).
// Threads without a hook pump nothing.
using PumpHook = std::function<void()>;
void installPumpHook(PumpHook hook);  // an empty function removes it
void pump();                          // runs the calling thread's hook, if any
// Waits totalMs in steps of stepMs on the injectable sleeper, pumping before each
// step. Returns early (true) when stop returns true, or once termination is
// requested.
bool pumpingWait(int64_t totalMs, int64_t stepMs = 10, const std::function<bool()>& stop = {});

// ---- ending the process in order ----
// One request per process to end (a termination signal, or the program's
// own). Once set it stays set: pumping waits return at once, retry loops make
// no further attempt, long operations stop at their next step. Setting it is
// async-signal-safe.
void requestTermination();
bool terminationRequested();
// Tests only: forget an earlier request.
void clearTerminationRequest();

// Work on another thread that a shutdown has to end first (a download, a
// Bluetooth search). Lives as long as the work; cancel stops it early (through
// the library's own cancel) and may be called from any thread, at most once.
// A cancel must not create or destroy an ActiveOperation itself.
class ActiveOperation {
public:
    explicit ActiveOperation(std::function<void()> cancel);
    ~ActiveOperation();
    ActiveOperation(const ActiveOperation&) = delete;
    ActiveOperation& operator=(const ActiveOperation&) = delete;

private:
    uint64_t id_;
};
// Asks every running operation to stop; one registered later, while
// termination is requested, is asked at once.
void cancelActiveOperations();
// Waits until no operation runs, at most timeoutMs, pumping the calling
// thread's events meanwhile; true when none is left.
bool waitForActiveOperations(int64_t timeoutMs);
size_t activeOperationCount();

}  // namespace qx::sync
