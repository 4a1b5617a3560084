#include "platform/sync/sync.h"

#include "platform/time/time.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace qx::sync;

namespace {

// A name no other test run shares.
std::string uniqueName(const std::string& what) {
    static int counter = 0;
    return "qx-sync-test-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Shared memory between a test and its forked children.
template <typename T>
T* sharedBlock() {
    void* p = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    return new (p) T();
}

template <typename T>
void freeBlock(T* p) {
    p->~T();
    ::munmap(p, sizeof(T));
}

// Spins until pred holds or a few seconds pass; false on time-out.
template <typename Pred>
bool spinUntil(Pred pred, int seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

int waitChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -100;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Reads one byte from fd (the child's "ready" signal).
bool readByte(int fd) {
    char c;
    return ::read(fd, &c, 1) == 1;
}

}  // namespace

TEST(NamedEvent, StartsResetAndSetsAndResets) {
    NamedEvent e(uniqueName("basic"));
    EXPECT_FALSE(e.isSet());
    e.set();
    EXPECT_TRUE(e.isSet());
    e.set();  // manual reset: setting twice is still set
    EXPECT_TRUE(e.isSet());
    e.reset();
    EXPECT_FALSE(e.isSet());
    EXPECT_TRUE(e.trySet());
    EXPECT_FALSE(e.trySet());
    EXPECT_TRUE(e.isSet());
    e.reset();
    EXPECT_TRUE(e.trySet());
}

TEST(NamedEvent, OpeningDoesNotChangeState) {
    std::string name = uniqueName("open");
    NamedEvent a(name);
    a.set();
    {
        NamedEvent b(name);
        EXPECT_TRUE(b.isSet());
        EXPECT_EQ(b.name(), name);
        b.reset();
    }
    EXPECT_FALSE(a.isSet());
    NamedEvent c(name);
    EXPECT_FALSE(c.isSet());
    EXPECT_FALSE(a.isSet());
}

TEST(NamedEvent, NamesAreDistinct) {
    std::string base = uniqueName("names");
    NamedEvent a(base + "\\X"), b(base + "_X"), c(base + "/X");
    a.set();
    EXPECT_FALSE(b.isSet());
    EXPECT_FALSE(c.isSet());
}

TEST(NamedEvent, SetInOneProcessIsSeenInTheOther) {
    std::string name = uniqueName("cross");
    NamedEvent e(name);
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        NamedEvent ce(name);
        ce.set();
        (void)!::write(toParent[1], "s", 1);
        readByte(toChild[0]);  // parent has looked; now see the parent's set
        bool seen = ce.isSet();
        ce.reset();
        (void)!::write(toParent[1], "r", 1);
        ::_exit(seen ? 0 : 1);
    }
    ASSERT_TRUE(readByte(toParent[0]));
    EXPECT_TRUE(e.isSet());
    EXPECT_FALSE(e.trySet());
    // Set it ourselves: the child reports whether it sees it, then resets it.
    e.set();
    (void)!::write(toChild[1], "g", 1);
    ASSERT_TRUE(readByte(toParent[0]));
    EXPECT_FALSE(e.isSet());
    EXPECT_EQ(waitChild(pid), 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

TEST(NamedEvent, DeadOwnerReadsAsReset) {
    std::string name = uniqueName("dead");
    NamedEvent e(name);
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        NamedEvent ce(name);
        ce.set();
        (void)!::write(toParent[1], "s", 1);
        for (;;) ::pause();
    }
    ASSERT_TRUE(readByte(toParent[0]));
    EXPECT_TRUE(e.isSet());
    ::kill(pid, SIGKILL);
    // Even before it is reaped (a zombie) the owner counts as dead.
    EXPECT_TRUE(spinUntil([&] { return !e.isSet(); }, 5));
    EXPECT_EQ(waitChild(pid), -SIGKILL);
    EXPECT_FALSE(e.isSet());
    EXPECT_TRUE(e.trySet());
    ::close(toParent[0]);
    ::close(toParent[1]);
}

TEST(NamedEvent, ExactlyOneOfTwoProcessesWinsEachRound) {
    constexpr int kRounds = 1000;
    struct Shared {
        std::atomic<int> go {0};       // the round the racers may start
        std::atomic<int> done[2] {};   // the last round each racer finished
        std::atomic<int> wins[2] {};
        std::atomic<int> bothWon {0};  // rounds in which the referee saw a double win
        std::atomic<int> roundWinner[kRounds];
    };
    auto* sh = sharedBlock<Shared>();
    for (auto& w : sh->roundWinner) w.store(0);
    std::string name = uniqueName("race");
    NamedEvent referee(name);
    pid_t racers[2];
    for (int r = 0; r < 2; ++r) {
        racers[r] = ::fork();
        ASSERT_GE(racers[r], 0);
        if (racers[r] == 0) {
            NamedEvent e(name);
            for (int round = 1; round <= kRounds; ++round) {
                if (!spinUntil([&] { return sh->go.load() >= round; })) ::_exit(2);
                if (e.trySet()) {
                    sh->wins[r].fetch_add(1);
                    sh->roundWinner[round - 1].fetch_add(1);
                }
                sh->done[r].store(round);
            }
            // Stay alive until both have finished: a winner that exits makes the
            // event read as reset, and a late racer would rightly win it again.
            if (!spinUntil([&] { return sh->go.load() > kRounds; })) ::_exit(3);
            ::_exit(0);
        }
    }
    for (int round = 1; round <= kRounds; ++round) {
        referee.reset();
        sh->go.store(round);
        ASSERT_TRUE(spinUntil([&] { return sh->done[0].load() >= round && sh->done[1].load() >= round; }))
            << "round " << round;
        EXPECT_TRUE(referee.isSet()) << "round " << round;
        EXPECT_EQ(sh->roundWinner[round - 1].load(), 1) << "round " << round;
    }
    sh->go.store(kRounds + 1);
    EXPECT_EQ(waitChild(racers[0]), 0);
    EXPECT_EQ(waitChild(racers[1]), 0);
    EXPECT_EQ(sh->wins[0].load() + sh->wins[1].load(), kRounds);
    std::printf("wins: %d and %d\n", sh->wins[0].load(), sh->wins[1].load());
    // Winners have exited: the event reads as reset again.
    EXPECT_FALSE(referee.isSet());
    freeBlock(sh);
}

TEST(NamedEvent, ThreadsRacingInOneProcess) {
    NamedEvent e(uniqueName("threads"));
    for (int round = 0; round < 200; ++round) {
        e.reset();
        std::atomic<int> winners {0};
        std::vector<std::thread> ts;
        for (int i = 0; i < 4; ++i)
            ts.emplace_back([&] {
                if (e.trySet()) winners.fetch_add(1);
            });
        for (auto& t : ts) t.join();
        ASSERT_EQ(winners.load(), 1) << round;
    }
}

TEST(InstanceLock, OneHolderAtATime) {
    std::string name = uniqueName("lock");
    InstanceLock a(name), b(name);
    EXPECT_TRUE(a.tryAcquire());
    EXPECT_TRUE(a.held());
    EXPECT_TRUE(a.tryAcquire());  // already ours
    EXPECT_FALSE(b.tryAcquire());
    EXPECT_FALSE(b.held());
    a.release();
    EXPECT_FALSE(a.held());
    EXPECT_TRUE(b.tryAcquire());
    EXPECT_FALSE(a.tryAcquire());
}

TEST(InstanceLock, KilledHolderFreesTheLockAtOnce) {
    std::string name = uniqueName("killed");
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        InstanceLock l(name);
        char c = l.tryAcquire() ? 'y' : 'n';
        (void)!::write(toParent[1], &c, 1);
        for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    InstanceLock mine(name);
    EXPECT_FALSE(mine.tryAcquire());
    EXPECT_EQ(mine.holderPid(), pid);  // a loser leaves the holder's pid alone
    ::kill(pid, SIGKILL);
    EXPECT_EQ(waitChild(pid), -SIGKILL);
    EXPECT_TRUE(mine.tryAcquire());
    EXPECT_EQ(mine.holderPid(), ::getpid());
    ::close(toParent[0]);
    ::close(toParent[1]);
}

TEST(InstanceLock, ExitedHolderFreesTheLock) {
    std::string name = uniqueName("exited");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        InstanceLock l(name);
        ::_exit(l.tryAcquire() ? 0 : 1);  // exits holding it
    }
    EXPECT_EQ(waitChild(pid), 0);
    InstanceLock mine(name);
    EXPECT_TRUE(mine.tryAcquire());
}

TEST(Pump, DefaultHookDoesNothingAndHooksAreReplaced) {
    pump();  // no hook: nothing happens
    int calls = 0;
    installPumpHook([&] { ++calls; });
    pump();
    pump();
    EXPECT_EQ(calls, 2);
    installPumpHook({});
    pump();
    EXPECT_EQ(calls, 2);
}

TEST(Pump, HooksArePerThread) {
    int mine = 0;
    installPumpHook([&] { ++mine; });
    std::thread([] { pump(); }).join();
    EXPECT_EQ(mine, 0);
    pump();
    EXPECT_EQ(mine, 1);
    installPumpHook({});
}

TEST(Pump, HookMayReplaceItselfWhileRunning) {
    int calls = 0;
    installPumpHook([&] {
        ++calls;
        installPumpHook({});
    });
    pump();
    pump();
    EXPECT_EQ(calls, 1);
}

TEST(Pump, TenSecondWaitOnFakeClockTakesNoRealTimeAndPumpsEveryStep) {
    qx::time::ScopedFakeTime fake;
    std::vector<int> sleepsAtPump;
    installPumpHook([&] { sleepsAtPump.push_back(fake.fake().sleepCount()); });
    auto real0 = std::chrono::steady_clock::now();
    int64_t steady0 = qx::time::clock().steadyMillis();
    EXPECT_FALSE(pumpingWait(10000, 10));
    auto real = std::chrono::steady_clock::now() - real0;
    installPumpHook({});
    EXPECT_LT(real, std::chrono::milliseconds(500));
    EXPECT_EQ(qx::time::clock().steadyMillis() - steady0, 10000);
    EXPECT_EQ(fake.fake().totalSleptMs(), 10000);
    EXPECT_EQ(fake.fake().sleepCount(), 1000);
    // One pump before every step, and a last one after the final step.
    ASSERT_EQ(sleepsAtPump.size(), 1001u);
    for (size_t i = 0; i < sleepsAtPump.size(); ++i) EXPECT_EQ(sleepsAtPump[i], int(i));
}

TEST(Pump, WaitStopsEarlyAndTakesUnevenSteps) {
    qx::time::ScopedFakeTime fake;
    int pumps = 0;
    installPumpHook([&] { ++pumps; });
    EXPECT_TRUE(pumpingWait(5000, 100, [&] { return fake.fake().totalSleptMs() >= 300; }));
    EXPECT_EQ(fake.fake().totalSleptMs(), 300);
    EXPECT_EQ(pumps, 4);
    // A total that is not a multiple of the step ends exactly on time.
    int64_t before = fake.fake().totalSleptMs();
    EXPECT_FALSE(pumpingWait(25, 10));
    EXPECT_EQ(fake.fake().totalSleptMs() - before, 25);
    // No time at all: one pump and one look at stop.
    pumps = 0;
    EXPECT_FALSE(pumpingWait(0, 10));
    EXPECT_EQ(pumps, 1);
    EXPECT_TRUE(pumpingWait(0, 10, [] { return true; }));
    installPumpHook({});
}

TEST(Pump, WaitEndsWhenOnlyTheSleeperIsFake) {
    // The clock is real but does not move with the sleeper: the wait must still end.
    qx::time::FakeClock sleeperOnly;
    qx::time::setSleeper(&sleeperOnly);
    auto real0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(pumpingWait(10000, 10));
    qx::time::setSleeper(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::milliseconds(500));
    EXPECT_EQ(sleeperOnly.totalSleptMs(), 10000);
}

TEST(Termination, EndsPumpingWaitsAndCancelsRunningOperationsOnce) {
    qx::sync::clearTerminationRequest();
    std::atomic<int> cancels{0};
    std::atomic<bool> stop{false};
    std::thread worker;
    {
        // The worker's operation stops when cancelled, like a download does at its next step.
        auto op = std::make_unique<qx::sync::ActiveOperation>([&] {
            ++cancels;
            stop = true;
        });
        worker = std::thread([&, op = std::move(op)]() mutable {
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            op.reset();
        });
    }
    EXPECT_EQ(qx::sync::activeOperationCount(), 1u);
    EXPECT_FALSE(qx::sync::waitForActiveOperations(30));

    int pumps = 0;
    qx::sync::installPumpHook([&] { ++pumps; });
    const auto start = std::chrono::steady_clock::now();
    qx::sync::requestTermination();
    EXPECT_TRUE(qx::sync::pumpingWait(60000));  // returns at once
    qx::sync::cancelActiveOperations();
    qx::sync::cancelActiveOperations();  // a second request calls nobody again
    EXPECT_TRUE(qx::sync::waitForActiveOperations(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GT(pumps, 0);
    worker.join();
    EXPECT_EQ(cancels.load(), 1);
    EXPECT_EQ(qx::sync::activeOperationCount(), 0u);

    // An operation that starts after the request is told at once.
    int late = 0;
    {
        qx::sync::ActiveOperation op([&] { ++late; });
        EXPECT_EQ(late, 1);
    }
    qx::sync::installPumpHook({});
    qx::sync::clearTerminationRequest();
    int fresh = 0;
    {
        qx::sync::ActiveOperation op([&] { ++fresh; });
        EXPECT_EQ(fresh, 0);
    }
}
