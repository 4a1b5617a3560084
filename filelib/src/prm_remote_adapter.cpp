/*
 * Reads and writes the fields of a parameter block by fixed offset, multi-byte values in
 * little-endian order. The adapter keeps only the caller's pointer and a size, so a setter changes
 * the caller's bytes at once and a getter sees changes made from elsewhere. The Quenne form
 * overrides the time codes and limit flags and inherits the remaining operations. The block must
 * outlive the adapter and reach offset 63, the last one used.
 */
#include "filelib/src/prm_remote_adapter.h"

#include "platform/bytes/bytes.h"

#include <cstring>
#include <stdexcept>

namespace corvane::file {
namespace {

constexpr int kNameAt = 52;
constexpr int kNameChars = 8;
constexpr uint16_t kLowerUnset = 0xF060;
constexpr uint16_t kUpperUnset = 11000;

[[noreturn]] void BadChannel() { throw std::runtime_error("引数エラー:ch"); }
[[noreturn]] void NotBuilt() { throw std::runtime_error("未実装"); }

void OnlyChannel0(int ch) {
    if (ch != 0) BadChannel();
}

// Quenne interval byte: bit 7 set holds seconds, clear holds minutes.
int DecodeQuenne(uint8_t code) { return code & 0x80 ? code & 0x7F : (code & 0x7F) * 60; }

}  // namespace

void PrmRemoteAdapterZerik::SetInterval(uint16_t seconds) { qx::bytes::putLe16(block_, seconds); }
uint16_t PrmRemoteAdapterZerik::GetInterval() const { return qx::bytes::le16(block_); }
// The low half goes first, so the two writes form one little-endian 64-bit value: low 0x89ABCDEF
// and high 0x01234567 read back through GetQword2() as 0x0123456789ABCDEF.
void PrmRemoteAdapterZerik::SetQword2(uint32_t low, uint32_t high) {
    qx::bytes::putLe32(block_ + 2, low);
    qx::bytes::putLe32(block_ + 6, high);
}
uint64_t PrmRemoteAdapterZerik::GetQword2() const { return qx::bytes::le64(block_ + 2); }
void PrmRemoteAdapterZerik::SetByte10(uint8_t v) { block_[10] = v; }
uint8_t PrmRemoteAdapterZerik::GetByte10() const { return block_[10]; }
void PrmRemoteAdapterZerik::SetByte11(uint8_t v) { block_[11] = v; }
uint8_t PrmRemoteAdapterZerik::GetByte11() const { return block_[11]; }
void PrmRemoteAdapterZerik::SetDword12(uint32_t v) { qx::bytes::putLe32(block_ + 12, v); }
uint32_t PrmRemoteAdapterZerik::GetDword12() const { return qx::bytes::le32(block_ + 12); }
uint32_t PrmRemoteAdapterZerik::GetDword12Alt() const { return qx::bytes::le32(block_ + 12); }
void PrmRemoteAdapterZerik::SetByte16(uint8_t v) { block_[16] = v; }
uint8_t PrmRemoteAdapterZerik::GetByte16() const { return block_[16]; }
void PrmRemoteAdapterZerik::SetByte17(uint8_t v) { block_[17] = v; }
uint8_t PrmRemoteAdapterZerik::GetByte17() const { return block_[17]; }

// 30 seconds truncates to 0 minutes, which reads as 30 again.
void PrmRemoteAdapterZerik::SetIntervalCode(int seconds) { block_[18] = uint8_t(seconds / 60); }
// The setter drops part minutes, so 90 seconds is stored as 1 and reads back as 60. One byte holds
// up to 255 minutes.
int PrmRemoteAdapterZerik::GetIntervalCode() const { return block_[18] ? block_[18] * 60 : 30; }

void PrmRemoteAdapterZerik::SetChTimeCode(int ch, int seconds) {
    if (ch == 0) block_[19] = uint8_t(seconds / 60);
    else if (ch == 1) block_[24] = uint8_t(seconds / 60);
    else BadChannel();
}
// BadChannel() is marked noreturn, so code has a value whenever the return is reached.
int PrmRemoteAdapterZerik::GetChTimeCode(int ch) const {
    uint8_t code;
    if (ch == 0) code = block_[19];
    else if (ch == 1) code = block_[24];
    else BadChannel();
    return code ? code * 60 : 30;
}

void PrmRemoteAdapterZerik::SetLowerLimit(int ch, uint16_t v) {
    OnlyChannel0(ch);
    qx::bytes::putLe16(block_ + 20, v);
}
uint16_t PrmRemoteAdapterZerik::GetLowerLimit(int ch) const {
    OnlyChannel0(ch);
    return qx::bytes::le16(block_ + 20);
}
void PrmRemoteAdapterZerik::SetUpperLimit(int ch, uint16_t v) {
    OnlyChannel0(ch);
    qx::bytes::putLe16(block_ + 22, v);
}
uint16_t PrmRemoteAdapterZerik::GetUpperLimit(int ch) const {
    OnlyChannel0(ch);
    return qx::bytes::le16(block_ + 22);
}

// Throws before looking at the channel, so index 0 gets the same error as a bad one.
void PrmRemoteAdapterZerik::SetLowerLimitEnabled(int, bool) { NotBuilt(); }
// The unset values, or equal limits, mean the limit is not in use.
int PrmRemoteAdapterZerik::GetLowerLimitEnabled(int ch) const {
    OnlyChannel0(ch);
    const uint16_t lower = GetLowerLimit(ch), upper = GetUpperLimit(ch);
    // With 1200 and 11000 the lower limit counts as in use and the upper does not; with 1200 and
    // 1200 neither does.
    return lower != kLowerUnset && lower != upper ? 1 : 0;
}
void PrmRemoteAdapterZerik::SetUpperLimitEnabled(int, bool) { NotBuilt(); }
int PrmRemoteAdapterZerik::GetUpperLimitEnabled(int ch) const {
    OnlyChannel0(ch);
    const uint16_t lower = GetLowerLimit(ch), upper = GetUpperLimit(ch);
    return upper != kUpperUnset && upper != lower ? 1 : 0;
}

// Unlike the time codes and limits, a channel other than 0 and 1 is ignored here without an
// exception.
void PrmRemoteAdapterZerik::SetChType(int ch, uint8_t type) {
    if (ch == 0) block_[42] = type;
    else if (ch == 1) block_[43] = type;
}
uint8_t PrmRemoteAdapterZerik::GetChType(int ch) const {
    if (ch == 0) return block_[42];
    if (ch == 1) return block_[43];
    return 0;
}

// The caller must supply eight readable bytes; no length is passed along.
void PrmRemoteAdapterZerik::SetBytes44(const uint8_t* eight) { std::memcpy(block_ + 44, eight, 8); }
// Returns a copy, so later writes to the block do not show in it.
std::vector<uint8_t> PrmRemoteAdapterZerik::GetBytes44() const { return {block_ + 44, block_ + 52}; }

void PrmRemoteAdapterZerik::SetName(const char* name) {
    // A null name is handled as an empty one: a single zero byte goes to offset 52.
    const char* n = name ? name : "";
    const size_t len = std::strlen(n);
    // The terminator goes along only when it fits; bytes after it stay.
    std::memcpy(block_ + kNameAt, n, len < kNameChars ? len + 1 : kNameChars);
}
std::string PrmRemoteAdapterZerik::GetName() const {
    const char* n = reinterpret_cast<const char*>(block_ + kNameAt);
    // A full 8-character name has no terminator, so the length is capped; otherwise the scan would
    // run on into the byte at offset 60.
    return std::string(n, strnlen(n, kNameChars));
}

void PrmRemoteAdapterZerik::SetSubType(int8_t v) { block_[60] = uint8_t(v); }
// The cast restores the sign: a stored 0xA1 reads as -95, not 161.
int PrmRemoteAdapterZerik::GetSubType() const { return int8_t(block_[60]); }
void PrmRemoteAdapterZerik::SetSByte61(int8_t v) { block_[61] = uint8_t(v); }
int PrmRemoteAdapterZerik::GetSByte61() const { return int8_t(block_[61]); }
void PrmRemoteAdapterZerik::SetByte62(uint8_t v) { block_[62] = v; }
uint8_t PrmRemoteAdapterZerik::GetByte62() const { return block_[62]; }
// The Quenne form's SetByte30WithComplement() writes these same two bytes; after it stores 0x5A
// this reads 0xA55A.
uint16_t PrmRemoteAdapterZerik::GetDataBytes() const { return qx::bytes::le16(block_ + 30); }
uint16_t PrmRemoteAdapterZerik::GetWord32() const { return qx::bytes::le16(block_ + 32); }
uint16_t PrmRemoteAdapterZerik::GetDataId() const { return qx::bytes::le16(block_ + 34); }
uint32_t PrmRemoteAdapterZerik::GetSerial() const { return qx::bytes::le32(block_ + 36); }
uint8_t PrmRemoteAdapterZerik::GetByte40() const { return block_[40]; }
uint8_t PrmRemoteAdapterZerik::GetByte63() const { return block_[63]; }

void PrmRemoteAdapterQuenne::SetIntervalCode(int seconds) {
    // 100 seconds becomes 0xE4 and 127 becomes 0xFF, while 128 becomes 2 minutes and reads back as
    // 120. The mask on the minutes keeps bit 7 clear, as a set bit would make the byte read as
    // seconds.
    block_[18] = seconds <= 127 ? uint8_t(0x80 + seconds) : uint8_t((seconds / 60) & 0x7F);
}
int PrmRemoteAdapterQuenne::GetIntervalCode() const { return DecodeQuenne(block_[18]); }

// Unlike the interval, 127 seconds go in minutes here (2 minutes).
void PrmRemoteAdapterQuenne::SetChTimeCode(int ch, int seconds) {
    OnlyChannel0(ch);
    block_[19] = seconds < 127 ? uint8_t(0x80 + seconds) : uint8_t((seconds / 60) & 0x7F);
}
int PrmRemoteAdapterQuenne::GetChTimeCode(int ch) const {
    OnlyChannel0(ch);
    const int s = DecodeQuenne(block_[19]);
    // Both 0x00 and 0x80 decode to 0 and read as 30 here, whereas GetIntervalCode() returns that 0
    // unchanged.
    return s ? s : 30;
}

void PrmRemoteAdapterQuenne::SetLowerLimitEnabled(int ch, bool on) {
    OnlyChannel0(ch);
    // The other bits of the byte are kept, among them bit 1, which holds the upper flag.
    block_[29] = uint8_t(on ? block_[29] | 0x01 : block_[29] & ~0x01);
}
int PrmRemoteAdapterQuenne::GetLowerLimitEnabled(int ch) const {
    OnlyChannel0(ch);
    return block_[29] & 0x01;
}
void PrmRemoteAdapterQuenne::SetUpperLimitEnabled(int ch, bool on) {
    OnlyChannel0(ch);
    block_[29] = uint8_t(on ? block_[29] | 0x02 : block_[29] & ~0x02);
}
int PrmRemoteAdapterQuenne::GetUpperLimitEnabled(int ch) const {
    OnlyChannel0(ch);
    return (block_[29] >> 1) & 0x01;
}

void PrmRemoteAdapterQuenne::SetFlag41(bool on) {
    // Bit 4 lies outside the low nibble, so the flag and SetNibble41() can be written in either
    // order without disturbing each other.
    block_[41] = uint8_t(on ? block_[41] | 0x10 : block_[41] & ~0x10);
}
int PrmRemoteAdapterQuenne::GetFlag41() const { return (block_[41] >> 4) & 0x01; }
// The high four bits of v are dropped and those of the block are kept: 0xA5 with v 0x3C gives
// 0xAC.
void PrmRemoteAdapterQuenne::SetNibble41(uint8_t v) { block_[41] = uint8_t((block_[41] & 0xF0) | (v & 0x0F)); }
uint8_t PrmRemoteAdapterQuenne::GetNibble41() const { return block_[41] & 0x0F; }
void PrmRemoteAdapterQuenne::SetByte30WithComplement(uint8_t v) {
    block_[30] = v;
    // The complement is computed as an int, so the cast cuts it back to one byte: 0x5A gives 0xA5.
    // Writing only offset 30 would break the pair.
    block_[31] = uint8_t(~v);
}
uint8_t PrmRemoteAdapterQuenne::GetByte30() const { return block_[30]; }
// A nonzero argument is stored as 1, so 7 reads back through GetByte63() as 1.
void PrmRemoteAdapterQuenne::SetByte63(int on) { block_[63] = on ? 1 : 0; }

}  // namespace corvane::file
