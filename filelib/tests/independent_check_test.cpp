// Files for one model of each family and of every other kind the library writes,
// checked by tools apart from the library:
// xmllint for well-formedness, and a Python script (expat parser, base64 module)
// for the element order, the values and the samples.
#include "filelib/tests/fakes.h"
#include "filelib/tests/fakes_remote.h"

#include "report/app/hvz_file.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>

using namespace qxfl_test;
namespace fs = std::filesystem;

namespace {

// Writes two lowercase digits per byte, high half first, so 0x0A becomes "0a" and an empty vector
// gives an empty string. Serial numbers don't use this form; Hex8 writes those in upper case.
std::string Hex(const std::vector<uint8_t>& v) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

std::string Json(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xE6 would otherwise be
        // negative, count as below 0x20 and be escaped as a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
            // The escape takes six characters and a terminator, seven in all, so eight bytes are
            // enough.
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
            o += esc;
            continue;
        }
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o + "\"";
}

// Runs the command through the shell with stderr folded into stdout, so a tool's error text ends
// up in the test's failure message. The result is the wait status from pclose, not the bare exit
// code; comparing it with 0 tests for a normal exit with code 0.
int RunCommand(const std::string& cmd, std::string& output) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[512];
    // Cleared here because callers pass the same string for one command after another.
    output.clear();
    while (fgets(buf, sizeof buf, p)) output += buf;
    return pclose(p);
}

// Writes the library's bytes straight to disk. Binary mode keeps newlines as they are. A stream
// error is sticky, so once one write fails the later ones report false as well.
struct FileStream : QxFlByteStream {
    std::ofstream f;
    explicit FileStream(const fs::path& p) : f(p, std::ios::binary) {}
    bool Write(const void* d, size_t n) override { return bool(f.write(static_cast<const char*>(d), std::streamsize(n))); }
    bool Flush() override { return bool(f.flush()); }
};

// The caller's side of a stream export. The getters return pointers into this object, so it must
// outlive the export call, and its destruction is what closes the file.
struct FileOStream : QxOStream {
    FileStream s;
    // The author text is repeated literally in the expected JSON, both in the first test and in
    // ToJson, so all three must change together.
    std::u16string path, author = u"Velk for Windows_Ver.4.30";
    explicit FileOStream(const fs::path& p) : s(p), path(p.u16string()) {}
    QxFlByteStream* GetStream() override { return &s; }
    const char16_t* GetEncoding() override { return u"UTF-8"; }
    // This is the full path, while the expected name attribute holds only the last component, so
    // the tests also cover the removal of the directory.
    const char16_t* GetName() override { return path.c_str(); }
    const char16_t* GetAuthor() override { return author.c_str(); }
};

}  // namespace

// For each model, fakes a logger, exports it, builds the expected JSON by hand from the same fake,
// and lets the two outside tools judge the file. The JSON is assembled here rather than by ToJson
// because these files can carry a group, which ToJson fixes at null.
TEST(IndependentCheck, FilesOfModels9_27_29_86) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qxfl_check_XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    QxFlSetOEM(0);
    FakeTime time;
    // pathExport picks the overload, and with it the expected header: a path gives version 1.22
    // with no author and no group, a stream gives 1.23 with both. The counts range from a single
    // reading to 16000.
    const struct {
        int model;
        bool pathExport;
        int readings;
        const char* modelName;
        const char* ch1Type;
        const char* ch2Type;
    } cases[] = {
        {9, true, 500, "Sorel Velkan", "13", "208"},
        {27, false, 1, "Galvo Velkis", "13", "208"},
        {29, false, 16000, "Omvik Velkan", "13", "208"},
        {86, false, 7, "Liskar Velkis", "13", "208"},
    };
    for (const auto& c : cases) {
        FakeLogger dev = FakeLogger::Of(c.model, c.readings, 600);
        // The name tests two things at once: conversion from the code page to UTF-8, and escaping
        // of the characters that XML reserves. The space after \x78 also ends the hex escape.
        dev.unit = "\x89\xB7\x93\x78 <&>";  // 温度 <&> in the ANSI code page
        // Quotes in the channel name must be escaped by the writer in the XML attribute and by
        // Json in the expectation.
        dev.ch1 = "Room \"1\"";
        const fs::path file = dir / ("m" + std::to_string(c.model) + ".hvz");
        int r;
        if (c.pathExport) {
            const std::u16string p = file.u16string();
            r = QxFlCreateHvzRecordedDataSorelUSB(p.c_str(), &time, &dev, u"UTF-8");
        } else {
            // The stream object lives only in this branch, so the file is flushed and closed
            // before the tools open it below.
            FileOStream os(file);
            r = QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &dev);
        }
        ASSERT_EQ(r, 0) << c.model;

        // Time of the oldest reading, counted back from the newest over the gaps between readings:
        // 500 readings span 499 * 600 = 299400 seconds. With one reading, first equals last.
        const uint64_t first = uint64_t(dev.last - int64_t(600) * (c.readings - 1));
        // The data id is a little-endian 16-bit value whose place in the table depends on the
        // model: offset 108 for 29 and 86, offset 10 for the other two. Bytes F4 01 would give
        // 500.
        const std::string dataId = c.model == 29 || c.model == 86
                                       ? std::to_string(dev.table[108] | dev.table[109] << 8)
                                       : std::to_string(dev.table[10] | dev.table[11] << 8);
        char serial[9];
        snprintf(serial, sizeof serial, "%08X", dev.serial);
        std::ostringstream j;
        j << "{\"encoding\":\"UTF-8\",\"file_attrs\":[[\"format\",\"recorded_data\"],[\"version\",\""
          << (c.pathExport ? "1.22" : "1.23") << "\"],[\"name\",\"" << file.filename().string() << "\"]"
          << (c.pathExport ? "" : ",[\"author\",\"Velk for Windows_Ver.4.30\"]") << "],";
        j << "\"base\":{\"serial\":\"" << serial << "\",\"model\":\"" << c.modelName << "\",\"name\":\"温度 <&>\"},";
        j << "\"group\":" << (c.pathExport ? "null" : "\"Group A\"") << ",\"channels\":[";
        // Both channels carry the whole table as record_prop and share times and count. They
        // differ in name, samples, number, type and limits: channel 1 expects only an upper limit,
        // channel 2 only a lower one.
        for (int ch = 0; ch < 2; ++ch) {
            j << (ch ? "," : "") << "{\"tag\":" << Json(ch ? dev.ch2 : dev.ch1) << ",\"samples\":\""
              << Hex(ch ? dev.data2 : dev.data1) << "\",\"record_prop\":\"" << Hex(dev.table) << "\",\"texts\":{"
              << "\"serial\":\"" << serial << "\",\"model\":\"" << c.modelName << "\",\"name\":\"温度 <&>\","
              << "\"num\":\"" << ch + 1 << "\",\"time_diff\":\"540\",\"std_bias\":\"0\",\"dst_bias\":\"60\","
              << "\"time_zone\":\"Tokyo Standard Time\",\"type\":\"" << (ch ? c.ch2Type : c.ch1Type) << "\","
              << "\"unix_time\":\"" << first << "\",\"data_id\":\"" << dataId << "\",\"interval\":\"600\","
              << "\"count\":\"" << c.readings << "\",\"upper_limit\":\"" << (ch ? "" : "1300") << "\","
              << "\"lower_limit\":\"" << (ch ? "1100" : "") << "\",\"scale_expr\":\"\"}}";
        }
        j << "]}";
        const fs::path expected = dir / ("m" + std::to_string(c.model) + ".json");
        // The temporary stream is destroyed at the end of this statement, so the JSON is complete
        // on disk before the script reads it.
        std::ofstream(expected) << j.str();

        std::string out;
        // This proves well-formedness only; --nonet keeps xmllint from fetching anything over the
        // network. The contents are compared by the script in the next check.
        EXPECT_EQ(RunCommand("xmllint --noout --nonet " + file.string(), out), 0) << c.model << ": " << out;
        EXPECT_EQ(RunCommand(std::string("python3 ") + QXFL_CHECK_SCRIPT + " " + file.string() + " " + expected.string(), out), 0)
            << c.model << ": " << out;
    }
    // Failed EXPECTs still get here and the files are removed. A failed ASSERT returns earlier and
    // leaves the directory behind.
    fs::remove_all(dir);
}

namespace {

// What one channel of a file must hold.
struct ExpCh {
    // Expected text by element name. An empty string stands for a value that isn't given, such as
    // an unset limit. The map sorts its keys, so this doesn't record the order of the elements in
    // the file.
    std::map<std::string, std::string> texts;
    std::vector<uint8_t> samples, recordProp;
    const char* tag = nullptr;  // the tagged writer's attribute, when written
    bool record = false;        // a cumulative record: time, then value
    uint64_t recordTime = 0, recordValue = 0;
};

// Expected contents of one file, the single source for both checks: ToJson turns it into input for
// the script, and ExpectReaderReads compares it with what the report program's reader returns.
struct Exp {
    std::string version, fileName;
    bool stream = false;  // with the author attribute
    std::string baseSerial, baseModel, baseName;
    std::vector<ExpCh> channels;
};

// Eight upper-case digits with leading zeros, the form serials take in the files: 0x0999 becomes
// "00000999".
std::string Hex8(uint32_t v) {
    char b[9];
    snprintf(b, sizeof b, "%08X", v);
    return b;
}

// A channel with the test time zone and everything else as given.
ExpCh Ch(uint32_t serial, const std::string& model, const std::string& name, int num, int type, uint64_t unixTime,
         const std::string& dataId, const std::string& interval, int count, const std::string& upper,
         const std::string& lower, const std::vector<uint8_t>& samples, const std::vector<uint8_t>& recordProp,
         const std::string& scale = "") {
    ExpCh c;
    // Data id, interval and limits come in as text rather than numbers so that a caller can expect
    // them empty, as the cumulative channels do.
    c.texts = {{"serial", Hex8(serial)}, {"model", model}, {"name", name}, {"num", std::to_string(num)},
               {"time_diff", "540"}, {"std_bias", "0"}, {"dst_bias", "60"}, {"time_zone", "Tokyo Standard Time"},
               {"type", std::to_string(type)}, {"unix_time", std::to_string(unixTime)}, {"data_id", dataId},
               {"interval", interval}, {"count", std::to_string(count)}, {"upper_limit", upper},
               {"lower_limit", lower}, {"scale_expr", scale}};
    c.samples = samples;
    c.recordProp = recordProp;
    return c;
}

// Adds the decoded time and value to a channel whose samples already hold the same record as raw
// bytes. The two must agree; they are written out separately so that the script's decoding is
// tested against known numbers.
ExpCh WithRecord(ExpCh c, uint64_t time, uint64_t value) {
    c.record = true;
    c.recordTime = time;
    c.recordValue = value;
    return c;
}

// Must produce the same layout as the JSON built by hand in the first test, since one script reads
// both. The group is always null here, so an Exp can't describe a file that has one.
std::string ToJson(const Exp& e) {
    std::ostringstream j;
    j << "{\"encoding\":\"UTF-8\",\"file_attrs\":[[\"format\",\"recorded_data\"],[\"version\",\"" << e.version
      << "\"],[\"name\"," << Json(e.fileName) << "]"
      << (e.stream ? ",[\"author\",\"Velk for Windows_Ver.4.30\"]" : "") << "],";
    j << "\"base\":{\"serial\":" << Json(e.baseSerial) << ",\"model\":" << Json(e.baseModel)
      << ",\"name\":" << Json(e.baseName) << "},\"group\":null,\"channels\":[";
    for (size_t i = 0; i < e.channels.size(); ++i) {
        const ExpCh& c = e.channels[i];
        // A null tag means the attribute isn't expected; an empty string would mean it is expected
        // but empty.
        j << (i ? "," : "") << "{\"tag\":" << (c.tag ? Json(c.tag) : "null") << ",\"samples\":\"" << Hex(c.samples)
          << "\",\"record_prop\":\"" << Hex(c.recordProp) << "\",";
        // Record time and value are written as JSON numbers, unlike the entries of texts, and the
        // key is left out for ordinary channels.
        if (c.record) j << "\"record\":{\"time\":" << c.recordTime << ",\"value\":" << c.recordValue << "},";
        j << "\"texts\":{";
        bool first = true;
        for (const auto& [k, v] : c.texts) {
            j << (first ? "" : ",") << Json(k) << ":" << Json(v);
            first = false;
        }
        j << "}}";
    }
    j << "]}";
    return j.str();
}

// Offsets and lengths are in bytes, so three 16-bit readings are six. from + n must not exceed the
// size, as nothing here checks it.
std::vector<uint8_t> Part(const std::vector<uint8_t>& v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(from + n));
}

// One unit of a multi-sensor device with a 128-byte block.
FakeRemote Multi(int model, int t1, int t2, int readings, uint16_t dataId, uint8_t index) {
    // A second type of 0 means the unit has only one value per reading, as with the 66 unit below.
    const int values = t2 ? 2 : 1;
    FakeRemote r = FakeRemote::Of(model, readings, values, 128, 0x0999);
    std::vector<uint8_t>& b = r.params.bytes;
    b[42] = uint8_t(t1);
    b[43] = uint8_t(t2);
    Put16(b, 34, dataId);
    b[60] = index;
    PutText(b, 52, "Multi");
    // Expected results for the cumulative channels rest on these fields: record times lie 30
    // seconds after the unit's newest reading, 9000 is the upper limit of channel 5, and 0x1234
    // and 0x0042 are the values of channels 5 and 6.
    Put16(b, 12, 30);
    Put16(b, 71, 9000);
    Put16(b, 117, 0x1234);
    Put16(b, 119, 0x0042);
    r.data.bytes = Readings(readings, values, uint16_t(t1 * 100));
    // The block states the size of the data in bytes, so this must follow the assignment above.
    // Six readings of two 16-bit values give 24.
    Put16(b, 30, uint16_t(r.data.bytes.size()));
    return r;
}

}  // namespace

// The report program's reader gives back what the file must hold.
void ExpectReaderReads(const fs::path& file, const Exp& e) {
    using namespace corvane::file::hvz126;
    corvane::XmlElement root;
    // A failed ASSERT or FAIL leaves only this helper, not the test: the caller goes on to the
    // next file, and this one is still counted.
    ASSERT_EQ(corvane::XmlHelper::Load(file.c_str(), root), 0) << file;
    std::shared_ptr<HvzFile> f;
    try {
        f = HvzFile::Read(root);
    } catch (const corvane::file::FileLibException& x) {
        FAIL() << file << ": " << x.what();
    }
    auto u8 = [](const std::u16string& s) { return qx::text::utf16ToUtf8(s); };
    EXPECT_EQ(u8(f->version), e.version) << file;
    ASSERT_TRUE(f->name) << file;
    EXPECT_EQ(u8(*f->name), e.fileName) << file;
    // Only the presence of the author is compared here; its text is checked through the JSON.
    EXPECT_EQ(bool(f->author), e.stream) << file;
    ASSERT_TRUE(f->base) << file;
    EXPECT_EQ(Hex8(f->base->serial), e.baseSerial) << file;
    EXPECT_EQ(u8(f->base->model), e.baseModel) << file;
    EXPECT_EQ(u8(f->base->name), e.baseName) << file;
    EXPECT_FALSE(f->group) << file;
    // Must stop on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(f->channels.size(), e.channels.size()) << file;
    for (size_t i = 0; i < e.channels.size(); ++i) {
        const HvzCh& c = f->channels[i];
        const ExpCh& x = e.channels[i];
        const auto& t = x.texts;
        const std::string at = file.filename().string() + " ch " + std::to_string(i);
        // Numbers from the reader are turned back into text to match the expectation. at() throws
        // on a missing key, so a misspelt name can't pass unnoticed.
        EXPECT_EQ(Hex8(c.serial), t.at("serial")) << at;
        EXPECT_EQ(u8(c.model), t.at("model")) << at;
        EXPECT_EQ(u8(c.name), t.at("name")) << at;
        // The reader's empty tag matches both a missing and an empty attribute; only the JSON
        // check tells the two apart.
        EXPECT_EQ(u8(c.tag), x.tag ? x.tag : "") << at;
        EXPECT_EQ(std::to_string(c.num), t.at("num")) << at;
        EXPECT_EQ(std::to_string(c.time_diff), t.at("time_diff")) << at;
        EXPECT_EQ(std::to_string(c.std_bias), t.at("std_bias")) << at;
        EXPECT_EQ(std::to_string(c.dst_bias), t.at("dst_bias")) << at;
        EXPECT_EQ(u8(c.time_zone), t.at("time_zone")) << at;
        EXPECT_EQ(std::to_string(c.type), t.at("type")) << at;
        EXPECT_EQ(std::to_string(c.unix_time), t.at("unix_time")) << at;
        // Empty text is expected to read as 0, so this comparison can't tell an empty element from
        // a written "0". The script receives the exact text.
        EXPECT_EQ(c.data_id, t.at("data_id").empty() ? 0u : std::stoul(t.at("data_id"))) << at;
        EXPECT_EQ(c.interval, t.at("interval").empty() ? 0u : std::stoul(t.at("interval"))) << at;
        EXPECT_EQ(std::to_string(c.count), t.at("count")) << at;
        // For limits the reader does keep the difference: an unset optional corresponds to empty
        // text, not to 0.
        EXPECT_EQ(c.upper_limit ? std::to_string(*c.upper_limit) : "", t.at("upper_limit")) << at;
        EXPECT_EQ(c.lower_limit ? std::to_string(*c.lower_limit) : "", t.at("lower_limit")) << at;
        EXPECT_EQ(u8(c.scale_expr), t.at("scale_expr")) << at;
        // Cumulative records are compared here as raw bytes only; their decoded time and value are
        // left to the script.
        EXPECT_EQ(c.data, x.samples) << at;
        EXPECT_EQ(c.record_prop, x.recordProp) << at;
    }
}

TEST(IndependentCheck, FilesOfRemoteUnitsAndOlderLines) {
    char tmpl[] = "/tmp/qxfl_check_XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    QxFlSetOEM(0);
    FakeTime time;
    FakeBase base;
    const std::string baseSerial = Hex8(uint32_t(base.serial));
    // The newest reading time that most expectations below count back from. In hex it is
    // 0x3B9ACA00, which is why the little-endian records start with 00 CA 9A 3B, or with 5A or 2D
    // when 90 or 45 seconds are added.
    constexpr uint64_t T = 1000000000;
    int files = 0;

    // Writes through `write` into a file named `name`, then runs both tools on it.
    auto check = [&](const std::string& name, const Exp& e, const std::function<int(const fs::path&)>& write) {
        const fs::path file = dir / name;
        // write must have closed the file by the time it returns. On failure this leaves only the
        // lambda, before the counter is raised, so the total at the end fails too.
        ASSERT_EQ(write(file), 0) << name;
        const fs::path expected = dir / (name + ".json");
        std::ofstream(expected) << ToJson(e);
        std::string out;
        EXPECT_EQ(RunCommand("xmllint --noout --nonet " + file.string(), out), 0) << name << ": " << out;
        EXPECT_EQ(RunCommand(std::string("python3 ") + QXFL_CHECK_SCRIPT + " " + file.string() + " " +
                                 expected.string(), out), 0)
            << name << ": " << out;
        ExpectReaderReads(file, e);
        ++files;
    };
    // The returned function refers to r and doesn't copy it, so the unit must still exist when
    // check calls it.
    auto single = [&](const FakeRemote& r) {
        return [&](const fs::path& f) {
            const std::u16string p = f.u16string();
            return QxFlCreateHvzRecordedData(p.c_str(), &time, &base, &r, u"UTF-8");
        };
    };
    // The header describes the base, not the remote unit, so it is the same for the remote files
    // apart from version and file name.
    auto remoteExp = [&](const char* version, const std::string& file) {
        Exp e;
        e.version = version;
        e.fileName = file;
        e.baseSerial = baseSerial;
        e.baseModel = "Harvik H1";
        e.baseName = "Base <1>";
        return e;
    };

    {  // model 64: one temperature channel
        FakeRemote r = FakeRemote::Of(64, 5, 1);
        PutText(r.params.bytes, 52, "Room");
        Exp e = remoteExp("1.20", "r64.hvz");
        // Five readings 60 seconds apart span 240, hence T - 240. With one value per reading, the
        // samples are the unit's data unchanged.
        e.channels = {Ch(SerialOf(64), "Kobalin R1", "Room", 1, 13, T - 240, "500", "60", 5, "1500", "1200",
                         r.data.bytes, r.params.bytes)};
        check("r64.hvz", e, single(r));
    }
    {  // model 66: two channels split from the readings, named by the serial
        // No name is put in the block, so the serial in hex is expected in its place. Column picks
        // one of the two interleaved values for each channel.
        FakeRemote r = FakeRemote::Of(66, 4, 2);
        const uint32_t s = SerialOf(66);
        Exp e = remoteExp("1.20", "r66.hvz");
        e.channels = {Ch(s, "Kobalin R3", Hex8(s), 1, 13, T - 180, "500", "60", 4, "1500", "1200",
                         Column(r.data.bytes, 2, 0), r.params.bytes),
                      Ch(s, "Kobalin R3", Hex8(s), 2, 208, T - 180, "500", "60", 4, "7000", "4000",
                         Column(r.data.bytes, 2, 1), r.params.bytes)};
        check("r66.hvz", e, single(r));
    }
    {  // model 9 as a remote unit: types from the block, the block's (empty) name
        FakeRemote r = FakeRemote::Of(9, 3, 2);
        r.params.bytes[42] = 13;
        r.params.bytes[43] = 209;
        Put16(r.params.bytes, 20, 0xF060);  // lower limit unset
        const uint32_t s = SerialOf(9);
        Exp e = remoteExp("1.20", "r9.hvz");
        e.channels = {Ch(s, "Sorel Velkan", "", 1, 13, T - 120, "500", "60", 3, "1500", "",
                         Column(r.data.bytes, 2, 0), r.params.bytes),
                      Ch(s, "Sorel Velkan", "", 2, 209, T - 120, "500", "60", 3, "7000", "4000",
                         Column(r.data.bytes, 2, 1), r.params.bytes)};
        check("r9.hvz", e, single(r));
    }
    {  // model 97 with the cumulative pulse channel (12-byte record) and scales
        FakeRemote r = FakeRemote::Of(97, 3, 1);
        std::vector<uint8_t>& b = r.params.bytes;
        b[62] = 0xA5;
        b[42] = 77;
        b[29] = 0x01;  // lower limit only
        b[25] = 0x10, b[26] = 0x27, b[27] = 0, b[28] = 0;  // cumulative count 10000
        // The first four lines belong to channel 1 and the next four to channel 2, each with its
        // closing newline. What follows is expected in neither.
        r.scale = "a\nb\nc\nd\n1\n2\n3\n4\nrest";
        const uint32_t s = SerialOf(97);
        Exp e = remoteExp("1.20", "r97.hvz");
        e.channels = {Ch(s, "Quenne Q1 Pulse", Hex8(s), 1, 77, T - 120, "500", "60", 3, "", "1200", r.data.bytes,
                         b, "a\nb\nc\nd\n"),
                      WithRecord(Ch(s, "Quenne Q1 Pulse", Hex8(s), 2, 589, T, "500", "60", 1, "", "",
                                    qx::bytes::fromHex("00 CA 9A 3B 00 00 00 00 10 27 00 00"), b, "1\n2\n3\n4\n"),
                                 T, 10000)};
        check("r97.hvz", e, single(r));
    }
    {  // model 258 with the special block: version 1.26, type 154, its own name
        FakeRemote r = FakeRemote::Of(97, 2, 1, 64, 0x11234);
        std::vector<uint8_t>& b = r.params.bytes;
        b[62] = 0xA4;
        b[27] = 0x01;
        b[28] = 0x5A;
        // The block says 146 but the file must say 154. The serial still comes from 97, though the
        // model name is another.
        b[42] = 146;
        const uint32_t s = SerialOf(97, 0x11234);
        Exp e = remoteExp("1.26", "r258.hvz");
        e.channels = {Ch(s, "Kobalin RQ dB", Hex8(s), 1, 154, T - 60, "500", "60", 2, "", "", r.data.bytes, b)};
        check("r258.hvz", e, single(r));
    }

    // The multi-sensor units, alone and joined.
    const uint32_t m96 = SerialOf(96, 0x0999), m98 = SerialOf(98, 0x0999);
    FakeRemote lux = Multi(96, 73, 85, 6, 500, 0), th96 = Multi(96, 13, 208, 6, 503, 1);
    FakeRemote co2 = Multi(98, 66, 0, 5, 700, 2), th98 = Multi(98, 13, 209, 5, 700, 3);
    lux.last = T + 60;  // the joined file takes the earlier newest time, th96's
    {
        Exp e = remoteExp("1.20", "m96.hvz");
        // Newest reading of lux plus the 30 from its block, T + 90 in all; 90 is 0x5A, the first
        // byte of the records below.
        const uint64_t at = T + 60 + 30;
        e.channels = {Ch(m96, "Harvik H1", "Multi", 1, 73, T + 60 - 300, "500", "60", 6, "1500", "1200",
                         Column(lux.data.bytes, 2, 0), lux.params.bytes),
                      Ch(m96, "Harvik H1", "Multi", 2, 85, T + 60 - 300, "500", "60", 6, "7000", "4000",
                         Column(lux.data.bytes, 2, 1), lux.params.bytes),
                      WithRecord(Ch(m96, "Harvik H1", "Multi", 5, 329, at, "", "", 1, "9000", "",
                                    qx::bytes::fromHex("5A CA 9A 3B 00 00 00 00 34 12"), lux.params.bytes),
                                 at, 0x1234),
                      WithRecord(Ch(m96, "Harvik H1", "Multi", 6, 341, at, "", "", 1, "", "",
                                    qx::bytes::fromHex("5A CA 9A 3B 00 00 00 00 42 00"), lux.params.bytes),
                                 at, 0x42)};
        check("m96.hvz", e, single(lux));
    }
    {
        Exp e = remoteExp("1.21", "m98.hvz");
        e.channels = {Ch(m98, "Feskor F1", "Multi", 1, 66, T - 240, "700", "60", 5, "1500", "1200", co2.data.bytes,
                         co2.params.bytes)};
        check("m98.hvz", e, single(co2));
    }
    {  // 96 joined: th96 is 3 ahead, so it drops its newest 3 and lux its oldest 3
        Exp e = remoteExp("1.20", "j96.hvz");
        // Data ids 500 and 503 leave 6 - 3 = 3 readings in common, the newest at T, so the first
        // is two intervals earlier. For lux, Part skips three readings, or six bytes; for th96 it
        // starts at 0.
        const uint64_t start = T - 2 * 60;
        e.channels = {Ch(m96, "Harvik H1", "Multi", 1, 73, start, "500", "60", 3, "1500", "1200",
                         Part(Column(lux.data.bytes, 2, 0), 6, 6), lux.params.bytes),
                      Ch(m96, "Harvik H1", "Multi", 2, 85, start, "500", "60", 3, "7000", "4000",
                         Part(Column(lux.data.bytes, 2, 1), 6, 6), lux.params.bytes),
                      Ch(m96, "Harvik H1", "Multi", 3, 13, start, "500", "60", 3, "1500", "1200",
                         Part(Column(th96.data.bytes, 2, 0), 0, 6), th96.params.bytes),
                      Ch(m96, "Harvik H1", "Multi", 4, 208, start, "500", "60", 3, "7000", "4000",
                         Part(Column(th96.data.bytes, 2, 1), 0, 6), th96.params.bytes),
                      WithRecord(Ch(m96, "Harvik H1", "Multi", 5, 329, T, "", "", 1, "9000", "",
                                    qx::bytes::fromHex("5A CA 9A 3B 00 00 00 00 34 12"), lux.params.bytes),
                                 T + 90, 0x1234),
                      WithRecord(Ch(m96, "Harvik H1", "Multi", 6, 341, T, "", "", 1, "", "",
                                    qx::bytes::fromHex("5A CA 9A 3B 00 00 00 00 42 00"), lux.params.bytes),
                                 T + 90, 0x42)};
        check("j96.hvz", e, [&](const fs::path& f) {
            const std::u16string p = f.u16string();
            return QxFlCreateHvzRecordedData2RemoteUnits(p.c_str(), &time, &base, &lux, &th96, u"UTF-8");
        });
    }
    {
        Exp e = remoteExp("1.21", "j98.hvz");
        // Both units have data id 700 and five readings, so nothing is dropped. co2 supplies one
        // channel, which makes the other unit's channels 2 and 3.
        const uint64_t start = T - 4 * 60;
        e.channels = {Ch(m98, "Feskor F1", "Multi", 1, 66, start, "700", "60", 5, "1500", "1200", co2.data.bytes,
                         co2.params.bytes),
                      Ch(m98, "Feskor F1", "Multi", 2, 13, start, "700", "60", 5, "1500", "1200",
                         Column(th98.data.bytes, 2, 0), th98.params.bytes),
                      Ch(m98, "Feskor F1", "Multi", 3, 209, start, "700", "60", 5, "7000", "4000",
                         Column(th98.data.bytes, 2, 1), th98.params.bytes)};
        check("j98.hvz", e, [&](const fs::path& f) {
            const std::u16string p = f.u16string();
            return QxFlCreateHvzRecordedData2RemoteUnits(p.c_str(), &time, &base, &co2, &th98, u"UTF-8");
        });
    }

    {  // Harvik over USB
        FakeHarvik h = FakeHarvik::Of(4);
        const std::vector<uint8_t>& b = h.params.bytes;
        const uint32_t s = SerialOf(96, 0x0ABC);
        Exp e;
        e.version = "1.20";
        e.fileName = "harvik.hvz";
        e.baseSerial = Hex8(s);
        e.baseModel = "Harvik H1";
        e.baseName = "Harvik01";
        const int types[4] = {73, 85, 13, 208};
        // Each channel gets its own limits, 900 and 100 for the first, 901 and 101 for the next,
        // so that mixed-up channels show. Four readings at 600 seconds start at T - 1800.
        for (int i = 0; i < 4; ++i)
            e.channels.push_back(Ch(s, "Harvik H1", "Harvik01", i + 1, types[i], T - 1800, "777", "600", 4,
                                    std::to_string(900 + i), std::to_string(100 + i), h.sets[size_t(i)].bytes, b));
        e.channels.push_back(WithRecord(Ch(s, "Harvik H1", "Harvik01", 5, 329, T + 45, "", "", 1, "5000", "",
                                           qx::bytes::fromHex("2D CA 9A 3B 00 00 00 00 34 12"), b),
                                        T + 45, 0x1234));
        e.channels.push_back(WithRecord(Ch(s, "Harvik H1", "Harvik01", 6, 341, T + 45, "", "", 1, "", "",
                                           qx::bytes::fromHex("2D CA 9A 3B 00 00 00 00 78 56"), b),
                                        T + 45, 0x5678));
        check("harvik.hvz", e, [&](const fs::path& f) {
            const std::u16string p = f.u16string();
            return QxFlCreateHvzRecordedDataHarvikUSB(p.c_str(), &time, &h, u"UTF-8");
        });
    }
    {  // Feskor over USB
        FakeFeskor fk = FakeFeskor::Of(3);
        const uint32_t s = SerialOf(98, 0x0DEF);
        Exp e;
        e.version = "1.21";
        e.fileName = "feskor.hvz";
        e.baseSerial = Hex8(s);
        e.baseModel = "Feskor F1";
        e.baseName = "CO2 unit";
        const int types[3] = {66, 13, 209};
        for (int i = 0; i < 3; ++i)
            e.channels.push_back(Ch(s, "Feskor F1", "CO2 unit", i + 1, types[i], T - 1200, "777", "600", 3,
                                    std::to_string(900 + i), std::to_string(100 + i), fk.sets[size_t(i)].bytes,
                                    fk.params.bytes));
        check("feskor.hvz", e, [&](const fs::path& f) {
            const std::u16string p = f.u16string();
            return QxFlCreateHvzRecordedDataFeskorUSB(p.c_str(), &time, &fk, u"UTF-8");
        });
    }
    {  // Nimbe 22 into the caller's stream
        FakeNimbe n = FakeNimbe::Of(22, 4);
        const uint32_t s = SerialOf(22, 0x0222);
        Exp e;
        e.version = "1.23";
        e.stream = true;
        e.fileName = "nimbe.hvz";
        e.baseSerial = Hex8(s);
        e.baseModel = "Nimbe N1";
        e.baseName = "Nimbe ユニット";
        e.channels = {Ch(s, "Nimbe N1", "Nimbe ユニット", 1, 13, T - 900, "321", "300", 4, "", "", n.data.bytes,
                         n.table.bytes)};
        // Ch leaves the tag null; it is set afterwards for the writers that put the attribute in
        // the file.
        e.channels[0].tag = "Temp";
        check("nimbe.hvz", e, [&](const fs::path& f) {
            FileOStream os(f);
            return QxFlCreateHvzRecordedDataNimbe(&os, &time, &n);
        });
    }
    {  // Dravo 56 on a path, the tagged writer
        FakeDravo d = FakeDravo::Of(56, 3);
        const uint32_t s = SerialOf(56, 0x0333);
        Exp e;
        e.version = "1.22";
        e.fileName = "dravo.hvz";
        e.baseSerial = Hex8(s);
        e.baseModel = "Dravo D1";
        e.baseName = "Dravo <A>";
        // This fake has its own newest time, 1600000000, rather than T. Three readings at 120
        // seconds start 240 earlier.
        e.channels = {Ch(s, "Dravo D1", "Dravo <A>", 1, 13, 1600000000 - 240, "4242", "120", 3, "1400", "",
                         Column(d.data.bytes, 2, 0), d.table.bytes),
                      Ch(s, "Dravo D1", "Dravo <A>", 2, 208, 1600000000 - 240, "4242", "120", 3, "800", "200",
                         Column(d.data.bytes, 2, 1), d.table.bytes)};
        // Only the first channel gets a tag. The second stays null, so the script is told to
        // expect no attribute there.
        e.channels[0].tag = "Temp";
        check("dravo.hvz", e, [&](const fs::path& f) {
            const std::u16string p = f.u16string();
            return QxFlCreateHvzRecordedDataDravo(p.c_str(), &time, &d, u"UTF-8");
        });
    }
    for (int code : {5, 7}) {  // Bremo, both variants, into the caller's stream
        FakeBremo br = FakeBremo::Of(code, 3);
        const uint32_t s = SerialOf(code, 0x0444);
        const std::string model = code == 5 ? "Bremo B40" : "Bremo B50";
        const std::string unit = "Bremo first halfsecond";
        Exp e;
        e.version = "1.23";
        e.stream = true;
        e.fileName = "bremo" + std::to_string(code) + ".hvz";
        e.baseSerial = Hex8(s);
        e.baseModel = model;
        e.baseName = unit;
        // Names go by position and not by type: with code 7, which has three channels, "Lux"
        // belongs to type 66 and the last name isn't used.
        static const char* const kNames[] = {"Lux", "UV", "0123456789ABCDEF", "Hum"};
        const std::vector<int> types = code == 5 ? std::vector<int>{73, 85, 13, 208} : std::vector<int>{66, 13, 208};
        for (size_t i = 0; i < types.size(); ++i) {
            e.channels.push_back(Ch(s, model, unit, int(i) + 1, types[i], T - 1200, "777", "600", 3,
                                    std::to_string(900 + i), std::to_string(100 + i), br.sets[i].bytes,
                                    br.table.bytes));
            e.channels.back().tag = kNames[i];
        }
        // Unlike the cumulative channels above, these don't go through WithRecord, so the JSON has
        // no decoded record for them and only the raw byte is compared.
        if (code == 5) {
            // The line's cumulative channels: one raw byte each, count 0.
            e.channels.push_back(Ch(s, model, unit, 5, 329, 0, "", "", 0, "5000", "", {0x11}, br.table.bytes));
            e.channels.push_back(Ch(s, model, unit, 6, 341, 0, "", "", 0, "", "", {0x22}, br.table.bytes));
        }
        check(e.fileName, e, [&](const fs::path& f) {
            FileOStream os(f);
            return QxFlCreateHvzRecordedDataBremo(&os, &time, &br);
        });
    }
    // Five single units, four multi-sensor files, two over USB, Nimbe, Dravo and two Bremo
    // variants make 15. Raise the number when adding a case; it catches a file whose export
    // failed.
    EXPECT_EQ(files, 15);
    fs::remove_all(dir);
}
