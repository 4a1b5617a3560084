/*
 * Pins the daily summary CSV byte for byte: each case fixes a time zone or uses a temporary
 * folder, fills a logger entry and a run of raw samples, and compares the built text or the files
 * left on disk. Samples run oldest to newest and carry no times of their own; each time is counted
 * back from the last reading by the interval, then assigned to a local calendar day.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "sorel/core/textconv.h"
#include "sorel/recording/csv_report.h"
#include "test_support.h"

using namespace sorel::recording;
using namespace sorel::recording::testing;

namespace {

// Expected text is written here as UTF-8 but the report is in the ANSI code page, so literals with
// Japanese or degree signs must pass through this before a comparison.
QByteArray Ansi(const char* utf8) {
    const std::string s = WideToCodePage(QString::fromUtf8(utf8).toStdU16String(), kCodePageAnsi);
    return QByteArray(s.data(), qsizetype(s.size()));
}

// A sample with this value counts as sensor error time and stays out of the highest, lowest and
// average.
constexpr uint16_t kNoData = 0xEEEE;

TEST(CsvReport, TokyoDaysAlarmsAndAQuotedName) {
    ScopedTz tz("Asia/Tokyo");
    DeviceEntry e = MakeEntry(kVelkan, "Room, \"A\"", 600);
    e.upperEnabled[0] = 1;
    e.upperLimit[0] = Celsius(25);
    e.alarmSwitch[0] = 1;
    // These fall at 23:40, 23:50, 00:00, 00:10, 00:20 and 00:30, so midnight opens the second day.
    // Day one has one reading above 25.0, giving 10 minutes; day two averages 20, 21 and 22 and
    // has one missing reading, giving 10 minutes of sensor error.
    const uint16_t s[] = {Celsius(24), Celsius(26), kNoData, Celsius(20), Celsius(21), Celsius(22)};
    CsvInput in;
    in.entry = e;
    in.count = 6;
    in.samples = s;
    in.interval = 600;
    in.lastReading = 1767281400;  // 2026-01-02 00:30 in Tokyo
    in.startTime = 1767283200;    // 01:00
    // Line ends are mixed on purpose: the second and third lines end in a lone CR, the others in
    // CR LF.
    const QByteArray expected = Ansi(
        "Sorel Velkan Ch.1\r\n"
        "レポート作成日時: 2026/01/02 01:00:00\r"
        "\"Room, \"\"A\"\"\",(00120123),記録間隔: 10分,上限値: 25.0(°C),下限値: OFF,センサ警報: ON\r"
        "No.,日付,最大値(°C),最小値(°C),平均値(°C),上限値を超えた時間,下限値を超えた時間,センサエラーの継続時間,警報判定\r\n"
        "1,2026-01-01,26.0,24.0,25.0,0時間 10分 00秒,,0時間 00分 00秒,Alert\r\n"
        "2,2026-01-02,22.0,20.0,21.0,0時間 00分 00秒,,0時間 10分 00秒,Alert\r\n");
    EXPECT_EQ(BuildCsvText(in), expected);
}

TEST(CsvReport, BerlinAcrossTheDaylightSavingChange) {
    ScopedTz tz("Europe/Berlin");
    DeviceEntry e = MakeEntry(kVelkan, "Plain", 3600);
    // Local times are 22:00, 23:00, 00:00, 01:00, 03:00 and 04:00, as 02:00 does not exist that
    // night. Applying the summer offset throughout would move the second reading to 00:00 and into
    // the wrong day.
    const uint16_t s[] = {Celsius(1), Celsius(2), Celsius(3), Celsius(4), Celsius(5), Celsius(6)};
    CsvInput in;
    in.entry = e;
    in.count = 6;
    in.samples = s;
    in.interval = 3600;
    in.lastReading = 1774749600;  // 2026-03-29 04:00 summer time; 22:00 the day before is the first
    in.startTime = 1774750200;
    const QByteArray expected = Ansi(
        "Sorel Velkan Ch.1\r\n"
        "レポート作成日時: 2026/03/29 04:10:00\r"
        "Plain,(00120123),記録間隔:  1時間,上限値: OFF,下限値: OFF,センサ警報: OFF\r"
        "No.,日付,最大値(°C),最小値(°C),平均値(°C),上限値を超えた時間,下限値を超えた時間,センサエラーの継続時間,警報判定\r\n"
        "1,2026-03-28,2.0,1.0,1.5,,,,\r\n"
        "2,2026-03-29,6.0,3.0,4.5,,,,\r\n");
    EXPECT_EQ(BuildCsvText(in), expected);
}

TEST(CsvReport, EdgeCases) {
    ScopedTz tz("Asia/Tokyo");
    const QByteArray head = Ansi(
        "No.,日付,最大値(°C),最小値(°C),平均値(°C),上限値を超えた時間,下限値を超えた時間,センサエラーの継続時間,警報判定\r\n");
    // An interval the day table lacks: "%d秒" and only the newest day.
    {
        DeviceEntry e = MakeEntry(kVelkan, "N", 45);
        // Taken at 23:59:15, 00:00:00 and 00:00:45; the first belongs to the day before and is
        // dropped, leaving an average of 2.5.
        const uint16_t s[] = {Celsius(1), Celsius(2), Celsius(3)};
        CsvInput in{e, 3, s, 0, 1767279600, 1767279645, 45};  // newest 2026-01-02 00:00:45
        const QByteArray csv = BuildCsvText(in);
        EXPECT_TRUE(csv.contains(Ansi("記録間隔: 45秒,"))) << csv.constData();
        EXPECT_TRUE(csv.endsWith(head + Ansi("1,2026-01-02,3.0,2.0,2.5,,,,\r\n"))) << csv.constData();
    }
    // No readings: title block and column header only.
    {
        DeviceEntry e = MakeEntry(kVelkan, "N", 600);
        // Null samples are acceptable here because the count is zero.
        CsvInput in{e, 0, nullptr, 0, 1767279600, 1767279600, 600};
        EXPECT_TRUE(BuildCsvText(in).endsWith(head));
    }
    // A day of invalid readings with the sensor alarm on; Fahrenheit channel 2.
    {
        DeviceEntry e = MakeEntry(kVelkan, "N", 600);
        e.alarmSwitch[1] = 1;
        e.chType[1] = 14;
        const uint16_t s[] = {kNoData, kNoData};
        CsvInput in{e, 2, s, 1, 1767279600, 1767280200, 600};
        const QByteArray csv = BuildCsvText(in);
        EXPECT_TRUE(csv.startsWith(Ansi("Sorel Velkan Ch.2\r\n")));
        EXPECT_TRUE(csv.endsWith(Ansi("1,2026-01-02,--,--,--,,,0時間 20分 00秒,Alert\r\n"))) << csv.constData();
    }
}

TEST(CsvReport, FileBesideTheRecordedDataFileWrittenWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(CsvFilePath(dir.path() + "/x_1.hvz", 2), dir.path() + "/x_1_Report_Ch2.csv");
    DeviceEntry e = MakeEntry(kVelkan, "N", 600);
    const uint16_t s[] = {Celsius(1)};
    // The channel is zero-based in the input, while the file name and CsvFilePath count from one.
    CsvInput in{e, 1, s, 0, 1767279600, 1767279600, 600};
    EXPECT_EQ(BuildCsvReport(in, dir.path() + "/x.hvz"), 1);
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"x_Report_Ch1.csv"});
    // A missing folder makes the write fail with 0; the folder is not created and the earlier
    // report stays.
    EXPECT_EQ(BuildCsvReport(in, dir.path() + "/missing/x.hvz"), 0);
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"x_Report_Ch1.csv"});
}

}  // namespace
