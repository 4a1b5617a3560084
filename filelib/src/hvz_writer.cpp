#include "filelib/src/hvz_writer.h"

#include "blecom/common/model_names.h"
#include "filelib/src/model_names.h"
#include "filelib/src/outputs.h"
#include "platform/text/text.h"

namespace corvane::file {
namespace {

constexpr char kFormat[] = "recorded_data";
constexpr char kStreamVersion[] = "1.23";
constexpr int kSpecialType = 154;

// The text after the last "/", or nothing when there is none or it is empty.
bool LastComponent(const std::u16string& path, std::u16string& name) {
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos || slash + 1 == path.size()) return false;
    name = path.substr(slash + 1);
    return true;
}

// Chosen by the model code in the serial, not by RecordedData::modelCode; for other models the
// expression is read in the ANSI code page.
bool ScaleExprIsUtf8(uint32_t serial) {
    switch (modelCodeFromSerial(serial)) {
    case 64: case 65: case 66: case 258: case 259: return true;
    default: return false;
    }
}

}  // namespace

// Callers pass the same step here and to the write that follows, so a file name that fails either
// way gives 1000 + 23 = 1023.
std::string Utf8ForStep(const std::u16string& wide, int step) {
    bool lossy = false;
    std::string s = qx::text::utf16ToUtf8(wide, &lossy);
    if (lossy) throw QXFL_Exception{kXmlBase, step};
    return s;
}

HvzWriter::HvzWriter(qx::xml::Output& out, const std::u16string& encoding) {
    bool lossy = false;
    const std::string enc = qx::text::utf16ToUtf8(encoding, &lossy);
    Check(!lossy && qx::xml::isKnownEncoding(enc), kStepOutputEncoding);
    Check(w_.open(out, enc), kStepSetOutput);
    Check(w_.setIndent(true), kStepIndent);
    Check(w_.startDocument(), kStepDocumentStart);
}

// The delegated constructor finishes before the move, so if it throws, the parameter still owns
// the output and releases it. Moving the pointer afterwards leaves the output at the same address,
// which the writer already uses.
HvzWriter::HvzWriter(std::unique_ptr<qx::xml::Output> out, const std::u16string& encoding)
    : HvzWriter(*out, encoding) {
    owned_ = std::move(out);
}

std::unique_ptr<HvzWriter> OpenXmlWriterOnFile(const std::u16string& path, const std::u16string& encoding) {
    auto file = std::make_unique<AtomicFileOutput>();
    if (!file->open(Utf8ForStep(path, kStepFileStream))) throw QXFL_Exception{kXmlBase, kStepFileStream};
    return std::make_unique<HvzWriter>(std::move(file), encoding);
}

std::unique_ptr<HvzWriter> OpenXmlWriterOnStream(QxFlByteStream& stream, const std::u16string& encoding) {
    return std::make_unique<HvzWriter>(std::make_unique<StreamOutput>(stream), encoding);
}

void HvzWriter::Check(bool ok, int step) {
    if (!ok) throw QXFL_Exception{kXmlBase, step};
}

void HvzWriter::Element(std::string_view name, std::string_view text, int step) {
    Check(w_.element(name, text), step);
}

void HvzWriter::ElementWide(std::string_view name, const std::u16string& text, int step) {
    Element(name, Utf8ForStep(text, step), step);
}

void HvzWriter::WriteFileStart(const char* version, const std::u16string& path) {
    Check(w_.startElement("file"), kStepFileStart);
    Check(w_.attribute("format", kFormat), kStepFileFormat);
    Check(w_.attribute("version", version), kStepFileVersion);
    std::u16string name;
    // Attributes must be written before any child or text of the element. "a/b.hvz" gives the name
    // "b.hvz", while "b.hvz" or "a/" gives no name attribute.
    if (LastComponent(path, name)) Check(w_.attribute("name", Utf8ForStep(name, kStepFileName)), kStepFileName);
}

void HvzWriter::WriteFileStartWithAuthor(const std::u16string& documentName, const std::u16string& author) {
    WriteFileStart(kStreamVersion, documentName);
    if (!author.empty()) Check(w_.attribute("author", Utf8ForStep(author, kStepFileAuthor)), kStepFileAuthor);
}

void HvzWriter::WriteBase(const IQxFlBase& base) {
    const uint32_t serial = uint32_t(base.GetSerial());
    Check(w_.startElement("base"), kStepBaseStart);
    Element("serial", Hex8Text(serial), kStepBaseSerial);
    // Sub-type 0 matches none of the name pairs for codes 97 and 258, so a base of those models
    // takes its name from the shared map.
    ElementWide("model", OemModelName(serial, 0), kStepBaseModel);
    ElementWide("name", WideText(base.GetName()), kStepBaseName);
    Check(w_.fullEndElement(), kStepBaseEnd);
}

void HvzWriter::WriteGroup(const std::u16string& groupName) {
    Check(w_.startElement("group"), kStepGroupStart);
    ElementWide("name", groupName, kStepGroupName);
    Check(w_.fullEndElement(), kStepGroupEnd);
}

void HvzWriter::WriteChannelsOf(const RecordedData& d, bool tagged) {
    const bool special = !tagged && IsSpecialRemoteBlock(d);
    // Texts shared by every channel of the recording.
    const std::string serial = Hex8Text(d.serial);
    const std::u16string model = ModelNameForFile(d);
    const QxFlTime& t = d.time;
    const bool scaleUtf8 = ScaleExprIsUtf8(d.serial);
    const std::string ansi = qx::text::ansiCodePage();

    // With the second of three channels empty, the file holds num 1 and num 3.
    unsigned n = 0;
    for (const RecordedChannel& ch : d.channels) {
        ++n;  // a skipped channel keeps its number
        if (ch.samples.empty()) continue;
        // Type 154 replaces the code of every channel, and the two tests below see it too, so the
        // special block gets data_id and interval texts whatever its channels' own codes are.
        const int type = special ? kSpecialType : ch.typeCode;
        const bool noDataId = type == 329 || type == 341;
        const bool noInterval = noDataId || type == 333 || type == 334;

        Check(w_.startElement("ch"), kStepChStart);
        Element("serial", serial, kStepChSerial);
        ElementWide("model", model, kStepChModel);
        if (tagged) {
            Check(w_.startElement("name"), kStepTagNameStart);
            if (!ch.name.empty())
                Check(w_.attribute("tag", Utf8ForStep(AnsiToWide(ch.name.c_str()), kStepTagAttribute)),
                      kStepTagAttribute);
            Check(w_.text(Utf8ForStep(d.unitName, kStepTagNameText)), kStepTagNameText);
            Check(w_.endElement(), kStepTagNameEnd);
        } else {
            ElementWide("name", d.unitName, kStepChName);
        }
        // Step numbers follow the write order: num is 54, data 64 and record_prop 68. Values that
        // do not apply are still written as empty elements, which keeps each number tied to one
        // element; inserting or reordering a line shifts the codes after it.
        int step = kStepChNum;
        Element("num", UnsignedText(n), step++);
        // The file keeps the biases with the opposite sign (minutes east of UTC).
        Element("time_diff", DecimalText(-int64_t(t.timeDiff)), step++);
        Element("std_bias", DecimalText(-int64_t(t.stdBias)), step++);
        Element("dst_bias", DecimalText(-int64_t(t.dstBias)), step++);
        ElementWide("time_zone", t.timeZone, step++);
        Element("type", DecimalText(type), step++);
        Element("unix_time", UnsignedText(ch.unixTime), step++);
        Element("data_id", noDataId ? std::string() : UnsignedText(ch.dataId), step++);
        Element("interval", noInterval ? std::string() : UnsignedText(d.interval), step++);
        Element("count", DecimalText(ch.count), step++);
        Element("data", Base64Text(ch.samples), step++);
        // A disabled limit gives an empty element, which keeps it distinct from an enabled limit
        // of 0.
        Element("upper_limit", ch.upperLimitEnabled ? UnsignedText(ch.upperLimit) : std::string(), step++);
        Element("lower_limit", ch.lowerLimitEnabled ? UnsignedText(ch.lowerLimit) : std::string(), step++);
        ElementWide("scale_expr", CodePageToWideString(ch.scaleExpr, scaleUtf8 ? "UTF-8" : ansi.c_str()), step++);
        Element("record_prop", Base64Text(ch.recordProp), step++);
        Check(w_.endElement(), kStepChEnd);
    }
}

void HvzWriter::EndDocument() { Check(w_.endDocument(), kStepEndDocument); }

void HvzWriter::Flush() { Check(w_.flush(), kStepFlush); }

}  // namespace corvane::file
