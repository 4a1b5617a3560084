#pragma once
// The program's resource library: a Qt binary resource file beside the program,
// registered at start-up. Inside, by number:
//   :/dialogs/<id>.ui    one Qt Designer form per dialog or page; each control's
//                        objectName is "c" followed by its control number
//   :/menus/<id>.txt     one menu per file (format below)
//   :/bitmaps/<id>.png|.bmp, :/icons/<id>.png|.ico, :/cursors/<id>.png
//
// Menu format, UTF-8, one item per line, nesting by leading tabs:
//   popup<TAB>text        a popup; its items follow, one tab deeper
//   <number><TAB>text     a command item
//   -                     a separator
// Blank lines and lines starting with "#" are ignored. Texts keep "&" for the
// mnemonic; "\t", "\n" and "\\" stand for tab, line feed and backslash.
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace qx::ui {

// Registers (or forgets) a resource library file; false when it is missing or
// not a resource file.
bool registerResourceLibrary(const QString& path);
bool unregisterResourceLibrary(const QString& path);

// Where forms, menus and images are looked up: ":" (the resource root) unless
// a program keeps its resources under a folder of their own, e.g.
// ":/qxreport". Set once at start-up, before the first dialog.
void setResourceRoot(const QString& root);
QString resourceRoot();

QString dialogResourcePath(int id);
QString menuResourcePath(int id);
// The first existing file of that kind and number, empty when there is none.
// Kinds: "bitmaps", "icons", "cursors".
QString imageResourcePath(const QString& kind, int id);

struct MenuItem {
    enum class Kind { Command, Separator, Popup };
    Kind kind = Kind::Command;
    int id = 0;     // command number
    QString text;
    std::vector<MenuItem> items;  // of a popup
};

struct MenuTemplate {
    std::vector<MenuItem> items;  // the top level (popups of a menu bar)
};

struct MenuFormatError : std::runtime_error {
    MenuFormatError(int line, const std::string& what);
    int line;
};

MenuTemplate parseMenu(const QString& text);
// nullopt when the library has no such menu; MenuFormatError when it is broken.
std::optional<MenuTemplate> loadMenu(int id);

// The string-table escapes: "\t", "\n", "\r", "\\"; any other backslash stays.
QString unescapeResourceText(const QString& s);

}  // namespace qx::ui
