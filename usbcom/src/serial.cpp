#include "usbcom/src/serial.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/bytes/bytes.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/scmd.h"
#include "usbcom/src/transport.h"

namespace qx::usbcom {
namespace {

// Transport results that the open step interprets.
constexpr int kPortBusy = -7;
constexpr int kPortAbsent = -4;
constexpr int kOpenRetries = 10;
constexpr int kPollMs = 100;

// Set while a COM port is being opened: an open re-entered from the pump (or
// started on another thread) waits in its pump loop instead.
std::atomic<bool> g_serialOpenGuard{false};

// The reply deadline: whole seconds as the logger's time-out is counted
// ("later than start + time-out" in seconds), measured on the steady clock so
// that a step of the wall clock neither cuts nor stretches it.
class Deadline {
public:
    explicit Deadline(unsigned timeoutSeconds) {
        auto& c = qx::time::clock();
        int64_t intoSecond = c.wallMillis() % 1000;
        end_ = c.steadyMillis() + (int64_t(timeoutSeconds) + 1) * 1000 - intoSecond;
    }
    bool passed() const { return qx::time::clock().steadyMillis() >= end_; }

private:
    int64_t end_;
};

void sendNul(int handle) {
    const uint8_t zero = 0;
    serialTransport().writeComm(handle, &zero, 1);
}

// Reads until frame holds `want` bytes; false when the deadline passed first.
bool readUntil(int handle, std::vector<uint8_t>& frame, size_t& have, size_t want, const Deadline& deadline) {
    while (have < want) {
        int n = serialTransport().readComm(handle, frame.data() + have, int(want - have));
        if (n > 0) {
            have += size_t(std::min<int>(n, int(want - have)));
            continue;
        }
        if (deadline.passed()) return false;
        qx::time::sleepMs(kPollMs);
    }
    return true;
}

// The whole exchange; on success replyData holds the reply's data.
int exchangeFrame(int handle, const uint8_t* request, size_t length, std::vector<uint8_t>& replyData,
                  unsigned timeoutSeconds, Secrecy secrecy) {
    if (length < kScmdHeadSize) return USBCOM_ERR_ARGUMENT;
    std::vector<uint8_t> out = withCrc({request, length});
    auto& t = serialTransport();
    if (t.flushComm(handle, 0) == 0) return USBCOM_ERR_FLUSH;
    if (t.writeComm(handle, out.data(), int(out.size())) < 0) {
        sendNul(handle);
        return USBCOM_ERR_SEND;
    }
    traceFrame(out.data(), out.size(), secrecy, request[1], request[2], bytes::le16(request + 3));
    Deadline deadline(timeoutSeconds);

    std::vector<uint8_t> frame(kScmdHeadSize);
    size_t have = 0;
    if (!readUntil(handle, frame, have, kScmdHeadSize, deadline)) {
        sendNul(handle);
        return USBCOM_ERR_TIMEOUT;
    }
    // A head that is no frame's head says nothing true about the length: waiting
    // for that many bytes would only turn -31 into a time-out.
    if (frame[0] != SCMD_SOH) {
        traceFrame(frame.data(), frame.size(), secrecy, frame[1], frame[2], 0);
        return USBCOM_ERR_SOH;
    }
    size_t dataLength = bytes::le16(frame.data() + 3);
    frame.resize(kScmdHeadSize + dataLength + kScmdCrcSize);
    if (!readUntil(handle, frame, have, frame.size(), deadline)) return USBCOM_ERR_TIMEOUT;
    traceFrame(frame.data(), frame.size(), secrecy, frame[1], frame[2], dataLength);

    if (int r = checkScmdReply(request[1], frame); r != 0) return r;
    replyData.assign(frame.begin() + kScmdHeadSize, frame.begin() + kScmdHeadSize + dataLength);
    return int(dataLength);
}

}  // namespace

int SerialOpen(int port, int* handle) {
    int retries = 0;
    for (;;) {
        qx::sync::pump();
        qx::time::sleepMs(10);
        bool expected = false;
        if (!g_serialOpenGuard.compare_exchange_strong(expected, true)) continue;
        int r = serialTransport().openComm(port, kSerialBufferSize, kSerialBufferSize, kSerialBitRate, handle);
        g_serialOpenGuard.store(false);
        if (r == kPortBusy) {
            if (++retries > kOpenRetries) return USBCOM_ERR_BUSY;
            continue;
        }
        if (r == kPortAbsent) return USBCOM_ERR_OPEN;
        return r;
    }
}

int SerialExchange(int handle, const uint8_t* request, size_t requestLength, uint8_t* reply, size_t replyCapacity,
                   unsigned timeoutSeconds, Secrecy secrecy) {
    std::vector<uint8_t> data;
    int r = exchangeFrame(handle, request, requestLength, data, timeoutSeconds, secrecy);
    if (r < 0) return r;
    size_t n = std::min(data.size(), replyCapacity);
    std::copy_n(data.begin(), n, reply);
    return int(n);
}

SerialPort SerialPort::open(int port) {
    int handle = -1;
    if (int r = SerialOpen(port, &handle); r != 0) fail(r);
    return SerialPort(handle);
}

SerialPort::SerialPort(SerialPort&& o) noexcept : handle_(o.handle_), open_(std::exchange(o.open_, false)) {}

SerialPort::~SerialPort() { close(); }

void SerialPort::close() {
    if (std::exchange(open_, false)) serialTransport().closeComm(handle_);
}

int SerialPort::exchange(uint8_t command, uint8_t sub, std::span<const uint8_t> data, std::span<uint8_t> reply,
                         unsigned timeoutSeconds, Secrecy secrecy) {
    std::fill(reply.begin(), reply.end(), uint8_t(0));
    std::vector<uint8_t> req = scmdRequest(command, sub, data);
    return check(SerialExchange(handle_, req.data(), req.size(), reply.data(), reply.size(), timeoutSeconds, secrecy));
}

std::vector<uint8_t> SerialPort::exchange(uint8_t command, uint8_t sub, std::span<const uint8_t> data,
                                          unsigned timeoutSeconds, Secrecy secrecy) {
    std::vector<uint8_t> req = scmdRequest(command, sub, data);
    std::vector<uint8_t> reply;
    check(exchangeFrame(handle_, req.data(), req.size(), reply, timeoutSeconds, secrecy));
    return reply;
}

SerialPort openSessionPort(uint32_t serial) {
    SessionPtr s = sessions().find(serial);
    int port = s ? s->comPort.load() : 0;
    if (port == 0) fail(USBCOM_ERR_NO_DEVICE);
    if (port < 0) fail(port);
    return SerialPort::open(port);
}

bool serialSettingsAreSecret(uint16_t address, size_t length) {
    // Blocks 2 to 4 hold the Wi-Fi sets with their credentials.
    size_t first = address, last = address + (length ? length - 1 : 0);
    return first <= 0x04FF && last >= 0x0200;
}

SettingsBlock readSettingsBlock(SerialPort& port, int block, unsigned timeoutSeconds) {
    SettingsBlock b{};
    Secrecy secrecy = serialSettingsAreSecret(uint16_t(block * 0x100), kSettingsBlockSize) ? Secrecy::Secret
                                                                                          : Secrecy::Open;
    port.exchange(kScmdSettingsRead, uint8_t(block), {}, b, timeoutSeconds, secrecy);
    return b;
}

int SerialBeginSettings(uint32_t serial, unsigned timeoutSeconds) {
    return runExport([&] {
        SerialPort port = openSessionPort(serial);
        uint8_t reply[1];
        port.exchange(kScmdPermission, kScmdPermissionOpen, {}, reply, timeoutSeconds);
        return 0;
    });
}

SerialSettingsWrite::SerialSettingsWrite(uint32_t serial, unsigned timeoutSeconds) : timeout_(timeoutSeconds) {
    check(SerialBeginSettings(serial, timeoutSeconds));
    try {
        port_.emplace(openSessionPort(serial));
    } catch (const ComError&) {
        // The logger's settings session is open: one more opening to close it, so
        // the logger is not left in it; the caller learns why nothing was written.
        runExport([&] {
            SerialPort port = openSessionPort(serial);
            uint8_t reply[1];
            port.exchange(kScmdPermission, kScmdPermissionClose, {}, reply, timeoutSeconds);
            return 0;
        });
        throw;
    }
}

SerialSettingsWrite::~SerialSettingsWrite() {
    if (!port_) return;
    uint8_t reply[1];
    std::vector<uint8_t> req = scmdRequest(kScmdPermission, kScmdPermissionClose, {});
    SerialExchange(port_->handle(), req.data(), req.size(), reply, sizeof reply, timeout_);  // result ignored
}

int SerialSettingsWrite::write(uint16_t address, std::span<const uint8_t> data) {
    std::vector<uint8_t> payload;
    bytes::appendLe16(payload, address);
    payload.insert(payload.end(), data.begin(), data.end());
    Secrecy secrecy = serialSettingsAreSecret(address, data.size()) ? Secrecy::Secret : Secrecy::Open;
    std::vector<uint8_t> reply = port_->exchange(kScmdSettingsWrite, kScmdSettingsWriteSub, payload, timeout_, secrecy);
    return int(reply.size());
}

}  // namespace qx::usbcom
