/*
 * Drives the system's Bluetooth radio through BlueZ on D-Bus. One bus connection keeps a cache of
 * BlueZ's objects and carries the connect and discovery calls; a second carries GATT writes and
 * notifications. Signals change the cache on a loop thread and wake the callers waiting on the
 * shared condition variable. Services and characteristics remember the epoch of the link they were
 * found on, and refuse work once it has moved on. Work that must wait for a reply is handed from
 * the loop to a worker, because the loop itself reads the replies. ensureBus has to succeed before
 * a connection is used.
 */
#include "platform/ble/bluez.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <variant>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/text/text.h"
#include "platform/time/time.h"

namespace qx::ble {

namespace {

constexpr const char* kBusName = "org.bluez";
constexpr const char* kAdapter1 = "org.bluez.Adapter1";
constexpr const char* kDevice1 = "org.bluez.Device1";
constexpr const char* kService1 = "org.bluez.GattService1";
constexpr const char* kChar1 = "org.bluez.GattCharacteristic1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kDriver = "org.freedesktop.DBus";
// Used when BlueZ gives no MTU for a characteristic. Less the 3 bytes of the ATT header (opcode
// and handle) it leaves 20 bytes for a value.
constexpr size_t kDefaultMtu = 23;
constexpr size_t kAttHeader = 3;

using Bytes = std::vector<uint8_t>;
using Manufacturer = std::vector<std::pair<uint16_t, Bytes>>;
// A property as the cache keeps it: converted on the loop thread that read it,
// so no bus message is shared between threads.
using Value = std::variant<std::monostate, bool, int64_t, std::string, Bytes, Manufacturer>;
using Props = std::map<std::string, Value>;
using Ifaces = std::map<std::string, Props>;
using WireProps = std::map<std::string, sdbus::Variant>;
using WireObjects = std::map<sdbus::ObjectPath, std::map<std::string, WireProps>>;

// A variant holds one type, so the types are tried in turn. Integers are widened to int64_t, so
// readers ask for one integer type whatever the width on the wire. A type not listed becomes
// monostate: its key stays in the cache, but get() answers null for it. Manufacturer entries whose
// data is not a byte array are left out.
Value convert(const sdbus::Variant& v) {
    if (v.containsValueOfType<bool>()) return v.get<bool>();
    if (v.containsValueOfType<std::string>()) return v.get<std::string>();
    if (v.containsValueOfType<sdbus::ObjectPath>()) return std::string(v.get<sdbus::ObjectPath>());
    if (v.containsValueOfType<int16_t>()) return int64_t(v.get<int16_t>());
    if (v.containsValueOfType<uint16_t>()) return int64_t(v.get<uint16_t>());
    if (v.containsValueOfType<int32_t>()) return int64_t(v.get<int32_t>());
    if (v.containsValueOfType<uint32_t>()) return int64_t(v.get<uint32_t>());
    if (v.containsValueOfType<Bytes>()) return v.get<Bytes>();
    if (v.containsValueOfType<std::map<uint16_t, sdbus::Variant>>()) {
        Manufacturer m;
        for (const auto& [id, data] : v.get<std::map<uint16_t, sdbus::Variant>>())
            if (data.containsValueOfType<Bytes>()) m.emplace_back(id, data.get<Bytes>());
        return m;
    }
    return std::monostate{};
}

Props convert(const WireProps& w) {
    Props p;
    for (const auto& [k, v] : w) p[k] = convert(v);
    return p;
}

// Null means either no such key or a value of another type; callers treat both as unknown. The
// pointer leads into the map, so for cached properties it holds only while m is held and the entry
// is unchanged.
template <class T>
const T* get(const Props& p, const char* key) {
    auto it = p.find(key);
    return it == p.end() ? nullptr : std::get_if<T>(&it->second);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Takes six pairs of hexadecimal digits with colons at positions 2, 5, 8, 11 and 14, in either
// letter case. Each digit shifts the value by four bits: "00:00:00:00:01:2A" goes through 0x1 and
// 0x12 to 0x12A. Other text gives nullopt.
std::optional<uint64_t> parseAddress(const std::string& s) {
    if (s.size() != 17) return std::nullopt;
    uint64_t a = 0;
    for (size_t i = 0; i < 17; ++i) {
        if (i % 3 == 2) {
            if (s[i] != ':') return std::nullopt;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        const int d = std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : (std::tolower(s[i]) - 'a' + 10);
        a = (a << 4) | uint64_t(d);
    }
    return a;
}

// True for deeper descendants too. The slash check keeps siblings with a common beginning apart:
// "/a/dev_10" is not below "/a/dev_1", though its text starts with it.
bool isChild(const std::string& path, const std::string& parent) {
    return path.size() > parent.size() + 1 && path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '/';
}

// One thread running posted tasks in order.
class Worker {
public:
    Worker() : thread_([this] { run(); }) {}
    ~Worker() { stop(); }
    // Lets the task under way end, drops the rest, and joins; later posts are dropped.
    void stop() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        // A thread cannot join itself, so a stop called from within a task only sets the flag; the
        // loop ends after that task.
        if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
    }
    void post(std::function<void()> f) {
        {
            std::lock_guard lock(m_);
            if (stop_) return;
            tasks_.push_back(std::move(f));
        }
        cv_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            // Looked at before the queue, so tasks still waiting at a stop are dropped and not
            // run.
            if (stop_) return;
            auto f = std::move(tasks_.front());
            tasks_.pop_front();
            // The task runs unlocked, so it may post further tasks and other threads can post
            // meanwhile. It has to deal with its own exceptions: one that left it would end the
            // program.
            lock.unlock();
            f();
            lock.lock();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    // Declared last, so that the mutex, the queue and the flag exist before the thread starts to
    // use them.
    std::thread thread_;
};


// One bus connection with an event loop of our own: a bus that goes away ends
// the loop (and reads as no radio) instead of ending the program. Calls are
// made from other threads only, sent at once and answered through the loop.
class Bus {
public:
    explicit Bus(std::unique_ptr<sdbus::IConnection> c) : conn_(std::move(c)) {
        // Non-blocking, so neither a wake nor the loop's read of the counter can hold up a thread.
        // A failure is thrown as a bus error, which ensureBus handles like a connection that did
        // not open.
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "no eventfd");
    }
    ~Bus() {
        // The order matters: once the loop has been joined no callback runs, then the proxies go,
        // which use the connection, then the connection itself, and the wake descriptor last.
        stop();
        proxies_.clear();
        conn_.reset();
        ::close(wakeFd_);
    }
    void start(std::function<void()> onLost) {
        // Set before the thread starts, so the loop reads it without a lock. It is called at most
        // once, as the loop stops processing the connection once lost_ is set.
        onLost_ = std::move(onLost);
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        // The flag goes first: the loop woken by the next line must find it set. Since this joins,
        // it must not be called from the loop thread.
        stop_ = true;
        wake();
        if (thread_.joinable()) thread_.join();
    }
    sdbus::IConnection& conn() { return *conn_; }
    bool lost() const { return lost_; }

    // A method call and the wait for its reply; parse reads the reply on the
    // loop thread. Throws sdbus::Error.
    void call(const std::string& dest, const std::string& path, const char* iface, const char* method,
              const std::function<void(sdbus::MethodCall&)>& args, std::chrono::milliseconds timeout,
              const std::function<void(sdbus::MethodReply&)>& parse) {
        if (lost_) throw sdbus::Error("org.freedesktop.DBus.Error.Disconnected", "the bus has gone");
        struct State {
            std::mutex m;
            std::condition_variable cv;
            bool done = false, abandoned = false;
            std::optional<sdbus::Error> error;
        };
        // Shared with the reply callback, which may run after the caller has timed out and left
        // this function.
        auto st = std::make_shared<State>();
        auto p = proxy(dest, path);
        auto msg = p->createMethodCall(iface, method);
        args(msg);
        // At least 1 ms, because a time-out of 0 would ask the bus library for its default one. A
        // time-out of 2000 ms becomes 2000000 microseconds.
        const uint64_t us = uint64_t(std::max<int64_t>(1, timeout.count())) * 1000u;
        p->callMethod(
            msg,
            [st, parse](sdbus::MethodReply& reply, const sdbus::Error* e) {
                // Held while parse runs, so a caller cannot give up and destroy the parse target
                // half-way through.
                std::lock_guard lock(st->m);
                if (st->abandoned) return;  // the caller has given up: its parse target is gone
                if (e) {
                    st->error = *e;
                } else if (parse) {
                    // A reply of unexpected types becomes the error of this call, thrown on the
                    // caller's thread and not inside the loop.
                    try {
                        parse(reply);
                    } catch (const sdbus::Error& pe) {
                        st->error = pe;
                    }
                }
                st->done = true;
                st->cv.notify_all();
            },
            us);
        wake();  // the loop polls with the new call's time-out
        // Half a second past the time-out given to the bus, so the bus's own time-out error
        // normally arrives first. This limit covers a loop that no longer delivers anything: with
        // 5000 ms the caller leaves after about 5500 ms.
        const auto end = std::chrono::steady_clock::now() + timeout + std::chrono::milliseconds(500);
        std::unique_lock lock(st->m);
        while (!st->done) {
            if (lost_ || std::chrono::steady_clock::now() >= end) {
                st->abandoned = true;
                throw sdbus::Error(lost_ ? "org.freedesktop.DBus.Error.Disconnected" : "org.freedesktop.DBus.Error.Timeout",
                                   "no reply");
            }
            // Waits in short slices because losing the bus does not notify this condition
            // variable; a loss is noticed within about 50 ms.
            st->cv.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (st->error) throw *st->error;
    }

private:
    std::shared_ptr<sdbus::IProxy> proxy(const std::string& dest, const std::string& path) {
        // Kept for the connection's life: a reply may still be on its way to one.
        std::lock_guard lock(pm_);
        // Neither a bus name nor an object path can contain a space, so the joined key is
        // unambiguous. Calls from several threads to one object share its proxy.
        auto& p = proxies_[dest + " " + path];
        if (!p) p = std::shared_ptr<sdbus::IProxy>(sdbus::createProxy(*conn_, dest, path));
        return p;
    }
    void wake() {
        // The event counter keeps a wake that comes before the loop reaches poll, so none is lost.
        // The result can be ignored: a write that fails because the counter is full leaves the
        // descriptor readable anyway.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    void run() {
        while (!stop_) {
            sdbus::IConnection::PollData pd{-1, 0, UINT64_MAX};
            if (!lost_) {
                try {
                    // Handles what has already arrived before asking for the poll data. Signal
                    // handlers and reply callbacks run inside this call, in the order of the
                    // connection.
                    while (!stop_ && conn_->processPendingRequest()) {
                    }
                    pd = conn_->getEventLoopPollData();
                } catch (const sdbus::Error&) {
                    // The loop goes on after a loss but leaves the connection alone: a descriptor
                    // of -1 is ignored by poll, so the thread just waits to be stopped. lost_ is
                    // set before onLost_ runs, so callers in call() give up too.
                    lost_ = true;
                    pd = {-1, 0, UINT64_MAX};
                    if (onLost_) onLost_();
                }
            }
            int ms = 1000;
            if (pd.timeout_usec != UINT64_MAX) {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                const uint64_t now = uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
                // timeout_usec is a point on the monotonic clock, not a duration. The rest is
                // rounded up to whole milliseconds, 1500 microseconds giving 2 ms, since rounding
                // down would make the loop spin just before the moment. One second is the upper
                // limit.
                ms = pd.timeout_usec <= now ? 0 : int(std::min<uint64_t>(1000, (pd.timeout_usec - now + 999) / 1000));
            }
            pollfd fds[2] = {{pd.fd, pd.events, 0}, {wakeFd_, POLLIN, 0}};
            ::poll(fds, 2, ms);
            if (fds[1].revents & POLLIN) {
                uint64_t v;
                // Sets the counter back to zero; otherwise the next poll would return at once,
                // again and again.
                [[maybe_unused]] ssize_t n = ::read(wakeFd_, &v, sizeof v);
            }
        }
    }

    std::unique_ptr<sdbus::IConnection> conn_;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false}, lost_{false};
    std::function<void()> onLost_;
    std::mutex pm_;
    std::map<std::string, std::shared_ptr<sdbus::IProxy>> proxies_;
};

class BluezCharacteristic;

// What a running scanner shares with the back end's scanner thread.
struct ScanState {
    // Recursive, so that a handler can call back into its own scanner, for instance to set the
    // company, without blocking on itself.
    std::recursive_mutex hm;  // held while the handler runs
    Scanner::Handler handler;
    std::atomic<bool> active{false};
    std::optional<uint16_t> company;  // its section goes first (guarded by hm)
    void deliver(const Advertisement& ad) {
        std::lock_guard lock(hm);
        // Both are needed: stop() clears active first and can take the handler away only once it
        // gets this lock, so a delivery in between has to see the flag.
        if (!handler || !active) return;
        // BlueZ keeps one entry per company identifier, sorted by it: the packet's
        // order is lost, so the section asked for leads wherever it stood.
        auto it = company ? std::find_if(ad.manufacturer.begin(), ad.manufacturer.end(),
                                         [&](const ManufacturerSection& s) { return s.companyId == *company; })
                          : ad.manufacturer.end();
        // Nothing to move: no company was asked for, it is not in this packet, or it leads
        // already. The packet then goes out without a copy.
        if (it == ad.manufacturer.end() || it == ad.manufacturer.begin()) {
            handler(ad);
            return;
        }
        Advertisement first = ad;
        // The position is carried over as an offset, since the iterator found above belongs to ad
        // and not to the copy.
        auto chosen = first.manufacturer.begin() + (it - ad.manufacturer.begin());
        // With sections A, B, C and C asked for, the range from A to C turns by one place and
        // gives C, A, B.
        std::rotate(first.manufacturer.begin(), chosen, chosen + 1);  // the others keep their order
        handler(first);
    }
};

}  // namespace

// Shared by the back end and the objects it hands out, so it outlives the back end while one of
// them is held. Callbacks keep weak pointers to it, because it owns the threads they run on. Where
// both are needed, busMutex is taken before m. Handlers run under a handler lock and may come back
// for m, so a handler lock is not taken while m is held.
struct BluezBackend::Impl : std::enable_shared_from_this<BluezBackend::Impl> {
    explicit Impl(BluezOptions o) : options(o) {}
    // Ends the threads and the connections; the objects still held answer as
    // closed from then on.
    void shutdown();

    const BluezOptions options;

    std::mutex busMutex;  // opening the connections
    std::unique_ptr<Bus> disc, gatt;
    // Set for good: ensureBus does not open a lost bus again.
    std::atomic<bool> busLost{false};  // the bus itself went: no radio from then on
    std::atomic<bool> shut{false};

    std::mutex m;  // everything below
    std::condition_variable cv;
    // Object path to interface to properties, as BlueZ last told. Filled on the loop thread of
    // disc by the snapshot and the signals after it.
    std::map<std::string, Ifaces> objects;
    std::string owner;         // unique name of org.bluez's owner; empty: none
    // Noted before a call or with a queued advertisement and compared later, to tell whether
    // bluetoothd went away in between.
    uint64_t ownerChanges = 0;  // counts losses of the owner
    std::map<uint64_t, uint64_t> linkEpoch;  // per address: bumped when a link's objects go stale
    std::set<std::shared_ptr<ScanState>> scanners;
    // Counts running scanners and device look-ups together. BlueZ's search starts when it leaves
    // zero and stops when it returns there.
    int discoveryUsers = 0;
    // Where notifications for a path go. The pointers are weak, so a characteristic its user has
    // let go of simply stops receiving.
    std::map<std::string, std::vector<std::weak_ptr<BluezCharacteristic>>> chars;

    std::unique_ptr<Worker> maintenance;  // reloading after a restart
    // Apart from maintenance, so that a slow handler does not hold up a reload.
    std::unique_ptr<Worker> scanThread;   // scanner handlers

    bool ensureBus();
    void subscribe();
    void reload();
    void applySnapshot(const std::string& sender, std::map<std::string, Ifaces> loaded);
    void onOwnerChanged(const std::string& oldOwner, const std::string& newOwner);
    void onInterfacesAdded(const std::string& sender, const std::string& path,
                           const std::map<std::string, WireProps>& ifaces);
    void onInterfacesRemoved(const std::string& sender, const std::string& path, const std::vector<std::string>& gone);
    void onPropertiesChanged(const std::string& sender, const std::string& path, const std::string& iface,
                             const WireProps& changed, const std::vector<std::string>& invalidated);
    void onValue(const std::string& sender, const std::string& path, const WireProps& changed);

    // Callers hold m.
    std::optional<std::string> adapterPathLocked() const;
    std::optional<std::string> devicePathLocked(uint64_t address) const;
    bool deviceConnectedLocked(uint64_t address) const;
    // The first look at an address creates its entry at 0. The loops that bump the whole map may
    // therefore skip unknown addresses: no object can carry an epoch for them yet.
    uint64_t epochLocked(uint64_t address) { return linkEpoch[address]; }
    void staleLocked(uint64_t address) { ++linkEpoch[address]; }
    void emitAdvertisementLocked(const std::string& path, bool withManufacturer);
    // A running search starts again on an adapter that has come back or been
    // powered: BlueZ ends every search with its adapter.
    void resumeDiscoveryLocked();

    // Bus calls; an sdbus::Error escapes.
    void call(Bus& bus, const std::string& path, const char* iface, const char* method,
              const std::function<void(sdbus::MethodCall&)>& args, std::chrono::milliseconds timeout,
              const std::function<void(sdbus::MethodReply&)>& parse = {});
    void onBusLost();
    bool acquireDiscovery();
    void releaseDiscovery();
    void startDiscovery();
    std::optional<std::string> findDevice(uint64_t address, std::chrono::milliseconds timeout);
};

namespace {

// Translates bus error names into the codes of the interface. Names that say the object or its
// owner is missing count as closed. A missing reply is a time-out if bluetoothd stayed the same,
// but closed if it changed during the call, since the object went with the old process. Unlisted
// names count as a plain failure.
int32_t codeOf(const sdbus::Error& e, bool ownerChanged) {
    const std::string& n = e.getName();
    if (n == "org.bluez.Error.Failed") return kErrFailed;
    if (n == "org.freedesktop.DBus.Error.UnknownObject" || n == "org.freedesktop.DBus.Error.UnknownMethod" ||
        n == "org.freedesktop.DBus.Error.UnknownInterface" || n == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        n == "org.freedesktop.DBus.Error.NameHasNoOwner" || n == "org.bluez.Error.DoesNotExist" ||
        n == "org.freedesktop.DBus.Error.Disconnected")
        return kErrObjectClosed;
    if (n == "org.freedesktop.DBus.Error.NoReply" || n == "org.freedesktop.DBus.Error.Timeout" ||
        n == "org.freedesktop.DBus.Error.TimedOut")
        return ownerChanged ? kErrObjectClosed : kErrTimeout;
    if (n == "org.freedesktop.DBus.Error.AccessDenied" || n == "org.bluez.Error.NotPermitted" ||
        n == "org.bluez.Error.NotAuthorized")
        return kErrAccessDenied;
    return kErrFailed;
}

// The object called is not (or no longer) there.
bool objectGone(const sdbus::Error& e) {
    const std::string& n = e.getName();
    return n == "org.freedesktop.DBus.Error.UnknownObject" || n == "org.freedesktop.DBus.Error.UnknownMethod" ||
           n == "org.freedesktop.DBus.Error.UnknownInterface" || n == "org.bluez.Error.DoesNotExist";
}

// BlueZ also reports a missing link as a general failure that only its message tells apart, so the
// text is searched without regard to letter case.
bool notConnected(const sdbus::Error& e) {
    return e.getName() == "org.bluez.Error.NotConnected" ||
           (e.getName() == "org.bluez.Error.Failed" && lower(e.getMessage()).find("not connected") != std::string::npos);
}

using ImplPtr = std::shared_ptr<BluezBackend::Impl>;

class BluezScanner : public Scanner {
public:
    // The state lives in an object of its own, so a delivery under way on the scanner thread keeps
    // it alive even when the scanner is destroyed.
    explicit BluezScanner(ImplPtr impl) : impl_(std::move(impl)), st_(std::make_shared<ScanState>()) {}
    ~BluezScanner() override { stop(); }

    void setActiveScanning(bool) override {}  // BlueZ scans actively for an LE discovery
    void setCompanyOfInterest(uint16_t companyId) override {
        std::lock_guard lock(st_->hm);
        st_->company = companyId;
    }

    void start(Handler handler) override {
        {
            // Stored before the scanner becomes active, so the first advertisement finds a
            // handler. On a scanner already running this swaps the handler and the rest of start
            // does nothing more.
            std::lock_guard lock(st_->hm);
            st_->handler = std::move(handler);
        }
        if (!impl_->ensureBus()) {
            status_ = ScannerStatus::Aborted;
            return;
        }
        {
            std::lock_guard lock(impl_->m);
            // A second start must not count as a second discovery user, because stop() gives back
            // just one.
            if (status_ == ScannerStatus::Started) return;
            st_->active = true;
            impl_->scanners.insert(st_);
            status_ = ScannerStatus::Started;
        }
        // Called after m is released: it waits for replies, and the loop thread that reads them
        // needs m for its signals. The scanner is registered by now, so the first results of the
        // search reach it.
        impl_->acquireDiscovery();
    }

    void stop() override {
        bool wasStarted = false;
        {
            std::lock_guard lock(impl_->m);
            // Decided under the lock, so that of two concurrent stops one alone gives the
            // discovery user back.
            wasStarted = status_ == ScannerStatus::Started;
            if (wasStarted) status_ = ScannerStatus::Stopping;
            st_->active = false;
            impl_->scanners.erase(st_);
        }
        if (wasStarted) impl_->releaseDiscovery();
        {
            // Waits for a handler call under way (unless it is this thread's own).
            std::lock_guard lock(st_->hm);
            // Lets go of what the handler captured. A delivery that comes later finds no handler
            // and returns.
            st_->handler = nullptr;
        }
        if (wasStarted) status_ = ScannerStatus::Stopped;
    }

    ScannerStatus status() override { return status_; }

private:
    ImplPtr impl_;
    std::shared_ptr<ScanState> st_;
    std::atomic<ScannerStatus> status_{ScannerStatus::Created};
};

// Belongs to the link whose epoch it was made with. After that link has ended, write and subscribe
// throw kErrObjectClosed even if the device is connected again; the user has to look up the
// services anew.
class BluezCharacteristic : public Characteristic {
public:
    BluezCharacteristic(ImplPtr impl, uint64_t address, std::string path, Uuid uuid, uint64_t epoch,
                        std::optional<size_t> mtu)
        : impl_(std::move(impl)), address_(address), path_(std::move(path)), uuid_(uuid), epoch_(epoch), mtu_(mtu) {}

    Uuid uuid() const override { return uuid_; }

    CommStatus write(const std::vector<uint8_t>& value, WriteMode mode) override {
        if (!checkLink()) return CommStatus::Unreachable;
        // Never cut: a piece past the ATT payload would reach the logger short.
        if (value.size() > mtu_.value_or(kDefaultMtu) - kAttHeader) return CommStatus::ProtocolError;
        return callGatt("WriteValue", [&](sdbus::MethodCall& c) {
            std::map<std::string, sdbus::Variant> options;
            // BlueZ's names for the two ATT writes: a command is not acknowledged by the
            // peripheral, a request is.
            options["type"] = sdbus::Variant(std::string(mode == WriteMode::WithoutResponse ? "command" : "request"));
            c << value << options;
        });
    }

    // Switches notifications on in BlueZ; the values go to the handlers registered at that moment.
    // A handler should therefore be added before this call, or the first values may pass unheard.
    CommStatus subscribe() override {
        if (!checkLink()) return CommStatus::Unreachable;
        return callGatt("StartNotify", [](sdbus::MethodCall&) {});
    }

    uint64_t addNotifyHandler(NotifyHandler handler) override {
        std::lock_guard lock(hm_);
        // Tokens start at 1, so 0 is free to mean none. They rise, and the map is sorted by them,
        // which gives delivery in the order of adding.
        const uint64_t t = ++nextToken_;
        handlers_.emplace(t, std::move(handler));
        return t;
    }

    void removeNotifyHandler(uint64_t token) override {
        std::lock_guard lock(hm_);  // waits for a delivery under way
        handlers_.erase(token);
    }

    // On the GATT thread: each handler once, in the order they were added.
    void deliver(const Bytes& value) {
        {
            // Drops a value that was on its way when its link ended. m is released before the
            // handlers run, since they may ask for a state that needs it. They run on the loop
            // thread that reads GATT replies, so a handler must leave a write to another thread:
            // waiting here would hold up its own answer.
            std::lock_guard lock(impl_->m);
            if (impl_->epochLocked(address_) != epoch_) return;
        }
        std::lock_guard lock(hm_);
        for (auto& [t, h] : handlers_) h(value);
    }

    const std::string& path() const { return path_; }

private:
    // Throws kErrObjectClosed for an object of a connection that has gone;
    // false when the device is not connected.
    bool checkLink() {
        std::lock_guard lock(impl_->m);
        // The path alone is not enough: after a reconnect the same path can be in the cache again,
        // and only the epoch shows that this object is from before.
        if (impl_->epochLocked(address_) != epoch_ || !impl_->objects.count(path_))
            throw Error(kErrObjectClosed, "the characteristic has gone");
        return impl_->deviceConnectedLocked(address_);
    }

    CommStatus callGatt(const char* method, const std::function<void(sdbus::MethodCall&)>& args) {
        uint64_t changes;
        {
            std::lock_guard lock(impl_->m);
            // Noted before the call, so that a change of bluetoothd while it is under way can be
            // recognised afterwards.
            changes = impl_->ownerChanges;
        }
        try {
            impl_->call(*impl_->gatt, path_, kChar1, method, args, impl_->options.callTimeout);
            return CommStatus::Success;
        } catch (const sdbus::Error& e) {
            // Checked first: a missing link is an ordinary result for the caller, while the errors
            // further down are thrown.
            if (notConnected(e)) return CommStatus::Unreachable;
            // Notifications being enabled already is what subscribe asks for.
            if (std::string_view(method) == "StartNotify" && e.getName() == "org.bluez.Error.InProgress")
                return CommStatus::Success;
            bool changed;
            {
                std::lock_guard lock(impl_->m);
                // An empty owner counts as a change too: bluetoothd may have been away when the
                // call began, and then the counter does not move during it.
                changed = impl_->ownerChanges != changes || impl_->owner.empty();
            }
            throw Error(codeOf(e, changed), std::string(method) + ": " + e.getName() + " " + e.getMessage());
        }
    }

    ImplPtr impl_;
    const uint64_t address_;
    const std::string path_;
    const Uuid uuid_;
    const uint64_t epoch_;
    const std::optional<size_t> mtu_;
    std::recursive_mutex hm_;
    std::map<uint64_t, NotifyHandler> handlers_;
    uint64_t nextToken_ = 0;
};

class BluezService : public Service {
public:
    BluezService(ImplPtr impl, uint64_t address, std::string path, Uuid uuid, uint64_t epoch)
        : impl_(std::move(impl)), address_(address), path_(std::move(path)), uuid_(uuid), epoch_(epoch) {}

    Uuid uuid() const override { return uuid_; }

    std::vector<std::shared_ptr<Characteristic>> characteristics(const Uuid& uuid) override {
        std::vector<std::shared_ptr<BluezCharacteristic>> found;
        {
            std::lock_guard lock(impl_->m);
            if (closed_ || impl_->epochLocked(address_) != epoch_ || !impl_->objects.count(path_))
                throw Error(kErrObjectClosed, "the service has gone");
            // Both sides are compared in lower case, because toString writes capitals and the
            // letter case from the bus is not relied on.
            const std::string want = lower(uuid.toString());
            for (const auto& [path, ifaces] : impl_->objects) {
                auto it = ifaces.find(kChar1);
                if (it == ifaces.end()) continue;
                const auto* svc = get<std::string>(it->second, "Service");
                const auto* u = get<std::string>(it->second, "UUID");
                // Characteristics of the other services are in the same cache; the Service
                // property names the one they belong to.
                if (!svc || *svc != path_ || !u || lower(*u) != want) continue;
                std::optional<size_t> mtu;
                // A missing or unusable MTU stays empty, and write then reckons with the default.
                if (const auto* m = get<int64_t>(it->second, "MTU"); m && *m > int64_t(kAttHeader)) mtu = size_t(*m);
                auto c = std::make_shared<BluezCharacteristic>(impl_, address_, path, uuid, epoch_, mtu);
                auto& list = impl_->chars[path];
                // Clears out objects no longer held, so repeated look-ups do not make the list
                // grow. Those still held stay and receive the same values as the new one.
                list.erase(std::remove_if(list.begin(), list.end(), [](auto& w) { return w.expired(); }), list.end());
                list.push_back(c);
                found.push_back(c);
            }
        }
        return {found.begin(), found.end()};
    }

    bool valid() const override {
        std::lock_guard lock(impl_->m);
        // Tells in advance what characteristics() would throw for, and is false as well when the
        // link is down.
        return !closed_ && impl_->linkEpoch[address_] == epoch_ && impl_->deviceConnectedLocked(address_);
    }

    void close() override {
        std::lock_guard lock(impl_->m);
        // Marks this object alone: characteristics already handed out keep working until their
        // link's epoch changes.
        closed_ = true;
    }

private:
    ImplPtr impl_;
    const uint64_t address_;
    const std::string path_;
    const Uuid uuid_;
    const uint64_t epoch_;
    bool closed_ = false;  // guarded by impl_->m
};

// Remembers the address and not the object path, so it stays usable when BlueZ forgets the device
// and announces it again.
class BluezDevice : public Device {
public:
    BluezDevice(ImplPtr impl, uint64_t address) : impl_(std::move(impl)), address_(address) {}

    uint64_t address() const override { return address_; }

    ConnectionStatus connectionStatus() override {
        std::lock_guard lock(impl_->m);
        return impl_->deviceConnectedLocked(address_) ? ConnectionStatus::Connected : ConnectionStatus::Disconnected;
    }

    ServicesResult services(const Uuid& uuid) override {
        using namespace std::chrono;
        // One limit for connecting and for the wait until the services are known. A search for the
        // device has a limit of its own, but the time it takes counts here too.
        const auto deadline = steady_clock::now() + impl_->options.connectTimeout;
        ServicesResult unreachable{ServicesStatus::Unreachable, {}};
        std::optional<std::string> path;
        // At most two rounds: the second follows only when the device object vanished between
        // look-up and Connect.
        for (bool again = true;; again = false) {
            bool connected;
            {
                std::lock_guard lock(impl_->m);
                path = impl_->devicePathLocked(address_);
                connected = impl_->deviceConnectedLocked(address_);
            }
            // Temporary devices go some time after a discovery: look for it again.
            if (!path) path = impl_->findDevice(address_, impl_->options.findTimeout);
            if (!path) return unreachable;
            // A link that is already up is used as it is. connectedByUs_ is not set for it, so
            // close() leaves a link alone that somebody else opened.
            if (connected) break;
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
            if (left.count() <= 0) return unreachable;
            try {
                // On the connection of the object cache: its answer comes after
                // every change of the device BlueZ told of before it.
                impl_->call(*impl_->disc, *path, kDevice1, "Connect", [](sdbus::MethodCall&) {}, left);
                connectedByUs_ = true;
                break;
            } catch (const sdbus::Error& e) {
                // The device went between the look-up and the call (its removal
                // is in the cache by now): it may be found anew, once.
                if (!again || !objectGone(e)) return unreachable;
            }
        }
        std::unique_lock lock(impl_->m);
        // Connected alone is too early: BlueZ sets ServicesResolved once the GATT objects have
        // been announced. The device is looked up afresh each time, because the cache may have
        // changed during the wait.
        const auto ready = [&] {
            auto it = impl_->objects.find(*path);
            if (it == impl_->objects.end()) return false;
            auto d = it->second.find(kDevice1);
            if (d == it->second.end()) return false;
            const bool* c = get<bool>(d->second, "Connected");
            const bool* r = get<bool>(d->second, "ServicesResolved");
            return c && *c && r && *r;
        };
        if (!impl_->cv.wait_until(lock, deadline, ready)) return unreachable;
        // Read under the same lock as the listing below, so the services carry the epoch of the
        // link they were seen on.
        const uint64_t epoch = impl_->epochLocked(address_);
        const std::string want = lower(uuid.toString());
        // No match is still a success with an empty list; several services with the same UUID are
        // all returned.
        ServicesResult r{ServicesStatus::Success, {}};
        for (const auto& [p, ifaces] : impl_->objects) {
            if (!isChild(p, *path)) continue;
            auto it = ifaces.find(kService1);
            if (it == ifaces.end()) continue;
            const auto* u = get<std::string>(it->second, "UUID");
            if (u && lower(*u) == want) r.services.push_back(std::make_shared<BluezService>(impl_, address_, p, uuid, epoch));
        }
        return r;
    }

    void close() override {
        std::optional<std::string> path;
        {
            std::lock_guard lock(impl_->m);
            if (connectedByUs_ && impl_->deviceConnectedLocked(address_)) path = impl_->devicePathLocked(address_);
            // Done even when the link itself is left up. The epoch belongs to the address, so
            // objects obtained through another device object of that address go stale as well.
            impl_->staleLocked(address_);
        }
        connectedByUs_ = false;
        if (!path) return;
        try {
            impl_->call(*impl_->disc, *path, kDevice1, "Disconnect", [](sdbus::MethodCall&) {},
                        impl_->options.callTimeout);
        } catch (const sdbus::Error&) {
            return;  // already gone: nothing to end
        }
        // The state comes back as a signal (before the answer, or soon after):
        // wait for it, so a connect right after this does not take the old link
        // for a live one.
        std::unique_lock lock(impl_->m);
        // Also ends at a shutdown, after which no signal would arrive. If the time runs out, close
        // returns all the same.
        impl_->cv.wait_for(lock, impl_->options.callTimeout, [&] {
            return !impl_->deviceConnectedLocked(address_) || impl_->shut;
        });
    }

private:
    ImplPtr impl_;
    const uint64_t address_;
    std::atomic<bool> connectedByUs_{false};
};

}  // namespace

void BluezBackend::Impl::shutdown() {
    // Keeps ensureBus out while the connections go down; shut makes it refuse from then on.
    std::lock_guard lock(busMutex);
    shut = true;
    // The workers first: a task under way may still call on a connection.
    if (maintenance) maintenance->stop();
    if (scanThread) scanThread->stop();
    // Destroying a connection joins its loop thread, whose handlers take m. That is why m is
    // locked only after both are gone. Tasks those loops still post are dropped by the stopped
    // workers.
    gatt.reset();
    disc.reset();
    std::lock_guard l(m);
    objects.clear();
    owner.clear();
    for (auto& [a, e] : linkEpoch) ++e;
    scanners.clear();
    chars.clear();
    // Wakes callers waiting for a device or a disconnect, whose conditions include shut.
    cv.notify_all();
}

// The caller must not hold m: the reply is read on the loop thread, whose signal handlers and some
// of the parse functions take m, so the call would block until its time-out.
void BluezBackend::Impl::call(Bus& bus, const std::string& path, const char* iface, const char* method,
                              const std::function<void(sdbus::MethodCall&)>& args, std::chrono::milliseconds timeout,
                              const std::function<void(sdbus::MethodReply&)>& parse) {
    bus.call(kBusName, path, iface, method, args, timeout, parse);
}

void BluezBackend::Impl::onBusLost() {
    // Set before the waiters are woken, as findDevice checks it. Either loop may report the loss,
    // and a second report changes nothing that matters.
    busLost = true;
    std::lock_guard lock(m);
    objects.clear();
    owner.clear();
    for (auto& [a, e] : linkEpoch) ++e;
    // Counts as a loss of the owner, so that a call cut off by it is reported as closed and not as
    // a time-out.
    ++ownerChanges;
    cv.notify_all();
}

bool BluezBackend::Impl::ensureBus() {
    std::lock_guard lock(busMutex);
    // The connections are opened once. An attempt that failed leaves disc empty, so the next call
    // tries again; a bus lost later is not reopened.
    if (disc) return !busLost;
    if (shut) return false;
    try {
        auto d = std::make_unique<Bus>(sdbus::createSystemBusConnection());
        auto g = std::make_unique<Bus>(sdbus::createSystemBusConnection());
        disc = std::move(d);
        gatt = std::move(g);
        maintenance = std::make_unique<Worker>();
        scanThread = std::make_unique<Worker>();
        // The match rules are in place before the loops start and before the first question is
        // sent, so no change can slip in between the snapshot and the signals.
        subscribe();
        // Weak, because the loops belong to this object: a strong pointer held by them would keep
        // it alive for ever.
        std::weak_ptr<Impl> weak = weak_from_this();
        auto lost = [weak] {
            if (auto self = weak.lock()) self->onBusLost();
        };
        disc->start(lost);
        gatt->start(lost);
    } catch (const sdbus::Error&) {
        gatt.reset();
        disc.reset();
        return false;
    }
    // Who owns org.bluez now; the signals tell of every change from here on.
    // Taken on the loop thread, in its place among those signals: a change
    // the driver told of before this answer is older than it.
    try {
        disc->call(kDriver, "/org/freedesktop/DBus", kDriver, "GetNameOwner",
                   [](sdbus::MethodCall& c) { c << std::string(kBusName); }, options.callTimeout,
                   [this](sdbus::MethodReply& r) {
                       // The bare this and the references are sound here: call() does not return
                       // before this has run or has been ruled out.
                       std::string o;
                       r >> o;
                       std::lock_guard l(m);
                       owner = o;
                       cv.notify_all();
                   });
        // After the owner is known, since a snapshot from a sender other than the owner is
        // dropped.
        reload();
    } catch (const sdbus::Error&) {
        // no owner yet
    }
    // True even when nobody owns org.bluez: the bus works, and the owner signal will bring the
    // objects in once bluetoothd starts.
    return !busLost;
}

void BluezBackend::Impl::subscribe() {
    std::weak_ptr<Impl> weak = weak_from_this();
    // Wraps a handler so that it does nothing once the back end has gone and holds it alive while
    // it runs. The rules are floating, so they last as long as their connection and there is no
    // slot to keep.
    auto guard = [weak](auto f) {
        return [weak, f](sdbus::Message& msg) {
            if (auto self = weak.lock()) {
                try {
                    f(*self, msg);
                } catch (const sdbus::Error&) {
                    // a malformed signal: ignored
                }
            }
        };
    };
    disc->conn().addMatch("type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'",
                   guard([](Impl& self, sdbus::Message& msg) {
                       // The rule does not name a sender, so it is checked here. The other
                       // handlers compare the sender with the current owner instead.
                       if (msg.getSender() != kDriver) return;
                       std::string name, oldOwner, newOwner;
                       msg >> name >> oldOwner >> newOwner;
                       self.onOwnerChanged(oldOwner, newOwner);
                   }),
                   sdbus::floating_slot);
    disc->conn().addMatch("type='signal',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesAdded'",
                   guard([](Impl& self, sdbus::Message& msg) {
                       sdbus::ObjectPath path;
                       std::map<std::string, WireProps> ifaces;
                       msg >> path >> ifaces;
                       self.onInterfacesAdded(msg.getSender(), path, ifaces);
                   }),
                   sdbus::floating_slot);
    disc->conn().addMatch("type='signal',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesRemoved'",
                   guard([](Impl& self, sdbus::Message& msg) {
                       sdbus::ObjectPath path;
                       std::vector<std::string> gone;
                       msg >> path >> gone;
                       self.onInterfacesRemoved(msg.getSender(), path, gone);
                   }),
                   sdbus::floating_slot);
    auto changed = guard([](Impl& self, sdbus::Message& msg) {
        std::string iface;
        WireProps props;
        std::vector<std::string> invalidated;
        msg >> iface >> props >> invalidated;
        self.onPropertiesChanged(msg.getSender(), msg.getPath(), iface, props, invalidated);
    });
    // Characteristics are left out: their property changes carry the notifications, which onValue
    // handles. The cache thus keeps a characteristic's properties, its MTU among them, as they
    // were announced.
    for (const char* iface : {kAdapter1, kDevice1, kService1})
        disc->conn().addMatch(std::string("type='signal',interface='") + kProperties +
                           "',member='PropertiesChanged',arg0='" + iface + "'",
                       changed, sdbus::floating_slot);
    // Notifications come on the GATT connection only.
    gatt->conn().addMatch(std::string("type='signal',interface='") + kProperties + "',member='PropertiesChanged',arg0='" +
                       kChar1 + "'",
                   guard([](Impl& self, sdbus::Message& msg) {
                       std::string iface;
                       WireProps props;
                       std::vector<std::string> invalidated;
                       msg >> iface >> props >> invalidated;
                       self.onValue(msg.getSender(), msg.getPath(), props);
                   }),
                   sdbus::floating_slot);
}

// Waits for the reply, so it runs on a caller's thread or on the maintenance worker, not on a
// loop. A bus error reaches the caller.
void BluezBackend::Impl::reload() {
    // The snapshot is applied on the loop thread as its reply is read, so it
    // takes its place among the signals of the same connection: those before
    // it are in it, those after it are applied after it. (Applied later, on
    // this thread, it would bring back what a later signal had removed.)
    call(*disc, "/", kObjectManager, "GetManagedObjects", [](sdbus::MethodCall&) {}, options.callTimeout,
         [this](sdbus::MethodReply& reply) {
             // The sender is the unique name of the process that answered, which is what owner
             // holds, so the two can be compared.
             const std::string sender = reply.getSender();
             WireObjects all;
             reply >> all;
             std::map<std::string, Ifaces> loaded;
             for (const auto& [path, ifaces] : all)
                 for (const auto& [iface, props] : ifaces) loaded[path][iface] = convert(props);
             applySnapshot(sender, std::move(loaded));
         });
}

void BluezBackend::Impl::applySnapshot(const std::string& sender, std::map<std::string, Ifaces> loaded) {
    std::lock_guard lock(m);
    if (sender != owner) return;  // of an owner that has gone since
    // The snapshot is the whole truth at its point: a link it no longer shows
    // connected has ended.
    for (const auto& [path, ifaces] : objects) {
        auto d = ifaces.find(kDevice1);
        if (d == ifaces.end()) continue;
        const bool* was = get<bool>(d->second, "Connected");
        if (!was || !*was) continue;
        bool still = false;
        if (auto n = loaded.find(path); n != loaded.end())
            if (auto nd = n->second.find(kDevice1); nd != n->second.end())
                if (const bool* c = get<bool>(nd->second, "Connected")) still = *c;
        // Covers three cases: the path is missing, the device interface is missing, or Connected
        // is not true. A link still shown connected keeps its epoch, so a reload does not
        // invalidate objects in use.
        if (!still)
            if (const auto* a = get<std::string>(d->second, "Address"))
                if (auto addr = parseAddress(*a)) staleLocked(*addr);
    }
    objects = std::move(loaded);
    cv.notify_all();
}

void BluezBackend::Impl::onOwnerChanged(const std::string& oldOwner, const std::string& newOwner) {
    {
        std::lock_guard lock(m);
        // Tells a real change from the news of an owner already known. If GetNameOwner gave ":1.7"
        // and the signal then says from none to ":1.7", the cache stays. From ":1.7" to none
        // clears it.
        if (!oldOwner.empty() || newOwner != owner) {
            // bluetoothd has gone (or another took its name): every link and object with it.
            objects.clear();
            for (auto& [a, e] : linkEpoch) ++e;
            ++ownerChanges;
        }
        owner = newOwner;
        cv.notify_all();
    }
    if (newOwner.empty()) return;
    std::weak_ptr<Impl> weak = weak_from_this();
    // Posted, because the reload waits for a reply that this very thread has to read.
    maintenance->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        try {
            self->reload();
        } catch (const sdbus::Error&) {
        }
        bool resume;
        {
            std::lock_guard lock(self->m);
            // Read after the reload: a scanner may have stopped meanwhile. The search comes second
            // because it needs the adapter's path from the fresh cache.
            resume = self->discoveryUsers > 0;
        }
        if (resume) self->startDiscovery();
    });
}

void BluezBackend::Impl::onInterfacesAdded(const std::string& sender, const std::string& path,
                                           const std::map<std::string, WireProps>& ifaces) {
    std::lock_guard lock(m);
    if (sender != owner) return;
    bool device = false, adapter = false;
    for (const auto& [iface, props] : ifaces) {
        // Merges into what is there: properties not mentioned keep their values, those mentioned
        // are replaced.
        Props& p = objects[path][iface];
        for (auto& [k, v] : convert(props)) p[k] = std::move(v);
        device = device || iface == kDevice1;
        adapter = adapter || iface == kAdapter1;
    }
    // Follows the loop, so the interfaces announced together are cached first. A device seen for
    // the first time is itself an advertisement, with its manufacturer data.
    if (device) emitAdvertisementLocked(path, true);
    if (adapter) resumeDiscoveryLocked();
    cv.notify_all();
}

void BluezBackend::Impl::onInterfacesRemoved(const std::string& sender, const std::string& path,
                                             const std::vector<std::string>& gone) {
    std::lock_guard lock(m);
    if (sender != owner) return;
    auto it = objects.find(path);
    if (it == objects.end()) return;
    for (const auto& iface : gone) {
        if (iface == kDevice1) {
            // The address has to be read before the interface is erased. If the interface was not
            // cached, the look-up makes an empty one, which the erase below takes away again.
            if (const auto* a = get<std::string>(it->second[kDevice1], "Address"))
                if (auto addr = parseAddress(*a)) staleLocked(*addr);
        }
        it->second.erase(iface);
    }
    // An object without interfaces must not stay, since a path in the cache counts as an existing
    // object.
    if (it->second.empty()) objects.erase(it);
    cv.notify_all();
}

void BluezBackend::Impl::onPropertiesChanged(const std::string& sender, const std::string& path,
                                             const std::string& iface, const WireProps& changed,
                                             const std::vector<std::string>& invalidated) {
    std::lock_guard lock(m);
    if (sender != owner) return;
    auto it = objects.find(path);
    if (it == objects.end()) return;  // not announced (yet): the next reload brings it
    Props& p = it->second[iface];
    // Kept apart from the cached properties, because the checks below ask what this signal changed
    // and not what is known.
    Props conv = convert(changed);
    for (const auto& k : invalidated) p.erase(k);
    for (auto& [k, v] : conv) p[k] = v;
    if (iface == kAdapter1)
        if (const bool* on = get<bool>(conv, "Powered"); on && *on) resumeDiscoveryLocked();
    if (iface == kDevice1) {
        // The epoch moves when the link goes down, not when it comes up. The address is taken from
        // the cached properties, as the signal lists only what changed.
        if (const bool* c = get<bool>(conv, "Connected"); c && !*c)
            if (const auto* a = get<std::string>(p, "Address"))
                if (auto addr = parseAddress(*a)) staleLocked(*addr);
        // These changes stand for a received packet. Manufacturer data goes along only if this
        // signal brought it: a signal with RSSI alone gives an advertisement without sections, so
        // that old data is not passed off as new.
        if (conv.count("RSSI") || conv.count("ManufacturerData") || conv.count("Name"))
            emitAdvertisementLocked(path, conv.count("ManufacturerData") != 0);
    }
    cv.notify_all();
}

void BluezBackend::Impl::onValue(const std::string& sender, const std::string& path, const WireProps& changed) {
    auto v = changed.find("Value");
    if (v == changed.end() || !v->second.containsValueOfType<Bytes>()) return;
    const Bytes value = v->second.get<Bytes>();
    // Strong pointers collected under m, so the objects stay alive while their handlers run
    // without the lock. Each one then checks its own epoch.
    std::vector<std::shared_ptr<BluezCharacteristic>> targets;
    {
        std::lock_guard lock(m);
        if (sender != owner) return;
        auto it = chars.find(path);
        if (it == chars.end()) return;
        for (auto& w : it->second)
            if (auto c = w.lock()) targets.push_back(std::move(c));
    }
    for (auto& c : targets) c->deliver(value);
}

void BluezBackend::Impl::emitAdvertisementLocked(const std::string& path, bool withManufacturer) {
    // Saves building and queueing a packet that nobody would hear.
    if (scanners.empty()) return;
    const Props& p = objects[path][kDevice1];
    const auto* a = get<std::string>(p, "Address");
    auto addr = a ? parseAddress(*a) : std::nullopt;
    if (!addr) return;
    Advertisement ad;
    ad.address = *addr;
    if (const auto* r = get<int64_t>(p, "RSSI")) ad.rssi = int16_t(*r);
    if (const auto* n = get<std::string>(p, "Name")) ad.localName = qx::text::utf8ToUtf16(*n);
    if (withManufacturer)
        if (const auto* md = get<Manufacturer>(p, "ManufacturerData"))
            for (const auto& [id, data] : *md) ad.manufacturer.push_back({id, data});
    // No time stamp comes with it: the host's steady time stands in.
    ad.receivedSteadyMillis = qx::time::clock().steadyMillis();
    std::weak_ptr<Impl> weak = weak_from_this();
    // The packet is copied into the task, so later changes of the cache do not alter it, and the
    // handlers run away from the loop thread.
    scanThread->post([weak, ad, changes = ownerChanges] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::shared_ptr<ScanState>> list;
        {
            std::lock_guard lock(self->m);
            // Seen by an owner that has gone since: it tells of nothing there now.
            if (self->ownerChanges != changes) return;
            // A copy of the list, so m is free while handlers run; one of them may stop its
            // scanner, which changes the set.
            list.assign(self->scanners.begin(), self->scanners.end());
        }
        // A scanner stopping meanwhile is inactive by now, or waits in stop()
        // for this delivery to end.
        for (auto& s : list) s->deliver(ad);
    });
}

void BluezBackend::Impl::resumeDiscoveryLocked() {
    if (discoveryUsers == 0) return;
    std::weak_ptr<Impl> weak = weak_from_this();
    // The caller holds m and may be on the loop thread, so the bus calls are left to the worker.
    // The users are counted again there, because the last one may have gone by then.
    maintenance->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        bool resume;
        {
            std::lock_guard lock(self->m);
            resume = self->discoveryUsers > 0;
        }
        if (resume) self->startDiscovery();
    });
}

std::optional<std::string> BluezBackend::Impl::adapterPathLocked() const {
    // With several adapters the first path in sorted order is used, hci0 before hci1.
    for (const auto& [path, ifaces] : objects)
        if (ifaces.count(kAdapter1)) return path;
    return std::nullopt;
}

std::optional<std::string> BluezBackend::Impl::devicePathLocked(uint64_t address) const {
    // Compares text in lower case, so the cached addresses need no parsing. The search goes
    // through the whole cache, which also holds adapters and GATT objects.
    const std::string want = lower(formatAddress(address));
    for (const auto& [path, ifaces] : objects) {
        auto it = ifaces.find(kDevice1);
        if (it == ifaces.end()) continue;
        if (const auto* a = get<std::string>(it->second, "Address"); a && lower(*a) == want) return path;
    }
    return std::nullopt;
}

bool BluezBackend::Impl::deviceConnectedLocked(uint64_t address) const {
    auto path = devicePathLocked(address);
    if (!path) return false;
    // at() finds both keys: devicePathLocked has just seen them under the same lock.
    const Props& p = objects.at(*path).at(kDevice1);
    const bool* c = get<bool>(p, "Connected");
    return c && *c;
}

void BluezBackend::Impl::startDiscovery() {
    std::optional<std::string> adapter;
    {
        std::lock_guard lock(m);
        adapter = adapterPathLocked();
    }
    if (!adapter) return;
    try {
        // Set before the search starts, so that it applies from the first result.
        call(*disc, *adapter, kAdapter1, "SetDiscoveryFilter",
             [](sdbus::MethodCall& c) {
                 std::map<std::string, sdbus::Variant> filter;
                 filter["Transport"] = sdbus::Variant(std::string("le"));
                 // Asks BlueZ to report advertisement data each time it is received, even if it is
                 // unchanged. Without it a repeated packet might bring no new signal for the
                 // scanners.
                 filter["DuplicateData"] = sdbus::Variant(true);
                 c << filter;
             },
             options.callTimeout);
        call(*disc, *adapter, kAdapter1, "StartDiscovery", [](sdbus::MethodCall&) {}, options.callTimeout);
    } catch (const sdbus::Error&) {
        // off or gone: a new owner resumes it
    }
}

bool BluezBackend::Impl::acquireDiscovery() {
    bool first;
    {
        std::lock_guard lock(m);
        // The old count decides: going from 0 to 1 starts the search, going from 1 to 2 joins the
        // running one. The user stays counted even if the start fails, which lets a returning
        // adapter resume it.
        first = discoveryUsers++ == 0;
    }
    if (first) startDiscovery();
    return true;
}

void BluezBackend::Impl::releaseDiscovery() {
    std::optional<std::string> adapter;
    {
        std::lock_guard lock(m);
        // From 2 to 1 another user still needs the search; from 1 to 0 it is stopped. Each release
        // must answer one acquire.
        if (--discoveryUsers > 0) return;
        adapter = adapterPathLocked();
    }
    if (!adapter) return;  // the adapter has gone: no failure of stop
    try {
        call(*disc, *adapter, kAdapter1, "StopDiscovery", [](sdbus::MethodCall&) {}, options.callTimeout);
    } catch (const sdbus::Error&) {
    }
}

std::optional<std::string> BluezBackend::Impl::findDevice(uint64_t address, std::chrono::milliseconds timeout) {
    if (shut || busLost) return std::nullopt;
    // Makes sure a search runs while waiting, even when no scanner does; the release below matches
    // it whether or not the device turned up.
    acquireDiscovery();
    std::optional<std::string> path;
    {
        std::unique_lock lock(m);
        // The condition is tested before the first wait, so a device already in the cache is
        // returned without delay.
        cv.wait_for(lock, timeout, [&] {
            path = devicePathLocked(address);
            return path.has_value() || shut || busLost;
        });
    }
    releaseDiscovery();
    return path;
}

BluezBackend::BluezBackend(BluezOptions options) : impl_(std::make_shared<Impl>(options)) {
    // The loop threads read the clock: made first, it is destroyed after a
    // process-wide back end that ends at exit.
    (void)qx::time::clock();
}

// Objects the user still holds keep Impl alive, so the threads are ended here and not left to its
// destructor.
BluezBackend::~BluezBackend() { impl_->shutdown(); }

bool BluezBackend::hasRadio() {
    if (!impl_->ensureBus()) return false;
    std::lock_guard lock(impl_->m);
    if (impl_->owner.empty()) return false;
    auto adapter = impl_->adapterPathLocked();
    if (!adapter) return false;
    // A missing Powered property reads as no radio, like an adapter that is switched off.
    const bool* powered = get<bool>(impl_->objects[*adapter][kAdapter1], "Powered");
    return powered && *powered;
}

std::unique_ptr<Scanner> BluezBackend::createScanner() { return std::make_unique<BluezScanner>(impl_); }

std::shared_ptr<Device> BluezBackend::deviceFromAddress(uint64_t address) {
    if (!impl_->ensureBus()) return nullptr;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->owner.empty()) return nullptr;
        // A device in the cache is returned without a search. It need not be connected: services()
        // sees to that later.
        if (impl_->devicePathLocked(address)) return std::make_shared<BluezDevice>(impl_, address);
    }
    // Blocks for up to findTimeout. The path found is dropped, since the device looks it up by
    // address when it needs it.
    if (!impl_->findDevice(address, impl_->options.findTimeout)) return nullptr;
    return std::make_shared<BluezDevice>(impl_, address);
}

}  // namespace qx::ble
