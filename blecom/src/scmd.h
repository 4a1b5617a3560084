/*
 * Splits a command into the interface an executor drives and a base class with the common frame
 * handling. createFrame, parseFrame and DoVerifyParse work through the virtual Do steps and
 * getters, so a derived command overrides a step to change its data or checks and inherits the
 * rest. createFrame must run before DoVerifyParse, which compares a reply with the stored request;
 * reset empties the stored frames and data. The mode argument tells which frame of the exchange a
 * call is about, and the base class merely passes it on or ignores it.
 */
#pragma once
// The command object: one logger command builds its request frames and reads its
// responses; the executor carries them and knows nothing of their contents.
#include <cstdint>
#include <deque>
#include <vector>

namespace corvane::com {

inline constexpr uint8_t SCMD_SOH = 0x01;

// Status byte at index 2 of a reply, the place that holds sub in a request.
// ExecResult::toReturnCode compares against the same numbers for recording, refused and NAK.
enum ScmdStatus : uint8_t {
    SCMD_ACK = 0x06,
    SCMD_RECORDING = 0x09,
    SCMD_REFUSED = 0x0F,
    SCMD_BUSY = 0x13,
    SCMD_NAK = 0x15,
};

// Which request frame of an exchange: the first, a continuation, an abort.
enum FrameMode : int { FRAME_FIRST = 0, FRAME_NEXT = 1, FRAME_ABORT = 2 };

enum ScmdCheckMode : uint32_t { SCMD_CHECK_SUM = 0, SCMD_CHECK_CRC16 = 1 };

using Bytes = std::vector<uint8_t>;
using ByteQueue = std::deque<uint8_t>;

// start, cmd, sub, 16-bit length (low byte first), data, check field. Check
// mode 1: CRC-16 high byte first; mode 0: byte sum low byte first; any other
// mode is an internal error (SeriousError "illegal value.").
Bytes makeScmdFrame(uint8_t start, uint8_t cmd, uint8_t sub, const Bytes& data, uint32_t checkMode);

class Icmd {
public:
    virtual ~Icmd() = default;
    virtual void preExecute() = 0;
    virtual void reset() = 0;
    virtual void postExecute() = 0;
    virtual Bytes createFrame(int mode) = 0;
    virtual void parseFrame(int mode, const Bytes& received) = 0;
    virtual bool canAbort() = 0;
    virtual bool hasNextFrame(int mode) = 0;
    virtual uint32_t getFrameInterval(int mode) = 0;
    virtual uint32_t getResponseTimeout(int mode) = 0;
    virtual bool isAck() = 0;
    virtual uint8_t getStartCode() = 0;
    virtual uint8_t getCmd() = 0;
    virtual uint8_t getSub() = 0;
    virtual void DoSeekFrameHead(ByteQueue& queue) = 0;
    // False means the frame does not answer this command; an answer that fails its check is
    // reported by an exception instead.
    virtual bool DoVerifyParse(int mode, const Bytes& frame) = 0;
    virtual bool DoVerifyParseFrameCmd(int mode, const Bytes& frame) = 0;
    virtual void DoVerifyParseFrameCmd2(int mode, const Bytes& frame) = 0;
    virtual void DoVerifyParseValidateValue(int mode, const Bytes& frame) = 0;
    virtual bool DoExtractFrame(ByteQueue& queue, Bytes& frame) = 0;
    virtual Bytes DoCreateData(int mode) = 0;
};

class Scmd : public Icmd {
public:
    // In milliseconds. The member behind it has 16 bits, so setResponseTimeout takes at most
    // 65535, about 65 seconds.
    static constexpr uint16_t kDefaultResponseTimeoutMs = 3000;
    static constexpr uint32_t kFrameIntervalMs = 50;

    Scmd(uint8_t cmd, uint8_t sub);

    void preExecute() override {}
    void reset() override;
    void postExecute() override {}
    Bytes createFrame(int mode) override;
    void parseFrame(int mode, const Bytes& received) override;
    bool canAbort() override { return false; }
    // One request and one reply by default; a command that continues over several frames overrides
    // this.
    bool hasNextFrame(int) override { return false; }
    uint32_t getFrameInterval(int) override { return kFrameIntervalMs; }
    uint32_t getResponseTimeout(int) override { return m_responseTimeout; }
    bool isAck() override;
    uint8_t getStartCode() override { return m_startCode; }
    uint8_t getCmd() override { return m_cmd; }
    uint8_t getSub() override { return m_sub; }
    void DoSeekFrameHead(ByteQueue& queue) override;
    bool DoVerifyParse(int mode, const Bytes& frame) override;
    bool DoVerifyParseFrameCmd(int mode, const Bytes& frame) override;
    void DoVerifyParseFrameCmd2(int mode, const Bytes& frame) override;
    void DoVerifyParseValidateValue(int mode, const Bytes& frame) override;
    // Returns false and changes neither argument until the queue holds a whole frame.
    bool DoExtractFrame(ByteQueue& queue, Bytes& frame) override;
    Bytes DoCreateData(int mode) override;

    bool preExecuteFlag() const { return m_preExecute != 0; }
    // These references point into the object: a later createFrame, parseFrame or reset changes
    // what they show.
    const Bytes& txFrame() const { return m_txFrame; }
    const Bytes& rxFrame() const { return m_rxFrame; }
    const Bytes& rxData() const { return m_rxData; }
    uint8_t busyStatus() const { return m_busyStatus; }
    // Sets the status that parseFrame reports as busy instead of as a communication error; 0 means
    // there is none.
    void setBusyStatus(uint8_t s) { m_busyStatus = s; }
    void setResponseTimeout(uint16_t ms) { m_responseTimeout = ms; }
    // A value outside ScmdCheckMode is taken here without complaint and raises the SeriousError in
    // the next createFrame.
    void setCheckMode(uint32_t mode) { m_checkMode = mode; }

protected:
    uint8_t m_preExecute = 1;
    uint8_t m_startCode = SCMD_SOH;
    uint8_t m_cmd;
    uint8_t m_sub;
    uint32_t m_checkMode = SCMD_CHECK_CRC16;
    // Empty until createFrame runs and again after reset; while it is empty, DoVerifyParse answers
    // false.
    Bytes m_txFrame;
    // The whole last reply, kept even when its checks fail, while m_rxData holds the data part of
    // the last accepted one.
    Bytes m_rxFrame;
    Bytes m_rxData;
    uint16_t m_responseTimeout = kDefaultResponseTimeoutMs;
    uint8_t m_busyStatus = 0;
};

}  // namespace corvane::com
