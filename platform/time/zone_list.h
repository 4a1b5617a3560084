#pragma once
// The time zones the PC knows, as the time dialogs offer them: one entry per
// Windows zone ID that the tz database maps an installed zone to, with the
// Windows-sign Bias (UTC = local standard time + Bias, in minutes), a display
// name "(UTC+hh:mm) " + the zone's long standard-time name in Japanese, and the
// Windows zone ID as standard name. The list comes through a provider, so tests
// can feed fixed lists (or none at all).
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace qx::time {

struct ZoneRecord {
    int32_t bias = 0;          // minutes; minus the zone's standard offset
    int32_t standardBias = 0;  // always 0
    int32_t daylightBias = 0;  // minus the daylight-saving shift (-60), 0 without one
    QString displayName;       // shown in lists
    QString standardName;      // kept, not shown
};

class ZoneProvider {
public:
    virtual ~ZoneProvider() = default;
    // Every zone in no particular order; false when no zone list can be read.
    virtual bool ListZones(std::vector<ZoneRecord>& out) = 0;
};

// The system tz database through Qt, standard offsets as at `atUnixSeconds`
// (the current time when negative).
class SystemZoneProvider : public ZoneProvider {
public:
    explicit SystemZoneProvider(int64_t atUnixSeconds = -1) : at_(atUnixSeconds) {}
    bool ListZones(std::vector<ZoneRecord>& out) override;

private:
    int64_t at_;
};

// A fixed list; `readable` false stands for a zone list that cannot be read.
class FixedZoneProvider : public ZoneProvider {
public:
    explicit FixedZoneProvider(std::vector<ZoneRecord> zones, bool readable = true)
        : zones_(std::move(zones)), readable_(readable) {}
    bool ListZones(std::vector<ZoneRecord>& out) override {
        out = zones_;
        return readable_;
    }

private:
    std::vector<ZoneRecord> zones_;
    bool readable_;
};

// The provider the dialogs use: the system's unless replaced (nullptr restores
// it). The caller keeps ownership.
ZoneProvider& zoneProvider();
void setZoneProvider(ZoneProvider* provider);

class ScopedZoneProvider {
public:
    explicit ScopedZoneProvider(ZoneProvider& p);
    ~ScopedZoneProvider();
    ScopedZoneProvider(const ScopedZoneProvider&) = delete;
    ScopedZoneProvider& operator=(const ScopedZoneProvider&) = delete;

private:
    ZoneProvider* previous_;
};

// "UTC+09:00" for 540, "UTC-09:30" for -570: hours and minutes of the absolute
// value, the sign in front.
QString OffsetText(int minutesEast);

// Zones in the order the lists show them: the larger Bias first (west to
// east), equal Bias by display name compared as bytes in the ANSI code page;
// an entry with the Bias and display name of one already held is not added.
class ZoneList {
public:
    // False when an equal entry is already held.
    bool Insert(const ZoneRecord& zone);
    const std::vector<ZoneRecord>& Entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const ZoneRecord& operator[](size_t i) const { return entries_[i]; }
    void Clear() { entries_.clear(); keys_.clear(); }

private:
    std::vector<ZoneRecord> entries_;
    std::vector<std::string> keys_;  // the display names in the ANSI code page, by position
};

// Fills the list from the provider. When the provider cannot read a list, or
// reads none, the list holds the single entry "(GMT)" with Bias 0 and an empty
// standard name. Returns false in that case.
bool LoadZoneList(ZoneList& list, ZoneProvider& provider);

}  // namespace qx::time
