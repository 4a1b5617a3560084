/*
 * Drives the control helpers through real Qt widgets, by synthetic mouse, key, clipboard and
 * input-method events, and checks both the widget and the helper afterwards. Sent events are
 * handled before the send returns, whereas end-of-drag messages and menu commands are posted, so a
 * test has to flush the posted events before it looks at what a receiver got. The logger list
 * tests share the global g_deviceList and the download flag, which their fixture fills and resets.
 * Popup menus are operated from a zero timer armed before the menu opens.
 */
#include "sorel/core/controls/controls.h"

#include "platform/text/text.h"
#include "platform/ui/messages.h"
#include "sorel/core/app_state.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace sorel::controls;

namespace {

// The model code sits from bit 17 upwards and n fills the bits below: model 31 with n = 2 gives
// 4063232 + 2 = 4063234. n must stay below 131072, or it would change the model bits.
uint32_t serialOfModel(int code, uint32_t n) { return uint32_t(code) << 17 | n; }

// ---------------------------------------------------------------- input helpers

void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held) {
    // The button argument is the one that changed and held is the state after the event, so a move
    // passes NoButton with the left button held, and a release passes the left button with none
    // held.
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// One key event per character, as the user types them.
void typeText(QWidget* w, const QString& text) {
    // Walks UTF-16 units, so a character outside the basic plane would arrive as two halves. The
    // texts typed here contain none.
    for (QChar c : text) {
        // Key code 0 leaves the text as the only content of the event, so it is the text that
        // decides whether the character goes in.
        QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &e);
    }
}

// Control keys that carry text, such as Backspace with "\b", need that text passed in, because the
// edit has to tell them from ordinary characters even when it is full.
void sendKey(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

// ---------------------------------------------------------------- combo boxes

TEST(CbUploadInterval, ChoicesSelectionAndUnknownValues) {
    QComboBox box;
    auto* c = new CbUploadInterval(&box);
    // Before Init the box has no items, and a missing selection reads as 0 seconds.
    EXPECT_EQ(c->GetSelectedSeconds(), 0);
    c->Init();
    ASSERT_EQ(box.count(), 14);
    EXPECT_EQ(box.itemText(0), "1min.");
    EXPECT_EQ(box.itemText(7), "1h.");
    EXPECT_EQ(box.itemText(13), "24h.");
    // Index -1 clears the selection while the items stay. The result is 0 again, which cannot be
    // mistaken for a choice because 0 is not offered.
    box.setCurrentIndex(-1);
    EXPECT_EQ(c->GetSelectedSeconds(), 0);
    EXPECT_TRUE(c->SelectSeconds(300));
    EXPECT_EQ(box.currentText(), "5min.");
    EXPECT_EQ(c->GetSelectedSeconds(), 300);
    // Neither 45 nor 0 is in the list, so both calls return false and the earlier choice of 300
    // seconds stays selected.
    EXPECT_FALSE(c->SelectSeconds(45));
    EXPECT_FALSE(c->SelectSeconds(0));
    EXPECT_EQ(c->GetSelectedSeconds(), 300);
    c->Init();  // again: still 14 choices
    EXPECT_EQ(box.count(), 14);
}

TEST(CbWifiSecurity, ItemsFollowTheModelAndKeepTheChoiceWhenOffered) {
    QComboBox box;
    auto* c = new CbWifiSecurity(&box);
    c->InitNames();
    EXPECT_EQ(c->CodeText(2), LoadResString(2661));
    EXPECT_EQ(c->CodeText(3), "WPA2 エンタープライズ");
    // A code without a text yields an empty string, not an error.
    EXPECT_TRUE(c->CodeText(7).isEmpty());

    c->SetModel(9);
    EXPECT_EQ(box.count(), 3);
    EXPECT_EQ(box.itemText(0), "なし");
    EXPECT_EQ(c->GetSelectedCode(), 0);
    // Code 1 is picked because models 9 and 10 offer it and model 29 does not, so the following
    // model changes show both the kept and the dropped choice.
    c->SelectCode(1);
    EXPECT_EQ(c->GetSelectedCode(), 1);
    c->SetModel(10);  // still offered
    EXPECT_EQ(c->GetSelectedCode(), 1);
    c->SetModel(29);  // WEP gone: the first item
    ASSERT_EQ(box.count(), 1);
    EXPECT_EQ(box.itemText(0), "WPA/WPA2 パーソナル");
    EXPECT_EQ(c->GetSelectedCode(), 2);
    // Model 85 offers codes 2 and 3, so code 2 survives the refill although the list has changed.
    c->SetModel(85);
    ASSERT_EQ(box.count(), 2);
    EXPECT_EQ(c->GetSelectedCode(), 2);
    c->SelectCode(3);
    EXPECT_EQ(c->GetSelectedCode(), 3);
    c->SelectCode(9);  // no text: unchanged
    EXPECT_EQ(c->GetSelectedCode(), 3);
    c->SetModel(87);
    EXPECT_EQ(c->GetSelectedCode(), 3);
    EXPECT_EQ(c->Model(), 87);
    // An editable box can hold text that matches no item. It then reads as code 0, the same value
    // as the first item of model 9.
    box.setEditable(true);
    box.setEditText("other");
    EXPECT_EQ(c->GetSelectedCode(), 0);
}

// ---------------------------------------------------------------- byte-limited edit

class ByteLimitEditTest : public ::testing::Test {
protected:
    // The code page is set before any text is typed because the byte counts depend on it: in CP932
    // a kanji takes two bytes. The beep is replaced by a counter, so each refusal can be counted.
    ByteLimitEditTest() : limit(new CByteLimitEdit(&edit)) {
        qx::text::setAnsiCodePage("CP932");
        limit->SetBeep([this] { ++beeps; });
        limit->SetMaxBytes(16);
    }
    // Declared before limit, whose initializer attaches to it: members are built in declaration
    // order.
    QLineEdit edit;
    CByteLimitEdit* limit;
    int beeps = 0;
};

TEST_F(ByteLimitEditTest, TypingStopsAtTheLimitWithoutSplittingADoubleByteCharacter) {
    typeText(&edit, "abcdefghijklmno");  // 15 bytes
    EXPECT_EQ(limit->RemainingBytes(), 1);
    typeText(&edit, "温");
    EXPECT_EQ(edit.text(), "abcdefghijklmno");
    EXPECT_EQ(beeps, 1);
    typeText(&edit, "p");  // one single-byte character still fits
    EXPECT_EQ(edit.text(), "abcdefghijklmnop");
    // The field is full, so each of the three characters is refused by itself and the count goes
    // from 1 to 4.
    typeText(&edit, "qｱ温");
    EXPECT_EQ(edit.text(), "abcdefghijklmnop");
    EXPECT_EQ(beeps, 4);
    // Control keys still work on a full field.
    sendKey(&edit, Qt::Key_Backspace, Qt::NoModifier, "\b");
    EXPECT_EQ(edit.text(), "abcdefghijklmno");
    sendKey(&edit, Qt::Key_Home);
    // The backspace freed one byte. Inserting at the start uses it up just as appending would,
    // since the limit is on the whole text and not on the cursor position.
    typeText(&edit, "x");
    EXPECT_EQ(edit.text(), "xabcdefghijklmno");
    EXPECT_EQ(beeps, 4);
}

TEST_F(ByteLimitEditTest, DoubleByteTextCountsTwoBytesPerCharacter) {
    typeText(&edit, "温度湿度記録データ");  // 9 characters, 16 bytes fit: 8
    EXPECT_EQ(edit.text(), "温度湿度記録デー");
    // Measures the result through the code page conversion itself, independently of the counting
    // in the edit.
    EXPECT_EQ(qx::text::utf16ToAnsi(edit.text().toStdU16String()).size(), 16u);
    EXPECT_EQ(beeps, 1);
    // Removing one double-byte character frees two bytes, which is room for both "a" and "b" but
    // not for the "c" that follows.
    sendKey(&edit, Qt::Key_Backspace, Qt::NoModifier, "\b");
    typeText(&edit, "ab");  // 14 + 1 + 1
    EXPECT_EQ(edit.text(), "温度湿度記録デab");
    typeText(&edit, "c");
    EXPECT_EQ(beeps, 2);
    // Half-width kana are one byte each.
    edit.clear();
    // Seventeen characters of one byte each: the last is refused and sixteen remain.
    typeText(&edit, "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁ");
    EXPECT_EQ(edit.text().size(), 16);
}

TEST_F(ByteLimitEditTest, PasteGoesInWholeOrNotAtAll) {
    typeText(&edit, "温度湿度記録デー");  // full: 16 bytes
    // The selection is given in characters, the limit in bytes: two characters from position 2 are
    // four bytes.
    edit.setSelection(2, 2);             // "湿度", 4 bytes
    EXPECT_EQ(limit->SelectionBytes(), 4);
    // Replacing the selection leaves 16 - 4 = 12 bytes, so there is room for 4. The 5 bytes are
    // refused as a whole and "温度" is not pasted alone.
    QGuiApplication::clipboard()->setText("温度a");  // 5 bytes
    sendKey(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "温度湿度記録デー");
    EXPECT_EQ(beeps, 1);
    // The refused paste left both the text and the selection in place, so this one replaces the
    // same four bytes: 12 + 4 = 16 fits exactly.
    QGuiApplication::clipboard()->setText("abcd");  // 4 bytes replace the 4 selected
    sendKey(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "温度abcd記録デー");
    EXPECT_EQ(beeps, 1);
    // No text on the clipboard.
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
    // With a character selected, a paste without text could have deleted it. The text stays as it
    // was and the attempt counts as a refusal with its own beep.
    edit.setSelection(0, 1);
    sendKey(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "温度abcd記録デー");
    EXPECT_EQ(beeps, 2);
}

TEST_F(ByteLimitEditTest, TheContextMenuPasteKeepsTheLimitToo) {
    typeText(&edit, "abcdefghijklmn");  // 14 bytes
    edit.show();
    QApplication::processEvents();
    // Two bytes are free: the first clip needs four and is refused, the second needs two and fits.
    for (const char* clip : {"温度", "温"}) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(clip));
        bool found = false;
        // Armed before the event is sent, because that send returns only once the menu has closed.
        // The timer fires inside the menu's own event loop and works the popup from there.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* a : menu->actions()) {
                // Compares the beginning only, since Qt may append the shortcut to the action's
                // text.
                if (!a->text().startsWith(QLatin1String("&Paste"))) continue;
                found = true;
                menu->setActiveAction(a);
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(menu, &enter);
                return;
            }
            // Without a paste action the menu must still be closed, or the send below would never
            // return. The test then fails on found instead of hanging.
            menu->close();
        });
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(2, 2), edit.mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(&edit, &e);
        EXPECT_TRUE(found);
    }
    // The 4-byte paste was refused, the 2-byte one went in.
    EXPECT_EQ(edit.text(), "abcdefghijklmn温");
    EXPECT_EQ(beeps, 1);
}

TEST_F(ByteLimitEditTest, InputMethodTextIsHeldToTheLimit) {
    typeText(&edit, "abcdefghijklmn");  // 14 bytes
    QInputMethodEvent tooLong(QString(), {});
    // Committed text arrives as one string without key events, so it takes another path than
    // typing. It is still accepted or refused whole: 14 + 4 exceeds 16, 14 + 2 does not.
    tooLong.setCommitString("温度");
    QApplication::sendEvent(&edit, &tooLong);
    EXPECT_EQ(edit.text(), "abcdefghijklmn");
    EXPECT_EQ(beeps, 1);
    QInputMethodEvent fits(QString(), {});
    fits.setCommitString("温");
    QApplication::sendEvent(&edit, &fits);
    EXPECT_EQ(edit.text(), "abcdefghijklmn温");
}

TEST_F(ByteLimitEditTest, NoLimitLetsEverythingThrough) {
    limit->SetMaxBytes(0);
    // Forty characters are 80 bytes, far beyond the 16 set by the fixture; a maximum of 0 switches
    // the limit off.
    typeText(&edit, QString(40, QChar(u'温')));
    EXPECT_EQ(edit.text().size(), 40);
    EXPECT_EQ(beeps, 0);
}

// ---------------------------------------------------------------- logger list

// The main view as far as the logger list needs it: rows of g_deviceList, the
// end of a drop inside the list reorders them.
class LoggerListTest : public ::testing::Test {
protected:
    LoggerListTest() : list(new QTreeWidget(&view)), ctrl(new CMyListCtrl(list)), ownerMap(&owner), targetMap(&target) {
        view.resize(400, 400);
        list->setGeometry(10, 10, 300, 300);
        list->setColumnCount(1);
        list->setRootIsDecorated(false);
        {
            std::lock_guard lock(DeviceListMutex());
            g_deviceList.clear();
            for (int model : {9, 31, 10}) {
                DeviceEntry e;
                // The list size is read before the push, so the serials end in 1, 2 and 3 and stay
                // distinct. Models 9, 31 and 10 map to the drag images 0, 5 and 1.
                e.serial = serialOfModel(model, uint32_t(g_deviceList.size()) + 1);
                g_deviceList.push_back(e);
            }
        }
        refill();
        ctrl->SetOwner(&owner);
        ctrl->SetDropTarget(&target);
        // The message carries the dragged row in its first word and the drop point, packed into
        // one integer, in its second.
        ownerMap.on(CMyListCtrl::EndOfDragMessage(), [this](uintptr_t w, intptr_t l) {
            ownerEnds.push_back({int(w), LParamToPoint(l)});
            // The owner's reorder.
            const QPoint p = LParamToPoint(l);
            const int to = EndOfDragTarget(int(w), p, ctrl->DropGeometryAt(p, false));
            std::lock_guard lock(DeviceListMutex());
            // The rows are rebuilt only when MoveEntry reports a move; a drop with no valid target
            // row leaves the list untouched.
            if (MoveEntry(g_deviceList, int(w), to)) refill();
        });
        targetMap.on(CMyListCtrl::EndOfDragMessage(), [this](uintptr_t w, intptr_t l) { targetEnds.push_back({int(w), LParamToPoint(l)}); });
        targetMap.on(CMyListCtrl::MoveDragMessage(), [this](uintptr_t, intptr_t) { ++targetMoves; });
        // The view must be shown and laid out before a test asks for row rectangles, from which
        // the mouse positions are taken.
        view.show();
        QApplication::processEvents();
    }
    ~LoggerListTest() override {
        // The download flag and the device list outlive the fixture, so they are reset here, also
        // when an assertion has ended a test early.
        SetDownloadInProgress(false);
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }

    // Takes no lock itself. The drop handler calls it while already holding DeviceListMutex.
    void refill() {
        list->clear();
        for (const DeviceEntry& e : g_deviceList)
            list->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromStdString(FormatSerialHex(e.serial))}));
    }
    QWidget* vp() { return list->viewport(); }
    // In viewport coordinates, the same that the mouse events sent to vp() use.
    QPoint centre(int row) { return list->visualItemRect(list->topLevelItem(row)).center(); }
    std::vector<uint32_t> order() {
        std::vector<uint32_t> s;
        for (const DeviceEntry& e : g_deviceList) s.push_back(e.serial);
        return s;
    }
    // Press on `from`, move through `via`, release at `to`.
    void drag(QPoint from, std::vector<QPoint> via, QPoint to) {
        sendMouse(vp(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (const QPoint& p : via) sendMouse(vp(), QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        sendMouse(vp(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        // The end-of-drag message is posted at the release; the handlers of the owner and the drop
        // target run here.
        QCoreApplication::sendPostedEvents();
    }

    QWidget view;
    QTreeWidget* list;
    CMyListCtrl* ctrl;
    QObject owner, target;
    qx::ui::MessageMap ownerMap, targetMap;
    std::vector<std::pair<int, QPoint>> ownerEnds, targetEnds;
    int targetMoves = 0;
};

TEST_F(LoggerListTest, DraggingALoggerOntoAnotherRowReordersTheList) {
    const auto before = order();
    const QPoint start = centre(0);
    sendMouse(vp(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // One pixel beyond the distance at which Qt regards a press and move as a drag.
    sendMouse(vp(), QEvent::MouseMove, start + QPoint(0, QApplication::startDragDistance() + 1), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(ctrl->IsItemDragging());
    EXPECT_EQ(ctrl->DraggedIndex(), 0);
    EXPECT_EQ(ctrl->DragImageIndex(), 0);  // a model-9 logger
    ASSERT_NE(ctrl->DragImageWidget(), nullptr);
    // Not on the download page: the image lives over the list alone.
    EXPECT_EQ(ctrl->DragImageWidget()->parentWidget(), list);
    sendMouse(vp(), QEvent::MouseMove, centre(2), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(vp()->cursor().shape(), Qt::BitmapCursor);  // the drag cursor of the library
    sendMouse(vp(), QEvent::MouseButtonRelease, centre(2), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(ctrl->IsItemDragging());
    EXPECT_FALSE(ctrl->IsImageDragging());
    // The image is gone as soon as the button is released, before the posted message has been
    // delivered.
    EXPECT_EQ(ctrl->DragImageWidget(), nullptr);
    QCoreApplication::sendPostedEvents();

    ASSERT_EQ(ownerEnds.size(), 1u);
    EXPECT_EQ(ownerEnds[0].first, 0);
    EXPECT_EQ(ownerEnds[0].second, centre(2));
    // Row 0 dropped on row 2 is taken out first and then inserted at index 2, so the other two
    // move up: A B C becomes B C A.
    EXPECT_EQ(order(), (std::vector<uint32_t>{before[1], before[2], before[0]}));
    EXPECT_EQ(list->topLevelItem(2)->text(0), QString::fromStdString(FormatSerialHex(before[0])));
    EXPECT_TRUE(targetEnds.empty());
    EXPECT_EQ(targetMoves, 2);  // one per move while dragging
}

TEST_F(LoggerListTest, TheDragImageFollowsTheModelAndTheActivePage) {
    ctrl->SetActivePageQuery([] { return 0; });  // the download page is shown
    const QPoint start = centre(1);              // a model-31 logger
    sendMouse(vp(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    sendMouse(vp(), QEvent::MouseMove, start + QPoint(12, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(ctrl->DragImageIndex(), 5);
    QWidget* image = ctrl->DragImageWidget();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->parentWidget(), &view);  // over the list's parent
    const QPoint at = start + QPoint(30, 40);
    sendMouse(vp(), QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    // On page 0 the hotspot is (6, 0), so the image starts six pixels left of the pointer. The
    // position is relative to the view, hence the mapping from the viewport.
    EXPECT_EQ(image->pos(), vp()->mapTo(&view, at) - QPoint(6, 0));
    EXPECT_EQ(image->size(), QSize(60, 48));
    sendMouse(vp(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

TEST_F(LoggerListTest, ADropOutsideGoesToTheDropTargetAndNothingMoves) {
    const auto before = order();
    const QPoint outside(vp()->width() + 40, 20);
    // The first move starts the drag inside the list, the second carries it over the right edge,
    // and the release happens there.
    drag(centre(0), {centre(0) + QPoint(0, 20), outside}, outside);
    EXPECT_TRUE(ownerEnds.empty());
    ASSERT_EQ(targetEnds.size(), 1u);
    EXPECT_EQ(targetEnds[0].first, 0);
    // A miss reports the row with the point (0, 0) instead of the real release position.
    EXPECT_EQ(targetEnds[0].second, QPoint(0, 0));
    EXPECT_EQ(order(), before);
    // Outside the list the cursor is the arrow again.
    EXPECT_NE(vp()->cursor().shape(), Qt::BitmapCursor);
}

TEST_F(LoggerListTest, ADropInsideAListWithOneLoggerPostsNothing) {
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.resize(1);
        refill();
    }
    // The release is inside the list, so it is no miss for the drop target, and a single logger
    // has no other place to go. Neither receiver hears of it.
    drag(centre(0), {centre(0) + QPoint(0, 20)}, centre(0) + QPoint(0, 40));
    EXPECT_TRUE(ownerEnds.empty());
    EXPECT_TRUE(targetEnds.empty());
}

TEST_F(LoggerListTest, APressOutsideEveryRowStartsNoDrag) {
    const QPoint empty(20, vp()->height() - 5);
    // Guards the setup: if the rows ever reached this point, the press would hit an item and the
    // test would prove nothing.
    ASSERT_FALSE(list->indexAt(empty).isValid());
    sendMouse(vp(), QEvent::MouseButtonPress, empty, Qt::LeftButton, Qt::LeftButton);
    sendMouse(vp(), QEvent::MouseMove, empty - QPoint(0, 20), Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(ctrl->IsItemDragging());
    EXPECT_FALSE(ctrl->IsImageDragging());
    sendMouse(vp(), QEvent::MouseButtonRelease, empty - QPoint(0, 20), Qt::LeftButton, Qt::NoButton);
    QCoreApplication::sendPostedEvents();
    // The image drag reports its miss to the drop target.
    ASSERT_EQ(targetEnds.size(), 1u);
    EXPECT_TRUE(ownerEnds.empty());
}

TEST_F(LoggerListTest, WhileADownloadRunsClicksKeysAndDragsHaveNoEffect) {
    list->setCurrentItem(list->topLevelItem(0));
    SetDownloadInProgress(true);
    const auto before = order();
    sendMouse(vp(), QEvent::MouseButtonPress, centre(2), Qt::LeftButton, Qt::LeftButton);
    sendMouse(vp(), QEvent::MouseButtonRelease, centre(2), Qt::LeftButton, Qt::NoButton);
    // The press on row 2 would normally make it current; staying at row 0 shows that the click was
    // swallowed.
    EXPECT_EQ(list->currentIndex().row(), 0);
    sendKey(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 0);
    drag(centre(0), {centre(0) + QPoint(0, 20), centre(2)}, centre(2));
    EXPECT_FALSE(ctrl->IsItemDragging());
    EXPECT_TRUE(ownerEnds.empty());
    EXPECT_EQ(order(), before);

    SetDownloadInProgress(false);
    // The same key works once the flag is cleared, so the earlier one was held back by the
    // download and not lost for another reason.
    sendKey(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 1);
}

TEST_F(LoggerListTest, KeysAreIgnoredDuringADragAndLosingTheFocusEndsIt) {
    list->setCurrentItem(list->topLevelItem(0));
    const QPoint start = centre(0);
    sendMouse(vp(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    sendMouse(vp(), QEvent::MouseMove, start + QPoint(0, 20), Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(ctrl->IsItemDragging());
    sendKey(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 0);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(list, &out);
    EXPECT_FALSE(ctrl->IsItemDragging());
    EXPECT_FALSE(ctrl->IsImageDragging());
    // The focus loss has already ended the drag, so this late release has nothing to report and
    // neither receiver gets a message.
    sendMouse(vp(), QEvent::MouseButtonRelease, centre(2), Qt::LeftButton, Qt::NoButton);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(ownerEnds.empty());
    EXPECT_TRUE(targetEnds.empty());
}

// ---------------------------------------------------------------- link list

TEST(CLinkListCtrl, HoverOverTheTextOfALinkCellOnly) {
    QTreeWidget tree;
    tree.setColumnCount(2);
    tree.resize(400, 200);
    tree.setColumnWidth(0, 150);
    auto* row = new QTreeWidgetItem(QStringList{"plain", "link"});
    tree.addTopLevelItem(row);
    tree.addTopLevelItem(new QTreeWidgetItem(QStringList{"second", "text"}));
    auto* links = new CLinkListCtrl(&tree);
    // A link is stored under row * 100 + column, here 1. Column 100 of row 0 would give 100, the
    // key of row 1, column 0, and is therefore refused.
    EXPECT_TRUE(links->SetLink(0, 1, "opens the log"));
    EXPECT_FALSE(links->SetLink(0, 100, "no key"));
    tree.show();
    QApplication::processEvents();
    QWidget* vp = tree.viewport();

    const QRect text = links->CellTextRect(0, 1);
    const QRect cell = tree.visualRect(tree.model()->index(0, 1));
    ASSERT_TRUE(cell.contains(text));
    // The text must be narrower than the cell, or there would be no spot inside the cell but
    // beside the text for the check further down.
    EXPECT_LT(text.width(), cell.width());
    sendMouse(vp, QEvent::MouseMove, text.center(), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(links->IsHovered(0, 1));
    // In the cell but past the end of its text: no longer over the link.
    sendMouse(vp, QEvent::MouseMove, QPoint(cell.right() - 2, text.center().y()), Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(links->IsHovered(0, 1));
    sendMouse(vp, QEvent::MouseMove, text.center(), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(links->IsHovered(0, 1));
    // A plain cell.
    sendMouse(vp, QEvent::MouseMove, tree.visualRect(tree.model()->index(1, 0)).center(), Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(links->IsHovered(0, 1));

    // Drawn underlined in blue, red while hovered; plain cells keep the list's colours.
    const auto colours = [&](const QRect& r) {
        const QImage img = vp->grab(r).toImage();
        int blue = 0, red = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // Each comparison adds 0 or 1, so these are pixel counts. The wide thresholds
                // accept nearly pure colours and leave out black text and a light background.
                blue += c.blue() > 200 && c.red() < 60 && c.green() < 60;
                red += c.red() > 200 && c.blue() < 60 && c.green() < 60;
            }
        return std::pair{blue, red};
    };
    // The pointer was last on a plain cell, so the link is drawn in its resting colour: blue
    // pixels and no red ones.
    EXPECT_GT(colours(cell).first, 0);
    EXPECT_EQ(colours(cell).second, 0);
    sendMouse(vp, QEvent::MouseMove, text.center(), Qt::NoButton, Qt::NoButton);
    EXPECT_GT(colours(cell).second, 0);
    EXPECT_EQ(colours(cell).first, 0);
    EXPECT_EQ(colours(tree.visualRect(tree.model()->index(0, 0))), std::pair(0, 0));
    sendMouse(vp, QEvent::MouseMove, tree.visualRect(tree.model()->index(1, 0)).center(), Qt::NoButton, Qt::NoButton);

    // Two lists keep their hover apart.
    QTreeWidget other;
    other.setColumnCount(2);
    other.addTopLevelItem(new QTreeWidgetItem(QStringList{"a", "b"}));
    auto* otherLinks = new CLinkListCtrl(&other);
    // The same row and column as in the first list, so shared hover or link state would show up as
    // a clash.
    otherLinks->SetLink(0, 1, "x");
    other.show();
    QApplication::processEvents();
    sendMouse(vp, QEvent::MouseMove, text.center(), Qt::NoButton, Qt::NoButton);
    sendMouse(other.viewport(), QEvent::MouseMove, QPoint(1, 150), Qt::NoButton, Qt::NoButton);
    // The pointer has moved on to the other list, yet the first keeps its hover: an event in one
    // list does not touch the state of the other.
    EXPECT_TRUE(links->IsHovered(0, 1));
    links->ClearLinks();
    EXPECT_FALSE(links->IsLink(0, 1));
}

// ---------------------------------------------------------------- file-name edit

TEST(CMyEdit, ContextMenuCommandsGoToTheTopLevelWindow) {
    QWidget window;
    // The edit sits two levels below the window, so a command sent to its direct parent would
    // reach the page, whose handler fails the test.
    auto* page = new QWidget(&window);
    auto* edit = new QLineEdit(page);
    auto* my = new CMyEdit(edit);
    window.show();
    QApplication::processEvents();
    std::vector<int> received;
    qx::ui::MessageMap windowMap(&window);
    windowMap.onCommand([&](int id) { received.push_back(id); });
    qx::ui::MessageMap pageMap(page);
    pageMap.onCommand([&](int id) { ADD_FAILURE() << "the page got " << id; });

    QStringList shown;
    QPoint shownAt;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        shownAt = menu->pos();
        // The texts are collected before the item is activated, because activating it closes the
        // menu. Separators are recorded as "-", so their place is checked too.
        for (QAction* a : menu->actions()) shown << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // As the user: the second item, then Return.
        menu->setActiveAction(menu->actions()[1]);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &enter);
    });
    // Blocks until the timer has picked the second item and returns that item's command id.
    EXPECT_EQ(my->ShowContextMenu(QPoint(-1, -1)), 32797);
    EXPECT_EQ(shown, (QStringList{"記録データ吸い上げ", "表示されているファイル名をグラフで開く", "-", "グラフを開く"}));
    // The window receives the command as a posted message, in addition to the returned id, and it
    // is delivered here exactly once.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(received, std::vector<int>{32797});
}

}  // namespace
