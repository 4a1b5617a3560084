/*
 * Turns the time zones Qt finds installed into records, one per Windows zone ID, and sorts them
 * into a list. LoadZoneList asks a provider for records and hands them one by one to
 * ZoneList::Insert, which alone settles order and duplicates, so a provider need not sort.
 * zoneProvider() yields the process-wide provider, held in an atomic pointer that setZoneProvider
 * and ScopedZoneProvider change. Biases are the negative of Qt's offsets, which count seconds east
 * of UTC.
 */
#include "platform/time/zone_list.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <atomic>

#include "platform/text/text.h"

namespace qx::time {
namespace {

// Null stands for the system provider. The pointer does not own its target, so an installed
// provider must outlive its installation.
std::atomic<ZoneProvider*> g_provider{nullptr};

// The daylight-saving shift of the zone within a year of `when`, 0 without one.
int DaylightShiftSeconds(const QTimeZone& zone, const QDateTime& when) {
    // True also for zones that had daylight saving only in the past, so the date still has to be
    // looked at below.
    if (!zone.hasDaylightTime()) return 0;
    if (zone.isDaylightTime(when)) return zone.daylightTimeOffset(when);
    const auto next = zone.nextTransition(when);
    // In standard time the shift is read from the coming transition: for Berlin in January that is
    // the March change, giving 3600.
    if (next.atUtc.isValid() && when.secsTo(next.atUtc) <= 366LL * 86400) return next.daylightTimeOffset;
    return 0;
}

// The other names of each zone from the tz database's link lines ("L target
// link"): Qt's Windows table knows some zones only by an older name
// (Asia/Katmandu for Asia/Kathmandu).
QHash<QByteArray, QList<QByteArray>> ZoneAliases() {
    QHash<QByteArray, QList<QByteArray>> aliases;
    const QByteArray dir = qgetenv("TZDIR").isEmpty() ? QByteArray("/usr/share/zoneinfo") : qgetenv("TZDIR");
    QFile f(QString::fromLocal8Bit(dir + "/tzdata.zi"));
    // Without the file the map stays empty and zones are looked up by their own name only.
    if (!f.open(QIODevice::ReadOnly)) return aliases;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (!line.startsWith("L ")) continue;
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 3) continue;
        // Stored in both directions, since either name may be the installed one. Two links to one
        // target do not become aliases of each other.
        aliases[parts[1]].append(parts[2]);
        aliases[parts[2]].append(parts[1]);
    }
    return aliases;
}

// The Windows zone ID of an installed zone, by its own name or another one.
QByteArray WindowsIdOf(const QByteArray& iana, const QHash<QByteArray, QList<QByteArray>>& aliases) {
    QByteArray win = QTimeZone::ianaIdToWindowsId(iana);
    if (!win.isEmpty()) return win;
    for (const QByteArray& other : aliases.value(iana)) {
        win = QTimeZone::ianaIdToWindowsId(other);
        if (!win.isEmpty()) return win;
    }
    return {};
}

std::string AnsiKey(const QString& s) {
    const std::u16string w(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
    return qx::text::utf16ToAnsi(w);
}

}  // namespace

bool SystemZoneProvider::ListZones(std::vector<ZoneRecord>& out) {
    out.clear();
    // Taken once, so all zones are judged at the same instant.
    const QDateTime when = at_ < 0 ? QDateTime::currentDateTimeUtc()
                                   : QDateTime::fromSecsSinceEpoch(at_, QTimeZone::utc());
    const QList<QByteArray> installed = QTimeZone::availableTimeZoneIds();
    if (installed.isEmpty()) return false;
    const QSet<QByteArray> installedSet(installed.begin(), installed.end());
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    const auto aliases = ZoneAliases();
    QSet<QByteArray> seen;
    for (const QByteArray& iana : installed) {
        const QByteArray win = WindowsIdOf(iana, aliases);
        // The first zone to reach a Windows ID claims it: of Europe/Berlin and Europe/Rome, both
        // "W. Europe Standard Time", only one yields a record.
        if (win.isEmpty() || seen.contains(win)) continue;
        seen.insert(win);
        // The Windows zone's own default zone where it is installed; else the
        // installed zone that named it.
        QByteArray id = QTimeZone::windowsIdToDefaultIanaId(win);
        if (id.isEmpty() || !installedSet.contains(id) || !QTimeZone(id).isValid()) id = iana;
        const QTimeZone zone(id);
        if (!zone.isValid()) continue;
        ZoneRecord r;
        // The standard offset leaves daylight saving out, so Berlin gives 3600 / 60 = 60 and a
        // bias of -60 in July too.
        const int standard = zone.standardTimeOffset(when) / 60;
        r.bias = -standard;
        r.standardBias = 0;
        r.daylightBias = -(DaylightShiftSeconds(zone, when) / 60);
        QString name = zone.displayName(QTimeZone::StandardTime, QTimeZone::LongName, japanese);
        if (name.isEmpty()) name = QString::fromLatin1(id);
        r.displayName = QStringLiteral("(") + OffsetText(standard) + QStringLiteral(") ") + name;
        r.standardName = QString::fromLatin1(win);
        out.push_back(std::move(r));
    }
    return true;
}

ZoneProvider& zoneProvider() {
    static SystemZoneProvider system;
    ZoneProvider* p = g_provider.load();
    return p ? *p : system;
}

void setZoneProvider(ZoneProvider* provider) { g_provider.store(provider); }

// Keeps the raw pointer, null included, so the destructor can bring back the system provider.
// Nested scopes must end in reverse order.
ScopedZoneProvider::ScopedZoneProvider(ZoneProvider& p) : previous_(g_provider.load()) { setZoneProvider(&p); }
ScopedZoneProvider::~ScopedZoneProvider() { setZoneProvider(previous_); }

QString OffsetText(int t) {
    // The sign is handled apart from the digits: -30 / 60 is 0, which would lose the minus of
    // "UTC-00:30".
    const int a = t < 0 ? -t : t;
    return QString::asprintf("UTC%c%02d:%02d", t < 0 ? '-' : '+', a / 60, a % 60);
}

bool ZoneList::Insert(const ZoneRecord& zone) {
    std::string key = AnsiKey(zone.displayName);
    // First position whose entry comes after the new one.
    size_t i = 0;
    for (; i < entries_.size(); ++i) {
        const ZoneRecord& e = entries_[i];
        if (e.bias < zone.bias) break;
        if (e.bias == zone.bias) {
            const int c = keys_[i].compare(key);  // std::string compares bytes as unsigned char
            // Equal biases stand together with ascending keys, so a duplicate is met before any
            // larger key ends the search.
            if (c == 0) return false;
            if (c > 0) break;
        }
    }
    entries_.insert(entries_.begin() + long(i), zone);
    // Inserted at the same index as the entry, because keys_[i] must stay the key of entries_[i].
    keys_.insert(keys_.begin() + long(i), std::move(key));
    return true;
}

bool LoadZoneList(ZoneList& list, ZoneProvider& provider) {
    list.Clear();
    std::vector<ZoneRecord> zones;
    const bool ok = provider.ListZones(zones);
    if (ok)
        for (const ZoneRecord& z : zones) list.Insert(z);
    // Covers both a failed read and a successful one without zones.
    if (list.empty()) {
        ZoneRecord gmt;
        gmt.displayName = QStringLiteral("(GMT)");
        list.Insert(gmt);
        return false;
    }
    return true;
}

}  // namespace qx::time
