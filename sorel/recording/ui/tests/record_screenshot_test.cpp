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
