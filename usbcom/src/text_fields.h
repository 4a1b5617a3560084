#pragma once
// Texts in the fixed-width fields of the logger's records and of the callers'
// buffers: read up to the first zero byte, written zero-padded without a
// terminator when they fill the field, converted between the caller's ANSI code
// page and the UTF-8 that the USB-serial loggers store, never cut inside a
// character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::usbcom {

// The bytes of a field up to its first zero byte (at most n).
std::string_view textIn(const uint8_t* p, size_t n);

// Zero-fills width bytes and copies at most width bytes of text into them.
void putField(uint8_t* field, size_t width, std::string_view text);
void putField(char* field, size_t width, std::string_view text);

// A UTF-8 field (up to its first zero byte) as ANSI text, cut at a character
// boundary to at most width bytes, into exactly width bytes of out.
void putAnsiFromUtf8(char* out, size_t width, const uint8_t* field, size_t fieldBytes);

// A caller's ANSI text longer than maxBytes: -25.
void checkAnsiLength(const char* ansi, size_t maxBytes);

// A caller's ANSI text as UTF-8 for a field the checks did not measure, cut at a
// character boundary to maxBytes; characters that do not convert are dropped
// to what iconv gives.
std::string loggerUtf8Cut(const char* ansi, size_t maxBytes);

}  // namespace qx::usbcom
