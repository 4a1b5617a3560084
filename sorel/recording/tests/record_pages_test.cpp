// The record-start and warning pages' own rules, headless: the confirmations'
// profile switches, the warning page's validation table and limit display, the
// record-start page's default start, expected end, presets and input checks.
#include <QFile>
#include <gtest/gtest.h>

#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/app_state.h"
#include "sorel/core/format.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/utility.h"
#include "sorel/recording/record_start_page.h"
#include "sorel/recording/warning_page.h"
#include "sorel/shell/confirm_dialogs.h"
#include "record_windows_fake.h"
#include "test_support.h"

using namespace sorel::recording;
using namespace sorel::recording::testing;
using qx::ui::FakeDialog;
using qx::ui::ScriptedHost;

namespace {

// The serial alone selects a model's rules here: the model number sits from bit 17 upward and the
// low bits tell units apart, so (29u << 17) | 0x0044 is 0x003A0044, a unit of model 29.
constexpr uint32_t kSorelVelkis = (10u << 17) | 0x0042;
constexpr uint32_t kSorelVelkor = (13u << 17) | 0x0043;
constexpr uint32_t kOmvikVelkan = (29u << 17) | 0x0044;

// The fallback of -1 lies outside the values these tests expect (0, 1 and 7), so a key that is
// absent cannot pass for a stored 0.
int ProfileInt(const char* key) { return ProfileGetInt("Settings", key, -1); }

std::vector<QString> BoxTexts(const ScriptedHost& host) {
    std::vector<QString> t;
    for (const auto& b : host.messageBoxes()) t.push_back(b.request.text);
    return t;
}

// The device list is global and outlives a test, so both fixtures call this with {} on teardown.
// The swap happens under the list's mutex.
void SetList(std::vector<DeviceEntry> list) {
    std::lock_guard lock(DeviceListMutex());
    g_deviceList = std::move(list);
}

// ---- confirmations ----

TEST(Confirmations, AlarmQuestionStoresItsSwitchOnBothButtons) {
    ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    // Starting from 0 makes the 1 expected below proof that the dialog wrote it, even though it
    // was left by its cancel button.
    ProfileWriteInt("Settings", "ConfirmSetWarn", 0);
    // Ticked, then "いいえ": this change is cancelled, yet the switch is stored.
    host.answerModal(sorel::shell::CConfirmSetWarnWarning::kDialog, [](FakeDialog& d) {
        // The script acts while the modal runs. The tick has to come before the click, because the
        // click ends the dialog and the check is stored with it.
        d.toggle(sorel::shell::kConfirmCheck);
        d.click(qx::ui::IDCANCEL);
    });
    sorel::shell::CConfirmSetWarnWarning ask;
    EXPECT_EQ(qx::ui::host().runModal(ask), qx::ui::IDCANCEL);
    EXPECT_EQ(ProfileInt("ConfirmSetWarn"), 1);
    // The two alarm questions share one profile key: what the warning page's question stored is
    // read back through the record-start page's question.
    EXPECT_EQ(sorel::shell::CConfirmRecWarning::ReadConfirmSetWarn(), 1);
    // Not ticked, "はい": stored as 0 again.
    host.answerModal(sorel::shell::CConfirmRecWarning::kDialog, qx::ui::IDOK);
    // The 1 stored above is not carried into this dialog's check. Nothing is toggled before OK,
    // and yet 0 is written, so a user has to tick it anew each time the question appears.
    sorel::shell::CConfirmRecWarning rec;
    EXPECT_EQ(qx::ui::host().runModal(rec), qx::ui::IDOK);
    EXPECT_EQ(ProfileInt("ConfirmSetWarn"), 0);
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
}

TEST(Confirmations, RecordStartQuestionWritesZeroOnOkAndNothingOnCancel) {
    ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    // 7 is neither a ticked nor an unticked value, so finding it intact after the cancel shows
    // that nothing was written, and the 0 after OK can only come from that second dialog.
    ProfileWriteInt("Settings", "ConfirmRecStartWarn", 7);
    host.answerModal(sorel::shell::CConfirmRecStart::kDialog, [](FakeDialog& d) {
        // This question hides the check, so unlike the alarm questions it gives the user no switch
        // to store.
        EXPECT_FALSE(d.isShown(sorel::shell::kConfirmCheck));
        d.click(qx::ui::IDCANCEL);
    });
    sorel::shell::CConfirmRecStart a;
    EXPECT_EQ(qx::ui::host().runModal(a), qx::ui::IDCANCEL);
    EXPECT_EQ(ProfileInt("ConfirmRecStartWarn"), 7);
    host.answerModal(sorel::shell::CConfirmRecStart::kDialog, qx::ui::IDOK);
    sorel::shell::CConfirmRecStart b;
    EXPECT_EQ(qx::ui::host().runModal(b), qx::ui::IDOK);
    EXPECT_EQ(ProfileInt("ConfirmRecStartWarn"), 0);
}

// ---- warning page ----

class WarnPage : public ::testing::Test {
protected:
    // The page needs its dialog attached before start runs against it. No logger is listed yet, so
    // a test whose rule depends on the model or the channel type calls Use first.
    void SetUp() override {
        page.Attach(&dialog, nullptr);
        page.start(dialog);
    }
    void TearDown() override { SetList({}); }
    // Makes one logger record 0 and points the page at it. The serial decides the limit range and
    // the no-limit marker, while the Ch.2 type decides whether Ch.2 is judged as a temperature
    // (13) or as humidity (208).
    void Use(uint32_t serial, uint8_t ch2Type) {
        DeviceEntry e = MakeEntry(serial, "W", 60);
        e.chType[1] = ch2Type;
        SetList({e});
        page.deviceIndex = 0;
    }
    // Field 0-3 with its check and text, as the user leaves them.
    void Field(int f, bool on, const QString& text) {
        // The order Ch.1 upper, Ch.1 lower, Ch.2 upper, Ch.2 lower is also the index order of the
        // page's limitText and limitValue, so one number names a field on both sides. Reordering
        // one array without the others would test the wrong field.
        static constexpr int checks[] = {warnpage::kCh1Upper, warnpage::kCh1Lower, warnpage::kCh2Upper,
                                         warnpage::kCh2Lower};
        static constexpr int edits[] = {warnpage::kCh1UpperEdit, warnpage::kCh1LowerEdit, warnpage::kCh2UpperEdit,
                                        warnpage::kCh2LowerEdit};
        dialog.setChecked(checks[f], on);
        dialog.setText(edits[f], text);
    }
    bool Validate() {
        // ValidateLimits works on the page's members, so the controls must be copied into them
        // first. Without this step it would judge the values of the previous round.
        page.updateData(dialog, true);
        return page.ValidateLimits();
    }

    qx::time::ScopedFakeTime time;
    ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    CSettingsPageWarn page;
    // Declared after the page because it is built on a reference to it; members are constructed in
    // this order and destroyed in reverse.
    FakeDialog dialog{page};
};

TEST_F(WarnPage, ValidationTable) {
    // One row of user input and its outcome. Fields a row does not name are unchecked and empty,
    // and a refused row omits the last three members because no rewritten text is compared for it.
    struct Case {
        const char* what;
        uint32_t serial;
        uint8_t ch2Type;
        int fahrenheit;
        std::vector<std::tuple<int, bool, const char*>> fields;
        int refusedWith;            // 0: accepted
        int field = -1;             // the field whose text is rewritten
        const char* rewritten = "";
        double value = 0;           // its validated value in °C / %
    };
    // An accepted text is rounded and rewritten, and the value follows the rounded text: 25.46
    // gives 25.5, not 25.46. Values are kept in °C whatever the display unit: 212 °F gives (212 -
    // 32) * 5 / 9 = 100 while the text stays 212.0, and 320 °F gives 160, which is refused. Equal
    // limits and inverted limits have separate messages, 2675 and 2641.
    const std::vector<Case> cases = {
        {"25.46 rounds to 25.5 first", kVelkan, 13, 0, {{0, true, "25.46"}}, 0, 0, "25.5", 25.5},
        {"humidity 55.5 rounds to 56", kSorelVelkis, 208, 0, {{2, true, "55.5"}}, 0, 2, "56", 56},
        {"212 °F is 100 °C", kVelkan, 13, 1, {{0, true, "212.0"}}, 0, 0, "212.0", 100.0},
        {"320 °F is 160 °C, out of range", kVelkan, 13, 1, {{0, true, "320.0"}}, 2639},
        {"equal limits", kVelkan, 13, 0, {{0, true, "10"}, {1, true, "10"}}, 2675},
        {"inverted limits", kVelkan, 13, 0, {{2, true, "5"}, {3, true, "10"}}, 2641},
        {"a non-number whose check is clear", kVelkan, 13, 0, {{1, false, "abc"}, {0, true, "30"}}, 0, 0, "30.0", 30},
        {"a non-number whose check is set", kVelkan, 13, 0, {{1, true, "abc"}}, 2280},
        {"humidity above 100", kSorelVelkis, 208, 0, {{2, true, "101"}}, 2639},
        {"external sensor up to 1780", kSorelVelkor, 13, 0, {{0, true, "1500"}}, 0, 0, "1500.0", 1500},
        {"ordinary logger below -60", kVelkan, 13, 0, {{1, true, "-61"}}, 2639},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(c.serial, c.ch2Type);
        page.fahrenheit = c.fahrenheit;
        // The page and dialog live through the whole table, so each row starts by clearing all
        // four fields. Otherwise the checked Ch.1 limits of the "equal limits" row would still be
        // there for the "inverted limits" row, which sets only Ch.2.
        for (int f = 0; f < 4; ++f) Field(f, false, "");
        for (auto [f, on, text] : c.fields) Field(f, on, QString::fromUtf8(text));
        // The host keeps every box it has shown, so each row is judged by the growth of the count
        // and not by its total.
        const size_t before = host.messageBoxes().size();
        if (c.refusedWith) host.answerMessageBox(qx::ui::IDOK);
        const bool ok = Validate();
        EXPECT_EQ(ok, c.refusedWith == 0);
        if (c.refusedWith) {
            ASSERT_EQ(host.messageBoxes().size(), before + 1);
            EXPECT_EQ(host.messageBoxes().back().request.text, LoadResString(c.refusedWith));
        } else {
            EXPECT_EQ(host.messageBoxes().size(), before);
            EXPECT_EQ(page.limitText[c.field], QString::fromUtf8(c.rewritten));
            // Compared with a tolerance because a limit typed in °F goes through a floating-point
            // conversion.
            EXPECT_NEAR(page.limitValue[c.field], c.value, 1e-9);
        }
    }
}

TEST_F(WarnPage, NoLimitRawShowsAnEmptyField) {
    Use(kVelkan, 13);
    // The last two arguments are the raw upper and lower limits. On this logger a raw 0 means no
    // limit, so the upper field stays empty while the lower one is converted.
    page.ShowChannelLimits(0, 30, 0, uint16_t(Celsius(-5)));
    EXPECT_EQ(page.limitText[0], "");
    EXPECT_EQ(page.limitText[1], "-5.0");
    // On an external-sensor logger 0 is a temperature and 0xEEEE means no limit.
    Use(kSorelVelkor, 13);
    // The arguments are now the other way round: 0xEEEE above and 0 below. Raw temperatures are
    // tenths of a degree offset by 1000, so raw 0 reads (0 - 1000) / 10 = -100.0 and must not be
    // taken for a missing limit.
    page.ShowChannelLimits(0, 30, 0xEEEE, 0);
    EXPECT_EQ(page.limitText[0], "");
    EXPECT_EQ(page.limitText[1], "-100.0");
    EXPECT_EQ(page.noDataRaw, 0xEEEE);
}

TEST_F(WarnPage, SensorAlarmWithoutLimitsKeepsTheConvertedTexts) {
    // No limit check set but the sensor alarm on: the texts just converted reach
    // the edits before the ON handler reads the controls back.
    Use(kVelkan, 13);
    // Set before the call, because showing the limits also applies the sensor alarm's state to the
    // radios.
    page.sensorOn[0] = 1;
    page.ShowChannelLimits(0, 60, Celsius(12.3), Celsius(-4));
    EXPECT_EQ(page.limitText[0], "12.3");
    EXPECT_EQ(dialog.text(warnpage::kCh1UpperEdit), "12.3");
    EXPECT_EQ(dialog.text(warnpage::kCh1LowerEdit), "-4.0");
    EXPECT_EQ(dialog.radioIndex(warnpage::kCh1SensorOn), 0);
    // The alarm is on by its own setting and no limit check demands it, so the user may still
    // switch it off. A set limit check would lock this button.
    EXPECT_TRUE(dialog.isEnabled(warnpage::kCh1SensorOff));
}

TEST_F(WarnPage, LimitCheckForcesTheSensorAlarmOn) {
    Use(kVelkan, 13);
    EXPECT_EQ(page.sensorOn[0], 0);
    // The toggle goes through the page's own click handling, which switches the alarm on, moves
    // the radio to ON and locks OFF as long as a limit of that channel is checked.
    dialog.toggle(warnpage::kCh1Upper);
    EXPECT_EQ(page.sensorOn[0], 1);
    EXPECT_EQ(dialog.radioIndex(warnpage::kCh1SensorOn), 0);
    EXPECT_FALSE(dialog.isEnabled(warnpage::kCh1SensorOff));
    EXPECT_TRUE(dialog.isEnabled(warnpage::kCh1UpperEdit));
    dialog.toggle(warnpage::kCh1Upper);
    // Both Ch.1 checks clear: OFF can be chosen again, the alarm stays on.
    EXPECT_TRUE(dialog.isEnabled(warnpage::kCh1SensorOff));
    EXPECT_EQ(page.sensorOn[0], 1);
    EXPECT_FALSE(dialog.isEnabled(warnpage::kCh1UpperEdit));
    // The rule works per channel: nothing done to Ch.1's checks has touched the alarm of Ch.2.
    EXPECT_EQ(page.sensorOn[1], 0);
}

TEST_F(WarnPage, UnitsAndBatteryAlarmSupport) {
    // Fahrenheit applies to temperatures only: with it on, Ch.1 reads °F, while Ch.2, given here
    // as humidity, keeps %.
    page.SetChannelUnits(true, 2, true, false);
    EXPECT_EQ(dialog.text(warnpage::kCh1Unit), "(°F)");
    EXPECT_EQ(dialog.text(warnpage::kCh2Unit), "(%)");
    page.SetChannelUnits(false, 0, true, false);
    EXPECT_EQ(dialog.text(warnpage::kCh2Unit), "(°C)");
    // The low bits are zero because only the model matters. For model 11 the second argument
    // decides, with 110 too low and 111 enough. For kVelkan even 999 does not help, and model 29
    // has the alarm even at 0.
    const uint32_t pimra = 11u << 17, pimraVelkor = 14u << 17;
    EXPECT_FALSE(SupportsBatteryAlarm(pimra, 110));
    EXPECT_TRUE(SupportsBatteryAlarm(pimra, 111));
    EXPECT_TRUE(SupportsBatteryAlarm(pimraVelkor, 104));
    EXPECT_FALSE(SupportsBatteryAlarm(kVelkan, 999));
    EXPECT_TRUE(SupportsBatteryAlarm(kOmvikVelkan, 0));
}

TEST_F(WarnPage, ResetLimitFieldsEmptiesAndDisables) {
    // A text, a value and an enabled edit are put in place first; on a fresh page the checks below
    // could pass without the reset doing anything.
    page.limitText[0] = "10.0";
    page.limitValue[2] = 3;
    dialog.enable(warnpage::kCh2UpperEdit, true);
    page.ResetLimitFields(true);
    EXPECT_EQ(dialog.text(warnpage::kCh1UpperEdit), "");
    EXPECT_EQ(page.limitValue[2], 0);
    for (int id : {warnpage::kCh1UpperEdit, warnpage::kCh1LowerEdit, warnpage::kCh2UpperEdit, warnpage::kCh2LowerEdit})
        EXPECT_FALSE(dialog.isEnabled(id));
}

// ---- record-start page ----

TEST(RecordStartRules, DefaultStartIsTheNextTenMinutesAtLeastAMinuteAhead) {
    // The expected times are local ones, so the zone is fixed and the test does not depend on the
    // machine it runs on.
    ScopedTz tz("Asia/Tokyo");
    const int64_t base = qx::time::fromLocal(2026, 3, 4, 10, 0, 0);
    // A minute is added and the result rounded up to a ten-minute mark. 10:09:30 becomes 10:10:30
    // and so 10:20; 10:08:59 becomes 10:09:59 and so 10:10; 10:09:00 becomes exactly 10:10:00,
    // which is already a mark and stays.
    EXPECT_EQ(DefaultScheduledStart(base + 9 * 60 + 30), base + 20 * 60);
    EXPECT_EQ(DefaultScheduledStart(base + 8 * 60 + 59), base + 10 * 60);
    EXPECT_EQ(DefaultScheduledStart(base + 9 * 60), base + 10 * 60);
}

TEST(RecordStartRules, SensorTypeColumns) {
    // K J T E S R: older codes 1 2 3 6 4 5, newer 0 2 4 10 6 8.
    const int older[] = {1, 2, 3, 6, 4, 5}, newer[] = {0, 2, 4, 10, 6, 8};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(SensorCodeOfIndex(i, false), older[i]);
        EXPECT_EQ(SensorCodeOfIndex(i, true), newer[i]);
        EXPECT_EQ(SensorIndexOfCode(older[i], false), i);
        EXPECT_EQ(SensorIndexOfCode(newer[i], true), i);
    }
    EXPECT_EQ(SensorIndexOfCode(77, false), 0);  // any code not listed is K
    // A negative index, as with nothing chosen, gives code 0, which in the newer column is also
    // the code of K.
    EXPECT_EQ(SensorCodeOfIndex(-1, true), 0);
}

class RecordPage : public ::testing::Test {
protected:
    // The combos and radio groups must exist before the page starts, since start selects items in
    // them. Starting is left to each test because some need the logger list or the preset file in
    // place first.
    void SetUp() override {
        main.view.items = 1;
        main.view.selection = {true};
        page.Attach(&dialog, &windows);
        QStringList items;
        for (int i = 0; i < 15; ++i) items << QString::number(i);
        dialog.setComboItems(page1::kInterval, items);
        // The VFC combo is one item shorter, but both use the same indices for the items they
        // share, which lets the page copy a choice from one to the other.
        dialog.setComboItems(page1::kVfcInterval, items.mid(0, 14));
        dialog.setComboItems(page1::kSensor1, items.mid(0, 6));
        dialog.setComboItems(page1::kSensor2, items.mid(0, 6));
        dialog.declareRadioGroup(page1::kScheduled, 2);
        dialog.declareRadioGroup(page1::kOneTime, 2);
    }
    // The VFC mode is a global that a test may have switched on, and the preset file is read at
    // every start, so either one left behind would change the next test's page.
    void TearDown() override {
        SetList({});
        g_vfcMode = false;
        QFile::remove(CSettingsPage1::PresetFilePath());
    }
    // Declared before the fake clock, whose initial value is computed from a local time and so
    // needs the zone already set.
    ScopedTz tz{"Asia/Tokyo"};
    // fromLocal gives seconds and the fake clock takes milliseconds. At 10:09:30 the default
    // scheduled start falls at 10:20, not at the nearer 10:10.
    qx::time::ScopedFakeTime time{qx::time::fromLocal(2026, 3, 4, 10, 9, 30) * 1000};
    ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    sorel::testing::ScopedMainWindow main;
    FakeRecordWindows windows{true, {100, 200}};
    CSettingsPage1 page;
    FakeDialog dialog{page};
};

TEST_F(RecordPage, StartsImmediateEndlessWithTheClockRunning) {
    page.start(dialog);
    // Index 1 is the second button of the group, the immediate start; index 0 is the scheduled
    // one.
    EXPECT_EQ(dialog.radioIndex(page1::kScheduled), 1);
    EXPECT_FALSE(dialog.isEnabled(page1::kDatePicker));
    EXPECT_EQ(dialog.radioIndex(page1::kOneTime), 1);
    // The picker is already filled with the default scheduled start, although it is disabled until
    // a scheduled start is chosen.
    EXPECT_EQ(windows.time, QTime(10, 20, 0));
    EXPECT_EQ(windows.timers, std::vector<int>{page1::kClockTimer});
    EXPECT_EQ(dialog.comboIndex(page1::kInterval), 7);  // 60 s
    EXPECT_EQ(dialog.text(page1::kCurrentTime), "10:09:30");
    // No logger listed: the end is "Endless".
    EXPECT_EQ(dialog.text(page1::kEndDate), LoadResString(2614));
    EXPECT_EQ(dialog.text(page1::kEndTime), "");
}

TEST_F(RecordPage, ExpectedEndByGeneration) {
    page.start(dialog);
    // Only a one-time recording has an end to compute; with endless selected the field would show
    // the "Endless" text.
    dialog.chooseRadio(page1::kOneTime, 0, page1::kOneTime);
    const int64_t now = qx::time::clock().wallSeconds();
    for (auto [serial, capacity] : {std::pair{kOmvikVelkan, 29999}, std::pair{kVelkan, 7999}}) {
        SetList({MakeEntry(serial, "R", 60)});
        // The timer tick is what recomputes the end after the list has changed. With 60 s and
        // 29999 intervals it lies 1799940 s ahead, which is 20 days 19:59 h, so from 10:09:30 on 4
        // March it falls at 06:08:30 on 25 March.
        page.OnTimer(page1::kClockTimer);
        const QString end = QString::fromStdString(FormatDateTime(now + 60 * int64_t(capacity), -1, false));
        EXPECT_EQ(dialog.text(page1::kEndDate) + " " + dialog.text(page1::kEndTime), end) << capacity;
    }
    // Several listed, none selected: record 0 stands for them.
    SetList({MakeEntry(kOmvikVelkan, "A", 60), MakeEntry(kVelkan, "B", 60)});
    main.view.items = 2;
    main.view.selection = {false, false};
    page.OnTimer(page1::kClockTimer);
    // The two loggers differ in capacity, so an end based on 29999 shows that the first record was
    // used and not the second, whose end would come far earlier.
    const QString end = QString::fromStdString(FormatDateTime(now + 60 * 29999, -1, false));
    EXPECT_EQ(dialog.text(page1::kEndDate) + " " + dialog.text(page1::kEndTime), end);
}

TEST_F(RecordPage, IntervalCombosAgreeAndVfcSwapsThem) {
    page.start(dialog);
    EXPECT_TRUE(dialog.isShown(page1::kInterval));
    EXPECT_FALSE(dialog.isShown(page1::kVfcInterval));
    // A choice in either combo is copied to the other, so switching VFC mode swaps the visible
    // combo without losing the interval.
    dialog.pick(page1::kInterval, 4);
    EXPECT_EQ(dialog.comboIndex(page1::kVfcInterval), 4);
    dialog.toggle(page1::kVfcMode);
    EXPECT_TRUE(g_vfcMode);
    EXPECT_TRUE(dialog.isShown(page1::kVfcInterval));
    EXPECT_FALSE(dialog.isShown(page1::kInterval));
    dialog.pick(page1::kVfcInterval, 9);
    EXPECT_EQ(dialog.comboIndex(page1::kInterval), 9);
}

TEST_F(RecordPage, PresetFileIsReadAndWrittenWhole) {
    {
        // Written before the page starts, because start is what loads it. The numbers are upper
        // and lower of preset 1, then upper and lower of preset 2.
        QFile f(CSettingsPage1::PresetFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Sel:2,25.5,-3.5,8.0,-12.5\r\n");
    }
    page.start(dialog);
    // The selection is 0 after a start although the file says Sel:2, while the four limits are
    // taken as written.
    EXPECT_EQ(page.presetSelection, 0);
    EXPECT_DOUBLE_EQ(page.preset1Upper, 25.5);
    EXPECT_DOUBLE_EQ(page.preset1Lower, -3.5);
    EXPECT_DOUBLE_EQ(page.preset2Upper, 8.0);
    EXPECT_DOUBLE_EQ(page.preset2Lower, -12.5);
    EXPECT_EQ(page.presetUpperText, "25.5");
    page.presetSelection = 1;
    // Limits are saved with one decimal, so -1.26 is written as -1.3.
    page.preset2Lower = -1.26;
    page.SavePresets();
    EXPECT_EQ(ReadAll(CSettingsPage1::PresetFilePath()), QByteArray("Sel:1,25.5,-3.5,8.0,-1.3\r\n"));
    // Exactly one file may carry the preset name, so a save must leave no temporary or backup copy
    // beside it.
    EXPECT_EQ(FilesIn(GetDefaultSaveFolder()).filter("_settings_preset").size(), 1);
}

TEST_F(RecordPage, ValidationStopsBeforeAnyLogger) {
    SetList({MakeEntry(kOmvikVelkan, "R", 60)});
    page.start(dialog);
    struct Case {
        const char* what;
        int startMode;
        const char *group, *device, *ch1, *ch2;
        QString expected;
    };
    // Both messages are templates whose %s takes the label of the offending field. The rows
    // replace it in a copy, because replace changes the string it is called on.
    const QString forbidden = LoadResString(2503), outside = LoadResString(2504);
    const std::vector<Case> cases = {
        {"no start method", 2, "", "D", "1", "2", LoadResString(2215)},
        {"a slash in the group", 1, "a/b", "D", "1", "2", QString(forbidden).replace("%s", LoadResString(2013))},
        {"empty device name", 1, "", "", "1", "2", LoadResString(2196)},
        {"an ampersand in Ch.2", 1, "", "D", "1", "x&y", QString(forbidden).replace("%s", LoadResString(2003))},
        {"an apostrophe in the device", 1, "", "it's", "1", "2", QString(forbidden).replace("%s", LoadResString(2001))},
        // Characters CP932 lacks: sent, each would arrive as "?".
        {"e acute in the group", 1, "Café", "D", "1", "2", QString(outside).replace("%s", LoadResString(2013))},
        {"an emoji in the device", 1, "", "温度😀", "1", "2", QString(outside).replace("%s", LoadResString(2001))},
        {"Hangul in Ch.1", 1, "", "D", "온도", "2", QString(outside).replace("%s", LoadResString(2002))},
        {"u umlaut in Ch.2", 1, "", "D", "1", "Feuchtigkeit über", QString(outside).replace("%s", LoadResString(2003))},
        {"Devanagari in the device", 1, "", "तापमान", "1", "2", QString(outside).replace("%s", LoadResString(2001))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The inputs go straight into the page's members, bypassing the controls. Every row sets
        // all of them, so nothing carries over from the row before.
        page.startMode = c.startMode;
        page.setNames = 1;
        page.groupName = QString::fromUtf8(c.group);
        page.deviceName = QString::fromUtf8(c.device);
        page.ch1Name = QString::fromUtf8(c.ch1);
        page.ch2Name = QString::fromUtf8(c.ch2);
        const size_t before = host.messageBoxes().size();
        host.answerMessageBox(qx::ui::IDOK);
        EXPECT_FALSE(page.ValidateStartInputs());
        // Exactly one box per row: the check stops at the first fault and does not report several.
        ASSERT_EQ(host.messageBoxes().size(), before + 1);
        EXPECT_EQ(host.messageBoxes().back().request.text, c.expected);
    }
    // An empty group name is allowed.
    page.startMode = 1;
    page.groupName.clear();
    page.deviceName = "D";
    page.ch1Name = "1";
    page.ch2Name = "2";
    EXPECT_TRUE(page.ValidateStartInputs());
}

TEST_F(RecordPage, ScheduledStartInThePastIsRefused) {
    SetList({MakeEntry(kOmvikVelkan, "R", 60)});
    page.start(dialog);
    // The page and the record number the start differently: 0 on the page is the scheduled start,
    // which the record holds as 1, and 1 on the page is the immediate start, held as 0.
    page.startMode = 0;
    // A start equal to the current second already counts as past; the accepted one below lies 600
    // s ahead.
    windows.SetPickers(qx::time::clock().wallSeconds(), false);
    DeviceEntry w = MakeEntry(kOmvikVelkan, "R", 60);
    host.answerMessageBox(qx::ui::IDOK);
    EXPECT_FALSE(page.BuildRecordSettings(w, qx::time::clock().wallSeconds()));
    EXPECT_EQ(BoxTexts(host), std::vector<QString>{LoadResString(2184)});
    windows.SetPickers(qx::time::clock().wallSeconds() + 600, false);
    EXPECT_TRUE(page.BuildRecordSettings(w, qx::time::clock().wallSeconds()));
    EXPECT_EQ(w.startMode, 1);
    EXPECT_EQ(w.interval, 60);
    EXPECT_EQ(w.recordMode, 0);  // endless
}

TEST_F(RecordPage, ExternalSensorTypesChangeOnlyWhenChosen) {
    const uint32_t omvikVelkor = (31u << 17) | 7;
    SetList({MakeEntry(omvikVelkor, "R", 60)});
    page.start(dialog);
    page.startMode = 1;
    DeviceEntry w = MakeEntry(omvikVelkor, "R", 60);
    // 2 is not the code that the first combo item would give (0), so a sensor type written without
    // a choice would show.
    w.sensorType[0] = 2;
    w.sensorType[1] = 2;
    ASSERT_TRUE(page.BuildRecordSettings(w, 1000));
    EXPECT_EQ(w.sensorTypeChanged, 0);  // nothing chosen
    // This model uses the newer column, where index 3 is code 10. Ch.1 has no choice and keeps its
    // 2, and one changed channel is enough to set the flag.
    dialog.setComboIndex(page1::kSensor2, 3);  // E
    ASSERT_TRUE(page.BuildRecordSettings(w, 1000));
    EXPECT_EQ(w.sensorTypeChanged, 1);
    EXPECT_EQ(w.sensorType[0], 2);
    EXPECT_EQ(w.sensorType[1], 10);
}

TEST_F(RecordPage, ContextMenuAndShiftRightClick) {
    page.start(dialog);
    page.OnContextMenu({0, 0}, true);
    ASSERT_EQ(windows.menus.size(), 1u);
    EXPECT_EQ(windows.menus[0].first, 207);
    // The menu opens 5 to the right of and 5 below the (100, 200) that the fixture gives the fake
    // windows.
    EXPECT_EQ(windows.menus[0].second, QPoint(105, 205));
    ProfileWriteInt("Settings", "ConfirmRecStartWarn", 1);
    // A plain right click must leave the stored switch alone; only the call with Shift puts it
    // back to 0.
    page.OnRButtonDown(false);
    EXPECT_EQ(ProfileInt("ConfirmRecStartWarn"), 1);
    page.OnRButtonDown(true);
    EXPECT_EQ(ProfileInt("ConfirmRecStartWarn"), 0);
}

TEST_F(RecordPage, NameFieldsAreCutOnCharacterBoundaries) {
    // Sixteen bytes of text and the terminating zero.
    char field[17];
    // Eight double-byte characters take 16 bytes; a ninth does not fit.
    CopyNameField(field, sizeof field, QString::fromUtf8("漢字漢字漢字漢字漢"), 16);
    EXPECT_EQ(std::strlen(field), 16u);
    EXPECT_EQ(NameFieldText(field, sizeof field), QString::fromUtf8("漢字漢字漢字漢字"));
    // Fifteen single-byte letters and one double-byte character need 17 bytes. The character is
    // dropped whole and the field ends at 15, because filling the sixteenth byte would store half
    // a character.
    CopyNameField(field, sizeof field, QString::fromUtf8("abcdefghijklmno漢"), 16);
    EXPECT_EQ(NameFieldText(field, sizeof field), QString::fromUtf8("abcdefghijklmno"));
}

}  // namespace
