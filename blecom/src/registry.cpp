/*
 * Keeps one shared info object and one shared executor for each device serial, until the registry
 * is cleared or the library unloads. A found device enters through registerFoundDevice, which
 * creates its entry or refreshes the stored advert and name; lookups by serial then return the
 * same objects. Registration takes an entry's own name mutex while holding the registry mutex, so
 * code holding a name mutex must not call back into the registry.
 */
#include "blecom/src/registry.h"

#include <map>
#include <mutex>

#include "blecom/src/executor.h"

namespace corvane::com {

namespace {

struct Registry {
    std::mutex mutex;  // g_registryMutex: both maps
    std::map<uint32_t, std::shared_ptr<ComInfoBle>> foundDevices;
    std::map<uint32_t, std::shared_ptr<ExecutorBleDevice1>> executors;
    // The library's unload empties the registry.
    ~Registry() { clear(); }
    void clear() {
        // Callers that still hold a shared pointer keep their object alive past the clear.
        std::map<uint32_t, std::shared_ptr<ExecutorBleDevice1>> goneExecutors;
        std::map<uint32_t, std::shared_ptr<ComInfoBle>> goneDevices;
        {
            std::lock_guard lock(mutex);
            goneExecutors.swap(executors);
            goneDevices.swap(foundDevices);
        }
        // Released outside the lock: closing a link waits for its back end.
        goneExecutors.clear();
        goneDevices.clear();
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

ComInfoBle::ComInfoBle(std::shared_ptr<BleDeviceCorvane> device) : m_device(std::move(device)) {
    if (m_device) m_localName = m_device->advert().localName;
}

std::u16string ComInfoBle::getModelName() const { return m_device ? m_device->modelName() : std::u16string(); }

std::u16string ComInfoBle::getLocalName() const {
    std::lock_guard lock(m_mutex);
    return m_localName;
}

void ComInfoBle::setLocalName(std::u16string name) {
    std::lock_guard lock(m_mutex);
    m_localName = std::move(name);
}

uint32_t ComInfoBle::getSerial() const { return m_device ? m_device->serial() : 0; }
uint64_t ComInfoBle::getAddress() const { return m_device ? m_device->address() : 0; }
int ComInfoBle::getRssi() const { return m_device ? m_device->advert().rssi : 0; }
Bytes ComInfoBle::getManufacturerData() const { return m_device ? m_device->advert().payload : Bytes(); }

std::shared_ptr<ComInfoBle> registerFoundDevice(const std::shared_ptr<BleDeviceCorvane>& device) {
    const AdvertData fresh = device->advert();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A new serial gets a null entry here, which the next test fills.
    auto& entry = r.foundDevices[device->serial()];
    if (!entry) {
        entry = std::make_shared<ComInfoBle>(device);
    } else {
        const auto& stored = entry->device();
        // The entry keeps its first device object and takes over only a strictly newer advert:
        // with 100 stored, 101 replaces it and 100 does not.
        if (stored != device && fresh.time > stored->advert().time) stored->setAdvert(fresh);
    }
    // An advert without a name leaves the known name in place.
    if (!fresh.localName.empty()) entry->setLocalName(fresh.localName);
    return entry;
}

std::shared_ptr<ComInfoBle> findFoundDevice(uint32_t serial) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Uses find because operator[] would leave a null entry for an unknown serial.
    auto it = r.foundDevices.find(serial);
    return it == r.foundDevices.end() ? nullptr : it->second;
}

std::shared_ptr<ExecutorBleDevice1> getExecutor(uint32_t serial) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Needs no found device; after a clear, the same serial gets a new executor.
    auto& e = r.executors[serial];
    if (!e) e = std::make_shared<ExecutorBleDevice1>();
    return e;
}

void clearDeviceRegistry() { registry().clear(); }

}  // namespace corvane::com
