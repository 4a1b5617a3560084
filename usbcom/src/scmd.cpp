/*
 * Builds request frames and judges replies, without doing any I/O. A request is made by
 * scmdRequest and completed by withCrc just before sending; the finished reply goes to
 * checkScmdReply, which returns the first failure it meets.
 */
#include "usbcom/src/scmd.h"

#include "platform/bytes/bytes.h"
#include "platform/bytes/crc16.h"
#include "usbcom/src/errors.h"

namespace qx::usbcom {

uint16_t crc16Xmodem(const uint8_t* p, size_t n) { return bytes::crc16Xmodem(p, n); }

std::vector<uint8_t> scmdRequest(uint8_t command, uint8_t sub, std::span<const uint8_t> data) {
    std::vector<uint8_t> f{SCMD_SOH, command, sub};
    // The length field is 16 bits wide, so data must not exceed 65535 bytes.
    bytes::appendLe16(f, uint16_t(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::vector<uint8_t> withCrc(std::span<const uint8_t> frame) {
    std::vector<uint8_t> f(frame.begin(), frame.end());
    bytes::appendBe16(f, crc16Xmodem(frame.data(), frame.size()));
    return f;
}

int scmdStatusResult(uint8_t status) {
    switch (status) {
    case SCMD_ACK: return 0;
    case SCMD_RECORDING: return USBCOM_ERR_RECORDING;
    case SCMD_REFUSED: return USBCOM_ERR_REFUSED;
    case SCMD_BUSY: return USBCOM_ERR_IN_PROGRESS;
    case SCMD_NAK: return USBCOM_ERR_NAK;
    default: return USBCOM_ERR_STATUS;
    }
}

int checkScmdReply(uint8_t sentCommand, std::span<const uint8_t> frame) {
    // Seven bytes make the smallest frame, one without data; the indexed reads below rely on this
    // check.
    if (frame.size() < kScmdHeadSize + kScmdCrcSize) return USBCOM_ERR_SOH;  // never a frame
    if (frame[0] != SCMD_SOH) return USBCOM_ERR_SOH;
    if (frame[1] != sentCommand) return USBCOM_ERR_COMMAND;
    // Status comes before the CRC, so a refusal is reported as such even if its CRC is also wrong.
    if (sentCommand != kScmdRecordedBlock) {
        if (int r = scmdStatusResult(frame[2]); r != 0) return r;
    }
    size_t body = frame.size() - kScmdCrcSize;
    if (crc16Xmodem(frame.data(), body) != bytes::be16(frame.data() + body)) return USBCOM_ERR_CRC;
    return 0;
}

}  // namespace qx::usbcom
