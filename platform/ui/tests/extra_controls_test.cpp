// The extra controls: cue banners, limits, masking, the busy bar and button
// images on the Qt form and on the scripted fake; the list view with its image
// list; dialog views installed by number, resizing and links.
#include "platform/ui/control_extras.h"
#include "platform/ui/form.h"
#include "platform/ui/form_views.h"
#include "platform/ui/list_view.h"
#include "platform/ui/scripted_host.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace qx::ui;

namespace {

// The same procedure runs on the Qt form and on the scripted fake, because the setters in onInit
// take any DialogContext. That lets the two tests below expect the same state from both.
class Extras : public DialogProcedure {
public:
    Extras() : DialogProcedure(9003) {}
    // Collects the notifications in order, so a test can tell both which control spoke and how
    // often.
    std::vector<std::pair<int, Notify>> seen;
    void onInit(DialogContext& d) override {
        setCueBanner(d, 1100, QStringLiteral("8 digits"));
        setTextLimit(d, 1100, 8);
        setMasked(d, 1100, true);
        setMarquee(d, 1102, true);
        setButtonImage(d, 1103, QStringLiteral("bitmaps"), 9001);
    }
    void onCommand(DialogContext&, int id, Notify code) override { seen.push_back({id, code}); }
};

// Appends to the text already there. sendEvent delivers each key synchronously, so the caller can
// read the widget straight afterwards without running the event loop.
void typeKeys(QWidget* w, const QString& text) {
    w->setFocus();
    for (QChar c : text) {
        // The key code is 0 because the line edit inserts the text carried by the event, whatever
        // the key.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

TEST(ExtraControls, TheFormAppliesThemToItsWidgets) {
    Extras p;
    Form form(9003, &p);
    // start runs onInit, so the extras exist only from here on, and the checks below would fail if
    // they came before it.
    form.start();
    auto* edit = form.control<QLineEdit>(1100);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("8 digits"));
    EXPECT_EQ(form.cueBanner(1100), QStringLiteral("8 digits"));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form.masked(1100));
    EXPECT_EQ(form.textLimit(1100), 8);
    typeKeys(edit, QStringLiteral("1234567890"));
    EXPECT_EQ(edit->text(), QStringLiteral("12345678")) << "typing stops at the limit";
    // 0 lifts the limit and reads back as 0, not as the line edit's own built-in maximum.
    form.setTextLimit(1100, 0);
    EXPECT_EQ(form.textLimit(1100), 0);

    auto* bar = form.control<QProgressBar>(1102);
    // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead of a
    // percentage, which is how the form carries out setMarquee.
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_TRUE(form.marquee(1102));
    form.setMarquee(1102, false);
    EXPECT_FALSE(form.marquee(1102));

    auto* button = form.control<QPushButton>(1103);
    // The image takes the place of the caption, so the text has to be gone as well as the icon
    // present.
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_EQ(form.buttonImage(1103), 9001);
    // An image the library lacks leaves the text.
    form.setButtonImage(2, QStringLiteral("bitmaps"), 9999);
    EXPECT_EQ(form.text(2), QStringLiteral("Close"));
    // 0 stands for no image; the failed request for 9999 must not be remembered.
    EXPECT_EQ(form.buttonImage(2), 0);
}

TEST(ExtraControls, TheFakeKeepsThemAndTypingStopsAtTheLimit) {
    Extras p;
    FakeDialog d(p);
    // Runs the procedure's start-up directly on the fake, with neither a host nor a modal loop.
    p.start(d);
    EXPECT_EQ(d.cueBanner(1100), QStringLiteral("8 digits"));
    EXPECT_TRUE(d.masked(1100));
    EXPECT_TRUE(d.marquee(1102));
    EXPECT_EQ(d.buttonImage(1103), 9001);
    d.type(1100, QStringLiteral("1234567890"));
    EXPECT_EQ(d.text(1100), QStringLiteral("12345678"));
    // 1101 was never given a limit. It reports 0 and then takes all ten digits, where 1100 stopped
    // at eight.
    EXPECT_EQ(d.textLimit(1101), 0);
    d.type(1101, QStringLiteral("1234567890"));
    EXPECT_EQ(d.text(1101), QStringLiteral("1234567890"));
}

TEST(ExtraControls, AContextWithoutExtrasIgnoresThem) {
    // Implements the plain DialogContext interface with stub answers and none of the extras. The
    // setters have to notice this through the context they are given and do nothing, so that
    // procedures using them still run on such a context.
    class Bare : public DialogContext {
    public:
        int dialogId() const override { return 1; }
        bool hasControl(int) const override { return false; }
        QString title() const override { return {}; }
        void setTitle(const QString&) override {}
        QString text(int) const override { return {}; }
        void setText(int, const QString&) override {}
        bool checked(int) const override { return false; }
        void setChecked(int, bool) override {}
        int radioIndex(int) const override { return -1; }
        void setRadioIndex(int, int) override {}
        int comboIndex(int) const override { return -1; }
        void setComboIndex(int, int) override {}
        QStringList comboItems(int) const override { return {}; }
        void setComboItems(int, const QStringList&) override {}
        bool isEnabled(int) const override { return true; }
        void enable(int, bool) override {}
        bool isShown(int) const override { return true; }
        void show(int, bool) override {}
        void focus(int, bool) override {}
        void endDialog(int) override {}
    } bare;
    EXPECT_EQ(extrasOf(bare), nullptr);
    setCueBanner(bare, 1, QStringLiteral("x"));
    setTextLimit(bare, 1, 3);
}

QPixmap square(QColor c) {
    QPixmap p(16, 16);
    p.fill(c);
    return p;
}

TEST(ExtraControls, AListViewShowsImagesColumnsDataAndReportsTheUser) {
    QTreeWidget tree;
    tree.resize(300, 200);
    ListView list(&tree);
    list.setColumns({{QString(), 30}, {QStringLiteral("Name"), 150}, {QStringLiteral("Serial"), 80}});
    // Image 2 is twice the size of the other two. The second row uses it, and its icon is expected
    // at 16 x 16 like the rest.
    QPixmap big(32, 32);
    big.fill(Qt::green);
    list.setImages({square(Qt::gray), square(Qt::red), big});
    list.setFullRowSelect(true);
    list.setMultiSelect(true);
    EXPECT_EQ(tree.columnCount(), 3);
    EXPECT_EQ(tree.columnWidth(1), 150);
    EXPECT_EQ(tree.headerItem()->text(2), QStringLiteral("Serial"));

    int selectionReports = 0;
    list.onSelectionChanged = [&] { ++selectionReports; };
    // Each row gives an image index, the column texts, a data value and whether it starts
    // selected. Image indexes count from 0 and -1 means no image, so the third row's icon must be
    // null.
    list.setRows({{1, {QString(), QStringLiteral("A"), QStringLiteral("0000000A")}, 11, false},
                  {2, {QString(), QStringLiteral("B"), QStringLiteral("0000000B")}, 22, true},
                  {-1, {QString(), QStringLiteral("C"), QStringLiteral("0000000C")}, 33, false}});
    EXPECT_EQ(selectionReports, 0) << "rows given by the program are no user selection";
    ASSERT_EQ(list.rowCount(), 3);
    EXPECT_EQ(list.rowTexts(1), (QStringList{QString(), QStringLiteral("B"), QStringLiteral("0000000B")}));
    EXPECT_EQ(list.rowImage(0), 1);
    EXPECT_EQ(list.rowImage(2), -1);
    EXPECT_FALSE(tree.topLevelItem(0)->icon(0).isNull());
    EXPECT_TRUE(tree.topLevelItem(2)->icon(0).isNull());
    EXPECT_EQ(tree.topLevelItem(1)->icon(0).availableSizes().value(0, QSize(16, 16)), QSize(16, 16));
    EXPECT_EQ(list.rowData(2), 33u);
    EXPECT_EQ(list.selectedRows(), std::vector<int>{1});

    // The user's selection is reported; the program's is not.
    tree.topLevelItem(0)->setSelected(true);
    // Setting the item directly raises the same Qt signal as a click, so it stands in for the
    // user. Only changes made through ListView's own methods are kept quiet.
    EXPECT_EQ(selectionReports, 1);
    list.select(2, true);
    EXPECT_EQ(selectionReports, 1);
    // The rows were selected in the order 1, 0, 2 but are returned in ascending order.
    EXPECT_EQ(list.selectedRows(), (std::vector<int>{0, 1, 2}));

    int doubled = -1;
    list.onDoubleClick = [&](int row) { doubled = row; };
    // Qt signals are public, so the test can raise this one without building mouse events. The
    // handler receives the row index, not the column.
    emit tree.itemDoubleClicked(tree.topLevelItem(2), 1);
    EXPECT_EQ(doubled, 2);

    std::vector<std::pair<int, bool>> sorts;
    // A first click on a column asks for ascending order, a second click on it flips the
    // direction, and another column starts ascending again. Clicking 1, 1, 0 therefore gives
    // ascending, descending, ascending.
    list.onSort = [&](int c, bool asc) { sorts.push_back({c, asc}); };
    emit tree.header()->sectionClicked(1);
    emit tree.header()->sectionClicked(1);
    emit tree.header()->sectionClicked(0);
    EXPECT_EQ(sorts, (std::vector<std::pair<int, bool>>{{1, true}, {1, false}, {0, true}}));
    EXPECT_EQ(list.sortColumn(), 0);
    EXPECT_TRUE(tree.header()->isSortIndicatorShown());
    EXPECT_EQ(tree.header()->sortIndicatorSection(), 0);
}

TEST(ExtraControls, AnInstalledViewWiresTheDialogAndTheLinkReachesTheProcedure) {
    int installs = 0;
    // The installer is kept by dialog number and runs inside the FormDialog constructor, so the
    // count is already 1 before the dialog is shown. It captures a local by reference and must be
    // unregistered before the test returns.
    registerFormView(9003, [&](FormDialog& dialog, DialogProcedure& procedure) {
        ++installs;
        EXPECT_EQ(procedure.dialogId(), 9003);
        makeResizable(dialog);
        bindHelpLink(dialog.form(), 1104);
    });
    Extras p;
    {
        FormDialog dlg(p);
        EXPECT_EQ(installs, 1);
        // Taken before the dialog is shown, as the yardstick for the minimum size and for both
        // resizes.
        const QSize designed = dlg.sizeHint();
        dlg.show();
        QApplication::processEvents();
        EXPECT_EQ(dlg.minimumSize(), designed);
        dlg.resize(designed + QSize(100, 50));
        QApplication::processEvents();
        EXPECT_EQ(dlg.size(), designed + QSize(100, 50)) << "the dialog grows";
        dlg.resize(designed - QSize(100, 50));
        QApplication::processEvents();
        EXPECT_GE(dlg.width(), designed.width()) << "never below its designed size";

        auto* link = dlg.form().control<QLabel>(1104);
        EXPECT_TRUE(link->text().contains(QStringLiteral("href")));
        EXPECT_EQ(link->textFormat(), Qt::RichText);
        // The link reaches onCommand as an ordinary click carrying the label's control number,
        // 1104; the target "#help" is not part of the notification.
        emit link->linkActivated(QStringLiteral("#help"));
        ASSERT_EQ(p.seen.size(), 1u);
        EXPECT_EQ(p.seen[0].first, 1104);
        EXPECT_EQ(p.seen[0].second, Notify::Clicked);
    }
    // An empty function removes the entry, so the next dialog with this number is built without
    // the view and the count stays at 1.
    registerFormView(9003, {});
    Extras q;
    FormDialog plain(q);
    EXPECT_EQ(installs, 1) << "removed";
}

}  // namespace
