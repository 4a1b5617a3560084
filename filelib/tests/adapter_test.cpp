// The parameter-block adapters: field offsets, the two interval encodings, the
// limit flags of both forms, the name field and the channel-index errors.
#include "filelib/src/prm_remote_adapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace corvane::file;

namespace {

// The text of the runtime error an operation throws, or "" when none.
template <typename F>
std::string ErrorOf(F f) {
    // Only std::runtime_error is turned into text; another exception type passes through and fails
    // the test that called this.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// The setters fill the block, the raw bytes are compared with a literal layout, and the getters
// then read the same bytes back. Checking the raw bytes matters because a setter and getter that
// shared a wrong offset would still agree with each other.
TEST(RemoteAdapter, FieldsSitAtTheirOffsetsLittleEndian) {
    std::vector<uint8_t> b(64, 0);
    PrmRemoteAdapterZerik z(b.data(), 64);
    z.SetInterval(0x1234);
    // The low half is the first argument, so it lands at offsets 2 to 5 as EF CD AB 89.
    z.SetQword2(0x89ABCDEF, 0x01234567);
    z.SetByte10(0x10);
    z.SetByte11(0x11);
    z.SetDword12(0xA1B2C3D4);
    z.SetByte16(0x16);
    z.SetByte17(0x17);
    // 0xF060 is stored as 60 F0 and 11000, which is 0x2AF8, as F8 2A: the last four bytes of the
    // expected list.
    z.SetLowerLimit(0, 0xF060);
    z.SetUpperLimit(0, 11000);
    z.SetChType(0, 77);
    z.SetChType(1, 209);
    z.SetChType(2, 99);  // no such channel: nothing is written
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    z.SetBytes44(eight);
    // In two's complement -95 is 0xA1, the raw byte expected at offset 60; the getter has to turn
    // it back into a negative number.
    z.SetSubType(-95);
    z.SetSByte61(-1);
    z.SetByte62(0xA5);
    // The fields from here on have getters but no setters in the Zerik form, so their bytes are
    // placed by hand, low byte first.
    b[30] = 0x0C, b[31] = 0x00;                      // sample bytes
    b[32] = 0x02, b[33] = 0x01;
    b[34] = 0xF4, b[35] = 0x01;                      // data id 500
    b[36] = 0x78, b[37] = 0x56, b[38] = 0x34, b[39] = 0x12;
    b[40] = 0x40, b[63] = 0x63;

    // Offsets 18 and 19 stay zero because no time code is set in this test.
    const std::vector<uint8_t> want = {
        0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x10, 0x11, 0xD4, 0xC3, 0xB2, 0xA1,
        0x16, 0x17, 0x00, 0x00, 0x60, 0xF0, 0xF8, 0x2A};
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 24), want);
    EXPECT_EQ(b[42], 77);
    EXPECT_EQ(b[43], 209);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 44, b.begin() + 52), std::vector<uint8_t>(eight, eight + 8));
    EXPECT_EQ(b[60], 0xA1);
    EXPECT_EQ(z.GetInterval(), 0x1234);
    EXPECT_EQ(z.GetQword2(), 0x0123456789ABCDEFull);
    EXPECT_EQ(z.GetByte10(), 0x10);
    EXPECT_EQ(z.GetByte11(), 0x11);
    EXPECT_EQ(z.GetDword12(), 0xA1B2C3D4u);
    // Both getters read offset 12, so they have to return the same value.
    EXPECT_EQ(z.GetDword12Alt(), 0xA1B2C3D4u);
    EXPECT_EQ(z.GetByte16(), 0x16);
    EXPECT_EQ(z.GetByte17(), 0x17);
    EXPECT_EQ(z.GetChType(0), 77);
    EXPECT_EQ(z.GetChType(1), 209);
    EXPECT_EQ(z.GetChType(2), 0);
    EXPECT_EQ(z.GetBytes44(), std::vector<uint8_t>(eight, eight + 8));
    EXPECT_EQ(z.GetSubType(), -95);
    EXPECT_EQ(z.GetSByte61(), -1);
    EXPECT_EQ(z.GetByte62(), 0xA5);
    EXPECT_EQ(z.GetDataBytes(), 12);
    EXPECT_EQ(z.GetWord32(), 0x0102);
    EXPECT_EQ(z.GetDataId(), 500);
    EXPECT_EQ(z.GetSerial(), 0x12345678u);
    EXPECT_EQ(z.GetByte40(), 0x40);
    EXPECT_EQ(z.GetByte63(), 0x63);
}

// Each row stores a number of seconds, checks the encoded byte and then the decoded value. The
// rows sit around the points where the encodings change, such as 126, 127 and 128 seconds.
TEST(RemoteAdapter, IntervalCodesOfBothForms) {
    struct Case {
        bool quenne;
        const char* op;  // "interval" or "ch0"
        int seconds;
        uint8_t stored;
        int readBack;
    };
    // Rounding shows where seconds and readBack differ: a Zerik interval of 90 is stored as 1
    // minute and returns 60. At 127 the two Quenne fields part: the interval keeps 0xFF and
    // returns 127, the channel time stores 2 and returns 120.
    const Case cases[] = {
        {false, "interval", 90, 1, 60},   {false, "interval", 30, 0, 30},   {false, "interval", 600, 10, 600},
        {false, "ch0", 59, 0, 30},        {false, "ch0", 120, 2, 120},
        {true, "interval", 100, 0xE4, 100}, {true, "interval", 600, 10, 600}, {true, "interval", 127, 0xFF, 127},
        {true, "interval", 128, 2, 120},  {true, "interval", 0, 0x80, 0},
        {true, "ch0", 127, 2, 120},       {true, "ch0", 126, 0xFE, 126},    {true, "ch0", 30, 0x9E, 30},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b(64, 0);
        PrmRemoteAdapterZerik z(b.data(), 64);
        PrmRemoteAdapterQuenne q(b.data(), 64);
        // Both operands are lvalues and one is the base of the other, so the reference binds to
        // the adapter itself. A copy into a base object would lose the Quenne overrides, and those
        // rows would test the wrong encoding.
        PrmRemoteAdapterZerik& a = c.quenne ? q : z;  // through the base class, as any user calls
        const bool interval = std::string(c.op) == "interval";
        if (interval) a.SetIntervalCode(c.seconds);
        else a.SetChTimeCode(0, c.seconds);
        // The interval code lives at offset 18 and the channel 0 time code at 19.
        EXPECT_EQ(b[interval ? 18 : 19], c.stored) << c.quenne << c.op << c.seconds;
        EXPECT_EQ(interval ? a.GetIntervalCode() : a.GetChTimeCode(0), c.readBack) << c.quenne << c.op << c.seconds;
    }
    // A stored 0: 30 seconds in the Zerik form; 0 for the Quenne interval, 30
    // for its channel time.
    std::vector<uint8_t> b(64, 0);
    // Temporary adapters are enough here, since the stored values live in b and not in the
    // adapter.
    EXPECT_EQ(PrmRemoteAdapterZerik(b.data(), 64).GetIntervalCode(), 30);
    EXPECT_EQ(PrmRemoteAdapterZerik(b.data(), 64).GetChTimeCode(1), 30);
    EXPECT_EQ(PrmRemoteAdapterQuenne(b.data(), 64).GetIntervalCode(), 0);
    EXPECT_EQ(PrmRemoteAdapterQuenne(b.data(), 64).GetChTimeCode(0), 30);
    // Zerik channel 1 time code at offset 24.
    PrmRemoteAdapterZerik(b.data(), 64).SetChTimeCode(1, 300);
    EXPECT_EQ(b[24], 5);
}

// The Zerik form works its flags out from the two limit values, the Quenne form reads them from
// bits, so the first half varies limits and the second half varies bits.
TEST(RemoteAdapter, LimitFlags) {
    // Each row gives a pair of limits and the two flags expected from it. Lower 0xF060 or upper
    // 11000 switches off that side alone, and an equal pair switches off both.
    const struct {
        uint16_t lower, upper;
        int lowerOn, upperOn;
    } zerik[] = {
        {0xF060, 1500, 0, 1}, {1200, 1200, 0, 0}, {1200, 1500, 1, 1}, {1200, 11000, 1, 0}, {0xF060, 11000, 0, 0},
    };
    for (const auto& c : zerik) {
        std::vector<uint8_t> b(64, 0);
        PrmRemoteAdapterZerik z(b.data(), 64);
        z.SetLowerLimit(0, c.lower);
        z.SetUpperLimit(0, c.upper);
        EXPECT_EQ(z.GetLowerLimitEnabled(0), c.lowerOn) << c.lower << " " << c.upper;
        EXPECT_EQ(z.GetUpperLimitEnabled(0), c.upperOn) << c.lower << " " << c.upper;
    }
    std::vector<uint8_t> b(64, 0);
    PrmRemoteAdapterQuenne q(b.data(), 64);
    q.SetLowerLimit(0, 1200);
    q.SetUpperLimit(0, 1200);  // equal limits mean nothing to the Quenne form
    // The high bits are set beforehand so that a setter that overwrote the whole byte would be
    // noticed.
    b[29] = 0xF0;
    q.SetUpperLimitEnabled(0, true);
    EXPECT_EQ(b[29], 0xF2);
    EXPECT_EQ(q.GetUpperLimitEnabled(0), 1);
    EXPECT_EQ(q.GetLowerLimitEnabled(0), 0);
    q.SetLowerLimitEnabled(0, true);
    q.SetUpperLimitEnabled(0, false);
    // From 0xF2, setting bit 0 gives 0xF3 and clearing bit 1 then gives 0xF1.
    EXPECT_EQ(b[29], 0xF1);
    EXPECT_EQ(q.GetLowerLimitEnabled(0), 1);
    EXPECT_EQ(q.GetUpperLimitEnabled(0), 0);
}

// Offset 41 holds a flag in bit 4 and a value in the low nibble, so each write is checked against
// the whole byte to show that the neighbouring bits survive.
TEST(RemoteAdapter, QuenneAppendedOperations) {
    std::vector<uint8_t> b(64, 0);
    PrmRemoteAdapterQuenne q(b.data(), 64);
    // 0xA5 has bit 4 clear and other bits set on both sides of it, so setting the flag must give
    // exactly 0xB5.
    b[41] = 0xA5;
    q.SetFlag41(true);
    EXPECT_EQ(b[41], 0xB5);
    EXPECT_EQ(q.GetFlag41(), 1);
    q.SetFlag41(false);
    EXPECT_EQ(b[41], 0xA5);
    EXPECT_EQ(q.GetFlag41(), 0);
    q.SetNibble41(0x3C);
    // Only the C of 0x3C is taken; the A already in the high nibble stays.
    EXPECT_EQ(b[41], 0xAC);
    EXPECT_EQ(q.GetNibble41(), 0x0C);
    q.SetByte30WithComplement(0x5A);
    EXPECT_EQ(b[30], 0x5A);
    EXPECT_EQ(b[31], 0xA5);
    EXPECT_EQ(q.GetByte30(), 0x5A);
    // A value other than 1 shows that the setter stores a truth value and not the number itself.
    q.SetByte63(7);
    EXPECT_EQ(b[63], 1);
    q.SetByte63(0);
    EXPECT_EQ(b[63], 0);
}

// The block is filled with 0x7E, not zero, so that bytes the setter should leave alone can be told
// from a terminator it wrote.
TEST(RemoteAdapter, NameField) {
    std::vector<uint8_t> b(64, 0x7E);
    PrmRemoteAdapterZerik z(b.data(), 64);
    z.SetName("abc");  // 3 characters and the terminator; 56-59 stay
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 52, b.begin() + 60),
              (std::vector<uint8_t>{'a', 'b', 'c', 0, 0x7E, 0x7E, 0x7E, 0x7E}));
    EXPECT_EQ(z.GetName(), "abc");
    z.SetName("ABCDEFGHIJ");  // the first 8, no terminator
    EXPECT_EQ(std::string(b.begin() + 52, b.begin() + 60), "ABCDEFGH");
    // Offset 60 directly follows the name field and belongs to SetSubType(), so a long name must
    // not spill into it.
    EXPECT_EQ(b[60], 0x7E);
    EXPECT_EQ(z.GetName(), "ABCDEFGH");  // no NUL in the field: all 8
    // Only offset 52 becomes zero; BCDEFGH is still in the block behind it, yet the name reads as
    // empty.
    z.SetName("");
    EXPECT_EQ(z.GetName(), "");
}

// Each row runs one operation and compares the whole error text, which tells a bad channel from an
// operation the Zerik form does not have. The rows expecting an empty text prove that the call
// throws nothing.
TEST(RemoteAdapter, ChannelIndexErrors) {
    std::vector<uint8_t> b(64, 0);
    PrmRemoteAdapterZerik z(b.data(), 64);
    PrmRemoteAdapterQuenne q(b.data(), 64);
    const std::string bad = "引数エラー:ch", notBuilt = "未実装";
    // The lambdas hold references to the two adapters, so they must run while z and q are still in
    // scope, as the loop below does.
    const struct {
        const char* what;
        std::function<void()> op;
        std::string error;
    } cases[] = {
        {"Zerik lower limit ch 1", [&] { (void)z.GetLowerLimit(1); }, bad},
        {"Zerik set upper limit ch 1", [&] { z.SetUpperLimit(1, 5); }, bad},
        {"Zerik time code ch 2", [&] { (void)z.GetChTimeCode(2); }, bad},
        {"Zerik set time code ch -1", [&] { z.SetChTimeCode(-1, 60); }, bad},
        {"Zerik lower flag ch 1", [&] { (void)z.GetLowerLimitEnabled(1); }, bad},
        {"Zerik set lower flag", [&] { z.SetLowerLimitEnabled(0, true); }, notBuilt},
        {"Zerik set upper flag", [&] { z.SetUpperLimitEnabled(0, false); }, notBuilt},
        {"Quenne time code ch 1", [&] { q.SetChTimeCode(1, 60); }, bad},
        {"Quenne get time code ch 1", [&] { (void)q.GetChTimeCode(1); }, bad},
        {"Quenne upper flag ch 1", [&] { q.SetUpperLimitEnabled(1, true); }, bad},
        {"Zerik ch type 5", [&] { z.SetChType(5, 1); (void)z.GetChType(-1); }, ""},
        {"Zerik time code ch 1", [&] { (void)z.GetChTimeCode(1); }, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.op), c.error) << c.what;
}
