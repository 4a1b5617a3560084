// The rich controls of a Qt form: the combo box's drop-down and close-up reach
// the procedure (the list refilled before it shows), a choice by mouse or key,
// the size restored exactly; pickers; tooltips; link labels.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/ui/form.h"
#include "platform/ui/rich_controls.h"

using namespace qx::ui;

namespace {

// Widens the combo box and fills 20 rows on the drop-down; collapses on the
// first selection change or close-up, as the time dialogs do.
class ComboProcedure : public DialogProcedure {
public:
    ComboProcedure() : DialogProcedure(9004) {}
    // Both later resizes are computed from this rectangle, so it has to be taken before the first
    // drop-down.
    void onInit(DialogContext& d) override { initial = richControls(d)->controlRect(10); }
    void onCommand(DialogContext& d, int id, Notify code) override {
        // Recorded before anything is handled, so the index is the one the control had on
        // notification, not the one set below.
        events.push_back({id, code, d.comboIndex(id)});
        if (id != 10) return;
        if (code == Notify::DropDown) {
            QStringList rows;
            for (int i = 0; i < 20; ++i) rows << QStringLiteral("zone %1").arg(i);
            d.setComboItems(10, rows);
            // From 130 to 430 pixels wide with the test form.
            richControls(d)->resizeControl(10, initial.width() + 300, initial.height());
            d.setComboIndex(10, 5);
            // Cleared last: while the list is being refilled compact is still true, so a selection
            // change at that point would not collapse the box.
            compact = false;
        } else if ((code == Notify::SelChange || code == Notify::CloseUp) && !compact) {
            // Has to be read before the items are replaced, since afterwards the only row left is
            // 0.
            chosen = d.comboIndex(10);
            d.setComboItems(10, {QStringLiteral("row %1").arg(chosen)});
            d.setComboIndex(10, 0);
            richControls(d)->resizeControl(10, initial.width(), initial.height());
            // Makes the close-up that follows a selection change do nothing, so one opening leads
            // to one collapse.
            compact = true;
            ++collapses;
        }
    }
    struct Event {
        int id;
        Notify code;
        int index;
    };
    std::vector<Event> events;
    QRect initial;
    // Starts true, so a close-up without an earlier drop-down changes nothing.
    bool compact = true;
    int collapses = 0;
    // Row picked at the last collapse; -1 until there is one.
    int chosen = -1;
};

// Runs the event loop until the condition holds, or returns false after ms milliseconds. The
// condition is tested first, so one that already holds returns true without processing an event.
// The short sleep keeps the wait from using a whole processor.
template <class F>
bool pumpUntil(F done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The form shown and started, its combo box 10 with the list open; nullptr
// when the list does not show.
QComboBox* ShownWithOpenList(Form& form) {
    // The qualified name selects QWidget's show, whatever Form itself declares under that name.
    form.QWidget::show();
    form.start();
    auto* combo = form.control<QComboBox>(10);
    if (!combo) return nullptr;
    combo->showPopup();
    return pumpUntil([&] { return combo->view()->isVisible(); }) ? combo : nullptr;
}

}  // namespace

TEST(RichForm, DropDownFillsBeforeTheListShowsAndAMouseChoiceCollapsesOnce) {
    // Declared before the form that keeps a pointer to it, so it is destroyed after the form.
    ComboProcedure p;
    Form form(9004, &p);
    form.QWidget::show();
    form.start();
    auto* combo = form.control<QComboBox>(10);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(p.initial, QRect(20, 20, 130, 24));
    combo->showPopup();
    // Checked straight after showPopup, with no events processed between: the procedure has been
    // called already. A single event also shows that filling the rows and selecting row 5 from
    // code send no selection change.
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0].code, Notify::DropDown);
    EXPECT_EQ(combo->count(), 20);
    EXPECT_EQ(combo->width(), 430);
    ASSERT_TRUE(pumpUntil([&] { return combo->view()->isVisible(); }));
    // A click on row 8 of the open list.
    QAbstractItemView* view = combo->view();
    // visualRect is in viewport coordinates, which is why the mouse events go to the viewport and
    // not to the view.
    const QRect r = view->visualRect(view->model()->index(8, 0));
    ASSERT_TRUE(r.isValid());
    const QPoint at = r.center();
    QMouseEvent press(QEvent::MouseButtonPress, at, view->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);  // the row under the pointer becomes the current one
    QApplication::sendEvent(view->viewport(), &press);
    QApplication::sendEvent(view->viewport(), &release);
    ASSERT_TRUE(pumpUntil([&] { return !view->isVisible(); }));
    // Lets anything still queued after the list closed run, so a second collapse would show in the
    // count below.
    QApplication::processEvents();
    EXPECT_EQ(p.collapses, 1);
    // The procedure saw the clicked row 8, and not the row 5 it had selected itself on opening.
    EXPECT_EQ(p.chosen, 8);
    EXPECT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->currentText(), "row 8");
    EXPECT_EQ(form.controlRect(10), QRect(20, 20, 130, 24));
    // The selection change first, then the close-up (ignored: compact by then).
    ASSERT_TRUE(pumpUntil([&] { return p.events.back().code == Notify::CloseUp; }));
    ASSERT_GE(p.events.size(), 3u);
    EXPECT_EQ(p.events[p.events.size() - 2].code, Notify::SelChange);
    // Repeated once the close-up has arrived, which must not have collapsed the box a second time.
    EXPECT_EQ(p.collapses, 1);
}

TEST(RichForm, AKeyMoveInTheOpenListIsTheChoice) {
    ComboProcedure p;
    Form form(9004, &p);
    QComboBox* combo = ShownWithOpenList(form);
    ASSERT_NE(combo, nullptr);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // In a plain QComboBox an arrow key in the open list moves only the highlight. Here the move
    // has to reach the procedure as a selection change.
    QApplication::sendEvent(combo->view(), &down);
    ASSERT_TRUE(pumpUntil([&] { return p.collapses == 1; }));
    EXPECT_EQ(p.chosen, 6);  // one below the selected row 5
    // The test never closes the list itself; the collapse has to make it go.
    ASSERT_TRUE(pumpUntil([&] { return !combo->view()->isVisible(); }));
    EXPECT_EQ(combo->currentText(), "row 6");
    EXPECT_EQ(form.controlRect(10), QRect(20, 20, 130, 24));
}

TEST(RichForm, ClosingWithoutAChoiceIsACloseUp) {
    ComboProcedure p;
    Form form(9004, &p);
    QComboBox* combo = ShownWithOpenList(form);
    ASSERT_NE(combo, nullptr);
    combo->hidePopup();
    // No selection change comes before, so this collapse is made by the close-up alone, with row 5
    // still selected from the drop-down.
    ASSERT_TRUE(pumpUntil([&] { return p.collapses == 1; }));
    EXPECT_EQ(p.chosen, 5);
    ASSERT_FALSE(p.events.empty());
    EXPECT_EQ(p.events.back().code, Notify::CloseUp);
}

TEST(RichForm, PickersTooltipsAndLinks) {
    ComboProcedure p;
    Form form(9004, &p);
    form.start();
    // The calls below go through the interface, while form.control looks at the Qt widget behind
    // it to check that both agree.
    RichControls& rich = form;
    rich.setPickerFormat(11, QStringLiteral("HH:mm"));
    EXPECT_EQ(rich.pickerFormat(11), "HH:mm");
    EXPECT_EQ(form.control<QDateTimeEdit>(11)->displayFormat(), "HH:mm");
    rich.setPickerValue(11, QDateTime(QDate(2020, 1, 1), QTime(15, 30)));
    EXPECT_EQ(form.control<QDateTimeEdit>(11)->text(), "15:30");
    // A time picker takes the time of day of a value on any day.
    rich.setPickerValue(11, QDateTime(QDate(2020, 1, 2), QTime(0, 45)));
    EXPECT_EQ(form.control<QDateTimeEdit>(11)->text(), "00:45");
    // Only the time is compared, as the day held by a time picker is left open.
    EXPECT_EQ(rich.pickerValue(11).time(), QTime(0, 45));
    rich.setPickerRange(12, QDateTime(QDate(2000, 1, 1), QTime(0, 0)), QDateTime(QDate(2038, 1, 1), QTime(0, 0)));
    // 1999 lies before the range and is moved up to its first day; the 2024 date below is inside
    // and stays unchanged.
    rich.setPickerValue(12, QDateTime(QDate(1999, 5, 5), QTime(0, 0)));
    EXPECT_EQ(rich.pickerValue(12).date(), QDate(2000, 1, 1));
    rich.setPickerValue(12, QDateTime(QDate(2024, 7, 1), QTime(0, 0)));
    EXPECT_EQ(rich.pickerValue(12).date(), QDate(2024, 7, 1));

    rich.setToolText(14, QStringLiteral("tip"));
    EXPECT_EQ(form.control(14)->toolTip(), "tip");
    EXPECT_EQ(rich.toolText(14), "tip");
    rich.popToolTip();
    EXPECT_EQ(rich.toolTipPops(), 1);

    // Emits the label's signal directly in place of a mouse click on the link.
    emit form.control<QLabel>(13)->linkActivated(QStringLiteral("#"));
    // The link's click is the only event, so setting picker values, ranges and tooltips from code
    // notified the procedure of nothing.
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0].id, 13);
    EXPECT_EQ(p.events[0].code, Notify::Clicked);
    // Starting from a plain DialogContext, richControls has to find the interface of the same
    // form.
    EXPECT_EQ(richControls(static_cast<DialogContext&>(form)), &rich);
}
