/*
 * Turns raw logger readings into integers, doubles and texts and back, with one constant object
 * per channel type. QxChTypeFromCode picks the object for a type code, and the 32-bit forms of the
 * base pass on to the 16-bit ones unless a type replaces them. The type's toInt16 is the centre:
 * doubles scale its result, and texts place a decimal point in its digits. The way back runs from
 * fromDouble16 through fromScaled to the type's fromInt16. The functions after the classes are
 * separate temperature, humidity and rounding helpers, and some of them decode a raw value without
 * going through a type object.
 */
#include "sorel/core/chtype.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <span>
#include <utility>

#include "blecom/common/serious_error.h"
#include "platform/text/text.h"
#include "sorel/core/numeric.h"
#include "sorel/core/text_format.h"

namespace corvane::detail {

namespace {

// Both bytes are equal, so the mark reads the same in either byte order.
constexpr uint16_t kNoData = 0xEEEE;
const char16_t kNoDataText[] = u"----";
const char kForbidden[] = "使用禁止";  // the 16-bit forms of a 32-bit-only type

// Copies character by character, which is right for ASCII alone. Numbers pass through here; a unit
// such as "°C" is a UTF-16 literal and must not.
std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::string narrow(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

// Takes a long long so that a caller can pass the magnitude of INT_MIN, which does not fit an int.
std::u16string decimal(long long v) { return widen(std::to_string(v)); }

// n = floor(x * scale + 0.1), then the type's own integer rule.
uint16_t fromScaled(const QxChTypeBase& t, double x, double scale) {
    // The 0.1 makes up for products that fall just below a whole number: 0.29 * 100 is
    // 28.999999999999996 in a double, and a bare floor would give 28. It is not rounding, since
    // 28.8 still becomes 28. A product outside the int range reaches fromInt16 as INT_MIN.
    return t.fromInt16(sorel::TruncToInt(std::floor(x * scale + 0.1)));
}

// Display rounding: the first threshold the value exceeds picks the step.
using DisplaySteps = std::span<const std::pair<double, double>>;
// The thresholds must go down from row to row, because the first one exceeded is used. A value
// equal to a threshold belongs to the next row.
constexpr std::pair<double, double> kIlluminanceSteps[] = {{100000, 100}, {10000, 10}, {1000, 1}, {100, 0.1}};
constexpr std::pair<double, double> kCountSteps[] = {
    {10000000, 10000}, {1000000, 1000}, {100000, 100}, {10000, 10}, {1000, 1}};
constexpr std::pair<double, double> kThreeDecadeSteps[] = {{1000, 1}, {100, 0.1}, {10, 0.01}};
constexpr std::pair<double, double> kUvCumulativeSteps[] = {
    {10000000, 10000}, {1000000, 1000}, {100000, 100}, {10000, 10}, {1000, 1}, {100, 0.1}, {10, 0.01}};

double roundForDisplay(double v, DisplaySteps steps) {
    for (const auto& [threshold, step] : steps) {
        if (v > threshold) {
            // Cuts to a multiple of the step, with 0.1 of a step as allowance: 12345.67 lx exceeds
            // 10000, so the step is 10, and 1234.667 is cut to 1234 and gives 12340.
            if (step >= 1) return double(sorel::TruncToInt(v / step + 0.1)) * step;
            // A step below 1 is turned into a whole divisor, so 123.45 with step 0.1 becomes 1234
            // / 10, the double nearest to 123.4. Multiplying by 0.1 would bring in that constant's
            // own error.
            const double inv = std::round(1.0 / step);
            return double(sorel::TruncToInt(v * inv + 0.1)) / inv;
        }
    }
    // Small values keep their full precision. Negative values end here too, whatever their size,
    // because they exceed no threshold.
    return v;
}

// Texts of the types whose digits are placed by their count (illuminance, UV and
// the two electrical types): one row per digit count 1..8.
enum class Lead { Digits, ZeroZeroZero, ZeroZero, Zero, Point };
// How the digits of one length are laid out. The cut counts the decimal point as a character but
// not the minus sign, which is added later.
struct DigitRow {
    Lead lead;
    int point;              // digits before the "." for Lead::Point
    int cut;                // 0 = keep, else the text's length after the cut
    const char16_t* unitText;  // prefix letter or unit; nullptr = none chosen
};
// Also used for digit counts outside the table: the digits stay as they are, and no prefix or row
// unit is written.
constexpr DigitRow kPlain{Lead::Digits, 0, 0, nullptr};

// The text rules of one type. A row is found by digit count less one, so the order of the rows is
// their meaning; each further row stands for a value about ten times larger.
struct DigitTextRule {
    DigitRow rows[8];
    bool typeUnitFollows;  // the type's unit() follows the row's prefix letter
    bool cutTo5;           // the UV types cut any text of 5 or more characters
    bool signed_;          // the electrical types use the magnitude and a "-"
};

// Builds the text from the digits alone, without floating point. For illuminance, 12344 has five
// digits, so row P(3, 5) makes "123.44", cuts it to "123.4" and adds " lx". Digits are cut off,
// not rounded. Callers test for no-data first where the type has such a mark.
std::u16string digitText(const QxChTypeBase& t, uint16_t raw, bool withUnit, const DigitTextRule& rule) {
    const int value = t.toInt16(raw);
    const bool negative = rule.signed_ && value < 0;
    // Without the sign taken off, the "-" would count as a digit and choose the wrong row.
    const std::u16string d = decimal(negative ? -(long long)value : (long long)value);
    const size_t n = d.size();
    const DigitRow& row = (n >= 1 && n <= 8) ? rule.rows[n - 1] : kPlain;
    std::u16string s;
    switch (row.lead) {
    case Lead::Digits: s = d; break;
    case Lead::ZeroZeroZero: s = u"0.00" + d; break;
    case Lead::ZeroZero: s = u"0.0" + d; break;
    case Lead::Zero: s = u"0." + d; break;
    case Lead::Point: s = d.substr(0, size_t(row.point)) + u"." + d.substr(size_t(row.point)); break;
    }
    // Has to come before the sign is added, so that negative values keep as many digits as
    // positive ones.
    if (row.cut && s.size() > size_t(row.cut)) s.resize(size_t(row.cut));
    // This cut comes on top of the row's own, which is why UV rows without a cut still end at five
    // characters.
    if (rule.cutTo5 && s.size() >= 5) s.resize(5);
    if (negative) s = u"-" + s;
    if (withUnit) {
        s += u" ";
        if (row.unitText) s += row.unitText;
        // The prefix letter and the unit join without a blank, as in "k" and "lx". The electrical
        // types have the full unit in the row instead, since theirs changes from mV to V or from
        // mA to A.
        if (rule.typeUnitFollows) s += t.unit();
    }
    return s;
}

// Puts the point after k digits; the empty default unit writes no prefix, while a cut of 0 keeps
// all digits.
constexpr DigitRow P(int k, int cut = 0, const char16_t* unit = u"") { return {Lead::Point, k, cut, unit}; }
constexpr DigitRow L(Lead lead, const char16_t* unit = u"") { return {lead, 0, 0, unit}; }
constexpr DigitRow C(int cut, const char16_t* unit = u"") { return {Lead::Digits, 0, cut, unit}; }

// The integers are hundredths of a lux. Six digits are cut to the four before the point, and from
// seven digits on the text changes to klx: 1234560 gives "12.34 klx".
constexpr DigitTextRule kIlluminanceText{
    {L(Lead::ZeroZero), L(Lead::Zero), P(1), P(2, 5), P(3, 5), C(4), P(2, 5, u"k"), P(3, 5, u"k")}, true, false, false};
// The integers are whole units here, so up to four digits are shown as they are; 12344 gives
// "12.34 klxh".
constexpr DigitTextRule kIlluminanceCumulativeText{
    {C(0), C(0), C(0), C(0), P(2, 5, u"k"), P(3, 5, u"k"), C(4, u"k"), P(2, 5, u"M")}, true, false, false};
// The integers are thousandths of a mW/cm2. From seven digits on the prefix disappears and the
// point moves to match: 1297920 gives "1.297 W/cm2".
constexpr DigitTextRule kUvText{
    {L(Lead::ZeroZeroZero, u"m"), L(Lead::ZeroZero, u"m"), L(Lead::Zero, u"m"), P(1, 0, u"m"), P(2, 5, u"m"),
     P(3, 5, u"m"), P(1, 5), P(2, 5)},
    true, true, false};
// The change to the unit without prefix comes one digit later than for the intensity: seven digits
// still show four whole "m" units.
constexpr DigitTextRule kUvCumulativeText{
    {L(Lead::ZeroZeroZero, u"m"), L(Lead::ZeroZero, u"m"), L(Lead::Zero, u"m"), P(1, 0, u"m"), P(2, 5, u"m"),
     P(3, 5, u"m"), C(4, u"m"), P(2, 5)},
    true, true, false};
// The integers are hundredths of a mA. Six digits change to A, so 123456 would read "1.234 A". The
// type's largest magnitude is 524288, so seven and eight digits do not occur.
constexpr DigitTextRule kCurrentText{
    {L(Lead::ZeroZero, u"mA"), L(Lead::Zero, u"mA"), P(1, 0, u"mA"), P(2, 0, u"mA"), P(3, 5, u"mA"), P(1, 5, u"A"),
     kPlain, kPlain},
    false, false, true};
// The integers are tenths of a mV, and five digits change to V: 12344 gives "1.234 V". The last
// two rows are out of reach here as well.
constexpr DigitTextRule kVoltageText{
    {L(Lead::Zero, u"mV"), P(1, 0, u"mV"), P(2, 0, u"mV"), P(3, 0, u"mV"), P(1, 5, u"V"), P(2, 5, u"V"), kPlain,
     kPlain},
    false, false, true};

// Being noreturn, it can stand as the whole body of a function that has a result.
[[noreturn]] void forbidden() { QX_THROW_SERIOUS(kForbidden); }

}  // namespace

// ---- QxChTypeBase: the 32-bit forms pass the low 16 bits on ----

bool QxChTypeBase::isEnabled() const { return true; }
// The narrowing drops the upper half without a check, so 0x00010005 is treated as 5. A type with
// real 32-bit values has to replace these forms.
bool QxChTypeBase::isNoData32(uint32_t raw) const { return isNoData16(uint16_t(raw)); }
uint32_t QxChTypeBase::maxRaw32() const { return maxRaw16(); }
uint32_t QxChTypeBase::minRaw32() const { return minRaw16(); }
uint32_t QxChTypeBase::stepUp32(uint32_t raw) const { return stepUp16(uint16_t(raw)); }
uint32_t QxChTypeBase::stepDown32(uint32_t raw) const { return stepDown16(uint16_t(raw)); }
int QxChTypeBase::toInt32(uint32_t raw) const { return toInt16(uint16_t(raw)); }
uint32_t QxChTypeBase::fromInt32(int value) const { return fromInt16(value); }
double QxChTypeBase::toDouble32(uint32_t raw) const { return toDouble16(uint16_t(raw)); }
uint32_t QxChTypeBase::fromDouble32(double x) const { return fromDouble16(x); }
void QxChTypeBase::toText32(uint32_t raw, bool withUnit, std::u16string& out) const {
    toText16(uint16_t(raw), withUnit, out);
}
// Derived from the wide form, so a type needs to define just that one. Narrowing is harmless
// because these texts hold digits, a sign and a point.
void QxChTypeBase::toFixedTextA16(uint16_t raw, std::string& out) const {
    std::u16string w;
    toFixedTextW16(raw, w);
    out = narrow(w);
}
void QxChTypeBase::toFixedTextW32(uint32_t raw, std::u16string& out) const { toFixedTextW16(uint16_t(raw), out); }
void QxChTypeBase::toFixedTextA32(uint32_t raw, std::string& out) const { toFixedTextA16(uint16_t(raw), out); }
// By default the display value is the exact value; types with display steps replace this.
double QxChTypeBase::toDisplayDouble16(uint16_t raw) const { return toDouble16(raw); }
double QxChTypeBase::toDisplayDouble32(uint32_t raw) const { return toDouble32(raw); }

std::u16string QxChTypeBase::withUnitText(std::u16string body, bool withUnit) const {
    if (withUnit) body += u" " + unit();
    return body;
}

std::u16string QxChTypeBase::fixedTextWithUnit(uint16_t raw, bool withUnit) const {
    // The mark has to be tested first, because it would also decode as a number: for Celsius,
    // 0xEEEE would print as "-537.0".
    if (isNoData16(raw)) return kNoDataText;
    std::u16string body;
    toFixedTextW16(raw, body);
    return withUnitText(std::move(body), withUnit);
}

// ---- QxChTypeNull ----

std::vector<uint8_t> QxChTypeNull::noDataBytes() const { return {}; }
int QxChTypeNull::byteSize() const { return 0; }
// The null type has no mark for missing data, so every raw value counts as a number.
bool QxChTypeNull::isNoData16(uint16_t) const { return false; }
uint16_t QxChTypeNull::maxRaw16() const { return 0xFFFF; }
uint16_t QxChTypeNull::minRaw16() const { return 0; }
// There is no limit here: 0xFFFF steps up to 0, and 0 steps down to 0xFFFF.
uint16_t QxChTypeNull::stepUp16(uint16_t raw) const { return uint16_t(raw + 1); }
uint16_t QxChTypeNull::stepDown16(uint16_t raw) const { return uint16_t(raw - 1); }
int QxChTypeNull::toInt16(uint16_t raw) const { return raw; }
uint16_t QxChTypeNull::fromInt16(int value) const { return uint16_t(value); }
double QxChTypeNull::toDouble16(uint16_t raw) const { return raw; }
// Cuts toward zero without the 0.1 allowance of fromScaled. A value outside the int range becomes
// INT_MIN, whose low 16 bits are 0.
uint16_t QxChTypeNull::fromDouble16(double x) const { return uint16_t(sorel::TruncToInt(x)); }
void QxChTypeNull::toText16(uint16_t raw, bool, std::u16string& out) const { out = decimal(toInt16(raw)); }
void QxChTypeNull::toFixedTextW16(uint16_t raw, std::u16string& out) const { out = decimal(toInt16(raw)); }
std::u16string QxChTypeNull::unit() const { return u""; }

// ---- QxChTypeCELSIUS and its offset-and-scale relatives ----

std::vector<uint8_t> QxChTypeCELSIUS::noDataBytes() const { return {0xEE, 0xEE}; }
int QxChTypeCELSIUS::byteSize() const { return 2; }
bool QxChTypeCELSIUS::isNoData16(uint16_t raw) const { return raw == kNoData; }
// (31000 - 1000) / 10 is 3000.0 degrees.
uint16_t QxChTypeCELSIUS::maxRaw16() const { return 31000; }
uint16_t QxChTypeCELSIUS::minRaw16() const { return 0xF93E; }  // -273.0 degrees
uint16_t QxChTypeCELSIUS::stepUp16(uint16_t raw) const {
    // Compares decoded values, not raw ones: the lowest temperature is 0xF93E, which as an
    // unsigned number is larger than the maximum of 31000. Using the type's own limits and toInt16
    // also keeps the test right for types that replace them.
    return toInt16(raw) < toInt16(maxRaw16()) ? uint16_t(raw + 1) : raw;
}
uint16_t QxChTypeCELSIUS::stepDown16(uint16_t raw) const {
    return toInt16(raw) > toInt16(minRaw16()) ? uint16_t(raw - 1) : raw;
}
// The raw value is signed and holds tenths with an offset of 1000: 1000 is 0.0 degrees and 1253 is
// 253, or 25.3 degrees.
int QxChTypeCELSIUS::toInt16(uint16_t raw) const { return int16_t(raw) - 1000; }
uint16_t QxChTypeCELSIUS::fromInt16(int value) const { return uint16_t(int16_t(value) + 1000); }
double QxChTypeCELSIUS::toDouble16(uint16_t raw) const { return toInt16(raw) / 10.0; }
uint16_t QxChTypeCELSIUS::fromDouble16(double x) const { return fromScaled(*this, x, 10); }
void QxChTypeCELSIUS::toText16(uint16_t raw, bool withUnit, std::u16string& out) const {
    out = fixedTextWithUnit(raw, withUnit);
}
void QxChTypeCELSIUS::toFixedTextW16(uint16_t raw, std::u16string& out) const { FormatFixedW(toInt16(raw), 1, out); }
std::u16string QxChTypeCELSIUS::unit() const { return u"°C"; }

int QxChTypeFAHRENHEIT::toInt16(uint16_t raw) const {
    // Works in tenths, where the offset of 32 degrees is 320. Raw 1253 gives 253 * 1.8 = 455.4,
    // rounded down to 455, and so 775, or 77.5 degrees.
    return int(std::floor((int16_t(raw) - 1000) * 1.8)) + 320;
}
uint16_t QxChTypeFAHRENHEIT::fromInt16(int value) const {
    // Rounding up here undoes the rounding down in toInt16: 775 gives 455 * 5 / 9 = 252.8, then
    // 253 and raw 1253 again. The long long constant keeps the subtraction from overflowing near
    // INT_MIN.
    return QxChTypeCELSIUS::fromInt16(int(std::ceil((value - 320LL) * 5 / 9.0)));
}
std::u16string QxChTypeFAHRENHEIT::unit() const { return u"°F"; }

// One whole percent per step; the type's limits are not consulted.
uint16_t QxChTypeHUMIDITY::stepUp16(uint16_t raw) const {
    // Ten raw units are one percent. The sum is formed as an int, so a raw value near the top
    // stays where it is and does not wrap to a negative one.
    return int16_t(raw) + 10 < 32767 ? uint16_t(raw + 10) : raw;
}
uint16_t QxChTypeHUMIDITY::stepDown16(uint16_t raw) const {
    return int16_t(raw) - 10 > -32768 ? uint16_t(raw - 10) : raw;
}
// The integer division drops the tenths before the conversion: raw 1557 gives 557 and then 55.0,
// not 55.7.
double QxChTypeHUMIDITY::toDouble16(uint16_t raw) const { return double(toInt16(raw) / 10); }
void QxChTypeHUMIDITY::toFixedTextW16(uint16_t raw, std::u16string& out) const {
    FormatIntPartW(toInt16(raw), 1, out);
}
std::u16string QxChTypeHUMIDITY::unit() const { return u"%"; }

std::u16string QxChTypeHUMIDITY_H::unit() const { return u"%"; }

// 61165 is 0xEEED, the last value before the no-data mark 0xEEEE, so stepping up stops short of
// that mark.
uint16_t QxChTypeATMOSPHERIC_PRESSURE::maxRaw16() const { return 61165; }
uint16_t QxChTypeATMOSPHERIC_PRESSURE::minRaw16() const { return 0; }
// Unsigned and without the offset of 1000, so raw values above 32767 remain positive.
int QxChTypeATMOSPHERIC_PRESSURE::toInt16(uint16_t raw) const { return raw; }
uint16_t QxChTypeATMOSPHERIC_PRESSURE::fromInt16(int value) const { return uint16_t(value); }
std::u16string QxChTypeATMOSPHERIC_PRESSURE::unit() const { return u"hPa"; }

uint16_t QxChTypeATMOSPHERIC_PRESSURE_H::maxRaw16() const { return 61152; }
uint16_t QxChTypeATMOSPHERIC_PRESSURE_H::minRaw16() const { return 0; }
// Hundredths of a hPa counted from 500.00, which fits the usual range into 16 bits: raw 51325 is
// 101325, or 1013.25 hPa.
int QxChTypeATMOSPHERIC_PRESSURE_H::toInt16(uint16_t raw) const { return raw + 50000; }
// A pressure below 500.00 hPa has no raw form and would wrap to a high one, so callers must keep
// within the range.
uint16_t QxChTypeATMOSPHERIC_PRESSURE_H::fromInt16(int value) const { return uint16_t(value - 50000); }
double QxChTypeATMOSPHERIC_PRESSURE_H::toDouble16(uint16_t raw) const { return toInt16(raw) / 100.0; }
uint16_t QxChTypeATMOSPHERIC_PRESSURE_H::fromDouble16(double x) const { return fromScaled(*this, x, 100); }
void QxChTypeATMOSPHERIC_PRESSURE_H::toFixedTextW16(uint16_t raw, std::u16string& out) const {
    FormatFixedW(toInt16(raw), 2, out);
}
std::u16string QxChTypeATMOSPHERIC_PRESSURE_H::unit() const { return u"hPa"; }

// ---- QxChTypeILLUMINANCE and its mantissa-exponent relatives ----

std::vector<uint8_t> QxChTypeILLUMINANCE::noDataBytes() const { return {0xEE, 0xEE}; }
int QxChTypeILLUMINANCE::byteSize() const { return 2; }
bool QxChTypeILLUMINANCE::isNoData16(uint16_t raw) const { return raw == kNoData; }
uint16_t QxChTypeILLUMINANCE::maxRaw16() const { return 55885; }
uint16_t QxChTypeILLUMINANCE::minRaw16() const { return 0; }
uint16_t QxChTypeILLUMINANCE::stepUp16(uint16_t raw) const {
    // The top code has no successor. The type's maxRaw16 is not consulted, so stepping can go
    // beyond it.
    if (raw == 0xFFFF) return raw;
    const unsigned e = raw >> 12, m = raw & 0xFFF;
    if (e == 0xF || m < 0xFFF) return uint16_t(raw + 1);
    // When the mantissa is full, the next value has the next exponent and half the mantissa:
    // 0x0FFF is 4095 and 0x1800 is 4096. Adding 1 would give 0x1000, which decodes to 0.
    return uint16_t(((e + 1) << 12) | 0x800);
}
uint16_t QxChTypeILLUMINANCE::stepDown16(uint16_t raw) const {
    if (raw == 0) return raw;
    const unsigned e = raw >> 12, m = raw & 0xFFF;
    // The mirror of stepUp16: 0x800 is the smallest mantissa used above exponent 0, so 0x1800 goes
    // back to 0x0FFF.
    if (e > 0 && m == 0x800) return uint16_t(((e - 1) << 12) | 0xFFF);
    return uint16_t(raw - 1);
}
// The upper four bits are a shift count and the lower twelve the mantissa: 0x2C0E is 3086 << 2 =
// 12344.
int QxChTypeILLUMINANCE::toInt16(uint16_t raw) const { return int(unsigned(raw & 0xFFF) << (raw >> 12)); }
uint16_t QxChTypeILLUMINANCE::fromInt16(int value) const {
    // The exponent is not capped: callers keep values within maxRaw16.
    unsigned v = value < 0 ? 0u : unsigned(value);
    unsigned e = 0;
    // Halves until the value fits twelve bits: 12344 becomes 6172 and then 3086 with exponent 2,
    // giving 0x2C0E. The bits shifted out are lost, so 12345 gets the same code. Negative input
    // has become 0 before this.
    while (v > 0xFFF) {
        v >>= 1;
        ++e;
    }
    return uint16_t(v + e * 0x1000);
}
double QxChTypeILLUMINANCE::toDouble16(uint16_t raw) const { return toInt16(raw) / 100.0; }
uint16_t QxChTypeILLUMINANCE::fromDouble16(double x) const { return fromScaled(*this, x, 100); }
void QxChTypeILLUMINANCE::toText16(uint16_t raw, bool withUnit, std::u16string& out) const {
    out = isNoData16(raw) ? kNoDataText : digitText(*this, raw, withUnit, kIlluminanceText);
}
void QxChTypeILLUMINANCE::toFixedTextW16(uint16_t raw, std::u16string& out) const {
    FormatFixedW(toInt16(raw), 2, out);
}
double QxChTypeILLUMINANCE::toDisplayDouble16(uint16_t raw) const {
    return roundForDisplay(toDouble16(raw), kIlluminanceSteps);
}
std::u16string QxChTypeILLUMINANCE::unit() const { return u"lx"; }

uint16_t QxChTypeUV_INTENSITY::maxRaw16() const { return 39399; }
// The result is in mW/cm2, although unit() names W/cm2: the largest raw value, 39399, gives
// 1297.92 here and "1.297 W/cm2" as text.
double QxChTypeUV_INTENSITY::toDouble16(uint16_t raw) const { return toInt16(raw) / 1000.0; }
uint16_t QxChTypeUV_INTENSITY::fromDouble16(double x) const { return fromScaled(*this, x, 1000); }
void QxChTypeUV_INTENSITY::toText16(uint16_t raw, bool withUnit, std::u16string& out) const {
    out = isNoData16(raw) ? kNoDataText : digitText(*this, raw, withUnit, kUvText);
}
void QxChTypeUV_INTENSITY::toFixedTextW16(uint16_t raw, std::u16string& out) const {
    FormatFixedW(toInt16(raw), 3, out);
}
double QxChTypeUV_INTENSITY::toDisplayDouble16(uint16_t raw) const {
    return roundForDisplay(toDouble16(raw), kThreeDecadeSteps);
}
std::u16string QxChTypeUV_INTENSITY::unit() const { return u"W/cm2"; }

std::vector<uint8_t> QxChTypeILLUMINANCE_CUMULATIVE::noDataBytes() const { return {}; }
// The cumulative types have no mark for missing data: 0xEEEE is an ordinary value, so toText16
// does not look for dashes.
bool QxChTypeILLUMINANCE_CUMULATIVE::isNoData16(uint16_t) const { return false; }
uint16_t QxChTypeILLUMINANCE_CUMULATIVE::maxRaw16() const { return 64190; }
double QxChTypeILLUMINANCE_CUMULATIVE::toDouble16(uint16_t raw) const { return toInt16(raw); }
uint16_t QxChTypeILLUMINANCE_CUMULATIVE::fromDouble16(double x) const { return fromScaled(*this, x, 1); }
void QxChTypeILLUMINANCE_CUMULATIVE::toText16(uint16_t raw, bool withUnit, std::u16string& out) const {
    out = digitText(*this, raw, withUnit, kIlluminanceCumulativeText);
}
void QxChTypeILLUMINANCE_CUMULATIVE::toFixedTextW16(uint16_t raw, std::u16string& out) const {
    out = decimal(toInt16(raw));
}
double QxChTypeILLUMINANCE_CUMULATIVE::toDisplayDouble16(uint16_t raw) const {
    return roundForDisplay(toDouble16(raw), kCountSteps);
}
std::u16string QxChTypeILLUMINANCE_CUMULATIVE::unit() const { return u"lxh"; }

std::vector<uint8_t> QxChTypeUV_INTENSITY_CUMULATIVE::noDataBytes() const { return {}; }
bool QxChTypeUV_INTENSITY_CUMULATIVE::isNoData16(uint16_t) const { return false; }
uint16_t QxChTypeUV_INTENSITY_CUMULATIVE::maxRaw16() const { return 61165; }
// Divides by a million, so this double is in the unit that unit() names, unlike that of the plain
// UV intensity.
double QxChTypeUV_INTENSITY_CUMULATIVE::toDouble16(uint16_t raw) const { return toInt16(raw) / 1000000.0; }
uint16_t QxChTypeUV_INTENSITY_CUMULATIVE::fromDouble16(double x) const { return fromScaled(*this, x, 1000000); }
void QxChTypeUV_INTENSITY_CUMULATIVE::toText16(uint16_t raw, bool withUnit, std::u16string& out) const {
    out = digitText(*this, raw, withUnit, kUvCumulativeText);
}
void QxChTypeUV_INTENSITY_CUMULATIVE::toFixedTextW16(uint16_t raw, std::u16string& out) const {
    FormatFixedW(toInt16(raw), 6, out);
}
double QxChTypeUV_INTENSITY_CUMULATIVE::toDisplayDouble16(uint16_t raw) const {
    return roundForDisplay(toDouble16(raw), kUvCumulativeSteps);
}
std::u16string QxChTypeUV_INTENSITY_CUMULATIVE::unit() const { return u"W/cm2h"; }

// ---- QxChTypePrimitiveUINT16 and its leaves ----

int QxChTypePrimitiveUINT16::byteSize() const { return 2; }
uint16_t QxChTypePrimitiveUINT16::minRaw16() const { return 0; }
// The limits are those of the concrete type; a raw value already above the maximum is returned
// unchanged.
uint16_t QxChTypePrimitiveUINT16::stepUp16(uint16_t raw) const { return raw < maxRaw16() ? uint16_t(raw + 1) : raw; }
uint16_t QxChTypePrimitiveUINT16::stepDown16(uint16_t raw) const {
    return raw > minRaw16() ? uint16_t(raw - 1) : raw;
}
int QxChTypePrimitiveUINT16::toInt16(uint16_t raw) const { return raw; }
// Keeps the low 16 bits without a check, so a negative or too large value wraps.
uint16_t QxChTypePrimitiveUINT16::fromInt16(int value) const { return uint16_t(value); }
double QxChTypePrimitiveUINT16::toDouble16(uint16_t raw) const { return toInt16(raw); }
uint16_t QxChTypePrimitiveUINT16::fromDouble16(double x) const { return fromScaled(*this, x, 1); }
void QxChTypePrimitiveUINT16::toText16(uint16_t raw, bool withUnit, std::u16string& out) const {
    out = isNoData16(raw) ? kNoDataText : withUnitText(decimal(toInt16(raw)), withUnit);
}
void QxChTypePrimitiveUINT16::toFixedTextW16(uint16_t raw, std::u16string& out) const {
    out = decimal(toInt16(raw));
}

std::vector<uint8_t> QxChTypePULSE_Ulmora::noDataBytes() const { return {0xEE, 0xEE}; }
// The top bit alone decides, so half of all raw values count as missing, not just 0xEEEE.
bool QxChTypePULSE_Ulmora::isNoData16(uint16_t raw) const { return raw & 0x8000; }
uint16_t QxChTypePULSE_Ulmora::maxRaw16() const { return 0x3FFF; }
std::u16string QxChTypePULSE_Ulmora::unit() const { return u"pulse"; }

std::vector<uint8_t> QxChTypePULSE_Quenne::noDataBytes() const { return {0x02, 0xF0}; }
// Everything from 0xF000 up is a mark, which is why the maximum is 0xEFFF.
bool QxChTypePULSE_Quenne::isNoData16(uint16_t raw) const { return raw >= 0xF000; }
uint16_t QxChTypePULSE_Quenne::maxRaw16() const { return 0xEFFF; }
std::u16string QxChTypePULSE_Quenne::unit() const { return u"pulse"; }

std::vector<uint8_t> QxChTypeVOLTAGE_Ulmora::noDataBytes() const { return {0xEE, 0xEE}; }
bool QxChTypeVOLTAGE_Ulmora::isNoData16(uint16_t raw) const { return raw & 0x8000; }
uint16_t QxChTypeVOLTAGE_Ulmora::maxRaw16() const { return 0x3FFF; }
// The lowest value has the larger raw number, because the sign is a separate bit: 0x7FFF is -16383
// and 0x3FFF is +16383.
uint16_t QxChTypeVOLTAGE_Ulmora::minRaw16() const { return 0x7FFF; }
int QxChTypeVOLTAGE_Ulmora::toInt16(uint16_t raw) const {
    // Sign and magnitude, not two's complement: bit 14 is the sign and the lower 14 bits the size,
    // so 0x45DC is -1500, or -1.5 V.
    const int magnitude = raw & 0x3FFF;
    return (raw & 0x4000) ? -magnitude : magnitude;
}
uint16_t QxChTypeVOLTAGE_Ulmora::fromInt16(int value) const {
    // Negated as a long long, so INT_MIN does not overflow. The mask keeps 14 bits, so 16384 would
    // become 0; callers must stay within 16383.
    const unsigned magnitude = unsigned(value < 0 ? -(long long)value : value) & 0x3FFF;
    return uint16_t(magnitude | (value < 0 ? 0x4000 : 0));
}
double QxChTypeVOLTAGE_Ulmora::toDouble16(uint16_t raw) const { return toInt16(raw) / 1000.0; }
uint16_t QxChTypeVOLTAGE_Ulmora::fromDouble16(double x) const { return fromScaled(*this, x, 1000); }
void QxChTypeVOLTAGE_Ulmora::toText16(uint16_t raw, bool withUnit, std::u16string& out) const {
    if (isNoData16(raw)) {
        out = kNoDataText;
        return;
    }
    out = decimal(toInt16(raw));
    // The text shows whole millivolts, "-1500 mV", whereas the fixed text of the same value is in
    // volts, "-1.500".
    if (withUnit) out += u" m" + unit();
}
void QxChTypeVOLTAGE_Ulmora::toFixedTextW16(uint16_t raw, std::u16string& out) const {
    FormatFixedW(toInt16(raw), 3, out);
}
std::u16string QxChTypeVOLTAGE_Ulmora::unit() const { return u"V"; }

std::vector<uint8_t> QxChTypeJorva_UINT16::noDataBytes() const { return {0xFF, 0xFF}; }
bool QxChTypeJorva_UINT16::isNoData16(uint16_t raw) const { return raw >= 0xF000; }
uint16_t QxChTypeJorva_UINT16::maxRaw16() const { return 0xEFFF; }
void QxChTypeJorva_UINT16::toText16(uint16_t raw, bool, std::u16string& out) const {
    // The unit flag is ignored because the type has no unit, and a blank at the end would be all
    // it added.
    out = isNoData16(raw) ? kNoDataText : decimal(toInt16(raw));
}
std::u16string QxChTypeJorva_UINT16::unit() const { return u""; }

// ---- QxChTypePrimitiveUINT32 ----

int QxChTypePrimitiveUINT32::byteSize() const { return 4; }
// The 16-bit forms of this type throw, since half of a 32-bit value means nothing; the caller has
// to use the 32-bit forms.
bool QxChTypePrimitiveUINT32::isNoData16(uint16_t) const { forbidden(); }
bool QxChTypePrimitiveUINT32::isNoData32(uint32_t) const { return false; }
uint16_t QxChTypePrimitiveUINT32::maxRaw16() const { forbidden(); }
uint32_t QxChTypePrimitiveUINT32::maxRaw32() const { return 0xFFFFFFFFu; }
uint16_t QxChTypePrimitiveUINT32::minRaw16() const { forbidden(); }
uint32_t QxChTypePrimitiveUINT32::minRaw32() const { return 0; }
uint16_t QxChTypePrimitiveUINT32::stepUp16(uint16_t) const { forbidden(); }
uint32_t QxChTypePrimitiveUINT32::stepUp32(uint32_t raw) const { return raw < maxRaw32() ? raw + 1 : raw; }
uint16_t QxChTypePrimitiveUINT32::stepDown16(uint16_t) const { forbidden(); }
uint32_t QxChTypePrimitiveUINT32::stepDown32(uint32_t raw) const { return raw > minRaw32() ? raw - 1 : raw; }
int QxChTypePrimitiveUINT32::toInt16(uint16_t) const { forbidden(); }
// Keeps all 32 bits and reads them as signed, so fromInt32 restores the same raw value.
int QxChTypePrimitiveUINT32::toInt32(uint32_t raw) const { return int32_t(raw); }
uint16_t QxChTypePrimitiveUINT32::fromInt16(int) const { forbidden(); }
uint32_t QxChTypePrimitiveUINT32::fromInt32(int value) const { return uint32_t(value); }
double QxChTypePrimitiveUINT32::toDouble16(uint16_t) const { forbidden(); }
double QxChTypePrimitiveUINT32::toDouble32(uint32_t raw) const { return toInt32(raw); }
uint16_t QxChTypePrimitiveUINT32::fromDouble16(double) const { forbidden(); }
uint32_t QxChTypePrimitiveUINT32::fromDouble32(double x) const {
    // The same 0.1 allowance as in fromScaled, which can't be used here because it ends in the
    // 16-bit fromInt16.
    return fromInt32(sorel::TruncToInt(std::floor(x + 0.1)));
}
void QxChTypePrimitiveUINT32::toText16(uint16_t, bool, std::u16string&) const { forbidden(); }
void QxChTypePrimitiveUINT32::toFixedTextW16(uint16_t, std::u16string&) const { forbidden(); }
void QxChTypePrimitiveUINT32::toFixedTextW32(uint32_t raw, std::u16string& out) const { out = decimal(toInt32(raw)); }
void QxChTypePrimitiveUINT32::toFixedTextA32(uint32_t raw, std::string& out) const {
    out = std::to_string(toInt32(raw));
}

std::vector<uint8_t> QxChTypePULSE_Quenne_CUMULATIVE::noDataBytes() const { return {}; }
std::u16string QxChTypePULSE_Quenne_CUMULATIVE::unit() const { return u"pulse"; }

// ---- QxChTypeFloatingPointNumberType0 and its leaves ----

int QxChTypeFloatingPointNumberType0::byteSize() const { return 2; }
// A band of sixteen codes at the negative end is given up for marks. Its first code, 0xF000, is
// also what fromInt16 returns for values that do not fit.
bool QxChTypeFloatingPointNumberType0::isNoData16(uint16_t raw) const { return raw >= 0xF000 && raw <= 0xF00F; }
uint16_t QxChTypeFloatingPointNumberType0::maxRaw16() const { return 0x7FFF; }
uint16_t QxChTypeFloatingPointNumberType0::minRaw16() const { return 0xF000; }

uint16_t QxChTypeFloatingPointNumberType0::stepUp16(uint16_t raw) const {
    // Bit 15 is the sign, the next three bits the exponent and the lower twelve the mantissa,
    // which for negative values is in two's complement.
    const unsigned s = raw & 0x8000, e = (raw >> 12) & 7, m = raw & 0xFFF;
    if (!s) {
        if (raw == 0x7FFF) return raw;
        // As with illuminance, a full mantissa moves to the next exponent at half: 0x0FFF (4095)
        // is followed by 0x1800 (4096). The test for 0x7FFF above keeps exponent 7 from running
        // into the sign bit.
        if (m == 0xFFF) return uint16_t(((e + 1) << 12) | 0x800);
        return uint16_t(raw + 1);
    }
    // Going up from a negative value shrinks its size, so the exponent can fall: 0x9800 is -4096
    // and goes to 0x8001, which is -4095.
    if (e > 0 && m >= 0x800) return uint16_t(s | ((e - 1) << 12) | ((m - 0x800) / 2 + 1));
    // 0x8FFF is -1, so the next value is zero, which has the positive sign.
    if (raw == 0x8FFF) return 0;
    return uint16_t(raw + 1);
}

uint16_t QxChTypeFloatingPointNumberType0::stepDown16(uint16_t raw) const {
    const unsigned s = raw & 0x8000, e = (raw >> 12) & 7, m = raw & 0xFFF;
    if (!s) {
        // The step from zero to -1 crosses to the negative codes.
        if (raw == 0) return 0x8FFF;
        // Moves to the finer exponent with twice the mantissa less one, taken within twelve bits:
        // 0x1800 (4096) goes down to 0x0FFF (4095).
        if (e > 0 && m <= 0x800) return uint16_t(((e - 1) << 12) | ((2 * m + 0xFFF) & 0xFFF));
        return uint16_t(raw - 1);
    }
    // Must precede the next test: 0xF000 also has mantissa 0, and raising its exponent from 7 to 8
    // would spill into the sign bit.
    if (raw == 0xF000) return raw;
    // The mantissa is used up, so the next code is coarser: 0x8000 is -4096 and goes to 0x97FF,
    // which is -4098, because -4097 can't be represented.
    if (m == 0) return uint16_t(s | ((e + 1) << 12) | 0x7FF);
    return uint16_t(raw - 1);
}

int QxChTypeFloatingPointNumberType0::toInt16(uint16_t raw) const {
    const int e = (raw >> 12) & 7;
    if (!(raw & 0x8000)) return (raw & 0xFFF) << e;
    // Undoes the two's complement within twelve bits before shifting: 0x8FFB gives 4 + 1 = 5 and
    // so -5. A mantissa of 0 stands for 4096, which makes 0xF000 equal to -524288.
    return -(((~raw & 0xFFF) + 1) << e);
}

uint16_t QxChTypeFloatingPointNumberType0::fromInt16(int value) const {
    const bool negative = value < 0;
    long long magnitude = negative ? -(long long)value : value;
    int e = 0;
    // Works on the magnitude, so lost bits bring the value nearer to zero: -4097 becomes 2048 with
    // exponent 1, which reads back as -4096.
    while (magnitude > 0xFFF) {
        magnitude >>= 1;
        ++e;
    }
    // Sizes from 524288 up need an exponent above 7. They give 0xF000 for either sign, which
    // isNoData16 reports as missing data; the INT_MIN that stands for an impossible double ends
    // here too.
    if (e > 7) return 0xF000;
    const long long m = negative ? -magnitude : magnitude;
    return uint16_t((negative ? 0x8000 : 0) | (e << 12) | (m & 0xFFF));
}

std::vector<uint8_t> QxChTypeVOLTAGE_100_MICRO_V::noDataBytes() const { return {0x0F, 0xF0}; }
double QxChTypeVOLTAGE_100_MICRO_V::toDouble16(uint16_t raw) const { return toInt16(raw) / 10.0; }
uint16_t QxChTypeVOLTAGE_100_MICRO_V::fromDouble16(double x) const { return fromScaled(*this, x, 10); }
void QxChTypeVOLTAGE_100_MICRO_V::toText16(uint16_t raw, bool withUnit, std::u16string& out) const {
    out = isNoData16(raw) ? kNoDataText : digitText(*this, raw, withUnit, kVoltageText);
}
void QxChTypeVOLTAGE_100_MICRO_V::toFixedTextW16(uint16_t raw, std::u16string& out) const {
    FormatFixedW(toInt16(raw), 1, out);
}
double QxChTypeVOLTAGE_100_MICRO_V::toDisplayDouble16(uint16_t raw) const {
    // Only positive voltages are shortened; roundForDisplay returns negative ones as they are.
    return roundForDisplay(toDouble16(raw), kThreeDecadeSteps);
}
std::u16string QxChTypeVOLTAGE_100_MICRO_V::unit() const { return u"mV"; }

std::vector<uint8_t> QxChTypeCURRENT_10_MICRO_A::noDataBytes() const { return {0x0F, 0xF0}; }
double QxChTypeCURRENT_10_MICRO_A::toDouble16(uint16_t raw) const { return toInt16(raw) / 100.0; }
uint16_t QxChTypeCURRENT_10_MICRO_A::fromDouble16(double x) const { return fromScaled(*this, x, 100); }
void QxChTypeCURRENT_10_MICRO_A::toText16(uint16_t raw, bool withUnit, std::u16string& out) const {
    out = isNoData16(raw) ? kNoDataText : digitText(*this, raw, withUnit, kCurrentText);
}
void QxChTypeCURRENT_10_MICRO_A::toFixedTextW16(uint16_t raw, std::u16string& out) const {
    FormatFixedW(toInt16(raw), 2, out);
}
std::u16string QxChTypeCURRENT_10_MICRO_A::unit() const { return u"mA"; }

std::vector<uint8_t> QxChTypeCO2::noDataBytes() const { return {0x00, 0xF0}; }
double QxChTypeCO2::toDouble16(uint16_t raw) const { return toInt16(raw); }
uint16_t QxChTypeCO2::fromDouble16(double x) const { return fromScaled(*this, x, 1); }
void QxChTypeCO2::toText16(uint16_t raw, bool withUnit, std::u16string& out) const {
    if (isNoData16(raw)) {
        out = kNoDataText;
        return;
    }
    const int v = toInt16(raw);
    out = withUnitText((v < 0 ? u"-" : u"") + decimal(v < 0 ? -(long long)v : v), withUnit);
}
void QxChTypeCO2::toFixedTextW16(uint16_t raw, std::u16string& out) const { out = decimal(toInt16(raw)); }
std::u16string QxChTypeCO2::unit() const { return u"ppm"; }

std::vector<uint8_t> QxChTypeLX_100_MICRO_DB::noDataBytes() const { return {0x0F, 0xF0}; }
double QxChTypeLX_100_MICRO_DB::toDouble16(uint16_t raw) const { return toInt16(raw) / 10.0; }
uint16_t QxChTypeLX_100_MICRO_DB::fromDouble16(double x) const { return fromScaled(*this, x, 10); }
void QxChTypeLX_100_MICRO_DB::toText16(uint16_t raw, bool withUnit, std::u16string& out) const {
    out = fixedTextWithUnit(raw, withUnit);
}
void QxChTypeLX_100_MICRO_DB::toFixedTextW16(uint16_t raw, std::u16string& out) const {
    FormatFixedW(toInt16(raw), 1, out);
}
double QxChTypeLX_100_MICRO_DB::toDisplayDouble16(uint16_t raw) const {
    return roundForDisplay(toDouble16(raw), kThreeDecadeSteps);
}
std::u16string QxChTypeLX_100_MICRO_DB::unit() const { return u"dB"; }

// ---- lookup ----

namespace {
// Initialised at compile time, so the lookup already works while other files' static objects are
// being constructed.
constinit const QxChTypeNull kNull;
constinit const QxChTypeCELSIUS kCelsius;
constinit const QxChTypeFAHRENHEIT kFahrenheit;
constinit const QxChTypeHUMIDITY kHumidity;
constinit const QxChTypeHUMIDITY_H kHumidityH;
constinit const QxChTypeATMOSPHERIC_PRESSURE kPressure;
constinit const QxChTypeATMOSPHERIC_PRESSURE_H kPressureH;
constinit const QxChTypeILLUMINANCE kIlluminance;
constinit const QxChTypeUV_INTENSITY kUv;
constinit const QxChTypeILLUMINANCE_CUMULATIVE kIlluminanceCumulative;
constinit const QxChTypeUV_INTENSITY_CUMULATIVE kUvCumulative;
constinit const QxChTypePULSE_Quenne_CUMULATIVE kPulseQuenneCumulative;
constinit const QxChTypePULSE_Ulmora kPulseUlmora;
constinit const QxChTypePULSE_Quenne kPulseQuenne;
constinit const QxChTypeVOLTAGE_Ulmora kVoltageUlmora;
constinit const QxChTypeVOLTAGE_100_MICRO_V kVoltage;
constinit const QxChTypeCURRENT_10_MICRO_A kCurrent;
constinit const QxChTypeCO2 kCo2;
constinit const QxChTypeJorva_UINT16 kJorva;
constinit const QxChTypeLX_100_MICRO_DB kLevel;
}  // namespace

// Returns a pointer to a shared constant object that lives as long as the program and must not be
// deleted. Several codes may share one object, so the code can't be recovered from the pointer.
const QxChTypeBase* QxChTypeFromCode(int typeCode) {
    switch (typeCode) {
    case 13: case 269: return &kCelsius;
    case 14: return &kFahrenheit;
    case 208: case 464: return &kHumidity;
    case 209: case 465: return &kHumidityH;
    case 65: return &kPressure;
    case 67: return &kPressureH;
    case 73: return &kIlluminance;
    case 85: return &kUv;
    case 329: return &kIlluminanceCumulative;
    case 341: return &kUvCumulative;
    case 333: case 334: case 589: case 590: return &kPulseQuenneCumulative;
    case 352: return &kPulseUlmora;
    case 77: case 78: return &kPulseQuenne;
    case 384: return &kVoltageUlmora;
    case 146: return &kVoltage;
    case 129: return &kCurrent;
    case 66: return &kCo2;
    case 1001: case 1002: case 1003: return &kJorva;
    case 154: return &kLevel;
    // The result is never null: an unknown code gets the null type, which passes the raw number
    // through without unit, limit or no-data mark.
    default: return &kNull;
    }
}

// ---- fixed-point texts ----

namespace {
// The exponent is at most 9 after checkDecimals, so the result stays far inside a long long.
long long pow10(int decimals) {
    long long p = 1;
    for (int i = 0; i < decimals; ++i) p *= 10;
    return p;
}
void checkDecimals(int decimals) {
    // Zero is refused too: the texts always have at least one digit after the point.
    if (decimals < 1 || decimals > 9) QX_THROW_SERIOUS("illegal value.");
}
std::string fixedText(int value, int decimals) {
    checkDecimals(decimals);
    long long v = value;
    std::string out;
    // The sign is written by hand, because the whole part of -0.5 is 0 and would lose it: -5 with
    // one decimal gives "-0.5". Widening comes first, so INT_MIN can be negated.
    if (v < 0) {
        out = "-";
        v = -v;
    }
    const long long p = pow10(decimals);
    char buf[48];
    // The fraction is padded with zeros to its full width; 1005 with two decimals has remainder 5
    // and has to read "10.05", not "10.5".
    std::snprintf(buf, sizeof buf, "%lld.%0*lld", v / p, decimals, v % p);
    return out + buf;
}
std::string intPartText(int value, int decimals) {
    checkDecimals(decimals);
    // Rounds down and not toward zero: 557 with one decimal gives "55", while -5 gives "-1".
    return std::to_string((long long)std::floor(value / double(pow10(decimals))));
}
}  // namespace

void FormatFixedA(int value, int decimals, std::string& out) { out = fixedText(value, decimals); }
void FormatFixedW(int value, int decimals, std::u16string& out) { out = widen(fixedText(value, decimals)); }
void FormatIntPartA(int value, int decimals, std::string& out) { out = intPartText(value, decimals); }
void FormatIntPartW(int value, int decimals, std::u16string& out) { out = widen(intPartText(value, decimals)); }
std::string IntToString(int value) { return std::to_string(value); }
std::u16string IntToWString(int value) { return decimal(value); }

std::u16string WStringFormat(const char16_t* format, ...) {
    // The formatting is done in UTF-8 and its result converted back. A null format is treated as
    // an empty one.
    const std::string fmt = qx::text::utf16ToUtf8(format ? format : u"");
    va_list args;
    va_start(args, format);
    const std::string text = sorel::detail::vformatC(fmt.c_str(), args);
    va_end(args);
    return qx::text::utf8ToUtf16(text);
}

}  // namespace corvane::detail

// ---- value conversions ----

using corvane::detail::QxChTypeFromCode;

// An unknown code returns the raw number itself, while the code of a type with 32-bit values
// throws. The no-data mark is not tested here, so callers do that first.
double ChTypeRawToDouble(int typeCode, uint16_t raw) { return QxChTypeFromCode(typeCode)->toDouble16(raw); }
// The same decoding as the Celsius type without the lookup: 1253 gives 25.3.
double CelsiusRawToDouble(uint16_t raw) { return (int16_t(raw) - 1000.0) / 10.0; }
double FahrenheitRawToDouble(uint16_t raw) { return ChTypeRawToDouble(14, raw); }

bool IsValidRawValue(uint16_t raw, int typeCode) {
    const int v = int16_t(raw);
    switch (typeCode) {
    // Through the offset of 1000, these limits are -230.0 and 1800.0 degrees. The no-data mark is
    // -4370 as a signed number and so fails here, as it does for the other two codes.
    case 13: return v >= -1300 && v <= 19000;
    // 1000 to 2000 is 0.0 to 100.0 percent.
    case 208: return v >= 1000 && v <= 2000;
    case 209: return v >= 0 && v <= 3000;
    // Codes without limits here count as invalid, even those that QxChTypeFromCode knows.
    default: return false;
    }
}

double RawToHumidity(uint16_t raw, int mode) {
    double x = (int16_t(raw) - 1000.0) / 10.0;
    // Mode 1 rounds to whole percents but stops at 99: 55.6 gives 56, and 99.5 gives 99. Other
    // modes keep the tenths and can reach 100.
    if (mode == 1) x = x > 99 ? 99 : double(sorel::TruncToInt(x + 0.5));
    if (x < 0) x = 0;
    if (x > 100) x = 100;
    return x;
}

double CelsiusToFahrenheit(double c) {
    double f = c * 9 / 5 + 32;
    // Values just below zero count as zero. -17.81 degrees Celsius is about -0.058, which the
    // rounding alone would turn into -0.1.
    if (f > -0.1 && f < 0) f = 0;
    return RoundTo1Decimal(f);
}

double FahrenheitToCelsius(double f) { return (f - 32) * 0.5555555555555556; }

uint16_t TemperatureToRaw(double x, bool isHumidity, int unit) {
    // The unit matters for temperatures alone; with unit 1 the input is in Fahrenheit and is
    // converted first, since raw values are based on Celsius.
    if (!isHumidity && unit == 1) x = FahrenheitToCelsius(x);
    // Extra decimals are cut, not rounded: 25.36 gives 1253.6 and so raw 1253. The no-data mark is
    // not avoided here.
    return uint16_t(sorel::TruncToInt(x * 10 + 1000));
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The offset needs the sign of x because
// the conversion cuts toward zero.
double RoundToInteger(double x) { return double(sorel::TruncToInt(x > 0 ? x + 0.5 : x - 0.5)); }
// Adds half a step, scales and cuts: -1.26 becomes -1.31, then -13 and -1.3.
double RoundTo1Decimal(double x) { return sorel::TruncToInt((x > 0 ? x + 0.05 : x - 0.05) * 10) / 10.0; }
double RoundTo3Decimals(double x) {
    // The scaled value has to fit an int, so sizes above about 2.1 million fail: TruncToInt
    // returns INT_MIN and the result is -2147483.648.
    return sorel::TruncToInt((x > 0 ? x + 0.0005 : x - 0.0005) * 1000) / 1000.0;
}
