// The adjustment dialog against simulated loggers: an Omvik logger on
// USB-serial, a Pimra logger on vendor USB and a Liskar logger on Bluetooth LE,
// through the real libraries. The logger keeps what was sent; the log grows
// only when the logger took both the correction and its history.
#include "sorel/diagnostics/adjust/calibrate_dlg.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "blecom/QxVelkBleCom.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/comm/testing/comm_rig.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/utility.h"
#include "sorel/diagnostics/adjust/adjustment_file.h"

using namespace sorel::testing;
using namespace sorel::adjust;
using qx::ui::FakeDialog;
using qx::ui::IDOK;
using qx::ui::IDYES;

namespace {

// Drives CCalibrateDlg with scripted clicks and typed values while simulated loggers answer behind
// it, then checks that the logger's correction and history, the log file and g_deviceList agree on
// the outcome. A typical test puts a history and a correction into a logger, lists that logger as
// the one selected row, runs the dialog modally and looks at what changed. Answers to message
// boxes and file dialogs are queued on the host before the click that raises them. A correction is
// four signed words, gain and offset of channel 1 and then of channel 2, in thousandths: 1100 is a
// gain of 1.1.
std::array<uint8_t, 12> calibration(int16_t g1, int16_t o1, int16_t g2, int16_t o2) {
    std::array<uint8_t, 12> c{};
    const int16_t w[4] = {g1, o1, g2, o2};
    for (int i = 0; i < 4; ++i) qx::bytes::putLe16(&c[size_t(4 + 2 * i)], uint16_t(w[i]));
    return c;
}
// The reverse of calibration(): takes the words from bytes 4, 6, 8 and 10, low byte first. The
// cast to int16_t restores the sign, so the bytes D8 FF come back as -40.
std::array<int16_t, 4> words(const std::array<uint8_t, 12>& c) {
    std::array<int16_t, 4> w{};
    for (int i = 0; i < 4; ++i) w[size_t(i)] = int16_t(qx::bytes::le16(&c[size_t(4 + 2 * i)]));
    return w;
}

// Vendor USB keeps the four words in the recording table at 34-41.
void setVendorCalibration(qx::sim::DeviceState& st, int16_t g1, int16_t o1, int16_t g2, int16_t o2) {
    // Each word goes in low byte first: an o2 of -40 puts D8 at 40 and FF at 41. The step through
    // uint16_t makes the shift work on the plain bit pattern instead of a negative number.
    const int16_t w[4] = {g1, o1, g2, o2};
    for (int i = 0; i < 4; ++i) {
        st.setTableByte(uint8_t(34 + 2 * i), uint8_t(uint16_t(w[i]) & 0xFF));
        st.setTableByte(uint8_t(35 + 2 * i), uint8_t(uint16_t(w[i]) >> 8));
    }
}

// The vendor-USB words as the logger holds them.
std::array<int16_t, 4> vendorWords(const qx::sim::DeviceState& st) {
    // Works on a copy of the table. The high byte is shifted before it is joined to the low one,
    // because << binds tighter than |, and the final cast brings the sign back.
    const auto t = st.table();
    std::array<int16_t, 4> w{};
    for (int i = 0; i < 4; ++i) w[size_t(i)] = int16_t(uint16_t(t[size_t(34 + 2 * i)] | t[size_t(35 + 2 * i)] << 8));
    return w;
}

// Four records of channel 2 only: channel 1's own record has dropped out.
HistoryBlock channel2OnlyHistory() {
    // The closing arguments are the total gains of the two channels. Channel 1 is stated as 1000
    // here while the tests put 1100 into the logger, so a dialog that took its base from the
    // history would give a different result.
    Records r{};
    for (int i = 0; i < 4; ++i) r[size_t(i)] = {2, 1, uint32_t(1700000000 + i), 500, 505, 0, 0, 0};
    return ComposeHistory(r, false, nullptr, nullptr, 1000, 1010);
}

// One-point 25.0 -> 25.4 on channel 1: the line y = x + 0.4 on what the
// logger holds, so gain 1 x g1 and offset o1 + 400, channel 2 as it was.
std::array<int16_t, 4> plusPoint4(const std::array<int16_t, 4>& held) {
    // A slope of 1 leaves the gain alone and carries the old offset over unscaled: 1100, 200
    // becomes 1100, 600.
    return {held[0], int16_t(held[1] + 400), held[2], held[3]};
}

// A history with one one-point record of channel 1: its gain counts.
HistoryBlock oneRecordHistory() {
    // Readings are kept in tenths, so 250 and 254 are 25.0 and 25.4. The gain of 1100 matches the
    // one that the tests using this history put into the logger.
    Records r{};
    r[0] = {1, 1, 1700000000, 250, 254, 0, 0, 0};
    return ComposeHistory({}, false, &r[0], nullptr, 1100, 1000);
}

// A file that is missing or cannot be opened also gives an empty array, so a check for an empty
// log passes whether no file was made or the file holds nothing.
QByteArray logContent() {
    QFile f(AdjustmentLogPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The USB rig is built once for the suite and reset before each test, so nothing set on a logger
// may be expected to last into the next one. The host, its scope and the main window are new for
// every test.
class CalibrateSim : public ::testing::Test {
protected:
    static void SetUpTestSuite() { usb_ = new CommRig; }
    static void TearDownTestSuite() {
        delete usb_;
        usb_ = nullptr;
    }
    void SetUp() override {
        usb_->reset();
        QFile::remove(AdjustmentLogPath());
    }
    void TearDown() override {
        {
            std::lock_guard lock(DeviceListMutex());
            g_deviceList.clear();
        }
        // The message after << is evaluated only when the check fails, so front() is not reached
        // on an empty list.
        EXPECT_TRUE(host.problems().empty()) << host.problems().front();
    }
    // Makes this logger the only entry and the only selected row. The entry's gains are 1000
    // whatever the logger holds, which tells the two sources apart: with 1100 in the logger the
    // worked example gives 1089, while a dialog building on this entry would give 990.
    void list(uint32_t serial, bool ble) {
        std::lock_guard lock(DeviceListMutex());
        DeviceEntry e;
        e.serial = serial;
        e.isBle = ble ? 1 : 0;
        e.chType[0] = e.chType[1] = 13;
        std::strcpy(e.deviceName, "rig");
        e.correctionA[0] = e.correctionA[1] = 1000;
        g_deviceList = {e};
        main.view.items = 1;
        main.view.selection = {true};
        main.view.bluetoothChecked = ble;
    }
    // The two-point input of the worked example on channel 1, sent.
    static void typeTwoPoints(FakeDialog& d) {
        // Field 1082 is disabled until the channel is switched on and two-point input is chosen,
        // so those steps come before the typing. The points give a slope of (50.0 - 0.5) / 50.0 =
        // 0.99 and an offset of 0.5.
        d.toggle(1087);
        d.chooseRadio(1060, 1, 1093);
        d.type(1065, "0.0");
        d.type(1078, "0.5");
        d.type(1082, "50.0");
        d.type(1085, "50.0");
    }
    // A one-point input on channel 1.
    static void typeOnePoint(FakeDialog& d, const char* before = "25.0", const char* after = "25.4") {
        // The radio buttons are left as the dialog opens them, in one-point mode, so a single pair
        // of fields is enough.
        d.toggle(1087);
        d.type(1065, before);
        d.type(1078, after);
    }
    // Sends and closes: yes to the confirmation, OK to the one message that
    // follows it (the outcome or the refusal).
    void sendAndClose(FakeDialog& d) {
        // Both answers must be waiting before the click, because the boxes come up inside it. A
        // send with another number of messages, such as a failure before the confirmation or a log
        // that cannot be written, has to queue its own answers instead.
        host.answerMessageBox(IDYES);
        host.answerMessageBox(IDOK);
        d.click(1210);
        d.click(1);
    }
    // The script is queued first because runModal plays it while the dialog is open. It is
    // finished when run returns, so scripts can capture the test's locals by reference. Each
    // script has to close the dialog itself, by clicking 1.
    int run(CCalibrateDlg& dlg, qx::ui::ScriptedHost::ModalScript script) {
        host.answerModal(CCalibrateDlg::kDialogId, std::move(script));
        return host.runModal(dlg);
    }
    // The ids pile up over all dialogs of one test, since they share the host. back() is therefore
    // the latest message, while comparing the whole vector also proves that no other box came up.
    std::vector<int> textIds() const {
        std::vector<int> ids;
        for (const auto& b : host.messageBoxes()) ids.push_back(b.request.textId);
        return ids;
    }

    // The order of these members matters: scoped refers to host, so host must be built before it
    // and destroyed after it.
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    ScopedMainWindow main;
    static CommRig* usb_;
};
CommRig* CalibrateSim::usb_ = nullptr;

}  // namespace

TEST_F(CalibrateSim, UsbSerialComposesWithTheLoggersCorrection) {
    auto& st = usb_->logger(kOmvikSerial).model->device();
    st.setHistory(oneRecordHistory());
    st.setSerialCalibration(calibration(1100, 200, 1010, -40));
    list(kOmvikSerial, false);
    CCalibrateDlg dlg(0);
    run(dlg, [&](FakeDialog& d) {
        // A failed ASSERT inside a script leaves only the lambda, not the test, so the checks
        // after run() are still carried out.
        ASSERT_EQ(dlg.ShownHistory().rows.size(), 1u);
        EXPECT_FALSE(d.isEnabled(1082));
        typeTwoPoints(d);
        EXPECT_TRUE(d.isEnabled(1082));
        host.answerMessageBox(IDYES);  // 2304
        host.answerMessageBox(IDOK);   // 2054
        d.click(1210);
        // The list is refreshed while the dialog is still open: the earlier record plus the one
        // just sent.
        EXPECT_EQ(dlg.ShownHistory().rows.size(), 2u);
        d.click(1);
    });
    EXPECT_TRUE(dlg.WasSent());
    // The new line is applied on top of the held one. Gain: 1100 x 0.99 = 1089. Offset: 200 x 0.99
    // + 500 = 698. Channel 2 was not typed and keeps its words.
    EXPECT_EQ(words(st.serialCalibration()), (std::array<int16_t, 4>{1089, 698, 1010, -40}));
    const HistoryBlock h = st.history();
    const Records r = ParseHistory(h);
    EXPECT_EQ(LeadingPresentCount(r), 2);
    EXPECT_EQ(r[1].channel, 1);
    EXPECT_EQ(r[1].mode, 2);
    // Tenths again: the typed 0.5 is stored as 5 and 50.0 as 500.
    EXPECT_EQ(r[1].after1, 5);
    EXPECT_EQ(r[1].before2, 500);
    EXPECT_EQ(HistoryTotalGain(h, 0), 1089.0);
    // The history put in beforehand gave channel 2 a total of 1000. Finding 1010 shows that the
    // total is taken from the logger's correction even for a channel that was not adjusted.
    EXPECT_EQ(HistoryTotalGain(h, 1), 1010.0);
    ASSERT_GE(host.messageBoxes().size(), 1u);
    EXPECT_TRUE(host.messageBoxes()[0].request.text.contains("Ch.2 変更なし"));
    EXPECT_EQ(textIds().back(), 2054);
    const QByteArray log = logContent();
    EXPECT_TRUE(log.contains(", rig, ")) << log.toStdString();
    EXPECT_TRUE(log.endsWith("0.0-->0.5, 50.0-->50.0, C\r\n")) << log.toStdString();
    {
        std::lock_guard lock(DeviceListMutex());
        // The entry started at 1000, so the sent correction has been copied back into the shared
        // list.
        EXPECT_EQ(g_deviceList[0].correctionA[0], 1089);
        EXPECT_EQ(int16_t(g_deviceList[0].correctionB[1]), -40);
        EXPECT_NE(g_deviceList[0].adjustmentTime, 0u) << "the adjustment time is kept with the correction";
    }
}

// The history no longer says the logger was adjusted (channel 1's record
// dropped out of the four, or command 1107 cleared them): the correction the
// logger holds is still the base of the new one.
TEST_F(CalibrateSim, UsbComposesOnTheHeldCorrectionWhateverTheHistoryRecords) {
    qx::time::ScopedFakeTime time;  // the pumped waits pass on virtual time
    struct Road {
        uint32_t serial;
        bool vendor;
    };
    // Both USB roads are run with both ways of losing the record, four passes in all.
    for (const Road road : {Road{kOmvikSerial, false}, Road{kPimraSerial, true}}) {
        for (const bool clearFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << road.serial << (clearFirst ? " cleared" : " dropped out"));
            auto& st = usb_->logger(road.serial).model->device();
            st.setHistory(channel2OnlyHistory());
            if (road.vendor) setVendorCalibration(st, 1100, 200, 1010, -40);
            else st.setSerialCalibration(calibration(1100, 200, 1010, -40));
            auto held = [&] { return road.vendor ? vendorWords(st) : words(st.serialCalibration()); };
            const std::array<int16_t, 4> before = held();
            // Stops here if the setup did not reach the logger, since every later comparison is
            // made against these words.
            ASSERT_EQ(before, (std::array<int16_t, 4>{1100, 200, 1010, -40}));
            list(road.serial, false);
            CCalibrateDlg dlg(0);
            run(dlg, [&](FakeDialog& d) {
                if (clearFirst) {
                    // Called directly on the open dialog, so the clearing and the send that
                    // follows use the same dialog object and its refreshed history.
                    dlg.ClearDeviceHistory(d);
                    ASSERT_TRUE(dlg.ShownHistory().rows.empty());
                }
                typeOnePoint(d);
                sendAndClose(d);
            });
            EXPECT_TRUE(dlg.WasSent());
            EXPECT_EQ(held(), plusPoint4(before));
            // The history before the send stated 1000 or nothing for channel 1. After it the total
            // is the held 1100, because a one-point line has a gain of 1.
            EXPECT_EQ(HistoryTotalGain(st.history(), 0), double(before[0]));
            EXPECT_EQ(textIds().back(), 2054);
            // Held to the end of this pass and released before list() takes the same lock in the
            // next one.
            std::lock_guard lock(DeviceListMutex());
            EXPECT_EQ(int16_t(g_deviceList[0].correctionA[0]), before[0]);
            EXPECT_EQ(int16_t(g_deviceList[0].correctionB[0]), before[1] + 400);
        }
    }
}

TEST_F(CalibrateSim, RecordingLoggersRefuseAndKeepEverything) {
    for (uint32_t serial : {kOmvikSerial, kPimraSerial}) {
        SCOPED_TRACE(serial);
        auto& model = *usb_->logger(serial).model;
        model.device().setHistory({});
        model.device().setSerialCalibration(calibration(1000, 0, 1000, 0));
        // Both forms of the correction are set on both loggers, so the loop body need not ask
        // which road is used. The table comparison below also covers the words at 34-41.
        setVendorCalibration(model.device(), 1000, 0, 1000, 0);
        const auto tableBefore = model.device().table();
        model.setRecording(true);
        list(serial, false);
        CCalibrateDlg dlg(0);
        run(dlg, [&](FakeDialog& d) {
            typeOnePoint(d);
            // The refusal comes after the confirmation, so it uses up the OK that would otherwise
            // answer the success message.
            sendAndClose(d);  // 2500
        });
        model.setRecording(false);
        EXPECT_FALSE(dlg.WasSent());
        EXPECT_EQ(textIds().back(), 2500);
        EXPECT_EQ(model.device().history(), HistoryBlock{});
        EXPECT_EQ(words(model.device().serialCalibration()), (std::array<int16_t, 4>{1000, 0, 1000, 0}));
        EXPECT_EQ(model.device().table(), tableBefore);
        EXPECT_TRUE(logContent().isEmpty());
    }
}

TEST_F(CalibrateSim, AFailedHistoryWriteLeavesTheCorrectionSentAndNoLogLine) {
    qx::time::ScopedFakeTime time;  // the retry waits pass on virtual time
    auto& st = usb_->logger(kOmvikSerial).model->device();
    st.setHistory({});
    st.setSerialCalibration(calibration(1000, 0, 1000, 0));
    list(kOmvikSerial, false);
    CCalibrateDlg dlg(0);
    run(dlg, [&](FakeDialog& d) {
        d.toggle(1071);
        d.type(1089, "25.0");
        d.type(1090, "25.4");
        // Set up inside the script, once the dialog has opened and read the logger, so that the
        // fault meets the send and not the opening.
        usb_->failNth(kOmvikSerial, 0x61, 1, "nak*2");
        sendAndClose(d);  // the failure
    });
    // WasSent() follows the correction, not the history: channel 2 already has its new offset of
    // 400 when the history write fails, and nothing is rolled back.
    EXPECT_TRUE(dlg.WasSent());
    EXPECT_EQ(words(st.serialCalibration()), (std::array<int16_t, 4>{1000, 0, 1000, 400}));
    EXPECT_EQ(st.history(), HistoryBlock{});
    EXPECT_NE(textIds().back(), 2054);
    EXPECT_TRUE(logContent().isEmpty());
}

TEST_F(CalibrateSim, VendorUsbResetAppendsTheResetRecord) {
    auto& st = usb_->logger(kPimraSerial).model->device();
    HistoryBlock four{};
    {
        Records r{};
        // Fills all four places with rising times, so that the record pushed out by the reset can
        // be told by its time.
        for (int i = 0; i < 4; ++i) r[size_t(i)] = {1, 1, uint32_t(1700000000 + i), 250, 254, 0, 0, 0};
        four = ComposeHistory(r, false, nullptr, nullptr, 1000, 1000);
    }
    st.setHistory(four);
    setVendorCalibration(st, 1020, 30, 1000, 0);
    list(kPimraSerial, false);
    CCalibrateDlg dlg(0);
    run(dlg, [&](FakeDialog& d) {
        host.answerMessageBox(IDYES);  // 2284
        host.answerMessageBox(IDOK);   // 2054
        d.click(1056);
        // The reset shows up as the last row at once, with its text in the last column and an
        // empty cell before it.
        EXPECT_EQ(dlg.ShownHistory().rows.back()[3], "初期化しました");
        EXPECT_EQ(dlg.ShownHistory().rows.back()[2], "");
        d.click(1);
    });
    EXPECT_TRUE(dlg.WasSent());
    const Records r = ParseHistory(st.history());
    EXPECT_EQ(r[0].time, 1700000001u);  // the oldest went
    EXPECT_EQ(r[3].mode, 3);
    EXPECT_EQ(r[3].channel, 0);
    // A reset starts the gain again at 1000 instead of multiplying it into the 1020 the logger
    // held.
    EXPECT_EQ(HistoryTotalGain(st.history(), 0), 1000.0);
    EXPECT_EQ(textIds(), (std::vector<int>{2284, 2054}));
    EXPECT_TRUE(logContent().endsWith(", Ch.Temp/Humi, \x8F\x89\x8A\xFA\x89\xBB, C\r\n")) << logContent().toStdString();

    // The hidden command 1107 empties the logger's history.
    CCalibrateDlg clear(0);
    // A new dialog reads the history from the logger again, so the four rows prove what was stored
    // and not what the first dialog remembered.
    run(clear, [&](FakeDialog& d) {
        EXPECT_EQ(clear.ShownHistory().rows.size(), 4u);
        clear.ClearDeviceHistory(d);
        EXPECT_TRUE(clear.ShownHistory().rows.empty());
        d.click(1);
    });
    EXPECT_EQ(st.history(), HistoryBlock{});
}

TEST_F(CalibrateSim, BluetoothSendsAndComposes) {
    BleSimRig ble;
    constexpr uint32_t serial = kLiskarSerial;
    auto& logger = ble.add(serial);
    ble.registerLogger(serial, 2);
    // The logger must be added and registered before the search, and found before it can be
    // opened. The dialog then works over this open connection, which stays up for all the runs
    // below.
    ASSERT_TRUE(ble.search());
    ASSERT_EQ(QxVelkBleCom_Open(serial, 0), 0);
    auto& st = logger.model->device();
    st.setHistory(oneRecordHistory());
    st.setSerialCalibration(calibration(1100, 200, 1000, 0));
    list(serial, true);
    CCalibrateDlg dlg(0);
    run(dlg, [&](FakeDialog& d) {
        typeTwoPoints(d);
        sendAndClose(d);
    });
    EXPECT_TRUE(dlg.WasSent());
    // The same input on the same channel 1 correction as over USB-serial, and the same result.
    EXPECT_EQ(words(st.serialCalibration()), (std::array<int16_t, 4>{1089, 698, 1000, 0}));
    EXPECT_EQ(LeadingPresentCount(ParseHistory(st.history())), 2);
    EXPECT_EQ(textIds().back(), 2054);
    EXPECT_FALSE(logContent().isEmpty());

    // Recording: 2500 and nothing written.
    const auto before = st.history();
    logger.model->setRecording(true);
    // The successful send above left a line in the log. Without removing the file, the check for
    // an empty log after the refusal would fail.
    QFile::remove(AdjustmentLogPath());
    CCalibrateDlg again(0);
    run(again, [&](FakeDialog& d) {
        typeOnePoint(d, "1", "2");
        sendAndClose(d);
    });
    logger.model->setRecording(false);
    EXPECT_FALSE(again.WasSent());
    EXPECT_EQ(textIds().back(), 2500);
    EXPECT_EQ(st.history(), before);
    EXPECT_EQ(words(st.serialCalibration()), (std::array<int16_t, 4>{1089, 698, 1000, 0}));
    EXPECT_TRUE(logContent().isEmpty());

    // A history without channel 1's record, or none at all: the new line is
    // composed on what the logger holds.
    for (const HistoryBlock& history : {channel2OnlyHistory(), HistoryBlock{}}) {
        st.setHistory(history);
        st.setSerialCalibration(calibration(1100, 200, 1010, -40));
        const std::array<int16_t, 4> before = words(st.serialCalibration());
        CCalibrateDlg noRecord(0);
        run(noRecord, [&](FakeDialog& d) {
            typeOnePoint(d);
            sendAndClose(d);
        });
        EXPECT_TRUE(noRecord.WasSent());
        EXPECT_EQ(words(st.serialCalibration()), plusPoint4(before));
        EXPECT_EQ(HistoryTotalGain(st.history(), 0), double(before[0]));
        EXPECT_EQ(textIds().back(), 2054);
    }
    QxVelkBleCom_Close(serial);
}

TEST_F(CalibrateSim, FilesKeepTheInputsAndBadFilesChangeNothing) {
    auto& st = usb_->logger(kOmvikSerial).model->device();
    st.setHistory({});
    list(kOmvikSerial, false);
    const QString folder = GetDefaultSaveFolder();
    const QString saved = folder + "/inputs.adj", shortFile = folder + "/short.adj";
    {
        QFile f(shortFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("SOREL-Adjustment");  // 16 bytes: not even the header
    }
    CCalibrateDlg dlg(0);
    run(dlg, [&](FakeDialog& d) {
        typeOnePoint(d);
        host.answerFileDialog(saved);
        host.answerMessageBox(IDOK);  // 2056
        d.click(1100);
        // Taken after the save and before the next edit, as the state that loading the file must
        // restore.
        const Inputs typed = dlg.Inputs();
        // Another input, then a file that is none: 2285 and the inputs stay.
        d.toggle(1071);
        d.type(1089, "9");
        host.answerFileDialog(shortFile);
        host.answerMessageBox(IDOK);  // 2285
        d.click(1103);
        // The refused file must leave the fields alone, including the half-finished input of the
        // other channel.
        EXPECT_EQ(d.text(1089), "9");
        EXPECT_TRUE(d.checked(1071));
        // The saved file brings back what was typed then.
        host.answerFileDialog(saved);
        host.answerMessageBox(IDOK);  // 2058
        d.click(1103);
        EXPECT_EQ(dlg.Inputs(), typed);
        // Loading replaces the whole input and does not merge: what was switched on after the save
        // is off again, its field emptied and disabled.
        EXPECT_FALSE(d.checked(1071));
        EXPECT_EQ(d.text(1089), "");
        EXPECT_FALSE(d.isEnabled(1089));
        EXPECT_EQ(d.text(1078), "25.4");
        d.click(1);
    });
    EXPECT_EQ(textIds(), (std::vector<int>{2056, 2285, 2058}));
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Pins the size of the saved file, so a change to its layout shows up here.
    EXPECT_EQ(f.size(), 97);
    EXPECT_EQ(host.fileDialogs()[0].request.startFolder, folder);
}

TEST_F(CalibrateSim, ALockedLogGivesItsCauseAndNoLine) {
    auto& st = usb_->logger(kOmvikSerial).model->device();
    st.setHistory({});
    st.setSerialCalibration(calibration(1000, 0, 1000, 0));
    list(kOmvikSerial, false);
    {
        QFile create(AdjustmentLogPath());
        // The log has to exist already, because the open() below does not create it.
        ASSERT_TRUE(create.open(QIODevice::WriteOnly));
    }
    // Another program holds the log.
    const int other = ::open(QFile::encodeName(AdjustmentLogPath()).constData(), O_RDWR);
    ASSERT_GE(other, 0);
    // An flock lock belongs to the open file description, so this second descriptor shuts out the
    // dialog's own one even within the same process.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    CCalibrateDlg dlg(0);
    run(dlg, [&](FakeDialog& d) {
        typeOnePoint(d);
        // Three answers are needed here, one more than sendAndClose() queues: the log failure is
        // reported between the confirmation and the success message.
        host.answerMessageBox(IDYES);
        host.answerMessageBox(IDOK);  // 2300
        host.answerMessageBox(IDOK);  // 2054
        d.click(1210);
        d.click(1);
    });
    ::close(other);
    // A log that cannot be written does not undo or hide the send; the logger has taken the
    // correction by then.
    EXPECT_TRUE(dlg.WasSent());
    EXPECT_EQ(textIds(), (std::vector<int>{2304, 2300, 2054}));
    EXPECT_EQ(host.messageBoxes()[1].request.text, "アジャストメント履歴ファイルの保存に失敗しました。 (code=11)");
    EXPECT_TRUE(logContent().isEmpty());
}

TEST_F(CalibrateSim, AFailedCalibrationReadStopsBeforeAnythingIsWritten) {
    qx::time::ScopedFakeTime time;
    auto& st = usb_->logger(kOmvikSerial).model->device();
    st.setHistory(oneRecordHistory());
    st.setSerialCalibration(calibration(1100, 200, 1000, 0));
    list(kOmvikSerial, false);
    CCalibrateDlg dlg(0);
    run(dlg, [&](FakeDialog& d) {
        typeTwoPoints(d);
        // Set after the dialog has opened, so the fault hits the read made by the send. The held
        // correction is the base of the new one, so without it there is nothing to confirm or
        // write.
        usb_->failNth(kOmvikSerial, 0x53, 1, "nak*2");
        host.answerMessageBox(IDOK);  // the failure; no confirmation comes
        d.click(1210);
        d.click(1);
    });
    EXPECT_FALSE(dlg.WasSent());
    // One box in all, the failure itself. A confirmation would have been a second one.
    EXPECT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_NE(textIds().back(), 2304);
    EXPECT_EQ(words(st.serialCalibration()), (std::array<int16_t, 4>{1100, 200, 1000, 0}));
    EXPECT_EQ(st.history(), oneRecordHistory());
    EXPECT_TRUE(logContent().isEmpty());
}
