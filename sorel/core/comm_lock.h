#pragma once
// The communication lock: whoever talks to a logger first takes it; the main
// view's poll skips its turn while it is taken. Waiting for it keeps the
// thread's events flowing (the pump hook), so handlers may run inside a wait.
#include <cstdint>
#include <functional>

#include "sorel/core/format.h"

void InitCommLock();
void DeleteCommLock();
// True when the caller now holds the lock. The time-out is capped at 10000 ms;
// 0 tries once. While the main view's poll runs, waits 50 ms (pumped) first.
bool AcquireCommLock(uint32_t timeoutMs);
// Frees the lock, whoever holds it.
void ReleaseCommLock();
bool IsCommLockHeld();

namespace Stuff {

// Takes the lock for one handler (1000 ms); on leaving, frees it if it was
// obtained and then runs onExit, on every path.
class CommFlag {
public:
    explicit CommFlag(std::function<void()> onExit = {});
    virtual ~CommFlag();
    CommFlag(const CommFlag&) = delete;
    CommFlag& operator=(const CommFlag&) = delete;
    bool IsAcquired() const { return acquired; }

private:
    bool acquired = false;
    std::function<void()> onExit;
};

}  // namespace Stuff

// Model-family questions by model code.
bool IsOmvikFamilyCode(ModelCode code);  // 29-31 and 85-87
bool IsOmvikCode(ModelCode code);        // 29-31
bool IsOmvikModelCode(ModelCode code);   // 29-31 (the certificate and network dialogs ask this one)
bool IsLiskarCode(ModelCode code);       // 85-87
bool IsPimraCode(ModelCode code);        // 11, 12, 14
bool IsGalvoCode(ModelCode code);        // 26-28
bool IsOmvikSerial(uint32_t serial);     // IsOmvikModelCode of the serial's model code
