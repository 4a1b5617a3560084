#include "platform/crypto/base64.h"

namespace qx::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineChars = 64;  // 48 input bytes per line

}  // namespace

size_t base64EncodedLength(size_t size, Base64Lines lines) {
    const size_t chars = (size + 2) / 3 * 4;
    if (lines == Base64Lines::None) return chars;
    return chars + (chars + kLineChars - 1) / kLineChars * 2;
}

std::string base64Encode(const uint8_t* data, size_t size, Base64Lines lines) {
    std::string out;
    if (size == 0) return out;
    out.resize(base64EncodedLength(size, lines));
    char* o = out.data();
    size_t onLine = 0;
    auto endLineIfFull = [&] {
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
