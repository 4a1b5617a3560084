#pragma once
// Byte layouts of recording: the recording table of the vendor-USB loggers with
// its sensor-code pair, the recording header of the USB-serial loggers, the two
// recorded-data headers, and the 4-byte reading.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qx::usbcom {

// A reading: channel 1 then channel 2, u16 little-endian each.
constexpr size_t kReadingBytes = 4;

// The first packet of a vendor-USB download: the u16 at [58..59] is the number
// of data bytes recorded.
constexpr size_t kVendorHeaderBytes = 64;
uint16_t vendorHeaderByteCount(const uint8_t* header);

// The reply to 0x40 of a USB-serial download: the u32 at [112..115] is the
// number of readings.
constexpr size_t kSerialHeaderBytes = 128;
uint32_t serialHeaderReadings(const uint8_t* header);

// Sensor codes run from 1 to 6. The pair byte is 2 x (first - 1) + 32 x
// (second - 1) modulo 256, a first code outside 1-6 counting 255 and a second
// outside 1-6 counting 240; 255 means "no pair" and is never stored. A first
// code 0 with a valid second code thus packs to a stored value that decodes to
// (0, second - 1): the logger's own rule, kept as it is.
constexpr int kNoCodePair = 255;
constexpr uint16_t kCodePairMarker = 0xEF10;
int PackCodePair(int first, int second);
// One nibble of a stored pair: 0-1 gives 1, 2-3 gives 2, ... 10-11 gives 6, 12-15 gives 0.
uint8_t decodeSensorCode(uint8_t nibble);
inline uint8_t pairFirstCode(uint8_t pair) { return decodeSensorCode(pair & 0x0F); }
inline uint8_t pairSecondCode(uint8_t pair) { return decodeSensorCode(pair >> 4); }

// The 64-byte recording table of the vendor-USB loggers (second packet of 0x3D
// and 0x54, data packet after 0x55).
struct VendorRecordingTable {
    static constexpr size_t kSize = 64;
    uint16_t interval = 0;         // [0..1]
    uint64_t startTime = 0;        // [19..26]; [18] is always 0xF0
    uint8_t byteA = 0;             // [32]
    uint8_t byteB = 0;             // [33]
    std::array<uint16_t, 4> calibration{};  // [34..41]
    uint8_t recStart = 0;          // [42]
    uint8_t recordMode = 0;        // [43]
    uint32_t value44 = 0;          // [44..47], never written by the library
    uint8_t byteC = 0;             // [48]
    uint8_t codePair = 0;          // [50]
    uint16_t pairMarker = 0;       // [52..53]: 0xEF10 when [50] holds a pair
    uint32_t startSec = 0;         // [58..61]
    uint16_t value62 = 0;          // [62..63]

    // Sets the pair of two sensor codes, or clears it when they pack to "no pair".
    void setCodePair(int first, int second);
    // The table as the Set exports send it (value44 and value62 as 0 when unset).
    std::array<uint8_t, kSize> encode() const;
    static VendorRecordingTable read(const uint8_t* p);
};

// The 64-byte recording header that starts a recording on the USB-serial
// loggers (data of 0x3D sub 0).
struct SerialRecordingHeader {
    static constexpr size_t kSize = 64;
    uint16_t interval = 0;    // [0..1]
    uint8_t lcdDsp = 0;       // [3]
    uint32_t startTime = 0;   // [18..21], the low 32 bits
    uint32_t startSec = 0;    // [22..25]
    uint8_t ch1Sensor = 0;    // [32]
    uint8_t ch2Sensor = 0;    // [33]
    uint8_t recStart = 0;     // [40]: 0, 1 or 2
    uint8_t recordMode = 0;   // [41] bit 7
    std::array<uint8_t, kSize> encode() const;
};

}  // namespace qx::usbcom
