// The operation log's slot rules, thresholds and decoders, the report's value
// texts, the text file's bytes and names, and the decoder dump.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <functional>
#include <unistd.h>

#include "platform/bytes/bytes.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/chtype.h"
#include "sorel/core/format.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/resources.h"
#include "sorel/core/textconv.h"
#include "sorel/diagnostics/error_log.h"
#include "sorel/diagnostics/log_commands.h"
#include "sorel/diagnostics/settings_report.h"

using namespace sorel::diagnostics;

namespace {

// Only the model code matters to these tests: Serial(12) is 0x10181234, with 12 << 17 as 0x180000.
constexpr uint32_t Serial(int code) { return 0x10000000u | (uint32_t(code) << 17) | 0x1234; }

// An image of the log memory as the parsers get it. A record takes six bytes: a little-endian time
// in four, then category and code. A new block has every slot empty, and the cases then fill the
// slots they need.
struct Block {
    std::vector<uint8_t> b = std::vector<uint8_t>(kLogBlockBytes, 0);
    Block() { for (size_t i = 0; i < kLogRecordCount; ++i) Empty(i); }
    // Overwrites the time only. A slot that was filled before keeps its category and code, so a
    // parser has to recognise an empty slot by its time.
    void Empty(size_t slot) { qx::bytes::putLe32(b.data() + 6 * slot, kEmptySlot); }
    // Slot s gets time base + s, category 6, code s & 0xFF.
    void Put(size_t slot, uint32_t time) {
        // Slot 300 gets the code 300 & 0xFF = 44, so above slot 255 the code alone no longer tells
        // the slot.
        qx::bytes::putLe32(b.data() + 6 * slot, time);
        b[6 * slot + 4] = 6;
        b[6 * slot + 5] = uint8_t(slot);
    }
    // Both ends are included, and the times rise with the slot number.
    void Fill(size_t from, size_t to, uint32_t base = 1600000000) {
        for (size_t s = from; s <= to; ++s) Put(s, base + uint32_t(s));
    }
};

// Turns entries back into slot numbers. Code 44 with time 1600000300 lies 300 above the base, so
// 256 is added and the slot is 300 again. This holds for blocks filled with the default base and
// for slots below 512.
std::vector<size_t> Slots(const std::vector<OperationLogEntry>& list) {
    std::vector<size_t> out;
    for (const auto& e : list) out.push_back(e.code + (e.time - 1600000000 >= 256 ? 256 : 0));
    return out;
}
// The upper end is included, as in Block::Fill.
std::vector<size_t> Range(size_t from, size_t to) {
    std::vector<size_t> v;
    for (size_t s = from; s <= to; ++s) v.push_back(s);
    return v;
}
// Appends the lists in argument order by folding over the comma operator; the first one is taken
// by value and serves as the result.
template <class... R>
std::vector<size_t> Cat(std::vector<size_t> a, R... rest) {
    (a.insert(a.end(), rest.begin(), rest.end()), ...);
    return a;
}

struct SlotCase {
    const char* name;
    std::function<void(Block&)> make;
    bool ring;
    std::vector<size_t> expected;  // slots, in list order
};

// A ring starts after its last single empty slot: with gaps at 50 and 200 the list runs from 201
// to 339 and then from 0 to 199, leaving out 50. A longer run of empty slots, such as everything
// after slot 99, is no wrap point and the list starts at slot 0. The plain log merely skips its
// empty slots.
TEST(OperationLogRules, SlotPatterns) {
    const std::vector<SlotCase> cases = {
        {"two gaps after 0-99", [](Block& b) { b.Fill(0, 99); }, true, Range(0, 99)},
        {"gap at 100", [](Block& b) { b.Fill(0, 339); b.Empty(100); }, true, Cat(Range(101, 339), Range(0, 99))},
        {"slot 0 empty", [](Block& b) { b.Fill(1, 339); }, true, Range(1, 339)},
        {"no gap", [](Block& b) { b.Fill(0, 339); }, true, Range(0, 339)},
        {"all empty", [](Block&) {}, true, {}},
        {"last single gap counts", [](Block& b) { b.Fill(0, 339); b.Empty(50); b.Empty(200); },
         true, Cat(Range(201, 339), Range(0, 49), Range(51, 199))},
        {"plain with gaps", [](Block& b) { b.Fill(0, 339); b.Empty(3); b.Empty(4); b.Empty(300); },
         false, Cat(Range(0, 2), Range(5, 299), Range(301, 339))},
    };
    for (const auto& c : cases) {
        // A fresh block for each case, so the slots filled by one do not reach the next.
        Block b;
        c.make(b);
        const auto list = c.ring ? ParseRingLog(b.b.data()) : ParsePlainLog(b.b.data());
        EXPECT_EQ(Slots(list), c.expected) << c.name;
    }
}

TEST(OperationLogRules, PlainSortIsStableByTime) {
    Block b;
    b.Put(0, 1500000300);
    b.Put(1, 1500000100);
    b.Put(2, 1500000200);
    b.Put(3, 1500000100);  // same time as slot 1: stays after it
    // The times give the order slot 1, slot 3, slot 2, slot 0. Put stores the slot number as the
    // code, so the codes tell which of the two equal times came first.
    const auto list = ParsePlainLog(b.b.data());
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].code, 1);
    EXPECT_EQ(list[1].code, 3);
    EXPECT_EQ(list[2].code, 2);
    EXPECT_EQ(list[3].code, 0);
}

TEST(OperationLogRules, FirstTimeEndingInFFFFStillListsARing) {
    Block b;
    // Stored in little-endian order this time begins with the bytes FF FF, just as an empty first
    // slot does. It is also far older than the limits of the window, yet both entries are counted,
    // because the age filter is applied later, in RowsOf.
    b.Put(0, 0x1234FFFF);
    b.Put(1, 0x12350000);
    // A ring family, and any logger over Bluetooth, walks the ring.
    EXPECT_EQ(ParseLogBlock(b.b.data(), Serial(30), false).size(), 2u);
    // The same model code gives two entries over Bluetooth and none over USB, so the transport
    // decides along with the family.
    EXPECT_EQ(ParseLogBlock(b.b.data(), Serial(12), true).size(), 2u);
    // The plain families keep the shortcut.
    EXPECT_TRUE(ParseLogBlock(b.b.data(), Serial(12), false).empty());
}

// The limits are inclusive: 1230735600, midnight of 1 January 2009 in Tokyo, is listed and the
// second before it is not. For the Omvik and Liskar the limit is 915116400, ten years earlier. The
// pairs sit directly on either side so that a comparison off by one would show.
TEST(OperationLogRules, FamilyThresholds) {
    struct Case {
        int code;
        bool ble;
        uint32_t time;
        bool listed;
    } cases[] = {
        {12, false, 1230735599, false}, {12, false, 1230735600, true},  // Sorel
        {29, false, 1230735599, true},  {29, false, 915116399, false},  // Omvik
        {86, false, 915116400, true},                                  // Liskar
        {27, true, 1230735599, false},  {27, true, 1230735600, true},  // Galvo over Bluetooth
    };
    for (const auto& c : cases) {
        DeviceEntry e;
        e.serial = Serial(c.code);
        e.isBle = c.ble ? 1 : 0;
        const CErrorLog log(e);
        // RowsOf works on entries that are passed in, so the filter can be tested without a
        // logger.
        const auto rows = log.RowsOf({{c.time, 6, 0}});
        EXPECT_EQ(rows.size(), c.listed ? 1u : 0u) << c.code << " " << c.time;
    }
}

TEST(OperationLogRules, RowCellsAreLocalTimeAndDecodedTexts) {
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    DeviceEntry e;
    e.serial = Serial(86);
    const CErrorLog log(e);
    // A row has four cells: local time, category, code and action. Midnight UTC becomes 09:00 in
    // Tokyo.
    const auto rows = log.RowsOf({{1709596800, 6, 3}});  // 2024-03-05 00:00 UTC
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (QStringList{"2024-03-05 09:00:00", "06-SYSTEM", "03-UNPLUG", LoadResString(194)}));
}

// ---- decoders ----

struct DecoderCase {
    // The action is checked by text number: the literal, if there is one, comes first, followed by
    // action1 and action2, where 0 stands for no text.
    int model;
    uint8_t category, code;
    const char* codeText;
    int action1, action2;
    const char* literal;
};

// In category 8 the low half of the code picks the name and the high half changes the action: 0x51
// and 0xA1 are both n1-LINK but give texts 150 and 155. In category 6 the model counts too, as
// code 3 is UNPLUG on an 86 and BAT_SLP on a 27. An unknown code is usually its hex number with a
// dash, but some give an empty text.
TEST(OperationLogDecoders, Table) {
    const DecoderCase cases[] = {
        {12, 0, 80, "", 0, 0, nullptr},
        {12, 8, 0x50, "n0-POWER", 126, 0, nullptr},
        {12, 8, 0xA1, "n1-LINK", 155, 0, nullptr},
        {12, 8, 0x51, "n1-LINK", 150, 0, nullptr},
        {12, 8, 0xAB, "AB-", 0, 0, nullptr},
        {12, 8, 0xB6, "n6-TCP", 137, 0, nullptr},
        {12, 8, 0x66, "n6-TCP", 152, 0, nullptr},
        {12, 0, 9, "09-", 0, 0, nullptr},
        {12, 8, 77, "4D-", 0, 0, nullptr},
        {12, 0, 38, "26-WSERR", 116, 139, nullptr},
        {12, 0, 41, "29-CA_ERR", 190, 0, nullptr},
        {12, 9, 78, "", 0, 0, nullptr},
        {12, 9, 77, "4D-F_RESET", 160, 0, nullptr},
        {12, 4, 1, "01-", 0, 0, nullptr},
        {12, 2, 0, "00-", 0, 0, "00-"},
        {12, 2, 9, "09-", 0, 0, nullptr},
        {12, 2, 7, "07-PSAVE-START", 140, 0, nullptr},
        {86, 6, 3, "03-UNPLUG", 194, 0, nullptr},
        {27, 6, 3, "03-BAT_SLP", 131, 0, nullptr},
        {29, 6, 1, "01-BAT_LO", 192, 0, nullptr},
        {9, 6, 1, "01-BAT_LO", 129, 0, nullptr},
        {29, 6, 4, "04-OUTTMP", 195, 0, nullptr},
        {11, 6, 4, "04-W5500", 147, 0, nullptr},
        {12, 6, 6, "06-", 0, 0, nullptr},
        {12, 6, 193, "C1-", 0, 0, nullptr},
        {12, 6, 0xC0, "C0-TEST_UPLOAD", 132, 0, nullptr},
    };
    for (const auto& c : cases) {
        DeviceEntry e;
        e.serial = Serial(c.model);
        const CErrorLog log(e);
        EXPECT_EQ(log.GetCodeText(c.category, c.code), QString::fromLatin1(c.codeText))
            << int(c.category) << "/" << int(c.code);
        QString expected = c.literal ? QString::fromLatin1(c.literal) : QString();
        if (c.action1) expected += LoadResString(c.action1);
        if (c.action2) expected += LoadResString(c.action2);
        EXPECT_EQ(log.GetActionText(c.category, c.code), expected) << int(c.category) << "/" << int(c.code);
        // A number absent from the table would give an empty text on both sides and the comparison
        // above would still pass, so the expected text must not be empty.
        if (c.action1) {
            EXPECT_FALSE(expected.isEmpty()) << "text " << c.action1 << " is in the table";
        }
    }
    EXPECT_EQ(CategoryText(7), "07-");
    EXPECT_EQ(CategoryText(0), "00-W-LAN");
    EXPECT_EQ(CategoryText(9), "09-USER");
    EXPECT_EQ(CategoryText(0xAB), "AB-");
    // The two tables differ in both directions: type 3 is known to the general one and unknown to
    // the Omvik one, and type 10 the other way round.
    EXPECT_EQ(SensorTypeText(3), "(T)");
    EXPECT_EQ(SensorTypeTextOmvik(3), "-");
    EXPECT_EQ(SensorTypeTextOmvik(10), "(E)");
    EXPECT_EQ(SensorTypeText(10), "-");
}

// ---- report texts ----

TEST(SettingsReportTexts, FormattingExamples) {
    EXPECT_EQ(FirmwareText(0), "-");
    // The last two digits are the minor version: 1234 becomes 12 and 34.
    EXPECT_EQ(FirmwareText(1234), "12.34");
    EXPECT_EQ(IntervalText(45), "45秒");
    EXPECT_EQ(IntervalText(120), "2分");
    // Minutes and seconds are both shown only when both are present; 45 and 120 above give a
    // single unit.
    EXPECT_EQ(IntervalText(90), "1分 30秒");
    EXPECT_EQ(JudgementText(30), "30秒");
    EXPECT_EQ(JudgementText(60), "1分");
    EXPECT_EQ(JudgementText(300), "5分");
    EXPECT_EQ(JudgementText(3600), "1時間");
    // With security 1, which the report names WEP, the length counts hex digits, two to a
    // character, so 26 gives 13 asterisks. The other types use the length as it is, with a limit
    // of 64 and a dash for 0.
    EXPECT_EQ(PasswordText(1, 26), QString(13, u'*'));
    EXPECT_EQ(PasswordText(2, 10), QString(10, u'*'));
    EXPECT_EQ(PasswordText(2, 0), "-");
    EXPECT_EQ(PasswordText(2, 90), QString(64, u'*'));
    // 23:30 is minute 1410; adding 540 gives 1950, and taking off a day of 1440 leaves 510, which
    // is 08:30.
    EXPECT_EQ(ResetText(1, 23, 30, 540, TimeZoneLabelOfMinutes(540)), "ON 08:30 (UTC +09:00)");
    // The shift can also cross midnight backwards: 120 - 300 is -180, and adding 1440 gives 1260,
    // which is 21:00.
    EXPECT_EQ(ResetText(1, 2, 0, -300, TimeZoneLabelOfMinutes(-300)), "ON 21:00 (UTC -5:00)");
    EXPECT_EQ(ResetText(0, 2, 0, -300, TimeZoneLabelOfMinutes(-300)), "OFF");
    // 1320 + 540 wraps to 420, which is 07:00, and 360 + 540 is 900, which is 15:00.
    EXPECT_EQ(PauseText(1320, 360, 540, TimeZoneLabelOfMinutes(540)), "ON 07:00～15:00 (UTC +09:00)");
    // The top bit of the start value switches the pause off, whatever minutes are stored below it.
    EXPECT_EQ(PauseText(0x8000 | 1320, 360, 540, TimeZoneLabelOfMinutes(540)), "OFF");
    // The hour has no leading zero in a negative label, unlike +09:00, and the half hour must
    // survive the sign: 570 minutes are 9 hours and 30.
    EXPECT_EQ(TimeZoneLabelOfMinutes(-570), "(UTC -9:30)");
    EXPECT_EQ(DestinationText(QStringLiteral("https://cloud.velk.example/velk/device/")), LoadResString(32827));
    EXPECT_EQ(DestinationText(QStringLiteral("https://global.velk.example/dev-sorel-1.php")), LoadResString(32828));
    // A destination that is not one of the known services is shown as it was entered.
    EXPECT_EQ(DestinationText(QStringLiteral("http://10.0.0.5/in")), "http://10.0.0.5/in");
    EXPECT_EQ(BatteryText(4), "あり");
    EXPECT_EQ(BatteryText(9), "電池残量が不明です");
}

// ---- the text file ----

TEST(LogTextFile, FixtureBytes) {
    const std::vector<LogRow> rows = {{"2024-03-05 09:00:00", "06-SYSTEM", "03-UNPLUG", "ロ"},
                                      {"2024-03-05 10:00:00", "02-EVENT", "01-UPLOAD", "x"}};
    // The order in the file is system information, settings, an empty line, the log heading and
    // then the rows.
    const QString text = ComposeLogFile(QStringLiteral("SYS\r\n"), QStringLiteral("SET\r\n"),
                                        TimeZoneLabelOfMinutes(540), rows);
    const QByteArray bytes = text.toUtf8();
    EXPECT_TRUE(bytes.startsWith("SYS\r\nSET\r\n\r\n#######   "));
    EXPECT_TRUE(bytes.contains("\xE6\x97\xA5\xE6\x99\x82(UTC +09:00)\t"));  // 日時(UTC +09:00)
    EXPECT_TRUE(bytes.contains("03-UNPLUG\t\xE3\x83\xAD\r\n2024-03-05 10:00:00"));  // ロ as E3 83 AD
    // Rows are separated by CRLF and the last one has none after it.
    EXPECT_TRUE(bytes.endsWith("01-UPLOAD\tx"));

    const QString system = SystemInfoSection();
    EXPECT_TRUE(system.startsWith(QStringLiteral("####### システム情報 #######\r\n\r\n")));
    EXPECT_TRUE(system.endsWith(QStringLiteral("アプリケーション:Velk for Windows Ver.4.30\r\n\r\n")));
    // The last line is taken with section(..., -1); the failure row has a single cell, so no tab
    // follows it.
    EXPECT_EQ(ComposeLogFile({}, {}, {}, {{ReadFailureRow(-5)}}).section(QStringLiteral("\r\n"), -1),
              QStringLiteral("通信に失敗しました。(-5)"));
}

// The date in the name is the local day. The serial is printed in upper-case hex without leading
// zeros, so 0x00012345 becomes 12345, and a slash in the device name becomes an underscore.
TEST(LogTextFile, DefaultNames) {
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    struct Case {
        const char* name;
        uint32_t serial;
        int64_t when;
        const char* expected;
    } cases[] = {
        {"ABC", 0xABC1234, 1709614800, "Log_ABC_ABC1234_20240305.txt"},
        {"Room1", 0x3A001234, 1714953600, "Log_Room1_3A001234_20240506.txt"},
        {"Z", 0x00012345, 1714953600, "Log_Z_12345_20240506.txt"},
        {"a/b", 0x1, 1714953600, "Log_a_b_1_20240506.txt"},
    };
    for (const auto& c : cases) {
        DeviceEntry e;
        e.serial = c.serial;
        std::strncpy(e.deviceName, c.name, sizeof e.deviceName - 1);
        EXPECT_EQ(DefaultLogFileName(e, c.when), QString::fromLatin1(c.expected));
    }
}

TEST(LogTextFile, FailedWriteLeavesAnOldFileIntact) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/old.txt";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // Without write permission on the folder no file can be created or renamed in it, which makes
    // the write fail before the old file is touched.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Root is not bound by permission bits, so under root the write would succeed and the result
    // cannot be checked.
    if (::geteuid() != 0) {
        EXPECT_FALSE(WriteTextFileWhole(path, QStringLiteral("new")));
    }
    // The permission has to be given back, or QTemporaryDir could not delete the file when the
    // test ends.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    if (::geteuid() != 0) {
        EXPECT_EQ(f.readAll(), "old");
    }
    // A folder that does not exist is an error and is not created.
    EXPECT_FALSE(WriteTextFileWhole(dir.path() + "/missing/x.txt", QStringLiteral("new")));
    EXPECT_FALSE(QFile::exists(dir.path() + "/missing/x.txt"));
}

// ---- the dump ----

TEST(DecoderDump, FifteenFilesWhoseRowsAreTheDecoders) {
    QTemporaryDir dir;
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    // A single answer is enough, because a dump without errors shows just the closing message.
    host.answerMessageBox(qx::ui::IDOK);
    WriteDecoderDump(dir.path());
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.text, "success");
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 15);
    // Three models whose decoders differ, so a dump made with the wrong model's texts would be
    // noticed.
    for (int code : {9, 29, 86}) {
        DeviceEntry e;
        e.serial = MakeSerialFromModelCode(code);
        const CErrorLog log(e);
        const QString text = DumpTextOf(code);
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        // The count is one title line, one heading line and 256 * 256 = 65536 pairs of category
        // and code.
        ASSERT_EQ(lines.size(), 65539) << code;  // 65538 lines and the empty rest after the last CRLF
        EXPECT_TRUE(lines[0].endsWith(QString::asprintf("\t%08X", e.serial)));
        EXPECT_EQ(lines[1], QStringLiteral("ID\tパラメータ１\tパラメータ２\t動作内容"));
        for (int c : {0, 2, 6, 8, 9, 200})
            for (int k : {0, 3, 77, 0x51, 0xA1, 255})
                EXPECT_EQ(lines[2 + c * 256 + k],
                          QString::asprintf("%02X-%02X\t", c, k) + log.GetCategoryText(uint8_t(c)) + u'\t' +
                              log.GetCodeText(uint8_t(c), uint8_t(k)) + u'\t' + log.GetActionText(uint8_t(c), uint8_t(k)));
    }
    // The files hold the dump in the ANSI code page.
    for (int code : {9, 86}) {
        // The file is named after the model, with characters that a file name cannot hold
        // replaced.
        QFile f(dir.path() + "/" + SafeFileNamePart(QString::fromStdU16String(
                                        ModelNameOfSerialW(MakeSerialFromModelCode(code), 0, false))) + ".txt");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        const QByteArray bytes = f.readAll();
        // Converting the bytes back must give the same text, which shows that no character was
        // lost in the code page.
        EXPECT_EQ(QString::fromStdU16String(CodePageStringToWide(bytes.toStdString(), kCodePageAnsi)), DumpTextOf(code));
        EXPECT_TRUE(bytes.contains("\x83\x70\x83\x89\x83\x81"));  // パラメ in CP932
    }
    EXPECT_TRUE(DumpTextOf(29).contains(QStringLiteral("06-03\t06-SYSTEM\t03-UNPLUG")));
    EXPECT_TRUE(DumpTextOf(9).contains(QStringLiteral("06-03\t06-SYSTEM\t03-BAT_SLP")));
}

TEST(DecoderDump, UnwritableFolderReportsEachFileThenSuccess) {
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    const QString folder = QStringLiteral("/nonexistent/qx-dump");
    // One answer more than there are models: fifteen for the failed files and one for the closing
    // message.
    for (size_t i = 0; i <= DumpModelCodes().size(); ++i) host.answerMessageBox(qx::ui::IDOK);
    WriteDecoderDump(folder);
    const auto& boxes = host.messageBoxes();
    ASSERT_EQ(boxes.size(), 16u);
    for (size_t i = 0; i < 15; ++i) {
        // Each warning names the file that failed by its full path, on the line after the error
        // text.
        EXPECT_TRUE(boxes[i].request.text.startsWith("file open error\n" + folder + "/")) << boxes[i].request.text.toStdString();
        EXPECT_EQ(boxes[i].request.flags & qx::ui::MB_ICONMASK, qx::ui::MB_ICONWARNING);
    }
    EXPECT_EQ(boxes[15].request.text, "success");
}

}  // namespace

namespace {

// The reads of a logger as a script: each answer is fixed, each read counted.
class ScriptedReads : public ReportReads {
public:
    // The names are stored in call order, so the test can check the sequence of the reads as well
    // as their number.
    std::vector<std::string> calls;
    // The third number is the one the report shows as the BLV version, 415 as 4.15.
    RomRevision GetRomRevision() override { calls.push_back("rom"); return {100, 200, 415}; }
    QString GetBleSettingsText() override { calls.push_back("ble"); return "X"; }
    int GetRecordingState() override { calls.push_back("rec"); return 2; }
    // Minus 300 minutes is UTC -5:00, and the 1 turns summer time on.
    TimeInfo GetTimeInfo() override { calls.push_back("time"); return {-300, 1, 0}; }
    // With 0 as the first value the report names the built-in service for time synchronisation, so
    // the server name must not appear.
    SntpInfo GetSntpInfo() override { calls.push_back("sntp"); return {0, "unused"}; }
    UploadSchedule GetUploadSchedule() override { calls.push_back("sched"); return {}; }
    int GetDestinationKind() override { calls.push_back("kind"); return 0; }
    CertState GetRootCertificateTable() override { calls.push_back("root"); return {}; }
    CertState GetCertificate(int, int) override { calls.push_back("cert"); return {}; }
    WiredLan GetWiredLan() override { calls.push_back("lan"); return {}; }
    // Each slot covers another branch: slot 1 is WEP with 26 digits, slot 2 an enterprise type
    // that asks for a user name and has no password line, slot 3 is open and the only one with a
    // proxy.
    WifiSlot GetWifi(int n) override {
        calls.push_back("wifi" + std::to_string(n));
        WifiSlot w;
        w.enabled = n == 1;
        w.ssid = QStringLiteral("ap%1").arg(n);
        w.security = n == 1 ? 1 : n == 2 ? 4 : 0;
        w.passwordLength = n == 1 ? 26 : 0;
        w.lan = {1, "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", n == 3 ? 1 : 0};
        return w;
    }
    QString GetUserName(int n) override { calls.push_back("user" + std::to_string(n)); return {}; }
    Proxy GetProxy(int n) override { calls.push_back("proxy" + std::to_string(n)); return {"10.1.1.1", 3128}; }
};

}  // namespace

TEST(SettingsReport, GalvoOverBluetooth) {
    DeviceEntry e;
    e.serial = 0x10000000u | (27u << 17) | 0x0042;  // Galvo Velkis
    std::strcpy(e.deviceName, "galvo");
    e.firmwareRevision = 1234;
    // Type 14 is °F and type 209 is % with a resolution of 0.1.
    e.chType[0] = 14;
    e.chType[1] = 209;
    // A factor of 0 is no usable adjustment; the report takes it as a sign that the sensor is not
    // connected.
    e.correctionA[0] = 0;
    e.correctionB[0] = 0;
    e.correctionA[1] = 1000;
    e.correctionB[1] = 0;
    e.interval = 45;
    e.startMode = 0;
    e.batteryLevel = 7;
    e.upperEnabled[0] = 1;
    e.upperLimit[0] = 1000;
    // 1800 seconds still read as 30 minutes, while 1801 is given in whole hours, where 1801 / 3600
    // is 0.
    e.judgeTime[0] = 1800;
    e.judgeTime[1] = 1801;
    // 02:00 UTC less five hours is 21:00 of the day before.
    e.maxMinTimer1[0] = 1; e.maxMinTimer1[1] = 2; e.maxMinTimer1[2] = 0;
    e.maxMinTimer2[0] = 0;
    std::strcpy(e.destination, "https://global.velk.example/velk/device/x");
    e.destinationPort = 8443;
    e.autoSendEnabled = 1;
    e.autoSendInterval = 600;
    e.wifiEnabled = 0;  // not configured: the interval reads OFF
    ScriptedReads reads;
    const QString zone = TimeZoneLabelOfMinutes(-300);
    // Called directly with the scripted reads, so no logger, lock or message box is involved. The
    // offset and its label are passed in separately and must agree.
    QString report = AssembleSettingsReport(e, reads, true, -300, zone);
    report.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QString fahrenheit = QString::asprintf("%.1f ", FahrenheitRawToDouble(1000)) + LoadResString(1005);
    // The golden text goes through arg(), which fills %1 and %2. The %(0.1) in the Ch.2 line stays
    // as it is, because no digit follows the percent sign.
    EXPECT_EQ(report, QStringLiteral(R"(#######   設定情報   #######

[基本情報]
機種名:%1
機器名称:galvo
グループ名:
シリアル番号:10360042
ファームウェアバージョン:12.34
BLVバージョン:4.15
MACアドレス:00:00:00:00:00:00
Ch.1名称:
Ch.1属性:°F
Ch.1アジャストメント:センサ未接続のため不明
Ch.2名称:
Ch.2属性:%(0.1)
Ch.2アジャストメント:設定なし
記録間隔:45秒
記録開始日時:- (UTC -5:00)
記録開始方法:即時
記録モード:エンドレス
記録状態:記録中
データフォルダ:
電池レベル:電池残量が不明です(7)


[警報設定]
警報設定:ON
警報フラグ:00000010 00000000
電池警報:OFF
Ch.1上限値:%2
Ch.1下限値:OFF
Ch.1センサ警報:OFF
Ch.1警報判定時間:30分
Ch.2上限値:OFF
Ch.2下限値:OFF
Ch.2センサ警報:OFF
Ch.2警報判定時間:0時間
Max/Min表示の定時リセット1:ON 21:00 (UTC -5:00)
Max/Min表示の定時リセット2:OFF


[時刻設定]
時差:UTC -5:00
サマータイム:ON
時刻同期:Tervo Cirrova / Corvane Data Serverによる時刻同期


[自動送信(HTTP/HTTPS)]
自動送信間隔:OFF
自動送信先:Corvane Cirrova Service(海外)
PORT:8443


[接続設定1]
無線LAN1:ON
SSID:ap1
セキュリティ:WEP
パスワード:*************
DHCP:ON
IPアドレス:0.0.0.0
サブネットマスク:0.0.0.0
デフォルトゲートウェイ:0.0.0.0
DNS(プライマリ):0.0.0.0
DNS(セカンダリ):0.0.0.0
プロキシ:OFF


[接続設定2]
無線LAN2:OFF
SSID:ap2
セキュリティ:WPA2 エンタープライズ
EAP認証方式:EAP-TLS
ユーザ名:
DHCP:ON
IPアドレス:0.0.0.0
サブネットマスク:0.0.0.0
デフォルトゲートウェイ:0.0.0.0
DNS(プライマリ):0.0.0.0
DNS(セカンダリ):0.0.0.0
プロキシ:OFF


[接続設定3]
無線LAN3:OFF
SSID:ap3
セキュリティ:なし
パスワード:-
DHCP:ON
IPアドレス:0.0.0.0
サブネットマスク:0.0.0.0
デフォルトゲートウェイ:0.0.0.0
DNS(プライマリ):0.0.0.0
DNS(セカンダリ):0.0.0.0
プロキシ:ON
プロキシアドレス:10.1.1.1 : 3128


)").arg(ModelTextOfSerial(e.serial), fahrenheit));
    // Each read once, in the order of the lines that need it; no certificate,
    // schedule or destination-kind read for a Galvo over Bluetooth.
    EXPECT_EQ(reads.calls, (std::vector<std::string>{"rom", "rec", "time", "sntp", "wifi1", "wifi2", "user2", "wifi3",
                                                     "proxy3"}));
}
