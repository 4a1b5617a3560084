#include "platform/ui/dialog.h"
#include "platform/ui/scripted_host.h"

#include <gtest/gtest.h>

using namespace qx::ui;

namespace {

// A small settings dialog of the usual kind: an edit that must not be empty, a
// check box that enables the edit, a radio group and a combo box.
class NameRuleProcedure : public DialogProcedure {
public:
    NameRuleProcedure() : DialogProcedure(139) {}
    QString folder = QStringLiteral("/data");
    bool useFolder = true;
    int rule = 1;
    int unit = 0;
    QString model = QStringLiteral("RTR");
    int commands = 0;

    void exchange(DataExchange& dx) override {
        dx.text(1135, folder);
        dx.check(1010, useFolder);
        dx.radio(1121, rule);
        dx.comboIndex(1200, unit);
        dx.comboText(1201, model);
        if (dx.saving() && useFolder && folder.isEmpty()) {
            messageBoxText(2173);
            dx.fail(1135);
        }
    }
    void onInit(DialogContext& d) override {
        d.setTitle(QStringLiteral("ファイル名とフォルダの設定"));
        d.enable(1135, useFolder);
    }
    void onCommand(DialogContext& d, int id, Notify code) override {
        ++commands;
        if (id == 1010 && code == Notify::Clicked) d.enable(1135, d.checked(1010));
    }
};

// The combo boxes must have items before the data exchange loads them.
class WithItems : public NameRuleProcedure {
public:
    void exchange(DataExchange& dx) override {
        if (!dx.saving() && dx.dialog().comboItems(1200).isEmpty()) {
            dx.dialog().setComboItems(1200, {QStringLiteral("℃"), QStringLiteral("℉")});
            dx.dialog().setComboItems(1201, {QStringLiteral("RTR-501"), QStringLiteral("RTR-502")});
        }
        NameRuleProcedure::exchange(dx);
    }
};

}  // namespace

TEST(DialogRun, LoadsControlsAndSavesThemOnOk) {
    ScriptedHost fake;
    ScopedHost scope(fake);
    WithItems proc;
    proc.unit = 1;
    fake.answerModal(139, [](FakeDialog& d) {
        EXPECT_EQ(d.title(), QStringLiteral("ファイル名とフォルダの設定"));
        EXPECT_EQ(d.text(1135), QStringLiteral("/data"));
        EXPECT_TRUE(d.checked(1010));
        EXPECT_EQ(d.radioIndex(1121), 1);
        EXPECT_EQ(d.comboIndex(1200), 1);
        // The combo text selects the first item that starts with it.
        EXPECT_EQ(d.comboIndex(1201), 0);
        d.type(1135, QStringLiteral("/other"));
        d.chooseRadio(1121, 4, 1133);
        d.pick(1200, 0);
        d.click(1);
    });
    EXPECT_EQ(host().runModal(proc), IDOK);
    EXPECT_EQ(proc.folder, QStringLiteral("/other"));
    EXPECT_EQ(proc.rule, 4);
    EXPECT_EQ(proc.unit, 0);
    EXPECT_EQ(proc.model, QStringLiteral("RTR-501"));
    EXPECT_EQ(proc.commands, 3);  // the typed text, the radio and the picked item
    ASSERT_EQ(fake.modals().size(), 1u);
    EXPECT_EQ(fake.modals()[0].dialogId, 139);
    EXPECT_EQ(fake.modals()[0].result, IDOK);
    EXPECT_TRUE(fake.problems().empty());
}

TEST(DialogRun, FailedCheckKeepsTheDialogOpenAndFocusesTheControl) {
    ScriptedHost fake;
    ScopedHost scope(fake);
    NameRuleProcedure proc;
    fake.answerMessageBox(IDOK);
    fake.answerModal(139, [](FakeDialog& d) {
        d.type(1135, QString());
        d.click(1);
        EXPECT_FALSE(d.ended());
        EXPECT_EQ(d.focused(), 1135);
        EXPECT_TRUE(d.focusSelectedAll());
        // Unchecking the box disables the edit and makes the empty text acceptable.
        d.toggle(1010);
        EXPECT_FALSE(d.isEnabled(1135));
        d.click(1);
    });
    EXPECT_EQ(host().runModal(proc), IDOK);
    ASSERT_EQ(fake.messageBoxes().size(), 1u);
    EXPECT_EQ(fake.messageBoxes()[0].request.textId, 2173);
    EXPECT_FALSE(proc.useFolder);
    EXPECT_TRUE(proc.folder.isEmpty());
}

TEST(DialogRun, CancelLeavesTheMembersAlone) {
    ScriptedHost fake;
    ScopedHost scope(fake);
    NameRuleProcedure proc;
    fake.answerModal(139, [](FakeDialog& d) {
        d.type(1135, QStringLiteral("/changed"));
        d.click(2);
    });
    EXPECT_EQ(host().runModal(proc), IDCANCEL);
    EXPECT_EQ(proc.folder, QStringLiteral("/data"));
    // The shorthand presses a button.
    fake.answerModal(139, IDCANCEL);
    EXPECT_EQ(host().runModal(proc), IDCANCEL);
}

TEST(DialogRun, ScriptingMistakesAreErrors) {
    ScriptedHost fake;
    fake.forgiveProblems();
    ScopedHost scope(fake);
    NameRuleProcedure proc;
    // The script must end the dialog.
    fake.answerModal(139, [](FakeDialog& d) { d.type(1135, QStringLiteral("x")); });
    EXPECT_THROW(host().runModal(proc), ScriptError);
    // The scripted dialog must be the one that runs.
    fake.answerModal(140, IDOK);
    EXPECT_THROW(host().runModal(proc), ScriptError);
    // A user cannot press what is disabled, or pick an item that is not there.
    ScriptedHost strict;
    ScopedHost scope2(strict);
    strict.answerModal(139, [](FakeDialog& d) {
        d.enable(1, false);
        EXPECT_THROW(d.click(1), ScriptError);
        EXPECT_THROW(d.pick(1200, 3), ScriptError);
        // Nor anything of a dialog that is disabled as a whole.
        d.enable(kDialogItself, false);
        EXPECT_TRUE(d.isEnabled(2));
        EXPECT_THROW(d.click(2), ScriptError);
        d.enable(kDialogItself, true);
        d.click(2);
        EXPECT_THROW(d.click(2), ScriptError);  // already ended
    });
    EXPECT_EQ(host().runModal(proc), IDCANCEL);
}

TEST(DataExchangeTest, ComboTextWithoutMatchGoesToTheEditPart) {
    ScriptedHost fake;
    NameRuleProcedure proc;
    FakeDialog d(proc);
    d.setComboItems(1201, {QStringLiteral("RTR-501")});
    QString v = QStringLiteral("TR-7");
    DataExchange load(d, false);
    load.comboText(1201, v);
    EXPECT_EQ(d.comboIndex(1201), -1);
    EXPECT_EQ(d.text(1201), QStringLiteral("TR-7"));
    // An index past the items selects nothing, as in a real combo box.
    int idx = 5;
    load.comboIndex(1201, idx);
    EXPECT_EQ(d.comboIndex(1201), -1);
}
