#pragma once
// The optional diagnostic trace: 296-byte records sent to the log viewer's sink
// "Perwin". It is on only when the viewer program lies beside the library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::usbcom {

constexpr size_t kTraceRecordSize = 296;
constexpr size_t kTraceMessageChars = 76;
inline constexpr const char* kTraceSinkName = "Perwin";
inline constexpr const char* kTraceMarkerName = "Perwin";

// Switches the trace on when the marker lies in moduleDir; japanese selects the
// ANSI code page for the message conversion (else bytes map one to one, as in
// the "C" locale). Run at load; tests run it again.
void initTrace(const std::string& moduleDir, bool japanese);
bool traceEnabled();

// One diagnostic message: [0..7] seconds since 1970 (signed 64-bit LE),
// [8..135] the source name in 64 UTF-16LE units, [136..295] the message in 80
// UTF-16LE units (at most 76 characters and a NUL), NUL-padded.
using TraceRecord = std::array<uint8_t, kTraceRecordSize>;

// The record for a narrow (ANSI) message of length bytes, stamped now.
TraceRecord buildTraceRecord(const char* message, size_t length);

// 1 when written, when tracing is off, or when length is 0; 0 when the sink is
// not there or took less than the whole record. Callers ignore the result.
int ComTrace(const char* message, size_t length);
// A UTF-8 text traced in the ANSI code page, cut like the library's 128-byte buffers.
void traceText(const std::string& utf8);

// Hex dump of a packet or frame: banner, 16 bytes a line, a closing rule.
void ComTraceFrame(const uint8_t* bytes, size_t count);
// The same frame with its contents withheld (passwords, passcodes, keys): only
// command, sub-command (or status) and length are shown.
void ComTraceFrameHidden(int command, int sub, size_t length);

// Whether a frame's contents may be traced.
enum class Secrecy { Open, Secret };
void traceFrame(const uint8_t* bytes, size_t count, Secrecy secrecy, int command, int sub, size_t length);

}  // namespace qx::usbcom
