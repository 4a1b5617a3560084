/*
 * Builds fixed-size trace records and hands them to the sink; every output path ends in ComTrace.
 * initTrace sets two atomic flags that the other functions read, so nothing is traced before it
 * has run. A frame becomes a banner, its text lines and a rule, each a record of its own, and
 * traceFrame picks between a hex dump and a summary without the contents.
 */
#include "usbcom/src/trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/bytes/bytes.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/trace/trace.h"

namespace qx::usbcom {
namespace {

std::atomic<bool> g_traceOn{false};
std::atomic<bool> g_japanese{false};

constexpr size_t kSourceOffset = 8;
constexpr size_t kSourceUnits = 64;
constexpr size_t kMessageOffset = 136;

void putUnits(uint8_t* field, const std::u16string& units, size_t maxUnits) {
    // Units after the text are not written; they are zero because buildTraceRecord starts from a
    // zeroed record.
    for (size_t i = 0; i < units.size() && i < maxUnits; ++i) bytes::putLe16(field + 2 * i, uint16_t(units[i]));
}

// The wide form of a narrow message, as the C runtime's multibyte conversion gives it.
std::u16string widen(std::string_view narrow) {
    // Without a NUL find gives npos, and min then keeps the whole view.
    narrow = narrow.substr(0, std::min(narrow.size(), narrow.find('\0')));
    if (g_japanese.load()) return text::ansiToUtf16(narrow);
    std::u16string out;
    // The unsigned type prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (unsigned char c : narrow) out.push_back(char16_t(c));
    return out;
}

}  // namespace

void initTrace(const std::string& moduleDir, bool japanese) {
    g_japanese.store(japanese);
    // An empty moduleDir would make this a path at the file system root, so it leaves the trace
    // off.
    g_traceOn.store(!moduleDir.empty() && process::fileExists(moduleDir + "/" + kTraceMarkerName));
}

bool traceEnabled() { return g_traceOn.load(); }

TraceRecord buildTraceRecord(const char* message, size_t length) {
    TraceRecord rec{};
    bytes::putLe64(rec.data(), uint64_t(qx::time::clock().wallSeconds()));
    putUnits(rec.data() + kSourceOffset, u"QxSorelCom", kSourceUnits - 1);
    putUnits(rec.data() + kMessageOffset, widen(std::string_view(message, length)),
             std::min(length, kTraceMessageChars));
    return rec;
}

int ComTrace(const char* message, size_t length) {
    if (!g_traceOn.load() || length == 0) return 1;
    auto sink = qx::trace::Sink::open(kTraceSinkName);
    if (!sink) return 0;
    auto rec = buildTraceRecord(message, length);
    return sink->write(rec.data(), rec.size()) ? 1 : 0;
}

void traceText(const std::string& utf8) {
    if (!g_traceOn.load()) return;
    std::string ansi = text::cutAnsi(text::utf8ToAnsi(utf8), 127);
    ComTrace(ansi.data(), ansi.size());
}

namespace {
void traceLine(const char* s) { ComTrace(s, std::strlen(s)); }
const char kBanner[] = "=========== Communication Start ==========";
const char kRule[] = "------------------------------------------";
}  // namespace

void ComTraceFrame(const uint8_t* bytes, size_t count) {
    if (!g_traceOn.load()) return;
    traceLine(kBanner);
    char line[1024];
    size_t used = 0;
    line[0] = '\0';
    for (size_t i = 0; i < count; ++i) {
        // A byte takes three characters and the line restarts after 16 bytes, so at most 48 of the
        // 1024 are used.
        used += size_t(std::snprintf(line + used, sizeof line - used, "%02x ", bytes[i]));
        if ((i + 1) % 16 == 0) {
            traceLine(line);
            used = 0;
            line[0] = '\0';
        }
    }
    traceLine(line);  // an empty last line has length 0 and is not written
    traceLine(kRule);
}

void ComTraceFrameHidden(int command, int sub, size_t length) {
    if (!g_traceOn.load()) return;
    traceLine(kBanner);
    char line[96];
    // The masks keep a negative int from printing as eight digits: -1 shows as ff.
    std::snprintf(line, sizeof line, "cmd=%02x sub=%02x len=%zu (data not shown)", command & 0xFF, sub & 0xFF,
                  length);
    traceLine(line);
    traceLine(kRule);
}

void traceFrame(const uint8_t* bytes, size_t count, Secrecy secrecy, int command, int sub, size_t length) {
    if (secrecy == Secrecy::Secret)
        ComTraceFrameHidden(command, sub, length);
    else
        ComTraceFrame(bytes, count);
}

}  // namespace qx::usbcom
