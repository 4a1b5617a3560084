#pragma once
// The upload schedule and destination as the logger keeps them in its settings
// memory. Records are read from and stored into the bytes of a window or block
// field by field; bytes a record does not own are left as they were read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::usbcom {

// Settings addresses of the upload records (vendor USB / USB-serial).
constexpr uint16_t kUploadScheduleAddress = 0x00C0;      // both generations, block 0 on USB-serial
constexpr uint16_t kVendorDestinationAddress = 0x0300;   // two windows: 0x0300, 0x0340
constexpr uint16_t kSerialDestinationAddress = 0x0100;   // block 1
constexpr int kUploadScheduleBlock = 0;
constexpr int kSerialDestinationBlock = 1;

constexpr uint32_t kMaxUploadInterval = 86400;
constexpr uint32_t kDefaultUploadInterval = 3600;

// The interval stored by the schedule writers: with regular upload off and no
// interval given, the logger gets an hour rather than 0.
uint32_t uploadIntervalToStore(int enableRegularUpload, uint32_t interval);

// Upload schedule, 64 bytes: [0] regular upload on, [1] scheduled upload on,
// [4..7] interval in seconds, [8..39] eight event times (u32 each).
struct UploadInfoRecord {
    static constexpr size_t kSize = 64;
    uint8_t enableRegularUpload = 0;
    uint8_t enableScheduleUpload = 0;
    uint32_t interval = 0;
    std::array<uint32_t, 8> eventTime{};

    static UploadInfoRecord read(const uint8_t* p);
    // Bytes 0, 1 and 4 to 39; 2, 3 and 40 to 63 stay as they are.
    void storeInto(uint8_t* p) const;
};

// Upload schedule of the second revision, 48 bytes at the same address:
// [0] regular upload on, [4..7] interval, [40..47] two daily pause windows
// (start: minute of the day in bits 0-11, bit 15 = not in use; end: minute).
struct UploadInfo2Record {
    static constexpr size_t kSize = 48;
    uint8_t enableRegularUpload = 0;
    uint32_t interval = 0;
    uint16_t pauseStart1 = 0, pauseEnd1 = 0, pauseStart2 = 0, pauseEnd2 = 0;

    static UploadInfo2Record read(const uint8_t* p);
    // Bytes 0, 4 to 7 and 40 to 47; the rest (the event times too) stay.
    void storeInto(uint8_t* p) const;
};

// Upload destination of the vendor-USB models, 128 bytes: [0..125] host and path
// as the caller's bytes, zero-padded, [126..127] port.
struct AutoSendAddressRecord {
    static constexpr size_t kSize = 128;
    static constexpr size_t kAddressBytes = 126;
    std::array<uint8_t, kAddressBytes> address{};
    uint16_t port = 0;

    // The caller's text must not exceed kAddressBytes (checked before).
    static AutoSendAddressRecord make(std::string_view addressBytes, uint16_t port);
    static AutoSendAddressRecord read(const uint8_t* p);
    std::array<uint8_t, kSize> encode() const;
};

// Upload destination of the USB-serial models, 128 bytes: [0..123] host and path
// in UTF-8, zero-padded, [124..125] num (0 the maker's cloud, 7 a server of the
// user's), [126..127] port.
struct UploadAddrRecord {
    static constexpr size_t kSize = 128;
    static constexpr size_t kAddrBytes = 124;
    std::string addr;  // UTF-8, at most kAddrBytes (checked before)
    uint16_t num = 0;
    uint16_t port = 0;

    // addr is the text up to its first zero byte.
    static UploadAddrRecord read(const uint8_t* p);
    std::array<uint8_t, kSize> encode() const;
};

}  // namespace qx::usbcom
