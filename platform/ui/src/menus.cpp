/*
 * Builds menus, popups, shortcuts and tool bars whose commands are dispatched through a
 * CommandRouter. Each action carries its command number and the program's own enabled and checked
 * state as dynamic properties. The router combines that state with its own when a popup is about
 * to show, and for a tool bar whenever the event loop is about to wait. The router is held by
 * reference throughout, so it must outlive everything built here.
 */
#include "platform/ui/menus.h"

#include "platform/ui/context_help.h"
#include "platform/ui/host.h"

#include <QAbstractEventDispatcher>
#include <QBitmap>
#include <QImage>
#include <QToolButton>

namespace qx::ui {

namespace {

// The two base properties keep what the program asked for, apart from what the action currently
// shows. The router gets them as its starting point at each refresh, so an earlier answer of the
// router does not feed into the next one.
const char* const kCommand = "qxCommand";
const char* const kBaseEnabled = "qxBaseEnabled";
const char* const kBaseChecked = "qxBaseChecked";

QAction* makeCommand(QObject* parent, int id, const QString& text, const CommandRouter& router) {
    auto* a = new QAction(text, parent);
    a->setProperty(kCommand, id);
    a->setProperty(kBaseEnabled, true);
    a->setProperty(kBaseChecked, false);
    // The action is also the context object, so the connection ends when the action is deleted.
    QObject::connect(a, &QAction::triggered, a, [&router, id] { router.dispatch(id); });
    return a;
}

void bindPopup(QMenu* menu, const CommandRouter& router) {
    // Refreshing on aboutToShow means that a closed menu may show old state to code that reads its
    // actions directly.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, &router] { updateMenu(menu, router); });
    watchMenuForHelp(menu);
}

void fillPopup(QMenu* menu, const std::vector<MenuItem>& items, const CommandRouter& router) {
    for (const MenuItem& item : items) {
        switch (item.kind) {
        case MenuItem::Kind::Separator: menu->addSeparator(); break;
        case MenuItem::Kind::Command: menu->addAction(makeCommand(menu, item.id, item.text, router)); break;
        case MenuItem::Kind::Popup: {
            QMenu* sub = menu->addMenu(item.text);
            // Each nested popup gets its own refresh, because updateMenu covers a single level.
            bindPopup(sub, router);
            fillPopup(sub, item.items, router);
            break;
        }
        }
    }
}

// Goes depth first, with a popup's own action before its contents, so findCommand returns the
// first match in reading order.
QList<QAction*> allActions(QWidget* menuOrBar) {
    QList<QAction*> out;
    for (QAction* a : menuOrBar->actions()) {
        out << a;
        if (QMenu* sub = a->menu()) out << allActions(sub);
    }
    return out;
}

void applyState(QAction* a, const CommandState& s) {
    // Values are set only where they differ, which matters because a tool bar runs this each time
    // the event loop is about to wait.
    if (a->isEnabled() != s.enabled()) a->setEnabled(s.enabled());
    // An action must be checkable before it can show a check. It is never made uncheckable again
    // here, so an item that loses its check keeps that ability.
    if (s.checkSet() || s.checked()) a->setCheckable(true);
    if (a->isCheckable() && a->isChecked() != s.checked()) a->setChecked(s.checked());
    if (s.text() && a->text() != *s.text()) a->setText(*s.text());
}

// Removes the item at a position, with its popup when it has one.
bool removeAt(QWidget* owner, int position) {
    const auto actions = owner->actions();
    if (position < 0 || position >= actions.size()) return false;
    QAction* a = actions[position];
    owner->removeAction(a);
    // A popup created by the owner is deleted together with its menu action, so the action is not
    // deleted separately. A popup that belongs to another parent is only detached. deleteLater
    // lets an item be removed while its own signal is still being handled.
    if (QMenu* m = a->menu(); m && m->parent() == owner) m->deleteLater();
    else if (a->parent() == owner) a->deleteLater();
    return true;
}

CommandState stateOf(const QAction* a, const CommandRouter& router) {
    return router.update(commandOf(a), a->property(kBaseEnabled).toBool(), a->property(kBaseChecked).toBool());
}

}  // namespace

int commandOf(const QAction* action) {
    // 0 stands for "no command": a null action, a separator or a popup. Refreshes skip such items,
    // so 0 cannot serve as a real command number.
    if (!action || action->isSeparator() || action->menu()) return 0;
    return action->property(kCommand).toInt();
}

void fillMenuBar(QMenuBar* bar, const MenuTemplate& menu, const CommandRouter& router) {
    // Separators at the top level are skipped, so positions in the bar can differ from indexes in
    // the template.
    for (const MenuItem& item : menu.items) {
        if (item.kind == MenuItem::Kind::Popup) {
            QMenu* popup = bar->addMenu(item.text);
            bindPopup(popup, router);
            fillPopup(popup, item.items, router);
        } else if (item.kind == MenuItem::Kind::Command) {
            bar->addAction(makeCommand(bar, item.id, item.text, router));
        }
    }
}

bool fillMenuBar(QMenuBar* bar, int menuId, const CommandRouter& router) {
    const auto menu = loadMenu(menuId);
    if (!menu) return false;
    fillMenuBar(bar, *menu, router);
    return true;
}

QMenu* createPopupMenu(int menuId, int popupIndex, const CommandRouter& router, QWidget* parent) {
    const auto menu = loadMenu(menuId);
    // The index counts all top-level items of the template, separators included. An unknown menu,
    // an index out of range or an item that is not a popup gives null.
    if (!menu || popupIndex < 0 || size_t(popupIndex) >= menu->items.size()) return nullptr;
    const MenuItem& item = menu->items[size_t(popupIndex)];
    if (item.kind != MenuItem::Kind::Popup) return nullptr;
    // The parent owns the popup; with a null parent the caller must delete it.
    auto* popup = new QMenu(item.text, parent);
    bindPopup(popup, router);
    fillPopup(popup, item.items, router);
    return popup;
}

// Blocks until the popup closes and returns the chosen command, or 0 when it is dismissed, since
// exec then returns null. The returned number must not be dispatched again, as the command has
// already run.
int trackPopupMenu(QMenu* menu, const QPoint& screenPos) {
    // The chosen item's triggered signal runs the command through the router.
    return commandOf(menu->exec(screenPos));
}

int topLevelCount(QMenuBar* bar) { return int(bar->actions().size()); }

// Null can mean a position out of range or a top-level command without a popup.
QMenu* popupAt(QMenuBar* bar, int position) {
    const auto actions = bar->actions();
    if (position < 0 || position >= actions.size()) return nullptr;
    return actions[position]->menu();
}

bool removeTopLevel(QMenuBar* bar, int position) { return removeAt(bar, position); }

int itemCount(QMenu* menu) { return int(menu->actions().size()); }

// Looks only at this menu's own items, not into nested popups, and counts separators in the
// position.
int positionOfCommand(QMenu* menu, int id) {
    const auto actions = menu->actions();
    for (qsizetype i = 0; i < actions.size(); ++i)
        if (commandOf(actions[i]) == id) return int(i);
    return -1;
}

bool insertCommandBefore(QMenu* menu, int beforeId, int id, const QString& text, const CommandRouter& router) {
    const int pos = positionOfCommand(menu, beforeId);
    if (pos < 0) return false;
    // The new item takes the position of the one it precedes: with that one at 2, the new item is
    // at 2 and the old one moves to 3.
    menu->insertAction(menu->actions()[pos], makeCommand(menu, id, text, router));
    return true;
}

void appendCommand(QMenu* menu, int id, const QString& text, const CommandRouter& router) {
    menu->addAction(makeCommand(menu, id, text, router));
}

bool removeItemAt(QMenu* menu, int position) { return removeAt(menu, position); }

QAction* findCommand(QWidget* menuOrBar, int id) {
    for (QAction* a : allActions(menuOrBar))
        if (commandOf(a) == id) return a;
    return nullptr;
}

// Applies the program's own state to every item of a command.
template <class Apply>
bool setOwnState(QWidget* menuOrBar, int id, Apply apply) {
    // Nested popups are searched too, and a command that appears several times is changed
    // everywhere. False means that no item carries it.
    bool any = false;
    for (QAction* a : allActions(menuOrBar)) {
        if (commandOf(a) != id) continue;
        apply(a);
        any = true;
    }
    return any;
}

bool enableCommand(QWidget* menuOrBar, int id, bool on) {
    return setOwnState(menuOrBar, id, [on](QAction* a) {
        // The property has to change along with the action; otherwise the next refresh would give
        // the router the old value and could undo the call.
        a->setProperty(kBaseEnabled, on);
        a->setEnabled(on);
    });
}

bool checkCommand(QWidget* menuOrBar, int id, bool on) {
    return setOwnState(menuOrBar, id, [on](QAction* a) {
        a->setProperty(kBaseChecked, on);
        a->setCheckable(true);
        a->setChecked(on);
    });
}

QShortcut* bindShortcut(QWidget* window, const QKeySequence& keys, int id, const CommandRouter& router) {
    auto* s = new QShortcut(keys, window);
    s->setContext(Qt::WindowShortcut);
    // Goes straight to the router and not through a menu item, so a disabled item does not by
    // itself stop the shortcut.
    QObject::connect(s, &QShortcut::activated, s, [&router, id] { router.dispatch(id); });
    return s;
}

void updateMenu(QMenu* menu, const CommandRouter& router) {
    for (QAction* a : menu->actions())
        if (commandOf(a)) applyState(a, stateOf(a, router));
}

CommandToolBar::CommandToolBar(const CommandRouter& router, QWidget* parent) : QToolBar(parent), router_(router) {
    setMovable(false);
    // The dispatcher belongs to the current thread. Without one, as before the application object
    // exists, the bar gets no automatic refresh and updateCommands must be called by hand.
    if (auto* d = QAbstractEventDispatcher::instance())
        idle_ = connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &CommandToolBar::updateCommands);
}

// Stops the idle refresh before the tool bar's base parts are torn down.
CommandToolBar::~CommandToolBar() { disconnect(idle_); }

QAction* CommandToolBar::addCommand(int id, const QIcon& icon, const QString& tooltip) {
    QAction* a = makeCommand(this, id, QString(), router_);
    a->setIcon(icon);
    QString tip = tooltip;
    if (tip.isEmpty()) {
        const QString text = lookupText(id);
        // The part after the first line break is the tooltip: "Save the document\nSave" gives
        // "Save". Text without a break gives an empty tooltip.
        const qsizetype nl = text.indexOf(QLatin1Char('\n'));
        tip = nl >= 0 ? text.mid(nl + 1) : QString();
    }
    a->setToolTip(tip);
    addAction(a);
    // Applies a size that was set earlier, so addCommand and setButtonSize can be called in either
    // order.
    if (buttonSize_.isValid())
        if (QWidget* w = widgetForAction(a)) w->setFixedSize(buttonSize_);
    return a;
}

void CommandToolBar::setButtonSize(const QSize& size) {
    buttonSize_ = size;
    for (QAction* a : actions())
        if (commandOf(a))
            if (QWidget* w = widgetForAction(a)) w->setFixedSize(size);
}

void CommandToolBar::updateCommands() {
    for (QAction* a : actions())
        if (commandOf(a)) applyState(a, stateOf(a, router_));
}

QPixmap maskedPixmap(const QString& path, const QColor& transparent) {
    const QImage image(path);
    if (image.isNull()) return {};
    QPixmap pm = QPixmap::fromImage(image);
    // Pixels of exactly this colour become transparent; near shades stay visible. An image that
    // cannot be loaded has already returned a null pixmap.
    pm.setMask(pm.createMaskFromColor(transparent, Qt::MaskInColor));
    return pm;
}

}  // namespace qx::ui
