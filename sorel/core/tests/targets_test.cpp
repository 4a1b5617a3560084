/*
 * Checks how the program picks the loggers a command acts on, from the shared device list, the
 * main view's selection and the download flag, and tests helpers for view lookup, list search,
 * file dialogs and time texts. Fixture tests fill the list and the fake view together, call the
 * function, then compare its code, its serials and the message boxes the scripted host recorded.
 * The TargetsWithoutView tests start with no main window. The list and the flags are globals, so
 * tests that change them must put them back.
 */
#include "sorel/core/targets.h"

#include <gtest/gtest.h>

#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/resources.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/format.h"

using namespace qx::ui;
using sorel::testing::ScopedMainWindow;

namespace {

// Members are destroyed in reverse order: the window goes first, then the scope, and the host
// outlives the scope that refers to it.
class Targets : public ::testing::Test {
protected:
    // The globals outlive the fixture, so without this reset the next test would start with these
    // loggers, or with a download flag that leaves it without targets.
    void TearDown() override {
        EXPECT_TRUE(host.problems().empty());
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        SetDownloadInProgress(false);
        g_pollRunning = false;
    }
    // Lists loggers with these serials in the main view, selected as given.
    void list(std::vector<uint32_t> serials, std::vector<bool> selected) {
        std::lock_guard lock(DeviceListMutex());
        // Entries are rebuilt from scratch, so no selected mark survives from an earlier table
        // row.
        g_deviceList.assign(serials.size(), DeviceEntry());
        for (size_t i = 0; i < serials.size(); ++i) g_deviceList[i].serial = serials[i];
        main.view.items = int(serials.size());
        main.view.selection = std::move(selected);
    }
    ScriptedHost host;
    ScopedHost scope{host};
    ScopedMainWindow main;
};

}  // namespace

// Serials come out in list order: selecting the first and third of 0x11, 0x22, 0x33 gives 0x11,
// 0x33. kTargetSeveral fills the serials and still has a message, the same 2155 as kTargetNone.
TEST_F(Targets, CollectingTheTargetLoggers) {
    struct Case {
        std::vector<uint32_t> serials;
        std::vector<bool> selected;
        bool downloading;
        int code;
        std::vector<uint32_t> targets;
        int message;  // text shown by ShowTargetSelectionError, 0 none
    } cases[] = {
        {{0x11}, {false}, false, kTargetOne, {0x11}, 0},  // the only logger, selected or not
        {{0x11, 0x22}, {false, false}, false, kTargetNone, {}, 2155},
        {{0x11, 0x22, 0x33}, {true, false, true}, false, kTargetSeveral, {0x11, 0x33}, 2155},
        {{0x11, 0x22}, {false, true}, false, kTargetOne, {0x22}, 0},
        {{}, {}, false, kTargetNoLogger, {}, 2216},
        {{0x11}, {true}, true, kTargetDownloading, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        list(c.serials, c.selected);
        SetDownloadInProgress(c.downloading);
        std::vector<uint32_t> out;
        EXPECT_EQ(CollectTargetSerials(out), c.code);
        EXPECT_EQ(out, c.targets);
        if (c.message) host.answerMessageBox(IDOK);
        // The host lives through the whole table and its record of boxes grows, so a row is judged
        // by the increase.
        const size_t before = host.messageBoxes().size();
        ShowTargetSelectionError(c.code);
        // Must stop the test on a mismatch, because back() below needs a recorded box.
        ASSERT_EQ(host.messageBoxes().size(), before + (c.message ? 1 : 0));
        if (c.message) {
            EXPECT_EQ(host.messageBoxes().back().request.textId, c.message);
            EXPECT_EQ(host.messageBoxes().back().request.text, LoadResString(c.message));
            EXPECT_EQ(host.messageBoxes().back().request.flags, MB_OK);
        }
    }
}

TEST_F(Targets, TheViewsSelectionIsCopiedIntoTheList) {
    list({0x11, 0x22}, {false, true});
    std::vector<uint32_t> out;
    CollectTargetSerials(out);
    EXPECT_EQ(main.view.syncCalls, 1);
    EXPECT_EQ(g_deviceList[0].selected, 0);
    EXPECT_EQ(g_deviceList[1].selected, 1);
    EXPECT_EQ(GetSelectedSerials(), std::vector<uint32_t>{0x22});
}

TEST_F(Targets, ARunningPollIsWaitedForBeforeTheSelectionIsRead) {
    qx::time::ScopedFakeTime time;
    const int64_t start = time.fake().steadyMillis();
    list({0x11}, {true});
    // Nothing in this test ends the poll, yet the call returns after 50 ms of fake time, so the
    // wait is bounded.
    g_pollRunning = true;
    std::vector<uint32_t> out;
    EXPECT_EQ(CollectTargetSerials(out), kTargetOne);
    EXPECT_EQ(time.fake().steadyMillis() - start, 50);
}

// A serial of 0 stands for no single target; the bool decides whether the user is told why.
TEST_F(Targets, SingleTargetAndCheckedTargets) {
    list({0x003A0001}, {false});
    EXPECT_EQ(GetSingleTargetSerial(true), 0x003A0001u);
    EXPECT_TRUE(CheckTargetSerial(0x003A0001, true));

    list({0x11, 0x22}, {false, false});
    host.answerMessageBox(IDOK);
    EXPECT_EQ(GetSingleTargetSerial(true), 0u);
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2155);
    EXPECT_EQ(GetSingleTargetSerial(false), 0u);

    // During a download: 0 without a message.
    list({0x11}, {true});
    SetDownloadInProgress(true);
    EXPECT_EQ(GetSingleTargetSerial(true), 0u);
    // Cleared so that the refusal below comes from the serial, which is not the listed 0x11.
    SetDownloadInProgress(false);

    host.answerMessageBox(IDOK);
    EXPECT_FALSE(CheckTargetSerial(0x00ABCDEF, true));
    EXPECT_EQ(host.messageBoxes().back().request.text,
              QStringLiteral("機器(シリアル番号:00ABCDEF)をUSB接続してください。"));
    EXPECT_EQ(host.messageBoxes().back().request.flags, MB_ICONINFORMATION);
    EXPECT_FALSE(CheckTargetSerial(0x00ABCDEF, false));
    // The two boxes are the 2155 message and the one naming 00ABCDEF; the calls with false and the
    // one during the download added none.
    EXPECT_EQ(host.messageBoxes().size(), 2u);
}

TEST_F(Targets, TheMainViewAndItsMode) {
    EXPECT_EQ(GetMainWindow(), &main.frame);
    EXPECT_EQ(GetMainView(), static_cast<MainViewServices*>(&main.view));
    EXPECT_TRUE(IsUsbMode());
    main.view.bluetoothChecked = true;
    EXPECT_TRUE(IsBluetoothMode());
    EXPECT_FALSE(IsUsbMode());
    PostRedrawDevice(3);
    // A negative index is dropped, so 3 is the sole entry recorded.
    PostRedrawDevice(-1);
    EXPECT_EQ(main.view.redrawn, std::vector<int>{3});

    // A frame whose active view is some other object is no main view.
    QObject other;
    main.frame.view = &other;
    EXPECT_EQ(GetMainView(), nullptr);
    // bluetoothChecked is still true, so USB mode here comes from having no main view.
    EXPECT_TRUE(IsUsbMode());
    // The local object dies before the fixture's window, which would otherwise keep a dangling
    // pointer.
    main.frame.view = &main.view;
}

TEST(TargetsWithoutView, UsbModeAndNoLoggers) {
    ASSERT_EQ(GetMainWindow(), nullptr);
    EXPECT_EQ(GetMainView(), nullptr);
    EXPECT_TRUE(IsUsbMode());
    EXPECT_FALSE(IsBluetoothMode());
    PostRedrawDevice(0);  // nothing to post to
    std::vector<uint32_t> out;
    EXPECT_EQ(CollectTargetSerials(out), kTargetNoLogger);
    QObject notAFrame;
    SetMainWindow(&notAFrame);
    EXPECT_EQ(GetMainView(), nullptr);
    // The window pointer is global and notAFrame is about to be destroyed.
    SetMainWindow(nullptr);
}

TEST(TargetsWithoutView, FindingEntries) {
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.assign(2, DeviceEntry());
        g_deviceList[0].serial = 7;
        g_deviceList[1].serial = 9;
    }
    EXPECT_EQ(FindDeviceIndex(9), 1);
    EXPECT_EQ(FindDeviceIndex(8), -1);
    ASSERT_NE(FindDeviceEntry(7), nullptr);
    // The result points into the vector itself, so it is valid only until the list is reassigned
    // or cleared.
    EXPECT_EQ(FindDeviceEntry(7), &g_deviceList[0]);
    EXPECT_EQ(FindDeviceEntry(8), nullptr);
    g_deviceList.clear();
}

TEST(TargetsWithoutView, CertificateFileDialog) {
    ScriptedHost host;
    ScopedHost scope(host);
    host.answerFileDialog(QStringLiteral("/keys/client.p12"));
    // No path stands for a cancelled dialog, which comes back as an empty string.
    host.answerFileDialog(std::nullopt);
    EXPECT_EQ(ChooseCertificateFile(nullptr), "/keys/client.p12");
    EXPECT_EQ(ChooseCertificateFile(nullptr), "");
    ASSERT_EQ(host.fileDialogs().size(), 2u);
    const FileDialogRequest& r = host.fileDialogs()[0].request;
    EXPECT_FALSE(r.save);
    EXPECT_TRUE(r.mustExist);
    EXPECT_EQ(r.title, QStringLiteral("インストールする証明書を選択して下さい"));
    EXPECT_EQ(r.filter, QStringLiteral("PKCS#12形式(*.p12; *.pfx)|*.p12;*.pfx|すべて(*.*)|*.*|"));
    const std::vector<FileFilter> filters = parseFileFilter(r.filter);
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].patterns, (QStringList{"*.p12", "*.pfx"}));
    EXPECT_TRUE(host.problems().empty());
}

TEST(TargetsWithoutView, FileDialogFilterBytes) {
    const std::vector<char> buffer = MakeFileDialogFilter("Text|*.txt|All|*.*|");
    // The explicit length keeps the embedded zeros: 19 bytes with the bars turned to zeros, plus
    // two more at the end. An empty filter is just those two.
    const std::string expected("Text\0*.txt\0All\0*.*\0\0\0", 21);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected);
    EXPECT_EQ(MakeFileDialogFilter(""), (std::vector<char>{0, 0}));
}

TEST(TargetsWithoutView, TimeTexts) {
    // A fixed zone keeps the expected texts independent of the machine's own.
    qx::time::ScopedTimeZone zone("JST-9");
    const int64_t t = qx::time::fromLocal(2024, 3, 5, 6, 7, 8);
    EXPECT_EQ(FormatTime(t, false), "2024-03-05 06:07");
    EXPECT_EQ(FormatTime(t, true), "2024-03-05 06:07:08");
    EXPECT_EQ(FormatDateText(t), FormatDateTime(t, -1, true));

    qx::time::ScopedFakeTime time;
    int pumps = 0;
    qx::sync::installPumpHook([&] { ++pumps; });
    WaitPumped(20);
    qx::sync::installPumpHook({});
    // One pump for each millisecond: the wait sleeps in 1 ms slices and dispatches events in
    // between.
    EXPECT_EQ(pumps, 20);
    EXPECT_EQ(time.fake().totalSleptMs(), 20);
}
