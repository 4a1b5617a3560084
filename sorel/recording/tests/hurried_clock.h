#pragma once
// A wall clock that runs `stepMs` further ahead at each look, so that a
// dialog's wait on the wall clock (the access-point scan's six seconds) passes
// quickly in real time; steady time stays real.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/time/time.h"

namespace sorel::recording::testing {

class HurriedWallClock : public qx::time::Clock {
public:
    explicit HurriedWallClock(int64_t stepMs) : step_(stepMs) {}
    int64_t wallMillis() override {
        const int64_t ahead = ahead_ += step_;
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count() + ahead;
    }
    int64_t steadyNanos() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    }

private:
    const int64_t step_;
    std::atomic<int64_t> ahead_{0};
};

}  // namespace sorel::recording::testing
