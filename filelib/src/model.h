#pragma once
// The in-memory recording between a collector and the XML writer, and the small
// shared pieces of the library: its own time and base objects, its exception, the
// text and number conversions of element texts, the Base64 text, sample sizes.
#include "filelib/include/qxfl/QxFl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::file {

// Thrown inside the library, caught only by the exports, which return
// base + step: {1000, XML step}, {10000, data check}, or {whole code, 0}.
struct QXFL_Exception {
    int base;
    int step;
    int code() const { return base + step; }
};

constexpr int kXmlBase = 1000;
constexpr int kDataBase = 10000;
constexpr int kModelNotHandled = 30;

class QxFlTime final : public IQxFlTime {
public:
    int timeDiff = 0;
    int stdBias = 0;
    int dstBias = 60;
    std::u16string timeZone;

    int GetTimeDiff() const override { return timeDiff; }
    int GetStdBias() const override { return stdBias; }
    int GetDstBias() const override { return dstBias; }
    const char16_t* GetTimeZone() const override { return timeZone.c_str(); }
};

class QxFlBase final : public IQxFlBase {
public:
    int serial = 0;
    std::u16string name;

    int GetSerial() const override { return serial; }
    const char16_t* GetName() const override { return name.c_str(); }
};

struct RecordedChannel {
    int typeCode = 0;
    std::string name;  // ANSI code page
    std::vector<uint8_t> samples;
    uint16_t lowerLimit = 0;
    uint16_t upperLimit = 0;
    int lowerLimitEnabled = 0;
    int upperLimitEnabled = 0;
    uint64_t unixTime = 0;  // oldest sample
    uint16_t dataId = 0;
    int count = 0;
    std::string scaleExpr;  // UTF-8 or ANSI, by model (see the writer)
    std::vector<uint8_t> recordProp;
};

struct RecordedData {
    int modelCode = 0;
    uint32_t serial = 0;
    int subType = 0;
    std::u16string unitName;
    uint16_t interval = 0;
    std::vector<RecordedChannel> channels;
    QxFlTime time;
    std::vector<uint8_t> rawParameters;
};

// Copies the four values of a caller's time object.
void CopyTime(QxFlTime& to, const IQxFlTime& from);

// Text of a zero-terminated ANSI string (null gives an empty text).
std::u16string AnsiToWide(const char* ansi);
// Text of a narrow string in the given code page (an iconv name).
std::u16string CodePageToWideString(const std::string& narrow, const char* codePage);
// Zero-terminated wide text as a string (null gives an empty text).
std::u16string WideText(const char16_t* s);

// Element texts of numbers: signed and unsigned decimal, eight upper-case hex
// digits. They are ASCII, so the same bytes in UTF-8.
std::string DecimalText(int64_t v);
std::string UnsignedText(uint64_t v);
std::string Hex8Text(uint32_t v);

// Base64, lines of 64 characters each ended by CR LF; no bytes give no text.
std::string Base64Text(const std::vector<uint8_t>& bytes);

// Bytes of one raw sample of a channel type (0 for a code without a type).
int SampleBytesOfType(int typeCode);

// The one special single-remote block (see the model naming and the writer).
bool IsSpecialRemoteBlock(const RecordedData& d);

}  // namespace corvane::file
