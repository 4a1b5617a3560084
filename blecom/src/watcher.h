#pragma once
// One search's advertisement watcher and the search itself.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "blecom/QxVelkBleCom.h"
#include "blecom/src/ble_device.h"
#include "platform/ble/ble.h"

namespace corvane::com {

class BleWatcher1 {
public:
    using Filter = std::function<bool(uint32_t serial)>;
    using FoundHandler = std::function<void(const std::shared_ptr<BleDeviceCorvane>&)>;

    BleWatcher1();
    virtual ~BleWatcher1();
    BleWatcher1(const BleWatcher1&) = delete;
    BleWatcher1& operator=(const BleWatcher1&) = delete;

    // Runs on the back end's thread, one advertisement at a time.
    virtual void onReceived(const qx::ble::Advertisement& ad);

    void setFilter(Filter f) { m_filter = std::move(f); }
    void setFoundHandler(FoundHandler h) { m_handler = std::move(h); }
    void Start();
    // Stops the system watcher and waits while it reports Stopping.
    void Stop();

    // The manufacturer payload of an advertisement (company identifier first,
    // low byte first) when its first section is the maker's and carries a
    // serial number; else empty.
    static Bytes makerPayload(const qx::ble::Advertisement& ad);

private:
    Filter m_filter;
    FoundHandler m_handler;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<qx::ble::Scanner> m_scanner;
    std::map<uint64_t, std::shared_ptr<BleDeviceCorvane>> m_devices;
};

// The body of the search export.
void searchDevices(QxVelkBleComSearchCallback callback, int seconds, int* cancel);

}  // namespace corvane::com
