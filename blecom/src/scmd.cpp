/*
 * Builds the request frames of one logger command and takes its reply frames apart. createFrame
 * keeps the request it built, because DoVerifyParse matches a reply against its start and command
 * bytes. For incoming bytes, DoSeekFrameHead drops what cannot begin a reply, DoExtractFrame cuts
 * out a complete frame, DoVerifyParse decides whether it answers this command, and parseFrame
 * checks status and length and stores the data. A foreign start or command byte gives false; a
 * wrong CRC, status or length is thrown as an ExecResult.
 */
#include "blecom/src/scmd.h"

#include "blecom/common/serious_error.h"
#include "blecom/src/crc.h"
#include "blecom/src/results.h"
#include "platform/bytes/bytes.h"

namespace corvane::com {

namespace {

constexpr size_t kHeadSize = 5;   // start, cmd, sub/status, length
constexpr size_t kCheckSize = 2;

}  // namespace

Bytes makeScmdFrame(uint8_t start, uint8_t cmd, uint8_t sub, const Bytes& data, uint32_t checkMode) {
    if (checkMode != SCMD_CHECK_SUM && checkMode != SCMD_CHECK_CRC16) QX_THROW_SERIOUS("illegal value.");
    Bytes f(data.size() + kHeadSize + kCheckSize, 0);
    f[0] = start;
    f[1] = cmd;
    f[2] = sub;
    qx::bytes::putLe16(&f[3], uint16_t(data.size()));
    std::copy(data.begin(), data.end(), f.begin() + kHeadSize);
    // The check field covers the bytes before it. With 4 data bytes the frame is 11 long, body is
    // 9, and the check takes bytes 9 and 10.
    const size_t body = f.size() - kCheckSize;
    if (checkMode == SCMD_CHECK_CRC16) qx::bytes::putBe16(&f[body], calcCrc16(f.data(), body));
    else qx::bytes::putLe16(&f[body], calcSum16(f.data(), body));
    return f;
}

Scmd::Scmd(uint8_t cmd, uint8_t sub) : m_cmd(cmd), m_sub(sub) {}

void Scmd::reset() {
    m_txFrame.clear();
    m_rxFrame.clear();
    m_rxData.clear();
}

Bytes Scmd::createFrame(int mode) {
    const Bytes data = DoCreateData(mode);
    m_txFrame = makeScmdFrame(getStartCode(), getCmd(), getSub(), data, m_checkMode);
    return m_txFrame;
}

void Scmd::parseFrame(int mode, const Bytes& received) {
    // Stored before the checks, so isAck() and rxFrame() show a refused reply too; m_rxData keeps
    // its former content when a check throws.
    m_rxFrame = received;
    DoVerifyParseFrameCmd2(mode, received);
    if (received.size() < kHeadSize) throw ExecResult::communicationError("Scmd::GetDataLength", 203);
    // A length of 10 needs at least 15 received bytes; with 12 the test below throws.
    const size_t length = qx::bytes::le16(&received[3]);
    // The length field comes from the logger: data it announces but did not send
    // are a failed response, never read.
    if (received.size() < kHeadSize + length) throw ExecResult::communicationError("Scmd::GetDataLength", 203);
    m_rxData.assign(received.begin() + kHeadSize, received.begin() + long(kHeadSize + length));
}

bool Scmd::isAck() { return m_rxFrame.size() >= 3 && m_rxFrame[2] == SCMD_ACK; }

void Scmd::DoSeekFrameHead(ByteQueue& q) {
    while (!q.empty()) {
        if (q[0] != getStartCode()) {
            q.pop_front();
        } else if (q.size() == 1 || q[1] == getCmd()) {
            // A lone start byte stays queued, since its command byte may come with the next
            // notification.
            return;
        } else {
            q.pop_front();
            q.pop_front();
        }
    }
}

bool Scmd::DoVerifyParse(int mode, const Bytes& frame) {
    if (frame.empty() || m_txFrame.empty() || frame[0] != m_txFrame[0]) return false;
    if (!DoVerifyParseFrameCmd(mode, frame)) return false;
    DoVerifyParseValidateValue(mode, frame);
    return true;
}

bool Scmd::DoVerifyParseFrameCmd(int, const Bytes& frame) {
    return frame.size() >= 2 && m_txFrame.size() >= 2 && frame[1] == m_txFrame[1];
}

void Scmd::DoVerifyParseFrameCmd2(int, const Bytes& frame) {
    // A frame too short to carry a status is left to the length check.
    if (frame.size() < 3) return;
    // Tested before the ACK check, which would report a busy logger as a plain communication
    // error. A busy status of 0 turns this test off.
    if (m_busyStatus != 0 && frame[2] == m_busyStatus) throw ExecResult::busy();
    if (frame[2] != SCMD_ACK) throw ExecResult::communicationError("Scmd::DoVerifyParseFrameCmd2", 201);
}

void Scmd::DoVerifyParseValidateValue(int, const Bytes& frame) {
    if (m_checkMode != SCMD_CHECK_CRC16) return;
    if (frame.size() < kCheckSize) throw ExecResult::communicationError("Scmd::DoVerifyParseValidateValue", 202);
    const size_t body = frame.size() - kCheckSize;
    if (calcCrc16(frame.data(), body) != qx::bytes::be16(&frame[body]))
        throw ExecResult::communicationError("Scmd::DoVerifyParseValidateValue", 202);
}

bool Scmd::DoExtractFrame(ByteQueue& q, Bytes& frame) {
    // The smallest frame has 7 bytes, 5 of head and 2 of check, so q[3] and q[4] exist once this
    // test passes. On false the queue is left as it is and later bytes can complete the frame.
    if (q.size() <= 6 || (q[0] != 0x01 && q[0] != 0x02)) return false;
    const size_t total = size_t(q[3] | (q[4] << 8)) + kHeadSize + kCheckSize;
    if (q.size() < total) return false;
    frame.assign(q.begin(), q.begin() + long(total));
    q.erase(q.begin(), q.begin() + long(total));
    return true;
}

// The default request carries four zero bytes; a command with parameters overrides this.
Bytes Scmd::DoCreateData(int) { return Bytes(4, 0); }

}  // namespace corvane::com
