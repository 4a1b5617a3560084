#pragma once
// Two simulated loggers for the tests of the USB wrappers: a vendor-USB logger
// on a local socket and a USB-serial logger on a pty, reached through the real
// library and transports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/bytes/bytes.h"
#include "sim/launch.h"
#include "sorel/core/usb_retry.h"

namespace sorel::testing {

inline constexpr uint32_t kVendor = (9u << 17) | 0x0123;   // a Sorel Velkan on vendor USB
inline constexpr uint32_t kSerial = (30u << 17) | 0x0456;  // an Omvik Velkis on USB-serial

class UsbRoads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qx::sim::LaunchOptions o;
        qx::sim::LoggerSpec v;
        v.config.serial = kVendor;
        v.transport = qx::sim::Transport::VendorUsb;
        v.config.deviceCode = 0x0901;
        v.config.names = {"第一倉庫", "棚A", "", ""};
        qx::sim::LoggerSpec s;
        s.config.serial = kSerial;
        s.transport = qx::sim::Transport::UsbSerial;
        s.config.deviceCode = 0x1E02;
        s.config.names = {"温度計・二階", "グループ", "", ""};
        s.port = 201;
        o.loggers = {v, s};
        fleet_ = new qx::sim::Fleet(o);
        ::setenv("QXKOBAL_SIM_PORTS", fleet_->serialPorts().c_str(), 1);
        ::setenv("QXVELK_SIM_DEVICES", fleet_->vendorDevices().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete fleet_;
        fleet_ = nullptr;
        ::unsetenv("QXKOBAL_SIM_PORTS");
        ::unsetenv("QXVELK_SIM_DEVICES");
    }
    void SetUp() override { clearFaults(); }
    void TearDown() override { clearFaults(); }

    static qx::sim::RunningLogger& logger(uint32_t serial) {
        for (auto& r : fleet_->loggers())
            if (r.model->serial() == serial) return r;
        throw std::runtime_error("no such simulated logger");
    }
    static qx::sim::FaultPlan& faults(uint32_t serial) {
        qx::sim::RunningLogger& l = logger(serial);
        return l.scmd ? l.scmd->faults() : l.vendor->faults();
    }
    static void clearFaults() {
        faults(kVendor).clear();
        faults(kSerial).clear();
    }
    // Lists both loggers in the library's connection table.
    static void enumerate() {
        ASSERT_EQ(UsbRetry_IsConnect(), 2);
        for (int i = 0; i < 2; ++i) {
            uint32_t serial = 0;
            uint16_t code = 0;
            char name[65] = {}, group[65] = {};
            ASSERT_EQ(UsbRetry_GetConctMachInfo(i, &serial, &code, name, group), 0);
            settle();
        }
    }
    static void putSchedule(uint32_t serial, uint32_t interval, int firstEvent) {
        std::vector<uint8_t> rec(64, 0);
        rec[0] = 1;
        rec[1] = 1;
        qx::bytes::putLe32(rec.data() + 4, interval);
        for (int k = 0; k < 8; ++k) qx::bytes::putLe32(rec.data() + 8 + 4 * k, uint32_t(firstEvent + k));
        logger(serial).model->writeMemory(0xC0, rec.data(), rec.size());
    }
    struct Schedule {
        int v[11];
        Schedule() { std::fill(std::begin(v), std::end(v), -1); }
        int read(uint32_t serial) {
            return UsbRetry_GetAutoTransmitTime(serial, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                                                &v[9], &v[10]);
        }
    };

    // The simulated vendor-USB logger serves one connection at a time and lets
    // go of a closed one on its own thread; a call right after another may
    // find it still held (-2 from the open). A real device is free at once, so
    // the tests give the simulator that moment of real time between calls.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
    // The same inside a pumped wait, on its first few passes only.
    static void settleInWait(int pump) {
        if (pump <= 4) settle();
    }

    static qx::sim::Fleet* fleet_;
};
inline qx::sim::Fleet* UsbRoads::fleet_ = nullptr;

}  // namespace sorel::testing
