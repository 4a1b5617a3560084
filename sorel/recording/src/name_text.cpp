#include "sorel/recording/name_text.h"

#include <cstdint>

#include "platform/text/text.h"

namespace sorel::recording {
namespace {

// The byte index of the first occurrence of c at or after `from`, walking the
// text character by character; npos when none.
size_t FindChar(std::string_view text, char c, size_t from) {
    size_t i = 0;
    while (i < text.size()) {
        const auto b = uint8_t(text[i]);
        const bool pair = qx::text::isLeadByte(b) && i + 1 < text.size();
        if (!pair && i >= from && text[i] == c) return i;
        i += pair ? 2 : 1;
    }
    return std::string_view::npos;
}

}  // namespace

int IsValidNameText(int allowBackslash, int allowDriveColon, std::string_view text) {
    if (text.empty()) return 1;
    for (const char* p = kForbiddenNameChars; *p; ++p) {
        if (*p == '\\' && allowBackslash == 1) continue;
        size_t at = FindChar(text, *p, 0);
        // A drive letter's colon is passed over; the search goes on after it.
        if (*p == ':' && allowDriveColon == 1 && at == 1) at = FindChar(text, *p, 2);
        if (at != std::string_view::npos) return 0;
    }
    for (char c : text)
        if (uint8_t(c) <= 0x1F) return 0;
    return 1;
}

}  // namespace sorel::recording
