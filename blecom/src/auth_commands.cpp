/*
 * Builds the passcode command and judges its answer: the first form leaves the status to
 * postExecute, while the derived form already throws busy from the frame check.
 */
#include "blecom/src/auth_commands.h"

#include "blecom/src/results.h"
#include "platform/bytes/bytes.h"

namespace corvane::com {

namespace Kobalin {

CmdBleAuth::CmdBleAuth(uint32_t passcode) : Scmd(kCmdBleAuth, 0x00), m_passcode(passcode) {}

void CmdBleAuth::postExecute() {
    // The length is tested first because the status is byte 2; a shorter frame counts as refused.
    if (m_rxFrame.size() < 3 || m_rxFrame[2] != SCMD_ACK) throw ExecResult::authError();
}

void CmdBleAuth::DoVerifyParseFrameCmd2(int, const Bytes&) {}

Bytes CmdBleAuth::DoCreateData(int) {
    Bytes d;
    qx::bytes::appendLe32(d, m_passcode);
    return d;
}

}  // namespace Kobalin

namespace Omvik {

CmdBleAuth::CmdBleAuth(uint32_t passcode) : Kobalin::CmdBleAuth(passcode) { m_busyStatus = SCMD_BUSY; }

void CmdBleAuth::DoVerifyParseFrameCmd2(int, const Bytes& frame) {
    if (frame.size() >= 3 && frame[2] == m_busyStatus) throw ExecResult::busy();
}

}  // namespace Omvik
}  // namespace corvane::com
