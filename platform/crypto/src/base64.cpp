/*
 * Turns bytes into Base64 text and back. The encoder computes the exact length first and then
 * writes through a raw pointer, so the length formula and the writing loop must agree. The decoder
 * goes over the text twice: the first pass checks and counts, the second writes into a buffer of
 * exactly the counted size.
 */
#include "platform/crypto/base64.h"

namespace qx::crypto {
namespace {

// Indexed by six-bit value; `valueOf` is its inverse, so the two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineChars = 64;  // 48 input bytes per line

}  // namespace

size_t base64EncodedLength(size_t size, Base64Lines lines) {
    const size_t chars = (size + 2) / 3 * 4;
    if (lines == Base64Lines::None) return chars;
    // Every started line gets two more characters: 49 bytes make 68 characters on two lines, 72 in
    // all.
    return chars + (chars + kLineChars - 1) / kLineChars * 2;
}

std::string base64Encode(const uint8_t* data, size_t size, Base64Lines lines) {
    std::string out;
    if (size == 0) return out;
    out.resize(base64EncodedLength(size, lines));
    char* o = out.data();
    size_t onLine = 0;
    auto endLineIfFull = [&] {
        // A line's 64 characters are a whole number of groups, so a line fills only at a group's
        // end. For 48 bytes the break is written here and the count returns to 0, so no second one
        // follows at the end.
        if (lines == Base64Lines::Crlf64 && (onLine += 4) == kLineChars) {
            *o++ = '\r';
            *o++ = '\n';
            onLine = 0;
        }
    };
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
        endLineIfFull();
    }
    if (i < size) {
        const bool two = i + 1 < size;
        // Missing bytes count as zero bits: the single byte 0x4D gives the values 19 and 16, so
        // "TQ==".
        const uint32_t v = uint32_t(data[i]) << 16 | (two ? uint32_t(data[i + 1]) << 8 : 0);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = two ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
        endLineIfFull();
    }
    // A last line shorter than 64 characters still gets its CR LF.
    if (lines == Base64Lines::Crlf64 && onLine != 0) {
        *o++ = '\r';
        *o++ = '\n';
    }
    return out;
}

}  // namespace qx::crypto

namespace qx::crypto {
namespace {

// 0-63 for the alphabet, 64 for a line break, 65 for padding, 255 for the rest.
constexpr uint8_t kBreak = 64, kPad = 65, kBad = 255;

constexpr uint8_t valueOf(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return uint8_t(c - 'A');
    if (c >= 'a' && c <= 'z') return uint8_t(c - 'a' + 26);
    if (c >= '0' && c <= '9') return uint8_t(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '\r' || c == '\n') return kBreak;
    if (c == '=') return kPad;
    return kBad;
}

template <typename Char>
bool decode(std::basic_string_view<Char> text, std::vector<uint8_t>& out) {
    // Cleared before any check, so that each refusal leaves `out` empty.
    out.clear();
    // First pass: every character is known, padding stands only at the end.
    size_t chars = 0, pads = 0;
    for (Char c : text) {
        // A negative char turns into a huge number and a wide UTF-16 unit keeps its value, so
        // neither passes for a letter.
        const uint8_t v = valueOf(uint32_t(c));
        if (v == kBreak) continue;
        if (v == kBad) return false;
        if (v == kPad) ++pads;
        else if (pads) return false;  // a letter after padding
        ++chars;
    }
    if (chars % 4 != 0 || pads > 2) return false;
    // Each "=" stands for one byte less: eight characters with two of them give 4 bytes. Without
    // characters there is no padding either, so this cannot go below zero.
    out.resize(chars / 4 * 3 - pads);
    uint8_t* o = out.data();
    uint32_t group = 0;
    size_t inGroup = 0, left = chars - pads;
    for (Char c : text) {
        // `left` counts letters only, so the loop ends before the first "=" and padding never
        // enters a group.
        if (left == 0) break;
        const uint8_t v = valueOf(uint32_t(c));
        if (v == kBreak) continue;
        // Six bits per letter: "TQ" gathers 0x4D0, and the shift by 4 at the end leaves the byte
        // 0x4D.
        group = group << 6 | v;
        --left;
        if (++inGroup == 4) {
            *o++ = uint8_t(group >> 16);
            *o++ = uint8_t(group >> 8);
            *o++ = uint8_t(group);
            group = 0;
            inGroup = 0;
        }
    }
    // The last group's two or three letters carry one or two bytes.
    if (inGroup == 2) {
        *o++ = uint8_t(group >> 4);
    } else if (inGroup == 3) {
        *o++ = uint8_t(group >> 10);
        *o++ = uint8_t(group >> 2);
    }
    return true;
}

}  // namespace

bool base64Decode(std::string_view text, std::vector<uint8_t>& out) { return decode(text, out); }
bool base64Decode(std::u16string_view text, std::vector<uint8_t>& out) { return decode(text, out); }

}  // namespace qx::crypto
