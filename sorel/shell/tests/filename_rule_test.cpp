/*
 * Drives the filename rule dialog through a fake view, with message boxes and folder choices
 * answered by a scripted host. A test queues its answers, clicks a control by its ID, then checks
 * the recorded requests, the dialog's device list and the profile. The last test needs no dialog
 * and checks how chosen folders are merged into another device list.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/shell/filename_rule.h"

using qx::ui::FakeDialog;
using qx::ui::IDOK;

namespace {

DeviceEntry Logger(uint32_t serial, const char* name, const char* folder) {
    DeviceEntry e;
    e.serial = serial;
    std::strncpy(e.deviceName, name, sizeof e.deviceName - 1);
    std::strncpy(e.saveFolder, folder, sizeof e.saveFolder - 1);
    return e;
}

// Members are built in declaration order, so the scripted host stands before the dialog and its
// view, and they are destroyed in reverse.
struct Dialog {
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    CFilenameRule dlg;
    FakeDialog view{dlg};
    explicit Dialog(std::vector<DeviceEntry> list) {
        // Loaded for this dialog and let go after it, as the other tests of this
        // program do, so nothing of the library outlives the test.
        if (!IsResourceLibraryLoaded()) {
            // A fatal ASSERT cannot be used in a constructor, so a failed load is only recorded
            // and construction goes on.
            EXPECT_TRUE(LoadResourceLibraryBesideProgram());
            ownsLibrary = true;
        }
        dlg.SetDeviceList(list);
        view.declareRadioGroup(CFilenameRule::kRuleButtons[0], 6);
        dlg.start(view);
    }
    ~Dialog() {
        if (ownsLibrary) UnloadResourceLibrary();
    }
    bool ownsLibrary = false;
};

TEST(FilenameRule, ExampleFollowsTheRuleButtons) {
    // The fake clock takes milliseconds, toLocal below takes the same moment in seconds. The
    // expected stamp is built from local time, so the test holds in any time zone.
    qx::time::ScopedFakeTime time(1767279600000LL);
    int rule = 1;
    // Stored before the dialog opens, so the first example is checked without a click.
    ProfileFilenameRule('w', rule);
    Dialog d({Logger(0x00120123, "A", "/a")});
    const QString stamp = QString::fromStdString([] {
        auto t = qx::time::toLocal(1767279600);
        char b[32];
        std::snprintf(b, sizeof b, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
        return std::string(b);
    }());
    EXPECT_EQ(d.view.text(CFilenameRule::kExample), "ABCD1234_" + stamp + ".hvz");
    d.view.chooseRadio(CFilenameRule::kRuleButtons[0], 5, CFilenameRule::kRuleButtons[5]);
    EXPECT_EQ(d.view.text(CFilenameRule::kExample), stamp + "_DeviceName_ABCD1234.hvz");
    d.view.chooseRadio(CFilenameRule::kRuleButtons[0], 0, CFilenameRule::kRuleButtons[0]);
    EXPECT_EQ(d.view.text(CFilenameRule::kExample), "DeviceName_" + stamp + ".hvz");
    ASSERT_EQ(d.dlg.columns().size(), 3u);
    EXPECT_EQ(d.dlg.columns()[1].width, 224);
    // The serial shows as eight hex digits with its leading zeros.
    EXPECT_EQ(d.dlg.rows()[0], (QStringList{"A", "/a", "00120123"}));
}

TEST(FilenameRule, FoldersOfTheChosenRows) {
    // One logger: no selection needed; a trailing separator goes.
    {
        Dialog d({Logger(1, "A", "/a")});
        d.host.answerFolder(QString("/data/x/"));
        d.view.click(CFilenameRule::kSelectFolder);
        EXPECT_EQ(d.host.folderDialogs().at(0).startFolder, "/a");
        EXPECT_EQ(QString(d.dlg.GetDeviceList()[0].saveFolder), "/data/x");
    }
    // Two loggers: nothing selected gives 2174; the length limit is 220 characters.
    {
        Dialog d({Logger(1, "A", "/a"), Logger(2, "B", "/b")});
        d.host.answerMessageBox(IDOK);
        d.view.click(CFilenameRule::kSelectFolder);
        EXPECT_EQ(d.host.messageBoxes().at(0).request.textId, 2174);
        d.dlg.selection = {true, true};
        // With the slash, ok has 1 + 219 = 220 characters and is accepted; tooLong has 221 and
        // gives text 2173.
        const QString ok = "/" + QString(219, 'a'), tooLong = "/" + QString(220, 'a');
        d.host.answerFolder(tooLong);
        d.host.answerMessageBox(IDOK);
        d.view.click(CFilenameRule::kSelectFolder);
        EXPECT_EQ(d.host.messageBoxes().at(1).request.textId, 2173);
        // Index 0 shows that the click without a selection opened no folder dialog. The two chosen
        // rows have different folders, and the start folder is empty.
        EXPECT_EQ(d.host.folderDialogs().at(0).startFolder, "");
        d.host.answerFolder(ok);
        d.view.click(CFilenameRule::kSelectFolder);
        EXPECT_EQ(QString(d.dlg.GetDeviceList()[1].saveFolder), ok);
        // Fits in characters but not in the record's bytes.
        const QString wide = "/" + QString(100, QChar(0x3042));
        // These are 101 characters, but 301 bytes in UTF-8.
        d.host.answerFolder(wide);
        d.host.answerMessageBox(IDOK);
        d.view.click(CFilenameRule::kSelectFolder);
        EXPECT_EQ(d.host.messageBoxes().at(2).request.textId, 2173);
        d.view.click(1);
        EXPECT_TRUE(d.view.ended());
        QString stored;
        ProfileSaveFolder('r', 2, stored);
        // The refused wide folder did not replace the last accepted one.
        EXPECT_EQ(stored, ok);
        EXPECT_EQ(d.host.problems(), std::vector<std::string>{});
    }
}

TEST(FilenameRule, OkCopiesOnlyTheFoldersBack) {
    std::vector<DeviceEntry> chosen = {Logger(1, "A", "/new")};
    std::vector<DeviceEntry> current = {Logger(2, "B", "/b"), Logger(1, "Renamed", "/old")};
    // Entries are matched by serial, not position: chosen[0] has serial 1 and so changes
    // current[1].
    ApplySaveFolders(chosen, current);
    EXPECT_EQ(QString(current[1].saveFolder), "/new");
    EXPECT_EQ(QString(current[1].deviceName), "Renamed");
    EXPECT_EQ(QString(current[0].saveFolder), "/b");
}

}  // namespace
