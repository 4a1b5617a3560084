#pragma once
// XML writing over libxml2's text writer, shaped for callers that must know which
// call failed: every call reports its own success, and the bytes of a call reach
// the output before the call returns, so a failing output fails that call.
// Texts go in as UTF-8 and come out in the encoding named when the document starts.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qx::xml {

// Where the encoded document goes. Either operation may fail (return false); the
// writer then fails the call that was writing and every call after it.
class Output {
public:
    virtual ~Output() = default;
    virtual bool write(const char* data, size_t size) = 0;
    virtual bool flush() = 0;
};

// True when the text is valid UTF-8 and holds only characters XML 1.0 can carry
// (tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000 and up).
bool isXmlText(std::string_view utf8);

// True when the encoding name is one the writer can encode into.
bool isKnownEncoding(const std::string& name);

class Writer {
public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Binds the writer to the output; the document will be encoded as `encoding`
    // (its name also goes into the declaration). False when the name is unknown.
    bool open(Output& out, const std::string& encoding);
    bool setIndent(bool on);
    // The declaration: version "1.0" and the encoding name, no standalone.
    bool startDocument();
    bool startElement(std::string_view name);
    // Attributes and texts holding characters XML cannot carry are refused
    // (the call fails and nothing of it is written).
    bool attribute(std::string_view name, std::string_view value);
    bool text(std::string_view value);
    // Start tag, text and end tag; an empty text gives a start and an end tag.
    bool element(std::string_view name, std::string_view value);
    bool endElement();
    // End tag written out in full even when the element is empty.
    bool fullEndElement();
    // Closes every open element and writes out the rest of the document.
    bool endDocument();
    // Pushes everything out and flushes the output.
    bool flush();

    bool failed() const { return failed_; }

private:
    struct Impl;
    bool result(bool ok);
    std::unique_ptr<Impl> impl_;
    bool failed_ = false;
};

}  // namespace qx::xml
