// A logger whose acknowledgements carry data: over USB-serial the library
// then gives the count of those bytes for a command that reads nothing, a
// success all the same. Every caller of such a command, on every dialog, page
// and view command, reports success and takes what it sent.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/profile.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/testing/usb_listing.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/recording/lcd_settings.h"
#include "sorel/recording/record_start_page.h"
#include "sorel/recording/set_blt.h"
#include "sorel/recording/set_kiki_name.h"
#include "sorel/recording/tests/record_windows_fake.h"
#include "sorel/recording/time/time_dialogs.h"
#include "sorel/recording/warning_page.h"
#include "sorel/shell/confirm_dialogs.h"
#include "sorel/shell/display_commands.h"
#include "sorel/shell/factory_restore.h"
#include "sorel/shell/tests/restore_doubles.h"

using namespace sorel::recording;
using qx::sim::Transport;
using qx::ui::FakeDialog;

namespace {

// Works out to 0x303C0A01: 3 in the top four bits, the device code 30 from bit 17 up (0x003C0000)
// and 0x0A01 below. The rig's 0x1E02 carries the same 30 as 0x1E in its high byte.
constexpr uint32_t kOmvik = (3u << 28) | (30u << 17) | 0x0A01;  // USB-serial, made for abroad

// The commands that read nothing back (write permission, recording, limits,
// warnings, unit, display, button lock, max/min, calibration, names, history,
// clock, Bluetooth, passcode, settings memory, factory reset, certificates):
// each acknowledgement carries four data bytes.
const char* const kAckWithData[] = {
    "0x50:long=4",   "0x30:long=4",   "0x31:long=4",   "0x32:long=4",   "0x3D:long=4", "0x36/1:long=4",
    "0x36/2:long=4", "0x37:long=4",   "0x38:long=4",   "0x2C:long=4",   "0x2D:long=4", "0x2E/1:long=4",
    "0x2E/2:long=4", "0x52:long=4",   "0x56/1:long=4", "0x61:long=4",   "0x6F:long=4", "0x3A:long=4",
    "0x75:long=4",   "0x6C:long=4",   "0xC4:long=4",   "0xCD:long=4",
};

// The rows of the table run through the fixture they are given: all of it public.
class AckWithData : public ::testing::Test {
public:
    // The order matters: the logger is listed and the session opened while it still answers
    // normally, and only then are the faults added. ASSERT_NO_FATAL_FAILURE is needed because a
    // fatal failure inside a helper ends just the helper, not SetUp.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(sorel::testing::ListConnectedLoggers(1));
        session = std::make_unique<sorel::testing::UsbCommandSession>();
        // Asserted one by one, so a fault text the simulator refuses is named instead of leaving
        // its command unfaulted and the test weaker.
        for (const char* f : kAckWithData) ASSERT_TRUE(rig.faults(kOmvik).add(f)) << f;
        ProfileWriteInt("Settings", "ConfirmSetWarn", 0);
    }
    // The device list is global and outlives the fixture, so it is emptied here under its mutex;
    // the session ends first.
    void TearDown() override {
        session.reset();
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
    // The logger listed alone and selected, in the view and in the doubles.
    void list() {
        // The view double and the restore double must agree on one listed and selected logger,
        // since the rows reach the logger through either of them.
        DeviceEntry e = sorel::testing::UsedEntry(kOmvik, 13, 13);
        e.selected = 1;
        restore.List({e}, {true});
        main.view.items = 1;
        main.view.selection = {true};
    }
    // The simulated logger's own memory. Reading or setting it sends no command, so rows can
    // prepare and check values without meeting the faults.
    qx::sim::DeviceState& state() { return rig.logger(kOmvik).model->device(); }
    // The texts of the message boxes shown since the first `from`.
    std::vector<int> boxes(size_t from) const {
        // The host keeps its boxes across rows, so a row passes the count from before it ran: with
        // three boxes shown earlier and from = 3, only the fourth and later ids are returned.
        std::vector<int> ids;
        for (size_t i = from; i < host.messageBoxes().size(); ++i) ids.push_back(host.messageBoxes()[i].request.textId);
        return ids;
    }
    // Each pair is a group's first control id and its number of buttons. Groups are declared
    // before start, so they are known while the dialog sets itself up. The result refers to p, so
    // p must live longer; the rows ensure it by declaring the dialog object first.
    static std::unique_ptr<FakeDialog> open(qx::ui::DialogProcedure& p, std::vector<std::pair<int, int>> radios = {}) {
        auto d = std::make_unique<FakeDialog>(p);
        for (auto [first, n] : radios) d->declareRadioGroup(first, n);
        p.start(*d);
        return d;
    }
    void openRecordPage() {
        // Both record rows call this on the same page object, so it is attached and started a
        // second time. The combo boxes and radio groups must exist before start, which runs the
        // page's setup on them.
        rec.Attach(&recDialog, &windows);
        recDialog.setComboItems(page1::kInterval, sorel::recording::testing::Items(15));
        recDialog.setComboItems(page1::kVfcInterval, sorel::recording::testing::Items(14));
        recDialog.setComboItems(page1::kSensor1, sorel::recording::testing::Items(6));
        recDialog.setComboItems(page1::kSensor2, sorel::recording::testing::Items(6));
        recDialog.declareRadioGroup(page1::kScheduled, 2);
        recDialog.declareRadioGroup(page1::kOneTime, 2);
        rec.start(recDialog);
    }
    void openWarnPage() {
        // Given no windows, unlike the record page.
        warn.Attach(&warnDialog, nullptr);
        warnDialog.setComboItems(warnpage::kCh1Judge, sorel::recording::testing::Items(9));
        warnDialog.setComboItems(warnpage::kCh2Judge, sorel::recording::testing::Items(9));
        warnDialog.declareRadioGroup(warnpage::kCh1SensorOn, 2);
        warnDialog.declareRadioGroup(warnpage::kCh2SensorOn, 2);
        warnDialog.declareRadioGroup(warnpage::kBatteryOn, 2);
        warn.start(warnDialog);
    }

    // Member order counts: the rig comes first and is destroyed last, so the logger is there for
    // as long as anything below may use it.
    qx::sim::testing::UsbRig rig{{{kOmvik, 0x1E02, Transport::UsbSerial, "omvik", {}}}};
    std::unique_ptr<sorel::testing::UsbCommandSession> session;
    qx::ui::ScriptedHost host;
    // Puts the scripted host in place for the life of the fixture; declared after host, it is gone
    // before host is destroyed.
    qx::ui::ScopedHost scoped{host};
    sorel::testing::ScopedMainWindow main;
    sorel::testing::FakeRestoreWindows restore;
    sorel::recording::testing::FakeRecordWindows windows;
    CSettingsPage1 rec;
    // Holds a reference to rec, so it has to be declared after it; the same goes for warnDialog
    // and warn.
    FakeDialog recDialog{rec};
    CSettingsPageWarn warn;
    FakeDialog warnDialog{warn};
};

// Runs a table of callers against one logger. For each, the boxes shown must be exactly the
// success texts and the logger must hold what was sent, because a caller that took only 0 for
// success would show an error box instead.
TEST_F(AckWithData, EveryCallerCountsAPositiveResultAsSuccess) {
    // What each caller meets: a positive result.
    ASSERT_EQ(UsbRetry_SetUnit(kOmvik, 0), 4);
    // The 4 is the number of data bytes that long=4 adds to the acknowledgement. Were it 0, the
    // rows below would pass without testing anything.
    ASSERT_EQ(UsbRetry_SetBleEnable(kOmvik, 0), 4);

    // The lambdas capture nothing and get the fixture as a parameter, which is why its members are
    // public.
    struct Row {
        const char* caller;
        std::function<void(AckWithData&)> run;  // as the user: the answers queued, then the click
        std::vector<int> texts;                 // the message boxes it shows
        std::function<bool(AckWithData&)> took; // the logger holds what was sent
    };
    const Row rows[] = {
        {"Bluetooth settings of USB loggers (385)",
         [](AckWithData& t) {
             DlgBleSettingsGalvo dlg(0, 1);
             auto d = open(dlg, {{1428, 2}});
             // Queued ahead of the click, because the box opens inside click and needs its answer
             // there and then.
             t.host.answerMessageBox(qx::ui::IDOK);
             d->chooseRadio(1428, 0, 1428);
             d->click(1427);
         },
         {2054},
         [](AckWithData& t) { return t.state().bleEnabled(); }},
        {"Bluetooth settings of the newer loggers (278)",
         [](AckWithData& t) {
             // Switched on directly first, so that the toggle means switching off. Had it been off
             // already, the check below could pass without the command having worked.
             t.state().setBleEnabled(true);
             CSetBlt dlg(kOmvik);
             auto d = open(dlg);
             t.host.answerMessageBox(qx::ui::IDOK);
             d->toggle(CSetBlt::kBleCheck);
             d->click(CSetBlt::kSend);
         },
         {2054},
         [](AckWithData& t) { return !t.state().bleEnabled(); }},
        {"temperature unit (202)",
         [](AckWithData& t) {
             CLcdSettings dlg(0, 1, nullptr);
             auto d = open(dlg, {{CLcdSettings::kCelsius, 2}});
             t.host.answerMessageBox(qx::ui::IDOK);
             // Index 1 of the group that starts at kCelsius is the kFahrenheit button, and the
             // logger's unit must then read 1.
             d->chooseRadio(CLcdSettings::kCelsius, 1, CLcdSettings::kFahrenheit);
             d->click(CLcdSettings::kSend);
         },
         {2054},
         [](AckWithData& t) { return t.state().unit() == 1; }},
        {"names (136)",
         [](AckWithData& t) {
             CSetKikiName dlg(1);
             auto d = open(dlg);
             // Four names are filled in, but only the device name is compared afterwards.
             d->setText(CSetKikiName::kDeviceEdit, QStringLiteral("ack-data"));
             d->setText(CSetKikiName::kGroupEdit, QStringLiteral("group"));
             d->setText(CSetKikiName::kCh1Edit, QStringLiteral("ch1"));
             d->setText(CSetKikiName::kCh2Edit, QStringLiteral("ch2"));
             t.host.answerMessageBox(qx::ui::IDOK);
             d->click(CSetKikiName::kSend);
         },
         {2054},
         [](AckWithData& t) { return t.rig.logger(kOmvik).model->names().devName == "ack-data"; }},
        {"clock (318)",
         [](AckWithData& t) {
             // Element 0 of the clock is set to 1, so a different value there shows that the time
             // was written.
             t.state().setClock({1, 1, 1, 0, 0, 0});
             SetPcTime dlg(0);
             auto d = open(dlg, {{1488, 2}});
             d->chooseRadio(1488, 0, 1488);
             t.host.answerMessageBox(qx::ui::IDOK);
             d->click(timeui::kSend);
         },
         {2054},
         [](AckWithData& t) { return t.state().clock()[0] != 1; }},
        {"time server (315)",
         [](AckWithData& t) {
             SntpSettings dlg(0);
             auto d = open(dlg);
             d->type(1476, QStringLiteral("ack.example"));
             t.host.answerMessageBox(qx::ui::IDOK);
             d->click(timeui::kSend);
         },
         {2054},
         [](AckWithData&) {
             // Read back through the library. A read must return exactly 0 here, whereas the
             // commands under test return a positive count.
             int on = 0;
             char address[64] = {};
             return UsbRetry_GetSntpInfo(kOmvik, &on, address) == 0 && std::string(address) == "ack.example";
         }},
        {"max/min reset times (314)",
         [](AckWithData& t) {
             MaxMinClear dlg(0);
             auto d = open(dlg);
             // setChecked only sets the box; the click then tells the dialog about it. Both timers
             // are switched on, but only timer 1 is read back.
             d->setChecked(1446, true);
             d->click(1446);
             d->setChecked(1466, true);
             d->click(1466);
             t.host.answerMessageBox(qx::ui::IDOK);
             d->click(timeui::kSend);
         },
         {2054},
         [](AckWithData&) {
             int on = 0, h = 0, m = 0;
             return UsbRetry_GetMaxMinClearTimer(kOmvik, 1, &on, &h, &m) == 0 && on == 1;
         }},
        {"time settings (248)",
         [](AckWithData& t) {
             CTimeSettings dlg(1, 0, 1);
             auto d = open(dlg, {{1375, 3}, {1479, 3}});
             // The dialog may end itself while starting; clicking on would then prove nothing. The
             // assertion leaves only this lambda, and the loop below picks the failure up.
             ASSERT_FALSE(d->ended());
             d->chooseRadio(1375, 0, 1375);  // daylight saving on
             t.host.answerMessageBox(qx::ui::IDOK);
             d->click(timeui::kSend);
         },
         {2054},
         [](AckWithData&) {
             int diff = 0, dst = 0, bias = 0;
             return UsbRetry_GetTimeInfo(kOmvik, &diff, &dst, &bias) == 0 && dst == 1;
         }},
        {"alarm display clear (32840)",
         [](AckWithData& t) {
             // Answers are used in the order queued: IDYES for question 2326, then IDOK for the
             // success text 2327.
             t.host.answerMessageBox(qx::ui::IDYES);
             t.host.answerMessageBox(qx::ui::IDOK);
             sorel::view::RunDisplayCommand(sorel::view::ClearAlarmDisplayCommand(), t.restore, true);
         },
         {2326, 2327},
         [](AckWithData& t) { return t.state().warningClears() == 1; }},
        {"max/min display reset (40004)",
         [](AckWithData& t) {
             t.host.answerMessageBox(qx::ui::IDYES);
             t.host.answerMessageBox(qx::ui::IDOK);
             sorel::view::RunDisplayCommand(sorel::view::ResetMaxMinDisplayCommand(), t.restore, true);
         },
         {2328, 2329},
         [](AckWithData& t) { return t.state().maxMinClears() == 1; }},
        {"record stop (page 1)",
         [](AckWithData& t) {
             // Set before the page opens, so that there is a recording to stop and the check
             // cannot pass by itself.
             t.rig.logger(kOmvik).model->setRecording(true);
             t.openRecordPage();
             t.host.answerMessageBox(qx::ui::IDYES);
             t.host.answerMessageBox(qx::ui::IDOK);
             t.rec.RecordStopUsb();
         },
         {2187, 2189},
         [](AckWithData& t) { return !t.rig.logger(kOmvik).model->recording(); }},
        {"record start (page 1)",
         [](AckWithData& t) {
             t.openRecordPage();
             // The confirmation is a modal dialog with its own kind of answer, not a message box,
             // so only 2186 appears in the expected texts.
             t.host.answerModal(sorel::shell::CConfirmRecStart::kDialog, qx::ui::IDOK);
             t.host.answerMessageBox(qx::ui::IDOK);
             t.rec.RecordStartUsb();
         },
         {2186},
         [](AckWithData& t) { return t.rig.logger(kOmvik).model->recording(); }},
        {"alarm limits (page 3)",
         [](AckWithData& t) {
             t.openWarnPage();
             // The limit is switched on before its value is typed. The check asks only that the 18
             // warning bytes are not all zero, not for the encoded 30.
             t.warnDialog.toggle(warnpage::kCh1Upper);
             t.warnDialog.type(warnpage::kCh1UpperEdit, "30");
             t.host.answerMessageBox(qx::ui::IDOK);
             t.warn.SendWarnUsb();
         },
         {2054},
         [](AckWithData& t) { return t.state().warnings() != std::vector<uint8_t>(18, 0); }},
        {"factory restore (32831)",
         [](AckWithData& t) {
             // As the last row, the reset cannot disturb the state another row starts from.
             t.host.answerMessageBox(qx::ui::IDYES);
             t.host.answerMessageBox(qx::ui::IDOK);
             sorel::view::FactoryRestore(t.restore).OnFactoryReset();
         },
         {108, 109},
         [](AckWithData& t) { return t.state().factoryResets() == 1; }},
    };
    for (const Row& r : rows) {
        // Names the caller in each failure reported from the shared checks below.
        SCOPED_TRACE(r.caller);
        // Listed anew for each row, since the row before may have changed the entry or the
        // selection.
        list();
        const size_t from = host.messageBoxes().size();
        // A fatal failure inside a row ends the whole test, so later rows do not run on a
        // half-finished state.
        ASSERT_NO_FATAL_FAILURE(r.run(*this));
        // On a mismatch the text of the last box is printed, which usually tells the error the
        // caller reported; with no new box there is nothing to print.
        EXPECT_EQ(boxes(from), r.texts) << (host.messageBoxes().size() == from
                                                ? std::string()
                                                : host.messageBoxes().back().request.text.toStdString());
        EXPECT_TRUE(r.took(*this));
        // A caller must give the communication lock back on its success path too, or the next row
        // would start with it held.
        EXPECT_FALSE(IsCommLockHeld());
    }
    // Checked once at the end, for whatever the scripted host has noted over the whole table.
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
}

}  // namespace
