// The Scmd frame: check value, request bytes on the wire, and the reply check.
#include <gtest/gtest.h>

#include <string>

#include "platform/bytes/bytes.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/scmd.h"
#include "usbcom/tests/support/fakes.h"

using namespace qx::usbcom;
using qx::bytes::fromHex;
using qx::bytes::hex;

TEST(ScmdFrame, CrcIsXmodem) {
    const std::string check = "123456789";
    EXPECT_EQ(crc16Xmodem(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
    EXPECT_EQ(crc16Xmodem(nullptr, 0), 0x0000);
}

TEST(ScmdFrame, RequestsGoOutByteForByte) {
    struct Case {
        uint8_t cmd, sub;
        std::string data, wire;
    } cases[] = {
        // Device code query with four zero data bytes.
        {0x35, 0x00, "00 00 00 00", "01 35 00 04 00 00 00 00 00 E3 E0"},
        // Names read in the enumeration.
        {0x56, 0x00, "00 00 00 00", "01 56 00 04 00 00 00 00 00 A6 2D"},
        // Settings write session: opening and closing permission frames, no data.
        {0x50, 0x1B, "", "01 50 1B 00 00 6C F8"},
        {0x50, 0x00, "", "01 50 00 00 00 DF 6A"},
        // Block 2 of the settings memory.
        {0x6D, 0x02, "", "01 6D 02 00 00 A4 65"},
        // Six bytes at 0x0080: address low byte first, then the bytes.
        {0x6C, 0x1B, "80 00 01 02 03 04 05 06", "01 6C 1B 08 00 80 00 01 02 03 04 05 06 01 70"},
    };
    for (const auto& c : cases) {
        auto req = scmdRequest(c.cmd, c.sub, fromHex(c.data));
        EXPECT_EQ(hex(withCrc(req)), c.wire) << "command " << int(c.cmd);
    }
}

TEST(ScmdFrame, ReplyCheckOrderAndCodes) {
    using fakes::scmdReply;
    auto corrupt = [](std::vector<uint8_t> f, size_t at, uint8_t flip) {
        f[at] ^= flip;
        return f;
    };
    const std::vector<uint8_t> data{1, 2, 3};
    struct Case {
        const char* what;
        uint8_t sent;
        std::vector<uint8_t> frame;
        int expected;
    } cases[] = {
        {"ack", 0x35, scmdReply(0x35, 0x06, data), 0},
        {"empty ack", 0x35, scmdReply(0x35, 0x06, {}), 0},
        {"recording", 0x35, scmdReply(0x35, 0x09, data), USBCOM_ERR_RECORDING},
        {"refused", 0x35, scmdReply(0x35, 0x0F, data), USBCOM_ERR_REFUSED},
        {"busy", 0x35, scmdReply(0x35, 0x13, data), USBCOM_ERR_IN_PROGRESS},
        {"nak", 0x35, scmdReply(0x35, 0x15, data), USBCOM_ERR_NAK},
        {"unknown status", 0x35, scmdReply(0x35, 0x00, data), USBCOM_ERR_STATUS},
        {"block reply status unchecked", 0x41, scmdReply(0x41, 0x13, data), 0},
        {"block reply CRC still checked", 0x41, corrupt(scmdReply(0x41, 0x13, data), 5, 9), USBCOM_ERR_CRC},
        {"wrong command", 0x35, scmdReply(0x36, 0x06, data), USBCOM_ERR_COMMAND},
        {"bad start byte", 0x35, corrupt(scmdReply(0x35, 0x06, data), 0, 0x03), USBCOM_ERR_SOH},
        {"bad CRC", 0x35, corrupt(scmdReply(0x35, 0x06, data), 6, 0xEE), USBCOM_ERR_CRC},
        {"CRC low byte", 0x35, corrupt(scmdReply(0x35, 0x06, data), 9, 0xFF), USBCOM_ERR_CRC},
        // Start byte before command, command before status, status before CRC.
        {"start byte first", 0x35, corrupt(scmdReply(0x36, 0x15, data), 0, 0x01), USBCOM_ERR_SOH},
        {"command before status", 0x35, scmdReply(0x36, 0x15, data), USBCOM_ERR_COMMAND},
        {"status before CRC", 0x35, corrupt(scmdReply(0x35, 0x15, data), 6, 0xEE), USBCOM_ERR_NAK},
    };
    for (const auto& c : cases) EXPECT_EQ(checkScmdReply(c.sent, c.frame), c.expected) << c.what;
}
