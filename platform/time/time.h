#pragma once
// Clock and sleeper behind one injectable process-wide pair, so tests of long
// waits run on virtual time. Local-time conversion follows the TZ setting and can
// be pinned to a zone.
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace qx::time {

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t wallMillis() = 0;    // since 1970-01-01 UTC
    virtual int64_t steadyNanos() = 0;   // monotonic, arbitrary origin
    int64_t wallSeconds() { return wallMillis() / 1000; }
    int64_t steadyMillis() { return steadyNanos() / 1000000; }
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleepMs(int64_t ms) = 0;
};

// The process-wide clock and sleeper (the system ones unless replaced). Call it
// qualified, qx::time::clock(): under "using namespace qx::time" it collides
// with ::clock from <ctime>.
Clock& clock();
Sleeper& sleeper();
inline void sleepMs(int64_t ms) { sleeper().sleepMs(ms); }
// Replace them; nullptr restores the system one. The caller keeps ownership.
void setClock(Clock* c);
void setSleeper(Sleeper* s);

// Virtual time: sleeping advances both clocks at once and returns immediately.
// Thread-safe; every sleep is recorded so tests can check the waits made.
class FakeClock : public Clock, public Sleeper {
public:
    explicit FakeClock(int64_t wallMillisAtStart = 1700000000000LL);
    int64_t wallMillis() override;
    int64_t steadyNanos() override;
    void sleepMs(int64_t ms) override;
    void advanceMs(int64_t ms);
    void setWallMillis(int64_t ms);  // steps the wall clock only
    int64_t totalSleptMs();
    int sleepCount();

private:
    std::mutex m_;
    int64_t wall_;
    int64_t steady_ = 1000000000LL;
    int64_t slept_ = 0;
    int sleeps_ = 0;
};

// Installs a FakeClock as clock and sleeper for its lifetime.
class ScopedFakeTime {
public:
    explicit ScopedFakeTime(int64_t wallMillisAtStart = 1700000000000LL);
    ~ScopedFakeTime();
    ScopedFakeTime(const ScopedFakeTime&) = delete;
    ScopedFakeTime& operator=(const ScopedFakeTime&) = delete;
    FakeClock& fake() { return fake_; }

private:
    FakeClock fake_;
    Clock* prevClock_ = nullptr;      // restored on destruction, so scopes nest
    Sleeper* prevSleeper_ = nullptr;
};

// Broken-down local time (month 1-12, weekday 0 = Sunday).
struct LocalTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int weekday = 4, yearday = 0;
    bool dst = false;
    long utcOffsetSeconds = 0;
};
LocalTime toLocal(int64_t unixSeconds);
LocalTime toUtc(int64_t unixSeconds);
// Local broken-down time to Unix seconds (mktime semantics, dst < 0 = unknown).
int64_t fromLocal(int year, int month, int day, int hour, int minute, int second, int dst = -1);
int64_t fromUtc(int year, int month, int day, int hour, int minute, int second);

// Pins local time to a zone (a TZ value such as "Asia/Tokyo" or "JST-9") for the
// lifetime of the object, then restores the previous one.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool had_;
    std::string old_;
};

}  // namespace qx::time
