#pragma once
// List controls as the calling code has always used them: a logger list with
// four view modes over a normal and a small image list, item rectangles and
// hit tests; a report list whose rows are inserted and deleted by index; a
// drag line drawn over a window (a rubber band where the old code drew twice
// in XOR); a control's own text colour; the state of the modifier keys.
#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

class QListWidget;
class QRubberBand;
class QTreeWidget;
class QWidget;

namespace qx::ui {

enum class ListViewMode { Icon = 0, List = 1, SmallIcon = 2, Report = 3 };

// The images of a list by index, in the normal (large) and the small size.
struct ImageLists {
    QList<QPixmap> normal;
    QList<QPixmap> small;
    QSize normalSize() const { return normal.isEmpty() ? QSize(32, 32) : normal.front().size(); }
    QSize smallSize() const { return QSize(16, 16); }
};

// Items show image `image` of both lists; the mode picks which one is drawn.
void setListViewMode(QListWidget* list, ListViewMode mode, const ImageLists& images);
void appendListItem(QListWidget* list, const QString& text, int image, const ImageLists& images);
// In the list's client (viewport) coordinates; empty for no such item.
QRect listItemRect(const QListWidget* list, int item);
QRect listIconRect(const QListWidget* list, int item);
// The item under the point, -1 none.
int listHitTest(const QListWidget* list, QPoint clientPoint);

// A report list of text rows (column 0 first).
void insertReportRow(QTreeWidget* list, int row, const QStringList& texts);
bool deleteReportRow(QTreeWidget* list, int row);

// A horizontal line over a window while something is dragged.
class DragLine {
public:
    explicit DragLine(QWidget* over);
    ~DragLine();
    DragLine(const DragLine&) = delete;
    DragLine& operator=(const DragLine&) = delete;
    void show(int y, int left, int right);
    void hide();
    bool visible() const;
    QRect geometry() const;

private:
    QRubberBand* band_;
};

// The control draws its text in that colour, on a transparent background when
// asked.
void setTextColour(QWidget* control, const QColor& colour, bool transparentBackground);

struct ModifierKeys {
    bool ctrl = false, alt = false, shift = false;
};
// The modifier keys held now.
ModifierKeys modifierKeys();

}  // namespace qx::ui
