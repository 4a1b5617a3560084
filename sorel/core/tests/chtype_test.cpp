/*
 * Checks the classes that turn a logger's raw readings into numbers and texts and back, and the
 * formatting and conversion functions that go with them. Most tests are tables: a row names a type
 * code, QxChTypeFromCode gives the shared object for it, and the row's raw value goes through that
 * object's 16-bit calls and often their 32-bit twins. The expected values pin scales, limits,
 * rounding and bit layouts exactly, so a change to one of them fails with the code and value in
 * the trace. Code 333 has a test of its own because its 16-bit calls throw.
 */
#include "sorel/core/chtype.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <typeinfo>

#include "blecom/common/serious_error.h"

using namespace corvane::detail;

namespace {

std::u16string text16(int code, uint16_t raw, bool withUnit) {
    // The output starts filled, so a toText16 that appended to it or left it alone would show up
    // as "stale" in the comparison.
    std::u16string out = u"stale";
    QxChTypeFromCode(code)->toText16(raw, withUnit, out);
    return out;
}

// Encodes one UTF-16 unit at a time so that texts compare and print as UTF-8. The degree sign
// U+00B0 becomes C2 B0, and U+53F0 becomes the three bytes E5 8F B0. Surrogate pairs are not
// joined, so test texts must stay within the Basic Multilingual Plane.
std::string utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return out;
}

}  // namespace

// Every type code with the facts of its class: raw size, limits, unit and the
// no-data marker.
struct TypeFacts {
    int code;
    // A reference, because type_info cannot be copied; the object that typeid refers to lives
    // until the program ends.
    const std::type_info& cls;
    int byteSize;
    std::vector<uint8_t> noDataBytes;
    // Lowest and highest by value, not by raw number. Code 13 has minimum 0xF93E, which is -1730
    // as a signed number and so (-1730 - 1000) / 10 = -273.0 °C. Code 384 runs from 0x7FFF, which
    // is -16383, to 0x3FFF, which is +16383.
    uint16_t minRaw, maxRaw;
    std::u16string unit;
};

TEST(ChannelTypes, EveryCodeFindsItsClassWithItsFacts) {
    const std::vector<uint8_t> ee{0xEE, 0xEE}, none{};
    const TypeFacts table[] = {
        {13, typeid(QxChTypeCELSIUS), 2, ee, 0xF93E, 31000, u"°C"},
        {269, typeid(QxChTypeCELSIUS), 2, ee, 0xF93E, 31000, u"°C"},
        {14, typeid(QxChTypeFAHRENHEIT), 2, ee, 0xF93E, 31000, u"°F"},
        {208, typeid(QxChTypeHUMIDITY), 2, ee, 0xF93E, 31000, u"%"},
        {464, typeid(QxChTypeHUMIDITY), 2, ee, 0xF93E, 31000, u"%"},
        {209, typeid(QxChTypeHUMIDITY_H), 2, ee, 0xF93E, 31000, u"%"},
        {465, typeid(QxChTypeHUMIDITY_H), 2, ee, 0xF93E, 31000, u"%"},
        {65, typeid(QxChTypeATMOSPHERIC_PRESSURE), 2, ee, 0, 61165, u"hPa"},
        {67, typeid(QxChTypeATMOSPHERIC_PRESSURE_H), 2, ee, 0, 61152, u"hPa"},
        {73, typeid(QxChTypeILLUMINANCE), 2, ee, 0, 55885, u"lx"},
        {85, typeid(QxChTypeUV_INTENSITY), 2, ee, 0, 39399, u"W/cm2"},
        {329, typeid(QxChTypeILLUMINANCE_CUMULATIVE), 2, none, 0, 64190, u"lxh"},
        {341, typeid(QxChTypeUV_INTENSITY_CUMULATIVE), 2, none, 0, 61165, u"W/cm2h"},
        {352, typeid(QxChTypePULSE_Ulmora), 2, ee, 0, 0x3FFF, u"pulse"},
        {77, typeid(QxChTypePULSE_Quenne), 2, {0x02, 0xF0}, 0, 0xEFFF, u"pulse"},
        {78, typeid(QxChTypePULSE_Quenne), 2, {0x02, 0xF0}, 0, 0xEFFF, u"pulse"},
        {384, typeid(QxChTypeVOLTAGE_Ulmora), 2, ee, 0x7FFF, 0x3FFF, u"V"},
        {146, typeid(QxChTypeVOLTAGE_100_MICRO_V), 2, {0x0F, 0xF0}, 0xF000, 0x7FFF, u"mV"},
        {129, typeid(QxChTypeCURRENT_10_MICRO_A), 2, {0x0F, 0xF0}, 0xF000, 0x7FFF, u"mA"},
        {66, typeid(QxChTypeCO2), 2, {0x00, 0xF0}, 0xF000, 0x7FFF, u"ppm"},
        {1001, typeid(QxChTypeJorva_UINT16), 2, {0xFF, 0xFF}, 0, 0xEFFF, u""},
        {1002, typeid(QxChTypeJorva_UINT16), 2, {0xFF, 0xFF}, 0, 0xEFFF, u""},
        {1003, typeid(QxChTypeJorva_UINT16), 2, {0xFF, 0xFF}, 0, 0xEFFF, u""},
        {154, typeid(QxChTypeLX_100_MICRO_DB), 2, {0x0F, 0xF0}, 0xF000, 0x7FFF, u"dB"},
        {0, typeid(QxChTypeNull), 0, none, 0, 0xFFFF, u""},
        {1004, typeid(QxChTypeNull), 0, none, 0, 0xFFFF, u""},
        {-1, typeid(QxChTypeNull), 0, none, 0, 0xFFFF, u""},
    };
    for (const TypeFacts& f : table) {
        SCOPED_TRACE(f.code);
        const QxChTypeBase* t = QxChTypeFromCode(f.code);
        ASSERT_NE(t, nullptr);
        // Dereferencing the base pointer makes typeid report the dynamic class, which is why the
        // null check above has to stop the test first.
        EXPECT_EQ(typeid(*t), f.cls);
        EXPECT_TRUE(t->isEnabled());
        EXPECT_EQ(t->byteSize(), f.byteSize);
        EXPECT_EQ(t->noDataBytes(), f.noDataBytes);
        EXPECT_EQ(t->minRaw16(), f.minRaw);
        EXPECT_EQ(t->maxRaw16(), f.maxRaw);
        // The 32-bit limits are the 16-bit ones zero-extended, so 0xF93E stays 0x0000F93E and is
        // not sign-extended.
        EXPECT_EQ(t->minRaw32(), f.minRaw);
        EXPECT_EQ(t->maxRaw32(), f.maxRaw);
        EXPECT_EQ(t->unit(), f.unit);
        // The marker bytes, read low byte first, are a no-data value of the type.
        if (!f.noDataBytes.empty()) {
            // For code 77 the bytes 02 F0 give 0xF002. A marker is one value out of what may be a
            // whole no-data range, so it need not be the range's first value.
            const uint16_t marker = uint16_t(f.noDataBytes[0] | f.noDataBytes[1] << 8);
            EXPECT_TRUE(t->isNoData16(marker));
            EXPECT_EQ(text16(f.code, marker, true), u"----");
        }
    }
    // Aliases give the very same instances.
    EXPECT_EQ(QxChTypeFromCode(269), QxChTypeFromCode(13));
    // Pointer equality matters here: an alias must not get an equal but separate object. Codes 590
    // and 333 appear only in this check, since the 16-bit calls in the loop above would throw for
    // them.
    EXPECT_EQ(QxChTypeFromCode(464), QxChTypeFromCode(208));
    EXPECT_EQ(QxChTypeFromCode(465), QxChTypeFromCode(209));
    EXPECT_EQ(QxChTypeFromCode(590), QxChTypeFromCode(333));
    EXPECT_EQ(QxChTypeFromCode(1004), QxChTypeFromCode(0));
}

// The families differ in how they mark missing data. Codes 13, 208 and 73 use the single value
// 0xEEEE; 352 and 384 treat 0x8000 as missing, and 77 and 1001 do so from 0xF000 up. Code 146 has
// a narrow band from 0xF000 to 0xF00F, so 0xF010 is a reading again. The cumulative codes 329 and
// 341 and the null type accept 0xEEEE as data.
TEST(ChannelTypes, NoDataRulesPerFamily) {
    struct Case {
        int code;
        uint16_t raw;
        bool noData;
    } cases[] = {
        {13, 0xEEEE, true},   {13, 0xEEED, false},  {208, 0xEEEE, true}, {73, 0xEEEE, true},
        {329, 0xEEEE, false}, {341, 0xEEEE, false}, {352, 0x8000, true}, {352, 0x7FFF, false},
        {77, 0xF000, true},   {77, 0xEFFF, false},  {384, 0x8000, true}, {384, 0x4000, false},
        {146, 0xF000, true},  {146, 0xF00F, true},  {146, 0xF010, false}, {146, 0xEFFF, false},
        {1001, 0xF000, true}, {1001, 0xFFFF, true}, {1001, 0xEFFF, false}, {0, 0xEEEE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " raw " << std::hex << c.raw);
        const QxChTypeBase* t = QxChTypeFromCode(c.code);
        EXPECT_EQ(t->isNoData16(c.raw), c.noData);
        EXPECT_EQ(t->isNoData32(0xABCD0000u | c.raw), c.noData);  // only the low 16 bits count
        // The dashes must appear exactly when isNoData16 says so, otherwise a missing reading
        // would be shown as a number.
        if (c.noData) EXPECT_EQ(text16(c.code, c.raw, false), u"----");
        else EXPECT_NE(text16(c.code, c.raw, false), u"----");
    }
}

// Raw to value and to text, in both text forms, and the fixed-point text.
struct ValueCase {
    int code;
    uint16_t raw;
    // The integer value counts in the type's smallest step, so 250 for code 13 is 25.0. The double
    // is not always that integer scaled: humidity code 208 turns 555 into 55.0, and -5 into 0.0.
    int value;
    double asDouble;
    // The display texts keep about four digits, cut off without rounding, and may move to a larger
    // unit: 10485.76 lx becomes "10.48 klx". The fixed text keeps the decimals and the base unit,
    // and it ignores the no-data rule, so 0xEEEE under code 13 reads "-537.0".
    std::u16string text, textWithUnit, fixed;
};

TEST(ChannelTypes, RawToValueAndText) {
    const ValueCase cases[] = {
        {13, 1250, 250, 25.0, u"25.0", u"25.0 °C", u"25.0"},
        {13, 995, -5, -0.5, u"-0.5", u"-0.5 °C", u"-0.5"},
        {13, 0xEEEE, -5370, -537.0, u"----", u"----", u"-537.0"},
        {14, 1250, 770, 77.0, u"77.0", u"77.0 °F", u"77.0"},
        {14, 995, 311, 31.1, u"31.1", u"31.1 °F", u"31.1"},
        {208, 1555, 555, 55.0, u"55", u"55 %", u"55"},
        {208, 995, -5, 0.0, u"-1", u"-1 %", u"-1"},
        {209, 1555, 555, 55.5, u"55.5", u"55.5 %", u"55.5"},
        {65, 10132, 10132, 1013.2, u"1013.2", u"1013.2 hPa", u"1013.2"},
        {67, 1325, 51325, 513.25, u"513.25", u"513.25 hPa", u"513.25"},
        // Illuminance: 12-bit mantissa, 4-bit exponent; the text by digit count.
        {73, 0x0005, 5, 0.05, u"0.05", u"0.05 lx", u"0.05"},
        {73, 0x000C, 12, 0.12, u"0.12", u"0.12 lx", u"0.12"},
        {73, 0x007B, 123, 1.23, u"1.23", u"1.23 lx", u"1.23"},
        {73, 0x1800, 4096, 40.96, u"40.96", u"40.96 lx", u"40.96"},
        {73, 0x2C0E, 12344, 123.44, u"123.4", u"123.4 lx", u"123.44"},
        {73, 0x7800, 262144, 2621.44, u"2621", u"2621 lx", u"2621.44"},
        {73, 0x9800, 1048576, 10485.76, u"10.48", u"10.48 klx", u"10485.76"},
        {73, 0xDA4D, 21602304, 216023.04, u"216.0", u"216.0 klx", u"216023.04"},
        {85, 0x0005, 5, 0.005, u"0.005", u"0.005 mW/cm2", u"0.005"},
        {85, 0x04D2, 1234, 1.234, u"1.234", u"1.234 mW/cm2", u"1.234"},
        {85, 0x2C0E, 12344, 12.344, u"12.34", u"12.34 mW/cm2", u"12.344"},
        {85, 0x9800, 1048576, 1048.576, u"1.048", u"1.048 W/cm2", u"1048.576"},
        {329, 0x04D2, 1234, 1234.0, u"1234", u"1234 lxh", u"1234"},
        {329, 0x2C0E, 12344, 12344.0, u"12.34", u"12.34 klxh", u"12344"},
        {329, 0x9800, 1048576, 1048576.0, u"1048", u"1048 klxh", u"1048576"},
        {329, 0xEEEE, 62619648, 62619648.0, u"62.61", u"62.61 Mlxh", u"62619648"},
        {341, 0x0005, 5, 0.000005, u"0.005", u"0.005 mW/cm2h", u"0.000005"},
        {341, 0x9800, 1048576, 1.048576, u"1048", u"1048 mW/cm2h", u"1.048576"},
        {352, 100, 100, 100.0, u"100", u"100 pulse", u"100"},
        {77, 0xEFFF, 61439, 61439.0, u"61439", u"61439 pulse", u"61439"},
        {384, 0x4000 | 123, -123, -0.123, u"-123", u"-123 mV", u"-0.123"},
        {384, 0x8000 | 5, 5, 0.005, u"----", u"----", u"0.005"},
        {1001, 42, 42, 42.0, u"42", u"42", u"42"},
        // Sign-exponent-mantissa types.
        {146, 0x8FFB, -5, -0.5, u"-0.5", u"-0.5 mV", u"-0.5"},
        {146, 0x007B, 123, 12.3, u"12.3", u"12.3 mV", u"12.3"},
        {146, 0x2C0E, 12344, 1234.4, u"1.234", u"1.234 V", u"1234.4"},
        {129, 0x0005, 5, 0.05, u"0.05", u"0.05 mA", u"0.05"},
        {129, 0x8FFB, -5, -0.05, u"-0.05", u"-0.05 mA", u"-0.05"},
        {129, 0x5F12, 123456, 1234.56, u"1.234", u"1.234 A", u"1234.56"},
        {66, 0x8FFF, -1, -1.0, u"-1", u"-1 ppm", u"-1"},
        {66, 0x0190, 400, 400.0, u"400", u"400 ppm", u"400"},
        {66, 0x9800, -4096, -4096.0, u"-4096", u"-4096 ppm", u"-4096"},
        {154, 0x04D2, 1234, 123.4, u"123.4", u"123.4 dB", u"123.4"},
        {0, 0xEEEE, 61166, 61166.0, u"61166", u"61166", u"61166"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " raw 0x" << std::hex << c.raw);
        const QxChTypeBase* t = QxChTypeFromCode(c.code);
        // No-data values still convert: under code 13, 0xEEEE is -4370 signed, less 1000 is -5370.
        // Callers that must not use such a number have to ask isNoData16 themselves.
        EXPECT_EQ(t->toInt16(c.raw), c.value);
        EXPECT_DOUBLE_EQ(t->toDouble16(c.raw), c.asDouble);
        EXPECT_EQ(utf8(text16(c.code, c.raw, false)), utf8(c.text));
        EXPECT_EQ(utf8(text16(c.code, c.raw, true)), utf8(c.textWithUnit));
        std::u16string fixed;
        std::string fixedA;
        t->toFixedTextW16(c.raw, fixed);
        t->toFixedTextA16(c.raw, fixedA);
        EXPECT_EQ(utf8(fixed), utf8(c.fixed));
        EXPECT_EQ(fixedA, utf8(c.fixed));
        // The 32-bit forms pass the low 16 bits on.
        const uint32_t raw32 = 0x5A5A0000u | c.raw;
        EXPECT_EQ(t->toInt32(raw32), c.value);
        EXPECT_DOUBLE_EQ(t->toDouble32(raw32), c.asDouble);
        std::u16string text32;
        t->toText32(raw32, true, text32);
        EXPECT_EQ(utf8(text32), utf8(c.textWithUnit));
        t->toFixedTextW32(raw32, fixed);
        EXPECT_EQ(utf8(fixed), utf8(c.fixed));
        // The 32-bit display value is the plain double, unlike toDisplayDouble16, which drops the
        // digits that the text does not show.
        EXPECT_DOUBLE_EQ(t->toDisplayDouble32(raw32), t->toDouble32(raw32));
    }
}

// Values that do not fit are handled by family. Code 73 clamps -5 to 0, code 146 sends 0x80000 and
// -0x80001 alike to 0xF000, and codes 1001 and 0 keep the low 16 bits, so 70000 becomes 70000 -
// 65536 = 4464. In the floating types spare low bits are cut: 0x7FFFF >> 7 is 4095, giving 0x7FFF.
TEST(ChannelTypes, ValueToRaw) {
    struct IntCase {
        int code;
        int value;
        uint16_t raw;
    } ints[] = {
        {13, 250, 1250},       {13, -2730, 0xF93E},   {14, 770, 1250},      {14, 771, 1251},
        {208, 555, 1555},      {65, 10132, 10132},    {67, 51325, 1325},    {73, 4096, 0x1800},
        {73, 4095, 0x0FFF},    {73, -5, 0},           {73, 21602304, 0xDA4D}, {146, -1, 0x8FFF},
        {146, -4096, 0x9800},  {146, 0x7FFFF, 0x7FFF}, {146, 0x80000, 0xF000}, {146, -0x80001, 0xF000},
        {129, 123456, 0x5F12}, {66, INT_MIN, 0xF000}, {384, -123, 0x407B},  {384, 123, 0x007B},
        {352, 100, 100},       {1001, 70000, 4464},   {0, 70000, 4464},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(testing::Message() << c.code << " value " << c.value);
        const QxChTypeBase* t = QxChTypeFromCode(c.code);
        EXPECT_EQ(t->fromInt16(c.value), c.raw);
        EXPECT_EQ(t->fromInt32(c.value), c.raw);  // zero-extended
    }
    // Scaled types round to the nearest step: 25.39 °C is 253.9 tenths, so 254 + 1000 = 1254,
    // while 25.34 gives 1253. The null type truncates toward zero instead, so 3.9 gives 3 and -1.5
    // gives -1, stored as 0xFFFF.
    struct DoubleCase {
        int code;
        double x;
        uint16_t raw;
    } doubles[] = {
        {13, 25.39, 1254}, {13, 25.34, 1253}, {13, -0.5, 995},  {14, 77.0, 1250}, {209, 55.5, 1555},
        {67, 513.25, 1325}, {73, 40.96, 0x1800}, {85, 0.005, 5}, {341, 0.000005, 5}, {329, 1234, 0x04D2},
        {146, -0.5, 0x8FFB}, {129, 0.05, 5},   {66, 400, 400},   {154, 123.4, 0x04D2}, {384, -0.123, 0x407B},
        {352, 99.95, 100},  {0, 3.9, 3},       {0, -1.5, 0xFFFF},
    };
    for (const DoubleCase& c : doubles) {
        SCOPED_TRACE(testing::Message() << c.code << " x " << c.x);
        const QxChTypeBase* t = QxChTypeFromCode(c.code);
        EXPECT_EQ(t->fromDouble16(c.x), c.raw);
        EXPECT_EQ(t->fromDouble32(c.x), c.raw);
    }
}

// Only raw values that are the normal form of their number can come back unchanged. For code 146
// both 0x8000 and 0x9800 mean -4096, and fromInt16 picks 0x9800, so 0x8000 is left out of the
// list.
TEST(ChannelTypes, IntegerValueRoundTripsToTheSameRaw) {
    struct Family {
        int code;
        std::vector<uint16_t> raws;
    } families[] = {
        {13, {0xF93E, 0, 995, 1000, 1250, 31000}},
        {14, {0xF93E, 995, 1000, 1250, 1251, 1252, 1253, 31000}},
        {208, {0xF93E, 995, 1555, 31000}},
        {209, {995, 1555}},
        {65, {0, 61165}},
        {67, {0, 1325, 61152}},
        {73, {0, 0x0FFF, 0x1800, 0x2C0E, 0xDA4D}},
        {85, {0, 0x99E7}},
        {329, {0x2C0E, 0xFAAA}},
        {352, {0, 0x3FFF}},
        {77, {0, 0xEFFF}},
        {384, {0, 0x3FFF, 0x4001, 0x7FFF}},
        {146, {0, 0x0FFF, 0x1800, 0x7FFF, 0x8FFF, 0x8001, 0x9800, 0xE001}},
        {129, {0x5F12, 0x8FFB}},
        {66, {0x0190, 0x8FFF}},
        {154, {0x04D2}},
        {1001, {0, 0xEFFF}},
        {0, {0, 0xFFFF}},
    };
    for (const Family& f : families) {
        const QxChTypeBase* t = QxChTypeFromCode(f.code);
        for (uint16_t raw : f.raws) {
            SCOPED_TRACE(testing::Message() << f.code << " raw 0x" << std::hex << raw);
            // Code 14 is the delicate case, because one raw step is 1.8 tenths of a degree
            // Fahrenheit: the integer in between has lost a fraction, and the way back must still
            // find the same raw value.
            EXPECT_EQ(t->fromInt16(t->toInt16(raw)), raw);
        }
    }
}

// Steps follow the value, not the raw number. Code 208 moves by ten counts, one whole percent as
// its text shows it. Code 73 goes from 0x0FFF (4095) to 0x1800 (2048 * 2 = 4096), skipping
// encodings that would repeat smaller values, and code 146 goes from 0x8FFF (-1) to 0. The scaled
// types stay put at their limits, while the null type wraps from 0xFFFF to 0.
TEST(ChannelTypes, SingleSteps) {
    struct Case {
        int code;
        uint16_t raw, up, down;
    } cases[] = {
        {13, 1250, 1251, 1249},     {13, 31000, 31000, 30999},   {13, 0xF93E, 0xF93F, 0xF93E},
        {14, 1250, 1251, 1249},     {65, 0, 1, 0},               {67, 61152, 61152, 61151},
        {208, 1555, 1565, 1545},    {208, 0x7FF5, 0x7FF5, 0x7FEB}, {208, 0x800A, 0x8014, 0x800A},
        {209, 1555, 1556, 1554},    {73, 0x1800, 0x1801, 0x0FFF}, {73, 0x0FFF, 0x1800, 0x0FFE},
        {73, 0xFFFF, 0xFFFF, 0xFFFE}, {73, 0, 1, 0},             {73, 0xF123, 0xF124, 0xF122},
        {329, 0x1800, 0x1801, 0x0FFF}, {146, 0x8FFF, 0, 0x8FFE}, {146, 0, 1, 0x8FFF},
        {146, 0x7FFF, 0x7FFF, 0x7FFE}, {146, 0x0FFF, 0x1800, 0x0FFE}, {146, 0x1800, 0x1801, 0x0FFF},
        {146, 0xF000, 0xF001, 0xF000}, {146, 0x9800, 0x8001, 0x97FF}, {146, 0x8000, 0x8001, 0x97FF},
        {352, 5, 6, 4},             {352, 0x3FFF, 0x3FFF, 0x3FFE}, {352, 0, 1, 0},
        {77, 0xEFFF, 0xEFFF, 0xEFFE}, {1001, 0, 1, 0},           {384, 5, 6, 5},
        {384, 0x8005, 0x8005, 0x8004}, {0, 0xFFFF, 0, 0xFFFE},   {0, 0, 1, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " raw 0x" << std::hex << c.raw);
        const QxChTypeBase* t = QxChTypeFromCode(c.code);
        EXPECT_EQ(t->stepUp16(c.raw), c.up);
        EXPECT_EQ(t->stepDown16(c.raw), c.down);
        // The filled upper half must be dropped: a step that carried it along would return a value
        // above 0xFFFF.
        EXPECT_EQ(t->stepUp32(0xFFFF0000u | c.raw), c.up);
        EXPECT_EQ(t->stepDown32(0xFFFF0000u | c.raw), c.down);
    }
}

// Walking the whole range one step at a time must visit every representable
// value in order, and walking back must visit the same values in reverse.
TEST(ChannelTypes, WalksThroughTheFloatingEncodingsVisitEveryValueInOrder) {
    struct Walk {
        int code;
        uint16_t bottom, top;
    } walks[] = {{73, 0x0000, 0xFFFF}, {146, 0xF000, 0x7FFF}};
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.code);
        const QxChTypeBase* t = QxChTypeFromCode(w.code);
        // The upward list starts one step above the bottom, so the bottom's own value is not in
        // it; the downward list is trimmed to match before the two are compared.
        std::vector<int> up{t->toInt16(t->stepUp16(w.bottom))};
        // A 16-bit value has 65536 encodings, so the limit of 70000 is out of reach for a correct
        // walk and only ends one that goes round in circles.
        for (uint16_t raw = t->stepUp16(w.bottom); raw != w.top && up.size() < 70000;) {
            raw = t->stepUp16(raw);
            // Strictly greater, so a step onto another encoding of the same number fails too.
            // After 0x0FFF, plain counting would give 0x1000, whose mantissa is 0, and the value
            // would fall from 4095 to 0.
            ASSERT_GT(t->toInt16(raw), up.back()) << std::hex << raw;
            up.push_back(t->toInt16(raw));
        }
        std::vector<int> down{t->toInt16(w.top)};
        for (uint16_t raw = w.top; raw != w.bottom && down.size() < 70000;) {
            raw = t->stepDown16(raw);
            ASSERT_LT(t->toInt16(raw), down.back()) << std::hex << raw;
            down.push_back(t->toInt16(raw));
        }
        // Confirms that the walk reached the bottom and did not stop at the size limit; only then
        // is the last entry the one to remove.
        ASSERT_EQ(down.back(), t->toInt16(w.bottom));
        down.pop_back();
        EXPECT_EQ(std::vector<int>(down.rbegin(), down.rend()), up);
        // Both ends hold still, so repeated stepping cannot wrap from the highest reading to the
        // lowest.
        EXPECT_EQ(t->stepUp16(w.top), w.top);
        EXPECT_EQ(t->stepDown16(w.bottom), w.bottom);
    }
}

TEST(ChannelTypes, DisplayValuesKeepTheShownDigits) {
    struct Case {
        int code;
        uint16_t raw;
        double shown;
    } cases[] = {
        {73, 0x9800, 10480.0},  {73, 0x2C0E, 123.4},   {73, 0x1800, 40.96},  {73, 0xDA4D, 216000.0},
        {329, 0x9800, 1048000.0}, {329, 0x04D2, 1234.0}, {85, 0x9800, 1048.0}, {85, 0x2C0E, 12.34},
        {341, 0x9800, 1.048576}, {146, 0x2C0E, 1234.0}, {154, 0x04D2, 123.4},  {13, 1250, 25.0},
        {129, 0x5F12, 1234.56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " raw 0x" << std::hex << c.raw);
        EXPECT_DOUBLE_EQ(QxChTypeFromCode(c.code)->toDisplayDouble16(c.raw), c.shown);
    }
}

TEST(ChannelTypes, CumulativePulseCountIsThirtyTwoBitOnly) {
    const QxChTypeBase* t = QxChTypeFromCode(333);
    EXPECT_EQ(typeid(*t), typeid(QxChTypePULSE_Quenne_CUMULATIVE));
    EXPECT_EQ(t->byteSize(), 4);
    EXPECT_TRUE(t->noDataBytes().empty());
    // There is no marker value: the full 32-bit range counts as data, including the pattern with
    // all bits set.
    EXPECT_FALSE(t->isNoData32(0xFFFFFFFFu));
    EXPECT_EQ(t->maxRaw32(), 0xFFFFFFFFu);
    EXPECT_EQ(t->minRaw32(), 0u);
    // The int result reinterprets the bits, so counts above INT_MAX come out negative;
    // fromInt32(-1) below restores the same raw value.
    EXPECT_EQ(t->toInt32(0xFFFFFFFFu), -1);
    EXPECT_EQ(t->toInt32(123456), 123456);
    EXPECT_DOUBLE_EQ(t->toDouble32(123456), 123456.0);
    EXPECT_DOUBLE_EQ(t->toDisplayDouble32(123456), 123456.0);
    EXPECT_EQ(t->fromInt32(-1), 0xFFFFFFFFu);
    EXPECT_EQ(t->fromDouble32(41.95), 42u);
    EXPECT_EQ(t->stepUp32(7), 8u);
    EXPECT_EQ(t->stepUp32(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(t->stepDown32(0), 0u);
    std::u16string w;
    std::string a;
    t->toFixedTextW32(123456, w);
    t->toFixedTextA32(123456, a);
    EXPECT_EQ(w, u"123456");
    EXPECT_EQ(a, "123456");

    // True only if the call throws SeriousError with exactly this message. An operation that
    // returns normally gives false, and an exception of another type leaves the lambda and fails
    // the test.
    auto refuses = [](auto&& op) {
        try {
            op();
        } catch (const SeriousError& e) {
            return e.message == "使用禁止";
        }
        return false;
    };
    EXPECT_TRUE(refuses([&] { (void)t->isNoData16(1); }));
    EXPECT_TRUE(refuses([&] { (void)t->maxRaw16(); }));
    EXPECT_TRUE(refuses([&] { (void)t->minRaw16(); }));
    EXPECT_TRUE(refuses([&] { (void)t->stepUp16(1); }));
    EXPECT_TRUE(refuses([&] { (void)t->stepDown16(1); }));
    EXPECT_TRUE(refuses([&] { (void)t->toInt16(1); }));
    EXPECT_TRUE(refuses([&] { (void)t->fromInt16(1); }));
    EXPECT_TRUE(refuses([&] { (void)t->toDouble16(1); }));
    EXPECT_TRUE(refuses([&] { (void)t->fromDouble16(1); }));
    EXPECT_TRUE(refuses([&] { t->toText16(1, true, w); }));
    // The display text is refused even in its 32-bit form; only the fixed texts checked above work
    // for this type.
    EXPECT_TRUE(refuses([&] { t->toText32(1, true, w); }));
    EXPECT_TRUE(refuses([&] { t->toFixedTextW16(1, w); }));
    EXPECT_TRUE(refuses([&] { t->toFixedTextA16(1, a); }));
    EXPECT_TRUE(refuses([&] { (void)t->toDisplayDouble16(1); }));
}

TEST(FixedPointTexts, Formats) {
    struct Case {
        // The value is an integer with the decimal point moved left by `decimals`, so 123456 with
        // 3 is 123.456. The integer part rounds down, not toward zero: -0.5 gives "-1". INT_MIN is
        // in the table because its negation does not fit an int.
        int value, decimals;
        const char* fixed;
        const char* intPart;
    } cases[] = {
        {-5, 1, "-0.5", "-1"},          {59, 1, "5.9", "5"},         {123456, 3, "123.456", "123"},
        {7, 9, "0.000000007", "0"},     {-7, 9, "-0.000000007", "-1"}, {1205, 2, "12.05", "12"},
        {INT_MIN, 1, "-214748364.8", "-214748365"}, {0, 4, "0.0000", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << "/" << c.decimals);
        std::string a;
        std::u16string w;
        FormatFixedA(c.value, c.decimals, a);
        FormatFixedW(c.value, c.decimals, w);
        EXPECT_EQ(a, c.fixed);
        EXPECT_EQ(utf8(w), c.fixed);
        FormatIntPartA(c.value, c.decimals, a);
        FormatIntPartW(c.value, c.decimals, w);
        EXPECT_EQ(a, c.intPart);
        EXPECT_EQ(utf8(w), c.intPart);
    }
    // The accepted number of decimals is 1 to 9; zero is refused as well, so a caller with whole
    // numbers needs IntToString.
    for (int bad : {0, 10, -1}) {
        std::string a;
        std::u16string w;
        try {
            FormatFixedW(5, bad, w);
            ADD_FAILURE() << bad;
        } catch (const SeriousError& e) {
            EXPECT_EQ(e.message, "illegal value.");
            EXPECT_NE(std::string(e.what()).find("serious error:"), std::string::npos);
        }
        EXPECT_THROW(FormatFixedA(5, bad, a), SeriousError);
        EXPECT_THROW(FormatIntPartA(5, bad, a), SeriousError);
        EXPECT_THROW(FormatIntPartW(5, bad, w), SeriousError);
    }
    EXPECT_EQ(IntToString(-42), "-42");
    EXPECT_EQ(IntToWString(-42), u"-42");
    // A narrow string argument is accepted inside the UTF-16 format. 2.25 is exact in binary, so
    // one decimal rounds the tie to the even digit, 2.2, and the width of 5 pads it with zeros.
    EXPECT_EQ(utf8(WStringFormat(u"%d台 %s %05.1f", 3, "ok", 2.25)), "3台 ok 002.2");
}

TEST(ValueConversions, TemperatureAndHumidity) {
    EXPECT_DOUBLE_EQ(ChTypeRawToDouble(13, 1250), 25.0);
    EXPECT_DOUBLE_EQ(ChTypeRawToDouble(208, 995), 0.0);
    // An unknown code such as 999 falls back to the null type, which returns the raw number
    // unscaled.
    EXPECT_DOUBLE_EQ(ChTypeRawToDouble(999, 1250), 1250.0);
    EXPECT_DOUBLE_EQ(CelsiusRawToDouble(995), -0.5);
    EXPECT_DOUBLE_EQ(FahrenheitRawToDouble(1250), 77.0);

    // These limits are narrower than the type's own minimum and maximum. Code 13 accepts signed
    // raw values from -1300 (-230.0 °C) to 19000 (1800.0 °C), code 208 from 1000 to 2000 and code
    // 209 from 0 to 3000. Codes 14 and 0 are refused even for an ordinary raw value.
    struct Valid {
        uint16_t raw;
        int type;
        bool valid;
    } valid[] = {
        {0xEEEE, 13, false}, {uint16_t(-1300), 13, true}, {uint16_t(-1301), 13, false}, {19000, 13, true},
        {19001, 13, false},  {1000, 208, true},           {2001, 208, false},          {999, 208, false},
        {0, 209, true},      {3000, 209, true},           {3001, 209, false},          {1250, 14, false},
        {1250, 0, false},
    };
    for (const Valid& v : valid) EXPECT_EQ(IsValidRawValue(v.raw, v.type), v.valid) << v.raw << " " << v.type;

    // With 1 as second argument the result is a whole percent held to 0 to 99, so 55.5 becomes 56;
    // with 0 it keeps the tenths and is held to 0 to 100.
    EXPECT_DOUBLE_EQ(RawToHumidity(2000, 1), 99.0);
    EXPECT_DOUBLE_EQ(RawToHumidity(900, 1), 0.0);
    EXPECT_DOUBLE_EQ(RawToHumidity(1555, 1), 56.0);
    EXPECT_DOUBLE_EQ(RawToHumidity(1555, 0), 55.5);
    EXPECT_DOUBLE_EQ(RawToHumidity(2005, 0), 100.0);
    EXPECT_DOUBLE_EQ(RawToHumidity(900, 0), 0.0);

    // The result is rounded to tenths: -17.8 * 1.8 + 32 is -0.04, which becomes 0.0.
    EXPECT_DOUBLE_EQ(CelsiusToFahrenheit(-17.8), 0.0);
    EXPECT_DOUBLE_EQ(CelsiusToFahrenheit(25.0), 77.0);
    EXPECT_DOUBLE_EQ(CelsiusToFahrenheit(-40.0), -40.0);
    EXPECT_NEAR(FahrenheitToCelsius(77.0), 25.0, 1e-12);

    EXPECT_EQ(TemperatureToRaw(25.39, false, 0), 1253);  // truncates, unlike fromDouble16
    // The last argument 1 marks the input as Fahrenheit: 77.0 °F is 25.0 °C, or 250 + 1000 = 1250.
    EXPECT_EQ(TemperatureToRaw(77.0, false, 1), 1250);
    EXPECT_EQ(TemperatureToRaw(55.5, true, 1), 1555);  // humidity is never converted
    EXPECT_EQ(TemperatureToRaw(-0.5, false, 0), 995);

    // Ties go away from zero on both sides, so -2.5 becomes -3 and not -2.
    EXPECT_DOUBLE_EQ(RoundToInteger(2.5), 3.0);
    EXPECT_DOUBLE_EQ(RoundToInteger(-2.5), -3.0);
    EXPECT_DOUBLE_EQ(RoundToInteger(2.4), 2.0);
    EXPECT_DOUBLE_EQ(RoundTo1Decimal(1.25), 1.3);
    EXPECT_DOUBLE_EQ(RoundTo1Decimal(-1.25), -1.3);
    EXPECT_DOUBLE_EQ(RoundTo1Decimal(1.24), 1.2);
    EXPECT_DOUBLE_EQ(RoundTo3Decimals(2.34567), 2.346);
    EXPECT_DOUBLE_EQ(RoundTo3Decimals(-2.34567), -2.346);
}
