#pragma once
// The context-help mode of the frame (Shift+F1): the cursor turns into the help
// cursor and the next click asks for help on what it hits: a menu item or
// toolbar button for its command (kHelpCommand + number), a form for its dialog
// (kHelpResource + number), anything else for the fallback context (the
// frame's). Escape leaves the mode without help. F1 on a highlighted item of a
// command menu asks for that command's help.
#include <cstdint>

class QMenu;

namespace qx::ui {

void enterContextHelpMode(uint32_t fallbackContext);
void leaveContextHelpMode();
bool inContextHelpMode();

// F1 on the menu's highlighted command (done for the menus of menus.h).
void watchMenuForHelp(QMenu* menu);

}  // namespace qx::ui
