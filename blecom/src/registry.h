#pragma once
// The process-wide registry of found loggers and of their executors, keyed by
// serial number. A logger is reachable only once a search has reported it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "blecom/src/ble_device.h"

namespace corvane::com {

class ExecutorBleDevice1;

// One found logger.
class ComInfoBle {
public:
    explicit ComInfoBle(std::shared_ptr<BleDeviceCorvane> device);
    virtual ~ComInfoBle() = default;
    virtual std::u16string getModelName() const;
    virtual std::u16string getLocalName() const;
    virtual uint32_t getSerial() const;
    virtual uint64_t getAddress() const;
    virtual int getRssi() const;
    virtual Bytes getManufacturerData() const;

    void setLocalName(std::u16string name);
    const std::shared_ptr<BleDeviceCorvane>& device() const { return m_device; }

    // Progress of a running recorded-data download; read by other threads.
    std::atomic<bool> downloadRunning{false};
    std::atomic<uint32_t> receivedBytes{0};
    std::atomic<uint32_t> totalBytes{0};

private:
    mutable std::mutex m_mutex;  // the local name
    std::u16string m_localName;
    const std::shared_ptr<BleDeviceCorvane> m_device;
};

// Enters a device a search reported, or refreshes the entry of its serial with
// newer advertisement data (the stored link object stays: it may be connected).
std::shared_ptr<ComInfoBle> registerFoundDevice(const std::shared_ptr<BleDeviceCorvane>& device);
std::shared_ptr<ComInfoBle> findFoundDevice(uint32_t serial);
// The serial's executor, made on first use.
std::shared_ptr<ExecutorBleDevice1> getExecutor(uint32_t serial);
// Executors first (a bound one closes its link as it goes), then the entries.
void clearDeviceRegistry();

}  // namespace corvane::com
