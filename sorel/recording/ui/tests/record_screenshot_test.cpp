// The record-start and warning pages in the settings window beside the main
// view on a real display (Xvfb), and the three confirmations, kept as PNGs
// under build/ for a person to look at.
#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QTabWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include "platform/ui/form.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/resources.h"
#include "sorel/recording/record_start_page.h"
#include "sorel/recording/set_kiki_name.h"
#include "sorel/recording/ui/settings_window.h"
#include "sorel/shell/confirm_dialogs.h"
#include "sorel/shell/ui/main_frame.h"
#include "sorel/shell/ui/sorel_view.h"
#include "settings_window_run.h"

namespace {

using qx::sim::Transport;
using namespace sorel::recording;
using namespace sorel::recording::testing;

constexpr uint32_t kOmvik29 = (29u << 17) | 0x0611;
constexpr uint32_t kSorel = (9u << 17) | 0x0722;

TEST(RecordScreenshot, RecordStartAndWarningPagesInTheSettingsWindow) {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    qx::sim::testing::UsbRig rig({{kOmvik29, 0x1D01, Transport::UsbSerial, "冷凍庫", {}},
                                  {kSorel, 0x0901, Transport::VendorUsb, "第一倉庫", {}}});
    SettingsWindowRun app;
    ASSERT_NO_FATAL_FAILURE(app.Open(2));
    auto& run = app.run;
    CMainFrame* frame = app.frame;
    CStPropertyFrame* settings = app.settings;
    ASSERT_TRUE(settings->RecordStartPageExists());
    ASSERT_TRUE(settings->WarningPageExists());
    EXPECT_EQ(settings->sheet()->count(), 5);  // download, record start, warning, network, upload
    EXPECT_EQ(settings->sheet()->tabText(1), QString::fromUtf8("記録スタート"));
    EXPECT_EQ(settings->sheet()->tabText(2), QString::fromUtf8("警報設定"));

    settings->SetActivePage(SettingsWindow::kPageRecordStart);
    RecordStartPageWidget* rec = settings->sheet()->recordStartPage();
    rec->procedure().OnTimer(page1::kClockTimer);
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return rec->isVisible(); }));
    EXPECT_FALSE(rec->form().text(page1::kCurrentDate).isEmpty());
    EXPECT_TRUE(SaveShot(frame, "settings-record-start-page.png"));
    EXPECT_TRUE(SaveShot(settings, "settings-record-start-page-alone.png"));

    settings->SetActivePage(SettingsWindow::kPageWarning);
    WarningPageWidget* warn = settings->sheet()->warningPage();
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return warn->isVisible(); }));
    EXPECT_TRUE(SaveShot(frame, "settings-warning-page.png"));
    EXPECT_TRUE(SaveShot(settings, "settings-warning-page-alone.png"));
    run.stop();
}

// The whole road in the running program: the page's start button on the
// selected logger, the simulator recording, the main view's details following.
TEST(RecordScreenshot, StartFromThePageInTheRunningProgram) {
    qx::sim::testing::UsbRig rig({{kOmvik29, 0x1D01, Transport::UsbSerial, "冷凍庫", {}},
                                  {kSorel, 0x0901, Transport::VendorUsb, "第一倉庫", {}}});
    SettingsWindowRun app;
    ASSERT_NO_FATAL_FAILURE(app.Open(2));
    auto& host = app.host;
    auto& run = app.run;
    CMainFrame* frame = app.frame;
    CSorelView* view = app.view;
    CStPropertyFrame* settings = app.settings;
    int index = -1;
    {
        std::lock_guard lock(DeviceListMutex());
        for (size_t i = 0; i < g_deviceList.size(); ++i)
            if (g_deviceList[i].serial == kOmvik29) index = int(i);
    }
    ASSERT_GE(index, 0);
    ASSERT_TRUE(view->ListSelect(index));
    settings->SetActivePage(SettingsWindow::kPageRecordStart);
    RecordStartPageWidget* rec = settings->sheet()->recordStartPage();
    rec->form().setComboIndex(page1::kInterval, 3);  // 10 s
    host.answerModal(sorel::shell::CConfirmRecStart::kDialog, qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    auto* start = rec->form().control<QAbstractButton>(page1::kStart);
    ASSERT_NE(start, nullptr);
    start->click();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2186);
    EXPECT_TRUE(rig.logger(kOmvik29).model->recording());
    EXPECT_FALSE(rig.logger(kSorel).model->recording());
    EXPECT_TRUE(view->isEnabled());
    EXPECT_TRUE(rec->form().isEnabled(page1::kStart));
    {
        std::lock_guard lock(DeviceListMutex());
        EXPECT_EQ(g_deviceList[size_t(index)].interval, 10);
    }
    // The details of the selected logger show the new interval.
    ASSERT_TRUE(sorel::testing::pumpUntil([&] {
        for (int r = 0; r < view->PropCount(); ++r)
            if (view->PropLabel(r) == QString::fromUtf8("記録間隔") && view->PropValue(r).contains("10")) return true;
        return false;
    }));
    EXPECT_TRUE(SaveShot(frame, "settings-record-started.png"));
    run.stop();
}

// The record-start page shows what it received from the selected logger;
// the names dialog and the factory restore of the main view then rewrite the
// logger and its record, and the page follows each time (pictures after
// each), so a start with "設定する" ticked cannot put the old values back.
TEST(RecordScreenshot, ThePageFollowsARenameAndAFactoryRestore) {
    qx::sim::testing::UsbRig rig({{kOmvik29, 0x1D01, Transport::UsbSerial, "冷凍庫", {}}});
    auto& dev = rig.logger(kOmvik29).model->device();
    auto h = dev.recordingHeader();
    h[0] = 0x2C;   // 300 s
    h[1] = 0x01;
    h[40] = 1;     // a scheduled start
    h[41] = 0x80;  // one-time
    dev.setRecordingHeader(h);
    SettingsWindowRun app;
    ASSERT_NO_FATAL_FAILURE(app.Open(1));
    auto& host = app.host;
    CMainFrame* frame = app.frame;
    CSorelView* view = app.view;
    CStPropertyFrame* settings = app.settings;
    ASSERT_TRUE(view->ListSelect(0));
    settings->SetActivePage(SettingsWindow::kPageRecordStart);
    RecordStartPageWidget* rec = settings->sheet()->recordStartPage();
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return rec->isVisible(); }));
    auto& form = rec->form();
    host.answerMessageBox(qx::ui::IDOK);  // 2190
    form.control<QAbstractButton>(page1::kReceive)->click();
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return form.text(page1::kDeviceName) == QString::fromUtf8("冷凍庫"); }));
    EXPECT_EQ(form.comboIndex(page1::kInterval), 9);  // 300 s
    EXPECT_EQ(form.radioIndex(page1::kOneTime), 0);

    // The names dialog: a new device name sent to the logger.
    host.answerModal(CSetKikiName::kDialog, [](qx::ui::FakeDialog& d) {
        d.setText(CSetKikiName::kDeviceEdit, QString());
        d.type(CSetKikiName::kDeviceEdit, QString::fromUtf8("冷蔵庫B"));
        d.type(CSetKikiName::kCh1Edit, QStringLiteral("Ch1"));
        d.type(CSetKikiName::kCh2Edit, QStringLiteral("Ch2"));
        d.click(CSetKikiName::kSend);
        d.click(CSetKikiName::kClose);
    });
    host.answerMessageBox(qx::ui::IDOK);  // 2054
    ASSERT_TRUE(frame->router().execute(32777));
    EXPECT_EQ(rig.logger(kOmvik29).model->names().devName, "冷蔵庫B");
    EXPECT_EQ(form.text(page1::kDeviceName), QString::fromUtf8("冷蔵庫B"));
    EXPECT_EQ(form.comboIndex(page1::kInterval), 9) << "the rename leaves the interval";
    EXPECT_TRUE(SaveShot(settings, "settings-record-start-after-rename.png"));

    // The factory restore: the interval and mode go back to the defaults, the
    // names to what the logger holds after its reset.
    host.answerMessageBox(qx::ui::IDYES);  // the question
    host.answerMessageBox(qx::ui::IDOK);   // the success
    ASSERT_TRUE(frame->router().execute(32831));
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    DeviceEntry e;
    {
        std::lock_guard lock(DeviceListMutex());
        ASSERT_EQ(g_deviceList.size(), 1u);
        e = g_deviceList[0];
    }
    EXPECT_EQ(e.interval, 600);
    EXPECT_EQ(form.text(page1::kDeviceName), NameFieldText(e.deviceName, sizeof e.deviceName));
    EXPECT_EQ(form.comboIndex(page1::kInterval), 10);  // 600 s
    EXPECT_EQ(form.radioIndex(page1::kOneTime), 1);    // endless
    EXPECT_EQ(form.radioIndex(page1::kScheduled), 1);  // immediate
    EXPECT_TRUE(SaveShot(settings, "settings-record-start-after-restore.png"));
    app.run.stop();
}

TEST(RecordScreenshot, Confirmations) {
    if (!IsResourceLibraryLoaded()) {
        ASSERT_TRUE(LoadResourceLibraryBesideProgram());
    }
    sorel::shell::CConfirmRecStart a;
    sorel::shell::CConfirmRecWarning b;
    sorel::shell::CConfirmSetWarnWarning c;
    const std::pair<qx::ui::DialogProcedure*, const char*> dialogs[] = {
        {&a, "dialog-209-record-start-confirmation.png"},
        {&b, "dialog-320-record-start-alarm-confirmation.png"},
        {&c, "dialog-321-alarm-settings-confirmation.png"},
    };
    for (auto [proc, name] : dialogs) {
        qx::ui::Form form(proc->dialogId(), proc);
        form.start();
        form.setWindowTitle(form.formTitle());
        form.QWidget::show();
        QApplication::processEvents();
        EXPECT_EQ(form.isShown(sorel::shell::kConfirmCheck), proc != &a) << name;
        EXPECT_TRUE(SaveShot(&form, name)) << name;
    }
}

}  // namespace
