// The adjustment without a logger: the worked examples and limits, the
// history block, the adjustment file and the adjustment log.
#include "sorel/diagnostics/adjust/adjustment.h"
#include "sorel/diagnostics/adjust/adjustment_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "platform/time/time.h"
#include "sorel/core/resources.h"

using namespace sorel::adjust;

namespace {

// The values are, in order, the tick, the mode, then before and after of point 1 and of point 2.
// Mode 0 leaves the second point empty; two() sets mode 1.
ChannelInput one(const char* before, const char* after) { return {true, 0, before, after, "", ""}; }
ChannelInput two(const char* b1, const char* a1, const char* b2, const char* a2) { return {true, 1, b1, a1, b2, a2}; }

}  // namespace

// Takes each case through ValidateInputs and then Compose, as the dialog does. Gains and offsets
// are in thousandths, the points p0 and p1 in tenths, so 25.4 is 254.
TEST(Adjustment, WorkedExamplesComposeAsTheLoggerExpects) {
    struct Case {
        const char* what;
        ChannelInput ch1;
        bool fahrenheit;
        uint8_t type1;
        int16_t gain1, offset1;  // the logger's correction of channel 1
        int16_t sentGain, sentOffset;
        int16_t p0, p1;
    };
    // On gain 1100 and offset 200, slope 0.99 and shift 0.5 give 1100 x 0.99 = 1089 and 200 x 0.99
    // + 500 = 698. In Fahrenheit the offset still goes out in Celsius: one degree of difference is
    // 5/9, or 0.5556, hence 556.
    const Case cases[] = {
        {"one point", one("25.0", "25.4"), false, 13, 1000, 0, 1000, 400, 250, 254},
        {"two points", two("0.0", "0.5", "50.0", "50.0"), false, 13, 1000, 0, 990, 500, 0, 5},
        {"two points on an adjusted logger", two("0.0", "0.5", "50.0", "50.0"), false, 13, 1100, 200, 1089, 698, 0, 5},
        // (0.2 x 1 + 0.4) x 1000 on gain 1100 x 1: the logger's gain stays.
        {"one point on an adjusted logger", one("25.0", "25.4"), false, 13, 1100, 200, 1100, 600, 250, 254},
        {"Fahrenheit", one("77.0", "78.0"), true, 14, 1000, 0, 1000, 556, 770, 780},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Inputs in{c.ch1, ChannelInput{}};
        const uint8_t types[2] = {c.type1, 13};
        const Validation v = ValidateInputs(in, c.fahrenheit, types);
        ASSERT_TRUE(v.ok);
        EXPECT_EQ(v.points[0][0], c.p0);
        EXPECT_EQ(v.points[0][1], c.p1);
        // Channel 2 is not ticked and gets values far from the defaults 1000 and 0, so a channel
        // that was reset or recomputed by mistake would show.
        const int16_t gain[2] = {c.gain1, 1234};
        const int16_t offset[2] = {c.offset1, -77};
        const Composition comp = Compose(v.lines, in, gain, offset);
        EXPECT_EQ(comp.failedChannel, 0);
        EXPECT_EQ(comp.sent.gain[0], c.sentGain);
        EXPECT_EQ(comp.sent.offset[0], c.sentOffset);
        // The channel not adjusted goes back exactly as the logger has it.
        EXPECT_EQ(comp.sent.gain[1], 1234);
        EXPECT_EQ(comp.sent.offset[1], -77);
        EXPECT_EQ(comp.sent.totalGain[1], 1234);
    }
    // One point gives slope 1 and only a shift. Plain 25.4 - 25.0 in doubles misses 0.4 by more
    // than EXPECT_DOUBLE_EQ allows, so the shift has to be formed from tenths or rounded.
    Inputs in{one("25.0", "25.4"), ChannelInput{}};
    const uint8_t types[2] = {13, 13};
    const auto v = ValidateInputs(in, false, types);
    EXPECT_DOUBLE_EQ(v.lines[0].a, 1);
    EXPECT_DOUBLE_EQ(v.lines[0].b, 0.4);
}

// The slope must be above 0 and at most 2, the shift from -30 to 30 with both ends allowed. The
// cases sit on each limit and one thousandth beyond it, except at 0, which is itself refused.
TEST(Adjustment, LimitsOfGainAndOffset) {
    struct Case {
        double a, b;
        int failed, textId;
    };
    const Case cases[] = {
        {2.0, 0, 0, 0},     {2.001, 0, 1, 2281}, {0.0, 0, 1, 2281},    {1, -30, 0, 0},
        {1, 30, 0, 0},      {1, -30.001, 1, 2299}, {1, 30.001, 1, 2299},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        ChannelInput adjusted;
        adjusted.adjust = true;
        // Compose is handed finished lines, so the input texts can stay empty and only the tick
        // matters.
        Inputs in{adjusted, ChannelInput{}};
        std::array<Line, 2> lines{Line{c.a, c.b}, Line{}};
        const int16_t gain[2] = {1000, 1000}, offset[2] = {0, 0};
        const Composition comp = Compose(lines, in, gain, offset);
        EXPECT_EQ(comp.failedChannel, c.failed);
        EXPECT_EQ(comp.limitTextId, c.textId);
        // The message has to name the channel and the range that was broken: text 2281 belongs to
        // the gain, 2299 to the offset.
        if (c.failed) {
            const uint8_t types[2] = {13, 13};
            const QString m = LimitMessage(comp, lines, types);
            EXPECT_TRUE(m.startsWith("Ch.1\n\n")) << m.toStdString();
            EXPECT_TRUE(m.contains(c.textId == 2281 ? "0より大、2以下" : "-30以上、30以下")) << m.toStdString();
        }
    }
}

// Text 2280 stands for a field that is not a plain decimal number, 2297 for two points that give
// no usable line. The focus is the id of the field to correct.
TEST(Adjustment, InputsThatAreRefused) {
    const uint8_t types[2] = {13, 13};
    struct Case {
        Inputs in;
        int textId, focus;
    };
    // Equal before values would divide by zero and equal after values give slope 0; each points to
    // the first field of its pair. In the case with 0.01 the slope is 0.0001, less than a
    // thousandth, and no single field is to blame.
    const Case cases[] = {
        {Inputs{one("1e3", "1"), ChannelInput{}}, 2280, 1065},
        {Inputs{one("1", "+-1"), ChannelInput{}}, 2280, 1078},
        {Inputs{one("1.2.3", "1"), ChannelInput{}}, 2280, 1065},
        {Inputs{one("1.", "1"), ChannelInput{}}, 2280, 1065},
        {Inputs{one("1 2", "1"), ChannelInput{}}, 2280, 1065},
        {Inputs{one("", "1"), ChannelInput{}}, 2280, 1065},
        {Inputs{ChannelInput{}, two("10.0", "1", "10.0", "2")}, 2297, 1089},
        {Inputs{ChannelInput{}, two("1", "5.0", "2", "5.0")}, 2297, 1090},
        {Inputs{two("0", "0", "100", "0.01"), ChannelInput{}}, 2297, 0},  // the slope rounds to 0
        {Inputs{two("1", "1", "x", "2"), ChannelInput{}}, 2280, 1082},
    };
    for (const Case& c : cases) {
        const Validation v = ValidateInputs(c.in, false, types);
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.textId, c.textId);
        EXPECT_EQ(v.focusId, c.focus);
    }
    // Spaces around a number and a leading plus are accepted: 2 - (-1.5) gives the shift 3.5.
    const Validation ok = ValidateInputs(Inputs{one("  -1.5 ", " +2"), ChannelInput{}}, false, types);
    EXPECT_TRUE(ok.ok);
    EXPECT_DOUBLE_EQ(ok.lines[0].b, 3.5);
    // A channel whose box is clear is not looked at.
    EXPECT_TRUE(ValidateInputs(Inputs{ChannelInput{false, 0, "x", "y", "", ""}, ChannelInput{}}, false, types).ok);
}

// A full history has times 100 to 103. Adding one record drops the oldest, so 101 moves to the
// front and the new record comes last.
TEST(Adjustment, HistoryKeepsTheNewestFour) {
    Records full{};
    for (int i = 0; i < 4; ++i) full[size_t(i)] = {uint8_t(1 + i % 2), 1, uint32_t(100 + i), int16_t(i), 0, 0, 0, 0};
    CalibrationRecord reset{0, kReset, 999, 0, 0, 0, 0, 1};
    HistoryBlock b = ComposeHistory(full, true, &reset, nullptr, 1234, 1234);
    Records r = ParseHistory(b);
    EXPECT_EQ(r[0].time, 101u);
    EXPECT_EQ(r[3], reset);
    // A reset sets both totals to 1000, whatever is passed in; here that was 1234.
    EXPECT_EQ(HistoryTotalGain(b, 0), 1000.0);
    EXPECT_EQ(HistoryTotalGain(b, 1), 1000.0);
    EXPECT_EQ(AdjustmentsSinceReset(r), (std::array<int, 2>{0, 0}));

    Records two{};
    two[0] = {1, 1, 5, 250, 254, 0, 0, 0};
    CalibrationRecord a{1, 2, 6, 0, 5, 500, 500, 0}, c{2, 1, 6, 100, 101, 0, 0, 0};
    b = ComposeHistory(two, false, &a, &c, 990.0, 1000.0);
    r = ParseHistory(b);
    // One old record and two new ones make three, channel 1 before channel 2. Channel 1 then
    // counts two adjustments and channel 2 one.
    EXPECT_EQ(LeadingPresentCount(r), 3);
    EXPECT_EQ(r[1], a);
    EXPECT_EQ(r[2], c);
    EXPECT_EQ(HistoryTotalGain(b, 0), 990.0);
    EXPECT_EQ(AdjustmentsSinceReset(r), (std::array<int, 2>{2, 1}));
    // The record bytes at their offsets.
    EXPECT_EQ(b[15 + 0], 1);
    EXPECT_EQ(b[15 + 1], 2);
    // A record takes 15 bytes, so the second starts at 15. Channel, kind, a four-byte time and two
    // two-byte values come before this one, at offset 10. 500 is 0x01F4, stored low byte first.
    EXPECT_EQ(b[15 + 10], 0xF4);  // before2 500
    EXPECT_EQ(b[15 + 11], 0x01);
    for (int i = 76; i < 80; ++i) EXPECT_EQ(b[size_t(i)], 0);
}

TEST(Adjustment, HistoryListRows) {
    // Rows show local time, so the zone is fixed to make the expected text the same on every
    // machine.
    qx::time::ScopedTimeZone zone("UTC");
    Records r{};
    r[0] = {1, 1, 1714979289, 250, 254, 0, 0, 0};
    r[1] = {2, 2, 1714979289, 0, 5, 500, 500, 1};
    // A reset record belongs to no channel: number 0 becomes an empty cell, and so do its values.
    r[2] = {0, 3, 1714979289, 0, 0, 0, 0, 0};
    const HistoryList h = MakeHistoryList(0, r, true, 0);
    ASSERT_EQ(h.rows.size(), 3u);
    EXPECT_EQ(h.titles[1], "日時");
    EXPECT_EQ(h.rows[0], (QStringList{"1", "2024-05-06 07:08:09", "1", "１点で調整", "25.0 --> 25.4 (°C)"}));
    // Channel 2 of a humidity logger shows no unit.
    EXPECT_EQ(h.rows[1][4], "0.0 --> 0.5 / 50.0 --> 50.0");
    EXPECT_EQ(h.rows[2], (QStringList{"3", "2024-05-06 07:08:09", "", "初期化しました", ""}));
    // A negative result replaces the rows by one wide column with a message, even though records
    // are passed in. -8 has its own text; -1 gets the general one.
    const HistoryList failed = MakeHistoryList(-8, r, false, 0);
    EXPECT_EQ(failed.widths, std::vector<int>{360});
    EXPECT_EQ(failed.rows[0][0], "センサ未接続のため、アジャストメント履歴の取得に失敗しました。");
    EXPECT_EQ(MakeHistoryList(-1, r, false, 0).rows[0][0], "アジャストメント履歴の取得に失敗しました。");
}

// The header takes 17 bytes and each channel 40, together 97. Within a channel the flag is at 0,
// the mode at 4, and texts take 8 bytes each; after 1 lies at 24, not directly behind before 1.
TEST(AdjustmentFile, ImageOfTheInputs) {
    Inputs in{one("25.0", "25.4"), ChannelInput{}};
    const auto image = AdjustmentFileImage(in);
    ASSERT_EQ(image.size(), 97u);
    std::vector<uint8_t> expected(97, 0);
    std::memcpy(expected.data(), "SOREL-Adjustment\n", 17);
    expected[17] = 1;                                   // flag 1, mode 0
    std::memcpy(&expected[17 + 8], "25.0", 4);         // before 1
    std::memcpy(&expected[17 + 24], "25.4", 4);        // after 1
    EXPECT_EQ(image, expected);
    EXPECT_EQ(ParseAdjustmentFile(image), in);
    // Extra bytes are ignored.
    auto longer = image;
    longer.insert(longer.end(), {1, 2, 3});
    EXPECT_EQ(ParseAdjustmentFile(longer), in);
}

TEST(AdjustmentFile, BadFilesAreRefused) {
    const auto good = AdjustmentFileImage(Inputs{two("1", "2", "3", "4"), one("5", "6")});
    // The unchanged file must parse first, so that each refusal below can only come from the one
    // change made to it. The second channel's record starts at 17 + 40 = 57.
    ASSERT_TRUE(ParseAdjustmentFile(good));
    auto with = [&](size_t at, uint8_t v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    const std::vector<std::vector<uint8_t>> bad = {
        {good.begin(), good.begin() + 16},   // shorter than the header
        {good.begin(), good.begin() + 96},   // a record cut short
        with(0, 's'),                        // wrong header
        with(17, 2),                         // flag 2
        with(17 + 4, 7),                     // mode 7
        with(57 + 4 + 3, 0x80),              // mode with a high byte
        [&] { auto b = good; std::memset(&b[17 + 8], 'x', 8); return b; }(),  // text without its zero
        with(17 + 8, 0x81),                  // a lead byte without its trail byte
    };
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(ParseAdjustmentFile(bad[i])) << "case " << i;
}

TEST(AdjustmentLog, LinesOfOneAdjustment) {
    qx::time::ScopedTimeZone zone("UTC");
    // The serial is printed in decimal: 86 x 131072 + 5 = 11272197.
    LogContext context{"\x83\x8D\x83K\x81[", (86u << 17) | 5, false, 0};  // "ロガー" in the code page
    CalibrationRecord ch2{2, 1, 1714979289, 250, 254, 0, 0, 0};
    auto lines = AdjustmentLogLines(context, false, nullptr, &ch2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "2024-05-06 07:08:09, \x83\x8D\x83K\x81[, 11272197, Ch.2, \x82P\x93_\x95\xE2\x90\xB3, 25.0-->25.4, C\r\n");
    // The last field is the record's own unit flag. It is 1 here while the context says Celsius,
    // and the line ends in F, so the record decides.
    CalibrationRecord ch1{1, 2, 1714979289, 0, 5, 500, 500, 1};
    lines = AdjustmentLogLines(context, false, &ch1, &ch2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(", Ch.1, \x82Q\x93_\x95\xE2\x90\xB3, 0.0-->0.5, 50.0-->50.0, F\r\n"), std::string::npos);

    // The serial is printed as a signed 32-bit number, so 0x80000001 comes out as -2147483647. A
    // reset gives one line for both channels.
    context.serial = 0x80000001u;
    context.fahrenheit = true;
    CalibrationRecord reset{0, 3, 1714979289, 0, 0, 0, 0, 1};
    lines = AdjustmentLogLines(context, true, &reset, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(", -2147483647, Ch.Temp/Humi, \x8F\x89\x8A\xFA\x89\xBB, F\r\n"), std::string::npos) << lines[0];
}

TEST(AdjustmentLog, AppendsWholeAndReportsALockedFile) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/Adjustment.LOG";
    ASSERT_EQ(AppendAdjustmentLog(path, {"a\r\n", "b\r\n"}), 0);
    ASSERT_EQ(AppendAdjustmentLog(path, {"c\r\n"}), 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("a\r\nb\r\nc\r\n"));
    f.close();

    // Another holder of the lock: a separate opening of the file, as another program has.
    const int other = ::open(QFile::encodeName(path).constData(), O_RDWR);
    ASSERT_GE(other, 0);
    // flock belongs to the opening of the file, not to the process, so this lock also blocks the
    // function under test in the same program.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    // A locked file gives 11 and nothing is written: the size stays at three lines of 3 bytes, 9
    // in all.
    EXPECT_EQ(AppendAdjustmentLog(path, {"d\r\n"}), 11);
    ::close(other);
    EXPECT_EQ(QFileInfo(path).size(), 9);
    // Only the file itself can be created; a missing folder gives 2.
    EXPECT_EQ(AppendAdjustmentLog(dir.path() + "/missing/Adjustment.LOG", {"x"}), 2);
    EXPECT_EQ(FileErrorCause(EACCES), 5);
    EXPECT_EQ(FileErrorCause(ENOSPC), 13);
    EXPECT_EQ(FileErrorCause(EIO), 1);
}
