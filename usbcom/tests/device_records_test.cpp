// The byte layouts of recording, measurement and identity, against the bytes
// the logger expects, and the collector that splits downloaded readings.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes/bytes.h"
#include "usbcom/src/download.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/identity_records.h"
#include "usbcom/src/measurement_records.h"
#include "usbcom/src/recording_records.h"

using namespace qx::usbcom;
using qx::bytes::hex;

namespace {

// N comes from the record itself, so a comparison with hexOf covers the whole array and also fails
// when the record has the wrong length.
template <size_t N>
std::string hexOf(const std::array<uint8_t, N>& a) {
    return hex(a.data(), a.size());
}

TEST(CodePair, PacksAndDecodesAsTheLoggerDoes) {
    // The expected values fit a sum cut to one byte, where a first code of 0 adds 255 and a second
    // code of 2 adds 0x20: (0, 2) gives 255 + 32 = 287, stored as 31.
    struct Case {
        int first, second, packed;
    } cases[] = {
        {1, 1, 0x00}, {6, 6, 0xAA}, {2, 3, 0x42},
        {0, 1, 255},  // no pair: not stored
        {0, 2, 31},   // stored, although it decodes to other codes
        {1, 0, 240},  {7, 7, (255 + 240) & 0xFF},
    };
    for (const auto& c : cases) EXPECT_EQ(PackCodePair(c.first, c.second), c.packed) << c.first << "," << c.second;

    // The low nibble gives the first code and the high nibble the second: 0x42 has 2 below, read
    // as 2, and 4 above, read as 3. Nibbles C and F read as 0. So 31 (0x1F) comes back as (0, 1),
    // not the (0, 2) that packed to it.
    struct Decode {
        uint8_t byte, first, second;
    } decodes[] = {{0x42, 2, 3}, {0xC0, 1, 0}, {0xAA, 6, 6}, {0x00, 1, 1}, {0x1F, 0, 1}, {0xFB, 6, 0}};
    for (const auto& d : decodes) {
        EXPECT_EQ(pairFirstCode(d.byte), d.first) << int(d.byte);
        EXPECT_EQ(pairSecondCode(d.byte), d.second) << int(d.byte);
    }
}

TEST(CodePair, TableStoresMarkerOnlyWithAPair) {
    VendorRecordingTable t;
    t.setCodePair(2, 3);
    auto b = t.encode();
    EXPECT_EQ(b[50], 0x42);
    EXPECT_EQ(qx::bytes::le16(&b[52]), 0xEF10);
    // The same table is reused on purpose: the pair without a stored form must also clear the byte
    // and the marker left by (2, 3), not just skip writing them.
    t.setCodePair(0, 1);
    b = t.encode();
    EXPECT_EQ(b[50], 0);
    EXPECT_EQ(qx::bytes::le16(&b[52]), 0);
    t.setCodePair(0, 2);
    EXPECT_EQ(t.encode()[50], 31);
}

// Each field has distinct bytes, so a swapped or shifted field shows in the dump. startTime sits
// unaligned at offset 19, after the F0 at 18, which no assignment here sets. Calibration starts at
// 34, low byte first: 0x3412 goes out as 12 34.
TEST(RecordingTable, EncodesEveryFieldAtItsOffset) {
    VendorRecordingTable t;
    t.interval = 0x0102;
    t.startTime = 0x1122334455667788ull;
    t.byteA = 0xA1;
    t.byteB = 0xB2;
    t.calibration = {0x3412, 0x7856, 0xBC9A, 0xF0DE};
    t.recStart = 1;
    t.recordMode = 0x80;
    t.byteC = 0xC3;
    t.startSec = 0x0A0B0C0D;
    EXPECT_EQ(hexOf(t.encode()),
              "02 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 88 77 66 55 44 33 22 11 00 00 00 00 00 "
              "A1 B2 12 34 56 78 9A BC DE F0 01 80 00 00 00 00 C3 00 00 00 00 00 00 00 00 00 0D 0C 0B 0A 00 00");
    VendorRecordingTable back = VendorRecordingTable::read(t.encode().data());
    EXPECT_EQ(back.startTime, t.startTime);
    EXPECT_EQ(back.calibration, t.calibration);
    EXPECT_EQ(back.startSec, t.startSec);
}

TEST(RecordingHeader, SerialHeaderKeepsOnlyItsFields) {
    SerialRecordingHeader h;
    h.interval = 600;
    h.lcdDsp = 0x21;
    // The low byte is zero, so in the dump startTime begins one byte before the visible 21, at
    // offset 18.
    h.startTime = 0x65432100;
    h.startSec = 5;
    h.ch1Sensor = 2;
    h.ch2Sensor = 3;
    h.recStart = 1;
    h.recordMode = 0xFF;  // only bit 7 goes out
    auto b = h.encode();
    EXPECT_EQ(hex(b.data(), 42),
              "58 02 00 21 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 21 43 65 05 00 00 00 00 00 00 00 00 00 "
              "02 03 00 00 00 00 00 00 01 80");
    EXPECT_TRUE(std::all_of(b.begin() + 42, b.end(), [](uint8_t x) { return x == 0; }));
}

// The two counts differ in unit as well as place: the serial header holds readings, 32 bits at
// 112, the vendor header bytes, 16 bits at 58. At four bytes a reading, 400 there means 100
// readings.
TEST(DownloadHeaders, CountsAreReadWhereTheHostLooks) {
    std::array<uint8_t, 128> serialHeader{};
    qx::bytes::putLe32(&serialHeader[112], 257);
    EXPECT_EQ(serialHeaderReadings(serialHeader.data()), 257u);
    std::array<uint8_t, 64> vendorHeader{};
    qx::bytes::putLe16(&vendorHeader[58], 400);
    EXPECT_EQ(vendorHeaderByteCount(vendorHeader.data()), 400);
}

TEST(Warnings, AllFlagsSetGive0x2FAndTheFieldsSitInOrder) {
    // Five flags give 0x2F because they occupy bits 0 to 3 and bit 5; bit 4 stays clear. In the
    // next call only 3 and 5 are odd, which leaves two bits, 0x22.
    EXPECT_EQ(WarningSettings::packModeBits(1, 1, 1, 1, 1), 0x2F);
    EXPECT_EQ(WarningSettings::packModeBits(3, 2, 0, 5, 4), 0x22);  // lowest bit of each
    WarningSettings w;
    w.modeBits = 0x2F;
    w.channelBits = 0x15;
    w.ch1JudgeTime = 0x0102;
    w.ch1LowerLimit = 0x0304;
    w.ch1UpperLimit = 0x0506;
    w.ch2JudgeTime = 0x0708;
    w.ch2LowerLimit = 0x090A;
    w.ch2UpperLimit = 0x0B0C;
    // Two zero bytes follow each judge time, so the channel 1 lower limit starts at offset 6. That
    // is why a reply of 4 bytes, read below, leaves it 0.
    EXPECT_EQ(hexOf(w.encode()), "2F 15 02 01 00 00 04 03 06 05 08 07 00 00 0A 09 0C 0B");
    auto back = WarningSettings::read(w.encode().data(), 18);
    EXPECT_EQ(back.ch2UpperLimit, 0x0B0C);
    EXPECT_EQ(WarningSettings::read(w.encode().data(), 4).ch1LowerLimit, 0);  // short reply: the rest is 0
}

TEST(AlarmLimits, PatchKeepsTheBytesItDoesNotOwn) {
    std::array<uint8_t, 64> block;
    // The filler makes untouched bytes visible: patch writes byte 0 and bytes 2 to 13, and must
    // leave byte 1 and everything from 14 on as it was.
    block.fill(0xEE);
    AlarmLimits{0x3F, 0x0201, 0x0403, 0x0605, 0x0807, 0x0A09, 0x0C0B}.patch(block.data());
    EXPECT_EQ(hex(block.data(), 16), "3F EE 01 02 03 04 05 06 07 08 09 0A 0B 0C EE EE");
    EXPECT_EQ(block[26], 0xEE);
    EXPECT_EQ(AlarmLimits::read(block.data()).ch2JudgeTime, 0x0C0B);
}

TEST(Calibration, BothFormsCarryTheWordsLowByteFirst) {
    EXPECT_EQ(hexOf(calibrationBytes({0x0102, 0x0304, 0x0506, 0x0708})), "02 01 04 03 06 05 08 07");
    EXPECT_EQ(hexOf(serialCalibrationData(0x11223344, {1, 2, 3, 0xFFFF})),
              "44 33 22 11 01 00 02 00 03 00 FF FF");
}

TEST(MaxMinTimer, RecordIsBcdWithTheConstantTwo) {
    EXPECT_EQ(hexOf(MaxMinTimer{1, 23, 59, 5}.encode()), "01 02 05 59 23 00");
    // An enable of 7 goes out as 1, so the record carries a flag and not the caller's number.
    EXPECT_EQ(hexOf(MaxMinTimer{7, 0, 0, 0}.encode()), "01 02 00 00 00 00");
    // Time runs seconds, minutes, hours, in BCD: 0x45 is 45 seconds, not 69.
    const uint8_t rec[6] = {1, 2, 0x45, 0x30, 0x19, 0};
    MaxMinTimer t = MaxMinTimer::read(rec);
    EXPECT_EQ(t.enable, 1);
    EXPECT_EQ(t.hour, 19);
    EXPECT_EQ(t.min, 30);
    EXPECT_EQ(t.sec, 45);
}

TEST(FirmwareRevision, TextBecomesHundredthsWhateverTheLocale) {
    // "0.29" catches plain truncation, as 0.29 * 100 is slightly below 29 in binary floating
    // point. "-1.0" fits adding a half and then truncating: -99.5 becomes -99, which is 65437 in
    // 16 bits.
    struct Case {
        const char* text;
        uint16_t value;
    } cases[] = {{"1.05", 105}, {"2.10", 210}, {"0.29", 29}, {"12.3", 1230}, {"abcd", 0}, {"1\0" "99", 100},
                 {"inf ", 0},    {"9e99", 0},    {"nan ", 0},   {"-1.0", 65437}};
    const char* had = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string the earlier one returned.
    std::string saved = had ? had : "C";
    // A decimal-comma locale must not turn "1.05" into 1.
    bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // The explicit length of 4 keeps the text behind the embedded NUL in the view; the expected
    // 100 shows that parsing stops at the NUL.
    for (const auto& c : cases) EXPECT_EQ(firmwareRevision(std::string_view(c.text, 4)), c.value) << c.text;
    // The locale belongs to the whole process, so it is restored before the skip below can leave
    // the test.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!comma) GTEST_SKIP() << "no decimal-comma locale on this machine; checked in the C locale only";
}

TEST(TimeZone, SignExtensionDependsOnTheRoad) {
    auto rec = timeZoneRecord(-540, 1, -60);
    EXPECT_EQ(hexOf(rec), "E4 FD 01 00 C4 FF");
    TimeZone serial = readTimeZone(rec.data(), true);
    TimeZone vendor = readTimeZone(rec.data(), false);
    EXPECT_EQ(serial.timeDiff, -540);
    EXPECT_EQ(serial.dayLightVal, -60);
    EXPECT_EQ(vendor.timeDiff, -540);
    // The same bytes C4 FF read as -60 on the serial road but stay 65476 here, while timeDiff is
    // signed on both.
    EXPECT_EQ(vendor.dayLightVal, 0xFFC4);
}

TEST(Clock, FieldRanges) {
    EXPECT_TRUE(clockFieldsValid(12, 31, 23, 59, 59));
    EXPECT_TRUE(clockFieldsValid(1, 1, 0, 0, 0));
    for (auto [m, d, h, mi, s] : std::vector<std::array<int, 5>>{
             {13, 1, 0, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 32, 0, 0, 0}, {1, 1, 24, 0, 0},
             {1, 1, 0, 60, 0}, {1, 1, 0, 0, 60}, {1, 1, -1, 0, 0}})
        EXPECT_FALSE(clockFieldsValid(m, d, h, mi, s)) << m << " " << d << " " << h << " " << mi << " " << s;
    // 261 is sent as its low byte, 5, a valid month.
    EXPECT_TRUE(clockFieldsValid(256 + 5, 1, 0, 0, 0));  // compared as the byte sent
}

TEST(Names, SerialFieldsAreCutAtACharacterBoundary) {
    // 9 three-byte characters are 27 bytes: the 26-byte field keeps 8 of them.
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "\x8A\xBF";  // one CP932 character
    NameTexts t{nine.c_str(), "group", nullptr, "ch2"};
    auto d = serialNameData(t);
    EXPECT_EQ(d[23], 0xA2);  // last byte of the eighth UTF-8 character
    EXPECT_EQ(d[24], 0);
    EXPECT_EQ(d[25], 0);
    // The first field is 26 bytes wide; the later names start at 26, 42 and 58.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[26]), 5), "group");
    EXPECT_EQ(d[42], 0);  // null text: empty
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[58]), 3), "ch2");
}

TEST(Names, VendorAnsiNamesLongerThanTheFieldSendSixteenBytes) {
    NameTexts t{"ABCDEFGHIJKLMNOPQRST", "", "", ""};
    auto p = vendorNamePacket(t, false);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data()), 16), "ABCDEFGHIJKLMNOP");
    // The name fills its 16 bytes without a terminator, and the seventeenth letter must not spill
    // into the byte after them.
    EXPECT_EQ(p[16], 0);
    // A double-byte character across the end is left out whole.
    std::string cut = std::string(15, 'x') + "\x8A\xBF";
    auto q = vendorNamePacket({cut.c_str(), "", "", ""}, false);
    EXPECT_EQ(q[14], 'x');
    EXPECT_EQ(q[15], 0);
}

TEST(Sntp, RecordIsEnableAndNamePadded) {
    auto r = sntpRecord(1, "ntp.example");
    EXPECT_EQ(hex(r.data(), 14), "01 00 6E 74 70 2E 65 78 61 6D 70 6C 65 00");
    // The name starts at offset 2, so 62 letters end exactly at byte 63.
    auto full = sntpRecord(0, std::string(62, 'a'));
    EXPECT_EQ(full[63], 'a');  // 62 bytes fill the field, no terminator
}

// ---- the collector of downloaded readings ----

std::vector<uint8_t> readingBytes(size_t n) {
    std::vector<uint8_t> b(4 * n);
    for (size_t i = 0; i < n; ++i) {
        qx::bytes::putLe16(&b[4 * i], uint16_t(i));
        // The high bit marks channel 2, so swapped channels or a shifted split cannot pass
        // unnoticed.
        qx::bytes::putLe16(&b[4 * i + 2], uint16_t(0x8000 + i));
    }
    return b;
}

TEST(ReadingCollector, SplitsTheSameWhateverThePieces) {
    const auto bytes = readingBytes(40);
    // Sizes 1, 3 and 7 cut through words and readings, which forces the collector to carry partial
    // readings between calls; 1024 exceeds the 160 bytes and delivers all at once.
    for (size_t piece : {1, 3, 4, 7, 64, 1024}) {
        ReadingCollector c(bytes.size());
        for (size_t at = 0; at < bytes.size(); at += piece) c.append(&bytes[at], std::min(piece, bytes.size() - at));
        RecordedReadings r = std::move(c).take(40);
        ASSERT_EQ(r.size(), 40u) << piece;
        for (size_t i = 0; i < 40; ++i) {
            EXPECT_EQ(r.ch1[i], i) << piece;
            EXPECT_EQ(r.ch2[i], 0x8000 + i) << piece;
        }
    }
}

TEST(ReadingCollector, NeverTakesMoreThanItsLimit) {
    const auto bytes = readingBytes(10);
    ReadingCollector c(18);  // four readings and two bytes
    EXPECT_EQ(c.append(bytes.data(), 16), 16u);
    // Of 24 bytes offered only 2 fit under the limit of 18. They fill the room but make no whole
    // reading, so the count stays at 4.
    EXPECT_EQ(c.append(bytes.data() + 16, 24), 2u);
    EXPECT_EQ(c.room(), 0u);
    EXPECT_EQ(c.readingsHeld(), 4u);
}

TEST(ReadingCollector, CountPastTheDataIsAnErrorNotAnOverrun) {
    const auto bytes = readingBytes(10);
    // Builds a fresh collector for each call, since keepReadings is handed a temporary it can use
    // up.
    auto collect = [&] {
        ReadingCollector c(bytes.size());
        c.append(bytes.data(), bytes.size());
        return c;
    };
    // The second argument counts bytes: 40 is all 10 readings, and 23 gives 5 with 3 bytes over.
    EXPECT_EQ(keepReadings(collect(), 40).size(), 10u);
    EXPECT_EQ(keepReadings(collect(), 23).size(), 5u);  // an incomplete reading is dropped
    EXPECT_EQ(keepReadings(collect(), 0).size(), 0u);
    try {
        keepReadings(collect(), 44);
        // Reached only when nothing was thrown; without it a silently accepted count would pass
        // the test.
        FAIL() << "a count past the data was accepted";
    } catch (const ComError& e) {
        EXPECT_EQ(e.code(), USBCOM_ERR_SIZE);
    }
}

}  // namespace
