#pragma once
// Test support: simulated loggers on the in-process Bluetooth LE back end, found
// by a search and opened through the exports, on virtual time. Each logger is
// a LoggerModel with its own Scmd front end under the BleLogger, so a test may
// put the same model behind another road as well.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blecom/QxVelkBleCom.h"
#include "platform/ble/in_process.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "sim/ble/ble_logger.h"
#include "sim/frame/scmd_frame.h"

namespace blecom_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t serialOf(uint32_t code, uint32_t low) { return 0x10000000u | (code << 17) | low; }

// A request frame as hex, built by the simulator's own frame code.
inline std::string frameHex(uint8_t cmd, uint8_t sub, const std::string& dataHex) {
    return qx::bytes::hex(qx::sim::scmd::encode({cmd, sub, qx::bytes::fromHex(dataHex)}));
}
inline std::string frameHex(uint8_t cmd, uint8_t sub, const Bytes& data) {
    return qx::bytes::hex(qx::sim::scmd::encode({cmd, sub, data}));
}

class BleRig {
public:
    struct Logger {
        std::shared_ptr<qx::sim::LoggerModel> model;
        std::shared_ptr<qx::sim::ScmdDevice> device;
        std::shared_ptr<qx::sim::BleLogger> ble;
        size_t mark = 0;  // requests before the test's step
    };

    BleRig() { qx::ble::setBackend(&backend); }
    ~BleRig() {
        QxVelkBleCom_Finalize();
        qx::ble::setBackend(nullptr);
    }

    // A logger on its own model, or behind the given one.
    Logger& add(uint32_t serial, uint32_t passcode = 0, std::shared_ptr<qx::sim::LoggerModel> model = nullptr,
                qx::sim::LoggerConfig config = {}) {
        if (!model) {
            config.serial = serial;
            model = std::make_shared<qx::sim::LoggerModel>(config);
        }
        Logger l;
        l.model = model;
        l.device = std::make_shared<qx::sim::ScmdDevice>(model, nullptr, "ble");
        l.ble = std::make_shared<qx::sim::BleLogger>(
            l.device, qx::sim::BleLoggerConfig{
                          .address = 0xC0FFEE000000ull + (serial & 0xFFFFFF), .passcode = passcode, .rssi = -50});
        backend.addPeripheral(l.ble);
        return loggers[serial] = l;
    }

    static int ignore(uint32_t, const char16_t*, const char16_t*, int, const uint8_t*, int) { return 0; }

    // Searches, opens every logger with its model's passcode and marks its requests.
    bool openAll() {
        if (QxVelkBleCom_Search(ignore, 1, nullptr) != 0) return false;
        for (auto& [serial, l] : loggers) {
            if (QxVelkBleCom_Open(serial, l.ble->passcode()) != 0) return false;
        }
        markAll();
        return true;
    }
    void markAll() {
        for (auto& [s, l] : loggers) l.mark = l.ble->requests().size();
    }

    Logger& at(uint32_t serial) { return loggers.at(serial); }

    // The frames the logger took since its mark, as hex, and the mark moved on.
    std::vector<std::string> sent(uint32_t serial) {
        Logger& l = at(serial);
        auto all = l.ble->requests();
        std::vector<std::string> out;
        for (size_t i = l.mark; i < all.size(); ++i) out.push_back(qx::bytes::hex(all[i]));
        l.mark = all.size();
        return out;
    }

    qx::time::ScopedFakeTime time;
    qx::ble::InProcessBackend backend;
    std::map<uint32_t, Logger> loggers;
};

}  // namespace blecom_test
