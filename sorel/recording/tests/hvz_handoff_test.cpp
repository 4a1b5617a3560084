/*
 * Checks how a downloaded recording becomes a file and how the time of its last reading is worked
 * out. Case tables call the time rule and the channel type rule directly. The save tests build a
 * header, a device entry and two channels of raw readings, hand them to a save function, then
 * check its result code, the optional last time and what the folder holds. The final test covers
 * the time zone values.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "sorel/recording/hvz_handoff.h"
#include "test_support.h"

using namespace sorel::recording;
using namespace sorel::recording::testing;

namespace {

// n, the number of readings read, and termHours go in as arguments; interval, start, method, mode,
// elapsed and held go into the header. Times are in seconds.
struct LastTimeCase {
    const char* what;
    int interval;
    int64_t start;
    int method, mode;
    uint32_t elapsed;
    int held, n;
    int termHours;
    int64_t expected;
};

constexpr int64_t kT = 1767225600;  // the download's start
// Lies 225600 s before kT, so a time counted forward from here (at most 60 * 499 = 29940 s) cannot
// pass for one counted back from kT.
constexpr int64_t kS = 1767000000;  // the recording's start

TEST(LastDataTime, RulesOverTheHeldTotalAt60) {
    // One hour at 60 s is 60 readings. With 500 held the time counts the held total (499 steps)
    // though 100 were read; with 50 held it counts the 30 read (29 steps). Two hours at 600 s make
    // 12 readings, and 13 held give 12 steps.
    const LastTimeCase cases[] = {
        {"never wrapped: start + (N-1) I", 60, kS, 0, 1, 30, 100, 100, 1, kS + 60 * 99},
        {"started by hand: t - E", 60, kS, 2, 1, 30, 100, 100, 1, kT - 30},
        {"endless and 8000 read: t - E", 60, kS, 1, 0, 45, 8000, 8000, 1, kT - 45},
        {"immediate without a start: t - E", 60, 0, 0, 1, 12, 50, 50, 1, kT - 12},
        {"negative start: t - E", 60, -5, 1, 1, 7, 20, 20, 1, kT - 7},
        {"endless and 8000 held: t - E", 60, kS, 1, 0, 9, 8000, 100, 1, kT - 9},
        {"last N of more: start + (total-1) I", 60, kS, 1, 1, 0, 500, 100, 1, kS + 60 * 499},
        {"fewer than the term: no skip", 60, kS, 1, 1, 0, 50, 30, 1, kS + 60 * 29},
        {"interval 0: nothing divided", 0, kS, 1, 1, 0, 10, 5, 1, kS},
        {"two hours of term", 600, kS, 1, 1, 0, 13, 10, 2, kS + 600 * 12},
    };
    for (const auto& c : cases) {
        Header64 h(c.interval, c.start, c.method, c.mode, c.elapsed, c.held);
        EXPECT_EQ(int64_t(CalcLastDataTimeSorelFamily(c.n, h.b, kT, c.termHours)), c.expected) << c.what;
    }
}

// A header's 0 or 13 gives way to the record's type; any other code, and a
// record that knows no type (0), leave the header's.
TEST(HvzHandOff, TheRecordsChannelTypesReplaceUnknownAndPlainCelsius) {
    // Each channel is decided by itself, and a code that stands on one does not depend on the
    // other.
    struct Case {
        uint8_t header[2], entry[2], want[2];
    } cases[] = {
        {{13, 0}, {13, 208}, {13, 208}},   // a temperature-humidity logger that reports 0
        {{13, 13}, {14, 208}, {14, 208}},  // Fahrenheit shown, humidity on channel 2
        {{0, 0}, {13, 13}, {13, 13}},
        {{14, 209}, {13, 208}, {14, 209}},  // the logger's own codes stand
        {{13, 0}, {0, 0}, {13, 0}},
    };
    for (const Case& c : cases) {
        DeviceEntry e;
        e.chType[0] = c.entry[0];
        e.chType[1] = c.entry[1];
        uint8_t t[2] = {c.header[0], c.header[1]};
        TakeEntryChannelTypes(t, e);
        EXPECT_EQ(t[0], c.want[0]) << int(c.header[0]) << "/" << int(c.header[1]);
        EXPECT_EQ(t[1], c.want[1]) << int(c.header[0]) << "/" << int(c.header[1]);
    }
}

TEST(HvzHandOff, WritesTheFileWholeThroughTheStream) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/a.hvz";
    DeviceEntry e = MakeEntry(kVelkan, "Room", 60);
    std::vector<uint16_t> ch1(100), ch2(100);
    for (int i = 0; i < 100; ++i) ch1[size_t(i)] = Celsius(20 + i * 0.1), ch2[size_t(i)] = Celsius(-5);
    Header64 h(60, kS, 1, 1, 0, 100);
    SaveResult r = SaveHvzFileSorelFamily(path, h.b, e, 100, ch1.data(), ch2.data(), kT, 1);
    ASSERT_EQ(r.result, 0);
    ASSERT_TRUE(r.lastReading);
    EXPECT_EQ(int64_t(*r.lastReading), kS + 60 * 99);
    const QByteArray xml = ReadAll(path);
    EXPECT_TRUE(xml.startsWith("<?xml")) << xml.left(80).constData();
    EXPECT_TRUE(xml.contains("Velk for Windows_Ver.4.30"));
    // The finished file is alone in the folder, so no working file under another name is left
    // behind.
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"a.hvz"});
}

TEST(HvzHandOff, FailureLeavesNoFileAndKeepsAnOldOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<uint16_t> ch(10, Celsius(1));
    Header64 h(60, kS, 1, 1, 0, 10);
    // A model the export does not handle: 30, and the file chosen for overwriting stays.
    const QString old = dir.path() + "/old.hvz";
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("previous");
    }
    // The serial carries 100 from bit 17 up, which the save must refuse with the old file's bytes
    // unchanged.
    DeviceEntry bad = MakeEntry((100u << 17) | 1, "X", 60);
    EXPECT_EQ(SaveHvzFileSorelFamily(old, h.b, bad, 10, ch.data(), ch.data(), kT, 1).result, 30);
    EXPECT_EQ(ReadAll(old), QByteArray("previous"));
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"old.hvz"});
    // A folder that cannot hold files: 12, nothing written.
    const QString notAFolder = dir.path() + "/plain";
    {
        // An ordinary file stands where the path needs a folder, so x.hvz cannot be created
        // beneath it.
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    DeviceEntry e = MakeEntry(kVelkan, "X", 60);
    EXPECT_EQ(SaveHvzFileSorelFamily(notAFolder + "/x.hvz", h.b, e, 10, ch.data(), ch.data(), kT, 1).result, 12);
    EXPECT_EQ(FilesIn(dir.path()), (QStringList{"old.hvz", "plain"}));
}

TEST(HvzHandOff, NewerFamilyPutsTheSerialIntoTheHeader) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    uint8_t h[128] = {};
    qx::bytes::putLe16(h, 60);
    DeviceEntry e = MakeEntry(kOmvik, "Omvik", 60);
    std::vector<uint16_t> ch(5, Celsius(3));
    SaveResult r = SaveHvzFileOmvikFamily(dir.path() + "/o.hvz", h, e, 5, ch.data(), ch.data(), kT);
    // The caller's own header must hold the serial at offset 60, little-endian, whichever result
    // came back.
    EXPECT_EQ(qx::bytes::le32(h + 60), kOmvik);
    // Two results are accepted: -100 with no last time and an empty folder, or 0 with a last time.
    if (r.result == -100) {
        EXPECT_FALSE(r.lastReading);
        EXPECT_TRUE(FilesIn(dir.path()).isEmpty());
    } else {
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.lastReading);
    }
}

TEST(QxFlTimeTest, DefaultsAndTheZoneOfTheDatabase) {
    QxFlTime t;
    EXPECT_EQ(t.GetTimeDiff(), 0);
    EXPECT_EQ(t.GetStdBias(), 0);
    EXPECT_EQ(t.GetDstBias(), 60);
    EXPECT_EQ(std::u16string(t.GetTimeZone()), u"");
    ScopedTz tz("Asia/Tokyo");
    // Preset to true so that the false expected below proves the call wrote it.
    bool dst = true;
    ASSERT_TRUE(t.FromSystemTimeZone(kT, &dst));
    // Minutes to add to local time to reach UTC: nine hours ahead gives -9 * 60. Tokyo keeps no
    // summer time, so the default 60 becomes 0.
    EXPECT_EQ(t.GetTimeDiff(), -540);
    EXPECT_EQ(t.GetDstBias(), 0);
    EXPECT_FALSE(dst);
    EXPECT_EQ(std::u16string(t.GetTimeZone()), u"Tokyo Standard Time");
}

}  // namespace
