#pragma once
// For tests and velk-sim: a private bus in a folder of its own (under
// XDG_RUNTIME_DIR, else /tmp), exported as DBUS_SYSTEM_BUS_ADDRESS, with the
// fake org.bluez on it. Ends the daemon by its pid and removes the folder.
#include <memory>
#include <string>

#include "sim/bluez/fake_bluez.h"
#include "sim/bluez/private_bus.h"

namespace qx::sim {

class BluezRig {
public:
    BluezRig();
    ~BluezRig();
    BluezRig(const BluezRig&) = delete;
    BluezRig& operator=(const BluezRig&) = delete;

    FakeBluez& fake() { return *fake_; }
    PrivateBus& bus() { return *bus_; }
    const std::string& folder() const { return dir_; }

private:
    std::string dir_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<FakeBluez> fake_;
};

}  // namespace qx::sim
