// The exports as a caller sees them: argument checks, result codes of failing
// steps, what a failure leaves behind, and the exported names.
#include "filelib/tests/fakes.h"
#include "filelib/tests/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace qxfl_test;
namespace fs = std::filesystem;

namespace {

std::u16string U16(const fs::path& p) { return p.u16string(); }

class Exports : public testing::Test {
protected:
    // Puts the library back to mode 0, so the mode an earlier test ended on, such as the -1 that
    // closes SetOemAlwaysReturnsZero, does not carry over.
    void SetUp() override { QxFlSetOEM(0); }
    FakeTime time;
};

}  // namespace

// A null stream object gives 11, a stream object whose GetStream() returns null 12, a null time 13
// and a null device 14. Rows with several bad arguments fix the order: a closed stream with null
// time and null device still gives 12.
TEST_F(Exports, StreamExportChecksItsArgumentsInOrder) {
    FakeLogger dev = FakeLogger::Of(9, 3);
    FakeOStream os;
    FakeOStream closed;
    closed.nullStream = true;
    const struct {
        QxOStream* stream;
        const IQxFlTime* time;
        const IQxFlSorelUSB* device;
        int result;
    } cases[] = {
        {nullptr, &time, &dev, 11},   {nullptr, nullptr, nullptr, 11}, {&closed, &time, &dev, 12},
        {&closed, nullptr, nullptr, 12}, {&os, nullptr, &dev, 13},     {&os, nullptr, nullptr, 13},
        {&os, &time, nullptr, 14},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(c.stream, c.time, c.device), c.result);
        EXPECT_TRUE(os.mem.bytes.empty());
        EXPECT_TRUE(closed.mem.bytes.empty());
    }
    // Models outside the families: 30 before anything is written.
    for (int code : {1, 15, 25, 32, 84, 88, 97}) {
        // Stream and time are valid, so the model code alone leads to 30. 15, 25, 32, 84 and 88
        // sit directly beside codes that the next loop accepts.
        FakeLogger other = FakeLogger::Of(code, 3);
        EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &other), 30) << code;
        EXPECT_TRUE(os.mem.bytes.empty()) << code;
    }
    for (int code : {9, 14, 26, 28, 29, 31, 85, 87}) {
        FakeLogger ok = FakeLogger::Of(code, 3);
        FakeOStream out;
        EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&out, &time, &ok), 0) << code;
        EXPECT_EQ(out.mem.flushes, 1);
    }
}

// The numbers differ from those of the stream overload: path 11, time 12, device 13, encoding 14.
// A 12 therefore means a missing time here but a closed stream there.
TEST_F(Exports, PathExportChecksItsArgumentsAndTakesOnlyTheSorelAndPimraFamilies) {
    TempDir dir;
    const std::u16string path = U16(dir.path / "a.hvz");
    FakeLogger dev = FakeLogger::Of(9, 3);
    const struct {
        const char16_t* path;
        const IQxFlTime* time;
        const IQxFlSorelUSB* device;
        const char16_t* encoding;
        int result;
    } cases[] = {
        {nullptr, &time, &dev, u"UTF-8", 11}, {nullptr, nullptr, nullptr, nullptr, 11},
        {path.c_str(), nullptr, &dev, u"UTF-8", 12}, {path.c_str(), nullptr, nullptr, nullptr, 12},
        {path.c_str(), &time, nullptr, u"UTF-8", 13}, {path.c_str(), &time, nullptr, nullptr, 13},
        {path.c_str(), &time, &dev, nullptr, 14},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(c.path, c.time, c.device, c.encoding), c.result);
    // 26, 28, 29, 31, 85 and 87 succeed in the stream overload above, yet this overload refuses
    // them.
    for (int code : {15, 26, 27, 28, 29, 30, 31, 85, 86, 87}) {
        FakeLogger other = FakeLogger::Of(code, 3);
        EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(path.c_str(), &time, &other, u"UTF-8"), 30) << code;
    }
    EXPECT_TRUE(dir.entries().empty());
    for (int code : {9, 10, 11, 12, 13, 14}) {
        FakeLogger ok = FakeLogger::Of(code, 3);
        EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(path.c_str(), &time, &ok, u"UTF-8"), 0) << code;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.hvz"});
    const Node root = Parse(ReadFile(dir.path / "a.hvz"));
    // The stream overload writes 1.23 instead.
    EXPECT_EQ(root.attr("version"), "1.22");
    EXPECT_EQ(root.attr("name"), "a.hvz");
    EXPECT_EQ(root.attr("author"), "<none>");
    // There is no group element here; the stream overload puts one between base and the channels.
    EXPECT_EQ(root.kidNames(), (std::vector<std::string>{"base", "ch", "ch"}));
}

// Makes one write fail per row and expects the number of the step that issued it. Rows follow the
// order of the document, not of the numbers: within a channel the name steps 1070 to 1073 come
// between model (1052) and num (1054).
TEST_F(Exports, AFailingStepGivesOneThousandPlusThatStep) {
    const struct {
        // A marker is a plain substring, so the occurrence has to skip earlier matches: "<data" is
        // first met in "<data_id", "version=" in the XML declaration, and the third "<name" is the
        // channel's, after those of base and group.
        const char* marker;
        int occurrence;
        int result;
    } cases[] = {
        {"<?xml", 1, 1008},       {"<file", 1, 1020},        {"format=", 1, 1021},
        {"version=", 2, 1022},    {"name=\"unit1.hvz\"", 1, 1023}, {"author=", 1, 1024},
        {"<base", 1, 1040},       {"<serial", 1, 1041},      {"<model", 1, 1042},
        {"<name", 1, 1043},       {"</base>", 1, 1044},      {"<group", 1, 1100},
        {"Group A", 1, 1101},     {"</group>", 1, 1102},     {"<ch", 1, 1050},
        {"<serial", 2, 1051},     {"<model", 2, 1052},       {"<name", 3, 1070},
        {" tag=", 1, 1071},       {"Unit 1", 2, 1072},       {"</name>", 3, 1073},
        {"<num", 1, 1054},        {"<time_diff", 1, 1055},   {"<std_bias", 1, 1056},
        {"<dst_bias", 1, 1057},   {"<time_zone", 1, 1058},   {"<type", 1, 1059},
        {"<unix_time", 1, 1060},  {"<data_id", 1, 1061},     {"<interval", 1, 1062},
        {"<count", 1, 1063},      {"<data", 2, 1064},       {"<upper_limit", 1, 1065},
        {"<lower_limit", 1, 1066}, {"<scale_expr", 1, 1067}, {"<record_prop", 1, 1068},
        {"</ch>", 1, 1069},       {"<ch", 2, 1050},          {"</ch>", 2, 1069},
        {"</file>", 1, 1030},
    };
    for (const auto& c : cases) {
        FakeLogger dev = FakeLogger::Of(27, 5);
        // A triggered failure uses up failAt and stays set, so each row needs a new stream.
        FakeOStream os;
        os.mem.failOn = c.marker;
        os.mem.failAt = c.occurrence;
        EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &dev), c.result) << c.marker << " #" << c.occurrence;
        EXPECT_TRUE(os.mem.failed) << c.marker;
    }
    FakeLogger dev = FakeLogger::Of(27, 5);
    FakeOStream os;
    // The writes succeed and just the flush fails: the document is complete and parses, yet the
    // caller gets 1031.
    os.mem.failFlush = true;
    EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &dev), 1031);
    EXPECT_EQ(Parse(os.mem.bytes).kidNames(), (std::vector<std::string>{"base", "group", "ch", "ch"}));
}

TEST_F(Exports, UnknownEncodingFailsTheOutputStep) {
    FakeLogger dev = FakeLogger::Of(9, 2);
    FakeOStream os;
    // The encoding is refused before the first write, so one stream can serve both rounds and
    // still be empty afterwards.
    for (const char16_t* enc : {u"", u"no-such-encoding"}) {
        os.encoding = enc;
        EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &dev), 1003);
    }
    EXPECT_TRUE(os.mem.bytes.empty());
    TempDir dir;
    const std::u16string path = U16(dir.path / "x.hvz");
    EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(path.c_str(), &time, &dev, u"bogus"), 1003);
    EXPECT_TRUE(dir.entries().empty());
}

// Errors in gathering the logger's data are numbered from 10000, apart from the writer's range at
// 1000. They appear after base and group have gone out, so a stream caller is left holding a
// partial document.
TEST_F(Exports, CollectorErrorsComeAfterTheHeaderElementsOfTheStream) {
    struct Case {
        const char* what;
        void (*spoil)(FakeLogger&);
        int result;
    };
    // Of(9, 3) gives a 64-byte table and 6 bytes per channel. Setting both sizes to -4 keeps them
    // equal, so 10005 comes from the sign and not from a mismatch, and it shows channel 1 checked
    // before channel 2.
    const Case cases[] = {
        {"128-byte table for model 9", [](FakeLogger& d) { d.table.resize(128); }, 10003},
        {"no table", [](FakeLogger& d) { d.nullTable = true; }, 10004},
        {"no ch1 data", [](FakeLogger& d) { d.nullData1 = true; }, 10005},
        {"negative ch1 size", [](FakeLogger& d) { d.size1Override = d.size2Override = -4; }, 10005},
        {"no ch2 data", [](FakeLogger& d) { d.nullData2 = true; }, 10006},
        {"negative ch2 size", [](FakeLogger& d) { d.size2Override = -2; }, 10006},
        {"sizes 6 and 4", [](FakeLogger& d) { d.data2.resize(4); }, 10007},
    };
    for (const Case& c : cases) {
        FakeLogger dev = FakeLogger::Of(9, 3);
        c.spoil(dev);
        FakeOStream os;
        EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &dev), c.result) << c.what;
        // What was written stays; no channel, no end of document.
        EXPECT_NE(os.mem.bytes.find("</group>"), std::string::npos) << c.what;
        EXPECT_EQ(os.mem.bytes.find("<ch"), std::string::npos) << c.what;
        EXPECT_EQ(os.mem.bytes.find("</file>"), std::string::npos) << c.what;
    }
    // The required table size depends on the model: 64 bytes, right for model 9, are refused for
    // model 29, which needs 128.
    FakeLogger omvik = FakeLogger::Of(29, 3);
    omvik.table.resize(64);
    FakeOStream os;
    EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &omvik), 10003);
}

// A caller can export over an existing file without losing it on an error: failures leave content
// and folder as they were, and success replaces the content but keeps the permissions.
TEST_F(Exports, PathExportWritesWholeOrNotAtAll) {
    TempDir dir;
    const fs::path target = dir.path / "keep.hvz";
    { std::ofstream(target) << "previous file"; }
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement
    // that did not take over the old mode would show.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::u16string path = U16(target);

    FakeLogger bad = FakeLogger::Of(9, 3);
    bad.data2.resize(4);
    EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(path.c_str(), &time, &bad, u"UTF-8"), 10007);
    // This one fails in the writer, not the collector: XML 1.0 does not allow U+0002, so the base
    // name step refuses it.
    FakeLogger badName = FakeLogger::Of(9, 3);
    badName.unit = "bad\x02name";
    EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(path.c_str(), &time, &badName, u"UTF-8"), 1043);
    EXPECT_EQ(ReadFile(target), "previous file");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.hvz"});  // no temporary left

    FakeLogger good = FakeLogger::Of(9, 3);
    EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(path.c_str(), &time, &good, u"UTF-8"), 0);
    EXPECT_EQ(Parse(ReadFile(target)).kidNames(), (std::vector<std::string>{"base", "ch", "ch"}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.hvz"});
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A folder, a missing folder, a path ending in "/": the file cannot be made.
    fs::create_directory(dir.path / "sub");
    for (const fs::path& p : {dir.path / "sub", dir.path / "missing" / "x.hvz", dir.path / "sub/"}) {
        const std::u16string w = U16(p);
        EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(w.c_str(), &time, &good, u"UTF-8"), 1002) << p;
    }
    EXPECT_TRUE(fs::is_empty(dir.path / "sub"));
    // D800 is a high surrogate without its partner, so this UTF-16 path has no valid UTF-8 form.
    const std::u16string lone = U16(dir.path) + u"/\xD800.hvz";
    EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(lone.c_str(), &time, &good, u"UTF-8"), 1002);
}

TEST_F(Exports, NamesXmlCannotCarryAreRefusedWithTheFailingStep) {
    struct Case {
        const char* what;
        void (*spoil)(FakeLogger&, FakeOStream&, FakeTime&);
        int result;
    };
    // Each row plants one character XML 1.0 rules out and expects the step that writes that text,
    // numbered as in the failing-step test. The bad channel name belongs to channel 2, so 1071
    // arrives after channel 1 is already out. The zone name uses an unpaired low surrogate rather
    // than a control character.
    const Case cases[] = {
        {"document name", [](FakeLogger&, FakeOStream& o, FakeTime&) { o.name = u"/d/a\x01.hvz"; }, 1023},
        {"author", [](FakeLogger&, FakeOStream& o, FakeTime&) { o.author = u"x\x1Fy"; }, 1024},
        {"unit name", [](FakeLogger& d, FakeOStream&, FakeTime&) { d.unit = "A\x01"; }, 1043},
        {"group name", [](FakeLogger& d, FakeOStream&, FakeTime&) { d.group = "G\x07"; }, 1101},
        {"channel name", [](FakeLogger& d, FakeOStream&, FakeTime&) { d.ch2 = "c\x1B"; }, 1071},
        {"zone name", [](FakeLogger&, FakeOStream&, FakeTime& t) { t.zone = u"Z\xDC00"; }, 1058},
    };
    for (const Case& c : cases) {
        FakeLogger dev = FakeLogger::Of(9, 2);
        FakeOStream os;
        FakeTime t;
        c.spoil(dev, os, t);
        EXPECT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&os, &t, &dev), c.result) << c.what;
        // What was written up to the refusal is still well-formed as far as it goes.
        EXPECT_EQ(os.mem.bytes.find_first_of(std::string("\x01\x1F\x07\x1B", 4)), std::string::npos) << c.what;
    }
}

// The name attribute is the part after the last '/'. Without a '/', or with nothing after it, the
// attribute is left out: "/data/x/unit1.hvz" gives "unit1.hvz", but a bare "unit1.hvz" gives none.
TEST_F(Exports, FileAttributesFollowTheDocumentNameAndAuthor) {
    const struct {
        std::u16string name, author;
        std::string nameAttr, authorAttr;
    } cases[] = {
        {u"/data/x/unit1.hvz", u"me", "unit1.hvz", "me"},
        {u"unit1.hvz", u"me", "<none>", "me"},
        {u"/data/x/", u"", "<none>", "<none>"},
        {u"", u"", "<none>", "<none>"},
        {u"C:\\data\\unit1.hvz", u"a", "<none>", "a"},  // a backslash is no separator here
    };
    for (const auto& c : cases) {
        FakeLogger dev = FakeLogger::Of(9, 2);
        FakeOStream os;
        os.name = c.name;
        os.author = c.author;
        ASSERT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &dev), 0);
        const Node root = Parse(os.mem.bytes);
        EXPECT_EQ(root.attr("format"), "recorded_data");
        EXPECT_EQ(root.attr("version"), "1.23");
        EXPECT_EQ(root.attr("name"), c.nameAttr);
        EXPECT_EQ(root.attr("author"), c.authorAttr);
        // One export asks for the name twice, so an implementation of QxOStream must be ready for
        // repeated calls.
        EXPECT_EQ(os.nameCalls, 2);
    }
}

TEST_F(Exports, ZeroReadingsGiveBaseAndGroupButNoChannel) {
    // With no readings both sizes are 0, and data() of an empty vector may be null. The export
    // still succeeds instead of giving the 10005 of a missing buffer.
    FakeLogger dev = FakeLogger::Of(29, 0);
    FakeOStream os;
    ASSERT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &dev), 0);
    const Node root = Parse(os.mem.bytes);
    EXPECT_EQ(root.kidNames(), (std::vector<std::string>{"base", "group"}));
    EXPECT_EQ(root.kid("group").kid("name").text, "Group A");
    EXPECT_EQ(root.kid("base").kidNames(), (std::vector<std::string>{"serial", "model", "name"}));
}

// The order is null device 11, null table 12, table of the wrong size 13, null output 14, model
// 30. Rows that also pass a null output show that it is looked at after the table.
TEST_F(Exports, CalcLastDataUnixtimeChecksItsArguments) {
    FakeLogger dev = FakeLogger::Of(29, 2);
    FakeLogger noTable = dev;
    noTable.nullTable = true;
    FakeLogger shortTable = FakeLogger::Of(9, 2);
    FakeLogger sorelHeader = dev;
    // The table holds the serial in little-endian order from byte 60, with the model code from bit
    // 17 up, so byte 62 is the code shifted left by one: 9 << 17 is 0x120000, and 0x12 is 9 << 1.
    // GetSerial() still reports model 29, so the 30 shows that the model is taken from the table.
    sorelHeader.table[60] = sorelHeader.table[61] = sorelHeader.table[62] = sorelHeader.table[63] = 0;
    sorelHeader.table[62] = 9 << 1;  // model code 9 at offset 60
    unsigned out = 77;
    const struct {
        const IQxFlSorelUSB* device;
        unsigned* out;
        int result;
    } cases[] = {
        {nullptr, &out, 11}, {nullptr, nullptr, 11}, {&noTable, &out, 12}, {&noTable, nullptr, 12},
        {&shortTable, &out, 13}, {&shortTable, nullptr, 13}, {&dev, nullptr, 14}, {&sorelHeader, &out, 30},
    };
    for (const auto& c : cases) EXPECT_EQ(QxFlCalcLastDataUnixtime(1000, c.device, c.out), c.result);
    // Refused calls leave the caller's variable untouched.
    EXPECT_EQ(out, 77u);
    for (int code : {29, 30, 31, 85, 86, 87}) {
        FakeLogger ok = FakeLogger::Of(code, 2);
        EXPECT_EQ(QxFlCalcLastDataUnixtime(1000, &ok, &out), 0) << code;
    }
}

TEST_F(Exports, CallsOnSeveralThreadsGiveTheSameDocuments) {
    FakeLogger dev = FakeLogger::Of(86, 200);
    FakeOStream reference;
    ASSERT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&reference, &time, &dev), 0);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop variable moves on while the thread runs. Each
        // thread counts in its own element, so the counters need no lock.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Logger and stream are made per call: FakeLogger records its calls and
                // MemoryStream appends its bytes without a lock, so threads must not share them.
                FakeLogger mine = FakeLogger::Of(86, 200);
                FakeOStream os;
                if (QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &mine) != 0 || os.mem.bytes != reference.mem.bytes)
                    ++mismatches[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST_F(Exports, SetOemAlwaysReturnsZero) {
    for (int mode : {0, 1, 2, 3, -1}) EXPECT_EQ(QxFlSetOEM(mode), 0);
}

#ifdef QXFL_LIBRARY_FILE
// Compares sets, so an extra exported symbol fails just as a missing one does. A changed parameter
// type counts too, because a demangled C++ name includes the parameter list; that also keeps the
// two overloads apart.
TEST(ExportedNames, AreExactlyTheLibrarysFunctions) {
    const std::string cmd = std::string("nm -DC --defined-only ") + QXFL_LIBRARY_FILE;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        // For a line of nothing but line ends find_last_not_of gives npos; npos + 1 wraps to 0 and
        // the string becomes empty.
        s.erase(s.find_last_not_of("\r\n") + 1);
        // "<address> <kind> <name>"
        const size_t a = s.find(' '), b = s.find(' ', a + 1);
        // Takes everything after the second space, since a demangled parameter list contains
        // spaces itself.
        if (b != std::string::npos) names.insert(s.substr(b + 1));
    }
    // A failing nm, for example on a file it cannot open, stops here instead of showing up as
    // missing names.
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(names, (std::set<std::string>{
                         "QxFlCreateHvzRecordedDataSorelUSB(QxOStream*, IQxFlTime const*, IQxFlSorelUSB const*)",
                         "QxFlCreateHvzRecordedDataSorelUSB(char16_t const*, IQxFlTime const*, IQxFlSorelUSB const*, "
                         "char16_t const*)",
                         "QxFlCreateHvzRecordedData(char16_t const*, IQxFlTime const*, IQxFlBase const*, "
                         "IQxFlRemote const*, char16_t const*)",
                         "QxFlCreateHvzRecordedData2RemoteUnits(char16_t const*, IQxFlTime const*, IQxFlBase const*, "
                         "IQxFlRemote const*, IQxFlRemote const*, char16_t const*)",
                         "QxFlCreateHvzRecordedDataHarvikUSB(char16_t const*, IQxFlTime const*, "
                         "IQxFlRemoteHarvikUSB const*, char16_t const*)",
                         "QxFlCreateHvzRecordedDataFeskorUSB(char16_t const*, IQxFlTime const*, "
                         "IQxFlRemoteFeskorUSB const*, char16_t const*)",
                         "QxFlCreateHvzRecordedDataNimbe(QxOStream*, IQxFlTime const*, IQxFlNimbe const*)",
                         "QxFlCreateHvzRecordedDataDravo(char16_t const*, IQxFlTime const*, IQxFlDravo const*, "
                         "char16_t const*)",
                         "QxFlCreateHvzRecordedDataBremo(QxOStream*, IQxFlTime const*, IQxFlBremo const*)",
                         "QxFlSetOEM(int)",
                         "QxFlCalcLastDataUnixtime(unsigned int, IQxFlSorelUSB const*, unsigned int*)",
                     }));
}
#endif
