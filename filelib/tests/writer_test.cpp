// The channel writers: element order, the empty-element rules, the special
// block, the scale-expression code page and the sign of the biases.
#include "filelib/src/hvz_writer.h"
#include "filelib/src/model_names.h"
#include "filelib/tests/fakes.h"

#include <gtest/gtest.h>

#include <climits>

using namespace corvane::file;
using namespace qxfl_test;

namespace {

// Collects the written document in memory. Both calls report success, so these tests do not
// exercise failing output.
struct Memory : qx::xml::Output {
    std::string bytes;
    bool write(const char* d, size_t n) override {
        bytes.append(d, n);
        return true;
    }
    bool flush() override { return true; }
};

// Builds a channel with fixed metadata that the tests look for in the output. The count is half
// the number of bytes whatever the type, and is taken from c.samples because the parameter has
// been moved from by then.
RecordedChannel Channel(int type, std::vector<uint8_t> samples) {
    RecordedChannel c;
    c.typeCode = type;
    c.samples = std::move(samples);
    c.count = int(c.samples.size() / 2);
    c.dataId = 77;
    c.unixTime = 1600000000;
    c.recordProp = {1, 2, 3};
    return c;
}

// The biases are stored with the opposite sign to the one written: -540 here is expected as 540 in
// the file.
RecordedData Recording(int modelCode, std::vector<RecordedChannel> channels) {
    RecordedData d;
    d.serial = SerialOf(modelCode);
    d.modelCode = modelCode;
    d.unitName = u"Unit";
    d.interval = 600;
    d.channels = std::move(channels);
    d.time.timeDiff = -540;
    d.time.stdBias = 0;
    d.time.dstBias = -60;
    d.time.timeZone = u"Tokyo";
    return d;
}

// Takes a recording through a whole document and parses the result, so the tests compare elements
// and not raw text. The channels go between the file start, which opens the root element, and the
// end of the document, which closes it. The returned node is that root, with one child for each
// channel written.
Node Write(const RecordedData& d, bool tagged) {
    Memory out;
    HvzWriter w(out, u"UTF-8");
    w.WriteFileStart("1.20", u"/x/y.hvz");
    if (tagged) w.WriteChannelsTagged(d);
    else w.WriteChannels(d);
    w.EndDocument();
    w.Flush();
    return Parse(out.bytes);
}

}  // namespace

TEST(HvzWriter, ChannelChildrenInOrderWithTheRecordingsValues) {
    SetOemMode(0);
    RecordedData d = Recording(10, {Channel(13, {0xE8, 0x03, 0xF2, 0x03}), Channel(208, {0x10, 0x27, 0x11, 0x27})});
    d.channels[0].name = "\x89\xB7\x93\x78";  // 温度, ANSI
    // Each channel has just one limit enabled, so both the written form and the empty form of each
    // limit element are covered.
    d.channels[0].upperLimitEnabled = 1;
    d.channels[0].upperLimit = 1300;
    d.channels[1].lowerLimitEnabled = 1;
    d.channels[1].lowerLimit = 1100;
    const Node root = Write(d, true);
    ASSERT_EQ(root.kidNames(), (std::vector<std::string>{"ch", "ch"}));
    const Node& c1 = root.kids[0];
    const Node& c2 = root.kids[1];
    EXPECT_EQ(c1.kidNames(), kChChildren);
    const struct {
        // The rows refer to nodes inside root, which has to stay alive and unchanged while the
        // table is used.
        const Node& ch;
        const char* element;
        std::string text;
    } texts[] = {
        {c1, "serial", Hex8Text(d.serial)}, {c1, "model", "Sorel Velkis"}, {c1, "name", "Unit"},
        {c1, "num", "1"}, {c2, "num", "2"}, {c1, "time_diff", "540"}, {c1, "std_bias", "0"},
        {c1, "dst_bias", "60"}, {c1, "time_zone", "Tokyo"}, {c1, "type", "13"}, {c2, "type", "208"},
        {c1, "unix_time", "1600000000"}, {c1, "data_id", "77"}, {c1, "interval", "600"}, {c1, "count", "2"},
        {c1, "upper_limit", "1300"}, {c1, "lower_limit", ""},  // present, empty
        {c2, "upper_limit", ""}, {c2, "lower_limit", "1100"},
    };
    for (const auto& t : texts) EXPECT_EQ(t.ch.kid(t.element).text, t.text) << t.element;
    EXPECT_EQ(c1.kid("name").attr("tag"), "温度");
    EXPECT_EQ(c2.kid("name").attr("tag"), "<none>");  // empty channel name: no tag
    std::vector<uint8_t> bytes;
    // Stops the test if decoding fails, since comparing the bytes would then mean nothing.
    ASSERT_TRUE(DecodeBase64(c2.kid("data").text, bytes));
    EXPECT_EQ(bytes, d.channels[1].samples);
    ASSERT_TRUE(DecodeBase64(c1.kid("record_prop").text, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
    // The plain writer has no tag attribute.
    EXPECT_EQ(Write(d, false).kids[0].kid("name").attr("tag"), "<none>");
}

// The number of a channel is its position in the recording, not among the elements written: with
// the first of two channels empty, the only element has num 2.
TEST(HvzWriter, EmptyChannelsAreSkippedButCounted) {
    RecordedData d = Recording(9, {Channel(13, {}), Channel(208, {1, 2})});
    const Node root = Write(d, true);
    ASSERT_EQ(root.kids.size(), 1u);
    EXPECT_EQ(root.kids[0].kid("num").text, "2");
    EXPECT_EQ(Write(Recording(9, {Channel(13, {}), Channel(208, {})}), true).kids.size(), 0u);
}

// A value that does not apply leaves its element in place but empty, so the list of children is
// the same for every type. Types 329 and 341 lose both values, 333 and 334 only the interval.
TEST(HvzWriter, TypesWithoutDataIdOrInterval) {
    const struct {
        int type;
        bool dataId, interval;
    } cases[] = {
        {13, true, true}, {329, false, false}, {341, false, false}, {333, true, false}, {334, true, false}, {589, true, true},
    };
    for (const auto& c : cases) {
        // Copies the child out of the temporary root, and at() throws if no channel was written.
        const Node ch = Write(Recording(9, {Channel(c.type, {1, 2})}), true).kids.at(0);
        EXPECT_EQ(ch.kidNames(), kChChildren) << c.type;
        EXPECT_EQ(ch.kid("data_id").text, c.dataId ? "77" : "") << c.type;
        EXPECT_EQ(ch.kid("interval").text, c.interval ? "600" : "") << c.type;
    }
}

// The plain writer turns both channels of a special block into type 154 and so also fills the
// data_id and interval that types 329 and 341 otherwise leave empty. The tagged writer keeps the
// recorded types and their empty elements.
TEST(HvzWriter, SpecialBlockIsType154OnlyInThePlainWriter) {
    RecordedData d = Recording(258, {Channel(329, {1, 2}), Channel(341, {3, 4})});
    // Replaces the serial made from 258: the block is recognised by model 97 with bit 16 set. The
    // top byte of this serial is 0, so byte 39 can stay as assigned.
    d.serial = (97u << 17) | 0x10000u;
    d.rawParameters.assign(64, 0);
    d.rawParameters[36] = uint8_t(d.serial);
    d.rawParameters[37] = uint8_t(d.serial >> 8);
    d.rawParameters[38] = uint8_t(d.serial >> 16);
    d.rawParameters[62] = 0xA4;
    d.rawParameters[27] = 1;
    d.rawParameters[28] = 0x5A;
    // Binding the loop to a data member of the returned node keeps the whole temporary alive until
    // the loop ends.
    for (const Node& ch : Write(d, false).kids) {
        EXPECT_EQ(ch.kid("type").text, "154");
        EXPECT_EQ(ch.kid("data_id").text, "77");
        EXPECT_EQ(ch.kid("interval").text, "600");
        EXPECT_EQ(ch.kid("model").text, "Kobalin RQ dB");
    }
    const Node tagged = Write(d, true);
    EXPECT_EQ(tagged.kids[0].kid("type").text, "329");
    EXPECT_EQ(tagged.kids[1].kid("type").text, "341");
    EXPECT_EQ(tagged.kids[0].kid("interval").text, "");
}

// The model alone decides the code page; the bytes are not inspected. The last case shows it: the
// six UTF-8 bytes read as CP932 for model 9 become four unrelated characters.
TEST(HvzWriter, ScaleExpressionCodePageFollowsTheModel) {
    const std::string utf8 = "\xE6\xB8\xA9\xE5\xBA\xA6", cp932 = "\x89\xB7\x93\x78";  // 温度
    const struct {
        int model;
        std::string bytes, text;
    } cases[] = {
        {64, utf8, "温度"}, {66, utf8, "温度"}, {9, cp932, "温度"}, {9, utf8, "貂ｩ蠎ｦ"},
    };
    for (const auto& c : cases) {
        RecordedChannel ch = Channel(13, {1, 2});
        // The line break at the end must survive both writing and parsing.
        ch.scaleExpr = c.bytes + "\n";
        const Node n = Write(Recording(c.model, {ch}), false).kids.at(0);
        EXPECT_EQ(n.kid("scale_expr").text, c.text + "\n") << c.model;
    }
}

TEST(HvzWriter, BiasesAreNegatedWithoutOverflow) {
    RecordedData d = Recording(9, {Channel(13, {1, 2})});
    // The negated value, 2147483648, does not fit in an int, so the writer has to widen before it
    // negates.
    d.time.timeDiff = INT_MIN;
    d.time.stdBias = 60;
    d.time.dstBias = INT_MAX;
    // This is 2^63 + 5, which would come out negative if it were written as a signed number.
    d.channels[0].unixTime = 0x8000000000000005ull;
    const Node ch = Write(d, true).kids.at(0);
    EXPECT_EQ(ch.kid("time_diff").text, "2147483648");
    EXPECT_EQ(ch.kid("std_bias").text, "-60");
    EXPECT_EQ(ch.kid("dst_bias").text, "-2147483647");
    EXPECT_EQ(ch.kid("unix_time").text, "9223372036854775813");
}

// An empty element and a start tag followed at once by its end tag mean the same in XML, so the
// form is checked in the raw bytes and the parsed tree is used only for the structure.
TEST(HvzWriter, BaseAndGroupHaveFullEndTags) {
    Memory out;
    HvzWriter w(out, u"UTF-8");
    w.WriteFileStart("1.22", u"/a/b.hvz");
    QxFlBase base;
    w.WriteBase(base);
    w.WriteGroup(u"");
    w.EndDocument();
    EXPECT_NE(out.bytes.find("<serial>00000000</serial>"), std::string::npos) << out.bytes;
    EXPECT_NE(out.bytes.find("<name></name>\n </base>"), std::string::npos) << out.bytes;
    EXPECT_NE(out.bytes.find("</group>"), std::string::npos);
    const Node root = Parse(out.bytes);
    EXPECT_EQ(root.kidNames(), (std::vector<std::string>{"base", "group"}));
    EXPECT_EQ(root.kid("base").kidNames(), (std::vector<std::string>{"serial", "model", "name"}));
}
