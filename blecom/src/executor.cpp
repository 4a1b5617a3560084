/*
 * Runs commands on a logger's link, one exchange at a time per executor. execute() turns a Scmd
 * into frames, hands each one to the device, lets the command parse the reply and converts
 * whatever is thrown into an ExecResult; the free functions turn failed results back into
 * exceptions for the export bodies. getReadyExecutor, openDevice and closeDevice take the
 * operation mutex, while cancelDevice and isDeviceOpen do not, so both can act during a running
 * exchange. The cancel flag is looked at between the steps of an exchange.
 */
#include "blecom/src/executor.h"

#include <algorithm>

#include "blecom/common/model_names.h"
#include "blecom/src/auth_commands.h"
#include "blecom/src/registry.h"
#include "platform/ble/ble.h"
#include "platform/time/time.h"

namespace corvane::com {

namespace {

constexpr int64_t kBreakPauseMs = 50;
constexpr int64_t kAuthPauseMs = 60;  // after the break, before the passcode
constexpr size_t kPadBlock = 64;

}  // namespace

// The clock is steady, so setting the system time does not move a running deadline.
uint64_t tickMs() { return uint64_t(qx::time::clock().steadyMillis()); }

ExecutorBleDevice1::~ExecutorBleDevice1() { disconnect(); }

bool ExecutorBleDevice1::isConnected() { return m_device && m_device->connectedAndReady(); }

void ExecutorBleDevice1::disconnect() {
    if (!m_device) return;
    m_device->close();
    m_device.reset();
}

void ExecutorBleDevice1::transact(const Bytes& frame, uint64_t responseTimeoutMs) {
    if (!m_device) throw ExecResult::disconnected();
    // The reply lands in m_receive. A refused transfer is reported as an authentication error, and
    // every other failure under the one code 5111.
    const int r = m_device->doTransfer(frame, m_receive, responseTimeoutMs, m_deadline);
    if (r == TRANSFER_DONE) return;
    if (r == TRANSFER_REFUSED) throw ExecResult::authError(CODE_REFUSED);
    throw ExecResult::communicationError({}, CODE_TRANSFER_FAILED);
}

Bytes ExecutorBleDevice1::readBuffer(size_t count) {
    // Fewer bytes than asked for come back when the buffer holds less: 10 wanted and 4 held gives
    // 4 and empties it.
    const size_t n = std::min(count, m_receive.size());
    Bytes out(m_receive.begin(), m_receive.begin() + long(n));
    m_receive.erase(m_receive.begin(), m_receive.begin() + long(n));
    return out;
}

void ExecutorBleDevice1::receive(int mode, Scmd& command) {
    // A cancel or a passed deadline wins over a reply that did arrive, which is then left
    // unparsed.
    checkCancel(command);
    checkTimeout();
    command.parseFrame(mode, m_receive);
}

void ExecutorBleDevice1::begin(Scmd& command, uint64_t timeoutMs) {
    // A cancel left from earlier does not end this exchange; a caller that must honour one looks
    // at cancelRequested before it calls execute.
    m_cancel.store(false);
    if (command.preExecuteFlag()) command.preExecute();
    // The time starts after preExecute, so that step is not counted. With timeoutMs 0 the deadline
    // is 0 and checkTimeout never throws.
    m_deadline = timeoutMs ? tickMs() + timeoutMs : 0;
    if (!isConnected()) throw ExecResult::disconnected();
    command.reset();
}

void ExecutorBleDevice1::checkTimeout() {
    if (m_deadline && tickMs() > m_deadline) throw ExecResult::timeout();
}

void ExecutorBleDevice1::checkCancel(Scmd&) {
    // No command of this library can abort, so no abort frame is ever sent.
    if (m_cancel.load()) throw ExecResult::cancel();
}

Bytes ExecutorBleDevice1::padFrame(const Bytes& frame) {
    Bytes f = frame;
    if (m_pad && !f.empty() && f.size() % kPadBlock == 0) f.push_back(0x00);
    return f;
}

ExecResult ExecutorBleDevice1::execute(Scmd& command, uint64_t timeoutMs) {
    try {
        begin(command, timeoutMs);
        transact(padFrame(command.createFrame(FRAME_FIRST)), command.getResponseTimeout(FRAME_FIRST));
        receive(FRAME_FIRST, command);
        // hasNextFrame is asked with the mode of the frame just answered: FRAME_FIRST once, then
        // FRAME_NEXT until the command has no more to send.
        for (int mode = FRAME_FIRST; command.hasNextFrame(mode); mode = FRAME_NEXT) {
            checkCancel(command);
            checkTimeout();
            qx::time::sleepMs(command.getFrameInterval(FRAME_NEXT));
            transact(padFrame(command.createFrame(FRAME_NEXT)), command.getResponseTimeout(FRAME_NEXT));
            receive(FRAME_NEXT, command);
        }
        command.postExecute();
        return ExecResult::success();
    } catch (const ExecResult& r) {
        return r;
    } catch (const ArgException& e) {
        return ExecResult::communicationError(e.m_name);
    } catch (const ComLibException& e) {
        return ExecResult::communicationError({}, e.m_code);
    } catch (...) {
        // Anything else, a thrown int included, becomes 9999, so no exception of the exchange gets
        // out.
        return ExecResult::communicationError({}, CODE_OTHER_EXCEPTION);
    }
}

ExecResult ExecutorBleDevice1::connect(const std::shared_ptr<BleDeviceCorvane>& device, int extraAttempts) {
    if (!device) return ExecResult::connectionError(CODE_NO_DEVICE);
    // The device is bound before its link is up, so a failed connect leaves m_device set;
    // getReadyExecutor lets it go through disconnect. extraAttempts 0 means one round.
    m_device = device;
    for (int round = 0; round <= extraAttempts; ++round) {
        if (!device->systemDevice()) device->setSystemDevice(qx::ble::backend().deviceFromAddress(device->address()));
        if (device->systemDevice()) {
            auto svc = device->service();
            // The objects of a connection that dropped are gone on some systems:
            // let go of them and look the service up again.
            if (svc && !svc->valid()) {
                device->doClose();
                svc->close();
                device->setService(nullptr);
                svc.reset();
            }
            if (!svc) {
                svc = device->getService();
                device->setService(svc);
            }
            if (svc) device->doOpen();
        }
        if (device->connectedAndReady()) return ExecResult::success();
    }
    return ExecResult::connectionError(CODE_NOT_READY);
}

ExecResult ExecutorBleDevice1::sendBreak() {
    if (!m_device) return ExecResult::communicationError({}, CODE_BREAK_NO_DEVICE);
    if (!m_device->connectedAndReady()) return ExecResult::disconnected(CODE_BREAK_DOWN);
    m_device->doSendBreak();
    qx::time::sleepMs(kBreakPauseMs);
    return ExecResult::success();
}

void throwIfFailed(const ExecResult& result, int stage) {
    if (result.ok()) return;
    if (result.type == CommunicationError) throw ExecResult::communicationError({}, stage);
    throw result;
}

int checkModel(uint32_t serial, std::initializer_list<int> accepted) {
    const int code = modelCodeFromSerial(serial);
    if (std::find(accepted.begin(), accepted.end(), code) == accepted.end()) throw int(NOT_SUPPORTED);
    return code;
}

namespace {

std::shared_ptr<ComInfoBle> foundOrThrow(uint32_t serial) {
    auto entry = findFoundDevice(serial);
    if (!entry) throw int(PERIPHERAL_NOT_FOUND);
    return entry;
}

}  // namespace

ExecutorSession getReadyExecutor(uint32_t serial) {
    auto entry = foundOrThrow(serial);
    // The lock is declared after the executor pointer and so is destroyed first: the mutex is
    // released before the executor that owns it can go. An exception below releases it the same
    // way.
    ExecutorSession s{getExecutor(serial), {}};
    s.lock = std::unique_lock(s->operationMutex());
    if (!s->isConnected()) {
        try {
            throwIfFailed(s->connect(entry->device(), 0), STAGE_RECONNECT);
            // begin clears the cancel flag, so a cancel that arrived during the connect has to be
            // seen before execute is called.
            if (s->cancelRequested()) throw ExecResult::cancel();
            Omvik::CmdBleAuth auth(entry->device()->passcode());
            throwIfFailed(s->execute(auth, kAuthTimeoutMs), STAGE_REAUTH);
            if (s->cancelRequested()) throw ExecResult::cancel();
        } catch (...) {
            // A link left connected without its passcode would carry the next
            // command unauthenticated: let it go, so the next one starts over.
            s->disconnect();
            throw;
        }
    }
    return s;
}

void runCommand(ExecutorBleDevice1& executor, Scmd& command, uint32_t seconds, int stage) {
    const ExecResult r = executor.execute(command, uint64_t(seconds) * 1000);
    if (r.ok()) return;
    const Bytes& rx = command.rxFrame();
    // The status is the third byte of the reply. A shorter reply cannot show a refusal, so the
    // result goes out as it is.
    if (r.type == CommunicationError && rx.size() >= 3 && rx[2] != SCMD_ACK)
        throw ExecResult::communicationError("SCMD_NO_ACK", rx[2], stage);
    throw r;
}

uint32_t remainingSeconds(uint32_t seconds, uint64_t startTickMs) {
    if (seconds == 0) return 0;
    // With 10 seconds, a start at 1000 and now 4500, (10000 + 1000 - 4500) / 1000 leaves 6. Signed
    // arithmetic lets an overrun go negative, and the floor of 1 keeps it from becoming 0, which
    // means no deadline.
    const int64_t left = (int64_t(seconds) * 1000 + int64_t(startTickMs) - int64_t(tickMs())) / 1000;
    return uint32_t(std::max<int64_t>(left, 1));
}

void openDevice(uint32_t serial, uint32_t passcode) {
    auto entry = foundOrThrow(serial);
    auto executor = getExecutor(serial);
    std::lock_guard lock(executor->operationMutex());
    const auto& device = entry->device();
    if (executor->isConnected()) {
        // An open never succeeds on someone else's passcode: an equal one is
        // known good, another one is put to the logger.
        if (device->passcode() == passcode) return;
        Kobalin::CmdBleAuth auth(passcode);
        throwIfFailed(executor->execute(auth, kAuthTimeoutMs), STAGE_OPEN_AUTH);
        // Stored only once the logger has accepted it, since getReadyExecutor re-authenticates
        // with this value.
        device->setPasscode(passcode);
        return;
    }
    // A device whose link dropped may still be bound; it is closed before connecting afresh.
    executor->disconnect();
    throwIfFailed(executor->connect(device, 0), STAGE_OPEN_CONNECT);
    throwIfFailed(executor->sendBreak(), STAGE_OPEN_BREAK);
    // With the 50 ms inside sendBreak, at least 110 ms pass between the break and the passcode.
    qx::time::sleepMs(kAuthPauseMs);
    Kobalin::CmdBleAuth auth(passcode);
    throwIfFailed(executor->execute(auth, kAuthTimeoutMs), STAGE_OPEN_AUTH);
    device->setPasscode(passcode);
}

void closeDevice(uint32_t serial) {
    // Called only for its throw on an unknown serial.
    foundOrThrow(serial);
    auto executor = getExecutor(serial);
    // A running exchange ends at its next check instead of holding the close up.
    executor->requestCancel();
    std::lock_guard lock(executor->operationMutex());
    executor->disconnect();
    // Cleared while the lock is still held: a request left set would make the next reconnect in
    // getReadyExecutor throw a cancel.
    executor->clearCancel();
}

bool isDeviceOpen(uint32_t serial) {
    auto entry = findFoundDevice(serial);
    if (!entry) return false;
    try {
        return entry->device()->connectedAndReady();
    } catch (...) {
        // A link that cannot be asked counts as not open.
        return false;
    }
}

void cancelDevice(uint32_t serial) {
    foundOrThrow(serial);
    // Waiting for the mutex here would hold the request back until the exchange it is meant to end
    // was over.
    getExecutor(serial)->requestCancel();
}

}  // namespace corvane::com
