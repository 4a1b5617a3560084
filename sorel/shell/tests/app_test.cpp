/*
 * Exercises how the application starts, refuses to start and ends, and then the about box and the
 * clamping of a saved window position. The start tests share a fixture: a scripted host answers
 * message boxes, and a template factory appends each step to one log, so a test reads the order of
 * the start from the log. The instance lock is checked with a separate probe, and a test that
 * takes the lock itself plays the copy that already runs. Application objects are locals of the
 * test bodies, so they go before the log and host they use.
 */
#include "sorel/shell/app.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "platform/ui/testing/other_window.h"
#include "sorel/core/app_state.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/utility.h"
#include "sorel/shell/edition.h"

using namespace qx::ui;

namespace {

// Has to equal the name the application locks. The probe and the locks that play a first copy meet
// the application only through this string.
const std::string kLockName = "Corvane_Sorel_InitInstance";
const QString kAppName = QString::fromUtf8(sorel::shell::kApplicationName);

// The document, frame and view as steps in a log.
class FakeTemplate : public CSingleDocTemplate {
public:
    // Keeps a reference to the caller's log, which must outlive the template. With opens false the
    // start gets as far as "open" and then fails.
    FakeTemplate(std::vector<std::string>& log, bool opens) : CSingleDocTemplate(128), log_(log), opens_(opens) {}
    bool OpenDocumentFile() override {
        // Logged before the result is returned, so a failing open leaves its step in the log too.
        log_.push_back("open");
        return opens_;
    }
    void ShowMainWindow() override { log_.push_back("show"); }
    void CloseMainWindow() override { log_.push_back("close"); }

private:
    std::vector<std::string>& log_;
    bool opens_;
};

class AppStart : public ::testing::Test {
protected:
    // Nothing is built here. The returned function logs "template" when the application calls it,
    // so a missing entry proves that the start ended earlier. It captures the fixture by pointer
    // and both flags by value.
    CSorelApp::TemplateFactory factory(bool made = true, bool opens = true) {
        return [this, made, opens]() -> std::unique_ptr<CSingleDocTemplate> {
            log.push_back("template");
            if (!made) return nullptr;
            return std::make_unique<FakeTemplate>(log, opens);
        };
    }
    // Really takes the lock when it can, so it relies on the probe giving it up on leaving scope.
    // It also relies on two lock objects in one process excluding each other.
    static bool lockIsFree() {
        qx::sync::InstanceLock probe(kLockName);
        return probe.tryAcquire();
    }
    ScriptedHost host;
    // Declared after the host because it is built from it, and so it is also destroyed first.
    ScopedHost scoped{host};
    std::vector<std::string> log;
};

TEST_F(AppStart, StartsWithTheLibraryTakesTheLockAndUndoesItAtExit) {
    CSorelApp app(factory());
    ASSERT_TRUE(app.ResourceLibraryLoaded());
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(log, (std::vector<std::string>{"template", "open", "show"}));
    EXPECT_FALSE(lockIsFree());
    EXPECT_EQ(GetSorelApp(), &app);
    EXPECT_EQ(&GetBleRegister(), &app.GetBleRegister());
    // The registered-logger store lives privately beside the profile, its plain
    // image only in the runtime folder, and starts empty.
    EXPECT_EQ(app.GetBleRegister().FilePath(),
              QFileInfo(ProfileFilePath()).absolutePath() + u'/' + ProfileProduct() + QStringLiteral("/BleRegiFile.dat"));
    EXPECT_EQ(app.GetBleRegister().TempPath(),
              QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/sorel/BleRegiFile_Tmp.dat"));
    EXPECT_TRUE(app.GetBleRegister().Devices().empty());
    EXPECT_EQ(app.GetBleRegister().Find(0x3A000001u), nullptr);
    // The profile is the edition's: its company key and the application name,
    // the same file the tray program and the launchers use.
    EXPECT_EQ(ProfileCompany(), LoadResString(2618));
    EXPECT_EQ(ProfileProduct(), kAppName);
    EXPECT_EQ(defaultCaption(), kAppName);
    // The library of the same edition names that profile too: the product name
    // the profile helpers fall back on, and the key the tray program is given.
    EXPECT_EQ(LoadResString(57344), kAppName);
    // The key is put together from two other strings of the library: with company C and
    // application name N it reads Software\C\N\Settings.
    EXPECT_EQ(LoadResString(2608),
              QStringLiteral("Software\\") + LoadResString(2618) + u'\\' + kAppName + QStringLiteral("\\Settings"));

    // The exit code given in comes back unchanged.
    EXPECT_EQ(app.ExitInstance(7), 7);
    EXPECT_TRUE(lockIsFree());
    EXPECT_TRUE(host.messageBoxes().empty());
}

TEST_F(AppStart, WithoutTheLibraryShowsTheMessageAndStartsNothing) {
    CSorelApp app(factory(), QStringLiteral("/nonexistent/Sorel.rcc"));
    // Queued beforehand, because the box comes up and is answered inside InitInstance.
    host.answerMessageBox(IDOK);
    EXPECT_FALSE(app.InitInstance());
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    const MessageBoxRequest& box = host.messageBoxes()[0].request;
    EXPECT_EQ(box.text, QStringLiteral("Sorel.rccがみつかりません。"));
    EXPECT_EQ(box.caption, kAppName);
    EXPECT_EQ(box.flags, MB_ICONERROR);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(app.AnotherInstanceRuns());
    // Asked before ExitInstance, so the failed start itself must leave the lock free.
    EXPECT_TRUE(lockIsFree());
    app.ExitInstance();
}

TEST_F(AppStart, ASecondCopyBringsTheFirstToTheFrontAndEndsSilently) {
    qx::sync::InstanceLock first(kLockName);
    ASSERT_TRUE(first.tryAcquire());
    qx::ui::testing::OtherWindow window(QStringLiteral("Sorel_Module"), kAppName);
    ASSERT_TRUE(window.started);

    CSorelApp app(factory());
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(app.AnotherInstanceRuns());
    // Raised exactly once; the empty log below shows that the second copy did not even ask for a
    // template.
    EXPECT_EQ(window.raised, 1);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(host.messageBoxes().empty());
    app.ExitInstance();
    // Ending the second copy must not release the lock that the first one holds.
    EXPECT_TRUE(first.held());
}

TEST_F(AppStart, ASecondCopyGivesUpWhenTheFirstNeverShowsAWindow) {
    // Installed before the first clock reading, so both readings come from the fake clock and the
    // wait costs no real seconds.
    qx::time::ScopedFakeTime time;
    qx::sync::InstanceLock first(kLockName);
    ASSERT_TRUE(first.tryAcquire());
    const int64_t before = qx::time::clock().steadyMillis();
    CSorelApp app(factory());
    EXPECT_FALSE(app.InitInstance());
    // It waited for the first copy's window for five seconds, no longer, and
    // did not take it for a hand-over.
    const int64_t waited = qx::time::clock().steadyMillis() - before;
    // A range, not one value: the wait may end up to 100 ms early, but not a millisecond past
    // 5000.
    EXPECT_GE(waited, 4900);
    EXPECT_LE(waited, 5000);
    EXPECT_FALSE(app.AnotherInstanceRuns());
    EXPECT_TRUE(app.InstanceUnresponsive());
    EXPECT_TRUE(log.empty());
}

TEST_F(AppStart, ATerminationRequestEndsTheWaitForTheFirstCopyAtOnce) {
    qx::time::ScopedFakeTime time;
    qx::sync::InstanceLock first(kLockName);
    ASSERT_TRUE(first.tryAcquire());
    // The request is raised from inside the wait, the first time it pumps. That way the test
    // reaches the wait itself and not a check made before it.
    qx::sync::installPumpHook([] { qx::sync::requestTermination(); });
    const int64_t before = qx::time::clock().steadyMillis();
    CSorelApp app(factory());
    EXPECT_FALSE(app.InitInstance());
    EXPECT_LT(qx::time::clock().steadyMillis() - before, 200);
    // Both flags stay false: the wait was cut short, so the first copy was neither brought forward
    // nor found unresponsive.
    EXPECT_FALSE(app.AnotherInstanceRuns());
    EXPECT_FALSE(app.InstanceUnresponsive());
    // Hook and request both outlive this test's objects. The hook goes first, since a pump after
    // the clearing would otherwise raise the request again.
    qx::sync::installPumpHook({});
    qx::sync::clearTerminationRequest();
}

TEST_F(AppStart, AFailingTemplateOrWindowEndsTheStart) {
    // The first pass has no template and logs only "template"; the second has one that fails to
    // open and logs "template", "open". Neither reaches "show".
    for (bool made : {false, true}) {
        SCOPED_TRACE(made);
        log.clear();
        CSorelApp app(factory(made, /*opens=*/false));
        EXPECT_FALSE(app.InitInstance());
        const std::vector<std::string> want = made ? std::vector<std::string>{"template", "open"} : std::vector<std::string>{"template"};
        EXPECT_EQ(log, want);
        EXPECT_FALSE(app.AnotherInstanceRuns());
        app.ExitInstance();
        EXPECT_TRUE(lockIsFree());
    }
}

TEST_F(AppStart, ExitIsGreyedWhileADownloadRunsAndClosesTheMainWindow) {
    CSorelApp app(factory());
    ASSERT_TRUE(app.InitInstance());
    // The flag is set outside the application object, and the order true, false leaves it off for
    // the command below and for later tests.
    for (bool downloading : {true, false}) {
        SetDownloadInProgress(downloading);
        CommandState state(CSorelApp::kIdAppExit, true, false);
        ASSERT_TRUE(app.runUpdate(state));
        EXPECT_EQ(state.enabled(), !downloading);
    }
    EXPECT_TRUE(app.runCommand(CSorelApp::kIdAppExit));
    EXPECT_EQ(log.back(), "close");
    app.ExitInstance();
}

TEST(AboutBox, ShowsTheFirstLineOfVersionTxtOrKeepsTheLibraryText) {
    const QString path = GetProgramFolder() + QStringLiteral("/Version.txt");
    struct Case {
        const char* file;  // nullptr: no file
        const char* shown; // nullptr: the control is left alone
    };
    // The first row shows that the carriage return is cut along with the line feed. An empty first
    // line counts as no text, even when a second line follows.
    const Case cases[] = {
        {"Velk for Windows Version 4.31\r\nbuild 7\r\n", "Velk for Windows Version 4.31"},
        {"バージョン 5.00\n", "バージョン 5.00"},
        {"", nullptr},
        {"\nsecond line\n", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        // Without this the case with no file would find the file of the case before.
        QFile::remove(path);
        if (c.file) {
            // The file closes at the end of this block, so its content is on disk before the
            // dialog opens.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.file);
        }
        ScriptedHost host;
        ScopedHost scoped(host);
        // Starts as true so that a dialog that never came up fails the check for an untouched
        // control.
        bool had = true;
        QString shown;
        host.answerModal(CAboutDlg::kDialogId, [&](FakeDialog& d) {
            had = d.hasControl(CAboutDlg::kVersionLine);
            shown = d.text(CAboutDlg::kVersionLine);
            d.click(IDOK);
        });
        // No template factory is needed, as the command runs without InitInstance.
        CSorelApp app(nullptr);
        EXPECT_TRUE(app.runCommand(CSorelApp::kIdAppAbout));
        ASSERT_EQ(host.modals().size(), 1u);
        EXPECT_EQ(host.modals()[0].result, IDOK);
        if (c.shown) EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        else EXPECT_FALSE(had);
    }
    QFile::remove(path);
}

TEST(ClampWindowPos, KeepsASavedPositionOnTheDesktop) {
    struct Case {
        int x, y, wantX, wantY;
        bool inRange;
    };
    // The largest position accepted is the desktop size less 30: 1920 - 30 = 1890 and 1080 - 30 =
    // 1050, both inclusive. Each axis is judged alone and a bad one becomes 16, so (1891, 500)
    // gives (16, 500). The result is true only when neither axis changed.
    const Case cases[] = {
        {-5, 40, 16, 40, false},     {1900, 1060, 16, 16, false}, {100, 200, 100, 200, true},
        {0, 0, 0, 0, true},          {1890, 1050, 1890, 1050, true}, {1891, 500, 16, 500, false},
        {500, 1051, 500, 16, false}, {-1, -1, 16, 16, false},
    };
    for (const Case& c : cases) {
        int x = c.x, y = c.y;
        EXPECT_EQ(ClampWindowPosToDesktop(x, y, QSize(1920, 1080)), c.inRange) << c.x << "," << c.y;
        EXPECT_EQ(x, c.wantX) << c.x << "," << c.y;
        EXPECT_EQ(y, c.wantY) << c.x << "," << c.y;
    }
    // The desktop the window side reports.
    SetDesktopSizeProvider([] { return QSize(800, 600); });
    // On 800 by 600 the limits are 770 and 570, so 780 is replaced by 16 and 500 stays.
    int x = 780, y = 500;
    EXPECT_FALSE(ClampWindowPosToDesktop(x, y));
    EXPECT_EQ(QPoint(x, y), QPoint(16, 500));
    // Removes the provider, so that later callers do not get the 800 by 600 desktop.
    SetDesktopSizeProvider({});
}

}  // namespace
