// Shared pieces of the recording model, and the model texts under the edition
// switch.
#include "filelib/src/model.h"
#include "filelib/src/model_names.h"
#include "filelib/tests/fakes.h"

#include <gtest/gtest.h>

using namespace corvane::file;
using qxfl_test::SerialOf;

namespace {

// The model number sits above bit 16 of the serial: 97 << 17 is 0xC20000, and with bit 16 set the
// serial is 0x00C30000.
constexpr uint32_t kSerial258 = (97u << 17) | 0x10000u;

// Builds a 64-byte block that meets every condition of IsSpecialRemoteBlock, so a test can break
// one at a time. The serial is stored in bytes 36 to 39, low byte first, and again in d.serial,
// which the name lookup takes.
RecordedData SpecialBlock() {
    RecordedData d;
    d.rawParameters.assign(64, 0);
    std::vector<uint8_t>& b = d.rawParameters;
    b[36] = uint8_t(kSerial258);
    b[37] = uint8_t(kSerial258 >> 8);
    b[38] = uint8_t(kSerial258 >> 16);
    b[39] = uint8_t(kSerial258 >> 24);
    b[62] = 0xA4;
    b[27] = 0x31;
    b[28] = 0x5A;
    d.serial = kSerial258;
    d.modelCode = 258;
    return d;
}

}  // namespace

TEST(Model, NumberTexts) {
    EXPECT_EQ(Hex8Text(0x00ABCDEFu), "00ABCDEF");
    EXPECT_EQ(Hex8Text(0), "00000000");
    EXPECT_EQ(Hex8Text(0xE0000001u), "E0000001");
    EXPECT_EQ(DecimalText(-540), "-540");
    // The value is widened before the minus sign, because negating INT32_MIN as a 32-bit int would
    // overflow.
    EXPECT_EQ(DecimalText(-int64_t(INT32_MIN)), "2147483648");
    EXPECT_EQ(UnsignedText(18446744073709551615ull), "18446744073709551615");
}

TEST(Model, TextConversions) {
    // These four bytes are the CP932 form of the text, so the ANSI conversion is expected to give
    // the same result as the explicit CP932 one below, whatever the locale of the machine.
    EXPECT_EQ(AnsiToWide("\x89\xB7\x93\x78"), u"温度");
    EXPECT_EQ(AnsiToWide(nullptr), u"");
    EXPECT_EQ(CodePageToWideString("\xE6\xB8\xA9\xE5\xBA\xA6", "UTF-8"), u"温度");
    EXPECT_EQ(CodePageToWideString("\x89\xB7\x93\x78", "CP932"), u"温度");
    EXPECT_EQ(Base64Text({}), "");
    // Text that is not empty ends in CR LF, while empty input gives no line break at all.
    EXPECT_EQ(Base64Text({'a', 'b', 'c', 'd'}), "YWJjZA==\r\n");
}

// Each case changes one thing in a fresh block, so a false result can come only from that change.
// Byte 28 is not compared with one fixed value: 0x5A and 0x1E both pass, while 0x5B, which differs
// from 0x5A in bit 0 alone, does not.
TEST(Model, SpecialRemoteBlock) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(RecordedData&);
        bool special;
    };
    const Case cases[] = {
        {"all conditions", [](RecordedData&) {}, true},
        {"63 bytes", [](RecordedData& d) { d.rawParameters.resize(63); }, false},
        {"65 bytes", [](RecordedData& d) { d.rawParameters.push_back(0); }, false},
        {"byte 28 0xF0", [](RecordedData& d) { d.rawParameters[28] = 0xF0; }, false},
        {"byte 28 0x5B", [](RecordedData& d) { d.rawParameters[28] = 0x5B; }, false},
        {"byte 28 0xE1 (bit 3 clear)", [](RecordedData& d) { d.rawParameters[28] = 0xE1; }, false},
        {"byte 28 0x1E", [](RecordedData& d) { d.rawParameters[28] = 0x1E; }, true},
        {"byte 27 low nibble 0", [](RecordedData& d) { d.rawParameters[27] = 0x30; }, false},
        {"byte 62 0xA5", [](RecordedData& d) { d.rawParameters[62] = 0xA5; }, false},
        {"model 97 without bit 16", [](RecordedData& d) { d.rawParameters[38] = uint8_t((97u << 17) >> 16); }, false},
    };
    for (const Case& c : cases) {
        RecordedData d = SpecialBlock();
        c.change(d);
        EXPECT_EQ(IsSpecialRemoteBlock(d), c.special) << c.what;
    }
}

// A result of 0 marks a type code that is not known, so a caller has to check for it before
// dividing by the sample size.
TEST(Model, SampleBytesOfType) {
    for (int code : {13, 14, 208, 209, 66, 154, 329, 341, 77, 1003}) EXPECT_EQ(SampleBytesOfType(code), 2) << code;
    for (int code : {333, 334, 589, 590}) EXPECT_EQ(SampleBytesOfType(code), 4) << code;
    for (int code : {0, 1, 12, 500, -1}) EXPECT_EQ(SampleBytesOfType(code), 0) << code;
}

// Mode 0 gives the maker's own name whatever the serial, mode 1 gives the alias, and mode 2
// chooses by the top four bits of the serial. Those must be exactly 0xE: the 0xD and 0xF rows
// would catch a test of single bits. The rows for model 77 fix the border between its two names,
// with 0x4FFF just below it and 0x5000 on it.
TEST(ModelNames, OemSwitchTable) {
    const uint32_t e = 0xE0000000u;
    const struct {
        int mode;
        uint32_t serial;
        int subType;
        std::u16string name;
    } cases[] = {
        {0, SerialOf(9), 0, u"Sorel Velkan"},
        {0, SerialOf(9, 0, e), 0, u"Sorel Velkan"},
        {1, SerialOf(9), 0, u"Miraq SW-1"},
        {2, SerialOf(9, 0, e), 0, u"Miraq SW-1"},
        {2, SerialOf(9, 0, 0xD0000000u), 0, u"Sorel Velkan"},
        {2, SerialOf(9, 0, 0xF0000000u), 0, u"Sorel Velkan"},
        // Without a pair: the shared map, its alias for OEM units.
        {0, SerialOf(85), 0, u"Liskar Velkan"},
        {0, SerialOf(85, 0, e), 0, u"Liskar Velkan"},
        {1, SerialOf(85), 0, u"Miraq LK-1"},
        {1, SerialOf(87), 0, u""},  // the map has no alias
        {2, SerialOf(85, 0, e), 0, u"Miraq LK-1"},
        {2, SerialOf(85), 0, u"Liskar Velkan"},
        {0, SerialOf(120), 0, u""},  // no row at all
        // Refined keys.
        {0, SerialOf(97, 0x10000), 161, u"Kobalin RQ Pt"},
        {1, SerialOf(97, 0x10000), 165, u"Miraq KR-QS"},
        {0, SerialOf(97, 0x10000), 166, u"Kobalin RQ Hum"},  // entry 275
        {1, SerialOf(97, 0x10000), 166, u"Miraq KR-QH"},
        {0, SerialOf(97, 0x10000), 167, u"Kobalin RQ"},      // entry 258
        {0, SerialOf(97, 0x10000), 0, u"Kobalin RQ"},
        {0, SerialOf(97), 163, u"Quenne Q1 mA"},
        {0, SerialOf(97), 0, u"Quenne Q1"},
        {0, SerialOf(77, 0x5000), 0, u"Kobal K2 Pro"},
        {0, SerialOf(77, 0x4FFF), 0, u"Kobal K2"},
        {1, SerialOf(77, 0x15ABC), 0, u"Miraq KB-2P"},
    };
    for (const auto& c : cases) {
        // The mode is shared state that lasts between calls, so each row sets its own.
        SetOemMode(c.mode);
        EXPECT_EQ(OemModelName(c.serial, c.subType), c.name) << c.mode << " " << std::hex << c.serial << " " << c.subType;
    }
    for (int mode : {3, -1, 100}) {
        // Starting from mode 1 shows that an unknown mode resets the switch to 0 and does not just
        // leave the earlier mode in place.
        SetOemMode(1);
        SetOemMode(mode);
        EXPECT_EQ(OemModeNow(), 0) << mode;
    }
    // Later tests in the same process would otherwise inherit the mode.
    SetOemMode(0);
}

TEST(ModelNames, FileTextsTakeTheSubTypeFromTheBlock) {
    SetOemMode(0);
    RecordedData d;
    d.serial = SerialOf(97);
    d.modelCode = 97;
    d.rawParameters.assign(64, 0);
    // The sub-type is byte 62 of the block. Here 164 selects the V name for model 97; the special
    // block further down has the same 164 (0xA4), but bit 16 of its serial leads to the dB name.
    d.rawParameters[62] = 164;
    EXPECT_EQ(ModelNameForFile(d), u"Quenne Q1 V");
    EXPECT_EQ(OemModelName(d.serial, 0), u"Quenne Q1");  // what <base> shows
    d.rawParameters.resize(40);  // too short to hold the sub-type
    EXPECT_EQ(ModelNameForFile(d), u"Quenne Q1");

    RecordedData s = SpecialBlock();
    EXPECT_EQ(ModelNameForFile(s), u"Kobalin RQ dB");
    SetOemMode(1);
    EXPECT_EQ(ModelNameForFile(s), u"Miraq KR-QD");
    // The top four bits of this serial are 0, not 0xE, so mode 2 keeps the maker's own name.
    SetOemMode(2);
    EXPECT_EQ(ModelNameForFile(s), u"Kobalin RQ dB");
    SetOemMode(0);
}
