// End to end through the BlueZ back end: Sorel (the real frame and view,
// offscreen) with a velk-sim child that serves one logger over a fake
// org.bluez on a private bus. The user switches to Bluetooth, registers the
// nearby logger by its code, connects, and the main view lists it with its
// settings; then back to USB. The simulator is stopped by its pid. The main
// window with the Bluetooth logger is kept under build/e2e.
#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdlib>

#include "blecom/QxVelkBleCom.h"
#include "platform/ui/menus.h"
#include "platform/ui/qt_host.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/ble/ble_register.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/ble/device_manager.h"
#include "sorel/core/ble/ui/ble_views.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/format.h"
#include "sorel/shell/connection_mode.h"
#include "sorel/shell/tests/running_app.h"
#include "sorel/shell/ui/main_frame.h"
#include "sorel/shell/ui/sorel_view.h"

namespace {

constexpr uint32_t kSerial = 0x103A0E2Eu;  // an Omvik logger (model 29)

// Dialogs as real windows; message boxes from a script.
class E2eHost : public qx::ui::Host {
public:
    int messageBox(const qx::ui::MessageBoxRequest& r) override {
        boxes.push_back(r.textId);
        ADD_FAILURE() << "message " << r.textId << ": " << r.text.toStdString();
        return qx::ui::IDOK;
    }
    std::optional<QString> fileDialog(const qx::ui::FileDialogRequest&) override { return std::nullopt; }
    std::optional<QString> browseForFolder(const QString&, const QString&) override { return std::nullopt; }
    int runModal(qx::ui::DialogProcedure& p) override {
        modals.push_back(p.dialogId());
        return qt.runModal(p);
    }
    bool openUrl(const QString&) override { return false; }
    bool openFolder(const QString&) override { return false; }
    bool showHelp(const QString&, uint32_t) override { return false; }
    qx::ui::QtHost qt;
    std::vector<int> boxes, modals;
};

// The enabled state of a command of the main menu's third popup ("通信").
bool commMenuEnabled(CMainFrame* frame, int command) {
    QMenu* popup = qx::ui::popupAt(frame->menuBar(), 2);
    for (QAction* a : popup ? popup->actions() : QList<QAction*>{})
        if (qx::ui::commandOf(a) == command) return a->isEnabled();
    ADD_FAILURE() << "no command " << command;
    return false;
}

QWidget* modalWith(const char* child) {
    QWidget* w = QApplication::activeModalWidget();
    return w && w->findChild<QWidget*>(QString::fromLatin1(child)) ? w : nullptr;
}

TEST(BluetoothEndToEnd, RegisterConnectAndListALoggerThroughBlueZ) {
    ::unsetenv("QX_BLE_BACKEND");  // the system back end, on the simulator's bus
    qx::sim::testing::VelkSimChild sim(VELK_SIM_PATH);
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08X", kSerial);
    ASSERT_TRUE(sim.start({"--serial", serial, "--ble", "--name", "E2E-BLE"}));
    ASSERT_FALSE(sim.bus().empty());
    ASSERT_GT(sim.pid(), 0);
    // The user types the code velk-sim printed, as the code on a real logger's label.
    const std::string code = sim.registrationCode(kSerial);
    ASSERT_EQ(code.size(), 8u);

    E2eHost host;
    qx::ui::ScopedHost scoped(host);
    sorel::testing::RunningApp run;
    ASSERT_TRUE(run.start());
    CMainFrame* frame = run.frame();
    CSorelView* view = frame->view();
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return view->logic().pollTimerRunning(); }));
    ASSERT_TRUE(IsBluetoothEnabled()) << "the fake adapter is powered";

    // The user's steps inside the dialogs, as each comes up.
    enum class Step { Add, Code, Connect, Done } step = Step::Add;
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (step == Step::Add) {
            const sorel::ble::DeviceManagerViews v = sorel::ble::OpenDeviceManagerViews();
            if (!v.nearby || v.nearby->rowCount() == 0) return;  // until the advertisement came
            EXPECT_EQ(v.nearby->rowTexts(0).value(2), QString::fromLatin1(serial));
            EXPECT_EQ(v.nearby->rowTexts(0).value(1), QStringLiteral("E2E-BLE"));
            EXPECT_GT(v.nearby->rowImage(0), 0) << "a signal icon";
            v.nearby->tree()->topLevelItem(0)->setSelected(true);
            step = Step::Code;
            QMetaObject::invokeMethod(
                v.dialog, [d = v.dialog] { d->form().control<QPushButton>(DlgBleDeviceManager::kAdd)->click(); },
                Qt::QueuedConnection);
        } else if (step == Step::Code) {
            QWidget* w = modalWith("c1688");
            if (!w) return;
            auto* edit = w->findChild<QLineEdit*>(QStringLiteral("c1688"));
            edit->setText(QString::fromStdString(code));
            step = Step::Connect;
            w->findChild<QPushButton*>(QStringLiteral("c1"))->click();
        } else if (step == Step::Connect) {
            const sorel::ble::DeviceManagerViews v = sorel::ble::OpenDeviceManagerViews();
            if (!v.registered || v.registered->rowCount() != 1 || QApplication::activeModalWidget() != v.dialog)
                return;
            step = Step::Done;
            v.registered->tree()->topLevelItem(0)->setSelected(true);
            QMetaObject::invokeMethod(
                v.dialog,
                [d = v.dialog] { d->form().control<QPushButton>(DlgBleDeviceManager::kConnect)->click(); },
                Qt::QueuedConnection);
        }
    });
    driver.start();
    view->form().control<QRadioButton>(CSorelView::kBluetoothRadio)->click();
    driver.stop();

    // The manager ended with OK: the view lists the logger with its settings.
    EXPECT_EQ(step, Step::Done);
    EXPECT_TRUE(view->connectionMode().IsBluetoothMode());
    ASSERT_EQ(view->ListCount(), 1);
    EXPECT_TRUE(IsBleDevice(kSerial));
    EXPECT_EQ(QxVelkBleCom_IsOpen(kSerial), 1);
    QStringList values;
    for (int r = 0; r < view->PropCount(); ++r) values << view->PropValue(r);
    EXPECT_TRUE(values.contains(QString::fromLatin1(serial))) << values.join('|').toStdString();
    EXPECT_TRUE(values.contains(QStringLiteral("E2E-BLE"))) << values.join('|').toStdString();
    ASSERT_NE(GetBleRegister().Find(kSerial), nullptr) << "registered in the store";
    EXPECT_FALSE(view->logic().pollTimerRunning());
    EXPECT_FALSE(commMenuEnabled(frame, sorel::view::kCmdCurrentMonitor));
    EXPECT_FALSE(commMenuEnabled(frame, sorel::view::kCmdSearchUsbLoggers));
    const std::vector<int> expected{DlgBleDeviceManager::kDialogId, DlgBleRegistCode::kDialogId, DlgBleOpen::kDialogId};
    EXPECT_EQ(host.modals, expected);
    const QImage shot = frame->grab().toImage();
    const QString path = QStringLiteral(SOREL_E2E_DIR "/sorel-view-bluetooth.png");
    EXPECT_TRUE(shot.save(path));

    // Back to USB: the link closes and the list empties.
    view->form().control<QRadioButton>(CSorelView::kUsbRadio)->click();
    EXPECT_FALSE(view->connectionMode().IsBluetoothMode());
    EXPECT_EQ(view->ListCount(), 0);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kSerial), 0);
    EXPECT_TRUE(view->logic().pollTimerRunning());
    EXPECT_TRUE(commMenuEnabled(frame, sorel::view::kCmdCurrentMonitor));
    EXPECT_TRUE(commMenuEnabled(frame, sorel::view::kCmdSearchUsbLoggers));
    EXPECT_TRUE(host.boxes.empty());
    run.stop();
    QxVelkBleCom_Finalize();
    EXPECT_EQ(sim.stop(), 0) << "the simulator ended by its pid, cleanly";
}

}  // namespace
