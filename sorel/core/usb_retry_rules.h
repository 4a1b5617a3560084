#pragma once
// The retry rules of the USB wrappers, apart from the exports they wrap, so
// each rule can be run against a scripted export. A `call` is any callable
// that runs the export once and returns its result.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "platform/bytes/bytes.h"
#include "platform/sync/sync.h"
#include "sorel/core/format.h"
#include "sorel/core/utility.h"

namespace sorel::usbretry {

inline constexpr uint32_t kTimeoutSeconds = 2;
inline constexpr int kBusy = -17;       // the logger is busy communicating
inline constexpr int kRecording = -10;  // the logger refuses while it records
inline constexpr unsigned kBusyWaitMs = 5000;
inline constexpr unsigned kFailureWaitMs = 2600;
inline constexpr int kTries = 2;

// No retry is made once the program is ending: the last result goes back.
inline bool retryAllowed() { return !qx::sync::terminationRequested(); }

// The common rule: at most `tries` calls; after each -17 (the last one too) a
// pumped wait of waitMs.
template <class Call>
int retryBusy(Call&& call, int tries = kTries, unsigned waitMs = kBusyWaitMs) {
    int result = 0;
    for (int i = 0; i < tries; ++i) {
        result = call();
        if (result != kBusy) break;
        WaitPumpingMessages(waitMs);
        if (!retryAllowed()) break;
    }
    return result;
}

// At most two calls until done(result); after any other result a pumped wait,
// 5000 ms after -17 and 2600 ms after the rest (the last call too).
template <class Call, class Done>
int retryUntil(Call&& call, Done&& done) {
    int result = 0;
    for (int i = 0; i < kTries; ++i) {
        result = call();
        if (done(result)) break;
        WaitPumpingMessages(result == kBusy ? kBusyWaitMs : kFailureWaitMs);
        if (!retryAllowed()) break;
    }
    return result;
}

// The count of loggers: a count (0 or more) comes back at once.
template <class Call>
int retryCount(Call&& call) {
    return retryUntil(call, [](int r) { return r >= 0; });
}

// Calibration and history: success (0 or more) and -10 come back at once.
template <class Call>
int retryUnlessRecording(Call&& call) {
    return retryUntil(call, [](int r) { return r >= 0 || r == kRecording; });
}

// A recording start at a time (start mode 1) is asked again 5 seconds later,
// so its offset in seconds shrinks by 5 with each wait (never below 0).
// call(offset) runs the export with that offset.
template <class Call>
int retryRecordingStart(Call&& call, unsigned startMode, uint32_t offsetSeconds) {
    int result = 0;
    for (int i = 0; i < kTries; ++i) {
        result = call(offsetSeconds);
        if (result != kBusy) break;
        WaitPumpingMessages(kBusyWaitMs);
        if (!retryAllowed()) break;
        if (startMode == 1) offsetSeconds = offsetSeconds > 5 ? offsetSeconds - 5 : 0;
    }
    return result;
}

// What the newer generation's recording blocks give the main program.
struct RecordingTableOmvik {
    uint16_t* interval = nullptr;       // header bytes 0-1
    int64_t* startTime = nullptr;       // the u32 at header bytes 18-21
    uint8_t* ch1Type = nullptr;         // header byte 30, fixed up below
    uint8_t* ch2Type = nullptr;         // header byte 31, fixed up below
    uint8_t* recordMode = nullptr;      // header byte 41 (0 endless, 0x80 one-time)
    uint8_t* startMode = nullptr;       // header byte 40
    uint32_t* tableValue = nullptr;     // header bytes 26-29
    uint8_t* display = nullptr;         // header byte 3, low 6 bits
    uint8_t* ch1Sensor = nullptr;       // header byte 32 (Velkor models only)
    uint8_t* ch2Sensor = nullptr;       // header byte 33 (Velkor models only)
    uint16_t* readingCount = nullptr;   // header bytes 112-113
    uint8_t* recordingState = nullptr;  // header byte 2
};

inline constexpr size_t kRecordingBlockSize = 128;

// Reads the recorded-data header (selector 1, with the busy rule) and the
// current settings (selector 0, once) through read(block, selector, timeout),
// and unpacks them. Nothing is written when the header cannot be read; the
// header's outputs stay filled when the settings cannot. The channel types of
// the header are fixed up by the settings: bit 7 of byte 3 means Fahrenheit; a
// Velkis model takes its channel 2 type from byte 31 (0: humidity).
template <class Read>
int readRecordingTableOmvik(Read&& read, uint32_t serial, const RecordingTableOmvik& out, uint32_t timeoutSeconds) {
    uint8_t block[kRecordingBlockSize] = {};
    int result = retryBusy([&] { return read(block, uint8_t(1), timeoutSeconds); });
    if (result < 0) return result;
    const uint8_t* h = block;
    uint8_t ch1 = h[30], ch2 = h[31];
    if (out.interval) *out.interval = qx::bytes::le16(h + 0);
    if (out.startTime) *out.startTime = int64_t(qx::bytes::le32(h + 18));
    if (out.recordMode) *out.recordMode = h[41];
    if (out.startMode) *out.startMode = h[40];
    if (out.tableValue) *out.tableValue = qx::bytes::le32(h + 26);
    if (out.display) *out.display = h[3] & 0x3F;
    if (IsVelkorModel(serial)) {
        if (out.ch1Sensor) *out.ch1Sensor = h[32];
        if (out.ch2Sensor) *out.ch2Sensor = h[33];
    }
    if (out.readingCount) *out.readingCount = qx::bytes::le16(h + 112);
    if (out.recordingState) *out.recordingState = h[2];
    if (out.ch1Type) *out.ch1Type = ch1;
    if (out.ch2Type) *out.ch2Type = ch2;

    std::fill(std::begin(block), std::end(block), uint8_t(0));
    result = read(block, uint8_t(0), kTimeoutSeconds);
    if (result < 0) return result;
    const bool fahrenheit = block[3] & 0x80;
    auto temperature = [&](uint8_t type) -> uint8_t {
        return (type == 13 || type == 0) ? (fahrenheit ? 14 : 13) : type;
    };
    ch1 = temperature(ch1);
    ch2 = IsVelkisModel(serial) ? (block[31] == 0 ? 208 : block[31]) : temperature(ch2);
    if (out.ch1Type) *out.ch1Type = ch1;
    if (out.ch2Type) *out.ch2Type = ch2;
    return 0;
}

}  // namespace sorel::usbretry
