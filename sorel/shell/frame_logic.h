#pragma once
// The main frame's rules that need no window: its toolbar and status bar
// layout, where it opens and where it is saved, whether it may close, and which
// help topic a help request shows.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>

namespace sorel::shell {

inline constexpr int kMainMenuId = 128;
inline constexpr int kToolbarId = 128;
inline constexpr int kFrameResourceId = 128;
inline constexpr int kStatusBarId = 59393;
inline constexpr int kToolbarBarId = 59392;

// Commands of the main frame.
inline constexpr int kIdShowGraph = 32771;
inline constexpr int kIdHelpFinder = 57667;
inline constexpr int kIdContextHelp = 57669;

// Toolbar buttons in order, 0 for a separator, and the bitmaps of the buttons
// in the same order.
inline constexpr std::array<int, 11> kToolbarButtons = {32771, 32781, 0, 32790, 0, 32777, 32820, 0, 32780, 0, 57669};
inline constexpr std::array<int, 7> kToolbarBitmaps = {153, 152, 197, 151, 235, 156, 157};
inline constexpr QSize kToolbarButtonSize{42, 38};
inline constexpr QSize kToolbarImageSize{32, 32};
inline constexpr int kToolbarHeight = 40;
// The status bar's panes: the text pane, then three indicators without texts.
inline constexpr std::array<int, 4> kStatusPanes = {0, 59145, 59143, 59144};

// The main window's class name under which other programs find it (text 2604,
// at most 14 characters).
QString FrameWindowClassName();
inline constexpr int kWindowClassMaxChars = 14;

// Where the frame opens: the saved position ("position"/"frameX", "frameY",
// 32 each by default), kept on the desktop.
QPoint RestoreFramePosition();
// Where a closing frame is saved: a window taller than 100 pixels that reaches
// past the bottom or right edge of the screen is moved back inside; positions
// left of or above the screen stay.
QPoint FramePositionToSave(const QRect& window, const QSize& screen);
void SaveFramePosition(const QPoint& topLeft);

// The first part of the document template string (text 128): the frame's
// title; the application name when the text is missing.
QString FrameTitle();

// Whether the frame may close now: never while a download runs (text 2091 is
// shown) nor while a Bluetooth operation pumps on this thread; a running poll
// is given 50 ms to finish first.
bool ConfirmFrameClose();
inline constexpr int kTextCannotCloseDownloading = 2091;

// The help map number of a help context (kHelpCommand + command or
// kHelpResource + resource); 0 for every context the help file has no topic
// for.
uint32_t HelpMapNumber(uint32_t helpContext);

}  // namespace sorel::shell
