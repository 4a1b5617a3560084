#include "platform/time/pc_time_zone.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>

namespace qx::time {
namespace {

// QTimeZone::systemTimeZone() caches nothing across a changed TZ in every Qt
// version, so read TZ ourselves when it names a zone.
QTimeZone CurrentZone() {
    const char* tz = std::getenv("TZ");
    if (tz && *tz) {
        QByteArray id(tz[0] == ':' ? tz + 1 : tz);
        if (QTimeZone::isTimeZoneIdAvailable(id)) return QTimeZone(id);
    }
    return QTimeZone::systemTimeZone();
}

bool Fill(const QTimeZone& zone, PcTimeZone& out, int64_t at) {
    if (!zone.isValid()) return false;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(at, QTimeZone::utc());
    PcTimeZone z;
    z.bias = -(zone.standardTimeOffset(when) / 60);
    z.standardBias = 0;
    int shift = 0;
    if (zone.hasDaylightTime()) {
        // The shift of the daylight period now, else of one within a year
        // either side; a zone that kept daylight saving only long ago has none.
        constexpr qint64 kYear = 366LL * 86400;
        if (zone.isDaylightTime(when)) shift = zone.daylightTimeOffset(when);
        if (shift == 0) {
            const auto next = zone.nextTransition(when);
            if (next.atUtc.isValid() && when.secsTo(next.atUtc) <= kYear) shift = next.daylightTimeOffset;
        }
        if (shift == 0) {
            const auto prev = zone.previousTransition(when);
            if (prev.atUtc.isValid() && prev.atUtc.secsTo(when) <= kYear) {
                const auto before = zone.previousTransition(prev.atUtc);
                if (before.atUtc.isValid()) shift = before.daylightTimeOffset;
            }
        }
    }
    z.daylightBias = -(shift / 60);
    z.daylightNow = zone.isDaylightTime(when);
    const QByteArray iana = zone.id();
    QByteArray win = QTimeZone::ianaIdToWindowsId(iana);
    const QByteArray& n = win.isEmpty() ? iana : win;
    z.name.assign(n.begin(), n.end());
    out = z;
    return true;
}

}  // namespace

bool ReadPcTimeZone(PcTimeZone& out, int64_t at) { return Fill(CurrentZone(), out, at); }

bool ReadTimeZoneById(const std::string& ianaId, PcTimeZone& out, int64_t at) {
    QByteArray id(ianaId.c_str());
    if (!QTimeZone::isTimeZoneIdAvailable(id)) return false;
    return Fill(QTimeZone(id), out, at);
}

int LocalOffsetMinutesAt(int64_t at) {
    QTimeZone zone = CurrentZone();
    if (!zone.isValid()) return 0;
    return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(at, QTimeZone::utc())) / 60;
}

}  // namespace qx::time
