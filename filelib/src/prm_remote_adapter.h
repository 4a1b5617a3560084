#pragma once
// Typed access to the 64-byte parameter block of a wireless remote unit, read and
// written in place. The Zerik form serves the temperature units; the Quenne form,
// derived from it, keeps intervals in seconds or minutes and the limit flags in
// their own byte, as the pulse units do. The library reads only the unit name
// through it; the rest is there for any user of the block.
//
// A channel index the operation does not have throws std::runtime_error
// "引数エラー:ch"; no operation tests the block size (at least 64 bytes).
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::file {

class PrmRemoteAdapterZerik {
public:
    PrmRemoteAdapterZerik(uint8_t* block, int size) : block_(block), size_(size) {}
    virtual ~PrmRemoteAdapterZerik() = default;

    virtual void SetInterval(uint16_t seconds);
    virtual uint16_t GetInterval() const;
    virtual void SetQword2(uint32_t low, uint32_t high);
    virtual uint64_t GetQword2() const;
    virtual void SetByte10(uint8_t v);
    virtual uint8_t GetByte10() const;
    virtual void SetByte11(uint8_t v);
    virtual uint8_t GetByte11() const;
    virtual void SetDword12(uint32_t v);
    virtual uint32_t GetDword12() const;
    virtual uint32_t GetDword12Alt() const;
    virtual void SetByte16(uint8_t v);
    virtual uint8_t GetByte16() const;
    virtual void SetByte17(uint8_t v);
    virtual uint8_t GetByte17() const;
    // Minutes; a stored 0 reads as 30 seconds.
    virtual void SetIntervalCode(int seconds);
    virtual int GetIntervalCode() const;
    // Channel 0 at offset 19, channel 1 at 24; minutes as above.
    virtual void SetChTimeCode(int ch, int seconds);
    virtual int GetChTimeCode(int ch) const;
    // Channel 0 only.
    virtual void SetLowerLimit(int ch, uint16_t v);
    virtual uint16_t GetLowerLimit(int ch) const;
    virtual void SetUpperLimit(int ch, uint16_t v);
    virtual uint16_t GetUpperLimit(int ch) const;
    // The Zerik form has no flag of its own: the setters throw "未実装", the
    // getters read "in use" from the limit values (channel 0 only).
    virtual void SetLowerLimitEnabled(int ch, bool on);
    virtual int GetLowerLimitEnabled(int ch) const;
    virtual void SetUpperLimitEnabled(int ch, bool on);
    virtual int GetUpperLimitEnabled(int ch) const;
    // Channels 0 and 1; another index writes nothing and reads 0.
    virtual void SetChType(int ch, uint8_t type);
    virtual uint8_t GetChType(int ch) const;
    virtual void SetBytes44(const uint8_t* eight);
    virtual std::vector<uint8_t> GetBytes44() const;
    // Up to 8 characters at offset 52; a shorter name takes its terminator along.
    virtual void SetName(const char* name);
    virtual std::string GetName() const;
    virtual void SetSubType(int8_t v);
    virtual int GetSubType() const;
    virtual void SetSByte61(int8_t v);
    virtual int GetSByte61() const;
    virtual void SetByte62(uint8_t v);
    virtual uint8_t GetByte62() const;
    virtual uint16_t GetDataBytes() const;
    virtual uint16_t GetWord32() const;
    virtual uint16_t GetDataId() const;
    virtual uint32_t GetSerial() const;
    virtual uint8_t GetByte40() const;
    virtual uint8_t GetByte63() const;

    int size() const { return size_; }

protected:
    uint8_t* block_;
    int size_;
};

class PrmRemoteAdapterQuenne : public PrmRemoteAdapterZerik {
public:
    using PrmRemoteAdapterZerik::PrmRemoteAdapterZerik;

    // Up to 127 seconds exactly (bit 7 marks seconds), longer in whole minutes.
    void SetIntervalCode(int seconds) override;
    int GetIntervalCode() const override;
    // Channel 0 only; 127 seconds and more go in minutes.
    void SetChTimeCode(int ch, int seconds) override;
    int GetChTimeCode(int ch) const override;
    // Channel 0 only; bits 0 (lower) and 1 (upper) of offset 29.
    void SetLowerLimitEnabled(int ch, bool on) override;
    int GetLowerLimitEnabled(int ch) const override;
    void SetUpperLimitEnabled(int ch, bool on) override;
    int GetUpperLimitEnabled(int ch) const override;

    virtual void SetFlag41(bool on);
    virtual int GetFlag41() const;
    virtual void SetNibble41(uint8_t v);
    virtual uint8_t GetNibble41() const;
    virtual void SetByte30WithComplement(uint8_t v);
    virtual uint8_t GetByte30() const;
    virtual void SetByte63(int on);
};

}  // namespace corvane::file
