/*
 * Turns times, intervals, addresses, calibration values and serial numbers into texts, indexes and
 * codes, and parses some of them back. The date texts and data file names made here pass through
 * localTime, which refuses negative times, and they come out empty then. Interval lists are
 * matched by position, so an index has meaning only against the order of its list. Model questions
 * first reduce the serial to a model code and then test that against fixed sets.
 */
#include "sorel/core/format.h"

#include <QFile>
#include <sys/utsname.h>

#include <atomic>
#include <ctime>

#include "blecom/common/model_names.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "sorel/core/app_state.h"
#include "sorel/core/chtype.h"
#include "sorel/core/numeric.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/text_format.h"

namespace {

// Local time of a time value; false for a time the conversion does not take.
bool localTime(int64_t time, qx::time::LocalTime& out) {
    if (time < 0) return false;
    out = qx::time::toLocal(time);
    return true;
}

bool modelIn(uint32_t serial, std::initializer_list<int> codes) {
    const int code = ModelCodeOfSerial(serial);
    for (int c : codes)
        if (c == code) return true;
    return false;
}

// The position in this list is the index that IndexToRecInterval and RecIntervalToIndex exchange,
// so inserting or reordering values changes what an existing index means. The literal 14 in
// RecIntervalToIndex is the place of 3600. Each value divides 86400 evenly, which keeps
// SamplesPerDay exact.
constexpr int kRecIntervals[] = {1, 2, 5, 10, 15, 20, 30, 60, 120, 300, 600, 900, 1200, 1800, 3600};

// The characters a name may not hold (those of the name check), besides control
// characters.
const char16_t kForbiddenInNames[] = u"\\/:,;*?\"<>|&'";

}  // namespace

// ---- time and date ----

std::string FormatDateTime(int64_t time, int dateForm, bool dateOnly) {
    qx::time::LocalTime t;
    if (!localTime(time, t)) return {};
    // A negative form stands for the stored one: the 'r' call replaces it with the profile value,
    // or 0 when none is stored, which ends in the default case as 2024-03-05.
    if (dateForm < 0) ProfileDateForm('r', dateForm);
    // The month names have consecutive resource numbers from 2621, so month 3 reads 2623. The name
    // is loaded for every form, though only forms 2, 4 and 6 print it.
    const std::string month = LoadResString(2621 + t.month - 1).toStdString();
    std::string text;
    switch (dateForm) {
    case 1: text = StringFormat("%04d-%d-%d", t.year, t.month, t.day); break;
    case 2: text = StringFormat("%04d-%s-%d", t.year, month.c_str(), t.day); break;
    case 3: text = StringFormat("%d-%d-%04d", t.month, t.day, t.year); break;
    case 4: text = StringFormat("%s-%d-%04d", month.c_str(), t.day, t.year); break;
    case 5: text = StringFormat("%d-%d-%04d", t.day, t.month, t.year); break;
    case 6: text = StringFormat("%d-%s-%04d", t.day, month.c_str(), t.year); break;
    default: text = StringFormat("%04d-%02d-%02d", t.year, t.month, t.day); break;
    }
    if (!dateOnly) text += StringFormat(" %02d:%02d:%02d", t.hour, t.minute, t.second);
    return text.substr(0, 23);
}

bool FormatTimestamp14(int64_t time, std::string& text) {
    qx::time::LocalTime t;
    text.clear();
    if (!localTime(time, t)) return false;
    text = StringFormat("%4d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text.size() == 14;
}

int IsDaylightSavingNow() { return qx::time::toLocal(qx::time::clock().wallSeconds()).dst ? 1 : 0; }

int LocalUtcOffsetMinutes() {
    tzset();
    // The C library's timezone counts seconds west of UTC without daylight saving, hence the
    // change of sign: -32400 gives 540.
    return int(-(timezone / 60));
}

int64_t PickersToTime(const QDate& date, const QTime& time) {
    return qx::time::fromLocal(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(),
                               IsDaylightSavingNow());
}

// ---- file names ----

QString SafeFileNamePart(const QString& name) {
    QString out = name;
    const QStringView forbidden(kForbiddenInNames);
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || forbidden.contains(c)) c = u'_';
    for (QChar& c : out) {
        if (c != u'.') break;
        c = u'_';  // no hidden files, no "." or ".." components
    }
    return out;
}

QString MakeDataFileName(int rule, const QString& deviceName, const QString& serialText, int64_t time) {
    qx::time::LocalTime t;
    // Refusing other rules here lets the default case below stand for rule 5 alone.
    if (rule < 0 || rule > 5 || !localTime(time, t)) return {};
    const QString stamp = QString::fromStdString(
        StringFormat("%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second));
    // The parts are cleaned before they are joined, so a slash in a device name cannot lead into
    // another folder: with rule 2, "Lab/1" and "A5" give Lab_1_A5_20240305_140709.hvz.
    const QString name = SafeFileNamePart(deviceName), serial = SafeFileNamePart(serialText);
    QStringList parts;
    switch (rule) {
    case 0: parts = {name, stamp}; break;
    case 1: parts = {serial, stamp}; break;
    case 2: parts = {name, serial, stamp}; break;
    case 3: parts = {stamp, name}; break;
    case 4: parts = {stamp, serial}; break;
    default: parts = {stamp, name, serial}; break;
    }
    return parts.join(u'_') + QStringLiteral(".hvz");
}

// ---- fixed value lists ----

int IndexToRecInterval(int index) {
    return index >= 0 && index < int(std::size(kRecIntervals)) ? kRecIntervals[index] : 0xFFFF;
}

int RecIntervalToIndex(int seconds) {
    int index = -1;
    for (int i = 0; i < int(std::size(kRecIntervals)); ++i)
        if (kRecIntervals[i] == seconds) index = i;
    // The VFC mode offers only the hourly interval of this list.
    if (g_vfcMode && (seconds == 3600 || index < 0)) return 14;
    // Outside VFC mode an unlisted interval gives -1; in VFC mode it has already become 14. A
    // listed one such as 60 gives 7 in both.
    return index;
}

// Index 8 is not in the array: it reaches 3600 through the fallback, as does an index out of
// range.
int JudgeTimeIndexToSeconds(int index) {
    constexpr int seconds[] = {30, 60, 120, 300, 600, 900, 1200, 1800};
    return index >= 0 && index < int(std::size(seconds)) ? seconds[index] : 3600;
}

// Reverses JudgeTimeIndexToSeconds for its values. 30 has no case because it shares index 0 with
// unknown values, so 45 comes back as 30 after a round trip.
int JudgeTimeSecondsToIndex(int seconds) {
    switch (seconds) {
    case 60: return 1;
    case 120: return 2;
    case 300: return 3;
    case 600: return 4;
    case 900: return 5;
    case 1200: return 6;
    case 1800: return 7;
    case 3600: return 8;
    default: return 0;
    }
}

int SamplesPerDay(int intervalSeconds) {
    for (int s : kRecIntervals)
        if (s == intervalSeconds) return 86400 / s;
    return 0;
}

QString UploadIntervalText(int seconds) {
    switch (seconds) {
    case 0: return QStringLiteral("OFF");
    case 60: return QStringLiteral(" 1分");
    case 120: return QStringLiteral(" 2分");
    case 300: return QStringLiteral(" 5分");
    case 600: return QStringLiteral("10分");
    case 900: return QStringLiteral("15分");
    case 1200: return QStringLiteral("20分");
    case 1800: return QStringLiteral("30分");
    case 3600: return QStringLiteral(" 1時間");
    case 7200: return QStringLiteral(" 2時間");
    case 10800: return QStringLiteral(" 3時間");
    case 14400: return QStringLiteral(" 4時間");
    case 21600: return QStringLiteral(" 6時間");
    case 43200: return QStringLiteral("12時間");
    case 86400: return QStringLiteral("24時間");
    default: return QStringLiteral("-");
    }
}

// ---- parsing and texts ----

uint32_t ParseIPv4(const std::string& text) {
    if (text.find('.') == std::string::npos) return 0;
    std::string parts[4];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t dot = text.find('.', start);
        // With fewer than three dots the remainder goes to the next part and the later ones stay
        // empty. Moving start to the end keeps the remainder from being copied into parts[3] as
        // well.
        if (dot == std::string::npos) {
            parts[i] = text.substr(start);
            start = text.size();
            break;
        }
        parts[i] = text.substr(start, dot - start);
        start = dot + 1;
    }
    if (start < text.size()) parts[3] = text.substr(start);
    uint32_t address = 0;
    // Each part is masked to one byte rather than refused, so 300 counts as 44.
    for (const std::string& p : parts)
        address = address << 8 | (uint32_t(sorel::TruncToInt(qx::text::leadingDouble(p))) & 0xFF);
    return address;
}

bool ParseDecimalText(double& value, int& digits, const std::string& text) {
    const std::string allowed = " +-.0123456789";
    int first = -1, last = -1, count = 0, signs = 0, dots = 0, signAt = -1, dotAt = -1;
    for (int i = 0; i < int(text.size()); ++i) {
        const char c = text[size_t(i)];
        if (allowed.find(c) == std::string::npos) return false;
        if (c >= '0' && c <= '9') {
            if (first < 0) first = i;
            last = i;
            ++count;
        } else if (c == '+' || c == '-') {
            ++signs;
            signAt = i;
        } else if (c == '.') {
            ++dots;
            dotAt = i;
        }
    }
    if (count == 0) return false;
    // Spaces may surround the number but not split it: " 12 " passes and "1 2" fails.
    for (int i = first; i < last; ++i)
        if (text[size_t(i)] == ' ') return false;
    if (signs > 1 || dots > 1) return false;
    // The sign must stand directly before the first digit, or before a dot that does: "-5" and
    // "-.5" pass, "- 5" and "5-" fail.
    if (signs == 1 && !(signAt == first - 1 || (signAt == first - 2 && text[size_t(first - 1)] == '.'))) return false;
    // The dot must lie between digits or directly before the first one, so ".5" passes and "5."
    // fails.
    if (dots == 1 && !((dotAt > first && dotAt < last) || dotAt == first - 1)) return false;
    value = qx::text::leadingDouble(text);
    digits = count;
    return true;
}

std::string ByteToBitString(uint8_t value) {
    std::string bits(8, '0');
    for (int i = 0; i < 8; ++i)
        if (value & (0x80 >> i)) bits[size_t(i)] = '1';
    return bits;
}

namespace {

// The first line of a small system file, empty when it cannot be read.
std::string firstLine(const char* path) {
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readLine().trimmed().toStdString();
}

std::string osName() {
    QFile f(QStringLiteral("/etc/os-release"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.startsWith("PRETTY_NAME=")) {
            // 12 is the length of "PRETTY_NAME=". The size test keeps a lone quote mark from being
            // taken as both the opening and the closing one.
            QByteArray v = line.mid(12);
            if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
            return v.toStdString();
        }
    }
    return {};
}

}  // namespace

std::string GetPcInfoText() {
    utsname u{};
    // When uname fails, its two values stay empty and PcInfoLines leaves their lines out; system
    // files that cannot be read drop out the same way.
    const bool haveUname = uname(&u) == 0;
    return PcInfoLines({
        {"OS Name:", osName()},
        {"Build Number:", haveUname ? std::string(u.release) : std::string()},
        {"System Type:", haveUname ? std::string(u.machine) : std::string()},
        {"System Manufacturer:", firstLine("/sys/class/dmi/id/sys_vendor")},
        {"System Model:", firstLine("/sys/class/dmi/id/product_name")},
    });
}

std::string PcInfoLines(const std::vector<std::pair<std::string, std::string>>& lines) {
    std::string text;
    // Each value had a buffer of 128 bytes; a cut never splits a character.
    for (const auto& [label, value] : lines)
        if (!value.empty()) text += label + qx::text::cutUtf8(value, 127) + "\r\n";
    return text;
}

// ---- calibration texts ----

double RoundedDifference(double a, double b) { return RoundTo3Decimals(b - a); }

bool TwoPointLine(double x1, double x2, double y1, double y2, double& slope, double& intercept) {
    if (x1 == x2) return false;  // no line; the division would give nonsense
    slope = RoundTo3Decimals((y2 - y1) / (x2 - x1));
    if (slope == 0) return false;
    // Computed from the rounded slope, so the line meets the second point and the rounding error
    // falls on the first: (0, 0) and (3, 2) give slope 0.667 and intercept -0.001.
    intercept = y2 - slope * x2;
    return true;
}

std::string FormatAdjustmentLine(int slopeThousandths, int offsetThousandths, int fahrenheit) {
    double slope = RoundTo3Decimals(slopeThousandths / 1000.0);
    double offset = offsetThousandths / 1000.0;
    // Restates y = slope * x + offset with both x and y in Fahrenheit. For 1010 and 500 the offset
    // becomes 0.9 + 32 - 32.32 = 0.58, and the text " (y= 1.010x+0.580)". It needs the signed
    // slope, so it comes before the sign is split off below.
    if (fahrenheit == 1) offset = 1.8 * offset + 32 - 32 * slope;
    char sign = ' ';
    if (slope < 0) {
        sign = '-';
        slope = -slope;
    }
    return StringFormat(" (y=%c%.3lfx%+.3lf)", sign, slope, offset);
}

// ---- model families ----

bool IsSorelModel(uint32_t serial) { return modelIn(serial, {9, 10, 13}); }
bool IsPimraModel(uint32_t serial) { return modelIn(serial, {11, 12, 14}); }
bool IsGalvoModel(uint32_t serial) { return modelIn(serial, {26, 27, 28}); }
bool IsOmvikModel(uint32_t serial) { return modelIn(serial, {29, 30, 31}); }
bool IsLiskarDevice(uint32_t serial) {
    const int code = modelCodeFromSerial(serial);
    return code == 85 || code == 86 || code == 87;
}
// These three sets cut across the five above: each of the fifteen codes belongs to one set of
// either kind. A new code needs a place in both and a row in ModelTextOfSerial, or its text will
// be "----".
bool IsVelkanModel(uint32_t serial) { return modelIn(serial, {9, 11, 26, 29, 85}); }
bool IsVelkisModel(uint32_t serial) { return modelIn(serial, {10, 12, 27, 30, 86}); }
bool IsVelkorModel(uint32_t serial) { return modelIn(serial, {13, 14, 28, 31, 87}); }

QString ModelTextOfSerial(uint32_t serial) {
    struct Row {
        int code, text;
    };
    constexpr Row rows[] = {{9, 2051},  {10, 2052}, {11, 2084}, {12, 2085}, {13, 2086},
                            {14, 2088}, {26, 2061}, {27, 2063}, {28, 2087}, {29, 2089},
                            {30, 2093}, {31, 2094}, {85, 2178}, {86, 2179}, {87, 2198}};
    const int code = ModelCodeOfSerial(serial);
    for (const Row& r : rows)
        if (r.code == code) return LoadResString(r.text);
    return QStringLiteral("----");
}

// Splits three model codes by sub type into the range 260 to 275: code 21 with sub type 179 gives
// 260 + 2 = 262. A sub type outside the range for its code leaves the code as it was.
ModelCode RefineModelCode(uint32_t serial, uint8_t subType) {
    const int code = modelCodeFromSerial(serial);
    if (code == 21 && subType >= 177 && subType <= 181) return 260 + (subType - 177);
    if (code == 97 && subType >= 161 && subType <= 165) return 265 + (subType - 161);
    if (code == 258 && subType >= 161 && subType <= 166) return 270 + (subType - 161);
    return code;
}

// Builds a serial that carries only the model: the low byte of the base goes to bits 17 to 24 and
// bit 16 marks a variant, so 258 gives base 97 and 0xC30000. The other bits are zero.
uint32_t MakeSerialFromModelCode(ModelCode code) {
    initModelNameTable();
    int base = code;
    bool variant = false;
    switch (code) {
    case 257: base = 81; variant = true; break;
    case 258: base = 97; variant = true; break;
    case 259: base = 99; variant = true; break;
    case 276: base = 63; variant = true; break;
    default:
        // The codes RefineModelCode derives fold back to their base, so the sub type is lost. 270
        // to 275 come from 258 and therefore keep its variant bit.
        if (code >= 260 && code <= 264) base = 21;
        else if (code >= 265 && code <= 269) base = 97;
        else if (code >= 270 && code <= 275) {
            base = 97;
            variant = true;
        }
        break;
    }
    return (uint32_t(base) & 0xFF) << 17 | (variant ? 0x10000u : 0u);
}

bool IsWarnJudgeFixedZero(const DeviceEntry& entry) {
    return modelIn(entry.serial, {29, 31, 85, 87}) && entry.warnFlags[0] == 0 && entry.warnFlags[1] == 0 &&
           entry.warnFlags[2] == 0;
}

bool IsBleEntry(uint32_t serial, const std::vector<DeviceEntry>& list) {
    int index;
    // index has no initial value, so it may be read only after the lookup has returned true, which
    // the && ensures.
    return FindDeviceIndexIn(list, serial, &index) && list[size_t(index)].isBle == 1;
}

std::string MakeRegistrationCode(uint32_t serial) {
    // FNV-1a over the serial's "%08X" text with a fixed offset basis, reduced to
    // eight decimal digits.
    uint32_t h = 2166136261u;
    for (char c : FormatSerialHex(serial)) {
        h ^= uint8_t(c);
        h *= 16777619u;
    }
    return StringFormat("%08u", unsigned(h % 100000000u));
}
