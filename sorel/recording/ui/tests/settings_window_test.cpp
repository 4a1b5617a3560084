// The settings window offscreen: closing hides it, the active page survives,
// the sheet remembers its page, and a logger dropped on the page is downloaded.
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ui/messages.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/recording/download_dialogs.h"
#include "sorel/recording/ui/settings_window.h"
#include "sorel/shell/ui/sorel_view.h"

namespace {

using namespace sorel::recording;

// Most of these tests build a CStPropertyFrame directly, without the running program, and check
// its pages and what it leaves in the profile and in globals. A download starts with a message
// posted to the page, runs through the DownloadRoad the page was given, here InstantRoad, and
// leaves a file in the logger's folder, while ScriptedHost answers the result dialog. The tests
// share process-wide state: g_deviceList under DeviceListMutex(), g_vfcMode, the drop target and
// the Bluetooth road. Whatever a test sets there has to be put back, or it reaches the next one.
constexpr uint32_t kSorel = (9u << 17) | 0x0211;

// A logger that answers at once with 3 readings of 20 °C.
class InstantRoad : public DownloadRoad {
public:
    // Counts the downloads, so that a test can tell one drop from none or two.
    int reads = 0;
    bool IsUsb() const override { return true; }
    int GetRecNum(uint32_t, uint16_t* count) override {
        *count = 6;
        return 0;
    }
    // Fills both channels and returns the number of readings, 3. The download is complete within
    // this one call, so GetRcvStatus and Cancel have nothing to do.
    int ReadRecData(DownloadJob& job) override {
        ++reads;
        for (int i = 0; i < 3; ++i) job.ch1[size_t(i)] = job.ch2[size_t(i)] = 1200;
        job.header64[0] = 60;
        job.header64[58] = 12;
        return 3;
    }
    int GetRcvStatus(uint32_t, uint16_t*, uint16_t*) override { return -1; }
    void Cancel(uint32_t) override {}
};

TEST(SettingsWindow, CloseHidesAndKeepsThePage) {
    if (!IsResourceLibraryLoaded()) {
        ASSERT_TRUE(LoadResourceLibraryBesideProgram());
    }
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    // -1 is no page index, so the 0 found later must have been put there by ProfileActiveTab.
    int tab = -1;
    {
        // The frame has a block of its own because the last checks are about what remains once it
        // is destroyed: the stored page and a null drop target.
        CStPropertyFrame frame(QStringLiteral("x"));
        frame.show();
        EXPECT_EQ(frame.GetActiveIndex(), 0);
        // Stands for a user's entry. If closing rebuilt the page instead of hiding it, the 7 would
        // be gone after Show().
        frame.sheet()->downloadPage()->form().setText(page2::kRangeN, "7");
        frame.close();
        EXPECT_FALSE(frame.IsVisible());
        frame.Show();
        EXPECT_TRUE(frame.IsVisible());
        EXPECT_EQ(frame.sheet()->downloadPage()->form().text(page2::kRangeN), "7");
        frame.SetActivePage(7);  // no such page: stays on the download page
        EXPECT_EQ(frame.GetActiveIndex(), 0);
        EXPECT_EQ(LoggerListDropTarget(), frame.sheet()->downloadPage());
    }
    ProfileActiveTab('r', tab);
    EXPECT_EQ(tab, 0);
    EXPECT_EQ(LoggerListDropTarget(), nullptr);
}

TEST(SettingsWindow, LoggerDroppedOnThePageIsDownloaded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (!IsResourceLibraryLoaded()) {
        ASSERT_TRUE(LoadResourceLibraryBesideProgram());
    }
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    sorel::testing::ScopedMainWindow main;
    {
        // The lock covers just the filling, so the mutex is free again when the page's code runs
        // further down.
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        DeviceEntry e;
        e.serial = kSorel;
        e.interval = 60;
        std::strcpy(e.deviceName, "A");
        g_deviceList.push_back(e);
    }
    // One selected row in the fake view, to match the one entry in g_deviceList.
    main.view.items = 1;
    main.view.selection = {true};
    QString folder = dir.path();
    ProfileSaveFolder('w', kSorel, folder);
    // With csv and pdf at 0 no report file is written beside the recorded data, which the count of
    // exactly one file at the end relies on.
    int graph = 0, way = 1, csv = 0, pdf = 0, c1 = 1, c2 = 1;
    QString title;
    ProfileGraphAndNaming('w', graph, way);
    ProfileReportOutput('w', csv, pdf, c1, c2, title);

    CStPropertyFrame frame(QStringLiteral("x"));
    frame.resize(500, 400);
    frame.show();
    // The layout has to be done before the drop target's centre is mapped to the screen, or the
    // cursor would be sent to the wrong place.
    QApplication::processEvents();
    auto road = std::make_shared<InstantRoad>();
    DownloadPageWidget* page = frame.sheet()->downloadPage();
    page->procedure().SetUsbRoad(road);
    QWidget* target = page->form().control(page2::kDropTarget);
    ASSERT_NE(target, nullptr);
    // The message posted below carries no position, both its parameters are 0, so the real cursor
    // has to be over the target beforehand.
    QCursor::setPos(target->mapToGlobal(target->rect().center()));
    if (!page->CursorOverDropTarget()) GTEST_SKIP() << "this platform does not move the cursor";
    // The answer is queued before the message goes out, because the result dialog is modal and
    // comes up inside processEvents() with no user to close it.
    host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
    qx::ui::postMessage(LoggerListDropTarget(), qx::ui::registerMessage(LoadResString(2634)), 0, 0);
    QApplication::processEvents();
    EXPECT_EQ(road->reads, 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    // This guard is the last local made and so the first destroyed: the mutex is released before
    // the frame's destructor runs.
    std::lock_guard lock(DeviceListMutex());
    g_deviceList.clear();
}

}  // namespace

namespace {

// Where the program installs its settings window, Bluetooth-listed loggers get
// their download road.
TEST(SettingsWindow, InstallingItGivesTheBluetoothRoad) {
    // Cleared first, so that the road found afterwards can only come from InstallSettingsWindow().
    sorel::recording::SetBleDownloadRoad(nullptr);
    sorel::recording::InstallSettingsWindow();
    auto road = sorel::recording::BleDownloadRoad();
    ASSERT_TRUE(road);
    EXPECT_FALSE(road->IsUsb());
    sorel::recording::SetBleDownloadRoad(nullptr);
}

}  // namespace

namespace {

// The view's page operations reach the record-start and warning pages.
TEST(SettingsWindow, ThePageOperationsOfTheViewReachPagesOneAndTwo) {
    if (!IsResourceLibraryLoaded()) {
        ASSERT_TRUE(LoadResourceLibraryBesideProgram());
    }
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        DeviceEntry e;
        e.serial = (29u << 17) | 5;  // a VFC-capable logger in VFC mode
        g_deviceList.push_back(e);
    }
    CStPropertyFrame frame(QStringLiteral("x"));
    // The operations are called through the SettingsWindow interface, while the results are read
    // from the concrete pages of the frame.
    SettingsWindow& w = frame;
    frame.show();
    ASSERT_TRUE(w.RecordStartPageExists());
    ASSERT_TRUE(w.WarningPageExists());
    w.SetActivePage(SettingsWindow::kPageRecordStart);
    EXPECT_EQ(w.GetActiveIndex(), 1);
    qx::ui::Form& rec = frame.sheet()->recordStartPage()->form();
    EXPECT_TRUE(rec.isShown(page1::kVfcMode));  // record 0 is a model 29
    EXPECT_FALSE(rec.isShown(page1::kSensorGroup));
    w.ShowSensorTypeGroup(true);
    EXPECT_TRUE(rec.isShown(page1::kSensor1));
    EXPECT_EQ(rec.comboIndex(page1::kSensor1), -1);
    w.ShowRecordStartControl(SettingsWindow::kVfcModeCheck, false);
    EXPECT_FALSE(rec.isShown(page1::kVfcMode));
    // UpdateIntervalCombo() takes the mode from this global and swaps the two interval controls.
    // It is set back to false below because it outlives the test.
    g_vfcMode = true;
    w.UpdateIntervalCombo();
    EXPECT_TRUE(w.RecordStartVfcFlag());
    EXPECT_TRUE(rec.isShown(page1::kVfcInterval));
    EXPECT_FALSE(rec.isShown(page1::kInterval));
    g_vfcMode = false;

    w.SetActivePage(SettingsWindow::kPageWarning);
    EXPECT_EQ(w.GetActiveIndex(), 2);
    qx::ui::Form& warn = frame.sheet()->warningPage()->form();
    w.SetChannelUnits(1, 2, true, 0);
    EXPECT_EQ(warn.text(warnpage::kCh1Unit), "(°F)");
    EXPECT_EQ(warn.text(warnpage::kCh2Unit), "(%)");
    EXPECT_FALSE(warn.isShown(warnpage::kBatteryOn));
    w.SetBatteryAlarmSupported(true);
    w.ShowBatteryAlarm(true);
    EXPECT_TRUE(warn.isShown(warnpage::kBatteryOn));
    w.UpdateJudgementTimeControls(0);
    EXPECT_TRUE(warn.isShown(warnpage::kCh1JudgeFixed));
    EXPECT_FALSE(warn.isShown(warnpage::kCh1Judge));
    EXPECT_EQ(warn.text(warnpage::kCh1JudgeFixed), " 0sec.");
    // The field is given a text and enabled first, so that both effects of ResetLimitFields(true),
    // emptying and disabling, can be seen.
    warn.setText(warnpage::kCh1UpperEdit, "12.0");
    warn.enable(warnpage::kCh1UpperEdit, true);
    w.ResetLimitFields(true);
    EXPECT_EQ(warn.text(warnpage::kCh1UpperEdit), "");
    EXPECT_FALSE(warn.isEnabled(warnpage::kCh1UpperEdit));
    std::lock_guard lock(DeviceListMutex());
    g_deviceList.clear();
}

}  // namespace
