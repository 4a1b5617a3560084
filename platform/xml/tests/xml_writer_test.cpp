/*
 * Drives qx::xml::Writer into an output held in memory and checks the bytes it produced, both
 * directly and by reading them back with libxml2's own parser. A writer is opened on an output
 * with an encoding name, then takes startDocument, elements and attributes, endDocument and flush,
 * each reporting success as a bool. The tests also make the output fail or pass in text that XML
 * cannot carry, and expect the writer to stay failed from then on. isXmlText, the check of such
 * text, is tested on its own first.
 */
#include "platform/xml/xml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

using qx::xml::isXmlText;
using qx::xml::Writer;

namespace {

// Stands in for a file. Setting failWrites or failFlush makes that operation report failure from
// then on, and a failed write keeps none of its bytes.
struct MemoryOutput : qx::xml::Output {
    std::string bytes;
    bool failWrites = false;
    bool failFlush = false;
    int flushes = 0;
    bool write(const char* d, size_t n) override {
        if (failWrites) return false;
        bytes.append(d, n);
        return true;
    }
    bool flush() override {
        // Counts the call even when it is set to fail.
        ++flushes;
        return !failFlush;
    }
};

// Parses with libxml2's parser (not the writer) and returns the root, or null.
xmlDocPtr parse(const std::string& s) {
    // The caller owns the returned document and frees it with xmlFreeDoc. No encoding is passed,
    // so the parser goes by the declaration in the bytes.
    return xmlReadMemory(s.data(), int(s.size()), "t.xml", nullptr, XML_PARSE_NONET);
}

std::string content(xmlNodePtr n) {
    // libxml2 returns an allocated copy here, so it is copied into the string and then released
    // with xmlFree.
    xmlChar* c = xmlNodeGetContent(n);
    std::string s = c ? reinterpret_cast<char*>(c) : "";
    xmlFree(c);
    return s;
}

std::string prop(xmlNodePtr n, const char* name) {
    xmlChar* c = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    // The marker keeps an absent attribute apart from one with an empty value.
    std::string s = c ? reinterpret_cast<char*>(c) : "<none>";
    xmlFree(c);
    return s;
}

// Begins with n itself and walks its siblings, passing over the blank text nodes that indenting
// puts between elements.
xmlNodePtr firstElement(xmlNodePtr n) {
    for (; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) return n;
    return nullptr;
}

}  // namespace

TEST(XmlText, AcceptsOnlyCharactersXmlCanCarry) {
    // The string with a NUL needs its length given, or it would end at "a". "a\x01" and "b" are
    // separate literals because \x01b would be read as one escape. ED A0 80 would decode to U+D800
    // and F4 90 80 80 to U+110000, one past the last code point.
    const struct { std::string s; bool ok; } cases[] = {
        {"", true},
        {"plain \t\r\n text", true},
        {"\xE6\xB8\xA9\xE5\xBA\xA6", true},         // 温度
        {"\xF0\x9F\x98\x80", true},                  // U+1F600
        {"\xEF\xBF\xBD", true},                      // U+FFFD
        {std::string("a\0b", 3), false},
        {"a\x01" "b", false},
        {"\x1F", false},
        {"\x7F", true},                               // DEL is a Char in XML 1.0
        {"\xED\xA0\x80", false},                     // lone surrogate
        {"\xEF\xBF\xBE", false},                     // U+FFFE
        {"\xEF\xBF\xBF", false},                     // U+FFFF
        {"\xC0\xAF", false},                         // overlong '/'
        {"\xE6\xB8", false},                         // cut short
        {"\x80", false},                             // stray continuation byte
        {"\xF4\x90\x80\x80", false},                 // past U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(isXmlText(c.s), c.ok) << testing::PrintToString(c.s);
}

TEST(XmlWriter, WritesDeclarationElementsAttributesAndEscapedText) {
    MemoryOutput out;
    {
        Writer w;
        ASSERT_TRUE(w.open(out, "UTF-8"));
        ASSERT_TRUE(w.setIndent(true));
        ASSERT_TRUE(w.startDocument());
        ASSERT_TRUE(w.startElement("file"));
        // Holds both kinds of quote and the markup characters, so the value only comes back
        // unchanged if the writer escapes it.
        ASSERT_TRUE(w.attribute("a", "x\"y<&>'z"));
        ASSERT_TRUE(w.startElement("empty"));
        ASSERT_TRUE(w.fullEndElement());
        // A parser turns a plain CR LF into LF, so the carriage returns have to be written as
        // character references to come back.
        ASSERT_TRUE(w.element("t", "a<b & c>d\r\nline2\r\n"));
        ASSERT_TRUE(w.element("e", ""));
        ASSERT_TRUE(w.endDocument());
        ASSERT_TRUE(w.flush());
        EXPECT_FALSE(w.failed());
    }
    // The explicit flush is the only one to reach the output; neither endDocument nor the writer's
    // destructor adds another.
    EXPECT_EQ(out.flushes, 1);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(out.bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << out.bytes;
    EXPECT_EQ(out.bytes.find("standalone"), std::string::npos);
    EXPECT_NE(out.bytes.find("<empty></empty>"), std::string::npos) << out.bytes;
    EXPECT_NE(out.bytes.find("<e></e>"), std::string::npos) << out.bytes;

    xmlDocPtr doc = parse(out.bytes);
    ASSERT_NE(doc, nullptr) << out.bytes;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    EXPECT_EQ(prop(root, "a"), "x\"y<&>'z");
    xmlNodePtr empty = firstElement(root->children);
    xmlNodePtr t = firstElement(empty->next);
    // The carriage returns survive the parser's line-end normalisation.
    EXPECT_EQ(content(t), "a<b & c>d\r\nline2\r\n");
    xmlFreeDoc(doc);
}

TEST(XmlWriter, RefusesTextsXmlCannotCarryAndWritesNothingOfThem) {
    for (const char* bad : {"bad\x01name", "\xED\xA0\x80"}) {
        for (bool asAttribute : {false, true}) {
            MemoryOutput out;
            Writer w;
            ASSERT_TRUE(w.open(out, "UTF-8"));
            ASSERT_TRUE(w.startDocument());
            ASSERT_TRUE(w.startElement("r"));
            const size_t before = out.bytes.size();
            EXPECT_FALSE(asAttribute ? w.attribute("n", bad) : w.text(bad));
            EXPECT_EQ(out.bytes.size(), before);
            EXPECT_TRUE(w.failed());
            // A caller that overlooks the first false still learns of the failure from the last
            // call.
            EXPECT_FALSE(w.endDocument());  // stays failed
        }
    }
}

TEST(XmlWriter, EncodesIntoTheNamedEncoding) {
    const std::string temp = "\xE6\xB8\xA9\xE5\xBA\xA6";  // 温度
    MemoryOutput out;
    {
        Writer w;
        ASSERT_TRUE(w.open(out, "Shift_JIS"));
        ASSERT_TRUE(w.startDocument());
        ASSERT_TRUE(w.element("n", temp));
        ASSERT_TRUE(w.endDocument());
    }
    EXPECT_NE(out.bytes.find("encoding=\"Shift_JIS\""), std::string::npos);
    EXPECT_NE(out.bytes.find("\x89\xB7\x93\x78"), std::string::npos);  // 温度 in Shift_JIS
    xmlDocPtr doc = parse(out.bytes);
    ASSERT_NE(doc, nullptr);
    // The parser decodes by the declared name, so the text matches only if the declaration and the
    // bytes agree.
    EXPECT_EQ(content(xmlDocGetRootElement(doc)), temp);
    xmlFreeDoc(doc);

    MemoryOutput none;
    Writer w;
    EXPECT_FALSE(w.open(none, "no-such-encoding"));
    EXPECT_FALSE(w.open(none, ""));
    EXPECT_TRUE(none.bytes.empty());
}

TEST(XmlWriter, AFailingOutputFailsTheCallThatWrites) {
    // Arm the failure before each call in turn: that call fails, the earlier ones
    // did not, and the writer stays failed.
    const int calls = 6;
    for (int failAt = 0; failAt < calls; ++failAt) {
        // Each round needs a new output and writer, because a failure lasts.
        MemoryOutput out;
        Writer w;
        ASSERT_TRUE(w.open(out, "UTF-8"));
        bool results[calls];
        int i = 0;
        // Arms the failure just before the call numbered failAt and records each result in order;
        // the steps below must number exactly as many as calls.
        auto step = [&](auto&& call) {
            if (i == failAt) out.failWrites = true;
            results[i++] = call();
        };
        step([&] { return w.startDocument(); });
        step([&] { return w.startElement("a"); });
        step([&] { return w.attribute("k", "v"); });
        step([&] { return w.element("b", std::string(10000, 'x')); });
        step([&] { return w.fullEndElement(); });
        step([&] { return w.endDocument(); });
        // With failAt 2 the results are true, true, then four times false. This also requires each
        // call to reach the output at once: a writer that held its bytes back would return true
        // for the failing call.
        for (int k = 0; k < calls; ++k) EXPECT_EQ(results[k], k < failAt) << failAt << " " << k;
    }
    MemoryOutput out;
    Writer w;
    ASSERT_TRUE(w.open(out, "UTF-8"));
    // endDocument succeeds although element a is still open.
    ASSERT_TRUE(w.startDocument() && w.startElement("a") && w.endDocument());
    // Writes still work here, so the false result can come only from the output's flush.
    out.failFlush = true;
    EXPECT_FALSE(w.flush());
}
