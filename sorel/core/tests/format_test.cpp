/*
 * Pins the texts, codes and conversions that the formatting helpers produce, mostly with tables of
 * inputs and exact expected results. Tests that depend on local time fix the zone first, and one
 * also fakes the clock, so the results do not change with the machine or the season. Two pieces of
 * shared state take part: the date form stored in the profile and the global g_vfcMode. The tests
 * that change them set them back to 0 and false before they end.
 */
#include "sorel/core/format.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "blecom/common/model_names.h"

#include "platform/time/time.h"
#include "sorel/core/app_state.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"

namespace {

// Puts the model code above bit 16 and a fixed number below it: code 29 gives 0x003A0123.
uint32_t serialOf(int code) { return uint32_t(code) << 17 | 0x0123; }

// In a POSIX zone text the sign counts westward, so JST-9 is nine hours ahead of UTC. The zone
// must stay declared before t, because fromLocal reads the six numbers as local time when t is
// initialised.
class InTokyo : public ::testing::Test {
protected:
    qx::time::ScopedTimeZone zone{"JST-9"};
    const int64_t t = qx::time::fromLocal(2024, 3, 5, 6, 7, 8);
};

}  // namespace

TEST_F(InTokyo, DateForms) {
    // Form 7 lies past the six numbered alternatives and gives the same text as form 0.
    struct Case {
        int form;
        const char *full, *dateOnly;
    } cases[] = {
        {0, "2024-03-05 06:07:08", "2024-03-05"}, {1, "2024-3-5 06:07:08", "2024-3-5"},
        {2, "2024-Mar-5 06:07:08", "2024-Mar-5"}, {3, "3-5-2024 06:07:08", "3-5-2024"},
        {4, "Mar-5-2024 06:07:08", "Mar-5-2024"}, {5, "5-3-2024 06:07:08", "5-3-2024"},
        {6, "5-Mar-2024 06:07:08", "5-Mar-2024"}, {7, "2024-03-05 06:07:08", "2024-03-05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDateTime(t, c.form, false), c.full) << c.form;
        EXPECT_EQ(FormatDateTime(t, c.form, true), c.dateOnly) << c.form;
    }
    // A negative form takes the profile's choice.
    int form = 6;
    ProfileDateForm('w', form);
    EXPECT_EQ(FormatDateTime(t, -1, false), "5-Mar-2024 06:07:08");
    form = 0;
    ProfileDateForm('w', form);
    EXPECT_EQ(FormatDateTime(t, -1, true), "2024-03-05");
    // A negative time gives an empty text rather than a date before 1970.
    EXPECT_EQ(FormatDateTime(-1, 0, false), "");
    // December uses the last month name.
    EXPECT_EQ(FormatDateTime(qx::time::fromLocal(2023, 12, 31, 23, 59, 59), 2, true), "2023-Dec-31");
}

TEST_F(InTokyo, TimestampsAndZone) {
    std::string text = "stale";
    EXPECT_TRUE(FormatTimestamp14(t, text));
    EXPECT_EQ(text, "20240305060708");
    // A failed call also empties the text, so the earlier timestamp cannot be taken for the new
    // one.
    EXPECT_FALSE(FormatTimestamp14(-5, text));
    EXPECT_EQ(text, "");
    // Nine hours of 60 minutes, positive to the east.
    EXPECT_EQ(LocalUtcOffsetMinutes(), 540);
    EXPECT_EQ(IsDaylightSavingNow(), 0);
    // The pickers hold local date and time, so this is the way back from the fields that made t.
    EXPECT_EQ(PickersToTime(QDate(2024, 3, 5), QTime(6, 7, 8)), t);
}

TEST(DaylightSaving, FollowsTheClockAndZone) {
    // The rule text starts daylight saving on the second Sunday of March and ends it on the first
    // Sunday of November, so July and January fall on different sides.
    qx::time::ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(LocalUtcOffsetMinutes(), -300);  // standard time, whatever the season
    // The fake clock counts milliseconds, hence the factor 1000 on the seconds from fromUtc.
    qx::time::ScopedFakeTime summer(qx::time::fromUtc(2024, 7, 1, 12, 0, 0) * 1000);
    EXPECT_EQ(IsDaylightSavingNow(), 1);
    summer.fake().setWallMillis(qx::time::fromUtc(2024, 1, 10, 12, 0, 0) * 1000);
    EXPECT_EQ(IsDaylightSavingNow(), 0);
}

TEST_F(InTokyo, DataFileNamesByRule) {
    // The index is the rule. Rules 0 to 2 put the time last and rules 3 to 5 put it first; within
    // each three the other part is the name, the serial, or both.
    const char* expected[] = {
        "Room_20240305_060708.hvz",          "0000ABCD_20240305_060708.hvz",
        "Room_0000ABCD_20240305_060708.hvz", "20240305_060708_Room.hvz",
        "20240305_060708_0000ABCD.hvz",      "20240305_060708_Room_0000ABCD.hvz",
    };
    for (int rule = 0; rule < 6; ++rule) EXPECT_EQ(MakeDataFileName(rule, "Room", "0000ABCD", t), expected[rule]);
    EXPECT_EQ(MakeDataFileName(2, "name", "serial", t), "name_serial_20240305_060708.hvz");
    // A rule outside 0 to 5 gives an empty name, and so does a negative time. A caller has to test
    // for that before it joins the result to a folder.
    EXPECT_EQ(MakeDataFileName(6, "Room", "0000ABCD", t), "");
    EXPECT_EQ(MakeDataFileName(-1, "Room", "0000ABCD", t), "");
    EXPECT_EQ(MakeDataFileName(0, "Room", "0000ABCD", -1), "");
    EXPECT_EQ(MakeDataFileName(0, "温度計", "1", t), "温度計_20240305_060708.hvz");
}

TEST_F(InTokyo, ALoggersNameNeverLeavesTheDataFolder) {
    // cleanPath brings the folder into the normalised form that absolutePath returns below, since
    // the two are compared as texts.
    const QString folder = QDir::cleanPath(QDir::tempPath() + "/data");
    // The zero character is joined in as a QChar because a C string literal would end there.
    const QString hostile[] = {"../x/y", "..", "../../etc/passwd", "a\\..\\b", QString("x") + QChar(0) + "/y",
                               "/abs", ".hidden", "a:b*c?\"<>|&',;"};
    for (const QString& name : hostile) {
        // These are the rules that put the logger's name into the file name; rules 1 and 4 use the
        // serial alone.
        for (int rule : {0, 2, 3, 5}) {
            const QString file = MakeDataFileName(rule, name, "0000ABCD", t);
            SCOPED_TRACE(file.toStdString());
            EXPECT_FALSE(file.contains('/'));
            EXPECT_FALSE(file.contains('\\'));
            EXPECT_FALSE(file.contains(QChar(0)));
            EXPECT_FALSE(file.startsWith('.'));
            // The decisive check: once the joined path is resolved, the file must still lie
            // directly in the folder, whatever dots the name contained.
            EXPECT_EQ(QFileInfo(folder + "/" + file).absolutePath(), folder);
        }
    }
    // Each replaced character becomes one underscore, so the length is kept: the two leading dots
    // and the slash give the first three.
    EXPECT_EQ(MakeDataFileName(0, "../x/y", "1", t), "___x_y_20240305_060708.hvz");
    // Eleven characters follow the c, from the question mark to the slash, and each gives one
    // underscore.
    EXPECT_EQ(SafeFileNamePart("a:b*c?\"<>|&',;\\/"), "a_b_c" + QString(11, '_'));
    EXPECT_EQ(SafeFileNamePart(QString("tab\there")), "tab_here");
    // A dot inside the name stays, as do spaces and brackets; the leading dots above did not.
    EXPECT_EQ(SafeFileNamePart("v1.2 (B)"), "v1.2 (B)");
}

TEST(FixedLists, IntervalsAndJudgementTimes) {
    const int intervals[] = {1, 2, 5, 10, 15, 20, 30, 60, 120, 300, 600, 900, 1200, 1800, 3600};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(IndexToRecInterval(i), intervals[i]);
        EXPECT_EQ(RecIntervalToIndex(intervals[i]), i);
        // A listed interval gives the whole number of samples in the 86400 seconds of a day: 600
        // gives 144.
        EXPECT_EQ(SamplesPerDay(intervals[i]), 86400 / intervals[i]);
    }
    EXPECT_EQ(IndexToRecInterval(15), 0xFFFF);
    EXPECT_EQ(IndexToRecInterval(-1), 0xFFFF);
    EXPECT_EQ(RecIntervalToIndex(7), -1);
    // An interval outside the list gives 0, not the quotient 12342, and an interval of 0 is
    // answered without a division.
    EXPECT_EQ(SamplesPerDay(7), 0);
    EXPECT_EQ(SamplesPerDay(0), 0);
    // In this mode an unlisted interval gives 14, the index of 3600, instead of -1. The flag is
    // global, so it has to be false again before other tests look up an interval.
    g_vfcMode = true;
    EXPECT_EQ(RecIntervalToIndex(3600), 14);
    EXPECT_EQ(RecIntervalToIndex(7), 14);
    EXPECT_EQ(RecIntervalToIndex(60), 7);
    g_vfcMode = false;

    const int judge[] = {30, 60, 120, 300, 600, 900, 1200, 1800};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(JudgeTimeIndexToSeconds(i), judge[i]);
    // Here an index out of range gives 3600, which is also the proper value of index 8.
    EXPECT_EQ(JudgeTimeIndexToSeconds(8), 3600);
    EXPECT_EQ(JudgeTimeIndexToSeconds(-1), 3600);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(JudgeTimeSecondsToIndex(judge[i]), i);
    EXPECT_EQ(JudgeTimeSecondsToIndex(3600), 8);
    EXPECT_EQ(JudgeTimeSecondsToIndex(30), 0);
    // An unlisted time gives 0, the same as 30 seconds does, so the result does not tell the two
    // apart.
    EXPECT_EQ(JudgeTimeSecondsToIndex(31), 0);
}

TEST(FixedLists, UploadIntervalTexts) {
    // Numbers of one digit carry a leading space so that the texts line up. Zero reads OFF, and a
    // time outside the list, negative ones included, reads as a dash.
    const std::pair<int, const char*> cases[] = {
        {0, "OFF"},        {60, " 1分"},      {120, " 2分"},     {300, " 5分"},     {600, "10分"},
        {900, "15分"},     {1200, "20分"},    {1800, "30分"},    {3600, " 1時間"},  {7200, " 2時間"},
        {10800, " 3時間"}, {14400, " 4時間"}, {21600, " 6時間"}, {43200, "12時間"}, {86400, "24時間"},
        {45, "-"},         {-60, "-"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(UploadIntervalText(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(Parsing, IPv4Texts) {
    // The first part lands in the top byte and each part keeps its low eight bits: 300 is 0x12C
    // and leaves 0x2C, -1 leaves 0xFF. Reading a part stops at the first character that is no
    // digit, so 1e20 counts as 1. A fifth part is ignored, and a text without a dot gives 0.
    const std::pair<const char*, uint32_t> cases[] = {
        {"192.168.1.10", 0xC0A8010A}, {"1.2.3.4.5", 0x01020304}, {"10.0.0", 0x0A000000},
        {"300.1.1.1", 0x2C010101},    {"a.b.c.d", 0},            {"", 0},
        {"12345", 0},                 {" 7 .8.9.10", 0x0708090A}, {"1e20.1.1.1", 0x00010101},
        {"-1.0.0.1", 0xFF000001},
    };
    for (const auto& [text, address] : cases) EXPECT_EQ(ParseIPv4(text), address) << text;
}

TEST(Parsing, DecimalTexts) {
    // The third value counts the digits on both sides of the point, a leading zero included, but
    // no sign or blank: 0.25 has three and -7.125 has four.
    const std::tuple<const char*, double, int> accepted[] = {
        {"-1.5", -1.5, 2}, {".5", 0.5, 1},   {"-.5", -0.5, 1}, {" 12 ", 12, 2},
        {"+3", 3, 1},      {"0.25", 0.25, 3}, {"  -7.125", -7.125, 4},
    };
    for (const auto& [text, value, digits] : accepted) {
        double v = 99;
        int d = 99;
        EXPECT_TRUE(ParseDecimalText(v, d, text)) << text;
        EXPECT_DOUBLE_EQ(v, value) << text;
        EXPECT_EQ(d, digits) << text;
    }
    // A point needs a digit after it but none before it, so "5." fails where ".5" passes. Blanks
    // may surround the number but not split it. Exponents, hex and a decimal comma are refused.
    for (const char* text : {"1.5.6", "1 2", "5.", "+-1", "", " ", "-", ".", "1-", "- 1", "1e3", "0x10", "1,5", "--1"}) {
        double v = 99;
        int d = 99;
        EXPECT_FALSE(ParseDecimalText(v, d, text)) << text;
        // The outputs keep their 99 on failure, so a caller's earlier value survives bad input.
        EXPECT_EQ(v, 99);
        EXPECT_EQ(d, 99);
    }
}

TEST(Parsing, BitsAndPcInfo) {
    EXPECT_EQ(ByteToBitString(5), "00000101");
    EXPECT_EQ(ByteToBitString(0), "00000000");
    EXPECT_EQ(ByteToBitString(0x80), "10000000");
    EXPECT_EQ(ByteToBitString(0xFF), "11111111");

    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    const std::string info = GetPcInfoText();
    EXPECT_NE(info.find(std::string("System Type:") + u.machine + "\r\n"), std::string::npos) << info;
    EXPECT_NE(info.find(std::string("Build Number:") + u.release + "\r\n"), std::string::npos) << info;
    // The last line ends in CR LF too, so more lines can be appended directly.
    EXPECT_EQ(info.substr(info.size() - 2), "\r\n");
}

TEST(PcInfo, LongValuesAreCutOnACharacterBoundary) {
    std::string maker;
    for (int i = 0; i < 50; ++i) maker += "株";  // three bytes each in UTF-8
    // The empty build number must drop its whole line, label included.
    const std::string text = PcInfoLines({{"OS Name:", "Debian"}, {"Build Number:", ""}, {"System Manufacturer:", maker}});
    // 42 whole characters are 126 bytes; a 43rd would need 129.
    EXPECT_EQ(text, "OS Name:Debian\r\nSystem Manufacturer:" + maker.substr(0, 126) + "\r\n");
}

TEST(CalibrationTexts, LinesAndDifferences) {
    // The result is the second value minus the first, rounded to three decimals.
    EXPECT_DOUBLE_EQ(RoundedDifference(20.0, 20.1234), 0.123);
    double slope = 7, intercept = 7;
    // The arguments are both x values, then both y values: (21 - 1) / (10 - 0) is the slope 2, and
    // the line meets x = 0 at 1.
    EXPECT_TRUE(TwoPointLine(0, 10, 1, 21, slope, intercept));
    EXPECT_DOUBLE_EQ(slope, 2.0);
    EXPECT_DOUBLE_EQ(intercept, 1.0);
    intercept = 7;
    // Equal y values would make a flat line that cannot be inverted. The call fails after storing
    // slope 0 and leaves the intercept alone.
    EXPECT_FALSE(TwoPointLine(0, 10, 5, 5, slope, intercept));
    EXPECT_DOUBLE_EQ(slope, 0.0);
    EXPECT_DOUBLE_EQ(intercept, 7.0);
    slope = 7;
    // With equal x values there is no slope to divide out, so neither output is written.
    EXPECT_FALSE(TwoPointLine(3, 3, 1, 2, slope, intercept));
    EXPECT_DOUBLE_EQ(slope, 7.0);

    EXPECT_EQ(FormatAdjustmentLine(1000, 500, 0), " (y= 1.000x+0.500)");
    EXPECT_EQ(FormatAdjustmentLine(-1500, -250, 0), " (y=-1.500x-0.250)");
    // Slope and intercept come in thousandths. Unit 1 scales the intercept by 9/5, as for a
    // difference in Fahrenheit: 500 becomes 900 and prints as 0.900. The slope stays as it is.
    EXPECT_EQ(FormatAdjustmentLine(1000, 500, 1), " (y= 1.000x+0.900)");
    EXPECT_EQ(FormatAdjustmentLine(1234, 0, 2), " (y= 1.234x+0.000)");
}

TEST(ModelFamilies, PredicatesByCode) {
    // The first five flags and the last three are two independent groupings: each of the fifteen
    // known codes has one flag set in either group. The last three rows are codes that belong to
    // neither.
    struct Row {
        int code;
        bool sorel, pimra, galvo, omvik, liskar, velkan, velkis, velkor;
    } rows[] = {
        {9, 1, 0, 0, 0, 0, 1, 0, 0},  {10, 1, 0, 0, 0, 0, 0, 1, 0}, {13, 1, 0, 0, 0, 0, 0, 0, 1},
        {11, 0, 1, 0, 0, 0, 1, 0, 0}, {12, 0, 1, 0, 0, 0, 0, 1, 0}, {14, 0, 1, 0, 0, 0, 0, 0, 1},
        {26, 0, 0, 1, 0, 0, 1, 0, 0}, {27, 0, 0, 1, 0, 0, 0, 1, 0}, {28, 0, 0, 1, 0, 0, 0, 0, 1},
        {29, 0, 0, 0, 1, 0, 1, 0, 0}, {30, 0, 0, 0, 1, 0, 0, 1, 0}, {31, 0, 0, 0, 1, 0, 0, 0, 1},
        {85, 0, 0, 0, 0, 1, 1, 0, 0}, {86, 0, 0, 0, 0, 1, 0, 1, 0}, {87, 0, 0, 0, 0, 1, 0, 0, 1},
        {1, 0, 0, 0, 0, 0, 0, 0, 0},  {88, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        // The second serial also sets bit 16 and the top three bits, which must not change the
        // family.
        for (uint32_t serial : {serialOf(r.code), serialOf(r.code) | 0xE0010000u}) {
            SCOPED_TRACE(testing::Message() << r.code << " serial " << std::hex << serial);
            EXPECT_EQ(IsSorelModel(serial), r.sorel);
            EXPECT_EQ(IsPimraModel(serial), r.pimra);
            EXPECT_EQ(IsGalvoModel(serial), r.galvo);
            EXPECT_EQ(IsOmvikModel(serial), r.omvik);
            EXPECT_EQ(IsLiskarDevice(serial), r.liskar);
            EXPECT_EQ(IsVelkanModel(serial), r.velkan);
            EXPECT_EQ(IsVelkisModel(serial), r.velkis);
            EXPECT_EQ(IsVelkorModel(serial), r.velkor);
        }
    }
}

TEST(ModelFamilies, ModelTexts) {
    const std::pair<int, int> texts[] = {{9, 2051},  {10, 2052}, {11, 2084}, {12, 2085}, {13, 2086},
                                         {14, 2088}, {26, 2061}, {27, 2063}, {28, 2087}, {29, 2089},
                                         {30, 2093}, {31, 2094}, {85, 2178}, {86, 2179}, {87, 2198}};
    for (const auto& [code, id] : texts) {
        // Checked first, because two empty texts would compare equal and hide a missing string.
        EXPECT_FALSE(LoadResString(id).isEmpty()) << id;
        EXPECT_EQ(ModelTextOfSerial(serialOf(code)), LoadResString(id)) << code;
    }
    EXPECT_EQ(ModelTextOfSerial(serialOf(1)), "----");
    EXPECT_EQ(ModelTextOfSerial(serialOf(88)), "----");
}

TEST(ModelFamilies, SubTypesAndSerialsFromCodes) {
    // s97 and s258 differ in bit 16 alone, yet count as different models.
    const uint32_t s21 = 21u << 17, s97 = 97u << 17, s258 = 97u << 17 | 0x10000;
    // The second argument picks the sub-type within a range: 177 to 181 give 260 to 264 for code
    // 21. Just past the range, 182 leaves the plain code.
    EXPECT_EQ(RefineModelCode(s21, 177), 260);
    EXPECT_EQ(RefineModelCode(s21, 181), 264);
    EXPECT_EQ(RefineModelCode(s21, 182), 21);
    EXPECT_EQ(RefineModelCode(s97, 161), 265);
    EXPECT_EQ(RefineModelCode(s97, 165), 269);
    EXPECT_EQ(RefineModelCode(s97, 166), 97);
    EXPECT_EQ(RefineModelCode(s258, 161), 270);
    // Code 258 has six sub-types where 97 has five, so 166 is still refined here.
    EXPECT_EQ(RefineModelCode(s258, 166), 275);
    EXPECT_EQ(RefineModelCode(s258, 167), 258);
    EXPECT_EQ(RefineModelCode(serialOf(29), 177), 29);

    for (int code : {1, 9, 29, 31, 85, 87, 81, 97, 99, 63, 127, 257, 258, 259, 276})
        EXPECT_EQ(modelCodeFromSerial(MakeSerialFromModelCode(code)), code) << code;
    EXPECT_EQ(MakeSerialFromModelCode(29), 29u << 17);
    EXPECT_EQ(MakeSerialFromModelCode(257), 81u << 17 | 0x10000);
    // Codes from 260 on share the serial of their base model. The sub-type is lost in the serial,
    // so these do not survive a round trip as the codes above do.
    for (int code = 260; code <= 264; ++code) EXPECT_EQ(MakeSerialFromModelCode(code), 21u << 17) << code;
    for (int code = 265; code <= 269; ++code) EXPECT_EQ(MakeSerialFromModelCode(code), 97u << 17) << code;
    for (int code = 270; code <= 275; ++code) EXPECT_EQ(MakeSerialFromModelCode(code), 97u << 17 | 0x10000) << code;
}

TEST(ModelFamilies, EntryQuestions) {
    DeviceEntry e;
    for (int code : {29, 31, 85, 87}) {
        e.serial = serialOf(code);
        EXPECT_TRUE(IsWarnJudgeFixedZero(e)) << code;
        e.warnFlags[1] = 1;
        EXPECT_FALSE(IsWarnJudgeFixedZero(e)) << code;
        // The entry is reused, so the flag must be clear for the next code, and for the loop
        // below, where the false answers must come from the code alone.
        e.warnFlags[1] = 0;
    }
    for (int code : {30, 86, 9}) {
        e.serial = serialOf(code);
        EXPECT_FALSE(IsWarnJudgeFixedZero(e)) << code;
    }

    std::vector<DeviceEntry> list(2);
    list[0].serial = 1;
    list[1].serial = 2;
    list[1].isBle = 1;
    EXPECT_FALSE(IsBleEntry(1, list));
    EXPECT_TRUE(IsBleEntry(2, list));
    // A serial that is not in the list counts as not BLE.
    EXPECT_FALSE(IsBleEntry(3, list));
}

TEST(ModelFamilies, RegistrationCodes) {
    EXPECT_EQ(MakeRegistrationCode(0x003A0001), "28909086");
    // Both ends of the range are included: even serial 0 has to fill eight decimal digits.
    for (uint32_t serial : {0u, 1u, 0x003A0001u, 0xE03AFFFFu, 0xFFFFFFFFu}) {
        const std::string code = MakeRegistrationCode(serial);
        EXPECT_EQ(code.size(), 8u);
        EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(MakeRegistrationCode(serial), code);
    }
    EXPECT_NE(MakeRegistrationCode(0x003A0001), MakeRegistrationCode(0x003A0002));
}
