#pragma once
// The PC's time-zone record in the signs of the Windows record (Bias = UTC
// minus local standard time, in minutes), from the system tz database. A part
// of its own on Qt Core, so the other users of platform/time stay free of Qt.
#include <cstdint>
#include <string>

namespace qx::time {

struct PcTimeZone {
    int bias = 0;            // minus the standard offset, minutes
    int standardBias = 0;    // always 0
    int daylightBias = 0;    // minus the daylight-saving shift: -60, or 0 without one
    bool daylightNow = false;
    // The Windows zone ID where the tz database maps one, else the IANA ID.
    std::u16string name;
};

// The zone the process runs in (TZ honoured) at the given time; false for an
// invalid zone, leaving `out` unchanged.
bool ReadPcTimeZone(PcTimeZone& out, int64_t atUnixSeconds);
// The same for a named IANA zone (tests and tools).
bool ReadTimeZoneById(const std::string& ianaId, PcTimeZone& out, int64_t atUnixSeconds);
// Minutes east of UTC of that zone at that instant (daylight saving included);
// 0 for an invalid zone.
int LocalOffsetMinutesAt(int64_t unixSeconds);

}  // namespace qx::time
