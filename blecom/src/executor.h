#pragma once
// Running commands on a logger: the executor of one serial number binds its
// link, runs one exchange at a time with the overall deadline and the cancel
// request, and the helpers below give every command export its pattern:
//
//   auto model = checkModel(serial, {29, 30, 31, 85, 86, 87});  // -205 otherwise
//   stuff::verifyArgTimeout(seconds);
//   auto session = getReadyExecutor(serial);   // reconnects, re-authenticates
//   Omvik::CmdXxx cmd(...);
//   runCommand(*session, cmd, seconds, 3350);  // throws the mapped failure
//   ... decode cmd's results ...
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "blecom/src/ble_device.h"
#include "blecom/src/results.h"
#include "blecom/src/scmd.h"

namespace corvane::com {

class Executor {
public:
    virtual ~Executor() = default;
    virtual bool isConnected() = 0;
    virtual void disconnect() = 0;
    virtual void transact(const Bytes& frame, uint64_t responseTimeoutMs) = 0;
    virtual Bytes readBuffer(size_t count) = 0;
    virtual void receive(int mode, Scmd& command) = 0;
    virtual void begin(Scmd& command, uint64_t timeoutMs) = 0;
    virtual void checkTimeout() = 0;
    virtual void checkCancel(Scmd& command) = 0;
    virtual Bytes padFrame(const Bytes& frame) = 0;
};

class ExecutorBleDevice1 : public Executor {
public:
    ExecutorBleDevice1() = default;
    ~ExecutorBleDevice1() override;

    bool isConnected() override;
    void disconnect() override;
    void transact(const Bytes& frame, uint64_t responseTimeoutMs) override;
    Bytes readBuffer(size_t count) override;
    void receive(int mode, Scmd& command) override;
    void begin(Scmd& command, uint64_t timeoutMs) override;
    void checkTimeout() override;
    void checkCancel(Scmd& command) override;
    Bytes padFrame(const Bytes& frame) override;

    // One whole exchange; never throws.
    ExecResult execute(Scmd& command, uint64_t timeoutMs);
    ExecResult connect(const std::shared_ptr<BleDeviceCorvane>& device, int extraAttempts);
    ExecResult sendBreak();

    // Set from any thread; the running exchange ends at its next check.
    void requestCancel() { m_cancel.store(true); }
    void clearCancel() { m_cancel.store(false); }
    bool cancelRequested() const { return m_cancel.load(); }
    const std::shared_ptr<BleDeviceCorvane>& device() const { return m_device; }

    // Held by every export for the whole of its work on this logger, and by
    // open and close, so a close never pulls the link from under an exchange.
    std::mutex& operationMutex() { return m_operation; }

private:
    std::atomic<bool> m_cancel{false};
    uint8_t m_pad = 0;
    uint64_t m_deadline = 0;  // steady milliseconds; 0 = none
    std::shared_ptr<BleDeviceCorvane> m_device;
    Bytes m_receive;
    std::mutex m_operation;
};

// An executor with its operation lock held.
struct ExecutorSession {
    std::shared_ptr<ExecutorBleDevice1> executor;
    std::unique_lock<std::mutex> lock;
    ExecutorBleDevice1* operator->() const { return executor.get(); }
    ExecutorBleDevice1& operator*() const { return *executor; }
};

// Stage codes of the connection steps.
enum : int {
    STAGE_OPEN_CONNECT = 4850,
    STAGE_OPEN_BREAK = 4851,
    STAGE_OPEN_AUTH = 4852,
    STAGE_RECONNECT = 4853,
    STAGE_REAUTH = 4854,
    STAGE_SEND_BREAK = 4855,
};

// Context codes of the executor and the link.
enum : int {
    CODE_NO_DEVICE = 5100,
    CODE_NOT_READY = 5101,
    CODE_BREAK_NO_DEVICE = 5105,
    CODE_BREAK_DOWN = 5106,
    CODE_REFUSED = 5110,
    CODE_TRANSFER_FAILED = 5111,
    CODE_OTHER_EXCEPTION = 9999,
};

// Success: nothing; a CommunicationError: one carrying only the stage code;
// anything else: the result itself.
void throwIfFailed(const ExecResult& result, int stage);

// The model code of the serial when it is one of the accepted ones; else throws -205.
int checkModel(uint32_t serial, std::initializer_list<int> accepted);

// The serial's executor, locked, connected and authenticated: reconnects and
// re-authenticates with the stored passcode when the link dropped. -201 for a
// serial no search has reported.
ExecutorSession getReadyExecutor(uint32_t serial);

// One exchange with the export's time-out; a refusal becomes "SCMD_NO_ACK" with
// the logger's status and the stage code.
void runCommand(ExecutorBleDevice1& executor, Scmd& command, uint32_t seconds, int stage);

// What is left of an export's time-out for a later exchange (0 stays 0, at least 1).
uint32_t remainingSeconds(uint32_t seconds, uint64_t startTickMs);

// Bodies of the connection exports.
void openDevice(uint32_t serial, uint32_t passcode);
void closeDevice(uint32_t serial);
bool isDeviceOpen(uint32_t serial);
void cancelDevice(uint32_t serial);

uint64_t tickMs();

}  // namespace corvane::com
