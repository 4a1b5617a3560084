// Commands 32840 and 40004 over USB against simulated loggers through the real
// library: the refusals before the question, the result texts, the lock.
#include <gtest/gtest.h>

#include <memory>

#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/testing/usb_listing.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/utility.h"
#include "sorel/shell/display_commands.h"
#include "sorel/shell/tests/restore_doubles.h"

namespace sorel::testing {
namespace {

using qx::sim::Transport;
using qx::sim::testing::UsbRig;
using namespace sorel::view;

// Runs the two display commands through RunDisplayCommand and reads the outcome from the scripted
// message boxes and from the counters of the simulated logger. The simulator rig is built once and
// shared by the tests, while the host, the fake view and the command session are new for each
// test. A test fills the global device list and the view's selection, queues the answers to the
// boxes it expects, and then runs the command. Because the rig is shared, its counters carry over
// from one test to the next, and a fault or an unplugged logger has to be put right again.
constexpr uint32_t kOmvik = (0x5u << 28) | (29u << 17) | 0x0801;
// Model code 9 from bit 17 gives 0x120000, so this serial is 0x50120802; the one above, with code
// 29, is 0x503A0801.
constexpr uint32_t kSorel = (0x5u << 28) | (9u << 17) | 0x0802;

class UsbDisplayCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The second field carries the model code in its high byte: 9 gives 0x0901 and 29 gives
        // 0x1D01.
        rig_ = new UsbRig({{kSorel, 0x0901, Transport::VendorUsb, "sorel", {}},
                           {kOmvik, 0x1D01, Transport::UsbSerial, "omvik", {}}});
    }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    void SetUp() override {
        rig_->clearFaults();
        ASSERT_NO_FATAL_FAILURE(sorel::testing::ListConnectedLoggers(2));
        session = std::make_unique<sorel::testing::UsbCommandSession>();
    }
    void TearDown() override {
        rig_->clearFaults();
        session.reset();
        EXPECT_TRUE(host.problems().empty());
    }
    // Replaces the global list under its mutex. The two vectors run in parallel: selected[i]
    // belongs to serials[i].
    void list(std::vector<uint32_t> serials, std::vector<bool> selected) {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        for (uint32_t s : serials) g_deviceList.push_back(UsedEntry(s, 13, 13));
        w.selection = std::move(selected);
    }
    // Needs at least one box shown so far, since back() on an empty list is undefined.
    int lastText() const { return host.messageBoxes().back().request.textId; }

    static UsbRig* rig_;
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    FakeRestoreWindows w;
    std::unique_ptr<sorel::testing::UsbCommandSession> session;
};
UsbRig* UsbDisplayCommands::rig_ = nullptr;

// One answer is queued per run, as none of these runs may get past its first box. In the last case
// that box is the question itself, answered No.
TEST_F(UsbDisplayCommands, RefusalsComeBeforeTheQuestionAndSendNothing) {
    auto& st = rig_->logger(kOmvik).model->device();
    for (const DisplayCommand* c : {&ClearAlarmDisplayCommand(), &ResetMaxMinDisplayCommand()}) {
        SCOPED_TRACE(c->command);
        list({}, {});
        host.answerMessageBox(qx::ui::IDOK);
        RunDisplayCommand(*c, w, true);
        EXPECT_EQ(lastText(), 2216);
        list({kOmvik, kSorel}, {true, true});
        host.answerMessageBox(qx::ui::IDOK);
        RunDisplayCommand(*c, w, true);
        EXPECT_EQ(lastText(), 2155);
        list({kSorel}, {true});
        host.answerMessageBox(qx::ui::IDOK);
        RunDisplayCommand(*c, w, true);
        EXPECT_EQ(lastText(), 2700);
        EXPECT_EQ(host.messageBoxes().back().request.flags & qx::ui::MB_ICONMASK, qx::ui::MB_ICONINFORMATION);
        list({kOmvik}, {true});
        host.answerMessageBox(qx::ui::IDNO);
        RunDisplayCommand(*c, w, true);
        EXPECT_EQ(lastText(), c->confirmText);
    }
    // Absolute counts on the shared rig: they hold as long as no earlier test in this suite has
    // cleared anything.
    EXPECT_EQ(st.warningClears(), 0);
    EXPECT_EQ(st.maxMinClears(), 0);
}

TEST_F(UsbDisplayCommands, TheResultGivesTheText) {
    auto& st = rig_->logger(kOmvik).model->device();
    list({kOmvik}, {false});  // the only logger is selected by the command
    struct Case {
        const char* fault;  // null: none
        int clearText, resetText;
    } cases[] = {
        {nullptr, 2327, 2329},
        {"busy", 2072, 2072},
        {"nak", 2060, 2060},
    };
    int clears = 0, resets = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : "none");
        rig_->clearFaults();
        if (c.fault) {
            ASSERT_TRUE(rig_->faults(kOmvik).add(c.fault));
        }
        for (const DisplayCommand* cmd : {&ClearAlarmDisplayCommand(), &ResetMaxMinDisplayCommand()}) {
            // Yes goes to the question and OK to the result box, in the order they appear.
            host.answerMessageBox(qx::ui::IDYES);
            host.answerMessageBox(qx::ui::IDOK);
            RunDisplayCommand(*cmd, w, true);
            // The comparison is by address, so the accessor has to return the same object at each
            // call.
            EXPECT_EQ(lastText(), cmd == &ClearAlarmDisplayCommand() ? c.clearText : c.resetText);
            EXPECT_TRUE(IsDevicePollingEnabled());
            EXPECT_FALSE(IsCommLockHeld());
        }
        // The fault-free pass comes first and raises both counters to 1. The busy and nak passes
        // must leave them there, which the check after the loop proves.
        if (!c.fault) {
            clears = 1;
            resets = 1;
        }
    }
    EXPECT_EQ(st.warningClears(), clears);
    EXPECT_EQ(st.maxMinClears(), resets);

    // Unplugged after the selection: the library no longer reaches it.
    rig_->clearFaults();
    ASSERT_TRUE(rig_->unplug(kOmvik));
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    RunDisplayCommand(ClearAlarmDisplayCommand(), w, true);
    EXPECT_EQ(lastText(), 2137);
    // Plugged in again because the next test uses the same rig.
    ASSERT_TRUE(rig_->plug(kOmvik));
}

TEST_F(UsbDisplayCommands, TheCommandWaitsForTheLockAndGivesUpWithText2066) {
    list({kOmvik}, {true});
    // Another operation (a poll, a dialog) holds the lock for longer than 1000 ms.
    ASSERT_TRUE(AcquireCommLock(0));
    // Taken as a starting value, since an earlier test has already raised this counter.
    const int clears = rig_->logger(kOmvik).model->device().maxMinClears();
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    // The wait is measured on the session's fake clock, not on real time.
    const int64_t before = session->fake().steadyMillis();
    RunDisplayCommand(ResetMaxMinDisplayCommand(), w, true);
    EXPECT_EQ(lastText(), 2066);
    EXPECT_GE(session->fake().steadyMillis() - before, 1000);
    EXPECT_EQ(rig_->logger(kOmvik).model->device().maxMinClears(), clears);
    ReleaseCommLock();
}

}  // namespace
}  // namespace sorel::testing
