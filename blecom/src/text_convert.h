#pragma once
// Texts at the logger boundary: the logger keeps UTF-8, the exports take and
// give the ANSI code page.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::com {

enum class CodePage { Ansi, Utf8 };

// UTF-8 to UTF-16 to the ANSI code page; characters it cannot hold become its
// default character.
std::string utf8ToAcp(std::string_view utf8);
// At most `limit` bytes of the ANSI text (up to its first NUL, never cutting a
// double-byte character) to UTF-16 to UTF-8.
std::string acpToUtf8(std::string_view ansi, size_t limit);
std::string wideToMultiByte(std::u16string_view wide, CodePage page);
std::u16string multiByteToWide(std::string_view text, CodePage page);

}  // namespace corvane::com
