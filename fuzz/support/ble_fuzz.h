#pragma once
// Support of the Bluetooth LE targets: virtual time whose sleeps let a peer's
// scheduled notifications go out (a logger that answers late, or keeps
// notifying, does so while the library waits), and the peer's schedule.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/ble/ble.h"
#include "platform/ble/in_process.h"
#include "platform/time/time.h"

namespace qx::fuzz {

// Each look at the steady clock moves it on by 0.1 ms, as a real one
// would have moved meanwhile: a wait that spins until the clock moves (the
// older link paces its packets so) ends without the many yields it would
// otherwise take before it sleeps.
class BleTime : public qx::time::Clock, public qx::time::Sleeper {
public:
    int64_t wallMillis() override { return fake_.wallMillis(); }
    int64_t steadyNanos() override { return fake_.steadyNanos() + (drift_ += 100000); }
    void sleepMs(int64_t ms) override;
    // Runs after every sleep, on the sleeping thread.
    void setOnSleep(std::function<void()> f);

private:
    qx::time::FakeClock fake_;
    std::atomic<int64_t> drift_{0};
    std::mutex m_;
    std::function<void()> onSleep_;
};

// Notifications waiting for their time.
class NotifySchedule {
public:
    void add(int64_t dueMs, const qx::ble::Uuid& characteristic, std::vector<uint8_t> value);
    void clear();
    bool empty();
    // Sends every notification whose time has come over the link, in order.
    void sendDue(int64_t nowMs, qx::ble::PeripheralLink& link);

private:
    struct Item {
        int64_t due;
        qx::ble::Uuid characteristic;
        std::vector<uint8_t> value;
    };
    std::mutex m_;
    std::vector<Item> items_;  // in order of their times
};

// The advertisement of a logger: the maker's company identifier, the serial and
// the passcode-required bit, padded as a logger pads it.
qx::ble::Advertisement loggerAdvertisement(uint32_t serial, bool passcodeRequired);

// The process's Bluetooth set-up: the in-process back end, virtual time and a
// runtime folder of its own. Call once.
qx::ble::InProcessBackend& startBle(BleTime& time);

}  // namespace qx::fuzz
