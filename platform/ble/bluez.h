#pragma once
// The system back end: BlueZ's org.bluez on the D-Bus system bus (the bus
// DBUS_SYSTEM_BUS_ADDRESS names, when set).
//
// Two bus connections, each with its own event-loop thread: one for discovery,
// the object cache and the device calls (Connect, Disconnect), one for GATT
// calls and notifications, so a slow search never delays a notification. The
// cache takes replies and signals on its loop thread in the order they came,
// so a snapshot never outlives a later change. Scanner handlers run on a
// thread of their own.
//
// Failures of the system map to fixed codes (ble.h): org.bluez.Error.Failed is
// kErrFailed; an unknown or removed object, or org.bluez without an owner, is
// kErrObjectClosed; no reply in time is kErrTimeout; a refusal of the caller is
// kErrAccessDenied; a device that is not connected is Unreachable.
#include <chrono>
#include <memory>

#include "platform/ble/ble.h"

namespace qx::ble {

struct BluezOptions {
    // Connect and the wait for ServicesResolved, within services().
    std::chrono::milliseconds connectTimeout{10000};
    // Any other call to BlueZ.
    std::chrono::milliseconds callTimeout{5000};
    // The discovery deviceFromAddress runs when BlueZ has no such device.
    std::chrono::milliseconds findTimeout{5000};
};

class BluezBackend : public Backend {
public:
    explicit BluezBackend(BluezOptions options = {});
    ~BluezBackend() override;
    BluezBackend(const BluezBackend&) = delete;
    BluezBackend& operator=(const BluezBackend&) = delete;

    // Present when org.bluez has an adapter (the first by path) that is powered.
    bool hasRadio() override;
    std::unique_ptr<Scanner> createScanner() override;
    std::shared_ptr<Device> deviceFromAddress(uint64_t address) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace qx::ble
