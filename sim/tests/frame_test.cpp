/*
 * Pins down the wire format of a frame and how the parser treats a byte stream. Fixed byte strings
 * are encoded or parsed, and the checks cover both the kind of result and the number of bytes
 * consumed, which tells a caller where to go on.
 */
#include <gtest/gtest.h>

#include "platform/bytes/bytes.h"
#include "sim/frame/crc16.h"
#include "sim/frame/scmd_frame.h"

using namespace qx::sim;
using qx::bytes::fromHex;
using qx::bytes::hex;

TEST(SimFrame, CrcIsXmodem) {
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x31C3 is the published check value of CRC-16/XMODEM for "123456789"; no input leaves the
    // initial value 0.
    EXPECT_EQ(crc16Xmodem(text, sizeof text), 0x31C3);
    EXPECT_EQ(crc16Xmodem(text, 0), 0x0000);
}

TEST(SimFrame, DeviceCodeQueryGoesOutWithCrcHighByteFirst) {
    auto bytes = scmd::encode({0x35, 0x00, {0, 0, 0, 0}});
    // The length goes low byte first (04 00), the CRC 0xE3E0 high byte first. Five header bytes,
    // four of data and two of CRC make 11.
    EXPECT_EQ(hex(bytes), "01 35 00 04 00 00 00 00 00 E3 E0");
}

TEST(SimFrame, ParseTakesOneFrameAndLeavesTheRest) {
    auto two = fromHex("01 35 00 04 00 00 00 00 00 E3 E0 01 35");
    auto p = scmd::parse(two.data(), two.size());
    ASSERT_EQ(p.kind, scmd::Parse::kFrame);
    EXPECT_EQ(p.consumed, 11u);
    EXPECT_EQ(p.frame.command, 0x35);
    EXPECT_EQ(p.frame.data, std::vector<uint8_t>(4, 0));
    auto rest = scmd::parse(two.data() + 11, 2);
    EXPECT_EQ(rest.kind, scmd::Parse::kIncomplete);
}

TEST(SimFrame, ParseSplitAtEveryOffsetMatchesWholeParse) {
    auto frame = scmd::encode({0x6C, 0x1B, {0x00, 0x01, 0xAA, 0xBB, 0xCC}});
    // Five data bytes make a 12-byte frame, so the prefixes run from 0 to 11 bytes. Even an empty
    // buffer is incomplete, not garbage.
    for (size_t k = 0; k < frame.size(); ++k) {
        auto p = scmd::parse(frame.data(), k);
        EXPECT_EQ(p.kind, scmd::Parse::kIncomplete) << "prefix of " << k;
    }
    auto whole = scmd::parse(frame.data(), frame.size());
    ASSERT_EQ(whole.kind, scmd::Parse::kFrame);
    EXPECT_EQ(whole.frame.data, (std::vector<uint8_t>{0x00, 0x01, 0xAA, 0xBB, 0xCC}));
}

// A bad CRC consumes the whole frame, but an impossible length (FF FF) only its first byte, so the
// search resumes right behind it.
TEST(SimFrame, ParseRejectsWhatIsNoFrame) {
    struct Case {
        const char* bytes;
        scmd::Parse::Kind kind;
        size_t consumed;
    } cases[] = {
        {"00", scmd::Parse::kGarbage, 1},                               // the host's 0x00 after a time-out
        {"00 FF 01 35", scmd::Parse::kGarbage, 2},                      // up to the next SOH
        {"01 35 00 04 00 00 00 00 00 E3 E1", scmd::Parse::kBadCrc, 11}, // CRC off by one bit
        {"01 35 00 FF FF", scmd::Parse::kGarbage, 1},                   // length beyond any frame
    };
    for (const auto& c : cases) {
        auto b = fromHex(c.bytes);
        auto p = scmd::parse(b.data(), b.size());
        EXPECT_EQ(p.kind, c.kind) << c.bytes;
        EXPECT_EQ(p.consumed, c.consumed) << c.bytes;
    }
}
