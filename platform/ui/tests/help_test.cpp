/*
 * Checks which help number is requested when the user presses F1 or clicks in context help mode,
 * and when no request is made at all. Simulated keys and clicks go to real Qt widgets, and a
 * Requests object records what reaches the process-wide request handler. The expected numbers add
 * a base to the command or dialog number: kHelpCommand for toolbar buttons and menu items,
 * kHelpResource for forms.
 */
#include "platform/ui/context_help.h"
#include "platform/ui/form.h"
#include "platform/ui/help.h"
#include "platform/ui/menus.h"
#include "platform/ui/scripted_host.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <vector>

using namespace qx::ui;

namespace {

// The handler holds a pointer to this object, so the destructor unregisters it; otherwise a later
// request would write into a vector that no longer exists.
struct Requests {
    std::vector<uint32_t> seen;
    Requests() {
        setHelpRequestHandler([this](uint32_t c) { seen.push_back(c); });
    }
    ~Requests() { setHelpRequestHandler({}); }
};

struct Page : DialogProcedure {
    explicit Page(int id, bool own = false) : DialogProcedure(id), ownHelp(own) {}
    bool ownHelp;
    int helped = 0;
    // Returning true means the procedure has shown its own help and stops the general request;
    // false lets the request go out with the dialog's number.
    bool onHelp(DialogContext&) override {
        ++helped;
        return ownHelp;
    }
};

void press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &e);
}

void click(QWidget* w) {
    const QPointF local(2, 2);
    const QPointF global = w->mapToGlobal(local);
    // Both halves of the click go straight to the given widget, at a point just inside its corner,
    // wherever the real pointer is.
    QMouseEvent down(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &up);
}

}  // namespace

TEST(HelpRequests, F1OnAFormAndOnAProcedureWithItsOwnHelp) {
    Requests r;
    Page download(9001);
    Form form(9001, &download);
    press(form.control(1135), Qt::Key_F1);
    Page recordStart(9002, true);  // shows its own help, so no request
    Form page(9002, &recordStart);
    press(page.control(1515), Qt::Key_F1);
    // One entry only: the F1 on the second form was answered by its procedure, as the helped count
    // confirms.
    EXPECT_EQ(r.seen, std::vector<uint32_t>{kHelpResource + 9001});
    EXPECT_EQ(recordStart.helped, 1);
    // The headless dialog asks the same way.
    FakeDialog fake(download);
    fake.pressF1();
    EXPECT_EQ(r.seen.back(), kHelpResource + 9001);
    setHelpRequestHandler({});
    EXPECT_FALSE(requestHelp(1));
}

TEST(HelpRequests, ContextHelpModeAnswersTheNextClick) {
    Requests r;
    CommandTarget frame;
    CommandRouter router;
    router.setTargets({&frame});
    int graphs = 0;
    frame.onCommand(32771, [&] { ++graphs; });
    QMainWindow win;
    auto* bar = new CommandToolBar(router, &win);
    win.addToolBar(bar);
    QAction* graph = bar->addCommand(32771, QIcon());
    Page proc(9001);
    auto* form = new Form(9001, &proc);
    win.setCentralWidget(form);
    win.show();
    QApplication::processEvents();

    // The number passed in is the fallback for a click that hits nothing with help of its own, as
    // the click on the bare toolbar shows further down.
    enterContextHelpMode(kHelpResource + 128);
    EXPECT_TRUE(inContextHelpMode());
    click(bar->widgetForAction(graph));
    EXPECT_FALSE(inContextHelpMode());
    EXPECT_EQ(graphs, 0);  // the click asked for help instead of running the command
    enterContextHelpMode(kHelpResource + 128);
    click(form->control(1135));
    enterContextHelpMode(kHelpResource + 128);
    click(win.menuBar());  // menus still open in the mode
    EXPECT_TRUE(inContextHelpMode());
    click(bar);
    enterContextHelpMode(kHelpResource + 128);
    press(form->control(1135), Qt::Key_Escape);
    EXPECT_FALSE(inContextHelpMode());
    // Three requests from four rounds, because Escape leaves the mode without asking for anything.
    EXPECT_EQ(r.seen, (std::vector<uint32_t>{kHelpCommand + 32771, kHelpResource + 9001, kHelpResource + 128}));
    click(bar->widgetForAction(graph));
    EXPECT_EQ(graphs, 1);
}

TEST(HelpRequests, F1OnAHighlightedMenuCommand) {
    Requests r;
    CommandTarget frame;
    CommandRouter router;
    router.setTargets({&frame});
    frame.onCommand(32796, [] {});
    std::unique_ptr<QMenu> menu(createPopupMenu(9002, 0, router));
    ASSERT_NE(menu, nullptr);
    // Queued beforehand because trackPopupMenu returns only once the menu has closed; the timer
    // fires inside the menu's own loop.
    QTimer::singleShot(0, [&] {
        menu->setActiveAction(findCommand(menu.get(), 32796));
        press(menu.get(), Qt::Key_F1);
    });
    // 0 means that no command was chosen: F1 closes the menu and asks for help on the highlighted
    // item instead of running it.
    EXPECT_EQ(trackPopupMenu(menu.get(), QPoint(50, 50)), 0);
    EXPECT_EQ(r.seen, std::vector<uint32_t>{kHelpCommand + 32796});
}
