#pragma once
// Byte layouts of the identity, clock and log commands: the name fields of both
// transports, the adjustment history split over two packets, the time-zone and
// time-server records, the Bluetooth information, the clock and the log sizes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::usbcom {

// The four names as the caller passes them (ANSI; null reads as empty).
struct NameTexts {
    const char* devName = nullptr;
    const char* groupName = nullptr;
    const char* chanName1 = nullptr;
    const char* chanName2 = nullptr;
};
// The caller's buffers for the four names.
struct NameBuffers {
    char* devName;
    char* groupName;
    char* chanName1;
    char* chanName2;
};

constexpr size_t kNameField = 16;
constexpr size_t kSerialDevNameField = 26;
constexpr size_t kSerialNamesSize = 74;  // 26 + 16 + 16 + 16

// Vendor USB: four 16-byte fields; UTF-8 (utf8Names) or the caller's ANSI bytes,
// cut at a character boundary when longer, zero-padded, unterminated when full.
std::array<uint8_t, 64> vendorNamePacket(const NameTexts& t, bool utf8Names);
void readVendorNamePacket(const uint8_t* packet, bool utf8Names, const NameBuffers& out);
// USB-serial: 26, 16, 16 and 16 bytes of UTF-8.
std::array<uint8_t, kSerialNamesSize> serialNameData(const NameTexts& t);
void readSerialNameData(const uint8_t* data, const NameBuffers& out);

// The 80-byte adjustment history, carried unchanged; over vendor USB bytes
// 0-39 ride in the first packet's parameters and 40-79 in the second packet.
constexpr size_t kHistorySize = 80;
constexpr size_t kHistoryHalf = 40;

// Time zone, settings address 0x0080: [0..1] timeDiff (s16), [2] dayLight,
// [3] 0, [4..5] dayLightVal.
constexpr uint16_t kTimeZoneAddress = 0x0080;
constexpr size_t kTimeZoneSize = 6;
std::array<uint8_t, kTimeZoneSize> timeZoneRecord(int timeDiff, int dayLight, int dayLightVal);
void patchTimeZone(uint8_t* at, int timeDiff, int dayLight, int dayLightVal);
struct TimeZone {
    int timeDiff, dayLight, dayLightVal;
};
// dayLightVal sign-extended over USB-serial, zero-extended over vendor USB.
TimeZone readTimeZone(const uint8_t* at, bool signedDayLightVal);

// Time server (USB-serial, address 0x0180): [0..1] enable, [2..63] the server
// name as UTF-8, zero-padded.
constexpr uint16_t kSntpAddress = 0x0180;
constexpr size_t kSntpRecordSize = 64;
constexpr size_t kSntpAddressBytes = 62;
std::array<uint8_t, kSntpRecordSize> sntpRecord(int enable, const std::string& utf8);

// Bluetooth information (USB-serial, address 0x0086): 1 and nine zero bytes clear it.
constexpr uint16_t kBleInfoAddress = 0x0086;
constexpr std::array<uint8_t, 10> kBleInfoClear{1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Registration code, u32 at settings address 0x000C.
constexpr uint16_t kRegiCodeAddress = 0x000C;

// Clock: year - 2000, month, day, hour, minute, second. False when a field is out
// of range (each compared as an unsigned byte; the year is not checked).
bool clockFieldsValid(int month, int day, int hour, int min, int sec);

// Operation log: 768 bytes in twelve 64-byte windows from 0x0C00 (vendor USB),
// 2040 bytes in two replies of 1020 (USB-serial).
constexpr uint16_t kVendorLogAddress = 0x0C00;
constexpr int kVendorLogWindows = 12;
constexpr size_t kSerialLogPart = 1020;

}  // namespace qx::usbcom
