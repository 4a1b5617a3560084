// The list controls, offscreen.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "platform/ui/list_controls.h"

namespace {

using namespace qx::ui;

// Checks the list helpers on real Qt widgets. One test takes a QListWidget through four view modes
// and compares item rectangles, icon rectangles and hit tests; the other edits rows of a
// QTreeWidget, moves a drag line over a window, colours a label and reads the modifier keys. The
// three pixmap pairs built here, 60x48 and 16x16, give the first test its two icon sizes. Events
// are processed after each mode change, because Qt may put off laying out the items until then.
ImageLists Images() {
    ImageLists im;
    for (int i = 0; i < 3; ++i) {
        QPixmap large(60, 48), small(16, 16);
        large.fill(QColor(40 * i, 80, 160));
        small.fill(QColor(40 * i, 80, 160));
        im.normal << large;
        im.small << small;
    }
    return im;
}

TEST(ListControls, ViewModesHitTestsAndRectangles) {
    QListWidget list;
    list.resize(400, 160);
    const ImageLists im = Images();
    // Five items share three images, so items 3 and 4 use images 0 and 1 again.
    for (int i = 0; i < 5; ++i) appendListItem(&list, QStringLiteral("logger %1").arg(i), i % 3, im);
    list.show();
    for (ListViewMode mode : {ListViewMode::Icon, ListViewMode::Report, ListViewMode::List, ListViewMode::SmallIcon}) {
        setListViewMode(&list, mode, im);
        QApplication::processEvents();
        EXPECT_EQ(list.iconSize(), mode == ListViewMode::Icon ? QSize(60, 48) : QSize(16, 16));
        for (int i = 0; i < 5; ++i) {
            const QRect r = listItemRect(&list, i);
            ASSERT_FALSE(r.isEmpty()) << int(mode) << " " << i;
            // Rectangle and hit test must be inverses: the centre of item i's rectangle leads back
            // to index i in each mode.
            EXPECT_EQ(listHitTest(&list, r.center()), i);
            EXPECT_TRUE(r.contains(listIconRect(&list, i)));
        }
    }
    // Icon view: two items side by side, the next row below.
    setListViewMode(&list, ListViewMode::Icon, im);
    QApplication::processEvents();
    EXPECT_EQ(listItemRect(&list, 0).top(), listItemRect(&list, 1).top());
    EXPECT_LT(listItemRect(&list, 0).right(), listItemRect(&list, 1).left());
    // The point is at the bottom edge of the 160-pixel-high list, below the items, so no index
    // fits and the answer is -1.
    EXPECT_EQ(listHitTest(&list, QPoint(5, 159)), -1);
    EXPECT_TRUE(listItemRect(&list, 9).isEmpty());
}

TEST(ListControls, ReportRowsDragLineColourAndModifiers) {
    QTreeWidget t;
    t.setColumnCount(2);
    insertReportRow(&t, 0, {"a", "1"});
    insertReportRow(&t, 1, {"c", "3"});
    insertReportRow(&t, 1, {"b", "2"});
    // Row 99 is past the end, so the row is appended. With "b" inserted at 1 ahead of "c", the
    // order is a, b, c, d.
    insertReportRow(&t, 99, {"d", "4"});
    ASSERT_EQ(t.topLevelItemCount(), 4);
    EXPECT_EQ(t.topLevelItem(1)->text(0), "b");
    EXPECT_EQ(t.topLevelItem(3)->text(1), "4");
    EXPECT_TRUE(deleteReportRow(&t, 0));
    // After the first deletion b, c and d sit in rows 0 to 2, so row 3 no longer exists.
    EXPECT_FALSE(deleteReportRow(&t, 3));
    EXPECT_EQ(t.topLevelItem(0)->text(0), "b");

    QWidget window;
    window.resize(300, 300);
    window.show();
    DragLine line(&window);
    EXPECT_FALSE(line.visible());
    line.show(120, 12, 212);
    EXPECT_TRUE(line.visible());
    // The arguments are y, left and right: 212 - 12 gives the width of 200, and the line is 2
    // pixels high.
    EXPECT_EQ(line.geometry(), QRect(12, 120, 200, 2));
    line.show(130, 12, 212);
    EXPECT_EQ(line.geometry().top(), 130);
    line.hide();
    EXPECT_FALSE(line.visible());

    QLabel label("接続方法", &window);
    setTextColour(&label, QColor(0, 106, 255), true);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 106, 255));
    EXPECT_FALSE(label.autoFillBackground());

    const ModifierKeys keys = modifierKeys();  // nothing is held offscreen
    EXPECT_FALSE(keys.ctrl || keys.alt || keys.shift);
}

}  // namespace
