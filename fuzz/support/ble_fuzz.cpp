/*
 * Runs a simulated Bluetooth peer in virtual time. startBle installs one BleTime as both clock and
 * sleeper, so a wait in the library reaches sleepMs, which passes the sleep to the fake clock and
 * then runs the hook. A hook that calls sendDue with the current time makes queued notifications
 * arrive during that wait. The hook and the queue each have their own mutex, released before any
 * call out.
 */
#include "fuzz/support/ble_fuzz.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "blecom/common/maker_ids.h"
#include "fuzz/support/temp_files.h"
#include "platform/bytes/bytes.h"

namespace qx::fuzz {

void BleTime::sleepMs(int64_t ms) {
    fake_.sleepMs(ms);
    std::function<void()> f;
    {
        // The hook is copied under the lock and run without it, so it may sleep or replace itself
        // without a deadlock.
        std::lock_guard lock(m_);
        f = onSleep_;
    }
    if (f) f();
}

void BleTime::setOnSleep(std::function<void()> f) {
    std::lock_guard lock(m_);
    onSleep_ = std::move(f);
}

void NotifySchedule::add(int64_t dueMs, const qx::ble::Uuid& c, std::vector<uint8_t> value) {
    std::lock_guard lock(m_);
    // upper_bound places an item after those with the same time, so equal times keep the order in
    // which they were added.
    auto at = std::upper_bound(items_.begin(), items_.end(), dueMs, [](int64_t d, const Item& i) { return d < i.due; });
    items_.insert(at, Item{dueMs, c, std::move(value)});
}

void NotifySchedule::clear() {
    std::lock_guard lock(m_);
    items_.clear();
}

bool NotifySchedule::empty() {
    std::lock_guard lock(m_);
    return items_.empty();
}

void NotifySchedule::sendDue(int64_t nowMs, qx::ble::PeripheralLink& link) {
    // Due items leave the queue before any is sent, so a receiver may add or clear items during
    // notify.
    std::vector<Item> due;
    {
        std::lock_guard lock(m_);
        auto end = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.due > nowMs; });
        due.assign(std::make_move_iterator(items_.begin()), std::make_move_iterator(end));
        items_.erase(items_.begin(), end);
    }
    for (auto& i : due) link.notify(i.characteristic, std::move(i.value));
}

qx::ble::Advertisement loggerAdvertisement(uint32_t serial, bool passcodeRequired) {
    std::vector<uint8_t> p;
    qx::bytes::appendLe32(p, serial);
    p.push_back(0x00);  // input type
    p.push_back(0x00);
    p.push_back(passcodeRequired ? 0x10 : 0x00);
    // The seven bytes so far are padded to 18; the company identifier adds two.
    p.resize(18, 0x00);  // 20 bytes with the company identifier
    qx::ble::Advertisement ad;
    ad.rssi = -50;
    ad.manufacturer.push_back({kMakerBluetoothCompanyId, p});
    return ad;
}

qx::ble::InProcessBackend& startBle(BleTime& time) {
    const std::string runtime = privateFolder() + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    qx::time::setClock(&time);
    qx::time::setSleeper(&time);
    // Static, so the returned reference stays valid after the call.
    static qx::ble::InProcessBackend backend;
    qx::ble::setBackend(&backend);
    return backend;
}

}  // namespace qx::fuzz
