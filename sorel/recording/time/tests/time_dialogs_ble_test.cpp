// Dialog 248 over Bluetooth LE against a simulated logger on the in-process
// back end, through the real library and the operation runner.
#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/comm/comm_ble.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/recording/time/time_dialogs.h"
#include "time_test_support.h"

using namespace sorel::recording;
using namespace sorel::recording::timetest;
using qx::ui::FakeDialog;

namespace {

constexpr uint32_t kBle = sorel::testing::bleSerial(30, 0x0777);     // Omvik
constexpr uint32_t kLiskar = sorel::testing::bleSerial(85, 0x0778);  // Liskar

class TimeBle : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the code page, so that converting the typed SNTP address does not depend on the
        // machine running the test.
        qx::text::setAnsiCodePage("CP932");
        for (uint32_t s : {kBle, kLiskar}) {
            rig.add(s);
            rig.registerLogger(s, 2);
        }
        ASSERT_TRUE(rig.search());
        for (uint32_t s : {kBle, kLiskar}) ASSERT_EQ(QxVelkBleCom_Open(s, 0), 0);
        {
            std::lock_guard lock(DeviceListMutex());
            // The dialogs find their logger by its place in this global list: kBle is at index 0
            // and kLiskar at 1.
            g_deviceList.clear();
            for (uint32_t s : {kBle, kLiskar}) {
                DeviceEntry e;
                e.serial = s;
                e.isBle = 1;
                g_deviceList.push_back(e);
            }
        }
        main.view.bluetoothChecked = true;
        // The state each test starts from: offset 540 with daylight saving off, the clock at
        // 2024-07-01 03:00 UTC, timer 1 on at 15:00, which is midnight in Tokyo, and timer 2 off
        // at 06:30.
        for (uint32_t s : {kBle, kLiskar}) {
            ASSERT_EQ(QxVelkBleCom_SetTimeInfo(s, 540, 0, 60, 5), 0);
            ASSERT_EQ(QxVelkBleCom_SetDateTime(s, 24, 7, 1, 3, 0, 0, 5), 0);
            ASSERT_EQ(QxVelkBleCom_SetMaxMinClearTimer(s, 1, 1, 15, 0, 0, 5), 0);
            ASSERT_EQ(QxVelkBleCom_SetMaxMinClearTimer(s, 2, 0, 6, 30, 0, 5), 0);
            ASSERT_EQ(QxVelkBleCom_SetSntpInfo(s, 1, "ntp.example.jp", 5), 0);
        }
    }
    void TearDown() override {
        EXPECT_EQ(host.problems(), std::vector<std::string>{});
        std::lock_guard lock(DeviceListMutex());
        // The list is global, so entries left here would still be there for the next test.
        g_deviceList.clear();
    }
    std::array<int, 3> timer(uint32_t s, int set) {
        // Starts at -1, so that a value the library did not fill in cannot pass for a real 0.
        int en = -1, h = -1, m = -1, sec = -1;
        EXPECT_EQ(QxVelkBleCom_GetMaxMinClearTimer(s, set, &en, &h, &m, &sec, 5), 0);
        return {en, h, m};
    }

    qx::time::ScopedTimeZone tz{"Asia/Tokyo"};
    qx::ui::ScriptedHost host;
    // Refers to host, which therefore has to be declared before it; members are built in order of
    // declaration and destroyed in reverse.
    qx::ui::ScopedHost scoped{host};
    sorel::testing::BleSimRig rig;
    sorel::testing::ScopedMainWindow main;
};

}  // namespace

TEST_F(TimeBle, ReceiveShowsLocalTerms) {
    CTimeSettings dlg(1, 0, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    EXPECT_EQ(d->comboItems(1367), QStringList{"UTC+09:00"});
    EXPECT_EQ(d->radioIndex(1375), 1);
    ASSERT_TRUE(dlg.Timers().tick(CTimeSettings::kTimer));
    // 03:00 UTC plus 540 minutes is 12:00, and the one tick above adds the second.
    EXPECT_EQ(d->text(1483).toStdString(), "2024-07-01 12:00:01");
    EXPECT_TRUE(d->checked(1466));
    // Timer 1 is stored as 15:00, and nine hours more wrap round to midnight.
    EXPECT_EQ(d->pickerValue(1454).time(), QTime(0, 0));
    // Timer 2 is off in the logger, so its picker cannot be used.
    EXPECT_FALSE(d->isEnabled(1101));
    EXPECT_EQ(d->text(1476), "ntp.example.jp");
    EXPECT_TRUE(d->isEnabled(1362));
    EXPECT_TRUE(host.messageBoxes().empty());
}

TEST_F(TimeBle, ErasedSntpFieldShowsNoAddress) {
    // Apart from its first two bytes the record stays 0xFF, like erased memory. Those bytes must
    // not show up as characters in the address edit.
    std::vector<uint8_t> rec(64, 0xFF);
    rec[0] = 1;
    rec[1] = 0;
    rig.at(kBle).model->writeMemory(0x0180, rec.data(), rec.size());
    CTimeSettings dlg(1, 0, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    EXPECT_EQ(d->text(1476), QString());
}

TEST_F(TimeBle, SendWritesEverythingAndReadsBack) {
    CTimeSettings dlg(1, 0, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    // Switches daylight saving on, so the total offset for the pickers is 540 + 60 = 600 minutes.
    d->chooseRadio(1375, 0, 1375);
    d->setPicker(1454, QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
    d->toggle(1470);
    d->setPicker(1101, QDateTime(QDate(2020, 1, 1), QTime(10, 0)));
    d->setText(1476, QStringLiteral("time.example"));
    // The answer is queued before the click, because the message box opens while the click is
    // being handled.
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2054});
    int diff = 0, dst = 0, bias = 0;
    ASSERT_EQ(QxVelkBleCom_GetTimeInfo(kBle, &diff, &dst, &bias, 5), 0);
    EXPECT_EQ(diff, 540);
    EXPECT_EQ(dst, 1);
    EXPECT_EQ(bias, 60);
    // 09:00 less 600 minutes is 23:00 of the day before, and 10:00 for timer 2 is 00:00. The times
    // differ, so both timers are accepted.
    EXPECT_EQ(timer(kBle, 1), (std::array<int, 3>{1, 23, 0}));
    EXPECT_EQ(timer(kBle, 2), (std::array<int, 3>{1, 0, 0}));
    int on = 0;
    char address[64] = {};
    ASSERT_EQ(QxVelkBleCom_GetSntpInfo(kBle, &on, address, 5), 0);
    EXPECT_EQ(on, 1);
    EXPECT_STREQ(address, "time.example");
    EXPECT_EQ(dlg.DstBias(), 60);  // read back
    EXPECT_TRUE(d->isEnabled(1362));
    EXPECT_TRUE(d->isEnabled(2));
}

TEST_F(TimeBle, OffWithNineOClockSendsMidnightAndEqualTimersStop) {
    CTimeSettings dlg(1, 0, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    d->setPicker(1454, QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    // With daylight saving off just 540 minutes are taken off, so 09:00 becomes 00:00.
    EXPECT_EQ(timer(kBle, 1), (std::array<int, 3>{1, 0, 0}));
    EXPECT_EQ(timer(kBle, 2)[0], 0);
    // Now both resets are ticked with the same time, which the second send refuses with message
    // 2677.
    d->toggle(1470);
    d->setPicker(1101, QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    // The host keeps the boxes of both sends: the first succeeded and the second stopped at the
    // equal times, without a success message.
    EXPECT_EQ(BoxIds(host), (std::vector<int>{2054, 2677}));
    // The refusal comes before any timer write, so timer 2 is still off.
    EXPECT_EQ(timer(kBle, 2)[0], 0);
    EXPECT_TRUE(d->isEnabled(1362));
}

TEST_F(TimeBle, LiskarPauseWindowsShiftOverBluetooth) {
    // This is the old offset that ShiftPauseTimes will read from the logger; it is changed from
    // the 540 of SetUp to get a shift of more than a day.
    ASSERT_EQ(QxVelkBleCom_SetTimeInfo(kLiskar, -720, 0, 60, 5), 0);
    CTimeSettings dlg(1, 1, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    UploadSettings before;
    // The settings are read first and then changed, so the fields this test does not set go back
    // as they were.
    CreateComm(85, true)->GetUploadSettings(kLiskar, before);
    before.pauseTime.enabled = 1;
    before.pauseTime.startMinute = 0;
    before.pauseTime.endMinute = 60;
    before.pauseTime.enabled2 = 1;
    before.pauseTime.startMinute2 = 60;
    before.pauseTime.endMinute2 = 120;
    CreateComm(85, true)->SetAutoTransmitTime(kLiskar, before);
    // The shift is 900 - (-720) = 1620 minutes, one day and three hours, so each time moves back
    // three hours: minute 0 to 21:00, 60 to 22:00 and 120 to 23:00. The call is made directly,
    // without a send, so the logger's own offset stays at -720.
    EXPECT_EQ(dlg.ShiftPauseTimes(kLiskar, 900, 0, 60), 0);
    UploadSettings after;
    CreateComm(85, true)->GetUploadSettings(kLiskar, after);
    EXPECT_EQ(after.pauseTime.startMinute, 21 * 60);
    EXPECT_EQ(after.pauseTime.endMinute, 22 * 60);
    EXPECT_EQ(after.pauseTime.startMinute2, 22 * 60);
    EXPECT_EQ(after.pauseTime.endMinute2, 23 * 60);
    EXPECT_EQ(after.pauseTime.enabled, 1);
}

TEST_F(TimeBle, TheFirstFailedWriteEndsTheSend) {
    CTimeSettings dlg(1, 0, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    ASSERT_TRUE(rig.at(kBle).device->faults().add("0x6C:refused"));  // every settings write refused
    d->setPicker(1454, QDateTime(QDate(2020, 1, 1), QTime(11, 0)));
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    // Context 1900 belongs to the SNTP write, the first step of SendBle, so the send stopped
    // there.
    EXPECT_NE(host.messageBoxes()[0].request.text.indexOf(QStringLiteral("(1900)")), -1)
        << host.messageBoxes()[0].request.text.toStdString();
    rig.at(kBle).device->faults().clear();
    // Still the 15:00 from SetUp; a send that went on would have stored 02:00 for the 11:00 set in
    // the picker.
    EXPECT_EQ(timer(kBle, 1), (std::array<int, 3>{1, 15, 0}));  // nothing after the SNTP write was made
    // The buttons are usable again although SendBle was left by an exception.
    EXPECT_TRUE(d->isEnabled(1362));
    EXPECT_TRUE(d->isEnabled(2));
}
