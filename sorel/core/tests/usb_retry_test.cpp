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
#include "sim/launch.h"
#include "sorel/core/targets.h"

namespace {

constexpr uint32_t kVendor = (9u << 17) | 0x0123;   // a Sorel Velkan on vendor USB
constexpr uint32_t kSerial = (30u << 17) | 0x0456;  // an Omvik Velkis on USB-serial

class UsbRoads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qx::sim::LaunchOptions o;
        qx::sim::LoggerSpec v;
        v.config.serial = kVendor;
        v.transport = qx::sim::Transport::VendorUsb;
        v.config.deviceCode = 0x0901;
        v.config.names = {"第一倉庫", "棚A", "", ""};
        qx::sim::LoggerSpec s;
        s.config.serial = kSerial;
        s.transport = qx::sim::Transport::UsbSerial;
        s.config.deviceCode = 0x1E02;
        s.config.names = {"温度計・二階", "グループ", "", ""};
        s.port = 201;
        o.loggers = {v, s};
        fleet_ = new qx::sim::Fleet(o);
        ::setenv("QXKOBAL_SIM_PORTS", fleet_->serialPorts().c_str(), 1);
        ::setenv("QXVELK_SIM_DEVICES", fleet_->vendorDevices().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete fleet_;
        fleet_ = nullptr;
        ::unsetenv("QXKOBAL_SIM_PORTS");
        ::unsetenv("QXVELK_SIM_DEVICES");
    }
    void SetUp() override { clearFaults(); }
    void TearDown() override { clearFaults(); }

    static qx::sim::RunningLogger& logger(uint32_t serial) {
        for (auto& r : fleet_->loggers())
            if (r.model->serial() == serial) return r;
        throw std::runtime_error("no such simulated logger");
    }
    static qx::sim::FaultPlan& faults(uint32_t serial) {
        qx::sim::RunningLogger& l = logger(serial);
        return l.scmd ? l.scmd->faults() : l.vendor->faults();
    }
    static void clearFaults() {
        faults(kVendor).clear();
        faults(kSerial).clear();
    }
    // Lists both loggers in the library's connection table.
    static void enumerate() {
        ASSERT_EQ(UsbRetry_IsConnect(), 2);
        for (int i = 0; i < 2; ++i) {
            uint32_t serial = 0;
            uint16_t code = 0;
            char name[65] = {}, group[65] = {};
            ASSERT_EQ(UsbRetry_GetConctMachInfo(i, &serial, &code, name, group), 0);
            settle();
        }
    }
    static void putSchedule(uint32_t serial, uint32_t interval, int firstEvent) {
        std::vector<uint8_t> rec(64, 0);
        rec[0] = 1;
        rec[1] = 1;
        qx::bytes::putLe32(rec.data() + 4, interval);
        for (int k = 0; k < 8; ++k) qx::bytes::putLe32(rec.data() + 8 + 4 * k, uint32_t(firstEvent + k));
        logger(serial).model->writeMemory(0xC0, rec.data(), rec.size());
    }
    struct Schedule {
        int v[11];
        Schedule() { std::fill(std::begin(v), std::end(v), -1); }
        int read(uint32_t serial) {
            return UsbRetry_GetAutoTransmitTime(serial, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                                                &v[9], &v[10]);
        }
    };

    // The simulated vendor-USB logger serves one connection at a time and lets
    // go of a closed one on its own thread; a call right after another may
    // find it still held (-2 from the open). A real device is free at once, so
    // the tests give the simulator that moment of real time between calls.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
    // The same inside a pumped wait, on its first few passes only.
    static void settleInWait(int pump) {
        if (pump <= 4) settle();
    }

    static qx::sim::Fleet* fleet_;
};
qx::sim::Fleet* UsbRoads::fleet_ = nullptr;

}  // namespace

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
    EXPECT_EQ(std::string(name), qx::text::utf8ToAnsi("第一倉庫"));
    ASSERT_EQ(UsbRetry_GetConctMachInfo(1, &serial, &code, name, group), 0);
    EXPECT_EQ(serial, kSerial);
    EXPECT_EQ(std::string(group), qx::text::utf8ToAnsi("グループ"));
    EXPECT_EQ(GetUsbConnectedSerials(), (std::vector<uint32_t>{kVendor, kSerial}));
}

TEST_F(UsbRoads, SettingsGoThereAndBackOnBothRoads) {
    enumerate();
    for (uint32_t serial : {kVendor, kSerial}) {
        SCOPED_TRACE(serial);
        putSchedule(serial, 600, 100);
        Schedule s;
        ASSERT_EQ(s.read(serial), 0);
        settle();
        EXPECT_EQ(s.v[0], 1);
        EXPECT_EQ(s.v[2], 600);
        EXPECT_EQ(s.v[3], 100);
        EXPECT_EQ(s.v[10], 107);
        ASSERT_EQ(UsbRetry_SetAutoTransmitTime(serial, 0, 1, 3600, 1, 2, 3, 4, 5, 6, 7, 8), 0);
        settle();
        Schedule back;
        ASSERT_EQ(back.read(serial), 0);
        EXPECT_EQ(back.v[0], 0);
        EXPECT_EQ(back.v[2], 3600);
        EXPECT_EQ(back.v[10], 8);
        settle();
    }
}

TEST_F(UsbRoads, ABusyLoggerIsAskedAgainAfterFiveSeconds) {
    enumerate();
    for (uint32_t serial : {kVendor, kSerial}) {
        SCOPED_TRACE(serial);
        putSchedule(serial, 1200, 10);
        ASSERT_TRUE(faults(serial).add("0x6D:busy*1"));
        qx::time::ScopedFakeTime time;
        int pumps = 0;
        qx::sync::installPumpHook([&] { settleInWait(++pumps); });
        const int64_t start = time.fake().steadyMillis();
        Schedule s;
        EXPECT_EQ(s.read(serial), 0);
        const int64_t waited = time.fake().steadyMillis() - start;
        qx::sync::installPumpHook({});
        EXPECT_GE(waited, 5000);
        EXPECT_LT(waited, 10000);
        EXPECT_GE(pumps, 5000);  // the user interface kept going
        EXPECT_EQ(s.v[2], 1200);
        EXPECT_EQ(s.v[3], 10);
        settle();
    }
}

TEST_F(UsbRoads, ALoggerThatStaysBusyCostsTwoCallsAndTwoWaits) {
    enumerate();
    for (uint32_t serial : {kVendor, kSerial}) {
        SCOPED_TRACE(serial);
        faults(serial).clear();
        ASSERT_TRUE(faults(serial).add("0x6D:busy"));
        qx::time::ScopedFakeTime time;
        int pumps = 0;
        qx::sync::installPumpHook([&] { settleInWait(++pumps); });
        const int64_t start = time.fake().steadyMillis();
        Schedule s;
        EXPECT_EQ(s.read(serial), -17);
        qx::sync::installPumpHook({});
        settle();
        EXPECT_GE(time.fake().steadyMillis() - start, 10000);
        EXPECT_LT(time.fake().steadyMillis() - start, 15000);
        EXPECT_EQ(s.v[2], -1);  // nothing read
    }
}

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
        qx::time::ScopedFakeTime time;
        const int64_t start = time.fake().steadyMillis();
        size_t calls = 0;
        const int result = RunUsbOperation([&] { return c.answers[std::min(calls++, c.answers.size() - 1)]; }, c.tries);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(int(calls), c.calls);
        EXPECT_EQ(time.fake().steadyMillis() - start, c.waitedMs);
    }
    EXPECT_EQ(RunUsbOperation({}, 2), 0);
}
