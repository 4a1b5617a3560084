/*
 * Writes byte strings to files in a temporary directory, loads them with XmlHelper::Load, and
 * checks the returned code and the tree left in root. Load works in a fixed order: path, file
 * size, decoding to UTF-8, counts taken on that text, and last the parser. A code from the size
 * check or the counts therefore comes with an untouched root, which several tests assert. Load
 * adds to the root it is given without clearing it, so a second load into a filled root needs a
 * new XmlElement first.
 */
#include "platform/xml/xml_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using corvane::XmlElement;
using corvane::XmlHelper;
namespace fs = std::filesystem;

namespace {

class XmlReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X in place, so the template has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/qx_xmlreader_XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps line ends and NUL bytes as given. The stream is a temporary that closes at
    // the end of its statement, so the bytes are in the file before the path is returned.
    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // Uses the same file name each time, so a later load in one test replaces the earlier file.
    int load(const std::string& bytes, XmlElement& root) { return XmlHelper::Load(write("f.xml", bytes).c_str(), root); }

    fs::path dir_;
};

}  // namespace

TEST_F(XmlReaderTest, PathsThatCannotBeRead) {
    XmlElement root;
    EXPECT_EQ(XmlHelper::Load(nullptr, root), 3000);
    EXPECT_EQ(XmlHelper::Load((dir_ / "missing.xml").c_str(), root), 3020);
    // Opening a folder read-only succeeds on POSIX systems, so it is the regular-file check after
    // fstat that gives 3020 here.
    EXPECT_EQ(XmlHelper::Load(dir_.c_str(), root), 3020);  // a folder
}

TEST_F(XmlReaderTest, TreeOfLocalNamesAttributesAndLeafTexts) {
    XmlElement root;
    // The start tag of file carries six attributes, the two namespace declarations included. That
    // is the most the count lets through, as the seven-attribute cases further down are refused,
    // so one more here would turn the result into an error.
    ASSERT_EQ(load("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!-- head -->\n"
                   "<p:file xmlns:p=\"urn:x\" xmlns:q=\"urn:y\" version=\"1.2\" p:name=\"a &amp; b\" p:b=\"1\" q:b=\"2\">\n"
                   "  <one>x<!--c-->y</one>\n"
                   "  <two> </two>\n"
                   "  <three><![CDATA[hidden]]></three>\n"
                   "  <four/>\n"
                   "  <five></five>\n"
                   "  <mixed>stray<in>leaf</in>more</mixed>\n"
                   "  <?pi data?>\n"
                   "</p:file>\n",
                   root),
              0);
    EXPECT_EQ(root.name, u"file");
    EXPECT_EQ(root.parent, nullptr);
    // The line breaks between the children were stored as text at first; the end tag clears them
    // because children exist.
    EXPECT_EQ(root.text, u"");  // it has children
    ASSERT_NE(root.attribute(u"version"), nullptr);
    EXPECT_EQ(*root.attribute(u"version"), u"1.2");
    ASSERT_NE(root.attribute(u"name"), nullptr);
    EXPECT_EQ(*root.attribute(u"name"), u"a & b");
    EXPECT_EQ(*root.attribute(u"b"), u"2");  // the later of two local names wins
    // The comment and the processing instruction make no node, which leaves one, two, three, four,
    // five and mixed.
    ASSERT_EQ(root.children.size(), 6u);
    // The comment splits the content into two text nodes, and each one replaces the stored text
    // instead of adding to it: "x", then "y".
    EXPECT_EQ(root.child(u"one")->text, u"y");  // the last chunk
    EXPECT_EQ(root.child(u"one")->parent, &root);
    EXPECT_EQ(root.child(u"two")->text, u" ");
    EXPECT_EQ(root.child(u"three")->text, u"");  // CDATA is not seen
    EXPECT_EQ(root.child(u"four")->text, u"");
    EXPECT_EQ(root.child(u"five")->text, u"");
    const XmlElement* mixed = root.child(u"mixed");
    // Here "stray" is replaced by "more" once the child has ended, and the end tag of mixed then
    // clears it.
    EXPECT_EQ(mixed->text, u"");
    ASSERT_EQ(mixed->children.size(), 1u);
    EXPECT_EQ(mixed->children[0]->text, u"leaf");
    EXPECT_EQ(root.child(u"missing"), nullptr);
}

TEST_F(XmlReaderTest, TextAfterAnEmptyElementGoesToItsParent) {
    XmlElement root;
    // An empty element gets no end event from the reader, so build pops it at once and makes leaf
    // the text target again; "b" lands there and not in e.
    ASSERT_EQ(load("<r><leaf>a<e/>b</leaf></r>", root), 0);
    // leaf has a child, so it ends with empty text however its chunks fell.
    EXPECT_EQ(root.child(u"leaf")->text, u"");
    ASSERT_EQ(load("<r2/>", root = XmlElement{}), 0);
    EXPECT_EQ(root.name, u"r2");
}

TEST_F(XmlReaderTest, DeclaredEncodingsAreDecoded) {
    XmlElement root;
    // 温度 in Shift_JIS.
    ASSERT_EQ(load("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a n=\"\x89\xB7\">\x89\xB7\x93\x78</a>", root), 0);
    // The second character is 0x93 0x78, and 0x78 alone is the letter x, so the right text shows
    // that the bytes were decoded in pairs.
    EXPECT_EQ(root.text, u"温度");
    EXPECT_EQ(*root.attribute(u"n"), u"温");
    // UTF-16 with a byte-order mark, and a character outside the BMP.
    std::u16string text = u"<a>\U0001D11E\u00e9</a>";
    std::string bytes = "\xFF\xFE";
    // Low byte first, to match the FF FE mark. U+1D11E is the surrogate pair D834 DD1E and goes
    // out as 34 D8 1E DD; the loader passes it through UTF-8 and must rebuild the same pair.
    for (char16_t c : text) bytes += char(c & 0xFF), bytes += char(c >> 8);
    ASSERT_EQ(load(bytes, root = XmlElement{}), 0);
    EXPECT_EQ(root.text, u"\U0001D11E\u00e9");
}

TEST_F(XmlReaderTest, EmptyAndElementlessFilesLoadAsAnEmptyTree) {
    // A parser error counts as a failure only once an element has begun. With no open element and
    // no document root, Load returns 0, so a caller tells such a file by the empty root name.
    for (const char* bytes : {"", "<?xml version=\"1.0\"?>", "<!-- only a comment -->", "not xml at all"}) {
        XmlElement root;
        EXPECT_EQ(load(bytes, root), 0) << bytes;
        EXPECT_TRUE(root.name.empty()) << bytes;
        EXPECT_TRUE(root.children.empty()) << bytes;
    }
}

TEST_F(XmlReaderTest, DocumentsCutShortOrBrokenInsideFail) {
    // Whatever the error is, a cut end tag, absent end tags, a wrong end tag or a bare ampersand,
    // it comes after an element has begun and gives the same code. Elements read before the error
    // may remain in root.
    for (const char* bytes : {"<file><ch><serial>1</serial></ch><ch><serial>2</ser",
                              "<file><ch>",
                              "<file><a></b></file>",
                              "<file><a>x & y</a></file>"}) {
        XmlElement root;
        EXPECT_EQ(load(bytes, root), 4601) << bytes;
    }
}

TEST_F(XmlReaderTest, NoEntityOrDtdContentIsPulledIn) {
    const std::string secret = write("secret.txt", "SECRET");
    XmlElement root;
    // Load does not ask the parser to substitute entities, so &ext; and &in; arrive as reference
    // nodes, which build skips. The file still loads, only without their content.
    const int r = load("<?xml version=\"1.0\"?>\n<!DOCTYPE file [\n"
                       "<!ENTITY ext SYSTEM \"file://" + secret + "\">\n"
                       "<!ENTITY in \"inner\">\n]>\n"
                       "<file><a>&ext;</a><b>&in;</b></file>",
                       root);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(root.name, u"file");
    for (const auto& c : root.children) {
        EXPECT_EQ(c->text.find(u"SECRET"), std::u16string::npos);
        EXPECT_EQ(c->text.find(u"inner"), std::u16string::npos);
    }
    // Nested entities are never expanded, so this loads at once.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">";
    // Each entity from b to k refers ten times to the one before it. With a at 10 characters, b
    // would be 100 and k 10 to the power 11 if expanded.
    for (char c = 'b'; c <= 'k'; ++c) {
        const char p = char(c - 1);
        laughs += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i) laughs += std::string("&") + p + ";";
        laughs += "\">";
    }
    laughs += "]><l>&k;</l>";
    const auto start = std::chrono::steady_clock::now();
    XmlElement big;
    // The code is not checked: what counts is that the text stays short and the call ends quickly.
    load(laughs, big);
    EXPECT_LT(big.text.size(), 100u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

namespace {

// One start tag with n attributes a0="1" a1="1" ...
std::string attributes(int n, const std::string& eq = "=") {
    std::string s;
    // Each attribute starts with a blank, so the result can follow a tag name directly. The index
    // keeps the names distinct, since a repeated name would not be well-formed. The eq argument
    // replaces the equals sign with an encoded form.
    for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + eq + "\"1\"";
    return s;
}

// Adding a zero high byte is right for ASCII characters only.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += c, out += '\0';
    return out;
}

}  // namespace

TEST_F(XmlReaderTest, ElementsWithMoreAttributesThanTheFormatHasAreRefusedUnparsed) {
    // 200 000 attributes on one element, 2.3 MB: libxml2 alone spends minutes on it.
    const std::string many = "<file version=\"1.23\"" + attributes(200000) + "><ch/></file>";
    // Six fixed characters for each attribute make 1,200,000 and the index digits 1,088,890 more,
    // about 2.29 million bytes in all.
    EXPECT_GT(many.size(), 2'250'000u);
    const struct {
        std::string bytes;
        int code;
    } cases[] = {
        {many, XmlHelper::kTooManyAttributes},
        // Declared or detected encodings are decoded before the attributes are counted.
        {utf16le(many), XmlHelper::kTooManyAttributes},
        {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + many, XmlHelper::kTooManyAttributes},
        // UTF-7 writes '=' as "+AD0-": only the decoded text shows the attributes.
        {"<?xml version=\"1.0\" encoding=\"UTF-7\"?><file" + attributes(7, "+AD0-") + "/>",
         XmlHelper::kTooManyAttributes},
        // As many as the format has names for, namespace declarations counted.
        {"<file format=\"recorded_data\" version=\"1\" name=\"n\" author=\"a\" sample=\"\" tag=\"t\"/>", 0},
        {"<file" + attributes(7) + "/>", XmlHelper::kTooManyAttributes},
        {"<file><ch><name" + attributes(7) + ">x</name></ch></file>", XmlHelper::kTooManyAttributes},
        // '=' in values, comments, processing instructions and CDATA is no attribute.
        {"<file version=\"a=b=c=d=e=f=g=h\" name='=======>'><!-- <a" + attributes(9) +
             "> --><?pi" + attributes(9) + "?><x><![CDATA[<a" + attributes(9) + ">]]></x>a=b=c=d=e=f=g=h</file>",
         0},
    };
    for (const auto& c : cases) {
        XmlElement root;
        EXPECT_EQ(load(c.bytes, root), c.code) << c.bytes.substr(0, 60);
        if (c.code) {
            EXPECT_TRUE(root.name.empty());  // refused before anything was parsed
        }
    }
    XmlElement root;
    // Loads the last case of the table again to look at its tree, so that case has to stay last.
    // Its version value holds seven equals signs, one more than the limit, and would be refused if
    // quoted text were counted.
    ASSERT_EQ(load(cases[std::size(cases) - 1].bytes, root), 0);
    EXPECT_EQ(*root.attribute(u"version"), u"a=b=c=d=e=f=g=h");
    EXPECT_EQ(root.child(u"x")->text, u"");
}

TEST_F(XmlReaderTest, DocumentTypesThatCouldAddAttributesAreBounded) {
    // Defaults declared in an ATTLIST would join every file element without an equals sign in its
    // start tag, so the attribute count cannot see them. The same goes for a tag inside an entity
    // value. Only the size limit on the document type stops both.
    std::string defaults, inEntity;
    for (int i = 0; i < 20000; ++i) defaults += " a" + std::to_string(i) + " CDATA \"1\"";
    const std::string big = "<!DOCTYPE file [<!ATTLIST file" + defaults + ">]><file version=\"1\"/>";
    const std::string entity = "<!DOCTYPE file [<!ENTITY e \"<x" + attributes(2000) + "/>\">]><file>&e;</file>";
    // Quoted texts and comments in the subset may hold '>' and ']' of their own.
    std::string small = "<!DOCTYPE file SYSTEM \"x>]\" [<!-- ]> --><?p ]>?><!ENTITY q \"]>'\"><!ATTLIST file v CDATA '>]'>]>";
    const std::string tail = "<file version=\"1\"/>";
    std::string longest = "<!DOCTYPE file [<!ENTITY q \"]>'\">]>";
    // Pads with blanks just before the closing "]>" until the document type is exactly as long as
    // allowed. The last case below adds one more blank and must be refused.
    longest.insert(longest.size() - 2, std::string(XmlHelper::kMostDocumentTypeBytes - longest.size(), ' '));
    const struct {
        std::string bytes;
        int code;
    } cases[] = {
        {big, XmlHelper::kDocumentTypeTooLarge},
        {entity, XmlHelper::kDocumentTypeTooLarge},
        {small + tail, 0},
        {longest + tail, 0},
        {longest.substr(0, longest.size() - 2) + " ]>" + tail, XmlHelper::kDocumentTypeTooLarge},
    };
    for (const auto& c : cases) {
        XmlElement root;
        EXPECT_EQ(load(c.bytes, root), c.code) << c.bytes.substr(0, 60);
        if (!c.code) {
            EXPECT_EQ(root.name, u"file");
        }
    }
}

TEST_F(XmlReaderTest, FarMoreElementsThanARecordingHasAreRefusedUnparsed) {
    std::string atLimit = "<file>", inComments = "<file>";
    // Starts at 1 because the file element counts too, which brings the total to exactly
    // kMostElements.
    for (size_t i = 1; i < XmlHelper::kMostElements; ++i) atLimit += "<a/>";
    // Adds 30,000 tags that are only text inside comments, CDATA and processing instructions; the
    // count must step over them and see one element.
    for (size_t i = 0; i < 10000; ++i) inComments += "<!--<a/>--><![CDATA[<a/>]]><?a <a/>?>";
    XmlElement root;
    EXPECT_EQ(load(atLimit + "</file>", root), 0);
    EXPECT_EQ(root.children.size(), XmlHelper::kMostElements - 1);
    EXPECT_EQ(load(inComments + "</file>", root = XmlElement{}), 0);
    // The added b is one element too many; its end tag is not counted.
    EXPECT_EQ(load(atLimit + "<b></b></file>", root = XmlElement{}), XmlHelper::kTooManyElements);
    EXPECT_TRUE(root.name.empty());
}

TEST_F(XmlReaderTest, FilesFarLargerThanTheBiggestRecordingAreRefusedUnread) {
    const std::string p = (dir_ / "big.hvz").string();
    for (const size_t size : {XmlHelper::kMostFileBytes, XmlHelper::kMostFileBytes + 1}) {
        // Empties the file first, so that resizing fills the whole length with NUL bytes and no
        // data has to be written.
        std::ofstream(p, std::ios::binary | std::ios::trunc).close();
        fs::resize_file(p, size);  // sparse: nothing but NUL bytes
        XmlElement root;
        // At the limit it is read (and holds no element); one byte more is refused.
        EXPECT_EQ(XmlHelper::Load(p.c_str(), root), size > XmlHelper::kMostFileBytes ? XmlHelper::kFileTooLarge : 0);
        EXPECT_TRUE(root.name.empty());
    }
}
