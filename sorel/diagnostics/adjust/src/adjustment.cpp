/*
 * Computes the gain and offset to send to a logger from typed reference points, and packs and
 * unpacks the adjustment history the logger keeps. ValidateInputs turns the texts into one line
 * and four stored points per channel; the lines go through Compose to the limits, the points
 * through BuildRecords into history records. ParseHistory and ComposeHistory are the two
 * directions of the 80-byte block, and every reader of the history stops at its first absent
 * record. The functions keep nothing between calls, so the caller carries the results from one to
 * the next.
 */
#include "sorel/diagnostics/adjust/adjustment.h"

#include <cstring>

#include "platform/bytes/bytes.h"
#include "sorel/core/chtype.h"
#include "sorel/core/format.h"
#include "sorel/core/numeric.h"
#include "sorel/core/resources.h"
#include "sorel/core/text_format.h"

namespace sorel::adjust {

using qx::bytes::le16;
using qx::bytes::le32;
using qx::bytes::le64;
using qx::bytes::putLe16;
using qx::bytes::putLe32;
using qx::bytes::putLe64;

// The fields are packed without padding, so the time sits at the odd-sized offset 2 and is
// assembled from bytes. The casts restore the sign: bytes F6 FF give -10, that is -1.0. Nothing is
// checked here; IsPresent decides whether the record counts.
CalibrationRecord CalibrationRecord::Read(const uint8_t* p) {
    CalibrationRecord r;
    r.channel = p[0];
    r.mode = p[1];
    r.time = le32(p + 2);
    r.before1 = int16_t(le16(p + 6));
    r.after1 = int16_t(le16(p + 8));
    r.before2 = int16_t(le16(p + 10));
    r.after2 = int16_t(le16(p + 12));
    r.unit = p[14];
    return r;
}

// Must mirror the offsets of Read exactly, and fills all 15 bytes.
void CalibrationRecord::Write(uint8_t* p) const {
    p[0] = channel;
    p[1] = mode;
    putLe32(p + 2, time);
    putLe16(p + 6, uint16_t(before1));
    putLe16(p + 8, uint16_t(after1));
    putLe16(p + 10, uint16_t(before2));
    putLe16(p + 12, uint16_t(after2));
    p[14] = unit;
}

// Four records of 15 bytes take bytes 0 to 59, just below the total gains. Absent slots are read
// too.
Records ParseHistory(const HistoryBlock& block) {
    Records r;
    for (int i = 0; i < kRecordsKept; ++i) r[size_t(i)] = CalibrationRecord::Read(block.data() + i * kRecordSize);
    return r;
}

// The gain is stored as the raw bits of a double, at byte 60 for channel 0 and 68 for channel 1.
double HistoryTotalGain(const HistoryBlock& block, int channel) {
    const uint64_t bits = le64(block.data() + 60 + 8 * channel);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Counts up to the first gap; a present record behind an absent one is ignored.
int LeadingPresentCount(const Records& records) {
    int n = 0;
    while (n < kRecordsKept && records[size_t(n)].IsPresent()) ++n;
    return n;
}

// Records run oldest first, so a reset clears what was counted before it: channel 1, reset,
// channel 2, channel 1 gives {1, 1}. The index is in range because a present record that is no
// reset has channel 1 or 2.
std::array<int, 2> AdjustmentsSinceReset(const Records& records) {
    std::array<int, 2> counts{0, 0};
    const int n = LeadingPresentCount(records);
    for (int i = 0; i < n; ++i) {
        const auto& r = records[size_t(i)];
        if (r.mode == kReset) counts = {0, 0};
        else ++counts[size_t(r.channel - 1)];
    }
    return counts;
}

// For a reset, ch1 carries the reset record and ch2 is ignored. Records after a gap in the old
// history are dropped, which closes the gap.
HistoryBlock ComposeHistory(const Records& history, bool reset, const CalibrationRecord* ch1,
                            const CalibrationRecord* ch2, double totalGain1, double totalGain2) {
    std::vector<CalibrationRecord> list(history.begin(), history.begin() + LeadingPresentCount(history));
    auto append = [&](const CalibrationRecord& r) {
        // The oldest record makes room, so two new records on a full history push out the first
        // two.
        if (list.size() == size_t(kRecordsKept)) list.erase(list.begin());
        list.push_back(r);
    };
    if (reset) {
        if (ch1) append(*ch1);
        totalGain1 = totalGain2 = 1000.0;
    } else {
        if (ch1) append(*ch1);
        if (ch2) append(*ch2);
    }
    // Starting from zeros makes the unused slots read back as absent, since mode 0 is no record.
    HistoryBlock block{};
    for (size_t i = 0; i < list.size(); ++i) list[i].Write(block.data() + i * kRecordSize);
    uint64_t bits;
    std::memcpy(&bits, &totalGain1, sizeof bits);
    putLe64(block.data() + 60, bits);
    std::memcpy(&bits, &totalGain2, sizeof bits);
    putLe64(block.data() + 68, bits);
    return block;
}

namespace {

bool parse(const std::string& text, double& value) {
    int digits = 0;
    return ParseDecimalText(value, digits, text);
}

int roundInt(double x) { return int(RoundToInteger(x)); }

bool isTemperature(uint8_t code) { return code == 13 || code == 14; }

std::string lineText(double a, double b, uint8_t chType) {
    return FormatAdjustmentLine(roundInt(a * 1000), roundInt(b * 1000), chType == 14 ? 1 : 0);
}

}  // namespace

// Stops at the first failure, channel 1 before channel 2, so the lines and points are complete
// only when ok is true. A channel not adjusted keeps the neutral line a = 1, b = 0.
Validation ValidateInputs(const Inputs& inputs, bool fahrenheit, const uint8_t chType[2]) {
    Validation v;
    for (int ch = 0; ch < 2; ++ch) {
        const ChannelInput& in = inputs[size_t(ch)];
        if (!in.adjust) continue;
        const bool two = in.mode == 1;
        const std::string* texts[4] = {&in.before1, &in.after1, &in.before2, &in.after2};
        double values[4] = {0, 0, 0, 0};
        // A one-point channel looks at its first two texts only, so leftovers in the second pair
        // cannot fail it and its stored second point stays 0.
        for (int i = 0; i < (two ? 4 : 2); ++i) {
            if (!parse(*texts[i], values[i])) {
                v.ok = false;
                v.textId = 2280;
                v.focusId = kEditIds[ch][i];
                return v;
            }
            // Stored as tenths in the typed unit, with further decimals cut off: 21.57 becomes
            // 215.
            v.points[size_t(ch)][size_t(i)] = int16_t(TruncToInt(values[i] * 10));
        }
        // The conversion works on a copy because the points above and the equality test below use
        // the values as typed.
        double x[4] = {values[0], values[1], values[2], values[3]};
        if (fahrenheit && isTemperature(chType[ch]))
            for (double& d : x) d = FahrenheitToCelsius(d);
        Line& line = v.lines[size_t(ch)];
        // One point cannot determine a slope, so only the offset changes.
        if (!two) {
            line.a = 1;
            line.b = RoundedDifference(x[0], x[1]);
            continue;
        }
        // Equal before values leave the slope undefined, and equal after values would make it 0.
        // The focus goes to the first point's edit of the equal pair.
        if (values[0] == values[2] || values[1] == values[3]) {
            v.ok = false;
            v.textId = 2297;
            v.focusId = values[0] == values[2] ? kEditIds[ch][0] : kEditIds[ch][1];
            return v;
        }
        double a = 0, b = 0;
        // This failure belongs to no single edit, so focusId stays 0.
        if (!TwoPointLine(x[0], x[2], x[1], x[3], a, b)) {
            v.ok = false;
            v.textId = 2297;
            return v;
        }
        line.a = a;
        line.b = b;
    }
    return v;
}

// The logger's y = g*x + o is fed into the new line, giving gain a*g and offset a*o + b, both kept
// in thousandths. With gain 1010, offset 500, a = 1.02 and b = -0.3, the total gain is 1030.2, the
// gain sent 1030 and the offset (0.5 * 1.02 - 0.3) * 1000 = 210.
Composition Compose(const std::array<Line, 2>& lines, const Inputs& inputs, const int16_t currentGain[2],
                    const int16_t currentOffset[2]) {
    Composition c;
    for (int ch = 0; ch < 2; ++ch) {
        if (!inputs[size_t(ch)].adjust) {
            c.gainValue[ch] = currentGain[ch];
            c.offsetValue[ch] = currentOffset[ch];
            c.sent.totalGain[ch] = currentGain[ch];
            continue;
        }
        const Line& l = lines[size_t(ch)];
        c.sent.totalGain[ch] = l.a * currentGain[ch];
        c.gainValue[ch] = long(RoundToInteger(c.sent.totalGain[ch]));
        c.offsetValue[ch] = long(RoundToInteger(((currentOffset[ch] / 1000.0) * l.a + l.b) * 1000));
    }
    // Both gains are tested before either offset, and channels not adjusted are tested as well. A
    // gain of 1500 with a = 1.4 gives 2100 and fails.
    for (int ch = 0; ch < 2 && !c.failedChannel; ++ch)
        if (c.gainValue[ch] <= 0 || c.gainValue[ch] > 2000) c.failedChannel = ch + 1, c.limitTextId = 2281;
    for (int ch = 0; ch < 2 && !c.failedChannel; ++ch)
        if (c.offsetValue[ch] < -30000 || c.offsetValue[ch] > 30000) c.failedChannel = ch + 1, c.limitTextId = 2299;
    // The narrowing is exact only within the limits, so check failedChannel before using these.
    // The wide values stay in gainValue and offsetValue for the message.
    for (int ch = 0; ch < 2; ++ch) {
        c.sent.gain[ch] = int16_t(c.gainValue[ch]);
        c.sent.offset[ch] = int16_t(c.offsetValue[ch]);
    }
    return c;
}

// Shows the line the user entered beside the composed one, since a modest line can exceed a limit
// through the correction already in the logger. Empty when no limit failed.
QString LimitMessage(const Composition& c, const std::array<Line, 2>& lines, const uint8_t chType[2]) {
    if (!c.failedChannel) return {};
    const int ch = c.failedChannel - 1;
    const Line& l = lines[size_t(ch)];
    const std::string entered = lineText(l.a, l.b, chType[ch]);
    const std::string total =
        FormatAdjustmentLine(int(c.gainValue[ch]), int(c.offsetValue[ch]), chType[ch] == 14 ? 1 : 0);
    const QString limit = c.limitTextId == 2281 ? FormatText(LoadResString(2281), 0, 2)
                                                : FormatText(LoadResString(2299), -30, 30);
    return FormatText(LoadResString(2298), c.failedChannel, entered, total) + QStringLiteral("\n\n") + limit;
}

QString ConfirmationText(const std::array<Line, 2>& lines, const Inputs& inputs, const uint8_t chType[2]) {
    QString t[2];
    for (int ch = 0; ch < 2; ++ch)
        t[ch] = inputs[size_t(ch)].adjust
                    ? QString::fromStdString(lineText(lines[size_t(ch)].a, lines[size_t(ch)].b, chType[ch]))
                    : LoadResString(2283);
    return FormatText(LoadResString(2304), t[0], t[1]);
}

// A reset fills only b.reset and leaves both present flags false. Otherwise the records share one
// time, and the points must come from a successful ValidateInputs.
BuiltRecords BuildRecords(bool reset, const Inputs& inputs, const std::array<std::array<int16_t, 4>, 2>& points,
                          uint32_t now, bool fahrenheit) {
    BuiltRecords b;
    const uint8_t unit = fahrenheit ? 1 : 0;
    if (reset) {
        b.reset.channel = 0;
        b.reset.mode = kReset;
        b.reset.time = now;
        b.reset.unit = unit;
        return b;
    }
    for (int ch = 0; ch < 2; ++ch) {
        if (!inputs[size_t(ch)].adjust) continue;
        CalibrationRecord& r = b.ch[ch];
        r.channel = uint8_t(ch + 1);
        // The dialog counts modes from 0, the record from 1.
        r.mode = uint8_t(inputs[size_t(ch)].mode + 1);
        r.time = now;
        r.before1 = points[size_t(ch)][0];
        r.after1 = points[size_t(ch)][1];
        r.before2 = points[size_t(ch)][2];
        r.after2 = points[size_t(ch)][3];
        r.unit = unit;
        b.present[ch] = true;
    }
    return b;
}

// Any negative read result gives the single failure row, with its own text for -8.
HistoryList MakeHistoryList(int readResult, const Records& records, bool velkis, int dateForm) {
    HistoryList h;
    if (readResult < 0) {
        h.titles = {QString()};
        h.widths = {360};
        h.rows.push_back({LoadResString(readResult == -8 ? 144 : 2293)});
        return h;
    }
    h.titles = {LoadResString(2014), LoadResString(2287), LoadResString(2288), LoadResString(2289),
                LoadResString(2290)};
    h.widths = {16, 130, 32, 88, 160};
    const int n = LeadingPresentCount(records);
    const QString pair = LoadResString(2294);
    for (int i = 0; i < n; ++i) {
        const CalibrationRecord& r = records[size_t(i)];
        QStringList row;
        row << QString::number(i + 1) << QString::fromStdString(FormatDateTime(r.time, dateForm, false));
        row << (r.mode == kReset ? QString() : QString::number(r.channel));
        row << LoadResString(r.mode == kReset ? 2295 : r.mode == kOnePoint ? 2291 : 2292);
        QString points;
        if (r.mode == kOnePoint) {
            points = FormatText(pair, r.before1 / 10.0, r.after1 / 10.0);
        } else if (r.mode == kTwoPoint) {
            // The pair text is itself a format. Inserting it twice here yields a format with the
            // placeholders of both pairs, which the next line fills with the four values.
            const QString both = FormatText(QStringLiteral("%s / %s"), pair, pair);
            points = FormatText(both, r.before1 / 10.0, r.after1 / 10.0, r.before2 / 10.0, r.after2 / 10.0);
        }
        // A reset has no points and so no unit, and neither does channel 2 when velkis is set.
        if (r.mode != kReset && !(r.channel == 2 && velkis))
            points += FormatText(QStringLiteral(" (%s)"), LoadResString(r.unit == 1 ? 1005 : 1004));
        row << points;
        h.rows.push_back(row);
    }
    return h;
}

}  // namespace sorel::adjust
