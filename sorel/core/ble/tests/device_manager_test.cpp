// The device manager's lists, search cycle and buttons, headless: the search is
// scripted, the logger behind Connect is simulated, the dialogs are answered by
// the scripted host.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <mutex>

#include "blecom/QxVelkBleCom.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/ble/device_manager.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/ble/testing/scripted_search.h"
#include "sorel/core/format.h"
#include "sim/model/logger_model.h"

namespace sorel::testing {
namespace {

using qx::ui::FakeDialog;
using qx::ui::ScriptedHost;
using D = DlgBleDeviceManager;

// Checks the signal thresholds, the row list, the pane layout and the whole manager dialog with no
// real radio or window. A ManagerTest first queues search results and dialog answers, then hands
// run() a script that plays the user. Inside that script, advertisements reach the lists while
// events are pumped, and clicks on Add, Remove or Connect open nested dialogs and change the
// registered store. What must outlast the dialog, such as store contents, open links and recorded
// message boxes, is checked after run() returns. The last test compares two ways of computing a
// registration code.
constexpr uint32_t kA = bleSerial(29, 0x0A01), kB = bleSerial(30, 0x0B02), kC = bleSerial(86, 0x0C03);

// Pumps until the condition holds (bounded in real time).
template <class F>
bool pumpUntil(F&& done) {
    // The limit uses the real steady clock, not the rig's fake one, so a stuck condition ends the
    // wait even if simulated time stands still. A timeout returns false instead of failing here,
    // so callers wrap the call in ASSERT_TRUE.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The default time of 1000 is the base the staleness tests count from; the model text and the
// fifth argument are the same in all rows, so tests differ only in serial, name, signal and time.
BleInfo info(uint32_t serial, const char* name, int rssi, int64_t seen = 1000) {
    return BleInfo(serial, "model", name, rssi, {}, seen);
}

TEST(SignalLevelTest, Thresholds) {
    // Pairs sit on both sides of each threshold, and the threshold itself belongs to the weaker
    // level: -39 gives 5 but -40 gives 4, -64 gives 3 but -65 gives 2. The lowest 16-bit value
    // gives 0, below the 1 that even -100 still gets.
    const std::pair<int, int> rows[] = {{-32768, 0}, {-20, 5}, {-39, 5}, {-40, 4}, {-49, 4}, {-50, 3},
                                        {-64, 3},    {-65, 2}, {-74, 2}, {-75, 1}, {-100, 1}};
    for (auto [rssi, icon] : rows) EXPECT_EQ(SignalLevel(rssi), icon) << rssi;
}

TEST(BleListModelTest, FilterHidesAndKeepsWhatHiddenRowsHad) {
    BleListModel list;
    list.AddOrUpdate(info(0x3A000001, "LAB 1", -50));
    list.AddOrUpdate(info(0x12AB3456, "kitchen", -60));
    list.AddOrUpdate(info(0x3A000002, "office", -70));
    // The filter looks at the name and at the serial's hex text. "AB" keeps "LAB 1" by its name
    // and 12AB3456 by its serial, while "office" with 3A000002 matches neither and is hidden.
    list.SetFilter("AB");
    ASSERT_EQ(list.Rows().size(), 2u);
    EXPECT_EQ(list.Rows()[0].name, "LAB 1");
    EXPECT_EQ(list.Rows()[1].serial, "12AB3456");
    // A hidden row takes nothing meanwhile.
    list.AddOrUpdate(info(0x3A000002, "renamed", -40, 2000));
    list.SetFilter("");
    ASSERT_EQ(list.Rows().size(), 3u);
    EXPECT_EQ(list.Rows()[2].name, "office");
    // The update sent while the row was hidden carried -40, which would show level 4; the old -70
    // still gives level 2.
    EXPECT_EQ(list.Rows()[2].icon, SignalLevel(-70));
    EXPECT_EQ(list.Find(0x3A000002)->lastSeen, 1000);
    // A shown row takes a name, signal and time; an empty name keeps the old one.
    list.AddOrUpdate(info(0x3A000002, "", -40, 2000));
    EXPECT_EQ(list.Rows()[2].name, "office");
    EXPECT_EQ(list.Rows()[2].icon, 4);
    EXPECT_EQ(list.Find(0x3A000002)->lastSeen, 2000);
}

TEST(BleListModelTest, StaleRowsLoseTheirSignalAfterThirtySeconds) {
    BleListModel list;
    list.AddOrUpdate(info(0x3A000001, "LAB 1", -50, 1000));
    // The limit is strict: at 1030 the row is exactly 30 old and keeps level 3 from its -50, and
    // at 1031 it is 31 old and drops to 0.
    list.MarkStale(1030);
    EXPECT_EQ(list.Rows()[0].icon, 3);
    list.MarkStale(1031);
    EXPECT_EQ(list.Rows()[0].icon, 0);
    // Going stale resets only the signal. The row stays in the list under its name, so a logger
    // that falls silent can still be selected.
    EXPECT_EQ(list.Find(0x3A000001)->rssi, BleInfo::kNoRssi);
    EXPECT_EQ(list.Rows()[0].name, "LAB 1");
}

TEST(BleListModelTest, SortRule) {
    BleListModel list;
    // Rows go in as 3, 1, 2, and serials 2 and 3 share both name and signal. On a column where
    // they tie, keeping arrival order would put 3 before 2, so the ascending expectations need the
    // serial to settle ties.
    list.AddOrUpdate(info(3, "b", -50));
    list.AddOrUpdate(info(1, "a", -60));
    list.AddOrUpdate(info(2, "b", -50));
    auto order = [&] {
        std::vector<uint32_t> s;
        for (const auto& r : list.Rows()) s.push_back(r.info->serial);
        return s;
    };
    list.SortBy(0, true);
    EXPECT_EQ(order(), (std::vector<uint32_t>{1, 2, 3}));
    list.SortBy(1, false);
    EXPECT_EQ(order(), (std::vector<uint32_t>{3, 2, 1}));
    list.SortBy(2, true);
    EXPECT_EQ(order(), (std::vector<uint32_t>{1, 2, 3}));
    // Serial 0 has the last name and the strongest signal, so its first place after the rebuild
    // can come only from ordering by serial, with the column and direction of the last SortBy
    // still in force.
    list.AddOrUpdate(info(0, "z", -10));
    list.Rebuild();  // a rebuild sorts again
    EXPECT_EQ(order(), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(LayoutTest, PanesShareTheWidthAroundTheButtonColumn) {
    // With these sizes each pane is (800 - 40 - 100) / 2 = 330 wide. The left pane covers x 10 to
    // 339, the buttons start at 350 and end at 449, and the right pane runs from 460 to 789,
    // leaving 10 free at the window's edge.
    DeviceManagerMetrics m{QSize(800, 500), 10, 10, QSize(100, 24), QSize(200, 22), QSize(22, 22), 20};
    auto r = LayoutDeviceManager(m);
    const QRect left = r[D::kRegisteredGroup], right = r[D::kNearbyGroup];
    EXPECT_EQ(left.x(), 10);
    EXPECT_EQ(left.width(), right.width());
    EXPECT_EQ(left.width(), (800 - 40 - 100) / 2);
    // QRect::right() and bottom() give the last pixel inside the rectangle, x + width - 1, so the
    // checks add 1 before adding a gap.
    EXPECT_EQ(r[D::kAdd].x(), left.right() + 1 + 10);
    EXPECT_EQ(right.x(), r[D::kAdd].right() + 1 + 10);
    EXPECT_EQ(left.bottom() + 1, 500 - 48);
    EXPECT_EQ(r[D::kRemove].y() - r[D::kAdd].bottom() - 1, 10);
    EXPECT_EQ(r[D::kAdd].y() - left.y(), left.bottom() - r[D::kRemove].bottom());  // centred pair
    EXPECT_EQ(r[D::kRegisteredFilter].size(), QSize(200, 22));
    EXPECT_EQ(r[D::kRegisteredClear].x(), r[D::kRegisteredFilter].right() + 2);
    EXPECT_EQ(r[D::kRegisteredList].width(), left.width() - 20);
    // The list stops 44 above the pane's lower edge, which leaves room for a 24 high button and 20
    // of spacing.
    EXPECT_EQ(left.bottom() + 1 - (r[D::kRegisteredList].bottom() + 1), 24 + 20);
    EXPECT_EQ(r[D::kConnect].right(), left.right() - 10);
    EXPECT_EQ(r[D::kManual].right(), right.right() - 10);
    EXPECT_EQ(r[D::kHelp].right(), 800 - 1 - 10);
    EXPECT_LT(r[qx::ui::IDCANCEL].right(), r[D::kHelp].x());
}

class ManagerTest : public ::testing::Test {
protected:
    // The manager's script first, then the dialogs it opens.
    int run(D& dlg, ScriptedHost::ModalScript script, const std::function<void()>& inner = {}) {
        host.answerModal(D::kDialogId, std::move(script));
        if (inner) inner();
        const int r = qx::ui::host().runModal(dlg);
        // The script host gets an explicit OnDestroy() once the modal result is saved, so checks
        // made after run(), such as IsSearching() being false, see the dialog after its teardown.
        dlg.OnDestroy();
        return r;
    }
    // Members are destroyed in reverse order, so the scoped registration, which refers to this
    // host, goes away before the host does. Keep the host declared first.
    ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    BleSimRig rig;
    ScriptedSearch search;
};

TEST_F(ManagerTest, AdvertisementsFillBothListsAndNamelessOnesChangeLittle) {
    rig.registerLogger(kA, 2, 0, 0, "LAB 1");
    // One inner list is one search run. kA is already registered, so its advert goes to the
    // registered list and only kB and kC count as nearby. The second kB advert, at -60, would
    // lower the icon from 5 to 3 if it were taken.
    search.runs.push_back({{kB, u"", -39}, {kB, u"", -60}, {kA, u"", -40}, {kC, u"named", -80}});
    D dlg(rig.store, search.function());
    EXPECT_EQ(run(dlg,
                  [&](FakeDialog& d) {
                      ASSERT_TRUE(pumpUntil([&] { return dlg.Nearby().Rows().size() == 2; }));
                      // The rows are waited for, since adverts arrive as events are pumped and not
                      // at once. A nameless advert still updates a registered logger's signal: -40
                      // gives level 4, while the stored name "LAB 1" is kept.
                      ASSERT_TRUE(pumpUntil([&] { return dlg.Registered().Rows()[0].icon == 4; }));
                      const auto& b = dlg.Nearby().Rows()[0];
                      EXPECT_EQ(b.name, "");
                      EXPECT_EQ(b.icon, 5) << "later nameless adverts change nothing";
                      EXPECT_EQ(dlg.Registered().Rows()[0].name, "LAB 1");
                      EXPECT_EQ(rig.store.Find(kA)->NameText(), "LAB 1");
                      EXPECT_EQ(rig.store.Find(kA)->Rssi(), -40);
                      d.click(D::kNearbyClear);  // nothing selected or filtered: the rows stay
                      EXPECT_EQ(dlg.Nearby().Rows().size(), 2u);
                      EXPECT_EQ(search.calls.load(), 1);
                      d.click(qx::ui::IDCANCEL);
                  }),
              qx::ui::IDCANCEL);
    EXPECT_FALSE(dlg.IsSearching());
}

TEST_F(ManagerTest, AddTakesTheRightCodeAndManualAddStoresANamelessLogger) {
    search.runs.push_back({{kB, u"kitchen", -45}});
    D dlg(rig.store, search.function());
    host.answerMessageBox(qx::ui::IDOK);  // the wrong code
    run(dlg, [&](FakeDialog& d) {
        ASSERT_TRUE(pumpUntil([&] { return dlg.Nearby().Rows().size() == 1; }));
        EXPECT_FALSE(d.isEnabled(D::kAdd));
        // Selecting in the list model is followed by a direct call to OnSelectionChanged(), which
        // stands in for the widget's notification and brings the button states up to date.
        dlg.Nearby().Select(0, true);
        dlg.OnSelectionChanged(d);
        EXPECT_TRUE(d.isEnabled(D::kAdd));
        // The click runs the whole code dialog before it returns, so the lines below can check at
        // once that the row moved from nearby to registered. With the selected row gone, Add is
        // disabled again.
        d.click(D::kAdd);
        EXPECT_TRUE(dlg.Nearby().Rows().empty());
        ASSERT_EQ(dlg.Registered().Rows().size(), 1u);
        EXPECT_EQ(dlg.Registered().Rows()[0].name, "kitchen");
        EXPECT_FALSE(d.isEnabled(D::kAdd));
        d.click(D::kManual);
        d.click(qx::ui::IDCANCEL);
    }, [&] {
    // The wrong code brings up the message box queued at the top of the test and leaves the dialog
    // open, so the same script can type the right code and confirm again.
    host.answerModal(DlgBleRegistCode::kDialogId, [](FakeDialog& d) {
        d.type(DlgBleRegistCode::kEdit, "00000000");
        d.click(qx::ui::IDOK);
        d.type(DlgBleRegistCode::kEdit, QString::fromStdString(MakeRegistrationCode(kB)));
        d.click(qx::ui::IDOK);
    });
    host.answerModal(DlgBleRegistManual::kDialogId, [](FakeDialog& d) {
        // kC was never advertised here, so only its serial, typed as eight hex digits, and its
        // code are known, and it is stored with an empty name.
        d.type(DlgBleRegistManual::kSerialEdit, QString::asprintf("%08X", kC));
        d.type(DlgBleRegistManual::kCodeEdit, QString::fromStdString(MakeRegistrationCode(kC)));
        d.click(qx::ui::IDOK);
    });
    });
    ASSERT_NE(rig.store.Find(kB), nullptr);
    EXPECT_EQ(rig.store.Find(kB)->NameText(), "kitchen");
    ASSERT_NE(rig.store.Find(kC), nullptr);
    EXPECT_EQ(rig.store.Find(kC)->NameText(), "");
    EXPECT_EQ(rig.store.Find(kC)->passcodeState, 2);
    EXPECT_EQ(dlg.Registered().Rows().size(), 2u);
}

TEST_F(ManagerTest, RemovingThreeRowsDropsThemClosesTheirLinksAndTellsTheOwner) {
    for (uint32_t s : {kA, kB, kC}) {
        rig.add(s);
        rig.registerLogger(s, 2);
    }
    ASSERT_TRUE(rig.search());
    // The links are really opened, which needs the search above to have found the loggers;
    // otherwise the IsOpen checks at the end would pass without Remove closing anything.
    for (uint32_t s : {kA, kB, kC}) ASSERT_EQ(QxVelkBleCom_Open(s, 0), 0);
    D dlg(rig.store, search.function());
    std::vector<uint32_t> removed;
    dlg.onRemoved = [&](const std::vector<uint32_t>& s) { removed = s; };
    // Message box answers are used up in the order they are queued: the first click on Remove gets
    // No and must leave all three devices, the second gets Yes.
    host.answerMessageBox(qx::ui::IDNO);
    host.answerMessageBox(qx::ui::IDYES);
    run(dlg, [&](FakeDialog& d) {
        for (int r = 0; r < 3; ++r) dlg.Registered().Select(r, true);
        dlg.OnSelectionChanged(d);
        EXPECT_FALSE(d.isEnabled(D::kConnect)) << "three rows selected";
        d.click(D::kRemove);  // No
        EXPECT_EQ(rig.store.Devices().size(), 3u);
        d.click(D::kRemove);  // Yes
        d.click(qx::ui::IDCANCEL);
    });
    EXPECT_EQ(removed, (std::vector<uint32_t>{kA, kB, kC}));
    EXPECT_TRUE(rig.store.Devices().empty());
    EXPECT_TRUE(dlg.Registered().Rows().empty());
    for (uint32_t s : {kA, kB, kC}) EXPECT_EQ(QxVelkBleCom_IsOpen(s), 0);
    ASSERT_EQ(host.messageBoxes().size(), 2u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2804);
    // A second register loads the file from disk, which shows that the removal was saved and not
    // just applied in memory.
    BleRegister reread;
    reread.SetPaths(rig.store.TempPath(), rig.store.FilePath());
    ASSERT_EQ(reread.Load(), 0);
    EXPECT_TRUE(reread.Devices().empty());
}

TEST_F(ManagerTest, DoubleClickConnectsOnlyOneSelectedRowAndEndsWithItsEntry) {
    rig.add(kA);
    rig.add(kB);
    rig.registerLogger(kA, 2, 0, 0, "LAB 1");
    rig.registerLogger(kB, 2);
    ASSERT_TRUE(rig.search());
    D dlg(rig.store, search.function());
    EXPECT_EQ(run(dlg,
                  [&](FakeDialog& d) {
                      dlg.Registered().Select(0, true);
                      dlg.Registered().Select(1, true);
                      dlg.OnSelectionChanged(d);
                      dlg.OnRegisteredDoubleClick(d);  // two rows: nothing
                      // Pumping gives a connect that was wrongly queued the chance to run, so the
                      // check that the dialog has not ended means something.
                      QCoreApplication::processEvents();
                      EXPECT_FALSE(d.ended());
                      dlg.Registered().Select(1, false);
                      dlg.OnSelectionChanged(d);
                      dlg.OnRegisteredDoubleClick(d);
                      PumpUntilEnded(d);
                  },
                  [&] { host.answerModal(DlgBleOpen::kDialogId, BleSimRig::connecting()); }),
              qx::ui::IDOK);
    DeviceEntry e;
    dlg.GetConnectedDevice(e);
    EXPECT_EQ(e.serial, kA);
    EXPECT_EQ(e.isBle, 1);
    // The link outlives the dialog: the caller receives the entry together with a connection that
    // is already open.
    EXPECT_EQ(QxVelkBleCom_IsOpen(kA), 1);
    EXPECT_EQ(host.modals().size(), 2u);  // the connecting dialog, then the manager
}

TEST_F(ManagerTest, EscapeAndTheCloseBoxAreRefusedWhileAConnectRuns) {
    rig.add(kA);
    rig.registerLogger(kA, 2);
    ASSERT_TRUE(rig.search());
    D dlg(rig.store, search.function());
    // The script of the connecting dialog needs the manager's dialog to call onCancel() on it, so
    // the outer script stores the pointer before it clicks Connect. The optional tells a refused
    // cancel from a nested script that never ran.
    FakeDialog* manager = nullptr;
    std::optional<bool> duringConnect;
    EXPECT_EQ(run(dlg,
                  [&](FakeDialog& d) {
                      manager = &d;
                      // onCancel() only answers whether closing is allowed; the dialog is still
                      // running afterwards, so the script can go on to connect.
                      EXPECT_TRUE(dlg.onCancel(d)) << "closes while idle";
                      dlg.Registered().Select(0, true);
                      dlg.OnSelectionChanged(d);
                      d.click(D::kConnect);
                      PumpUntilEnded(d);
                  },
                  [&] {
                      host.answerModal(DlgBleOpen::kDialogId, [&](FakeDialog& open) {
                          duringConnect = dlg.onCancel(*manager);
                          PumpUntilEnded(open);
                      });
                  }),
              qx::ui::IDOK);
    ASSERT_TRUE(duringConnect.has_value());
    EXPECT_FALSE(*duringConnect);
}

TEST_F(ManagerTest, AFailedConnectIsShownAndTheDialogStays) {
    rig.registerLogger(kA, 2);  // registered, never seen: the library does not find it
    rig.backend.setRadioPresent(false);
    D dlg(rig.store, search.function());
    host.answerMessageBox(qx::ui::IDOK);
    run(dlg, [&](FakeDialog& d) {
        dlg.Registered().Select(0, true);
        dlg.OnSelectionChanged(d);
        d.click(D::kConnect);
        // A failed connect must not end the modal loop. The user gets one message box and returns
        // to a dialog that can still be cancelled.
        EXPECT_FALSE(d.ended());
        EXPECT_TRUE(d.isEnabled(qx::ui::IDCANCEL)) << "buttons restored";
        d.click(qx::ui::IDCANCEL);
    });
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_TRUE(host.messageBoxes()[0].request.text.contains("(1450)"));
}

TEST_F(ManagerTest, ClosingAmidAdvertisementsDoesNotHang) {
    search.flood = true;
    search.runs.push_back({{kB, u"kitchen", -45}, {kC, u"", -50}});
    D dlg(rig.store, search.function());
    // The clock starts before run(), so the five seconds cover the wait for both rows as well as
    // closing and teardown while adverts keep coming.
    const auto start = std::chrono::steady_clock::now();
    run(dlg, [&](FakeDialog& d) {
        ASSERT_TRUE(pumpUntil([&] { return dlg.Nearby().Rows().size() == 2; }));
        d.click(qx::ui::IDCANCEL);
    });
    EXPECT_FALSE(dlg.IsSearching());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ManagerTest, RadioOffRestartsAboutOnceASecond) {
    search.result = kBleDisabled;
    D dlg(rig.store, search.function());
    const int64_t start = rig.time.fake().steadyMillis();
    run(dlg, [&](FakeDialog& d) {
        // Each search reports a disabled radio, so a count of four means the dialog has started
        // the search again three times by itself.
        ASSERT_TRUE(pumpUntil([&] { return search.calls.load() >= 4; }));
        d.click(qx::ui::IDCANCEL);
    });
    // The count is read once the dialog is gone, since more searches may start after the wait
    // ends. Four calls have three gaps, so at least 3000 ms must have passed on the fake clock;
    // this bounds how often it restarts, not how late.
    const int calls = search.calls.load();
    EXPECT_GE(rig.time.fake().steadyMillis() - start, int64_t(calls - 1) * 1000);
}

}  // namespace

// The code on a logger's label (the simulated logger's own derivation, as
// velk-sim prints it) is the code the registration dialogs accept.
TEST(RegistrationCode, TheLabelsCodeIsTheOneTheProgramAccepts) {
    // Besides ordinary serials the list takes both ends of the lower part, 0 and 0xFFFF, one
    // serial with its top three bits set, and one written as a raw number.
    for (uint32_t serial : {kA, kB, kC, bleSerial(31, 0xFFFF), bleSerial(85, 0), bleSerial(87, 0x1234) | 0xE0000000u,
                            0x003A0001u}) {
        SCOPED_TRACE(serial);
        EXPECT_EQ(MakeRegistrationCode(serial), qx::sim::labelRegistrationCode(serial));
    }
    // The loop only shows that the two derivations agree; the fixed text also catches a change
    // made to both alike.
    EXPECT_EQ(qx::sim::labelRegistrationCode(0x003A0001u), "28909086");
}

}  // namespace sorel::testing

