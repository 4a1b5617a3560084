#include "platform/xml/xml_reader.h"

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace corvane {
namespace {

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
    // The reader never closes the descriptor itself.
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    } file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return kFileNotOpened;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return kFileNotOpened;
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
        std::unique_ptr<xmlTextReader, ReaderCloser> reader(
            xmlReaderForFd(file.fd, path, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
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
