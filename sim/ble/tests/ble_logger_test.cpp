/*
 * Plays the central against a simulated logger over the in-process back end and compares the reply
 * bytes with frames built by the same encoder. Central joins one model, its Scmd device, the
 * BleLogger and the back end. Its connect() has to run before send(), because it finds the stream
 * characteristic and adds the handler that fills notes. A test that needs more than a refusal then
 * sends 0x76 first, and again after each lost link. The last test uses no radio at all: it checks
 * what FrameLog prints for frames that carry secrets.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "sim/ble/ble_logger.h"
#include "sim/frame/scmd_frame.h"

using namespace qx::sim;
using qx::bytes::fromHex;

namespace {

// Works out to 0x103A0042: 29 << 17 is 0x3A0000, and the low bits add 0x0042.
constexpr uint32_t kSerial = 0x10000000u | (29u << 17) | 0x0042;

// The fake time is the first member, so it is in place before the back end is built and is taken
// away only after it.
struct Central {
    qx::time::ScopedFakeTime time;
    qx::ble::InProcessBackend backend;
    std::shared_ptr<BleLogger> logger;
    std::shared_ptr<qx::ble::Device> device;
    std::shared_ptr<qx::ble::Characteristic> stream;
    std::mutex m;
    std::vector<std::vector<uint8_t>> notes;

    // A passcode of 0 is not stored by BleLogger, so Central c(0) runs with whatever the model
    // starts with.
    explicit Central(uint32_t passcode = 0x123456) {
        LoggerConfig config;
        config.serial = kSerial;
        config.deviceCode = 0x1234;
        auto model = std::make_shared<LoggerModel>(config);
        logger = std::make_shared<BleLogger>(std::make_shared<ScmdDevice>(model),
                                             BleLoggerConfig{.address = 0xC0FFEE000001ull,
                                                             .passcode = passcode,
                                                             .localName = "Omvik-1",
                                                             .rssi = -47});
        backend.addPeripheral(logger);
    }
    // May be called again after a lost link: device and stream are replaced by those of the new
    // connection. at(0) throws when the service or the characteristic is not found, which fails
    // the test there.
    void connect() {
        device = backend.deviceFromAddress(logger->address());
        auto svc = device->services(bleServiceUuid()).services.at(0);
        stream = svc->characteristics(bleStreamUuid()).at(0);
        stream->subscribe();
        stream->addNotifyHandler([this](const std::vector<uint8_t>& v) {
            std::lock_guard lock(m);
            notes.push_back(v);
        });
    }
    // Returns only the notifications of this request, since notes is emptied first. Nothing waits
    // after the last write, so the tests count on the reply having arrived by then. An 11-byte
    // frame with piece 3 goes out as 3, 3, 3 and 2 bytes.
    std::vector<std::vector<uint8_t>> send(const std::vector<uint8_t>& frame, size_t piece = 20) {
        {
            std::lock_guard lock(m);
            notes.clear();
        }
        for (size_t at = 0; at < frame.size(); at += piece)
            stream->write({frame.begin() + long(at), frame.begin() + long(std::min(frame.size(), at + piece))},
                          qx::ble::WriteMode::WithoutResponse);
        std::lock_guard lock(m);
        return notes;
    }
    // Lets a test compare a reply with a whole frame wherever the notification borders fall.
    static std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>>& parts) {
        std::vector<uint8_t> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

// The encoding adds 7 bytes to the data: 5 of head and 2 at the end, so 4 data bytes make a frame
// of 11.
std::vector<uint8_t> frame(uint8_t cmd, uint8_t sub, std::vector<uint8_t> data) {
    return scmd::encode({cmd, sub, std::move(data)});
}

TEST(BleLogger, AdvertisesSerialAndThePasscodeBit) {
    Central c;
    auto ads = c.logger->advertise();
    ASSERT_EQ(ads.size(), 2u);
    ASSERT_EQ(ads[0].manufacturer.size(), 1u);
    EXPECT_EQ(ads[0].manufacturer[0].companyId, uint16_t(QX_BLE_COMPANY_ID));
    const auto p = c.logger->payload();
    ASSERT_EQ(p.size(), 20u);
    // The serial sits behind the two bytes of the company identifier, low byte first.
    EXPECT_EQ(qx::bytes::le32(&p[2]), kSerial);
    EXPECT_EQ(p[8] & 0x10, 0x10);
    // The second advertisement is the scan response: the name and no manufacturer section.
    EXPECT_TRUE(ads[1].manufacturer.empty());
    EXPECT_EQ(ads[1].localName, u"Omvik-1");
    c.logger->setPasscode(0);
    EXPECT_EQ(c.logger->payload()[8] & 0x10, 0);
    c.logger->setAdvertising(false);
    EXPECT_TRUE(c.logger->advertise().empty());
}

TEST(BleLogger, PasscodeComesFirst) {
    Central c;
    c.connect();
    const auto query = frame(0x35, 0, {0, 0, 0, 0});
    // Before the passcode: refused.
    auto r = Central::join(c.send(query));
    EXPECT_EQ(r, frame(0x35, scmd::kRefused, {}));
    // Passcode 0x123456 travels low byte first as 56 34 12 00, so 0x55 in front makes it wrong by
    // one.
    EXPECT_EQ(Central::join(c.send(frame(0x76, 0, {0x55, 0x34, 0x12, 0}))), frame(0x76, scmd::kRefused, {}));
    EXPECT_FALSE(c.logger->authenticated());
    EXPECT_EQ(Central::join(c.send(frame(0x76, 0, {0x56, 0x34, 0x12, 0}), 3)), frame(0x76, scmd::kAck, {}));
    EXPECT_TRUE(c.logger->authenticated());
    auto reply = c.send(query, 4);  // the request may come in any pieces
    ASSERT_FALSE(reply.empty());
    for (auto& n : reply) EXPECT_LE(n.size(), 20u);
    auto all = Central::join(reply);
    // Seven bytes is a frame with no data, so the indexes below are in range.
    ASSERT_GE(all.size(), 7u);
    EXPECT_EQ(all[1], 0x35);
    EXPECT_EQ(all[2], scmd::kAck);
    // A new connection must authenticate again; the break byte is ignored.
    c.backend.dropConnection(c.logger->address());
    EXPECT_FALSE(c.logger->authenticated());
    c.connect();
    c.send({0x00});
    EXPECT_EQ(Central::join(c.send(query)), frame(0x35, scmd::kRefused, {}));
    EXPECT_EQ(c.logger->connections(), 2);

    // A new passcode set over the link is the one the next authentication takes.
    c.send(frame(0x76, 0, {0x56, 0x34, 0x12, 0}));
    // Changing the passcode needs an authenticated link, hence the 0x76 just before it.
    EXPECT_EQ(Central::join(c.send(frame(0x75, 0, {0x11, 0x11, 0x11, 0}))), frame(0x75, scmd::kAck, {}));
    EXPECT_EQ(c.logger->passcode(), 0x111111u);
    EXPECT_EQ(Central::join(c.send(frame(0x76, 0, {0x56, 0x34, 0x12, 0}))), frame(0x76, scmd::kRefused, {}));
    EXPECT_EQ(Central::join(c.send(frame(0x76, 0, {0x11, 0x11, 0x11, 0}))), frame(0x76, scmd::kAck, {}));
}

TEST(BleLogger, RadioFaults) {
    Central c(0);
    c.connect();
    c.send(frame(0x76, 0, {0, 0, 0, 0}));
    const auto query = frame(0x35, 0, {0, 0, 0, 0});
    // The undisturbed reply, which the later replies are measured against.
    const auto whole = Central::join(c.send(query));

    // The first two notifications take 5 and 3 bytes and the rest goes in pieces of 20; the joined
    // bytes must not change.
    c.logger->setNotifySplit({5, 3});
    auto cut = c.send(query);
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut[0].size(), 5u);
    EXPECT_EQ(cut[1].size(), 3u);
    EXPECT_EQ(Central::join(cut), whole);
    c.logger->setNotifySplit({});

    // Loses notification 0 of one 0x35 exchange. With the split cleared that is the first 20
    // bytes, so the rest starts at whole.begin() + 20.
    c.logger->addFault({BleFault::DropPiece, 0x35, 0, 1});
    auto dropped = Central::join(c.send(query));
    EXPECT_EQ(dropped, std::vector<uint8_t>(whole.begin() + 20, whole.end()));
    EXPECT_EQ(Central::join(c.send(query)), whole);  // only once

    c.device->services(bleServiceUuid());
    c.logger->addFault({BleFault::LinkLoss, 0x35, 0, 1});
    EXPECT_TRUE(c.send(query).empty());
    EXPECT_FALSE(c.backend.isConnected(c.logger->address()));

    c.logger->setReachable(false);
    EXPECT_EQ(c.device->services(bleServiceUuid()).status, qx::ble::ServicesStatus::Unreachable);
    // Faults of the Scmd front end apply on this road too.
    c.logger->setReachable(true);
    // The link loss ended the authentication too, so both steps are done again before the next
    // fault.
    c.connect();
    c.send(frame(0x76, 0, {0, 0, 0, 0}));
    // The count of 1 uses the fault up on the first query; the second is answered in full.
    c.logger->device().faults().add("0x35:silence*1");
    EXPECT_TRUE(c.send(query).empty());
    EXPECT_EQ(Central::join(c.send(query)), whole);
}

}  // namespace

namespace {

TEST(BleLogger, ThePasscodeIsTheModelsOnEveryRoad) {
    Central c(0);
    EXPECT_EQ(c.logger->payload()[8] & 0x10, 0);
    // Set through the logger's own Scmd front end, as USB-serial does.
    auto usb = std::make_shared<ScmdDevice>(c.logger->device().modelPtr());
    // 11 is the length of a frame with 4 data bytes. The temporary frame lives until the end of
    // this statement, so the pointer stays valid during the call.
    usb->receive(frame(0x75, 0, {0x21, 0x43, 0x65, 0}).data(), 11);
    EXPECT_EQ(c.logger->passcode(), 0x654321u);
    EXPECT_EQ(c.logger->payload()[8] & 0x10, 0x10);
    c.connect();
    EXPECT_EQ(Central::join(c.send(frame(0x76, 0, {0, 0, 0, 0}))), frame(0x76, scmd::kRefused, {}));
    EXPECT_EQ(Central::join(c.send(frame(0x76, 0, {0x21, 0x43, 0x65, 0}))), frame(0x76, scmd::kAck, {}));
    // A logger made with no passcode of its own keeps the model's.
    BleLogger second(std::make_shared<ScmdDevice>(c.logger->device().modelPtr()),
                     BleLoggerConfig{.address = 0xC0FFEE000009ull, .rssi = -40});
    EXPECT_EQ(second.passcode(), 0x654321u);
}

TEST(BleLogger, ThePrintedLogShowsSecretFramesAsTheirHead) {
    FrameLog log;
    std::vector<std::string> printed;
    log.setSink([&](const LoggedFrame& f) { printed.push_back(FrameLog::line(f)); });
    const auto passcode = frame(0x76, 0, {0x56, 0x34, 0x12, 0});
    std::vector<uint8_t> wifi{0x00, 0x03};  // a write into the second Wi-Fi set
    // 130 bytes in all, which the head prints as 82 00, low byte first.
    wifi.resize(130, 0x41);
    std::vector<uint8_t> upload{0xC0, 0x00};
    upload.resize(66, 0x42);
    log.add(Direction::In, "ble", passcode);
    log.add(Direction::In, "ble", frame(0x6C, 0x1B, wifi));
    log.add(Direction::In, "ble", frame(0x6C, 0x1B, upload));
    // Both 0x6D replies have the same head, 6D 06 with 256 bytes (00 01). What differs is the
    // request before them: after sub 0x03 the reply is hidden, after sub 0x00 it is shown, so the
    // log has to remember the request.
    log.add(Direction::In, "ble", frame(0x6D, 0x03, {0, 0, 0, 0}));
    log.add(Direction::Out, "ble", frame(0x6D, 0x06, std::vector<uint8_t>(256, 0x43)));
    log.add(Direction::In, "ble", frame(0x6D, 0x00, {0, 0, 0, 0}));
    log.add(Direction::Out, "ble", frame(0x6D, 0x06, std::vector<uint8_t>(256, 0x44)));
    log.add(Direction::In, "ble", frame(0xCF, 0x02, std::vector<uint8_t>(140, 0x45)));
    ASSERT_EQ(printed.size(), 8u);
    EXPECT_EQ(printed[0], "in  ble 01 76 00 04 00 (data not shown)");
    EXPECT_EQ(printed[1], "in  ble 01 6C 1B 82 00 (data not shown)");
    EXPECT_NE(printed[2].find("42 42 42"), std::string::npos) << "other settings are shown whole";
    EXPECT_NE(printed[3].find("01 6D 03 04 00 00 00 00 00"), std::string::npos);
    EXPECT_EQ(printed[4], "out ble 01 6D 06 00 01 (data not shown)");
    EXPECT_NE(printed[6].find("44 44 44"), std::string::npos);
    EXPECT_EQ(printed[7], "in  ble 01 CF 02 8C 00 (data not shown)");
    // The record itself keeps every byte for the tests that compare them.
    EXPECT_NE(log.text().find("41 41 41"), std::string::npos);
}

}  // namespace
