// Newest-reading time of a newer-generation logger through the export.
#include "filelib/tests/fakes.h"

#include <gtest/gtest.h>

using namespace qxfl_test;

namespace {

// The cases fill this by position, so the order of the fields is part of the test table.
struct Header {
    uint16_t interval = 60;
    uint32_t start = 0, byteCount = 0, sinceLast = 0, reference = 0, counter = 0;
    uint8_t flags = 0;
};

FakeLogger Logger(const Header& h, int downloadedReadings) {
    FakeLogger f = FakeLogger::Of(29, downloadedReadings, h.interval);
    // Stores a value least significant byte first, the byte order the export reads the table in.
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f.table[at + i] = uint8_t(v >> (8 * i));
    };
    put32(18, h.start);
    put32(22, h.byteCount);
    put32(26, h.sinceLast);
    f.table[41] = h.flags;
    put32(76, h.reference);
    put32(108, h.counter);
    return f;
}

constexpr uint32_t kNow = 1700000000;
constexpr uint32_t kNA = 0xFFFFFFFF;
constexpr uint32_t k2001 = 978307200;

}  // namespace

// Every expectation is the time of the oldest reading held plus (downloaded - 1) intervals. The
// readings held are byteCount / 4. With 3600 bytes and a counter of 1000, 900 are held and the
// first 100 are gone, so the oldest lies 100 intervals after the start and the newest 899 further
// on. With 5 of 100 downloaded, the oldest is 99 intervals before the reference time and the
// result 95 before it.
TEST(LastDataUnixtime, WorkedExamples) {
    const struct {
        const char* what;
        Header h;
        int downloaded;  // readings
        uint32_t expected;
    } cases[] = {
        {"one held, one downloaded, elapsed known", {60, 0, 4, 10, 0, 1, 0}, 1, kNow - 10},
        {"one held, one downloaded, from the start", {60, 1600000000, 4, 10, 0, 1, 0}, 1, 1600000000},
        {"elapsed and reference unavailable", {60, 0, 40, kNA, 0, 10, 0}, 10, k2001 + 60 * 9},
        {"reference time stepped back over the held readings", {10, 0, 400, kNA, 2000000000, 100, 0}, 100,
         2000000000},
        {"reference time, last 5 of 100", {10, 0, 400, kNA, 2000000000, 100, 0}, 5, 2000000000 - 10 * 95},
        {"counter 40000, flag clear: now minus elapsed", {60, 1600000000, 120000, 30, 0, 40000, 0}, 2,
         kNow - 30 - 60 * 29999 + 60},
        {"counter 40000, flag set: capped at 30000", {60, 1600000000, 100000, 30, 0, 40000, 0x80}, 25000,
         1600000000 + 60 * 5000 + 60 * 24999},
        {"counter in memory, all held", {60, 1600000000, 4000, 30, 0, 1000, 0}, 1000, 1600000000 + 60 * 999},
        {"counter in memory, fewer held than counted", {60, 1600000000, 3600, 30, 0, 1000, 0}, 900,
         1600000000 + 60 * 100 + 60 * 899},
        {"flag set but no start time", {60, 0, 400, 30, 0, 40000, 0x80}, 100, kNow - 30},
        {"32-bit wrap", {60, 0, 8, 10, 0, 2, 0}, 2, uint32_t(5 - 10 - 60 + 60)},
    };
    for (const auto& c : cases) {
        FakeLogger dev = Logger(c.h, c.downloaded);
        unsigned out = 0;
        // A clock of 5 with 10 seconds elapsed goes below zero, so the result must wrap modulo
        // 2^32 to 4294967291.
        const uint32_t now = std::string(c.what) == "32-bit wrap" ? 5 : kNow;
        ASSERT_EQ(QxFlCalcLastDataUnixtime(now, &dev, &out), 0) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}
