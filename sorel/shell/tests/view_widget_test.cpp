// The main view's Qt face, offscreen, in the running program with simulated
// loggers on both roads: list, keys, drag end, the unit menu item, the list
// style commands and the connection label's colour.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <gtest/gtest.h>

#include "platform/ui/command.h"
#include "platform/ui/menus.h"
#include "platform/ui/messages.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"
#include "sorel/shell/tests/running_app.h"
#include "sorel/shell/ui/main_frame.h"
#include "sorel/shell/ui/sorel_view.h"

namespace {

using qx::sim::Transport;

constexpr uint32_t kUnitLogger = 0x30120211;       // model 9, top digit 3: the unit can change
constexpr uint32_t kOmvik = (30u << 17) | 0x0322;  // top digit 0

TEST(ViewWidget, ListKeysDragMenuAndStyles) {
    qx::sim::testing::UsbRig rig({{kUnitLogger, 0x0901, Transport::VendorUsb, "一号機", {}},
                                  {kOmvik, 0x1E02, Transport::UsbSerial, "二号機", {}}});
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    sorel::testing::RunningApp run;
    ASSERT_TRUE(run.start());
    CMainFrame* frame = run.frame();
    CSorelView* view = frame->view();
    QListWidget* list = view->loggerList();
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return list->count() == 2; }, 20000));
    EXPECT_TRUE(host.messageBoxes().empty());
    EXPECT_EQ(list->item(0)->text(), "一号機");
    EXPECT_TRUE(view->logic().pollTimerRunning());

    // Keys select the row and show its details.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(list, &down);
    EXPECT_TRUE(list->item(1)->isSelected());
    EXPECT_FALSE(list->item(0)->isSelected());
    auto serialRow = [&] {
        for (int r = 0; r < view->PropCount(); ++r)
            if (view->PropLabel(r) == LoadResString(2114)) return view->PropValue(r);
        return QString();
    };
    EXPECT_EQ(serialRow(), QString::fromStdString(FormatSerialHex(kOmvik)));
    QMenu* settings = qx::ui::popupAt(frame->menuBar(), 3);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(qx::ui::positionOfCommand(settings, 32793), -1);

    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(list, &home);
    EXPECT_EQ(serialRow(), QString::fromStdString(FormatSerialHex(kUnitLogger)));
    EXPECT_EQ(qx::ui::positionOfCommand(settings, 32793), 2) << "before the time settings item";
    EXPECT_EQ(qx::ui::itemCount(settings), 9);

    // A drag of the first logger ending on the second.
    const QPoint target = list->visualItemRect(list->item(1)).center();
    qx::ui::postMessage(view, g_msgEndOfDragZelList, 0, intptr_t(target.x() & 0xFFFF) | (intptr_t(target.y()) << 16));
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return list->item(0)->text() == "二号機"; }));
    {
        std::lock_guard lock(DeviceListMutex());
        ASSERT_EQ(g_deviceList.size(), 2u);
        EXPECT_EQ(g_deviceList[0].serial, kOmvik);
        EXPECT_EQ(g_deviceList[1].serial, kUnitLogger);
    }

    // The list styles through their commands and check marks.
    const qx::ui::CommandRouter& router = frame->router();
    router.execute(32786);
    EXPECT_EQ(view->listStyle(), 0);
    EXPECT_EQ(list->viewMode(), QListView::IconMode);
    EXPECT_TRUE(router.update(32786).checked());
    EXPECT_FALSE(router.update(32787).checked());
    router.execute(32790);
    EXPECT_EQ(view->listStyle(), 3);
    EXPECT_EQ(list->viewMode(), QListView::ListMode);

    // The connection label in its own colour.
    auto* label = view->form().control<QLabel>(1699);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 106, 255));
    run.stop();
}

// The device commands of the view run from the frame's router; the restore
// gives the connection controls their states back.
TEST(ViewWidget, DeviceCommandsRunFromTheMenu) {
    qx::sim::testing::UsbRig rig({{kOmvik, 0x1E02, Transport::UsbSerial, "二号機", {}}});
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    sorel::testing::RunningApp run;
    ASSERT_TRUE(run.start());
    CMainFrame* frame = run.frame();
    CSorelView* view = frame->view();
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return view->loggerList()->count() == 1; }, 20000));
    const qx::ui::CommandRouter& router = frame->router();
    for (int id : {32840, 40004}) EXPECT_TRUE(router.update(id).enabled()) << id;
    const bool usbEnabled = view->IsControlEnabled(1696);
    host.answerMessageBox(qx::ui::IDNO);
    host.answerMessageBox(qx::ui::IDNO);
    host.answerMessageBox(qx::ui::IDNO);
    router.execute(32831);
    router.execute(32840);
    router.execute(40004);
    ASSERT_EQ(host.messageBoxes().size(), 3u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 108);
    EXPECT_EQ(host.messageBoxes()[1].request.textId, 2326);
    EXPECT_EQ(host.messageBoxes()[2].request.textId, 2328);
    EXPECT_EQ(view->IsControlEnabled(1696), usbEnabled);
    run.stop();
}

// The Debug menu's power-saving command reaches its dialog's procedure, which
// refuses a logger that is not of the second revision.
TEST(ViewWidget, DebugPowerSavingRunsFromTheMenu) {
    qx::sim::testing::UsbRig rig({{kOmvik, 0x1E02, Transport::UsbSerial, "二号機", {}}});
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    sorel::testing::RunningApp run;
    ASSERT_TRUE(run.start());
    CMainFrame* frame = run.frame();
    CSorelView* view = frame->view();
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return view->loggerList()->count() == 1; }, 20000));
    host.answerMessageBox(qx::ui::IDOK);
    frame->router().execute(32869);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2700);
    run.stop();
}

}  // namespace
