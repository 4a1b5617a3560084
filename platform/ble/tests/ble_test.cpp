/*
 * Exercises the BLE layer against a simulated peripheral, and checks how the backend is picked
 * from the environment. The fixture owns a backend with one echoing peer registered, so a test
 * resolves a device by address, asks it for services (which brings up the connection), then
 * subscribes and writes. What is written to the echo characteristic comes back as notifications on
 * another thread, so results pass through a mutex-guarded collector. Scanner timestamps follow a
 * fake clock, while the link model is timed on the real one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/ble/ble.h"
#include "platform/ble/bluez.h"
#include "platform/ble/in_process.h"
#include "platform/time/time.h"

using namespace qx::ble;

namespace {

// kService is what the peer offers and the other two are its characteristics. kOther is also
// passed as a service identifier the peer does not have, to get an empty result. The parse results
// are dereferenced unchecked, so these literals must stay well formed.
const Uuid kService = *Uuid::parse("6E400001-B5A3-F393-E0A9-E50E24DCCA42");
const Uuid kChar = *Uuid::parse("6E400008-B5A3-F393-E0A9-E50E24DCCA42");
const Uuid kOther = *Uuid::parse("6E400002-B5A3-F393-E0A9-E50E24DCCA42");

// Answers every write on kChar with the written bytes, split into one-byte
// notifications, and counts its connections.
class EchoPeripheral : public Peripheral {
public:
    explicit EchoPeripheral(uint64_t a) : address_(a) {}
    uint64_t address() const override { return address_; }
    // One scan round yields these two advertisements in this order; the scanner test counts on two
    // per round and on the name and manufacturer data being in the first. No address is set here,
    // yet that test expects the peer's address on what is delivered.
    std::vector<Advertisement> advertise() override {
        Advertisement ad;
        ad.rssi = -55;
        ad.localName = u"echo";
        ad.manufacturer.push_back({0x1234, {1, 2, 3, 4}});
        Advertisement response;  // a bare scan response
        response.rssi = -56;
        return {ad, response};
    }
    // Read on a connection attempt: with the flag cleared, a services() request ends as
    // Unreachable.
    bool acceptsConnection() override { return reachable; }
    std::vector<GattServiceDef> gattServices() override { return {{kService, {kChar, kOther}}}; }
    void onConnect(PeripheralLink& l) override {
        // Borrowed, and not reset in onDisconnect(), so a test may use it only while that
        // connection is up.
        link = &l;
        ++connects;
    }
    void onDisconnect() override { ++disconnects; }
    void onSubscribe(const Uuid&) override {}
    void onWrite(const Uuid& c, const std::vector<uint8_t>& v, WriteMode, PeripheralLink& link) override {
        if (c != kChar) return;
        // Only a write of exactly this one byte drops the link; a longer write containing 0xDD is
        // echoed like other data.
        if (v == std::vector<uint8_t>{0xDD}) {
            link.drop();
            return;
        }
        // {1, 2, 3} gives three notifications in order, and an empty write gives none. They go out
        // within the write callback, through the link that was passed in.
        for (uint8_t b : v) link.notify(kChar, {b});
    }

    std::atomic<bool> reachable{true};
    std::atomic<int> connects{0}, disconnects{0};
    std::atomic<PeripheralLink*> link{nullptr};  // of the current connection

private:
    uint64_t address_;
};

// Appends payloads, so the boundaries between notifications are lost and only byte order remains.
// The mutex covers both the bytes and the thread id, which is that of the latest caller.
struct Collector {
    std::mutex m;
    std::vector<uint8_t> bytes;
    std::thread::id thread;
    void add(const std::vector<uint8_t>& v) {
        std::lock_guard lock(m);
        bytes.insert(bytes.end(), v.begin(), v.end());
        thread = std::this_thread::get_id();
    }
};

class InProcess : public ::testing::Test {
protected:
    // Declared before the backend, so the fake clock is in place when the backend is built and
    // outlives it on teardown.
    qx::time::ScopedFakeTime time;
    InProcessBackend backend;
    std::shared_ptr<EchoPeripheral> peer = std::make_shared<EchoPeripheral>(0xC0FFEE000001ull);
    void SetUp() override { backend.addPeripheral(peer); }

    // Hands the device back through dev so the caller can go on using it next to the service. The
    // checks are EXPECT because gtest's ASSERT macros need a void function; an empty service list
    // is recorded as a failure and gives null.
    std::shared_ptr<Service> connect(std::shared_ptr<Device>& dev) {
        dev = backend.deviceFromAddress(peer->address());
        EXPECT_TRUE(dev);
        auto r = dev->services(kService);
        EXPECT_EQ(r.status, ServicesStatus::Success);
        EXPECT_EQ(r.services.size(), 1u);
        return r.services.empty() ? nullptr : r.services[0];
    }
};

TEST(Uuid, ParseAndFormat) {
    auto u = Uuid::parse("6e400001-b5a3-f393-e0a9-e50e24dcca42");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->bytes[0], 0x6E);
    EXPECT_EQ(u->bytes[15], 0x42);
    EXPECT_EQ(u->toString(), "6E400001-B5A3-F393-E0A9-E50E24DCCA42");
    // In order: empty text, a missing first dash, a digit that is not hexadecimal, one digit too
    // few and one too many.
    for (const char* bad : {"", "6E400001B5A3-F393-E0A9-E50E24DCCA42", "6E400001-B5A3-F393-E0A9-E50E24DCCA4G",
                            "6E400001-B5A3-F393-E0A9-E50E24DCCA4", "6E400001-B5A3-F393-E0A9-E50E24DCCA420"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    EXPECT_EQ(formatAddress(0xC0FFEE000001ull), "C0:FF:EE:00:00:01");
}

TEST_F(InProcess, ScannerDeliversRoundsOnItsOwnThreadUntilStopped) {
    auto scanner = backend.createScanner();
    std::mutex m;
    std::vector<Advertisement> seen;
    std::thread::id handlerThread;
    scanner->start([&](const Advertisement& ad) {
        std::lock_guard lock(m);
        seen.push_back(ad);
        handlerThread = std::this_thread::get_id();
    });
    EXPECT_EQ(scanner->status(), ScannerStatus::Started);
    {
        // The scope has to end before advertiseNow(): the handler takes m on the scanner's thread,
        // and the next check expects that round to be complete on return, so holding the lock
        // would stall both.
        std::lock_guard lock(m);
        ASSERT_EQ(seen.size(), 2u);  // the first round is in when start returns
        EXPECT_EQ(seen[0].address, peer->address());
        EXPECT_EQ(seen[0].localName, u"echo");
        ASSERT_EQ(seen[0].manufacturer.size(), 1u);
        EXPECT_EQ(seen[0].manufacturer[0].companyId, 0x1234);
        EXPECT_TRUE(seen[1].manufacturer.empty());
        EXPECT_NE(handlerThread, std::this_thread::get_id());
    }
    time.fake().advanceMs(1500);
    backend.advertiseNow();
    {
        std::lock_guard lock(m);
        ASSERT_EQ(seen.size(), 4u);
        // Entries 0 and 2 are the same advertisement from successive rounds. The difference is
        // exact because the stamps come from the fake clock, which moved by 1500 ms.
        EXPECT_EQ(seen[2].receivedSteadyMillis - seen[0].receivedSteadyMillis, 1500);
    }
    scanner->stop();
    EXPECT_EQ(scanner->status(), ScannerStatus::Stopped);
    backend.advertiseNow();
    std::lock_guard lock(m);
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(InProcess, NoRadioNoDevices) {
    backend.setRadioPresent(false);
    EXPECT_FALSE(backend.hasRadio());
    EXPECT_EQ(backend.deviceFromAddress(peer->address()), nullptr);
    backend.setRadioPresent(true);
    EXPECT_EQ(backend.deviceFromAddress(0x1), nullptr);  // nobody there
}

TEST_F(InProcess, WriteReturnsAfterItsNotificationsArrivedOnAnotherThread) {
    std::shared_ptr<Device> dev;
    auto service = connect(dev);
    ASSERT_TRUE(service);
    EXPECT_EQ(dev->connectionStatus(), ConnectionStatus::Connected);
    EXPECT_EQ(service->characteristics(kOther).size(), 1u);
    auto chars = service->characteristics(kChar);
    ASSERT_EQ(chars.size(), 1u);
    Collector got;
    // Added before subscribe() on purpose: a handler alone does not make notifications flow. The
    // token is what removes it later.
    const uint64_t token = chars[0]->addNotifyHandler([&](const std::vector<uint8_t>& v) { got.add(v); });

    // Not subscribed yet: nothing arrives.
    EXPECT_EQ(chars[0]->write({1, 2}, WriteMode::WithoutResponse), CommStatus::Success);
    EXPECT_TRUE(got.bytes.empty());

    EXPECT_EQ(chars[0]->subscribe(), CommStatus::Success);
    EXPECT_EQ(chars[0]->write({1, 2, 3}, WriteMode::WithoutResponse), CommStatus::Success);
    {
        std::lock_guard lock(got.m);
        EXPECT_EQ(got.bytes, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_NE(got.thread, std::this_thread::get_id());
    }
    chars[0]->removeNotifyHandler(token);
    // The subscription is still on, so the peer echoes this byte too; the count stays at 3 because
    // the handler is gone.
    chars[0]->write({9}, WriteMode::WithResponse);
    std::lock_guard lock(got.m);
    EXPECT_EQ(got.bytes.size(), 3u);
}

TEST_F(InProcess, SettleWaitsForNotificationsSentFromThePeripheralsOwnThread) {
    std::shared_ptr<Device> dev;
    auto service = connect(dev);
    ASSERT_TRUE(service);
    auto chars = service->characteristics(kChar);
    ASSERT_EQ(chars.size(), 1u);
    Collector got;
    chars[0]->addNotifyHandler([&](const std::vector<uint8_t>& v) {
        // A slow handler: without the wait the check below would run first.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        got.add(v);
    });
    ASSERT_EQ(chars[0]->subscribe(), CommStatus::Success);
    ASSERT_TRUE(peer->link.load());
    // join() proves only that the notify calls have returned. The handlers may still be working
    // through their sleeps, and settle() is what waits for them.
    std::thread([&] {
        for (uint8_t b = 1; b <= 3; ++b) peer->link.load()->notify(kChar, {b});
    }).join();
    backend.settle();
    std::lock_guard lock(got.m);
    EXPECT_EQ(got.bytes, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(InProcess, LinkLossStalesTheObjectsOfThatConnection) {
    std::shared_ptr<Device> dev;
    auto service = connect(dev);
    auto ch = service->characteristics(kChar).at(0);
    ch->subscribe();
    Collector got;
    ch->addNotifyHandler([&](const std::vector<uint8_t>& v) { got.add(v); });
    EXPECT_EQ(backend.notifyHandlerCount(peer->address()), 1u);

    ch->write({0xDD}, WriteMode::WithoutResponse);  // the peripheral drops the link
    // The drop happens inside the peer's write callback, so the disconnect is already counted when
    // write() returns.
    EXPECT_EQ(peer->disconnects.load(), 1);
    EXPECT_EQ(dev->connectionStatus(), ConnectionStatus::Disconnected);
    EXPECT_FALSE(service->valid());
    // Written as try/catch rather than EXPECT_THROW because the error code is checked as well.
    try {
        ch->write({1}, WriteMode::WithoutResponse);
        FAIL() << "a stale characteristic must not write";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), kErrObjectClosed);
    }
    EXPECT_THROW(service->characteristics(kChar), Error);

    // Reconnecting through the same device gives new objects; old handlers are gone.
    auto again = dev->services(kService);
    ASSERT_EQ(again.status, ServicesStatus::Success);
    // One connection from the fixture's connect() and a second from the services() call above.
    EXPECT_EQ(peer->connects.load(), 2);
    EXPECT_EQ(backend.notifyHandlerCount(peer->address()), 0u);
    auto ch2 = again.services.at(0)->characteristics(kChar).at(0);
    ch2->subscribe();
    ch2->addNotifyHandler([&](const std::vector<uint8_t>& v) { got.add(v); });
    ch2->write({7}, WriteMode::WithoutResponse);
    std::lock_guard lock(got.m);
    // Both handlers append to the same collector, so a surviving old one would make this {7, 7}.
    // The 0xDD write left nothing behind, as it is not echoed.
    EXPECT_EQ(got.bytes, (std::vector<uint8_t>{7}));
}

TEST_F(InProcess, UnreachablePeerAndClosedDevice) {
    peer->reachable = false;
    auto dev = backend.deviceFromAddress(peer->address());
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->services(kService).status, ServicesStatus::Unreachable);
    EXPECT_EQ(dev->connectionStatus(), ConnectionStatus::Disconnected);
    peer->reachable = true;
    // The same device object recovers once the peer is reachable; a failed attempt does not use it
    // up.
    auto r = dev->services(kService);
    ASSERT_EQ(r.status, ServicesStatus::Success);
    EXPECT_TRUE(backend.isConnected(peer->address()));
    dev->close();
    EXPECT_FALSE(backend.isConnected(peer->address()));
    EXPECT_FALSE(r.services[0]->valid());
    EXPECT_THROW(dev->connectionStatus(), Error);
    // a service of another identifier is simply not offered
    auto dev2 = backend.deviceFromAddress(peer->address());
    auto none = dev2->services(kOther);
    // Success with an empty list means the peer answered without such a service, as distinct from
    // Unreachable.
    EXPECT_EQ(none.status, ServicesStatus::Success);
    EXPECT_TRUE(none.services.empty());
}

TEST(BackendChoice, EnvironmentSelectsTheBackend) {
    // A system bus that does not exist: BlueZ has no radio, and the machine's bus is never reached.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qx-no-system-bus", 1);
    // The variable is changed between calls and backend() is expected to follow each time, so the
    // choice must not be fixed at first use. Unset means BlueZ.
    unsetenv("QX_BLE_BACKEND");
    EXPECT_NE(dynamic_cast<BluezBackend*>(&backend()), nullptr);
    EXPECT_FALSE(backend().hasRadio());
    setenv("QX_BLE_BACKEND", "bluez", 1);
    EXPECT_NE(dynamic_cast<BluezBackend*>(&backend()), nullptr);
    // An unknown choice never reaches the hardware.
    setenv("QX_BLE_BACKEND", "radio", 1);
    EXPECT_EQ(dynamic_cast<BluezBackend*>(&backend()), nullptr);
    EXPECT_NE(&backend(), &InProcessBackend::instance());
    EXPECT_FALSE(backend().hasRadio());
    EXPECT_EQ(backend().deviceFromAddress(1), nullptr);
    setenv("QX_BLE_BACKEND", "sim", 1);
    EXPECT_EQ(&backend(), &InProcessBackend::instance());
    InProcessBackend mine;
    // An explicit backend wins over the environment, which still says "sim" here. It points at a
    // local, so it must be cleared before mine goes out of scope.
    setBackend(&mine);
    EXPECT_EQ(&backend(), &mine);
    setBackend(nullptr);
    // The environment belongs to the whole process, so the setting would otherwise carry over into
    // later tests.
    unsetenv("QX_BLE_BACKEND");
}

}  // namespace

namespace {

TEST_F(InProcess, LinkModelPacesOnTheRealClockAndIsOffByDefault) {
    std::shared_ptr<Device> dev;
    auto svc = connect(dev);
    ASSERT_TRUE(svc);
    auto ch = svc->characteristics(kChar).at(0);
    ch->subscribe();
    Collector got;
    ch->addNotifyHandler([&](const std::vector<uint8_t>& v) { got.add(v); });

    ch->write({1, 2, 3}, WriteMode::WithoutResponse);
    EXPECT_EQ(backend.linkStats().packets, 0);
    EXPECT_EQ(backend.linkStats().modelledMicros, 0);

    // 2 packets an event, 5 ms apart: a write and ten one-byte notifications
    // fill six events, so the model waits five times.
    backend.setLinkModel(LinkModel{5.0, 2, 20});
    backend.resetLinkStats();
    const auto start = std::chrono::steady_clock::now();
    ch->write(std::vector<uint8_t>(10, 7), WriteMode::WithoutResponse);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const LinkStats s = backend.linkStats();
    // The 10 bytes fit one 20-byte payload, so the write is 1 packet and its echoes are 10.
    EXPECT_EQ(s.packets, 11);
    // 11 packets at 2 per event need 6 events, hence 5 gaps of 5000 microseconds.
    EXPECT_EQ(s.modelledMicros, 25000);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count(), 25000);
    EXPECT_GT(s.handlerCpuNanos, 0);
    {
        std::lock_guard lock(got.m);
        // 3 bytes from the write without a model and 10 from the paced one: pacing delays
        // notifications but loses none.
        EXPECT_EQ(got.bytes.size(), 13u);
    }
    // A write longer than one payload is that many packets.
    backend.resetLinkStats();
    backend.setLinkModel(LinkModel{5.0, 100, 20});
    ch->write(std::vector<uint8_t>(45, 1), WriteMode::WithoutResponse);
    // 45 bytes split as 20 + 20 + 5 make 3 packets, and each echoed byte is a packet of its own.
    EXPECT_EQ(backend.linkStats().packets, 3 + 45);
    backend.setLinkModel(std::nullopt);
}

}  // namespace
