/*
 * Converts callers' times and texts into the library's own objects, formats values as element
 * texts, and recognises the one block whose parameter bytes give it a special model name and type.
 */
#include "filelib/src/model.h"

#include "blecom/common/model_names.h"
#include "platform/bytes/bytes.h"
#include "platform/crypto/base64.h"
#include "platform/text/text.h"

#include <cstdio>
#include <cstring>

namespace corvane::file {

void CopyTime(QxFlTime& to, const IQxFlTime& from) {
    to.timeDiff = from.GetTimeDiff();
    to.stdBias = from.GetStdBias();
    to.dstBias = from.GetDstBias();
    to.timeZone = WideText(from.GetTimeZone());
}

std::u16string AnsiToWide(const char* ansi) {
    if (!ansi) return {};
    return qx::text::ansiToUtf16(ansi);
}

std::u16string CodePageToWideString(const std::string& narrow, const char* codePage) {
    // The text passes through UTF-8 on its way to UTF-16, so one conversion call serves each code
    // page.
    return qx::text::utf8ToUtf16(qx::text::convert(narrow, codePage, "UTF-8"));
}

std::u16string WideText(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

std::string DecimalText(int64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    return buf;
}

std::string UnsignedText(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    return buf;
}

std::string Hex8Text(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v));
    return buf;
}

std::string Base64Text(const std::vector<uint8_t>& bytes) {
    return qx::crypto::base64Encode(bytes.data(), bytes.size(), qx::crypto::Base64Lines::Crlf64);
}

bool IsSpecialRemoteBlock(const RecordedData& d) {
    const std::vector<uint8_t>& b = d.rawParameters;
    // Must come first, because the tests below read up to index 62.
    if (b.size() != 64) return false;
    const uint8_t b28 = b[28];
    // The low half of b28 must be the complement of its high half and have bit 3 set: 0x5A passes,
    // since A is the complement of 5, while 0xA5 fails because 5 lacks bit 3.
    return modelCodeFromSerial(qx::bytes::le32(&b[36])) == 258 && b[62] == 0xA4 && (b[27] & 0x0F) != 0 &&
           (b28 & 0x0F) == (~(b28 >> 4) & 0x0F) && (b28 & 0x08) != 0;
}

}  // namespace corvane::file
