// The built library in a process of its own, with velk-sim serving a vendor-USB
// and a USB-serial logger from another process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "outside/usbserial/QxKobalUsbSerialEx.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "sim/testing/usb_rig.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/tests/support/identify.h"

using qx::usbcom::fakes::identify;
using qx::usbcom::fakes::expectIdentified;
using qx::usbcom::fakes::Identified;

namespace {

constexpr uint32_t kVendorSerial = (13u << 17) | 0x0789;
constexpr uint32_t kSerialSerial = (30u << 17) | 0x0ABC;

// velk-sim takes serial numbers in hexadecimal, as it prints them.
std::string hex(uint32_t serial) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", unsigned(serial));
    return b;
}

class VelkSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.start({"--serial", hex(kVendorSerial), "--model", "13", "--usb", "vendor",
                                "--device-code", "0x0D07", "--name", "冷蔵庫", "--group", "一号棚",  //
                                "--serial", hex(kSerialSerial), "--model", "30", "--usb", "serial",
                                "--port", "201", "--device-code", "0x1E0A", "--name", "温湿度・倉庫", "--group",
                                "グループ２"}));
    }

    qx::sim::testing::VelkSimChild sim_{VELK_SIM_PATH};
};

}  // namespace

TEST_F(VelkSim, ListsAndIdentifiesBothLoggers) {
    ASSERT_EQ(QxSorelCom_IsConnect(), 2);
    expectIdentified(identify(0), kVendorSerial, 0x0D07, "冷蔵庫", "一号棚");
    expectIdentified(identify(1), kSerialSerial, 0x1E0A, "温湿度・倉庫", "グループ２");
}

TEST_F(VelkSim, RepeatedEnumerationKeepsEachLoggerAtItsIndex) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(QxSorelCom_IsConnect(), 2);  // as callers do, the count first
        EXPECT_EQ(identify(0).serial, kVendorSerial) << round;
        EXPECT_EQ(identify(1).serial, kSerialSerial) << round;
    }
    // Any further index finds only the registered serial logger.
    Identified extra = identify(2);
    EXPECT_EQ(extra.result, 0);
    EXPECT_EQ(extra.serial, kSerialSerial);
    EXPECT_EQ(identify(0, 181).result, -20);
}

TEST_F(VelkSim, HeldPortCountsButIsSkipped) {
    int handle = -1;
    ASSERT_EQ(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, &handle), 0);  // another holder
    {
        qx::time::ScopedFakeTime time;  // the open's retries wait on virtual time
        EXPECT_EQ(QxSorelCom_IsConnect(), 2);
        EXPECT_EQ(identify(1).result, -7);  // the only serial port stayed busy
        // Eleven attempts each time the port is tried: the count, the identification's
        // own count of the ports, and its try of the port.
        EXPECT_EQ(time.fake().sleepCount(), 3 * 11);
    }
    QxKobalUsbSerialEx_CloseComm(handle);
    EXPECT_EQ(identify(1).serial, kSerialSerial);
}
