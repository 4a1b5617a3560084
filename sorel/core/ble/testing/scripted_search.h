#pragma once
// A Bluetooth search for the device manager's tests: each run delivers its
// scripted advertisements, then lasts until stopped (-203); with `result` set,
// runs end at once with it instead. `flood` repeats the advertisements until
// the callback says stop or the search is cancelled.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/ble/device_manager.h"

namespace sorel::testing {

struct ScriptedAdvert {
    uint32_t serial;
    std::u16string name;
    int rssi;
};

struct ScriptedSearch {
    std::mutex m;
    std::deque<std::vector<ScriptedAdvert>> runs;
    std::optional<int> result;
    bool flood = false;
    std::atomic<int> calls{0};

    DlgBleDeviceManager::SearchFunction function() {
        return [this](auto callback, int, int* cancel) {
            ++calls;
            if (result) return *result;
            std::vector<ScriptedAdvert> adverts;
            {
                std::lock_guard lock(m);
                if (!runs.empty()) {
                    adverts = runs.front();
                    runs.pop_front();
                }
            }
            const uint8_t payload[20] = {};
            do {
                for (const ScriptedAdvert& a : adverts)
                    if (callback(a.serial, u"model", a.name.c_str(), a.rssi, payload, 20)) return kBleCancelled;
            } while (flood && !adverts.empty() && !__atomic_load_n(cancel, __ATOMIC_SEQ_CST));
            while (!__atomic_load_n(cancel, __ATOMIC_SEQ_CST)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return kBleCancelled;
        };
    }
};

}  // namespace sorel::testing
