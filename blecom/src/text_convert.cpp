/*
 * Converts texts between UTF-8 and the ANSI code page, with UTF-16 as the step between the two.
 */
#include "blecom/src/text_convert.h"

#include "platform/text/text.h"

namespace corvane::com {

std::string wideToMultiByte(std::u16string_view wide, CodePage page) {
    return page == CodePage::Utf8 ? qx::text::utf16ToUtf8(wide) : qx::text::utf16ToAnsi(wide);
}

std::u16string multiByteToWide(std::string_view text, CodePage page) {
    return page == CodePage::Utf8 ? qx::text::utf8ToUtf16(text) : qx::text::ansiToUtf16(text);
}

std::string utf8ToAcp(std::string_view utf8) {
    return wideToMultiByte(multiByteToWide(utf8, CodePage::Utf8), CodePage::Ansi);
}

std::string acpToUtf8(std::string_view ansi, size_t limit) {
    // The NUL cut comes before the length cut, so bytes behind the NUL never reach the limit.
    const size_t nul = ansi.find('\0');
    if (nul != std::string_view::npos) ansi = ansi.substr(0, nul);
    // The limit counts ANSI bytes; the UTF-8 result can be longer.
    const std::string cut = qx::text::cutAnsi(ansi, limit);
    return wideToMultiByte(multiByteToWide(cut, CodePage::Ansi), CodePage::Utf8);
}

}  // namespace corvane::com
