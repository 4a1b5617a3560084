/*
 * Turns Bluetooth advertisements into calls of the caller's search callback. The scanner's events
 * enter BleWatcher1::onReceived, which checks the payload, finds or creates the device object for
 * the address and hands it to the found handler. The handler enters the device in the registry and
 * queues a report, which the dispatcher's own thread delivers. The search loop and the dispatcher
 * share one stop flag: the callback's answer or the caller's cancel variable sets it, and the loop
 * ends on it or on the deadline.
 */
#include "blecom/src/watcher.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "blecom/common/maker_ids.h"
#include "blecom/common/model_names.h"
#include "blecom/src/invoke.h"
#include "blecom/src/registry.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"

namespace corvane::com {

namespace {

constexpr int64_t kStopPollMs = 50;
constexpr int64_t kSearchPollMs = 200;
constexpr size_t kSerialSize = 4;

bool searchedModel(uint32_t serial) {
    switch (modelCodeFromSerial(serial)) {
    case 29: case 30: case 31: case 85: case 86: case 87: return true;
    default: return false;
    }
}

// What one report hands the caller, taken when the advertisement came in.
struct Report {
    uint32_t serial;
    std::u16string modelName;
    std::u16string localName;
    int rssi;
    Bytes payload;
};

// Calls the caller's callback on a thread of its own, so a slow callback holds
// up neither the back end's advertisement thread nor its notifications.
class CallbackDispatcher {
public:
    CallbackDispatcher(QxVelkBleComSearchCallback cb, std::shared_ptr<std::atomic<bool>> stop)
        : m_cb(cb), m_stop(std::move(stop)), m_thread([this] { run(); }) {}
    ~CallbackDispatcher() { finish(); }

    void push(Report r) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(r));
        }
        m_cv.notify_all();
    }

    // Delivers what is queued (unless the caller asked to stop) and ends the thread.
    void finish() {
        {
            // Set under the mutex, so the worker cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        // joinable() lets the destructor call this again after searchDevices already has.
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_done || !m_queue.empty(); });
            // An empty queue here means m_done is set, so reports queued before finish() are taken
            // out first.
            if (m_queue.empty()) return;
            Report r = std::move(m_queue.front());
            m_queue.pop_front();
            // The lock is released for the callback; otherwise push() on the back end's thread
            // would wait for the caller.
            lock.unlock();
            // Once stop is set, the rest of the queue is emptied without calling the caller.
            if (!m_stop->load()) {
                const int stopAsked = m_cb(r.serial, r.modelName.c_str(), r.localName.c_str(), r.rssi,
                                           r.payload.data(), int(r.payload.size()));
                if (stopAsked != 0) m_stop->store(true);
            }
            lock.lock();
        }
    }

    QxVelkBleComSearchCallback m_cb;
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Report> m_queue;
    bool m_done = false;
    // Declared last: the thread starts in the constructor and uses the members above, which must
    // exist by then.
    std::thread m_thread;
};

}  // namespace

BleWatcher1::BleWatcher1() : m_scanner(qx::ble::backend().createScanner()) {
    m_scanner->setActiveScanning(true);
    m_scanner->setCompanyOfInterest(kMakerBluetoothCompanyId);
}

BleWatcher1::~BleWatcher1() {
    m_scanner->stop();  // no event runs once this returns
    m_alive.reset();
}

Bytes BleWatcher1::makerPayload(const qx::ble::Advertisement& ad) {
    // Only the first section counts, as the loggers put theirs first (a back end
    // that cannot tell the packet's order puts the maker's first).
    if (ad.manufacturer.empty()) return {};
    const auto& s = ad.manufacturer.front();
    // Four bytes must follow the company identifier, because onReceived reads the serial from
    // bytes 2 to 5 of the result.
    if (s.companyId != kMakerBluetoothCompanyId || s.data.size() < kSerialSize) return {};
    Bytes p;
    qx::bytes::appendLe16(p, s.companyId);
    p.insert(p.end(), s.data.begin(), s.data.end());
    return p;
}

void BleWatcher1::Start() {
    if (m_scanner->status() == qx::ble::ScannerStatus::Started) return;
    // The event callback holds a weak reference, so an event after the destructor has reset
    // m_alive does not touch the object.
    std::weak_ptr<bool> alive = m_alive;
    m_scanner->start([alive, this](const qx::ble::Advertisement& ad) {
        if (alive.lock()) onReceived(ad);
    });
}

void BleWatcher1::Stop() {
    m_scanner->stop();
    while (m_scanner->status() == qx::ble::ScannerStatus::Stopping) qx::time::sleepMs(kStopPollMs);
}

void BleWatcher1::onReceived(const qx::ble::Advertisement& ad) {
    const uint64_t seconds = uint64_t(ad.receivedSteadyMillis / 1000);
    std::shared_ptr<BleDeviceCorvane> device;
    if (ad.manufacturer.empty()) {
        // A scan response: it refreshes a logger this watcher knows.
        auto it = m_devices.find(ad.address);
        if (it == m_devices.end()) return;
        device = it->second;
    } else {
        Bytes payload = makerPayload(ad);
        if (payload.empty()) return;
        const uint32_t serial = qx::bytes::le32(&payload[2]);
        // The filter comes before the lookup, so a rejected serial gets no device object.
        if (m_filter && !m_filter(serial)) return;
        auto it = m_devices.find(ad.address);
        if (it == m_devices.end()) {
            device = makeLinkForModel(modelCodeFromSerial(serial), ad.address, serial, getModelName(serial, payload));
            if (!device) return;
            m_devices.emplace(ad.address, device);
        } else {
            device = it->second;
        }
        device->setPayload(std::move(payload));
    }
    device->setAdvertTime(seconds);
    // An advertisement without a name leaves the name learned earlier in place.
    if (!ad.localName.empty()) device->setLocalName(ad.localName);
    device->setRssi(ad.rssi);
    // An event that arrives while the scanner is stopping still updates the device but is not
    // reported. While it runs, repeated advertisements of one logger are reported again.
    if (m_scanner->status() == qx::ble::ScannerStatus::Started && m_handler) m_handler(device);
}

void searchDevices(QxVelkBleComSearchCallback callback, int seconds, int* cancel) {
    stuff::verifyArg(callback != nullptr, ArgException::IllegalValueFunctor("QxVelkBleCom_Search.callback"));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    CallbackDispatcher dispatcher(callback, stop);
    // Declared after the dispatcher and so destroyed before it, because the found handler refers
    // to the dispatcher.
    BleWatcher1 watcher;
    watcher.setFilter(searchedModel);
    std::weak_ptr<std::atomic<bool>> weakStop = stop;
    watcher.setFoundHandler([weakStop, &dispatcher](const std::shared_ptr<BleDeviceCorvane>& device) {
        auto flag = weakStop.lock();
        if (!flag) return;
        // Registered before the report is queued, so the callback can already look the serial up.
        auto entry = registerFoundDevice(device);
        dispatcher.push({entry->getSerial(), entry->getModelName(), entry->getLocalName(), entry->getRssi(),
                         entry->getManufacturerData()});
    });
    if (!qx::ble::backend().hasRadio()) throw int(DISABLED);
    watcher.Start();
    auto& clock = qx::time::clock();
    const int64_t deadline = clock.wallSeconds() + seconds;
    // With seconds at 0 the body does not run. A stop from the callback or the cancel variable
    // takes effect at the next poll, 200 ms apart.
    while (clock.wallSeconds() < deadline && !stop->load()) {
        qx::time::sleepMs(kSearchPollMs);
        // The caller's variable is a plain int that another thread may write during the search,
        // hence the atomic view of it.
        if (cancel && std::atomic_ref<int>(*cancel).load() != 0) stop->store(true);
    }
    // Stopping first ends the flow of reports, then finish() delivers the queued ones. In the
    // other order a late report would be queued with no thread left to deliver it.
    watcher.Stop();
    dispatcher.finish();
}

}  // namespace corvane::com
