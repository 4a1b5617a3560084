/*
 * Checks the shared helpers for pumped waits, the polling switch, folders and paths, the standard
 * dialogs and the device error report. Waits run on a fake clock and dialogs on a scripted host,
 * so a test queues its answers first, calls the helper, then reads back what the host recorded.
 * The pump hook, polling switch, graph-error dialog and device list outlive a single test, so each
 * test that changes one puts it back.
 */
#include "sorel/core/utility.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"

using namespace qx::ui;

namespace {

// Counts the pump hook's calls on this thread for its lifetime.
struct PumpCounter {
    // Tests set this back to 0 between waits to count each wait by itself.
    int calls = 0;
    // Runs after the count on each pump, standing in for an event handler that takes time.
    std::function<void()> also;
    PumpCounter() {
        // The hook holds a pointer to this object, so the counter must stay where it was built
        // until the destructor installs an empty hook.
        qx::sync::installPumpHook([this] {
            ++calls;
            if (also) also();
        });
    }
    ~PumpCounter() { qx::sync::installPumpHook({}); }
};

class WithHost : public ::testing::Test {
protected:
    // Fails the test if the host noted a problem during it; a fixture that overrides this must
    // call it to keep the check.
    void TearDown() override { EXPECT_TRUE(host.problems().empty()); }
    ScriptedHost host;
    // Declared after host, so it is destroyed first and never refers to a dead host.
    ScopedHost scope{host};
};

}  // namespace

TEST(WaitPumpingMessages, DispatchesEveryMillisecondOnTheFakeClock) {
    qx::time::ScopedFakeTime time;
    PumpCounter pump;
    // A wait of 0 still pumps once and sleeps 1 ms.
    WaitPumpingMessages(0);
    EXPECT_EQ(pump.calls, 1);
    EXPECT_EQ(time.fake().totalSleptMs(), 1);

    pump.calls = 0;
    const int64_t before = time.fake().steadyMillis();
    WaitPumpingMessages(5000);
    EXPECT_EQ(time.fake().steadyMillis() - before, 5000);
    EXPECT_EQ(pump.calls, 5000);

    // Events dispatched inside the wait take time of their own; the wait still
    // ends once the whole time has passed.
    pump.calls = 0;
    // Each pass now costs 11 ms, 10 here and 1 of sleep. Nine passes reach 99 ms, short of 100, so
    // a tenth runs; counting sleeps alone would give 100 passes.
    pump.also = [&] { time.fake().advanceMs(10); };
    WaitPumpingMessages(100);
    EXPECT_EQ(pump.calls, 10);
}

TEST(DevicePolling, SuspendAndResume) {
    EXPECT_TRUE(IsDevicePollingEnabled());
    SuspendDevicePolling();
    EXPECT_FALSE(IsDevicePollingEnabled());
    ResumeDevicePolling();
    EXPECT_TRUE(IsDevicePollingEnabled());
}

TEST(Folders, ProgramAndDataFolders) {
    EXPECT_EQ(GetExeFolder(), QString::fromStdString(qx::process::executableDir()));
    EXPECT_FALSE(GetExeFolder().endsWith('/'));

    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(documents.startsWith(QDir::homePath()));  // the test's private home
    const QString data = GetDefaultSaveFolder();
    EXPECT_EQ(data, documents + "/" + LoadResString(2643) + "/" + LoadResString(2644));
    // Asking for the default folder also creates it.
    EXPECT_TRUE(QFileInfo(data).isDir());

    QTemporaryDir dir;
    EXPECT_TRUE(EnsureFolder(dir.path()));
    EXPECT_TRUE(EnsureFolder(dir.path() + "/new"));
    EXPECT_TRUE(QFileInfo(dir.path() + "/new").isDir());
    // Only the last level is created: with the parent missing the call fails, as it does for an
    // empty path.
    EXPECT_FALSE(EnsureFolder(dir.path() + "/missing/deeper"));
    EXPECT_FALSE(EnsureFolder(QString()));
}

TEST(Folders, SplitPath) {
    // The extension starts at the last dot of the file name, so "run.1.hvz" splits into "run.1"
    // and ".hvz", while the dot in "/data.d/" belongs to the folder. The folder keeps its trailing
    // slash.
    struct Case {
        const char *path, *folder, *name, *extension;
    } cases[] = {
        {"/data/logs/run.1.hvz", "/data/logs/", "run.1", ".hvz"},
        {"/data/logs/run", "/data/logs/", "run", ""},
        {"file.csv", "", "file", ".csv"},
        {"/data.d/plain", "/data.d/", "plain", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        const SplitPathParts p = SplitPath(c.path);
        EXPECT_EQ(p.drive, "") << c.path;
        EXPECT_EQ(p.folder, c.folder) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.extension, c.extension) << c.path;
    }
}

TEST_F(WithHost, BrowseForFolder) {
    // The first answer is longer than the 259 units a folder may have; the second is a cancel,
    // which must leave the caller's text as it was.
    host.answerFolder(QString(300, 'f'));
    host.answerFolder(std::nullopt);
    QString folder = "unchanged";
    EXPECT_TRUE(BrowseForFolder(folder, nullptr, "/start"));
    EXPECT_EQ(folder.size(), 259);
    EXPECT_FALSE(BrowseForFolder(folder, nullptr, "/start"));
    EXPECT_EQ(folder.size(), 259);
    ASSERT_EQ(host.folderDialogs().size(), 2u);
    EXPECT_EQ(host.folderDialogs()[0].startFolder, "/start");

    // The cut never splits a character made of two UTF-16 units.
    host.answerFolder(QString(258, 'f') + QString::fromUtf8("\xF0\x9F\x93\x81") + "x");
    // The answer has 261 units, and the character's pair sits at units 259 and 260. A cut at 259
    // would keep half of it, so the result stops at 258.
    EXPECT_TRUE(BrowseForFolder(folder, nullptr, "/start"));
    EXPECT_EQ(folder, QString(258, 'f'));
}

TEST_F(WithHost, HelpThatCannotOpenSaysSo) {
    host.answerOpen(true);
    ShowHelp(1234);
    ASSERT_EQ(host.opens().size(), 1u);
    EXPECT_EQ(host.opens()[0].target, GetExeFolder() + "/help/Sorel.chm");
    EXPECT_EQ(host.opens()[0].mapNumber, 1234u);
    EXPECT_TRUE(host.messageBoxes().empty());

    host.answerOpen(false);
    host.answerMessageBox(IDOK);
    ShowHelp(5);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2270);
    EXPECT_EQ(host.messageBoxes()[0].request.text, LoadResString(2270));
}

TEST_F(WithHost, StandardMessages) {
    for (int i = 0; i < 4; ++i) host.answerMessageBox(IDOK);
    MessageBoxText("plain");
    MessageBoxInfo("info");
    // The result is 0 although the box was answered with IDOK.
    EXPECT_EQ(ShowCommBusyMessage(), 0);
    ShowLanBusyMessage();
    const auto& boxes = host.messageBoxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].request.flags, MB_OK);
    EXPECT_EQ(boxes[1].request.flags, MB_ICONINFORMATION);
    EXPECT_EQ(boxes[2].request.text, LoadResString(2066));
    EXPECT_EQ(boxes[2].request.flags, MB_ICONINFORMATION);
    EXPECT_EQ(boxes[3].request.text, LoadResString(2070) + "\n\n" + LoadResString(2072));
    EXPECT_EQ(boxes[3].request.flags, MB_OK);
}

TEST(GraphStartError, RunsTheDialogWithThePollSuspended) {
    // Starts as true so that the check below fails if the dialog never reads the switch.
    bool pollingDuringDialog = true;
    int runs = 0;
    SetGraphStartErrorDialog([&] {
        ++runs;
        pollingDuringDialog = IsDevicePollingEnabled();
    });
    ShowGraphStartError();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(pollingDuringDialog);
    EXPECT_TRUE(IsDevicePollingEnabled());
    // The callback refers to this test's locals, so it must be removed before they go. Without a
    // dialog the call runs nothing and still leaves polling on.
    SetGraphStartErrorDialog({});
    ShowGraphStartError();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(IsDevicePollingEnabled());
}

namespace {

class ErrorReport : public WithHost {
protected:
    void SetUp() override {
        // The lock is released when set-up returns, so it is not held while a report runs.
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.assign(2, DeviceEntry());
        g_deviceList[0].serial = 0x003A0001;
        std::strcpy(g_deviceList[0].deviceName, "Room A");
        g_deviceList[1].serial = 0x003A0002;
        std::strcpy(g_deviceList[1].deviceName, "\x8B\x40\x8A\xED");  // "機器" in the ANSI code page
    }
    void TearDown() override {
        g_deviceList.clear();
        WithHost::TearDown();
    }
    // The tests compare whole texts, so the tab, the double spaces and the line end must match the
    // report exactly. The serial is passed as eight hex digits.
    QString line(const QString& name, const QString& serial, int result) {
        return QString("Device Name:%1\t Serial No.:%2  Error Code:%3  \n").arg(name, serial).arg(result);
    }
    // Also checks that exactly one box was shown, so a report that adds a second box fails.
    const MessageBoxRequest& shown() {
        EXPECT_EQ(host.messageBoxes().size(), 1u);
        return host.messageBoxes().back().request;
    }
};

}  // namespace

TEST_F(ErrorReport, ListsEveryLoggerAndNamesTheBusyOnes) {
    host.answerMessageBox(IDOK);
    // One busy logger among others gives the full list, in which the logger with result 0 appears
    // too.
    ShowDeviceErrorReport({0x003A0001, 0x003A0002}, {-17, 0});
    const QString expected = LoadResString(2070) + "\n\n" + LoadResString(2068) + line("Room A", "003A0001", -17) +
                             line("機器", "003A0002", 0) + LoadResString(2072);
    EXPECT_EQ(shown().text, expected);
    EXPECT_EQ(shown().flags, MB_OK);
}

TEST_F(ErrorReport, RecordingLoggersAddTheirNoteAndUnknownSerialsHaveNoName) {
    host.answerMessageBox(IDOK);
    // The second serial is not in the device list, so its line keeps the number and leaves the
    // name blank.
    ShowDeviceErrorReportBrief({0x003A0002, 0x12345678}, {-10, 0});
    const QString expected = LoadResString(2070) + "\n" + line("機器", "003A0002", -10) + line("", "12345678", 0) +
                             "\n\n(Error Code:-10 の場合は、現在記録中のための設定不可です。)";
    EXPECT_EQ(shown().text, expected);
    EXPECT_EQ(shown().flags, MB_ICONINFORMATION);
}

TEST_F(ErrorReport, OnlyTheShortMessageWhenItNamesEveryFailure) {
    host.answerMessageBox(IDOK);
    // The only failure is -10, which the short text covers, so no list is shown.
    ShowDeviceErrorReport({0x003A0001, 0x003A0002}, {0, -10});
    EXPECT_EQ(shown().textId, 2500);
    EXPECT_EQ(shown().text, LoadResString(2500));
    EXPECT_EQ(shown().flags, MB_ICONINFORMATION);
}

TEST_F(ErrorReport, AllBusyGivesTheBusyMessage) {
    host.answerMessageBox(IDOK);
    // With -17 from every logger the busy text stands alone, without the list.
    ShowDeviceErrorReport({0x003A0001, 0x003A0002}, {-17, -17});
    EXPECT_EQ(shown().textId, 2072);
    EXPECT_EQ(shown().flags, MB_ICONINFORMATION);
}

TEST_F(ErrorReport, AnotherFailureIsNeverHiddenBehindTheShortMessage) {
    host.answerMessageBox(IDOK);
    ShowDeviceErrorReport({0x003A0001, 0x003A0002}, {-3, -10});
    // A text put together from several parts has no single resource number, so the id is 0.
    EXPECT_EQ(shown().textId, 0);
    EXPECT_TRUE(shown().text.contains(line("Room A", "003A0001", -3)));
    EXPECT_TRUE(shown().text.contains(line("機器", "003A0002", -10)));
}

TEST_F(ErrorReport, ANameThatFillsItsWholeBufferEndsThere) {
    {
        std::lock_guard lock(DeviceListMutex());
        // Fills the buffer to its last byte and leaves no terminator, so the reader must stop at
        // the buffer's size. The expected line has a tab right after the name, so any extra
        // character fails the match.
        std::memset(g_deviceList[0].deviceName, 'A', sizeof g_deviceList[0].deviceName);
        std::strcpy(g_deviceList[0].groupName, "GRP");
    }
    host.answerMessageBox(IDOK);
    ShowDeviceErrorReport({0x003A0001, 0x003A0002}, {-3, -3});
    const QString name(int(sizeof g_deviceList[0].deviceName), 'A');
    EXPECT_TRUE(shown().text.contains(line(name, "003A0001", -3))) << shown().text.toStdString();
}
