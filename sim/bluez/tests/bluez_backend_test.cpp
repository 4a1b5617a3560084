// The BlueZ back end of platform/ble against the fake org.bluez on a private bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ble/bluez.h"
#include "sim/ble/ble_logger.h"
#include "sim/bluez/bluez_rig.h"
#include "sim/frame/scmd_frame.h"
#include "sim/model/device_state.h"

using namespace std::chrono_literals;
using qx::ble::BluezBackend;
using qx::ble::BluezOptions;
using qx::ble::CommStatus;
using qx::ble::ConnectionStatus;
using qx::ble::ServicesStatus;
using qx::sim::BleLogger;
using qx::sim::FakeBluez;

namespace {

// 29 << 17 is 0x3A0000, so this is 0x103A0101; the next, with 86 << 17 = 0xAC0000, is 0x10AC0202.
constexpr uint32_t kSerial1 = 0x10000000u | (29u << 17) | 0x0101;
constexpr uint32_t kSerial2 = 0x10000000u | (86u << 17) | 0x0202;
constexpr uint64_t kAddr1 = 0xC0FFEE000001ull, kAddr2 = 0xC0FFEE000002ull;
constexpr uint32_t kPasscode = 0x123456;

// Waits (bounded) until pred holds, checking every few milliseconds.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        // The limit is looked at only after pred has failed, so pred runs at least once even with
        // a limit of zero.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The encoding adds 7 bytes to the data: 4 bytes of data make a frame of 11, none a frame of 7.
// The reply sizes in the tests are counted this way.
std::vector<uint8_t> frame(uint8_t cmd, uint8_t sub, std::vector<uint8_t> data) {
    return qx::sim::scmd::encode({cmd, sub, std::move(data)});
}

// Collects what a handler gets, for bounded waits on it.
template <class T>
struct Inbox {
    // Handlers push from the backend's threads while the test reads, so items is touched only
    // under this mutex.
    std::mutex m;
    std::condition_variable cv;
    std::vector<T> items;
    void push(T t) {
        {
            std::lock_guard lock(m);
            items.push_back(std::move(t));
        }
        cv.notify_all();
    }
    // Looks at what has already arrived before it sleeps, so an item pushed before the call is not
    // missed. pred runs with the mutex held: it must use the vector it is given and not call back
    // into the same Inbox, which would deadlock.
    bool waitFor(const std::function<bool(const std::vector<T>&)>& pred, std::chrono::milliseconds limit = 3000ms) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, [&] { return pred(items); });
    }
    // A copy, so the caller can loop over it while a handler goes on pushing.
    std::vector<T> snapshot() {
        std::lock_guard lock(m);
        return items;
    }
    void clear() {
        std::lock_guard lock(m);
        items.clear();
    }
};

// Counts bytes and not pieces, because a reply is spread over as many notifications as the logger
// cuts it into.
size_t total(const std::vector<std::vector<uint8_t>>& v) {
    size_t n = 0;
    for (auto& x : v) n += x.size();
    return n;
}

// Gives each test its own bus, fake, pair of loggers and backend. The usual path is connect() for
// a subscribed stream, then exchange() to send a frame and gather the reply, with the fake's call
// list showing what went over the bus.
class Bluez : public ::testing::Test {
protected:
    std::unique_ptr<qx::sim::BluezRig> rig;
    std::unique_ptr<BluezBackend> backend;
    std::shared_ptr<BleLogger> logger1, logger2;

    void SetUp() override {
        // Before the backend, which is given no address and has to find the bus through the
        // environment.
        rig = std::make_unique<qx::sim::BluezRig>();
        // The two differ on purpose: this one has a passcode and a name, the second has passcode 0
        // and an empty name.
        logger1 = makeLogger(kSerial1, kAddr1, kPasscode, "Omvik-1", -47);
        logger2 = makeLogger(kSerial2, kAddr2, 0, "", -70);
        // Short, so that a test waiting for a few advertisements takes a fraction of a second.
        fake().setAdvertiseIntervalMs(20);
        fake().addPeripheral(logger1);
        fake().addPeripheral(logger2);
        BluezOptions o;
        // ConnectUnansweredOrLate measures against this value, and
        // TheBusGoingAwayIsNoRadioNotAnEnd expects answers sooner than either limit: change them
        // together.
        o.connectTimeout = 1500ms;
        o.findTimeout = 2000ms;
        backend = std::make_unique<BluezBackend>(o);
    }
    void TearDown() override {
        // The backend goes first, while its bus is still there. A test may have reset the rig
        // already; resetting it again does nothing.
        backend.reset();
        rig.reset();
    }

    FakeBluez& fake() { return rig->fake(); }

    static std::shared_ptr<BleLogger> makeLogger(uint32_t serial, uint64_t address, uint32_t passcode,
                                                 const char* name, int16_t rssi) {
        qx::sim::LoggerConfig config;
        config.serial = serial;
        auto model = std::make_shared<qx::sim::LoggerModel>(config);
        model->device().setReadings(qx::sim::makeReadings(16000, qx::sim::ReadingPattern::Ramp));
        return std::make_shared<BleLogger>(std::make_shared<qx::sim::ScmdDevice>(model),
                                           qx::sim::BleLoggerConfig{
                                               .address = address, .passcode = passcode, .localName = name, .rssi = rssi});
    }

    // What connect() has reached so far. A null stream means it failed on the way, so tests assert
    // on the stream before they use the rest.
    struct Link {
        std::shared_ptr<qx::ble::Device> device;
        std::shared_ptr<qx::ble::Service> service;
        std::shared_ptr<qx::ble::Characteristic> stream;
        std::shared_ptr<Inbox<std::vector<uint8_t>>> inbox = std::make_shared<Inbox<std::vector<uint8_t>>>();
    };

    // Goes from device to service to characteristic, where the first two steps may start a
    // discovery and a connection. It returns a value, which rules out the ASSERT macros, so a
    // failure is recorded with ADD_FAILURE and the unfinished Link returned.
    Link connect(uint64_t address) {
        Link l;
        l.device = backend->deviceFromAddress(address);
        if (!l.device) {
            ADD_FAILURE() << "no device";
            return l;
        }
        auto r = l.device->services(qx::sim::bleServiceUuid());
        EXPECT_EQ(r.status, ServicesStatus::Success);
        if (r.services.size() != 1) {
            ADD_FAILURE() << "services: " << r.services.size();
            return l;
        }
        l.service = r.services.front();
        auto chars = l.service->characteristics(qx::sim::bleStreamUuid());
        if (chars.size() != 1) {
            ADD_FAILURE() << "characteristics: " << chars.size();
            return l;
        }
        l.stream = chars.front();
        EXPECT_EQ(l.stream->subscribe(), CommStatus::Success);
        // The handler holds the inbox itself and not the Link, which is a local here: it stays
        // valid however long the characteristic keeps the handler.
        auto inbox = l.inbox;
        l.stream->addNotifyHandler([inbox](const std::vector<uint8_t>& v) { inbox->push(v); });
        return l;
    }

    // Writes a frame in pieces of at most 20 bytes, as the library does.
    static void send(qx::ble::Characteristic& c, const std::vector<uint8_t>& f, size_t piece = 20) {
        // A frame of 45 bytes goes out as 20, 20 and 5; an empty one writes nothing. The ASSERT
        // leaves only this function, so after a failed write exchange() still waits and reports
        // the missing reply too.
        for (size_t at = 0; at < f.size(); at += piece) {
            const size_t n = std::min(piece, f.size() - at);
            ASSERT_EQ(c.write({f.begin() + long(at), f.begin() + long(at + n)}, qx::ble::WriteMode::WithoutResponse),
                      CommStatus::Success);
        }
    }

    // Sends a frame and waits for a whole reply of that many bytes.
    static std::vector<uint8_t> exchange(Link& l, const std::vector<uint8_t>& f, size_t replySize) {
        // Cleared before sending, so the count starts with this reply. It also means replySize
        // must be the whole length: with a smaller number the rest of the reply could arrive after
        // the next clear and be counted as part of the next one.
        l.inbox->clear();
        send(*l.stream, f);
        // At least that many bytes, so a reply that is too long shows in the size of the result.
        // After a timeout the failure is recorded and whatever came is returned.
        EXPECT_TRUE(l.inbox->waitFor([&](auto& v) { return total(v) >= replySize; }));
        std::vector<uint8_t> all;
        for (auto& p : l.inbox->snapshot()) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    // The passcode goes lowest byte first: 0x123456 is sent as 56 34 12 00.
    static std::vector<uint8_t> auth(uint32_t passcode) {
        return frame(0x76, 0,
                     {uint8_t(passcode), uint8_t(passcode >> 8), uint8_t(passcode >> 16), uint8_t(passcode >> 24)});
    }

    // rfind from position 0 matches only at the start of the text, so this finds the first call
    // beginning with prefix. With from set to an earlier result it looks only at what followed
    // that call.
    size_t indexOf(const std::vector<std::string>& calls, const std::string& prefix, size_t from = 0) {
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0) return i;
        return std::string::npos;
    }
};

TEST_F(Bluez, RadioFollowsTheServiceTheAdapterAndItsPower) {
    // The radio is expected only with all three present. Each row without it has a single false,
    // so a backend that overlooked one of the three would fail on that row.
    struct Row {
        const char* what;
        bool service, adapter, powered, radio;
    };
    // Each row changes one thing from "on", so waiting for its value is waiting for the change.
    const Row on{"powered on", true, true, true, true};
    const Row rows[] = {on, {"no org.bluez", false, true, true, false}, on,
                        {"no adapter", true, false, true, false},  on,
                        {"powered off", true, true, false, false}, on};
    for (const Row& r : rows) {
        fake().setServiceGone(!r.service);
        fake().setAdapterPresent(r.adapter);
        fake().setPowered(r.powered);
        EXPECT_TRUE(eventually([&] { return backend->hasRadio() == r.radio; })) << r.what;
    }
}

// A change that follows a snapshot at once is applied after it, never undone
// by it: the snapshot answers a request made before the change.
TEST_F(Bluez, AChangeRightAfterASnapshotIsKept) {
    struct Row {
        const char* what;
        FakeBluez::AfterSnapshot change;
        const char* note;
        bool radio;  // after the change
    };
    const Row rows[] = {{"powered on", FakeBluez::AfterSnapshot::PowerOn, "Powered after snapshot", true},
                        {"adapter gone", FakeBluez::AfterSnapshot::AdapterGone, "Adapter gone after snapshot", false}};
    for (const Row& r : rows) {
        // Several rounds: each gives the late snapshot another chance to win.
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(testing::Message() << r.what << ", round " << round);
            fake().setAdapterPresent(true);
            // Starts from the opposite of the expected value: unpowered when the change is power
            // on, powered when the adapter is to go. The value awaited at the end is then not the
            // one already standing.
            fake().setPowered(!r.radio);
            ASSERT_TRUE(eventually([&] { return backend->hasRadio() == !r.radio; }));
            // The note of an earlier round would otherwise satisfy the wait below before this
            // round's change was made.
            fake().clearCalls();
            fake().restartWithChangeAfterSnapshot(r.change);
            ASSERT_TRUE(fake().waitForCall(r.note, 3000));
            if (!eventually([&] { return backend->hasRadio() == r.radio; })) {
                ADD_FAILURE() << "the snapshot undid the change";
                // Ends the rounds of this row only; the other kind of change is still tried.
                break;
            }
        }
    }
}

TEST_F(Bluez, NoBusAtAllIsNoRadio) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + rig->folder() + "/none").c_str(), 1);
    // Created after the variable was pointed at a socket that does not exist. The fixture's own
    // backend is already on the real bus and is not used here.
    BluezBackend lonely;
    EXPECT_FALSE(lonely.hasRadio());
    EXPECT_EQ(lonely.deviceFromAddress(kAddr1), nullptr);
    auto s = lonely.createScanner();
    // Without a bus start() neither throws nor waits for one: the scanner ends up Aborted.
    s->start([](const qx::ble::Advertisement&) {});
    EXPECT_EQ(s->status(), qx::ble::ScannerStatus::Aborted);
    // The variable belongs to the whole process, so it is put back to the fixture's bus.
    rig->bus().exportAsSystemBus();
}

TEST_F(Bluez, ScanSetsTheLeFilterFirstReportsAdvertisementsAndStops) {
    // The adapter is learned from the bus in the background, so the scan waits until it is known.
    ASSERT_TRUE(eventually([&] { return backend->hasRadio(); }));
    Inbox<qx::ble::Advertisement> ads;
    auto scanner = backend->createScanner();
    scanner->setActiveScanning(true);
    scanner->start([&](const qx::ble::Advertisement& a) { ads.push(a); });
    EXPECT_EQ(scanner->status(), qx::ble::ScannerStatus::Started);
    ASSERT_TRUE(ads.waitFor([](auto& v) {
        // Two from the same logger show that repeats are reported, which is what DuplicateData is
        // set for; one from the other shows that the scan is not tied to a single device.
        return std::count_if(v.begin(), v.end(), [](auto& a) { return a.address == kAddr1; }) >= 2 &&
               std::any_of(v.begin(), v.end(), [](auto& a) { return a.address == kAddr2; });
    }));
    for (const auto& a : ads.snapshot()) {
        if (a.address != kAddr1) continue;
        ASSERT_EQ(a.manufacturer.size(), 1u);
        // The backend splits the company identifier from the data. Put back in front, low byte
        // first, it gives the logger's payload again: 2 bytes and 18 make 20.
        std::vector<uint8_t> payload{uint8_t(a.manufacturer[0].companyId), uint8_t(a.manufacturer[0].companyId >> 8)};
        payload.insert(payload.end(), a.manufacturer[0].data.begin(), a.manufacturer[0].data.end());
        EXPECT_EQ(payload, logger1->payload());
        EXPECT_EQ(payload.size(), 20u);
        EXPECT_EQ(a.rssi, -47);
        EXPECT_EQ(a.localName, u"Omvik-1");
        EXPECT_GT(a.receivedSteadyMillis, 0);
    }
    // A change of the name alone is a scan response: no manufacturer data.
    ads.clear();
    fake().setName(kAddr1, "Renamed");
    ASSERT_TRUE(ads.waitFor([](auto& v) {
        return std::any_of(v.begin(), v.end(), [](auto& a) { return a.localName == u"Renamed"; });
    }));
    // Later full advertisements may carry the new name as well, so it is enough that one with the
    // new name came without manufacturer data.
    bool bare = false;
    for (const auto& a : ads.snapshot()) bare = bare || (a.localName == u"Renamed" && a.manufacturer.empty());
    EXPECT_TRUE(bare);

    scanner->stop();
    EXPECT_EQ(scanner->status(), qx::ble::ScannerStatus::Stopped);
    // The question to the fake in between is a round trip to its thread, which leaves time for a
    // late advertisement to show up in the second count.
    const size_t after = ads.snapshot().size();
    EXPECT_FALSE(fake().discovering());
    EXPECT_EQ(ads.snapshot().size(), after);

    const auto calls = fake().calls();
    const size_t filter = indexOf(calls, "SetDiscoveryFilter");
    const size_t start = indexOf(calls, "StartDiscovery");
    ASSERT_NE(filter, std::string::npos);
    ASSERT_NE(start, std::string::npos);
    // A filter set after the start would leave the beginning of the discovery without it, so the
    // order counts and not just the presence of both calls.
    EXPECT_LT(filter, start);
    EXPECT_EQ(calls[filter], "SetDiscoveryFilter DuplicateData=true Transport=le");
    EXPECT_EQ(calls.back(), "StopDiscovery");
}

// BlueZ keeps manufacturer data by company identifier, so the packet's order
// is lost: a scanner that names its company gets that section first, the
// others after it in BlueZ's order.
TEST_F(Bluez, TheSectionOfTheCompanyOfInterestComesFirst) {
    constexpr uint64_t kAddr3 = 0xC0FFEE000003ull;
    qx::sim::LoggerConfig config;
    config.serial = 0x103C0303;
    qx::sim::BleLoggerConfig radio;
    radio.address = kAddr3;
    radio.companyId = 0x0B00;
    // In the packet: 0x0C00 first, then 0x0A00, then its own.
    radio.sectionsBefore = {{0x0C00, {0x0C}}, {0x0A00, {0x0A}}};
    fake().addPeripheral(std::make_shared<BleLogger>(
        std::make_shared<qx::sim::ScmdDevice>(std::make_shared<qx::sim::LoggerModel>(config)), radio));
    auto order = [](const qx::ble::Advertisement& a) {
        std::vector<uint16_t> ids;
        for (const auto& s : a.manufacturer) ids.push_back(s.companyId);
        return ids;
    };
    // Without an interest the sections come in the order of their identifiers. Naming 0x0C00 moves
    // it to the front and leaves 0x0A00, 0x0B00 behind it; naming 0x0D00, which the packet lacks,
    // changes nothing.
    struct Row {
        std::optional<uint16_t> interest;
        std::vector<uint16_t> want;
    } rows[] = {{std::nullopt, {0x0A00, 0x0B00, 0x0C00}},
                {0x0B00, {0x0B00, 0x0A00, 0x0C00}},
                {0x0C00, {0x0C00, 0x0A00, 0x0B00}},
                {0x0A00, {0x0A00, 0x0B00, 0x0C00}},
                {0x0D00, {0x0A00, 0x0B00, 0x0C00}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.interest ? int(*r.interest) : -1);
        Inbox<qx::ble::Advertisement> ads;
        auto scanner = backend->createScanner();
        if (r.interest) scanner->setCompanyOfInterest(*r.interest);
        scanner->start([&](const qx::ble::Advertisement& a) {
            // Other loggers are on the air too, and an advertisement may come without manufacturer
            // data; neither says anything about the order.
            if (a.address == kAddr3 && !a.manufacturer.empty()) ads.push(a);
        });
        ASSERT_TRUE(ads.waitFor([](auto& v) { return !v.empty(); }));
        scanner->stop();
        for (const auto& a : ads.snapshot()) {
            EXPECT_EQ(order(a), r.want);
            // Guards against sections being reordered without their data. The own section is the
            // payload less its two identifier bytes; the others hold one byte equal to the high
            // byte of their identifier, 0x0C for 0x0C00.
            for (const auto& sec : a.manufacturer) {
                // Each section keeps its own data: the logger's payload, or one byte.
                if (sec.companyId == 0x0B00) EXPECT_EQ(sec.data.size(), BleLogger::kPayloadSize - 2);
                else EXPECT_EQ(sec.data, std::vector<uint8_t>(1, uint8_t(sec.companyId >> 8)));
            }
        }
    }
}

TEST_F(Bluez, ConnectWriteAndNotifyThroughTheStream) {
    // No Device1 yet: deviceFromAddress runs a short discovery of its own.
    Link l = connect(kAddr1);
    // connect() has only recorded its failure; without this the test would go on with a null
    // stream.
    ASSERT_TRUE(l.stream);
    EXPECT_EQ(l.device->connectionStatus(), ConnectionStatus::Connected);
    EXPECT_TRUE(l.service->valid());
    // An acknowledgement without data is the bare 7 bytes, so the whole frame can be compared.
    EXPECT_EQ(exchange(l, auth(kPasscode), 7), frame(0x76, qx::sim::scmd::kAck, {}));
    EXPECT_TRUE(logger1->authenticated());
    // 0x41 gives a block of 1024 bytes: 1031 bytes in 20-byte notifications.
    exchange(l, frame(0x40, 0, {0, 0, 0, 0}), 135);
    // 1024 bytes and the 7 of the frame. In pieces of 20 that is 51 full ones and a last one of
    // 11.
    auto reply = exchange(l, frame(0x41, 0, {0, 0, 0, 0}), 1031);
    EXPECT_EQ(reply.size(), 1031u);
    for (auto& piece : l.inbox->snapshot()) EXPECT_LE(piece.size(), 20u);
    const auto calls = fake().calls();
    EXPECT_NE(indexOf(calls, "StartNotify"), std::string::npos);
    EXPECT_NE(indexOf(calls, "WriteValue 11 command"), std::string::npos);
    // 4 bytes of passcode in a frame of 11 fit in one piece, so the logger sees them as a single
    // write.
    EXPECT_EQ(logger1->writeSizes().front(), 11u);

    // Only the write mode differs here: the fake logs it as a request and not as a command.
    EXPECT_EQ(l.stream->write({1, 2}, qx::ble::WriteMode::WithResponse), CommStatus::Success);
    EXPECT_NE(indexOf(fake().calls(), "WriteValue 2 request"), std::string::npos);

    l.device->close();
    // The fake is polled because close() is not taken to have finished the disconnection when it
    // returns.
    EXPECT_TRUE(eventually([&] { return !fake().connected(kAddr1); }));
    EXPECT_NE(indexOf(fake().calls(), "Disconnect"), std::string::npos);
    EXPECT_THROW(l.stream->write({0}, qx::ble::WriteMode::WithoutResponse), qx::ble::Error);
}

TEST_F(Bluez, WritesPastTheMtuAreRefusedBeforeTheyAreSent) {
    struct Row {
        std::optional<uint16_t> mtu;
        size_t fits;
    };
    // A write carries 3 bytes of header, so an MTU of 23 leaves 20 and one of 247 leaves 244. With
    // no MTU property the smallest, 20, is assumed.
    for (const Row& r : {Row{23, 20}, Row{std::nullopt, 20}, Row{247, 244}}) {
        SCOPED_TRACE(r.mtu ? int(*r.mtu) : 0);
        fake().setMtu(r.mtu);
        Link l = connect(kAddr2);
        ASSERT_TRUE(l.stream);
        // Connecting has filled the list. Emptied here, it shows both that the refused write left
        // no entry and that the accepted one is entry 0.
        fake().clearCalls();
        EXPECT_EQ(l.stream->write(std::vector<uint8_t>(r.fits + 1, 0), qx::ble::WriteMode::WithoutResponse),
                  CommStatus::ProtocolError);
        EXPECT_EQ(indexOf(fake().calls(), "WriteValue"), std::string::npos) << "the fake saw the refused write";
        EXPECT_EQ(l.stream->write(std::vector<uint8_t>(r.fits, 0), qx::ble::WriteMode::WithoutResponse),
                  CommStatus::Success);
        EXPECT_EQ(indexOf(fake().calls(), "WriteValue " + std::to_string(r.fits) + " command"), 0u);
        l.device->close();
        // The next row's MTU takes effect with a new connection, so this one must be gone before
        // the loop goes on.
        ASSERT_TRUE(eventually([&] { return !fake().connected(kAddr2); }));
    }
}

TEST_F(Bluez, LargeNotificationsUnderALargeMtuArriveWhole) {
    fake().setMtu(247);
    // Both halves are needed: the MTU above lets the link carry 244 bytes, and this makes the
    // logger send pieces that large.
    logger2->setNotifySplit(std::vector<size_t>(8, 244));
    Link l = connect(kAddr2);
    ASSERT_TRUE(l.stream);
    exchange(l, auth(0), 7);
    exchange(l, frame(0x40, 0, {0, 0, 0, 0}), 135);
    auto reply = exchange(l, frame(0x41, 0, {0, 0, 0, 0}), 1031);
    const auto pieces = l.inbox->snapshot();
    ASSERT_GE(pieces.size(), 4u);
    // Only the last piece may be shorter: 1031 is 4 times 244 and 55. A backend that cut or joined
    // notifications would change these sizes.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i].size(), 244u);
    EXPECT_EQ(reply.size(), 1031u);
}

TEST_F(Bluez, FailuresOfTheSystemMapToFixedCodes) {
    BluezOptions o;
    // The "noreply" row waits this long for its answer, so a short limit keeps the test quick.
    o.callTimeout = 300ms;
    // Replaces the backend from SetUp. The new one is built before the old one is destroyed, so
    // for a moment both are on the bus.
    backend = std::make_unique<BluezBackend>(o);
    Link l = connect(kAddr2);
    ASSERT_TRUE(l.stream);
    struct Row {
        const char* error;
        int32_t code;  // 0: a status, not a throw
        CommStatus status;
    };
    // Every row but one is an exception with a fixed code. NotConnected is an ordinary result of a
    // radio link and comes back as the status Unreachable.
    const Row rows[] = {{"org.bluez.Error.Failed", qx::ble::kErrFailed, {}},
                        {"org.bluez.Error.NotPermitted", qx::ble::kErrAccessDenied, {}},
                        {"org.freedesktop.DBus.Error.AccessDenied", qx::ble::kErrAccessDenied, {}},
                        {"org.freedesktop.DBus.Error.UnknownObject", qx::ble::kErrObjectClosed, {}},
                        {"org.bluez.Error.NotConnected", 0, CommStatus::Unreachable},
                        {"noreply", qx::ble::kErrTimeout, {}}};
    for (const Row& r : rows) {
        fake().setWriteError(r.error);
        try {
            EXPECT_EQ(l.stream->write({1}, qx::ble::WriteMode::WithoutResponse), r.status) << r.error;
            // Needed besides the status check: the rows that should throw hold a default status,
            // which a wrongly returned write could happen to equal. In the other direction, a
            // throw in the NotConnected row fails because its code is 0.
            EXPECT_EQ(r.code, 0) << r.error << " gave a status";
        } catch (const qx::ble::Error& e) {
            EXPECT_EQ(e.code(), r.code) << r.error;
        }
    }
    for (const Row& r : rows) EXPECT_TRUE(r.code < -226 || r.code == 0) << "outside the library's own results";
    // The link has to survive all these failures, the unanswered call included: the same
    // characteristic writes again without a reconnect.
    fake().setWriteError("");
    EXPECT_EQ(l.stream->write({1}, qx::ble::WriteMode::WithoutResponse), CommStatus::Success);
}

TEST_F(Bluez, EachNotificationReachesEachHandlerOnceInOrder) {
    logger2->setNotifySplit({1, 2, 3, 4, 5, 6, 7, 8});
    Link l = connect(kAddr2);
    ASSERT_TRUE(l.stream);
    Inbox<std::vector<uint8_t>> second;
    std::thread::id gattThread;
    const uint64_t token = l.stream->addNotifyHandler([&](const std::vector<uint8_t>& v) {
        // Set before push(), whose lock makes it visible to the test once waitFor has seen the
        // item.
        gattThread = std::this_thread::get_id();
        second.push(v);
    });
    auto reply = exchange(l, auth(0), 7);
    EXPECT_EQ(reply, frame(0x76, qx::sim::scmd::kAck, {}));
    // The exchange waited for the first handler only; the second may still be running for the last
    // piece.
    ASSERT_TRUE(second.waitFor([](auto& v) { return total(v) >= 7; }));
    EXPECT_EQ(second.snapshot(), l.inbox->snapshot());
    std::vector<size_t> sizes;
    for (auto& p : l.inbox->snapshot()) sizes.push_back(p.size());
    // The split asks for 1, 2, 3 and 4, but after 6 bytes just one of the 7 is left.
    EXPECT_EQ(sizes, (std::vector<size_t>{1, 2, 3, 1}));  // the 7 bytes as the logger cut them
    EXPECT_NE(gattThread, std::this_thread::get_id());
    l.stream->removeNotifyHandler(token);
    second.clear();
    // The reply still reaches the first handler, which proves that notifications go on and that
    // only the removed one is silent.
    exchange(l, frame(0x33, 0, {0, 0, 0, 0}), 7);
    EXPECT_TRUE(second.snapshot().empty());
}

TEST_F(Bluez, LinkLossStalesTheObjectsAndAReconnectGivesNewOnes) {
    Link l = connect(kAddr1);
    ASSERT_TRUE(l.stream);
    fake().dropLink(kAddr1);
    EXPECT_TRUE(eventually([&] { return l.device->connectionStatus() == ConnectionStatus::Disconnected; }));
    EXPECT_FALSE(l.service->valid());
    // Caught by hand and not with EXPECT_THROW, because the code matters: the object is closed for
    // good, which is not the same as a device out of reach.
    try {
        l.stream->write({0}, qx::ble::WriteMode::WithoutResponse);
        ADD_FAILURE() << "a stale characteristic wrote";
    } catch (const qx::ble::Error& e) {
        EXPECT_EQ(e.code(), qx::ble::kErrObjectClosed);
    }
    EXPECT_THROW(l.service->characteristics(qx::sim::bleStreamUuid()), qx::ble::Error);
    // The device outlives its connection: asking it for services connects again and gives new
    // objects, while the old service and stream stay stale.
    auto r = l.device->services(qx::sim::bleServiceUuid());
    ASSERT_EQ(r.status, ServicesStatus::Success);
    ASSERT_EQ(r.services.size(), 1u);
    auto c = r.services[0]->characteristics(qx::sim::bleStreamUuid());
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]->subscribe(), CommStatus::Success);
    // Counted by the logger itself, so the second set of services came from a real second
    // connection and not from a cache.
    EXPECT_EQ(logger1->connections(), 2);
}

TEST_F(Bluez, RemovedDeviceReadsDisconnectedAndIsFoundAgain) {
    Link l = connect(kAddr1);
    ASSERT_TRUE(l.stream);
    fake().removeDevice(kAddr1);
    EXPECT_TRUE(eventually([&] { return l.device->connectionStatus() == ConnectionStatus::Disconnected; }));
    // The stream belonged to the removed object and stays unusable, even after the device is found
    // again below.
    EXPECT_THROW(l.stream->subscribe(), qx::ble::Error);
    // services() looks for it again with a short discovery.
    auto r = l.device->services(qx::sim::bleServiceUuid());
    EXPECT_EQ(r.status, ServicesStatus::Success);
    EXPECT_EQ(r.services.size(), 1u);
}

TEST_F(Bluez, RestartEmptiesTheCacheAndAScannerResumes) {
    Link l = connect(kAddr1);
    ASSERT_TRUE(l.stream);
    Inbox<qx::ble::Advertisement> ads;
    auto scanner = backend->createScanner();
    scanner->start([&](const qx::ble::Advertisement& a) { ads.push(a); });
    ASSERT_TRUE(ads.waitFor([](auto& v) { return !v.empty(); }));
    fake().restart();
    EXPECT_TRUE(eventually([&] { return l.device->connectionStatus() == ConnectionStatus::Disconnected; }));
    // The paths may be the same after the restart, but the characteristic belonged to the old
    // owner, so it must report closed instead of writing to the new one.
    try {
        l.stream->write({0}, qx::ble::WriteMode::WithoutResponse);
        ADD_FAILURE() << "an object of the old owner wrote";
    } catch (const qx::ble::Error& e) {
        EXPECT_EQ(e.code(), qx::ble::kErrObjectClosed);
    }
    ads.clear();
    // The new owner's adapter is read, and the running scan starts on it again.
    EXPECT_TRUE(eventually([&] { return backend->hasRadio(); }));
    EXPECT_TRUE(ads.waitFor([](auto& v) { return !v.empty(); }));
    const auto calls = fake().calls();
    // The list still holds the calls of the first scan, so the searches below begin at this entry.
    const size_t restart = indexOf(calls, "Restart");
    ASSERT_NE(restart, std::string::npos);
    // The filter was set with the old owner and has to be set again, not only the discovery
    // started.
    EXPECT_NE(indexOf(calls, "SetDiscoveryFilter", restart), std::string::npos);
    EXPECT_NE(indexOf(calls, "StartDiscovery", restart), std::string::npos);
    scanner->stop();
}

TEST_F(Bluez, AScannerResumesWhenTheAdapterComesBackOrIsPoweredAgain) {
    ASSERT_TRUE(eventually([&] { return backend->hasRadio(); }));
    Inbox<qx::ble::Advertisement> ads;
    auto scanner = backend->createScanner();
    scanner->start([&](const qx::ble::Advertisement& a) { ads.push(a); });
    ASSERT_TRUE(ads.waitFor([](auto& v) { return !v.empty(); }));
    struct Row {
        const char* what;
        bool adapter, powered;
    };
    for (const Row& r : {Row{"powered off", true, false}, Row{"no adapter", false, true}}) {
        SCOPED_TRACE(r.what);
        fake().setAdapterPresent(r.adapter);
        fake().setPowered(r.powered);
        // The loss must have been noticed before the adapter is restored; otherwise the backend
        // might see no change at all, and nothing would be resumed.
        ASSERT_TRUE(eventually([&] { return !backend->hasRadio(); }));
        EXPECT_FALSE(fake().discovering());
        // The StartDiscovery of the first start would otherwise end the wait below at once.
        fake().clearCalls();
        fake().setAdapterPresent(true);
        fake().setPowered(true);
        EXPECT_TRUE(fake().waitForCall("StartDiscovery", 3000));
        EXPECT_TRUE(eventually([&] { return fake().discovering(); }));
        // Advertisements seen before may still be on their way: these are new.
        ads.clear();
        EXPECT_TRUE(ads.waitFor([](auto& v) { return !v.empty(); }));
    }
    // Stopping works on the resumed discovery too: the scanner has not lost track of it.
    scanner->stop();
    EXPECT_FALSE(fake().discovering());
}

TEST_F(Bluez, TheBusGoingAwayIsNoRadioNotAnEnd) {
    Link l = connect(kAddr1);
    ASSERT_TRUE(l.stream);
    auto scanner = backend->createScanner();
    scanner->start([](const qx::ble::Advertisement&) {});
    // From here fake() has no rig behind it and must not be called.
    rig.reset();  // the fake and its daemon end
    EXPECT_TRUE(eventually([&] { return !backend->hasRadio(); }));
    EXPECT_EQ(l.device->connectionStatus(), ConnectionStatus::Disconnected);
    EXPECT_THROW(l.stream->write({0}, qx::ble::WriteMode::WithoutResponse), qx::ble::Error);
    // Both calls together have to take less than a second, under the connect limit of 1500 ms and
    // the find limit of 2000 ms: with no bus they must answer at once and not wait a limit out.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(l.device->services(qx::sim::bleServiceUuid()).status, ServicesStatus::Unreachable);
    EXPECT_EQ(backend->deviceFromAddress(kAddr1), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    // Stopping must work without a bus as well, and the scanner still ends as Stopped.
    scanner->stop();
    EXPECT_EQ(scanner->status(), qx::ble::ScannerStatus::Stopped);
}

TEST_F(Bluez, ConnectUnansweredOrLate) {
    // Found while Connect still answers normally, so the time measured below is that of the
    // connection and not of a discovery.
    auto device = backend->deviceFromAddress(kAddr1);
    ASSERT_TRUE(device);
    fake().setConnectMode(FakeBluez::ConnectMode::Unanswered);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(device->services(qx::sim::bleServiceUuid()).status, ServicesStatus::Unreachable);
    const auto took = std::chrono::steady_clock::now() - t0;
    // Set around the connectTimeout of 1500 ms: not much earlier, or the limit was not used, and
    // with room above for a slow machine.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 4000ms);

    // 300 ms lies well within the limit, so waiting for the late answer succeeds. It also shows
    // that the attempt given up before does not block the next one.
    fake().setConnectMode(FakeBluez::ConnectMode::Late, 300);
    auto r = device->services(qx::sim::bleServiceUuid());
    EXPECT_EQ(r.status, ServicesStatus::Success);
    EXPECT_EQ(r.services.size(), 1u);
}

TEST_F(Bluez, OutOfReachIsUnreachable) {
    auto device = backend->deviceFromAddress(kAddr1);
    ASSERT_TRUE(device);
    // Only after the device was found: it is known by now, and it is the connection that fails.
    logger1->setReachable(false);
    EXPECT_EQ(device->services(qx::sim::bleServiceUuid()).status, ServicesStatus::Unreachable);
    // No logger has this address, so the short discovery runs out and gives null.
    EXPECT_EQ(backend->deviceFromAddress(0xC0FFEE0000FFull), nullptr);  // not anywhere
}

TEST_F(Bluez, ABlockedScanHandlerDelaysNoNotification) {
    Link l = connect(kAddr2);
    ASSERT_TRUE(l.stream);
    exchange(l, auth(0), 7);
    std::mutex gate;
    std::condition_variable gateCv;
    bool blocking = false, release = false;
    auto scanner = backend->createScanner();
    scanner->start([&](const qx::ble::Advertisement&) {
        // The first advertisement parks the scan handler here for up to 2 s. Once release is set,
        // later ones return at once.
        std::unique_lock lock(gate);
        if (release) return;
        blocking = true;
        gateCv.notify_all();
        gateCv.wait_for(lock, 2s, [&] { return release; });
    });
    {
        std::unique_lock lock(gate);
        // The exchange must not begin until the handler is really held, or it would prove nothing.
        ASSERT_TRUE(gateCv.wait_for(lock, 3s, [&] { return blocking; }));
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto reply = exchange(l, frame(0x33, 0, {0, 0, 0, 0}), 22);
    // Well under the 2 s the handler can be held: if notifications shared its thread, the reply
    // would come only after that wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    EXPECT_EQ(reply.size(), 22u);
    {
        std::lock_guard lock(gate);
        // Set before stop(), so that a handler still inside its wait comes out at once. The
        // handler uses these locals by reference, and the scan is stopped while they still exist.
        release = true;
    }
    gateCv.notify_all();
    scanner->stop();
}

}  // namespace

#include "sim/launch.h"

namespace {

TEST(VelkSimBleOption, ChoosesTheRoads) {
    // The serial as the command line takes it, here 0x103A0101.
    const std::string omvik = "0x" + [] {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", unsigned(kSerial1));
        return std::string(b);
    }();
    std::string error;
    // With --ble alone the logger is reached over Bluetooth only, so no port is given to it.
    auto only = qx::sim::parseLaunchOptions({"--serial", omvik, "--ble"}, &error);
    ASSERT_TRUE(only) << error;
    EXPECT_TRUE(only->loggers[0].ble);
    EXPECT_TRUE(only->loggers[0].bleOnly);
    EXPECT_EQ(only->loggers[0].port, 0);  // no USB road
    // Naming --usb as well keeps both, and the first logger gets the first port.
    auto both = qx::sim::parseLaunchOptions({"--serial", omvik, "--ble", "--usb", "serial"}, &error);
    ASSERT_TRUE(both) << error;
    EXPECT_TRUE(both->loggers[0].ble);
    EXPECT_FALSE(both->loggers[0].bleOnly);
    EXPECT_EQ(both->loggers[0].port, qx::sim::kFirstSimPort);
    // --ble applies to the logger named before it, so with no --serial yet it is refused.
    EXPECT_FALSE(qx::sim::parseLaunchOptions({"--ble", "--serial", omvik}, &error));
    // 26 << 17 is 0x340000, so this is 0x10340001: a well-formed serial for which --ble is
    // refused, with the option named in the error.
    const uint32_t galvo = 0x10000000u | (26u << 17) | 1;
    char g[16];
    std::snprintf(g, sizeof g, "0x%08X", unsigned(galvo));
    EXPECT_FALSE(qx::sim::parseLaunchOptions({"--serial", g, "--ble"}, &error));
    EXPECT_NE(error.find("--ble"), std::string::npos);
}

}  // namespace
