// The library against simulated loggers in this process: a vendor-USB logger on
// a local socket and a USB-serial logger on a pty, reached through the real
// transports, with the simulator's faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/text/text.h"
#include "platform/time/time.h"
#include "sim/launch.h"
#include "sim/testing/usb_rig.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/tests/support/identify.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/serial.h"
#include "usbcom/src/session.h"
#include "usbcom/src/vendor.h"

using namespace qx::usbcom;
using qx::usbcom::fakes::identify;
using qx::usbcom::fakes::expectIdentified;
using qx::usbcom::fakes::Identified;

namespace {

constexpr uint32_t kVendorSerial = (13u << 17) | 0x0123;
constexpr uint32_t kSerialSerial = (30u << 17) | 0x0456;

class SimLoggers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rig_ = new qx::sim::testing::UsbRig(kVendorSerial, 0x0D01, kSerialSerial, 0x1E02); }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    void SetUp() override {
        sessions().clear();
        serialSim().faults().clear();
    }
    void TearDown() override { sessions().clear(); }

    static qx::sim::ScmdDevice& serialSim() { return *rig_->logger(kSerialSerial).scmd; }

    // One settings-block read on the logger's own path: 0 or the code.
    static int readSettingsSerial(size_t capacity, int* count = nullptr) {
        return runExport([&] {
            SerialPort port = openSessionPort(kSerialSerial);
            std::vector<uint8_t> reply(capacity);
            int n = port.exchange(0x6D, 0, {}, reply, 2);
            if (count) *count = n;
            return 0;
        });
    }

    static qx::sim::testing::UsbRig* rig_;
};
qx::sim::testing::UsbRig* SimLoggers::rig_ = nullptr;

}  // namespace

TEST_F(SimLoggers, BothTransportsAreListedAndIdentified) {
    EXPECT_EQ(QxSorelCom_IsConnect(), 2);
    using namespace qx::sim::testing;
    expectIdentified(identify(0), kVendorSerial, 0x0D01, kRigVendorName, kRigVendorGroup);
    expectIdentified(identify(1), kSerialSerial, 0x1E02, kRigSerialName, kRigSerialGroup);

    // Again, in the same order: the same loggers, one entry each.
    EXPECT_EQ(identify(0).serial, kVendorSerial);
    EXPECT_EQ(identify(1).serial, kSerialSerial);
    EXPECT_EQ(sessions().size(), 2u);
    EXPECT_EQ(sessions().find(kVendorSerial)->sequence.load(), 3);
    EXPECT_EQ(sessions().find(kSerialSerial)->comPort.load(), 201);
    // An index past both: the registered serial logger, nothing new.
    Identified extra = identify(5);
    EXPECT_EQ(extra.result, 0);
    EXPECT_EQ(extra.serial, kSerialSerial);
    EXPECT_EQ(sessions().size(), 2u);
}

// Each case on a logger of its own, so that no case opens a device that the
// previous one has only just closed.
TEST(SimVendorLogger, FaultsGiveTheirCodes) {
    struct Case {
        const char* fault;
        int expected;
    } cases[] = {
        {nullptr, 0},
        {"0x6D:wrong-seq", USBCOM_ERR_SEQUENCE},
        {"0x6D:wrong-cmd", USBCOM_ERR_COMMAND},
        {"0x6D:short=32", USBCOM_ERR_SIZE},
        {"0x6D:recording", USBCOM_ERR_RECORDING},
        {"0x6D:refused", USBCOM_ERR_REFUSED},
        {"0x6D:busy", USBCOM_ERR_IN_PROGRESS},
        {"0x6D:nak", USBCOM_ERR_STATUS},
    };
    for (const auto& c : cases) {
        const char* what = c.fault ? c.fault : "no fault";
        qx::sim::LaunchOptions o;
        qx::sim::LoggerSpec v;
        v.config.serial = kVendorSerial;
        v.transport = qx::sim::Transport::VendorUsb;
        if (c.fault) v.faults.push_back(*qx::sim::parseFault(c.fault));
        o.loggers = {v};
        qx::sim::Fleet fleet(o);
        ::setenv("QXVELK_SIM_DEVICES", fleet.vendorDevices().c_str(), 1);
        ::setenv("QXKOBAL_SIM_PORTS", "", 1);
        ASSERT_EQ(QxSorelCom_IsConnect(), 1) << what;
        sessions().clear();
        sessions().registerVendor(kVendorSerial, 0);
        int r = runExport([] {
            VendorLink link = VendorLink::open(kVendorSerial);
            link.readSettingsBlock(0x0080, 2);
            return 0;
        });
        EXPECT_EQ(r, c.expected) << what;
        EXPECT_EQ(sessions().find(kVendorSerial)->busy.load(), 0) << what;
    }
    sessions().clear();
    ::unsetenv("QXVELK_SIM_DEVICES");
    ::unsetenv("QXKOBAL_SIM_PORTS");
}

TEST_F(SimLoggers, SerialFaultsGiveTheirCodes) {
    sessions().registerSerial(kSerialSerial, 1, 201);
    struct Case {
        const char* fault;
        int expected;
    } cases[] = {
        {"0x6D:bad-crc", USBCOM_ERR_CRC},
        {"0x6D:nak", USBCOM_ERR_NAK},
        {"0x6D:busy", USBCOM_ERR_IN_PROGRESS},
        {"0x6D:recording", USBCOM_ERR_RECORDING},
        {"0x6D:refused", USBCOM_ERR_REFUSED},
        {"0x6D:wrong-cmd", USBCOM_ERR_COMMAND},
    };
    for (const auto& c : cases) {
        serialSim().faults().clear();
        ASSERT_TRUE(serialSim().faults().add(c.fault)) << c.fault;
        EXPECT_EQ(readSettingsSerial(256), c.expected) << c.fault;
    }
}

TEST_F(SimLoggers, SerialRepliesSplitShortAndLong) {
    sessions().registerSerial(kSerialSerial, 1, 201);
    int n = -1;
    for (int k : {1, 3, 4, 5, 6, 100, 262}) {
        serialSim().faults().clear();
        serialSim().faults().add("0x6D:split=" + std::to_string(k));
        EXPECT_EQ(readSettingsSerial(256, &n), 0) << k;
        EXPECT_EQ(n, 256) << k;
    }
    serialSim().faults().clear();
    serialSim().faults().add("0x6D:short=2");
    EXPECT_EQ(readSettingsSerial(256, &n), 0);
    EXPECT_EQ(n, 2);
    // Longer than the buffer: read whole, checked, and only the buffer filled.
    serialSim().faults().clear();
    serialSim().faults().add("0x6D:long=2048");
    EXPECT_EQ(readSettingsSerial(256, &n), 0);
    EXPECT_EQ(n, 256);
    // And the next exchange starts clean.
    serialSim().faults().clear();
    EXPECT_EQ(readSettingsSerial(256, &n), 0);
    EXPECT_EQ(n, 256);
}

TEST_F(SimLoggers, SilentSerialLoggerTimesOut) {
    sessions().registerSerial(kSerialSerial, 1, 201);
    serialSim().faults().add("0x6D:silence*1");
    {
        qx::time::ScopedFakeTime time;
        int64_t start = qx::time::clock().steadyMillis();
        EXPECT_EQ(readSettingsSerial(256), USBCOM_ERR_TIMEOUT);
        int64_t waited = qx::time::clock().steadyMillis() - start;
        EXPECT_GE(waited, 2000);
        EXPECT_LE(waited, 3200);
    }
    // The 0x00 byte that followed does not upset the logger's next exchange.
    EXPECT_EQ(readSettingsSerial(256), 0);
}
