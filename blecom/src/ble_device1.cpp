// The older link: envelope, 16-byte packets and the three notification streams.
#include <thread>

#include "blecom/src/ble_device.h"
#include "blecom/src/crc.h"
#include "blecom/src/results.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"

namespace corvane::com {

namespace {

constexpr size_t kPacketSize = 20;
constexpr size_t kPacketPayload = 16;
constexpr size_t kPacketHead = 4;
constexpr uint8_t kEnvelopeCmd = 0x9F;
constexpr size_t kEnvelopeHead = 5;
// 5 bytes of head, 2 of check field and 2 of sum.
constexpr size_t kResponseMin = 9;  // head, check field and sum
constexpr int64_t kPollMs = 50;
constexpr int64_t kPacketPaceNanos = 7500000;  // between request data packets
constexpr int64_t kWaitLimitSeconds = 60;

// State and result move separately: an exchange can be complete and still failed, and a failure
// ends the wait in any state.
enum State { kSending = 1, kReceiving = 2, kComplete = 4 };
enum Result { kPending = 0, kOk = 1, kFailed = 2 };

// Paces writes without response by the steady clock. A clock that does not move
// by itself is a virtual one: let it advance through the sleeper instead.
void pacePackets() {
    auto& clock = qx::time::clock();
    const int64_t end = clock.steadyNanos() + kPacketPaceNanos;
    int stalls = 0;
    for (int64_t last = clock.steadyNanos(); last < end;) {
        std::this_thread::yield();
        const int64_t now = clock.steadyNanos();
        // Polls that find the clock unmoved add up over the whole pause, and the 1001st sleeps 1
        // ms. A clock moved only by such sleeps needs eight of them to pass 7.5 ms.
        if (now == last && ++stalls > 1000) {
            qx::time::sleepMs(1);
            stalls = 0;
        }
        last = clock.steadyNanos();
    }
}

}  // namespace

// Runs one exchange at a time for the older link. transfer sends and waits, while the three
// handlers gather the answer into the same state under m_mutex.
class BleDevice1::SendModule {
public:
    // Here header and data are the response streams, 6E400005 and 6E400006; the request
    // characteristics are handed to transfer instead.
    SendModule(std::shared_ptr<qx::ble::Characteristic> status, std::shared_ptr<qx::ble::Characteristic> header,
               std::shared_ptr<qx::ble::Characteristic> data)
        : m_notify{std::move(status), std::move(header), std::move(data)} {}

    // The handlers capture this, so they must be removed before the object goes.
    ~SendModule() {
        std::lock_guard lock(m_regMutex);
        if (!m_registered) return;
        for (int i = 0; i < 3; ++i) m_notify[i]->removeNotifyHandler(m_tokens[i]);
    }

    // Called by every transfer; the flag keeps a second exchange from registering the handlers
    // again and appending each packet twice.
    void DoInitCallbacks() {
        std::lock_guard lock(m_regMutex);
        if (m_registered) return;
        m_tokens[0] = m_notify[0]->addNotifyHandler([this](const Bytes& v) { onStatus(v); });
        m_tokens[1] = m_notify[1]->addNotifyHandler([this](const Bytes& v) { onResponseHeader(v); });
        m_tokens[2] = m_notify[2]->addNotifyHandler([this](const Bytes& v) { onResponseData(v); });
        m_registered = true;
    }

    int transfer(const Bytes& frame, uint32_t passcode, Bytes& out, qx::ble::Characteristic& headerChar,
                 qx::ble::Characteristic& dataChar, uint64_t deadlineMs) {
        const Bytes message = makeMessage(frame, passcode);
        DoInitCallbacks();
        uint32_t packets;
        {
            // Reset before the header packet is written, because a status or response may come in
            // while packets are still going out.
            std::lock_guard lock(m_mutex);
            m_message = message;
            // Rounds up: a 10-byte frame becomes a 23-byte message and needs 2 packets.
            m_requestPackets = uint32_t((message.size() + kPacketPayload - 1) / kPacketPayload);
            m_nextRequest = 0;
            m_response.clear();
            m_responsePackets = 0;
            m_nextResponse = 0;
            m_state = kSending;
            m_result = kPending;
            packets = m_requestPackets;
        }
        // Written with response, so the logger has acknowledged the length before the data packets
        // follow.
        headerChar.write(headerPacket(message.size()), qx::ble::WriteMode::WithResponse);
        // A failure reported meanwhile does not stop the sending; the loop below sees it on its
        // first pass.
        for (uint32_t i = 0; i < packets; ++i) {
            dataChar.write(dataPacket(message, i), qx::ble::WriteMode::WithoutResponse);
            {
                std::lock_guard lock(m_mutex);
                m_nextRequest = i + 1;
            }
            pacePackets();
        }
        // The 60 seconds start after the last packet and count whole wall-clock seconds, whereas
        // the export's deadline runs on the steady clock.
        const int64_t limit = qx::time::clock().wallSeconds() + m_waitLimit;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_state == kComplete || m_result == kFailed) break;
            }
            qx::time::sleepMs(kPollMs);
            if (deadlineMs && qx::time::clock().steadyMillis() > int64_t(deadlineMs)) throw ExecResult::timeout();
            if (qx::time::clock().wallSeconds() > limit) {
                std::lock_guard lock(m_mutex);
                // Leaves by way of the test at the top of the loop, so running out of time returns
                // TRANSFER_FAILED and does not throw.
                m_result = kFailed;
            }
        }
        std::lock_guard lock(m_mutex);
        if (m_result != kOk) return TRANSFER_FAILED;
        const Bytes& r = m_response;
        // Nothing of a message shorter than its fixed part is read.
        if (r.size() < kResponseMin) {
            m_result = kFailed;
            return TRANSFER_FAILED;
        }
        const size_t length = qx::bytes::le16(&r[3]);
        // The length field counts the content alone: 14 bytes of content need a response of
        // exactly 23. The output stays untouched unless all four tests hold.
        if (r[0] == 0x01 && r[1] == kEnvelopeCmd && r[2] == 0x06 && r.size() == length + kResponseMin) {
            out.assign(r.begin() + kEnvelopeHead, r.begin() + long(kEnvelopeHead + length));
            return TRANSFER_DONE;
        }
        m_result = kFailed;
        // Byte 2 tells a refusal from other failures; the size test above makes it readable.
        return r[2] == 0x0F ? TRANSFER_REFUSED : TRANSFER_FAILED;
    }

private:
    // Any value but 01 00 fails the exchange, even while the request is still being sent.
    void onStatus(const Bytes& v) {
        if (v == Bytes{0x01, 0x00}) return;
        std::lock_guard lock(m_mutex);
        m_result = kFailed;
    }

    // Starts the response afresh, but does not clear a failure already recorded.
    void onResponseHeader(const Bytes& v) {
        std::lock_guard lock(m_mutex);
        m_response.clear();
        m_state = kReceiving;
        if (v.size() == kPacketSize && v[0] == 0x01 && v[1] == 0x01) {
            m_stillExpected = qx::bytes::le16(&v[2]);
            // A declared length of 23 gives 2 packets.
            m_responsePackets = uint32_t((m_stillExpected + kPacketPayload - 1) / kPacketPayload);
            m_nextResponse = 0;
        } else {
            m_result = kFailed;
        }
    }

    void onResponseData(const Bytes& v) {
        std::lock_guard lock(m_mutex);
        // Packets must come in index order from 0; a gap or a repeat fails the exchange.
        if (v.size() == kPacketSize && qx::bytes::le16(&v[0]) == m_nextResponse) {
            // Cuts the padding of the last packet: of 23 bytes, the first packet gives 16 and the
            // second 7.
            const uint32_t n = std::min<uint32_t>(m_stillExpected, kPacketPayload);
            m_response.insert(m_response.end(), v.begin() + kPacketHead, v.begin() + long(kPacketHead + n));
            m_stillExpected -= n;
            ++m_nextResponse;
        } else {
            m_result = kFailed;
        }
        if (m_nextResponse == m_responsePackets) {
            // Guards the subtraction below, which would wrap for fewer than two bytes.
            if (m_response.size() < 2) {
                m_result = kFailed;
            } else if (m_result != kFailed) {
                // A failure reported earlier in the exchange stands, even when the
                // packets that follow add up.
                const size_t body = m_response.size() - 2;
                // The sum covers everything before its own two bytes, the envelope's check field
                // included.
                const bool sumOk = calcSum16(m_response.data(), body) == qx::bytes::le16(&m_response[body]);
                m_result = sumOk ? kOk : kFailed;
            }
            // Set under the same lock as the result, so transfer cannot see a complete state with
            // the verdict still open.
            m_state = kComplete;
        }
    }

    // Own references, so the destructor can still remove the handlers after the link has dropped
    // its characteristics.
    std::shared_ptr<qx::ble::Characteristic> m_notify[3];  // 6E400004, 6E400005, 6E400006
    std::mutex m_regMutex;
    bool m_registered = false;
    uint64_t m_tokens[3] = {0, 0, 0};
    const int64_t m_waitLimit = kWaitLimitSeconds;

    std::mutex m_mutex;  // exchange state, shared with the handlers
    int m_state = kSending;
    int m_result = kPending;
    Bytes m_message;
    Bytes m_response;
    uint32_t m_requestPackets = 0;
    uint32_t m_nextRequest = 0;
    // Response bytes still to come, the trailing sum included.
    uint32_t m_stillExpected = 0;
    uint32_t m_responsePackets = 0;
    uint32_t m_nextResponse = 0;
};

Bytes BleDevice1::wrapFrame(const Bytes& frame, uint32_t passcode) {
    Bytes e = {0x01, kEnvelopeCmd, 0x00};
    // The length counts the passcode's 4 bytes: a 10-byte frame gives 14 and an envelope of 21
    // bytes.
    qx::bytes::appendLe16(e, uint16_t(frame.size() + 4));
    qx::bytes::appendLe32(e, passcode);
    e.insert(e.end(), frame.begin(), frame.end());
    qx::bytes::appendBe16(e, calcCrc16(e.data(), e.size()));
    return e;
}

Bytes BleDevice1::makeMessage(const Bytes& frame, uint32_t passcode) {
    Bytes m = wrapFrame(frame, passcode);
    // Summed over the finished envelope, check field included, which takes the 21 bytes to 23.
    qx::bytes::appendLe16(m, calcSum16(m.data(), m.size()));
    return m;
}

Bytes BleDevice1::headerPacket(size_t messageLength) {
    Bytes p(kPacketSize, 0);
    p[0] = 0x01;
    p[1] = 0x01;
    // The field has 16 bits, so a message must not exceed 65535 bytes. A length of 23 gives 01 01
    // 17 00, then zeros.
    qx::bytes::putLe16(&p[2], uint16_t(messageLength));
    return p;
}

// Bytes 0 and 1 hold the index, 2 and 3 stay zero. For a 23-byte message, packet 1 carries bytes
// 16 to 22 and nine zeros.
Bytes BleDevice1::dataPacket(const Bytes& message, uint32_t index) {
    Bytes p(kPacketSize, 0);
    qx::bytes::putLe16(&p[0], uint16_t(index));
    const size_t from = size_t(index) * kPacketPayload;
    for (size_t i = 0; i < kPacketPayload && from + i < message.size(); ++i) p[kPacketHead + i] = message[from + i];
    return p;
}

BleDevice1::~BleDevice1() { doClose(); }

// The send module is made last in doOpen, so its presence stands for the characteristics and
// subscriptions too.
bool BleDevice1::isReady() {
    std::lock_guard lock(m_mutex);
    return m_sendModule != nullptr;
}

void BleDevice1::doOpen() {
    const GattIds& ids = gattIds();
    const qx::ble::Uuid uuids[6] = {ids.header, ids.data, ids.status, ids.responseHeader, ids.responseData,
                                    ids.spare};
    // This is the class's own m_mutex; service() locks the separate one of the base class.
    std::lock_guard lock(m_mutex);
    auto svc = service();
    if (!svc) return;
    // A failure here is dropped: the link then stays not ready and the connect
    // reports it.
    try {
        for (int i = 0; i < 6; ++i) {
            // Characteristics found by an earlier attempt are kept, and only the gaps are asked
            // for.
            if (m_chars[i]) continue;
            auto found = svc->characteristics(uuids[i]);
            if (found.size() == 1) m_chars[i] = found.front();
        }
        // The sixth, the spare one, is looked up but may be absent.
        for (int i = 0; i < 5; ++i)
            if (!m_chars[i]) return;
        for (int i = 2; i < 5; ++i) m_chars[i]->subscribe();
        m_sendModule = std::make_shared<SendModule>(m_chars[2], m_chars[3], m_chars[4]);
    } catch (const qx::ble::Error&) {
    }
}

void BleDevice1::doClose() {
    std::lock_guard lock(m_mutex);
    // A transfer still running holds its own reference, so the module and its handlers last until
    // that call returns.
    m_sendModule.reset();
    for (auto& c : m_chars) c.reset();
}

// The response time-out is ignored here; the wait ends by the deadline or the send module's 60
// seconds.
int BleDevice1::doTransfer(const Bytes& request, Bytes& response, uint64_t, uint64_t deadlineMs) {
    std::shared_ptr<SendModule> sm;
    std::shared_ptr<qx::ble::Characteristic> header, data;
    {
        // Copies taken under the lock let the long exchange run without it, so doClose is not held
        // up.
        std::lock_guard lock(m_mutex);
        sm = m_sendModule;
        header = m_chars[0];
        data = m_chars[1];
    }
    if (!sm || !header || !data) return TRANSFER_FAILED;
    return sm->transfer(request, passcode(), response, *header, *data, deadlineMs);
}

}  // namespace corvane::com
