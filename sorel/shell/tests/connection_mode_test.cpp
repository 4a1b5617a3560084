// The connection mode through its handlers: the state table (USB, Bluetooth
// with nothing chosen, Bluetooth with a logger), the busy lock, Bluetooth off,
// removals inside the device manager, and the frame refusing to close while a
// Bluetooth operation pumps. The view's form is a scripted fake; loggers are
// simulated on the in-process Bluetooth LE back end.
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "blecom/QxVelkBleCom.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/ble/device_manager.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/utility.h"
#include "sorel/shell/connection_mode.h"
#include "sorel/shell/frame_logic.h"
#include "sorel/shell/tests/view_doubles.h"

using namespace sorel::view;
using namespace sorel::testing;
using qx::ui::FakeDialog;
using qx::ui::ScriptedHost;
using D = DlgBleDeviceManager;

namespace {

constexpr uint32_t kA = bleSerial(29, 0x0A01), kB = bleSerial(86, 0x0B02);

// The view's own controls and menu, as the mode handlers reach them.
class ModeWindows : public ConnectionWindows {
public:
    ModeWindows() {
        form.show(kDeviceSelectButton, false);  // hidden in the form's template
        form.setChecked(kUsbRadio, true);
        form.setChecked(kBluetoothRadio, false);
    }
    qx::ui::DialogContext& ModeControls() override { return form; }
    void SetCommMenuCommandEnabled(int command, bool on) override { menu[command] = on; }
    void PostCommand(int command) override { posted.push_back(command); }
    bool HasMainWindow() const override { return mainWindow; }

    qx::ui::DialogProcedure viewProcedure{101};
    FakeDialog form{viewProcedure};
    std::map<int, bool> menu{{kCmdCurrentMonitor, true}, {kCmdSearchUsbLoggers, true}};
    std::vector<int> posted;
    bool mainWindow = true;
};

// A search that lasts until the manager stops it, reporting nothing.
D::SearchFunction quietSearch() {
    return [](auto, int, int* cancel) {
        while (!__atomic_load_n(cancel, __ATOMIC_SEQ_CST)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return kBleCancelled;
    };
}

DeviceEntry usbEntry(uint32_t serial) {
    DeviceEntry e{};
    e.serial = serial;
    std::strcpy(e.deviceName, "usb");
    e.isBle = 0;
    return e;
}

class ConnectionModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard lock(DeviceListMutex());
            g_deviceList.clear();
        }
        g_lastUsbCount = 0;
        InitCommLock();
        lib = std::make_shared<CountingLibrary>(std::make_shared<NoLoggers>());
        logic = std::make_unique<SorelViewLogic>(fw, lib);
        logic->InitPropertyList();
        logic->StartPollTimer();
        mode = std::make_unique<ConnectionMode>(*logic, w);
        mode->SetManagerSearch(quietSearch());
    }
    void TearDown() override {
        mode.reset();
        logic.reset();
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }

    void listUsb(std::initializer_list<uint32_t> serials) {
        {
            std::lock_guard lock(DeviceListMutex());
            for (uint32_t s : serials) g_deviceList.push_back(usbEntry(s));
        }
        g_lastUsbCount = int(serials.size());
        logic->RefillDeviceList();
    }
    std::vector<DeviceEntry> listed() {
        std::lock_guard lock(DeviceListMutex());
        return g_deviceList;
    }
    // The manager's row of that serial selected as the user does it.
    static void selectRegistered(D& m, FakeDialog& d, uint32_t serial) {
        m.Registered().DeselectAll();
        m.Registered().Select(m.Registered().RowOf(serial), true);
        m.OnSelectionChanged(d);
    }
    // Button 1515: the manager connects the registered logger of that serial.
    void connectRegistered(uint32_t serial) {
        host.answerModal(D::kDialogId, [serial](FakeDialog& d) {
            D& m = dynamic_cast<D&>(d.procedure());
            selectRegistered(m, d, serial);
            d.click(D::kConnect);
            PumpUntilEnded(d);
        });
        host.answerModal(DlgBleOpen::kDialogId, BleSimRig::connecting());
        mode->OnDeviceSelect();
    }

    ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    BleSimRig rig;
    FakeWindows fw;
    ModeWindows w;
    std::shared_ptr<CountingLibrary> lib;
    std::unique_ptr<SorelViewLogic> logic;
    std::unique_ptr<ConnectionMode> mode;
};

TEST_F(ConnectionModeTest, TheStateTableFromUsbToABluetoothLoggerAndBack) {
    rig.add(kA);
    rig.registerLogger(kA, 2, 0, 0, "LAB 1");
    ASSERT_TRUE(rig.search());
    listUsb({0x01230001, 0x01230002, 0x01230003});
    ASSERT_EQ(fw.ListCount(), 3);

    // USB mode: clicking USB again does nothing.
    mode->OnUsbMode();
    EXPECT_EQ(fw.timerStarts, 1);
    EXPECT_FALSE(mode->IsBluetoothMode());

    // Into Bluetooth mode: the USB list goes before the manager opens; a
    // cancelled manager leaves it empty.
    host.answerModal(D::kDialogId, [&](FakeDialog& d) {
        EXPECT_EQ(fw.ListCount(), 0) << "dropped before the manager opens";
        d.click(qx::ui::IDCANCEL);
    });
    w.form.setChecked(kBluetoothRadio, true);
    mode->OnBluetoothMode();
    EXPECT_TRUE(mode->IsBluetoothMode());
    EXPECT_TRUE(w.form.isShown(kDeviceSelectButton));
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(g_lastUsbCount, 0);
    EXPECT_FALSE(logic->pollTimerRunning());
    EXPECT_FALSE(fw.timer);
    EXPECT_FALSE(w.menu[kCmdCurrentMonitor]);
    EXPECT_FALSE(w.menu[kCmdSearchUsbLoggers]);
    EXPECT_TRUE(w.form.isEnabled(kUsbRadio) && w.form.isEnabled(kBluetoothRadio)) << "radios restored";
    EXPECT_FALSE(IsCommLockHeld());
    ASSERT_EQ(host.modals().size(), 1u);

    // Bluetooth again: nothing.
    mode->OnBluetoothMode();
    EXPECT_EQ(host.modals().size(), 1u);

    // Button 1515: the manager connects the registered logger; the list shows it
    // with its settings.
    connectRegistered(kA);
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(listed()[0].serial, kA);
    EXPECT_EQ(listed()[0].isBle, 1);
    EXPECT_TRUE(IsBleDevice(kA));
    ASSERT_EQ(fw.ListCount(), 1);
    EXPECT_TRUE(fw.items[0].selected) << "row 0 selected for the settings pages";
    const int serialRow = int(fw.labels().indexOf(LoadResString(2114)));
    ASSERT_GE(serialRow, 0);
    EXPECT_TRUE(fw.PropValue(serialRow).contains(QString::asprintf("%08X", kA))) << "the details show the logger";
    EXPECT_EQ(QxVelkBleCom_IsOpen(kA), 1);
    EXPECT_FALSE(logic->pollTimerRunning());
    EXPECT_FALSE(IsCommLockHeld());

    // Back to USB: the link closes, the list empties, the menu and the poll return.
    mode->OnUsbMode();
    EXPECT_FALSE(mode->IsBluetoothMode());
    EXPECT_EQ(QxVelkBleCom_IsOpen(kA), 0);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(fw.ListCount(), 0);
    EXPECT_TRUE(w.menu[kCmdCurrentMonitor]);
    EXPECT_TRUE(w.menu[kCmdSearchUsbLoggers]);
    EXPECT_TRUE(logic->pollTimerRunning());
    EXPECT_EQ(fw.timerStarts, 2);
    mode->OnUsbMode();
    EXPECT_EQ(fw.timerStarts, 2) << "USB again does nothing";
    EXPECT_TRUE(host.problems().empty());
}

TEST_F(ConnectionModeTest, RemovingAnyRegisteredLoggerEmptiesTheMainList) {
    rig.add(kA);
    rig.registerLogger(kA, 2, 0, 0, "LAB 1");
    rig.registerLogger(kB, 2, 0, 0, "other");
    ASSERT_TRUE(rig.search());
    w.form.show(kDeviceSelectButton, true);  // Bluetooth mode
    connectRegistered(kA);
    ASSERT_EQ(listed().size(), 1u);

    // The other logger goes from the store: the list empties all the same; a
    // cancelled manager leaves it so.
    host.answerModal(D::kDialogId, [&](FakeDialog& d) {
        D& m = dynamic_cast<D&>(d.procedure());
        selectRegistered(m, d, kB);
        d.click(D::kRemove);
        d.click(qx::ui::IDCANCEL);
    });
    host.answerMessageBox(qx::ui::IDYES);
    mode->OnDeviceSelect();
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(fw.ListCount(), 0);
    EXPECT_FALSE(rig.store.Find(kB));
    EXPECT_TRUE(rig.store.Find(kA));
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2804);
    EXPECT_TRUE(host.problems().empty());
}

TEST_F(ConnectionModeTest, BluetoothOffShows2803AndOpensNoDialog) {
    rig.backend.setRadioPresent(false);
    listUsb({0x01230001});
    host.answerMessageBox(qx::ui::IDOK);
    mode->OnBluetoothMode();
    EXPECT_TRUE(mode->IsBluetoothMode()) << "the mode stays Bluetooth";
    EXPECT_TRUE(listed().empty()) << "the USB list was dropped first";
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, kTextBluetoothOff);
    EXPECT_EQ(host.messageBoxes()[0].request.text, QStringLiteral("パソコンのBluetoothを有効にしてください。"));
    EXPECT_TRUE(host.modals().empty());
    // Button 1515 again, still off.
    host.answerMessageBox(qx::ui::IDOK);
    mode->OnDeviceSelect();
    EXPECT_EQ(host.messageBoxes().size(), 2u);
    EXPECT_TRUE(host.modals().empty());
}

TEST_F(ConnectionModeTest, ABusyLockKeepsUsbModeAndPostsTheUsbCommand) {
    listUsb({0x01230001, 0x01230002});
    std::atomic<bool> held{false}, release{false};
    // Another device operation holds the lock (on its own thread).
    std::thread other([&] {
        ASSERT_TRUE(AcquireCommLock(0));
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ReleaseCommLock();
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    host.answerMessageBox(qx::ui::IDOK);
    w.form.setChecked(kBluetoothRadio, true);
    w.form.setChecked(kUsbRadio, false);
    mode->OnBluetoothMode();
    release = true;
    other.join();
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2066);
    EXPECT_FALSE(mode->IsBluetoothMode());
    EXPECT_TRUE(w.form.checked(kUsbRadio));
    EXPECT_FALSE(w.form.checked(kBluetoothRadio));
    EXPECT_EQ(w.posted, std::vector<int>{kUsbRadio});
    EXPECT_EQ(listed().size(), 2u) << "nothing else changes";
    EXPECT_TRUE(logic->pollTimerRunning());
    EXPECT_TRUE(w.form.isEnabled(kUsbRadio) && w.form.isEnabled(kBluetoothRadio));
    EXPECT_TRUE(host.modals().empty());
}

TEST_F(ConnectionModeTest, TheFrameRefusesToCloseWhileABluetoothOperationPumps) {
    rig.add(kA);
    rig.registerLogger(kA, 2);
    ASSERT_TRUE(rig.search());
    host.answerModal(DlgBleOpen::kDialogId, BleSimRig::connecting());
    // The link opened first (its connecting dialog is modal over the frame).
    ASSERT_EQ(RunBleOperation(kA, [] { return 0; }), 0);
    std::atomic<bool> go{false};
    std::optional<bool> duringOperation;
    // A close request reaches the frame while the operation's worker runs.
    QTimer::singleShot(0, [&] {
        duringOperation = sorel::shell::ConfirmFrameClose();
        go = true;
    });
    const int r = RunBleOperation(kA, [&] {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    });
    EXPECT_EQ(r, 0);
    ASSERT_TRUE(duringOperation.has_value());
    EXPECT_FALSE(*duringOperation);
    EXPECT_TRUE(host.messageBoxes().empty()) << "no download is named";
    EXPECT_FALSE(IsBleOperationRunning());
    EXPECT_TRUE(sorel::shell::ConfirmFrameClose());
}

}  // namespace
