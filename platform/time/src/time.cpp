/*
 * Supplies the process's time through two replaceable pointers, a clock and a sleeper, and
 * converts between Unix seconds and broken-down time. Installing one FakeClock in both places
 * turns waits made through sleeper() into additions to its counters. Local conversions and
 * ScopedTimeZone take the same mutex and call tzset, because TZ and the C library's zone state
 * belong to the whole process. The UTC conversions take no lock.
 */
#include "platform/time/time.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace qx::time {

namespace {

class SystemClock final : public Clock {
public:
    int64_t wallMillis() override {
        timespec ts {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    int64_t steadyNanos() override {
        timespec ts {};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }
};

class SystemSleeper final : public Sleeper {
public:
    void sleepMs(int64_t ms) override {
        if (ms <= 0) return;
        timespec ts {};
        ts.tv_sec = time_t(ms / 1000);
        // The remainder keeps tv_nsec below one second: 2500 ms becomes 2 s and 500000000 ns.
        ts.tv_nsec = long(ms % 1000) * 1000000L;
        // nanosleep writes the time left back into ts, so a sleep broken by a signal goes on
        // instead of starting over.
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
};

SystemClock g_systemClock;
SystemSleeper g_systemSleeper;
std::atomic<Clock*> g_clock {&g_systemClock};
std::atomic<Sleeper*> g_sleeper {&g_systemSleeper};

// setenv/tzset and the broken-down conversions share the C library's zone state.
std::mutex& tzMutex() {
    static std::mutex m;
    return m;
}

LocalTime fromTm(const std::tm& tm) {
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.weekday = tm.tm_wday;
    t.yearday = tm.tm_yday;
    // A negative tm_isdst means unknown and is reported as false.
    t.dst = tm.tm_isdst > 0;
    t.utcOffsetSeconds = tm.tm_gmtoff;
    return t;
}

std::tm toTm(int year, int month, int day, int hour, int minute, int second, int dst) {
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = dst < 0 ? -1 : (dst > 0 ? 1 : 0);
    return tm;
}

}  // namespace

// Acquire pairs with the release in setClock: a thread that sees the new pointer also sees the
// finished object behind it. The pointer is never null, as the setters replace null with the
// system object.
Clock& clock() { return *g_clock.load(std::memory_order_acquire); }
Sleeper& sleeper() { return *g_sleeper.load(std::memory_order_acquire); }
void setClock(Clock* c) { g_clock.store(c ? c : &g_systemClock, std::memory_order_release); }
void setSleeper(Sleeper* s) { g_sleeper.store(s ? s : &g_systemSleeper, std::memory_order_release); }

FakeClock::FakeClock(int64_t wallMillisAtStart) : wall_(wallMillisAtStart) {}

int64_t FakeClock::wallMillis() {
    std::lock_guard<std::mutex> lock(m_);
    return wall_;
}

int64_t FakeClock::steadyNanos() {
    std::lock_guard<std::mutex> lock(m_);
    return steady_;
}

void FakeClock::sleepMs(int64_t ms) {
    std::lock_guard<std::mutex> lock(m_);
    // A negative wait moves no time but still counts as a sleep below.
    if (ms < 0) ms = 0;
    wall_ += ms;
    steady_ += ms * 1000000LL;
    slept_ += ms;
    ++sleeps_;
}

void FakeClock::advanceMs(int64_t ms) {
    std::lock_guard<std::mutex> lock(m_);
    if (ms < 0) ms = 0;
    wall_ += ms;
    steady_ += ms * 1000000LL;
}

void FakeClock::setWallMillis(int64_t ms) {
    std::lock_guard<std::mutex> lock(m_);
    wall_ = ms;
}

int64_t FakeClock::totalSleptMs() {
    std::lock_guard<std::mutex> lock(m_);
    return slept_;
}

int FakeClock::sleepCount() {
    std::lock_guard<std::mutex> lock(m_);
    return sleeps_;
}

ScopedFakeTime::ScopedFakeTime(int64_t wallMillisAtStart)
    : fake_(wallMillisAtStart), prevClock_(&clock()), prevSleeper_(&sleeper()) {
    setClock(&fake_);
    setSleeper(&fake_);
}

// The destructor body runs before fake_ is destroyed, so the process-wide pointers stop referring
// to it in time. Nested scopes must end in reverse order.
ScopedFakeTime::~ScopedFakeTime() {
    setClock(prevClock_);
    setSleeper(prevSleeper_);
}

LocalTime toLocal(int64_t unixSeconds) {
    std::lock_guard<std::mutex> lock(tzMutex());
    ::tzset();
    time_t t = time_t(unixSeconds);
    std::tm tm {};
    // A year that does not fit in tm makes the conversion fail; the result is then the default,
    // 1970-01-01 00:00.
    if (!::localtime_r(&t, &tm)) return LocalTime {};
    return fromTm(tm);
}

LocalTime toUtc(int64_t unixSeconds) {
    time_t t = time_t(unixSeconds);
    std::tm tm {};
    if (!::gmtime_r(&t, &tm)) return LocalTime {};
    return fromTm(tm);
}

int64_t fromLocal(int year, int month, int day, int hour, int minute, int second, int dst) {
    std::lock_guard<std::mutex> lock(tzMutex());
    ::tzset();
    std::tm tm = toTm(year, month, day, hour, minute, second, dst);
    // mktime normalises out-of-range fields, so month 13 becomes January of the next year. It
    // returns -1 on failure, which is also the value for the last second of 1969.
    return int64_t(::mktime(&tm));
}

int64_t fromUtc(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm = toTm(year, month, day, hour, minute, second, 0);
    return int64_t(::timegm(&tm));
}

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
    std::lock_guard<std::mutex> lock(tzMutex());
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied, because the setenv below may invalidate the pointer from getenv.
    if (old) old_ = old;
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    std::lock_guard<std::mutex> lock(tzMutex());
    // An unset TZ must be removed again, since an empty value does not select the system's default
    // zone.
    if (had_)
        ::setenv("TZ", old_.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace qx::time
