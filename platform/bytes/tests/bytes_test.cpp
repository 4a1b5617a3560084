/*
 * Checks the byte order helpers, the hex text in both directions and the CRC against fixed values.
 */
#include "platform/bytes/bytes.h"
#include "platform/bytes/crc16.h"

#include <gtest/gtest.h>

using namespace qx::bytes;

TEST(Bytes, EndianRoundTrip) {
    uint8_t b[8] = {};
    putLe32(b, 0x12345678u);
    EXPECT_EQ(b[0], 0x78);
    EXPECT_EQ(b[3], 0x12);
    EXPECT_EQ(le32(b), 0x12345678u);
    // The bytes lie as 78 56 34 12, so the first two read as 0x5678.
    EXPECT_EQ(le16(b), 0x5678);
    putBe16(b, 0x31C3);
    EXPECT_EQ(b[0], 0x31);
    EXPECT_EQ(be16(b), 0x31C3);
    putLe64(b, 0x0102030405060708ull);
    EXPECT_EQ(le64(b), 0x0102030405060708ull);
    putBe32(b, 0xA1B2C3D4u);
    EXPECT_EQ(be32(b), 0xA1B2C3D4u);
}

TEST(Bytes, HexBothWays) {
    std::vector<uint8_t> v{0x01, 0x35, 0x00, 0xAB};
    EXPECT_EQ(hex(v), "01 35 00 AB");
    // A zero separator means none.
    EXPECT_EQ(hex(v, 0), "013500AB");
    bool ok = false;
    EXPECT_EQ(fromHex("01 35 00 ab", &ok), v);
    EXPECT_TRUE(ok);
    // The lone 3 has no second digit, so the text is refused.
    fromHex("01 3", &ok);
    EXPECT_FALSE(ok);
    fromHex("0G", &ok);
    EXPECT_FALSE(ok);
}

TEST(Bytes, Crc16XmodemCheckValue) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x31C3 is the well-known check value of CRC-16/XMODEM for these nine digits.
    EXPECT_EQ(crc16Xmodem(check, sizeof check), 0x31C3);
    EXPECT_EQ(crc16Xmodem(check, 0), 0x0000);
}
