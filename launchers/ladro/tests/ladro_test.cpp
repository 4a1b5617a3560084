/*
 * Tests CLadroApp in two ways: against a Fake whose services answer from its fields and record
 * what they were asked, and as the built program, run in private folders with a fake QxReport. In
 * the first group a test fills the Fake, hands services() to the app, then reads back the boxes,
 * the spawned programs and the time slept on a fake clock. In the second group environment
 * variables steer the child processes, and a log file and the exit status bring the results back
 * on the real clock.
 */
#include "launchers/ladro/ladro_app.h"
#include "launchers/testing/launcher_testing.h"

#include "platform/time/time.h"
#include "platform/ui/host.h"

#include <gtest/gtest.h>

#include <list>

using namespace launcher_testing;

namespace {

// Services that record what Ladro does; programs "exist" by their listed paths.
struct Fake {
    // No value means that there is no association; an empty string is an association that names no
    // program. The search has to get past both.
    std::optional<QString> association;
    QStringList executables;
    QString folder = "/opt/suite";
    QString cwd = "/home/user/jobs";
    // A nonzero value makes spawn fail with that error and pid -1; the attempt is still recorded
    // in spawned.
    int spawnError = 0;
    int windowAfterChecks = -1;  // the check at which the window answers; -1 never
    // Equals the pid that spawn hands out, so the window counts as that of the started program.
    // With 7 it belongs to another process.
    int64_t windowPid = 4242;
    std::vector<std::pair<std::string, std::vector<std::string>>> spawned;
    std::vector<std::pair<QString, unsigned>> boxes;
    int checks = 0;

    // The lambdas hold this object's address, so a Fake must stay in place for as long as an app
    // uses its services.
    LadroServices services() {
        LadroServices s;
        s.associationProgram = [this](const QString& mime) {
            EXPECT_EQ(mime, "application/x-qxreport-startup");
            return association;
        };
        s.programFolder = [this] { return folder; };
        s.programName = [] { return QStringLiteral("Ladro"); };
        s.currentDir = [this] { return cwd; };
        s.isExecutable = [this](const QString& p) { return executables.contains(p); };
        s.spawn = [this](const std::string& p, const std::vector<std::string>& a) {
            spawned.emplace_back(p, a);
            return qx::process::SpawnResult{spawnError, spawnError ? -1 : 4242};
        };
        s.windowOfProcess = [this](const QString& cls, int64_t pid) {
            EXPECT_EQ(cls, "QxReport_Module");
            ++checks;
            // checks was raised just before, so 0 answers at the first check and 5 at the sixth,
            // after five waits. The pid has to match as well.
            return pid == windowPid && windowAfterChecks >= 0 && checks > windowAfterChecks;
        };
        s.messageBox = [this](const QString& t, unsigned f) { boxes.emplace_back(t, f); };
        return s;
    }
};

LauncherTexts LadroTexts() {
    LauncherTexts t;
    EXPECT_TRUE(t.load(QStringLiteral(QX_LADRO_STRINGS)));
    return t;
}

std::vector<std::u16string> Args(std::initializer_list<const char16_t*> items) {
    std::vector<std::u16string> v;
    for (auto* i : items) v.emplace_back(i);
    return v;
}

}  // namespace

// Expects language 1 for jpn in upper, lower or mixed case, and 2 for eng, for an unknown code
// such as ger and for no lang at all. The text of the box shows that the language also reaches the
// message.
TEST(Ladro, LanguageAndTheReinstallMessage) {
    qx::time::ScopedFakeTime time;
    const struct {
        std::vector<std::u16string> args;
        int language;
    } cases[] = {
        {Args({u"startup=/j", u"lang=JPN"}), 1}, {Args({u"startup=/j", u"lang=jpn"}), 1},
        {Args({u"startup=/j", u"lang=eng"}), 2}, {Args({u"startup=/j", u"lang=ger"}), 2},
        {Args({u"startup=/j"}), 2},              {Args({u"startup=/j", u"LANG=Jpn"}), 1},
    };
    for (const auto& c : cases) {
        Fake f;  // nothing installed anywhere
        CLadroApp app(f.services(), LadroTexts());
        EXPECT_EQ(app.InitInstance(c.args), 0);
        EXPECT_EQ(app.language(), c.language);
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.boxes[0].first, c.language == 1 ? QString::fromUtf8("アプリケーションを再インストールしてください。")
                                                    : QString("Please reinstall the application."));
        EXPECT_EQ(f.boxes[0].second, qx::ui::MB_ICONEXCLAMATION);
        EXPECT_TRUE(f.spawned.empty());
    }
}

TEST(Ladro, WithoutAStartupItemItSaysHowToCallIt) {
    // QxReport is installed here, so the message can come only from the startup item: the key
    // missing, its value empty, or no arguments at all.
    for (auto args : {Args({u"lang=jpn"}), Args({u"startup="}), Args({})}) {
        Fake f;
        f.executables << "/opt/suite/QxReport";
        CLadroApp app(f.services(), LadroTexts());
        app.InitInstance(args);
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.boxes[0].first, "Ladro startup=\"startup.json\"");
        EXPECT_EQ(f.boxes[0].second, qx::ui::MB_ICONINFORMATION);
        EXPECT_TRUE(f.spawned.empty());
    }
}

// A relative startup name is joined to the current folder, so job.json becomes
// /home/user/jobs/job.json, while an absolute one passes unchanged. Spaces and quotes are part of
// the file name and must reach QxReport inside one argument.
TEST(Ladro, WhereQxReportIsFoundAndWithWhatItStarts) {
    qx::time::ScopedFakeTime time;
    const struct {
        const char* what;
        std::optional<QString> association;
        QStringList executables;
        std::u16string startup;
        std::string program, arg;
    } cases[] = {
        {"association", QString("/usr/lib/qx/QxReport"), {"/usr/lib/qx/QxReport", "/opt/suite/QxReport"},
         u"/tmp/a b/job.QxReportStartup", "/usr/lib/qx/QxReport", "/tmp/a b/job.QxReportStartup"},
        {"association to a missing program", QString("/gone/QxReport"), {"/opt/suite/QxReport"}, u"job.json",
         "/opt/suite/QxReport", "/home/user/jobs/job.json"},
        {"association without program", QString(""), {"/opt/suite/QxReport"}, u"sub/温度.json",
         "/opt/suite/QxReport", "/home/user/jobs/sub/温度.json"},
        {"no association", std::nullopt, {"/opt/suite/QxReport"}, u"\"q\" x", "/opt/suite/QxReport",
         "/home/user/jobs/\"q\" x"},
    };
    for (const auto& c : cases) {
        Fake f;
        f.association = c.association;
        f.executables = c.executables;
        // The window answers at the first check, so no row has to wait.
        f.windowAfterChecks = 0;
        CLadroApp app(f.services(), LadroTexts());
        app.InitInstance({u"startup=" + c.startup, u"lang=jpn"});
        ASSERT_EQ(f.spawned.size(), 1u) << c.what;
        EXPECT_EQ(f.spawned[0].first, c.program) << c.what;
        EXPECT_EQ(f.spawned[0].second, std::vector<std::string>{c.arg}) << c.what;
        EXPECT_TRUE(f.boxes.empty()) << c.what;
    }
}

// The table expects a check before each wait, at 0, 100 and so on up to 9900 ms, which makes 100
// checks. A value of 99 is met by the last one; 100 would need another at 10000 ms, when the time
// is up.
TEST(Ladro, WaitsUpToTenSecondsInSteps) {
    const struct {
        int windowAfter;
        int64_t windowPid;
        int spawnError;
        bool found;
        int64_t sleptMs;
    } cases[] = {
        {0, 4242, 0, true, 0},          // at once
        {5, 4242, 0, true, 500},        // after five steps
        {99, 4242, 0, true, 9900},      // the last check before the end
        {100, 4242, 0, false, 10000},   // too late
        {-1, 4242, 0, false, 10000},    // never
        {0, 7, 0, false, 10000},        // a window of another process
        {0, 4242, ENOENT, false, 0},    // not started
    };
    for (const auto& c : cases) {
        // A new clock for each row, so the slept time starts at zero.
        qx::time::ScopedFakeTime time;
        Fake f;
        f.windowAfterChecks = c.windowAfter;
        f.windowPid = c.windowPid;
        f.spawnError = c.spawnError;
        CLadroApp app(f.services(), LadroTexts());
        EXPECT_EQ(app.launchReportProgram("/x/QxReport", "/j"), c.found) << c.windowAfter;
        EXPECT_EQ(time.fake().totalSleptMs(), c.sleptMs) << c.windowAfter;
        if (c.sleptMs) {
            // Shows that the wait consists of 100 ms steps and not of one long sleep: 500 ms must
            // be five sleeps.
            EXPECT_EQ(time.fake().sleepCount(), c.sleptMs / 100) << c.windowAfter;
        }
    }
}

// ---- the program itself, with private desktop folders and a fake QxReport ----

namespace {

// Puts the data, config and program folders of the child processes below a temporary folder, so
// the desktop settings of the machine do not decide the result. The children inherit this
// environment, so a variable must be set before run().
class LadroProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString root = dir_.path();
        log_ = root + "/log";
        env_.emplace_back("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
        env_.emplace_back("XDG_DATA_DIRS", QFile::encodeName(root + "/none"));
        env_.emplace_back("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
        // The private bin folder comes first, so its xdg-mime script hides an installed one.
        env_.emplace_back("PATH", QFile::encodeName(root + "/bin") + ":/usr/bin:/bin");
        env_.emplace_back("FAKE_LOG", QFile::encodeName(log_));
        env_.emplace_back("FAKE_CLASS", "QxReport_Module");
        env_.emplace_back("FAKE_TITLE", "QxReport");
        noAssociation();
    }
    // Ladro starts QxReport and ends before it, so the pid to stop has to come from the log.
    void TearDown() override { stopOther(loggedPid(log_)); }
    // Both files are needed: the script answers with the name of the desktop file, and that file
    // names the program. The script's third argument is the MIME type, as in "xdg-mime query
    // default TYPE"; for another type it prints nothing.
    void association(const QString& program) {
        writeFile(dir_.path() + "/data/applications/qxreport.desktop",
                  "[Desktop Entry]\nType=Application\nExec=\"" + QFile::encodeName(program) + "\" %f\n");
        writeFile(dir_.path() + "/bin/xdg-mime",
                  "#!/bin/sh\n[ \"$3\" = application/x-qxreport-startup ] && echo qxreport.desktop\n", true);
    }
    void noAssociation() { writeFile(dir_.path() + "/bin/xdg-mime", "#!/bin/sh\nexit 4\n", true); }
    pid_t run(const QString& ladro, const std::vector<std::string>& args) {
        const auto r = qx::process::spawn(QFile::encodeName(ladro).toStdString(), args);
        EXPECT_EQ(r.error, 0);
        return r.pid;
    }

    QTemporaryDir dir_;
    QString log_;
    // A list keeps its elements in place while more are added.
    std::list<ScopedEnv> env_;
};

}  // namespace

TEST_F(LadroProgram, StartsQxReportOfTheAssociationAndEndsWhenItsWindowIsUp) {
    association(QX_FAKE_PROGRAM);
    const auto start = std::chrono::steady_clock::now();
    const pid_t ladro = run(QX_LADRO, {"startup=/tmp/My Jobs/温度.QxReportStartup", "lang=jpn"});
    EXPECT_EQ(waitExit(ladro, 15000), std::optional<int>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));  // not the whole wait
    const QStringList lines = readLines(log_);
    ASSERT_GE(lines.size(), 2);
    // Skips the first two fields of the line, split at spaces. The rest must hold the path whole,
    // with the space inside it.
    EXPECT_EQ(lines[0].section(' ', 2), QString::fromUtf8("args /tmp/My Jobs/温度.QxReportStartup"));
    EXPECT_EQ(lines[1], "window");
}

TEST_F(LadroProgram, FindsQxReportBesideItself) {
    // A copy of Ladro in a folder with its QxReport.
    const QString folder = dir_.path() + "/suite";
    QDir().mkpath(folder);
    // Copied and not linked, so that the program file itself lies in this folder. SetUp left no
    // association, so QxReport has to be found here.
    ASSERT_TRUE(QFile::copy(QX_LADRO, folder + "/Ladro"));
    ASSERT_TRUE(QFile::link(QX_FAKE_PROGRAM, folder + "/QxReport"));
    const pid_t ladro = run(folder + "/Ladro", {"startup=rel/job.json", "lang=eng"});
    EXPECT_EQ(waitExit(ladro, 15000), std::optional<int>(0));
    const QStringList lines = readLines(log_);
    ASSERT_GE(lines.size(), 1);
    // The child inherits the current folder of the test, which therefore completes the relative
    // name.
    EXPECT_EQ(lines[0].section(' ', 2), "args " + QDir::currentPath() + "/rel/job.json");
}

TEST_F(LadroProgram, EndsWithinTwoSecondsOfSigtermWhileItWaits) {
    association(QX_FAKE_PROGRAM);
    env_.emplace_back("FAKE_NO_WINDOW", "1");
    const pid_t ladro = run(QX_LADRO, {"startup=/tmp/j.json"});
    // A pid in the log proves that QxReport was started, so the signal meets Ladro after the start
    // and not before it.
    ASSERT_TRUE(waitFor([&] { return loggedPid(log_) != 0; }, 10000));
    ::kill(ladro, SIGTERM);
    // Two seconds are far less than the full wait of ten, so an end in time comes from the signal.
    // The exit status is left open.
    EXPECT_TRUE(waitExit(ladro, 2000).has_value());
}
