#pragma once
// What a simulated logger keeps beyond its settings memory for the recording,
// measurement, identity and clock commands: the recording table or header, the
// recorded readings, current values, warning settings, calibration, max/min
// timers, history, clock, network address, operation log and Bluetooth state.
// Every member takes the state's mutex. Time zone, time server, Bluetooth
// information, registration code and the vendor-USB alarm limits live in the
// settings memory of the LoggerModel, as on the logger.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qx::sim {

// A reading: channel 1, channel 2.
using Reading = std::pair<uint16_t, uint16_t>;

// How generated readings run.
enum class ReadingPattern {
    Ramp,      // ch1 = start + i, ch2 = start - i (16-bit wrap)
    Square,    // alternating 0x0100 / 0x0F00 on ch1, the opposite on ch2
    Noise,     // a fixed pseudo-random run from the start value as seed
    Daily,     // a room's day: temperature, and humidity or a second temperature (below)
};
std::vector<Reading> makeReadings(size_t count, ReadingPattern pattern, uint16_t start = 0x1000);

// What a logger in a room records over days: channel 1 a temperature that is
// lowest towards 03:00 and highest towards 15:00 (about 17 to 27 degrees,
// drifting a little from day to day), channel 2 the room's relative humidity
// moving against it (about 45 to 75 %) or, on a logger without humidity, a
// second temperature a few degrees below the first. Raw values as the logger
// stores them: tenths plus 1000. A small fixed jitter makes it look measured.
struct DailyCycle {
    int interval = 600;          // seconds between readings
    int newestSecondOfDay = 0;   // local time of day of the newest reading
    bool humidity = false;       // channel 2 is relative humidity
};
std::vector<Reading> makeDailyReadings(size_t count, const DailyCycle& cycle);

class DeviceState {
public:
    static constexpr size_t kTableSize = 64;
    static constexpr size_t kRecordedHeaderSize = 128;
    static constexpr size_t kHistorySize = 80;
    static constexpr size_t kSerialLogSize = 2040;
    // A vendor-USB download announces its bytes in a u16 (header included).
    static constexpr size_t kVendorMaxReadings = (0xFFFF - 64) / 4;
    static constexpr size_t kChannels = 2;
    // Channel type codes.
    static constexpr uint8_t kCelsius = 13, kFahrenheit = 14, kHumidity = 208;

    DeviceState();

    // Recorded readings; a new recording replaces them with the recording plan.
    std::vector<Reading> readings() const;
    void setReadings(std::vector<Reading> r);
    // What the logger "records" when a recording starts (count and pattern).
    void setRecordingPlan(size_t count, ReadingPattern pattern);
    // Fills the readings from the plan; the daily pattern takes the interval
    // last written to the table or header and ends at the local time now.
    void startRecording();
    // Channel 2 measures relative humidity (temperature-humidity models).
    void setHumidityChannel(bool on);
    // A running recording takes k readings more, each one step on from the
    // newest (ch1 up, ch2 down, as a ramp).
    void recordMore(size_t k);
    uint32_t reservedStart() const;
    void setReservedStart(uint32_t v);
    // When the held readings began, on the logger's clock (the process clock,
    // qx::time): a recording started over vendor USB sets it to now. 0 =
    // unknown, when the table's start time [19..26] stands in for it. The vendor-USB download
    // reports from it the seconds since the newest reading (see below).
    int64_t recordingStartedAt() const;
    void setRecordingStartedAt(int64_t unixSeconds);

    // Vendor USB: the 64-byte recording table (calibration words at 34-41).
    std::array<uint8_t, kTableSize> table() const;
    void setTable(const std::array<uint8_t, kTableSize>& t);
    void setTableByte(uint8_t address, uint8_t value);  // addresses past the table are refused
    // USB-serial: the 64-byte recording header of the last start.
    std::array<uint8_t, kTableSize> recordingHeader() const;
    void setRecordingHeader(const std::array<uint8_t, kTableSize>& h);
    // The channel type codes the recorded-data header reports: by default
    // those of the model, temperature in the unit shown (13 Celsius, 14
    // Fahrenheit) and humidity (208) on channel 2 of a temperature-humidity
    // model; once set, these whatever the unit (a logger that reports 0).
    void setHeaderChannelTypes(uint8_t ch1, uint8_t ch2);
    std::array<uint8_t, 2> headerChannelTypes() const;

    // The headers a download of `readings` (at most those held) starts with.
    // A download sends the newest readings. Vendor USB: the table with the
    // bytes that follow at [58..59], the bytes held at [60..61] and at
    // [44..47] the seconds from the newest reading (start + interval x
    // (held - 1)) to the logger's clock now, 0 when no start is known or the
    // newest lies ahead. USB-serial: 128 bytes from the recording header with
    // the bytes sent at [22..25], those seconds at [26..29], the channel types
    // at [30], [31], the readings recorded since the start at [108..111] and
    // the readings sent at [112..115]. The start is recordingStartedAt, else
    // the table's [19..26] or the header's [18..21].
    std::array<uint8_t, 64> vendorDownloadHeader(size_t readings) const;
    std::array<uint8_t, kRecordedHeaderSize> serialDownloadHeader(size_t readings) const;
    // Byte 2 of the recorded-data header: 0 stopped, 2 recording (the model's
    // recording switch sets it).
    uint8_t recordingState() const;
    void setRecordingState(uint8_t state);
    // The current recording settings (0x55 over USB-serial).
    std::array<uint8_t, kRecordedHeaderSize> serialSettingsBlock() const;

    // The USB-serial block download: 0x40 sets the readings to send (the
    // newest) and rewinds; each new block is the next 1024 bytes, a retry gets
    // the last one again.
    void beginBlockDownload(size_t readings);
    std::vector<uint8_t> nextBlock(bool retry);
    int blocksSent() const;

    struct Current {
        uint16_t ch1 = 0x0123, ch2 = 0x0456;
        uint8_t state = 0;
    };
    Current current() const;
    void setCurrent(const Current& c);
    // Current values that follow a pattern: each reading (takeCurrent) gives
    // the next entry, starting over after the last; empty: the fixed value.
    void setCurrentPattern(std::vector<Current> pattern);
    Current takeCurrent();
    int currentReads() const;

    struct Battery {
        uint16_t level = 30;   // vendor-USB response value; over USB-serial sent x 10
        uint8_t second = 5;
    };
    Battery battery() const;
    void setBattery(const Battery& b);

    uint8_t romRevision() const;
    int unit() const;
    void setUnit(int u);
    int display() const;
    void setDisplay(int d);
    int buttonLock() const;
    void setButtonLock(int v);

    // USB-serial warning settings (18 bytes) and the clear count.
    std::vector<uint8_t> warnings() const;
    void setWarnings(std::vector<uint8_t> w);
    int warningClears() const;
    void clearWarning();

    // USB-serial calibration: u32 time stamp and the four words (12 bytes).
    std::array<uint8_t, 12> serialCalibration() const;
    void setSerialCalibration(const std::array<uint8_t, 12>& c);

    // Max/min: timer records (timer 1 at [0..5], timer 2 at [6..11]) and clears.
    std::array<uint8_t, 12> maxMinTimers() const;
    void setMaxMinTimer(int setNo, const uint8_t* record6);
    int maxMinClears() const;
    void clearMaxMin();

    std::array<uint8_t, kHistorySize> history() const;
    void setHistory(const std::array<uint8_t, kHistorySize>& h);

    // year - 2000, month, day, hour, minute, second.
    std::array<uint8_t, 6> clock() const;
    void setClock(const std::array<uint8_t, 6>& c);
    // A running clock instead of the stored fields: from now on the logger's
    // clock reads (source() + offset) as UTC fields, and setting it keeps the
    // difference to the source. The source defaults to the system clock; tests
    // give their fake one. clockOffset() is empty while the clock is stored.
    void setClockOffset(int64_t seconds);
    void setClockSource(std::function<int64_t()> source);
    std::optional<int64_t> clockOffset() const;
    std::array<uint8_t, 6> macAddress() const;

    // USB-serial operation log (its length decides how many replies carry data).
    std::vector<uint8_t> serialLog() const;
    void setSerialLog(std::vector<uint8_t> log);

    bool bleEnabled() const;
    void setBleEnabled(bool on);
    std::array<uint8_t, 4> bleSettings() const;
    uint32_t passcode() const;
    void setPasscode(uint32_t p);
    bool passLock() const;
    void setPassLock(bool on);

    // A temperature-humidity logger whose detachable sensor is not plugged in:
    // it refuses the first write of a factory restore (the calibration over
    // USB-serial and Bluetooth LE with a NAK, the history over vendor USB with
    // a refusal), as the logger does.
    bool sensorDetached() const;
    void setSensorDetached(bool detached);

    int factoryResets() const;
    void factoryReset();  // clears the readings and the Bluetooth settings

private:
    uint32_t secondsSinceNewestLocked(int64_t start, int64_t interval, size_t held) const;
    std::array<uint8_t, kChannels> channelTypesLocked() const;

    mutable std::mutex m_;
    std::vector<Reading> readings_;
    size_t planCount_ = 0;
    ReadingPattern planPattern_ = ReadingPattern::Ramp;
    int interval_ = 0;  // the recording interval last written (table or header)
    bool humidityChannel_ = false;
    uint32_t reservedStart_ = 0;
    int64_t recordingStartedAt_ = 0;
    std::array<uint8_t, kTableSize> table_{};
    std::array<uint8_t, kTableSize> recordingHeader_{};
    std::optional<std::array<uint8_t, kChannels>> headerChannelTypes_;  // unset: the model's
    uint8_t recordingState_ = 0;
    size_t blockReadings_ = 0;
    size_t blockFirst_ = 0;      // index of the first reading sent
    size_t blockCursor_ = 0;     // bytes sent
    size_t lastBlockStart_ = 0;
    size_t lastBlockSize_ = 0;
    int blocksSent_ = 0;
    Current current_;
    std::vector<Current> currentPattern_;
    size_t currentCursor_ = 0;
    int currentReads_ = 0;
    Battery battery_;
    uint8_t romRevision_ = 0x23;
    int unit_ = 0, display_ = 0, buttonLock_ = 0;
    std::vector<uint8_t> warnings_ = std::vector<uint8_t>(18, 0);
    int warningClears_ = 0;
    std::array<uint8_t, 12> serialCalibration_{};
    std::array<uint8_t, 12> maxMinTimers_{};
    int maxMinClears_ = 0;
    std::array<uint8_t, kHistorySize> history_{};
    std::array<uint8_t, 6> clock_{24, 1, 2, 3, 4, 5};
    std::optional<int64_t> clockOffset_;
    std::function<int64_t()> clockSource_;
    std::array<uint8_t, 6> mac_{0x00, 0x1B, 0x3C, 0x5D, 0x7E, 0x9F};
    std::vector<uint8_t> serialLog_;
    bool bleEnabled_ = false;
    std::array<uint8_t, 4> bleSettings_{0x11, 0x22, 0x33, 0x44};
    uint32_t passcode_ = 0;
    bool passLock_ = false;
    int factoryResets_ = 0;
    bool sensorDetached_ = false;
};

}  // namespace qx::sim
