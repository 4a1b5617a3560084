#pragma once
// The recorded-data document: its start, <file>, <base>, <group> and channel
// elements, every writer call numbered so that a failure names its step
// (QXFL_Exception {1000, step}).
#include "filelib/src/model.h"
#include "platform/xml/xml.h"

#include <memory>
#include <string>
#include <string_view>

namespace corvane::file {

enum XmlStep {
    kStepCreateWriter = 1,
    kStepFileStream = 2,
    kStepOutputEncoding = 3,
    kStepSetOutput = 4,
    // Steps 5 and 6 handed the system's code-page object to the writer; libxml2
    // encodes by itself, so they cannot fail here.
    kStepIndent = 7,
    kStepDocumentStart = 8,
    kStepFileStart = 20,
    kStepFileFormat = 21,
    kStepFileVersion = 22,
    kStepFileName = 23,
    kStepFileAuthor = 24,
    kStepEndDocument = 30,
    kStepFlush = 31,
    kStepBaseStart = 40,
    kStepBaseSerial = 41,
    kStepBaseModel = 42,
    kStepBaseName = 43,
    kStepBaseEnd = 44,
    kStepChStart = 50,
    kStepChSerial = 51,
    kStepChModel = 52,
    kStepChName = 53,
    kStepChNum = 54,  // then the other children in their order, to record_prop (68)
    kStepChEnd = 69,
    kStepTagNameStart = 70,
    kStepTagAttribute = 71,
    kStepTagNameText = 72,
    kStepTagNameEnd = 73,
    kStepGroupStart = 100,
    kStepGroupName = 101,
    kStepGroupEnd = 102,
};

class HvzWriter {
public:
    // Opens the document on the output (steps 3, 4, 7, 8); the output stays the
    // caller's, or becomes the writer's when handed over.
    HvzWriter(qx::xml::Output& out, const std::u16string& encoding);
    HvzWriter(std::unique_ptr<qx::xml::Output> out, const std::u16string& encoding);

    // <file> with format, version and the name after the path's last "/".
    void WriteFileStart(const char* version, const std::u16string& path);
    // The stream form: version "1.23", name, and the author when not empty.
    void WriteFileStartWithAuthor(const std::u16string& documentName, const std::u16string& author);
    void WriteBase(const IQxFlBase& base);
    void WriteGroup(const std::u16string& groupName);
    // Every channel with samples; the plain form writes <name> as text and marks
    // the special remote block by type 154, the tagged form carries the channel
    // name as the tag attribute.
    void WriteChannels(const RecordedData& d) { WriteChannelsOf(d, false); }
    void WriteChannelsTagged(const RecordedData& d) { WriteChannelsOf(d, true); }
    void EndDocument();
    void Flush();

private:
    void Check(bool ok, int step);
    void Element(std::string_view name, std::string_view text, int step);
    void ElementWide(std::string_view name, const std::u16string& text, int step);
    void WriteChannelsOf(const RecordedData& d, bool tagged);

    std::unique_ptr<qx::xml::Output> owned_;  // outlives w_, which writes into it
    qx::xml::Writer w_;
};

// A writer on a file at the path, which replaces the file there only when the
// document is flushed whole (step 2 when the file cannot be made).
std::unique_ptr<HvzWriter> OpenXmlWriterOnFile(const std::u16string& path, const std::u16string& encoding);
// A writer on the caller's stream.
std::unique_ptr<HvzWriter> OpenXmlWriterOnStream(QxFlByteStream& stream, const std::u16string& encoding);

// UTF-8 of a wide text; a text that cannot be converted whole (a lone surrogate)
// fails the step.
std::string Utf8ForStep(const std::u16string& wide, int step);

}  // namespace corvane::file
