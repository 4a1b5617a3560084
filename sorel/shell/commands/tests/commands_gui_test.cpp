// The view's commands in the running program on an X display (Xvfb), against
// simulated loggers on both USB roads: the Settings menu and a logger's
// context menu as pictures, and the commands that go through the settings
// window's real pages.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QScreen>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

#include <mutex>

#include "platform/ui/menus.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/app_state.h"
#include "sorel/core/launch/launch.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/utility.h"
#include "sorel/diagnostics/adjust/calibrate_dlg.h"
#include "sorel/diagnostics/error_log.h"
#include "sorel/diagnostics/monitor/current_monitor.h"
#include "sorel/recording/download_dialogs.h"
#include "sorel/recording/lcd_settings.h"
#include "sorel/recording/ui/settings_window.h"
#include "sorel/shell/commands/view_commands.h"
#include "sorel/shell/confirm_dialogs.h"
#include "sorel/shell/tests/running_app.h"
#include "sorel/shell/ui/main_frame.h"
#include "sorel/shell/ui/sorel_view.h"

namespace {

using qx::sim::Transport;
using namespace sorel::view;

// Parts are ORed together: the top hex digit is 3 and the model number starts at bit 17. So 9 <<
// 17 is 0x120000 and the serial becomes 0x30120211; kOmvik comes out as 0x303C0322 in the same
// way.
constexpr uint32_t kSorel = 0x30000000u | (9u << 17) | 0x0211;   // vendor USB
constexpr uint32_t kOmvik = 0x30000000u | (30u << 17) | 0x0322;  // USB-serial, its unit can change

// The screen around the main window and an open menu, as the user sees both.
bool saveScreen(QWidget* frame, QWidget* menu, const QString& name) {
    // An open menu is a top-level window of its own, so a grab of the frame would lack it. The
    // screen itself is copied instead, cut to the rectangle that holds both the frame and the
    // menu.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return false;
    const QRect area = frame->frameGeometry().united(menu->geometry());
    const QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    const QString path = QStringLiteral(SOREL_E2E_DIR "/") + name;
    // The size floor catches a picture that was saved but shows next to nothing: an almost blank
    // image compresses far below 8 KiB.
    return !shot.isNull() && shot.save(path) && QFileInfo(path).size() > 8 * 1024;
}

// Here the widget paints itself into the picture, so windows lying over it do not matter. A menu
// alone makes a smaller file, hence the lower floor of 2 KiB.
bool save(QWidget* w, const QString& name) {
    const QImage shot = w->grab().toImage();
    const QString path = QStringLiteral(SOREL_E2E_DIR "/") + name;
    return !shot.isNull() && shot.save(path) && QFileInfo(path).size() > 2 * 1024;
}

// Text ids of the message boxes since the test began, in the order shown. A caller that wants the
// boxes of one step must cut off the earlier ones itself.
std::vector<int> BoxIds(const qx::ui::ScriptedHost& host) {
    std::vector<int> ids;
    for (const auto& b : host.messageBoxes()) ids.push_back(b.request.textId);
    return ids;
}

// Starts the complete program for each test with two simulated loggers, one per USB road. Dialogs
// and message boxes go to the scripted host, so an answer must be queued before the command that
// needs it.
class CommandsGui : public ::testing::Test {
protected:
    void SetUp() override {
        // Without such a font, Japanese text in the saved pictures would come out as empty boxes,
        // so the test stops here.
        ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
        // Has to come before run.start(): the cast at the end of SetUp expects the view's settings
        // window to be the real CStPropertyFrame.
        sorel::recording::InstallSettingsWindow();
        // The loggers are plugged in before the program starts, so its own search can find them.
        rig = std::make_unique<qx::sim::testing::UsbRig>(std::vector<qx::sim::testing::RigLogger>{
            {kSorel, 0x0901, Transport::VendorUsb, "vendor", {}}, {kOmvik, 0x1E02, Transport::UsbSerial, "serial", {}}});
        for (uint32_t s : {kSorel, kOmvik}) {
            QString folder = dir.path() + (s == kSorel ? "/vendor-usb" : "/usb-serial");
            ASSERT_TRUE(QDir().mkpath(folder));
            // A folder for each logger lets the download test expect exactly one file per folder,
            // and shows that the file went to the right one.
            ProfileSaveFolder('w', s, folder);
            rig->logger(s).model->device().setReadings(qx::sim::makeReadings(50, qx::sim::ReadingPattern::Ramp));
        }
        int graph = 0, way = 1, csv = 0, pdf = 0, c1 = 1, c2 = 1;
        QString title = "E2E";
        ProfileGraphAndNaming('w', graph, way);
        ProfileReportOutput('w', csv, pdf, c1, c2, title);
        ASSERT_TRUE(run.start());
        frame = run.frame();
        view = frame->view();
        // Under X a window is mapped some time after it is asked for. A screen grab before the
        // exposure would show whatever lay behind.
        ASSERT_TRUE(sorel::testing::pumpUntil([&] { return frame->windowHandle() && frame->windowHandle()->isExposed(); }));
        // No search command is given here: the program must find both loggers by itself, which is
        // why this wait has a longer limit.
        ASSERT_TRUE(sorel::testing::pumpUntil([&] { return view->ListCount() == 2; }, 20000));
        settings = dynamic_cast<sorel::recording::CStPropertyFrame*>(view->logic().settingsWindow());
        ASSERT_NE(settings, nullptr);
    }
    void TearDown() override {
        // The program goes first, because until it has stopped it may still be talking to the
        // simulated loggers that the rig owns.
        run.stop();
        rig.reset();
    }
    // Leaves exactly one row selected. The row is looked up by serial at the time of the call,
    // because a new search can move a logger to another row.
    void selectOnly(uint32_t serial) {
        // A redraw the last command posted selects its own row when it runs:
        // let it run first, as it would before a user's next click.
        QApplication::processEvents();
        view->ListClearSelection();
        view->ListSelect(FindDeviceIndex(serial));
        // The view's logic is told of the changed selection directly, and the events that this
        // posts run before the method returns.
        view->logic().OnListNotify();
        QApplication::processEvents();
    }
    // As a menu item does it: refused when its update handler greys it.
    bool choose(int command) { return frame->router().dispatch(command); }

    // Takes one logger through start, receive and stop in the page's real procedures. The box and
    // dialog counts are noted first, so that a test can call this more than once and still check
    // just the new ones.
    void RecordRoundTrip(uint32_t serial) {
        SCOPED_TRACE(serial);
        const size_t boxesBefore = host.messageBoxes().size();
        const size_t modalsBefore = host.modals().size();
        selectOnly(serial);
        settings->SetActivePage(SettingsWindow::kPageRecordStart);
        auto& model = *rig->logger(serial).model;
        // The vendor-USB logger refuses the stop before the start while it is not
        // recording (-11), which is no failure.
        if (serial == kSorel) ASSERT_TRUE(rig->faults(serial).add("0x32:refused"));
        // Dialogs run nested inside the command, so their answers are queued ahead. The start
        // needs two: OK for the confirmation and OK for the message that it has started.
        host.answerModal(sorel::shell::CConfirmRecStart::kDialog, qx::ui::IDOK);
        host.answerMessageBox(qx::ui::IDOK);
        EXPECT_TRUE(choose(kCmdRecordStart));
        ASSERT_TRUE(model.recording());
        // The refusal was meant for the stop that comes before the start. It is taken away here so
        // that it cannot meet the real stop further down.
        rig->clearFaults();
        host.answerMessageBox(qx::ui::IDOK);
        EXPECT_TRUE(choose(kCmdReceiveSettings));
        // The stop shows two boxes, first its question and then its result, and the answers are
        // used up in that order.
        host.answerMessageBox(qx::ui::IDYES);
        host.answerMessageBox(qx::ui::IDOK);
        EXPECT_TRUE(choose(kCmdRecordStop));
        EXPECT_FALSE(model.recording());
        std::vector<int> ids = BoxIds(host);
        // Drops the boxes of earlier calls. In the second round trip of a test, 4 of 8 ids are cut
        // and the last 4 stay; the min keeps the erase inside the vector.
        ids.erase(ids.begin(), ids.begin() + long(std::min(boxesBefore, ids.size())));
        // Start, receive, stop question and stop result make four. The id of the receive message,
        // ids[1], is not compared.
        ASSERT_EQ(ids.size(), 4u);
        EXPECT_EQ(ids[0], 2186);  // started
        EXPECT_EQ(ids[2], 2187);  // the stop question
        EXPECT_EQ(ids[3], 2189);  // stopped
        // The first dialog since the call began. With no new dialog, at() throws and the test
        // fails instead of reading past the end.
        EXPECT_EQ(std::vector<int>{209}, std::vector<int>{host.modals().at(modalsBefore).dialogId});
        EXPECT_EQ(host.problems(), std::vector<std::string>{});
    }

    // The order of these members counts. The scoped installation refers to the host, so it must be
    // declared after it; members are destroyed in reverse, so both outlive the running program.
    QTemporaryDir dir;
    std::unique_ptr<qx::sim::testing::UsbRig> rig;
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    sorel::testing::RunningApp run;
    // This pointer and the next two are borrowed from the running program and must not be used
    // after run.stop().
    CMainFrame* frame = nullptr;
    CSorelView* view = nullptr;
    sorel::recording::CStPropertyFrame* settings = nullptr;
};

TEST_F(CommandsGui, SettingsMenuWithTheUnitItemAndALoggersContextMenu) {
    selectOnly(kOmvik);
    QMenuBar* bar = frame->menuBar();
    // The position is fixed by number. The check for the unit item below shows that it is still
    // the menu meant.
    QMenu* menu = qx::ui::popupAt(bar, 3);
    ASSERT_NE(menu, nullptr);
    EXPECT_GE(qx::ui::positionOfCommand(menu, kCmdTemperatureUnit), 0);
    // popup() returns at once, where exec() would block the test. The action's rectangle is
    // relative to the menu bar, so the bar's position is added before the point is mapped from the
    // frame to the screen.
    menu->popup(frame->mapToGlobal(bar->actionGeometry(menu->menuAction()).bottomLeft() + bar->pos()));
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return menu->windowHandle() && menu->windowHandle()->isExposed(); }));
    QApplication::processEvents();
    EXPECT_TRUE(save(menu, "sorel-settings-menu-unit.png"));
    EXPECT_TRUE(saveScreen(frame, menu, "sorel-main-window-settings-menu.png"));
    // An open popup would appear in the next screen picture too.
    menu->close();

    // The logger's context menu, as a right-click on it brings it.
    const int id = ContextMenuFor(1, kOmvik);
    // The unique_ptr deletes the menu at the end of the test, while the frame still lives. A Qt
    // object leaves its parent's child list when destroyed, so it is not deleted twice.
    std::unique_ptr<QMenu> context(qx::ui::createPopupMenu(id, 0, frame->router(), frame));
    ASSERT_NE(context, nullptr);
    QListWidget* list = view->loggerList();
    const QRect item = view->ListItemRect(FindDeviceIndex(kOmvik));
    // Item rectangles are relative to the list's viewport. Mapping from the list widget would be
    // off by its border.
    context->popup(list->viewport()->mapToGlobal(item.center()));
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return context->windowHandle() && context->windowHandle()->isExposed(); }));
    QApplication::processEvents();
    EXPECT_TRUE(save(context.get(), "sorel-logger-context-menu.png"));
    EXPECT_TRUE(saveScreen(frame, context.get(), "sorel-main-window-context-menu.png"));
    // Its download item is live for the selected logger.
    EXPECT_TRUE(frame->router().update(kCmdDownload).enabled());
    context->close();
}

TEST_F(CommandsGui, AClosedSettingsWindowComesBackWithTheDownloadPageCommand) {
    settings->close();
    QApplication::processEvents();
    ASSERT_FALSE(settings->isVisible());
    // Another page is made active while the window is hidden, so the download page found at the
    // end must be the command's own choice.
    settings->SetActivePage(SettingsWindow::kPageWarning);
    EXPECT_TRUE(choose(kCmdDownloadPage));
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->GetActiveIndex(), SettingsWindow::kPageDownload);
}

// Both downloads run in the same window, one after the other. Each starts from the record-start
// page, so the change to the download page is the command's work.
TEST_F(CommandsGui, DownloadThroughThePageOnEachUsbRoad) {
    for (uint32_t serial : {kSorel, kOmvik}) {
        SCOPED_TRACE(serial);
        const size_t boxesBefore = host.messageBoxes().size();
        const size_t modalsBefore = host.modals().size();
        selectOnly(serial);
        settings->SetActivePage(SettingsWindow::kPageRecordStart);
        host.answerModal(sorel::recording::CWarnResult::kDialog, qx::ui::IDOK);
        EXPECT_TRUE(choose(kCmdDownload));
        EXPECT_EQ(settings->GetActiveIndex(), SettingsWindow::kPageDownload);
        const QString folder = dir.path() + (serial == kSorel ? "/vendor-usb" : "/usb-serial");
        const QStringList files = QDir(folder).entryList({"*.hvz"}, QDir::Files);
        ASSERT_EQ(files.size(), 1) << folder.toStdString();
        // The command has returned and the flag is down, so the download ran to its end inside the
        // command and left no lock for the next logger.
        EXPECT_FALSE(IsDownloadInProgress());
        // The page shows the file; the graph command finds it.
        EXPECT_EQ(QFileInfo(settings->DownloadPageText(kDownloadFileName)).fileName(), files[0]);
        EXPECT_TRUE(frame->router().update(kCmdOpenDisplayedFile).enabled());
        // Kept for a person to look at.
        const QString keep = QStringLiteral(SOREL_E2E_DIR "/commands-download");
        QDir().mkpath(keep);
        // QFile::copy does not overwrite, so a copy from an earlier run has to go first.
        QFile::remove(keep + "/" + files[0]);
        QFile::copy(folder + "/" + files[0], keep + "/" + files[0]);
    }
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    // No message box is expected here; one that did appear fails the test with its own text.
    for (const auto& b : host.messageBoxes()) ADD_FAILURE() << b.request.text.toStdString();
}

TEST_F(CommandsGui, RecordStartReceiveAndStopOnTheVendorUsbRoad) { RecordRoundTrip(kSorel); }
TEST_F(CommandsGui, RecordStartReceiveAndStopOnTheUsbSerialRoad) { RecordRoundTrip(kOmvik); }
// One logger after the other in the same window: the second start reaches the
// second logger, not the first one the page last talked to.
TEST_F(CommandsGui, RecordRoundTripsOnBothRoadsInOneWindow) {
    RecordRoundTrip(kSorel);
    RecordRoundTrip(kOmvik);
    EXPECT_FALSE(rig->logger(kSorel).model->recording());
}

TEST_F(CommandsGui, SearchWithTheActivePageLockedAndUnlockedAndTheUnitOnBothRoads) {
    // The search locks whichever page is active, so it is tried with three of them. In each round
    // the list falls to one logger and comes back to two.
    for (int active : {SettingsWindow::kPageDownload, SettingsWindow::kPageRecordStart, SettingsWindow::kPageNetwork}) {
        SCOPED_TRACE(active);
        settings->SetActivePage(active);
        ASSERT_TRUE(rig->unplug(kOmvik));
        EXPECT_TRUE(choose(kCmdSearchUsb));
        EXPECT_EQ(view->ListCount(), 1);
        ASSERT_TRUE(rig->plug(kOmvik));
        EXPECT_TRUE(choose(kCmdSearchUsb));
        EXPECT_EQ(view->ListCount(), 2);
        // Unlocked again: no download flag left, the page's controls back.
        EXPECT_FALSE(IsDownloadInProgress());
        EXPECT_TRUE(settings->isEnabled());
        EXPECT_TRUE(settings->sheet()->downloadPage()->form().isEnabled(sorel::recording::page2::kDownload));
    }
    for (uint32_t serial : {kSorel, kOmvik}) {
        SCOPED_TRACE(serial);
        const size_t boxesBefore = host.messageBoxes().size();
        const size_t modalsBefore = host.modals().size();
        selectOnly(serial);
        host.answerMessageBox(qx::ui::IDOK);
        host.answerModal(CLcdSettings::kDialogId, [](qx::ui::FakeDialog& d) {
            // Index 1 in the group that starts at kCelsius is kFahrenheit, and the logger must
            // report unit 1 afterwards.
            d.chooseRadio(CLcdSettings::kCelsius, 1, CLcdSettings::kFahrenheit);
            d.click(CLcdSettings::kSend);
            d.click(CLcdSettings::kClose);
        });
        EXPECT_TRUE(choose(kCmdTemperatureUnit));
        EXPECT_EQ(rig->logger(serial).model->device().unit(), 1);
    }
    // The list covers the whole test: one box for each logger's unit, and none from the six
    // searches before.
    EXPECT_EQ(BoxIds(host), (std::vector<int>{2054, 2054}));
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
}

TEST_F(CommandsGui, TwoMonitorsFortyPixelsApartAndTheAdjustmentAndTheLogOpen) {
    // Both rows are needed here, so the selection is made by hand; selectOnly would leave just
    // one.
    view->ListClearSelection();
    view->ListSelect(0);
    view->ListSelect(1);
    view->logic().OnListNotify();
    EXPECT_TRUE(choose(kCmdCurrentMonitor));
    // The monitors are children of the frame and are returned in child order, which makes
    // monitors[0] the one opened first.
    const QList<CCurrentMonitor*> monitors = frame->findChildren<CCurrentMonitor*>();
    ASSERT_EQ(monitors.size(), 2);
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return monitors[0]->isVisible() && monitors[1]->isVisible(); }));
    // Each from its own place: the first by 40, the second by 80.
    EXPECT_EQ(monitors[1]->pos() - monitors[0]->pos(), QPoint(40, 40));
    EXPECT_TRUE(IsDevicePollingEnabled());  // the monitors read beside the poll
    for (CCurrentMonitor* m : monitors) m->close();

    selectOnly(kOmvik);
    int adjustments = 0;
    // This function runs while the dialog is open, so it sees the polling state the command has
    // set. The counter would reach 2 if the key combination got through.
    host.answerModal(CCalibrateDlg::kDialogId, [&](qx::ui::FakeDialog& d) {
        ++adjustments;
        EXPECT_FALSE(IsDevicePollingEnabled());
        // The hidden combination while the dialog is open opens no second one.
        view->logic().OnKeyState(true, true, true, true);
        d.endDialog(1);
    });
    EXPECT_TRUE(choose(kCmdAdjustment));
    EXPECT_EQ(adjustments, 1);
    EXPECT_TRUE(IsDevicePollingEnabled());
    host.answerModal(CErrorLog::kDialogId, [](qx::ui::FakeDialog& d) { d.endDialog(2); });
    EXPECT_TRUE(choose(kCmdOperationLog));
    std::vector<int> ids;
    for (const auto& m : host.modals()) ids.push_back(m.dialogId);
    // The adjustment dialog and the log, in that order. The monitors are not modal, so they leave
    // no entry.
    EXPECT_EQ(ids, (std::vector<int>{142, 240}));
    for (const auto& b : host.messageBoxes()) ADD_FAILURE() << b.request.text.toStdString();
}

}  // namespace
