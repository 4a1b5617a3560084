/*
 * Moves text between fixed-width byte fields and strings: reading stops at the first zero byte,
 * writing goes through the byte version of putField, and converted text is cut after the
 * conversion, because the converted length is what must fit.
 */
#include "usbcom/src/text_fields.h"

#include <algorithm>
#include <cstring>

#include "platform/text/text.h"
#include "usbcom/src/errors.h"

namespace qx::usbcom {

std::string_view textIn(const uint8_t* p, size_t n) {
    // Without a zero byte find returns p + n, so a full field yields all n bytes.
    const uint8_t* end = std::find(p, p + n, uint8_t(0));
    return {reinterpret_cast<const char*>(p), size_t(end - p)};
}

void putField(uint8_t* field, size_t width, std::string_view text) {
    std::fill_n(field, width, uint8_t(0));
    std::copy_n(text.begin(), std::min(text.size(), width), field);
}

void putField(char* field, size_t width, std::string_view text) {
    putField(reinterpret_cast<uint8_t*>(field), width, text);
}

void putAnsiFromUtf8(char* out, size_t width, const uint8_t* field, size_t fieldBytes) {
    std::string ansi = text::utf8ToAnsi(textIn(field, fieldBytes));
    putField(out, width, text::cutAnsi(ansi, width));
}

void checkAnsiLength(const char* ansi, size_t maxBytes) {
    if (std::strlen(ansi) > maxBytes) fail(USBCOM_ERR_TOO_LONG);
}

std::string loggerUtf8Cut(const char* ansi, size_t maxBytes) {
    return text::cutUtf8(text::ansiToUtf8(ansi), maxBytes);
}

}  // namespace qx::usbcom
