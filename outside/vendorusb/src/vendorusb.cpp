// Flat exports: index to device. The list of the last enumeration is kept until
// the next one; open devices keep their object even if the list changes.
#include <cstdlib>
#include <map>
#include <mutex>

#include "outside/vendorusb/src/backend.h"

namespace {

using namespace qx::vendorusb;

struct OpenDevice {
    std::mutex io;  // one transfer at a time per device
    std::unique_ptr<Device> device;
};

std::mutex g_mutex;
std::vector<std::shared_ptr<Slot>> g_slots;
bool g_enumerated = false;
std::map<int, std::shared_ptr<OpenDevice>> g_open;

void enumerateLocked() {
    auto slots = enumerateUsb();
    for (auto& s : enumerateSim(std::getenv("QXVELK_SIM_DEVICES"))) slots.push_back(s);
    g_slots = std::move(slots);
    g_enumerated = true;
}

std::shared_ptr<Slot> slotAt(int index) {
    std::lock_guard lock(g_mutex);
    if (!g_enumerated) enumerateLocked();
    if (index < 0 || index >= int(g_slots.size())) return nullptr;
    return g_slots[size_t(index)];
}

std::shared_ptr<OpenDevice> openAt(int index) {
    std::lock_guard lock(g_mutex);
    auto it = g_open.find(index);
    return it == g_open.end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

int QxVelkUComEx_GetConnectNum(void) {
    std::lock_guard lock(g_mutex);
    enumerateLocked();
    return int(g_slots.size());
}

int QxVelkUComEx_OpenDevice(int index) {
    auto slot = slotAt(index);
    if (!slot) return QXVELKUCOMEX_ERR_INDEX;
    {
        std::lock_guard lock(g_mutex);
        if (g_open.count(index)) return QXVELKUCOMEX_ERR_OPEN;
    }
    int result = 0;
    auto dev = slot->open(&result);
    if (!dev) return result ? result : QXVELKUCOMEX_ERR_OPEN;
    auto od = std::make_shared<OpenDevice>();
    od->device = std::move(dev);
    std::lock_guard lock(g_mutex);
    if (!g_open.emplace(index, od).second) return QXVELKUCOMEX_ERR_OPEN;  // another thread won
    return 0;
}

int QxVelkUComEx_SndData(int index, const uint8_t* packet, int length) {
    if (!packet || length <= 0) return QXVELKUCOMEX_ERR_ARG;
    auto od = openAt(index);
    if (!od) return QXVELKUCOMEX_ERR_NOTOPEN;
    std::lock_guard lock(od->io);
    return od->device->send(packet, length);
}

int QxVelkUComEx_RcvData(int index, uint8_t* buffer, int timeoutSeconds, int* received, int phase) {
    if (!buffer || !received) return QXVELKUCOMEX_ERR_ARG;
    auto od = openAt(index);
    if (!od) return QXVELKUCOMEX_ERR_NOTOPEN;
    std::lock_guard lock(od->io);
    return od->device->receive(buffer, timeoutSeconds, received, phase);
}

int QxVelkUComEx_VendReq(int index, int request) {
    if (auto od = openAt(index)) {
        std::lock_guard lock(od->io);
        return od->device->vendorRequest(request);
    }
    auto slot = slotAt(index);
    if (!slot) return QXVELKUCOMEX_ERR_INDEX;
    return slot->vendorRequestClosed(request);
}

int QxVelkUComEx_CloseDevice(int index) {
    std::shared_ptr<OpenDevice> od;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_open.find(index);
        if (it == g_open.end()) return QXVELKUCOMEX_ERR_NOTOPEN;
        od = it->second;
        g_open.erase(it);
    }
    std::lock_guard lock(od->io);  // let a running transfer finish first
    od->device.reset();
    return 0;
}

}  // extern "C"
