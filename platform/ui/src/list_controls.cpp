/*
 * Adapts Qt list and tree widgets to list-control operations: view modes, adding and removing
 * rows, item geometry and hit testing. It also provides a line drawn over a widget during a drag,
 * text colouring and a snapshot of the modifier keys. The list functions accept a null widget and
 * then do nothing or return an empty rectangle, -1 or false.
 */
#include "platform/ui/list_controls.h"

#include <QGuiApplication>
#include <QIcon>
#include <QListWidget>
#include <QRubberBand>
#include <QTreeWidget>

#include <algorithm>

namespace qx::ui {

void setListViewMode(QListWidget* list, ListViewMode mode, const ImageLists& images) {
    if (!list) return;
    const QSize large = images.normalSize();
    switch (mode) {
        case ListViewMode::Icon:
            // setViewMode also changes layout properties that were not set explicitly, so it comes
            // first and each case then sets flow, wrapping and grid itself.
            list->setViewMode(QListView::IconMode);
            list->setIconSize(large);
            list->setFlow(QListView::LeftToRight);
            list->setWrapping(true);
            // Leaves room for text below and beside the icon: a 32 by 32 image gets a cell of 88
            // by 68.
            list->setGridSize(QSize(large.width() * 2 + 24, large.height() + 36));
            break;
        case ListViewMode::SmallIcon:
            list->setViewMode(QListView::IconMode);
            list->setIconSize(images.smallSize());
            list->setFlow(QListView::LeftToRight);
            list->setWrapping(true);
            // An empty size turns the grid off, so a grid left by the Icon mode does not stay in
            // force.
            list->setGridSize(QSize());
            break;
        case ListViewMode::List:
        case ListViewMode::Report:
            list->setViewMode(QListView::ListMode);
            list->setIconSize(images.smallSize());
            list->setGridSize(QSize());
            list->setFlow(QListView::TopToBottom);
            list->setWrapping(mode == ListViewMode::List);
            break;
    }
    // Items stay where the program puts them; dragging is the program's own.
    list->setMovement(QListView::Static);
    list->setDragEnabled(false);
}

void appendListItem(QListWidget* list, const QString& text, int image, const ImageLists& images) {
    if (!list) return;
    QIcon icon;
    // A negative, out-of-range or null image is skipped; the item is still added, if need be
    // without an icon.
    if (image >= 0 && image < images.normal.size() && !images.normal[image].isNull())
        icon.addPixmap(images.normal[image]);
    if (image >= 0 && image < images.small.size() && !images.small[image].isNull())
        icon.addPixmap(images.small[image].scaled(images.smallSize()));
    auto* item = new QListWidgetItem(icon, text);
    item->setToolTip(text);
    list->addItem(item);
}

QRect listItemRect(const QListWidget* list, int item) {
    // item() returns null for a row outside the list, so a bad index gives an empty rectangle.
    QListWidgetItem* it = list ? list->item(item) : nullptr;
    return it ? list->visualItemRect(it) : QRect();
}

QRect listIconRect(const QListWidget* list, int item) {
    const QRect r = listItemRect(list, item);
    if (r.isEmpty()) return r;
    QSize icon = list->iconSize();
    // In an item 88 pixels wide, a 32 pixel icon starts (88 - 32) / 2 = 28 pixels from the left.
    // The intersection clips an icon larger than its item.
    if (list->viewMode() == QListView::IconMode) {
        // The icon stands centred above the text.
        return QRect(r.left() + (r.width() - icon.width()) / 2, r.top(), icon.width(), icon.height()).intersected(r);
    }
    return QRect(r.topLeft(), icon).intersected(r);
}

int listHitTest(const QListWidget* list, QPoint p) {
    // itemAt expects viewport coordinates; a point on no item gives -1.
    QListWidgetItem* it = list ? list->itemAt(p) : nullptr;
    return it ? list->row(it) : -1;
}

void insertReportRow(QTreeWidget* list, int row, const QStringList& texts) {
    if (!list) return;
    auto* it = new QTreeWidgetItem(texts);
    for (int c = 0; c < texts.size(); ++c) it->setToolTip(c, texts[c]);
    // A row outside the range is moved to the nearest end: with 3 rows, -1 inserts at 0 and 9
    // inserts at 3, after the last.
    list->insertTopLevelItem(std::clamp(row, 0, list->topLevelItemCount()), it);
}

bool deleteReportRow(QTreeWidget* list, int row) {
    if (!list || row < 0 || row >= list->topLevelItemCount()) return false;
    // takeTopLevelItem hands ownership to the caller, so the item must be deleted here.
    delete list->takeTopLevelItem(row);
    return true;
}

DragLine::DragLine(QWidget* over) : band_(new QRubberBand(QRubberBand::Line, over)) {}

DragLine::~DragLine() = default;  // the window owns the band

void DragLine::show(int y, int left, int right) {
    // The width stays at least 1 even when right is not beyond left.
    band_->setGeometry(left, y, std::max(1, right - left), 2);
    band_->show();
    band_->raise();
}

void DragLine::hide() { band_->hide(); }

bool DragLine::visible() const { return band_->isVisible(); }

QRect DragLine::geometry() const { return band_->geometry(); }

void setTextColour(QWidget* control, const QColor& colour, bool transparentBackground) {
    if (!control) return;
    QPalette p = control->palette();
    // Both roles are set because widgets differ in which one they draw with: labels use
    // WindowText, item views and edits use Text.
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    control->setPalette(p);
    control->setAutoFillBackground(!transparentBackground);
    control->setAttribute(Qt::WA_TranslucentBackground, transparentBackground);
}

ModifierKeys modifierKeys() {
    // Asks for the keys' present state instead of the state at the last event Qt processed.
    const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    return {bool(m & Qt::ControlModifier), bool(m & Qt::AltModifier), bool(m & Qt::ShiftModifier)};
}

}  // namespace qx::ui
