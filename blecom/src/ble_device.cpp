/*
 * Holds what both links share and the whole of the newer link. The base class keeps the
 * advertisement data and the platform's device and service objects under one mutex. A link needs
 * its device and service set before doOpen can find characteristics, and doTransfer works only
 * after that. In the newer link, doTransfer resets the exchange state, doSendData writes the
 * pieces, and onValueChanged gathers the answer until the waiting loop sees a completion value.
 * That state has its own mutex, because notifications can arrive while the request is still being
 * written.
 */
#include "blecom/src/ble_device.h"

#include "blecom/common/serious_error.h"
#include "blecom/src/results.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"

namespace corvane::com {

namespace {

// The parse result is dereferenced untested, so the text must be a well-formed identifier.
qx::ble::Uuid uuidOf(const char* text) { return *qx::ble::Uuid::parse(text); }

constexpr int kServiceRetries = 3;
constexpr int64_t kServiceRetryPauseMs = 100;
constexpr size_t kFrameHeadSize = 5;
constexpr uint32_t kFrameOverhead = 7;  // head and check field

int64_t nowMs() { return qx::time::clock().steadyMillis(); }

}  // namespace

const GattIds& gattIds() {
    static const GattIds ids{
        uuidOf("6E400001-B5A3-F393-E0A9-E50E24DCCA42"), uuidOf("6E400002-B5A3-F393-E0A9-E50E24DCCA42"),
        uuidOf("6E400003-B5A3-F393-E0A9-E50E24DCCA42"), uuidOf("6E400004-B5A3-F393-E0A9-E50E24DCCA42"),
        uuidOf("6E400005-B5A3-F393-E0A9-E50E24DCCA42"), uuidOf("6E400006-B5A3-F393-E0A9-E50E24DCCA42"),
        uuidOf("6E400007-B5A3-F393-E0A9-E50E24DCCA42"), uuidOf("6E400008-B5A3-F393-E0A9-E50E24DCCA42"),
    };
    return ids;
}

// ---- BleDeviceCorvane

BleDeviceCorvane::BleDeviceCorvane(uint64_t address, uint32_t serial, std::u16string modelName)
    : m_address(address), m_serial(serial), m_modelName(std::move(modelName)) {
    (void)gattIds();
}

BleDeviceCorvane::~BleDeviceCorvane() = default;

AdvertData BleDeviceCorvane::advert() const {
    std::lock_guard lock(m_mutex);
    return m_advert;
}

void BleDeviceCorvane::setAdvert(const AdvertData& a) {
    std::lock_guard lock(m_mutex);
    m_advert = a;
}

void BleDeviceCorvane::setPayload(Bytes payload) {
    std::lock_guard lock(m_mutex);
    m_advert.payload = std::move(payload);
}

void BleDeviceCorvane::setAdvertTime(uint64_t seconds) {
    std::lock_guard lock(m_mutex);
    m_advert.time = seconds;
}

void BleDeviceCorvane::setLocalName(std::u16string name) {
    std::lock_guard lock(m_mutex);
    m_advert.localName = std::move(name);
}

void BleDeviceCorvane::setRssi(int16_t rssi) {
    std::lock_guard lock(m_mutex);
    m_advert.rssi = rssi;
}

std::shared_ptr<qx::ble::Device> BleDeviceCorvane::systemDevice() const {
    std::lock_guard lock(m_mutex);
    return m_device;
}

void BleDeviceCorvane::setSystemDevice(std::shared_ptr<qx::ble::Device> d) {
    std::lock_guard lock(m_mutex);
    m_device = std::move(d);
}

std::shared_ptr<qx::ble::Service> BleDeviceCorvane::service() const {
    std::lock_guard lock(m_mutex);
    return m_service;
}

void BleDeviceCorvane::setService(std::shared_ptr<qx::ble::Service> s) {
    std::lock_guard lock(m_mutex);
    m_service = std::move(s);
}

std::shared_ptr<qx::ble::Service> BleDeviceCorvane::getService() {
    // The local pointer keeps the device alive if another thread drops it, and no lock is held
    // during the queries and pauses below.
    auto dev = systemDevice();
    if (!dev) return nullptr;
    try {
        auto r = dev->services(gattIds().service);
        // The first query stands outside the loop, so a logger that stays unreachable costs four
        // queries and 300 ms of pauses.
        for (int i = 0; r.status == qx::ble::ServicesStatus::Unreachable && i < kServiceRetries; ++i) {
            qx::time::sleepMs(kServiceRetryPauseMs);
            r = dev->services(gattIds().service);
        }
        if (r.services.size() == 1) return r.services.front();
    } catch (const qx::ble::Error&) {
    }
    return nullptr;
}

// Goes from the inside out: characteristics and handlers, then the service, then the device.
// Without a device it returns at once, so a second call does nothing. The base mutex must not be
// held here, because the accessors lock it themselves.
void BleDeviceCorvane::close() {
    auto dev = systemDevice();
    if (!dev) return;
    doClose();
    if (auto svc = service()) {
        svc->close();
        setService(nullptr);
    }
    dev->close();
    setSystemDevice(nullptr);
}

bool BleDeviceCorvane::connectedAndReady() {
    auto dev = systemDevice();
    return dev && dev->connectionStatus() == qx::ble::ConnectionStatus::Connected && isReady();
}

// Other error codes leave the link open. This can reach releaseCharacteristic, so a caller must
// not hold m_charMutex.
void BleDeviceCorvane::closeOnObjectClosed(const qx::ble::Error& e) {
    if (e.code() == qx::ble::kErrObjectClosed) close();
}

// ---- BleDevice2

BleDevice2::~BleDevice2() { releaseCharacteristic(); }

bool BleDevice2::isReady() {
    std::lock_guard lock(m_charMutex);
    return m_char != nullptr;
}

// A characteristic kept from an earlier open is used again; otherwise the service must offer
// exactly one. service() takes the base mutex while m_charMutex is held, so nothing may lock the
// two in the opposite order.
void BleDevice2::doOpen() {
    std::lock_guard lock(m_charMutex);
    if (!m_char) {
        if (auto svc = service()) {
            try {
                auto found = svc->characteristics(gattIds().stream);
                if (found.size() == 1) m_char = found.front();
            } catch (const qx::ble::Error&) {
            }
        }
    }
    if (!m_char) return;  // the service offers no stream: the link stays unusable
    m_char->subscribe();
    // One handler per characteristic object, or each notification would be
    // appended twice.
    if (!m_handlerRegistered) {
        m_handlerToken = m_char->addNotifyHandler([this](const Bytes& v) { onValueChanged(v); });
        m_handlerRegistered = true;
    }
}

void BleDevice2::doClose() { releaseCharacteristic(); }

// The handler captures this, so it has to come off before the characteristic is let go. Clearing
// the flag lets the next doOpen register on the new object.
void BleDevice2::releaseCharacteristic() {
    std::lock_guard lock(m_charMutex);
    if (m_char && m_handlerRegistered) m_char->removeNotifyHandler(m_handlerToken);
    m_handlerRegistered = false;
    m_char.reset();
}

// The length field is bytes 3 and 4, low byte first: 10 00 means 16, so the whole frame has 23
// bytes.
uint32_t BleDevice2::expectedLength(const Bytes& received, const Bytes& request) {
    if (received.size() < kFrameHeadSize) QX_THROW_SERIOUS("");
    if (request.size() < 2 || received[1] != request[1]) QX_THROW_SERIOUS("");
    // Counted in 32 bits: a length field near 0xFFFF must not wrap to a few bytes.
    return uint32_t(qx::bytes::le16(&received[3])) + kFrameOverhead;
}

// Appends one notification and works out the expected length once, as soon as the buffer allows
// it. A 23-byte answer in pieces of 20 and 3 sets m_expected to 23 on the first piece and
// completes on the second. If the echoed command is wrong, the length is never set and the
// exchange ends by time-out.
void BleDevice2::onValueChanged(const Bytes& value) {
    std::lock_guard lock(m_xMutex);
    m_lastActivity = nowMs();
    m_received.insert(m_received.end(), value.begin(), value.end());
    if (m_notifications == 0) {
        try {
            m_expected = expectedLength(m_received, m_request);
        } catch (const detail::SeriousError&) {
            return;  // not counted: the next notification tries on the longer buffer
        }
    }
    ++m_notifications;
    // The test for 0 keeps a late piece from turning a failed sending into a success.
    if (m_completion == 0 && m_expected != 0 && m_received.size() >= m_expected) m_completion = 1;
}

bool BleDevice2::doSendData() {
    // The characteristic and the request are copied so that no lock is held during a write:
    // onValueChanged needs m_xMutex, and closing the link needs m_charMutex.
    std::shared_ptr<qx::ble::Characteristic> ch;
    {
        std::lock_guard lock(m_charMutex);
        ch = m_char;
    }
    Bytes request;
    uint32_t count;
    {
        std::lock_guard lock(m_xMutex);
        request = m_request;
        count = m_pieceCount;
    }
    bool sent = ch != nullptr;
    for (uint32_t i = 0; sent && i < count; ++i) {
        // A 45-byte request goes out as bytes 0 to 19, 20 to 39 and 40 to 44.
        const size_t from = size_t(i) * kPieceSize;
        const size_t to = std::min(request.size(), from + kPieceSize);
        try {
            ch->write(Bytes(request.begin() + long(from), request.begin() + long(to)),
                      qx::ble::WriteMode::WithoutResponse);
        } catch (const qx::ble::Error& e) {
            closeOnObjectClosed(e);
            sent = false;
        }
        std::lock_guard lock(m_xMutex);
        m_nextPiece = i + 1;
    }
    std::lock_guard lock(m_xMutex);
    // Starts the response time-out at the end of sending. doTransfer does not reset this time, so
    // without this line the wait would be measured from an earlier exchange.
    m_lastActivity = nowMs();
    return sent;
}

int BleDevice2::doTransfer(const Bytes& request, Bytes& response, uint64_t responseTimeoutMs, uint64_t deadlineMs) {
    {
        std::lock_guard lock(m_xMutex);
        // The whole state is reset before the first write, since an answer may begin before the
        // last piece is out.
        m_request = request;
        // Rounds up: 40 bytes make 2 pieces, 45 make 3.
        m_pieceCount = uint32_t((request.size() + kPieceSize - 1) / kPieceSize);
        m_nextPiece = 0;
        m_received.clear();
        m_notifications = 0;
        m_expected = 0;
        m_completion = 0;
    }
    if (!doSendData()) {
        std::lock_guard lock(m_xMutex);
        m_completion = TRANSFER_FAILED;
    }
    for (;;) {
        {
            std::lock_guard lock(m_xMutex);
            // Completion is looked at before the clocks, so an answer that is already whole wins
            // over a time-out. The lock ends with this block; held through the sleep, it would
            // shut out the handler.
            if (m_completion != 0) break;
            // Each notification gives the logger another response time-out; a
            // logger that keeps chattering still ends at the export's deadline.
            const int64_t now = nowMs();
            if (deadlineMs && now > int64_t(deadlineMs)) throw ExecResult::timeout();
            if (now > m_lastActivity + int64_t(responseTimeoutMs)) throw ExecResult::responseTimeout();
        }
        qx::time::sleepMs(1);
    }
    std::lock_guard lock(m_xMutex);
    // After a failed sending this still hands over whatever arrived, so the caller has to go by
    // the returned value.
    response = m_received;
    return m_completion;
}

// Sends a single zero byte outside the exchange state, so a waiting doTransfer is not ended by it.
void BleDevice2::doSendBreak() {
    std::shared_ptr<qx::ble::Characteristic> ch;
    {
        std::lock_guard lock(m_charMutex);
        ch = m_char;
    }
    if (!ch) return;
    try {
        ch->write(Bytes{0x00}, qx::ble::WriteMode::WithoutResponse);
    } catch (const qx::ble::Error& e) {
        closeOnObjectClosed(e);
    }
}

std::shared_ptr<BleDeviceCorvane> makeLinkForModel(int code, uint64_t address, uint32_t serial,
                                                   std::u16string modelName) {
    // Expects the code after the bit 16 variants are resolved: 258 gets the newer link, plain 97
    // gets none. Callers must be ready for a null pointer.
    const bool older = code >= 22 && code <= 24;
    const bool newer = (code >= 26 && code <= 35) || code == 43 || code == 44 || (code >= 64 && code <= 66) ||
                       (code >= 85 && code <= 87) || (code >= 257 && code <= 259);
    if (older) return std::make_shared<BleDevice1>(address, serial, std::move(modelName));
    if (newer) return std::make_shared<BleDevice2>(address, serial, std::move(modelName));
    return nullptr;
}

}  // namespace corvane::com
