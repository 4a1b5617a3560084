#pragma once
// Menus and toolbar buttons that carry command numbers. Every item ends in its
// router's execute; items are brought up to date through the router's update
// handlers when their popup opens (menus) or when the program is idle (toolbar).
// Menus are edited the old way: top-level popups by position, items by
// position or command number.
#include "platform/ui/command.h"
#include "platform/ui/resources.h"

#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QToolBar>

namespace qx::ui {

// Fills a menu bar from a resource-library menu; false when the library has no
// such menu (MenuFormatError when it is broken). The router must outlive it.
bool fillMenuBar(QMenuBar* bar, int menuId, const CommandRouter& router);
// Builds a menu from a template into an existing menu bar or popup.
void fillMenuBar(QMenuBar* bar, const MenuTemplate& menu, const CommandRouter& router);
// Popup popupIndex of a resource-library menu, for a context menu; null when
// the menu or the popup does not exist. The caller owns the result.
QMenu* createPopupMenu(int menuId, int popupIndex, const CommandRouter& router, QWidget* parent = nullptr);
// Shows a context menu at a screen position and runs the chosen command
// through the router; the command number, 0 when nothing was chosen.
int trackPopupMenu(QMenu* menu, const QPoint& screenPos);

// Top-level popups.
int topLevelCount(QMenuBar* bar);
QMenu* popupAt(QMenuBar* bar, int position);
bool removeTopLevel(QMenuBar* bar, int position);

// Items of a popup (separators count as items).
int itemCount(QMenu* menu);
// The position of a command's item in this popup (not its submenus); -1 none.
int positionOfCommand(QMenu* menu, int id);
// Inserts a command item before the item of beforeId; false when that item is
// not in the popup.
bool insertCommandBefore(QMenu* menu, int beforeId, int id, const QString& text, const CommandRouter& router);
void appendCommand(QMenu* menu, int id, const QString& text, const CommandRouter& router);
bool removeItemAt(QMenu* menu, int position);
// The program's own enable and check state of a command's items, anywhere in
// the menu and its submenus; false when no item has that number. Update
// handlers decide over it while they run; without one it holds.
bool enableCommand(QWidget* menuOrBar, int id, bool on);
bool checkCommand(QWidget* menuOrBar, int id, bool on);
QAction* findCommand(QWidget* menuOrBar, int id);
int commandOf(const QAction* action);  // 0 for separators and popups

// An accelerator of a window (F1, Shift+F1...) that gives a command; refused
// while the command's update handler disables it. The window owns the result.
QShortcut* bindShortcut(QWidget* window, const QKeySequence& keys, int id, const CommandRouter& router);

// Applies the update handlers to the items of one popup (done when it opens).
void updateMenu(QMenu* menu, const CommandRouter& router);

// A toolbar of command buttons.
class CommandToolBar : public QToolBar {
public:
    CommandToolBar(const CommandRouter& router, QWidget* parent = nullptr);
    ~CommandToolBar() override;
    // The tooltip defaults to the part after the line feed of the text with the
    // command's number (the status prompt comes before it).
    QAction* addCommand(int id, const QIcon& icon, const QString& tooltip = QString());
    void setButtonSize(const QSize& size);
    // Runs the update handlers now; also done whenever the event loop goes idle.
    void updateCommands();

private:
    const CommandRouter& router_;
    QMetaObject::Connection idle_;
    QSize buttonSize_;
};

// An image of the resource library with one colour made transparent (black for
// toolbar bitmaps); a null pixmap when the image is missing.
QPixmap maskedPixmap(const QString& path, const QColor& transparent = QColor(0, 0, 0));

}  // namespace qx::ui
