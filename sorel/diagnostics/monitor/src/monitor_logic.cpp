/*
 * Turns raw logger samples into checked, converted values for texts, high and low marks and the
 * graph's range, and decides when the next sample is read. MonitorChannelTypes gives each channel
 * a type code, and that code then selects the validity rule, conversion and text format.
 * MonitorPoller::Tick supplies the raw pairs, running on the steady clock and under the
 * communication lock.
 */
#include "sorel/diagnostics/monitor/monitor_logic.h"

#include <algorithm>

#include "platform/time/time.h"
#include "sorel/core/chtype.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/targets.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/numeric.h"
#include "sorel/core/resources.h"
#include "sorel/core/text_format.h"

namespace sorel::monitor {

// An unknown model gets type 0, which IsSampleValid rejects, so its readings show as dashes. The
// device's own type matters only for the second group, where anything but 209 counts as 208.
ChannelTypes MonitorChannelTypes(uint32_t serial, uint8_t deviceCh2Type) {
    switch (ModelCodeOfSerial(serial)) {
    case 9: case 11: case 13: case 14: case 26: case 28: case 29: case 31: case 85: case 87: return {13, 13};
    case 10: case 12: case 27: case 30: case 86: return {13, deviceCh2Type == 209 ? 209 : 208};
    default: return {0, 0};
    }
}

bool IsSampleValid(uint16_t raw, int type) {
    if (type == 0) return false;
    return IsValidRawValue(raw, type == 14 ? 13 : type);
}

// An unknown type yields 0, which looks like a real value, so callers check IsSampleValid first.
double DisplayValue(uint16_t raw, int type, bool fahrenheit) {
    switch (type) {
    case 13:
    case 14: return fahrenheit ? FahrenheitRawToDouble(raw) : CelsiusRawToDouble(raw);
    case 209: return RawToHumidity(raw, 0);
    case 208: return double(TruncToInt(RawToHumidity(raw, 1)));
    default: return 0;
    }
}

QString ReadingText(uint16_t raw, int type, bool fahrenheit) {
    if (!IsSampleValid(raw, type)) return QStringLiteral("-----");
    const double v = DisplayValue(raw, type, fahrenheit);
    if (type == 13 || type == 14)
        return FormatText(LoadResString(fahrenheit ? 2077 : 2076), int16_t(TruncToInt(v * 10)) / 10.0);
    if (type == 209) return FormatText(LoadResString(2064), v);
    return FormatText(LoadResString(2062), TruncToInt(v));
}

QString HighLowText(double value, int type, bool fahrenheit) {
    if (value == kNoValue || type == 0) return QStringLiteral("-----");
    if (type == 13 || type == 14) return FormatText(LoadResString(fahrenheit ? 2077 : 2076), value);
    if (type == 209) return FormatText(LoadResString(2064), value);
    return FormatText(LoadResString(2062), TruncToInt(value));
}

// The first valid sample sets both marks; invalid ones change nothing. Marks are stored already
// converted, so the fahrenheit flag must stay the same between calls.
void HighLow::Update(const uint16_t raw[2], const ChannelTypes& types, bool fahrenheit) {
    const int t[2] = {types.ch1, types.ch2};
    for (int ch = 0; ch < 2; ++ch) {
        if (!IsSampleValid(raw[ch], t[ch])) continue;
        const double v = DisplayValue(raw[ch], t[ch], fahrenheit);
        if (!valid[ch]) {
            high[ch] = low[ch] = v;
            valid[ch] = true;
            continue;
        }
        high[ch] = std::max(high[ch], v);
        low[ch] = std::min(low[ch], v);
    }
}

// Makes room before adding, so the history never ends longer than keep, even after keep shrinks:
// with 5 held and keep 3, three are dropped and one added. An invalid sample is stored as a marker
// and still takes its place in the sequence.
void PushSample(std::deque<uint16_t>& history, uint16_t raw, int type, size_t keep) {
    while (!history.empty() && history.size() >= keep) history.pop_front();
    if (keep == 0) return;
    history.push_back(IsSampleValid(raw, type) ? raw : kInvalidSample);
}

// Finds one range for both channels together and adds a margin on each side: 3 up to a span of 40,
// 5 up to 100, then 2.5% plus 7.5. A span of 200 gets 12.5. Without a valid sample the range is
// -50 to 150.
void GraphRange(const std::deque<uint16_t> history[2], const ChannelTypes& types, bool fahrenheit, double& max,
                double& min) {
    const int t[2] = {types.ch1, types.ch2};
    bool any = false;
    for (int ch = 0; ch < 2; ++ch)
        for (uint16_t raw : history[ch]) {
            if (!IsSampleValid(raw, t[ch])) continue;
            const double v = DisplayValue(raw, t[ch], fahrenheit);
            if (!any) max = min = v, any = true;
            max = std::max(max, v);
            min = std::min(min, v);
        }
    if (!any) {
        max = 150;
        min = -50;
        return;
    }
    double m = 3;
    if (max - min > 100) m = (max - min) * 0.025 + 7.5;
    else if (max - min > 40) m = 5;
    max += m;
    min -= m;
    if (min >= max) max = 150, min = -50;
}

// Returns nothing while a reading runs, after a close request, before the interval is over or when
// the lock is busy. A failed reading is still returned and uses up its interval.
std::optional<MonitorPoller::Reading> MonitorPoller::Tick(int intervalSeconds) {
    if (polling_ || closeRequested_) return std::nullopt;
    // The steady clock keeps the schedule independent of wall clock changes; the wall clock only
    // stamps the reading.
    const int64_t now = qx::time::clock().steadyNanos() / 1000000;
    if (polledOnce_ && now < lastSteadyMs_ + int64_t(intervalSeconds) * 1000) return std::nullopt;
    Reading r;
    if (FindDeviceIndex(serial_) >= 0) {
        if (!AcquireCommLock(0)) return std::nullopt;  // the next tick tries again
        // The read can pump events while it waits for a busy logger, so Tick may be entered again;
        // this flag turns the nested call away.
        polling_ = true;
        r.result = UsbRetry_GetCurrent(serial_, &r.raw[0], &r.raw[1]);
        ReleaseCommLock();
        polling_ = false;
        if (r.result != 0) r.raw[0] = r.raw[1] = kInvalidSample;
    } else {
        r.result = -1;
    }
    r.wallTime = qx::time::clock().wallSeconds();
    // Stores the time taken before the read, so intervals run from start to start. The busy lock
    // return skips this, leaving the reading due at the next tick.
    lastSteadyMs_ = now;
    polledOnce_ = true;
    return r;
}

}  // namespace sorel::monitor
