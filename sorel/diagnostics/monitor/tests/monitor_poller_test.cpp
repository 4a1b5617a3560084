// The monitor's readings without a window, against a simulated Pimra logger on
// vendor USB through the real library, on the fake clock: the schedule, a busy
// lock, and a close asked for while a busy logger makes the reading wait 5 s.
#include "sorel/diagnostics/monitor/monitor_logic.h"

#include <gtest/gtest.h>

#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "sorel/core/comm/testing/comm_rig.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"

using namespace sorel::testing;
using namespace sorel::monitor;

namespace {

class Poller : public ::testing::Test {
protected:
    static void SetUpTestSuite() { usb_ = new CommRig; }
    static void TearDownTestSuite() {
        delete usb_;
        usb_ = nullptr;
    }
    void SetUp() override {
        usb_->reset();
        std::lock_guard lock(DeviceListMutex());
        DeviceEntry e;
        e.serial = kPimraSerial;
        g_deviceList = {e};
    }
    void TearDown() override {
        qx::sync::installPumpHook({});
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
    qx::sim::DeviceState& state() { return usb_->logger(kPimraSerial).model->device(); }
    static CommRig* usb_;
};
CommRig* Poller::usb_ = nullptr;

}  // namespace

TEST_F(Poller, FirstTickAtOnceThenEveryIntervalAndABusyLockSkips) {
    qx::time::ScopedFakeTime time;
    state().setCurrentPattern({{1215, 877}, {1220, 880}});
    const int reads = state().currentReads();
    MonitorPoller p(kPimraSerial);
    auto r = p.Tick(5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(r->raw[0], 1215);
    EXPECT_EQ(r->raw[1], 877);
    EXPECT_EQ(r->wallTime, time.fake().wallMillis() / 1000);
    for (int s = 1; s < 5; ++s) {
        time.fake().advanceMs(1000);
        EXPECT_FALSE(p.Tick(5)) << s;
    }
    time.fake().advanceMs(1000);
    ASSERT_TRUE(AcquireCommLock(0));
    EXPECT_FALSE(p.Tick(5));  // skipped, and tried again on the next tick
    ReleaseCommLock();
    r = p.Tick(5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->raw[0], 1220);
    EXPECT_EQ(state().currentReads(), reads + 2);
    // A wall clock set back does not stop the schedule.
    time.fake().setWallMillis(1000000000000LL);
    time.fake().advanceMs(5000);
    EXPECT_TRUE(p.Tick(5));
}

TEST_F(Poller, ALoggerNoLongerListedReadsAsAFailure) {
    qx::time::ScopedFakeTime time;
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
    MonitorPoller p(kPimraSerial);
    auto r = p.Tick(60);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, -1);
    EXPECT_EQ(r->raw[0], kInvalidSample);
    EXPECT_EQ(r->raw[1], kInvalidSample);
}

TEST_F(Poller, ACloseDuringTheBusyRetryWaitsForTheReading) {
    qx::time::ScopedFakeTime time;
    MonitorPoller p(kPimraSerial);
    usb_->failNth(kPimraSerial, 0x33, 1, "busy");
    int pumps = 0;
    bool sawPolling = false;
    qx::sync::installPumpHook([&] {
        if (pumps++ == 0) {
            sawPolling = p.Polling();
            p.RequestClose();
        }
    });
    const int64_t start = time.fake().steadyNanos();
    const auto r = p.Tick(60);
    qx::sync::installPumpHook({});
    ASSERT_TRUE(r);
    EXPECT_TRUE(sawPolling);
    EXPECT_EQ(r->result, 0);  // the retry after the wait answered
    EXPECT_GE(time.fake().steadyNanos() - start, 5000LL * 1000000);
    EXPECT_TRUE(p.CloseRequested());
    EXPECT_FALSE(p.Polling());
    EXPECT_FALSE(IsCommLockHeld());
    time.fake().advanceMs(60000);
    EXPECT_FALSE(p.Tick(60));  // nothing more once a close was asked for
}
