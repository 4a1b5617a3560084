/*
 * Checks how recorded-data files are read: what a good file yields, which error code each bad one
 * gives, and which code an older model name maps to. Most tests build XML text from a valid
 * channel with a few children replaced, write it to a temporary directory, load it into an element
 * tree and hand that to HvzFile::Read. Loading and reading fail in different ways, and the fixture
 * turns both into one integer that the tests compare. The last two tests have the file library
 * export a fake logger instead, and compare the record read back with the logger's own values.
 */
#include "report/app/hvz_file.h"

#include "filelib/tests/fakes.h"
#include "platform/crypto/base64.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace corvane::file::hvz126;
using corvane::XmlElement;
using corvane::XmlHelper;
using corvane::file::FileLibException;
namespace fs = std::filesystem;

namespace {

// Gives ChXml its element order, since a std::map would yield the children sorted by name, with
// count first and unix_time last.
const char* const kOrder[] = {"serial", "model", "name", "num", "time_diff", "std_bias", "dst_bias", "time_zone",
                              "type", "unix_time", "data_id", "interval", "count", "data", "upper_limit",
                              "lower_limit", "scale_expr", "record_prop"};

// One channel in the writer's element order; an override replaces a child's
// whole element text, an empty override leaves the child out.
std::string ChXml(const std::map<std::string, std::string>& overrides = {}) {
    // A valid channel: the data text is base64 for the four bytes E8 03 F5 03, two bytes for each
    // of the two readings in count. Tests that override one child rely on all the others being
    // good, so that the code they get comes from that child alone.
    std::map<std::string, std::string> c = {
        {"serial", "<serial>1A2B3C4D</serial>"},    {"model", "<model>Omvik Velkan</model>"},
        {"name", "<name tag=\"Room\">Unit 1</name>"}, {"num", "<num>1</num>"},
        {"time_diff", "<time_diff>540</time_diff>"}, {"std_bias", "<std_bias>0</std_bias>"},
        {"dst_bias", "<dst_bias>60</dst_bias>"},    {"time_zone", "<time_zone>Tokyo Standard Time</time_zone>"},
        {"type", "<type>13</type>"},                {"unix_time", "<unix_time>1700000000</unix_time>"},
        {"data_id", "<data_id>500</data_id>"},      {"interval", "<interval>60</interval>"},
        {"count", "<count>2</count>"},              {"data", "<data>6AP1Aw==</data>"},
        {"upper_limit", "<upper_limit>1300</upper_limit>"}, {"lower_limit", "<lower_limit>900</lower_limit>"},
        {"scale_expr", "<scale_expr/>"},            {"record_prop", "<record_prop>AQID</record_prop>"},
    };
    // A key must be spelled as in kOrder; any other key is added to the map but never written, and
    // the channel stays valid.
    for (const auto& [k, v] : overrides) c[k] = v;
    std::string s = "<ch>";
    for (const char* k : kOrder) s += c[k];
    return s + "</ch>";
}

// The attributes follow the format attribute directly, so attrs must begin with a space. Passing
// an empty attrs gives a file without a version. The inner text goes in unescaped and has to be
// well-formed XML already.
std::string FileXml(const std::string& inner, const std::string& attrs = " version=\"1.23\"") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<file format=\"recorded_data\"" + attrs + ">" + inner +
           "</file>";
}

// Gives each test a directory of its own, so that files of the same name from different tests or
// parallel runs don't meet.
class HvzReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/qx_hvzread_XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Loads and reads; the Read code, 0 on success (the record in `out`).
    int readXml(const std::string& xml, std::shared_ptr<HvzFile>* out = nullptr) {
        // The name is fixed, so each call overwrites the file of the call before; a record has to
        // be taken through out, not read again later.
        const std::string p = path("f.hvz");
        // The stream is a temporary that is closed at the end of this statement, so the text is on
        // disk before readFile opens it. Binary mode keeps the line breaks that some cases put
        // into the data.
        std::ofstream(p, std::ios::binary) << xml;
        return readFile(p, out);
    }
    // Load reports failure by its return value and Read by throwing. A load error is negated, so
    // 4601 would come back as -4601 and can't be taken for a code from Read. On any failure out
    // keeps what it held before.
    static int readFile(const std::string& p, std::shared_ptr<HvzFile>* out = nullptr) {
        XmlElement root;
        const int load = XmlHelper::Load(p.c_str(), root);
        EXPECT_EQ(load, 0) << p;
        if (load) return -load;
        try {
            auto f = HvzFile::Read(root);
            if (out) *out = f;
            return 0;
        } catch (const FileLibException& e) {
            // Checked here once for all failing cases: the exception's text must carry the same
            // number as code(), for example "FileLibException (3432)".
            EXPECT_EQ(std::string(e.what()), "FileLibException (" + std::to_string(e.code()) + ")");
            return e.code();
        }
    }

    fs::path dir_;
};

}  // namespace

// The base serial differs from the channels' on purpose, so the GetSerial check below can tell
// which of them is used. The second channel drops the tag attribute and writes its number with a
// plus sign.
TEST_F(HvzReadTest, AWholeChannelReads) {
    std::shared_ptr<HvzFile> f;
    ASSERT_EQ(readXml(FileXml("<base><serial>00ABCDEF</serial><model>Omvik Velkan</model><name>温度計</name></base>"
                              "<group><name>G</name></group>" + ChXml() +
                              ChXml({{"num", "<num>+2</num>"}, {"name", "<name>Two</name>"}}),
                              " version=\"9.99\" name=\"a.hvz\" author=\"A\""),
                      &f),
              0);
    EXPECT_EQ(f->version, u"9.99");  // any version
    EXPECT_FALSE(f->sample);
    ASSERT_TRUE(f->name && f->author);
    EXPECT_EQ(*f->name, u"a.hvz");
    EXPECT_EQ(*f->author, u"A");
    ASSERT_TRUE(f->base && f->group);
    EXPECT_EQ(f->base->serial, 0x00ABCDEFu);
    EXPECT_EQ(f->base->name, u"温度計");
    EXPECT_EQ(f->group->name, u"G");
    ASSERT_EQ(f->channels.size(), 2u);
    const HvzCh& c = f->channels[0];
    EXPECT_EQ(c.serial, 0x1A2B3C4Du);
    EXPECT_EQ(c.model, u"Omvik Velkan");
    EXPECT_EQ(c.tag, u"Room");
    EXPECT_EQ(c.name, u"Unit 1");
    EXPECT_EQ(c.num, 1);
    EXPECT_EQ(c.time_diff, 540);
    EXPECT_EQ(c.dst_bias, 60);
    EXPECT_EQ(c.time_zone, u"Tokyo Standard Time");
    EXPECT_EQ(c.type, 13);
    EXPECT_EQ(c.unix_time, 1700000000u);
    EXPECT_EQ(c.data_id, 500u);
    EXPECT_EQ(c.interval, 60u);
    EXPECT_EQ(c.count, 2u);
    // The base64 text decoded: the low byte comes first, so E8 03 is 1000 and F5 03 is 1003.
    EXPECT_EQ(c.data, (std::vector<uint8_t>{0xE8, 0x03, 0xF5, 0x03}));
    EXPECT_EQ(c.upper_limit, std::optional<uint16_t>(1300));
    EXPECT_EQ(c.lower_limit, std::optional<uint16_t>(900));
    EXPECT_EQ(c.scale_expr, u"");
    EXPECT_EQ(c.record_prop, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(f->channels[1].num, 2);
    EXPECT_EQ(f->channels[1].tag, u"");  // no tag attribute
    // The serial comes from the channels (1A2B3C4D) and not from the base element, which holds
    // 00ABCDEF.
    EXPECT_EQ(f->GetSerial(), 0x1A2B3C4Du);
    EXPECT_EQ(f->GetModelCode(), 29);
    EXPECT_FALSE(f->IsEmpty());
}

TEST_F(HvzReadTest, EdgeCasesOfOneChannel) {
    // Code 0 means the channel reads. For several children a missing element and an unreadable
    // value have neighbouring codes, such as 3431 and 3432 for serial or 3454 and 3455 for data.
    // When count and type are both bad the answer is 3453, count's code, because count decides
    // whether an empty type, time or data is acceptable. The time limit holds for the last reading
    // too: 253402300799 passes with count 1, but with count 2 and interval 60 the second reading
    // falls at 253402300859 and gives 3447.
    const struct {
        const char* what;
        std::map<std::string, std::string> overrides;
        int code;
    } cases[] = {
        {"empty lower limit, short tag", {{"lower_limit", "<lower_limit/>"}}, 0},
        {"empty lower limit, end tag", {{"lower_limit", "<lower_limit></lower_limit>"}}, 0},
        {"blank lower limit", {{"lower_limit", "<lower_limit> </lower_limit>"}}, 3459},
        {"count 0, empty type/time/data",
         {{"count", "<count>0</count>"}, {"type", "<type/>"}, {"unix_time", "<unix_time/>"}, {"data", "<data/>"}},
         0},
        {"count 2, empty type", {{"type", "<type/>"}}, 3445},
        {"count and type both bad", {{"type", "<type>x</type>"}, {"count", "<count>x</count>"}}, 3453},
        {"num 2147483648", {{"num", "<num>2147483648</num>"}}, 3436},
        {"num -2147483649", {{"num", "<num>-2147483649</num>"}}, 3436},
        {"num with blank", {{"num", "<num> 7</num>"}}, 3436},
        {"num sign only", {{"num", "<num>-</num>"}}, 3436},
        {"time_diff 1e3", {{"time_diff", "<time_diff>1e3</time_diff>"}}, 3438},
        {"std_bias empty", {{"std_bias", "<std_bias/>"}}, 3440},
        {"dst_bias full-width digit", {{"dst_bias", "<dst_bias>１</dst_bias>"}}, 3442},
        {"serial 0x1A", {{"serial", "<serial>0x1A</serial>"}}, 3432},
        {"serial empty", {{"serial", "<serial/>"}}, 3432},
        {"no name", {{"name", ""}}, 3434},
        {"no serial", {{"serial", ""}}, 3431},
        {"no model", {{"model", ""}}, 3433},
        {"no num", {{"num", ""}}, 3435},
        {"no time_zone", {{"time_zone", ""}}, 3443},
        {"no type", {{"type", ""}}, 3444},
        {"no unix_time", {{"unix_time", ""}}, 3446},
        {"no data_id", {{"data_id", ""}}, 3448},
        {"data_id -1", {{"data_id", "<data_id>-1</data_id>"}}, 3449},
        {"no interval", {{"interval", ""}}, 3450},
        {"interval 4294967296", {{"interval", "<interval>4294967296</interval>"}}, 3451},
        {"no count", {{"count", ""}}, 3452},
        {"no data", {{"data", ""}}, 3454},
        {"data with blank", {{"data", "<data>6AP1 Aw==</data>"}}, 3455},
        {"data with line breaks", {{"data", "<data>6AP1\r\nAw==\n</data>"}}, 0},
        {"no upper_limit", {{"upper_limit", ""}}, 3456},
        {"upper 65536", {{"upper_limit", "<upper_limit>65536</upper_limit>"}}, 3457},
        {"no lower_limit", {{"lower_limit", ""}}, 3458},
        {"no scale_expr", {{"scale_expr", ""}}, 3460},
        {"no record_prop", {{"record_prop", ""}}, 3461},
        {"record_prop bad", {{"record_prop", "<record_prop>A*==</record_prop>"}}, 3462},
        {"unix_time 4294967296", {{"unix_time", "<unix_time>4294967296</unix_time>"}}, 0},
        {"unix_time 2^64-1", {{"unix_time", "<unix_time>18446744073709551615</unix_time>"}}, 3447},
        {"unix_time 2^64", {{"unix_time", "<unix_time>18446744073709551616</unix_time>"}}, 3447},
        {"unix_time -1", {{"unix_time", "<unix_time>-1</unix_time>"}}, 3447},
        {"first reading at the latest second, count 1",
         {{"unix_time", "<unix_time>253402300799</unix_time>"}, {"count", "<count>1</count>"}}, 0},
        {"first at the latest second, second one past it",
         {{"unix_time", "<unix_time>253402300799</unix_time>"}}, 3447},
        {"last reading past the latest second by its interval",
         {{"unix_time", "<unix_time>253402300000</unix_time>"}, {"count", "<count>4294967295</count>"}}, 3447},
        {"count 0 keeps an empty time unread", {{"count", "<count>-0</count>"}, {"unix_time", "<unix_time/>"}}, 0},
        {"CDATA model reads empty", {{"model", "<model><![CDATA[Omvik Velkan]]></model>"}}, 0},
    };
    for (const auto& c : cases) {
        std::shared_ptr<HvzFile> f;
        // An EXPECT, so that one wrong case doesn't hide the rest; the text in what names the case
        // that failed.
        EXPECT_EQ(readXml(FileXml(ChXml(c.overrides)), &f), c.code) << c.what;
    }
}

// The test above looks only at codes; this one looks at the values that the accepted edge cases
// produce.
TEST_F(HvzReadTest, ValuesOfTheEdgeCases) {
    std::shared_ptr<HvzFile> f;
    ASSERT_EQ(readXml(FileXml(ChXml({{"lower_limit", "<lower_limit/>"}, {"upper_limit", "<upper_limit>0</upper_limit>"},
                                     {"num", "<num>+7</num>"}, {"unix_time", "<unix_time>4294967296</unix_time>"},
                                     {"model", "<model><![CDATA[Omvik Velkan]]></model>"},
                                     {"serial", "<serial>123456789</serial>"}})),
                      &f),
              0);
    const HvzCh& c = f->channels.at(0);
    // An empty limit element means no limit, while the upper limit's 0 below is a real limit of 0.
    // Code using the record must test the optional and not compare with 0.
    EXPECT_FALSE(c.lower_limit);
    EXPECT_EQ(c.upper_limit, std::optional<uint16_t>(0));
    EXPECT_EQ(c.num, 7);
    // This is 2 to the power 32, which would turn into 0 if the time were cut to 32 bits anywhere
    // on the way.
    EXPECT_EQ(c.unix_time, 4294967296u);
    EXPECT_EQ(c.model, u"");
    EXPECT_EQ(c.serial, 0xFFFFFFFFu);  // nine hex digits saturate
    // The CDATA text was not taken as the model, so the name is empty, and an empty name has code
    // 0.
    EXPECT_EQ(f->GetModelCode(), 0);

    // A count of -0 is accepted as 0. With no readings the empty type, time, data, data_id and
    // interval are accepted as well and leave zeros or an empty vector. The num here is the lowest
    // that fits; one less gives 3436 in the table above.
    ASSERT_EQ(readXml(FileXml(ChXml({{"count", "<count>-0</count>"}, {"type", "<type/>"}, {"unix_time", "<unix_time/>"},
                                     {"data", "<data/>"}, {"data_id", "<data_id/>"}, {"interval", "<interval/>"},
                                     {"num", "<num>-2147483648</num>"}})),
                      &f),
              0);
    // f now holds a new record, so the channel is fetched again; c refers into the earlier one.
    const HvzCh& z = f->channels.at(0);
    EXPECT_EQ(z.count, 0u);
    EXPECT_EQ(z.type, 0);
    EXPECT_EQ(z.unix_time, 0u);
    EXPECT_EQ(z.data_id, 0u);
    EXPECT_EQ(z.interval, 0u);
    EXPECT_TRUE(z.data.empty());
    EXPECT_EQ(z.num, INT32_MIN);
    EXPECT_TRUE(f->IsEmpty());  // every channel without readings
}

// Goes from the outside in: the root element, its attributes, then the base and group elements.
// Successful reads share f, and each replaces the record of the one before.
TEST_F(HvzReadTest, FileLevelChecks) {
    std::shared_ptr<HvzFile> f;
    EXPECT_EQ(readXml("<other version=\"1\"/>"), 3400);
    EXPECT_EQ(readXml(""), 3400);  // an empty tree
    // The channel is valid here, so 3401 comes from the missing version attribute alone.
    EXPECT_EQ(readXml(FileXml(ChXml(), "")), 3401);
    // No base and no group read; the sample flag makes the record empty.
    ASSERT_EQ(readXml(FileXml(ChXml(), " version=\"1.20\" sample=\"\""), &f), 0);
    EXPECT_FALSE(f->base);
    EXPECT_FALSE(f->group);
    // The attribute's presence sets the flag; its value is the empty string.
    EXPECT_TRUE(f->sample);
    // The channel has two readings, so IsEmpty can't be judged from the counts alone.
    EXPECT_TRUE(f->IsEmpty());
    // With no channel to take them from, the serial and the model code below fall back to 0.
    ASSERT_EQ(readXml(FileXml(""), &f), 0);
    EXPECT_TRUE(f->IsEmpty());
    EXPECT_EQ(f->GetSerial(), 0u);
    EXPECT_EQ(f->GetModelCode(), 0);
    // Base and group children.
    EXPECT_EQ(readXml(FileXml("<base><model>m</model><name>n</name></base>")), 3411);
    // G is no hex digit, so the serial is present but unreadable: 3412 and not the 3411 of the
    // line above.
    EXPECT_EQ(readXml(FileXml("<base><serial>G1</serial><model>m</model><name>n</name></base>")), 3412);
    EXPECT_EQ(readXml(FileXml("<base><serial>1</serial><name>n</name></base>")), 3413);
    EXPECT_EQ(readXml(FileXml("<base><serial>1</serial><model>m</model></base>")), 3414);
    EXPECT_EQ(readXml(FileXml("<group/>")), 3421);
    // Other children are ignored, only the first base counts, names are case-sensitive.
    ASSERT_EQ(readXml(FileXml("<Base/><extra>x</extra><base><serial>2</serial><model>m</model><name>n</name></base>"
                              "<base/><CH/>"),
                      &f),
              0);
    // The second base has no children and would have failed if it were read; the serial 2 shows
    // that the first was used.
    EXPECT_EQ(f->base->serial, 2u);
    // The upper-case CH element is not taken for a channel, so the file reads without one.
    EXPECT_TRUE(f->channels.empty());
}

// Taking 200 bytes off the end removes the closing file tag and the tail of the second channel.
// The fault shows while loading, so Read never sees a half-filled tree with one good channel. Load
// is called directly because readFile expects it to succeed.
TEST_F(HvzReadTest, AFileCutShortInTheSecondChannelFailsToLoad) {
    std::string xml = FileXml(ChXml() + ChXml());
    xml.resize(xml.size() - 200);
    const std::string p = path("cut.hvz");
    std::ofstream(p, std::ios::binary) << xml;
    XmlElement root;
    EXPECT_EQ(XmlHelper::Load(p.c_str(), root), 4601);
}

// Names are matched exactly, including case: "Sorel Velkan" gives 9 and "sorel velkan" gives 0,
// the answer for an unknown name. Rows that look like mistakes are intended, such as "Kobal K2
// LAN" giving 78 while "Miraq KB-2L" gives 80, so don't align them with the current map.
TEST(OlderModelMap, DiffersFromTheCurrentMapAsTheFormerEditionDid) {
    EXPECT_EQ(OlderModelRows().size(), 73u);
    const struct {
        const char16_t* name;
        int code;
    } cases[] = {
        {u"Omvik Velkan", 29},   {u"Miraq OV-1", 0},    // alternate name dropped
        {u"Omvik Velkor", 0},    {u"Omvik Probe", 0},   // rows missing
        {u"Liskar Velkan", 0},   {u"Liskar Velkis", 0}, {u"Liskar Velkor", 0},
        {u"Miraq LK-1", 0},
        {u"Kobal K2 LAN", 78},   {u"Miraq KB-2L", 80},  // exchanged alternates
        {u"Kobal K3", 80},       {u"Miraq KB-3", 78},
        {u"Nimbe N3 Plus", 0},   {u"Nimbe N3 Plus Pro", 34},
        {u"Kobalin RQ", 258},    {u"Miraq KR-Q", 0},    {u"Miraq KR-QH", 0}, {u"Kobalin RQ Hum", 275},
        {u"Kobalin R1", 64},     {u"Miraq KR-1", 0},    {u"Miraq KL-1", 0},
        {u"Sorel Velkan", 9},    {u"Miraq SW-1", 9},    // unchanged rows keep both
        {u"Galvo Velkis", 27},   {u"Miraq GB-2", 27},
        {u"Bremo B50", 7},       {u"", 0},              {u"sorel velkan", 0},
    };
    for (const auto& c : cases) {
        // The message narrows each char16_t to a char, which is readable because the names in the
        // table are ASCII.
        EXPECT_EQ(OlderModelCode(c.name), c.code) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    }
}

// Files that the file library writes read back with what went in.
TEST_F(HvzReadTest, LibraryFilesOfModels9_27_29_86ReadBack) {
    using qxfl_test::FakeLogger;
    using qxfl_test::FakeTime;
    QxFlSetOEM(0);
    FakeTime time;
    const struct {
        int model;
        int readings;
        const char16_t* modelName;
    } cases[] = {{9, 500, u"Sorel Velkan"}, {27, 1, u"Galvo Velkis"}, {29, 16000, u"Omvik Velkan"},
                 {86, 7, u"Liskar Velkis"}};
    // The models are chosen to cover both export calls, reading counts from 1 to 16000, and one
    // model (86) whose name the older map lacks.
    for (const auto& c : cases) {
        FakeLogger dev = FakeLogger::Of(c.model, c.readings, 600);
        // The markup characters must be escaped by the writer and restored by the reader for the
        // name check below to hold. The space also ends the last hex escape, which would otherwise
        // take in a following hex digit.
        dev.unit = "\x89\xB7\x93\x78 <&>";  // 温度 <&> in the ANSI code page
        dev.ch1 = "Room \"1\"";
        const std::u16string p = fs::path(path("m" + std::to_string(c.model) + ".hvz")).u16string();
        std::string file = fs::path(p).string();
        // For model 9 the library is given a path and writes the file itself; the overload for the
        // others fills a stream. Both leave their result under the same path, so the checks after
        // this are shared.
        if (c.model == 9) {
            ASSERT_EQ(QxFlCreateHvzRecordedDataSorelUSB(p.c_str(), &time, &dev, u"UTF-8"), 0);
        } else {
            // The other families go through the stream export.
            struct Out : QxOStream {
                qxfl_test::MemoryStream s;
                std::u16string name;
                QxFlByteStream* GetStream() override { return &s; }
                const char16_t* GetEncoding() override { return u"UTF-8"; }
                const char16_t* GetName() override { return name.c_str(); }
                const char16_t* GetAuthor() override { return u"Velk for Windows_Ver.4.30"; }
            } out;
            // Has to be set before the export, since GetName hands out a pointer into this string.
            out.name = p;
            ASSERT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&out, &time, &dev), 0) << c.model;
            std::ofstream(file, std::ios::binary) << out.s.bytes;
        }
        std::shared_ptr<HvzFile> f;
        ASSERT_EQ(readFile(file, &f), 0) << c.model;
        EXPECT_EQ(f->GetSerial(), dev.serial);
        EXPECT_EQ(f->GetModelCode(), c.model == 86 ? 0 : c.model);  // 86 is not in the older map
        ASSERT_TRUE(f->base);
        EXPECT_EQ(f->base->serial, dev.serial);
        // The name itself is kept even where it has no code: for model 86 it is still "Liskar
        // Velkis" although GetModelCode gives 0.
        EXPECT_EQ(f->base->model, c.modelName);
        EXPECT_EQ(f->base->name, u"温度 <&>");
        // The files differ here: the one for model 9 has no group element, while the others do.
        EXPECT_EQ(bool(f->group), c.model != 9);
        ASSERT_EQ(f->channels.size(), 2u);
        // The record stores the time of the first reading, the fake logger that of the last. With
        // 500 readings at 600 seconds they lie 499 intervals, or 299400 seconds, apart; with one
        // reading they are equal.
        const uint64_t first = uint64_t(dev.last - int64_t(600) * (c.readings - 1));
        for (int ch = 0; ch < 2; ++ch) {
            const HvzCh& r = f->channels[size_t(ch)];
            EXPECT_EQ(r.num, ch + 1);
            EXPECT_EQ(r.tag, ch ? u"Ch two" : u"Room \"1\"");
            EXPECT_EQ(r.type, ch ? 208 : 13);
            EXPECT_EQ(r.unix_time, first);
            EXPECT_EQ(r.interval, 600u);
            EXPECT_EQ(r.count, uint32_t(c.readings));
            EXPECT_EQ(r.time_diff, 540);
            EXPECT_EQ(r.data, ch ? dev.data2 : dev.data1);
            EXPECT_EQ(r.record_prop, dev.table);
            // Channel 1 has just an upper limit and channel 2 just a lower one, so limits swapped
            // between channels or with each other would be noticed.
            EXPECT_EQ(r.upper_limit, ch ? std::nullopt : std::optional<uint16_t>(1300));
            EXPECT_EQ(r.lower_limit, ch ? std::optional<uint16_t>(1100) : std::nullopt);
        }
    }
}

// The biggest memory of any logger, full, written in a two-byte encoding,
// reads; the reader's size limit is far above it.
TEST_F(HvzReadTest, AFullMemoryInUtf16ReadsFarBelowTheSizeLimit) {
    using qxfl_test::FakeLogger;
    using qxfl_test::FakeTime;
    QxFlSetOEM(0);
    FakeTime time;
    FakeLogger dev = FakeLogger::Of(29, 30000, 60);
    const std::string file = path("full.hvz");
    // Supplies what the export asks for: a stream to write to, the encoding, the file name and the
    // author. UTF-16 doubles the size of the text, which makes this the larger of the two
    // encodings used here.
    struct Out : QxOStream {
        qxfl_test::MemoryStream s;
        std::u16string name = u"full.hvz";
        QxFlByteStream* GetStream() override { return &s; }
        const char16_t* GetEncoding() override { return u"UTF-16"; }
        const char16_t* GetName() override { return name.c_str(); }
        const char16_t* GetAuthor() override { return u"Velk for Windows_Ver.4.30"; }
    } out;
    ASSERT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&out, &time, &dev), 0);
    // The byte order mark for little-endian UTF-16. Checking it proves that the export really used
    // the two-byte encoding, without which the size check below would say little.
    ASSERT_EQ(out.s.bytes.substr(0, 2), "\xFF\xFE");
    std::ofstream(file, std::ios::binary) << out.s.bytes;
    // The factor asks for room to spare: the file must stay under an eighth of the limit. At two
    // bytes a reading, 30000 readings are 60000 bytes, 80000 base64 characters and so about 160000
    // bytes in UTF-16 for each channel.
    EXPECT_LT(fs::file_size(file) * 8, XmlHelper::kMostFileBytes);
    std::shared_ptr<HvzFile> f;
    ASSERT_EQ(readFile(file, &f), 0);
    ASSERT_EQ(f->channels.size(), 2u);
    EXPECT_EQ(f->channels[0].count, 30000u);
    // The second channel stands last in the file, so comparing its data in full shows that nothing
    // was lost towards the end.
    EXPECT_EQ(f->channels[1].data, dev.data2);
}
