/*
 * Holds what the export bodies share: argument checks that throw, the guarded settings write, and
 * the conversion of text and IPv4 addresses between the caller's form and the logger's. The checks
 * are meant to run before a session is taken, while settingsWrite needs one already locked and
 * ready.
 */
#include "blecom/src/exports/export_common.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "blecom/src/text_convert.h"
#include "platform/text/text.h"

namespace corvane::com::exports {

void checkModelAndTimeout(uint32_t serial, std::initializer_list<int> models, uint32_t seconds) {
    // The model goes first, so an unsupported serial is reported even when the time-out is bad
    // too.
    checkModel(serial, models);
    stuff::verifyArgTimeout(seconds);
}

void check(bool condition, const std::string& name) {
    stuff::verifyArg(condition, ArgException::IllegalValueFunctor(name));
}

void checkPointer(const void* p, const std::string& name) { check(p != nullptr, name); }

void settingsWrite(ExecutorSession& session, uint32_t seconds, int base, Scmd& write) {
    const uint64_t start = tickMs();
    Omvik::CmdPermission open(1);
    // A failure here leaves at once, with no write and no close sent. All three exchanges share
    // one time-out: of 10 seconds, an open taking 3.2 leaves the write 6.
    runCommand(*session, open, remainingSeconds(seconds, start), base);
    // The closing guard: from here the permission is closed whatever the write did.
    std::exception_ptr failure;
    try {
        runCommand(*session, write, remainingSeconds(seconds, start), base + 2);
    } catch (...) {
        failure = std::current_exception();
    }
    Omvik::CmdPermission close(0);
    try {
        runCommand(*session, close, remainingSeconds(seconds, start), base + 1);
    } catch (...) {
        // The write's failure outranks the close's.
        if (!failure) throw;
    }
    if (failure) std::rethrow_exception(failure);
}

std::string ansiToLogger(const char* text) { return acpToUtf8(text ? text : "", std::string::npos); }

std::string ansiToLoggerCut(const char* text, size_t limit) { return acpToUtf8(text ? text : "", limit); }

void loggerToAnsi(const uint8_t* field, size_t fieldWidth, char* out, size_t width) {
    const size_t n = size_t(std::find(field, field + fieldWidth, uint8_t(0)) - field);
    // The cut follows the conversion because width counts ANSI bytes. Text that fills width has no
    // terminator.
    const std::string ansi = qx::text::cutAnsi(utf8ToAcp(std::string_view(reinterpret_cast<const char*>(field), n)), width);
    std::memset(out, 0, width);
    std::memcpy(out, ansi.data(), ansi.size());
}

std::optional<uint32_t> parseIpv4(const char* text) {
    if (!text) return std::nullopt;
    uint32_t value = 0;
    const char* p = text;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (*p != '.') return std::nullopt;
            ++p;
        }
        if (*p < '0' || *p > '9') return std::nullopt;
        unsigned v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + unsigned(*p - '0');
            // Tested at each digit, so a long run of digits cannot overflow v.
            if (v > 255) return std::nullopt;
            ++p;
        }
        value |= uint32_t(v) << (8 * group);
    }
    if (*p != '\0') return std::nullopt;
    return value;
}

void formatIpv4(const uint8_t* b, char* out) {
    char s[16];
    const int n = std::snprintf(s, sizeof s, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    std::memset(out, 0, 15);
    std::memcpy(out, s, size_t(std::min(n, 15)));
}

}  // namespace corvane::com::exports
