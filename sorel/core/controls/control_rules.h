#pragma once
// The rules of the main program's custom controls that need no widget: the
// choice lists of the two combo boxes, the byte limit of the name edits, the
// drag image of a logger, the text rectangle of a link cell and where a logger
// dragged inside the logger list lands. The control classes (controls.h) and
// their owners use these; tests check them without a display.
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sorel::controls {

// ---- upload interval ----

// The 14 choices of the upload interval, in item order (seconds).
inline constexpr int kUploadIntervalChoices[] = {60,   120,   300,   600,   900,   1200,  1800,
                                                 3600, 7200,  10800, 14400, 21600, 43200, 86400};
// 3600 or more "%dh." (whole hours), 60 or more "%dmin." (whole minutes),
// above 0 "%dsec.", 0 "OFF". A negative value also reads "OFF".
QString UploadIntervalText(int seconds);

// ---- Wi-Fi security ----

// Security codes of the loggers' Wi-Fi settings.
inline constexpr int kWifiSecurityNone = 0;
inline constexpr int kWifiSecurityWep = 1;
inline constexpr int kWifiSecurityWpaPersonal = 2;
inline constexpr int kWifiSecurityEnterprise = 3;

bool ModelHasNoneAndWep(int modelCode);   // 9, 10, 13, 26, 27, 28
bool ModelHasWpaPersonal(int modelCode);  // 9, 10, 13, 26-31, 85-87
bool ModelHasEnterprise(int modelCode);   // 85-87
// The codes a model offers, in item order.
std::vector<int> WifiSecurityCodesOf(int modelCode);
// The string number of a code's text (2658, 2659, 2661, 2662); 0 for a code
// without a text.
int WifiSecurityTextId(int code);

// ---- byte limit of an edit ----

// The length of a text in the ANSI code page: a double-byte character counts
// two, a character the code page cannot hold one (it becomes '?').
int AnsiBytes(const QString& text);
// The free bytes: the limit plus the selected bytes (typing or pasting
// replaces the selection) minus the bytes of the whole text.
int RemainingBytes(int maxBytes, int textBytes, int selectionBytes);
// Whether a typed or pasted text of insertBytes fits; a limit of 0 means no
// limit. Typing and pasting follow the same rule: the whole insertion fits or
// none of it goes in, so a double-byte character is never split.
bool InsertFits(int maxBytes, int remainingBytes, int insertBytes);
// A character that is not text input (control characters: backspace, tab,
// return, escape, delete) passes whatever the limit.
bool IsControlText(const QString& text);

// ---- drag image ----

// The drag image of a logger row (image list index 0-5) by the serial's model:
// 29 and 85 image 3, 30 and 86 image 4, 31 and 87 image 5, the other Velkor
// models image 2, the other Velkis models image 1, every other model image 0.
int DragImageIndexOfSerial(uint32_t serial);
// The bitmaps of the drag images 0 to 5, 60 x 48 pixels each.
inline constexpr int kDragImageBitmaps[] = {231, 232, 269, 306, 307, 308};
inline constexpr int kDragImageWidth = 60;
inline constexpr int kDragImageHeight = 48;
// The drag cursor over the logger list.
inline constexpr int kDragCursorId = 192;

// The drag image's hotspot and the window it is drawn in: over the list's
// parent (so it can travel onto the download page) when the settings sheet
// shows the download page (index 0), else over the list alone.
struct DragImageStart {
    QPoint hotspot;
    bool overParent = false;
};
DragImageStart DragImageStartFor(int activeSettingsPage);

// ---- link cells ----

// The key of a link cell: item x 100 + subitem; nullopt for a cell that has
// no key (negative item, subitem outside 0-99), which therefore cannot be a
// link rather than colliding with another cell's key.
std::optional<int> LinkCellKey(int item, int subitem);
// The part of a cell's label rectangle that its text covers: narrowed by 6
// pixels at each side, vertically to the text height (centred), then cut to
// the text width by the column's alignment (right-aligned keeps the right
// edge, centred narrows both sides equally, others keep the left edge).
QRect LinkTextRect(const QRect& label, int textWidth, int textHeight, Qt::Alignment alignment);

// ---- end of a drag inside the logger list ----

// What the logger list shows when a dragged logger is dropped on it.
struct DropGeometry {
    int itemCount = 0;
    int hitItem = -1;            // the item under the drop point, -1 none
    bool insideClient = false;   // the point lies in the list's client area
    bool iconView = false;       // items in two columns: even left, odd right
    std::vector<QRect> itemRects;  // per item, for the icon view
};
// The position the dragged item moves to, or -1 when nothing moves: fewer
// than two items, a point outside the list, or the item's own place. On an
// item, that item; elsewhere in the list the last item, except in the icon
// view, where the column of the point is scanned for the first item whose
// bottom lies below the point.
int EndOfDragTarget(int dragged, const QPoint& point, const DropGeometry& geometry);

// Moves the record at `from` to position `to` of the list without it (the
// order the logger list shows after a drop); false, with the list unchanged,
// when either index is outside the list or they are equal.
template <class T>
bool MoveEntry(std::vector<T>& list, int from, int to) {
    const int n = int(list.size());
    if (from < 0 || to < 0 || from >= n || to >= n || from == to) return false;
    T moved = list[size_t(from)];
    list.erase(list.begin() + from);
    list.insert(list.begin() + to, moved);
    return true;
}

// MAKELPARAM of a point: x in the low word, y in the high word; and back,
// with the words read as signed values.
intptr_t PointToLParam(const QPoint& p);
QPoint LParamToPoint(intptr_t lParam);

}  // namespace sorel::controls
