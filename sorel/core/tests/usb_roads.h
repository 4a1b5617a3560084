#pragma once
// Two simulated loggers for the tests of the USB wrappers: a vendor-USB logger
// on a local socket and a USB-serial logger on a pty, reached through the real
// library and transports.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/bytes/bytes.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/testing/usb_listing.h"
#include "sorel/core/usb_retry.h"

namespace sorel::testing {

inline constexpr uint32_t kVendor = (9u << 17) | 0x0123;   // a Sorel Velkan on vendor USB
inline constexpr uint32_t kSerial = (30u << 17) | 0x0456;  // an Omvik Velkis on USB-serial

class UsbRoads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rig_ = new qx::sim::testing::UsbRig(kVendor, 0x0901, kSerial, 0x1E02); }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    void SetUp() override { clearFaults(); }
    void TearDown() override { clearFaults(); }

    static qx::sim::RunningLogger& logger(uint32_t serial) { return rig_->logger(serial); }
    static qx::sim::FaultPlan& faults(uint32_t serial) { return rig_->faults(serial); }
    static void clearFaults() { rig_->clearFaults(); }
    // Lists both loggers in the library's connection table.
    static void enumerate() { sorel::testing::ListConnectedLoggers(2); }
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

    static qx::sim::testing::UsbRig* rig_;
};
inline qx::sim::testing::UsbRig* UsbRoads::rig_ = nullptr;

}  // namespace sorel::testing
