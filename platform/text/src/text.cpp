/*
 * Converts text between code pages through iconv, measures and cuts encoded text without splitting
 * characters, and reads and writes numbers independently of the process locale. Conversions run
 * through convertImpl, which decodes to UTF-32 and then encodes to the target with descriptors
 * cached per thread. One process-wide ANSI code page and its lead-byte table sit behind a mutex,
 * chosen on first use unless setAnsiCodePage came earlier. Readers take the name and table
 * together, so a change made meanwhile cannot leave them with a mixed pair.
 */
#include "platform/text/text.h"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace qx::text {

namespace {

// The byte order is spelled out because plain "UTF-16" lets iconv write a byte order mark, while
// the bytes here are copied straight to and from char16_t memory.
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr const char* kUtf32 = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
constexpr const char* kUtf8 = "UTF-8";

// ---- iconv descriptors, cached per thread and keyed by (from, to) ----

struct IconvCache {
    std::map<std::pair<std::string, std::string>, iconv_t> cds;
    ~IconvCache() {
        for (auto& [k, cd] : cds) ::iconv_close(cd);
    }
};

// A reset descriptor for from -> to, or (iconv_t)-1 when iconv has no such pair.
iconv_t descriptor(const std::string& from, const std::string& to) {
    // One cache per thread, because an iconv_t holds conversion state that two threads must not
    // share. It grows by one entry per pair and closes them all when the thread ends.
    thread_local IconvCache cache;
    auto key = std::make_pair(from, to);
    auto it = cache.cds.find(key);
    if (it == cache.cds.end()) {
        iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;  // not cached: the name may be a typo
        it = cache.cds.emplace(key, cd).first;
    }
    ::iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    // The cache keeps ownership, so callers must not close it, and the next request for the same
    // pair on this thread resets it.
    return it->second;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Tells whether the target can hold U+FFFD; other targets get a question mark as the replacement.
bool isUnicodeName(const std::string& name) {
    std::string u = upper(name);
    return u.rfind("UTF", 0) == 0 || u.rfind("UCS", 0) == 0;
}

// The size of one code unit of a code page: what to skip over an invalid input byte.
size_t unitSize(const std::string& name) {
    std::string u = upper(name);
    if (u.rfind("UTF-16", 0) == 0 || u.rfind("UTF16", 0) == 0 || u.rfind("UCS-2", 0) == 0) return 2;
    if (u.rfind("UTF-32", 0) == 0 || u.rfind("UTF32", 0) == 0 || u.rfind("UCS-4", 0) == 0) return 4;
    return 1;
}

[[noreturn]] void noConverter(const std::string& from, const std::string& to) {
    throw std::invalid_argument("no iconv conversion from " + from + " to " + to);
}

// Runs cd over in, appending to out. Invalid or unconvertible input (EILSEQ)
// is replaced and `skip` bytes are passed over; an incomplete tail (EINVAL) is
// replaced once. The replacement is `encodedIn` run through cd (so a stateful
// target shifts for it), or else `raw` appended as it is. Returns true when
// anything was replaced.
bool runIconv(iconv_t cd, std::string_view in, std::string& out, const std::string& raw, size_t skip,
              std::string_view encodedIn = {}) {
    bool lossy = false;
    char* inp = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    // Four output bytes per input byte hold the usual decode to UTF-32 in one pass: 100 bytes in
    // give a buffer of 416. A larger result only costs more rounds.
    std::string buf(std::max<size_t>(64, in.size() * 4 + 16), '\0');
    for (;;) {
        char* outp = buf.data();
        size_t outLeft = buf.size();
        size_t r = inLeft ? ::iconv(cd, &inp, &inLeft, &outp, &outLeft) : ::iconv(cd, nullptr, nullptr, &outp, &outLeft);
        // Saved at once, since the append below may allocate and change errno.
        int err = errno;
        // Kept even when the call failed, because iconv has already converted everything before
        // the spot it stopped at.
        out.append(buf.data(), buf.size() - outLeft);
        if (r != size_t(-1)) {
            if (inLeft == 0) {
                // Flush any shift state of a stateful target.
                outp = buf.data();
                outLeft = buf.size();
                ::iconv(cd, nullptr, nullptr, &outp, &outLeft);
                out.append(buf.data(), buf.size() - outLeft);
                return lossy;
            }
            continue;
        }
        // Only the buffer was full. Its content is already in out and inp has moved on, so the
        // next round continues with an empty buffer.
        if (err == E2BIG) continue;
        lossy = true;
        if (!encodedIn.empty()) {
            char* rp = const_cast<char*>(encodedIn.data());
            size_t rLeft = encodedIn.size();
            char rbuf[64];
            char* ro = rbuf;
            size_t roLeft = sizeof rbuf;
            // When the target cannot encode the replacement either, nothing is added, but the
            // result still counts as lossy.
            if (::iconv(cd, &rp, &rLeft, &ro, &roLeft) != size_t(-1)) out.append(rbuf, sizeof rbuf - roLeft);
        } else {
            out += raw;
        }
        if (err == EILSEQ) {
            size_t n = std::min(skip, inLeft);
            inp += n;
            inLeft -= n;
        } else {  // EINVAL: incomplete sequence at the end
            inLeft = 0;
        }
        if (inLeft == 0) {
            outp = buf.data();
            outLeft = buf.size();
            ::iconv(cd, nullptr, nullptr, &outp, &outLeft);
            out.append(buf.data(), buf.size() - outLeft);
            return lossy;
        }
    }
}

std::string utf32Of(char32_t c) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &c, 4);
    return s;
}

std::string convertImpl(std::string_view in, const std::string& from, const std::string& to, bool* lossy) {
    bool lost = false;
    std::string out;
    if (!in.empty()) {
        // Two steps through UTF-32, so invalid input and characters the target
        // cannot hold are told apart and each skipped by its own size.
        iconv_t dec = descriptor(from, kUtf32);
        if (dec == reinterpret_cast<iconv_t>(-1)) noConverter(from, to);
        std::string pivot;
        static const std::string fffd32 = utf32Of(0xFFFD), question32 = utf32Of(U'?');
        // The output here is UTF-32 itself, so the replacement can be appended raw. The skip is
        // one code unit of the source, which keeps UTF-16 input aligned after a bad unit.
        lost |= runIconv(dec, in, pivot, fffd32, unitSize(from));
        iconv_t enc = descriptor(kUtf32, to);
        if (enc == reinterpret_cast<iconv_t>(-1)) noConverter(from, to);
        // Each pivot character is 4 bytes, so one that the target lacks is skipped whole: "A",
        // U+1F600, "B" becomes "A?B" in CP932, with lost set.
        lost |= runIconv(enc, pivot, out, "?", 4, isUnicodeName(to) ? fffd32 : question32);
    } else if (descriptor(from, to) == reinterpret_cast<iconv_t>(-1)) {
        // Empty text needs no conversion, but an unknown pair still throws, so a wrong name does
        // not depend on the text to show up.
        noConverter(from, to);
    }
    if (lossy) *lossy = lost;
    return out;
}

std::u16string toU16(const std::string& bytes) {
    // The division drops an odd last byte, and the copy avoids reading char16_t from memory that
    // may not be aligned for it.
    std::u16string w(bytes.size() / 2, u'\0');
    std::memcpy(w.data(), bytes.data(), w.size() * 2);
    return w;
}

std::string_view asBytes(std::u16string_view w) {
    // Borrows the caller's memory, so the view is valid only as long as that text is.
    return std::string_view(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

// ---- the ANSI code page setting and its lead-byte table ----

struct CodePage {
    std::mutex m;
    std::string name;
    // Shared and const: a reader that fetched the table keeps it alive and unchanged after
    // setAnsiCodePage installs another.
    std::shared_ptr<const std::array<uint8_t, 256>> lead;  // 1 = lead byte
};

CodePage& codePage() {
    static CodePage cp;
    return cp;
}

// Both directions must open, because the ANSI code page is read from as well as written to.
bool iconvKnows(const std::string& name) {
    iconv_t a = ::iconv_open(kUtf32, name.c_str());
    if (a == reinterpret_cast<iconv_t>(-1)) return false;
    ::iconv_close(a);
    iconv_t b = ::iconv_open(name.c_str(), kUtf32);
    if (b == reinterpret_cast<iconv_t>(-1)) return false;
    ::iconv_close(b);
    return true;
}

bool isCp932Name(const std::string& name) {
    std::string u = upper(name);
    return u == "CP932" || u == "MS932" || u == "WINDOWS-31J" || u == "IBM-943" || u == "IBM943";
}

std::array<uint8_t, 256> leadTable(const std::string& name) {
    std::array<uint8_t, 256> t {};
    if (isCp932Name(name)) {
        // The gap from 0xA0 to 0xDF stays 0, as CP932 keeps its half-width katakana there as
        // single bytes.
        for (int b = 0x81; b <= 0x9F; ++b) t[b] = 1;
        for (int b = 0xE0; b <= 0xFC; ++b) t[b] = 1;
        return t;
    }
    // Any other code page: a byte that iconv calls incomplete on its own starts
    // a multi-byte character.
    iconv_t cd = ::iconv_open(kUtf32, name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return t;
    for (int b = 0x80; b < 256; ++b) {
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = char(b);
        char* inp = &in;
        size_t inLeft = 1;
        char out[16];
        char* outp = out;
        size_t outLeft = sizeof out;
        // With UTF-8 as the code page, 0xE3 alone is incomplete and gets a 1, while 0x80 alone is
        // invalid and stays 0.
        if (::iconv(cd, &inp, &inLeft, &outp, &outLeft) == size_t(-1) && errno == EINVAL) t[b] = 1;
    }
    ::iconv_close(cd);
    return t;
}

std::string initialCodePage() {
    const char* env = std::getenv("QX_ANSI_CODEPAGE");
    if (env && *env && iconvKnows(env)) return env;
    return "CP932";
}

std::pair<std::string, std::shared_ptr<const std::array<uint8_t, 256>>> currentCodePage() {
    CodePage& cp = codePage();
    std::lock_guard<std::mutex> lock(cp.m);
    // Filled in under the lock, so threads that arrive together on first use agree on one setting.
    if (cp.name.empty()) cp.name = initialCodePage();
    if (!cp.lead) cp.lead = std::make_shared<const std::array<uint8_t, 256>>(leadTable(cp.name));
    return {cp.name, cp.lead};
}

// The length of the character of `s` that starts at `pos` in the ANSI code page;
// 0 when the text ends inside it.
size_t ansiCharLength(std::string_view s, size_t pos, const std::string& name, const std::array<uint8_t, 256>& lead) {
    // The caller must pass a pos inside s.
    uint8_t b = uint8_t(s[pos]);
    if (!lead[b]) return 1;
    if (isCp932Name(name)) return pos + 2 <= s.size() ? 2 : 0;
    // Longer than two bytes is possible (EUC-JP, GB18030, UTF-8 as "ANSI").
    iconv_t cd = descriptor(name, kUtf32);
    // Tries ever longer prefixes until iconv stops calling them incomplete. For the UTF-8 bytes E3
    // 81 82, two bytes are incomplete and three convert, so the length is 3.
    for (size_t n = 2; n <= 4; ++n) {
        if (pos + n > s.size()) return 0;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* inp = const_cast<char*>(s.data() + pos);
        size_t inLeft = n;
        char out[32];
        char* outp = out;
        size_t outLeft = sizeof out;
        size_t r = ::iconv(cd, &inp, &inLeft, &outp, &outLeft);
        if (r != size_t(-1) || errno != EINVAL) {
            // Converted, or invalid: either way the character ends here (an
            // invalid trail byte is not swallowed with it).
            if (r == size_t(-1) && errno == EILSEQ && inLeft == n) return 1;
            return n - inLeft > 0 ? n - inLeft : n;
        }
    }
    // Still incomplete after four bytes: counting one byte lets a caller that walks the text move
    // on.
    return 1;
}

// ---- locale-independent numbers ----

locale_t cLocale() {
    // Created once and kept for the life of the process. With it the decimal point is a dot
    // whatever setlocale has chosen.
    static locale_t loc = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string ansiCodePage() { return currentCodePage().first; }

void setAnsiCodePage(const std::string& iconvName) {
    if (iconvName.empty() || !iconvKnows(iconvName))
        throw std::invalid_argument("unknown code page for iconv: " + iconvName);
    // Built before the lock is taken, so readers do not wait for the iconv probing, and the old
    // setting remains if anything throws up to here.
    auto table = std::make_shared<const std::array<uint8_t, 256>>(leadTable(iconvName));
    CodePage& cp = codePage();
    std::lock_guard<std::mutex> lock(cp.m);
    cp.name = iconvName;
    cp.lead = std::move(table);
}

std::string convert(std::string_view in, const char* from, const char* to, bool* lossy) {
    // A null name becomes an empty string, because std::string cannot be built from a null
    // pointer.
    return convertImpl(in, from ? from : "", to ? to : "", lossy);
}

std::u16string ansiToUtf16(std::string_view ansi, bool* lossy) {
    return toU16(convertImpl(ansi, ansiCodePage(), kUtf16, lossy));
}

std::string utf16ToAnsi(std::u16string_view wide, bool* lossy) {
    return convertImpl(asBytes(wide), kUtf16, ansiCodePage(), lossy);
}

std::string ansiToUtf8(std::string_view ansi, bool* lossy) { return convertImpl(ansi, ansiCodePage(), kUtf8, lossy); }

std::string utf8ToAnsi(std::string_view utf8, bool* lossy) { return convertImpl(utf8, kUtf8, ansiCodePage(), lossy); }

std::u16string utf8ToUtf16(std::string_view utf8, bool* lossy) { return toU16(convertImpl(utf8, kUtf8, kUtf16, lossy)); }

std::string utf16ToUtf8(std::u16string_view wide, bool* lossy) { return convertImpl(asBytes(wide), kUtf16, kUtf8, lossy); }

size_t ansiByteLength(std::u16string_view wide) {
    bool ascii = std::all_of(wide.begin(), wide.end(), [](char16_t c) { return c < 0x80; });
    // Skips the conversion, relying on a code page that stores each ASCII character in one byte.
    // Other text is really converted, so replacement characters are counted too.
    if (ascii) return wide.size();
    return utf16ToAnsi(wide).size();
}

size_t utf8ByteLength(std::u16string_view wide) {
    // Counts what utf16ToUtf8 would produce without building it: one character each from the 1, 2,
    // 3 and 4 byte groups adds up to 10.
    size_t n = 0;
    for (size_t i = 0; i < wide.size(); ++i) {
        char16_t c = wide[i];
        if (c < 0x80) {
            n += 1;
        } else if (c < 0x800) {
            n += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            n += 4;
            // The low surrogate belongs to the pair just counted, so it must not be counted again.
            ++i;
        } else {
            n += 3;  // BMP character, or a lone surrogate that becomes U+FFFD
        }
    }
    return n;
}

std::string cutAnsi(std::string_view ansi, size_t maxBytes) {
    if (ansi.size() <= maxBytes) return std::string(ansi);
    // Fetched once for the whole walk, so every character is measured by the same code page.
    auto [name, lead] = currentCodePage();
    size_t pos = 0;
    while (pos < ansi.size()) {
        size_t len = ansiCharLength(ansi, pos, name, *lead);
        // Walks from the start because a trail byte can look like a lead byte or ASCII, so the cut
        // cannot be found backwards. In CP932, "AB" plus a two-byte character cut to 3 bytes gives
        // "AB".
        if (len == 0 || pos + len > maxBytes) break;
        pos += len;
    }
    return std::string(ansi.substr(0, pos));
}

std::string cutUtf8(std::string_view utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes) return std::string(utf8);
    size_t pos = 0;
    while (pos < utf8.size()) {
        uint8_t b = uint8_t(utf8[pos]);
        // Continuation bytes, 0xC0, 0xC1 and anything from 0xF5 up cannot start a valid sequence,
        // so they count as one byte like ASCII.
        size_t len = b < 0xC2 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 1;
        // A sequence cut short by a non-continuation byte counts as its lead alone.
        for (size_t k = 1; k < len; ++k) {
            if (pos + k >= utf8.size() || (uint8_t(utf8[pos + k]) & 0xC0) != 0x80) {
                // At the end of the text the full length is kept: it reaches past the end and so
                // past maxBytes, and the loop stops before the unfinished character.
                len = pos + k >= utf8.size() ? len : 1;
                break;
            }
        }
        if (pos + len > maxBytes) break;
        pos += len;
    }
    return std::string(utf8.substr(0, pos));
}

bool isLeadByte(uint8_t b) { return (*currentCodePage().second)[b] != 0; }

bool uiLanguageIsJapanese() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // The first variable that is not empty decides alone, so LC_ALL=en_US hides LANG=ja_JP.
        // The check on the third character keeps out longer codes that merely begin with "ja".
        if (v && *v) return std::strncmp(v, "ja", 2) == 0 && (v[2] == '\0' || v[2] == '_' || v[2] == '.' || v[2] == '@');
    }
    return false;
}

std::optional<double> parseDouble(std::string_view s) {
    std::string t(trim(s));
    if (t.empty() || isBlank(t[0])) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double v = ::strtod_l(t.c_str(), &end, cLocale());
    // The whole text must be used up: "1.5x" and "1,5" give no value.
    if (end != t.c_str() + t.size()) return std::nullopt;
    // ERANGE also reports underflow, which is accepted with the tiny or zero result, while "1e999"
    // is refused.
    if (errno == ERANGE && std::isinf(v)) return std::nullopt;
    return v;
}

std::optional<long long> parseInt(std::string_view s, int base) {
    // Base 0 lets the prefix decide: "0x1F" is 31 and "010" is 8.
    if (base != 0 && (base < 2 || base > 36)) return std::nullopt;
    std::string t(trim(s));
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    long long v = ::strtoll_l(t.c_str(), &end, base, cLocale());
    if (end == t.c_str() || end != t.c_str() + t.size() || errno == ERANGE) return std::nullopt;
    return v;
}

double leadingDouble(std::string_view s) {
    // Copied because strtod_l needs a terminated string. Trailing text is ignored, so "12.5kg"
    // gives 12.5, and text without a number gives 0.
    std::string t(s);
    return ::strtod_l(t.c_str(), nullptr, cLocale());
}

long long leadingInt(std::string_view s) {
    std::string t(s);
    // An overflowing number is clamped to the nearest long long limit, unlike in parseInt, which
    // refuses it.
    return ::strtoll_l(t.c_str(), nullptr, 10, cLocale());
}

std::optional<int32_t> truncToInt32(double v) {
    // Both bounds are exact doubles; NaN fails either comparison.
    const double t = std::trunc(v);
    // The fraction is cut off before the check, so 2147483647.9 still fits and gives 2147483647.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return std::nullopt;
    return int32_t(t);
}

std::string formatFixed(double v, int decimals) {
    if (decimals < 0) decimals = 6;
    if (!std::isfinite(v)) {
        if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
        return v < 0 ? "-inf" : "inf";
    }
    // The largest double has 309 digits before the point; with sign and point that is 311, so 330
    // plus the decimals is enough.
    std::string buf(size_t(330 + decimals), '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc {}) return {};
    buf.resize(size_t(r.ptr - buf.data()));
    return buf;
}

}  // namespace qx::text
