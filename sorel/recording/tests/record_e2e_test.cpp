// Record start, stop and receive, and the warning page's send and receive,
// against simulated loggers on both USB roads through the real library: each
// checked on the simulator's state and on the main view's record.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/app_state.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/testing/usb_listing.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/recording/record_start_page.h"
#include "sorel/recording/warning_page.h"
#include "sorel/shell/confirm_dialogs.h"
#include "record_windows_fake.h"
#include "test_support.h"

using namespace sorel::recording;
using namespace sorel::recording::testing;
using qx::sim::Transport;
using qx::ui::FakeDialog;

namespace {

constexpr uint32_t kOmvik29 = (29u << 17) | 0x0101;   // Omvik Velkan, USB-serial, VFC-capable
constexpr uint32_t kLiskar85 = (85u << 17) | 0x0202;  // Liskar Velkan, USB-serial
constexpr uint32_t kSorel9 = (9u << 17) | 0x0303;     // Sorel Velkan, vendor USB
constexpr uint32_t kOmvik31 = (31u << 17) | 0x0404;   // Omvik Velkor (external sensors), USB-serial

// Real time, except the pages' long waits (a second between stop and start,
// five seconds of a busy retry), which pass on the wall clock at once and by
// `stretch` times their length: the loggers then see time pass between them.
class SteppedTime : public qx::time::Clock, public qx::time::Sleeper {
public:
    int64_t wallMillis() override {
        std::lock_guard lock(m_);
        return real_.wallMillis() + offset_;
    }
    int64_t steadyNanos() override { return real_.steadyNanos(); }
    void sleepMs(int64_t ms) override {
        if (ms >= 1000) {
            std::lock_guard lock(m_);
            offset_ += ms * stretch;
            longWaits.push_back(ms);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    int64_t stretch = 1;
    std::vector<int64_t> longWaits;

private:
    struct Real : qx::time::Clock {
        int64_t wallMillis() override {
            using namespace std::chrono;
            return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        }
        int64_t steadyNanos() override {
            using namespace std::chrono;
            return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
        }
    } real_;
    std::mutex m_;
    int64_t offset_ = 0;
};

std::string Utf8(const char* ansiField, size_t n) {
    return WideToUtf8(AnsiToWideCString(std::string_view(ansiField, strnlen(ansiField, n))));
}

class RecordE2E : public ::testing::Test {
protected:
    void Start(const std::vector<qx::sim::testing::RigLogger>& loggers) {
        rig = std::make_unique<qx::sim::testing::UsbRig>(loggers);
        qx::time::setClock(&time);
        qx::time::setSleeper(&time);
        ASSERT_NO_FATAL_FAILURE(sorel::testing::ListConnectedLoggers(int(loggers.size())));
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        // In the order of the rig's loggers, as the main view would list them.
        for (const auto& l : loggers) {
            DeviceEntry e = MakeEntry(l.serial, "old", 600);
            e.warnFlags[0] = e.warnFlags[1] = e.warnFlags[2] = 1;
            g_deviceList.push_back(e);
        }
        main.view.items = int(loggers.size());
        main.view.selection.assign(loggers.size(), true);
        ProfileWriteInt("Settings", "ConfirmSetWarn", 0);
    }
    void TearDown() override {
        qx::time::setClock(nullptr);
        qx::time::setSleeper(nullptr);
        rig.reset();
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        g_vfcMode = false;
    }
    qx::sim::LoggerModel& model(uint32_t s) { return *rig->logger(s).model; }
    DeviceEntry Record(int i) {
        std::lock_guard lock(DeviceListMutex());
        return g_deviceList.at(size_t(i));
    }
    void OpenRecordPage() {
        rec.Attach(&recDialog, &windows);
        // The items of the form's combos.
        recDialog.setComboItems(page1::kInterval, Items(15));
        recDialog.setComboItems(page1::kVfcInterval, Items(14));
        recDialog.setComboItems(page1::kSensor1, Items(6));
        recDialog.setComboItems(page1::kSensor2, Items(6));
        recDialog.declareRadioGroup(page1::kScheduled, 2);
        recDialog.declareRadioGroup(page1::kOneTime, 2);
        rec.start(recDialog);
    }
    void OpenWarnPage() {
        warn.Attach(&warnDialog, nullptr);
        warnDialog.setComboItems(warnpage::kCh1Judge, Items(9));
        warnDialog.setComboItems(warnpage::kCh2Judge, Items(9));
        warnDialog.declareRadioGroup(warnpage::kCh1SensorOn, 2);
        warnDialog.declareRadioGroup(warnpage::kCh2SensorOn, 2);
        warnDialog.declareRadioGroup(warnpage::kBatteryOn, 2);
        warn.start(warnDialog);
    }
    std::vector<int> BoxIds() const {
        std::vector<int> ids;
        for (const auto& b : host.messageBoxes()) ids.push_back(b.request.textId);
        return ids;
    }
    std::vector<QString> BoxTexts() const {
        std::vector<QString> t;
        for (const auto& b : host.messageBoxes()) t.push_back(b.request.text);
        return t;
    }
    std::vector<int> Modals() const {
        std::vector<int> ids;
        for (const auto& m : host.modals()) ids.push_back(m.dialogId);
        return ids;
    }

    ScopedTz tz{"Asia/Tokyo"};
    std::unique_ptr<qx::sim::testing::UsbRig> rig;
    SteppedTime time;
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    sorel::testing::ScopedMainWindow main;
    FakeRecordWindows windows;
    CSettingsPage1 rec;
    FakeDialog recDialog{rec};
    CSettingsPageWarn warn;
    FakeDialog warnDialog{warn};
};

TEST_F(RecordE2E, ImmediateStartWithNamesAndVfcOnBothRoads) {
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}, {kSorel9, 0x0901, Transport::VendorUsb, "b", {}}});
    auto& dev29 = model(kOmvik29).device();
    dev29.setWarnings({0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // A logger that is not recording refuses the stop before the start (-11): no failure.
    ASSERT_TRUE(rig->faults(kOmvik29).add("0x32:refused"));
    ASSERT_TRUE(rig->faults(kSorel9).add("0x32:refused"));
    OpenRecordPage();
    ASSERT_TRUE(recDialog.isShown(page1::kVfcMode));  // record 0 is a model 29
    recDialog.toggle(page1::kVfcMode);
    recDialog.setComboIndex(page1::kVfcInterval, 3);  // 10 s
    recDialog.toggle(page1::kSetNames);
    recDialog.type(page1::kGroupName, QString::fromUtf8("棚B"));
    recDialog.type(page1::kDeviceName, QString::fromUtf8("第二倉庫"));
    recDialog.type(page1::kCh1Name, QString::fromUtf8("上段"));
    recDialog.type(page1::kCh2Name, QString::fromUtf8("下段"));
    host.answerModal(sorel::shell::CConfirmRecStart::kDialog, qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    const int64_t before = qx::time::clock().wallSeconds();
    rec.RecordStartUsb();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    EXPECT_EQ(BoxIds(), std::vector<int>{2186}) << (BoxTexts().empty() ? "" : BoxTexts()[0].toStdString());
    EXPECT_EQ(Modals(), std::vector<int>{209});
    EXPECT_TRUE(windows.mainViewEnabled);

    // USB-serial: the header that started it, the names, and the VFC limits.
    EXPECT_TRUE(model(kOmvik29).recording());
    const auto h = dev29.recordingHeader();
    EXPECT_EQ(qx::bytes::le16(&h[0]), 10);
    EXPECT_EQ(h[3], 255);  // the display setting is left alone
    EXPECT_EQ(h[40], 0);   // immediate
    EXPECT_EQ(h[41], 0);   // endless
    EXPECT_GE(int64_t(qx::bytes::le32(&h[18])), before);
    EXPECT_EQ(model(kOmvik29).names().devName, "第二倉庫");
    EXPECT_EQ(model(kOmvik29).names().groupName, "棚B");
    EXPECT_EQ(model(kOmvik29).names().chanName1, "上段");
    const auto w = dev29.warnings();
    EXPECT_EQ(w[0] & 0x07, 0);                 // the three VFC bits 0
    EXPECT_EQ(w[1], 0x03);                     // the alarm switches as they were
    EXPECT_EQ(qx::bytes::le32(&w[2]), 0u);     // judgement times 0
    EXPECT_EQ(qx::bytes::le32(&w[10]), 0u);
    EXPECT_EQ(dev29.warningClears(), 1);
    // Vendor USB: the table that started it and the names (the 26-byte rule is not this logger's).
    EXPECT_TRUE(model(kSorel9).recording());
    EXPECT_EQ(qx::bytes::le16(&model(kSorel9).device().table()[0]), 10);
    EXPECT_EQ(model(kSorel9).names().devName, "第二倉庫");

    // The records follow what was read back.
    const DeviceEntry r0 = Record(0), r1 = Record(1);
    EXPECT_EQ(r0.interval, 10);
    EXPECT_EQ(r0.startMode, 0);
    EXPECT_EQ(r0.warnFlags[0] + r0.warnFlags[1] + r0.warnFlags[2], 0);
    EXPECT_EQ(Utf8(r0.deviceName, sizeof r0.deviceName), "第二倉庫");
    EXPECT_EQ(r1.interval, 10);
    EXPECT_EQ(main.view.redrawn, std::vector<int>{0});
    EXPECT_EQ(time.longWaits, (std::vector<int64_t>{1000, 1000}));
}

TEST_F(RecordE2E, ScheduledStartOutsideVfcKeepsJudgementTimes) {
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}, {kSorel9, 0x0901, Transport::VendorUsb, "b", {}}});
    auto& dev = model(kOmvik29).device();
    // Judgement time 0 on Ch.1 becomes 30, 120 on Ch.2 stays.
    std::vector<uint8_t> w(18, 0);
    qx::bytes::putLe32(&w[10], 120);
    dev.setWarnings(w);
    OpenRecordPage();
    recDialog.chooseRadio(page1::kScheduled, 0, page1::kScheduled);
    recDialog.chooseRadio(page1::kOneTime, 0, page1::kOneTime);
    const int64_t start = (qx::time::clock().wallSeconds() / 60 + 30) * 60;
    windows.SetPickers(start, false);
    host.answerModal(sorel::shell::CConfirmRecStart::kDialog, qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    rec.RecordStartUsb();
    EXPECT_EQ(BoxIds(), std::vector<int>{2188});
    const auto h = dev.recordingHeader();
    EXPECT_EQ(h[40], 1);     // scheduled
    EXPECT_EQ(h[41], 0x80);  // one-time
    EXPECT_EQ(int64_t(qx::bytes::le32(&h[18])), start);
    const uint32_t delay = qx::bytes::le32(&h[22]);
    EXPECT_GT(delay, 1500u);
    EXPECT_LE(delay, 1800u);
    const auto after = dev.warnings();
    EXPECT_EQ(after[0] & 0x07, 0x07);  // VFC bits 1
    EXPECT_EQ(qx::bytes::le32(&after[2]), 30u);
    EXPECT_EQ(qx::bytes::le32(&after[10]), 120u);
    EXPECT_EQ(Record(0).startMode, 1);
    EXPECT_EQ(Record(0).startTime, start);
    EXPECT_EQ(Record(0).warnFlags[0], 1);
    EXPECT_EQ(model(kSorel9).device().table()[42], 1);
}

TEST_F(RecordE2E, StartTimePassingDuringTheRunFailsTheLaterLogger) {
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}, {kLiskar85, 0x5501, Transport::UsbSerial, "b", {}}});
    time.stretch = 10;  // the second between stop and start passes as ten
    OpenRecordPage();
    recDialog.chooseRadio(page1::kScheduled, 0, page1::kScheduled);
    const int64_t start = qx::time::clock().wallSeconds() + 15;
    windows.SetPickers(start, false);
    host.answerModal(sorel::shell::CConfirmRecStart::kDialog, qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    rec.RecordStartUsb();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    // The first logger was reserved; the second one's start had passed when its turn came.
    EXPECT_TRUE(model(kOmvik29).recording());
    EXPECT_FALSE(model(kLiskar85).recording());
    ASSERT_EQ(host.messageBoxes().size(), 2u);
    EXPECT_TRUE(BoxTexts()[0].startsWith(QString::asprintf("Serial No. %08X\n", kLiskar85)));
    EXPECT_TRUE(BoxTexts()[0].endsWith(LoadResString(2184)));
    EXPECT_TRUE(BoxTexts()[1].contains(QString::asprintf("%08X", kLiskar85)));
    EXPECT_TRUE(BoxTexts()[1].contains("-1"));
    EXPECT_EQ(Record(0).startTime, start);
    EXPECT_EQ(Record(1).interval, 600);  // unchanged
}

TEST_F(RecordE2E, AlarmQuestionRefusedEndsBeforeAnyLogger) {
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}});
    model(kOmvik29).device().setCurrent({0x0500, 0x0500, 0x02});
    OpenRecordPage();
    host.answerModal(sorel::shell::CConfirmRecStart::kDialog, qx::ui::IDOK);
    host.answerModal(sorel::shell::CConfirmRecWarning::kDialog, qx::ui::IDCANCEL);
    rec.RecordStartUsb();
    EXPECT_EQ(Modals(), (std::vector<int>{209, 320}));
    EXPECT_EQ(BoxIds(), std::vector<int>{});
    EXPECT_FALSE(model(kOmvik29).recording());
    EXPECT_EQ(model(kOmvik29).device().warningClears(), 0);
    EXPECT_TRUE(main.view.redrawn.empty());
    EXPECT_TRUE(windows.mainViewEnabled);
}

TEST_F(RecordE2E, StopRefusalsByModel) {
    // -11 from a model 29 is no failure; from a model 85 it is.
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}, {kLiskar85, 0x5501, Transport::UsbSerial, "b", {}},
           {kSorel9, 0x0901, Transport::VendorUsb, "c", {}}});
    model(kSorel9).setRecording(true);
    ASSERT_TRUE(rig->faults(kOmvik29).add("0x32:refused"));
    ASSERT_TRUE(rig->faults(kLiskar85).add("0x32:refused"));
    OpenRecordPage();
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    rec.RecordStopUsb();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    ASSERT_EQ(host.messageBoxes().size(), 2u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2187);
    const QString report = BoxTexts()[1];
    EXPECT_TRUE(report.contains(QString::asprintf("%08X", kLiskar85))) << report.toStdString();
    EXPECT_FALSE(report.contains(QString::asprintf("%08X", kOmvik29))) << report.toStdString();
    EXPECT_FALSE(model(kSorel9).recording());
}

TEST_F(RecordE2E, StopAllAnswersStopped) {
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}, {kSorel9, 0x0901, Transport::VendorUsb, "c", {}}});
    model(kOmvik29).setRecording(true);
    model(kSorel9).setRecording(true);
    OpenRecordPage();
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    rec.RecordStopUsb();
    EXPECT_EQ(BoxIds(), (std::vector<int>{2187, 2189}));
    EXPECT_FALSE(model(kOmvik29).recording());
    EXPECT_FALSE(model(kSorel9).recording());
}

TEST_F(RecordE2E, ReceiveOfAButtonStartedVfcLogger) {
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}});
    auto& dev = model(kOmvik29).device();
    auto h = dev.recordingHeader();
    qx::bytes::putLe16(&h[0], 300);
    h[40] = 2;     // started with the logger's own button
    h[41] = 0x80;  // one-time
    dev.setRecordingHeader(h);
    dev.setWarnings(std::vector<uint8_t>(18, 0));  // VFC bits 0
    model(kOmvik29).setNames({"受信機", "G1", "A", "B"});
    OpenRecordPage();
    host.answerMessageBox(qx::ui::IDOK);
    rec.ReceiveSettingsUsb();
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], LoadResString(2190) + "\n\n" + LoadResString(2195));
    EXPECT_EQ(recDialog.radioIndex(page1::kScheduled), -1);  // neither start radio
    EXPECT_EQ(recDialog.radioIndex(page1::kOneTime), 0);
    EXPECT_EQ(recDialog.text(page1::kDeviceName), QString::fromUtf8("受信機"));
    EXPECT_TRUE(g_vfcMode);
    EXPECT_TRUE(recDialog.isShown(page1::kVfcInterval));
    EXPECT_FALSE(recDialog.isShown(page1::kInterval));
    EXPECT_EQ(recDialog.comboIndex(page1::kVfcInterval), 9);  // 300 s
    const DeviceEntry r = Record(0);
    EXPECT_EQ(r.interval, 300);
    EXPECT_EQ(r.startMode, 2);
    EXPECT_EQ(r.warnFlags[0] + r.warnFlags[1] + r.warnFlags[2], 0);
}

TEST_F(RecordE2E, ReceiveNeedsExactlyOneLogger) {
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}, {kSorel9, 0x0901, Transport::VendorUsb, "c", {}}});
    OpenRecordPage();
    host.answerMessageBox(qx::ui::IDOK);
    rec.ReceiveSettingsUsb();
    EXPECT_EQ(BoxIds(), std::vector<int>{2183});
}

// ---- the warning page ----

TEST_F(RecordE2E, FlagByte0x11InBothLayouts) {
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}, {kSorel9, 0x0901, Transport::VendorUsb, "c", {}}});
    std::vector<uint8_t> w(18, 0);
    w[1] = 0x11;
    model(kOmvik29).device().setWarnings(w);
    uint8_t block[2] = {0x11, 0};
    model(kSorel9).writeMemory(0x0380, block, 1);
    OpenWarnPage();
    // Newer layout: Ch.1 lower and Ch.2 upper.
    main.view.selection = {true, false};
    host.answerMessageBox(qx::ui::IDOK);
    warn.ReceiveWarnUsb();
    EXPECT_EQ(warn.lowerOn[0], 1);
    EXPECT_EQ(warn.upperOn[1], 1);
    EXPECT_EQ(warn.sensorOn[0], 0);
    EXPECT_EQ(Record(0).lowerEnabled[0], 1);
    EXPECT_EQ(Record(0).upperEnabled[1], 1);
    // Older layout: Ch.1 lower and the Ch.1 sensor alarm.
    main.view.selection = {false, true};
    host.answerMessageBox(qx::ui::IDOK);
    warn.ReceiveWarnUsb();
    EXPECT_EQ(warn.lowerOn[0], 1);
    EXPECT_EQ(warn.upperOn[1], 0);
    EXPECT_EQ(warn.sensorOn[0], 1);
    EXPECT_EQ(BoxIds(), (std::vector<int>{2190, 2190}));
}

TEST_F(RecordE2E, WarningSendAsksOnAlarmAndRefusalSendsNothing) {
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}});
    auto& dev = model(kOmvik29).device();
    const std::vector<uint8_t> before(18, 0x44);
    dev.setWarnings(before);
    dev.setCurrent({0x0500, 0x0500, 0x01});
    OpenWarnPage();
    warnDialog.toggle(warnpage::kCh1Upper);
    warnDialog.type(warnpage::kCh1UpperEdit, "30");
    host.answerModal(sorel::shell::CConfirmSetWarnWarning::kDialog, qx::ui::IDCANCEL);
    warn.SendWarnUsb();
    EXPECT_EQ(Modals(), std::vector<int>{321});
    EXPECT_EQ(dev.warnings(), before);
    EXPECT_TRUE(host.messageBoxes().empty());
}

TEST_F(RecordE2E, WarningSendLowBatteryAsksAtLevelTwoOnly) {
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}});
    auto& dev = model(kOmvik29).device();
    std::vector<uint8_t> w(18, 0);
    w[0] = 0x20 | 0x07;  // the logger's battery alarm on, VFC bits 1
    dev.setWarnings(w);
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList[0].batteryAlarm = 1;
    }
    OpenWarnPage();
    // The main view shows the battery group for a logger that has the alarm.
    warn.batterySupported = 1;
    warn.ShowBatteryAlarm(true);
    warnDialog.chooseRadio(warnpage::kBatteryOn, 1, warnpage::kBatteryOff);  // OFF on the page
    // Refused: nothing is sent and the record keeps its battery alarm (the
    // question reads the logger's state into a value of its own).
    dev.setBattery({30, 2});
    host.answerModal(sorel::shell::CConfirmSetWarnWarning::kDialog, qx::ui::IDCANCEL);
    warn.SendWarnUsb();
    EXPECT_EQ(dev.warnings(), w);
    EXPECT_EQ(Record(0).batteryAlarm, 1u);
    EXPECT_EQ(Record(0).batteryLevel, 2);
    for (int level : {2, 3}) {
        SCOPED_TRACE(level);
        dev.setBattery({30, uint8_t(level)});
        const size_t modals = host.modals().size();
        if (level == 2) host.answerModal(sorel::shell::CConfirmSetWarnWarning::kDialog, qx::ui::IDOK);
        host.answerMessageBox(qx::ui::IDOK);
        warn.SendWarnUsb();
        EXPECT_EQ(host.modals().size(), modals + (level == 2 ? 1 : 0));
        EXPECT_EQ(host.messageBoxes().back().request.textId, 2054);
        EXPECT_EQ(dev.warnings()[0] & 0x20, 0);  // sent OFF
        EXPECT_EQ(Record(0).batteryAlarm, 0u);
        // The logger's alarm is on again for the next round.
        auto again = dev.warnings();
        again[0] |= 0x20;
        dev.setWarnings(again);
    }
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
}

TEST_F(RecordE2E, WarningSendVfcAndEmptyLimits) {
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}, {kOmvik31, 0x1F01, Transport::UsbSerial, "b", {}}});
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList[0].warnFlags[0] = g_deviceList[0].warnFlags[1] = g_deviceList[0].warnFlags[2] = 0;
    }
    ProfileWriteInt("Settings", "ConfirmSetWarn", 1);  // no questions
    OpenWarnPage();
    // Model 29 in VFC mode: judgement times 0, the VFC bits stay 0, VFC on.
    main.view.selection = {true, false};
    warnDialog.setComboIndex(warnpage::kCh1Judge, 3);
    warnDialog.toggle(warnpage::kCh2Upper);
    warnDialog.type(warnpage::kCh2UpperEdit, "8.5");
    host.answerMessageBox(qx::ui::IDOK);
    warn.SendWarnUsb();
    auto w = model(kOmvik29).device().warnings();
    EXPECT_EQ(w[0] & 0x07, 0);
    EXPECT_EQ(w[1], 0x10 | 0x20);  // Ch.2 upper, and its sensor alarm forced on
    EXPECT_EQ(qx::bytes::le32(&w[2]), 0u);
    EXPECT_EQ(qx::bytes::le16(&w[16]), 1085);
    EXPECT_EQ(qx::bytes::le16(&w[8]), 0);  // an empty Ch.1 upper is 0 here
    EXPECT_TRUE(g_vfcMode);
    EXPECT_EQ(warn.sensorOn[1], 1);
    EXPECT_FALSE(warnDialog.isEnabled(warnpage::kCh2SensorOff));
    EXPECT_EQ(Record(0).upperLimit[1], 1085);
    // An external-sensor logger: an empty limit is 0xEEEE.
    main.view.selection = {false, true};
    warnDialog.toggle(warnpage::kCh2Upper);
    warnDialog.setText(warnpage::kCh2UpperEdit, "");
    host.answerMessageBox(qx::ui::IDOK);
    warn.SendWarnUsb();
    w = model(kOmvik31).device().warnings();
    EXPECT_EQ(qx::bytes::le16(&w[8]), 0xEEEE);
    EXPECT_EQ(qx::bytes::le16(&w[16]), 0xEEEE);
    EXPECT_EQ(w[0] & 0x07, 0x07);
    EXPECT_EQ(BoxIds(), (std::vector<int>{2054, 2054}));
}

TEST_F(RecordE2E, OlderModelSendAndBatteryAlarm) {
    const uint32_t galvo = (26u << 17) | 0x0505;
    Start({{galvo, 0x1A01, Transport::VendorUsb, "g", {}}});
    OpenWarnPage();
    warn.batterySupported = 1;
    warn.ShowBatteryAlarm(true);
    warnDialog.toggle(warnpage::kCh1Lower);
    warnDialog.type(warnpage::kCh1LowerEdit, "-5");
    warnDialog.setComboIndex(warnpage::kCh1Judge, 1);  // 60 s
    warnDialog.chooseRadio(warnpage::kBatteryOn, 0, warnpage::kBatteryOn);
    host.answerMessageBox(qx::ui::IDOK);
    warn.SendWarnUsb();
    EXPECT_EQ(BoxIds(), std::vector<int>{2054});
    const auto m = model(galvo).readMemory(0x0380, 28);
    EXPECT_EQ(m[0], 0x01 | 0x10);                 // Ch.1 lower, Ch.1 sensor (older layout)
    EXPECT_EQ(qx::bytes::le16(&m[4]), 950);       // -5.0
    EXPECT_EQ(qx::bytes::le16(&m[6]), 60);
    EXPECT_EQ(qx::bytes::le16(&m[26]), 1);        // battery alarm on
    EXPECT_EQ(Record(0).lowerLimit[0], 950);
    EXPECT_EQ(Record(0).batteryAlarm, 1u);
}

// The same road against velk-sim in a process of its own: start, read back, stop.
TEST_F(RecordE2E, VelkSimChildStartReceiveStop) {
    qx::sim::testing::VelkSimChild child(VELK_SIM_PATH);
    ASSERT_TRUE(child.start({"--serial", "0x003A0101", "--device-code", "0x1D01", "--serial", "0x00120303",
                             "--device-code", "0x0901"}));
    qx::time::setClock(&time);
    qx::time::setSleeper(&time);
    std::vector<uint32_t> serials;
    ASSERT_NO_FATAL_FAILURE(sorel::testing::ListConnectedLoggers(2, &serials));
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        for (uint32_t serial : serials) g_deviceList.push_back(MakeEntry(serial, "old", 600));
    }
    main.view.items = 2;
    main.view.selection = {true, true};
    OpenRecordPage();
    recDialog.setComboIndex(page1::kInterval, 6);  // 30 s
    host.answerModal(sorel::shell::CConfirmRecStart::kDialog, qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    rec.RecordStartUsb();
    EXPECT_EQ(BoxIds(), std::vector<int>{2186});
    EXPECT_EQ(Record(0).interval, 30);
    EXPECT_EQ(Record(1).interval, 30);
    // What the logger now holds, read over the wire.
    uint16_t interval = 0, count = 0;
    int64_t start = 0;
    uint8_t t1 = 0, t2 = 0, mode = 0, method = 9, display = 0, s1 = 0, s2 = 0, state = 0;
    uint32_t value = 0;
    ASSERT_EQ(UsbRetry_GetRecTbl_Omvik(0x003A0101, &interval, &start, &t1, &t2, &mode, &method, &value, &display, &s1,
                                       &s2, &count, &state, 2),
              0);
    EXPECT_EQ(interval, 30);
    EXPECT_EQ(method, 0);
    main.view.selection = {true, false};
    host.answerMessageBox(qx::ui::IDOK);
    rec.ReceiveSettingsUsb();
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2190);
    EXPECT_EQ(recDialog.comboIndex(page1::kInterval), 6);
    main.view.selection = {true, true};
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    rec.RecordStopUsb();
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2189);
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    EXPECT_EQ(child.stop(), 0);
}

}  // namespace

// After a receive the page shows the logger's settings; when the names
// dialog or a factory restore rewrites that logger's record, the page shows
// the record as it now is, and a start with "設定する" sends the new names,
// not the old ones. Another logger's record leaves the page alone.
TEST_F(RecordE2E, APageThatShowsALoggerFollowsItsRewrittenRecord) {
    Start({{kOmvik29, 0x1D01, Transport::UsbSerial, "a", {}}});
    auto& dev = model(kOmvik29).device();
    auto h = dev.recordingHeader();
    qx::bytes::putLe16(&h[0], 300);
    h[40] = 1;     // a scheduled start
    h[41] = 0x80;  // one-time
    dev.setRecordingHeader(h);
    model(kOmvik29).setNames({"旧名称", "旧G", "旧1", "旧2"});
    host.answerMessageBox(qx::ui::IDOK);  // 2190
    OpenRecordPage();
    rec.ReceiveSettingsUsb();
    ASSERT_EQ(recDialog.text(page1::kDeviceName), QString::fromUtf8("旧名称"));
    ASSERT_EQ(recDialog.comboIndex(page1::kInterval), 9);  // 300 s
    ASSERT_EQ(recDialog.radioIndex(page1::kOneTime), 0);
    ASSERT_EQ(recDialog.radioIndex(page1::kScheduled), 0);
    EXPECT_EQ(rec.ShownSerial(), kOmvik29);

    // Another logger's new record: nothing changes.
    DeviceEntry other = MakeEntry(kLiskar85, "other", 60);
    rec.ShowChangedRecord(other);
    EXPECT_EQ(recDialog.text(page1::kDeviceName), QString::fromUtf8("旧名称"));

    // The record as the names dialog and the restore leave it.
    DeviceEntry now = Record(0);
    CopyNameField(now.deviceName, sizeof now.deviceName, QString::fromUtf8("新名称"), 26);
    CopyNameField(now.groupName, sizeof now.groupName, QString::fromUtf8("新G"), 16);
    CopyNameField(now.ch1Name, sizeof now.ch1Name, QString::fromUtf8("新1"), 16);
    CopyNameField(now.ch2Name, sizeof now.ch2Name, QString::fromUtf8("新2"), 16);
    now.interval = 60;
    now.recordMode = 0;  // endless
    now.startMode = 0;   // immediate
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList[0] = now;
    }
    rec.ShowChangedRecord(now);
    EXPECT_EQ(recDialog.text(page1::kDeviceName), QString::fromUtf8("新名称"));
    EXPECT_EQ(recDialog.text(page1::kGroupName), QString::fromUtf8("新G"));
    EXPECT_EQ(recDialog.text(page1::kCh1Name), QString::fromUtf8("新1"));
    EXPECT_EQ(recDialog.text(page1::kCh2Name), QString::fromUtf8("新2"));
    EXPECT_EQ(recDialog.comboIndex(page1::kInterval), 7);  // 60 s
    EXPECT_EQ(recDialog.radioIndex(page1::kOneTime), 1);   // endless
    EXPECT_EQ(recDialog.radioIndex(page1::kScheduled), 1); // immediate
    EXPECT_EQ(host.messageBoxes().size(), 1u) << "no receive message for a record the program wrote";

    // A start with the names ticked: the logger gets the names it now has.
    recDialog.toggle(page1::kSetNames);
    host.answerModal(sorel::shell::CConfirmRecStart::kDialog, qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    rec.RecordStartUsb();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    EXPECT_EQ(BoxIds().back(), 2186);
    EXPECT_TRUE(model(kOmvik29).recording());
    EXPECT_EQ(model(kOmvik29).names(), (qx::sim::Names{"新名称", "新G", "新1", "新2"}));
    EXPECT_EQ(qx::bytes::le16(&model(kOmvik29).device().recordingHeader()[0]), 60);
}
