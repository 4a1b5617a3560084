// The fake's rich controls: the notifications a user's actions send, sizes,
// pickers within their range, tooltips.
#include <gtest/gtest.h>

#include "platform/ui/scripted_host.h"

using namespace qx::ui;

namespace {

class Recorder : public DialogProcedure {
public:
    Recorder() : DialogProcedure(9004) {}
    // The index is read while the notification is handled, so the record also proves that the
    // selection had changed before the procedure was told.
    void onCommand(DialogContext& d, int id, Notify code) override { events.push_back({id, code, d.comboIndex(id)}); }
    struct Event {
        int id;
        Notify code;
        int index;
        bool operator==(const Event& o) const { return id == o.id && code == o.code && index == o.index; }
    };
    std::vector<Event> events;
};

}  // namespace

// Covers a choice in the open list, a move with the list closed, and the refusal of actions a user
// could not perform.
TEST(RichFake, ComboActionsSendWhatTheControlSends) {
    Recorder p;
    FakeDialog d(p);
    d.setComboItems(10, {"a", "b", "c"});
    d.dropDown(10);
    d.chooseRow(10, 2);
    d.moveToRow(10, 1);
    d.closeUp(10);
    // Fresh items have no selection, hence -1 on the drop-down. Choosing row 2 sends the selection
    // change and then the close-up, both already at 2. Moving to row 1 sends only a change, and
    // the explicit closeUp adds the last event.
    const std::vector<Recorder::Event> expected = {{10, Notify::DropDown, -1},
                                                   {10, Notify::SelChange, 2},
                                                   {10, Notify::CloseUp, 2},
                                                   {10, Notify::SelChange, 1},
                                                   {10, Notify::CloseUp, 1}};
    EXPECT_EQ(p.events, expected);
    // Three items give rows 0 to 2, so 3 is just past the end.
    EXPECT_THROW(d.chooseRow(10, 3), ScriptError);
    d.enable(10, false);
    EXPECT_THROW(d.dropDown(10), ScriptError);
    d.enable(13, true);
    d.clickLink(13);
    EXPECT_EQ(p.events.back().code, Notify::Clicked);
}

TEST(RichFake, RectanglesPickersAndTips) {
    Recorder p;
    FakeDialog d(p);
    RichControls* rich = richControls(d);
    ASSERT_EQ(rich, &d);
    EXPECT_EQ(rich->controlRect(10), QRect(10, 10, 120, 24));
    d.setControlRect(10, QRect(80, 70, 130, 24));
    // Only the size changes; the corner stays at 80, 70, so resizing back to 130 restores the
    // rectangle exactly.
    rich->resizeControl(10, 430, 24);
    EXPECT_EQ(rich->controlRect(10), QRect(80, 70, 430, 24));
    rich->resizeControl(10, 130, 24);
    EXPECT_EQ(rich->controlRect(10), QRect(80, 70, 130, 24));

    rich->setPickerFormat(11, "HH:mm");
    EXPECT_EQ(rich->pickerFormat(11), "HH:mm");
    rich->setPickerRange(12, QDateTime(QDate(2000, 1, 1), QTime(0, 0)), QDateTime(QDate(2038, 1, 1), QTime(0, 0)));
    // 2040 lies past the end of the range, so the picker holds the upper limit of 2038 instead.
    d.setPicker(12, QDateTime(QDate(2040, 1, 1), QTime(0, 0)));
    EXPECT_EQ(rich->pickerValue(12), QDateTime(QDate(2038, 1, 1), QTime(0, 0)));
    EXPECT_EQ(d.pickerRange(12).first, QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    // An unknown control gives an invalid date and does not throw.
    EXPECT_FALSE(rich->pickerValue(99).isValid());

    rich->setToolText(14, "tip");
    EXPECT_EQ(rich->toolText(14), "tip");
    rich->popToolTip();
    rich->popToolTip();
    // Each pop counts, including the second in a row.
    EXPECT_EQ(rich->toolTipPops(), 2);
}
