// The small device-setting dialogs against simulated loggers, through the real
// libraries: Bluetooth settings and temperature unit on both USB roads and
// over Bluetooth LE, the access-point search and its parser, the application
// settings with a stub monitor, and the graph start error dialog.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <unistd.h>

#include "blecom/QxVelkBleCom.h"
#include "platform/process/process.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/ble/ble_register.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/recording/graph_err_msg.h"
#include "sorel/recording/lcd_settings.h"
#include "sorel/recording/search_ap.h"
#include "sorel/recording/set_app_status.h"
#include "sorel/recording/set_blt.h"
#include "sorel/shell/view_host.h"
#include "hurried_clock.h"
#include "test_support.h"

using qx::sim::Transport;
using qx::ui::FakeDialog;
using qx::ui::IDCANCEL;
using qx::ui::IDOK;
using namespace sorel::recording::testing;

namespace {

// Serials of a market that may change its unit (top four bits 3, 4 or 6).
constexpr uint32_t kOmvikUsb = 0x30000000u | (30u << 17) | 0x0456;   // Omvik Velkis, USB-serial
// The bits from 17 up carry the number that goes with the logger kind, and the top four bits the
// market. Here 10 << 17 is 0x140000, so the serial is 0x40140042 and its market digit is 4.
constexpr uint32_t kVelkis = 0x40000000u | (10u << 17) | 0x0042;  // Sorel Velkis, vendor USB
constexpr uint32_t kVelkor = 0x60000000u | (31u << 17) | 0x0077;  // Omvik Velkor, USB-serial
// Market digit 7 with the same number 30 as kOmvikUsb, so a refusal of this serial can only come
// from the market and not from the kind of logger.
constexpr uint32_t kDomestic = 0x70000000u | (30u << 17) | 0x0011;  // Omvik Velkis made for the Japanese market

// Channel type 13 is a temperature in Celsius, 14 the same in Fahrenheit and 208 humidity. Both
// channels start as Celsius unless a test says otherwise.
DeviceEntry Entry(uint32_t serial, bool selected, uint8_t ch1 = 13, uint8_t ch2 = 13) {
    DeviceEntry e = MakeEntry(serial, "dev", 60);
    e.selected = selected ? 1 : 0;
    e.chType[0] = ch1;
    e.chType[1] = ch2;
    return e;
}

// Replaces the whole process-wide list under its mutex. Tests call it with an empty list at their
// end, since the list would otherwise carry its loggers into the next test.
void SetList(const std::vector<DeviceEntry>& entries) {
    std::lock_guard lock(DeviceListMutex());
    g_deviceList = entries;
}

// Reads a copy of the entry. A serial that is not listed gives a default entry, so a lost logger
// shows up as a failed comparison instead of an access to an empty optional.
DeviceEntry EntryOf(uint32_t serial) { return CopyDeviceEntry(serial).value_or(DeviceEntry{}); }

// Text ids of the message boxes in the order they were shown. Comparing the whole vector also
// catches a box too many, which a look at the last one would miss.
std::vector<int> BoxIds(const qx::ui::ScriptedHost& host) {
    std::vector<int> ids;
    for (const auto& b : host.messageBoxes()) ids.push_back(b.request.textId);
    return ids;
}

// The settings window as the unit dialog reaches it: every unit call.
class UnitSettings : public SettingsWindow {
public:
    // One row for each call, as {unit, kind, exists, flags}. An empty vector therefore proves that
    // the dialog never told the settings window about a new unit.
    std::vector<std::array<int, 4>> units;
    bool IsVisible() const override { return true; }
    void Show() override {}
    QSize ClientSize() const override { return {}; }
    int GetActiveIndex() const override { return 0; }
    void SetActivePage(int) override {}
    void Enable(bool) override {}
    void SetDevice(uint32_t) override {}
    bool RecordStartPageExists() const override { return true; }
    void ShowSensorTypeGroup(bool) override {}
    void ShowRecordStartControl(int, bool) override {}
    bool RecordStartVfcFlag() const override { return false; }
    void UpdateIntervalCombo() override {}
    bool WarningPageExists() const override { return true; }
    void SetWarnDeviceIndex(int) override {}
    void ResetLimitFields(bool) override {}
    // The only call that is recorded. The bool is stored as 1 or 0 so that a whole call can be
    // compared with a single array.
    void SetChannelUnits(int unit, int kind, bool exists, int flags) override {
        units.push_back({unit, kind, exists ? 1 : 0, flags});
    }
    void SetBatteryAlarmSupported(bool) override {}
    void ShowBatteryAlarm(bool) override {}
    void UpdateJudgementTimeControls(int) override {}
};

// The application's store of registered Bluetooth loggers, in a private folder.
class ScopedStore {
public:
    // The paths are set before the store is made known to the application, so no code can reach it
    // while it still lacks its private files.
    ScopedStore() {
        store.SetPaths(dir.path() + "/BleRegiFile_Tmp.dat", dir.path() + "/BleRegiFile.dat");
        SetAppBleRegister(&store);
    }
    // Takes the pointer back before the members are destroyed; otherwise the application would
    // keep the address of a dead store.
    ~ScopedStore() { SetAppBleRegister(nullptr); }
    void add(uint32_t serial, uint32_t passcode, bool remember, bool advert) {
        BleRegister::BleDevice d;
        d.serial = serial;
        d.SetName("reg");
        d.passcode = passcode;
        d.remember = remember ? 1 : 0;
        // State 1 means that a passcode is required and 2 that none is needed. A passcode of 0
        // counts as none, so add(serial, 0, ...) gives state 2.
        d.passcodeState = passcode ? 1 : 2;
        store.AddOrUpdate(d.ToRecord());
        // The advert bytes are put on the stored entry itself, so the lookup has to follow
        // AddOrUpdate: before it, a new serial has no entry to find.
        if (advert) store.Find(serial)->advert = {0x01, 0x02, 0x03};
    }
    // Declared before the store so that it is destroyed after it: the folder still exists while
    // the store goes away.
    QTemporaryDir dir;
    BleRegister store;
};

// ---------------------------------------------------------------- Bluetooth settings

TEST(BleSettingsRecord, PasscodeTravelsAsPackedDigits) {
    // Each decimal digit becomes one hex digit: "098765" gives 0x098765, not the number 98765. No
    // protection, an empty text or one with a letter in it gives 0, which is also the value that
    // stands for no passcode.
    struct Case {
        bool locked;
        const char* text;
        uint32_t value;
    } cases[] = {
        {true, "123456", 0x123456}, {true, "000000", 0}, {true, "098765", 0x098765},
        {false, "123456", 0},       {true, "", 0},       {true, "12a456", 0},
    };
    for (const Case& c : cases) {
        BleSettingsRecord r;
        r.locked = c.locked;
        r.passcode = QString::fromLatin1(c.text);
        EXPECT_EQ(r.PasscodeValue(), c.value) << c.text;
    }
}

class SetBltUsb : public ::testing::Test {
protected:
    // The simulated logger, the device list, the main view and the register must all describe the
    // same logger with the same passcode, since the dialog is checked against each of them. The
    // enumeration comes last and fails the setup if the logger is not seen.
    void SetUp() override {
        auto& dev = rig.logger(kOmvikUsb).model->device();
        dev.setBleEnabled(true);
        dev.setPasscode(0x654321);
        dev.setPassLock(true);
        SetList({Entry(kOmvikUsb, true)});
        main.view.items = 1;
        main.view.selection = {true};
        store.add(kOmvikUsb, 0x654321, true, true);
        sorel::testing::EnsureCoreApplication();
        // The library knows its loggers from an enumeration, as the main view's poll makes it.
        ASSERT_EQ(GetUsbConnectedSerials(), std::vector<uint32_t>{kOmvikUsb});
    }
    void TearDown() override { SetList({}); }
    qx::sim::DeviceState& device() { return rig.logger(kOmvikUsb).model->device(); }

    qx::sim::testing::UsbRig rig{{{kOmvikUsb, 0x1E02, Transport::UsbSerial, "omvik", {}}}};
    sorel::testing::ScopedMainWindow main;
    ScopedStore store;
    qx::ui::ScriptedHost host;
    // Installs the host declared just above. It must stay below it: members are destroyed in
    // reverse, so the installation ends before the host itself does.
    qx::ui::ScopedHost scoped{host};
};

TEST_F(SetBltUsb, AProtectedLoggerShowsThePlaceholderAndRefusesBadPasscodes) {
    CSetBlt proc(kOmvikUsb);
    FakeDialog d(proc);
    proc.start(d);
    ASSERT_FALSE(d.ended());
    EXPECT_TRUE(d.checked(CSetBlt::kBleCheck));
    EXPECT_TRUE(d.checked(CSetBlt::kLockCheck));
    // The logger holds 0x654321, but the edit shows six zeros in its place. The text says only
    // that a passcode exists, so it must not be taken for one that the user typed.
    EXPECT_EQ(d.text(CSetBlt::kPasscode), QStringLiteral("000000"));
    EXPECT_FALSE(d.isShown(CSetBlt::kUsbOnlyNote));
    EXPECT_TRUE(d.isEnabled(CSetBlt::kBleCheck));
    EXPECT_TRUE(d.isEnabled(CSetBlt::kSend));  // over USB always

    // Focusing the edit empties it every time; sending nothing asks for six digits.
    proc.OnPasscodeFocus(d);
    EXPECT_EQ(d.text(CSetBlt::kPasscode), QString());
    EXPECT_TRUE(proc.PasscodeEdited());
    // The answer is queued before the click because the box opens and is answered while the click
    // is still being handled. The same order holds wherever a box is expected.
    host.answerMessageBox(IDOK);
    d.click(CSetBlt::kSend);
    d.type(CSetBlt::kPasscode, QStringLiteral("12345"));
    host.answerMessageBox(IDOK);
    d.click(CSetBlt::kSend);
    // Six digits, so the length is right, but the packed value would be 0, the same as no
    // protection. That is why it gets a message of its own, 2819, instead of 2818.
    d.type(CSetBlt::kPasscode, QStringLiteral("000000"));
    host.answerMessageBox(IDOK);
    d.click(CSetBlt::kSend);
    // The edit drops what is not a digit and keeps six at most.
    d.type(CSetBlt::kPasscode, QStringLiteral("1a2b3c4567"));
    // Without the letters the text is 1234567, and the cut after six digits leaves 123456. The
    // edit does this silently: the list of boxes below has no entry for it.
    EXPECT_EQ(d.text(CSetBlt::kPasscode), QStringLiteral("123456"));
    EXPECT_EQ(BoxIds(host), (std::vector<int>{2818, 2818, 2819}));
    EXPECT_EQ(device().passcode(), 0x654321u);  // nothing was sent

    // The edit now holds 123456, so this send goes through and the logger receives 0x123456.
    host.answerMessageBox(IDOK);
    d.click(CSetBlt::kSend);
    EXPECT_EQ(BoxIds(host).back(), 2054);
    EXPECT_EQ(device().passcode(), 0x123456u);
    EXPECT_TRUE(device().bleEnabled());
    // The remembered passcode follows, the record still asks for one.
    auto rec = store.store.Find(kOmvikUsb);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->passcode, 0x123456u);
    // Both halves matter: the new code is remembered for the next connection, and the record goes
    // on saying that the logger is protected.
    EXPECT_TRUE(rec->IsPasscodeRequired());
    EXPECT_FALSE(d.ended());  // the dialog stays open
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
}

TEST_F(SetBltUsb, UncheckingTheProtectionSendsZeroAndMarksTheRecordNotRequired) {
    CSetBlt proc(kOmvikUsb);
    FakeDialog d(proc);
    proc.start(d);
    // The box starts checked because the logger is locked, so this toggle turns the protection
    // off.
    d.toggle(CSetBlt::kLockCheck);
    // The placeholder goes away together with the protection, and the edit is disabled. An empty
    // edit is no reason for message 2818 here, since an unlocked record has the value 0 whatever
    // the text is.
    EXPECT_EQ(d.text(CSetBlt::kPasscode), QString());
    EXPECT_FALSE(d.isEnabled(CSetBlt::kPasscode));
    host.answerMessageBox(IDOK);
    d.click(CSetBlt::kSend);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2054});
    EXPECT_EQ(device().passcode(), 0u);
    // The model is unlocked once its passcode is 0; the dialog needs no second switch for that.
    EXPECT_FALSE(device().passLock());
    auto rec = store.store.Find(kOmvikUsb);
    ASSERT_TRUE(rec);
    EXPECT_FALSE(rec->IsPasscodeRequired());
    EXPECT_EQ(rec->passcodeState, 2);
    EXPECT_EQ(rec->passcode, 0u);
}

TEST_F(SetBltUsb, SendingWithoutTouchingThePasscodeWritesOnlyTheRadio) {
    CSetBlt proc(kOmvikUsb);
    FakeDialog d(proc);
    proc.start(d);
    // Turns the radio off and leaves the passcode edit alone. It still holds the placeholder
    // 000000, which would be refused with 2819 if it were treated as a typed passcode.
    d.toggle(CSetBlt::kBleCheck);
    EXPECT_FALSE(d.isEnabled(CSetBlt::kLockCheck));
    EXPECT_FALSE(d.isEnabled(CSetBlt::kPasscode));
    host.answerMessageBox(IDOK);
    d.click(CSetBlt::kSend);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2054});
    EXPECT_FALSE(device().bleEnabled());
    // The old code survives on the logger and in the register, so turning the radio on again later
    // does not lose it.
    EXPECT_EQ(device().passcode(), 0x654321u);
    EXPECT_EQ(store.store.Find(kOmvikUsb)->passcode, 0x654321u);
}

TEST_F(SetBltUsb, AFailedReadClosesTheDialogAndAnUnplugRefusesTheSend) {
    // Makes the logger refuse command 0x9F, on which the dialog's first read depends.
    rig.faults(kOmvikUsb).add("0x9F:nak");
    {
        CSetBlt proc(kOmvikUsb);
        FakeDialog d(proc);
        // Queued before start, because the read happens inside start and its failure is reported
        // there.
        host.answerMessageBox(IDOK);
        proc.start(d);
        EXPECT_TRUE(d.ended());
        EXPECT_EQ(d.result(), IDCANCEL);
        ASSERT_EQ(host.messageBoxes().size(), 1u);
        // Only the beginning is compared, which leaves room for details after the fixed text 2070.
        EXPECT_TRUE(host.messageBoxes()[0].request.text.startsWith(LoadResString(2070)));
        EXPECT_EQ(device().passcode(), 0x654321u);
    }
    // With the fault gone a second dialog opens normally. The first one has already left its
    // scope, so the two share nothing but the logger.
    rig.clearFaults();
    CSetBlt proc(kOmvikUsb);
    FakeDialog d(proc);
    proc.start(d);
    ASSERT_FALSE(d.ended());
    // Another logger listed and this one no longer among the targets.
    SetList({Entry(kVelkis, true), Entry(kOmvikUsb, false)});
    main.view.items = 2;
    // Changes only the dialog's own check box. The logger keeps its radio on, as the last line of
    // the test confirms, because the target is looked up again at the send and is refused with
    // 2213.
    d.toggle(CSetBlt::kBleCheck);
    host.answerMessageBox(IDOK);
    d.click(CSetBlt::kSend);
    EXPECT_EQ(BoxIds(host).back(), 2213);
    EXPECT_TRUE(device().bleEnabled());
}

class SetBltBle : public ::testing::Test {
protected:
    // The order counts: the logger must exist in the rig and be registered before the search can
    // find it, and the connection is opened only after that. Each step is asserted, so a broken
    // link fails here and not inside a dialog.
    void SetUp() override {
        rig.add(kBle, 0x654321);
        rig.registerLogger(kBle, 1, 0x654321, 1);
        rig.store.Find(kBle)->advert = {0x01, 0x02};
        ASSERT_TRUE(rig.search());
        ASSERT_EQ(QxVelkBleCom_Open(kBle, 0x654321), 0);
        DeviceEntry e = Entry(kBle, true);
        // Entry does not mark a logger as a Bluetooth one. The flag has to be set before SetList,
        // which stores a copy.
        e.isBle = 1;
        SetList({e});
        main.view.items = 1;
        main.view.selection = {true};
        main.view.bluetoothChecked = true;
    }
    void TearDown() override { SetList({}); }
    static constexpr uint32_t kBle = sorel::testing::bleSerial(30, 0x0777);
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    sorel::testing::BleSimRig rig;
    sorel::testing::ScopedMainWindow main;
};

TEST_F(SetBltBle, OverBluetoothOnlyTheProtectionChanges) {
    CSetBlt proc(kBle);
    FakeDialog d(proc);
    proc.start(d);
    ASSERT_FALSE(d.ended());
    EXPECT_TRUE(proc.IsBle());
    EXPECT_TRUE(d.checked(CSetBlt::kBleCheck));
    // The radio carries this very connection, so its check box is shown checked but cannot be
    // changed over Bluetooth, and the note that this needs USB appears.
    EXPECT_FALSE(d.isEnabled(CSetBlt::kBleCheck));
    EXPECT_TRUE(d.isShown(CSetBlt::kUsbOnlyNote));
    EXPECT_FALSE(d.isEnabled(CSetBlt::kUsbOnlyNote));
    EXPECT_TRUE(d.checked(CSetBlt::kLockCheck));
    EXPECT_FALSE(d.isEnabled(CSetBlt::kSend));  // until the protection or the passcode is touched
    // Gaining the focus is enough to count as touching the passcode, even before a digit is typed,
    // and it releases the send button.
    proc.OnPasscodeFocus(d);
    EXPECT_TRUE(d.isEnabled(CSetBlt::kSend));
    d.type(CSetBlt::kPasscode, QStringLiteral("246810"));
    host.answerMessageBox(IDOK);
    d.click(CSetBlt::kSend);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2054});
    // A reference to the live model, so the checks after the second send read the new state
    // through it.
    auto& dev = rig.at(kBle).model->device();
    EXPECT_EQ(dev.passcode(), 0x246810u);
    EXPECT_EQ(rig.store.Find(kBle)->passcode, 0x246810u);
    EXPECT_TRUE(rig.store.Find(kBle)->IsPasscodeRequired());

    // The protection off: 0 is written and the record needs no passcode.
    d.toggle(CSetBlt::kLockCheck);
    host.answerMessageBox(IDOK);
    d.click(CSetBlt::kSend);
    // The register follows the logger in the same way as over USB: state 2 goes with a passcode of
    // 0.
    EXPECT_EQ(dev.passcode(), 0u);
    EXPECT_FALSE(dev.passLock());
    EXPECT_EQ(rig.store.Find(kBle)->passcodeState, 2);
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
}

// ---------------------------------------------------------------- temperature unit

class LcdUsb : public ::testing::Test {
protected:
    void TearDown() override { SetList({}); }
    // Three loggers on two kinds of USB connection, so the same dialog has to pick the right
    // library for each. Tests choose their targets through the device list, not by what is plugged
    // in.
    qx::sim::testing::UsbRig rig{{{kVelkis, 0x0A01, Transport::VendorUsb, "velkis", {}},
                                 {kVelkor, 0x1F03, Transport::UsbSerial, "velkor", {}},
                                 {kDomestic, 0x1E02, Transport::UsbSerial, "domestic", {}}}};
    sorel::testing::ScopedMainWindow main;
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    UnitSettings settings;
    // The unit the simulated logger itself holds, 0 for Celsius and 1 for Fahrenheit. It is
    // checked apart from the list entry, because the two are updated in separate steps.
    int unitOf(uint32_t s) { return rig.logger(s).model->device().unit(); }
};

TEST_F(LcdUsb, VelkisToFahrenheitKeepsTheHumidityChannel) {
    SetList({Entry(kVelkis, true, 13, 208), Entry(kVelkor, false, 14, 14)});
    // The arguments are the index in the device list of the logger whose unit the radio buttons
    // show, the number of loggers selected, and the window to tell about the change.
    CLcdSettings proc(0, 1, &settings);
    FakeDialog d(proc);
    proc.start(d);
    EXPECT_EQ(d.radioIndex(CLcdSettings::kCelsius), 0);
    d.chooseRadio(CLcdSettings::kCelsius, 1, CLcdSettings::kFahrenheit);
    host.answerMessageBox(IDOK);
    d.click(CLcdSettings::kSend);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2054});
    EXPECT_EQ(unitOf(kVelkis), 1);
    EXPECT_EQ(EntryOf(kVelkis).chType[0], 14);
    // Humidity has no temperature unit, so 208 must stay; only the first channel goes from 13 to
    // 14.
    EXPECT_EQ(EntryOf(kVelkis).chType[1], 208);
    ASSERT_EQ(settings.units.size(), 1u);
    // Unit 1 is Fahrenheit. The second value is 2 beside a humidity channel; where both channels
    // are temperatures it equals the unit, as the Velkor tests show.
    EXPECT_EQ(settings.units[0], (std::array<int, 4>{1, 2, 1, 1}));
    EXPECT_TRUE(d.isEnabled(CLcdSettings::kSend));
    EXPECT_TRUE(d.isEnabled(CLcdSettings::kClose));
}

TEST_F(LcdUsb, VelkorToCelsiusChangesBothChannels) {
    // The model is set to Fahrenheit to agree with the 14 in the list below; otherwise reading 0
    // afterwards would prove nothing.
    rig.logger(kVelkor).model->device().setUnit(1);
    SetList({Entry(kVelkis, false, 13, 208), Entry(kVelkor, true, 14, 14)});
    CLcdSettings proc(1, 1, &settings);
    FakeDialog d(proc);
    proc.start(d);
    EXPECT_EQ(d.radioIndex(CLcdSettings::kCelsius), 1);  // channel 1 shows Fahrenheit
    d.chooseRadio(CLcdSettings::kCelsius, 0, CLcdSettings::kCelsius);
    host.answerMessageBox(IDOK);
    d.click(CLcdSettings::kSend);
    EXPECT_EQ(unitOf(kVelkor), 0);
    EXPECT_EQ(EntryOf(kVelkor).chType[0], 13);
    EXPECT_EQ(EntryOf(kVelkor).chType[1], 13);
    ASSERT_EQ(settings.units.size(), 1u);
    EXPECT_EQ(settings.units[0], (std::array<int, 4>{0, 0, 1, 1}));
}

TEST_F(LcdUsb, ALoggerOfTheDomesticMarketIsRefused) {
    // Only the top digit decides: this serial has every lower bit set and is still refused for its
    // 7.
    EXPECT_FALSE(CLcdSettings::AcceptsUnitChange(0x7FFFFFFFu));
    for (uint32_t top : {3u, 4u, 6u}) EXPECT_TRUE(CLcdSettings::AcceptsUnitChange(top << 28));
    // The values next to the accepted ones and both ends of the range, so a test for a range
    // instead of the exact three digits would fail. The shift is unsigned, so 15 << 28 does not
    // overflow.
    for (uint32_t top : {0u, 1u, 2u, 5u, 7u, 8u, 15u}) EXPECT_FALSE(CLcdSettings::AcceptsUnitChange(top << 28));
    SetList({Entry(kDomestic, true, 13, 208)});
    CLcdSettings proc(0, 1, &settings);
    FakeDialog d(proc);
    proc.start(d);
    d.chooseRadio(CLcdSettings::kCelsius, 1, CLcdSettings::kFahrenheit);
    host.answerMessageBox(IDOK);
    d.click(CLcdSettings::kSend);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2125});
    EXPECT_EQ(unitOf(kDomestic), 0);
    ASSERT_TRUE(rig.logger(kDomestic).log);
    // Looks through the bytes that went into the logger for a frame starting with 0x01 0x37, the
    // unit command. The refusal must come before anything is sent; an unchanged unit alone could
    // also mean that the logger had turned it down.
    for (const auto& f : rig.logger(kDomestic).log->bytes(qx::sim::Direction::In))
        EXPECT_FALSE(f.size() > 1 && f[0] == 0x01 && f[1] == 0x37) << "a unit command reached the logger";
    EXPECT_TRUE(settings.units.empty());
    EXPECT_EQ(EntryOf(kDomestic).chType[0], 13);
}

TEST_F(LcdUsb, ASecondLoggerUnpluggedStopsWithItsSerialAndNoSummary) {
    SetList({Entry(kVelkis, true, 13, 208), Entry(kVelkor, true, 13, 13)});
    // Unplugged but still selected in the list, so the dialog counts it as a target and finds out
    // only when its turn comes.
    ASSERT_TRUE(rig.unplug(kVelkor));
    CLcdSettings proc(0, 2, &settings);
    FakeDialog d(proc);
    proc.start(d);
    d.chooseRadio(CLcdSettings::kCelsius, 1, CLcdSettings::kFahrenheit);
    host.answerMessageBox(IDOK);
    d.click(CLcdSettings::kSend);
    // Loggers are handled in list order, so Velkis is done before Velkor stops the run. The single
    // box names the missing serial, and 2054 does not follow although one logger was changed.
    ASSERT_EQ(BoxIds(host), std::vector<int>{2213});
    EXPECT_TRUE(host.messageBoxes()[0].request.text.contains(QString::asprintf("%08X", kVelkor)));
    EXPECT_EQ(unitOf(kVelkis), 1);  // the first one kept the new unit
    EXPECT_EQ(EntryOf(kVelkis).chType[0], 14);
    // The list is updated logger by logger after each success, so it still matches what each
    // logger really holds.
    EXPECT_EQ(EntryOf(kVelkor).chType[0], 13);
    EXPECT_TRUE(d.isEnabled(CLcdSettings::kSend));
}

TEST_F(LcdUsb, EveryLoggerFailingGivesTheReportAndNoDoneMessage) {
    // A refused command differs from a missing logger: the run goes on to the next one, and the
    // failures are gathered in one report. That is why a single queued answer is enough for two
    // loggers.
    rig.faults(kVelkis).add("0x37:nak");
    rig.faults(kVelkor).add("0x37:nak");
    SetList({Entry(kVelkis, true, 13, 208), Entry(kVelkor, true, 13, 13)});
    CLcdSettings proc(0, 2, &settings);
    FakeDialog d(proc);
    proc.start(d);
    d.chooseRadio(CLcdSettings::kCelsius, 1, CLcdSettings::kFahrenheit);
    host.answerMessageBox(IDOK);
    d.click(CLcdSettings::kSend);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    const QString report = host.messageBoxes()[0].request.text;
    EXPECT_NE(host.messageBoxes()[0].request.textId, 2054);
    EXPECT_TRUE(report.contains(QString::asprintf("%08X", kVelkis))) << report.toStdString();
    EXPECT_TRUE(report.contains(QString::asprintf("%08X", kVelkor))) << report.toStdString();
    EXPECT_EQ(EntryOf(kVelkis).chType[0], 13);
    EXPECT_EQ(EntryOf(kVelkor).chType[0], 13);
    // With no success at all, the settings window must not hear of a new unit.
    EXPECT_TRUE(settings.units.empty());
}

TEST_F(LcdUsb, FewerDoneThanSelectedSaysSomeWereLost) {
    SetList({Entry(kVelkis, true, 13, 208)});
    CLcdSettings proc(0, 2, &settings);  // two were selected when the dialog opened
    FakeDialog d(proc);
    proc.start(d);
    // Two answers for two boxes: one logger done gives 2054, and because 1 is less than the 2
    // announced to the constructor, 2071 follows.
    host.answerMessageBox(IDOK);
    host.answerMessageBox(IDOK);
    d.click(CLcdSettings::kSend);
    EXPECT_EQ(BoxIds(host), (std::vector<int>{2054, 2071}));
}

class LcdBle : public ::testing::Test {
protected:
    void SetUp() override {
        rig.add(kBle);
        rig.registerLogger(kBle, 2);
        ASSERT_TRUE(rig.search());
        // This logger is registered as needing no passcode, so it is opened with 0.
        ASSERT_EQ(QxVelkBleCom_Open(kBle, 0), 0);
        DeviceEntry e = Entry(kBle, true, 13, 13);
        e.isBle = 1;
        SetList({e});
        main.view.items = 1;
        main.view.selection = {true};
        main.view.bluetoothChecked = true;
    }
    void TearDown() override { SetList({}); }
    // Market digit 3, so the unit may be changed; 31 << 17 is 0x3E0000, which makes the serial
    // 0x303E0123.
    static constexpr uint32_t kBle = 0x30000000u | (31u << 17) | 0x0123;  // Omvik Velkor
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    sorel::testing::BleSimRig rig;
    sorel::testing::ScopedMainWindow main;
    UnitSettings settings;
};

TEST_F(LcdBle, TheSelectedLoggerGetsTheUnitOverBluetooth) {
    CLcdSettings proc(0, 1, &settings);
    FakeDialog d(proc);
    proc.start(d);
    d.chooseRadio(CLcdSettings::kCelsius, 1, CLcdSettings::kFahrenheit);
    host.answerMessageBox(IDOK);
    d.click(CLcdSettings::kSend);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2054});
    EXPECT_EQ(rig.at(kBle).model->device().unit(), 1);
    EXPECT_EQ(EntryOf(kBle).chType[0], 14);
    // A Velkor measures temperature on both channels, so both types change, unlike a Velkis with
    // humidity on the second.
    EXPECT_EQ(EntryOf(kBle).chType[1], 14);
    ASSERT_EQ(settings.units.size(), 1u);
    EXPECT_EQ(settings.units[0], (std::array<int, 4>{1, 1, 1, 1}));
}

// ---------------------------------------------------------------- access-point search

TEST(AccessPointText, ParsesNamesAndSecurity) {
    // Each usable line adds its name to rows, but a pair to networks only when it has six fields.
    // The kind is 3 when the text after the fifth comma contains ENTERPRISE in either case,
    // otherwise 0. A line may end in CR, LF or both, and the count line is optional. The last case
    // gives its name in Shift-JIS bytes.
    struct Case {
        const char* name;
        std::string text;
        QStringList rows;
        std::vector<std::pair<QString, int>> networks;
    } cases[] = {
        {"count line only", "3\r\n", {}, {}},
        {"empty", "", {}, {}},
        {"six fields", "3\r\n1,office,6,-40,02:00,WPA2-PSK\r\n2,corp,1,-50,02:01, wpa2-enterprise \r\n",
         {"office", "corp"}, {{"office", 0}, {"corp", 3}}},
        {"fewer than six fields lists the name only", "1,lonely,6\n", {"lonely"}, {}},
        {"same name twice", "1,dup,1,-1,a,WPA2-ENTERPRISE\r2,dup,2,-2,b,OPEN\r", {"dup", "dup"},
         {{"dup", 3}, {"dup", 0}}},
        {"names are trimmed", "1,  spaced  ,1,2,3,OPEN\n", {"spaced"}, {{"spaced", 0}}},
        {"an empty name is skipped", "1, ,1,2,3,OPEN\n1,x,1,2,3,OPEN", {"x"}, {{"x", 0}}},
        {"text after the fifth comma, commas included", "1,e,1,2,3,a,ENTERPRISE\n", {"e"}, {{"e", 3}}},
        {"Japanese names", "1,\x83\x65\x83\x58\x83\x67,1,2,3,OPEN\n", {QString::fromUtf8("テスト")},
         {{QString::fromUtf8("テスト"), 0}}},
    };
    for (const Case& c : cases) {
        // The length includes the terminating zero, as in a buffer that is not completely filled.
        // The empty text is therefore passed with length 1.
        const AccessPointList l = ParseAccessPointText(c.text.c_str(), c.text.size() + 1);
        EXPECT_EQ(l.rows, c.rows) << c.name;
        // Stops the test on a different count, because the loop below indexes both lists with the
        // same number.
        ASSERT_EQ(l.networks.size(), c.networks.size()) << c.name;
        for (size_t i = 0; i < c.networks.size(); ++i) {
            EXPECT_EQ(l.networks[i].ssid, c.networks[i].first) << c.name;
            EXPECT_EQ(l.networks[i].security, c.networks[i].second) << c.name;
        }
    }
}

TEST(AccessPointText, AFullBufferWithoutTerminatorIsReadWithinItsLength) {
    // 2048 bytes, no zero byte anywhere; what lies after the buffer is never read.
    std::vector<char> memory(2048 + 64, 'Z');
    std::string lines;
    // Lines take 19 bytes for net0 to net9, 20 up to net99 and 21 after that. The first 102 lines
    // fill 190 + 1800 + 42 = 2032 bytes, so the buffer ends 16 bytes into net102, at
    // "1,net102,1,2,3,O".
    for (int i = 0; lines.size() < 2048; ++i) lines += "1,net" + std::to_string(i) + ",1,2,3,OPEN\r\n";
    std::memcpy(memory.data(), lines.data(), 2048);
    // Exactly 32 characters, copied without a terminator, so the text continues seamlessly behind
    // the buffer.
    std::memcpy(memory.data() + 2048, "9,beyond,1,2,3,WPA2-ENTERPRISE\r\n", 32);
    const AccessPointList l = ParseAccessPointText(memory.data(), 2048);
    ASSERT_FALSE(l.rows.isEmpty());
    EXPECT_EQ(l.rows.front(), QStringLiteral("net0"));
    for (const QString& r : l.rows) EXPECT_FALSE(r.contains(QStringLiteral("beyond")));
    // Reading past the end would join the cut line to what follows, and "beyond" would land in its
    // last field and not in a name. The word ENTERPRISE there would turn the kind into 3, which
    // this check would notice.
    for (const auto& n : l.networks) EXPECT_EQ(n.security, 0);
    // The last line was cut by the buffer's end: its name still counts when whole.
    const std::string cut(lines.data(), 2048);
    // The same 2048 bytes with a zero behind them instead of more text. Equal rows show that the
    // bytes after the given length have no influence.
    const AccessPointList again = ParseAccessPointText(cut.data(), cut.size());
    EXPECT_EQ(again.rows, l.rows);
}

TEST(SearchApUsb, TheLoggersScanFillsTheListAndOkReturnsTheChoice) {
    qx::sim::testing::UsbRig rig({{kOmvikUsb, 0x1E02, Transport::UsbSerial, "omvik", {}}});
    // The same name twice with different security, once with spaces around it, to test both the
    // trimming and the choice between equal names.
    rig.logger(kOmvikUsb).model->network().setAccessPoints({{"office-ap", 6, -48, "02:4C:00:00:10:01", "WPA2-PSK"},
                                                         {" corp ", 1, -59, "02:4C:00:00:10:03", "WPA2-ENTERPRISE"},
                                                         {"corp", 11, -70, "02:4C:00:00:10:04", "OPEN"}});
    sorel::testing::EnsureCoreApplication();
    ASSERT_EQ(GetUsbConnectedSerials(), std::vector<uint32_t>{kOmvikUsb});
    sorel::testing::ScopedMainWindow main;
    SetList({Entry(kOmvikUsb, false)});
    main.view.items = 1;
    main.view.selection = {true};
    // The waiting inside the scan is measured with this clock. Jumping ahead at every look lets it
    // finish without real time passing.
    HurriedWallClock clock{250};  // a quarter second at each look
    qx::time::setClock(&clock);
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    CSearchAP proc(0);
    FakeDialog d(proc);
    proc.start(d);
    // Start only arms a timer of 100 ms, so the dialog can appear before the scan blocks it. No
    // name is listed yet.
    EXPECT_TRUE(proc.Timers().active(CSearchAP::kStartTimer));
    EXPECT_EQ(proc.Timers().period(CSearchAP::kStartTimer), 100);
    // The whole scan runs inside this one tick, from the first command to the filled list.
    ASSERT_TRUE(proc.Timers().tick(CSearchAP::kStartTimer));
    // Taken out right after the scan, while the local clock still exists, so that no pointer to it
    // outlives the test.
    qx::time::setClock(nullptr);
    EXPECT_FALSE(proc.Timers().active(CSearchAP::kStartTimer));
    EXPECT_FALSE(proc.Timers().active(CSearchAP::kProgressTimer));
    EXPECT_EQ(proc.Rows(), (QStringList{"office-ap", "corp", "corp"}));
    EXPECT_EQ(proc.SelectedRow(d), 0);
    EXPECT_EQ(proc.Progress(), 100);
    // Polling must be on again once the scan is over, or the main view would stop noticing
    // loggers.
    EXPECT_TRUE(IsDevicePollingEnabled());
    EXPECT_TRUE(d.isEnabled(CSearchAP::kSearch));
    EXPECT_EQ(host.messageBoxes().size(), 0u);
    // The second "corp" row: the first pair of that name gives the kind.
    proc.SelectRow(d, 2);
    d.click(IDOK);
    ASSERT_TRUE(d.ended());
    EXPECT_EQ(d.result(), IDOK);
    EXPECT_EQ(proc.GetSsid(), QStringLiteral("corp"));
    // The chosen row is the OPEN network, but the kind is looked up by name and the first "corp"
    // is the enterprise one, hence 3 and not 0.
    EXPECT_EQ(proc.GetSecurityType(), 3);
    SetList({});
}

TEST(SearchApUsb, AFailedScanStartSaysSoAndLeavesTheListEmpty) {
    qx::sim::testing::UsbRig rig({{kOmvikUsb, 0x1E02, Transport::UsbSerial, "omvik", {}}});
    // The logger refuses command 0x78, so the scan fails at its start and no result is ever asked
    // for.
    rig.faults(kOmvikUsb).add("0x78:nak");
    sorel::testing::EnsureCoreApplication();
    ASSERT_EQ(GetUsbConnectedSerials(), std::vector<uint32_t>{kOmvikUsb});
    sorel::testing::ScopedMainWindow main;
    SetList({Entry(kOmvikUsb, false)});
    main.view.items = 1;
    main.view.selection = {true};
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    CSearchAP proc(0);
    FakeDialog d(proc);
    proc.start(d);
    host.answerMessageBox(IDOK);
    // Calls the scan directly instead of ticking the timer, which keeps the failure apart from the
    // timer's own behaviour.
    proc.Scan(d);
    EXPECT_EQ(BoxIds(host), std::vector<int>{2060});
    EXPECT_TRUE(proc.Rows().isEmpty());
    d.click(IDOK);  // nothing selected: the dialog stays
    EXPECT_FALSE(d.ended());
    d.click(CSearchAP::kSearch);  // a new scan starts from the timer
    EXPECT_TRUE(proc.Timers().active(CSearchAP::kStartTimer));
    d.click(IDCANCEL);
    EXPECT_EQ(d.result(), IDCANCEL);
    SetList({});
}

TEST(SearchApBle, TheScanRunsOverBluetoothAndFailuresNameTheirStep) {
    constexpr uint32_t kBle = sorel::testing::bleSerial(30, 0x0555);
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    sorel::testing::BleSimRig rig;
    rig.add(kBle);
    rig.registerLogger(kBle, 2);
    ASSERT_TRUE(rig.search());
    ASSERT_EQ(QxVelkBleCom_Open(kBle, 0), 0);
    sorel::testing::ScopedMainWindow main;
    DeviceEntry e = Entry(kBle, true);
    e.isBle = 1;
    SetList({e});
    main.view.items = 1;
    main.view.selection = {true};
    main.view.bluetoothChecked = true;
    CSearchAP proc(0);
    FakeDialog d(proc);
    proc.start(d);
    proc.Scan(d);
    // This test sets no access points, so these three names are the ones the simulated logger
    // offers by itself.
    EXPECT_EQ(proc.Rows(), (QStringList{"office-ap", "guest", "corp-8021x"}));
    EXPECT_TRUE(d.isEnabled(IDOK));
    EXPECT_FALSE(proc.Timers().active(CSearchAP::kProgressTimer));
    proc.SelectRow(d, 2);
    d.click(IDOK);
    EXPECT_EQ(proc.GetSsid(), QStringLiteral("corp-8021x"));
    EXPECT_EQ(proc.GetSecurityType(), 3);

    // Only the handler of command 0x7B is replaced; the other commands go on working, so the scan
    // fails at this one step.
    rig.at(kBle).device->setHandler(0x7B, [](const qx::sim::ScmdRequest&) {
        return qx::sim::ScmdReply::withStatus(qx::sim::scmd::kNak);
    });
    CSearchAP again(0);
    FakeDialog d2(again);
    again.start(d2);
    host.answerMessageBox(IDOK);
    again.Scan(d2);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    // The number in brackets tells which step failed. It is searched for inside the text because
    // the wording around it may differ.
    EXPECT_TRUE(host.messageBoxes()[0].request.text.contains(QStringLiteral("(1751)")))
        << host.messageBoxes()[0].request.text.toStdString();
    EXPECT_TRUE(again.Rows().isEmpty());
    // The buttons come back after a failure too, so the user can search again or leave.
    EXPECT_TRUE(d2.isEnabled(IDOK));
    EXPECT_TRUE(d2.isEnabled(CSearchAP::kSearch));
    EXPECT_FALSE(again.Timers().active(CSearchAP::kProgressTimer));
    SetList({});
}

// ---------------------------------------------------------------- application settings

class AppStatus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stubDir.isValid());
        // The stub monitor notes where it ran.
        stub = stubDir.path() + "/SorelTsr-stub";
        QFile f(stub);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The stub writes its working folder to the file named by its first argument. The option
        // -P resolves symbolic links, which is why the test compares with a canonical path.
        f.write("#!/bin/sh\npwd -P > \"$1\"\n");
        f.close();
        // Without the execute permission the spawn would fail, and no note would be written.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        noteFile = stubDir.path() + "/ran-in";
    }
    // Replaces the two outside calls of the dialog. The lambdas hold this fixture by pointer, so
    // the tests install them through a local scope object that ends before the fixture does.
    AppStatusServices services() {
        AppStatusServices s;
        s.windowExists = [this](const QString& cls) {
            asked.push_back(cls);
            return monitorRunning;
        };
        // Notes the program that was asked for, but runs the stub with the same options. The
        // requested working folder thus takes effect in a real child process.
        s.spawn = [this](const std::string& program, const std::vector<std::string>& args,
                         const qx::process::SpawnOptions& options) {
            starts.push_back({program, options.workingDir});
            EXPECT_TRUE(args.empty());
            qx::process::SpawnResult r = qx::process::spawn(stub.toStdString(), {noteFile.toStdString()}, options);
            // Waits for the child, so the note file is complete before the test opens it.
            if (r.pid > 0) exitStatus = qx::process::waitExit(r.pid);
            return r;
        };
        return s;
    }
    // Opens the settings anew and reads what was really stored, not what the dialog remembers.
    // Callers pass -1 as the default, so a key that was never written cannot pass for 0.
    static int SettingOf(const char* key, int dflt) {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, ProfileCompany(), ProfileProduct());
        return s.value(QStringLiteral("Settings/") + QLatin1String(key), dflt).toInt();
    }

    QTemporaryDir stubDir;
    QString stub, noteFile;
    bool monitorRunning = false;
    std::vector<QString> asked;
    std::vector<std::pair<std::string, std::string>> starts;
    // Neither success nor a plain exit code, so the value 0 proves that the stub ran.
    int exitStatus = -2;
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
};

TEST_F(AppStatus, SwitchingOnStartsTheMonitorOnceInTheProgramFolder) {
    int zel = 0, showing = 0, exec = 0, ondo = 0;
    uint16_t interval = 30;
    // Mode 'w' stores the starting values, here switched off with an interval of 30.
    ProfileConnectOptions('w', zel, showing, interval, exec, ondo);
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ScopedAppStatusServices scopedServices(services());
    CSetAppStatus proc;
    FakeDialog d(proc);
    proc.start(d);
    EXPECT_FALSE(d.checked(CSetAppStatus::kStartOnConnect));
    d.toggle(CSetAppStatus::kStartOnConnect);
    d.click(IDOK);
    ASSERT_TRUE(d.ended());
    EXPECT_EQ(d.result(), IDOK);
    EXPECT_EQ(SettingOf("WhenConnectExec", -1), 1);
    // OK stores an interval of 60 whatever was there before: 30 becomes 60 here, and 5 does in the
    // test that switches off.
    EXPECT_EQ(SettingOf("ShowDataIntvl", -1), 60);
    EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("SorelTsr_Module")});
    ASSERT_EQ(starts.size(), 1u);
    const std::string folder = QFile::encodeName(GetExeFolder()).toStdString();
    EXPECT_EQ(starts[0].first, folder + "/SorelTsr");
    // The path must be absolute, since a relative one would depend on the folder the child is
    // started in.
    EXPECT_EQ(starts[0].first.front(), '/');
    EXPECT_EQ(starts[0].second, folder);
    EXPECT_EQ(exitStatus, 0);
    QFile note(noteFile);
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLocal8Bit(note.readAll()).trimmed(), QDir(GetExeFolder()).canonicalPath());
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    // Only the child gets the new folder. Changing it in our own process would shift every
    // relative path used afterwards.
    EXPECT_STREQ(before, after);  // our own folder stays

    // Again while the monitor runs: no second copy.
    monitorRunning = true;
    CSetAppStatus again;
    FakeDialog d2(again);
    again.start(d2);
    // The new dialog reads the setting the first one stored, so the box is already checked and a
    // plain OK saves 1 again.
    EXPECT_TRUE(d2.checked(CSetAppStatus::kStartOnConnect));
    d2.click(IDOK);
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_EQ(SettingOf("WhenConnectExec", -1), 1);
}

TEST(AppStatusKey, TheMonitorsKeyIsTheProfileOfThisEdition) {
    // The key exists as one finished text and also as its pieces, the company and product names.
    // Changing one of them without the other would make the program and the monitor use different
    // settings, and this comparison would fail.
    EXPECT_EQ(LoadResString(CSetAppStatus::kSettingsKeyText),
              QStringLiteral("Software\\") + LoadResString(2618) + u'\\' + LoadResString(57344) +
                  QStringLiteral("\\Settings"));
    EXPECT_EQ(LoadResString(CSetAppStatus::kMonitorClassText), QStringLiteral("SorelTsr_Module"));
}

TEST_F(AppStatus, SwitchingOffWritesZeroAndStartsNothing) {
    int zel = 0, showing = 0, exec = 1, ondo = 0;
    uint16_t interval = 5;
    ProfileConnectOptions('w', zel, showing, interval, exec, ondo);
    ScopedAppStatusServices scopedServices(services());
    CSetAppStatus proc;
    FakeDialog d(proc);
    proc.start(d);
    EXPECT_TRUE(d.checked(CSetAppStatus::kStartOnConnect));
    d.toggle(CSetAppStatus::kStartOnConnect);
    d.click(IDOK);
    EXPECT_EQ(SettingOf("WhenConnectExec", -1), 0);
    EXPECT_EQ(SettingOf("ShowDataIntvl", -1), 60);
    EXPECT_TRUE(starts.empty());
    // When the option is off, the dialog does not even ask whether the monitor is running.
    EXPECT_TRUE(asked.empty());
}

TEST_F(AppStatus, CancelWritesNothing) {
    int zel = 0, showing = 0, exec = 1, ondo = 0;
    uint16_t interval = 5;
    ProfileConnectOptions('w', zel, showing, interval, exec, ondo);
    ScopedAppStatusServices scopedServices(services());
    CSetAppStatus proc;
    FakeDialog d(proc);
    proc.start(d);
    d.toggle(CSetAppStatus::kStartOnConnect);
    d.click(IDCANCEL);
    EXPECT_EQ(SettingOf("WhenConnectExec", -1), 1);
    // The 5 is still there, so the fixed interval of 60 is written by OK and not already on
    // opening the dialog.
    EXPECT_EQ(SettingOf("ShowDataIntvl", -1), 5);
    EXPECT_TRUE(starts.empty());
}

// ---------------------------------------------------------------- graph start error

TEST(GraphErrMsg, TheLinkOpensTheDownloadPageAndTheDialogStaysOpen) {
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    CGraphErrMsg proc;
    FakeDialog d(proc);
    proc.start(d);
    const QString page = CGraphErrMsg::DownloadPage();
    // An assertion, because the rest of the test compares against this address and would mean
    // nothing with an empty one.
    ASSERT_TRUE(page.startsWith(QStringLiteral("https://"))) << page.toStdString();
    EXPECT_EQ(d.text(CGraphErrMsg::kLink), page);
    host.answerOpen(true);
    d.click(CGraphErrMsg::kLink);
    host.answerOpen(false);  // nothing could show it: still open, nothing said
    // The second way to the same page, sent as a plain notification of another control. The
    // desktop reports failure this time, yet the dialog shows no box.
    proc.notify(d, CGraphErrMsg::kOpenPage, qx::ui::Notify::Clicked);
    ASSERT_EQ(host.opens().size(), 2u);
    EXPECT_EQ(host.opens()[0].kind, qx::ui::ScriptedHost::OpenKind::Url);
    EXPECT_EQ(host.opens()[0].target, page);
    EXPECT_EQ(host.opens()[1].target, page);
    EXPECT_FALSE(d.ended());
    EXPECT_TRUE(host.messageBoxes().empty());
    d.click(IDOK);
    EXPECT_EQ(d.result(), IDOK);
}

TEST(GraphErrMsg, OnlyWebAddressesAreHandedToTheDesktop) {
    // The scheme is compared without regard to case, and a path or query may follow the host.
    for (const char* ok : {"https://www.corvane.example/graph/", "http://example.com", "HTTPS://Example.com/a?b=c"})
        EXPECT_TRUE(CGraphErrMsg::IsWebAddress(QString::fromLatin1(ok))) << ok;
    for (const char* bad : {"", "file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "ftp://example.com/",
                            "https://", "mailto:a@example.com", "www.example.com"})
        EXPECT_FALSE(CGraphErrMsg::IsWebAddress(QString::fromLatin1(bad))) << bad;
}

}  // namespace
