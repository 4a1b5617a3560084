#pragma once
// Byte layouts of measurement settings: the alarm-limit block of the vendor-USB
// loggers, the warning settings of the USB-serial loggers, the calibration
// forms of both, the max/min reset timer record and the firmware revision texts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qx::usbcom {

// Vendor USB, settings address 0x0380 (64 bytes; a write patches only these).
constexpr uint16_t kAlarmLimitAddress = 0x0380;
struct AlarmLimits {
    uint8_t enable = 0;  // [0]: bits 0-3 lower/upper of ch1/ch2, bits 4-5 sensor alarms
    uint16_t ch1UpperLimit = 0, ch1LowerLimit = 0, ch1JudgeTime = 0;  // [2..7]
    uint16_t ch2UpperLimit = 0, ch2LowerLimit = 0, ch2JudgeTime = 0;  // [8..13]
    void patch(uint8_t* block) const;
    static AlarmLimits read(const uint8_t* block);
};
// The battery alarm switch in the same block, u16 at [26..27].
constexpr size_t kBatteryAlarmOffset = 26;

// USB-serial warning settings: the 18 data bytes of 0x36 sub 1 and of the reply
// to 0x36 sub 0.
struct WarningSettings {
    static constexpr size_t kSize = 18;
    uint8_t modeBits = 0;     // [0]: bits 0-2 vaccine mode, bit 3 unit, bit 5 battery
    uint8_t channelBits = 0;  // [1]: ch1 lower/upper/sensor bits 0-2, ch2 bits 3-5
    uint32_t ch1JudgeTime = 0;  // [2..5]
    uint16_t ch1LowerLimit = 0, ch1UpperLimit = 0;  // [6..9]
    uint32_t ch2JudgeTime = 0;  // [10..13]
    uint16_t ch2LowerLimit = 0, ch2UpperLimit = 0;  // [14..17]

    // warnBattery x 32 + warnUnit x 8 + vaccine bits 2, 1, 0, each its lowest bit.
    static uint8_t packModeBits(int warnBattery, int warnUnit, int bit2, int bit1, int bit0);
    std::array<uint8_t, kSize> encode() const;
    // Reads the fields from a reply of n bytes (missing bytes read as 0).
    static WarningSettings read(const uint8_t* p, size_t n);
};

// Vendor-USB calibration: eight single bytes at table addresses 34-41, word 1
// low byte first.
constexpr uint8_t kCalibrationTableAddress = 34;
std::array<uint8_t, 8> calibrationBytes(const std::array<uint16_t, 4>& words);
// USB-serial calibration: u32 time stamp, then the four words (12 bytes); read
// back from data [4..11] of the reply to 0x53.
std::array<uint8_t, 12> serialCalibrationData(uint32_t timeStamp, const std::array<uint16_t, 4>& words);

// Two-digit BCD.
constexpr uint8_t toBcd(int v) { return uint8_t((v / 10) * 16 + v % 10); }
constexpr int fromBcd(uint8_t b) { return (b & 0x0F) + (b >> 4) * 10; }

// The max/min reset timer record: [0] enabled, [1] 2, [2] second, [3] minute,
// [4] hour (BCD), [5] 0. The read reply holds timer 1 at [0..5], timer 2 at [6..11].
struct MaxMinTimer {
    static constexpr size_t kSize = 6;
    int enable = 0, hour = 0, min = 0, sec = 0;
    std::array<uint8_t, kSize> encode() const;
    static MaxMinTimer read(const uint8_t* record);
};

// A four-character firmware revision text ("1.05") as the number callers get:
// (value + 0.001) x 100, truncated, its low 16 bits; the decimal point is '.'
// whatever the locale. A text that is no number, or whose value no 32-bit
// integer holds ("inf", "9e99"), gives 0.
uint16_t firmwareRevision(std::string_view fourChars);

}  // namespace qx::usbcom
