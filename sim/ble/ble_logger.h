#pragma once
// The Bluetooth LE front end of a simulated logger: it advertises, offers the
// logger's GATT service, takes request frames in pieces written to the stream
// characteristic, answers them through the logger's Scmd front end and sends the
// reply back as notifications. It adds what only this road has: the passcode
// authentication (0x76) that must come first, the advertisement payload with the
// passcode-required bit, and faults
// of the radio (link loss, lost or re-cut notifications). The faults of the Scmd
// front end apply on this road as well (silence, a wrong command echo, statuses).
// The passcode lives in the logger model: one set by 0x75 on any road (USB-serial
// too) is the one the next authentication checks and the advertisement shows.
// One model may sit behind a pty host and a BleLogger, each with its own
// ScmdDevice on that model.
//
// Hosted by the in-process back end of platform/ble:
//
//   auto device = std::make_shared<ScmdDevice>(model);
//   auto logger = std::make_shared<BleLogger>(device, BleLoggerConfig{.address = 0xC0FFEE000001, .passcode = 0x123456});
//   backend.addPeripheral(logger);
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ble/in_process.h"
#include "sim/scmd/scmd_device.h"

namespace qx::sim {

#ifndef QX_BLE_COMPANY_ID
#error "QX_BLE_COMPANY_ID comes from the build setting of that name"
#endif
// The Bluetooth company identifier a logger of the maker advertises: the
// build's setting.
inline constexpr uint16_t kBleMakerCompanyId = uint16_t(QX_BLE_COMPANY_ID);

struct BleLoggerConfig {
    uint64_t address = 0;
    uint32_t passcode = 0;   // non-zero: stored in the model at construction; 0 leaves the model's
    std::string localName{};  // UTF-8; sent in the scan response when not empty
    int16_t rssi = -60;
    uint8_t inputType = 0;   // payload byte 6 (remote units name their input by it)
    // The company identifier of its own section (another one stands for a
    // device of another maker that looks the same otherwise).
    uint16_t companyId = kBleMakerCompanyId;
    // Sections of other companies the advertisement carries before its own.
    std::vector<qx::ble::ManufacturerSection> sectionsBefore{};
};

// Faults of the radio, chosen per command (-1: any) and optionally for the first
// N exchanges only.
struct BleFault {
    enum Kind {
        LinkLoss,   // the link drops instead of the reply
        DropPiece,  // the reply's notification number param (0-based) is lost
    } kind = LinkLoss;
    int command = -1;
    int param = 0;
    int times = 0;  // 0: every matching exchange
};

class BleLogger : public qx::ble::Peripheral {
public:
    static constexpr size_t kNotifySize = 20;   // payload of the default ATT MTU
    static constexpr size_t kPayloadSize = 20;  // manufacturer payload, company identifier first
    static constexpr uint8_t kPasscodeRequiredBit = 0x10;  // in payload byte 8

    BleLogger(std::shared_ptr<ScmdDevice> device, BleLoggerConfig config);
    ~BleLogger() override;

    ScmdDevice& device() { return *device_; }
    uint32_t serial() const;

    void setPasscode(uint32_t passcode);
    uint32_t passcode() const;
    bool authenticated() const { return authenticated_.load(); }

    // Sizes of the reply's notifications, in order; the rest goes in 20-byte
    // pieces. Empty (the default): 20-byte pieces throughout.
    void setNotifySplit(std::vector<size_t> sizes);
    void addFault(const BleFault& f);
    void clearFaults();
    void setAdvertising(bool on);
    void setReachable(bool on);
    // Link loss now (the central sees its connection go).
    void dropLink();
    // One notification on the stream now, outside any reply: a peer that keeps
    // talking. False while nobody is connected.
    bool sendUnasked(std::vector<uint8_t> piece);
    // Called with each request frame before it is answered (on the back end's thread).
    void setRequestHook(std::function<void(uint8_t command, uint8_t sub)> hook);
    // Frames the logger took, whole, in order, and the size of every write to
    // the stream characteristic.
    std::vector<std::vector<uint8_t>> requests() const;
    std::vector<size_t> writeSizes() const;
    int connections() const { return connections_.load(); }

    // The manufacturer payload it advertises (company identifier first).
    std::vector<uint8_t> payload() const;

    // qx::ble::Peripheral
    uint64_t address() const override { return config_.address; }
    std::vector<qx::ble::Advertisement> advertise() override;
    bool acceptsConnection() override;
    std::vector<qx::ble::GattServiceDef> gattServices() override;
    void onConnect(qx::ble::PeripheralLink& link) override;
    void onDisconnect() override;
    void onSubscribe(const qx::ble::Uuid& characteristic) override;
    void onWrite(const qx::ble::Uuid& characteristic, const std::vector<uint8_t>& value, qx::ble::WriteMode mode,
                 qx::ble::PeripheralLink& link) override;

private:
    void answer(const std::vector<uint8_t>& frame, qx::ble::PeripheralLink& link);
    bool takeFault(BleFault::Kind kind, uint8_t command, int* param);

    std::shared_ptr<ScmdDevice> device_;
    const BleLoggerConfig config_;
    mutable std::mutex m_;
    std::vector<size_t> split_;
    std::vector<BleFault> faults_;
    bool advertising_ = true;
    bool reachable_ = true;
    std::vector<uint8_t> in_;
    std::vector<std::vector<uint8_t>> requests_;
    std::vector<size_t> writeSizes_;
    std::function<void(uint8_t, uint8_t)> hook_;
    qx::ble::PeripheralLink* link_ = nullptr;
    std::atomic<bool> authenticated_{false};
    std::atomic<int> connections_{0};
};

// The identifiers of the logger's service and its stream characteristic.
const qx::ble::Uuid& bleServiceUuid();
const qx::ble::Uuid& bleStreamUuid();

}  // namespace qx::sim
