/*
 * Checks the time-zone record and the local offset by pinning TZ and asking at fixed instants in
 * winter and summer. With zone and instant both given, the results do not follow the machine's own
 * zone or date, but the named zones must be installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/time/pc_time_zone.h"
#include "platform/time/time.h"

using qx::time::PcTimeZone;

namespace {

constexpr int64_t kJanuary2026 = 1767225600;  // 2026-01-01 00:00 UTC
constexpr int64_t kJuly2026 = 1782864000;     // 2026-07-01 00:00 UTC

struct ZoneCase {
    const char* tz;
    int64_t at;
    int bias, daylightBias;
    bool daylightNow;
    const char16_t* name;
};

using ScopedTz = qx::time::ScopedTimeZone;

TEST(PcTimeZone, RecordInWindowsSignsFollowsTz) {
    // The bias stays at the standard offset all year; only daylightNow changes. New York in July
    // is 300 - 60 = 240 minutes behind UTC.
    const ZoneCase cases[] = {
        {"Asia/Tokyo", kJanuary2026, -540, 0, false, u"Tokyo Standard Time"},
        {"Asia/Tokyo", kJuly2026, -540, 0, false, u"Tokyo Standard Time"},
        {"Europe/Berlin", kJanuary2026, -60, -60, false, u"W. Europe Standard Time"},
        {"Europe/Berlin", kJuly2026, -60, -60, true, u"W. Europe Standard Time"},
        {"America/New_York", kJuly2026, 300, -60, true, u"Eastern Standard Time"},
        {"UTC", kJuly2026, 0, 0, false, u"UTC"},
    };
    for (const auto& c : cases) {
        // Lives for one pass, so TZ is restored before the next case.
        ScopedTz tz(c.tz);
        PcTimeZone z;
        ASSERT_TRUE(qx::time::ReadPcTimeZone(z, c.at)) << c.tz;
        EXPECT_EQ(z.bias, c.bias) << c.tz;
        EXPECT_EQ(z.standardBias, 0) << c.tz;
        EXPECT_EQ(z.daylightBias, c.daylightBias) << c.tz;
        EXPECT_EQ(z.daylightNow, c.daylightNow) << c.tz;
        EXPECT_EQ(z.name, std::u16string(c.name)) << c.tz;
    }
}

TEST(PcTimeZone, LocalOffsetIncludesDaylightSaving) {
    ScopedTz tz("Europe/Berlin");
    // This offset counts minutes east, the opposite sign of bias: 60 in winter, 60 + 60 = 120 in
    // summer.
    EXPECT_EQ(qx::time::LocalOffsetMinutesAt(kJanuary2026), 60);
    EXPECT_EQ(qx::time::LocalOffsetMinutesAt(kJuly2026), 120);
}

TEST(PcTimeZone, UnknownZoneLeavesRecordUnchanged) {
    PcTimeZone z;
    // A value no default would give, so an overwritten record shows.
    z.bias = 7;
    EXPECT_FALSE(qx::time::ReadTimeZoneById("No/Such_Zone", z, kJuly2026));
    EXPECT_EQ(z.bias, 7);
}

}  // namespace
