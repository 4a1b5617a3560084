#include "usbcom/src/session.h"

namespace qx::usbcom {

namespace {
// Made at load and freed at unload, not left to the static destructors: at
// process exit those run before the unload step.
SessionTable* g_sessions = nullptr;
}  // namespace

SessionTable& sessions() {
    if (!g_sessions) g_sessions = new SessionTable;
    return *g_sessions;
}

void freeSessions() {
    delete g_sessions;
    g_sessions = nullptr;
}

SessionPtr SessionTable::findLocked(uint32_t serial) const {
    for (const auto& s : list_)
        if (s->serial == serial) return s;
    return nullptr;
}

SessionPtr SessionTable::find(uint32_t serial) const {
    std::lock_guard lock(m_);
    return findLocked(serial);
}

int SessionTable::findSequence(uint32_t serial) const {
    auto s = find(serial);
    return s ? s->sequence.load() : -1;
}

void SessionTable::removeFirstWithIndexLocked(int index, const ComSession* keep) {
    for (auto it = list_.begin(); it != list_.end(); ++it) {
        if ((*it)->deviceIndex.load() != index || !(*it)->vendorDevice().empty() ||
            (*it)->comPort.load() == kSerialPortGone)
            continue;
        // The serial's own entry is updated in place below rather than dropped
        // and created again, so an export running on it keeps its busy flag.
        if (it->get() != keep) list_.erase(it);
        return;
    }
}

void SessionTable::removeFirstWithDeviceLocked(const std::string& deviceId, const ComSession* keep) {
    for (auto it = list_.begin(); it != list_.end(); ++it) {
        if ((*it)->vendorDevice() != deviceId) continue;
        if (it->get() != keep) list_.erase(it);
        return;
    }
}

void SessionTable::registerVendor(uint32_t serial, int index, const std::string& deviceId) {
    std::lock_guard lock(m_);
    SessionPtr own = findLocked(serial);
    // The entry that held the device goes; a USB-serial entry still holding this
    // index goes too, so it is identified again at the index it has now (the
    // serial road finds a logger by the index it was registered at).
    if (!deviceId.empty()) removeFirstWithDeviceLocked(deviceId, own.get());
    removeFirstWithIndexLocked(index, own.get());
    if (!own) {
        own = std::make_shared<ComSession>(serial);
        list_.push_front(own);
    }
    own->deviceIndex.store(index);
    own->setVendorDevice(deviceId);
    own->sequence.store(3);
    own->comPort.store(0);
}

// A COM port number goes to the next logger attached once its logger leaves:
// the port now belongs to the logger found on it, and an entry that still names
// it loses it (its exports report no device until it is found again), so no
// export for the earlier serial number reaches the newcomer.
void SessionTable::takePortLocked(int port, const ComSession* owner) {
    for (const auto& s : list_)
        if (s.get() != owner && s->comPort.load() == port) s->comPort.store(0);
}

bool SessionTable::registerSerial(uint32_t serial, int index, int port) {
    std::lock_guard lock(m_);
    if (SessionPtr own = findLocked(serial)) {
        // One that was unplugged is registered again wherever it is found now.
        const bool gone = own->comPort.load() == kSerialPortGone;
        if (own->deviceIndex.load() != index && !gone) return false;
        if (gone) removeFirstWithIndexLocked(index, own.get());
        own->deviceIndex.store(index);
        own->comPort.store(port);
        takePortLocked(port, own.get());
        return true;
    }
    removeFirstWithIndexLocked(index, nullptr);
    auto s = std::make_shared<ComSession>(serial);
    s->deviceIndex.store(index);
    s->comPort.store(port);
    takePortLocked(port, s.get());
    list_.push_front(s);
    return true;
}

void SessionTable::markSerialPortsGone(const uint8_t flags[256]) {
    std::lock_guard lock(m_);
    for (const auto& s : list_) {
        int port = s->comPort.load();
        if (port >= 1 && port <= 256 && !flags[port - 1]) s->comPort.store(kSerialPortGone);
    }
}

void SessionTable::clear() {
    std::lock_guard lock(m_);
    list_.clear();
}

size_t SessionTable::size() const {
    std::lock_guard lock(m_);
    return list_.size();
}

}  // namespace qx::usbcom
