// The scripted dialog and the Qt form must behave alike under the same calls,
// or procedures tested headless would act differently on the screen.
#include "platform/ui/form.h"
#include "platform/ui/scripted_host.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qx::ui;

namespace {
// Puts a Form and a FakeDialog through the same steps by way of DialogContext and compares a text
// snapshot of both after each one. The procedure adds nothing but the dialog number 9001 and is
// shared by the two views. No expected values are written down: a step passes when both give the
// same answers.
struct Proc : DialogProcedure {
    Proc() : DialogProcedure(9001) {}
};

// Reads that both views must answer the same.
QString snapshot(const DialogContext& d) {
    // Control 4242 is read as well, so the two must also agree on what they answer for an unknown
    // control.
    QStringList out;
    out << d.text(1135) << QString::number(d.checked(1010)) << QString::number(d.radioIndex(1121))
        << QString::number(d.comboIndex(1200)) << d.comboItems(1200).join(',')
        << d.text(1200) << QString::number(d.isEnabled(1054)) << QString::number(d.isShown(1054))
        << d.text(4242) << QString::number(d.comboIndex(4242)) << QString::number(d.radioIndex(4242));
    return out.join('|');
}
}  // namespace

TEST(ViewParity, FakeDialogAndFormAgree) {
    using Step = std::function<void(DialogContext&)>;
    // State carries over from step to step, so the order matters: "select past the end" starts
    // from selection 1, and "new items clear the selection" needs one to clear.
    const std::vector<std::pair<const char*, Step>> steps = {
        {"edit text", [](DialogContext& d) { d.setText(1135, QStringLiteral("/データ/a")); }},
        {"check", [](DialogContext& d) { d.setChecked(1010, true); }},
        {"uncheck", [](DialogContext& d) { d.setChecked(1010, false); }},
        {"radio 2", [](DialogContext& d) { d.setRadioIndex(1121, 2); }},
        {"radio none", [](DialogContext& d) { d.setRadioIndex(1121, -1); }},
        {"radio past the end", [](DialogContext& d) { d.setRadioIndex(1121, 0), d.setRadioIndex(1121, 7); }},
        {"items", [](DialogContext& d) { d.setComboItems(1200, {QStringLiteral("℃"), QStringLiteral("℉")}); }},
        {"select 1", [](DialogContext& d) { d.setComboIndex(1200, 1); }},
        {"select past the end", [](DialogContext& d) { d.setComboIndex(1200, 5); }},
        {"select by text", [](DialogContext& d) { d.setText(1200, QStringLiteral("℉")); }},
        {"new items clear the selection", [](DialogContext& d) { d.setComboItems(1200, {QStringLiteral("x")}); }},
        {"disable and hide", [](DialogContext& d) { d.enable(1054, false), d.show(1054, false); }},
        {"enable and show", [](DialogContext& d) { d.enable(1054, true), d.show(1054, true); }},
        {"unknown control", [](DialogContext& d) { d.setText(4242, QString()); }},
    };
    Proc proc;
    Form form(9001, &proc);
    // The fake has to be told that group 1121 has three buttons. That makes 0 to 2 the valid
    // indexes and 7 a step past the end.
    FakeDialog fake(proc);
    // The fake is told what the form was designed with.
    fake.declareRadioGroup(1121, 3);
    for (const auto& [what, step] : steps) {
        step(form);
        step(fake);
        // A mismatch is reported with the step's name and the loop goes on, so one difference can
        // show up again in later steps.
        EXPECT_EQ(snapshot(fake).toStdString(), snapshot(form).toStdString()) << what;
    }
}
