// The main view's Bluetooth calls through the runner against simulated
// loggers: each reaches the logger, and a rerun after a communication error
// sends exactly the frames of the first run.
#include <gtest/gtest.h>

#include "blecom/QxVelkBleCom.h"
#include "platform/bytes/bytes.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/ble_operations.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"

namespace sorel::testing {
namespace {

namespace op = sorel::bleop;

constexpr uint32_t kOmvik = bleSerial(29, 0x0601);
constexpr uint32_t kLiskar = bleSerial(85, 0x0602);

class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint32_t s : {kOmvik, kLiskar}) {
            rig.add(s);
            // State 2 registers the loggers as needing no passcode, so the operations can run
            // without a passcode prompt.
            rig.registerLogger(s, 2);
        }
        ASSERT_TRUE(rig.search());
        for (uint32_t s : {kOmvik, kLiskar}) ASSERT_EQ(QxVelkBleCom_Open(s, 0), 0);
    }
    std::vector<std::vector<uint8_t>> since(uint32_t s, size_t mark) {
        // One local copy supplies both iterators below; taking them from two separate calls could
        // mix different containers.
        auto all = rig.at(s).ble->requests();
        return {all.begin() + long(mark), all.end()};
    }
    // Members are destroyed in reverse order: the rig goes first and finalizes the library while
    // the scripted host is still installed.
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    BleSimRig rig;
};

TEST_F(OperationsTest, EachObjectRunsAndARerunSendsTheSameFrames) {
    // The operations that read from the logger write into these buffers when they run, so the
    // buffers must outlive the rows.
    char dev[32] = {}, group[32] = {}, ch1[32] = {}, ch2[32] = {};
    uint8_t table[128] = {};
    static uint8_t log[2040] = {};
    std::array<uint8_t, 80> history{};
    // Each byte differs from its neighbours, so a shifted or repeated block would show when the
    // frames are compared.
    for (size_t i = 0; i < history.size(); ++i) history[i] = uint8_t(i);
    struct Row {
        const char* name;
        uint32_t serial;
        BleOperation operation;
        int second = 0;  // the rerun's result
        bool stampsClock = false;  // the library puts the PC's clock into the frame
    };
    // Building a row sends nothing; the operations run in the loop below, in this order. Order
    // matters where one row changes the logger's state: "rec stop" follows "recording" and ends
    // what it started.
    const std::vector<Row> rows = {
        {"calibration", kOmvik, op::ResetCalibration(kOmvik)},
        {"reset", kOmvik, op::InitDevSettings(kOmvik)},
        {"wifi", kOmvik,
         op::SetWirelessLan(kOmvik, 2, 1, "ap", 0, 2, "", "passphrase", 0, "192.168.1.20", "255.255.255.0",
                            "192.168.1.1", "192.168.1.1", 1)},
        {"proxy", kOmvik, op::SetProxy(kOmvik, 1, "proxy.example.jp", 8080)},
        {"warnings", kOmvik, op::SetWarningSettings(kOmvik, 1000, 60, 0, 0, 0, 0, 0, 0)},
        {"time zone", kOmvik, op::SetTimeInfo(kOmvik, 540, 0, 0)},
        {"passcode", kOmvik, op::ResetPasscode(kOmvik)},
        {"names", kOmvik, op::GetName(kOmvik, dev, group, ch1, ch2)},
        {"schedule", kOmvik, op::SetAutoTransmitTime(kOmvik, 1, 0, 600, 0)},
        {"destination", kOmvik, op::SetAutoSendAddress(kOmvik, "upload.example.jp", 443)},
        {"time server", kOmvik, op::SetSntpInfo(kOmvik, 1, "ntp.example.jp")},
        {"timer 1", kOmvik, op::SetMaxMinTimer1(kOmvik, 450)},
        {"timer 2", kOmvik, op::SetMaxMinTimer2(kOmvik, 0)},
        {"certificate", kOmvik, op::DeleteCertTable(kOmvik)},
        {"certificate by number", kLiskar, op::DeleteCertTableByNo(kLiskar, 11)},
        {"history", kOmvik, op::SetHistory(kOmvik, history)},
        // The first run started the recording: the logger refuses the same start again.
        {"recording", kOmvik, op::SetRecTblRecStart(kOmvik, 600, 0, 0, 0, 0, 0, 0, 0), -216, true},
        {"rec stop", kOmvik, op::RecStop(kOmvik)},
        {"table", kOmvik, op::GetRecTbl(kOmvik, table)},
        {"unit", kOmvik, op::SetUnit(kOmvik, 0)},
        {"max/min reset", kOmvik, op::ClearMaxMin(kOmvik)},
        {"operation log", kOmvik, op::GetLog(kOmvik, log)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The logger's request list keeps growing across rows, so its length now marks where this
        // row's frames begin.
        const size_t mark = rig.at(row.serial).ble->requests().size();
        int runs = 0;
        const int r = RunBleOperation(row.serial, [&] {
            const int result = row.operation();
            // The operation really runs both times, but the first result is replaced by a
            // communication error. That makes the runner try again although the logger has already
            // carried out the request; the second run's own result is passed through.
            return ++runs == 1 ? kBleCommunicationError : result;
        });
        EXPECT_EQ(r, row.second);
        EXPECT_EQ(runs, 2);
        const auto frames = since(row.serial, mark);
        ASSERT_FALSE(frames.empty());
        // An odd count would mean that the two runs sent different numbers of frames, and the
        // split into halves below would be meaningless.
        ASSERT_EQ(frames.size() % 2, 0u);
        // With six frames, for example, 0 to 2 belong to the first run and 3 to 5 to the rerun, so
        // frame 0 is compared with frame 3.
        const size_t half = frames.size() / 2;
        for (size_t i = 0; i < half; ++i) {
            if (row.stampsClock) {
                // Same command, sub-command and length; the clock field moved on.
                EXPECT_EQ(qx::bytes::hex(frames[i].data(), 5), qx::bytes::hex(frames[half + i].data(), 5)) << i;
                EXPECT_EQ(frames[i].size(), frames[half + i].size()) << i;
            } else {
                EXPECT_EQ(qx::bytes::hex(frames[i]), qx::bytes::hex(frames[half + i])) << i;
            }
        }
    }
    // The loggers were opened in SetUp, so neither the runs nor the reruns may bring up a dialog.
    EXPECT_TRUE(host.modals().empty());
}

TEST_F(OperationsTest, ArgumentsAreTakenWhenBuiltAndTimersGetHourAndMinute) {
    std::string address = "first.example.jp";
    // The operation must hold its own copy of the address: the string is changed before the run,
    // and a kept reference would send the second name.
    BleOperation proxy = op::SetProxy(kOmvik, 1, address, 8080);
    address = "second.example.jp";
    ASSERT_EQ(RunBleOperation(kOmvik, proxy), 0);
    char got[257] = {};
    uint16_t port = 0;
    ASSERT_EQ(QxVelkBleCom_GetProxy(kOmvik, 1, got, &port, kBleTimeout), 0);
    EXPECT_STREQ(got, "first.example.jp");

    // The timer is given in minutes of the day: 7 * 60 + 30 = 450, which must arrive as hour 7 and
    // minute 30.
    ASSERT_EQ(RunBleOperation(kOmvik, op::SetMaxMinTimer1(kOmvik, 7 * 60 + 30)), 0);
    // The second starts at -1 so that the 0 expected below proves it was written; the others start
    // at 0 and must become non-zero.
    int enable = 0, hour = 0, minute = 0, second = -1;
    ASSERT_EQ(QxVelkBleCom_GetMaxMinClearTimer(kOmvik, 1, &enable, &hour, &minute, &second, kBleTimeout), 0);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(hour, 7);
    EXPECT_EQ(minute, 30);
    EXPECT_EQ(second, 0);

    // Output buffers are the caller's.
    char dev[32] = {}, group[32] = {}, ch1[32] = {}, ch2[32] = {};
    // The names are set through the library directly, so the check below depends on the reading
    // operation alone.
    ASSERT_EQ(QxVelkBleCom_SetName(kOmvik, "unit", "grp", "a", "b", kBleTimeout), 0);
    ASSERT_EQ(RunBleOperation(kOmvik, op::GetName(kOmvik, dev, group, ch1, ch2)), 0);
    EXPECT_STREQ(dev, "unit");
    EXPECT_STREQ(ch2, "b");
}

TEST(ChooseFolderTest, EmptyOnCancel) {
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    host.answerFolder(std::nullopt);
    host.answerFolder(QStringLiteral("/tmp/logs"));
    // Answers are used in the order queued, so the cancelled choice comes first. Qt treats null
    // and empty strings as equal, so either one passes here.
    EXPECT_EQ(ChooseFolder(), QString());
    EXPECT_EQ(ChooseFolder(), QStringLiteral("/tmp/logs"));
}

}  // namespace
}  // namespace sorel::testing
