/*
 * Checks the lock that keeps two users off the logger connection at once, its scope guard
 * CommFlag, and the predicates that sort model codes into families. The fixture runs on fake time
 * and counts calls of the pump hook, which the lock makes while it waits. A test can therefore
 * measure a wait without real delay and, through onPump, act in the middle of it as a dispatched
 * handler would. The lock and the poll flag are global, so each test has to leave them free.
 */
#include "sorel/core/comm_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "sorel/core/app_state.h"

namespace {

class CommLock : public ::testing::Test {
protected:
    void SetUp() override {
        InitCommLock();
        qx::sync::installPumpHook([this] {
            // Counted before onPump runs, so a handler sees 1 on the first dispatch.
            ++pumps;
            if (onPump) onPump();
        });
    }
    void TearDown() override {
        // The hook captures this fixture, so it goes first; the lock is then freed before it is
        // deleted, since several tests end while still holding it.
        qx::sync::installPumpHook({});
        g_pollRunning = false;
        ReleaseCommLock();
        DeleteCommLock();
    }
    int64_t elapsed() { return time.fake().steadyMillis() - start; }

    qx::time::ScopedFakeTime time;
    // Must stay below `time`: members are initialised in order of declaration, and the start has
    // to be read from the fake clock that elapsed() uses.
    int64_t start = qx::time::clock().steadyMillis();
    int pumps = 0;
    std::function<void()> onPump;
};

}  // namespace

TEST_F(CommLock, FreeLockIsTakenAtOnce) {
    EXPECT_FALSE(IsCommLockHeld());
    EXPECT_TRUE(AcquireCommLock(1000));
    EXPECT_TRUE(IsCommLockHeld());
    EXPECT_EQ(pumps, 0);
    EXPECT_EQ(elapsed(), 0);
    ReleaseCommLock();
    EXPECT_FALSE(IsCommLockHeld());
    ReleaseCommLock();  // releasing a free lock leaves it free
    EXPECT_FALSE(IsCommLockHeld());
}

TEST_F(CommLock, TimeOutZeroOnAHeldLockFailsWithoutDispatching) {
    ASSERT_TRUE(AcquireCommLock(0));
    EXPECT_FALSE(AcquireCommLock(0));
    EXPECT_EQ(pumps, 0);
    EXPECT_EQ(elapsed(), 0);
    EXPECT_TRUE(IsCommLockHeld());
}

TEST_F(CommLock, WaitsUpToTheTimeOutWhileDispatching) {
    ASSERT_TRUE(AcquireCommLock(0));
    EXPECT_FALSE(AcquireCommLock(1000));
    EXPECT_GE(elapsed(), 1000);
    // The small margin allows for the step in which the wait notices that its time is up.
    EXPECT_LE(elapsed(), 1002);
    EXPECT_GE(pumps, 1000);
}

TEST_F(CommLock, LongTimeOutsAreCappedAtTenSeconds) {
    ASSERT_TRUE(AcquireCommLock(0));
    EXPECT_FALSE(AcquireCommLock(60000));
    EXPECT_GE(elapsed(), 10000);
    EXPECT_LE(elapsed(), 10002);
}

TEST_F(CommLock, AHandlerDispatchedInTheWaitMayFreeTheLock) {
    ASSERT_TRUE(AcquireCommLock(0));
    bool sawHeld = false;
    onPump = [&] {
        sawHeld |= IsCommLockHeld();  // a nested timer tick sees the lock taken
        if (pumps == 30) ReleaseCommLock();
    };
    // The release comes from inside the wait, so the attempt must look at the lock again after
    // each dispatch; it succeeds at 30 ms and does not sit out the full 1000.
    EXPECT_TRUE(AcquireCommLock(1000));
    EXPECT_TRUE(sawHeld);
    EXPECT_EQ(pumps, 30);
    EXPECT_EQ(elapsed(), 30);
    EXPECT_TRUE(IsCommLockHeld());
}

TEST_F(CommLock, ANestedAttemptOnTheSameThreadDoesNotDeadlock) {
    ASSERT_TRUE(AcquireCommLock(0));
    int nestedFailures = 0;
    onPump = [&] {
        if (pumps == 1) nestedFailures += AcquireCommLock(0) ? 0 : 1;
        // This nested wait pumps too and re-enters the handler with counts from 3 up. The tests
        // for equality keep it from nesting further.
        if (pumps == 2) nestedFailures += AcquireCommLock(5) ? 0 : 1;  // its own little wait
    };
    EXPECT_FALSE(AcquireCommLock(20));
    EXPECT_EQ(nestedFailures, 2);
}

TEST_F(CommLock, ARunningPollIsWaitedForFirst) {
    g_pollRunning = true;
    onPump = [&] {
        // Ending the poll at 10 ms does not shorten the wait, as the checks below show.
        if (pumps == 10) g_pollRunning = false;  // the poll ends meanwhile
    };
    EXPECT_TRUE(AcquireCommLock(0));
    EXPECT_EQ(elapsed(), 50);  // one 50 ms pumped wait, whatever the poll does
    EXPECT_EQ(pumps, 50);

    // With the lock held, time-out 0 still waits for the poll, then gives up.
    g_pollRunning = true;
    onPump = {};
    pumps = 0;
    start = time.fake().steadyMillis();
    EXPECT_FALSE(AcquireCommLock(0));
    EXPECT_EQ(elapsed(), 50);
}

TEST_F(CommLock, TheLockIsNotTiedToAThread) {
    ASSERT_TRUE(AcquireCommLock(0));
    // Starts as true so that only a real refusal in the other thread can turn it false.
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = AcquireCommLock(0); }).join();
    EXPECT_FALSE(otherGotIt);
    std::thread([] { ReleaseCommLock(); }).join();
    EXPECT_FALSE(IsCommLockHeld());
}

TEST_F(CommLock, OnlyOneThreadAtATimeHoldsIt) {
    std::atomic<int> inside{0}, entries{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Time-out 0 fails at once without pumping, so the threads do not touch the
                // fixture's plain `pumps` counter. Failed tries are skipped, which makes the
                // number of entries vary from run to run.
                if (!AcquireCommLock(0)) continue;
                // fetch_add returns the count before the call, so anything but 0 means that
                // another thread is already inside.
                if (inside.fetch_add(1) != 0) overlap = true;
                ++entries;
                inside.fetch_sub(1);
                ReleaseCommLock();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap);
    EXPECT_GT(entries, 0);
}

TEST_F(CommLock, CommFlagTakesAndFreesTheLock) {
    int exits = 0;
    {
        Stuff::CommFlag flag([&] {
            ++exits;
            EXPECT_FALSE(IsCommLockHeld());  // freed before onExit runs
        });
        EXPECT_TRUE(flag.IsAcquired());
        EXPECT_TRUE(IsCommLockHeld());
        EXPECT_EQ(exits, 0);
    }
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(IsCommLockHeld());

    Stuff::CommFlag empty;  // no onExit at all
    EXPECT_TRUE(empty.IsAcquired());
}

TEST_F(CommLock, AFailedCommFlagLeavesTheHoldersLockAndStillRunsOnExit) {
    ASSERT_TRUE(AcquireCommLock(0));
    int exits = 0;
    {
        Stuff::CommFlag flag([&] { ++exits; });
        EXPECT_FALSE(flag.IsAcquired());
        EXPECT_GE(elapsed(), 1000);  // it waited its 1000 ms
    }
    EXPECT_EQ(exits, 1);
    // The guard did not get the lock, so its destructor must not free it; otherwise the real
    // holder would lose it in mid-use.
    EXPECT_TRUE(IsCommLockHeld());
}

TEST_F(CommLock, CommFlagRunsOnExitWhenAnExceptionLeavesTheBlock) {
    int exits = 0;
    EXPECT_THROW(
        {
            Stuff::CommFlag flag([&] { ++exits; });
            throw std::runtime_error("device failure");
        },
        std::runtime_error);
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(IsCommLockHeld());
    // An onExit that throws does not escape the destructor.
    EXPECT_NO_THROW({ Stuff::CommFlag flag([] { throw std::runtime_error("in onExit"); }); });
    // The lock is freed before onExit runs, so an exception there cannot leave it taken.
    EXPECT_FALSE(IsCommLockHeld());
}

// The rows include the neighbours of each range, such as 28, 32, 84 and 88, and the gap at 13. The
// family is the union of 29 to 31 and 85 to 87.
TEST(ModelCodePredicates, Families) {
    struct Row {
        int code;
        bool family, omvik, liskar, pimra, galvo;
    } rows[] = {
        {29, 1, 1, 0, 0, 0}, {30, 1, 1, 0, 0, 0}, {31, 1, 1, 0, 0, 0}, {85, 1, 0, 1, 0, 0},
        {86, 1, 0, 1, 0, 0}, {87, 1, 0, 1, 0, 0}, {11, 0, 0, 0, 1, 0}, {12, 0, 0, 0, 1, 0},
        {14, 0, 0, 0, 1, 0}, {13, 0, 0, 0, 0, 0}, {26, 0, 0, 0, 0, 1}, {27, 0, 0, 0, 0, 1},
        {28, 0, 0, 0, 0, 1}, {88, 0, 0, 0, 0, 0}, {84, 0, 0, 0, 0, 0}, {32, 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(IsOmvikFamilyCode(r.code), r.family);
        EXPECT_EQ(IsOmvikCode(r.code), r.omvik);
        EXPECT_EQ(IsOmvikModelCode(r.code), r.omvik);
        EXPECT_EQ(IsLiskarCode(r.code), r.liskar);
        EXPECT_EQ(IsPimraCode(r.code), r.pimra);
        EXPECT_EQ(IsGalvoCode(r.code), r.galvo);
        // The model code sits in the serial number from bit 17 up: 29 << 17 is 0x003A0000. Bits 16
        // and 29 to 31 are set as well, so the check fails if the predicate does not mask them
        // out.
        EXPECT_EQ(IsOmvikSerial(uint32_t(r.code) << 17 | 0xE0010000u), r.omvik);
    }
}
