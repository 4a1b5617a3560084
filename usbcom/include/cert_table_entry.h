#pragma once
// The 128-byte certificate table entry of the second-revision loggers, exchanged
// unchanged with both communication libraries and built and read by the main
// program. Header-only so that every deliverable can share it (target
// qx::certtable).
//
//   [0]       flags: bit 0 installed, bit 4 subject cut, bit 5 issuer cut
//   [1..3]    reserved, 0
//   [4..7]    notAfter, u32 LE, seconds since 1970 (0 for a private key)
//   [8..67]   subject, UTF-8, zero-padded, no terminator when all 60 bytes are used
//   [68..127] issuer, the same
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::certtable {

class CertTableEntry {
public:
    static constexpr size_t kSize = 128;
    static constexpr size_t kNameBytes = 60;
    static constexpr size_t kNotAfterOffset = 4;
    static constexpr size_t kSubjectOffset = 8;
    static constexpr size_t kIssuerOffset = 68;
    static constexpr uint8_t kInstalledBit = 0x01;
    static constexpr uint8_t kSubjectCutBit = 0x10;
    static constexpr uint8_t kIssuerCutBit = 0x20;

    CertTableEntry() = default;  // 128 zero bytes

    // An entry as the logger sent it; a shorter source leaves the rest zero.
    static CertTableEntry fromBytes(const uint8_t* p, size_t n = kSize) {
        CertTableEntry e;
        std::copy_n(p, std::min(n, kSize), e.bytes_.begin());
        return e;
    }

    void SetInstalled(bool on) { setBit(kInstalledBit, on); }
    void SetNotAfter(uint32_t t) {
        for (int i = 0; i < 4; ++i) bytes_[kNotAfterOffset + size_t(i)] = uint8_t(t >> (8 * i));
    }
    void SetSubject(std::string_view utf8) { setName(kSubjectOffset, kSubjectCutBit, utf8); }
    void SetIssuer(std::string_view utf8) { setName(kIssuerOffset, kIssuerCutBit, utf8); }

    bool IsInstalled() const { return bytes_[0] & kInstalledBit; }
    uint32_t GetNotAfter() const {
        uint32_t t = 0;
        for (int i = 0; i < 4; ++i) t |= uint32_t(bytes_[kNotAfterOffset + size_t(i)]) << (8 * i);
        return t;
    }
    std::string GetSubject() const { return name(kSubjectOffset); }
    std::string GetIssuer() const { return name(kIssuerOffset); }
    bool IsSubjectTruncated() const { return bytes_[0] & kSubjectCutBit; }
    bool IsIssuerTruncated() const { return bytes_[0] & kIssuerCutBit; }

    const uint8_t* data() const { return bytes_.data(); }
    uint8_t* data() { return bytes_.data(); }
    const std::array<uint8_t, kSize>& bytes() const { return bytes_; }

    // The longest prefix of at most maxBytes that does not end inside a UTF-8
    // character: a cut that would fall inside one moves back to its first byte.
    static size_t utf8CutLength(std::string_view s, size_t maxBytes) {
        if (s.size() <= maxBytes) return s.size();
        size_t cut = maxBytes;
        while (cut > 0 && (uint8_t(s[cut]) & 0xC0) == 0x80) --cut;
        return cut;
    }

private:
    void setBit(uint8_t bit, bool on) {
        if (on)
            bytes_[0] = uint8_t(bytes_[0] | bit);
        else
            bytes_[0] = uint8_t(bytes_[0] & ~bit);
    }
    void setName(size_t offset, uint8_t cutBit, std::string_view utf8) {
        size_t n = utf8CutLength(utf8, kNameBytes);
        std::fill_n(bytes_.begin() + long(offset), kNameBytes, uint8_t(0));
        std::copy_n(utf8.begin(), n, bytes_.begin() + long(offset));
        setBit(cutBit, n != utf8.size());
    }
    std::string name(size_t offset) const {
        auto first = bytes_.begin() + long(offset);
        auto last = std::find(first, first + long(kNameBytes), uint8_t(0));
        return std::string(first, last);
    }

    std::array<uint8_t, kSize> bytes_{};
};

}  // namespace qx::certtable
