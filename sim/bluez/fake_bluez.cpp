/*
 * Plays org.bluez on a D-Bus connection, so that a BlueZ client can scan, connect, write and get
 * notifications while simulated peripherals answer. One loop thread serves the bus and a queue of
 * timed work; methods that touch the simulation go through Impl::run, so its state needs no lock,
 * and the mutex qm guards just the queue, the stop flag and the call record. Discovery starts
 * advertising rounds, a round exposes a Device1, and Connect adds the GATT objects below it.
 * Writes then go to the Peripheral, and its notifications come back through its Link as changes of
 * Value.
 */
#include "sim/bluez/fake_bluez.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/text/text.h"

namespace qx::sim {

namespace {

constexpr const char* kBusName = "org.bluez";
constexpr const char* kAdapter1 = "org.bluez.Adapter1";
constexpr const char* kDevice1 = "org.bluez.Device1";
constexpr const char* kService1 = "org.bluez.GattService1";
constexpr const char* kChar1 = "org.bluez.GattCharacteristic1";

using Clock = std::chrono::steady_clock;
using Props = std::map<std::string, sdbus::Variant>;

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for a negative char.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// 0x10 gives "0010", the four-digit form used in the GATT object paths.
std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v & 0xFFFF);
    return b;
}

}  // namespace

// A D-Bus object path cannot hold colons, so they become underscores, as in BlueZ's own
// dev_XX_XX_XX_XX_XX_XX paths.
std::string bluezDevicePath(uint64_t a) {
    std::string s = qx::ble::formatAddress(a);
    std::replace(s.begin(), s.end(), ':', '_');
    return std::string(FakeBluez::kAdapterPath) + "/dev_" + s;
}

// Apart from the queue, the stop flag and the record, these fields belong to the loop thread once
// it runs. The constructor may touch them directly because the thread does not exist yet.
struct FakeBluez::Impl {
    // value holds the last notification and is what ReadValue returns; a WriteValue does not
    // change it.
    struct Char {
        qx::ble::Uuid uuid;
        std::string path;
        std::unique_ptr<sdbus::IObject> obj;
        std::vector<uint8_t> value;
        bool notifying = false;
    };
    struct Dev;
    // What a peripheral sees of its connection; lives as long as the Dev.
    class Link : public qx::ble::PeripheralLink {
    public:
        // Keeps the address and not the Dev, so work posted from another thread looks the device
        // up when it runs and does nothing if the connection has ended by then.
        Link(Impl* impl, uint64_t address) : impl_(impl), address_(address) {}
        void notify(const qx::ble::Uuid& c, std::vector<uint8_t> value) override {
            // Does not wait for the loop. Called from inside onWrite it is already on the loop and
            // runs at once, so the Value signal leaves before the answer to the write.
            impl_->run([this, c, v = std::move(value)]() mutable { impl_->notifyValue(address_, c, std::move(v)); },
                       false);
        }
        void drop() override {
            impl_->run([this] { impl_->disconnect(address_, "link lost"); }, false);
        }

    private:
        Impl* impl_;
        uint64_t address_;
    };
    // One per peripheral address, kept in devs until the fake is destroyed. obj is null until a
    // round first sees the peripheral advertise; services and chars are filled only while
    // connected.
    struct Dev {
        std::shared_ptr<qx::ble::Peripheral> p;
        uint64_t address = 0;
        std::string path;
        std::unique_ptr<sdbus::IObject> obj;  // the Device1, while exposed
        std::vector<std::unique_ptr<sdbus::IObject>> services;
        std::vector<std::unique_ptr<Char>> chars;
        std::unique_ptr<Link> link;
        bool connected = false, resolved = false;
        std::string name;
        bool nameFixed = false;  // set by setName: advertisements do not replace it
        int16_t rssi = 0;
        std::map<uint16_t, std::vector<uint8_t>> mfr;
        std::optional<sdbus::Result<>> pendingConnect;  // a Connect never answered
        // Raised whenever a connection or an attempt is ended. A late Connect compares it with the
        // number it started with.
        uint64_t connectEpoch = 0;                        // for a late answer that no longer applies
    };

    std::string address;
    std::unique_ptr<sdbus::IConnection> conn;
    std::unique_ptr<sdbus::IObject> root, adapter;
    std::map<uint64_t, std::unique_ptr<Dev>> devs;
    // named tells whether the bus name is held. adapterPresent and powered keep their values while
    // it is not, and takeName goes by them.
    bool adapterPresent = true, powered = true, discovering = false, named = false;
    ConnectMode connectMode = ConnectMode::Answer;
    int lateMs = 0;
    // With no value the characteristics have no MTU property, and writes are limited as if it were
    // 23.
    std::optional<uint16_t> mtu = 23;
    std::string writeError;                    // the error WriteValue answers with; "noreply": none
    std::vector<sdbus::Result<>> unanswered;   // writes never answered
    int advertiseMs = 100;
    bool advertiseScheduled = false;
    std::function<void()> afterSnapshot;  // posted when the adapter is next read whole

    // The loop thread and what is posted to it.
    int wakeFd = -1;
    std::thread thread;
    std::mutex qm;
    std::condition_variable callsCv;
    // Ordered by due time; entries with an equal time keep the order in which they were posted.
    std::multimap<Clock::time_point, std::function<void()>> tasks;
    bool stopping = false;
    bool busLost = false;
    std::vector<std::string> record;

    bool onLoop() const { return std::this_thread::get_id() == thread.get_id(); }

    void wake() {
        // The counter adds up, so several wakes before the loop looks cost one read.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    void postAt(Clock::time_point when, std::function<void()> f) {
        {
            std::lock_guard lock(qm);
            tasks.emplace(when, std::move(f));
        }
        // The loop may be asleep with a timeout worked out before this task was there, so it has
        // to look again.
        wake();
    }

    // Runs f on the loop: at once when already there; else posted, and waited for when wait.
    void run(std::function<void()> f, bool wait = true) {
        // Posting and waiting from the loop itself would never end, as the loop would be waiting
        // for its own next pass.
        if (onLoop()) {
            f();
            return;
        }
        if (!wait) {
            postAt(Clock::now(), std::move(f));
            return;
        }
        // std::function needs something it can copy and a promise cannot be copied, so it is held
        // by a shared pointer.
        auto done = std::make_shared<std::promise<void>>();
        auto fut = done->get_future();
        postAt(Clock::now(), [f = std::move(f), done] {
            try {
                f();
                done->set_value();
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        });
        // Also rethrows here, on the caller's thread, what f threw on the loop.
        fut.get();
    }

    // Can be called from any thread. The record shares qm with waitForCall, which is woken once
    // the lock is free.
    void note(std::string call) {
        {
            std::lock_guard lock(qm);
            record.push_back(std::move(call));
        }
        callsCv.notify_all();
    }

    // Each pass takes the due tasks, runs them, then serves the bus and sleeps until the next
    // task, the bus timeout or a wake. The tasks run without the lock because they may post more
    // themselves.
    void loop() {
        for (;;) {
            std::vector<std::function<void()>> due;
            // With nothing queued the loop still looks round once a second.
            Clock::time_point next = Clock::now() + std::chrono::seconds(1);
            {
                std::lock_guard lock(qm);
                // Tasks still queued are not run, so work that must be done has to finish before
                // stopping is set.
                if (stopping) return;
                const auto now = Clock::now();
                while (!tasks.empty() && tasks.begin()->first <= now) {
                    due.push_back(std::move(tasks.begin()->second));
                    tasks.erase(tasks.begin());
                }
                if (!tasks.empty()) next = std::min(next, tasks.begin()->first);
            }
            for (auto& f : due) {
                // This catches what posted work without a waiting caller throws; for a waiting one
                // the exception is already in its promise.
                try {
                    f();
                } catch (const std::exception&) {
                    // the bus has gone: what was posted cannot be done
                }
            }
            // Look at the queue again first: the tasks took time and may have posted others. The
            // bus is served once none is due.
            if (!due.empty()) continue;
            // poll skips an entry whose descriptor is -1, so after the bus is lost only wakeFd and
            // the timeout count.
            sdbus::IConnection::PollData pd{-1, 0, UINT64_MAX};
            if (!busLost) {
                try {
                    // Handle all that has been read in already; poll would not report messages
                    // that no longer wait in the socket.
                    while (conn->processPendingRequest()) {
                    }
                    pd = conn->getEventLoopPollData();
                } catch (const sdbus::Error&) {
                    busLost = true;  // the daemon has ended: only posted work is left
                    pd = {-1, 0, UINT64_MAX};
                }
            }
            // Can come out negative when the next task has just become due; the call to poll
            // raises it to 0.
            int timeoutMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count());
            // The bus gives an absolute time on the monotonic clock in microseconds, so the
            // current time is taken off. Adding 999 rounds up: 1500 us left become 2 ms, so the
            // loop does not wake before the timeout has passed.
            if (pd.timeout_usec != UINT64_MAX) {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                const uint64_t nowUs = uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
                const int busMs = pd.timeout_usec <= nowUs ? 0 : int((pd.timeout_usec - nowUs + 999) / 1000);
                timeoutMs = std::min(timeoutMs, busMs);
            }
            pollfd fds[2] = {{pd.fd, pd.events, 0}, {wakeFd, POLLIN, 0}};
            ::poll(fds, 2, std::max(0, timeoutMs));
            if (fds[1].revents & POLLIN) {
                // Reading sets the counter back to 0; left as it is, every later poll would return
                // at once.
                uint64_t v;
                [[maybe_unused]] ssize_t n = ::read(wakeFd, &v, sizeof v);
            }
        }
    }

    // ---- objects

    void takeName() {
        // The object manager is there before the name is requested, so a client that sees the name
        // appear can read the objects straight away. The adapter comes last, so it is announced
        // under the name.
        root = sdbus::createObject(*conn, "/");
        root->addObjectManager();
        conn->requestName(kBusName);
        named = true;
        if (adapterPresent) createAdapter();
    }

    // Ends each connection and takes all device and adapter objects off the bus, while the
    // peripherals stay in devs. With announce false no removal signals go out: the name is being
    // given up, and clients learn it from that.
    void dropEverything(bool announce) {
        for (auto& [a, d] : devs) {
            if (d->connected) {
                d->connected = d->resolved = false;
                d->p->onDisconnect();
            }
            // Dropped without an answer, unlike in disconnect, which fails the waiting Connect.
            d->pendingConnect.reset();
            ++d->connectEpoch;
            removeGatt(*d, announce);
            if (d->obj && announce) d->obj->emitInterfacesRemovedSignal({kDevice1});
            d->obj.reset();
        }
        if (adapter && announce) adapter->emitInterfacesRemovedSignal({kAdapter1});
        adapter.reset();
        discovering = false;
    }

    void releaseName() {
        // A hook left over from before must not fire on the adapter of the next takeName.
        afterSnapshot = nullptr;
        dropEverything(false);
        root.reset();
        // The name may be gone already when the destructor runs after setServiceGone(true).
        if (named) conn->releaseName(kBusName);
        named = false;
    }

    void createAdapter() {
        adapter = sdbus::createObject(*conn, kAdapterPath);
        auto& o = *adapter;
        // Read only when the adapter is announced or read whole (GetManagedObjects).
        o.registerProperty("Address").onInterface(kAdapter1).withGetter([this] {
            // This getter also runs for the InterfacesAdded signal at the end of createAdapter, so
            // the hook must be set after that. It fires once: a moved-from function has no certain
            // state, hence the explicit null below.
            if (afterSnapshot) {
                // Runs after the answer under way has been sent.
                postAt(Clock::now(), std::move(afterSnapshot));
                afterSnapshot = nullptr;
            }
            return std::string("0A:0B:0C:0D:0E:0F");
        });
        o.registerProperty("Powered").onInterface(kAdapter1).withGetter([this] { return powered; });
        o.registerProperty("Discovering").onInterface(kAdapter1).withGetter([this] { return discovering; });
        o.registerMethod("SetDiscoveryFilter")
            .onInterface(kAdapter1)
            .withInputParamNames("filter")
            .implementedAs([this](const Props& filter) {
                // The record shows the filter in key order: Transport "le" with DuplicateData true
                // becomes "SetDiscoveryFilter DuplicateData=true Transport=le". Values that are
                // neither string nor bool, such as a list of UUIDs, show as "?".
                std::string s = "SetDiscoveryFilter";
                for (const auto& [k, v] : filter) {
                    s += " " + k + "=";
                    if (v.containsValueOfType<std::string>())
                        s += v.get<std::string>();
                    else if (v.containsValueOfType<bool>())
                        s += v.get<bool>() ? "true" : "false";
                    else
                        s += "?";
                }
                note(s);
            });
        o.registerMethod("StartDiscovery").onInterface(kAdapter1).implementedAs([this] {
            // Noted before the checks, so a refused call is on the record as well.
            note("StartDiscovery");
            if (!powered) throw sdbus::Error("org.bluez.Error.NotReady", "Resource Not Ready");
            if (!discovering) {
                discovering = true;
                adapter->emitPropertiesChangedSignal(kAdapter1, {"Discovering"});
                // The first round runs inside the call, so devices that advertise now are
                // announced before StartDiscovery is answered.
                advertiseRound();
            }
        });
        o.registerMethod("StopDiscovery").onInterface(kAdapter1).implementedAs([this] {
            note("StopDiscovery");
            if (!discovering) throw sdbus::Error("org.bluez.Error.Failed", "No discovery started");
            // A round already scheduled finds this false and does not schedule another, which ends
            // the chain.
            discovering = false;
            adapter->emitPropertiesChangedSignal(kAdapter1, {"Discovering"});
        });
        o.registerMethod("RemoveDevice")
            .onInterface(kAdapter1)
            .withInputParamNames("device")
            .implementedAs([this](const sdbus::ObjectPath& path) {
                note("RemoveDevice " + std::string(path));
                // Only an exposed device can be removed; one not seen advertising yet does not
                // exist for the client. The return leaves the loop after the first match.
                for (auto& [a, d] : devs)
                    if (d->path == path && d->obj) return removeDev(*d);
                throw sdbus::Error("org.bluez.Error.DoesNotExist", "Does Not Exist");
            });
        o.finishRegistration();
        adapter->emitInterfacesAddedSignal({kAdapter1});
    }

    void exposeDevice(Dev& d) {
        d.obj = sdbus::createObject(*conn, d.path);
        auto& o = *d.obj;
        // The getters and methods keep this plain pointer. It holds because a Dev stays in devs
        // even when its peripheral is removed or replaced.
        Dev* dp = &d;
        o.registerProperty("Address").onInterface(kDevice1).withGetter([dp] {
            return qx::ble::formatAddress(dp->address);
        });
        o.registerProperty("AddressType").onInterface(kDevice1).withGetter([] { return std::string("public"); });
        o.registerProperty("Name").onInterface(kDevice1).withGetter([dp] { return dp->name; });
        o.registerProperty("RSSI").onInterface(kDevice1).withGetter([dp] { return dp->rssi; });
        o.registerProperty("ManufacturerData").onInterface(kDevice1).withGetter([dp] {
            std::map<uint16_t, sdbus::Variant> m;
            for (const auto& [id, data] : dp->mfr) m.emplace(id, sdbus::Variant(data));
            return m;
        });
        o.registerProperty("Connected").onInterface(kDevice1).withGetter([dp] { return dp->connected; });
        o.registerProperty("ServicesResolved").onInterface(kDevice1).withGetter([dp] { return dp->resolved; });
        o.registerProperty("Adapter").onInterface(kDevice1).withGetter([] {
            return sdbus::ObjectPath(kAdapterPath);
        });
        // Taking the Result makes the method asynchronous: the answer can come later or not at all
        // while the loop goes on.
        o.registerMethod("Connect").onInterface(kDevice1).implementedAs([this, dp](sdbus::Result<>&& result) {
            connectCall(*dp, std::move(result));
        });
        o.registerMethod("Disconnect").onInterface(kDevice1).implementedAs([this, dp] {
            note("Disconnect " + qx::ble::formatAddress(dp->address));
            // No reason is given because the client asked for it, so no "Lost" entry is recorded
            // and a waiting Connect fails with "Cancelled".
            disconnect(dp->address, nullptr);
        });
        o.finishRegistration();
        d.obj->emitInterfacesAddedSignal({kDevice1});
    }

    void connectCall(Dev& d, sdbus::Result<>&& result) {
        note("Connect " + qx::ble::formatAddress(d.address));
        // Connecting twice succeeds without telling the peripheral again.
        if (d.connected) return result.returnResults();
        if (connectMode == ConnectMode::Unanswered) {
            d.pendingConnect.emplace(std::move(result));
            return;
        }
        // The lambda may be copied into the task queue, and a Result can only be moved, so both
        // share it through a pointer.
        auto answer = std::make_shared<sdbus::Result<>>(std::move(result));
        // Gives the answer, at once or after lateMs. Say Connect came at epoch 3 with 500 ms to
        // wait and Disconnect at 200 ms made it 4: the answer at 500 ms is then an error and no
        // connection is made. The peripheral is asked whether it accepts when the answer is due,
        // not when the call came.
        auto finish = [this, &d, answer, epoch = d.connectEpoch] {
            if (epoch != d.connectEpoch || !d.obj) {
                answer->returnError(sdbus::Error("org.bluez.Error.Failed", "le-connection-abort-by-local"));
                return;
            }
            if (!d.connected && !d.p->acceptsConnection()) {
                answer->returnError(sdbus::Error("org.bluez.Error.Failed", "Software caused connection abort"));
                return;
            }
            // Another Connect may have succeeded during the wait; this one then just reports
            // success.
            if (!d.connected) connectNow(d);
            answer->returnResults();
        };
        if (connectMode == ConnectMode::Late)
            postAt(Clock::now() + std::chrono::milliseconds(lateMs), finish);
        else
            finish();
    }

    // The order is what a client relies on: Connected first, then the GATT objects, then
    // ServicesResolved, which tells it that the tree is complete. The link is made before
    // onConnect because the peripheral is handed a reference to it.
    void connectNow(Dev& d) {
        d.connected = true;
        d.link = std::make_unique<Link>(this, d.address);
        d.p->onConnect(*d.link);
        d.obj->emitPropertiesChangedSignal(kDevice1, {"Connected"});
        createGatt(d);
        d.resolved = true;
        d.obj->emitPropertiesChangedSignal(kDevice1, {"ServicesResolved"});
    }

    void createGatt(Dev& d) {
        // One counter numbers services and characteristics alike. Two services with one
        // characteristic each become service0010/char0011 and service0012/char0013.
        unsigned handle = 0x0010;
        for (const auto& def : d.p->gattServices()) {
            const std::string spath = d.path + "/service" + hex4(handle++);
            auto svc = sdbus::createObject(*conn, spath);
            // BlueZ gives UUIDs in lower case, and clients may compare them as text.
            const std::string suuid = lower(def.uuid.toString());
            const std::string devPath = d.path;
            svc->registerProperty("UUID").onInterface(kService1).withGetter([suuid] { return suuid; });
            svc->registerProperty("Primary").onInterface(kService1).withGetter([] { return true; });
            svc->registerProperty("Device").onInterface(kService1).withGetter([devPath] {
                return sdbus::ObjectPath(devPath);
            });
            svc->finishRegistration();
            svc->emitInterfacesAddedSignal({kService1});
            d.services.push_back(std::move(svc));
            for (const auto& cu : def.characteristics) {
                auto c = std::make_unique<Char>();
                c->uuid = cu;
                c->path = spath + "/char" + hex4(handle++);
                c->obj = sdbus::createObject(*conn, c->path);
                Char* cp = c.get();
                Dev* dp = &d;
                const std::string cuuid = lower(cu.toString());
                auto& o = *c->obj;
                o.registerProperty("UUID").onInterface(kChar1).withGetter([cuuid] { return cuuid; });
                o.registerProperty("Service").onInterface(kChar1).withGetter([spath] {
                    return sdbus::ObjectPath(spath);
                });
                // Every characteristic claims the same flags, whatever the peripheral does with
                // it.
                o.registerProperty("Flags").onInterface(kChar1).withGetter([] {
                    return std::vector<std::string>{"read", "write-without-response", "write", "notify"};
                });
                o.registerProperty("Value").onInterface(kChar1).withGetter([cp] { return cp->value; });
                o.registerProperty("Notifying").onInterface(kChar1).withGetter([cp] { return cp->notifying; });
                // The property is fixed when the connection is made. A later setMtu shows in it
                // from the next connection on, but changes the write limit at once.
                if (mtu) {
                    const uint16_t m = *mtu;
                    o.registerProperty("MTU").onInterface(kChar1).withGetter([m] { return m; });
                }
                o.registerMethod("ReadValue")
                    .onInterface(kChar1)
                    .withInputParamNames("options")
                    .withOutputParamNames("value")
                    .implementedAs([this, cp](const Props&) {
                        note("ReadValue");
                        return cp->value;
                    });
                o.registerMethod("WriteValue")
                    .onInterface(kChar1)
                    .withInputParamNames("value", "options")
                    .implementedAs([this, cp, dp](sdbus::Result<>&& result, const std::vector<uint8_t>& value,
                                                  const Props& options) {
                        // The answer goes through result, so an error thrown by the checks is
                        // turned into the reply here.
                        try {
                            writeValue(*dp, *cp, value, options);
                        } catch (const sdbus::Error& e) {
                            return result.returnError(e);
                        }
                        if (writeError == "noreply") {
                            // Kept so that the call stays open; the destructor drops these without
                            // answering.
                            unanswered.push_back(std::move(result));
                            return;
                        }
                        if (!writeError.empty()) return result.returnError(sdbus::Error(writeError, "refused"));
                        result.returnResults();
                    });
                o.registerMethod("StartNotify").onInterface(kChar1).implementedAs([this, cp, dp] {
                    note("StartNotify");
                    if (!dp->connected) throw sdbus::Error("org.bluez.Error.NotConnected", "Not Connected");
                    // A repeated StartNotify sends no second signal, but the peripheral hears of
                    // each one through onSubscribe.
                    if (!cp->notifying) {
                        cp->notifying = true;
                        cp->obj->emitPropertiesChangedSignal(kChar1, {"Notifying"});
                    }
                    dp->p->onSubscribe(cp->uuid);
                });
                // The peripheral is not told; notifyValue just passes over the characteristic from
                // now on.
                o.registerMethod("StopNotify").onInterface(kChar1).implementedAs([this, cp] {
                    note("StopNotify");
                    if (cp->notifying) {
                        cp->notifying = false;
                        cp->obj->emitPropertiesChangedSignal(kChar1, {"Notifying"});
                    }
                });
                o.finishRegistration();
                c->obj->emitInterfacesAddedSignal({kChar1});
                d.chars.push_back(std::move(c));
            }
        }
    }

    void writeValue(Dev& d, Char& c, const std::vector<uint8_t>& value, const Props& options) {
        // Without a type option the write counts as one with response.
        std::string type = "request";
        if (auto it = options.find("type"); it != options.end() && it->second.containsValueOfType<std::string>())
            type = it->second.get<std::string>();
        // An 11-byte write without response is recorded as "WriteValue 11 command". Writes refused
        // below are recorded too.
        note("WriteValue " + std::to_string(value.size()) + " " + type);
        if (!d.connected) throw sdbus::Error("org.bluez.Error.NotConnected", "Not Connected");
        // An ATT write spends 3 bytes on its header, so an MTU of 23 leaves 20 for the value.
        const size_t limit = size_t(mtu.value_or(23)) - 3;
        if (value.size() > limit) throw sdbus::Error("org.bluez.Error.InvalidValueLength", "Invalid Length");
        const auto mode = type == "command" ? qx::ble::WriteMode::WithoutResponse : qx::ble::WriteMode::WithResponse;
        // Checked after the connection and the length, so those two errors win over the one that
        // was set.
        if (!writeError.empty()) return;  // refused: the peripheral never sees it
        d.p->onWrite(c.uuid, value, mode, *d.link);
    }

    void notifyValue(uint64_t address, const qx::ble::Uuid& uuid, std::vector<uint8_t> value) {
        auto it = devs.find(address);
        // A notification posted just before the link ended is lost here, as it would be on the
        // air.
        if (it == devs.end() || !it->second->connected) return;
        for (auto& c : it->second->chars) {
            if (c->uuid != uuid || !c->notifying) continue;
            // Set before the signal, which reads the new value through the Value getter. BlueZ
            // reports notifications as changes of this property.
            c->value = value;
            c->obj->emitPropertiesChangedSignal(kChar1, {"Value"});
        }
    }

    void removeGatt(Dev& d, bool announce) {
        // Children go before their service, the reverse of how they were made. The signals are
        // sent by the objects themselves, so they come before the clear.
        for (auto it = d.chars.rbegin(); it != d.chars.rend(); ++it)
            if (announce) (*it)->obj->emitInterfacesRemovedSignal({kChar1});
        d.chars.clear();
        for (auto it = d.services.rbegin(); it != d.services.rend(); ++it)
            if (announce) (*it)->emitInterfacesRemovedSignal({kService1});
        d.services.clear();
    }

    // Ends the device's connection (why: a Connect still waiting fails with it).
    void disconnect(uint64_t address, const char* why) {
        auto it = devs.find(address);
        if (it == devs.end()) return;
        Dev& d = *it->second;
        if (d.pendingConnect) {
            d.pendingConnect->returnError(sdbus::Error("org.bluez.Error.Failed", why ? why : "Cancelled"));
            d.pendingConnect.reset();
        }
        // Raised even when not connected, so that a late Connect still waiting is given up.
        ++d.connectEpoch;
        if (!d.connected) return;
        // Only an end that the client did not ask for is recorded as "Lost".
        if (why) note(std::string("Lost ") + qx::ble::formatAddress(address));
        d.p->onDisconnect();
        // Undoes connectNow in reverse: services unresolved, GATT objects removed, then Connected
        // false.
        d.resolved = false;
        if (d.obj) d.obj->emitPropertiesChangedSignal(kDevice1, {"ServicesResolved"});
        removeGatt(d, true);
        d.connected = false;
        if (d.obj) d.obj->emitPropertiesChangedSignal(kDevice1, {"Connected"});
    }

    void removeDev(Dev& d) {
        // Makes the device unknown to the client again, ending its connection first. The
        // peripheral stays, so if it still advertises, the next round exposes it as new, with
        // manufacturer data and name learned afresh unless setName fixed the name.
        disconnect(d.address, "removed");
        if (d.obj) d.obj->emitInterfacesRemovedSignal({kDevice1});
        d.obj.reset();
        d.mfr.clear();
        if (!d.nameFixed) d.name.clear();
    }

    // One advertising round of every peripheral, while the adapter discovers.
    void advertiseRound() {
        if (!adapter || !discovering || !powered) return;
        for (auto& [a, dptr] : devs) {
            Dev& d = *dptr;
            const auto ads = d.p->advertise();
            // A silent peripheral keeps the object and the values it had; it is not taken away for
            // being quiet.
            if (ads.empty()) continue;
            std::vector<std::string> changed;
            for (const auto& ad : ads) {
                if (!ad.manufacturer.empty()) {
                    // An advertisement with sections replaces the whole earlier set. If two
                    // sections have the same company identifier, emplace keeps the first.
                    d.mfr.clear();
                    // BlueZ keeps one entry per company identifier.
                    for (const auto& s : ad.manufacturer) d.mfr.emplace(s.companyId, s.data);
                    // Reported each time, even when the data is the same, while RSSI and Name
                    // count only when they differ.
                    changed.push_back("ManufacturerData");
                }
                if (d.rssi != ad.rssi) {
                    d.rssi = ad.rssi;
                    changed.push_back("RSSI");
                }
                if (!ad.localName.empty() && !d.nameFixed) {
                    const std::string n = qx::text::utf16ToUtf8(ad.localName);
                    if (n != d.name) {
                        d.name = n;
                        changed.push_back("Name");
                    }
                }
            }
            if (!d.obj) {
                // The signal that announces a new object carries its properties, so no separate
                // change is sent.
                exposeDevice(d);
            } else if (!changed.empty()) {
                // Two advertisements in one round can change the same property, for example RSSI
                // twice. unique drops only neighbours, hence the sort.
                std::sort(changed.begin(), changed.end());
                changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
                d.obj->emitPropertiesChangedSignal(kDevice1, changed);
            }
        }
        scheduleRound();
    }

    void setAdapterPresent(bool present) {
        if (present == adapterPresent) return;
        adapterPresent = present;
        // Without the bus name only the wish is stored; takeName makes the adapter from it later.
        if (!named) return;
        if (present)
            createAdapter();
        else
            dropEverything(true);
    }

    void setPowered(bool on) {
        if (powered == on) return;
        powered = on;
        if (!adapter) return;
        // Going off ends the connections and the discovery before Powered is announced. Coming
        // back on restarts neither: the client has to call StartDiscovery again.
        if (!on) {
            for (auto& [a, d] : devs) disconnect(a, "powered off");
            if (discovering) {
                discovering = false;
                adapter->emitPropertiesChangedSignal(kAdapter1, {"Discovering"});
            }
        }
        adapter->emitPropertiesChangedSignal(kAdapter1, {"Powered"});
    }

    void scheduleRound() {
        // Keeps one chain of rounds. Stopping and starting discovery within one interval runs a
        // round at once, but the round already waiting is not joined by a second.
        if (advertiseScheduled) return;
        advertiseScheduled = true;
        postAt(Clock::now() + std::chrono::milliseconds(advertiseMs), [this] {
            advertiseScheduled = false;
            advertiseRound();
        });
    }
};

FakeBluez::FakeBluez(const std::string& busAddress) : impl_(std::make_shared<Impl>()) {
    Impl& m = *impl_;
    m.address = busAddress;
    try {
        m.conn = busAddress.empty() ? sdbus::createSystemBusConnection()
                                    : sdbus::createSessionBusConnectionWithAddress(busAddress);
        // Done on the calling thread before the loop exists, so the name is already held when the
        // constructor returns.
        m.takeName();
    } catch (const sdbus::Error& e) {
        // The objects are registered on the connection, so they go before it.
        m.adapter.reset();
        m.root.reset();
        m.conn.reset();
        throw std::runtime_error(std::string("fake org.bluez: ") + e.what());
    }
    m.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m.wakeFd < 0) throw std::runtime_error("fake org.bluez: eventfd failed");
    // Started last, when all that the loop uses is in place.
    m.thread = std::thread([&m] { m.loop(); });
}

FakeBluez::~FakeBluez() {
    Impl& m = *impl_;
    try {
        // The objects are taken down on the loop thread, which may be serving a call on them, and
        // this waits until it is done. The catch is there because a destructor must not throw, and
        // the bus may have ended already.
        m.run([&m] {
            m.releaseName();
            m.unanswered.clear();
            m.devs.clear();
        });
    } catch (...) {
    }
    {
        std::lock_guard lock(m.qm);
        // Set only after the work above has finished, since the loop leaves without running what
        // is queued.
        m.stopping = true;
    }
    m.wake();
    m.thread.join();
    // Late Connect answers still queued hold a Result of this connection, so they are dropped
    // before it.
    m.tasks.clear();
    m.conn.reset();
    ::close(m.wakeFd);
}

void FakeBluez::addPeripheral(std::shared_ptr<qx::ble::Peripheral> p) {
    impl_->run([this, p] {
        Impl& m = *impl_;
        const uint64_t a = p->address();
        if (auto it = m.devs.find(a); it != m.devs.end()) {
            // Kept, not replaced: a late Connect answer may still refer to it.
            m.removeDev(*it->second);
            // The Dev and its path are reused for the new peripheral, and a name fixed by setName
            // is forgotten.
            it->second->p = p;
            it->second->nameFixed = false;
            it->second->name.clear();
            return;
        }
        auto d = std::make_unique<Impl::Dev>();
        d->p = p;
        d->address = a;
        d->path = bluezDevicePath(a);
        // Not on the bus yet: the device appears with the first round that finds it advertising.
        m.devs[a] = std::move(d);
    });
}

void FakeBluez::removeDevice(uint64_t address) {
    impl_->run([this, address] {
        if (auto it = impl_->devs.find(address); it != impl_->devs.end()) {
            // Recorded as "Removed", which tells it apart from the client's own "RemoveDevice".
            impl_->note("Removed " + qx::ble::formatAddress(address));
            impl_->removeDev(*it->second);
        }
    });
}

void FakeBluez::dropLink(uint64_t address) {
    // Also fails a Connect that was held unanswered, with "link lost" as its message.
    impl_->run([this, address] { impl_->disconnect(address, "link lost"); });
}

void FakeBluez::setName(uint64_t address, const std::string& utf8) {
    impl_->run([this, address, utf8] {
        auto it = impl_->devs.find(address);
        if (it == impl_->devs.end()) return;
        auto& d = *it->second;
        d.name = utf8;
        // From now on advertised names are ignored, until addPeripheral puts another peripheral at
        // this address.
        d.nameFixed = true;
        if (d.obj) d.obj->emitPropertiesChangedSignal(kDevice1, {"Name"});
    });
}

void FakeBluez::setAdapterPresent(bool present) {
    impl_->run([this, present] { impl_->setAdapterPresent(present); });
}

void FakeBluez::setPowered(bool powered) {
    impl_->run([this, powered] { impl_->setPowered(powered); });
}

void FakeBluez::setConnectMode(ConnectMode mode, int lateMs) {
    impl_->run([this, mode, lateMs] {
        // Counts for Connect calls that come later; one already held or delayed keeps its course.
        // lateMs matters in Late mode only.
        impl_->connectMode = mode;
        impl_->lateMs = lateMs;
    });
}

void FakeBluez::setWriteError(const std::string& name) {
    impl_->run([this, name] { impl_->writeError = name; });
}

void FakeBluez::setMtu(std::optional<uint16_t> mtu) {
    impl_->run([this, mtu] { impl_->mtu = mtu; });
}

void FakeBluez::restart() {
    impl_->run([this] {
        Impl& m = *impl_;
        m.note("Restart");
        // No removal signals are sent: clients see the owner of the name go and a new one come.
        // The adapter is back at once, but discovery is off, so devices show up only after a new
        // StartDiscovery.
        m.releaseName();
        m.takeName();
    });
}

void FakeBluez::restartWithChangeAfterSnapshot(AfterSnapshot change) {
    impl_->run([this, change] {
        Impl& m = *impl_;
        m.note("Restart");
        m.releaseName();
        m.takeName();  // announces the adapter: the next whole read is a snapshot
        m.afterSnapshot = [&m, change] {
            m.note(change == AfterSnapshot::PowerOn ? "Powered after snapshot" : "Adapter gone after snapshot");
            if (change == AfterSnapshot::PowerOn)
                m.setPowered(true);
            else
                m.setAdapterPresent(false);
        };
    });
}

void FakeBluez::setServiceGone(bool gone) {
    impl_->run([this, gone] {
        Impl& m = *impl_;
        // Asking twice for the same state does nothing, because named already has the answer.
        if (gone && m.named) {
            m.releaseName();
        } else if (!gone && !m.named) {
            m.takeName();
        }
    });
}

void FakeBluez::setAdvertiseIntervalMs(int ms) {
    // At least 1 ms, so that a round never schedules the next one for the same instant.
    impl_->run([this, ms] { impl_->advertiseMs = std::max(1, ms); });
}

std::vector<std::string> FakeBluez::calls() const {
    // Takes the lock and not the loop, so the record can be read while the loop is busy. The
    // caller gets a copy.
    std::lock_guard lock(impl_->qm);
    return impl_->record;
}

void FakeBluez::clearCalls() {
    std::lock_guard lock(impl_->qm);
    impl_->record.clear();
}

bool FakeBluez::discovering() {
    bool d = false;
    // Capturing the local by reference is fine, as run does not return before the loop has set it.
    impl_->run([&] { d = impl_->discovering; });
    return d;
}

bool FakeBluez::connected(uint64_t address) {
    bool c = false;
    impl_->run([&] {
        auto it = impl_->devs.find(address);
        c = it != impl_->devs.end() && it->second->connected;
    });
    return c;
}

bool FakeBluez::waitForCall(const std::string& prefix, int timeoutMs) {
    // Looks at the whole record, so a call made earlier satisfies it at once; use clearCalls first
    // to wait for a new one. The prefix "WriteValue" matches "WriteValue 11 command". Returns
    // false when the time runs out.
    std::unique_lock lock(impl_->qm);
    return impl_->callsCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& c : impl_->record)
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    });
}

}  // namespace qx::sim
