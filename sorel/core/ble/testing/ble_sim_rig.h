#pragma once
// Test support: simulated loggers on the in-process Bluetooth LE back end,
// reached through the real Bluetooth LE library, on virtual time, with the
// application's store in a private folder. Dialogs are answered by the test's
// scripted host; the connecting dialog's script pumps until its worker reported.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "blecom/QxVelkBleCom.h"
#include "platform/ble/in_process.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sim/ble/ble_logger.h"
#include "sorel/core/ble/ble_register.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/testing/core_app.h"

namespace sorel::testing {

// A serial of the model code with the maker's top bits.
constexpr uint32_t bleSerial(uint32_t code, uint32_t low) { return 0x10000000u | (code << 17) | low; }

// Pumps the thread's events until the dialog ended (bounded in real time).
inline void PumpUntilEnded(qx::ui::FakeDialog& d) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!d.ended()) {
        if (std::chrono::steady_clock::now() > deadline) throw qx::ui::ScriptError("dialog never ended");
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Virtual time for the library and the loggers; only the waits of the
// user-interface thread while it pumps for a running operation pass briefly in
// real time instead, so they do not push the worker's time-outs forward.
class UiThreadRealSleeper : public qx::time::Sleeper {
public:
    explicit UiThreadRealSleeper(qx::time::FakeClock& fake) : fake_(fake), ui_(std::this_thread::get_id()) {}
    void sleepMs(int64_t ms) override {
        if (std::this_thread::get_id() == ui_ && IsBleOperationRunning()) {
            std::this_thread::sleep_for(std::chrono::microseconds(ms > 0 ? 200 : 0));
            return;
        }
        fake_.sleepMs(ms);
    }

private:
    qx::time::FakeClock& fake_;
    std::thread::id ui_;
};

class BleSimRig {
public:
    struct Logger {
        std::shared_ptr<qx::sim::LoggerModel> model;
        std::shared_ptr<qx::sim::ScmdDevice> device;
        std::shared_ptr<qx::sim::BleLogger> ble;
    };

    BleSimRig() {
        EnsureCoreApplication();
        qx::time::setSleeper(&sleeper);
        qx::ble::setBackend(&backend);
        qx::sync::installPumpHook([] { QCoreApplication::processEvents(); });
        if (!dir.isValid()) throw std::runtime_error("no temporary folder");
        store.SetPaths(dir.path() + "/BleRegiFile_Tmp.dat", dir.path() + "/BleRegiFile.dat");
        SetAppBleRegister(&store);
    }
    ~BleSimRig() {
        SetAppBleRegister(nullptr);
        QxVelkBleCom_Finalize();
        qx::ble::setBackend(nullptr);
        qx::sync::installPumpHook({});
        qx::time::setSleeper(&time.fake());
    }

    // A logger on its own model (or behind the given one), advertising.
    Logger& add(uint32_t serial, uint32_t passcode = 0, std::shared_ptr<qx::sim::LoggerModel> model = nullptr,
                const char* localName = "") {
        if (!model) {
            qx::sim::LoggerConfig c;
            c.serial = serial;
            c.deviceCode = uint16_t(((serial >> 17) & 0x7F) << 8 | 1);
            model = std::make_shared<qx::sim::LoggerModel>(c);
        }
        Logger l;
        l.model = model;
        l.device = std::make_shared<qx::sim::ScmdDevice>(model, nullptr, "ble");
        l.ble = std::make_shared<qx::sim::BleLogger>(
            l.device, qx::sim::BleLoggerConfig{.address = 0xC0FFEE000000ull + (serial & 0xFFFFFF),
                                               .passcode = passcode,
                                               .localName = localName,
                                               .rssi = -50});
        backend.addPeripheral(l.ble);
        return loggers[serial] = l;
    }
    Logger& at(uint32_t serial) { return loggers.at(serial); }

    static int ignore(uint32_t, const char16_t*, const char16_t*, int, const uint8_t*, int) { return 0; }
    // The library opens only loggers a search has reported.
    bool search() { return QxVelkBleCom_Search(ignore, 1, nullptr) == 0; }

    // Registers the logger in the store: state 1 asks for a passcode, 2 does not.
    void registerLogger(uint32_t serial, uint8_t passcodeState, uint32_t passcode = 0, uint8_t remember = 0,
                        const char* name = "rig") {
        BleRegister::BleDevice d;
        d.serial = serial;
        d.SetName(name);
        d.passcodeState = passcodeState;
        d.passcode = passcode;
        d.remember = remember;
        store.AddOrUpdate(d.ToRecord());
    }

    // The connecting dialog, left to run to its end.
    static qx::ui::ScriptedHost::ModalScript connecting() {
        return [](qx::ui::FakeDialog& d) { PumpUntilEnded(d); };
    }

    qx::time::ScopedFakeTime time;
    UiThreadRealSleeper sleeper{time.fake()};
    qx::ble::InProcessBackend backend;
    QTemporaryDir dir;
    BleRegister store;
    std::map<uint32_t, Logger> loggers;
};

}  // namespace sorel::testing
