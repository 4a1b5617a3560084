/*
 * Converts text between UTF-16 and byte code pages and derives names from file paths, among them
 * the executable's own. Both code page conversions stop at the first NUL and turn an exception
 * into an empty result, so callers cannot tell failure from empty text. GetModuleFolder builds on
 * GetModulePath, which reads a link under /proc.
 */
#include "report/framework/core/text_util.h"

#include "platform/text/text.h"

#include <unistd.h>

#include <climits>

namespace varnik {
namespace {

// A number not listed here is prefixed: 1252 becomes "CP1252".
std::string iconvName(unsigned codePage) {
    switch (codePage) {
    case CP_ACP: return qx::text::ansiCodePage();
    case CP_UTF8: return "UTF-8";
    case CP_UTF7: return "UTF-7";
    default: return "CP" + std::to_string(codePage);
    }
}

std::string upToNul(std::string s) {
    auto p = s.find('\0');
    if (p != std::string::npos) s.resize(p);
    return s;
}

}  // namespace

std::string WideToMultiByte(std::u16string_view wide, unsigned codePage) {
    auto nul = wide.find(u'\0');
    if (nul != std::u16string_view::npos) wide = wide.substr(0, nul);
    try {
        // Two bytes per unit, taken straight from memory, so the UTF-16LE label holds on a
        // little-endian machine.
        std::string bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
        return upToNul(qx::text::convert(bytes, "UTF-16LE", iconvName(codePage).c_str()));
    } catch (...) {
        return {};
    }
}

std::u16string MultiByteToWide(const char* bytes, unsigned codePage) {
    if (!bytes || !*bytes) return {};
    try {
        std::string out = qx::text::convert(bytes, iconvName(codePage).c_str(), "UTF-16LE");
        std::u16string w(out.size() / 2, u'\0');
        // Joins each pair low byte first, whatever the host's byte order: 0x41 0x00 gives U+0041.
        // The uint8_t casts keep bytes above 0x7F from being sign-extended.
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = char16_t(uint8_t(out[2 * i]) | (uint8_t(out[2 * i + 1]) << 8));
        auto nul = w.find(u'\0');
        if (nul != std::u16string::npos) w.resize(nul);
        return w;
    } catch (...) {
        return {};
    }
}

nlohmann::json ToJsonString(std::u16string_view wide) { return nlohmann::json(WideToMultiByte(wide, CP_UTF8)); }

std::u16string GetModulePath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0) return {};
    // readlink writes no terminator, so the length has to come from n.
    std::u16string p = FromUtf8(std::string_view(buf, size_t(n)));
    if (p.size() > 1024) p.resize(1024);
    return p;
}

std::u16string GetModuleFolder() {
    std::u16string p = GetModulePath();
    auto slash = p.rfind(u'/');
    // An executable directly under "/" also gives "", the same as a path that cannot be read.
    if (p.empty() || slash == std::u16string::npos || slash == 0) return {};
    return p.substr(0, slash);
}

std::u16string GetFileTitle(const char16_t* path) {
    if (!path || !*path) return {};
    std::u16string p(path);
    auto slash = p.rfind(u'/');
    std::u16string name = slash == std::u16string::npos ? p : p.substr(slash + 1);
    // Only the last dot counts: "/opt/a.b.appres" gives "a.b", and ".appres" gives "".
    auto dot = name.rfind(u'.');
    if (dot != std::u16string::npos) name.resize(dot);
    return name;
}

std::string ToUtf8(std::u16string_view wide) { return qx::text::utf16ToUtf8(wide); }
std::u16string FromUtf8(std::string_view utf8) { return qx::text::utf8ToUtf16(utf8); }
std::string ToFsPath(std::u16string_view wide) { return ToUtf8(wide); }

}  // namespace varnik
