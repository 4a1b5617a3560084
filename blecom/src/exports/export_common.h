#pragma once
// What the command exports share: the accepted models, the checks of their
// arguments, the settings write between permission frames, and the texts and
// addresses at the library's boundary.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "blecom/QxVelkBleCom.h"
#include "blecom/src/executor.h"
#include "blecom/src/invoke.h"
#include "blecom/src/omvik_commands.h"

namespace corvane::com::exports {

// Every Omvik and Liskar model.
inline constexpr std::initializer_list<int> kAllModels = {29, 30, 31, 85, 86, 87};
inline constexpr std::initializer_list<int> kOmvikModels = {29, 30, 31};
inline constexpr std::initializer_list<int> kLiskarModels = {85, 86, 87};

// The model and time-out checks every command export starts with.
void checkModelAndTimeout(uint32_t serial, std::initializer_list<int> models, uint32_t seconds);

// -204 under the name when the condition is false.
void check(bool condition, const std::string& name);
// An output or input the export needs: -204 under the name when null.
void checkPointer(const void* p, const std::string& name);

// Opens the settings write (stage base), runs the write (base + 2) and closes it
// (base + 1) whenever the opening succeeded. The result is the write's failure,
// or else the close's.
void settingsWrite(ExecutorSession& session, uint32_t seconds, int base, Scmd& write);

// The caller's ANSI text (up to its first NUL) as UTF-8, whole.
std::string ansiToLogger(const char* text);
// At most `limit` bytes of the ANSI text as UTF-8 (names are cut to their field).
std::string ansiToLoggerCut(const char* text, size_t limit);
// A UTF-8 field of the logger (up to its first zero byte) into exactly `width`
// bytes of the caller's buffer in the ANSI code page, zero-padded, never cutting
// a double-byte character.
void loggerToAnsi(const uint8_t* field, size_t fieldWidth, char* out, size_t width);

// "a.b.c.d": four groups of decimal digits below 256 separated by single full
// stops, nothing after; the first group in the low byte.
std::optional<uint32_t> parseIpv4(const char* text);
// The four bytes as "%d.%d.%d.%d" into exactly 15 bytes, zero-padded.
void formatIpv4(const uint8_t* fourBytes, char* out);

}  // namespace corvane::com::exports
