#pragma once
// Downloading the recorded readings: the collector that turns the data bytes of
// a download into the two channels without ever holding more than the logger
// announced or the caller has room for, and the two downloads (vendor USB,
// USB-serial) as the C++ entry the flat exports build on. Progress and cancel
// live in the session (atomics), so another thread may ask for them while a
// download runs.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qx::usbcom {

// Readings split by channel; element i of each from reading i.
struct RecordedReadings {
    std::vector<uint16_t> ch1;
    std::vector<uint16_t> ch2;
    size_t size() const { return ch1.size(); }
};

// Takes data bytes in pieces of any size, at most limitBytes in all, and splits
// every complete reading at once.
class ReadingCollector {
public:
    explicit ReadingCollector(uint64_t limitBytes);
    // Appends what still fits; returns the number of bytes taken.
    size_t append(const uint8_t* p, size_t n);
    uint64_t bytesHeld() const { return held_; }
    uint64_t room() const { return limit_ - held_; }
    size_t readingsHeld() const { return readings_.size(); }
    // The first count readings (count <= readingsHeld()).
    RecordedReadings take(size_t count) &&;

private:
    uint64_t limit_;
    uint64_t held_ = 0;
    uint8_t carry_[4] = {};
    size_t carryBytes_ = 0;
    RecordedReadings readings_;
};

// The readings a download keeps: the count from the argument or header, at most
// maxReadings, when the data cover it; a count past the data received is -5,
// never a read past them.
RecordedReadings keepReadings(ReadingCollector&& c, uint64_t bytesCounted, uint64_t maxReadings = UINT64_MAX);

// Both downloads keep at most `room` readings, and never more than the logger's
// model can hold (readingCapacity): the first ones the logger sends. A logger
// that announces more still gives a successful download of the readings that
// fit; the rest are dropped (USB-serial does not ask for them). Nothing is sized
// from the logger's counts beyond that room.

// Vendor-USB download (command 0x41): header receives the first packet (also
// when the logger holds nothing and the result is -21); bytesWanted 0 takes the
// header's byte count. Throws the failure's code; -16 when cancelled.
RecordedReadings downloadVendor(uint32_t serial, int bytesWanted, unsigned timeoutSeconds,
                                std::span<uint8_t, 64> header, uint64_t room);

// USB-serial download (0x40, then 1024-byte blocks of 0x41, three tries each,
// retries with sub-command 0x1F): header receives the 128-byte block as soon as
// it arrives; countWanted's low 16 bits go into the header request.
RecordedReadings downloadSerial(uint32_t serial, int countWanted, unsigned timeoutSeconds,
                                std::span<uint8_t, 128> header, uint64_t room);

// The progress of the serial's running download: packets (vendor USB) or KiB
// blocks (USB-serial); -15 without a session, -24 when none runs.
int downloadProgress(uint32_t serial, uint16_t* total, uint16_t* received);
// Asks the serial's running download to stop before its next packet or block.
int cancelDownload(uint32_t serial);

}  // namespace qx::usbcom
