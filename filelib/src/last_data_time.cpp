/*
 * Works out when the newest downloaded reading was taken by finding the time of the oldest reading
 * held and adding the span of the downloaded ones. The oldest time comes from the recording start,
 * from the age of the last reading or, when that age is all ones, from the header's reference
 * time.
 */
#include "filelib/src/last_data_time.h"

#include "platform/bytes/bytes.h"

namespace corvane::file {
namespace {

constexpr uint32_t kMemoryReadings = 30000;
constexpr uint32_t kCounterMask = 0x3FFFFFFF;
constexpr uint32_t kNotAvailable = 0xFFFFFFFF;
constexpr uint32_t kNoTimeBase = 0x3A4FC880;  // 2001-01-01 00:00:00 UTC
constexpr uint8_t kStartValidFlag = 0x80;

struct LastDataTimeCalc {
    uint32_t now;
    uint32_t downloadedBytes;
    const uint8_t* h;

    uint32_t Interval() const { return qx::bytes::le16(h + 0); }
    uint32_t StartTime() const { return qx::bytes::le32(h + 18); }
    uint32_t ByteCount() const { return qx::bytes::le32(h + 22); }
    uint32_t SecondsSinceLast() const { return qx::bytes::le32(h + 26); }
    uint8_t Flags() const { return h[41]; }
    uint32_t ReferenceTime() const { return qx::bytes::le32(h + 76); }
    uint32_t ReadingCounter() const { return qx::bytes::le32(h + 108); }

    // Interval times (readings - 1) for two or more readings, else 0.
    uint32_t SpanOf(uint32_t readings) const { return readings >= 2 ? Interval() * (readings - 1) : 0; }

    uint32_t OldestDataUnixtime() const {
        const uint32_t rc = ReadingCounter();
        const bool counterInMemory = rc < kMemoryReadings && (rc & kCounterMask) < kMemoryReadings;
        if (((Flags() & kStartValidFlag) || counterInMemory) && StartTime() != 0) {
            // Readings overwritten since the start are skipped.
            const uint32_t c = rc < kMemoryReadings ? rc : kMemoryReadings;
            const uint32_t held = ByteCount();
            // With a counter of 1000 and 3200 bytes held, (4000 - 3200) / 4 = 200 readings are
            // gone; at a 60-second interval the oldest is 12000 seconds after the start. Testing
            // held first keeps the subtraction from wrapping.
            const uint32_t skipped = held >= 4 * c ? 0 : (4 * c - held) / 4;
            return StartTime() + Interval() * skipped;
        }
        return now - SecondsSinceLast() - SpanOf(ByteCount() / 4);
    }
};

}  // namespace

uint32_t LastDataUnixtime(uint32_t now, const uint8_t (&header)[kHeaderSize], uint32_t downloadedBytes) {
    const LastDataTimeCalc calc{now, downloadedBytes, header};
    uint32_t t;
    if (calc.SecondsSinceLast() != kNotAvailable) {
        t = calc.OldestDataUnixtime();
    } else {
        t = calc.ReferenceTime();
        // The fixed base is used as it stands, with no span taken off.
        if (t == 0) t = kNoTimeBase;
        else t -= calc.SpanOf(calc.ByteCount() / 4);
    }
    // 40 bytes are 10 readings, so 9 intervals are added.
    return t + calc.SpanOf(downloadedBytes / 4);
}

}  // namespace corvane::file
