/*
 * Starts the whole application inside the test and checks its main window: menus, toolbar, status
 * bar, closing, saved position, help and the view's logger list. RunningApp starts and stops the
 * program, while the fixture's scripted host answers message boxes and help requests and records
 * them. Commands go through the frame's router, and posted work is served by pumping events. The
 * download flag, the device list and the profile are shared with the application, so tests set
 * them at fixed points around the start and clear the first two afterwards.
 */
#include "sorel/shell/ui/main_frame.h"

#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <gtest/gtest.h>

#include <future>

#include "platform/sync/sync.h"
#include "platform/ui/context_help.h"
#include "platform/ui/help.h"
#include "platform/ui/menus.h"
#include "platform/ui/presence.h"
#include "platform/ui/resources.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/app_state.h"
#include "sorel/core/controls/controls.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/profile.h"
#include "sorel/core/targets.h"
#include "sorel/shell/frame_logic.h"
#include "sorel/shell/tests/running_app.h"

using namespace qx::ui;
using namespace sorel::shell;
using sorel::testing::pumpUntil;
using sorel::testing::RunningApp;

namespace {

// Runs f on another thread while this one keeps serving the window.
template <class F>
auto whileServing(F f) {
    // launch::async forces a real second thread, and the zero wait only polls. Calling get() at
    // once would block this thread, and a call from f that needs the window to answer could then
    // never finish. If pumping gives up first, the EXPECT fails and get() still waits for f.
    auto result = std::async(std::launch::async, f);
    EXPECT_TRUE(pumpUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
}

// RunningApp is a local of the test bodies, so the application is gone before TearDown runs and
// before the host is destroyed.
class MainFrame : public ::testing::Test {
protected:
    void TearDown() override { SetDownloadInProgress(false); }
    ScriptedHost host;
    ScopedHost scoped{host};
};

TEST_F(MainFrame, StartsWithTheLibrarysMenusToolbarAndStatusBarAndExitsCleanly) {
    RunningApp run;
    ASSERT_TRUE(run.start());
    CMainFrame* frame = run.frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->windowTitle(), FrameTitle());
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize());  // fixed size

    // The menu bar: the library's popups, without the Debug popup.
    const auto menu = loadMenu(kMainMenuId);
    ASSERT_TRUE(menu);
    QStringList expected;
    for (const MenuItem& p : menu->items) expected << p.text;
    expected.removeLast();  // no debug marker beside this test program
    EXPECT_EQ(run.menuTitles(), expected);
    EXPECT_EQ(run.menuTitles().first(), QStringLiteral("ファイル(&F)"));

    // The toolbar's buttons in order, with their images, 42 x 38.
    std::vector<int> buttons;
    int separators = 0;
    for (QAction* a : frame->toolBar()->actions()) {
        if (a->isSeparator()) {
            // kToolbarButtons marks a separator with 0, so the same mark is recorded here to let
            // one comparison cover buttons, gaps and their order.
            buttons.push_back(0);
            ++separators;
            continue;
        }
        buttons.push_back(commandOf(a));
        EXPECT_FALSE(a->icon().isNull()) << commandOf(a);
        if (auto* w = frame->toolBar()->widgetForAction(a)) {
            EXPECT_EQ(w->size(), kToolbarButtonSize);
        }
    }
    EXPECT_EQ(buttons, std::vector<int>(kToolbarButtons.begin(), kToolbarButtons.end()));
    EXPECT_EQ(separators, 4);
    EXPECT_EQ(frame->toolBar()->actions()[0]->toolTip(), QStringLiteral("グラフを開く"));

    // The status bar: the text pane and three indicators.
    for (int id : kStatusPanes)
        EXPECT_NE(frame->GetStatusBar()->findChild<QLabel*>(QStringLiteral("c%1").arg(id)), nullptr) << id;
    EXPECT_GT(frame->GetStatusBarHeight(), 0);

    // The core services find the frame and its view.
    EXPECT_EQ(GetMainWindow(), frame);
    // GetMainView gives the view as a MainViewServices pointer, so the view is cast to that type
    // before the two are compared.
    EXPECT_EQ(GetMainView(), static_cast<MainViewServices*>(frame->view()));

    // Another program finds the window by its class and brings it forward.
    EXPECT_EQ(frame->windowClassName(), QStringLiteral("Sorel_Module"));
    // Both calls run on a second thread to stand in for another program, while this thread keeps
    // the window responsive.
    EXPECT_TRUE(whileServing([] { return windowExists(QStringLiteral("Sorel_Module")); }));
    EXPECT_TRUE(whileServing([] { return bringToFront(QStringLiteral("Sorel_Module")); }));

    // Exit closes the window; afterwards nothing is left running.
    EXPECT_TRUE(frame->router().execute(CSorelApp::kIdAppExit));
    EXPECT_FALSE(frame->isVisible());
    run.stop();
    EXPECT_FALSE(windowExists(QStringLiteral("Sorel_Module")));
    // The lock can be taken only if the stopped application has released it; one still held would
    // keep the program from being started again.
    qx::sync::InstanceLock lock("Corvane_Sorel_InitInstance");
    EXPECT_TRUE(lock.tryAcquire());
    // Covers the whole run: neither start nor exit may ask the user anything.
    EXPECT_TRUE(host.messageBoxes().empty());
}

TEST_F(MainFrame, RefusesToCloseWhileADownloadRunsAndSavesWhereItWasClosed) {
    RunningApp run;
    ASSERT_TRUE(run.start());
    CMainFrame* frame = run.frame();
    SetDownloadInProgress(true);
    // The answer is queued before close(), because the box is shown and answered inside that call.
    host.answerMessageBox(IDOK);
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2091);
    EXPECT_EQ(host.messageBoxes()[0].request.flags, MB_ICONINFORMATION);
    // Exit is greyed meanwhile.
    EXPECT_FALSE(frame->router().update(CSorelApp::kIdAppExit).enabled());

    SetDownloadInProgress(false);
    EXPECT_TRUE(frame->router().update(CSorelApp::kIdAppExit).enabled());
    frame->move(40, 50);
    // Lets the move take effect before the geometry is read.
    QApplication::processEvents();
    // Worked out before closing, from the outer frame and the full screen size, the values the
    // saved position must agree with.
    const QPoint expected = FramePositionToSave(frame->frameGeometry(), frame->screen()->geometry().size());
    EXPECT_TRUE(frame->close());
    int x = 0, y = 0;
    ProfileFramePos('r', x, y);
    EXPECT_EQ(QPoint(x, y), expected);
    // The default is an empty string, so a non-empty result proves that closing also stored the
    // toolbar state.
    EXPECT_FALSE(ProfileGetString(QStringLiteral("ToolBar"), QStringLiteral("State"), QString()).isEmpty());
}

TEST_F(MainFrame, OpensAtTheSavedPositionKeptOnTheScreen) {
    struct Case {
        QPoint saved, shown;
    };
    const Case cases[] = {{QPoint(100, 60), QPoint(100, 60)}, {QPoint(-5, 40), QPoint(16, 40)},
                          {QPoint(30000, 30000), QPoint(16, 16)}};
    for (const Case& c : cases) {
        RunningApp run;  // its resource library names the profile
        // The position must be saved after RunningApp is constructed and before start(), which
        // places the window from it.
        SaveFramePosition(c.saved);
        ASSERT_TRUE(run.start());
        EXPECT_EQ(run.frame()->frameGeometry().topLeft(), c.shown) << c.saved.x() << "," << c.saved.y();
    }
}

TEST_F(MainFrame, HelpRequestsOpenTheirTopics) {
    RunningApp run;
    ASSERT_TRUE(run.start());
    CMainFrame* frame = run.frame();
    struct Case {
        uint32_t context;
        uint32_t map;
    };
    // Resource 333 has no topic. The request must still open the help file, with map number 0.
    const Case cases[] = {{kHelpResource + 94, 6574100}, {kHelpResource + 333, 0}, {kHelpCommand + 32820, 1372180}};
    for (const Case& c : cases) {
        host.answerOpen(true);
        ASSERT_TRUE(requestHelp(c.context));
        // Fatal, because back() on an empty list is undefined.
        ASSERT_FALSE(host.opens().empty());
        EXPECT_EQ(host.opens().back().kind, ScriptedHost::OpenKind::Help);
        EXPECT_EQ(host.opens().back().mapNumber, c.map) << std::hex << c.context;
        EXPECT_TRUE(host.opens().back().target.endsWith(QStringLiteral("/Sorel.chm")));
    }
    // Help (57667) opens the first topic.
    host.answerOpen(true);
    EXPECT_TRUE(frame->router().execute(kIdHelpFinder));
    EXPECT_EQ(host.opens().back().mapNumber, 0u);
    // A help file that cannot be shown says so.
    host.answerOpen(false);
    // Two answers are needed: the failed open first, then the message box that reports it.
    host.answerMessageBox(IDOK);
    requestHelp(kHelpCommand + 32771);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2270);

    // Shift+F1 does nothing while a download runs.
    SetDownloadInProgress(true);
    // The command counts as executed although the mode stays off, so the result alone does not
    // tell whether help mode began.
    EXPECT_TRUE(frame->router().execute(kIdContextHelp));
    EXPECT_FALSE(inContextHelpMode());
    SetDownloadInProgress(false);
    EXPECT_TRUE(frame->router().execute(kIdContextHelp));
    EXPECT_TRUE(inContextHelpMode());
    // The mode would otherwise still be on when the application is torn down.
    leaveContextHelpMode();
}

TEST_F(MainFrame, TheViewAnswersForItsLoggerList) {
    RunningApp run;
    ASSERT_TRUE(run.start());
    CSorelView* view = run.frame()->view();
    QListWidget* list = view->loggerList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GetSorelView(), view);
    EXPECT_EQ(GetLoggerListControl(), list);
    EXPECT_NE(view->propertyList(), nullptr);
    EXPECT_EQ(view->listStyle(), 1);

    // The messages of texts 2634-2636 are registered, each its own number.
    EXPECT_GT(g_msgEndOfDragZelList, 0);
    // Compared pairwise with the next check, since equal numbers would send one message to the
    // other's handler. Registering the same text again must give the same number.
    EXPECT_NE(g_msgEndOfDragZelList, g_msgMoveDragZelList);
    EXPECT_NE(g_msgMoveDragZelList, g_msgRedrawZelProperty);
    EXPECT_EQ(g_msgRedrawZelProperty, registerMessage(QStringLiteral("QxRecSorel_RedrawZelProperty")));
    EXPECT_EQ(view->startupEvent().name(), "WinCtrlSOREL");
    EXPECT_EQ(view->enumerationEvent().name(), "QxVelkxUCom_APL");

    std::vector<uintptr_t> redrawn;
    view->messages().on(g_msgRedrawZelProperty, [&](uintptr_t w, intptr_t) { redrawn.push_back(w); });

    // Three loggers, the second and third selected in the list.
    g_deviceList.assign(3, DeviceEntry{});
    for (int i = 0; i < 3; ++i) list->addItem(QStringLiteral("logger %1").arg(i));
    list->item(1)->setSelected(true);
    list->item(2)->setSelected(true);
    EXPECT_EQ(view->LoggerListItemCount(), 3);
    int first = -1;
    // Returns how many loggers are selected, sets first to the lowest selected index and copies
    // the selection into the entries' flags. Rows 1 and 2 are selected, so it returns 2 with first
    // = 1.
    EXPECT_EQ(view->SyncDeviceSelection(first, true), 2);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(g_deviceList[0].selected, 0);
    EXPECT_EQ(g_deviceList[2].selected, 1);
    list->clearSelection();
    EXPECT_EQ(view->SyncDeviceSelection(first, true), 0);  // several listed: none chosen for the user
    // With nothing selected, first is 4, which is no index in a list of three. Callers must test
    // the returned count before using it.
    EXPECT_EQ(first, 4);

    // The only listed logger is selected for the user, and redrawn.
    g_deviceList.assign(1, DeviceEntry{});
    list->clear();
    list->addItem(QStringLiteral("logger"));
    // With false, the single logger is left unselected and the count is 0; the same call with true
    // selects it.
    EXPECT_EQ(view->SyncDeviceSelection(first, false), 0);
    EXPECT_EQ(view->SyncDeviceSelection(first, true), 1);
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(list->item(0)->isSelected());
    EXPECT_EQ(g_deviceList[0].selected, 1);
    // The redraw message may arrive only through the event loop, so events are pumped until the
    // handler has seen it. Its first parameter is 0, the row that was selected.
    EXPECT_TRUE(pumpUntil([&] { return !redrawn.empty(); }));
    EXPECT_EQ(redrawn, std::vector<uintptr_t>{0});

    // The connection method as the radio buttons show it.
    EXPECT_FALSE(view->IsBluetoothRadioChecked());
    EXPECT_TRUE(IsUsbMode());
    // Checking the radio button on the form must change the shared connection mode too, not just
    // the display.
    view->form().setChecked(CSorelView::kBluetoothRadio, true);
    EXPECT_TRUE(view->IsBluetoothRadioChecked());
    EXPECT_TRUE(IsBluetoothMode());
    // The list is global and would carry this logger into later tests.
    g_deviceList.clear();
}

TEST_F(MainFrame, TheViewOpensTheSharedEventsWithoutChangingThem) {
    qx::sync::NamedEvent startup("WinCtrlSOREL");
    // Set before start(), so the view finds an event that already exists and is signalled. Opening
    // it by name must neither reset it nor set the enumeration event.
    startup.set();  // as the tray program does before it starts the program
    RunningApp run;
    ASSERT_TRUE(run.start());
    EXPECT_TRUE(run.frame()->view()->startupEvent().isSet());
    EXPECT_FALSE(run.frame()->view()->enumerationEvent().isSet());
}

}  // namespace
