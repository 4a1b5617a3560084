// The Bluetooth dialogs on an X display, kept as PNGs under build/e2e for a
// person to look at: the device manager with registered and nearby loggers,
// the passcode dialog, both registration dialogs, the connecting dialog and
// the Bluetooth switch.
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/ble/tests/ble_views_support.h"
#include "sorel/core/ble/ui/ble_views.h"
#include "sorel/core/textconv.h"

namespace {

using namespace sorel::testing;
using D = DlgBleDeviceManager;

// Holds back the connecting dialog's open until its picture is taken. It is atomic because the
// open function reads it on another thread than the one that sets it.
std::atomic<bool> g_openMayEnd{true};

// A null grab, a failed write and a file of 2048 bytes or less all count as failure; the size
// limit catches pictures with next to nothing in them.
bool save(QWidget* w, const QString& name) {
    const QImage shot = w->grab().toImage();
    const QString path = QStringLiteral(SOREL_E2E_DIR "/") + name;
    return !shot.isNull() && shot.save(path) && QFileInfo(path).size() > 2 * 1024;
}

// Waits for the window to be on the screen, then keeps its picture and ends it.
void shootAndClose(QWidget* w, const QString& name, bool& saved) {
    pumpUntil([&] { return w->windowHandle() && w->windowHandle()->isExposed(); });
    QApplication::processEvents();
    // Saved before closing, because the close ends the modal loop and the caller then reads the
    // flag.
    saved = save(w, name);
    w->close();
}

class Pictures : public ::testing::Test {
protected:
    // The Qt views have to be installed before runModal is asked to show one of these dialogs.
    Pictures() { sorel::ble::InstallBleDialogViews(); }
    WindowsHost host;
    qx::ui::ScopedHost scoped{host};
    BleSimRig rig;
    ScriptedSearch search;
};

TEST_F(Pictures, DeviceManagerWithRegisteredAndNearbyLoggers) {
    // Without a Japanese font the names would not be drawn legibly, and the pictures would be of
    // no use.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    // Registered names are stored in the ANSI code page, while the advertised names below are
    // UTF-16, so only the former need converting.
    auto ansi = [](const char* utf8) { return WideToCodePage(QString::fromUtf8(utf8).toStdU16String(), kCodePageAnsi); };
    rig.registerLogger(bleSerial(29, 0x0A01), 2, 0, 0, ansi("第一倉庫").c_str());
    rig.registerLogger(bleSerial(86, 0x0C03), 2, 0, 0, ansi("冷凍庫センサ").c_str());
    // The first logger is also registered, so its signal shows in the registered list and the four
    // advertisements leave three nearby rows.
    search.runs.push_back({{bleSerial(29, 0x0A01), u"", -45},
                           {bleSerial(30, 0x0B02), u"温度計・二階", -39},
                           {bleSerial(30, 0x0D04), u"", -62},
                           {bleSerial(87, 0x0E05), u"搬入口", -80}});
    D dlg(rig.store, search.function());
    bool saved = false;
    whenModal([&](QWidget* w) {
        const sorel::ble::DeviceManagerViews v = sorel::ble::OpenDeviceManagerViews();
        // Waits for both effects of the search: the nearby rows, and the -45 that gives the first
        // registered logger four bars.
        pumpUntil([&] { return v.nearby->rowCount() == 3 && v.registered->rowImage(0) == 4; });
        v.registered->tree()->topLevelItem(0)->setSelected(true);
        shootAndClose(w, QStringLiteral("ble-dialog-370.png"), saved);
    });
    host.runModal(dlg);
    EXPECT_TRUE(saved);
}

TEST_F(Pictures, PasscodeRegistrationConnectingAndSwitchDialogs) {
    // Holds a function rather than a dialog, so that a dialog is built only when its turn comes.
    struct Shot {
        std::function<std::unique_ptr<qx::ui::DialogProcedure>()> make;
        QString name;
    };
    const Shot shots[] = {
        {[] { return std::make_unique<DlgBlePasscode>(bleSerial(29, 0x0A01), 0x42); }, "ble-dialog-371.png"},
        {[] {
             auto d = std::make_unique<DlgBleRegistCode>();
             d->SetInfo(bleSerial(30, 0x0B02), QStringLiteral("温度計・二階"), QStringLiteral("Omvik Velkis"));
             return d;
         },
         "ble-dialog-372.png"},
        {[] { return std::make_unique<DlgBleRegistManual>(); }, "ble-dialog-373.png"},
        {[] {
             // An open that answers only once the picture is taken.
             return std::make_unique<DlgBleOpen>(bleSerial(29, 0x0A01), 0, [](uint32_t, uint32_t) {
                 while (!g_openMayEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 return 0;
             });
         },
         "ble-dialog-383.png"},
        {[] { return std::make_unique<DlgBleSettingsGalvo>(0, 0); }, "ble-dialog-385.png"},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.name.toStdString());
        auto dlg = s.make();
        bool saved = false;
        // Reset for each shot, or the connecting dialog could end before its picture is taken. It
        // is set again after the close so that the waiting open can return; the other four dialogs
        // do not look at it.
        g_openMayEnd = false;
        whenModal([&](QWidget* w) {
            shootAndClose(w, s.name, saved);
            g_openMayEnd = true;
        });
        host.runModal(*dlg);
        EXPECT_TRUE(saved);
    }
}

}  // namespace
