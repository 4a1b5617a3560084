/*
 * Sets up the private bus and the fake service in a fresh folder, and takes them down in reverse,
 * since the fake is a client of that bus.
 */
#include "sim/bluez/bluez_rig.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qx::sim {

BluezRig::BluezRig() {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qx-bluez-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder for the private bus");
    dir_ = tmpl;
    try {
        bus_ = std::make_unique<PrivateBus>(dir_);
        bus_->exportAsSystemBus();
        fake_ = std::make_unique<FakeBluez>(bus_->address());
    } catch (...) {
        // No destructor runs after a throwing constructor, so the cleanup is done here.
        fake_.reset();
        bus_.reset();
        std::filesystem::remove_all(dir_);
        throw;
    }
}

BluezRig::~BluezRig() {
    fake_.reset();
    bus_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace qx::sim
