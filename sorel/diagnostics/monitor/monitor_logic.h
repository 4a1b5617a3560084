#pragma once
// The current-value monitor's rules without a window: the channel types of a
// model, the value texts, High/Low, the sample history and the graph's value
// range.
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

namespace sorel::monitor {

inline constexpr uint16_t kInvalidSample = 0xEEEE;
inline constexpr double kNoValue = 1.7976931348623157e308;

// The channel type codes the monitor shows for a logger; 0 for a model it does
// not know (shown as "-----").
struct ChannelTypes {
    int ch1 = 0, ch2 = 0;
};
ChannelTypes MonitorChannelTypes(uint32_t serial, uint8_t deviceCh2Type);

// The display value of a valid sample of a type (13 by the Fahrenheit flag).
double DisplayValue(uint16_t raw, int type, bool fahrenheit);
bool IsSampleValid(uint16_t raw, int type);
// The value text of a reading: "-----" unless the sample is valid.
QString ReadingText(uint16_t raw, int type, bool fahrenheit);
// The text of a High/Low value.
QString HighLowText(double value, int type, bool fahrenheit);

struct HighLow {
    double high[2] = {kNoValue, kNoValue};
    double low[2] = {kNoValue, kNoValue};
    bool valid[2] = {false, false};
    void Update(const uint16_t raw[2], const ChannelTypes& types, bool fahrenheit);
    void Reset() { *this = HighLow(); }
};

// Appends a sample (0xEEEE when not valid for the type), keeping at most `keep`.
void PushSample(std::deque<uint16_t>& history, uint16_t raw, int type, size_t keep);

// The graph's value range of the histories: max + m, min - m; 150 / -50 when
// no sample is valid.
void GraphRange(const std::deque<uint16_t> history[2], const ChannelTypes& types, bool fahrenheit, double& max,
                double& min);

// The monitor's readings of one logger: due every interval on the steady
// clock (the first at once), skipped while the communication lock is taken.
// A reading may pump events for 5 s while the logger is busy; a close asked for
// meanwhile is kept until the reading returned.
class MonitorPoller {
public:
    struct Reading {
        int result = 0;  // 0, or the failure (-1: the logger is no longer listed)
        uint16_t raw[2] = {kInvalidSample, kInvalidSample};
        int64_t wallTime = 0;  // seconds since 1970, for the display and the graph
    };
    explicit MonitorPoller(uint32_t serial) : serial_(serial) {}

    // The reading of this tick, or nothing when none is due, the lock is taken,
    // a reading is running or a close was asked for.
    std::optional<Reading> Tick(int intervalSeconds);
    bool Polling() const { return polling_; }
    void RequestClose() { closeRequested_ = true; }
    bool CloseRequested() const { return closeRequested_; }

private:
    uint32_t serial_;
    bool polledOnce_ = false;
    int64_t lastSteadyMs_ = 0;
    bool polling_ = false;
    bool closeRequested_ = false;
};

}  // namespace sorel::monitor
