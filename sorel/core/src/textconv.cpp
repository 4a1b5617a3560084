#include "sorel/core/textconv.h"

#include <stdexcept>

#include "platform/text/text.h"

namespace sorel {

std::string CodePageName(unsigned codePage) {
    switch (codePage) {
    case kCodePageAnsi: return qx::text::ansiCodePage();
    case kCodePageUtf8: return "UTF-8";
    case kCodePageUtf7: return "UTF-7";
    default: return "CP" + std::to_string(codePage);
    }
}

}  // namespace sorel

namespace {

constexpr const char* kUtf16 = "UTF-16LE";

std::string_view bytesOf(std::u16string_view s) {
    return {reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t)};
}

// Length of the UTF-16 character starting at i (a surrogate pair counts as one).
size_t charLength(std::u16string_view s, size_t i) {
    const bool lead = s[i] >= 0xD800 && s[i] < 0xDC00;
    return lead && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000 ? 2 : 1;
}

// Narrow text of a code page to UTF-16; throws std::invalid_argument for a code
// page iconv does not know.
std::u16string toWide(std::string_view text, unsigned codePage) {
    const std::string bytes = qx::text::convert(text, sorel::CodePageName(codePage).c_str(), kUtf16);
    std::u16string out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = char16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    return out;
}

}  // namespace

std::string WideToCodePage(std::u16string_view text, unsigned codePage, const char* defaultChar, bool* usedDefault) {
    const std::string name = sorel::CodePageName(codePage);
    bool used = false;
    std::string out;
    try {
        if (codePage == kCodePageUtf8 || codePage == kCodePageUtf7) {
            // These take no default character: a second try converts without it.
            out = qx::text::convert(bytesOf(text), kUtf16, name.c_str());
        } else {
            const std::string fallback = defaultChar ? std::string(1, *defaultChar) : std::string("?");
            // Most texts convert whole; only a text with a character the code page
            // lacks is walked character by character to put the default in its place.
            bool missing = false;
            out = qx::text::convert(bytesOf(text), kUtf16, name.c_str(), &missing);
            if (missing) out.clear();
            for (size_t i = 0; missing && i < text.size();) {
                const size_t n = charLength(text, i);
                bool lossy = false;
                const std::string one = qx::text::convert(bytesOf(text.substr(i, n)), kUtf16, name.c_str(), &lossy);
                if (lossy) {
                    out += fallback;
                    used = true;
                } else {
                    out += one;
                }
                i += n;
            }
        }
    } catch (const std::invalid_argument&) {
        out.clear();
    }
    if (used) std::erase(out, '\0');
    if (usedDefault) *usedDefault = used;
    // The text ends at its first zero byte, as a C string would.
    return out.substr(0, out.find('\0'));
}

std::string WideToUtf8(std::u16string_view text) { return WideToCodePage(text, kCodePageUtf8); }

std::optional<std::string> TypedTextToAnsi(std::u16string_view text) {
    bool missing = false;
    std::string out;
    try {
        // One conversion of the whole text: its lossy flag is all a refusal needs.
        out = qx::text::convert(bytesOf(text), kUtf16, sorel::CodePageName(kCodePageAnsi).c_str(), &missing);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    if (missing) return std::nullopt;
    return out.substr(0, out.find('\0'));
}

std::string WideToMultiByteString(std::u16string_view text, unsigned codePage, const char* defaultChar,
                                  bool* usedDefault) {
    return WideToCodePage(text, codePage, defaultChar, usedDefault);
}

std::string WcharToMultiByteString(std::u16string_view text, unsigned codePage) {
    return WideToCodePage(text, codePage);
}

std::u16string CodePageStringToWide(const std::string& text, unsigned codePage) {
    try {
        return toWide(text, codePage);
    } catch (const std::invalid_argument&) {
        return {};
    }
}

std::u16string CodePageToWide(const char* text, unsigned codePage) {
    return text ? CodePageStringToWide(text, codePage) : std::u16string();
}

std::u16string AnsiToWideCString(std::string_view text) { return qx::text::ansiToUtf16(text); }

int AnsiToWideBuffer(std::string_view text, char16_t* buffer, size_t size, unsigned codePage) {
    if (!buffer || size == 0) return -1;
    buffer[0] = 0;
    if (text.empty()) return 0;
    std::u16string wide;
    try {
        wide = toWide(text, codePage);
    } catch (const std::invalid_argument&) {
        return -1;
    }
    size_t n = 0;
    while (n < wide.size()) {
        const size_t len = charLength(wide, n);
        if (n + len > size - 1) break;
        n += len;
    }
    wide.copy(buffer, n);
    buffer[n] = 0;
    return int(n);
}

bool FitsUtf8Bytes16(std::string_view ansiText) { return qx::text::ansiToUtf8(ansiText).size() <= 16; }
bool FitsUtf8Bytes26(std::string_view ansiText) { return qx::text::ansiToUtf8(ansiText).size() <= 26; }
