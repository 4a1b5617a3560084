// The retry wrappers against simulated loggers on both USB roads (a vendor-USB
// logger on a local socket, a USB-serial logger on a pty, through the real
// library and transports); busy loggers are retried on the fake clock.
#include "sorel/core/usb_retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "sorel/core/targets.h"
#include "sorel/core/tests/usb_roads.h"

using sorel::testing::UsbRoads;
using sorel::testing::kSerial;
using sorel::testing::kVendor;

// A count of 2 is a result and not a failure. Index 0 is the vendor-USB logger and index 1 the
// USB-serial one, and GetUsbConnectedSerials keeps that order.
TEST_F(UsbRoads, EnumerationFindsBothLoggers) {
    qx::time::ScopedFakeTime time;
    const int64_t start = time.fake().steadyMillis();
    EXPECT_EQ(UsbRetry_IsConnect(), 2);
    EXPECT_LT(time.fake().steadyMillis() - start, 5000);  // a count comes back without a retry wait
    uint32_t serial = 0;
    uint16_t code = 0;
    char name[65] = {}, group[65] = {};
    ASSERT_EQ(UsbRetry_GetConctMachInfo(0, &serial, &code, name, group), 0);
    EXPECT_EQ(serial, kVendor);
    EXPECT_EQ(code, 0x0901);
    // The wrapper hands names over in the ANSI code page, so the UTF-8 literal is converted before
    // comparing.
    EXPECT_EQ(std::string(name), qx::text::utf8ToAnsi("第一倉庫"));
    ASSERT_EQ(UsbRetry_GetConctMachInfo(1, &serial, &code, name, group), 0);
    EXPECT_EQ(serial, kSerial);
    EXPECT_EQ(std::string(group), qx::text::utf8ToAnsi("グループ"));
    EXPECT_EQ(GetUsbConnectedSerials(), (std::vector<uint32_t>{kVendor, kSerial}));
}

// Two different schedules are written in turn, one by the helper and one by the wrapper, so a read
// that returned the older one would fail.
TEST_F(UsbRoads, SettingsGoThereAndBackOnBothRoads) {
    enumerate();
    for (uint32_t serial : {kVendor, kSerial}) {
        SCOPED_TRACE(serial);
        putSchedule(serial, 600, 100);
        Schedule s;
        ASSERT_EQ(s.read(serial), 0);
        EXPECT_EQ(s.v[0], 1);
        EXPECT_EQ(s.v[2], 600);
        EXPECT_EQ(s.v[3], 100);
        // The eight values from v[3] on count up from the base, so 100 ends at 107.
        EXPECT_EQ(s.v[10], 107);
        ASSERT_EQ(UsbRetry_SetAutoTransmitTime(serial, 0, 1, 3600, 1, 2, 3, 4, 5, 6, 7, 8), 0);
        // A fresh object, so values left from the first read cannot satisfy the checks.
        Schedule back;
        ASSERT_EQ(back.read(serial), 0);
        EXPECT_EQ(back.v[0], 0);
        EXPECT_EQ(back.v[2], 3600);
        EXPECT_EQ(back.v[10], 8);
    }
}

TEST_F(UsbRoads, ABusyLoggerIsAskedAgainAfterFiveSeconds) {
    enumerate();
    for (uint32_t serial : {kVendor, kSerial}) {
        SCOPED_TRACE(serial);
        putSchedule(serial, 1200, 10);
        // The fault is limited to command 0x6D and to one answer. It is added after the schedule
        // is stored, so the read is what meets it.
        ASSERT_TRUE(faults(serial).add("0x6D:busy*1"));
        qx::time::ScopedFakeTime time;
        int pumps = 0;
        qx::sync::installPumpHook([&] { ++pumps; });
        const int64_t start = time.fake().steadyMillis();
        Schedule s;
        EXPECT_EQ(s.read(serial), 0);
        const int64_t waited = time.fake().steadyMillis() - start;
        // Removed before the counter it refers to goes out of scope.
        qx::sync::installPumpHook({});
        EXPECT_GE(waited, 5000);
        EXPECT_LT(waited, 10000);
        // Events are dispatched about once a millisecond during the wait, hence at least 5000
        // pumps for 5 s.
        EXPECT_GE(pumps, 5000);  // the user interface kept going
        EXPECT_EQ(s.v[2], 1200);
        EXPECT_EQ(s.v[3], 10);
    }
}

// The wait follows the last busy answer too: two calls cost 10 s, not 5.
TEST_F(UsbRoads, ALoggerThatStaysBusyCostsTwoCallsAndTwoWaits) {
    enumerate();
    for (uint32_t serial : {kVendor, kSerial}) {
        SCOPED_TRACE(serial);
        faults(serial).clear();
        ASSERT_TRUE(faults(serial).add("0x6D:busy"));
        qx::time::ScopedFakeTime time;
        int pumps = 0;
        qx::sync::installPumpHook([&] { ++pumps; });
        const int64_t start = time.fake().steadyMillis();
        Schedule s;
        EXPECT_EQ(s.read(serial), -17);
        qx::sync::installPumpHook({});
        EXPECT_GE(time.fake().steadyMillis() - start, 10000);
        // A third wait would reach 15000 ms.
        EXPECT_LT(time.fake().steadyMillis() - start, 15000);
        EXPECT_EQ(s.v[2], -1);  // nothing read
    }
}

// A refusal that is not busy must come straight back. Its exact code is left open: negative, but
// not the busy code -17, and with no 5 s wait spent.
TEST_F(UsbRoads, OtherFailuresAreNotRetried) {
    enumerate();
    ASSERT_TRUE(faults(kSerial).add("0x6D:nak"));
    qx::time::ScopedFakeTime time;
    const int64_t start = time.fake().steadyMillis();
    Schedule s;
    const int result = s.read(kSerial);
    EXPECT_LT(result, 0);
    EXPECT_NE(result, -17);
    EXPECT_LT(time.fake().steadyMillis() - start, 5000);
}

// Waiting time is 5000 ms for each busy answer, the last included, so three tries cost 15000.
// Other answers end the loop at once, whether a failure like -3 or a positive result like 5, and
// are returned unchanged.
TEST(RunUsbOperation, RetriesOnlyABusyLogger) {
    struct Case {
        std::vector<int> answers;
        int tries, result, calls;
        int64_t waitedMs;
    } cases[] = {
        {{-17, -17}, 2, -17, 2, 10000}, {{-17, 0}, 2, 0, 2, 5000}, {{-3, 0}, 2, -3, 1, 0},
        {{0}, 2, 0, 1, 0},              {{5}, 2, 5, 1, 0},          {{-17, -17, -17}, 3, -17, 3, 15000},
    };
    for (const Case& c : cases) {
        // Each case gets its own clock, so waits do not add up across cases.
        qx::time::ScopedFakeTime time;
        const int64_t start = time.fake().steadyMillis();
        size_t calls = 0;
        // Past the end of the list the last answer repeats, while calls goes on counting, so one
        // call too many shows up in the count instead of reading outside the vector.
        const int result = RunUsbOperation([&] { return c.answers[std::min(calls++, c.answers.size() - 1)]; }, c.tries);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(int(calls), c.calls);
        EXPECT_EQ(time.fake().steadyMillis() - start, c.waitedMs);
    }
    // With no operation to run the result is 0, the same as success, whatever the number of tries.
    EXPECT_EQ(RunUsbOperation({}, 2), 0);
}
