/*
 * Packs alarm limits, warning settings, calibration words and reset timers into the byte positions
 * loggers use, with multi-byte numbers low byte first, and unpacks all but the calibration.
 * AlarmLimits::patch changes a block the caller already holds, whereas the encoders return
 * complete records. Only WarningSettings::read is told how many bytes it has; the other record
 * readers need a full record.
 */
#include "usbcom/src/measurement_records.h"

#include <string>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"

namespace qx::usbcom {

using qx::bytes::le16;
using qx::bytes::le32;
using qx::bytes::putLe16;
using qx::bytes::putLe32;

// Byte 1 and everything from byte 14 on stay untouched, among them the battery switch at 26, so b
// should hold the logger's current block.
void AlarmLimits::patch(uint8_t* b) const {
    b[0] = enable;
    putLe16(b + 2, ch1UpperLimit);
    putLe16(b + 4, ch1LowerLimit);
    putLe16(b + 6, ch1JudgeTime);
    putLe16(b + 8, ch2UpperLimit);
    putLe16(b + 10, ch2LowerLimit);
    putLe16(b + 12, ch2JudgeTime);
}

AlarmLimits AlarmLimits::read(const uint8_t* b) {
    AlarmLimits a;
    a.enable = b[0];
    a.ch1UpperLimit = le16(b + 2);
    a.ch1LowerLimit = le16(b + 4);
    a.ch1JudgeTime = le16(b + 6);
    a.ch2UpperLimit = le16(b + 8);
    a.ch2LowerLimit = le16(b + 10);
    a.ch2JudgeTime = le16(b + 12);
    return a;
}

uint8_t WarningSettings::packModeBits(int warnBattery, int warnUnit, int bit2, int bit1, int bit0) {
    // Battery, unit and bit1 set give 32 + 8 + 2 = 42. Only the lowest bit of an argument counts,
    // so 2 acts as 0.
    return uint8_t((warnBattery & 1) * 32 + (warnUnit & 1) * 8 + (bit2 & 1) * 4 + (bit1 & 1) * 2 + (bit0 & 1));
}

std::array<uint8_t, WarningSettings::kSize> WarningSettings::encode() const {
    std::array<uint8_t, kSize> d{};
    d[0] = modeBits;
    d[1] = channelBits;
    putLe32(&d[2], ch1JudgeTime);
    // Lower comes before upper here, the reverse of AlarmLimits.
    putLe16(&d[6], ch1LowerLimit);
    putLe16(&d[8], ch1UpperLimit);
    putLe32(&d[10], ch2JudgeTime);
    putLe16(&d[14], ch2LowerLimit);
    putLe16(&d[16], ch2UpperLimit);
    return d;
}

WarningSettings WarningSettings::read(const uint8_t* p, size_t n) {
    std::array<uint8_t, kSize> d{};
    // Copying into a zeroed array lets a short reply be decoded without reading past its end;
    // bytes beyond kSize are ignored.
    for (size_t i = 0; i < n && i < kSize; ++i) d[i] = p[i];
    WarningSettings w;
    w.modeBits = d[0];
    w.channelBits = d[1];
    w.ch1JudgeTime = le32(&d[2]);
    w.ch1LowerLimit = le16(&d[6]);
    w.ch1UpperLimit = le16(&d[8]);
    w.ch2JudgeTime = le32(&d[10]);
    w.ch2LowerLimit = le16(&d[14]);
    w.ch2UpperLimit = le16(&d[16]);
    return w;
}

std::array<uint8_t, 8> calibrationBytes(const std::array<uint16_t, 4>& words) {
    std::array<uint8_t, 8> b{};
    for (size_t i = 0; i < 4; ++i) putLe16(&b[2 * i], words[i]);
    return b;
}

std::array<uint8_t, 12> serialCalibrationData(uint32_t timeStamp, const std::array<uint16_t, 4>& words) {
    std::array<uint8_t, 12> d{};
    putLe32(&d[0], timeStamp);
    for (size_t i = 0; i < 4; ++i) putLe16(&d[4 + 2 * i], words[i]);
    return d;
}

std::array<uint8_t, MaxMinTimer::kSize> MaxMinTimer::encode() const {
    // BCD puts 59 in the byte as 0x59. Each part must lie in 0 to 99 to fit two digits.
    return {uint8_t(enable != 0 ? 1 : 0), 2, toBcd(sec), toBcd(min), toBcd(hour), 0};
}

MaxMinTimer MaxMinTimer::read(const uint8_t* r) {
    MaxMinTimer t;
    t.enable = r[0];
    t.sec = fromBcd(r[2]);
    t.min = fromBcd(r[3]);
    t.hour = fromBcd(r[4]);
    return t;
}

uint16_t firmwareRevision(std::string_view fourChars) {
    // The text ends at its first NUL, as a C string of the four bytes would.
    std::string text(fourChars.substr(0, 4));
    text = text.substr(0, text.find('\0'));
    // The added 0.001 makes up for binary rounding: 1.15 x 100 can fall just below 115 and
    // truncate to 114, while 1.151 x 100 gives 115.
    double v = qx::text::leadingDouble(text);
    // "inf", "nan" or "9e99" hold no revision an integer can: 0, as for a text
    // that is no number at all.
    return uint16_t(qx::text::truncToInt32((v + 0.001) * 100).value_or(0));
}

}  // namespace qx::usbcom
