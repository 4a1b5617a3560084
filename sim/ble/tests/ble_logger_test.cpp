#include <gtest/gtest.h>

#include <mutex>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "sim/ble/ble_logger.h"
#include "sim/frame/scmd_frame.h"

using namespace qx::sim;
using qx::bytes::fromHex;

namespace {

constexpr uint32_t kSerial = 0x10000000u | (29u << 17) | 0x0042;

struct Central {
    qx::time::ScopedFakeTime time;
    qx::ble::InProcessBackend backend;
    std::shared_ptr<BleLogger> logger;
    std::shared_ptr<qx::ble::Device> device;
    std::shared_ptr<qx::ble::Characteristic> stream;
    std::mutex m;
    std::vector<std::vector<uint8_t>> notes;

    explicit Central(uint32_t passcode = 0x123456) {
        LoggerConfig config;
        config.serial = kSerial;
        config.deviceCode = 0x1234;
        auto model = std::make_shared<LoggerModel>(config);
        logger = std::make_shared<BleLogger>(std::make_shared<ScmdDevice>(model),
                                             BleLoggerConfig{0xC0FFEE000001ull, passcode, "Omvik-1", -47, 0});
        backend.addPeripheral(logger);
    }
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
    static std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>>& parts) {
        std::vector<uint8_t> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

std::vector<uint8_t> frame(uint8_t cmd, uint8_t sub, std::vector<uint8_t> data) {
    return scmd::encode({cmd, sub, std::move(data)});
}

TEST(BleLogger, AdvertisesSerialAndThePasscodeBit) {
    Central c;
    auto ads = c.logger->advertise();
    ASSERT_EQ(ads.size(), 2u);
    ASSERT_EQ(ads[0].manufacturer.size(), 1u);
    EXPECT_EQ(ads[0].manufacturer[0].companyId, 0xFFFF);
    const auto p = c.logger->payload();
    ASSERT_EQ(p.size(), 20u);
    EXPECT_EQ(qx::bytes::le32(&p[2]), kSerial);
    EXPECT_EQ(p[8] & 0x10, 0x10);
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
    EXPECT_EQ(Central::join(c.send(frame(0x76, 0, {0x55, 0x34, 0x12, 0}))), frame(0x76, scmd::kRefused, {}));
    EXPECT_FALSE(c.logger->authenticated());
    EXPECT_EQ(Central::join(c.send(frame(0x76, 0, {0x56, 0x34, 0x12, 0}), 3)), frame(0x76, scmd::kAck, {}));
    EXPECT_TRUE(c.logger->authenticated());
    auto reply = c.send(query, 4);  // the request may come in any pieces
    ASSERT_FALSE(reply.empty());
    for (auto& n : reply) EXPECT_LE(n.size(), 20u);
    auto all = Central::join(reply);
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
    const auto whole = Central::join(c.send(query));

    c.logger->setNotifySplit({5, 3});
    auto cut = c.send(query);
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut[0].size(), 5u);
    EXPECT_EQ(cut[1].size(), 3u);
    EXPECT_EQ(Central::join(cut), whole);
    c.logger->setNotifySplit({});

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
    c.connect();
    c.send(frame(0x76, 0, {0, 0, 0, 0}));
    c.logger->device().faults().add("0x35:silence*1");
    EXPECT_TRUE(c.send(query).empty());
    EXPECT_EQ(Central::join(c.send(query)), whole);
}

}  // namespace
