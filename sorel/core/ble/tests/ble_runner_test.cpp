// The runner, the connect procedure and the connecting dialog against simulated
// loggers through the real Bluetooth LE library, with the dialogs answered by a
// scripted host.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "blecom/QxVelkBleCom.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/resources.h"

namespace sorel::testing {
namespace {

using qx::ui::FakeDialog;
using qx::ui::ScriptedHost;

constexpr uint32_t kOmvik = bleSerial(29, 0x0101);
// One hex digit stands for one typed digit: typing "123456" gives 0x123456, and 0x000042 is shown
// as "000042".
constexpr uint32_t kPasscode = 0x123456;

// Sends a real request over the link. The readings are dropped, because the tests need only the
// result code.
int battery(uint32_t serial) {
    uint16_t a = 0, b = 0;
    return QxVelkBleCom_GetBattery(serial, &a, &b, kBleTimeout);
}

// Lists the dialogs in the order they were shown: 371 is the passcode dialog and 383 the
// connecting dialog.
std::vector<int> modalIds(const ScriptedHost& h) {
    std::vector<int> ids;
    for (const auto& m : h.modals()) ids.push_back(m.dialogId);
    return ids;
}

// Answers to dialogs are queued before the call that shows them, since that call returns only
// after the dialogs have ended. The rig is declared last and so is destroyed first, while the
// scripted host is still in place.
class RunnerTest : public ::testing::Test {
protected:
    ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    BleSimRig rig;
};

TEST_F(RunnerTest, ACommunicationErrorRunsTheWholeAttemptOnceMore) {
    rig.add(kOmvik);
    // State 2 means that no passcode is needed, so the connecting dialog is the only one that can
    // appear.
    rig.registerLogger(kOmvik, 2);
    ASSERT_TRUE(rig.search());

    // Not open: the first pass connects. The operation loses the link, so the
    // second pass finds it closed and connects again.
    host.answerModal(DlgBleOpen::kDialogId, BleSimRig::connecting());
    host.answerModal(DlgBleOpen::kDialogId, BleSimRig::connecting());
    int runs = 0;
    EXPECT_EQ(RunBleOperation(kOmvik,
                              [&] {
                                  ++runs;
                                  rig.at(kOmvik).ble->dropLink();
                                  return kBleCommunicationError;
                              }),
              kBleCommunicationError);
    // The second failure is final: its code is returned and there is no third run.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(modalIds(host), (std::vector<int>{383, 383}));

    // -211 then success gives success, on an open link without a dialog.
    ASSERT_EQ(QxVelkBleCom_Open(kOmvik, 0), 0);
    runs = 0;
    // The first run reports the error without touching the link, so the repeat finds it open and
    // the count of dialogs stays at the two from above.
    EXPECT_EQ(RunBleOperation(kOmvik, [&] { return ++runs == 1 ? kBleCommunicationError : battery(kOmvik); }), 0);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(host.modals().size(), 2u);
    // Any other failure is not repeated.
    runs = 0;
    EXPECT_EQ(RunBleOperation(kOmvik, [&] { return ++runs, kBleBusy; }), kBleBusy);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(host.problems().empty());
}

TEST_F(RunnerTest, AnOpenLinkShowsNoDialogAndTheBreakGoesFirst) {
    auto& l = rig.add(kOmvik);
    rig.registerLogger(kOmvik, 2);
    ASSERT_TRUE(rig.search());
    ASSERT_EQ(QxVelkBleCom_Open(kOmvik, 0), 0);
    // Taken after the open, so that its own traffic is left out of the comparison.
    const size_t writes = l.ble->writeSizes().size(), requests = l.ble->requests().size();
    EXPECT_EQ(RunBleOperation(kOmvik, [] { return battery(kOmvik); }), 0);
    EXPECT_TRUE(host.modals().empty());
    const auto sizes = l.ble->writeSizes();
    // At least two new writes are needed, the break and then the request, before the first of them
    // can be indexed.
    ASSERT_GT(sizes.size(), writes + 1);
    EXPECT_EQ(sizes[writes], 1u) << "the break, a lone byte, before the request";
    // The break is a write but does not count as a request, so the request count rises by one.
    EXPECT_EQ(l.ble->requests().size(), requests + 1);
}

TEST_F(RunnerTest, AFailedOpenClosesAndSkipsTheOperation) {
    rig.add(kOmvik);
    ASSERT_TRUE(rig.search());
    int runs = 0;
    // Not registered: -201, nothing shown.
    EXPECT_EQ(RunBleOperation(kOmvik, [&] { return ++runs; }), kBleNotFound);
    // Radio off: -200, nothing shown.
    rig.registerLogger(kOmvik, 2);
    // The logger is registered by now, so this call gets past the not-found result and meets the
    // missing radio.
    rig.backend.setRadioPresent(false);
    EXPECT_EQ(RunBleOperation(kOmvik, [&] { return ++runs; }), kBleDisabled);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(host.modals().empty());
    EXPECT_TRUE(host.messageBoxes().empty());
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 0);
}

TEST_F(RunnerTest, ThePasscodeIsAskedAndRememberedOnlyWhenTicked) {
    rig.add(kOmvik, kPasscode);
    // State 1 needs a passcode and none is stored, so the connect procedure has to ask.
    rig.registerLogger(kOmvik, 1);
    ASSERT_TRUE(rig.search());

    // Asked, typed, not remembered: the record keeps 0 and 0, and as nothing
    // changed the file is not written.
    QFile::remove(rig.store.FilePath());
    host.answerModal(DlgBlePasscode::kDialogId, [](FakeDialog& d) {
        d.type(DlgBlePasscode::kEdit, "123456");
        d.click(qx::ui::IDOK);
    });
    host.answerModal(DlgBleOpen::kDialogId, BleSimRig::connecting());
    EXPECT_EQ(OpenBleDevice(kOmvik, rig.store, false), 0);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 1);
    EXPECT_EQ(rig.store.Find(kOmvik)->passcode, 0u);
    EXPECT_EQ(rig.store.Find(kOmvik)->remember, 0);
    // The file was removed beforehand, so a save would have brought it back.
    EXPECT_FALSE(QFile::exists(rig.store.FilePath()));

    // Ticked: stored and saved.
    QxVelkBleCom_Close(kOmvik);
    host.answerModal(DlgBlePasscode::kDialogId, [](FakeDialog& d) {
        d.type(DlgBlePasscode::kEdit, "123456");
        d.toggle(DlgBlePasscode::kRemember);
        d.click(qx::ui::IDOK);
    });
    host.answerModal(DlgBleOpen::kDialogId, BleSimRig::connecting());
    EXPECT_EQ(OpenBleDevice(kOmvik, rig.store, false), 0);
    EXPECT_EQ(rig.store.Find(kOmvik)->passcode, kPasscode);
    EXPECT_EQ(rig.store.Find(kOmvik)->remember, 1);
    // A separate store on the same file shows that the passcode was saved and not just held in
    // memory.
    BleRegister reread;
    reread.SetPaths(rig.store.TempPath(), rig.store.FilePath());
    ASSERT_EQ(reread.Load(), 0);
    EXPECT_EQ(reread.Find(kOmvik)->passcode, kPasscode);

    // Remembered: the runner connects without asking.
    QxVelkBleCom_Close(kOmvik);
    host.answerModal(DlgBleOpen::kDialogId, BleSimRig::connecting());
    EXPECT_EQ(RunBleOperation(kOmvik, [] { return battery(kOmvik); }), 0);
    // The first two connections show the passcode dialog and then the connecting dialog. The third
    // takes the remembered passcode and shows 383 alone.
    EXPECT_EQ(modalIds(host), (std::vector<int>{371, 383, 371, 383, 383}));
    EXPECT_TRUE(host.messageBoxes().empty());
}

TEST_F(RunnerTest, AWrongStoredPasscodeAsksAgainPrefilled) {
    rig.add(kOmvik, kPasscode);
    // The stored 0x000042 is marked as remembered, so it is tried first without asking. The logger
    // expects 0x123456, which leads to the warning, the passcode dialog and a second connection,
    // in that order.
    rig.registerLogger(kOmvik, 1, 0x000042, 1);
    ASSERT_TRUE(rig.search());
    host.answerModal(DlgBleOpen::kDialogId, BleSimRig::connecting());
    host.answerMessageBox(qx::ui::IDOK);
    // Read inside the script because the dialog has ended by the time the call returns.
    QString shown;
    host.answerModal(DlgBlePasscode::kDialogId, [&](FakeDialog& d) {
        shown = d.text(DlgBlePasscode::kEdit);
        d.type(DlgBlePasscode::kEdit, "123456");
        d.toggle(DlgBlePasscode::kRemember);
        d.click(qx::ui::IDOK);
    });
    host.answerModal(DlgBleOpen::kDialogId, BleSimRig::connecting());
    EXPECT_EQ(OpenBleDevice(kOmvik, rig.store, false), 0);
    EXPECT_EQ(shown, "000042");
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2807);
    // The mask keeps the icon bits, so the buttons chosen for the box do not affect the check.
    EXPECT_EQ(host.messageBoxes()[0].request.flags & qx::ui::MB_ICONMASK, qx::ui::MB_ICONWARNING);
    EXPECT_EQ(rig.store.Find(kOmvik)->passcode, kPasscode);
}

TEST_F(RunnerTest, CancellingThePasscodeGivesCancelAndACloseAndRunsNothing) {
    rig.add(kOmvik, kPasscode);
    rig.registerLogger(kOmvik, 1);
    ASSERT_TRUE(rig.search());
    host.answerModal(DlgBlePasscode::kDialogId, qx::ui::IDCANCEL);
    int runs = 0;
    EXPECT_EQ(RunBleOperation(kOmvik, [&] { return ++runs; }), kBleCancelled);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 0);
    // Only the passcode dialog was shown: a cancel there ends the attempt before connecting
    // starts.
    EXPECT_EQ(modalIds(host), (std::vector<int>{371}));
}

TEST_F(RunnerTest, OffTheUserInterfaceThreadNothingIsShown) {
    rig.add(kOmvik);
    rig.registerLogger(kOmvik, 2);
    ASSERT_TRUE(rig.search());
    int runs = 0;
    // Starts as the opposite of the expected value, so the check fails if the operation never
    // assigns it.
    bool runningSeen = true;
    std::thread worker([&] {
        // Not open, but a worker shows no connecting dialog: the call goes as it is.
        RunBleOperation(kOmvik, [&] {
            ++runs;
            runningSeen = IsBleOperationRunning();
            return 0;
        });
    });
    worker.join();
    // The operation runs although the link is closed, since a worker skips the connecting step
    // instead of failing.
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(runningSeen) << "only the user-interface thread's pumping counts";
    EXPECT_TRUE(host.modals().empty());

    // On the user-interface thread the frame sees the pumping run.
    ASSERT_EQ(QxVelkBleCom_Open(kOmvik, 0), 0);
    EXPECT_EQ(RunBleOperation(kOmvik,
                              [&] {
                                  runningSeen = IsBleOperationRunning();
                                  return 0;
                              }),
              0);
    EXPECT_TRUE(runningSeen);
    EXPECT_FALSE(IsBleOperationRunning());
}

// ---------------------------------------------------------------- DlgBleOpen

TEST_F(RunnerTest, TheConnectingDialogHoldsForOneAndAHalfSeconds) {
    auto& clock = rig.time.fake();
    const int64_t start = clock.steadyMillis();
    // The open function returns at once, so the time measured below is the dialog's own hold. It
    // is counted on the rig's simulated clock.
    DlgBleOpen dlg(kOmvik, 0, [](uint32_t, uint32_t) { return 0; });
    host.answerModal(DlgBleOpen::kDialogId, BleSimRig::connecting());
    EXPECT_EQ(qx::ui::host().runModal(dlg), qx::ui::IDOK);
    EXPECT_EQ(dlg.GetResult(), 0);
    EXPECT_GE(clock.steadyMillis() - start, 1500);
    EXPECT_LT(clock.steadyMillis() - start, 1600);
    EXPECT_EQ(host.modals()[0].dialog->title(), LoadResString(2050));
}

TEST_F(RunnerTest, NotFoundIsRetriedEveryThreeHundredMilliseconds) {
    auto& clock = rig.time.fake();
    std::mutex m;
    std::vector<int64_t> calls;
    // The open function runs on a thread other than the dialog's, so the list it fills is guarded.
    // Its first three calls give not found and the fourth succeeds.
    DlgBleOpen dlg(kOmvik, 0, [&](uint32_t, uint32_t) {
        std::lock_guard lock(m);
        calls.push_back(clock.steadyMillis());
        return calls.size() < 4 ? kBleNotFound : 0;
    });
    dlg.SetRetryRule([](int r) { return r == kBleNotFound; });
    host.answerModal(DlgBleOpen::kDialogId, BleSimRig::connecting());
    qx::ui::host().runModal(dlg);
    EXPECT_EQ(dlg.GetResult(), 0);
    ASSERT_EQ(calls.size(), 4u);
    // 1500 ms of hold plus 300 ms of waiting gives 1800. The later gaps are 300 alone, so the hold
    // applies once and not to each attempt.
    EXPECT_GE(calls[1] - calls[0], 1800);  // the first holds, then waits
    EXPECT_LT(calls[1] - calls[0], 1900);
    EXPECT_EQ(calls[2] - calls[1], 300);
    EXPECT_EQ(calls[3] - calls[2], 300);
}

TEST_F(RunnerTest, CancelDuringALongOpenWaitsForItThenCloses) {
    rig.add(kOmvik);
    ASSERT_TRUE(rig.search());
    // The open function needs the dialog that is still being constructed, so it goes through a
    // pointer that is set before runModal starts the open.
    DlgBleOpen* self = nullptr;
    // The open takes 5 s and only starts its wait once the user pressed Cancel.
    DlgBleOpen dlg(kOmvik, 0, [&](uint32_t s, uint32_t p) {
        const int r = QxVelkBleCom_Open(s, p);
        while (!self->IsCancelling()) std::this_thread::yield();
        qx::time::sleepMs(5000);
        return r;
    });
    self = &dlg;
    host.answerModal(DlgBleOpen::kDialogId, [](FakeDialog& d) {
        d.click(qx::ui::IDCANCEL);
        EXPECT_FALSE(d.ended()) << "an open under way is not interrupted";
        EXPECT_FALSE(d.isEnabled(qx::ui::IDCANCEL));
        PumpUntilEnded(d);
    });
    qx::ui::host().runModal(dlg);
    // The open itself succeeded and returned its result, yet the cancel wins and the dialog undoes
    // the connection.
    EXPECT_EQ(dlg.GetResult(), kBleCancelled);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 0) << "the link the open made is closed";
}

}  // namespace
}  // namespace sorel::testing
