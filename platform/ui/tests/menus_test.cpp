/*
 * Drives a menu bar, a context menu, a toolbar and a shortcut through a CommandRouter. Handlers
 * are registered by number on CommandTargets, the router is given those targets, and the controls
 * are built with the router. An update pass then settles whether a command is enabled or checked,
 * and triggering it runs the handler. For the menu bar and the toolbar the tests start that pass
 * by emitting Qt's own signals; the context menu is really opened and runs its own event loop.
 */
#include "platform/ui/menus.h"
#include "platform/ui/host.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <string>

using namespace qx::ui;

namespace {
// Members are destroyed in reverse order, so the bar goes before the router it was built with, and
// the router before the targets whose addresses it holds. Keep the targets declared first.
struct Frame {
    CommandTarget view, frame, app;
    CommandRouter router;
    QMenuBar bar;
    std::string log;
    Frame() {
        router.setTargets({&view, &frame, &app});
        // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed fill is only
        // recorded and the test body still runs.
        EXPECT_TRUE(fillMenuBar(&bar, 9001, router));
    }
};
}  // namespace

TEST(MenuBar, BuiltFromTheLibraryAndEditedByPosition) {
    Frame f;
    // An unknown menu number is refused and leaves the bar as it was: the six popups of 9001 are
    // still there.
    EXPECT_FALSE(fillMenuBar(&f.bar, 4711, f.router));
    ASSERT_EQ(topLevelCount(&f.bar), 6);
    EXPECT_EQ(popupAt(&f.bar, 5)->title(), QStringLiteral("デバッグ(&D)"));
    // Without the debug marker the last popup goes; Help is last then.
    EXPECT_TRUE(removeTopLevel(&f.bar, topLevelCount(&f.bar) - 1));
    EXPECT_EQ(topLevelCount(&f.bar), 5);
    EXPECT_EQ(popupAt(&f.bar, 4)->title(), QStringLiteral("ヘルプ(&H)"));
    EXPECT_FALSE(removeTopLevel(&f.bar, 5));
    EXPECT_EQ(findCommand(&f.bar, 32866), nullptr);

    // The settings popup: insert before 32848, then remove by position.
    QMenu* settings = popupAt(&f.bar, 3);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(itemCount(settings), 3);
    EXPECT_EQ(positionOfCommand(settings, 32848), 1);
    EXPECT_EQ(positionOfCommand(settings, 32780), -1);  // in a submenu, not this popup
    // The two searches differ in depth: findCommand goes down into submenus, while
    // positionOfCommand looks only at the popup's own items.
    EXPECT_NE(findCommand(settings, 32780), nullptr);
    // The new item takes position 1 from 32848, which moves to 2. With the unknown anchor 12345
    // nothing is inserted, so the count goes from 3 to 4 and not to 5.
    EXPECT_TRUE(insertCommandBefore(settings, 32848, 32793, QStringLiteral("温度単位変更..."), f.router));
    EXPECT_FALSE(insertCommandBefore(settings, 12345, 32793, QStringLiteral("x"), f.router));
    EXPECT_EQ(itemCount(settings), 4);
    EXPECT_EQ(positionOfCommand(settings, 32793), 1);
    EXPECT_EQ(positionOfCommand(settings, 32848), 2);
    EXPECT_EQ(findCommand(settings, 32780)->text(), QStringLiteral("アプリケーションの設定\tCtrl+A"));
    EXPECT_TRUE(removeItemAt(settings, 1));
    EXPECT_EQ(positionOfCommand(settings, 32793), -1);
    EXPECT_FALSE(removeItemAt(settings, 9));
    // Separators are items.
    EXPECT_EQ(itemCount(popupAt(&f.bar, 2)), 5);
}

TEST(MenuBar, ItemsRouteAndUpdateWhenTheirPopupOpens) {
    Frame f;
    bool downloading = true;
    f.view.onCommand(32820, [&] { f.log += "monitor "; });
    f.frame.onCommand(32840, [&] { f.log += "alarm "; });
    f.frame.onCommand(40004, [&] { f.log += "reset "; });
    f.app.onCommand(57665, [&] { f.log += "exit "; });
    // This handler only ever disables. Once downloading is false it does nothing, so the update
    // pass itself has to bring the greyed item back.
    f.app.onUpdate(57665, [&](CommandState& s) {
        if (downloading) s.enable(false);
    });
    f.view.onCommand(32787, [] {});
    f.view.onUpdate(32787, [](CommandState& s) { s.setCheck(true); });

    QMenu* file = popupAt(&f.bar, 0);
    QMenu* comm = popupAt(&f.bar, 2);
    QMenu* view = popupAt(&f.bar, 1);
    // The program greys an item that has a handler and no update handler: it stays greyed.
    EXPECT_TRUE(enableCommand(&f.bar, 40004, false));
    EXPECT_FALSE(enableCommand(&f.bar, 11111, false));
    emit comm->aboutToShow();
    EXPECT_TRUE(findCommand(comm, 32820)->isEnabled());
    EXPECT_TRUE(findCommand(comm, 32840)->isEnabled());
    EXPECT_FALSE(findCommand(comm, 40004)->isEnabled());
    EXPECT_FALSE(findCommand(comm, 32792)->isEnabled());  // nobody handles it
    emit file->aboutToShow();
    EXPECT_FALSE(findCommand(file, 57665)->isEnabled());
    downloading = false;
    emit file->aboutToShow();
    EXPECT_TRUE(findCommand(file, 57665)->isEnabled());
    emit view->aboutToShow();
    EXPECT_TRUE(findCommand(view, 32787)->isChecked());
    // No target handles 32786, so opening the popup greys it, while its neighbour 32787 has a
    // handler and gets its check mark.
    EXPECT_FALSE(findCommand(view, 32786)->isEnabled());

    findCommand(comm, 32820)->trigger();
    findCommand(file, 57665)->trigger();
    // Only the two triggered commands are logged. Opening the popups ran no command handler, and
    // the triggers reached different targets: the view for 32820, the app for 57665.
    EXPECT_EQ(f.log, "monitor exit ");
}

TEST(MenuBar, ContextMenuRunsTheChosenCommand) {
    CommandTarget frame;
    CommandRouter router;
    router.setTargets({&frame});
    std::string log;
    frame.onCommand(32771, [&] { log += "graph "; });
    frame.onCommand(32796, [&] { log += "download "; });
    EXPECT_EQ(createPopupMenu(9002, 1, router), nullptr);
    EXPECT_EQ(createPopupMenu(4711, 0, router), nullptr);
    // The caller owns the returned popup. An index or menu number that does not exist gives null,
    // as the two checks above show.
    std::unique_ptr<QMenu> menu(createPopupMenu(9002, 0, router));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(itemCount(menu.get()), 4);
    // trackPopupMenu does not return until the menu closes, so the user's actions must be queued
    // beforehand. The zero timer fires in the menu's own event loop, with the popup already open.
    QTimer::singleShot(0, [&] {
        // 32797 has no handler: greyed when the menu opened.
        EXPECT_FALSE(findCommand(menu.get(), 32797)->isEnabled());
        // The user moves to the item and presses Return.
        menu->setActiveAction(findCommand(menu.get(), 32771));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu.get(), &enter);
    });
    EXPECT_EQ(trackPopupMenu(menu.get(), QPoint(100, 100)), 32771);
    QTimer::singleShot(0, [&] { menu->close(); });
    // Closing the menu without a choice returns 0 and runs no handler, so the log still holds the
    // single "graph " of the first round.
    EXPECT_EQ(trackPopupMenu(menu.get(), QPoint(100, 100)), 0);
    EXPECT_EQ(log, "graph ");
}

TEST(CommandToolBarTest, ButtonsRouteAndUpdateWhenIdle) {
    CommandTarget frame;
    CommandRouter router;
    router.setTargets({&frame});
    bool enabled = false;
    int graphs = 0;
    frame.onCommand(32771, [&] { ++graphs; });
    // The flag is captured by reference, so a change made later by the test shows at the next idle
    // pass.
    frame.onUpdate(32771, [&](CommandState& s) { s.enable(enabled); });
    frame.onCommand(32790, [] {});
    frame.onUpdate(32790, [](CommandState& s) { s.setCheck(true); });
    // The text for 32820 has two lines; the tooltip is the part after the line break.
    setTextLookup([](int id) { return id == 32820 ? QStringLiteral("現在値モニタ\nモニタ") : QString(); });
    QMainWindow win;
    auto* bar = new CommandToolBar(router, &win);
    win.addToolBar(bar);
    bar->setIconSize(QSize(32, 32));
    const QPixmap image = maskedPixmap(QStringLiteral(":/bitmaps/9001.xpm"));
    ASSERT_FALSE(image.isNull());
    EXPECT_FALSE(image.mask().isNull());
    EXPECT_TRUE(maskedPixmap(QStringLiteral(":/bitmaps/missing.png")).isNull());
    QAction* graph = bar->addCommand(32771, QIcon(image), QStringLiteral("グラフ"));
    bar->addSeparator();
    QAction* style = bar->addCommand(32790, QIcon(image));
    QAction* monitor = bar->addCommand(32820, QIcon(image));
    // The size is set after the buttons were added and must reach those already on the bar.
    bar->setButtonSize(QSize(42, 38));
    EXPECT_EQ(bar->widgetForAction(graph)->size(), QSize(42, 38));
    EXPECT_EQ(monitor->toolTip(), QStringLiteral("モニタ"));
    win.show();
    QApplication::processEvents();
    // The event loop going idle brings the buttons up to date.
    auto idle = [] { emit QAbstractEventDispatcher::instance()->aboutToBlock(); };
    idle();
    EXPECT_FALSE(graph->isEnabled());
    EXPECT_TRUE(style->isChecked());
    EXPECT_FALSE(monitor->isEnabled());  // no handler
    enabled = true;
    idle();
    EXPECT_TRUE(graph->isEnabled());
    // The button is clicked, not the action, to cover the path from the widget. QToolButton
    // ignores click() while disabled, so the idle pass above has to come first.
    qobject_cast<QToolButton*>(bar->widgetForAction(graph))->click();
    EXPECT_EQ(graphs, 1);
    // The lookup was set by a free function and not on the bar, so it is cleared here to keep it
    // out of later tests.
    setTextLookup({});
}

TEST(Shortcuts, GiveTheirCommandUnlessDisabled) {
    CommandTarget frame;
    CommandRouter router;
    router.setTargets({&frame});
    bool downloading = true;
    int helpMode = 0;
    frame.onCommand(57669, [&] { ++helpMode; });
    frame.onUpdate(57669, [&](CommandState& s) { s.enable(!downloading); });
    QMainWindow win;
    QShortcut* s = bindShortcut(&win, QKeySequence(Qt::SHIFT | Qt::Key_F1), 57669, router);
    EXPECT_EQ(s->key(), QKeySequence(Qt::SHIFT | Qt::Key_F1));
    // No idle pass or menu runs between the two activations, so the update handler has to be asked
    // at the moment of activation: the first is dropped while downloading, the second counts.
    emit s->activated();
    EXPECT_EQ(helpMode, 0);
    downloading = false;
    emit s->activated();
    EXPECT_EQ(helpMode, 1);
}
