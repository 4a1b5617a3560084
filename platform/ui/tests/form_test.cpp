#include "platform/ui/form.h"
#include "platform/ui/qt_host.h"
#include "platform/ui/scripted_host.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace qx::ui;

namespace {

class Rule : public DialogProcedure {
public:
    Rule() : DialogProcedure(9001) {}
    QString folder = QStringLiteral("/data/a");
    bool noMore = true;
    int rule = 2;
    int unit = 1;
    QString model = QStringLiteral("TR");
    std::vector<std::pair<int, Notify>> seen;
    bool refuseCancel = false;

    void exchange(DataExchange& dx) override {
        if (!dx.saving() && dx.dialog().comboItems(1200).isEmpty()) {
            dx.dialog().setComboItems(1200, {QStringLiteral("℃"), QStringLiteral("℉")});
            dx.dialog().setComboItems(1201, {QStringLiteral("RTR-501"), QStringLiteral("TR-71")});
        }
        dx.text(1135, folder);
        dx.check(1010, noMore);
        dx.radio(1121, rule);
        dx.comboIndex(1200, unit);
        dx.comboText(1201, model);
    }
    void onInit(DialogContext& d) override { d.show(1054, false); }
    bool onCancel(DialogContext&) override { return !refuseCancel; }
    void onCommand(DialogContext&, int id, Notify code) override { seen.push_back({id, code}); }
};

// Types into an edit as a user would, one key per character, over its old text.
void typeInto(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(e, &press);
    }
}

// Runs f once the modal loop has started, on its first pass.
void whenModal(std::function<void(QWidget*)> f) {
    QTimer::singleShot(0, [f] { f(QApplication::activeModalWidget()); });
}

}  // namespace

TEST(FormView, ControlsByNumberAndDataExchangeBothWays) {
    Rule proc;
    FormDialog dlg(proc);
    Form& form = dlg.form();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("ファイル名とフォルダの設定"));
    EXPECT_NE(form.control<QLineEdit>(1135), nullptr);
    EXPECT_NE(form.control<QPushButton>(1), nullptr);
    EXPECT_EQ(form.control(4242), nullptr);
    EXPECT_EQ(form.text(1501), QStringLiteral("Velk for Windows Version 4.30"));

    whenModal([&](QWidget* top) {
        ASSERT_EQ(top, &dlg);
        EXPECT_EQ(form.control<QLineEdit>(1135)->text(), QStringLiteral("/data/a"));
        EXPECT_TRUE(form.control<QCheckBox>(1010)->isChecked());
        EXPECT_TRUE(form.control<QRadioButton>(1127)->isChecked());
        EXPECT_EQ(form.control<QComboBox>(1200)->currentIndex(), 1);
        EXPECT_EQ(form.control<QComboBox>(1201)->currentIndex(), 1);  // "TR" starts "TR-71"
        EXPECT_FALSE(form.isShown(1054));
        EXPECT_TRUE(form.isShown(1135));
        // The user edits, picks and presses OK.
        typeInto(form.control<QLineEdit>(1135), QStringLiteral("/data/b"));
        form.control<QRadioButton>(1124)->click();
        form.control<QCheckBox>(1010)->click();
        form.control<QComboBox>(1200)->setCurrentIndex(0);
        emit form.control<QComboBox>(1200)->activated(0);
        form.control<QComboBox>(1201)->setEditText(QStringLiteral("custom"));
        form.control<QPushButton>(1)->click();
    });
    EXPECT_EQ(dlg.run(), IDOK);
    EXPECT_EQ(proc.folder, QStringLiteral("/data/b"));
    EXPECT_FALSE(proc.noMore);
    EXPECT_EQ(proc.rule, 1);
    EXPECT_EQ(proc.unit, 0);
    EXPECT_EQ(proc.model, QStringLiteral("custom"));
    // One change per typed key (none for the program's own loading), the radio
    // and check clicks, the user's pick.
    std::vector<std::pair<int, Notify>> expected(7, {1135, Notify::EditChange});
    expected.insert(expected.end(), {
{1124, Notify::Clicked}, {1010, Notify::Clicked}, {1200, Notify::SelChange}});
    EXPECT_EQ(proc.seen, expected);
}

TEST(FormView, EscapeAndCloseGoThroughCancel) {
    Rule proc;
    proc.refuseCancel = true;
    FormDialog dlg(proc);
    whenModal([&](QWidget* top) {
        ASSERT_EQ(top, &dlg);
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dlg.form().control(1135), &esc);
        dlg.close();
        EXPECT_TRUE(dlg.isVisible());  // refused twice
        proc.refuseCancel = false;
        QApplication::sendEvent(dlg.form().control(1135), &esc);
    });
    EXPECT_EQ(dlg.run(), IDCANCEL);
    EXPECT_EQ(proc.folder, QStringLiteral("/data/a"));
}

TEST(FormView, RadioGroupsStateAndEndingEarly) {
    // A page whose radios are a button group, with a label between them.
    Form page(9002, nullptr);
    EXPECT_EQ(page.radioIndex(1696), -1);
    page.setRadioIndex(1696, 1);
    EXPECT_TRUE(page.checked(1698));
    EXPECT_EQ(page.radioIndex(1696), 1);
    EXPECT_EQ(page.radioIndex(1698), 0);  // a group may be named from a later button
    page.setRadioIndex(1696, -1);         // none, though the group is exclusive
    EXPECT_EQ(page.radioIndex(1696), -1);
    EXPECT_EQ(page.radioIndex(1699), -1);  // not a radio button
    page.enable(1515, false);
    EXPECT_FALSE(page.isEnabled(1515));
    page.setEnabled(false);  // a disabled page keeps its controls' own state
    EXPECT_TRUE(page.isEnabled(1696));
    page.setEnabled(true);
    // The page as a whole, by number: its controls take no input meanwhile.
    EXPECT_TRUE(page.isEnabled(kDialogItself));
    page.enable(kDialogItself, false);
    EXPECT_FALSE(page.isEnabled(kDialogItself));
    EXPECT_FALSE(page.control(1696)->isEnabled());
    EXPECT_TRUE(page.isEnabled(1696));
    page.enable(kDialogItself, true);
    EXPECT_TRUE(page.control(1696)->isEnabled());
    page.show(1515, false);
    EXPECT_FALSE(page.isShown(1515));
    EXPECT_FALSE(page.isShown(4242));
    page.setText(4242, QStringLiteral("ignored"));
    EXPECT_TRUE(page.text(4242).isEmpty());

    // Dialog radios without a group: the radio siblings from the first on.
    Rule proc;
    Form form(9001, &proc);
    form.setRadioIndex(1121, 2);
    EXPECT_EQ(form.radioIndex(1121), 2);
    EXPECT_EQ(form.radioIndex(1124), 1);
    form.setRadioIndex(1121, 3);  // past the end: none
    EXPECT_EQ(form.radioIndex(1121), -1);
    // A drop-down list takes only its own items as text.
    form.setComboItems(1200, {QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(form.comboIndex(1200), -1);
    form.setText(1200, QStringLiteral("b"));
    EXPECT_EQ(form.comboIndex(1200), 1);
    form.setText(1200, QStringLiteral("zz"));
    EXPECT_EQ(form.comboIndex(1200), 1);

    // A procedure that ends its dialog while starting never shows it.
    struct Quits : Rule {
        void onInit(DialogContext& d) override { d.endDialog(IDCANCEL); }
    } quits;
    FormDialog early(quits);
    EXPECT_EQ(early.run(), IDCANCEL);
    EXPECT_FALSE(early.isVisible());
}

TEST(FormView, MissingFormsAreReported) {
    struct Missing : DialogProcedure {
        Missing() : DialogProcedure(4711) {}
    } missing;
    EXPECT_THROW(FormDialog dlg(missing), FormError);
    QtHost host([](const QUrl&) { return true; });
    EXPECT_EQ(host.runModal(missing), -1);
}

TEST(FormView, QtHostRunsTheProcedureModally) {
    QtHost host([](const QUrl&) { return true; });
    Rule proc;
    whenModal([](QWidget* top) {
        auto* dlg = dynamic_cast<FormDialog*>(top);
        ASSERT_NE(dlg, nullptr);
        dlg->form().control<QLineEdit>(1135)->setText(QStringLiteral("/via/host"));
        dlg->form().control<QPushButton>(1)->click();
    });
    EXPECT_EQ(host.runModal(proc), IDOK);
    EXPECT_EQ(proc.folder, QStringLiteral("/via/host"));
}

TEST(FormView, ModelessDialogHidesWhenEnded) {
    Rule proc;
    FormDialog dlg(proc);
    dlg.showModeless();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.isModal());
    EXPECT_EQ(dlg.form().text(1135), QStringLiteral("/data/a"));
    dlg.form().control<QPushButton>(2)->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDCANCEL);
    // Shown again, it starts afresh from the members.
    proc.folder = QStringLiteral("/data/c");
    dlg.showModeless();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.form().text(1135), QStringLiteral("/data/c"));
    dlg.form().control<QPushButton>(1)->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDOK);
}
