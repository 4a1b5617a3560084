/*
 * Exercises the system and fake clocks, the scopes that install and restore them, and the
 * conversions between Unix seconds and calendar fields. Tests of the fake clock check exact sums,
 * while those of the system clock allow some slack. Clock, sleeper and TZ are process-wide, so
 * tests that change them put them back, through a scope object or by passing null.
 */
#include "platform/time/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

using namespace qx::time;

TEST(Time, SystemClockIsNow) {
    int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    int64_t ms = qx::time::clock().wallMillis();
    EXPECT_GE(ms, before);
    // Leaves a second of room for delays between the two readings.
    EXPECT_LT(ms - before, 1000);
    EXPECT_EQ(qx::time::clock().wallSeconds(), qx::time::clock().wallMillis() / 1000);
    int64_t a = qx::time::clock().steadyNanos();
    sleepMs(2);
    int64_t b = qx::time::clock().steadyNanos();
    // A sleep may run long but not short, so only the lower bound of 2 ms = 2000000 ns is checked.
    EXPECT_GE(b - a, 2000000);
}

TEST(Time, FakeSleepAdvancesBothClocksAtOnce) {
    FakeClock f(1000);
    // The steady origin is arbitrary, so only differences from this reading are compared.
    int64_t steady0 = f.steadyNanos();
    f.sleepMs(250);
    f.sleepMs(10000);
    EXPECT_EQ(f.wallMillis(), 1000 + 10250);
    EXPECT_EQ(f.steadyNanos() - steady0, 10250LL * 1000000);
    EXPECT_EQ(f.totalSleptMs(), 10250);
    EXPECT_EQ(f.sleepCount(), 2);
    f.advanceMs(5);
    // 1000 at the start + 10250 slept + 5 advanced = 11255.
    EXPECT_EQ(f.wallMillis(), 11255);
    EXPECT_EQ(f.totalSleptMs(), 10250);  // advancing is not sleeping
    f.setWallMillis(42000);
    EXPECT_EQ(f.wallSeconds(), 42);
    EXPECT_EQ(f.steadyMillis() - steady0 / 1000000, 10255);  // the steady clock does not step
}

TEST(Time, ScopedFakeTimeInstallsAndRestores) {
    Clock* systemClock = &qx::time::clock();
    Sleeper* systemSleeper = &sleeper();
    {
        ScopedFakeTime t(1700000000000LL);
        EXPECT_EQ(&qx::time::clock(), static_cast<Clock*>(&t.fake()));
        // Measured with the standard library's clock, which the fake does not replace, to show
        // that 15 virtual seconds take almost no real time.
        auto real0 = std::chrono::steady_clock::now();
        sleepMs(10000);
        sleepMs(5000);
        auto real = std::chrono::steady_clock::now() - real0;
        EXPECT_LT(real, std::chrono::milliseconds(100));
        // 1700000000 + 10 + 5 seconds.
        EXPECT_EQ(qx::time::clock().wallSeconds(), 1700000015LL);
        EXPECT_EQ(t.fake().sleepCount(), 2);
    }
    EXPECT_EQ(&qx::time::clock(), systemClock);
    EXPECT_EQ(&sleeper(), systemSleeper);
}

TEST(Time, SetClockNullRestoresSystem) {
    Clock* systemClock = &qx::time::clock();
    FakeClock f;
    setClock(&f);
    setSleeper(&f);
    // The default start value shows that the fake is the one answering.
    EXPECT_EQ(qx::time::clock().wallMillis(), 1700000000000LL);
    setClock(nullptr);
    setSleeper(nullptr);
    EXPECT_EQ(&qx::time::clock(), systemClock);
}

TEST(Time, FakeClockIsThreadSafe) {
    FakeClock f(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // Four threads add 1 ms a thousand times each; a lost update would leave the totals
            // below 4000. The reads in between mix readers with writers.
            for (int k = 0; k < 1000; ++k) {
                f.sleepMs(1);
                (void)f.wallMillis();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(f.wallMillis(), 4000);
    EXPECT_EQ(f.sleepCount(), 4000);
}

TEST(Time, UtcConversions) {
    struct Case {
        int64_t t;
        int y, mo, d, h, mi, s, wd, yd;
    };
    // Covers the epoch, a Thursday (4), and a leap day in a century year: 29 February 2000 has
    // yearday 31 + 28 = 59. The last second of 2099 has yearday 364, as days count from 0.
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4, 0},
        {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},
        {1700000000, 2023, 11, 14, 22, 13, 20, 2, 317},
        {4102444799, 2099, 12, 31, 23, 59, 59, 4, 364},
    };
    for (const auto& c : cases) {
        LocalTime u = toUtc(c.t);
        EXPECT_EQ(u.year, c.y);
        EXPECT_EQ(u.month, c.mo);
        EXPECT_EQ(u.day, c.d);
        EXPECT_EQ(u.hour, c.h);
        EXPECT_EQ(u.minute, c.mi);
        EXPECT_EQ(u.second, c.s);
        EXPECT_EQ(u.weekday, c.wd);
        EXPECT_EQ(u.yearday, c.yd);
        EXPECT_EQ(u.utcOffsetSeconds, 0);
        // The reverse conversion must return the same second.
        EXPECT_EQ(fromUtc(c.y, c.mo, c.d, c.h, c.mi, c.s), c.t);
    }
}

TEST(Time, LocalTimePinnedToJapan) {
    for (const char* tz : {"JST-9", "Asia/Tokyo"}) {
        // "JST-9" carries its whole rule in the string, while the named zone needs a database file
        // and is skipped without it.
        if (std::string(tz) == "Asia/Tokyo" && !std::filesystem::exists("/usr/share/zoneinfo/Asia/Tokyo")) continue;
        ScopedTimeZone zone(tz);
        LocalTime l = toLocal(1700000000);  // 2023-11-14 22:13:20 UTC
        EXPECT_EQ(l.year, 2023) << tz;
        EXPECT_EQ(l.month, 11);
        // 22:13 UTC plus nine hours passes midnight, so the local day is the 15th.
        EXPECT_EQ(l.day, 15);
        EXPECT_EQ(l.hour, 7);
        EXPECT_EQ(l.minute, 13);
        EXPECT_FALSE(l.dst);
        EXPECT_EQ(l.utcOffsetSeconds, 9 * 3600);
        EXPECT_EQ(fromLocal(2023, 11, 15, 7, 13, 20), 1700000000);
    }
}

TEST(Time, LocalTimeWithDaylightSaving) {
    // A rule in the TZ string needs no zone database. Its sign is reversed, so CET-1 is UTC+1;
    // summer time runs from the last Sunday of March to the last Sunday of October.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    LocalTime summer = toLocal(fromUtc(2024, 7, 1, 12, 0, 0));
    EXPECT_TRUE(summer.dst);
    EXPECT_EQ(summer.hour, 14);
    EXPECT_EQ(summer.utcOffsetSeconds, 7200);
    LocalTime winter = toLocal(fromUtc(2024, 1, 1, 12, 0, 0));
    EXPECT_FALSE(winter.dst);
    EXPECT_EQ(winter.hour, 13);
    // Leaves dst unknown, so mktime works out that summer time applies; the winter call below
    // passes 0 to state standard time.
    EXPECT_EQ(fromLocal(2024, 7, 1, 14, 0, 0), fromUtc(2024, 7, 1, 12, 0, 0));
    EXPECT_EQ(fromLocal(2024, 1, 1, 13, 0, 0, 0), fromUtc(2024, 1, 1, 12, 0, 0));
}

TEST(Time, ScopedTimeZoneRestores) {
    LocalTime before = toLocal(1700000000);
    {
        ScopedTimeZone a("UTC0");
        {
            ScopedTimeZone b("JST-9");
            EXPECT_EQ(toLocal(0).hour, 9);
        }
        // The inner scope has to bring back the outer zone, not the machine's own.
        EXPECT_EQ(toLocal(0).hour, 0);
    }
    LocalTime after = toLocal(1700000000);
    EXPECT_EQ(before.hour, after.hour);
    EXPECT_EQ(before.utcOffsetSeconds, after.utcOffsetSeconds);
}

TEST(Time, ScopedFakeTimesNest) {
    Clock* systemClock = &qx::time::clock();
    ScopedFakeTime outer(1000);
    {
        ScopedFakeTime inner(5000);
        sleepMs(10);
        EXPECT_EQ(qx::time::clock().wallMillis(), 5010);
    }
    EXPECT_EQ(&qx::time::clock(), static_cast<Clock*>(&outer.fake()));
    sleepMs(10);
    // Only the outer clock's own 10 ms count: 1000 + 10. The inner sleep went to the inner fake.
    EXPECT_EQ(qx::time::clock().wallMillis(), 1010);
    EXPECT_NE(&qx::time::clock(), systemClock);
}
