#pragma once
// Narrow texts at the library boundaries are in the "ANSI" code page (a setting,
// CP932 unless changed); wide texts are UTF-16. Conversions go through iconv.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::text {

// The ANSI code page as an iconv name. Default "CP932"; the environment variable
// QX_ANSI_CODEPAGE overrides the default; setAnsiCodePage overrides both.
std::string ansiCodePage();
void setAnsiCodePage(const std::string& iconvName);

// Conversions. Characters the target cannot hold become '?' (U+FFFD towards
// Unicode) and set *lossy when given; invalid input bytes are treated the same.
std::u16string ansiToUtf16(std::string_view ansi, bool* lossy = nullptr);
std::string utf16ToAnsi(std::u16string_view wide, bool* lossy = nullptr);
std::string ansiToUtf8(std::string_view ansi, bool* lossy = nullptr);
std::string utf8ToAnsi(std::string_view utf8, bool* lossy = nullptr);
std::u16string utf8ToUtf16(std::string_view utf8, bool* lossy = nullptr);
std::string utf16ToUtf8(std::u16string_view wide, bool* lossy = nullptr);
// Any two iconv code pages; the general form of the above.
std::string convert(std::string_view in, const char* from, const char* to, bool* lossy = nullptr);

// Byte lengths of a UTF-16 text once converted.
size_t ansiByteLength(std::u16string_view wide);
size_t utf8ByteLength(std::u16string_view wide);

// The longest prefix of at most maxBytes bytes that ends on a character boundary.
std::string cutAnsi(std::string_view ansi, size_t maxBytes);
std::string cutUtf8(std::string_view utf8, size_t maxBytes);

// True when b starts a double-byte character in the ANSI code page.
bool isLeadByte(uint8_t b);

// True when the user's interface language is Japanese (LC_ALL, LC_MESSAGES, LANG).
bool uiLanguageIsJapanese();

// Number parsing that never depends on the process locale. The whole text must be
// a number (leading and trailing blanks allowed); otherwise nullopt.
std::optional<double> parseDouble(std::string_view s);
std::optional<long long> parseInt(std::string_view s, int base = 10);
// atof/atoi semantics without the locale: the longest leading number, 0 if none.
double leadingDouble(std::string_view s);
long long leadingInt(std::string_view s);
// A value truncated toward zero into a 32-bit integer, as a C cast gives it for
// values in range; nullopt for infinity, NaN and values outside that range, on
// which the cast is undefined.
std::optional<int32_t> truncToInt32(double v);
// "%.*f" formatting with a '.' decimal point whatever the locale.
std::string formatFixed(double v, int decimals);

}  // namespace qx::text
