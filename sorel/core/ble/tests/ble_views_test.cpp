// The device manager's Qt face offscreen: both lists kept from the manager's
// models (names, signal icons, filter, header sorting), the user's selection
// reaching the buttons, resizing by the layout rule, removing rows, a double
// click that connects through the connecting dialog to OK, and a close amid
// advertisements; the passcode dialog's form (masked, limited, link).
#include <functional>

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "platform/time/time.h"
#include "platform/ui/form.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/ble/tests/ble_views_support.h"
#include "sorel/core/ble/ui/ble_views.h"
#include "sorel/core/resources.h"
#include "sorel/core/utility.h"

namespace {

using namespace sorel::testing;
using D = DlgBleDeviceManager;

constexpr uint32_t kA = bleSerial(29, 0x0A01), kB = bleSerial(30, 0x0B02), kC = bleSerial(86, 0x0C03);
// Its hex digits contain "AB", so a filter on that text can find this logger by serial alone.
constexpr uint32_t kAB = 0x12AB3456;

// Sends the key events to the widget itself, so its own rules on allowed characters and length
// apply as they do to a keyboard. The events carry text and no key code, which is enough for an
// edit field.
void typeKeys(QWidget* w, const QString& text) {
    w->setFocus();
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

// A row without the column gives an empty string, so a missing cell shows up as a difference in
// the comparison.
QStringList column(const qx::ui::ListView* list, int c) {
    QStringList out;
    for (int r = 0; r < list->rowCount(); ++r) out << list->rowTexts(r).value(c);
    return out;
}

class ViewTest : public ::testing::Test {
protected:
    ViewTest() { sorel::ble::InstallBleDialogViews(); }
    WindowsHost host;
    qx::ui::ScopedHost scoped{host};
    BleSimRig rig;
    ScriptedSearch search;
};

TEST_F(ViewTest, ListsFollowTheModelsAndTheUserDrivesTheButtons) {
    // Of the three registered loggers only the first is advertised below; the others must show no
    // signal.
    rig.registerLogger(kA, 2, 0, 0, "LAB 1");
    rig.registerLogger(kAB, 2, 0, 0, "north");
    rig.registerLogger(kC, 2, 0, 0, "zz");
    // The signals sit on both sides of the icon limits: -39 gives five bars and -40 four, -74
    // gives two and -75 one. One logger appears twice and one is registered, so five
    // advertisements make three nearby rows.
    search.runs.push_back({{kB, u"", -39}, {kB, u"", -60}, {bleSerial(30, 0x0D04), u"hall", -40},
                           {bleSerial(30, 0x0E05), u"cellar", -75}, {kA, u"", -74}});
    D dlg(rig.store, search.function());
    std::vector<uint32_t> removed;
    dlg.onRemoved = [&](const std::vector<uint32_t>& s) { removed = s; };
    // The checks run inside the dialog's modal loop. This call only arranges them; runModal below
    // starts the loop and returns once the Cancel click at the end of the lambda closes the
    // window.
    whenModal([&](QWidget* w) {
        const sorel::ble::DeviceManagerViews v = sorel::ble::OpenDeviceManagerViews();
        ASSERT_NE(v.registered, nullptr);
        auto& form = v.dialog->form();
        QTreeWidget* tree = v.registered->tree();
        EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("機器名"));
        EXPECT_EQ(tree->headerItem()->text(2), QStringLiteral("シリアル番号"));
        EXPECT_EQ(tree->columnWidth(0), 30);
        EXPECT_EQ(tree->columnWidth(1), 150);
        EXPECT_EQ(tree->columnWidth(2), 80);
        // One image for each level from no signal (0) to five bars.
        EXPECT_EQ(v.registered->imageCount(), 6);
        EXPECT_EQ(form.control<QLineEdit>(D::kRegisteredFilter)->placeholderText(), QStringLiteral("検索文字を入力"));
        EXPECT_EQ(form.control<QLineEdit>(D::kNearbyFilter)->placeholderText(), QStringLiteral("検索文字を入力"));
        EXPECT_EQ(form.buttonImage(D::kRegisteredClear), 382);
        EXPECT_FALSE(form.control<QPushButton>(D::kNearbyClear)->icon().isNull());

        // The nearby list: a nameless logger keeps its empty name; icons by level.
        ASSERT_TRUE(pumpUntil([&] { return v.nearby->rowCount() == 3; }));
        // The registered list is waited for separately, because its advertisement is the last of
        // the five.
        ASSERT_TRUE(pumpUntil([&] { return v.registered->rowImage(0) == 2; })) << "-74 is two bars";
        EXPECT_EQ(column(v.nearby, 1), (QStringList{QString(), "hall", "cellar"}));
        EXPECT_EQ(column(v.nearby, 2).value(0), QString::asprintf("%08X", kB));
        EXPECT_EQ(v.nearby->rowImage(0), 5) << "-39 is five bars; the later nameless advert changed nothing";
        EXPECT_EQ(v.nearby->rowImage(1), 4);
        EXPECT_EQ(v.nearby->rowImage(2), 1);
        EXPECT_EQ(column(v.registered, 1), (QStringList{"LAB 1", "north", "zz"})) << "the stored name stays";
        EXPECT_EQ(v.registered->rowImage(1), 0) << "never seen: no signal";

        // Filter "AB": the row named LAB 1 and the row of serial 12AB3456.
        typeKeys(form.control(D::kRegisteredFilter), QStringLiteral("AB"));
        EXPECT_EQ(column(v.registered, 1), (QStringList{"LAB 1", "north"}));
        form.control<QPushButton>(D::kRegisteredClear)->click();
        EXPECT_EQ(v.registered->rowCount(), 3);
        EXPECT_TRUE(form.text(D::kRegisteredFilter).isEmpty());

        // Header clicks sort by that column, then the other way.
        emit tree->header()->sectionClicked(1);
        // Ascending order equals the order of registration, so it is the second click, with its
        // reversed list, that really shows the sorting.
        EXPECT_EQ(column(v.registered, 1), (QStringList{"LAB 1", "north", "zz"}));
        emit tree->header()->sectionClicked(1);
        EXPECT_EQ(column(v.registered, 1), (QStringList{"zz", "north", "LAB 1"}));
        EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);

        // The user's selection reaches the model and the buttons.
        EXPECT_FALSE(form.isEnabled(D::kConnect));
        EXPECT_FALSE(form.isEnabled(D::kRemove));
        tree->topLevelItem(0)->setSelected(true);
        EXPECT_TRUE(form.isEnabled(D::kConnect));
        EXPECT_TRUE(form.isEnabled(D::kRemove));
        EXPECT_EQ(dlg.Registered().SelectedRows(), std::vector<int>{0});
        // Adds to the selection instead of replacing it. Connecting needs exactly one row, so the
        // button goes off again.
        tree->topLevelItem(1)->setSelected(true);
        EXPECT_FALSE(form.isEnabled(D::kConnect)) << "two rows";
        v.nearby->tree()->topLevelItem(1)->setSelected(true);
        EXPECT_TRUE(form.isEnabled(D::kAdd));
        // Focus into the nearby filter deselects that list.
        form.control(D::kNearbyFilter)->setFocus();
        // The focus event is also sent by hand, so the check does not depend on the window system
        // handing over the focus.
        QFocusEvent focusIn(QEvent::FocusIn);
        QApplication::sendEvent(form.control(D::kNearbyFilter), &focusIn);
        EXPECT_TRUE(v.nearby->selectedRows().empty());
        EXPECT_FALSE(form.isEnabled(D::kAdd));

        // Larger: both panes grow alike, the button column stays between them.
        const QRect before = form.control(D::kRegisteredList)->geometry();
        // The 200 extra pixels of width are shared by the two panes, 100 each. The 100 of height
        // go to the lists in full, since these stand side by side.
        w->resize(w->size() + QSize(200, 100));
        ASSERT_TRUE(pumpUntil([&] { return form.control(D::kRegisteredList)->width() > before.width(); }));
        const QRect left = form.control(D::kRegisteredGroup)->geometry(), right = form.control(D::kNearbyGroup)->geometry();
        EXPECT_EQ(left.width(), right.width());
        EXPECT_EQ(form.control(D::kRegisteredList)->width(), before.width() + 100);
        EXPECT_EQ(form.control(D::kRegisteredList)->height(), before.height() + 100);
        EXPECT_GT(form.control(D::kAdd)->x(), left.right());
        EXPECT_LT(form.control(D::kAdd)->geometry().right(), right.left());
        // Far below the minimum, so the window has to stop at its smallest size.
        w->resize(QSize(10, 10));
        QApplication::processEvents();
        EXPECT_GE(w->width(), w->minimumWidth());

        // Thirty seconds without an advertisement: the rows keep their texts but
        // lose their signal at the next search restart.
        rig.time.fake().advanceMs(31 * 1000);
        dlg.Nearby().MarkStale(qx::time::clock().wallSeconds());
        EXPECT_EQ(v.nearby->rowCount(), 3);
        for (int r = 0; r < 3; ++r) EXPECT_EQ(v.nearby->rowImage(r), 0) << r;
        EXPECT_EQ(column(v.nearby, 1), (QStringList{QString(), "hall", "cellar"}));

        // Removing the three rows: store, list, the owner told.
        for (int r = 0; r < 3; ++r) tree->topLevelItem(r)->setSelected(true);
        // Queued before the click, because removing asks for confirmation inside that click.
        host.script.answerMessageBox(qx::ui::IDYES);
        form.control<QPushButton>(D::kRemove)->click();
        EXPECT_EQ(v.registered->rowCount(), 0);
        form.control<QPushButton>(qx::ui::IDCANCEL)->click();
    });
    EXPECT_EQ(host.runModal(dlg), qx::ui::IDCANCEL);
    EXPECT_FALSE(dlg.IsSearching()) << "the window's end stopped the search";
    // Filled by the onRemoved callback while the dialog was running, one serial for each removed
    // row.
    EXPECT_EQ(removed.size(), 3u);
    EXPECT_TRUE(rig.store.Devices().empty());
    EXPECT_TRUE(host.script.problems().empty());
}

TEST_F(ViewTest, ADoubleClickConnectsThroughTheConnectingDialogToOk) {
    // A simulated logger has to exist and be found by the library first, since the connection here
    // is a real open through it.
    rig.add(kA);
    rig.registerLogger(kA, 2, 0, 0, "LAB 1");
    ASSERT_TRUE(rig.search());
    D dlg(rig.store, search.function());
    whenModal([&](QWidget*) {
        const sorel::ble::DeviceManagerViews v = sorel::ble::OpenDeviceManagerViews();
        QTreeWidget* tree = v.registered->tree();
        tree->topLevelItem(0)->setSelected(true);
        // Emits the tree's signal with the selected item, which takes the same path as a user's
        // double click.
        emit tree->itemDoubleClicked(tree->topLevelItem(0), 1);
    });
    EXPECT_EQ(host.runModal(dlg), qx::ui::IDOK);
    DeviceEntry e;
    dlg.GetConnectedDevice(e);
    EXPECT_EQ(e.serial, kA);
    EXPECT_EQ(e.isBle, 1);
    // One run for the device manager and one for the connecting dialog that it opens through the
    // same host.
    EXPECT_EQ(host.modalRuns, 2);
    QxVelkBleCom_Close(kA);
}

TEST_F(ViewTest, TheConnectingDialogRunsItsMarqueeUntilCancelled) {
    std::atomic<bool> release{false};
    // Keeps the open under way until the lambda below has clicked Cancel and looked at the button.
    // It runs on another thread, hence the atomic flag.
    DlgBleOpen dlg(kA, 0, [&](uint32_t, uint32_t) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    });
    whenModal([&](QWidget* w) {
        auto* bar = w->findChild<QProgressBar*>(QStringLiteral("c1472"));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 0) << "a busy bar";
        EXPECT_EQ(w->windowTitle(), LoadResString(2050));
        // Child widgets are named "c" followed by the control id, so c2 is Cancel and c1 is OK.
        auto* cancel = w->findChild<QPushButton*>(QStringLiteral("c2"));
        cancel->click();
        EXPECT_FALSE(cancel->isEnabled()) << "the open that runs is waited for";
        // Lets the open return; until then the cancelled dialog stays up and runModal cannot end.
        release = true;
    });
    EXPECT_EQ(host.runModal(dlg), qx::ui::IDOK);
    // The dialog ends with IDOK even when cancelled, so the outcome has to be read from GetResult
    // and not from the return value of runModal.
    EXPECT_EQ(dlg.GetResult(), kBleCancelled);
}

TEST_F(ViewTest, ClosingAmidAdvertisementsDoesNotHang) {
    search.flood = true;
    search.runs.push_back({{kB, u"kitchen", -45}, {kC, u"", -50}});
    D dlg(rig.store, search.function());
    const auto start = std::chrono::steady_clock::now();
    whenModal([&](QWidget* w) {
        const sorel::ble::DeviceManagerViews v = sorel::ble::OpenDeviceManagerViews();
        ASSERT_TRUE(pumpUntil([&] { return v.nearby->rowCount() == 2; }));
        w->close();  // the window's close box
    });
    EXPECT_EQ(host.runModal(dlg), qx::ui::IDCANCEL);
    // The search must have ended by the time runModal returns, since the dialog it reports to is
    // destroyed at the end of this test.
    EXPECT_FALSE(dlg.IsSearching());
    // Measured on the real clock, because the rig's own time is simulated and would not show a
    // hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ViewTest, ThePasscodeFormMasksLimitsAndLinksToItsHelp) {
    DlgBlePasscode dlg(kA, 0x42);
    whenModal([&](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>(QStringLiteral("c1693"));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        // The stored value 0x42 is padded with zeros to six digits.
        EXPECT_EQ(edit->text(), QStringLiteral("000042"));
        edit->clear();
        typeKeys(edit, QStringLiteral("12a4567890"));
        // The letter is refused, so 1, 2, 4, 5, 6 and 7 fill the six places and the remaining 890
        // finds no room.
        EXPECT_EQ(edit->text(), QStringLiteral("124567")) << "digits only, six at most";
        auto* link = w->findChild<QLabel*>(QStringLiteral("c1381"));
        host.script.answerOpen(true);
        emit link->linkActivated(QStringLiteral("#help"));
        ASSERT_EQ(host.script.opens().size(), 1u);
        EXPECT_EQ(host.script.opens()[0].mapNumber, 10278u);
        w->findChild<QPushButton*>(QStringLiteral("c1"))->click();
    });
    EXPECT_EQ(host.runModal(dlg), qx::ui::IDOK);
    // The six digits are read as hex, one per four bits, so "124567" becomes 0x124567 and not the
    // decimal number.
    EXPECT_EQ(dlg.Passcode(), 0x124567u);
}

TEST_F(ViewTest, RegistrationCodeEditsCarryTheirCueBanner) {
    DlgBleRegistManual dlg;
    whenModal([&](QWidget* w) {
        auto* serial = w->findChild<QLineEdit*>(QStringLiteral("c1689"));
        auto* code = w->findChild<QLineEdit*>(QStringLiteral("c1690"));
        EXPECT_TRUE(serial->placeholderText().isEmpty());
        EXPECT_EQ(code->placeholderText(), QStringLiteral("8桁の数字"));
        EXPECT_EQ(serial->maxLength(), 8);
        EXPECT_EQ(code->maxLength(), 8);
        typeKeys(serial, QStringLiteral("0A1b-zz9"));
        // A serial takes hex digits in either case and keeps the case typed. The hyphen and both z
        // are dropped, which leaves five characters.
        EXPECT_EQ(serial->text(), QStringLiteral("0A1b9"));
        w->findChild<QPushButton*>(QStringLiteral("c2"))->click();
    });
    EXPECT_EQ(host.runModal(dlg), qx::ui::IDCANCEL);
}

}  // namespace

// The registration dialogs' link "登録コードがわからない場合" and the passcode
// dialog's link each open a page of their own among the help pages beside the
// program, not the index.
TEST_F(ViewTest, TheHelpLinksOfTheCodeDialogsHaveTheirOwnPages) {
    // The modal run is held as a function, so it starts only after the action inside the dialog
    // has been arranged.
    struct Case {
        const char* name;
        uint32_t topic;
        std::function<int()> run;
    };
    // The dialogs are built outside the table because its lambdas capture them by reference, so
    // they must live as long as the loop.
    DlgBleRegistCode code;
    code.SetInfo(kA, "LAB 1", "Omvik");
    DlgBleRegistManual manual;
    DlgBlePasscode passcode(kA, 0);
    const Case cases[] = {
        {"registration", 10279, [&] { return host.runModal(code); }},
        {"manual registration", 10279, [&] { return host.runModal(manual); }},
        {"passcode", 10278, [&] { return host.runModal(passcode); }},
    };
    const QString helpFile = GetHelpFolder() + u'/' + LoadResString(2607);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list of opened pages grows over the cases, so the check is for one more entry and
        // not for a fixed number.
        const size_t before = host.script.opens().size();
        whenModal([&](QWidget* w) {
            auto* link = w->findChild<QLabel*>(QStringLiteral("c1381"));
            ASSERT_NE(link, nullptr);
            host.script.answerOpen(true);
            emit link->linkActivated(QStringLiteral("#help"));
            // Cancel ends all three dialogs alike, with no need for a valid code or passcode.
            w->findChild<QPushButton*>(QStringLiteral("c2"))->click();
        });
        EXPECT_EQ(c.run(), qx::ui::IDCANCEL);
        ASSERT_EQ(host.script.opens().size(), before + 1);
        EXPECT_EQ(host.script.opens().back().mapNumber, c.topic);
        // Maps the topic to its page beside the help file: 10279 gives a path ending in
        // /Sorel/10279.html. Both registration dialogs share that page.
        const QString page = qx::ui::helpPagePath(helpFile, c.topic);
        EXPECT_TRUE(page.endsWith(QStringLiteral("/Sorel/%1.html").arg(c.topic))) << page.toStdString();
    }
}
