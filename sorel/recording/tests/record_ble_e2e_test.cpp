// Record start, stop and receive, and the warning page's send and receive, over
// Bluetooth LE against the in-process simulator through the real library and
// the operation runner, on virtual time: checked on the simulator's state and
// on the main view's record.
#include <gtest/gtest.h>

#include "platform/bytes/bytes.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/textconv.h"
#include "sorel/recording/record_start_page.h"
#include "sorel/recording/warning_page.h"
#include "sorel/shell/confirm_dialogs.h"
#include "record_windows_fake.h"
#include "test_support.h"

using namespace sorel::recording;
using namespace sorel::recording::testing;
using qx::ui::FakeDialog;

namespace {

constexpr uint32_t kVelkis = sorel::testing::bleSerial(30, 0x0888);  // Omvik Velkis
constexpr uint32_t kVelkan = sorel::testing::bleSerial(29, 0x0999);  // Omvik Velkan

// Two simulated loggers are searched for and opened through the library, and each gets an entry in
// the global device list: index 0 is kVelkis, index 1 kVelkan. A test queues the answers to coming
// windows on the host, calls a page method, then compares the simulator's model with the list
// entry.
class BleRecord : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint32_t s : {kVelkis, kVelkan}) {
            rig.add(s);
            rig.registerLogger(s, 2);
        }
        ASSERT_TRUE(rig.search());
        for (uint32_t s : {kVelkis, kVelkan}) ASSERT_EQ(QxVelkBleCom_Open(s, 0), 0);
        // Held until SetUp returns, so both page starts below also run under this lock.
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        for (uint32_t s : {kVelkis, kVelkan}) {
            DeviceEntry e = MakeEntry(s, "old", 600);
            e.isBle = 1;
            e.warnFlags[0] = e.warnFlags[1] = e.warnFlags[2] = 1;
            g_deviceList.push_back(e);
        }
        main.view.items = 2;
        // Only kVelkis is selected by default; a test that wants both loggers sets the selection
        // again.
        main.view.selection = {true, false};
        main.view.bluetoothChecked = true;
        // Written for each test, so the 1 that one test stores does not carry over to the next.
        ProfileWriteInt("Settings", "ConfirmSetWarn", 0);
        rec.Attach(&recDialog, &windows);
        recDialog.setComboItems(page1::kInterval, Items(15));
        recDialog.setComboItems(page1::kVfcInterval, Items(14));
        recDialog.declareRadioGroup(page1::kScheduled, 2);
        recDialog.declareRadioGroup(page1::kOneTime, 2);
        rec.start(recDialog);
        warn.Attach(&warnDialog, nullptr);
        warnDialog.setComboItems(warnpage::kCh1Judge, Items(9));
        warnDialog.setComboItems(warnpage::kCh2Judge, Items(9));
        warnDialog.declareRadioGroup(warnpage::kCh1SensorOn, 2);
        warnDialog.declareRadioGroup(warnpage::kCh2SensorOn, 2);
        warnDialog.declareRadioGroup(warnpage::kBatteryOn, 2);
        warn.start(warnDialog);
    }
    // The device list and the VFC mode are globals that outlive the fixture, so they are reset
    // here for whatever test follows.
    void TearDown() override {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        g_vfcMode = false;
    }
    qx::sim::LoggerModel& model(uint32_t s) { return *rig.at(s).model; }
    // Returns a copy made under the lock, so later checks need no lock; a bad index throws through
    // at().
    DeviceEntry Record(int i) {
        std::lock_guard lock(DeviceListMutex());
        return g_deviceList.at(size_t(i));
    }
    // Text ids of the message boxes in the order shown, gathered over the whole test. Modal
    // dialogs such as the start confirmation are not among them.
    std::vector<int> BoxIds() const {
        std::vector<int> ids;
        for (const auto& b : host.messageBoxes()) ids.push_back(b.request.textId);
        return ids;
    }

    // Order matters from here down: members are built top to bottom and destroyed in reverse. The
    // zone is set before the rest exists, scoped needs host, and each dialog refers to the page
    // declared just above it.
    ScopedTz tz{"Asia/Tokyo"};
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    sorel::testing::BleSimRig rig;
    sorel::testing::ScopedMainWindow main;
    FakeRecordWindows windows;
    CSettingsPage1 rec;
    FakeDialog recDialog{rec};
    CSettingsPageWarn warn;
    FakeDialog warnDialog{warn};
};

TEST_F(BleRecord, ImmediateStartWithNamesThroughTheRunner) {
    main.view.selection = {true, true};
    recDialog.setComboIndex(page1::kInterval, 5);  // 20 s
    recDialog.toggle(page1::kSetNames);
    recDialog.type(page1::kGroupName, QString::fromUtf8("冷蔵"));
    recDialog.type(page1::kDeviceName, QString::fromUtf8("冷蔵庫一号機"));
    recDialog.type(page1::kCh1Name, "T");
    recDialog.type(page1::kCh2Name, "H");
    // Answers are queued before the call because the windows open, and must be answered, inside
    // it.
    host.answerModal(sorel::shell::CConfirmRecStart::kDialog, qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    rec.RecordStartBle();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    EXPECT_EQ(BoxIds(), std::vector<int>{2186});
    for (uint32_t s : {kVelkis, kVelkan}) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(model(s).recording());
        const auto h = model(s).device().recordingHeader();
        EXPECT_EQ(qx::bytes::le16(&h[0]), 20);
        // Byte 40 is the start mode: 0 for this immediate start, 1 for the scheduled one in the
        // receive test.
        EXPECT_EQ(h[40], 0);
        EXPECT_EQ(model(s).names().devName, "冷蔵庫一号機");
        EXPECT_EQ(model(s).names().groupName, "冷蔵");
        const auto w = model(s).device().warnings();
        EXPECT_EQ(w[0] & 0x07, 0x07);          // outside VFC: the three bits 1
        EXPECT_EQ(qx::bytes::le32(&w[2]), 30u);  // judgement time at least 30 s
        EXPECT_EQ(model(s).device().warningClears(), 1);
    }
    EXPECT_EQ(Record(0).interval, 20);
    EXPECT_EQ(Record(1).interval, 20);
    // Still the 1 that SetUp stored.
    EXPECT_EQ(Record(0).warnFlags[0], 1);
    EXPECT_GT(windows.waits, 0);
}

TEST_F(BleRecord, ReceiveShowsHumidityForChannelTwoTypeZero) {
    auto& dev = model(kVelkis).device();
    auto h = dev.recordingHeader();
    qx::bytes::putLe16(&h[0], 120);
    h[40] = 1;
    // 1800000000 is 08:00 UTC on 15 January 2027, 17:00 in the fixture's Tokyo zone, so the date
    // shown is the 15th either way.
    qx::bytes::putLe32(&h[18], 1800000000u);
    dev.setRecordingHeader(h);
    dev.setHeaderChannelTypes(13, 0);
    model(kVelkis).setNames({"BLE受信", "G", "A", "B"});
    host.answerMessageBox(qx::ui::IDOK);
    rec.OnReceiveSettings();
    EXPECT_EQ(BoxIds(), std::vector<int>{2190});
    const DeviceEntry r = Record(0);
    // The logger reported 0 for channel 2, yet the record must say humidity (208), while the 13 of
    // channel 1 stays.
    EXPECT_EQ(r.chType[1], 208);
    EXPECT_EQ(r.chType[0], 13);
    EXPECT_EQ(r.interval, 120);
    EXPECT_EQ(r.startMode, 1);
    EXPECT_EQ(r.startTime, 1800000000);
    EXPECT_EQ(recDialog.radioIndex(page1::kScheduled), 0);
    EXPECT_EQ(windows.date, QDate(2027, 1, 15));
    EXPECT_EQ(recDialog.text(page1::kDeviceName), QString::fromUtf8("BLE受信"));
    EXPECT_EQ(recDialog.comboIndex(page1::kInterval), 8);
}

TEST_F(BleRecord, StopAnswersStopped) {
    main.view.selection = {true, true};
    model(kVelkis).setRecording(true);
    model(kVelkan).setRecording(true);
    // Answers are used in order: yes to the question 2187, then OK to the closing message 2189.
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    rec.RecordStopBle();
    EXPECT_EQ(BoxIds(), (std::vector<int>{2187, 2189}));
    EXPECT_FALSE(model(kVelkis).recording());
    EXPECT_FALSE(model(kVelkan).recording());
}

TEST_F(BleRecord, WarningSendAndReceive) {
    // Receive: the newer layout of 0x11, Ch.1 lower and Ch.2 upper.
    std::vector<uint8_t> w(18, 0);
    w[0] = 0x07;
    w[1] = 0x11;
    // Limits are stored as 1000 plus ten times the value: -5.0 becomes 950, 70 becomes 1700.
    qx::bytes::putLe16(&w[6], 1000 - 50);  // Ch.1 lower -5.0
    qx::bytes::putLe16(&w[16], 1000 + 700);  // Ch.2 upper 70 %
    model(kVelkis).device().setWarnings(w);
    {
        std::lock_guard lock(DeviceListMutex());
        // With channel 2 marked as humidity the stored 1700 reads back as 70, without a decimal.
        // The inner block drops the lock before OnReceive runs.
        g_deviceList[0].chType[1] = 208;
    }
    host.answerMessageBox(qx::ui::IDOK);
    warn.OnReceive();
    EXPECT_EQ(BoxIds(), std::vector<int>{2190});
    EXPECT_EQ(warn.lowerOn[0], 1);
    EXPECT_EQ(warn.upperOn[1], 1);
    EXPECT_EQ(warnDialog.text(warnpage::kCh1LowerEdit), "-5.0");
    EXPECT_EQ(warnDialog.text(warnpage::kCh2UpperEdit), "70");
    EXPECT_EQ(Record(0).upperLimit[1], 1700);
    EXPECT_EQ(Record(0).upperEnabled[1], 1);
    // Send: a logger in alarm asks first; a refusal sends nothing.
    model(kVelkis).device().setCurrent({0x0500, 0x0500, 0x04});
    warnDialog.type(warnpage::kCh2UpperEdit, "65");
    host.answerModal(sorel::shell::CConfirmSetWarnWarning::kDialog, qx::ui::IDCANCEL);
    warn.OnSend();
    // After the refusal all 18 bytes equal what the test stored, so not even the untouched limits
    // were rewritten.
    EXPECT_EQ(model(kVelkis).device().warnings(), w);
    host.answerModal(sorel::shell::CConfirmSetWarnWarning::kDialog, qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    // The 65 typed before the refusal is still in the edit box and goes out now as 1000 + 650.
    warn.OnSend();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    const auto sent = model(kVelkis).device().warnings();
    EXPECT_EQ(qx::bytes::le16(&sent[16]), 1650);
    // The lower limit was only received, not typed, and must survive the send unchanged.
    EXPECT_EQ(qx::bytes::le16(&sent[6]), 950);
    EXPECT_EQ(sent[1], 0x11);  // the sensor alarms as the page showed them
    // A channel with a limit set now shows its sensor alarm on, OFF not offered.
    EXPECT_EQ(warn.sensorOn[0], 1);
    EXPECT_EQ(warnDialog.radioIndex(warnpage::kCh1SensorOn), 0);
    EXPECT_FALSE(warnDialog.isEnabled(warnpage::kCh1SensorOff));
    EXPECT_EQ(Record(0).upperLimit[1], 1650);
    // 2190 closed the receive and 2054 the accepted send; the refused send added no box.
    EXPECT_EQ(BoxIds(), (std::vector<int>{2190, 2054}));
}

TEST_F(BleRecord, FailedLimitWriteIsShownAsACommError) {
    ProfileWriteInt("Settings", "ConfirmSetWarn", 1);
    // Makes the simulated kVelkis refuse a command, so the failure comes back through the real
    // library.
    ASSERT_TRUE(rig.at(kVelkis).device->faults().add("0x36/1:nak"));
    warnDialog.toggle(warnpage::kCh1Upper);
    warnDialog.type(warnpage::kCh1UpperEdit, "20");
    host.answerMessageBox(qx::ui::IDOK);
    warn.OnSend();
    // Stops the test if no box was shown, since the next line indexes the first one.
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_TRUE(host.messageBoxes()[0].request.text.contains("(1871)")) << host.messageBoxes()[0].request.text.toStdString();
    EXPECT_EQ(Record(0).upperEnabled[0], 0);  // the record keeps what it had
}

}  // namespace
