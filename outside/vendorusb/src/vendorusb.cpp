// Flat exports: index to device. The list of the last count is kept until the
// next one; open devices keep their object even if the list changes. The state
// is made at first use and freed at unload (not left to the static destructors,
// whose order against the back end's libusb state is not defined).
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "outside/vendorusb/src/backend.h"

namespace {

using namespace qx::vendorusb;

struct OpenDevice {
    std::mutex io;  // one transfer at a time per device
    std::unique_ptr<Device> device;
};

struct State {
    std::vector<std::shared_ptr<Slot>> slots;
    bool enumerated = false;
    std::map<int, std::shared_ptr<OpenDevice>> open;
};

std::mutex g_mutex;
State* g_state = nullptr;

State& state() {
    if (!g_state) g_state = new State;
    return *g_state;
}

void enumerateLocked() {
    auto slots = enumerateUsb();
    for (auto& s : enumerateSim(std::getenv("QXVELK_SIM_DEVICES"))) slots.push_back(s);
    state().slots = std::move(slots);
    state().enumerated = true;
}

std::shared_ptr<Slot> slotAt(int index) {
    std::lock_guard lock(g_mutex);
    if (!state().enumerated) enumerateLocked();
    if (index < 0 || index >= int(state().slots.size())) return nullptr;
    return state().slots[size_t(index)];
}

std::shared_ptr<OpenDevice> openAt(int index) {
    std::lock_guard lock(g_mutex);
    auto it = state().open.find(index);
    return it == state().open.end() ? nullptr : it->second;
}

// Unload: every device closed, every slot dropped, then libusb ended.
__attribute__((destructor)) void unload() {
    State* s = nullptr;
    {
        std::lock_guard lock(g_mutex);
        s = g_state;
        g_state = nullptr;
    }
    if (s) {
        for (auto& [index, od] : s->open) {
            std::lock_guard io(od->io);
            od->device.reset();
        }
        delete s;
    }
    shutdownUsb();
}

}  // namespace

extern "C" {

int QxVelkUComEx_GetConnectNum(void) {
    std::lock_guard lock(g_mutex);
    enumerateLocked();
    return int(state().slots.size());
}

int QxVelkUComEx_OpenDevice(int index) {
    auto slot = slotAt(index);
    if (!slot) return QXVELKUCOMEX_ERR_INDEX;
    {
        std::lock_guard lock(g_mutex);
        if (state().open.count(index)) return QXVELKUCOMEX_ERR_OPEN;
    }
    int result = 0;
    auto dev = slot->open(&result);
    if (!dev) return result ? result : QXVELKUCOMEX_ERR_OPEN;
    auto od = std::make_shared<OpenDevice>();
    od->device = std::move(dev);
    std::lock_guard lock(g_mutex);
    if (!state().open.emplace(index, od).second) return QXVELKUCOMEX_ERR_OPEN;  // another thread won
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
    if (request != 0) return QXVELKUCOMEX_ERR_ARG;
    if (auto od = openAt(index)) {
        std::lock_guard lock(od->io);
        return od->device->vendorRequest();
    }
    auto slot = slotAt(index);
    if (!slot) return QXVELKUCOMEX_ERR_INDEX;
    return slot->vendorRequestClosed();
}

int QxVelkUComEx_CloseDevice(int index) {
    std::shared_ptr<OpenDevice> od;
    {
        std::lock_guard lock(g_mutex);
        auto it = state().open.find(index);
        if (it == state().open.end()) return QXVELKUCOMEX_ERR_NOTOPEN;
        od = it->second;
        state().open.erase(it);
    }
    std::lock_guard lock(od->io);  // let a running transfer finish first
    od->device.reset();
    return 0;
}

int QxVelkUComEx_GetDeviceId(int index, char* id, int size) {
    if (!id || size <= 0) return QXVELKUCOMEX_ERR_ARG;
    auto slot = slotAt(index);
    if (!slot) return QXVELKUCOMEX_ERR_INDEX;
    const std::string& s = slot->id();
    if (s.size() + 1 > size_t(size)) return QXVELKUCOMEX_ERR_ARG;
    std::memcpy(id, s.c_str(), s.size() + 1);
    return 0;
}

}  // extern "C"
