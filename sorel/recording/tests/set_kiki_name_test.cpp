// The device-names dialog (136) against simulated loggers: over both USB roads
// through the real library and over Bluetooth LE on the in-process back end.
// Each case checks the message, the focus, what the logger keeps and the
// main list's record.
#include <gtest/gtest.h>

#include <memory>

#include "blecom/QxVelkBleCom.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/testing/usb_listing.h"
#include "sorel/core/usb_retry.h"
#include "sorel/recording/set_kiki_name.h"

namespace sorel::testing {
namespace {

using qx::sim::Transport;
using qx::sim::testing::UsbRig;
using sorel::recording::CSetKikiName;

// A serial packs a marker nibble in the top four bits, the family number from bit 17 up and a
// number of its own below that. For this one, 0x50000000 + 0x120000 + 0x0901 gives 0x50120901. The
// three loggers differ in family number (9, 26, 29), which is what the per-family limits below
// depend on.
constexpr uint32_t kSorel = (0x5u << 28) | (9u << 17) | 0x0901;
constexpr uint32_t kGalvo = (0x5u << 28) | (26u << 17) | 0x0902;
constexpr uint32_t kOmvik = (0x5u << 28) | (29u << 17) | 0x0903;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }
// Device records hold names in the ANSI code page while the simulated loggers return UTF-8, so
// record fields go through this before being compared with the literals here.
std::string Utf8(const char* ansi) { return qx::text::ansiToUtf8(ansi); }

// The name "before" marks a record the dialog has not touched; tests look for it after a refused
// or failed send.
DeviceEntry Entry(uint32_t serial) {
    DeviceEntry e;
    e.serial = serial;
    std::snprintf(e.deviceName, sizeof e.deviceName, "before");
    return e;
}

struct Names {
    const char* device;
    const char* group;
    const char* ch1;
    const char* ch2;
};

// Opens the dialog with its fields already filled. The count is the number of loggers it is opened
// for, which may differ from the number selected in the list. proc is declared ahead of dialog
// because dialog is constructed from it, and the names are set before start because no test types
// into the fields afterwards.
class NamesDialog {
public:
    explicit NamesDialog(uint16_t count, const Names& n) : proc(count), dialog(proc) {
        proc.deviceName = U(n.device);
        proc.groupName = U(n.group);
        proc.ch1Name = U(n.ch1);
        proc.ch2Name = U(n.ch2);
        proc.start(dialog);
    }
    CSetKikiName proc;
    qx::ui::FakeDialog dialog;
};

// The simulated loggers are shared by the whole suite, while the scripted host, main window and
// USB session are new for each test. Whatever a test changes on the rig therefore lasts into the
// next one unless SetUp or the test itself undoes it.
class UsbNames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rig_ = new UsbRig({{kSorel, 0x0901, Transport::VendorUsb, "sorel", {}},
                           {kGalvo, 0x1A01, Transport::VendorUsb, "galvo", {}},
                           {kOmvik, 0x1D01, Transport::UsbSerial, "omvik", {}}});
    }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure inside a helper returns only from that helper; the wrapper makes SetUp
        // stop as well, so no test body runs with loggers missing.
        ASSERT_NO_FATAL_FAILURE(sorel::testing::ListConnectedLoggers(3));
        // Resets what earlier tests wrote to the shared loggers; "keep" read back later proves
        // that nothing was sent.
        for (uint32_t s : {kSorel, kGalvo, kOmvik}) rig_->logger(s).model->setNames({"keep", "keep", "keep", "keep"});
        session = std::make_unique<sorel::testing::UsbCommandSession>();
    }
    void TearDown() override {
        session.reset();
        EXPECT_TRUE(host.problems().empty());
    }
    // Replaces the global list, with every entry selected. Entries follow the order of the
    // serials, so entry(i) is the record of the i-th one passed.
    void select(std::vector<uint32_t> serials) {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        for (uint32_t s : serials) {
            g_deviceList.push_back(Entry(s));
            g_deviceList.back().selected = 1;
        }
    }
    // Returns a copy taken under the lock, so callers can compare fields without holding it.
    DeviceEntry entry(size_t i) {
        std::lock_guard lock(DeviceListMutex());
        return g_deviceList.at(i);
    }
    std::string kept(uint32_t s) { return rig_->logger(s).model->names().devName; }

    static UsbRig* rig_;
    qx::ui::ScriptedHost host;
    // Declared after host so that it is destroyed first, while the host it refers to still exists.
    qx::ui::ScopedHost scoped{host};
    ScopedMainWindow main;
    std::unique_ptr<sorel::testing::UsbCommandSession> session;
};
UsbRig* UsbNames::rig_ = nullptr;

TEST_F(UsbNames, ChecksBeforeSendingNameTheFieldAndSendNothing) {
    struct Case {
        const char* what;
        uint32_t serial;
        Names names;
        const char* text;  // the message, UTF-8
        // Control expected to take the focus: 1084 for the device name, 1088 for the group, 1002
        // for Ch.1 and 1006 for Ch.2.
        int focus;
    } cases[] = {
        {"empty device name", kOmvik, {"", "g", "a", "b"}, "機器名、チャンネル名は１文字以上入力してください。", 1084},
        {"empty Ch.1", kOmvik, {"d", "g", "", "b"}, "機器名、チャンネル名は１文字以上入力してください。", 1002},
        {"empty Ch.2", kOmvik, {"d", "g", "a", ""}, "機器名、チャンネル名は１文字以上入力してください。", 1006},
        {"group of 17 bytes", kOmvik, {"d", "ABCDEFGHIJKLMNOPQ", "a", "b"},
         "グループ名は、16文字以内で入力してください。", 1088},
        {"device of 27 bytes", kOmvik, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0", "g", "a", "b"},
         "機器名称は、26文字以内で入力してください。", 1084},
        {"Ch.2 with a slash", kOmvik, {"d", "g", "a", "a/b"}, "Ch.2名には次の文字は使用できません。", 1006},
        {"group with an apostrophe", kOmvik, {"d", "it's", "a", "b"}, "グループ名には次の文字は使用できません。", 1088},
        // Characters CP932 lacks: sent, each would arrive as "?".
        {"group with e acute", kOmvik, {"d", "Café", "a", "b"}, "グループ名に使用できない文字が含まれています。", 1088},
        {"device name with u umlaut", kSorel, {"Kühlraum", "g", "a", "b"}, "機器名称に使用できない文字が含まれています。", 1084},
        {"Ch.1 with an emoji", kGalvo, {"d", "g", "温度😀", "b"}, "Ch.1名に使用できない文字が含まれています。", 1002},
        {"Ch.2 in Hangul", kOmvik, {"d", "g", "a", "습도"}, "Ch.2名に使用できない文字が含まれています。", 1006},
        {"device name in Devanagari", kOmvik, {"तापमान", "g", "a", "b"}, "機器名称に使用できない文字が含まれています。", 1084},
        // The families' own limits.
        {"Sorel: a device name of 17 bytes", kSorel, {"ABCDEFGHIJKLMNOPQ", "g", "a", "b"},
         "機器名称は、全角8文字、半角16文字以内で入力してください。", 1084},
        {"Omvik: nine kanji are 27 UTF-8 bytes", kOmvik, {"温度計測装置第一号", "g", "a", "b"},
         "機器名は、ひらがな・カタカナ・漢字8文字以内、\nアルファベット26文字以内で入力してください。", 1084},
        {"Galvo: 16 narrow bytes are 19 in UTF-8", kGalvo, {"温度計ABCDEFGHIJ", "g", "a", "b"},
         "機器名称は、ひらがな・カタカナ・漢字5文字以内、\nアルファベット16文字以内で入力してください。", 1084},
        {"Galvo: a group of six kana", kGalvo, {"d", "あいうえおか", "a", "b"},
         "グループ名は、ひらがな・カタカナ・漢字5文字以内、\nアルファベット16文字以内で入力してください。", 1088},
    };
    // One host serves all the cases, so its messages pile up in table order. That is why the loop
    // reads back(), and why index 5 after the loop is the message for the Ch.2 name with a slash.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        select({c.serial});
        NamesDialog d(1, c.names);
        // The answer has to be queued before the click, because the message box opens and closes
        // within it.
        host.answerMessageBox(qx::ui::IDOK);
        d.dialog.click(CSetKikiName::kSend);
        ASSERT_FALSE(host.messageBoxes().empty());
        // Only the start is compared, since some messages go on to list the forbidden characters.
        EXPECT_TRUE(host.messageBoxes().back().request.text.startsWith(U(c.text)))
            << host.messageBoxes().back().request.text.toStdString();
        EXPECT_EQ(d.dialog.focused(), c.focus);
        EXPECT_TRUE(d.dialog.focusSelectedAll());
        EXPECT_TRUE(d.dialog.isEnabled(CSetKikiName::kSend));
        EXPECT_TRUE(d.dialog.isEnabled(CSetKikiName::kClose));
        EXPECT_FALSE(d.proc.WasSent());
        // A refusal must leave three things alone: the name in the logger, the record in the list
        // and the communication lock.
        EXPECT_EQ(kept(c.serial), "keep");
        EXPECT_STREQ(entry(0).deviceName, "before");
        EXPECT_FALSE(IsCommLockHeld());
    }
    // The forbidden characters are listed in the message.
    EXPECT_TRUE(host.messageBoxes()[5].request.text.contains(U("\\ / : , ; * ? \" < > | & '")));
}

TEST_F(UsbNames, SentNamesReachEachFamilyAndTheRecords) {
    select({kSorel, kGalvo, kOmvik});
    // 14 narrow bytes, 16 in UTF-8: fits every family; an empty group.
    NamesDialog d(3, {"第一ABCDEFGHIJ", "", "温度", "湿度"});
    host.answerMessageBox(qx::ui::IDOK);
    d.dialog.click(CSetKikiName::kSend);
    // One message covers the whole send, however many loggers took the names.
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2054) << host.messageBoxes()[0].request.text.toStdString();
    EXPECT_TRUE(d.proc.WasSent());
    for (uint32_t s : {kSorel, kGalvo, kOmvik}) {
        SCOPED_TRACE(s);
        const auto n = rig_->logger(s).model->names();
        EXPECT_EQ(n.devName, "第一ABCDEFGHIJ");
        EXPECT_EQ(n.groupName, "");
        EXPECT_EQ(n.chanName1, "温度");
        EXPECT_EQ(n.chanName2, "湿度");
    }
    for (size_t i = 0; i < 3; ++i) {
        const DeviceEntry e = entry(i);
        EXPECT_EQ(Utf8(e.deviceName), "第一ABCDEFGHIJ");
        EXPECT_STREQ(e.groupName, "");
        EXPECT_EQ(Utf8(e.ch1Name), "温度");
    }
    // The newer generation keeps 26 bytes in its record.
    select({kOmvik});
    // Exactly 26 letters, the longest device name accepted; the 27-byte case in the table above is
    // one over. The dialog stays open afterwards, ready for another send.
    NamesDialog longer(1, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "g", "a", "b"});
    host.answerMessageBox(qx::ui::IDOK);
    longer.dialog.click(CSetKikiName::kSend);
    EXPECT_STREQ(entry(0).deviceName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(kept(kOmvik), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_TRUE(longer.dialog.isEnabled(CSetKikiName::kSend));
    EXPECT_FALSE(longer.dialog.ended());
}

TEST_F(UsbNames, FewerLoggersThanOpenedForAndAFailingLogger) {
    select({kOmvik});
    // Opened for two loggers with only one selected: the send succeeds with text 2054, then text
    // 2071 follows, so two answers are queued.
    NamesDialog d(2, {"d", "g", "a", "b"});
    host.answerMessageBox(qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    d.dialog.click(CSetKikiName::kSend);
    ASSERT_EQ(host.messageBoxes().size(), 2u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2054);
    EXPECT_EQ(host.messageBoxes()[1].request.textId, 2071);

    // The Sorel logger refuses; the Omvik logger still gets its names.
    ASSERT_TRUE(rig_->faults(kSorel).add("refused"));
    // The refusing logger comes first, so this also shows that its failure does not end the loop
    // over the rest.
    select({kSorel, kOmvik});
    NamesDialog f(2, {"x", "g", "a", "b"});
    host.answerMessageBox(qx::ui::IDOK);
    f.dialog.click(CSetKikiName::kSend);
    // Faults live on the shared rig, so they are cleared before any assertion that could leave the
    // test early.
    rig_->clearFaults();
    ASSERT_EQ(host.messageBoxes().size(), 3u);
    EXPECT_TRUE(host.messageBoxes()[2].request.text.contains(QString::fromStdString(FormatSerialHex(kSorel))));
    EXPECT_EQ(kept(kOmvik), "x");
    EXPECT_STREQ(entry(0).deviceName, "before");
    EXPECT_STREQ(entry(1).deviceName, "x");
    // One logger accepting the names is enough for the dialog to count as having sent.
    EXPECT_TRUE(f.proc.WasSent());

    // The lock held elsewhere: text 2066, nothing sent.
    ASSERT_TRUE(AcquireCommLock(0));
    NamesDialog busy(2, {"y", "g", "a", "b"});
    host.answerMessageBox(qx::ui::IDOK);
    busy.dialog.click(CSetKikiName::kSend);
    // Released before the checks, so that a failing one cannot leave the lock held for later
    // tests.
    ReleaseCommLock();
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2066);
    // "x" is left from the previous send; finding "y" here would mean the names went out despite
    // the lock.
    EXPECT_EQ(kept(kOmvik), "x");
    EXPECT_TRUE(busy.dialog.isEnabled(CSetKikiName::kSend));
}

TEST(BleNames, SentOverBluetoothWithTheNewerLimits) {
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    BleSimRig rig;
    ScopedMainWindow main;
    main.view.bluetoothChecked = true;
    // Family 29 again, the same as kOmvik, so the same name limits apply over Bluetooth.
    const uint32_t s = bleSerial(29, 0x0904);
    rig.add(s);
    rig.registerLogger(s, 2);
    ASSERT_TRUE(rig.search());
    ASSERT_EQ(QxVelkBleCom_Open(s, 0), 0);
    {
        // The inner block frees the list lock before the dialog runs, as the send updates these
        // records itself.
        std::lock_guard lock(DeviceListMutex());
        g_deviceList = {Entry(s)};
        g_deviceList[0].selected = 1;
    }
    // Nine kanji: too long for the logger.
    NamesDialog tooLong(1, {"温度計測装置第一号", "g", "a", "b"});
    host.answerMessageBox(qx::ui::IDOK);
    tooLong.dialog.click(CSetKikiName::kSend);
    EXPECT_EQ(host.messageBoxes().back().request.textId, 0);  // composed in place
    EXPECT_EQ(tooLong.dialog.focused(), 1084);
    EXPECT_EQ(rig.at(s).model->names().devName, "");

    // Eight kanji take 24 bytes in UTF-8 and fit within 26, whereas the nine above take 27.
    NamesDialog d(1, {"温度計測装置第一", "", "Ch.1", "Ch.2"});
    host.answerMessageBox(qx::ui::IDOK);
    d.dialog.click(CSetKikiName::kSend);
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2054);
    EXPECT_EQ(rig.at(s).model->names().devName, "温度計測装置第一");
    std::lock_guard lock(DeviceListMutex());
    EXPECT_EQ(Utf8(g_deviceList[0].deviceName), "温度計測装置第一");
    // The list is global, so it is emptied to keep this logger out of later tests.
    g_deviceList.clear();
    EXPECT_TRUE(host.problems().empty());
}

}  // namespace
}  // namespace sorel::testing
