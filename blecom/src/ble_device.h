#pragma once
// The link: one object per logger a search has seen. It opens the logger's
// characteristics once the executor holds the service and carries one request
// frame to the logger and the whole response frame back. It knows nothing of
// commands.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ble/ble.h"

namespace corvane::com {

using Bytes = std::vector<uint8_t>;

// Identifiers of the logger's service and characteristics.
struct GattIds {
    qx::ble::Uuid service;        // 6E400001
    qx::ble::Uuid header;         // 6E400002: request header packet (older link)
    qx::ble::Uuid data;           // 6E400003: request data packets (older link)
    qx::ble::Uuid status;         // 6E400004: status notifications (older link)
    qx::ble::Uuid responseHeader; // 6E400005 (older link)
    qx::ble::Uuid responseData;   // 6E400006 (older link)
    qx::ble::Uuid spare;          // 6E400007: held while open, unused (older link)
    qx::ble::Uuid stream;         // 6E400008: requests and responses (newer link)
};
const GattIds& gattIds();

// Results of doTransfer.
enum TransferResult : int { TRANSFER_DONE = 1, TRANSFER_FAILED = 2, TRANSFER_REFUSED = 3 };

// Advertisement data of a link, copied out whole.
struct AdvertData {
    int16_t rssi = 0;
    Bytes payload;
    std::u16string localName;
    uint64_t time = 0;  // seconds
};

class BleDeviceCorvane {
public:
    BleDeviceCorvane(uint64_t address, uint32_t serial, std::u16string modelName);
    virtual ~BleDeviceCorvane();
    BleDeviceCorvane(const BleDeviceCorvane&) = delete;
    BleDeviceCorvane& operator=(const BleDeviceCorvane&) = delete;

    virtual bool isReady() { return true; }
    virtual void doOpen() = 0;
    virtual void doClose() = 0;
    // Carries one request and waits for its whole response: for at most
    // responseTimeoutMs after the last thing heard from the logger, and never
    // past deadlineMs (steady milliseconds, 0 none), the end of the export's own
    // time-out, however long the logger keeps sending (ExecResult Timeout).
    virtual int doTransfer(const Bytes& request, Bytes& response, uint64_t responseTimeoutMs, uint64_t deadlineMs) = 0;
    virtual void doSendBreak() {}

    uint64_t address() const { return m_address; }
    uint32_t serial() const { return m_serial; }
    const std::u16string& modelName() const { return m_modelName; }

    // Advertisement fields, written by the search and read by any thread.
    AdvertData advert() const;
    void setAdvert(const AdvertData& a);
    void setPayload(Bytes payload);
    void setAdvertTime(uint64_t seconds);
    void setLocalName(std::u16string name);
    void setRssi(int16_t rssi);

    uint32_t passcode() const { return m_passcode.load(); }
    void setPasscode(uint32_t p) { m_passcode.store(p); }

    // The system's device and service objects (guarded: the found-device
    // queries read them while an export's connect writes them).
    std::shared_ptr<qx::ble::Device> systemDevice() const;
    void setSystemDevice(std::shared_ptr<qx::ble::Device> d);
    std::shared_ptr<qx::ble::Service> service() const;
    void setService(std::shared_ptr<qx::ble::Service> s);

    // The service of the logger, asked for again while the answer is
    // Unreachable (100 ms apart, three more times); none on any failure.
    std::shared_ptr<qx::ble::Service> getService();
    // Drops the characteristics, then closes and drops the service and device.
    void close();
    // The device object reports Connected and the link is ready; a failing
    // status query throws its platform error.
    bool connectedAndReady();

protected:
    // The link's connection was found closed under it: close it.
    void closeOnObjectClosed(const qx::ble::Error& e);

private:
    const uint64_t m_address;
    const uint32_t m_serial;
    const std::u16string m_modelName;
    mutable std::mutex m_mutex;  // advertisement fields and the system objects
    AdvertData m_advert;
    std::atomic<uint32_t> m_passcode{0};
    std::shared_ptr<qx::ble::Device> m_device;
    std::shared_ptr<qx::ble::Service> m_service;
};

// The newer link: the frame travels bare in 20-byte pieces over one
// characteristic and comes back as its notifications.
class BleDevice2 : public BleDeviceCorvane {
public:
    using BleDeviceCorvane::BleDeviceCorvane;
    ~BleDevice2() override;

    // Without the stream characteristic the link is not usable.
    bool isReady() override;
    void doOpen() override;
    void doClose() override;
    int doTransfer(const Bytes& request, Bytes& response, uint64_t responseTimeoutMs, uint64_t deadlineMs) override;
    void doSendBreak() override;

    // The whole length of the response whose first bytes are given: the frame's
    // length field plus its 5 header and 2 check bytes. Needs 5 bytes and the
    // request's command echoed, else SeriousError.
    static uint32_t expectedLength(const Bytes& received, const Bytes& request);

    static constexpr size_t kPieceSize = 20;

private:
    void onValueChanged(const Bytes& value);
    bool doSendData();
    void releaseCharacteristic();

    std::mutex m_charMutex;  // the characteristic and its handler registration
    std::shared_ptr<qx::ble::Characteristic> m_char;
    uint64_t m_handlerToken = 0;
    bool m_handlerRegistered = false;

    // Exchange state, shared with the notification handler.
    std::mutex m_xMutex;
    int m_completion = 0;  // 0 waiting, 1 complete, 2 sending failed
    Bytes m_request;
    Bytes m_received;
    uint32_t m_pieceCount = 0;
    uint32_t m_nextPiece = 0;
    uint32_t m_expected = 0;
    uint32_t m_notifications = 0;
    int64_t m_lastActivity = 0;  // steady milliseconds
};

// The older link: the frame travels in an envelope carrying the passcode, in
// 16-byte packets behind a header packet, over five characteristics.
class BleDevice1 : public BleDeviceCorvane {
public:
    using BleDeviceCorvane::BleDeviceCorvane;
    ~BleDevice1() override;

    bool isReady() override;
    void doOpen() override;
    void doClose() override;
    int doTransfer(const Bytes& request, Bytes& response, uint64_t responseTimeoutMs, uint64_t deadlineMs) override;

    class SendModule;

    // Envelope of a request: 01 9F 00, L = frame + 4, the passcode, the frame,
    // CRC-16 high byte first.
    static Bytes wrapFrame(const Bytes& frame, uint32_t passcode);
    // The envelope followed by its 16-bit sum, low byte first: what the packets carry.
    static Bytes makeMessage(const Bytes& frame, uint32_t passcode);
    static Bytes headerPacket(size_t messageLength);
    static Bytes dataPacket(const Bytes& message, uint32_t index);

private:
    std::mutex m_mutex;  // characteristics and send module
    std::shared_ptr<qx::ble::Characteristic> m_chars[6];  // 6E400002..6E400007
    std::shared_ptr<SendModule> m_sendModule;
};

// Which link a model code gets (none for codes the library does not talk to).
std::shared_ptr<BleDeviceCorvane> makeLinkForModel(int modelCode, uint64_t address, uint32_t serial,
                                                   std::u16string modelName);

}  // namespace corvane::com
