#pragma once
// The USB library lists the connected loggers, as the main view's poll has it
// do before any logger is addressed by its serial number. For tests over the
// simulated loggers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace sorel::testing
