#pragma once
// The Scmd frame: 0x01, command, sub-command (status in a reply), data length
// u16 LE, data, CRC-16/XMODEM of all before it, high byte first.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qx::usbcom {

constexpr uint8_t SCMD_SOH = 0x01;
// Status bytes, shared with the vendor-USB response.
constexpr uint8_t SCMD_ACK = 0x06;
constexpr uint8_t SCMD_RECORDING = 0x09;
constexpr uint8_t SCMD_REFUSED = 0x0F;
constexpr uint8_t SCMD_BUSY = 0x13;
constexpr uint8_t SCMD_NAK = 0x15;
constexpr size_t kScmdHeadSize = 5;
constexpr size_t kScmdCrcSize = 2;
// The recorded-data block command, whose reply status is not checked.
constexpr uint8_t kScmdRecordedBlock = 0x41;

// Polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t crc16Xmodem(const uint8_t* p, size_t n);

// A request without its CRC.
std::vector<uint8_t> scmdRequest(uint8_t command, uint8_t sub, std::span<const uint8_t> data);
// The same bytes with the CRC appended, as they go on the wire.
std::vector<uint8_t> withCrc(std::span<const uint8_t> frame);

// The result of a serial-path status byte: 0 for ACK, else -10/-11/-17/-32/-12.
int scmdStatusResult(uint8_t status);

// Checks a complete reply frame (head, data, CRC) to sentCommand, in this order:
// start byte -31, command echo -6, status (not for 0x41), CRC -33. 0 when sound.
int checkScmdReply(uint8_t sentCommand, std::span<const uint8_t> frame);

}  // namespace qx::usbcom
