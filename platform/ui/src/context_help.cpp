/*
 * Answers "what is this?" for whatever the user points at. While the mode is on, a filter on the
 * whole application turns the next click, or the release on a menu item, into a help request;
 * Escape ends the mode without one. A second filter, installed menu by menu, answers F1 on the
 * highlighted item and needs no mode. Commands and forms have their own context ranges, and the
 * context given on entry is used when a widget leads to neither.
 */
#include "platform/ui/context_help.h"

#include "platform/ui/form.h"
#include "platform/ui/help.h"
#include "platform/ui/menus.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolButton>

namespace qx::ui {

namespace {

// An open submenu is a popup of its own, so closing goes on until Qt reports no active popup.
void closePopups() {
    while (QWidget* p = QApplication::activePopupWidget()) p->close();
}

// The help context of a widget that is not a menu: its button's command, or
// the form it belongs to.
uint32_t contextOf(QWidget* w, uint32_t fallback) {
    // A command id of 0 counts as none, and the search goes on to the innermost enclosing form.
    if (auto* b = qobject_cast<QToolButton*>(w))
        if (const int id = commandOf(b->defaultAction())) return kHelpCommand + uint32_t(id);
    for (QWidget* p = w; p; p = p->parentWidget())
        if (auto* f = dynamic_cast<Form*>(p)) return kHelpResource + uint32_t(f->dialogId());
    return fallback;
}

class HelpMode : public QObject {
public:
    uint32_t fallback = 0;
    bool active = false;

    void enter(uint32_t fb) {
        fallback = fb;
        // Entering again only replaces the fallback. Override cursors stack in Qt, so a second one
        // would outlive the single restore in leave.
        if (active) return;
        active = true;
        QApplication::setOverrideCursor(Qt::WhatsThisCursor);
        qApp->installEventFilter(this);
    }
    void leave() {
        if (!active) return;
        active = false;
        qApp->removeEventFilter(this);
        QApplication::restoreOverrideCursor();
    }
    void answer(uint32_t context) {
        // The mode ends first, so the filter cannot swallow clicks in whatever the help request
        // opens.
        leave();
        closePopups();
        requestHelp(context);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        // An application filter also sees events sent to objects that are not widgets, such as the
        // native window; the same click reaches the widget later.
        if (!w) return false;
        switch (e->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
                leave();
                return true;
            }
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // Menus open as usual; their items answer on release.
            if (qobject_cast<QMenuBar*>(w) || qobject_cast<QMenu*>(w)) return false;
            answer(contextOf(w, fallback));
            return true;
        case QEvent::MouseButtonRelease:
            if (auto* m = qobject_cast<QMenu*>(w)) {
                QAction* a = m->actionAt(static_cast<QMouseEvent*>(e)->position().toPoint());
                if (const int id = commandOf(a)) {
                    answer(kHelpCommand + uint32_t(id));
                    return true;
                }
            }
            // A release on a menu entry without a command goes through, so the menu behaves as
            // usual. On other widgets it is swallowed.
            return qobject_cast<QMenuBar*>(w) == nullptr && qobject_cast<QMenu*>(w) == nullptr;
        default:
            return false;
        }
    }
};

HelpMode& mode() {
    static HelpMode* m = new HelpMode;  // lives as long as the application
    return *m;
}

class MenuF1 : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(e)->key() != Qt::Key_F1) return false;
        auto* m = qobject_cast<QMenu*>(o);
        const int id = m ? commandOf(m->activeAction()) : 0;
        if (!id) return false;
        closePopups();
        requestHelp(kHelpCommand + uint32_t(id));
        return true;
    }
};

}  // namespace

void enterContextHelpMode(uint32_t fallbackContext) { mode().enter(fallbackContext); }
void leaveContextHelpMode() { mode().leave(); }
bool inContextHelpMode() { return mode().active; }

void watchMenuForHelp(QMenu* menu) {
    // One filter serves all watched menus. Qt keeps a filter only once per object, so watching a
    // menu twice does not answer twice.
    static MenuF1* filter = new MenuF1;
    menu->installEventFilter(filter);
}

}  // namespace qx::ui
