// The vendor-USB road end to end: the library over the real transport
// (QxVelkUComEx) to simulated loggers, on the road QX_TEST_VENDOR_ROAD names
// (the socket back end, or the libusb back end over the libusb stand-in). Both
// roads must give the same results and put the same bytes before the logger;
// the transfer shapes only USB has are tried on the stand-in.
#include <gtest/gtest.h>

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "sim/frame_log.h"
#include "sim/model/device_state.h"
#include "sim/model/logger_model.h"
#include "sim/testing/vendor_road.h"
#include "sim/vendor/vendor_device.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/session.h"
#include "usbcom/src/vendor.h"
#include "usbcom/tests/support/identify.h"

using namespace qx::usbcom;
using qx::sim::testing::UsbShape;
using qx::sim::testing::VendorAttachment;
using qx::sim::testing::VendorRoad;
using qx::usbcom::fakes::identify;

namespace {

constexpr uint32_t kFirst = (9u << 17) | 0x0A01;   // two Sorel Velkan loggers
constexpr uint32_t kSecond = (9u << 17) | 0x0B02;
constexpr unsigned kTimeout = 2;

struct Logger {
    uint32_t serial = 0;
    std::shared_ptr<qx::sim::LoggerModel> model;
    std::shared_ptr<qx::sim::FrameLog> log;
    std::shared_ptr<qx::sim::VendorDevice> device;
    std::vector<qx::sim::Reading> readings;
    std::unique_ptr<VendorAttachment> usb;

    // Packets and requests that reached the logger.
    size_t requests() const { return log->bytes(qx::sim::Direction::In).size(); }
};

struct Download {
    int result = -99;
    std::vector<uint16_t> ch1, ch2;
};

Download download(uint32_t serial, size_t room = 512) {
    Download d;
    d.ch1.assign(room, 0xDEAD);
    d.ch2.assign(room, 0xDEAD);
    uint8_t header[64] = {};
    d.result = QxSorelCom_GetRecData(serial, d.ch1.data(), d.ch2.data(), header, 0, kTimeout);
    return d;
}

// The readings a download returned are exactly the logger's.
void expectReadings(const Download& d, const Logger& l) {
    ASSERT_EQ(d.result, int(l.readings.size()));
    for (size_t i = 0; i < l.readings.size(); ++i) {
        ASSERT_EQ(d.ch1[i], l.readings[i].first) << i;
        ASSERT_EQ(d.ch2[i], l.readings[i].second) << i;
    }
}

// One settings read on the logger's own link: 0 or the code.
int readSettings(uint32_t serial) {
    return runExport([&] {
        VendorLink link = VendorLink::open(serial);
        link.readSettingsBlock(0x0080, kTimeout);
        return 0;
    });
}

std::string socketPath(uint32_t serial) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    char name[32];
    std::snprintf(name, sizeof name, "/vendor-%08X.sock", serial);
    return std::string(dir && *dir ? dir : "/tmp") + name;
}

class VendorRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        road_ = qx::sim::testing::vendorRoadFromEnvironment();
        ::setenv("QXKOBAL_SIM_PORTS", "", 1);
        sessions().clear();
    }
    void TearDown() override {
        qx::sync::installPumpHook({});
        if (onStandin()) {
            // Every export closed what it opened, also after an unplug.
            auto c = qx::sim::testing::standinCounts();
            EXPECT_EQ(c.handles, 0);
            EXPECT_EQ(c.claims, 0);
            EXPECT_EQ(c.transfers, 0);
        }
        loggers_.clear();
        publish();
        QxSorelCom_IsConnect();  // the transport lets go of what it listed
        sessions().clear();
        ::unsetenv("QXVELK_SIM_DEVICES");
        ::unsetenv("QXKOBAL_SIM_PORTS");
    }

    // A logger with readings on the next USB port (or socket), on the given road.
    Logger& add(uint32_t serial, size_t readings, qx::sim::ReadingPattern pattern, std::optional<VendorRoad> road = {},
                int inPacketSize = 64) {
        auto l = std::make_unique<Logger>();
        l->serial = serial;
        qx::sim::LoggerConfig c;
        c.serial = serial;
        c.deviceCode = 0x0901;
        l->model = std::make_shared<qx::sim::LoggerModel>(c);
        l->log = std::make_shared<qx::sim::FrameLog>();
        l->device = std::make_shared<qx::sim::VendorDevice>(l->model, l->log);
        l->readings = qx::sim::makeReadings(readings, pattern, uint16_t(serial));
        l->model->device().setReadings(l->readings);
        l->usb = std::make_unique<VendorAttachment>(road.value_or(road_), l->device, socketPath(serial),
                                                    uint8_t(loggers_.size() + 1), inPacketSize);
        loggers_.push_back(std::move(l));
        publish();
        return *loggers_.back();
    }
    void publish() {
        std::vector<const VendorAttachment*> list;
        for (auto& l : loggers_)
            if (l->usb->plugged()) list.push_back(l->usb.get());
        ::setenv("QXVELK_SIM_DEVICES", qx::sim::testing::simDevicesFor(list).c_str(), 1);
    }
    void unplug(Logger& l) {
        l.usb->unplug();
        publish();
    }
    void plug(Logger& l) {
        l.usb->plug();
        publish();
    }
    // Counts and identifies every listed logger, in index order.
    std::vector<uint32_t> enumerate() {
        std::vector<uint32_t> serials;
        int n = QxSorelCom_IsConnect();
        for (int i = 0; i < n; ++i) {
            auto id = identify(i);
            EXPECT_EQ(id.result, 0) << "index " << i;
            serials.push_back(id.serial);
        }
        return serials;
    }
    bool onStandin() const { return road_ == VendorRoad::Libusb; }

    VendorRoad road_ = VendorRoad::Socket;
    std::vector<std::unique_ptr<Logger>> loggers_;
};

}  // namespace

// Two loggers; either the one at index 0 or the last one is pulled out. After
// the next count its serial is not connected and reaches nothing, the other
// still downloads its own readings, and plugged in again it is itself again.
TEST_F(VendorRoadTest, AnUnpluggedLoggerIsNotConnectedAndNoOtherAnswersForIt) {
    qx::time::ScopedFakeTime time;
    for (int gone : {0, 1}) {
        SCOPED_TRACE(gone == 0 ? "index 0 unplugged" : "the last index unplugged");
        Logger& a = add(kFirst, 130, qx::sim::ReadingPattern::Ramp);
        Logger& b = add(kSecond, 70, qx::sim::ReadingPattern::Noise);
        ASSERT_EQ(enumerate(), (std::vector<uint32_t>{kFirst, kSecond}));
        Logger& x = gone == 0 ? a : b;
        Logger& other = gone == 0 ? b : a;

        unplug(x);
        ASSERT_EQ(QxSorelCom_IsConnect(), 1);
        const size_t sent = x.requests();
        EXPECT_EQ(download(x.serial).result, USBCOM_ERR_OPEN);
        EXPECT_EQ(x.requests(), sent) << "nothing was sent for the unplugged logger";
        expectReadings(download(other.serial), other);

        // The one logger left is identified again at its new index: the
        // unplugged one stays in the table, not connected.
        ASSERT_EQ(enumerate(), std::vector<uint32_t>{other.serial});
        EXPECT_EQ(download(x.serial).result, USBCOM_ERR_OPEN);
        EXPECT_EQ(readSettings(x.serial), USBCOM_ERR_OPEN);
        EXPECT_EQ(x.requests(), sent);
        expectReadings(download(other.serial), other);

        plug(x);
        ASSERT_EQ(QxSorelCom_IsConnect(), 2);
        EXPECT_EQ(download(x.serial).result, USBCOM_ERR_OPEN) << "a new attachment, not yet identified";
        enumerate();
        expectReadings(download(x.serial), x);
        expectReadings(download(other.serial), other);

        loggers_.clear();
        publish();
        sessions().clear();
    }
}

TEST_F(VendorRoadTest, DownloadShowsProgressAndACancelAbortsTheTransfer) {
    Logger& l = add(kFirst, 300, qx::sim::ReadingPattern::Square);
    ASSERT_EQ(enumerate(), std::vector<uint32_t>{kFirst});
    qx::time::ScopedFakeTime time;

    std::vector<std::pair<uint16_t, uint16_t>> seen;
    qx::sync::installPumpHook([&] {
        uint16_t total = 0, received = 0;
        if (QxSorelCom_GetRcvStatus(kFirst, &total, &received) == 0) seen.emplace_back(total, received);
    });
    expectReadings(download(kFirst), l);
    const uint16_t packets = uint16_t((1200 + 63) / 64 + 1);  // the header, then the data
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::make_pair(packets, uint16_t(0)));
    EXPECT_EQ(seen.back(), std::make_pair(packets, uint16_t(packets - 1)));

    int pumps = 0;
    qx::sync::installPumpHook([&] {
        if (++pumps == 4) {
            EXPECT_EQ(QxSorelCom_CancelCom(kFirst), 0);
        }
    });
    EXPECT_EQ(download(kFirst).result, USBCOM_ERR_CANCELLED);
    qx::sync::installPumpHook({});
    // The socket road's logger takes the request on its own thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (l.log->text().find("vendor request 0") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NE(l.log->text().find("vendor request 0"), std::string::npos) << l.log->text();
    if (onStandin()) {
        EXPECT_EQ(l.usb->controlLog(), "40 0B 0000 0000 0000") << "the driver's abort request";
    }
    expectReadings(download(kFirst), l);
}

// Pulled out before a download (with no count since), during one, or after
// one: not connected, and the logger beside it hears nothing of it.
TEST_F(VendorRoadTest, UnplugBeforeDuringOrAfterADownloadIsNotConnected) {
    enum When { Before, During, After };
    for (When when : {Before, During, After}) {
        SCOPED_TRACE(when == Before ? "before" : when == During ? "during" : "after");
        Logger& x = add(kFirst, 200, qx::sim::ReadingPattern::Ramp);
        Logger& other = add(kSecond, 10, qx::sim::ReadingPattern::Noise);
        ASSERT_EQ(enumerate(), (std::vector<uint32_t>{kFirst, kSecond}));
        const size_t otherSent = other.requests();
        qx::time::ScopedFakeTime time;
        if (when == Before) {
            unplug(x);
            EXPECT_EQ(download(kFirst).result, USBCOM_ERR_OPEN);
        } else if (when == During) {
            int pumps = 0;
            qx::sync::installPumpHook([&] {
                if (++pumps == 3) unplug(x);
            });
            EXPECT_EQ(download(kFirst).result, USBCOM_ERR_OPEN);
            qx::sync::installPumpHook({});
        } else {
            expectReadings(download(kFirst), x);
            unplug(x);
            EXPECT_EQ(download(kFirst).result, USBCOM_ERR_OPEN);
        }
        EXPECT_EQ(readSettings(kFirst), USBCOM_ERR_OPEN);
        EXPECT_EQ(other.requests(), otherSent) << "another logger answered for the unplugged one";
        EXPECT_EQ(sessions().find(kFirst)->busy.load(), 0);
        expectReadings(download(kSecond), other);

        loggers_.clear();
        publish();
        sessions().clear();
    }
}

// A logger that keeps quiet: a time-out (-4) on the process clock, on both
// roads, and the next exchange is answered.
TEST_F(VendorRoadTest, ASilentLoggerTimesOut) {
    Logger& l = add(kFirst, 10, qx::sim::ReadingPattern::Ramp);
    ASSERT_EQ(enumerate(), std::vector<uint32_t>{kFirst});
    ASSERT_TRUE(l.device->faults().add("0x6D:silence*1"));
    qx::time::ScopedFakeTime time;
    const int64_t start = time.fake().steadyMillis();
    EXPECT_EQ(readSettings(kFirst), USBCOM_ERR_TIMEOUT);
    EXPECT_GE(time.fake().steadyMillis() - start, 2000);
    EXPECT_EQ(readSettings(kFirst), 0);
}

// What only USB does, on the stand-in: each shape of a response transfer gives
// the exchange's result, and the next exchange is clean again.
TEST_F(VendorRoadTest, TransferShapesGiveTheirResults) {
    if (!onStandin()) GTEST_SKIP() << "USB transfer shapes exist on the libusb road only";
    Logger& l = add(kFirst, 20, qx::sim::ReadingPattern::Ramp);
    Logger& other = add(kSecond, 20, qx::sim::ReadingPattern::Noise);
    ASSERT_EQ(enumerate(), (std::vector<uint32_t>{kFirst, kSecond}));
    const size_t otherSent = other.requests();
    struct Case {
        const char* what;
        std::optional<UsbShape> shape;
        int param;
        int expected;
    } cases[] = {
        {"one packet per transfer", std::nullopt, 0, 0},
        {"a zero-length packet first", UsbShape::Zlp, 0, 0},
        {"a packet longer than the endpoint's", UsbShape::Babble, 16, USBCOM_ERR_SIZE},
        {"a time-out after 20 bytes", UsbShape::Partial, 20, USBCOM_ERR_SIZE},
        {"a time-out after 4 bytes, before the sequence number", UsbShape::Partial, 4, USBCOM_ERR_SEQUENCE},
        {"a stalled IN endpoint", UsbShape::StallIn, 0, USBCOM_ERR_SEND},
        {"a stalled OUT endpoint", UsbShape::StallOut, 0, USBCOM_ERR_SEND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.shape) {
            ASSERT_TRUE(l.usb->shape(*c.shape, c.param));
        }
        EXPECT_EQ(readSettings(kFirst), c.expected);
        EXPECT_EQ(readSettings(kFirst), 0) << "the next exchange";
        expectReadings(download(kFirst), l);
    }
    EXPECT_EQ(other.requests(), otherSent);
}

// On a high-speed bus the IN endpoint's packets are 512 bytes: the transport
// takes the size from the descriptor, so a 64-byte answer is a short packet that
// ends its transfer, and anything longer than 64 still shows as the wrong size.
TEST_F(VendorRoadTest, TheInPacketSizeComesFromTheDescriptor) {
    if (!onStandin()) GTEST_SKIP() << "USB packet sizes exist on the libusb road only";
    Logger& l = add(kFirst, 100, qx::sim::ReadingPattern::Noise, std::nullopt, 512);
    ASSERT_EQ(enumerate(), std::vector<uint32_t>{kFirst});
    expectReadings(download(kFirst), l);
    EXPECT_EQ(readSettings(kFirst), 0);
    ASSERT_TRUE(l.device->faults().add("0x6D:long=16*1"));
    EXPECT_EQ(readSettings(kFirst), USBCOM_ERR_SIZE);
    ASSERT_TRUE(l.usb->shape(UsbShape::Babble, 1));
    EXPECT_EQ(readSettings(kFirst), USBCOM_ERR_SIZE);
    EXPECT_EQ(readSettings(kFirst), 0);
}

// The stand-in itself behaves as USB: a full packet does not end a transfer
// longer than a packet, which then runs into its time-out with the bytes moved
// (and takes a second packet along when there is one). That is why the
// transport reads one packet at a time.
TEST_F(VendorRoadTest, StandinEndsBulkTransfersAsUsbDoes) {
    if (!onStandin()) GTEST_SKIP() << "the stand-in is loaded on the libusb road only";
    Logger& l = add(kFirst, 0, qx::sim::ReadingPattern::Ramp);
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    libusb_device_handle* h = nullptr;
    ASSERT_EQ(libusb_open(list[0], &h), 0);
    libusb_free_device_list(list, 1);
    ASSERT_EQ(libusb_claim_interface(h, 0), 0);
    auto request = [&](uint8_t cmd) {
        uint8_t p[64] = {cmd};
        int done = 0;
        EXPECT_EQ(libusb_bulk_transfer(h, 0x02, p, 64, &done, 100), 0);
        EXPECT_EQ(done, 64);
    };
    uint8_t buf[512];
    int got = -1;
    request(0x58);
    EXPECT_EQ(libusb_bulk_transfer(h, 0x81, buf, 512, &got, 50), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(got, 64);
    request(0x57);  // a response and a data packet
    EXPECT_EQ(libusb_bulk_transfer(h, 0x81, buf, 512, &got, 50), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(got, 128) << "two packets in one transfer";
    request(0x57);
    EXPECT_EQ(libusb_bulk_transfer(h, 0x81, buf, 64, &got, 50), 0);
    EXPECT_EQ(got, 64);
    EXPECT_EQ(libusb_bulk_transfer(h, 0x81, buf, 64, &got, 50), 0);
    EXPECT_EQ(got, 64);
    EXPECT_EQ(libusb_bulk_transfer(h, 0x81, buf, 64, &got, 20), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(got, 0);
    l.usb->unplug();
    EXPECT_EQ(libusb_bulk_transfer(h, 0x81, buf, 64, &got, 20), LIBUSB_ERROR_NO_DEVICE);
    libusb_close(h);
    libusb_exit(ctx);
}

// Another maker's device on the bus is neither listed nor spoken to.
TEST_F(VendorRoadTest, AnotherMakersDeviceIsLeftAlone) {
    if (!onStandin()) GTEST_SKIP() << "USB devices exist on the libusb road only";
    qx::sim::testing::ForeignUsbDevice foreign(uint16_t(qx::sim::testing::makerVendorId() ^ 0x5A5A),
                                               qx::sim::testing::makerProductId(), 7);
    Logger& l = add(kFirst, 30, qx::sim::ReadingPattern::Ramp);
    ASSERT_EQ(enumerate(), std::vector<uint32_t>{kFirst});
    expectReadings(download(kFirst), l);
    EXPECT_EQ(foreign.touches(), 0);
}

// The same conversation on both roads puts the same bytes before the logger:
// the frame logs of two like loggers, one on each road, are equal.
TEST_F(VendorRoadTest, BothRoadsPutTheSameBytesOnTheWire) {
    if (!onStandin()) GTEST_SKIP() << "both roads are in reach on the libusb road only";
    std::string logs[2];
    for (VendorRoad road : {VendorRoad::Socket, VendorRoad::Libusb}) {
        SCOPED_TRACE(qx::sim::testing::vendorRoadName(road));
        sessions().clear();
        Logger& l = add(kFirst, 150, qx::sim::ReadingPattern::Noise, road);
        qx::time::ScopedFakeTime time;
        ASSERT_EQ(enumerate(), std::vector<uint32_t>{kFirst});
        Block64 block{};
        for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
        ASSERT_EQ(runExport([&] {
                      VendorLink link = VendorLink::open(kFirst);
                      link.writeSettingsBlock(0x00C0, block, kTimeout);
                      EXPECT_EQ(link.readSettingsBlock(0x00C0, kTimeout), block);
                      return 0;
                  }),
                  0);
        int pumps = 0;
        qx::sync::installPumpHook([&] {
            if (++pumps == 3) QxSorelCom_CancelCom(kFirst);
        });
        EXPECT_EQ(download(kFirst).result, USBCOM_ERR_CANCELLED);
        qx::sync::installPumpHook({});
        expectReadings(download(kFirst), l);
        logs[road == VendorRoad::Libusb] = l.log->text();
        loggers_.clear();
        publish();
    }
    size_t requests = 0;
    for (size_t at = logs[0].find("in  vendor"); at != std::string::npos; at = logs[0].find("in  vendor", at + 1))
        ++requests;
    // identification 3, the write 2, the read 1, two downloads 2, the abort 1
    EXPECT_EQ(requests, 9u) << logs[0];
    EXPECT_NE(logs[0].find("vendor request 0"), std::string::npos);
    EXPECT_EQ(logs[0], logs[1]);
}
