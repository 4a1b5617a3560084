#include "sorel/core/comm_lock.h"

#include <atomic>
#include <mutex>

#include "blecom/common/model_names.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "sorel/core/app_state.h"
#include "sorel/core/utility.h"

namespace {

constexpr uint32_t kMaxWaitMs = 10000;
constexpr unsigned kPollRunningWaitMs = 50;

// The busy flag is the lock; the mutex only makes its test-and-set atomic
// against other threads. It is recursive because events dispatched inside the
// wait may take the lock again on the same thread.
std::recursive_mutex g_section;
std::atomic<uint8_t> g_busy{0};

bool trySet() {
    uint8_t expected = 0;
    return g_busy.compare_exchange_strong(expected, 1);
}

}  // namespace

void InitCommLock() { g_busy = 0; }

void DeleteCommLock() {}

bool AcquireCommLock(uint32_t timeoutMs) {
    if (timeoutMs > kMaxWaitMs) timeoutMs = kMaxWaitMs;
    if (g_pollRunning) WaitPumpingMessages(kPollRunningWaitMs);
    std::lock_guard lock(g_section);
    if (trySet()) return true;
    if (timeoutMs == 0) return false;
    qx::time::Clock& clock = qx::time::clock();
    uint32_t start = uint32_t(clock.steadyMillis());
    for (;;) {
        qx::sync::pump();
        qx::time::sleepMs(1);
        if (trySet()) return true;
        const uint32_t now = uint32_t(clock.steadyMillis());
        if (now < start) start = now;  // the millisecond counter wrapped
        if (now - start > timeoutMs) return false;
    }
}

void ReleaseCommLock() { g_busy = 0; }

bool IsCommLockHeld() { return g_busy != 0; }

namespace Stuff {

CommFlag::CommFlag(std::function<void()> exit) : onExit(std::move(exit)) { acquired = AcquireCommLock(1000); }

CommFlag::~CommFlag() {
    if (acquired) ReleaseCommLock();
    if (onExit) {
        try {
            onExit();
        } catch (...) {
            // Nothing may leave a destructor that may run during unwinding.
        }
    }
}

}  // namespace Stuff

bool IsOmvikFamilyCode(ModelCode c) { return IsOmvikCode(c) || IsLiskarCode(c); }
bool IsOmvikCode(ModelCode c) { return c >= 29 && c <= 31; }
bool IsOmvikModelCode(ModelCode c) { return c >= 29 && c <= 31; }
bool IsLiskarCode(ModelCode c) { return c >= 85 && c <= 87; }
bool IsPimraCode(ModelCode c) { return c == 11 || c == 12 || c == 14; }
bool IsGalvoCode(ModelCode c) { return c >= 26 && c <= 28; }
bool IsOmvikSerial(uint32_t serial) { return IsOmvikModelCode(modelCodeFromSerial(serial)); }
