#pragma once
// Passcode authentication (Bluetooth only): command 0x76, the passcode as data.
#include <cstdint>

#include "blecom/src/scmd.h"

namespace corvane::com {

inline constexpr uint8_t kCmdBleAuth = 0x76;

namespace Kobalin {

// The first authentication of an open: any answer is taken, and a status other
// than acknowledge means the passcode was refused.
class CmdBleAuth : public Scmd {
public:
    explicit CmdBleAuth(uint32_t passcode);
    ~CmdBleAuth() override = default;
    void postExecute() override;
    bool isAck() override { return !m_rxFrame.empty(); }
    void DoVerifyParseFrameCmd2(int mode, const Bytes& frame) override;
    Bytes DoCreateData(int mode) override;

    uint32_t passcode() const { return m_passcode; }

protected:
    uint32_t m_passcode;
};

}  // namespace Kobalin

namespace Omvik {

// The re-authentication before a command after the link dropped: a busy logger
// says so.
class CmdBleAuth : public Kobalin::CmdBleAuth {
public:
    explicit CmdBleAuth(uint32_t passcode);
    void DoVerifyParseFrameCmd2(int mode, const Bytes& frame) override;
};

}  // namespace Omvik

// Overall time-out of either authentication exchange.
inline constexpr uint64_t kAuthTimeoutMs = 5000;

}  // namespace corvane::com
