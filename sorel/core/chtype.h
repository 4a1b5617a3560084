/*
 * Converts raw logger samples to integers, doubles and texts and back, through one virtual
 * interface that a caller gets by type code. A sample goes from raw to an integer in the type's
 * smallest unit, then to a scaled double or a text; entered values take the reverse path. A few
 * base classes hold an encoding with its missing-sample rule and steps, and the classes below them
 * change scale, limits or unit. The functions at the end format integers and convert temperature
 * and humidity without an object.
 */
#pragma once
// Channel types: what a logger's raw 16-bit (one type: 32-bit) sample means for
// each channel type code. One constant instance per class, found by code; the
// instances hold no state, so any thread may use them.
//
// Wide texts are UTF-16; narrow texts here are plain ASCII digits.
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::detail {

// The numbers after the declarations count the virtual functions from 0 in order, so one inserted
// in the middle shifts all that follow. Most 16-bit operations are pure, while the 32-bit ones
// have bodies here, so a 16-bit type need not mention them.
class QxChTypeBase {
public:
    // No class below overrides this, so the body in the base answers for every type.
    virtual bool isEnabled() const;                                     // 0
    // Bytes rather than a number let one signature serve both sample widths.
    virtual std::vector<uint8_t> noDataBytes() const = 0;               // 1
    virtual int byteSize() const = 0;                                   // 2
    // More than one pattern may count as missing: the floating-point types accept sixteen of them,
    // though noDataBytes returns just one vector. Test with this function instead of comparing
    // with those bytes.
    virtual bool isNoData16(uint16_t raw) const = 0;                    // 3
    virtual bool isNoData32(uint32_t raw) const;                        // 4
    // The limits are raw patterns, not values, so convert them before showing them as a range.
    virtual uint16_t maxRaw16() const = 0;                              // 5
    virtual uint32_t maxRaw32() const;                                  // 6
    virtual uint16_t minRaw16() const = 0;                              // 7
    virtual uint32_t minRaw32() const;                                  // 8
    // Takes a raw value and returns another, leaving the caller's copy as it was. Adding 1 to the
    // raw is not enough where an exponent is packed in: 0x0FFF + 1 is 0x1000, whose 12-bit
    // mantissa is 0.
    virtual uint16_t stepUp16(uint16_t raw) const = 0;                  // 9
    virtual uint32_t stepUp32(uint32_t raw) const;                      // 10
    virtual uint16_t stepDown16(uint16_t raw) const = 0;                // 11
    virtual uint32_t stepDown32(uint32_t raw) const;                    // 12
    // The integer counts the type's smallest unit, not whole units: in QxChTypeCELSIUS, raw 1235
    // gives 235, meaning 23.5 degrees.
    virtual int toInt16(uint16_t raw) const = 0;                        // 13
    virtual int toInt32(uint32_t raw) const;                            // 14
    // The way back is not exact for every type. With a 12-bit mantissa, 4095 is the largest value
    // held at exponent 0, and 4097 needs 13 bits, so it can't be kept exactly.
    virtual uint16_t fromInt16(int value) const = 0;                    // 15
    virtual uint32_t fromInt32(int value) const;                        // 16
    virtual double toDouble16(uint16_t raw) const = 0;                  // 17
    virtual double toDouble32(uint32_t raw) const;                      // 18
    virtual uint16_t fromDouble16(double x) const = 0;                  // 19
    virtual uint32_t fromDouble32(double x) const;                      // 20
    virtual void toText16(uint16_t raw, bool withUnit, std::u16string& out) const = 0;  // 21
    virtual void toText32(uint32_t raw, bool withUnit, std::u16string& out) const;      // 22
    // There is no unit flag here, so a caller that wants the unit uses toText16 instead.
    virtual void toFixedTextW16(uint16_t raw, std::u16string& out) const = 0;           // 23
    // No class below overrides this 16-bit narrow text, so a new type needs only the wide one.
    virtual void toFixedTextA16(uint16_t raw, std::string& out) const;                  // 24
    virtual void toFixedTextW32(uint32_t raw, std::u16string& out) const;               // 25
    virtual void toFixedTextA32(uint32_t raw, std::string& out) const;                  // 26
    virtual double toDisplayDouble16(uint16_t raw) const;               // 27
    virtual double toDisplayDouble32(uint32_t raw) const;               // 28
    virtual std::u16string unit() const = 0;                            // 29

protected:
    // A constexpr constructor allows the static instances to be initialised before any code runs,
    // so other static objects may use them while starting up. Adding a member that needs run-time
    // construction would lose that.
    constexpr QxChTypeBase() = default;
    // Instances are static and never deleted through a base pointer.
    ~QxChTypeBase() = default;
    // The body with " " and the unit when asked.
    std::u16string withUnitText(std::u16string body, bool withUnit) const;
    // "----" for a missing sample, else the fixed-point text with the unit when asked.
    std::u16string fixedTextWithUnit(uint16_t raw, bool withUnit) const;
};

// Every code without a class of its own: no scaling, never missing.
class QxChTypeNull : public QxChTypeBase {
public:
    constexpr QxChTypeNull() = default;
    std::vector<uint8_t> noDataBytes() const override;
    int byteSize() const override;
    // No raw value counts as missing, so 0xEEEE is an ordinary sample here although the Celsius
    // types reject it.
    bool isNoData16(uint16_t raw) const override;
    uint16_t maxRaw16() const override;
    uint16_t minRaw16() const override;
    uint16_t stepUp16(uint16_t raw) const override;
    uint16_t stepDown16(uint16_t raw) const override;
    int toInt16(uint16_t raw) const override;
    uint16_t fromInt16(int value) const override;
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    std::u16string unit() const override;
};

// Tenths of a degree Celsius, stored as raw - 1000; 0xEEEE is no data. The base
// of the other offset-and-scale types, which share its no-data rule and steps.
class QxChTypeCELSIUS : public QxChTypeBase {
public:
    constexpr QxChTypeCELSIUS() = default;
    // Both bytes of 0xEEEE are equal, so a missing sample looks the same in either byte order.
    std::vector<uint8_t> noDataBytes() const override;
    int byteSize() const override;
    // Must be asked before converting, because 0xEEEE would otherwise pass through the offset and
    // come out as a number.
    bool isNoData16(uint16_t raw) const override;
    uint16_t maxRaw16() const override;
    uint16_t minRaw16() const override;
    uint16_t stepUp16(uint16_t raw) const override;
    uint16_t stepDown16(uint16_t raw) const override;
    // Removes the offset: raw 1000 is 0, raw 1235 is 235 (23.5 degrees), and raw 945 is -55 (-5.5
    // degrees).
    int toInt16(uint16_t raw) const override;
    // Adds the 1000 back, so -55 becomes raw 945.
    uint16_t fromInt16(int value) const override;
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    std::u16string unit() const override;
};

// The raw value stays Celsius; the integer value is tenths of a degree Fahrenheit.
class QxChTypeFAHRENHEIT : public QxChTypeCELSIUS {
public:
    constexpr QxChTypeFAHRENHEIT() = default;
    // Only the integer step and the unit are replaced. The inherited double and text conversions
    // therefore give Fahrenheit only while they reach this function through the virtual call;
    // arithmetic done directly on the raw would give Celsius. Raw 1250 is 25.0 Celsius, hence 770.
    int toInt16(uint16_t raw) const override;
    // A tenth of a degree Fahrenheit is about 0.056 degrees Celsius, finer than the raw can hold.
    // Neighbouring integers can thus share one raw value and come back changed.
    uint16_t fromInt16(int value) const override;
    std::u16string unit() const override;
};

// Whole percent: the value truncates, the text floors (raw 995 gives 0.0 and "-1").
class QxChTypeHUMIDITY : public QxChTypeCELSIUS {
public:
    constexpr QxChTypeHUMIDITY() = default;
    // One percent spans ten raw units: raw 1550 to 1559 all read 55. Moving by a single raw unit
    // would mostly show no change, so the Celsius step does not suit this type.
    uint16_t stepUp16(uint16_t raw) const override;
    uint16_t stepDown16(uint16_t raw) const override;
    // Drops the fraction toward zero: raw 995 is -5 tenths, which becomes 0.0.
    double toDouble16(uint16_t raw) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    std::u16string unit() const override;
};

// Tenths of a percent.
class QxChTypeHUMIDITY_H : public QxChTypeCELSIUS {
public:
    constexpr QxChTypeHUMIDITY_H() = default;
    // Everything but the unit comes from QxChTypeCELSIUS, so the tenth is kept: raw 1555 is 55.5,
    // where QxChTypeHUMIDITY gives 55.
    std::u16string unit() const override;
};

// Tenths of a hectopascal, raw as unsigned.
class QxChTypeATMOSPHERIC_PRESSURE : public QxChTypeCELSIUS {
public:
    constexpr QxChTypeATMOSPHERIC_PRESSURE() = default;
    uint16_t maxRaw16() const override;
    uint16_t minRaw16() const override;
    // Raw values from 0x8000 up stay large positive numbers instead of turning negative. This
    // function and fromInt16 must agree on that reading, so change them together.
    int toInt16(uint16_t raw) const override;
    uint16_t fromInt16(int value) const override;
    std::u16string unit() const override;
};

// Hundredths of a hectopascal, raw + 50000.
class QxChTypeATMOSPHERIC_PRESSURE_H : public QxChTypeCELSIUS {
public:
    constexpr QxChTypeATMOSPHERIC_PRESSURE_H() = default;
    // The no-data rule is still the inherited one, so raw 61166 (0xEEEE) means missing and not
    // 1111.66 hectopascals.
    uint16_t maxRaw16() const override;
    uint16_t minRaw16() const override;
    // The offset moves the 16-bit range to where pressures lie: raw 0 is 50000 (500.00), raw 51325
    // is 101325 (1013.25), and 65535 would be 115535 (1155.35).
    int toInt16(uint16_t raw) const override;
    // Subtracts 50000, so an integer below 50000 has no raw value of its own.
    uint16_t fromInt16(int value) const override;
    // The inherited scale is tenths, so the double and the fixed text need their own bodies for
    // hundredths.
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    std::u16string unit() const override;
};

// 12-bit mantissa, 4-bit exponent; hundredths of a lux. Base of the UV and
// cumulative types, which share its encoding, steps and digit-string texts.
class QxChTypeILLUMINANCE : public QxChTypeBase {
public:
    constexpr QxChTypeILLUMINANCE() = default;
    std::vector<uint8_t> noDataBytes() const override;
    int byteSize() const override;
    bool isNoData16(uint16_t raw) const override;
    uint16_t maxRaw16() const override;
    uint16_t minRaw16() const override;
    // The derived types inherit both steps while setting their own upper limit, so the limit must
    // be read through maxRaw16 and not written in as a number.
    uint16_t stepUp16(uint16_t raw) const override;
    uint16_t stepDown16(uint16_t raw) const override;
    int toInt16(uint16_t raw) const override;
    uint16_t fromInt16(int value) const override;
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    double toDisplayDouble16(uint16_t raw) const override;
    std::u16string unit() const override;
};

// Keeps the missing-sample rule and the integer conversions of QxChTypeILLUMINANCE, but sets its
// own upper limit, double scale, texts and unit.
class QxChTypeUV_INTENSITY : public QxChTypeILLUMINANCE {
public:
    constexpr QxChTypeUV_INTENSITY() = default;
    uint16_t maxRaw16() const override;
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    double toDisplayDouble16(uint16_t raw) const override;
    std::u16string unit() const override;
};

// Unlike QxChTypeUV_INTENSITY, this type also replaces the missing-sample rule. noDataBytes and
// isNoData16 are overridden as a pair: the bytes one returns must be recognised by the other.
class QxChTypeILLUMINANCE_CUMULATIVE : public QxChTypeILLUMINANCE {
public:
    constexpr QxChTypeILLUMINANCE_CUMULATIVE() = default;
    std::vector<uint8_t> noDataBytes() const override;
    bool isNoData16(uint16_t raw) const override;
    uint16_t maxRaw16() const override;
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    double toDisplayDouble16(uint16_t raw) const override;
    std::u16string unit() const override;
};

// Overrides the same set as QxChTypeILLUMINANCE_CUMULATIVE but derives from the plain illuminance
// type, so a change to one cumulative type does not reach the other.
class QxChTypeUV_INTENSITY_CUMULATIVE : public QxChTypeILLUMINANCE {
public:
    constexpr QxChTypeUV_INTENSITY_CUMULATIVE() = default;
    std::vector<uint8_t> noDataBytes() const override;
    bool isNoData16(uint16_t raw) const override;
    uint16_t maxRaw16() const override;
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    double toDisplayDouble16(uint16_t raw) const override;
    std::u16string unit() const override;
};

// Plain unsigned counts and values: steps compare raw values against the limits.
class QxChTypePrimitiveUINT16 : public QxChTypeBase {
public:
    // The missing-sample rule, the upper limit and the unit are left pure, so a derived type must
    // supply them.
    int byteSize() const override;
    uint16_t minRaw16() const override;
    uint16_t stepUp16(uint16_t raw) const override;
    uint16_t stepDown16(uint16_t raw) const override;
    int toInt16(uint16_t raw) const override;
    uint16_t fromInt16(int value) const override;
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;

protected:
    // Constructor and destructor are protected because this class is only a base; objects exist
    // only of the types derived from it.
    constexpr QxChTypePrimitiveUINT16() = default;
    ~QxChTypePrimitiveUINT16() = default;
};

// Adds just the missing-sample rule, the upper limit and the unit; conversions, steps and texts
// are those of the unsigned base.
class QxChTypePULSE_Ulmora : public QxChTypePrimitiveUINT16 {
public:
    constexpr QxChTypePULSE_Ulmora() = default;
    std::vector<uint8_t> noDataBytes() const override;
    bool isNoData16(uint16_t raw) const override;
    uint16_t maxRaw16() const override;
    std::u16string unit() const override;
};

// A sibling of QxChTypePULSE_Ulmora with the same overrides, so each logger family can have its
// own limit and missing pattern.
class QxChTypePULSE_Quenne : public QxChTypePrimitiveUINT16 {
public:
    constexpr QxChTypePULSE_Quenne() = default;
    std::vector<uint8_t> noDataBytes() const override;
    bool isNoData16(uint16_t raw) const override;
    uint16_t maxRaw16() const override;
    std::u16string unit() const override;
};

// Millivolts in sign and magnitude (bit 14 sign, bit 15 no data).
class QxChTypeVOLTAGE_Ulmora : public QxChTypePrimitiveUINT16 {
public:
    constexpr QxChTypeVOLTAGE_Ulmora() = default;
    std::vector<uint8_t> noDataBytes() const override;
    // The rule rests on one bit, so any raw value from 0x8000 up is missing, whatever its other
    // bits hold.
    bool isNoData16(uint16_t raw) const override;
    uint16_t maxRaw16() const override;
    uint16_t minRaw16() const override;
    // The low 14 bits hold the magnitude and bit 14 makes it negative: 0x0005 is 5 and 0x4005 is
    // -5 millivolts. 0x4000 is a second form of zero.
    int toInt16(uint16_t raw) const override;
    // Fourteen magnitude bits reach 16383, so integers beyond that on either side do not fit the
    // encoding.
    uint16_t fromInt16(int value) const override;
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    std::u16string unit() const override;
};

// Beyond the limit, missing rule and unit it replaces toText16 as well, while toFixedTextW16 stays
// that of the unsigned base.
class QxChTypeJorva_UINT16 : public QxChTypePrimitiveUINT16 {
public:
    constexpr QxChTypeJorva_UINT16() = default;
    std::vector<uint8_t> noDataBytes() const override;
    bool isNoData16(uint16_t raw) const override;
    uint16_t maxRaw16() const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    std::u16string unit() const override;
};

// 32-bit counts only: every 16-bit operation that handles a value refuses.
class QxChTypePrimitiveUINT32 : public QxChTypeBase {
public:
    int byteSize() const override;
    bool isNoData16(uint16_t raw) const override;
    // The missing rule sits in this base while the bytes come from the derived class; the two must
    // describe the same pattern.
    bool isNoData32(uint32_t raw) const override;
    uint16_t maxRaw16() const override;
    uint32_t maxRaw32() const override;
    uint16_t minRaw16() const override;
    uint32_t minRaw32() const override;
    uint16_t stepUp16(uint16_t raw) const override;
    uint32_t stepUp32(uint32_t raw) const override;
    uint16_t stepDown16(uint16_t raw) const override;
    uint32_t stepDown32(uint32_t raw) const override;
    int toInt16(uint16_t raw) const override;
    // The result is a signed int, so counts above 2147483647 do not fit.
    int toInt32(uint32_t raw) const override;
    uint16_t fromInt16(int value) const override;
    uint32_t fromInt32(int value) const override;
    double toDouble16(uint16_t raw) const override;
    // A double holds every 32-bit count exactly, so unlike toInt32 this covers the whole range.
    double toDouble32(uint32_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    uint32_t fromDouble32(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    // Only the fixed texts are replaced for 32 bits; toText32 keeps the body in QxChTypeBase.
    void toFixedTextW32(uint32_t raw, std::u16string& out) const override;
    void toFixedTextA32(uint32_t raw, std::string& out) const override;

protected:
    constexpr QxChTypePrimitiveUINT32() = default;
    ~QxChTypePrimitiveUINT32() = default;
};

// Supplies only the missing bytes and the unit. A change to the bytes needs a matching change to
// isNoData32 in the base.
class QxChTypePULSE_Quenne_CUMULATIVE : public QxChTypePrimitiveUINT32 {
public:
    constexpr QxChTypePULSE_Quenne_CUMULATIVE() = default;
    std::vector<uint8_t> noDataBytes() const override;
    std::u16string unit() const override;
};

// Bit 15 sign, bits 12-14 exponent, bits 0-11 mantissa; 0xF000-0xF00F is no data.
class QxChTypeFloatingPointNumberType0 : public QxChTypeBase {
public:
    int byteSize() const override;
    // These sixteen patterns are the sign bit, the top exponent 7 and a mantissa of 0 to 15, so
    // they must be tested before unpacking or they would read as numbers.
    bool isNoData16(uint16_t raw) const override;
    uint16_t maxRaw16() const override;
    uint16_t minRaw16() const override;
    uint16_t stepUp16(uint16_t raw) const override;
    uint16_t stepDown16(uint16_t raw) const override;
    // With exponent 0 the mantissa is the value itself: 0x0005 is 5 and 0x8005 is -5.
    int toInt16(uint16_t raw) const override;
    // Larger integers need a higher exponent and lose low digits, so converting to raw and back
    // may change them.
    uint16_t fromInt16(int value) const override;

protected:
    constexpr QxChTypeFloatingPointNumberType0() = default;
    ~QxChTypeFloatingPointNumberType0() = default;
};

// The missing range is tested in the base, so the bytes returned by noDataBytes must lie within
// 0xF000 to 0xF00F to be recognised. The same holds for the three sibling types that follow.
class QxChTypeVOLTAGE_100_MICRO_V : public QxChTypeFloatingPointNumberType0 {
public:
    constexpr QxChTypeVOLTAGE_100_MICRO_V() = default;
    std::vector<uint8_t> noDataBytes() const override;
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    double toDisplayDouble16(uint16_t raw) const override;
    std::u16string unit() const override;
};

// Has no display value of its own, so toDisplayDouble16 is the body in QxChTypeBase.
class QxChTypeCURRENT_10_MICRO_A : public QxChTypeFloatingPointNumberType0 {
public:
    constexpr QxChTypeCURRENT_10_MICRO_A() = default;
    std::vector<uint8_t> noDataBytes() const override;
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    std::u16string unit() const override;
};

// Shares encoding, limits and steps with the voltage and current types, so a change in their base
// affects this one too; the scale and texts are its own.
class QxChTypeCO2 : public QxChTypeFloatingPointNumberType0 {
public:
    constexpr QxChTypeCO2() = default;
    std::vector<uint8_t> noDataBytes() const override;
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    std::u16string unit() const override;
};

// Like QxChTypeVOLTAGE_100_MICRO_V, it overrides toDisplayDouble16, so shown and computed values
// have separate bodies.
class QxChTypeLX_100_MICRO_DB : public QxChTypeFloatingPointNumberType0 {
public:
    constexpr QxChTypeLX_100_MICRO_DB() = default;
    std::vector<uint8_t> noDataBytes() const override;
    double toDouble16(uint16_t raw) const override;
    uint16_t fromDouble16(double x) const override;
    void toText16(uint16_t raw, bool withUnit, std::u16string& out) const override;
    void toFixedTextW16(uint16_t raw, std::u16string& out) const override;
    double toDisplayDouble16(uint16_t raw) const override;
    std::u16string unit() const override;
};

// The instance for a channel type code; QxChTypeNull for every code without a
// class of its own. Never null.
const QxChTypeBase* QxChTypeFromCode(int typeCode);

// Fixed-point texts of an integer value with 1 to 9 decimals; any other number
// of decimals throws SeriousError "illegal value.".
void FormatFixedA(int value, int decimals, std::string& out);
// 235 with 1 decimal gives "23.5". Zero decimals throws too, so print whole numbers with
// IntToWString.
void FormatFixedW(int value, int decimals, std::u16string& out);
// "%d" of floor(value / 10^decimals).
void FormatIntPartA(int value, int decimals, std::string& out);
// Floor and truncation part below zero: -5 with 1 decimal gives "-1", not "0", while 235 gives
// "23".
void FormatIntPartW(int value, int decimals, std::u16string& out);
std::string IntToString(int value);
std::u16string IntToWString(int value);
// printf-style formatting into UTF-16. The format is UTF-16; "%s" arguments are
// UTF-8 narrow strings (char16_t has no printf of its own).
std::u16string WStringFormat(const char16_t* format, ...);

}  // namespace corvane::detail

// Value conversions of temperature and humidity channels.
double ChTypeRawToDouble(int typeCode, uint16_t raw);
double CelsiusRawToDouble(uint16_t raw);
double FahrenheitRawToDouble(uint16_t raw);
// Takes the raw value first and the type code second, the reverse of ChTypeRawToDouble. Both are
// integers, so swapped arguments still compile.
bool IsValidRawValue(uint16_t raw, int typeCode);
double RawToHumidity(uint16_t raw, int mode);
double CelsiusToFahrenheit(double c);
// Takes off 32 before scaling by 5/9, so 77 gives 25.
double FahrenheitToCelsius(double f);
uint16_t TemperatureToRaw(double x, bool isHumidity, int unit);
double RoundToInteger(double x);
// The result is still a binary double, and most tenths have no exact form, so avoid comparing it
// for equality with a value reached another way.
double RoundTo1Decimal(double x);
double RoundTo3Decimals(double x);
