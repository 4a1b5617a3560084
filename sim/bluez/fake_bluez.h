#pragma once
// A fake org.bluez for the BlueZ back end of platform/ble: on a private bus it
// serves an adapter, and for each hosted peripheral (a simulated Bluetooth LE
// logger) a Device1 while discovering, with the logger's GATT service and
// characteristics once connected. Writes reach the peripheral's onWrite, and
// what it notifies becomes Value changes of the characteristic.
//
// Everything on the bus, and every call into a peripheral, happens on the
// fake's one thread; the public calls post there and wait (or run at once when
// made on that thread, as a peripheral does from inside onWrite).
//
//   qx::sim::FakeBluez bluez(bus.address());
//   bluez.addPeripheral(logger);   // a qx::sim::BleLogger
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/in_process.h"

namespace qx::sim {

class FakeBluez {
public:
    enum class ConnectMode {
        Answer,      // Connect succeeds at once (or fails when the peripheral is out of reach)
        Unanswered,  // Connect never gets a reply
        Late,        // Connect succeeds after lateMs
    };
    static constexpr const char* kAdapterPath = "/org/bluez/hci0";

    // Connects to the bus at that address (empty: the one DBUS_SYSTEM_BUS_ADDRESS
    // names) and takes org.bluez. Throws std::runtime_error when it cannot.
    explicit FakeBluez(const std::string& busAddress = {});
    ~FakeBluez();
    FakeBluez(const FakeBluez&) = delete;
    FakeBluez& operator=(const FakeBluez&) = delete;

    // Hosts a peripheral; its Device1 appears at the next discovery round.
    void addPeripheral(std::shared_ptr<qx::ble::Peripheral> p);
    // The Device1 goes (its connection with it), as RemoveDevice does.
    void removeDevice(uint64_t address);
    // Link loss: the device's connection drops.
    void dropLink(uint64_t address);
    // A name-only change of a device's Name (the scan response changed).
    void setName(uint64_t address, const std::string& utf8);

    // Faults of the system side.
    void setAdapterPresent(bool present);
    void setPowered(bool powered);
    void setConnectMode(ConnectMode mode, int lateMs = 0);
    // WriteValue answers with this D-Bus error name ("noreply": never answers;
    // empty: succeeds).
    void setWriteError(const std::string& name);
    // The characteristics' MTU property from the next connection; nullopt: none.
    void setMtu(std::optional<uint16_t> mtu);
    // bluetoothd restarting: every object goes, the name is released and taken
    // again, and the adapter is announced anew (devices at the next discovery).
    void restart();
    // Changes made right after a snapshot, so that their signal follows the
    // GetManagedObjects answer at once.
    enum class AfterSnapshot {
        PowerOn,      // the adapter is powered
        AdapterGone,  // the adapter goes
    };
    // restart(), and the change made right after the new owner has answered
    // its first GetManagedObjects.
    void restartWithChangeAfterSnapshot(AfterSnapshot change);
    // org.bluez released (true) or taken again (false), the objects with it.
    void setServiceGone(bool gone);
    // How often a discovering adapter sees each peripheral's advertisements.
    void setAdvertiseIntervalMs(int ms);

    // The calls served, in order, e.g. "SetDiscoveryFilter Transport=le DuplicateData=true",
    // "StartDiscovery", "Connect C0:FF:EE:00:00:01", "WriteValue 20 command".
    std::vector<std::string> calls() const;
    void clearCalls();
    bool discovering();
    bool connected(uint64_t address);
    // Waits until a call starting with that text has been served (bounded).
    bool waitForCall(const std::string& prefix, int timeoutMs);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// "/org/bluez/hci0/dev_C0_FF_EE_00_00_01" for an address.
std::string bluezDevicePath(uint64_t address);

}  // namespace qx::sim
