/*
 * Keeps the changing state of one simulated logger and builds from it the headers and data blocks
 * a host downloads. Readings are synthesised from a recording plan, replaced outright or extended
 * one by one, and they then feed both download headers and the block transfer. A block transfer
 * starts with beginBlockDownload, which fixes the window of readings that later nextBlock calls
 * walk through. The recording interval is mirrored from whichever table or header was written
 * last. Accessors lock m_ and hand out copies, so callers on different threads see whole values,
 * though two separate calls may straddle a change.
 */
#include "sim/model/device_state.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "sim/model/logger_model.h"

namespace qx::sim {
namespace {

// Must stay a multiple of kReadingBytes, because nextBlock writes whole readings; 1024 bytes carry
// 256 of them.
constexpr size_t kBlockBytes = 1024;
constexpr size_t kReadingBytes = 4;

}  // namespace

// The same arguments give the same series. Ramp runs channel 1 up and channel 2 down from start,
// both wrapping at 16 bits: start 0 gives (0, 0), (1, 65535), (2, 65534).
std::vector<Reading> makeReadings(size_t count, ReadingPattern pattern, uint16_t start) {
    std::vector<Reading> r;
    r.reserve(count);
    // Only Noise uses x. A start of 0 is seeded as 1, so starts 0 and 1 give the same noise.
    uint32_t x = start ? start : 1;
    for (size_t i = 0; i < count; ++i) {
        switch (pattern) {
        case ReadingPattern::Ramp: r.emplace_back(uint16_t(start + i), uint16_t(start - i)); break;
        case ReadingPattern::Square:
            r.emplace_back(i % 2 ? 0x0F00 : 0x0100, i % 2 ? 0x0100 : 0x0F00);
            break;
        case ReadingPattern::Noise:
            x = x * 1103515245u + 12345u;
            r.emplace_back(uint16_t(x >> 16), uint16_t(x >> 3));
            break;
        // Hands over the whole series on the first pass, ignoring start and using the default
        // cycle. A count of 0 never gets here and returns the empty list.
        case ReadingPattern::Daily: return makeDailyReadings(count, DailyCycle{});
        }
    }
    return r;
}

// Builds the series oldest first, so the last reading falls exactly on newestSecondOfDay and
// earlier ones step back from it by the interval.
std::vector<Reading> makeDailyReadings(size_t count, const DailyCycle& c) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr int64_t kDay = 86400;
    const int64_t interval = c.interval > 0 ? c.interval : 600;
    std::vector<Reading> r;
    r.reserve(count);
    // A fixed seed makes the jitter repeat, so equal counts and cycles give equal readings.
    uint32_t x = 12345;
    auto jitter = [&x] {  // -0.2 .. +0.2
        x = x * 1103515245u + 12345u;
        return (double((x >> 16) & 0x7FFF) / 32767.0 - 0.5) * 0.4;
    };
    // Takes a value in whole units, rounds it to tenths and adds 1000: 25.3 becomes 253 + 1000 =
    // 1253.
    auto raw = [](double tenthsBase) { return uint16_t(int(std::lround(tenthsBase * 10.0)) + 1000); };
    for (size_t i = 0; i < count; ++i) {
        // Seconds before the newest reading, and where that falls in a day.
        const int64_t age = int64_t(count - 1 - i) * interval;
        const int64_t t = int64_t(c.newestSecondOfDay) - age;  // local seconds from the newest day's midnight
        // The remainder of a negative number is negative in C++, so a day is added and the
        // remainder taken again. With the newest reading at 01:00 (3600) and an age of 7200, t is
        // -3600 and second becomes 82800, which is 23:00.
        const int64_t second = ((t % kDay) + kDay) % kDay;
        // Uses t before it is folded into one day, so the weekly swing below carries on smoothly
        // across midnights.
        const double day = double(t) / double(kDay);
        const double phase = 2.0 * kPi * double(second - 15 * 3600) / double(kDay);  // 0 at 15:00
        // Daily swing from 17 at 03:00 to 27 at 15:00, plus up to 1 either way over a week and up
        // to 0.2 of jitter.
        const double temperature = 22.0 + 5.0 * std::cos(phase) + 1.0 * std::sin(2.0 * kPi * day / 7.0) + jitter();
        double second2;
        if (c.humidity) {
            // Humidity runs against temperature: about 45 at 15:00 and 75 at 03:00, with up to 1
            // of jitter.
            second2 = 60.0 - 15.0 * std::cos(phase) + jitter() * 5.0;
            second2 = std::clamp(second2, 1.0, 99.0);
        } else {
            // Channel 2 stays below channel 1 by 1.5 to 4.5 before jitter. The shift of 0.5
            // radians makes the gap widest about 1.9 hours after 15:00.
            second2 = temperature - 3.0 - 1.5 * std::cos(phase - 0.5) + jitter();
        }
        r.emplace_back(raw(temperature), raw(second2));
    }
    return r;
}

DeviceState::DeviceState() {
    serialLog_.resize(kSerialLogSize);
    for (size_t i = 0; i < serialLog_.size(); ++i) serialLog_[i] = uint8_t(i * 7 + 1);
    for (size_t i = 0; i < history_.size(); ++i) history_[i] = uint8_t(0x80 + i);
    const uint8_t timers[12] = {1, 2, 0x30, 0x15, 0x08, 0, 0, 2, 0x45, 0x59, 0x23, 0};
    std::copy(std::begin(timers), std::end(timers), maxMinTimers_.begin());
    table_[18] = 0xF0;
}

std::vector<Reading> DeviceState::readings() const {
    std::lock_guard lock(m_);
    return readings_;
}

void DeviceState::setReadings(std::vector<Reading> r) {
    std::lock_guard lock(m_);
    readings_ = std::move(r);
}

// Takes effect at the next startRecording; readings already held stay as they are.
void DeviceState::setRecordingPlan(size_t count, ReadingPattern pattern) {
    std::lock_guard lock(m_);
    planCount_ = count;
    planPattern_ = pattern;
}

// Replaces the held readings with a fresh series from the plan. The recording state and start time
// are not touched here; they have setters of their own.
void DeviceState::startRecording() {
    std::lock_guard lock(m_);
    if (planPattern_ != ReadingPattern::Daily) {
        readings_ = makeReadings(planCount_, planPattern_);
        return;
    }
    DailyCycle c;
    c.interval = interval_;
    c.humidity = humidityChannel_;
    const qx::time::LocalTime now = qx::time::toLocal(qx::time::clock().wallSeconds());
    // Puts the newest daily reading at the present local time of day: 14:30:05 gives 52205.
    c.newestSecondOfDay = now.hour * 3600 + now.minute * 60 + now.second;
    readings_ = makeDailyReadings(planCount_, c);
}

void DeviceState::setHumidityChannel(bool on) {
    std::lock_guard lock(m_);
    humidityChannel_ = on;
}

void DeviceState::recordMore(size_t k) {
    std::lock_guard lock(m_);
    // Continues from the last reading as a ramp. With nothing held, this seed makes the first
    // added reading (0x1000, 0x1000).
    Reading last = readings_.empty() ? Reading{0x0FFF, 0x1001} : readings_.back();
    for (size_t i = 0; i < k; ++i) {
        last = {uint16_t(last.first + 1), uint16_t(last.second - 1)};
        readings_.push_back(last);
    }
}

int64_t DeviceState::recordingStartedAt() const {
    std::lock_guard lock(m_);
    return recordingStartedAt_;
}

void DeviceState::setRecordingStartedAt(int64_t unixSeconds) {
    std::lock_guard lock(m_);
    recordingStartedAt_ = unixSeconds;
}

uint32_t DeviceState::reservedStart() const {
    std::lock_guard lock(m_);
    return reservedStart_;
}

void DeviceState::setReservedStart(uint32_t v) {
    std::lock_guard lock(m_);
    reservedStart_ = v;
}

std::array<uint8_t, DeviceState::kTableSize> DeviceState::table() const {
    std::lock_guard lock(m_);
    return table_;
}

void DeviceState::setTable(const std::array<uint8_t, kTableSize>& t) {
    std::lock_guard lock(m_);
    table_ = t;
    // Bytes 0 and 1 hold the interval, low byte first: 0x58, 0x02 is 600. interval_ has to follow
    // them, as startRecording reads it rather than the table.
    interval_ = qx::bytes::le16(&t[0]);
}

void DeviceState::setTableByte(uint8_t address, uint8_t value) {
    std::lock_guard lock(m_);
    if (address >= kTableSize) throw ModelError("recording table address out of range");
    table_[address] = value;
    // Changing the interval takes two writes, and interval_ passes through a mixed value between
    // them. Going from 600 to 60, writing 0x3C at address 0 gives 572 until address 1 becomes 0.
    if (address < 2) interval_ = qx::bytes::le16(&table_[0]);
}

std::array<uint8_t, DeviceState::kTableSize> DeviceState::recordingHeader() const {
    std::lock_guard lock(m_);
    return recordingHeader_;
}

void DeviceState::setRecordingHeader(const std::array<uint8_t, kTableSize>& h) {
    std::lock_guard lock(m_);
    recordingHeader_ = h;
    // Overrides an interval taken from the table, just as a later table write overrides this one.
    interval_ = qx::bytes::le16(&h[0]);
}

// Seconds from the newest of `recorded` readings (start + interval x
// (recorded - 1)) to the logger's clock now; 0 when no start is known or the
// newest lies ahead.
uint32_t DeviceState::secondsSinceNewestLocked(int64_t start, int64_t interval, size_t held) const {
    // The zero check also keeps held - 1 from wrapping round to a huge count.
    if (start <= 0 || held == 0) return 0;
    // With start 1000, interval 60 and 3 readings the newest is at 1120, so a clock at 1150 gives
    // 30.
    const int64_t age = qx::time::clock().wallSeconds() - (start + interval * int64_t(held - 1));
    return age > 0 ? uint32_t(std::min<int64_t>(age, 0xFFFFFFFF)) : 0;
}

// Takes no lock itself, so the caller must already hold m_. Types set explicitly win over those
// derived from the unit and the humidity channel.
std::array<uint8_t, DeviceState::kChannels> DeviceState::channelTypesLocked() const {
    if (headerChannelTypes_) return *headerChannelTypes_;
    // Temperature in the unit the logger shows; channel 2 of a
    // temperature-humidity model is relative humidity.
    const uint8_t temperature = unit_ ? kFahrenheit : kCelsius;
    return {temperature, humidityChannel_ ? kHumidity : temperature};
}

// Lays the transfer fields over a copy of the recording table, leaving the table itself unchanged.
// A request for more readings than are held is cut to what is there.
std::array<uint8_t, 64> DeviceState::vendorDownloadHeader(size_t readings) const {
    std::lock_guard lock(m_);
    std::array<uint8_t, 64> h = table_;
    // The byte counts below are 16 bits wide, so the cap must not exceed 16383 readings or they
    // would wrap.
    const size_t held = std::min(readings_.size(), kVendorMaxReadings);
    const size_t sent = std::min(readings, held);
    qx::bytes::putLe16(&h[58], uint16_t(sent * kReadingBytes));
    qx::bytes::putLe16(&h[60], uint16_t(held * kReadingBytes));
    // The logger knows when it took its newest reading; the host only learns
    // how long ago that was.
    const int64_t start = recordingStartedAt_ ? recordingStartedAt_ : int64_t(qx::bytes::le64(&h[19]));
    // Passes the uncapped number of readings, since the newest one's time depends on how many were
    // recorded, not on how many can be sent.
    qx::bytes::putLe32(&h[44], secondsSinceNewestLocked(start, qx::bytes::le16(&h[0]), readings_.size()));
    return h;
}

std::array<uint8_t, DeviceState::kRecordedHeaderSize> DeviceState::serialDownloadHeader(size_t readings) const {
    std::lock_guard lock(m_);
    std::array<uint8_t, kRecordedHeaderSize> h{};
    // The copy has to come first: the fields below overwrite parts of it, while the interval at 0
    // and the start time at 18 are read back from it.
    std::copy(recordingHeader_.begin(), recordingHeader_.end(), h.begin());
    const size_t held = readings_.size();
    const size_t sent = std::min(readings, held);
    h[2] = recordingState_;  // the recording state
    qx::bytes::putLe32(&h[22], uint32_t(sent * kReadingBytes));
    const int64_t start = recordingStartedAt_ ? recordingStartedAt_ : int64_t(qx::bytes::le32(&h[18]));
    qx::bytes::putLe32(&h[26], secondsSinceNewestLocked(start, qx::bytes::le16(&h[0]), held));
    const auto types = channelTypesLocked();
    h[30] = types[0];
    h[31] = types[1];
    qx::bytes::putLe32(&h[108], uint32_t(held));  // the readings recorded since the start
    qx::bytes::putLe32(&h[112], uint32_t(sent));
    return h;
}

uint8_t DeviceState::recordingState() const {
    std::lock_guard lock(m_);
    return recordingState_;
}
void DeviceState::setRecordingState(uint8_t state) {
    std::lock_guard lock(m_);
    recordingState_ = state;
}

void DeviceState::setHeaderChannelTypes(uint8_t ch1, uint8_t ch2) {
    std::lock_guard lock(m_);
    headerChannelTypes_ = std::array<uint8_t, kChannels>{ch1, ch2};
}

std::array<uint8_t, DeviceState::kChannels> DeviceState::headerChannelTypes() const {
    std::lock_guard lock(m_);
    return channelTypesLocked();
}

// Combines the recording header with the live unit and display settings, without writing either
// back into the stored header.
std::array<uint8_t, DeviceState::kRecordedHeaderSize> DeviceState::serialSettingsBlock() const {
    std::lock_guard lock(m_);
    std::array<uint8_t, kRecordedHeaderSize> b{};
    std::copy(recordingHeader_.begin(), recordingHeader_.end(), b.begin());
    // Replaces only the top bit with the unit and keeps the lower seven: 0x05 becomes 0x85 when
    // unit_ is non-zero.
    b[3] = uint8_t((b[3] & 0x7F) | (unit_ ? 0x80 : 0));
    b[64] = uint8_t(display_);
    return b;
}

// Call before the first nextBlock. Asking for 300 of 1000 readings starts at index 700 and makes
// 1200 bytes, sent as blocks of 1024 and 176.
void DeviceState::beginBlockDownload(size_t readings) {
    std::lock_guard lock(m_);
    blockReadings_ = std::min(readings, readings_.size());
    blockFirst_ = readings_.size() - blockReadings_;  // the newest readings
    blockCursor_ = lastBlockStart_ = lastBlockSize_ = 0;
    blocksSent_ = 0;
}

// A retry rebuilds the previous block from the same position without moving the cursor. Once all
// is sent, further calls return an empty block, and so does a retry after that.
std::vector<uint8_t> DeviceState::nextBlock(bool retry) {
    std::lock_guard lock(m_);
    if (!retry) {
        lastBlockStart_ = blockCursor_;
        // The cursor never passes the total, so the subtraction cannot wrap; it reaches 0 at the
        // end.
        lastBlockSize_ = std::min(kBlockBytes, blockReadings_ * kReadingBytes - blockCursor_);
        blockCursor_ += lastBlockSize_;
    }
    // Retries count too, so this can exceed the number of distinct blocks.
    ++blocksSent_;
    std::vector<uint8_t> out(lastBlockSize_);
    for (size_t k = 0; k < lastBlockSize_; k += kReadingBytes) {
        const size_t i = blockFirst_ + (lastBlockStart_ + k) / kReadingBytes;
        if (i >= readings_.size()) break;  // readings replaced meanwhile: the rest stays 0
        const Reading& r = readings_[i];
        qx::bytes::putLe16(&out[k], r.first);
        qx::bytes::putLe16(&out[k + 2], r.second);
    }
    return out;
}

int DeviceState::blocksSent() const {
    std::lock_guard lock(m_);
    return blocksSent_;
}

// Defines a locked getter and setter for one member. Types containing a comma, such as
// std::array<uint8_t, 12>, would split into two macro arguments, so those accessors are written
// out below.
#define QX_SIM_FIELD(Type, Getter, Setter, member) \
    Type DeviceState::Getter() const {            \
        std::lock_guard lock(m_);                 \
        return member;                            \
    }                                             \
    void DeviceState::Setter(Type v) {            \
        std::lock_guard lock(m_);                 \
        member = std::move(v);                    \
    }

QX_SIM_FIELD(int, unit, setUnit, unit_)
QX_SIM_FIELD(int, display, setDisplay, display_)
QX_SIM_FIELD(int, buttonLock, setButtonLock, buttonLock_)
QX_SIM_FIELD(std::vector<uint8_t>, warnings, setWarnings, warnings_)
QX_SIM_FIELD(std::vector<uint8_t>, serialLog, setSerialLog, serialLog_)
QX_SIM_FIELD(bool, bleEnabled, setBleEnabled, bleEnabled_)
QX_SIM_FIELD(uint32_t, passcode, setPasscode, passcode_)
QX_SIM_FIELD(bool, passLock, setPassLock, passLock_)
#undef QX_SIM_FIELD

DeviceState::Current DeviceState::current() const {
    std::lock_guard lock(m_);
    return current_;
}
void DeviceState::setCurrent(const Current& c) {
    std::lock_guard lock(m_);
    current_ = c;
}
// Restarts the cycle at its first entry. An empty pattern makes takeCurrent return the fixed value
// again.
void DeviceState::setCurrentPattern(std::vector<Current> pattern) {
    std::lock_guard lock(m_);
    currentPattern_ = std::move(pattern);
    currentCursor_ = 0;
}
// Counts as a read and steps through the pattern, unlike current(), which does neither. A pattern
// of two entries yields first, second, first and so on.
DeviceState::Current DeviceState::takeCurrent() {
    std::lock_guard lock(m_);
    ++currentReads_;
    if (currentPattern_.empty()) return current_;
    const Current c = currentPattern_[currentCursor_ % currentPattern_.size()];
    ++currentCursor_;
    return c;
}
int DeviceState::currentReads() const {
    std::lock_guard lock(m_);
    return currentReads_;
}
DeviceState::Battery DeviceState::battery() const {
    std::lock_guard lock(m_);
    return battery_;
}
void DeviceState::setBattery(const Battery& b) {
    std::lock_guard lock(m_);
    battery_ = b;
}
uint8_t DeviceState::romRevision() const {
    std::lock_guard lock(m_);
    return romRevision_;
}
int DeviceState::warningClears() const {
    std::lock_guard lock(m_);
    return warningClears_;
}
void DeviceState::clearWarning() {
    std::lock_guard lock(m_);
    ++warningClears_;
}
std::array<uint8_t, 12> DeviceState::serialCalibration() const {
    std::lock_guard lock(m_);
    return serialCalibration_;
}
void DeviceState::setSerialCalibration(const std::array<uint8_t, 12>& c) {
    std::lock_guard lock(m_);
    serialCalibration_ = c;
}
std::array<uint8_t, 12> DeviceState::maxMinTimers() const {
    std::lock_guard lock(m_);
    return maxMinTimers_;
}
void DeviceState::setMaxMinTimer(int setNo, const uint8_t* record6) {
    std::lock_guard lock(m_);
    if (setNo != 1 && setNo != 2) throw ModelError("max/min timer number out of range");
    // Set 1 occupies bytes 0 to 5 and set 2 bytes 6 to 11. record6 must point to at least six
    // readable bytes.
    std::copy_n(record6, 6, maxMinTimers_.begin() + 6 * (setNo - 1));
}
int DeviceState::maxMinClears() const {
    std::lock_guard lock(m_);
    return maxMinClears_;
}
void DeviceState::clearMaxMin() {
    std::lock_guard lock(m_);
    ++maxMinClears_;
}
std::array<uint8_t, DeviceState::kHistorySize> DeviceState::history() const {
    std::lock_guard lock(m_);
    return history_;
}
void DeviceState::setHistory(const std::array<uint8_t, kHistorySize>& h) {
    std::lock_guard lock(m_);
    history_ = h;
}
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (civil calendar).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps the month formula regular.
    y -= m <= 2;
    // Rounds down for negative years too, so yoe stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Days since 1 March: April is month 1 here, and (153 + 2) / 5 gives the 31 days of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. 719468 shifts the origin from 1 March of year 0 to
    // 1970-01-01, which itself comes out as 0.
    return era * 146097 + int64_t(doe) - 719468;
}

// Reads the six bytes as years since 2000, month, day, hour, minute and second, with no time zone
// applied.
int64_t fieldsToUnix(const std::array<uint8_t, 6>& c) {
    return daysFromCivil(2000 + c[0], c[1], c[2]) * 86400 + c[3] * 3600 + c[4] * 60 + c[5];
}

// The inverse of fieldsToUnix. The year is kept in one byte, so the result is meaningful for 2000
// to 2255.
std::array<uint8_t, 6> unixToFields(int64_t t) {
    int64_t days = t / 86400, secs = t % 86400;
    // Division rounds towards zero, so a time before 1970 needs a day borrowed: -1 becomes day -1,
    // second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // civil from days
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    // Takes out the leap days gathered so far, so that dividing by 365 gives the year within the
    // era, 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = int64_t(yoe) + era * 400 + (m <= 2);
    return {uint8_t(y - 2000), uint8_t(m), uint8_t(d), uint8_t(secs / 3600), uint8_t(secs / 60 % 60),
            uint8_t(secs % 60)};
}

}  // namespace

std::array<uint8_t, 6> DeviceState::clock() const {
    std::lock_guard lock(m_);
    // With an offset set the clock runs along with its source; without one it stands still at the
    // last value set.
    if (clockOffset_) {
        const int64_t now = clockSource_ ? clockSource_() : int64_t(std::time(nullptr));
        return unixToFields(now + *clockOffset_);
    }
    return clock_;
}
void DeviceState::setClock(const std::array<uint8_t, 6>& c) {
    std::lock_guard lock(m_);
    clock_ = c;
    if (clockOffset_) {
        const int64_t now = clockSource_ ? clockSource_() : int64_t(std::time(nullptr));
        // Re-derives the offset so a running clock carries on from the new time: set 90 seconds
        // ahead of the source, it stays 90 ahead.
        clockOffset_ = fieldsToUnix(c) - now;
    }
}
void DeviceState::setClockOffset(int64_t seconds) {
    std::lock_guard lock(m_);
    clockOffset_ = seconds;
}
// An empty function goes back to the system time. The source is called while m_ is held, so a slow
// one holds up other users of this state. An existing offset is kept and applies to the new
// source.
void DeviceState::setClockSource(std::function<int64_t()> source) {
    std::lock_guard lock(m_);
    clockSource_ = std::move(source);
}
std::optional<int64_t> DeviceState::clockOffset() const {
    std::lock_guard lock(m_);
    return clockOffset_;
}
std::array<uint8_t, 6> DeviceState::macAddress() const {
    std::lock_guard lock(m_);
    return mac_;
}
std::array<uint8_t, 4> DeviceState::bleSettings() const {
    std::lock_guard lock(m_);
    return bleSettings_;
}
bool DeviceState::sensorDetached() const {
    std::lock_guard lock(m_);
    return sensorDetached_;
}
void DeviceState::setSensorDetached(bool detached) {
    std::lock_guard lock(m_);
    sensorDetached_ = detached;
}

int DeviceState::factoryResets() const {
    std::lock_guard lock(m_);
    return factoryResets_;
}
// Clears the readings and the Bluetooth and passcode settings; the tables, recording plan and
// clock stay. A block download under way keeps its length, and its remaining blocks are filled
// with zeros.
void DeviceState::factoryReset() {
    std::lock_guard lock(m_);
    ++factoryResets_;
    readings_.clear();
    bleEnabled_ = false;
    passcode_ = 0;
    passLock_ = false;
}

}  // namespace qx::sim
