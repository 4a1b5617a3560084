// The settings window beside the main view on a real display (Xvfb), and the
// download's dialogs, kept as PNGs under build/ for a person to look at.
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ui/form.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/recording/download_dialogs.h"
#include "sorel/recording/ui/settings_window.h"
#include "sorel/shell/filename_rule.h"
#include "sorel/shell/ui/main_frame.h"
#include "sorel/shell/ui/sorel_view.h"
#include "settings_window_run.h"

namespace {

using qx::sim::Transport;
using namespace sorel::recording;
using namespace sorel::recording::testing;

// Two tests draw windows and save them as PNG files, and fail when a picture cannot be written or
// its file stays too small. The first runs the program against two simulated loggers through
// SettingsWindowRun and takes the main window and the settings window. The second fills each
// dialog procedure by hand, binds it to a Form, starts and shows the form, lets Qt handle its
// events and then takes the picture. Serials carry the model number from bit 17 up, so this one is
// 9 * 0x20000 + 0x0211 = 0x00120211.
constexpr uint32_t kSorel = (9u << 17) | 0x0211;
constexpr uint32_t kOmvik = (30u << 17) | 0x0322;

TEST(SettingsScreenshot, MainWindowWithTheDownloadPage) {
    // Without a Japanese font the texts could come out as empty boxes in a picture that still
    // passes the size check.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    // The rig stands before the app so that the loggers exist when the program starts and outlive
    // it at the end of the test.
    qx::sim::testing::UsbRig rig({{kSorel, 0x0901, Transport::VendorUsb, "第一倉庫", {}},
                                  {kOmvik, 0x1E02, Transport::UsbSerial, "温度計・二階", {}}});
    SettingsWindowRun app;
    // A failed ASSERT inside Open returns from Open alone and can leave frame and settings null;
    // this wrapper ends the test before they are used.
    ASSERT_NO_FATAL_FAILURE(app.Open(2));
    auto& run = app.run;
    CMainFrame* frame = app.frame;
    CStPropertyFrame* settings = app.settings;
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->GetActiveIndex(), 0);
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return settings->isVisible(); }));
    EXPECT_TRUE(SaveShot(frame, "settings-download-page.png"));
    EXPECT_TRUE(SaveShot(settings, "settings-download-page-alone.png"));
    run.stop();
}

TEST(SettingsScreenshot, DownloadDialogs) {
    if (!IsResourceLibraryLoaded()) {
        ASSERT_TRUE(LoadResourceLibraryBesideProgram());
    }
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    InstallReportListAccess();
    {
        DownloadSuccess a;
        a.serial = kSorel;
        a.name = QString::fromUtf8("第一倉庫");
        a.ch1Limit = 3725;
        a.ch1LimitOn = a.ch1SensorOn = a.ch2SensorOn = true;
        a.ch2Sensor = 600;
        // The copy keeps a's flags, so b ends up with a limit that is switched on but has an
        // amount of 0, beside a's 3725.
        DownloadSuccess b = a;
        b.serial = kOmvik;
        b.name = QString::fromUtf8("温度計・二階");
        b.ch1Limit = 0;
        CWarnResult proc({a, b});
        qx::ui::Form form(CWarnResult::kDialog, &proc);
        form.start();
        form.QWidget::show();
        QApplication::processEvents();
        EXPECT_TRUE(SaveShot(&form, "dialog-316-download-result.png"));
        // With what the download could not do for a logger it read.
        CWarnResult noted({a, b}, {QString::fromUtf8("[第一倉庫] 記録間隔が0秒のため、CSVレポートファイルは出力していません。"),
                                   QString::fromUtf8("[温度計・二階] CSVレポートファイル /home/user/Documents/温度計・二階_Report_Ch2.csv "
                                                     "を保存できませんでした : No space left on device")});
        qx::ui::Form notedForm(CWarnResult::kDialog, &noted);
        notedForm.start();
        notedForm.QWidget::show();
        QApplication::processEvents();
        EXPECT_TRUE(notedForm.isShown(CWarnResult::kNotes));
        EXPECT_TRUE(SaveShot(&notedForm, "dialog-316-download-result-notes.png"));
    }
    {
        CDetailDownload proc;
        qx::ui::Form form(CDetailDownload::kDialog, &proc);
        form.start();
        form.QWidget::show();
        QApplication::processEvents();
        EXPECT_TRUE(SaveShot(&form, "dialog-141-download-details.png"));
    }
    {
        DeviceEntry e1, e2;
        e1.serial = kSorel;
        std::strcpy(e1.deviceName, "Warehouse 1");
        // The folder ends in the serial as eight hex digits: 00120211 for kSorel, and 30 * 0x20000
        // + 0x0322 = 0x003C0322 for the other logger.
        std::strcpy(e1.saveFolder, "/home/user/Documents/Corvane Corp/Velk for Windows/00120211");
        e2.serial = kOmvik;
        std::strcpy(e2.deviceName, "Freezer");
        std::strcpy(e2.saveFolder, "/home/user/Documents/Corvane Corp/Velk for Windows/003C0322");
        CFilenameRule proc;
        proc.SetDeviceList({e1, e2});
        qx::ui::Form form(CFilenameRule::kDialog, &proc);
        form.start();
        form.QWidget::show();
        QApplication::processEvents();
        EXPECT_EQ(form.text(CFilenameRule::kExample).endsWith(".hvz"), true);
        EXPECT_TRUE(SaveShot(&form, "dialog-139-file-name-rule.png"));
    }
}

}  // namespace
