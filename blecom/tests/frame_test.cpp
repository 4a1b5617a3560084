/*
 * Checks byte for byte how logger commands are framed, checked and parsed, with no device or
 * simulator involved. The tests build up in layers: the two check sums, then request frames, reply
 * parsing and extraction from a byte queue, and finally how the two link variants wrap or measure
 * those frames. Expected bytes are written out as hex, so a change to the layout shows up here as
 * a changed literal. Tests share no state.
 */
#include <gtest/gtest.h>

#include "blecom/common/serious_error.h"
#include "blecom/src/auth_commands.h"
#include "blecom/src/ble_device.h"
#include "blecom/src/crc.h"
#include "blecom/src/results.h"
#include "blecom/src/scmd.h"
#include "platform/bytes/bytes.h"

using namespace corvane::com;
using qx::bytes::fromHex;
using qx::bytes::hex;

namespace {

std::string hexOf(const Bytes& b) { return hex(b); }

// The three bytes add up to 0xFF + 0xFF + 0x03 = 0x0201, so the carry out of the low byte has to
// be kept.
TEST(Crc, XmodemCheckValueAndSum) {
    const std::string text = "123456789";
    EXPECT_EQ(calcCrc16(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0x31C3);
    const Bytes b = {0xFF, 0xFF, 0x03};
    EXPECT_EQ(calcSum16(b.data(), b.size()), 0x0201);
}

// Both modes cover the same nine bytes but store the result in opposite byte orders: the CRC
// 0x632B goes high byte first, the sum 0x01 + 0x33 + 0x04 = 0x0038 low byte first.
TEST(ScmdFrame, DefaultCommandFrameInBothCheckModes) {
    Scmd crc(0x33, 0x00);
    EXPECT_EQ(hexOf(crc.createFrame(FRAME_FIRST)), "01 33 00 04 00 00 00 00 00 63 2B");
    EXPECT_EQ(crc.txFrame(), fromHex("01 33 00 04 00 00 00 00 00 63 2B"));

    Scmd sum(0x33, 0x00);
    sum.setCheckMode(SCMD_CHECK_SUM);
    EXPECT_EQ(hexOf(sum.createFrame(FRAME_FIRST)), "01 33 00 04 00 00 00 00 00 38 00");

    // Nine bytes print as 9 * 3 - 1 = 26 characters, so the comparison stops before the check
    // field.
    EXPECT_EQ(hexOf(makeScmdFrame(0x01, 0x35, 0x00, Bytes(4, 0), SCMD_CHECK_CRC16)).substr(0, 26),
              "01 35 00 04 00 00 00 00 00");
}

// Message and file path are compared as literals, so rewording the error or moving the source file
// breaks this test.
TEST(ScmdFrame, IllegalCheckModeIsAnInternalError) {
    try {
        makeScmdFrame(0x01, 0x33, 0, Bytes(4, 0), 2);
        FAIL();
    } catch (const corvane::detail::SeriousError& e) {
        EXPECT_EQ(e.message, "illegal value.");
        EXPECT_EQ(e.file, "blecom/src/scmd.cpp");
    }
}

// The passcode travels low byte first as the four data bytes: 0x00123456 becomes 56 34 12 00. The
// two commands also differ in whether a busy status is set from the start.
TEST(ScmdFrame, AuthCommandCarriesThePasscode) {
    Kobalin::CmdBleAuth auth(0x00123456);
    const Bytes f = auth.createFrame(FRAME_FIRST);
    EXPECT_EQ(hexOf(Bytes(f.begin(), f.end() - 2)), "01 76 00 04 00 56 34 12 00");
    EXPECT_EQ(auth.busyStatus(), 0);
    Omvik::CmdBleAuth reauth(1);
    EXPECT_EQ(reauth.busyStatus(), SCMD_BUSY);
}

// Folds the outcome into one number: a context code wins over the result type, which is negated to
// keep the two apart. Exceptions other than ExecResult pass through and fail the test.
int failureCode(Scmd& cmd, const Bytes& response) {
    try {
        cmd.parseFrame(FRAME_FIRST, response);
        return 0;
    } catch (const ExecResult& r) {
        return r.codes.empty() ? -r.type : r.codes.front();
    }
}

// The third byte is the status, and 0x13 means busy just for a command whose busy status is set to
// it; otherwise it is refused with 201 like 0x09. The check bytes 12 34 do not match their frame
// (its CRC is 9D E5) and still parse, because comparing them is left to DoVerifyParse.
TEST(ScmdParse, LengthStatusAndBusyChecks) {
    struct Case {
        const char* response;
        uint8_t busy;
        int expected;  // 0 ok, a context code, or minus the result type
    };
    const Case cases[] = {
        {"01 33 06 00", 0, 203},                          // 4 bytes: no length field
        {"01 33 06 00 00", 0, 0},                         // length 0, no check field: empty data
        {"01 33 06 02 00 AA", 0, 203},                    // announces 2, carries 1
        {"01 33 06 FF FF AA BB CC DD EE FF 00", 0, 203},  // a huge length is never trusted
        {"01 33 06 02 00 AA BB 12 34", 0, 0},
        {"01 33 13 00 00 00 00", 0x13, -Busy},
        {"01 33 13 00 00 00 00", 0, 201},
        {"01 33 09 00 00 00 00", 0x13, 201},
        {"01 33", 0, 203},
    };
    for (const Case& c : cases) {
        Scmd cmd(0x33, 0);
        cmd.setBusyStatus(c.busy);
        EXPECT_EQ(failureCode(cmd, fromHex(c.response)), c.expected) << c.response;
    }
    Scmd ok(0x33, 0);
    ok.parseFrame(FRAME_FIRST, fromHex("01 33 06 02 00 AA BB 12 34"));
    EXPECT_EQ(ok.rxData(), fromHex("AA BB"));
    EXPECT_EQ(ok.rxFrame().size(), 9u);
    EXPECT_TRUE(ok.isAck());
    Scmd empty(0x33, 0);
    empty.parseFrame(FRAME_FIRST, fromHex("01 33 06 00 00"));
    EXPECT_TRUE(empty.rxData().empty());
}

// A damaged check field throws, while a reply to another command returns false. The 0x34 frame has
// a wrong check field too, so the command is compared first.
TEST(ScmdParse, CheckFieldVerifierOfTheStreamReader) {
    Scmd cmd(0x33, 0);
    cmd.createFrame(FRAME_FIRST);
    Bytes good = makeScmdFrame(0x01, 0x33, 0x06, fromHex("01 02"), SCMD_CHECK_CRC16);
    EXPECT_TRUE(cmd.DoVerifyParse(FRAME_FIRST, good));
    good.back() ^= 1;
    EXPECT_THROW(cmd.DoVerifyParse(FRAME_FIRST, good), ExecResult);
    EXPECT_FALSE(cmd.DoVerifyParse(FRAME_FIRST, fromHex("01 34 06 00 00 00 00")));
}

// Seeking drops bytes until 01 is followed by the command. A lone 01 at the end stays, since the
// command byte may still arrive. Extraction needs 5 + 2 + 2 = 9 bytes here: with eight the queue
// is left untouched, and with ten the surplus 0x55 remains for the next frame.
TEST(ScmdStream, SeekHeadAndExtractFrame) {
    struct SeekCase { const char* queue; const char* left; };
    const SeekCase seeks[] = {{"05 01 09 01 40", "01 40"}, {"01 09 01", "01"}, {"05 06", ""}, {"", ""}};
    for (const SeekCase& c : seeks) {
        Scmd cmd(0x40, 0);
        const Bytes in = fromHex(c.queue);
        ByteQueue q(in.begin(), in.end());
        cmd.DoSeekFrameHead(q);
        EXPECT_EQ(hexOf(Bytes(q.begin(), q.end())), c.left) << c.queue;
    }
    Scmd cmd(0x40, 0);
    const Bytes nine = fromHex("01 40 00 02 00 AA BB C1 C2");
    ByteQueue q(nine.begin(), nine.end());
    ByteQueue eight(nine.begin(), nine.end() - 1);
    Bytes frame;
    EXPECT_FALSE(cmd.DoExtractFrame(eight, frame));
    EXPECT_EQ(eight.size(), 8u);
    q.push_back(0x55);
    EXPECT_TRUE(cmd.DoExtractFrame(q, frame));
    EXPECT_EQ(frame, nine);
    EXPECT_EQ(q.size(), 1u);
}

// Sizes build on each other: 4 code bytes + the 11-byte frame = 0x0F of data, 5 + 15 + 2 = 22 for
// the envelope, and 2 more for the sum give 24, the 0x18 in the header packet. Data packets are 20
// bytes, a 4-byte index and 16 of message, so the second carries the last 8 and is padded with
// zeros.
TEST(OlderLink, EnvelopeAndPackets) {
    const Bytes frame = fromHex("01 33 00 04 00 00 00 00 00 63 2B");
    const Bytes envelope = BleDevice1::wrapFrame(frame, 0);
    ASSERT_EQ(envelope.size(), 22u);
    EXPECT_EQ(hexOf(Bytes(envelope.begin(), envelope.begin() + 9)), "01 9F 00 0F 00 00 00 00 00");
    EXPECT_EQ(Bytes(envelope.begin() + 9, envelope.end() - 2), frame);
    // The envelope is itself a frame of command 0x9F: its CRC is the frame rule's.
    EXPECT_EQ(envelope, makeScmdFrame(0x01, 0x9F, 0x00, Bytes(envelope.begin() + 5, envelope.end() - 2),
                                      SCMD_CHECK_CRC16));
    const Bytes message = BleDevice1::makeMessage(frame, 0);
    ASSERT_EQ(message.size(), 24u);
    EXPECT_EQ(qx::bytes::le16(&message[22]), calcSum16(envelope.data(), envelope.size()));

    EXPECT_EQ(hexOf(BleDevice1::headerPacket(message.size())),
              "01 01 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    const Bytes p0 = BleDevice1::dataPacket(message, 0);
    const Bytes p1 = BleDevice1::dataPacket(message, 1);
    EXPECT_EQ(hexOf(Bytes(p0.begin(), p0.begin() + 4)), "00 00 00 00");
    EXPECT_EQ(Bytes(p0.begin() + 4, p0.end()), Bytes(message.begin(), message.begin() + 16));
    EXPECT_EQ(hexOf(Bytes(p1.begin(), p1.begin() + 4)), "01 00 00 00");
    EXPECT_EQ(Bytes(p1.begin() + 4, p1.begin() + 12), Bytes(message.begin() + 16, message.end()));
    EXPECT_EQ(Bytes(p1.begin() + 12, p1.end()), Bytes(8, 0));

    const Bytes withCode = BleDevice1::wrapFrame(frame, 0x00123456);
    EXPECT_EQ(hexOf(Bytes(withCode.begin(), withCode.begin() + 9)), "01 9F 00 0F 00 56 34 12 00");
}

// The total is the announced length plus 5 header and 2 check bytes: 15 + 7 = 22. In 16 bits,
// 0xFFFA + 7 would wrap to 1. Fewer than five bytes, or another command than the request's,
// throws.
TEST(NewerLink, ExpectedLengthFromTheFirstBytes) {
    const Bytes request = fromHex("01 33 00 04 00 00 00 00 00 63 2B");
    EXPECT_EQ(BleDevice2::expectedLength(fromHex("01 33 06 0F 00"), request), 22u);
    // 32 bits: a length field near 0xFFFF gives a long frame, not a few bytes.
    EXPECT_EQ(BleDevice2::expectedLength(fromHex("01 33 06 FA FF"), request), 0xFFFAu + 7);
    EXPECT_THROW(BleDevice2::expectedLength(fromHex("01 33 06"), request), corvane::detail::SeriousError);
    EXPECT_THROW(BleDevice2::expectedLength(fromHex("01 34 06 00 00"), request), corvane::detail::SeriousError);
}

// The refused codes sit directly beside accepted ones, so a range that grows by one is caught.
TEST(LinkChoice, ModelCodesSelectTheLinkVariant) {
    struct Case { int code; int kind; };  // 0 none, 1 older, 2 newer
    const Case cases[] = {{21, 0}, {22, 1}, {24, 1}, {25, 0}, {26, 2}, {35, 2}, {36, 0}, {43, 2}, {44, 2},
                          {45, 0}, {64, 2}, {66, 2}, {67, 0}, {85, 2}, {87, 2}, {88, 0}, {257, 2}, {259, 2},
                          {260, 0}};
    for (const Case& c : cases) {
        auto link = makeLinkForModel(c.code, 1, 2, u"x");
        // A null link means the model is refused, and a link that is not a BleDevice1 counts as
        // the newer kind.
        const int kind = !link ? 0 : dynamic_cast<BleDevice1*>(link.get()) ? 1 : 2;
        EXPECT_EQ(kind, c.kind) << c.code;
    }
}

}  // namespace
