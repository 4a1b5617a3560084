#include "platform/xml/xml.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlwriter.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace qx::xml {
namespace {

void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// libxml2 reports I/O and writer errors on stderr unless told otherwise; a
// failing call is already reported through its result.
void silentError(void*, xmlErrorPtr) {}

const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Escaped text is handed to libxml2 in pieces of this size, so a long text (the
// Base64 samples) is never copied whole a second time.
constexpr size_t kChunk = 16384;

}  // namespace

// Eight bytes at once: true when none is a control character or non-ASCII, the
// case of nearly every byte of a recorded-data document.
inline bool plainAscii8(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    constexpr uint64_t kHigh = 0x8080808080808080ull, kSpace = 0x2020202020202020ull;
    return ((v | ((v - kSpace) & ~v)) & kHigh) == 0;
}

bool isXmlText(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        if (end - p >= 8 && plainAscii8(p)) {
            p += 8;
            continue;
        }
        const unsigned c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return false;
            ++p;
            continue;
        }
        int len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (end - p < len) return false;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates, U+FFFE/U+FFFF and values past U+10FFFF.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF ||
            cp > 0x10FFFF)
            return false;
        p += len;
    }
    return true;
}

bool isKnownEncoding(const std::string& name) {
    initLibxml();
    if (name.empty()) return false;
    xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(name.c_str());
    if (!h) return false;
    xmlCharEncCloseFunc(h);
    return true;
}

struct Writer::Impl {
    Output* out = nullptr;
    std::string encoding;
    xmlTextWriterPtr w = nullptr;
    xmlStructuredErrorFunc savedHandler = nullptr;
    void* savedContext = nullptr;
    std::string chunk;

    static int writeCb(void* ctx, const char* buf, int len) {
        auto* self = static_cast<Impl*>(ctx);
        return self->out->write(buf, size_t(len)) ? len : -1;
    }
    static int closeCb(void*) { return 0; }

    // Hands the bytes buffered by libxml2 to the output now.
    bool push() { return xmlTextWriterFlush(w) >= 0; }
};

Writer::Writer() : impl_(std::make_unique<Impl>()) {
    initLibxml();
    impl_->savedHandler = xmlStructuredError;
    impl_->savedContext = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(nullptr, silentError);
}

Writer::~Writer() {
    // Everything was pushed out call by call; freeing writes nothing further.
    if (impl_->w) xmlFreeTextWriter(impl_->w);
    xmlSetStructuredErrorFunc(impl_->savedContext, impl_->savedHandler);
}

bool Writer::result(bool ok) {
    if (!ok) failed_ = true;
    return ok;
}

bool Writer::open(Output& out, const std::string& encoding) {
    if (failed_ || impl_->w || !isKnownEncoding(encoding)) return result(false);
    impl_->out = &out;
    impl_->encoding = encoding;
    // The encoder is chosen by startDocument from the same name.
    xmlOutputBufferPtr buf = xmlOutputBufferCreateIO(&Impl::writeCb, &Impl::closeCb, impl_.get(), nullptr);
    if (!buf) return result(false);
    impl_->w = xmlNewTextWriter(buf);
    if (!impl_->w) {
        xmlOutputBufferClose(buf);
        return result(false);
    }
    return true;
}

bool Writer::setIndent(bool on) {
    if (failed_ || !impl_->w) return result(false);
    return result(xmlTextWriterSetIndent(impl_->w, on ? 1 : 0) >= 0);
}

bool Writer::startDocument() {
    if (failed_ || !impl_->w) return result(false);
    return result(xmlTextWriterStartDocument(impl_->w, "1.0", impl_->encoding.c_str(), nullptr) >= 0 &&
                  impl_->push());
}

bool Writer::startElement(std::string_view name) {
    if (failed_ || !impl_->w || !isXmlText(name)) return result(false);
    const std::string n(name);
    return result(xmlTextWriterStartElement(impl_->w, x(n.c_str())) >= 0 && impl_->push());
}

bool Writer::attribute(std::string_view name, std::string_view value) {
    if (failed_ || !impl_->w || !isXmlText(name) || !isXmlText(value)) return result(false);
    const std::string n(name), v(value);
    return result(xmlTextWriterWriteAttribute(impl_->w, x(n.c_str()), x(v.c_str())) >= 0 && impl_->push());
}

bool Writer::text(std::string_view value) {
    if (failed_ || !impl_->w || !isXmlText(value)) return result(false);
    std::string& c = impl_->chunk;
    c.clear();
    c.reserve(kChunk + 8);
    bool ok = true;
    auto emit = [&] {
        ok = ok && xmlTextWriterWriteRawLen(impl_->w, x(c.c_str()), int(c.size())) >= 0;
        c.clear();
    };
    // Runs without markup characters are copied whole.
    const char* p = value.data();
    const char* end = p + value.size();
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '<' && *p != '>' && *p != '&' && *p != '\r') ++p;
        c.append(run, size_t(p - run));
        if (p < end) {
            switch (*p++) {
            case '<': c += "&lt;"; break;
            case '>': c += "&gt;"; break;
            case '&': c += "&amp;"; break;
            default: c += "&#13;"; break;  // a carriage return kept as a character, not a line end
            }
        }
        if (c.size() >= kChunk) emit();
    }
    // An empty text still closes the start tag, so the element gets an end tag.
    emit();
    return result(ok && impl_->push());
}

bool Writer::element(std::string_view name, std::string_view value) {
    return startElement(name) && text(value) && endElement();
}

bool Writer::endElement() {
    if (failed_ || !impl_->w) return result(false);
    return result(xmlTextWriterEndElement(impl_->w) >= 0 && impl_->push());
}

bool Writer::fullEndElement() {
    if (failed_ || !impl_->w) return result(false);
    return result(xmlTextWriterFullEndElement(impl_->w) >= 0 && impl_->push());
}

bool Writer::endDocument() {
    if (failed_ || !impl_->w) return result(false);
    return result(xmlTextWriterEndDocument(impl_->w) >= 0 && impl_->push());
}

bool Writer::flush() {
    if (failed_ || !impl_->w) return result(false);
    return result(impl_->push() && impl_->out->flush());
}

}  // namespace qx::xml
