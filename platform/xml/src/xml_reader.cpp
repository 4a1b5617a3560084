#include "platform/xml/xml_reader.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlstring.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace corvane {
namespace {

// ---- the text the parser is given ----

void silentError(void*, xmlErrorPtr) {}

// libxml2's converters report their failures on stderr unless told otherwise.
struct QuietConverters {
    xmlStructuredErrorFunc saved = xmlStructuredError;
    void* savedContext = xmlStructuredErrorContext;
    QuietConverters() { xmlSetStructuredErrorFunc(nullptr, silentError); }
    ~QuietConverters() { xmlSetStructuredErrorFunc(savedContext, saved); }
};

bool startsWith(std::string_view s, size_t at, std::string_view with) {
    return at <= s.size() && s.substr(at).substr(0, with.size()) == with;
}

// An encoding label compared as libxml2 compares it.
bool sameName(const std::string& label, const char* name) {
    return xmlStrcasecmp(reinterpret_cast<const xmlChar*>(label.c_str()), reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The encoding name of an XML declaration at the start of `text` (ASCII), and
// the offset just after its closing quote, where libxml2 changes its decoding.
bool declaredEncoding(std::string_view text, std::string& name, size_t& after) {
    constexpr std::string_view kBlanks = " \t\r\n";
    if (!startsWith(text, 0, "<?xml") || text.size() < 6 || kBlanks.find(text[5]) == std::string_view::npos)
        return false;
    const size_t end = std::min(text.find("?>"), text.size());
    const std::string_view decl = text.substr(0, end);
    size_t p = decl.find("encoding");
    if (p == std::string_view::npos) return false;
    p += 8;
    auto blanks = [&] {
        while (p < decl.size() && kBlanks.find(decl[p]) != std::string_view::npos) ++p;
    };
    blanks();
    if (p >= decl.size() || decl[p] != '=') return false;
    ++p;
    blanks();
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return false;
    const char quote = decl[p++];
    const size_t close = decl.find(quote, p);
    if (close == std::string_view::npos) return false;
    name = std::string(decl.substr(p, close - p));
    after = close + 1;
    return !name.empty();
}

// `raw` converted to UTF-8 by libxml2's converter of that name. A conversion
// failure ends the text with a byte that is no UTF-8, so the parser fails
// where it would have failed on the raw bytes.
std::string convert(xmlCharEncodingHandler* handler, std::string_view raw) {
    QuietConverters quiet;
    std::string out;
    xmlBufferPtr in = xmlBufferCreate(), converted = xmlBufferCreate();
    bool failed = !in || !converted || xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(raw.data()), int(raw.size())) != 0;
    while (!failed && xmlBufferLength(in) > 0) {
        const int before = xmlBufferLength(in);
        if (xmlCharEncInFunc(handler, converted, in) < 0 || xmlBufferLength(in) == before) failed = true;
    }
    if (converted) out.assign(reinterpret_cast<const char*>(xmlBufferContent(converted)), size_t(xmlBufferLength(converted)));
    if (failed) out += '\xFF';
    xmlBufferFree(in);
    xmlBufferFree(converted);
    return out;
}

// The same with the converter libxml2 finds for `name`; false when it has none.
bool convertNamed(const std::string& name, std::string_view raw, std::string& out) {
    xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(name.c_str());
    if (!handler) return false;
    out = convert(handler, raw);
    xmlCharEncCloseFunc(handler);
    return true;
}

// The file as UTF-8, decoded the way libxml2 decodes it (a byte-order mark or
// the first characters, then the declared encoding), so that what is checked
// below is what is parsed. An encoding libxml2 refuses gives no text: the
// parser would have stopped before the first element.
std::string parserText(std::string_view raw) {
    auto at = [&](std::initializer_list<int> bytes) {
        size_t i = 0;
        for (int b : bytes)
            if (i >= raw.size() || static_cast<unsigned char>(raw[i++]) != b) return false;
        return true;
    };
    std::string out;
    const char* wide = nullptr;
    size_t skip = 0;
    if (at({0, 0, 0, 0x3C})) wide = "UCS-4BE";
    else if (at({0x3C, 0, 0, 0})) wide = "UCS-4LE";
    else if (at({0, 0, 0x3C, 0}) || at({0, 0x3C, 0, 0})) return out;  // byte orders libxml2 does not read
    else if (at({0xFE, 0xFF})) wide = "UTF-16BE", skip = 2;
    else if (at({0xFF, 0xFE})) wide = "UTF-16LE", skip = 2;
    else if (at({0, 0x3C, 0, 0x3F})) wide = "UTF-16BE";
    else if (at({0x3C, 0, 0x3F, 0})) wide = "UTF-16LE";
    if (wide) {
        // The whole file in that width. (On its own libxml2 would switch in
        // mid-file to another encoding that the declaration names; no writer
        // makes such a file, and here it fails to parse.)
        convertNamed(wide, raw.substr(skip), out);
        return out;
    }
    std::string name;
    size_t after = 0;
    if (at({0x4C, 0x6F, 0xA7, 0x94})) {
        // EBCDIC: the declaration, read in its US form, names the code page.
        std::string head;
        if (!convertNamed("IBM037", raw.substr(0, 200), head) || !declaredEncoding(head, name, after)) return out;
        convertNamed(name, raw, out);
        return out;
    }
    if (at({0xEF, 0xBB, 0xBF})) raw.remove_prefix(3);
    if (!declaredEncoding(raw, name, after) || sameName(name, "UTF-8") || sameName(name, "UTF8"))
        return std::string(raw);
    // A UTF-16 label on 8-bit text is an error to libxml2.
    if (sameName(name, "UTF-16") || sameName(name, "UTF16")) return out;
    std::string rest;
    if (!convertNamed(name, raw.substr(after), rest)) return out;
    return std::string(raw.substr(0, after)) + rest;
}

// ---- what no recorded-data file holds ----

// One past the end of `close` from `from` on, or the end of the text.
size_t past(std::string_view t, size_t from, std::string_view close) {
    const size_t p = t.find(close, std::min(from, t.size()));
    return p == std::string_view::npos ? t.size() : p + close.size();
}

// Follows quoted texts one character at a time: true where `c` opens, lies in
// or closes a quoted text, so that it ends or counts for nothing around it.
bool inQuotes(char c, char& quote) {
    if (quote) {
        if (c == quote) quote = 0;
        return true;
    }
    if (c == '"' || c == '\'') {
        quote = c;
        return true;
    }
    return false;
}

// One past the '>' that ends a declaration or a tag begun before `from`,
// quoted texts skipped.
size_t pastTagEnd(std::string_view t, size_t from) {
    char quote = 0;
    for (size_t p = from; p < t.size(); ++p) {
        if (!inQuotes(t[p], quote) && t[p] == '>') return p + 1;
    }
    return t.size();
}

// One past the '>' of the document type that begins at `at`: its external
// identifier's quoted texts, and in its internal subset the comments,
// processing instructions and declarations with their quoted texts.
size_t pastDocumentType(std::string_view t, size_t at) {
    char quote = 0;
    for (size_t p = at + 9; p < t.size(); ++p) {
        const char c = t[p];
        if (inQuotes(c, quote)) continue;
        if (c == '>') {
            return p + 1;
        } else if (c == '[') {
            for (++p; p < t.size() && t[p] != ']';) {
                if (startsWith(t, p, "<!--")) p = past(t, p + 4, "-->");
                else if (startsWith(t, p, "<?")) p = past(t, p + 2, "?>");
                else if (t[p] == '<') p = pastTagEnd(t, p + 1);
                else ++p;  // blanks and parameter-entity references
            }
        }
    }
    return t.size();
}

// 0, or the code of the first thing found that no recording holds. The text
// is read as the parser reads it where it is well-formed; beyond the first
// error the parser reads nothing more.
int refusal(std::string_view t) {
    size_t elements = 0;
    for (size_t p = t.find('<'); p != std::string_view::npos; p = t.find('<', p)) {
        if (startsWith(t, p, "<!--")) {
            p = past(t, p + 4, "-->");
        } else if (startsWith(t, p, "<![CDATA[")) {
            p = past(t, p + 9, "]]>");
        } else if (startsWith(t, p, "<?")) {
            p = past(t, p + 2, "?>");
        } else if (startsWith(t, p, "<!DOCTYPE")) {
            const size_t end = pastDocumentType(t, p);
            if (end - p > XmlHelper::kMostDocumentTypeBytes) return XmlHelper::kDocumentTypeTooLarge;
            p = end;
        } else if (startsWith(t, p, "<!") || startsWith(t, p, "</")) {
            p = pastTagEnd(t, p + 2);
        } else {
            if (++elements > XmlHelper::kMostElements) return XmlHelper::kTooManyElements;
            // A start tag: every attribute has its '=' outside the quoted values.
            int attributes = 0;
            char quote = 0;
            for (++p; p < t.size(); ++p) {
                const char c = t[p];
                if (inQuotes(c, quote)) continue;
                if (c == '=') {
                    if (++attributes > XmlHelper::kMostAttributes) return XmlHelper::kTooManyAttributes;
                } else if (c == '>') {
                    break;
                }
            }
        }
    }
    return 0;
}

// ---- the tree ----

// libxml2 hands out valid UTF-8 only.
std::u16string toUtf16(const xmlChar* s) {
    std::u16string out;
    if (!s) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        uint32_t c = *p++;
        int more = 0;
        if (c >= 0xF0) c &= 0x07, more = 3;
        else if (c >= 0xE0) c &= 0x0F, more = 2;
        else if (c >= 0xC0) c &= 0x1F, more = 1;
        for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = c << 6 | (*p++ & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

struct ReaderCloser {
    void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};

// `doc` receives the parser's document when it had to be looked at; the caller
// frees it once the reader is gone.
void build(xmlTextReader* reader, XmlElement& root, xmlDoc*& doc) {
    std::vector<XmlElement*> stack;
    XmlElement* textTarget = nullptr;
    bool rootFilled = false;
    int r;
    while ((r = xmlTextReaderRead(reader)) == 1) {
        switch (xmlTextReaderNodeType(reader)) {
        case XML_READER_TYPE_ELEMENT: {
            const int depth = xmlTextReaderDepth(reader);
            if (depth < 0) throw XmlHelperException(XmlHelper::kElementName);
            if (stack.size() > size_t(depth)) stack.resize(size_t(depth));
            XmlElement* node;
            if (stack.empty()) {
                // A second top-level element cannot come from a well-formed file.
                if (rootFilled) throw XmlHelperException(XmlHelper::kUnclosed);
                node = &root;
                rootFilled = true;
            } else {
                auto child = std::make_unique<XmlElement>();
                child->parent = stack.back();
                node = child.get();
                stack.back()->children.push_back(std::move(child));
            }
            const xmlChar* name = xmlTextReaderConstLocalName(reader);
            if (!name) throw XmlHelperException(XmlHelper::kElementName);
            node->name = toUtf16(name);
            const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
            const int first = xmlTextReaderMoveToFirstAttribute(reader);
            if (first < 0) throw XmlHelperException(XmlHelper::kFirstAttribute);
            for (int more = first; more == 1; more = xmlTextReaderMoveToNextAttribute(reader)) {
                const xmlChar* an = xmlTextReaderConstLocalName(reader);
                if (!an) throw XmlHelperException(XmlHelper::kAttributeName);
                const xmlChar* av = xmlTextReaderConstValue(reader);
                if (!av) throw XmlHelperException(XmlHelper::kAttributeValue);
                node->attributes[toUtf16(an)] = toUtf16(av);
            }
            if (first == 1) xmlTextReaderMoveToElement(reader);
            stack.push_back(node);
            if (empty) {
                stack.pop_back();
                textTarget = stack.empty() ? nullptr : stack.back();
            } else {
                textTarget = node;
            }
            break;
        }
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
            if (!textTarget) break;
            const xmlChar* v = xmlTextReaderConstValue(reader);
            if (!v) throw XmlHelperException(XmlHelper::kText);
            textTarget->text = toUtf16(v);
            break;
        }
        case XML_READER_TYPE_END_ELEMENT: {
            if (stack.empty()) break;
            XmlElement* ending = stack.back();
            stack.pop_back();
            if (!ending->children.empty()) ending->text.clear();
            textTarget = stack.empty() ? nullptr : stack.back();
            break;
        }
        default:  // declaration, comment, processing instruction, document type, CDATA, entity reference
            break;
        }
    }
    if (r < 0) {
        // The parser may fail ahead of the nodes it has handed out: an element
        // it had begun counts as open too.
        if (!stack.empty()) throw XmlHelperException(XmlHelper::kUnclosed);
        doc = xmlTextReaderCurrentDoc(reader);  // from now on ours to free
        if (doc && xmlDocGetRootElement(doc)) throw XmlHelperException(XmlHelper::kUnclosed);
    }
}

}  // namespace

const XmlElement* XmlElement::child(std::u16string_view childName) const {
    for (const auto& c : children)
        if (c->name == childName) return c.get();
    return nullptr;
}

const std::u16string* XmlElement::attribute(std::u16string_view attrName) const {
    const auto it = attributes.find(std::u16string(attrName));
    return it == attributes.end() ? nullptr : &it->second;
}

int XmlHelper::Load(const char* path, XmlElement& root) {
    if (!path) return kNullPath;
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    } file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return kFileNotOpened;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return kFileNotOpened;
    if (uint64_t(st.st_size) > kMostFileBytes) return kFileTooLarge;
    std::string text;
    try {
        // One byte more than allowed tells a file that grew while it was read.
        std::string raw(size_t(st.st_size) + 1, '\0');
        size_t got = 0;
        while (got < raw.size()) {
            const ssize_t n = ::read(file.fd, raw.data() + got, raw.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return kFileNotOpened;
            if (n == 0) break;
            got += size_t(n);
            if (got > kMostFileBytes) return kFileTooLarge;
            if (got == raw.size()) raw.resize(std::min(raw.size() * 2, kMostFileBytes + 1));
        }
        raw.resize(got);
        text = parserText(raw);
    } catch (const std::bad_alloc&) {
        return kReaderNotCreated;
    }
    if (const int code = refusal(text)) return code;
    xmlDoc* doc = nullptr;
    struct DocFree {
        xmlDoc*& d;
        ~DocFree() {
            if (d) xmlFreeDoc(d);
        }
    } docFree{doc};  // declared before the reader, so freed after it
    try {
        // No network, no DTD loading, no entity substitution; libxml2's own limits
        // on names and texts stay on (no XML_PARSE_HUGE).
        // The text is UTF-8 already: the declaration's encoding is not applied again.
        std::unique_ptr<xmlTextReader, ReaderCloser> reader(
            xmlReaderForMemory(text.data(), int(text.size()), path, "UTF-8",
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC));
        if (!reader) return kReaderNotCreated;
        build(reader.get(), root, doc);
        return 0;
    } catch (const XmlHelperException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return kReaderNotCreated;
    }
}

}  // namespace corvane
