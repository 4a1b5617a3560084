/*
 * Simulates Bluetooth LE in memory, so that scanners and device, service and characteristic
 * objects talk to hosted Peripheral objects with no radio hardware. Requests from the central side
 * run as tasks on one GATT thread, advertisements on a second, and callers on other threads block
 * until their task and the queue behind it are done. Connection state lives in one Host per
 * address under Impl::m, and that lock is released before a peripheral's callback or a user's
 * handler runs. Each connection carries a generation number, which objects and queued
 * notifications keep to detect that their connection has ended.
 */
#include "platform/ble/in_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <time.h>

#include "platform/time/time.h"

namespace qx::ble {

namespace {

// One back-end thread running posted tasks in order.
class Worker {
public:
    Worker() : thread_([this] { run(); }) {}
    // Tasks still queued are run before the join completes, because run() checks for an empty
    // queue rather than for stop_ alone.
    ~Worker() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(m_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_all();
    }

    // Runs the task and everything it posts before returning. On the worker's
    // own thread the task runs at once.
    void runAndWait(std::function<void()> task) {
        if (onThread()) {
            task();
            return;
        }
        post(std::move(task));
        waitIdle();
    }

    // Waits until the queue is empty and no task is running, including tasks posted by other
    // threads in the meantime. On the worker's own thread it returns at once, since busy_ stays
    // true until the calling task ends and the wait could not finish.
    void waitIdle() {
        if (onThread()) return;
        std::unique_lock lock(m_);
        idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
    }

private:
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping with nothing left
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // Set under the same lock as the pop, so waitIdle() cannot see an empty queue while
            // the popped task has yet to run.
            busy_ = true;
            // The task runs unlocked so that it can post further tasks to this worker.
            lock.unlock();
            task();
            lock.lock();
            busy_ = false;
            if (tasks_.empty()) idle_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable cv_, idle_;
    std::deque<std::function<void()>> tasks_;
    bool busy_ = false;
    bool stop_ = false;
    // Declared last because the thread starts in the constructor and uses the mutex, queue and
    // flags above, which must be initialised by then.
    std::thread thread_;
};

// A registered notification callback, tied to the connection it was added on. The token identifies
// it for removal.
struct HandlerEntry {
    uint64_t token;
    uint64_t generation;
    Uuid uuid;
    Characteristic::NotifyHandler fn;
};

}  // namespace

struct Host;

struct InProcessBackend::Impl {
    std::mutex m;  // guards everything below but the workers
    std::map<uint64_t, std::shared_ptr<Host>> hosts;
    bool radio = true;
    // Raw pointers to started scanners. start() adds the entry and stop(), which the scanner's
    // destructor also calls, takes it out under m, so an entry does not outlive its scanner.
    std::vector<class ScannerImpl*> scanners;
    uint64_t nextToken = 1;
    // The link model and its figures; paced on the GATT thread.
    std::mutex linkMutex;
    std::optional<LinkModel> link;
    LinkStats stats;
    bool eventOpen = false;
    std::chrono::steady_clock::time_point eventStart;
    int eventPackets = 0;
    bool lastFromCentral = false;
    void pace(size_t bytes, bool fromCentral);
    void countHandlerCpu(int64_t nanos);

    // Destroyed first (declared last), so no task outlives the state it uses.
    Worker gatt;
    Worker adv;

    std::shared_ptr<Host> host(uint64_t address) {
        auto it = hosts.find(address);
        return it == hosts.end() ? nullptr : it->second;
    }
    // Caller holds m. True while h is still the host registered at its address and its current
    // connection is the one numbered generation. Comparing the pointer as well rejects a host that
    // was replaced by another at the same address.
    bool live(const std::shared_ptr<Host>& h, uint64_t generation);
    void deliver(uint64_t address, uint64_t generation, const Uuid& uuid, const std::vector<uint8_t>& value);
    void disconnect(const std::shared_ptr<Host>& h, uint64_t generation);
    void advertiseRound(ScannerImpl* only);
};

// One hosted peripheral and its connection. Fields under Impl::m.
struct Host : PeripheralLink {
    // A plain pointer because Impl owns the hosts; a shared one would form a cycle and keep both
    // alive.
    InProcessBackend::Impl* impl;
    std::shared_ptr<Peripheral> peripheral;
    uint64_t address;
    bool connected = false;
    uint64_t generation = 0;  // of the current (or last) connection
    std::vector<Uuid> subscribed;
    std::vector<HandlerEntry> handlers;

    Host(InProcessBackend::Impl* i, std::shared_ptr<Peripheral> p)
        : impl(i), peripheral(std::move(p)), address(peripheral->address()) {}

    // Called on the GATT thread, for example from within onWrite, this delivers before it returns;
    // from other threads it queues the delivery. The generation is taken now and checked again in
    // deliver(), so a notification queued before a disconnect is discarded and does not reach the
    // next connection.
    void notify(const Uuid& characteristic, std::vector<uint8_t> value) override {
        uint64_t gen;
        {
            std::lock_guard lock(impl->m);
            gen = generation;
        }
        auto deliverIt = [impl = impl, a = address, gen, characteristic, v = std::move(value)] {
            impl->pace(v.size(), false);
            impl->deliver(a, gen, characteristic, v);
        };
        if (impl->gatt.onThread()) deliverIt();
        else impl->gatt.post(std::move(deliverIt));
    }

    // Ends the current connection and waits for the GATT thread to do it. The lookup yields an
    // owning pointer that keeps this host alive during the task, and if the address is now empty
    // or holds another host, nothing happens.
    void drop() override {
        std::shared_ptr<Host> self;
        uint64_t gen;
        {
            std::lock_guard lock(impl->m);
            self = impl->host(address);
            gen = generation;
        }
        if (self.get() == this) impl->gatt.runAndWait([this, self, gen] { impl->disconnect(self, gen); });
    }
};

namespace {

// CPU time of the calling thread, so time spent sleeping or waiting is not counted.
int64_t threadCpuNanos() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

// A request/response link: the central writes only once the last response is
// in, so its first write after a notification (or the first packet ever) opens
// a new connection event at once. Within a burst, events fill packet by packet;
// a full event makes the next packet wait one interval. The waits counted are
// those of the model, whatever the threads' own delays.
void InProcessBackend::Impl::pace(size_t bytes, bool fromCentral) {
    std::unique_lock lock(linkMutex);
    if (!link) return;
    // Copied because the lock is released during the sleep below, when setLinkModel() may change
    // the model; one transfer keeps the same figures throughout.
    const LinkModel model = *link;
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(model.intervalMs));
    const size_t payload = std::max<size_t>(1, model.payloadBytes);
    // Rounds up, and an empty value still costs one packet. With a payload of 20, 45 bytes give
    // (45 + 19) / 20 = 3 packets. If an event holds 2 packets, the first opens an event, the
    // second fills it and the third waits for the next interval.
    const size_t packets = std::max<size_t>(1, (bytes + payload - 1) / payload);
    for (size_t p = 0; p < packets; ++p) {
        // lastFromCentral is updated after each packet, so within one write just the first packet
        // can open a new event this way. A second write with no notification in between continues
        // the current event.
        if (!eventOpen || (fromCentral && !lastFromCentral)) {
            eventOpen = true;
            eventStart = std::chrono::steady_clock::now();
            eventPackets = 0;
        } else if (eventPackets >= model.packetsPerInterval) {
            const auto next = eventStart + interval;
            stats.modelledMicros += std::chrono::duration_cast<std::chrono::microseconds>(interval).count();
            lock.unlock();
            std::this_thread::sleep_until(next);
            lock.lock();
            // Uses the planned start, not the actual wake-up time, so late wake-ups do not add up
            // over a long burst.
            eventStart = next;
            eventPackets = 0;
        }
        ++eventPackets;
        ++stats.packets;
        lastFromCentral = fromCentral;
    }
}

// The figures are under linkMutex, not m. Handler time is added even when no link model is set,
// whereas packets are counted just while one is.
void InProcessBackend::Impl::countHandlerCpu(int64_t nanos) {
    std::lock_guard lock(linkMutex);
    stats.handlerCpuNanos += nanos;
}

bool InProcessBackend::Impl::live(const std::shared_ptr<Host>& h, uint64_t generation) {
    return h && hosts.count(h->address) && hosts.at(h->address) == h && h->connected &&
           h->generation == generation;
}

// Passes a notification to the matching handlers, provided the connection is still live and the
// characteristic is subscribed. Handlers are copied under the lock and called without it, so they
// can write or remove handlers without deadlock. A handler removed by an earlier one during the
// same delivery still receives this value.
void InProcessBackend::Impl::deliver(uint64_t address, uint64_t generation, const Uuid& uuid,
                                     const std::vector<uint8_t>& value) {
    std::vector<Characteristic::NotifyHandler> targets;
    {
        std::lock_guard lock(m);
        auto h = host(address);
        if (!live(h, generation)) return;
        if (std::find(h->subscribed.begin(), h->subscribed.end(), uuid) == h->subscribed.end()) return;
        for (const HandlerEntry& e : h->handlers)
            if (e.generation == generation && e.uuid == uuid) targets.push_back(e.fn);
    }
    if (targets.empty()) return;
    const int64_t before = threadCpuNanos();
    for (auto& fn : targets) fn(value);
    countHandlerCpu(threadCpuNanos() - before);
}

// On the GATT thread.
void InProcessBackend::Impl::disconnect(const std::shared_ptr<Host>& h, uint64_t generation) {
    {
        std::lock_guard lock(m);
        // A second request for the same connection stops here, so onDisconnect() runs once per
        // connection. The generation is left alone; services() raises it on the next connect.
        if (!h->connected || h->generation != generation) return;
        h->connected = false;
        h->subscribed.clear();
        h->handlers.clear();
    }
    h->peripheral->onDisconnect();
}

// Receives advertisements on the advertisement thread between start() and stop(). The weak pointer
// lets a scanner outlive the back end: start() then throws, while stop() just records the state.
class ScannerImpl : public Scanner {
public:
    explicit ScannerImpl(std::shared_ptr<InProcessBackend::Impl> impl) : impl_(std::move(impl)) {}
    ~ScannerImpl() override { stop(); }

    void setActiveScanning(bool) override {}
    void setCompanyOfInterest(uint16_t) override {}  // the packet's own order holds

    void start(Handler handler) override {
        auto impl = impl_.lock();
        if (!impl) throw Error(kErrObjectClosed, "back end gone");
        {
            std::lock_guard lock(impl->m);
            // Starting twice keeps the first handler and runs no extra round.
            if (status_ == ScannerStatus::Started) return;
            handler_ = std::move(handler);
            status_ = ScannerStatus::Started;
            impl->scanners.push_back(this);
        }
        // Runs one round for this scanner alone, so peripherals already present are reported
        // before start() returns when called from another thread.
        impl->adv.runAndWait([impl, this] { impl->advertiseRound(this); });
    }

    void stop() override {
        auto impl = impl_.lock();
        if (!impl) {
            status_ = ScannerStatus::Stopped;
            return;
        }
        {
            // Leaving the list under the lock stops later deliveries, and the wait below covers
            // one whose handler was already copied. The lock must be released before that wait,
            // because the running round needs it. Called from the scanner's own handler, the wait
            // returns at once.
            std::lock_guard lock(impl->m);
            if (status_ != ScannerStatus::Started) return;
            status_ = ScannerStatus::Stopping;
            auto& s = impl->scanners;
            s.erase(std::remove(s.begin(), s.end(), this), s.end());
        }
        impl->adv.waitIdle();  // a delivery in flight ends before stop returns
        std::lock_guard lock(impl->m);
        status_ = ScannerStatus::Stopped;
    }

    ScannerStatus status() override {
        auto impl = impl_.lock();
        if (!impl) return status_;
        std::lock_guard lock(impl->m);
        return status_;
    }

    // Under Impl::m.
    bool running() const { return status_ == ScannerStatus::Started; }
    const Handler& handler() const { return handler_; }

private:
    std::weak_ptr<InProcessBackend::Impl> impl_;
    Handler handler_;
    ScannerStatus status_ = ScannerStatus::Created;
};

// On the advertisement thread.
void InProcessBackend::Impl::advertiseRound(ScannerImpl* only) {
    std::vector<std::shared_ptr<Host>> all;
    {
        std::lock_guard lock(m);
        if (!radio) return;
        for (auto& [a, h] : hosts) all.push_back(h);
    }
    for (auto& h : all) {
        for (Advertisement ad : h->peripheral->advertise()) {
            ad.address = h->address;
            ad.receivedSteadyMillis = qx::time::clock().steadyMillis();
            std::vector<Scanner::Handler> targets;
            {
                std::lock_guard lock(m);
                // Looked up again for each advertisement, so a scanner stopped midway through a
                // round gets none of the rest.
                for (ScannerImpl* s : scanners)
                    if (s->running() && (!only || s == only)) targets.push_back(s->handler());
            }
            for (auto& fn : targets) fn(ad);
        }
    }
}

namespace {

using ImplPtr = std::shared_ptr<InProcessBackend::Impl>;

[[noreturn]] void throwClosed() { throw Error(kErrObjectClosed, "the object has been closed"); }

// A characteristic bound to one connection by its generation. It shares the closed flag with the
// service that made it, so closing the service disables it even if it outlives the service object.
class CharImpl : public Characteristic {
public:
    CharImpl(ImplPtr impl, std::shared_ptr<Host> h, uint64_t gen, Uuid uuid, std::shared_ptr<std::atomic<bool>> closed)
        : impl_(impl), host_(std::move(h)), gen_(gen), uuid_(uuid), serviceClosed_(std::move(closed)) {}

    Uuid uuid() const override { return uuid_; }

    // Paces the value over the link, then hands it to the peripheral. From another thread,
    // notifications that the peripheral sends in response are delivered before this returns, since
    // the wait covers the whole queue.
    CommStatus write(const std::vector<uint8_t>& value, WriteMode mode) override {
        return onLiveConnection([] {}, [&] {
            if (auto impl = impl_.lock()) impl->pace(value.size(), true);
            host_->peripheral->onWrite(uuid_, value, mode, *host_);
        });
    }

    CommStatus subscribe() override {
        return onLiveConnection(
            [&] {
                // Recorded once even if subscribed repeatedly, though onSubscribe() runs each
                // time. Recording comes before that callback so a notification sent from inside it
                // passes the check in deliver().
                auto& s = host_->subscribed;
                if (std::find(s.begin(), s.end(), uuid_) == s.end()) s.push_back(uuid_);
            },
            [&] { host_->peripheral->onSubscribe(uuid_); });
    }

    // Adding a handler does not subscribe; values arrive once subscribe() has been called. If the
    // connection drops between the two checks, the token is still returned but nothing is stored,
    // and removing it later has no effect.
    uint64_t addNotifyHandler(NotifyHandler handler) override {
        auto impl = usable();
        std::lock_guard lock(impl->m);
        const uint64_t token = impl->nextToken++;
        if (impl->live(host_, gen_)) host_->handlers.push_back({token, gen_, uuid_, std::move(handler)});
        return token;
    }

    // Does not throw on a closed service or lost connection, so it can be used during teardown.
    // Called from within a handler, it returns without waiting for that handler.
    void removeNotifyHandler(uint64_t token) override {
        auto impl = impl_.lock();
        if (!impl) return;
        {
            std::lock_guard lock(impl->m);
            auto& hs = host_->handlers;
            hs.erase(std::remove_if(hs.begin(), hs.end(), [&](const HandlerEntry& e) { return e.token == token; }),
                     hs.end());
        }
        impl->gatt.waitIdle();  // a notification in flight ends before removal returns
    }

private:
    // On the GATT thread: while this object's connection is up, `locked` under
    // the back end's lock, then `call` (the peripheral's callback) outside it.
    template <typename Locked, typename Call>
    CommStatus onLiveConnection(Locked locked, Call call) {
        auto impl = usable();
        CommStatus status = CommStatus::Success;
        // Capturing by reference works because runAndWait() does not return before the task has
        // run. A connection lost before usable() throws, while one lost between that check and the
        // task's turn gives Unreachable.
        impl->gatt.runAndWait([&] {
            {
                std::lock_guard lock(impl->m);
                if (!impl->live(host_, gen_)) {
                    status = CommStatus::Unreachable;
                    return;
                }
                locked();
            }
            call();
        });
        return status;
    }

    // Takes m itself, so it must be called before the caller locks m, which is not recursive.
    ImplPtr usable() {
        auto impl = impl_.lock();
        if (!impl || *serviceClosed_) throwClosed();
        {
            std::lock_guard lock(impl->m);
            if (!impl->live(host_, gen_)) throwClosed();
        }
        return impl;
    }

    std::weak_ptr<InProcessBackend::Impl> impl_;
    std::shared_ptr<Host> host_;
    uint64_t gen_;
    Uuid uuid_;
    std::shared_ptr<std::atomic<bool>> serviceClosed_;
};

// A service as seen on one connection. Closing it invalidates this object and its characteristics
// but leaves the connection up.
class ServiceImpl : public Service {
public:
    ServiceImpl(ImplPtr impl, std::shared_ptr<Host> h, uint64_t gen, GattServiceDef def)
        : impl_(impl), host_(std::move(h)), gen_(gen), def_(std::move(def)) {}

    Uuid uuid() const override { return def_.uuid; }

    std::vector<std::shared_ptr<Characteristic>> characteristics(const Uuid& uuid) override {
        auto impl = impl_.lock();
        if (!impl || !valid()) throwClosed();
        std::vector<std::shared_ptr<Characteristic>> out;
        for (const Uuid& c : def_.characteristics)
            if (c == uuid) out.push_back(std::make_shared<CharImpl>(impl, host_, gen_, c, closed_));
        return out;
    }

    bool valid() const override {
        auto impl = impl_.lock();
        if (!impl || *closed_) return false;
        std::lock_guard lock(impl->m);
        return impl->live(host_, gen_);
    }

    void close() override { *closed_ = true; }

private:
    std::weak_ptr<InProcessBackend::Impl> impl_;
    std::shared_ptr<Host> host_;
    uint64_t gen_;
    GattServiceDef def_;
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

// A handle to an address, not to a connection: the connected state is kept in Host. Two devices
// for the same address therefore share one connection, and closing either ends it for both.
class DeviceImpl : public Device {
public:
    DeviceImpl(ImplPtr impl, uint64_t address) : impl_(impl), address_(address) {}

    uint64_t address() const override { return address_; }

    ConnectionStatus connectionStatus() override {
        auto impl = usable();
        std::lock_guard lock(impl->m);
        auto h = impl->host(address_);
        return h && h->connected ? ConnectionStatus::Connected : ConnectionStatus::Disconnected;
    }

    // Connects on demand, then returns the services with the given UUID; no match gives Success
    // with an empty list and leaves the connection open. acceptsConnection() is asked even when
    // already connected, and a refusal gives Unreachable.
    ServicesResult services(const Uuid& uuid) override {
        auto impl = usable();
        ServicesResult result;
        impl->gatt.runAndWait([&] {
            std::shared_ptr<Host> h;
            bool connectNow = false;
            uint64_t gen = 0;
            {
                std::lock_guard lock(impl->m);
                h = impl->host(address_);
            }
            if (!h || !h->peripheral->acceptsConnection()) {
                result.status = ServicesStatus::Unreachable;
                return;
            }
            {
                std::lock_guard lock(impl->m);
                if (!h->connected) {
                    h->connected = true;
                    // Makes objects from earlier connections stale. The first connection is 1;
                    // after a drop the next call makes it 2, and services and characteristics
                    // holding 1 are no longer live.
                    ++h->generation;
                    connectNow = true;
                }
                gen = h->generation;
            }
            // Called after the state is set and the lock released, so the peripheral can notify or
            // drop the link from inside onConnect().
            if (connectNow) h->peripheral->onConnect(*h);
            result.status = ServicesStatus::Success;
            for (GattServiceDef& def : h->peripheral->gattServices())
                if (def.uuid == uuid) result.services.push_back(std::make_shared<ServiceImpl>(impl, h, gen, def));
        });
        return result;
    }

    void close() override {
        // The exchange lets one caller through, so repeated or concurrent closes disconnect at
        // most once.
        if (closed_.exchange(true)) return;
        auto impl = impl_.lock();
        if (!impl) return;
        std::shared_ptr<Host> h;
        uint64_t gen = 0;
        {
            std::lock_guard lock(impl->m);
            h = impl->host(address_);
            if (h) gen = h->generation;
        }
        if (h) impl->gatt.runAndWait([&] { impl->disconnect(h, gen); });
    }

private:
    ImplPtr usable() {
        auto impl = impl_.lock();
        if (!impl || closed_) throwClosed();
        return impl;
    }

    std::weak_ptr<InProcessBackend::Impl> impl_;
    uint64_t address_;
    std::atomic<bool> closed_{false};
};

}  // namespace

InProcessBackend::InProcessBackend() : impl_(std::make_shared<Impl>()) {}

InProcessBackend::~InProcessBackend() {
    // Copied because removePeripheral() erases from the map and takes the lock itself. Removing
    // each host also tells a connected peripheral that its link has ended.
    std::vector<std::shared_ptr<Host>> all;
    {
        std::lock_guard lock(impl_->m);
        for (auto& [a, h] : impl_->hosts) all.push_back(h);
    }
    for (auto& h : all) removePeripheral(h->address);
}

bool InProcessBackend::hasRadio() {
    std::lock_guard lock(impl_->m);
    return impl_->radio;
}

std::unique_ptr<Scanner> InProcessBackend::createScanner() { return std::make_unique<ScannerImpl>(impl_); }

// Returns null when the radio is off or no peripheral has that address. Creating the device does
// not connect; services() does.
std::shared_ptr<Device> InProcessBackend::deviceFromAddress(uint64_t address) {
    std::lock_guard lock(impl_->m);
    if (!impl_->radio || !impl_->host(address)) return nullptr;
    return std::make_shared<DeviceImpl>(impl_, address);
}

// Turning the radio off silences later advertisement rounds and device lookups, but open
// connections and existing device objects keep working.
void InProcessBackend::setRadioPresent(bool present) {
    std::lock_guard lock(impl_->m);
    impl_->radio = present;
}

// A peripheral already at the same address is disconnected and removed first, so its objects do
// not carry over to the new one.
void InProcessBackend::addPeripheral(std::shared_ptr<Peripheral> p) {
    removePeripheral(p->address());
    auto h = std::make_shared<Host>(impl_.get(), std::move(p));
    std::lock_guard lock(impl_->m);
    impl_->hosts[h->address] = h;
}

void InProcessBackend::removePeripheral(uint64_t address) {
    std::shared_ptr<Host> h;
    {
        std::lock_guard lock(impl_->m);
        h = impl_->host(address);
    }
    if (!h) return;
    dropConnection(address);
    std::lock_guard lock(impl_->m);
    // The lock was released while disconnecting, so another thread may have registered a new host
    // here; that one must stay.
    if (impl_->host(address) == h) impl_->hosts.erase(address);
}

void InProcessBackend::advertiseNow() {
    auto impl = impl_;
    impl->adv.runAndWait([impl] { impl->advertiseRound(nullptr); });
}

// Waits for queued notifications and other GATT work, but not for the advertisement thread.
void InProcessBackend::settle() { impl_->gatt.waitIdle(); }

void InProcessBackend::dropConnection(uint64_t address) {
    std::shared_ptr<Host> h;
    {
        std::lock_guard lock(impl_->m);
        h = impl_->host(address);
    }
    if (h) h->drop();
}

bool InProcessBackend::isConnected(uint64_t address) {
    std::lock_guard lock(impl_->m);
    auto h = impl_->host(address);
    return h && h->connected;
}

size_t InProcessBackend::notifyHandlerCount(uint64_t address) {
    std::lock_guard lock(impl_->m);
    auto h = impl_->host(address);
    if (!h || !h->connected) return 0;
    return size_t(std::count_if(h->handlers.begin(), h->handlers.end(),
                                [&](const HandlerEntry& e) { return e.generation == h->generation; }));
}

// An empty model turns pacing off. Closing the event makes the next packet open a fresh one under
// the new figures; the statistics collected so far are kept.
void InProcessBackend::setLinkModel(std::optional<LinkModel> model) {
    std::lock_guard lock(impl_->linkMutex);
    impl_->link = model;
    impl_->eventOpen = false;
}

LinkStats InProcessBackend::linkStats() {
    std::lock_guard lock(impl_->linkMutex);
    return impl_->stats;
}

void InProcessBackend::resetLinkStats() {
    std::lock_guard lock(impl_->linkMutex);
    impl_->stats = {};
}

InProcessBackend& InProcessBackend::instance() {
    static InProcessBackend b;
    return b;
}

}  // namespace qx::ble
