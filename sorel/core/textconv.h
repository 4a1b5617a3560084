#pragma once
// Conversions between wide (UTF-16) and narrow texts in a code page, with the
// default-character rules the program has always used. Code pages are numbered
// as on the loggers' home platform: 0 the ANSI code page (CP932 unless set),
// 65001 UTF-8, 65000 UTF-7, any other number n the code page "CPn".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr unsigned kCodePageAnsi = 0;
inline constexpr unsigned kCodePageUtf7 = 65000;
inline constexpr unsigned kCodePageUtf8 = 65001;

// Wide to narrow. A character the code page cannot hold becomes the default
// character (the code page's own, '?', when none is given), and then, when a
// default was used, every zero byte is removed, so a default of '\0' drops those
// characters. UTF-8 and UTF-7 take no default: there the text converts as it is.
// An unknown code page gives an empty text.
std::string WideToCodePage(std::u16string_view text, unsigned codePage, const char* defaultChar = nullptr,
                           bool* usedDefault = nullptr);
std::string WideToUtf8(std::u16string_view text);

// Text the user typed, on its way to a logger, in the ANSI code page. A
// character the code page cannot hold (or a broken UTF-16 unit) refuses the
// whole text: nullopt, never a '?' in its place, so the page that reads the
// field can say so before anything is sent. Every page and dialog converts the
// texts it sends to a logger here. The text ends at an embedded zero.
std::optional<std::string> TypedTextToAnsi(std::u16string_view text);
std::string WideToMultiByteString(std::u16string_view text, unsigned codePage, const char* defaultChar = nullptr,
                                  bool* usedDefault = nullptr);
std::string WcharToMultiByteString(std::u16string_view text, unsigned codePage);

// Narrow to wide; invalid bytes become U+FFFD. An unknown code page gives "".
std::u16string CodePageToWide(const char* text, unsigned codePage);
std::u16string CodePageStringToWide(const std::string& text, unsigned codePage);
std::u16string AnsiToWideCString(std::string_view text);

// Converts into a caller's buffer of `size` characters, always terminated; the
// buffer is emptied first. Returns the characters written without the
// terminator (a text too long for the buffer is cut at a character boundary),
// 0 for an empty text, -1 when the text cannot be converted.
int AnsiToWideBuffer(std::string_view text, char16_t* buffer, size_t size, unsigned codePage);

// The narrow text in the ANSI code page takes at most 16 (26) bytes in UTF-8:
// the loggers keep names in UTF-8.
bool FitsUtf8Bytes16(std::string_view ansiText);
bool FitsUtf8Bytes26(std::string_view ansiText);

namespace sorel {
// The iconv name of a code page number.
std::string CodePageName(unsigned codePage);
}  // namespace sorel
