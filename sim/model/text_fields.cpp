/*
 * Fits a name to an exact byte width, dropping whole characters that do not fit and filling the
 * rest with zero bytes.
 */
#include "sim/model/text_fields.h"

#include "platform/text/text.h"

namespace qx::sim {
namespace {

// Length of the CP932 character that starts with b.
size_t cp932CharLength(uint8_t b) { return ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1; }

std::string cutCp932(const std::string& s, size_t max) {
    size_t i = 0;
    while (i < s.size()) {
        size_t n = cp932CharLength(uint8_t(s[i]));
        // With max 3, two double-byte characters keep 2 bytes, as the second would end at 4.
        if (i + n > max) break;
        i += n;
    }
    return s.substr(0, i);
}

}  // namespace

std::string nameField(std::string_view utf8, size_t width, bool utf8Field) {
    std::string bytes = utf8Field ? qx::text::cutUtf8(utf8, width)
                                  : cutCp932(qx::text::convert(utf8, "UTF-8", "CP932"), width);
    bytes.resize(width, '\0');
    return bytes;
}

}  // namespace qx::sim
