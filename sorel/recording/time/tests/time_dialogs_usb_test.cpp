// The time dialogs against simulated loggers on both USB roads, through the
// real library: what 248 shows and sends, 319, 318, 315 and 314.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/time/zone_list.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/format.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/recording/time/time_dialogs.h"
#include "time_test_support.h"
#include "usbcom/QxSorelComNetwork.h"

using namespace sorel::recording;
using namespace sorel::recording::timetest;
using qx::sim::Transport;
using qx::ui::FakeDialog;

namespace {

// A serial carries the model number from bit 17 up and the unit number below it, so 30 << 17 with
// 0x0456 is unit 0x0456 of model 30. The rig's device codes repeat the model in their high byte
// (0x1E02: 0x1E is 30), so change the two together.
constexpr uint32_t kOmvik = (30u << 17) | 0x0456;   // USB-serial
constexpr uint32_t kLiskar = (85u << 17) | 0x0789;  // USB-serial
constexpr uint32_t kVelkan = (9u << 17) | 0x0123;   // vendor USB
// Positions in the list that SetUp passes to SetDeviceList. The dialogs are opened by index, so
// reordering that list means changing these too.
constexpr int kOmvikIndex = 0, kLiskarIndex = 1, kVelkanIndex = 2;

// The bias has the opposite sign to the logger's time difference: 720 stands for UTC-12:00, which
// the logger stores as -720.
qx::time::ZoneRecord Zone(int bias, const char* name) {
    qx::time::ZoneRecord z;
    z.bias = bias;
    z.displayName = QString::fromUtf8(name);
    return z;
}

// The -1 defaults match no stored timer, so a read that fills nothing in cannot pass for "off at
// 00:00".
struct Timer {
    int enabled = -1, hour = -1, minute = -1;
    bool operator==(const Timer& o) const { return enabled == o.enabled && hour == o.hour && minute == o.minute; }
};
// Lets a failed comparison print the timer's fields instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Timer& t) {
    return os << "{" << t.enabled << ", " << t.hour << ":" << t.minute << "}";
}

// Three simulated loggers, a scripted host that answers the message boxes and a fake main window,
// with the PC in Tokyo time. A test prepares a logger through the UsbRetry calls, opens a dialog
// with Open, works its controls by id and then reads the logger back or inspects its frame log.
// Answers have to be queued on the host before the step that raises the box. The device list is
// global, so SetUp fills it and TearDown empties it.
class TimeUsb : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        qx::text::setAnsiCodePage("CP932");
        InitCommLock();
        // The list and the library's own listing have to be in place before the writes below,
        // which address the loggers by serial.
        SetDeviceList({kOmvik, kLiskar, kVelkan});
        ListLoggers(3);
        // Velkan stays out of this loop and gets only its time information; dialogs 248 and 315
        // answer it with box 2700 when sending.
        for (uint32_t s : {kOmvik, kLiskar}) {
            // Offset in minutes, daylight saving flag, daylight saving bias: UTC+09:00, off, 60.
            ASSERT_EQ(UsbRetry_SetTimeInfo(s, 540, 0, 60), 0);
            // The logger's clock runs in UTC and its year counts from 2000: this is 2024-07-01
            // 03:00:00, or 12:00:00 in Tokyo.
            ASSERT_EQ(UsbRetry_SetDateTime(s, 24, 7, 1, 3, 0, 0), 0);
            // Timer times are stored in UTC too. 15:00 is midnight in Tokyo, which puts the
            // conversion across a day boundary; 06:30 is 15:30.
            ASSERT_EQ(UsbRetry_SetMaxMinClearTimer(s, 1, 1, 15, 0), 0);
            ASSERT_EQ(UsbRetry_SetMaxMinClearTimer(s, 2, 0, 6, 30), 0);
            ASSERT_EQ(UsbRetry_SetSntpInfo(s, 1, "ntp.example.jp"), 0);
        }
        ASSERT_EQ(UsbRetry_SetTimeInfo(kVelkan, 540, 0, 60), 0);
        // Drops the frames of the setup itself, so that a test counts only what comes later.
        log(kOmvik).clear();
    }
    void TearDown() override {
        // Whatever the host noted as a problem during the test fails it here, even if the test
        // body looked at nothing of the kind.
        EXPECT_EQ(host.problems(), std::vector<std::string>{});
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
    qx::sim::FrameLog& log(uint32_t s) { return *rig.logger(s).log; }
    // Reads the timer back from the logger rather than from the dialog or the device list, so it
    // shows what was really stored. A failed read is reported and leaves the -1 values.
    Timer timer(uint32_t s, int set) {
        Timer t;
        EXPECT_EQ(UsbRetry_GetMaxMinClearTimer(s, set, &t.enabled, &t.hour, &t.minute), 0);
        return t;
    }
    // The Max/Min timer writes the logger received: (set, enable, hour, minute).
    std::vector<std::array<int, 4>> timerWrites(uint32_t s) {
        // Taken from the frames that arrived, so a write the logger refused is listed as well.
        // Frames with 0 in the set's place are left out: those are the timer reads.
        std::vector<std::array<int, 4>> out;
        // The length is tested before any byte is looked at, since other, shorter frames may share
        // the log.
        for (const auto& b : log(s).bytes(qx::sim::Direction::In))
            if (b.size() >= 11 && b[0] == 0x01 && b[1] == 0x2E && b[2] != 0) out.push_back({b[2], b[5], b[6], b[7]});
        return out;
    }
    // A failed ASSERT leaves only this helper, not the calling test, so callers initialise the
    // three values before passing them in.
    void timeInfo(uint32_t s, int* diff, int* dst, int* bias) { ASSERT_EQ(UsbRetry_GetTimeInfo(s, diff, dst, bias), 0); }

    // Members are built in this order and destroyed in reverse: the zone is set before anything
    // else exists, and the host has to come before the scope object that refers to it.
    qx::time::ScopedTimeZone tz{"Asia/Tokyo"};
    qx::sim::testing::UsbRig rig{{{kOmvik, 0x1E02, Transport::UsbSerial, "Omvik", {}},
                                  {kLiskar, 0x5501, Transport::UsbSerial, "Liskar", {}},
                                  {kVelkan, 0x0901, Transport::VendorUsb, "Velkan", {}}}};
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    sorel::testing::ScopedMainWindow main;
};

}  // namespace

// ---- dialog 248, what it shows ----

TEST_F(TimeUsb, TimeSettingsShowsTheLoggerInLocalTerms) {
    // The same stored values are read with daylight saving off and on; the bias of 45 may only
    // show in the second round. An assumed hour would give 13:00 instead of 12:45.
    for (int dst : {0, 1}) {
        ASSERT_EQ(UsbRetry_SetTimeInfo(kOmvik, 540, dst, 45), 0);
        CTimeSettings dlg(3, kOmvikIndex, 1);
        auto d = Open(dlg);
        ASSERT_FALSE(d->ended());
        // Until it is dropped down, the combo box holds a single row, the offset read from the
        // logger.
        EXPECT_EQ(d->comboItems(1367), QStringList{"UTC+09:00"});
        // In this group index 0 is daylight saving on and index 1 is off.
        EXPECT_EQ(d->radioIndex(1375), dst ? 0 : 1);
        EXPECT_EQ(dlg.Timers().period(CTimeSettings::kTimer), 1000);
        // The tick is fired by hand, so the displayed clock moves on by exactly one second without
        // the test waiting.
        ASSERT_TRUE(dlg.Timers().tick(CTimeSettings::kTimer));
        // 03:00 UTC with 540 (and a bias of 45 when on), one second on.
        EXPECT_EQ(d->text(1483).toStdString(), dst ? "2024-07-01 12:45:01" : "2024-07-01 12:00:01");
        EXPECT_FALSE(d->text(1482).isEmpty());
        // Timer 1 on at 15:00 UTC shows 00:00 (+ the bias); timer 2 off at 06:30 still shows its time.
        EXPECT_TRUE(d->checked(1466));
        EXPECT_TRUE(d->isEnabled(1454));
        EXPECT_EQ(d->pickerValue(1454).time(), dst ? QTime(0, 45) : QTime(0, 0));
        EXPECT_FALSE(d->checked(1470));
        EXPECT_FALSE(d->isEnabled(1101));
        // 06:30 UTC plus 540 minutes is 15:30, and 45 more make 16:15.
        EXPECT_EQ(d->pickerValue(1101).time(), dst ? QTime(16, 15) : QTime(15, 30));
        EXPECT_EQ(d->pickerFormat(1454), "HH:mm");
        EXPECT_EQ(d->pickerFormat(1101), "HH:mm");
        EXPECT_EQ(d->radioIndex(1479), 0);
        EXPECT_TRUE(d->isEnabled(1476));
        EXPECT_EQ(d->text(1476), "ntp.example.jp");
        EXPECT_EQ(d->toolText(1480), "It is button1 ...");
        // Opening the dialog also fills the shared device entry, which SetDeviceList had set to
        // -1. The hour is kept there as the logger has it, 15 in UTC, not as the picker shows it.
        const DeviceEntry e = EntryAt(kOmvikIndex);
        EXPECT_EQ(e.maxMinTimer1[0], 1);
        EXPECT_EQ(e.maxMinTimer1[1], 15);
        EXPECT_EQ(e.maxMinTimer2[0], 0);
        EXPECT_TRUE(host.messageBoxes().empty());
        // Closing has to stop the one-second timer, or it would go on ticking for a dialog that is
        // gone.
        d->click(2);
        EXPECT_FALSE(dlg.Timers().active(CTimeSettings::kTimer));
    }
}

TEST_F(TimeUsb, TimeSettingsSntpFieldUnterminated) {
    // 62 letters without a terminator: the text ends at its 61st byte.
    auto& model = *rig.logger(kOmvik).model;
    // The first two bytes of the 64 come before the address, which leaves 62 for the text. It is
    // written straight into the simulated memory because the setter takes an ordinary terminated
    // string.
    std::vector<uint8_t> rec(64, uint8_t('a'));
    rec[0] = 1;
    rec[1] = 0;
    model.writeMemory(0x0180, rec.data(), rec.size());
    CTimeSettings dlg(1, kOmvikIndex, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    // The control and the dialog's own copy are compared separately, as both have to stop at the
    // same byte.
    EXPECT_EQ(d->text(1476).toStdString(), std::string(61, 'a'));
    EXPECT_EQ(dlg.SntpAddress().toStdString(), std::string(61, 'a'));
}

TEST_F(TimeUsb, TimeSettingsErasedSntpFieldShowsNoAddress) {
    // A logger that never had a time server: the field is erased (0xFF bytes).
    auto& model = *rig.logger(kOmvik).model;
    std::vector<uint8_t> rec(64, 0xFF);
    // Only the address bytes stay erased; the two in front of it get ordinary values.
    rec[0] = 0;
    rec[1] = 0;
    model.writeMemory(0x0180, rec.data(), rec.size());
    CTimeSettings dlg(1, kOmvikIndex, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    EXPECT_EQ(d->text(1476), QString());
    EXPECT_EQ(dlg.SntpAddress(), QString());
}

TEST_F(TimeUsb, TimeSettingsNegativeOffsetsAndThePcOffsetBox) {
    ASSERT_EQ(UsbRetry_SetTimeInfo(kOmvik, -300, 0, 60), 0);
    // Replaces the fixture's Tokyo for this test. The offset is -570 minutes, so hours and minutes
    // have to be split from the magnitude: 9 and 30, with one sign in front.
    qx::time::ScopedTimeZone marquesas("Pacific/Marquesas");
    CTimeSettings dlg(1, kOmvikIndex, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    EXPECT_EQ(d->comboItems(1367), QStringList{"UTC-05:00"});
    // Ticking the PC box shows the PC's offset and locks the combo box.
    d->toggle(1468);
    EXPECT_EQ(d->comboItems(1367), QStringList{"UTC-09:30"});
    EXPECT_FALSE(d->isEnabled(1367));
    d->toggle(1468);
    EXPECT_TRUE(d->isEnabled(1367));
    EXPECT_EQ(d->comboItems(1367), QStringList{"UTC-09:30"});
    // Unticking unlocks the combo box but leaves the PC's offset on display, while the selected
    // difference is still the -300 read from the logger. The text of the box is therefore no
    // source for the value to send.
    EXPECT_EQ(dlg.SelectedTimeDiff(), -300);
}

TEST_F(TimeUsb, TimeSettingsClosesAfterAFailedReadAtOpening) {
    ASSERT_TRUE(rig.unplug(kOmvik));
    host.answerMessageBox(qx::ui::IDOK);  // the error report
    // This handler runs only if the dialog is still open after its start, so being called at all
    // is the failure.
    host.answerModal(CTimeSettings::kDialog, [](FakeDialog&) { ADD_FAILURE() << "the dialog stayed open"; });
    CTimeSettings dlg(1, kOmvikIndex, 1);
    EXPECT_EQ(qx::ui::host().runModal(dlg), 0);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    // The report has to name the logger, by its serial in hexadecimal.
    EXPECT_NE(host.messageBoxes()[0].request.text.indexOf(QString::fromLatin1(FormatSerialHex(kOmvik).c_str())), -1);
}

TEST_F(TimeUsb, TimeSettingsMaxMinStepFailsWhenTimerOneCannotBeRead) {
    // The first timer read refused, the second answered: the step fails, so
    // no send can overwrite a timer the dialog never read.
    ASSERT_TRUE(rig.faults(kOmvik).add("0x2E/0:refused*1"));
    host.answerMessageBox(qx::ui::IDOK);
    CTimeSettings dlg(1, kOmvikIndex, 1);
    auto d = Open(dlg);
    EXPECT_TRUE(d->ended());
    EXPECT_EQ(d->result(), 0);
    // One report for the failed step, although the second timer was answered.
    EXPECT_EQ(host.messageBoxes().size(), 1u);
}

// ---- dialog 248, the send ----

TEST_F(TimeUsb, TimeSettingsSendsUtcTimersAndTheBiasOfOn) {
    CTimeSettings dlg(1, kOmvikIndex, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    log(kOmvik).clear();
    // The arguments are the group, the index within it and the id of the button pressed.
    d->chooseRadio(1375, 0, 1375);  // daylight saving on
    // Only the time of day counts, the date is a filler. 09:00 is minute 540; less 540 + 60 that
    // is -60, which wraps by 1440 to 1380, or 23:00 of the day before.
    d->setPicker(1454, QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
    d->toggle(1470);
    d->setPicker(1101, QDateTime(QDate(2020, 1, 1), QTime(23, 30)));
    // Queued before the click, because the box comes up while the click is being handled.
    host.answerMessageBox(qx::ui::IDOK);  // 2054
    d->click(1362);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2054});
    int diff = 0, dst = 0, bias = 0;
    timeInfo(kOmvik, &diff, &dst, &bias);
    EXPECT_EQ(diff, 540);
    EXPECT_EQ(dst, 1);
    // The dialog is left with the bias it read; switching daylight saving on only changes the
    // flag.
    EXPECT_EQ(bias, 60);
    // 09:00 local with 540 + 60: 23:00 UTC; 23:30 local: 13:30 UTC.
    EXPECT_EQ(timer(kOmvik, 1), (Timer{1, 23, 0}));
    EXPECT_EQ(timer(kOmvik, 2), (Timer{1, 13, 30}));
    // A send that succeeds also brings the enable flags in the shared device entry up to date.
    const DeviceEntry e = EntryAt(kOmvikIndex);
    EXPECT_EQ(e.maxMinTimer1[0], 1);
    EXPECT_EQ(e.maxMinTimer2[0], 1);
    // The re-read shows what was written.
    EXPECT_EQ(d->pickerValue(1454).time(), QTime(9, 0));
    EXPECT_TRUE(d->isEnabled(1101));
}

TEST_F(TimeUsb, TimeSettingsOffMidnightTimerAndCloudSyncWriteBack) {
    CTimeSettings dlg(1, kOmvikIndex, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    // Daylight saving is off here, so 09:00 less 540 minutes is exactly 0. The timer has to be
    // stored as on at 00:00, not taken for one without a time.
    d->setPicker(1454, QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
    d->chooseRadio(1479, 1, 1480);  // the cloud: the address read goes back unchanged
    // The typed text has to be ignored while the cloud is chosen; the check below still finds the
    // address that was read at opening.
    d->setText(1476, QStringLiteral("typed.example"));
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2054});
    EXPECT_EQ(timer(kOmvik, 1), (Timer{1, 0, 0}));
    EXPECT_EQ(timer(kOmvik, 2).enabled, 0);
    int on = -1;
    char address[64] = {};
    ASSERT_EQ(UsbRetry_GetSntpInfo(kOmvik, &on, address), 0);
    EXPECT_EQ(on, 0);
    EXPECT_STREQ(address, "ntp.example.jp");
    // Choosing the cloud button pops its tool tip once.
    EXPECT_EQ(d->toolTipPops(), 1);
}

TEST_F(TimeUsb, TimeSettingsPcClockBoxSendsThePcTimeAndOffset) {
    ASSERT_EQ(UsbRetry_SetTimeInfo(kOmvik, -300, 0, 60), 0);
    CTimeSettings dlg(1, kOmvikIndex, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    // With the PC box ticked, both the clock and the offset come from the PC, in place of the
    // logger's -300.
    d->toggle(1468);
    host.answerMessageBox(qx::ui::IDOK);
    const int64_t before = qx::time::clock().wallSeconds();
    d->click(1362);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2054});
    int diff = 0, dst = 0, bias = 0;
    timeInfo(kOmvik, &diff, &dst, &bias);
    EXPECT_EQ(diff, 540);  // the PC's standard offset, whatever the combo box showed
    const auto c = rig.logger(kOmvik).model->device().clock();
    // The PC's clock goes on running during the send, so the time stored is checked to lie between
    // a reading before the click and one after it.
    const int64_t sent = qx::time::fromUtc(c[0] + 2000, c[1], c[2], c[3], c[4], c[5]);
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, qx::time::clock().wallSeconds());
}

TEST_F(TimeUsb, TimeSettingsChecksBeforeSending) {
    CTimeSettings dlg(1, kOmvikIndex, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    log(kOmvik).clear();
    // SNTP without an address.
    d->setText(1476, QString());
    // One dialog runs into three different refusals in turn; the box ids are compared together at
    // the end, in the order they came up.
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    EXPECT_EQ(d->focused(), 1476);
    // Focus and selection go to the empty field, so the user can type the address right away.
    EXPECT_TRUE(d->focusSelectedAll());
    // Equal reset times with both on: nothing of the timers is written.
    d->setText(1476, QStringLiteral("ntp.example.jp"));
    // Timer 1 is on already; this switches timer 2 on, and equal times are refused only when both
    // are on.
    d->toggle(1470);
    d->setPicker(1454, QDateTime(QDate(2020, 1, 1), QTime(12, 30)));
    d->setPicker(1101, QDateTime(QDate(2020, 1, 1), QTime(12, 30)));
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    EXPECT_TRUE(timerWrites(kOmvik).empty());
    // A refusal has to give the send button back, or the user could not correct the entry and try
    // again.
    EXPECT_TRUE(d->isEnabled(1362));
    // The device list changed under the dialog.
    SetDeviceList({kVelkan, kOmvik});
    // Index 0, with which the dialog was opened, now belongs to Velkan. Sending by index alone
    // would write Omvik's settings to another logger.
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    EXPECT_EQ(BoxIds(host), (std::vector<int>{2337, 2677, 2213}));
    EXPECT_NE(host.messageBoxes()[2].request.text.indexOf(QString::fromLatin1(FormatSerialHex(kOmvik).c_str())), -1);
    // The refusals leave the send early, and none of them may keep the communication lock.
    EXPECT_FALSE(IsCommLockHeld());
}

// A time server typed with a character CP932 lacks (it would arrive as "?") is
// refused in both dialogs with the focus on it, and the logger hears nothing.
TEST_F(TimeUsb, TypedServerOutsideTheCodePageIsRefused) {
    // An accented Latin letter, Hangul, and an emoji that takes two UTF-16 units, so the check has
    // to cope with a surrogate pair as well.
    const QString typed[] = {QStringLiteral("ntp.café.example"), QStringLiteral("ntp.서버.example"),
                             QStringLiteral("ntp😀.example")};
    CTimeSettings settings(1, kOmvikIndex, 1);
    auto d = Open(settings);
    ASSERT_FALSE(d->ended());
    SntpSettings sntp(kOmvikIndex);
    auto s = Open(sntp);
    for (const QString& text : typed) {
        SCOPED_TRACE(text.toStdString());
        // Both dialogs are open on the same logger and share control ids, so one loop body serves
        // for either.
        for (FakeDialog* dialog : {d.get(), s.get()}) {
            log(kOmvik).clear();
            const size_t before = host.messageBoxes().size();
            dialog->setText(1476, text);
            host.answerMessageBox(qx::ui::IDOK);
            dialog->click(1362);
            ASSERT_EQ(host.messageBoxes().size(), before + 1);
            EXPECT_EQ(host.messageBoxes().back().request.textId, 2361);
            EXPECT_EQ(dialog->focused(), 1476);
            // No frame of any kind may arrive: the text is checked before the exchange starts, not
            // just before the address is written.
            EXPECT_TRUE(log(kOmvik).bytes(qx::sim::Direction::In).empty());
            EXPECT_TRUE(dialog->isEnabled(1362));
        }
    }
    int on = -1;
    char address[64] = {};
    ASSERT_EQ(UsbRetry_GetSntpInfo(kOmvik, &on, address), 0);
    EXPECT_STREQ(address, "ntp.example.jp");
    EXPECT_FALSE(IsCommLockHeld());
}

TEST_F(TimeUsb, TimeSettingsUsbGatingAfterAFailedTimerWrite) {
    CTimeSettings dlg(1, kOmvikIndex, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    d->toggle(1470);
    d->setPicker(1454, QDateTime(QDate(2020, 1, 1), QTime(10, 0)));
    d->setPicker(1101, QDateTime(QDate(2020, 1, 1), QTime(11, 0)));
    log(kOmvik).clear();
    // Added after opening so that it meets the send. It refuses one write to set 1, so the later
    // write that disables the same timer gets through.
    ASSERT_TRUE(rig.faults(kOmvik).add("0x2E/1:refused*1"));
    host.answerMessageBox(qx::ui::IDOK);  // the error report
    d->click(1362);
    // Exactly one box, the error report; the success box 2054 must not follow it.
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_NE(host.messageBoxes()[0].request.textId, 2054);
    // Timer 1 enabled (refused), no timer 2 enabled, then both disabled.
    const auto writes = timerWrites(kOmvik);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0][0], 1);
    EXPECT_EQ(writes[1][0], 1);
    EXPECT_EQ(writes[2][0], 2);
    // The disabling writes still carry the new times in UTC: 10:00 and 11:00 less nine hours are
    // 01:00 and 02:00.
    EXPECT_EQ(timer(kOmvik, 1), (Timer{0, 1, 0}));
    EXPECT_EQ(timer(kOmvik, 2), (Timer{0, 2, 0}));
    // The shared entry follows what the logger holds now, not what the user asked for.
    EXPECT_EQ(EntryAt(kOmvikIndex).maxMinTimer1[0], 0);
    EXPECT_TRUE(d->isEnabled(1362));
}

TEST_F(TimeUsb, TimeSettingsShiftsTheLiskarPauseWindows) {
    // -720 to +900: d = 1620; 00:00 UTC moves to 21:00, 01:00 to 22:00.
    ASSERT_EQ(UsbRetry_SetTimeInfo(kLiskar, -720, 0, 60), 0);
    // Regular sending on, interval 600, then two pause windows in minutes of the UTC day: 0 to 60
    // and 60 to 120.
    ASSERT_EQ(QxSorelCom_SetAutoTransmitTime_Liskar(kLiskar, 1, 600, 0, 60, 60, 120, 2), 0);
    // A fixed list of two zones makes the row numbers below certain, whatever zones the system
    // knows.
    qx::time::FixedZoneProvider zones({Zone(720, "(UTC-12:00) West"), Zone(-900, "(UTC+15:00) East")});
    qx::time::ScopedZoneProvider scoped(zones);
    CTimeSettings dlg(1, kLiskarIndex, 1);
    auto d = Open(dlg);
    ASSERT_FALSE(d->ended());
    d->chooseRadio(1375, 0, 1375);
    d->chooseRadio(1375, 1, 1377);  // the user's choice survives the combo box's refresh
    d->dropDown(1367);
    // Dropping the list down selects the row of the logger's present offset, -720, which is the
    // bias of 720 in row 0.
    EXPECT_EQ(d->comboIndex(1367), 0);
    d->chooseRow(1367, 1);
    EXPECT_EQ(d->comboItems(1367), QStringList{"UTC+15:00"});
    EXPECT_EQ(dlg.SelectedTimeDiff(), 900);
    EXPECT_EQ(d->radioIndex(1375), 1);
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2054});
    int regular = 0, interval = 0;
    uint16_t s1 = 0, e1 = 0, s2 = 0, e2 = 0;
    ASSERT_EQ(QxSorelCom_GetAutoTransmitTime_Liskar(kLiskar, &regular, &interval, &s1, &e1, &s2, &e2, 2), 0);
    // The windows keep their local time: 00:00 UTC was noon at UTC-12:00, and noon at UTC+15:00 is
    // 21:00 UTC. In minutes, 0 - 1620 needs a day added twice to reach 1260; adding it once leaves
    // -180.
    EXPECT_EQ(s1, 21 * 60);
    EXPECT_EQ(e1, 22 * 60);
    EXPECT_EQ(s2, 22 * 60);
    EXPECT_EQ(e2, 23 * 60);
    EXPECT_EQ(regular, 1);
    EXPECT_EQ(interval, 600);
    int diff = 0, dst = 0, bias = 0;
    timeInfo(kLiskar, &diff, &dst, &bias);
    EXPECT_EQ(diff, 900);
    // Sending again with the same offset leaves the windows alone.
    host.answerMessageBox(qx::ui::IDOK);
    // After the first send the dialog has to count 900 as the logger's offset, which makes the
    // difference 0. Shifting by 1620 again would move 21:00 to 18:00.
    d->click(1362);
    ASSERT_EQ(QxSorelCom_GetAutoTransmitTime_Liskar(kLiskar, &regular, &interval, &s1, &e1, &s2, &e2, 2), 0);
    EXPECT_EQ(s1, 21 * 60);
}

TEST_F(TimeUsb, TimeSettingsRefusesOtherModelsOverUsb) {
    CTimeSettings dlg(1, kVelkanIndex, 1);
    auto d = Open(dlg);  // the time information alone is read
    ASSERT_FALSE(d->ended());
    EXPECT_EQ(d->comboItems(1367), QStringList{"UTC+09:00"});
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    // The model is refused only at the send, with box 2700 and no success box after it.
    EXPECT_EQ(BoxIds(host), std::vector<int>{2700});
}

// ---- dialog 319 ----

TEST_F(TimeUsb, TimeDifferenceDialogOnBothRoads) {
    // Velkan is on vendor USB and Omvik on USB-serial; the same steps have to give the same result
    // on both.
    for (int index : {kVelkanIndex, kOmvikIndex}) {
        const uint32_t s = SerialAtIndex(index);
        // A bias other than the usual 60 shows whether the dialog writes back the one it read.
        ASSERT_EQ(UsbRetry_SetTimeInfo(s, 540, 0, 30), 0);
        CTimeSettingsGALVO dlg(index);
        auto d = Open(dlg);
        EXPECT_EQ(d->comboItems(1500), QStringList{"UTC+09:00"}) << index;
        EXPECT_EQ(d->radioIndex(1375), 1);
        host.answerMessageBox(qx::ui::IDOK);
        d->click(1362);
        int diff = 0, dst = 0, bias = 0;
        timeInfo(s, &diff, &dst, &bias);
        EXPECT_EQ(diff, 540);
        EXPECT_EQ(dst, 0);
        EXPECT_EQ(bias, 30);

        // -210 minutes is UTC-03:30, a negative offset with a half hour. It takes a new dialog to
        // show it, since the values are read at opening.
        ASSERT_EQ(UsbRetry_SetTimeInfo(s, -210, 1, 60), 0);
        CTimeSettingsGALVO again(index);
        auto d2 = Open(again);
        EXPECT_EQ(d2->comboItems(1500), QStringList{"UTC-03:30"});
        EXPECT_EQ(d2->radioIndex(1375), 0);
        // A zone of UTC+05:45 from the system's list.
        d2->dropDown(1500);
        // The row is looked up by bias because the order of the system's zones is not fixed. The
        // sign is reversed: -345 is UTC+05:45.
        const auto& zones = again.Combo().Zones();
        int row = -1;
        for (size_t i = 0; i < zones.size(); ++i)
            if (zones[i].bias == -345) row = int(i);
        ASSERT_GE(row, 0);
        d2->chooseRow(1500, row);
        EXPECT_EQ(d2->comboItems(1500), QStringList{"UTC+05:45"});
        host.answerMessageBox(qx::ui::IDOK);
        d2->click(1362);
        timeInfo(s, &diff, &dst, &bias);
        EXPECT_EQ(diff, 345);
        // Choosing another zone leaves the daylight saving flag as it was read.
        EXPECT_EQ(dst, 1);
    }
    // Two loggers with two sends each, all successful.
    EXPECT_EQ(BoxIds(host), (std::vector<int>{2054, 2054, 2054, 2054}));
}

TEST_F(TimeUsb, TimeDifferenceDialogTalksUsbInBluetoothMode) {
    // With the main view in Bluetooth mode, the dialog still has to go to the unplugged USB logger
    // and fail there; it must not take the other road.
    main.view.bluetoothChecked = true;
    ASSERT_TRUE(IsBluetoothMode());
    ASSERT_TRUE(rig.unplug(kVelkan));
    host.answerMessageBox(qx::ui::IDOK);
    CTimeSettingsGALVO dlg(kVelkanIndex);
    auto d = Open(dlg);
    EXPECT_EQ(host.messageBoxes().size(), 1u);  // the error report at opening
    // Nothing was read, so no offset may be shown, not even UTC+00:00.
    EXPECT_TRUE(d->comboItems(1500).isEmpty() || d->comboItems(1500) == QStringList{});
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    EXPECT_EQ(host.messageBoxes().size(), 2u);  // and at the send
    ASSERT_TRUE(rig.plug(kVelkan));
    // The replugged logger has to be listed again before the library can address it; the dialog
    // that is still open can then send.
    ListLoggers(3);
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2054);
}

// ---- dialog 318 ----

TEST_F(TimeUsb, ClockDialogWritesThePickedLocalTimeAsUtc) {
    SetPcTime dlg(kOmvikIndex);
    auto d = Open(dlg);
    // 03:00:00 UTC plus 540 minutes.
    EXPECT_EQ(d->text(1483).toStdString(), "2024-07-01 12:00:00");
    // The pickers are locked while the PC's current time is chosen, and come free with the second
    // radio button.
    EXPECT_FALSE(d->isEnabled(1492));
    const auto range = d->pickerRange(1492);
    EXPECT_EQ(range.first, QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    EXPECT_EQ(range.second, QDateTime(QDate(2038, 1, 1), QTime(0, 0)));
    ASSERT_TRUE(dlg.Timers().tick(SetPcTime::kTimer));
    EXPECT_EQ(d->text(1483).toStdString(), "2024-07-01 12:00:01");

    d->chooseRadio(1488, 1, 1490);
    EXPECT_TRUE(d->isEnabled(1492));
    // The date is taken from this picker and the time of day from the next; the midnight here and
    // the year 2000 there are ignored. Noon on 2024-07-01 less 540 minutes is 03:00 UTC.
    d->setPicker(1492, QDateTime(QDate(2024, 7, 1), QTime(0, 0)));
    d->setPicker(1494, QDateTime(QDate(2000, 1, 1), QTime(12, 0)));
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2054});
    const auto c = rig.logger(kOmvik).model->device().clock();
    EXPECT_EQ(std::vector<int>(c.begin(), c.end()), (std::vector<int>{24, 7, 1, 3, 0, 0}));

    // The PC's current time.
    d->chooseRadio(1488, 0, 1488);
    host.answerMessageBox(qx::ui::IDOK);
    const int64_t before = qx::time::clock().wallSeconds();
    d->click(1362);
    const auto n = rig.logger(kOmvik).model->device().clock();
    const int64_t sent = qx::time::fromUtc(n[0] + 2000, n[1], n[2], n[3], n[4], n[5]);
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, qx::time::clock().wallSeconds());
    // The receive button reports.
    host.answerMessageBox(qx::ui::IDOK);
    // Receiving ends with a box of its own, 2190, not the 2054 of a send.
    d->click(1320);
    EXPECT_EQ(BoxIds(host), (std::vector<int>{2054, 2054, 2190}));
}

TEST_F(TimeUsb, ClockDialogWithAnUnpluggedLogger) {
    ASSERT_TRUE(rig.unplug(kOmvik));
    host.answerMessageBox(qx::ui::IDOK);
    SetPcTime dlg(kOmvikIndex);
    auto d = Open(dlg);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    // The serial appears exactly once, so the report does not repeat it.
    EXPECT_EQ(host.messageBoxes()[0].request.text.count(QString::fromLatin1(FormatSerialHex(kOmvik).c_str())), 1);
    EXPECT_EQ(d->text(1483), "");
    // Without a clock read from the logger a tick has nothing to advance, and the field has to
    // stay blank rather than count from some default time.
    ASSERT_TRUE(dlg.Timers().tick(SetPcTime::kTimer));
    EXPECT_EQ(d->text(1483), "");
}

// ---- dialog 315 ----

TEST_F(TimeUsb, SntpDialogAddressesAndSwitch) {
    SntpSettings dlg(kOmvikIndex);
    auto d = Open(dlg);
    EXPECT_TRUE(d->checked(1475));
    EXPECT_EQ(d->text(1476), "ntp.example.jp");
    // 61 bytes and a terminator fill the 62 bytes the logger has for the address.
    const std::string full(61, 'n');
    d->type(1476, QString::fromStdString(full));
    EXPECT_EQ(d->text(1476).toStdString(), full);
    d->type(1476, QString::fromStdString(full + "x"));  // a 62nd byte is not taken
    EXPECT_EQ(d->text(1476).toStdString(), full);
    // The limit counts bytes, not characters: this text has 61 characters, but the first takes two
    // bytes in CP932. A text over the limit leaves the earlier one in place.
    d->type(1476, QString::fromUtf8("時") + QString::fromStdString(std::string(60, 'n')));  // 62 bytes in CP932
    EXPECT_EQ(d->text(1476).toStdString(), full);
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    int on = -1;
    char address[64] = {};
    ASSERT_EQ(UsbRetry_GetSntpInfo(kOmvik, &on, address), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(std::string(address), full);

    // Dialog 248 refuses the same input with box 2337.
    d->type(1476, QString());  // empty with synchronisation on: written as it is
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    ASSERT_EQ(UsbRetry_GetSntpInfo(kOmvik, &on, address), 0);
    EXPECT_EQ(on, 1);
    EXPECT_STREQ(address, "");

    d->type(1476, QStringLiteral("pool.example"));
    // The address is written even with synchronisation switched off.
    d->toggle(1475);
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    ASSERT_EQ(UsbRetry_GetSntpInfo(kOmvik, &on, address), 0);
    EXPECT_EQ(on, 0);
    EXPECT_STREQ(address, "pool.example");
    EXPECT_EQ(BoxIds(host), (std::vector<int>{2054, 2054, 2054}));

    SntpSettings other(kVelkanIndex);
    // Queued before Open, as this box comes up while the dialog is starting.
    host.answerMessageBox(qx::ui::IDOK);  // the library refuses the model at opening
    auto v = Open(other);
    host.answerMessageBox(qx::ui::IDOK);
    v->click(1362);
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2700);
}

// ---- dialog 314 ----

TEST_F(TimeUsb, MaxMinDialogEnablingAndWrites) {
    // Replaces the 15:00 of SetUp with 00:00, so the picker also shows that midnight counts as a
    // valid time.
    ASSERT_EQ(UsbRetry_SetMaxMinClearTimer(kOmvik, 1, 1, 0, 0), 0);
    MaxMinClear dlg(kOmvikIndex);
    auto d = Open(dlg);
    // The master box is ticked because one of the two timers is on.
    EXPECT_TRUE(d->checked(1446));
    EXPECT_TRUE(d->checked(1466));
    EXPECT_FALSE(d->checked(1470));
    EXPECT_TRUE(d->isEnabled(1454));
    EXPECT_FALSE(d->isEnabled(1101));
    EXPECT_EQ(d->pickerValue(1454), QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
    EXPECT_EQ(d->pickerValue(1101), QDateTime(QDate(2020, 1, 1), QTime(6, 30)));  // raw, no conversion
    EXPECT_TRUE(dlg.TimerActive());

    // Within a row the writes that enable a timer come first and those that disable one follow.
    // With only timer 2 on, set 2 is therefore written before set 1.
    const struct {
        bool master, one, two;
        std::vector<std::array<int, 4>> writes;  // set, enable, hour, minute
    } rows[] = {
        {false, true, true, {{1, 0, 8, 15}, {2, 0, 20, 45}}},
        {true, false, true, {{2, 1, 20, 45}, {1, 0, 8, 15}}},
        {true, true, false, {{1, 1, 8, 15}, {2, 0, 20, 45}}},
        {true, true, true, {{1, 1, 8, 15}, {2, 1, 20, 45}}},
    };
    for (const auto& r : rows) {
        d->setChecked(1466, r.one);
        d->setChecked(1470, r.two);
        d->setChecked(1446, r.master);
        // setChecked only places the state; the click makes the dialog react to it and enable or
        // lock the other controls.
        d->click(1446);
        EXPECT_EQ(d->isEnabled(1466), r.master);
        EXPECT_EQ(d->isEnabled(1470), r.master);
        // A picker needs both the master box and its own box.
        EXPECT_EQ(d->isEnabled(1454), r.master && r.one);
        EXPECT_EQ(d->isEnabled(1101), r.master && r.two);
        d->setPickerValue(1454, QDateTime(QDate(2020, 1, 1), QTime(8, 15)));
        d->setPickerValue(1101, QDateTime(QDate(2020, 1, 1), QTime(20, 45)));
        log(kOmvik).clear();
        host.answerMessageBox(qx::ui::IDOK);
        d->click(1362);
        EXPECT_EQ(host.messageBoxes().back().request.textId, 2054);
        std::vector<std::array<int, 4>> got;
        // Copied before the timers are read back below, so those reads cannot affect the list.
        for (const auto& w : timerWrites(kOmvik)) got.push_back(w);
        ASSERT_EQ(got.size(), r.writes.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i][0], r.writes[i][0]);
            // The frames give the order, the logger's memory the values. Times are stored as
            // picked, 08:15 staying 08:15, whereas dialog 248 converts them to UTC.
            EXPECT_EQ(timer(kOmvik, r.writes[i][0]), (Timer{r.writes[i][1], r.writes[i][2], r.writes[i][3]}));
        }
        EXPECT_EQ(dlg.TimerActive(), r.master && (r.one || r.two));
    }
    // Both on at the same time: refused, nothing written.
    d->setPickerValue(1101, QDateTime(QDate(2020, 1, 1), QTime(8, 15)));
    // The last row left both timers on with timer 1 at 08:15, so the picker change above makes the
    // two equal.
    log(kOmvik).clear();
    host.answerMessageBox(qx::ui::IDOK);
    d->click(1362);
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2677);
    EXPECT_TRUE(timerWrites(kOmvik).empty());
    EXPECT_TRUE(d->isEnabled(1362));
}

TEST_F(TimeUsb, MaxMinDialogAsksAboutAClockThreeHoursOff) {
    // The logger's clock three hours behind the PC's.
    const qx::time::LocalTime u = qx::time::toUtc(qx::time::clock().wallSeconds() - 3 * 3600);
    ASSERT_EQ(UsbRetry_SetDateTime(kOmvik, u.year - 2000, u.month, u.day, u.hour, u.minute, u.second), 0);
    MaxMinClear dlg(kOmvikIndex);
    auto d = Open(dlg);
    ASSERT_TRUE(dlg.TimerActive());
    host.answerMessageBox(qx::ui::IDYES);
    // Answering yes opens the clock dialog on top; this closes it at once, so only its opening is
    // checked.
    host.answerModal(SetPcTime::kDialog, 2);
    d->click(2);
    EXPECT_TRUE(d->ended());
    EXPECT_EQ(BoxIds(host), std::vector<int>{2705});
    ASSERT_EQ(host.modals().size(), 1u);
    // While another exchange holds the communication lock the check is skipped.
    MaxMinClear busy(kOmvikIndex);
    auto d0 = Open(busy);
    // Taken after Open, because opening has to read the logger. Closing must then skip the clock
    // check without waiting for the lock or asking.
    ASSERT_TRUE(AcquireCommLock(0));
    d0->click(2);
    ReleaseCommLock();
    EXPECT_EQ(BoxIds(host), std::vector<int>{2705});
    // A clock within two hours is not questioned; without a timer on nothing is read.
    const qx::time::LocalTime n = qx::time::toUtc(qx::time::clock().wallSeconds() - 3600);
    ASSERT_EQ(UsbRetry_SetDateTime(kOmvik, n.year - 2000, n.month, n.day, n.hour, n.minute, n.second), 0);
    MaxMinClear near(kOmvikIndex);
    auto d2 = Open(near);
    d2->click(2);
    // Timer 2 is off since SetUp, so no timer is left on. The clock goes back to three hours
    // behind, which leaves the missing timer as the only reason for no question.
    ASSERT_EQ(UsbRetry_SetMaxMinClearTimer(kOmvik, 1, 0, 0, 0), 0);
    ASSERT_EQ(UsbRetry_SetDateTime(kOmvik, u.year - 2000, u.month, u.day, u.hour, u.minute, u.second), 0);
    MaxMinClear off(kOmvikIndex);
    auto d3 = Open(off);
    EXPECT_FALSE(off.TimerActive());
    d3->click(2);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2705});
}

// ---- velk-sim in a process of its own ----

TEST(TimeVelkSim, TimeSettingsReadsAndWritesALiskarLogger) {
    EnsureApp();
    qx::time::ScopedTimeZone tz("Asia/Tokyo");
    // 0xAC0544 >> 17 is 86, and the device code passed to the child, 0x5601, has the same 86
    // (0x56) in its high byte.
    constexpr uint32_t kChildLiskar = 0x00AC0544;  // model 86
    qx::sim::testing::VelkSimChild child(VELK_SIM_PATH);
    // The child has to be running before ListLoggers looks for it. This test is outside the
    // fixture, so it does its own setup, with this logger alone at index 0.
    ASSERT_TRUE(child.start({"--serial", "0x00AC0544", "--device-code", "0x5601"}));
    InitCommLock();
    SetDeviceList({kChildLiskar});
    ListLoggers(1);
    ASSERT_EQ(UsbRetry_SetTimeInfo(kChildLiskar, 60, 1, 60), 0);
    ASSERT_EQ(UsbRetry_SetDateTime(kChildLiskar, 24, 7, 1, 3, 0, 0), 0);
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    {
        CTimeSettings dlg(1, 0, 1);
        auto d = Open(dlg);
        ASSERT_FALSE(d->ended());
        EXPECT_EQ(d->comboItems(1367), QStringList{"UTC+01:00"});
        EXPECT_EQ(d->radioIndex(1375), 0);
        ASSERT_TRUE(dlg.Timers().tick(CTimeSettings::kTimer));
        EXPECT_EQ(d->text(1483).toStdString(), "2024-07-01 05:00:01");  // 03:00 + 60 + 60
        d->chooseRadio(1375, 1, 1377);
        // Dialog 248 refuses an empty address while synchronisation is on, so one is typed in
        // before the send.
        d->setText(1476, QStringLiteral("ntp.example.jp"));
        host.answerMessageBox(qx::ui::IDOK);
        d->click(1362);
        EXPECT_EQ(BoxIds(host), std::vector<int>{2054});
    }
    int diff = 0, dst = 0, bias = 0;
    ASSERT_EQ(UsbRetry_GetTimeInfo(kChildLiskar, &diff, &dst, &bias), 0);
    EXPECT_EQ(diff, 60);
    EXPECT_EQ(dst, 0);
    // Daylight saving is switched off, yet the bias stays stored for the next time it is switched
    // on.
    EXPECT_EQ(bias, 60);
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    // The child also has to end in an orderly way, with exit code 0.
    EXPECT_EQ(child.stop(), 0);
}
