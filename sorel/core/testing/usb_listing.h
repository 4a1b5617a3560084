#pragma once
// For tests of commands over the simulated loggers on the USB roads: the
// library lists the connected loggers, as the main view's poll has it do
// before any logger is addressed by its serial number; and what such a test
// holds while it runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/usb_retry.h"

namespace sorel::testing {

// Asserts that `count` loggers are connected and each one identifies itself;
// their serial numbers in the library's order go to `serials` when given.
inline void ListConnectedLoggers(int count, std::vector<uint32_t>* serials = nullptr) {
    ASSERT_EQ(UsbRetry_IsConnect(), count);
    for (int i = 0; i < count; ++i) {
        uint32_t serial = 0;
        uint16_t code = 0;
        char name[65] = {}, group[65] = {};
        ASSERT_EQ(UsbRetry_GetConctMachInfo(i, &serial, &code, name, group), 0);
        if (serials) serials->push_back(serial);
    }
}

// Fake time, a pump hook that does nothing and the communication lock for the
// session's length; at its end the device list is emptied and they go again.
class UsbCommandSession {
public:
    UsbCommandSession() {
        time_.emplace();
        qx::sync::installPumpHook([] {});
        InitCommLock();
    }
    ~UsbCommandSession() {
        {
            std::lock_guard lock(DeviceListMutex());
            g_deviceList.clear();
        }
        qx::sync::installPumpHook({});
        time_.reset();
        DeleteCommLock();
    }
    UsbCommandSession(const UsbCommandSession&) = delete;
    UsbCommandSession& operator=(const UsbCommandSession&) = delete;
    qx::time::FakeClock& fake() { return time_->fake(); }

private:
    std::optional<qx::time::ScopedFakeTime> time_;
};

}  // namespace sorel::testing
