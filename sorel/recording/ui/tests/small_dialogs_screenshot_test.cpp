// Dialogs 278, 202, 257, 239 and 138 on a real display (Xvfb), filled from
// simulated loggers where they read one, kept as PNGs under build/ for a
// person to look at.
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFocusEvent>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/time/time.h"
#include "platform/ui/form.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/recording/graph_err_msg.h"
#include "sorel/recording/lcd_settings.h"
#include "sorel/recording/search_ap.h"
#include "sorel/recording/set_app_status.h"
#include "sorel/recording/set_blt.h"
#include "sorel/recording/tests/hurried_clock.h"
#include "sorel/recording/ui/small_dialog_views.h"
#include "sorel/shell/tests/running_app.h"

namespace {

using qx::sim::Transport;

// Each test makes a dialog procedure, wraps it in a FormDialog, shows it modeless and waits until
// the window is exposed before it checks controls and saves a picture. The fixture prepares what
// the procedures read: one simulated logger on the rig, the same serial in g_deviceList and one
// selected row in a fake main view. In each test the procedure is declared before its dialog, so
// that it outlives the dialog that refers to it. The serial works out as 0x30000000 + 0x003C0000 +
// 0x0456 = 0x303C0456.
constexpr uint32_t kOmvik = 0x30000000u | (30u << 17) | 0x0456;

// Waits for the native window, since windowHandle() is null until one has been created, and then
// for the display to expose it.
bool shown(QWidget& w) {
    return sorel::testing::pumpUntil([&] { return w.windowHandle() && w.windowHandle()->isExposed(); });
}

// Handles pending events first, so that the picture has the latest state of the controls. A null
// image, a failed write or a file of 2048 bytes or less gives false.
bool save(QWidget& w, const char* name) {
    QApplication::processEvents();
    const QImage shot = w.grab().toImage();
    const QString path = QStringLiteral(SCREENSHOT_DIR "/") + name;
    return !shot.isNull() && shot.save(path) && QFileInfo(path).size() > 2 * 1024;
}

class SmallDialogsScreenshot : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, but googletest still calls TearDown,
    // so the list is emptied in that case too.
    void SetUp() override {
        ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
        if (!IsResourceLibraryLoaded()) {
            ASSERT_TRUE(LoadResourceLibraryBesideProgram());
        }
        sorel::recording::InstallSmallDialogViews();
        {
            // The mutex is held for this block alone and is free again before the loggers are
            // enumerated.
            std::lock_guard lock(DeviceListMutex());
            DeviceEntry e;
            e.serial = kOmvik;
            e.selected = 1;
            e.chType[0] = 13;
            e.chType[1] = 208;
            g_deviceList = {e};
        }
        main.view.items = 1;
        main.view.selection = {true};
        // The library knows its loggers from an enumeration, as the main view's poll makes it.
        ASSERT_EQ(GetUsbConnectedSerials(), std::vector<uint32_t>{kOmvik});
    }
    void TearDown() override {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
    // Members are built in this order and destroyed in reverse, so the simulated logger is there
    // before the rest and goes last; likewise host outlives scoped, which refers to it.
    qx::sim::testing::UsbRig rig{{{kOmvik, 0x1E02, Transport::UsbSerial, "omvik", {}}}};
    sorel::testing::ScopedMainWindow main;
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
};

TEST_F(SmallDialogsScreenshot, BluetoothSettingsOfAProtectedLogger) {
    // The simulated logger gets its state before the procedure is made, so that the dialog finds
    // Bluetooth on and the lock set when it opens.
    auto& dev = rig.logger(kOmvik).model->device();
    dev.setBleEnabled(true);
    dev.setPasscode(0x123456);
    dev.setPassLock(true);
    CSetBlt procedure(kOmvik);
    qx::ui::FormDialog dialog(procedure, nullptr);
    dialog.showModeless();
    ASSERT_TRUE(shown(dialog));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Bluetooth設定"));
    // The field shows six zeros although the logger was given the passcode 0x123456.
    EXPECT_EQ(dialog.form().text(CSetBlt::kPasscode), QStringLiteral("000000"));
    EXPECT_TRUE(dialog.form().checked(CSetBlt::kLockCheck));
    EXPECT_TRUE(save(dialog, "dialog-278-bluetooth-settings.png"));
    // The edit empties when it gets the focus.
    // (Without a window manager the window never becomes active, so the
    // focus arrives as the event the edit would get.)
    QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(dialog.form().control(CSetBlt::kPasscode), &focusIn);
    EXPECT_TRUE(sorel::testing::pumpUntil([&] { return dialog.form().text(CSetBlt::kPasscode).isEmpty(); }, 3000));
    // Emptying the field is enough to count as an edit; no digit has been entered yet.
    EXPECT_TRUE(procedure.PasscodeEdited());
    // A paste keeps the digits, six at most.
    auto* edit = dialog.form().control<QLineEdit>(CSetBlt::kPasscode);
    ASSERT_NE(edit, nullptr);
    // The digits in the text are 1234567; the letters fall out and the seventh digit, 7, finds no
    // place. The field was emptied above, so all six places are free.
    edit->insert(QStringLiteral("1a2b3c4567"));
    EXPECT_EQ(edit->text(), QStringLiteral("123456"));
    dialog.hide();
}

TEST_F(SmallDialogsScreenshot, TemperatureUnit) {
    CLcdSettings procedure(0, 1, nullptr);
    qx::ui::FormDialog dialog(procedure, nullptr);
    dialog.showModeless();
    ASSERT_TRUE(shown(dialog));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("温度単位設定"));
    EXPECT_EQ(dialog.form().radioIndex(CLcdSettings::kCelsius), 0);
    EXPECT_TRUE(save(dialog, "dialog-202-temperature-unit.png"));
    dialog.hide();
}

TEST_F(SmallDialogsScreenshot, GraphStartError) {
    CGraphErrMsg procedure;
    qx::ui::FormDialog dialog(procedure, nullptr);
    dialog.showModeless();
    ASSERT_TRUE(shown(dialog));
    EXPECT_EQ(dialog.form().text(CGraphErrMsg::kLink), CGraphErrMsg::DownloadPage());
    EXPECT_TRUE(save(dialog, "dialog-257-graph-start-error.png"));
    dialog.hide();
}

TEST_F(SmallDialogsScreenshot, AccessPointSearchAfterAScan) {
    CSearchAP procedure(0);
    qx::ui::FormDialog dialog(procedure, nullptr);
    dialog.showModeless();
    ASSERT_TRUE(shown(dialog));
    sorel::recording::testing::HurriedWallClock clock{1000};  // a second at each look
    // The clock is process-wide and points at a local object, so it has to be taken back before
    // that object goes out of scope.
    qx::time::setClock(&clock);
    // Ticking the timer by hand runs the scan to its end within this call; the list and the
    // progress are checked right after it, without waiting for events.
    procedure.Timers().tick(CSearchAP::kStartTimer);
    qx::time::setClock(nullptr);
    auto* list = dialog.form().control<QTreeWidget>(CSearchAP::kList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("アクセスポイント"));
    EXPECT_EQ(procedure.SelectedRow(dialog.form()), 0);
    EXPECT_EQ(dialog.form().control<QProgressBar>(CSearchAP::kProgress)->value(), 100);
    EXPECT_TRUE(host.messageBoxes().empty());
    EXPECT_TRUE(save(dialog, "dialog-239-access-point-search.png"));
    // A row the user picks is the one OK returns.
    list->clearSelection();
    list->topLevelItem(2)->setSelected(true);
    EXPECT_TRUE(procedure.onOk(dialog.form()));
    EXPECT_EQ(procedure.GetSsid(), QStringLiteral("corp-8021x"));
    EXPECT_EQ(procedure.GetSecurityType(), 3);
    dialog.hide();
}

TEST_F(SmallDialogsScreenshot, ApplicationSettings) {
    CSetAppStatus procedure;
    qx::ui::FormDialog dialog(procedure, nullptr);
    dialog.showModeless();
    ASSERT_TRUE(shown(dialog));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("アプリケーション設定"));
    // isVisible() is false for every child of a window that is not shown, so this check means
    // something only after shown(dialog) has succeeded.
    EXPECT_FALSE(dialog.form().control(1262)->isVisible());
    EXPECT_TRUE(save(dialog, "dialog-138-application-settings.png"));
    dialog.hide();
}

}  // namespace
