/*
 * Runs the dialog helpers against a fake dialog and a scripted host, so focus, enabling, check
 * marks and message boxes can be read back without a window on screen. The guard tests open a
 * block, look at the state inside it and look again after the guard's destructor has run.
 */
#include "sorel/core/dialog_helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/ui/scripted_host.h"

using namespace qx::ui;

namespace {

struct Procedure : DialogProcedure {
    Procedure() : DialogProcedure(9100) {}
};

// The order of the members matters: dialog is built from procedure and scope from host, and
// destruction runs the other way, so scope goes while host still exists. TearDown runs before
// either and fails a test whose script left a problem behind.
class DialogHelpers : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(host.problems().empty()); }
    Procedure procedure;
    FakeDialog dialog{procedure};
    ScriptedHost host;
    ScopedHost scope{host};
};

}  // namespace

TEST_F(DialogHelpers, FocusAndMessages) {
    FocusDlgItemSelectAll(nullptr, 1001, false);  // nothing to focus
    FocusDlgItemSelectAll(&dialog, 1001, true);
    EXPECT_EQ(dialog.focused(), 1001);
    EXPECT_TRUE(dialog.focusSelectedAll());

    // The answer has to be scripted before the message box is requested.
    host.answerMessageBox(IDOK);
    ShowMessageAndFocus(&dialog, "数値を正しく入力してください。", 1002);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.text, QStringLiteral("数値を正しく入力してください。"));
    EXPECT_EQ(host.messageBoxes()[0].request.flags, MB_OK);
    EXPECT_EQ(dialog.focused(), 1002);
}

TEST_F(DialogHelpers, EnableGuardRestoresTheEarlierState) {
    {
        EnableWindowGuard guard(dialog, 1, false);
        EXPECT_FALSE(dialog.isEnabled(1));
    }
    EXPECT_TRUE(dialog.isEnabled(1));

    // A control that was disabled already stays disabled after the guard.
    dialog.enable(2, false);
    {
        EnableWindowGuard guard(dialog, 2, false);
        EXPECT_FALSE(dialog.isEnabled(2));
    }
    EXPECT_FALSE(dialog.isEnabled(2));
    {
        // Here the guard enables. Going back to disabled shows that it restores the saved state
        // and not a fixed one.
        EnableWindowGuard guard(dialog, 2, true);
        EXPECT_TRUE(dialog.isEnabled(2));
    }
    EXPECT_FALSE(dialog.isEnabled(2));

    // The whole dialog, the same way.
    {
        EnableWindowGuard guard(dialog, false);
        EXPECT_FALSE(dialog.isEnabled(qx::ui::kDialogItself));
        // Disabling the dialog leaves the control's own state alone.
        EXPECT_TRUE(dialog.isEnabled(1));
    }
    EXPECT_TRUE(dialog.isEnabled(qx::ui::kDialogItself));
    dialog.enable(qx::ui::kDialogItself, false);
    {
        EnableWindowGuard guard(dialog, false);
    }
    EXPECT_FALSE(dialog.isEnabled(qx::ui::kDialogItself));
}

TEST_F(DialogHelpers, ChecksAndVisibility) {
    SetChecked(dialog, 1698, true);
    EXPECT_TRUE(IsDlgItemChecked(dialog, 1698));
    SetChecked(dialog, 1698, false);
    EXPECT_FALSE(IsDlgItemChecked(dialog, 1698));
    ShowControl(dialog, 1500, false);
    EXPECT_FALSE(dialog.isShown(1500));
    ShowControl(dialog, 1500, true);
    EXPECT_TRUE(dialog.isShown(1500));
}

TEST(BitmapResources, ByNumber) {
    // Number 0 is rejected with an exception, while an unknown number just gives an empty text.
    EXPECT_THROW(LoadBitmapResource(0), std::invalid_argument);
    EXPECT_EQ(LoadBitmapResource(9999), QString());  // the library has no such image
}
