// The factory restore and the display commands over Bluetooth LE, against
// simulated loggers on the in-process back end through the real library.
#include <gtest/gtest.h>

#include <cstring>

#include "blecom/QxVelkBleCom.h"
#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "platform/ui/scripted_host.h"
#include "sim/scmd/scmd_device.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/utility.h"
#include "sorel/shell/display_commands.h"
#include "sorel/shell/factory_restore.h"
#include "sorel/shell/tests/restore_doubles.h"

namespace sorel::testing {
namespace {

using sorel::view::FactoryRestore;

// Packs the digit into the top four bits and the code from bit 17 up: Serial(0x5, 29, 0x0101) is
// 0x503A0101, since 29 << 17 is 0x3A0000. Nothing is masked, so low must stay below 0x20000 and
// code below 0x800, or the parts run into each other.
constexpr uint32_t Serial(uint32_t digit, uint32_t code, uint32_t low) { return (digit << 28) | (code << 17) | low; }

// Runs the restore and the display commands against simulated loggers. A test first adds its
// loggers, then calls ready(), then lists entries and queues the answers to the boxes before it
// starts a command.
class BleRestore : public ::testing::Test {
protected:
    void add(uint32_t s) {
        rig.add(s);
        rig.registerLogger(s, 2);
        serials.push_back(s);
    }
    // Opens the loggers added so far, so each add() has to come before it. A failed ASSERT here
    // returns only from this helper; the test body goes on, already marked as failed.
    void ready() {
        ASSERT_TRUE(rig.search());
        for (uint32_t s : serials) ASSERT_EQ(QxVelkBleCom_Open(s, 0), 0);
        // Puts the fake window on the Bluetooth side; the commands under test are handed this
        // window.
        w.usb = false;
    }
    void TearDown() override {
        // The device list is global, so it is emptied under its mutex or the next test would begin
        // with these entries.
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        EXPECT_TRUE(host.problems().empty());
    }
    void list(std::vector<DeviceEntry> entries, std::vector<bool> selected) {
        w.List(std::move(entries), std::move(selected));
    }
    // Returns a copy, so a test has to ask again after each run to see what the run changed.
    DeviceEntry entry(size_t i) { return ListedEntry(i); }
    // Text ids in the order shown, gathered over the whole test and not only the last run.
    std::vector<int> boxTexts() const {
        std::vector<int> out;
        for (const auto& b : host.messageBoxes()) out.push_back(b.request.textId);
        return out;
    }
    // Some writes, so the restore shows (the link opens on the way).
    void dirty(uint32_t s) {
        // Each value here differs from the calibration the restore must write: 990 and 7 against
        // 1000 and 0. A step that was left out therefore shows up in the read-back.
        ASSERT_EQ(RunBleOperation(s, [s] { return QxVelkBleCom_SetCalibration(s, 990, 7, 990, 7, 5); }), 0);
        ASSERT_EQ(RunBleOperation(s, [s] { return QxVelkBleCom_SetTimeInfo(s, 120, 1, 30, 5); }), 0);
        ASSERT_EQ(RunBleOperation(s, [s] { return QxVelkBleCom_SetUnit(s, 1, 5); }), 0);
        // Set straight in the simulated device, not through the library like the writes above.
        rig.at(s).model->device().setPasscode(0x123456);
    }

    qx::ui::ScriptedHost host;
    // Has to follow the host it is built from.
    qx::ui::ScopedHost scoped{host};
    BleSimRig rig;
    FakeRestoreWindows w;
    std::vector<uint32_t> serials;
};

TEST_F(BleRestore, NewerGenerationOverBluetoothGetsEveryDefaultAndTheRecordMirrorsIt) {
    // The expected hours fit local midnight written in UTC: 540 minutes are 9 hours and 24 - 9 =
    // 15; 60 minutes plus one hour for dst are 2 hours and 24 - 2 = 22.
    struct Case {
        uint32_t serial;
        int diff, dst, hour;
        const char* address;
        int certificateCalls;
        bool schedule;
    } cases[] = {
        {Serial(0x5, 29, 0x0101), 540, 0, 15, "cloud.velk.example/velk/device/", 1, true},
        {Serial(0x4, 85, 0x0102), 60, 1, 22, "global.velk.example/velk/device/", 4, false},
    };
    for (const Case& c : cases) add(c.serial);
    ready();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const uint32_t s = c.serial;
        dirty(s);
        // Each pass lists only its own logger, which is why entry(0) further down is the record of
        // this pass.
        list({UsedEntry(s, 14, 14)}, {true});
        host.answerMessageBox(qx::ui::IDYES);
        host.answerMessageBox(qx::ui::IDOK);
        // Boxes add up over the passes, so each run is measured by its two new ones: the question
        // and the closing report.
        const size_t before = host.messageBoxes().size();
        FactoryRestore restore(w);
        restore.OnFactoryReset();
        ASSERT_EQ(host.messageBoxes().size(), before + 2);
        EXPECT_EQ(host.messageBoxes().back().request.textId, 109);

        // Looks into the simulated device directly, while the Get calls below read the same logger
        // back through the library.
        auto& st = rig.at(s).model->device();
        EXPECT_EQ(st.factoryResets(), 1);
        EXPECT_EQ(st.unit(), 0);
        EXPECT_EQ(st.passcode(), 0u);
        for (uint8_t b : st.history()) EXPECT_EQ(b, 0);
        // Starts from values that are not the defaults, so an output the call did not fill cannot
        // pass. The -1 values below serve the same end.
        int16_t cal[4] = {1, 1, 1, 1};
        ASSERT_EQ(QxVelkBleCom_GetCalibration(s, &cal[0], &cal[1], &cal[2], &cal[3], 5), 0);
        EXPECT_EQ((std::vector<int>{cal[0], cal[1], cal[2], cal[3]}), (std::vector<int>{1000, 0, 1000, 0}));
        int d = -1, l = -1, v = -1;
        ASSERT_EQ(QxVelkBleCom_GetTimeInfo(s, &d, &l, &v, 5), 0);
        EXPECT_EQ(d, c.diff);
        EXPECT_EQ(l, c.dst);
        int enable = -1, hour = -1, minute = -1, second = -1;
        ASSERT_EQ(QxVelkBleCom_GetMaxMinClearTimer(s, 1, &enable, &hour, &minute, &second, 5), 0);
        EXPECT_EQ(enable, 1);
        EXPECT_EQ(hour, c.hour);
        EXPECT_EQ(minute, 0);
        // The second timer is off but still gets the same hour as the first.
        ASSERT_EQ(QxVelkBleCom_GetMaxMinClearTimer(s, 2, &enable, &hour, &minute, &second, 5), 0);
        EXPECT_EQ(enable, 0);
        EXPECT_EQ(hour, c.hour);
        char address[140] = {};
        uint16_t port = 0, num = 9;
        ASSERT_EQ(QxVelkBleCom_GetAutoSendAddress_Omvik(s, address, &port, &num, 5), 0);
        EXPECT_STREQ(address, c.address);
        EXPECT_EQ(port, 443);
        int sntp = 0;
        char server[62] = {};
        ASSERT_EQ(QxVelkBleCom_GetSntpInfo(s, &sntp, server, 5), 0);
        EXPECT_EQ(sntp, 1);
        EXPECT_STREQ(server, "pool.ntp.org");
        uint16_t lim[6];
        uint8_t f[6];
        ASSERT_EQ(QxVelkBleCom_GetLimit_Omvik(s, &lim[0], &lim[1], &lim[2], &lim[3], &lim[4], &lim[5], &f[0], &f[1], &f[2],
                                              &f[3], &f[4], &f[5], 5),
                  0);
        EXPECT_EQ((std::vector<int>{lim[0], lim[2], lim[5], f[0], f[3], f[4], f[5]}),
                  (std::vector<int>{0, 30, 30, 0, 1, 1, 1}));
        EXPECT_TRUE(rig.at(s).model->recording());

        // A trace entry is the serial, a colon and the step. The certificate search also counts
        // steps whose name goes on after that word, so one logger can have four; the schedule has
        // to end the entry.
        int certs = 0, schedules = 0;
        for (const std::string& step : restore.trace()) {
            certs += step.find(":certificate") != std::string::npos;
            schedules += step.ends_with(":upload schedule");
        }
        EXPECT_EQ(certs, c.certificateCalls);
        EXPECT_EQ(schedules, c.schedule ? 1 : 0);

        // Taken after the run: the record in the list must hold the same defaults that were just
        // read from the logger.
        const DeviceEntry e = entry(0);
        EXPECT_EQ(e.correctionA[0], 1000);
        EXPECT_EQ(e.correctionB[1], 0);
        EXPECT_EQ(e.judgeTime[0], 30);
        EXPECT_EQ(e.upperEnabled[0], 0);
        EXPECT_EQ(e.warnFlags[2], 1);
        EXPECT_EQ(e.chType[0], 13);
        EXPECT_EQ(e.chType[1], 13);
        EXPECT_EQ(e.interval, 600);
        EXPECT_EQ(e.startTime != 12345, true);  // read back from the recording header
        EXPECT_STREQ(e.destination, c.address);
        EXPECT_EQ(e.autoSendEnabled, c.schedule ? 1u : 0u);
        EXPECT_EQ(e.maxMinTimer1[0], 1);
        const auto n = rig.at(s).model->names();
        // The record keeps the name in the ANSI code page, so it is converted before it is
        // compared with the simulator's name.
        EXPECT_EQ(qx::text::ansiToUtf8(e.deviceName), n.devName);
        EXPECT_EQ(w.pageCalls.back(), (std::pair<int, bool>{2, true}));
        // at() throws for a control whose state was never set, so a missing call fails here as
        // well as a wrong state.
        EXPECT_TRUE(w.enabled.at(1696));
        EXPECT_FALSE(w.enabled.at(1515));
    }
}

TEST_F(BleRestore, TheFirstOfTwoFailingAtTheLimitsEndsTheRunAndTheSecondIsUntouched) {
    const uint32_t a = Serial(0x5, 29, 0x0201), b = Serial(0x5, 30, 0x0202);
    add(a);
    add(b);
    ready();
    // The first logger refuses the warning settings.
    rig.at(a).device->setHandler(0x36, [](const qx::sim::ScmdRequest&) {
        return qx::sim::ScmdReply::withStatus(qx::sim::scmd::kNak);
    });
    // Both are selected and the refusing logger stands first, so the second could only be reached
    // if the run went on after the failure.
    list({UsedEntry(a, 13, 13), UsedEntry(b, 13, 208)}, {true, true});
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    FactoryRestore restore(w);
    restore.OnFactoryReset();
    // One report naming the first logger, no success text.
    ASSERT_EQ(boxTexts().size(), 2u);
    EXPECT_EQ(boxTexts()[0], 108);
    // The second box may have any id but that of the success text; its wording is checked by the
    // serials it names.
    EXPECT_NE(boxTexts()[1], 109);
    EXPECT_TRUE(host.messageBoxes()[1].request.text.contains(QString::fromStdString(FormatSerialHex(a))));
    EXPECT_FALSE(host.messageBoxes()[1].request.text.contains(QString::fromStdString(FormatSerialHex(b))));
    // The trace stops at the refused step, so nothing was tried after it, not even for the same
    // logger.
    EXPECT_EQ(restore.trace().back(), std::to_string(a) + ":limits");
    EXPECT_EQ(rig.at(b).model->device().factoryResets(), 0);
    // Still the value the entry was listed with; a restored record would hold 1000.
    EXPECT_EQ(entry(1).correctionA[0], 990);
    // The steps before the failure are mirrored, the failing one is not.
    EXPECT_EQ(entry(0).correctionA[0], 1000);
    EXPECT_EQ(entry(0).upperLimit[0], 1200);
    EXPECT_EQ(entry(0).wifiEnabled, 0u);
}

TEST_F(BleRestore, AMissingSensorShowsText143Alone) {
    const uint32_t s = Serial(0x5, 30, 0x0301);  // Omvik Velkis
    add(s);
    ready();
    rig.at(s).model->device().setSensorDetached(true);
    list({UsedEntry(s, 13, 208)}, {true});
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    FactoryRestore(w).OnFactoryReset();
    EXPECT_EQ(boxTexts(), (std::vector<int>{108, 143}));
    // The missing sensor is noticed before the reset is sent, so the logger keeps its settings.
    EXPECT_EQ(rig.at(s).model->device().factoryResets(), 0);
}

TEST_F(BleRestore, TheStartTimeComesFromTheReadBackOrElseThePcTime) {
    const uint32_t s = Serial(0x5, 29, 0x0401);
    add(s);
    ready();
    // The logger reports its own start time in the header (offset 0x12).
    auto header = rig.at(s).device->handler(0x40);
    // Wraps the logger's usual reply and changes only the start time. The earlier handler is
    // captured by value because this call replaces it in the device.
    rig.at(s).device->setHandler(0x40, [header](const qx::sim::ScmdRequest& rq) {
        auto r = header(rq);
        // The four bytes at 0x12 end at 0x16, so a shorter reply passes through unchanged. Low
        // byte first, they are 34 12 00 5F.
        if (r.data.size() >= 0x16) qx::bytes::putLe32(r.data.data() + 0x12, 0x5F001234);
        return r;
    });
    list({UsedEntry(s, 13, 13)}, {true});
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    FactoryRestore(w).OnFactoryReset();
    EXPECT_EQ(entry(0).startTime, 0x5F001234);

    // The header read fails: no failure, the PC's time of the run.
    rig.at(s).device->setHandler(0x40, [](const qx::sim::ScmdRequest&) {
        return qx::sim::ScmdReply::withStatus(qx::sim::scmd::kNak);
    });
    // Cleared so that the count at the end covers the second run alone. The boxes are not cleared,
    // hence the four ids below.
    w.details.clear();
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    // Read before the run to give the lower bound. The clock counts whole seconds, so both
    // comparisons allow equality for a run that ends within the same second.
    const int64_t before = qx::time::clock().wallSeconds();
    FactoryRestore(w).OnFactoryReset();
    // The second run still closes with 109, so the failed header read was not reported as an
    // error.
    EXPECT_EQ(boxTexts(), (std::vector<int>{108, 109, 108, 109}));
    EXPECT_GE(entry(0).startTime, before);
    EXPECT_LE(entry(0).startTime, qx::time::clock().wallSeconds());
    // The details show the record after the read-back and at the end.
    EXPECT_EQ(w.details.size(), 2u);
}

// ---- display commands over Bluetooth ------------------------------------------

TEST_F(BleRestore, DisplayCommandsReachTheLoggerAndPollingComesBack) {
    const uint32_t s = Serial(0x5, 29, 0x0501);
    add(s);
    ready();
    list({UsedEntry(s, 13, 13)}, {true});
    auto& st = rig.at(s).model->device();
    const auto& clear = sorel::view::ClearAlarmDisplayCommand();
    const auto& reset = sorel::view::ResetMaxMinDisplayCommand();

    // No to the question: nothing sent.
    host.answerMessageBox(qx::ui::IDNO);
    sorel::view::RunDisplayCommand(clear, w, false);
    // Only one answer was queued for this call, since a refused question is followed by no other
    // box.
    EXPECT_EQ(st.warningClears(), 0);

    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    sorel::view::RunDisplayCommand(clear, w, false);
    EXPECT_EQ(st.warningClears(), 1);
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    sorel::view::RunDisplayCommand(reset, w, false);
    EXPECT_EQ(st.maxMinClears(), 1);
    // The first 2326 is the refused question. Then come 2326 with its closing 2327 for the alarm
    // command, and 2328 with 2329 for the other.
    EXPECT_EQ(boxTexts(), (std::vector<int>{2326, 2326, 2327, 2328, 2329}));
    EXPECT_TRUE(IsDevicePollingEnabled());

    // A failure goes to the error box, and polling is enabled again.
    rig.at(s).device->setHandler(0x36, [](const qx::sim::ScmdRequest&) {
        return qx::sim::ScmdReply::withStatus(qx::sim::scmd::kNak);
    });
    // The question still comes first, so the refusal is met only after the user agreed; the second
    // answer closes the error box.
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    sorel::view::RunDisplayCommand(clear, w, false);
    EXPECT_TRUE(IsDevicePollingEnabled());
    const QString shown = host.messageBoxes().back().request.text;
    EXPECT_TRUE(shown.contains(QStringLiteral("(2001)"))) << shown.toStdString();

    // Two selected: text 2155 before any question.
    list({UsedEntry(s, 13, 13), UsedEntry(s + 1, 13, 13)}, {true, true});
    // One answer is enough because the refusal is the only box. The second serial was never added
    // to the rig, which does no harm as the command ends before it sends anything.
    host.answerMessageBox(qx::ui::IDOK);
    sorel::view::RunDisplayCommand(reset, w, false);
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2155);
}

}  // namespace
}  // namespace sorel::testing
