#pragma once
// The adjustment of a logger's two channels, without a window: the 15-byte
// history record and the 80-byte history block the logger keeps, the line
// y = a*x + b computed from the user's points, its composition with the
// correction the logger already applies, the limits, and the history list.
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string>

namespace sorel::adjust {

inline constexpr size_t kRecordSize = 15;
inline constexpr size_t kHistorySize = 80;
inline constexpr int kRecordsKept = 4;
using HistoryBlock = std::array<uint8_t, kHistorySize>;

enum RecordMode : uint8_t { kOnePoint = 1, kTwoPoint = 2, kReset = 3 };

struct CalibrationRecord {
    uint8_t channel = 0;  // 1 or 2; 0 in a reset record
    uint8_t mode = 0;     // RecordMode
    uint32_t time = 0;    // seconds since 1970 at sending
    int16_t before1 = 0, after1 = 0, before2 = 0, after2 = 0;  // typed values x 10
    uint8_t unit = 0;     // 1 when typed in degrees Fahrenheit

    static CalibrationRecord Read(const uint8_t* p);
    void Write(uint8_t* p) const;
    bool IsPresent() const { return ((channel == 1 || channel == 2) && (mode == 1 || mode == 2)) || mode == 3; }
    bool operator==(const CalibrationRecord&) const = default;
};

using Records = std::array<CalibrationRecord, kRecordsKept>;

Records ParseHistory(const HistoryBlock& block);
double HistoryTotalGain(const HistoryBlock& block, int channel);  // channel 0 or 1
// The number of leading present records (0..4).
int LeadingPresentCount(const Records& records);
// Per channel, the one- and two-point records since the last reset record.
std::array<int, 2> AdjustmentsSinceReset(const Records& records);

// The new block: the present records followed by the new ones (a reset record,
// or channel 1's and then channel 2's), the newest four kept, oldest first;
// bytes 60..75 the two total gains (1000 and 1000 after a reset).
HistoryBlock ComposeHistory(const Records& history, bool reset, const CalibrationRecord* ch1,
                            const CalibrationRecord* ch2, double totalGain1, double totalGain2);

// What the dialog holds per channel.
struct ChannelInput {
    bool adjust = false;
    int mode = 0;  // 0 one-point, 1 two-point
    std::string before1, after1, before2, after2;  // as typed (UTF-8)
    bool operator==(const ChannelInput&) const = default;
};
using Inputs = std::array<ChannelInput, 2>;

struct Line {
    double a = 1, b = 0;
};

// Edits of the inputs: channel, then before 1, after 1, before 2, after 2.
inline constexpr int kEditIds[2][4] = {{1065, 1078, 1082, 1085}, {1089, 1090, 1091, 1092}};

struct Validation {
    bool ok = true;
    int textId = 0;   // the message of the first failure
    int focusId = 0;  // the edit that gets the focus (0 none)
    std::array<Line, 2> lines{};
    std::array<std::array<int16_t, 4>, 2> points{};  // before1, after1, before2, after2 x 10
};
// fahrenheit: the dialog's flag; chType: the logger's channel type codes.
Validation ValidateInputs(const Inputs& inputs, bool fahrenheit, const uint8_t chType[2]);

// The correction to send.
struct Correction {
    int16_t gain[2] = {1000, 1000};
    int16_t offset[2] = {0, 0};
    double totalGain[2] = {1000, 1000};
};
struct Composition {
    Correction sent;
    int failedChannel = 0;  // 1 or 2 when a limit failed
    int limitTextId = 0;    // 2281 (gain) or 2299 (offset)
    long gainValue[2] = {0, 0}, offsetValue[2] = {0, 0};  // before the limits
};
// current: the logger's gains and offsets as read from it just before. The new
// line is composed on them whatever the history still records (it keeps only
// four records, and may have been cleared), so a correction is never lost. A
// channel not adjusted keeps the logger's gain and offset exactly, that gain
// being its total.
Composition Compose(const std::array<Line, 2>& lines, const Inputs& inputs, const int16_t currentGain[2],
                    const int16_t currentOffset[2]);

// The limit message (2298 with the limit text) of a failed composition.
QString LimitMessage(const Composition& c, const std::array<Line, 2>& lines, const uint8_t chType[2]);
// The confirmation (2304).
QString ConfirmationText(const std::array<Line, 2>& lines, const Inputs& inputs, const uint8_t chType[2]);

// The records of a send: one reset record, or one per adjusted channel.
struct BuiltRecords {
    CalibrationRecord ch[2];
    bool present[2] = {false, false};
    CalibrationRecord reset;
};
BuiltRecords BuildRecords(bool reset, const Inputs& inputs, const std::array<std::array<int16_t, 4>, 2>& points,
                          uint32_t now, bool fahrenheit);

// The history list: five columns and a row per present record after a read,
// one column and one failure row otherwise.
struct HistoryList {
    QStringList titles;
    std::vector<int> widths;
    std::vector<QStringList> rows;
};
HistoryList MakeHistoryList(int readResult, const Records& records, bool velkis, int dateForm);

}  // namespace sorel::adjust
