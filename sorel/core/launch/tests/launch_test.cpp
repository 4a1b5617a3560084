/*
 * Checks how the launch functions start programs, wait, ask questions and hand files to the
 * desktop, with the services behind them replaced. A LaunchTest case queues answers for the spawn,
 * window and association lookups, calls a launch function, then compares the recorded starts,
 * message boxes, opens and fake sleep time. RealStartTest keeps the real process start and reads
 * back what the stub launchers wrote, so it covers the argument vectors the fakes can't. Pump
 * hooks, the termination request and environment variables are process-wide, so the cases that set
 * them put them back.
 */
#include "sorel/core/launch/launch.h"

#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <thread>

using namespace sorel::launch;
using qx::process::SpawnResult;

namespace {

using Args = std::vector<std::string>;

// Paths that a naive command line would split or extend with items.
const QString kHardPaths[] = {
    QStringLiteral("/tmp/with blank/startup.json"),
    QStringLiteral("/tmp/q\"uote/a \" startup=/etc/passwd.json"),
    QStringLiteral("/tmp/sp  two/lang=eng \"x\".hvz"),
    QStringLiteral("/tmp/データ フォルダ/記録 1.hvz"),
    QStringLiteral("/tmp/'single'/tab\there.hvz"),
};

// One recorded call of the spawn service, with the arguments as separate items and without the
// program's own name.
struct Start {
    std::string program;
    Args args;
};

// Records every start; answers from a queue (success when empty).
struct FakeSpawn {
    std::vector<Start> starts;
    std::deque<int> errors;
    // The call is recorded before its outcome is picked, so a failed start counts in `starts` as
    // well.
    SpawnResult operator()(const std::string& program, const Args& args) {
        starts.push_back({program, args});
        SpawnResult r;
        r.error = errors.empty() ? 0 : errors.front();
        if (!errors.empty()) errors.pop_front();
        // Mirrors a real start: a failed one has no process, so its pid is -1; any positive number
        // serves for a success.
        r.pid = r.error ? -1 : 4242;
        return r;
    }
};

// Fixture with all services faked. The services and the scoped host are declared last, so they are
// destroyed first, while the members their callbacks and references use still exist.
class LaunchTest : public ::testing::Test {
protected:
    LaunchTest()
        : services_(LaunchServices{[this](const std::string& p, const Args& a) { return spawn.operator()(p, a); },
                                   [this](const QString& cls) {
                                       // The class name is noted even when no answer is queued, so
                                       // `classes` counts lookups and not windows found.
                                       classes.push_back(cls);
                                       if (windows.empty()) return false;
                                       const bool w = windows.front();
                                       windows.pop_front();
                                       return w;
                                   },
                                   [this] {
                                       ++associationQueries;
                                       // This is a real sleep on the thread that runs the query;
                                       // the fake clock does not shorten it or count it.
                                       if (slowQueries) std::this_thread::sleep_for(std::chrono::milliseconds(150));
                                       return association;
                                   }}),
          scopedHost_(host) {}
    // Runs after each test of the fixture, so a test whose own checks pass still fails if the
    // scripted host noted a problem.
    ~LaunchTest() override { EXPECT_TRUE(host.problems().empty()); }

    // The name is appended with no separator, which is right only while ProgramFolder() ends in a
    // slash.
    std::string program(const char* name) { return (ProgramFolder() + QLatin1String(name)).toStdString(); }

    FakeSpawn spawn;
    std::deque<bool> windows;  // answers of the window lookup, false when empty
    std::vector<QString> classes;
    std::optional<QString> association;
    int associationQueries = 0;
    bool slowQueries = false;  // the desktop takes its time to answer
    qx::time::ScopedFakeTime time;
    qx::ui::ScriptedHost host;

private:
    ScopedLaunchServices services_;
    qx::ui::ScopedHost scopedHost_;
};

// Gives all the files the same count; the default of 100 lies well below the 8000 that the small
// graph programs accept.
std::vector<GraphFileEntry> filesOf(std::initializer_list<QString> paths, int32_t count = 100) {
    std::vector<GraphFileEntry> files;
    for (const QString& p : paths) files.push_back({p, count});
    return files;
}

TEST_F(LaunchTest, LadroGetsTheStartupFileAsOneItemAndWaitsOneSecond) {
    ASSERT_TRUE(ProgramFolder().endsWith('/'));
    for (const QString& path : kHardPaths) {
        spawn.starts.clear();
        // The fake clock adds up over the whole test, so the wait of one start is measured as a
        // difference from here.
        const int64_t slept = time.fake().totalSleptMs();
        EXPECT_TRUE(LaunchLadro(path));
        ASSERT_EQ(spawn.starts.size(), 1u);
        EXPECT_EQ(spawn.starts[0].program, program("Ladro"));
        // The second hard path holds the text " startup=/etc/passwd.json"; comparing the whole
        // vector shows that it stays inside the first item and does not become one of its own.
        EXPECT_EQ(spawn.starts[0].args, (Args{"startup=" + path.toStdString(), "lang=jpn"}));
        EXPECT_EQ(time.fake().totalSleptMs() - slept, 1000);
    }
}

TEST_F(LaunchTest, AFailedStartReportsFalseAtOnce) {
    // Nothing came up, so nothing is waited for: the caller's message shows at once.
    spawn.errors = {ENOENT, ENOENT};
    // Each of the two calls takes one of the queued errors; with a single one queued, the Mestra
    // start would succeed and wait.
    EXPECT_FALSE(LaunchLadro(QStringLiteral("/tmp/s.json")));
    EXPECT_FALSE(LaunchMestra({}));
    EXPECT_EQ(time.fake().totalSleptMs(), 0);
    EXPECT_TRUE(host.messageBoxes().empty());
}

TEST_F(LaunchTest, TheWaitAfterAStartKeepsTheWindowsEventsFlowing) {
    // The window's events are dispatched at least every 10 ms of the wait.
    int pumps = 0;
    // The hook captures a local by reference, so it has to be removed before the test returns.
    qx::sync::installPumpHook([&] { ++pumps; });
    EXPECT_TRUE(LaunchMestra({}));
    EXPECT_EQ(time.fake().totalSleptMs(), 2000);
    // 2000 ms in steps of at most 10 ms makes at least 200 dispatches.
    EXPECT_GE(pumps, 200);
    // A program asked to end waits no longer, and starts nothing more.
    pumps = 0;
    qx::sync::installPumpHook([&] {
        if (++pumps == 5) qx::sync::requestTermination();
    });
    const int64_t slept = time.fake().totalSleptMs();
    // The call still returns true: the first file's start succeeded, and the end request arrives
    // during the wait after it, before the second file is reached.
    EXPECT_TRUE(LaunchMestra(filesOf({"/d/1.hvz", "/d/2.hvz"})));
    EXPECT_EQ(spawn.starts.size(), 2u);  // the first call's start and the first file's
    // Five dispatches at no more than 10 ms apart come to about 50 ms, far from the full 2000.
    EXPECT_LT(time.fake().totalSleptMs() - slept, 100);
    // Both the hook and the request outlive the test; a request left standing would cut short the
    // waits of the tests that follow.
    qx::sync::installPumpHook({});
    qx::sync::clearTerminationRequest();
}

TEST_F(LaunchTest, MestraWithoutFilesStartsOnceWithTheLanguageOnly) {
    EXPECT_TRUE(LaunchMestra({}));
    ASSERT_EQ(spawn.starts.size(), 1u);
    EXPECT_EQ(spawn.starts[0].program, program("Mestra"));
    EXPECT_EQ(spawn.starts[0].args, Args{"lang=jpn"});
    EXPECT_EQ(time.fake().totalSleptMs(), 2000);
    EXPECT_TRUE(classes.empty());  // no window lookup without a file
}

TEST_F(LaunchTest, MestraWithoutAGraphWindowStartsOncePerFileWithoutAsking) {
    // The order differs from that of the table, so the checks below also show that files are
    // started in the order given.
    const auto files = filesOf({kHardPaths[2], kHardPaths[3], kHardPaths[1]});
    EXPECT_TRUE(LaunchMestra(files));
    ASSERT_EQ(spawn.starts.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(spawn.starts[i].program, program("Mestra"));
        // Each start carries its own file's items only.
        EXPECT_EQ(spawn.starts[i].args, (Args{"lang=jpn", "append=false", "arg=" + files[i].path.toStdString()}));
    }
    // Three starts at 2000 ms: every start is waited for, the last one too.
    EXPECT_EQ(time.fake().totalSleptMs(), 6000);
    // The window is looked up again before each file, since an earlier start may have opened one.
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_EQ(classes[0], QStringLiteral("Corvane Graph"));
    EXPECT_TRUE(host.messageBoxes().empty());
}

TEST_F(LaunchTest, TheAppendQuestionIsAskedWhileAGraphWindowIsOpenAndItsAnswerKept) {
    // A window before files 1 and 2 (Yes, then No), none before file 3 (the
    // last answer stays), one again before file 4 (Yes).
    windows = {true, true, false, true};
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDNO);
    host.answerMessageBox(qx::ui::IDYES);
    const auto files = filesOf({"/d/1.hvz", "/d/2.hvz", "/d/3.hvz", "/d/4.hvz"});
    EXPECT_TRUE(LaunchMestra(files));
    ASSERT_EQ(spawn.starts.size(), 4u);
    const char* expected[] = {"append=true", "append=false", "append=false", "append=true"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(spawn.starts[i].args[1], expected[i]) << i;
    // Four files but three questions, because no window was found before file 3. A question there
    // would also have used up the Yes meant for file 4.
    ASSERT_EQ(host.messageBoxes().size(), 3u);
    for (const auto& box : host.messageBoxes()) {
        EXPECT_EQ(box.request.textId, 32801);
        EXPECT_EQ(box.request.text, LoadResString(32801));
        EXPECT_EQ(box.request.flags & qx::ui::MB_TYPEMASK, qx::ui::MB_YESNO);
    }
}

TEST_F(LaunchTest, MestraReportsTheOutcomeOfTheLastStartOnly) {
    // The first call fails and then succeeds, which counts as success; the second call has the
    // same two outcomes in reverse and reports failure.
    spawn.errors = {ENOENT, 0};
    EXPECT_TRUE(LaunchMestra(filesOf({"/d/1.hvz", "/d/2.hvz"})));
    spawn.errors = {0, ENOENT};
    EXPECT_FALSE(LaunchMestra(filesOf({"/d/1.hvz", "/d/2.hvz"})));
    EXPECT_EQ(time.fake().totalSleptMs(), 4000);  // only the starts that came up are waited for
}

// A missing association and an associated program without a file name are different kinds: nullopt
// gives the first, while an empty string or a path ending in "/" gives the second.
// "CalderGraph.exe" shows that the name need not match as a whole.
TEST(GraphProgramKind, FromTheFileNamePartOfTheAssociatedProgram) {
    const struct {
        std::optional<QString> program;
        GraphProgramKind kind;
    } cases[] = {
        {std::nullopt, kGraphNoAssociation},
        {QString(), kGraphNoName},
        {QStringLiteral("/opt/graph/"), kGraphNoName},
        {QStringLiteral("/opt/calder/CalderGraph"), kGraphCalder},
        {QStringLiteral("CalderGraph.exe"), kGraphCalder},
        {QStringLiteral("/usr/bin/Pendry"), kGraphPendry},
        {QStringLiteral("/opt/CorvaneGraph"), kGraphCorvane},
        {QStringLiteral("/usr/lib/OpenWith"), kGraphCorvane},
        {QStringLiteral("/usr/bin/caldergraph"), kGraphOther},      // letter case counts
        {QStringLiteral("/opt/CalderGraph/bin/viewer"), kGraphOther},  // only the file name
        {QStringLiteral("/usr/bin/gnumeric"), kGraphOther},
        // The first test that holds decides.
        {QStringLiteral("/opt/PendryCalderGraph"), kGraphCalder},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GraphProgramKindOf(c.program), c.kind) << (c.program ? c.program->toStdString() : "(none)");
}

TEST_F(LaunchTest, TheWindowKeepsRunningWhileTheDesktopIsAsked) {
    // The association (and the graph windows) are asked on another thread:
    // the window's events go on being dispatched while the answer takes 150 ms.
    slowQueries = true;
    int pumps = 0;
    qx::sync::installPumpHook([&] { ++pumps; });
    // This program belongs to the kind that goes to Mestra, so the one start below is Mestra's,
    // with its 2000 ms wait.
    association = QStringLiteral("/opt/CorvaneGraph");
    OpenFilesInGraph(filesOf({"/d/1.hvz"}));
    qx::sync::installPumpHook({});
    EXPECT_EQ(associationQueries, 1);
    // The bound is low on purpose of timing: 150 ms of real time would allow more dispatches, but
    // their number depends on the thread scheduler.
    ASSERT_EQ(spawn.starts.size(), 1u);
    // Beyond the 201 of the wait after the start and the one of the window query.
    EXPECT_GE(pumps - 202, 3);
}

TEST_F(LaunchTest, AnEmptyListOpensNothingAndDoesNotAskForTheAssociation) {
    OpenFilesInGraph({});
    EXPECT_EQ(associationQueries, 0);
    EXPECT_TRUE(spawn.starts.empty());
    // Not even a wait of zero length is made for an empty list.
    EXPECT_EQ(time.fake().sleepCount(), 0);
}

TEST_F(LaunchTest, WithoutAProgramOfItsOwnTheFilesGoToMestra) {
    const std::optional<QString> associations[] = {std::nullopt, QString(), QStringLiteral("/opt/CorvaneGraph"),
                                                   QStringLiteral("/usr/lib/OpenWith")};
    for (const auto& a : associations) {
        association = a;
        spawn.starts.clear();
        // The count of 20000 is above the small programs' limit, yet both files are started: the
        // limit does not apply on the way to Mestra.
        OpenFilesInGraph(filesOf({"/d/big.hvz", "/d/small.hvz"}, 20000));
        ASSERT_EQ(spawn.starts.size(), 2u);
        EXPECT_EQ(spawn.starts[1].program, program("Mestra"));
        EXPECT_EQ(spawn.starts[1].args.back(), "arg=/d/small.hvz");
    }
    EXPECT_TRUE(host.opens().empty());
}

TEST_F(LaunchTest, SmallGraphProgramsGetFilesUpToTheirLimitAndTheRestIsRefused) {
    const struct {
        const char* program;
        int text;
    } kinds[] = {{"/opt/CalderGraph", 32803}, {"/opt/Pendry", 32806}};
    for (const auto& k : kinds) {
        association = QString::fromLatin1(k.program);
        // The answers are used in order by the files that are really opened, so the failed open
        // belongs to "c.hvz" and not to the refused file between them.
        host.answerOpen(true);
        host.answerOpen(false);  // a failed open is not reported
        const int64_t slept = time.fake().totalSleptMs();
        // The host is shared by both rounds of the loop, so new opens and boxes are counted from
        // these marks.
        const size_t opened = host.opens().size(), boxes = host.messageBoxes().size();
        host.answerMessageBox(qx::ui::IDOK);
        // 8000 is still accepted and 8001 is refused, which pins the limit as inclusive. The
        // refusal in the middle also shows that the files after it are still handled.
        OpenFilesInGraph({{QStringLiteral("/d/a b.hvz"), 8000},
                          {QStringLiteral("/d/too many.hvz"), 8001},
                          {QStringLiteral("/d/c.hvz"), 1}});
        ASSERT_EQ(host.opens().size(), opened + 2);
        EXPECT_EQ(host.opens()[opened].kind, qx::ui::ScriptedHost::OpenKind::Url);
        // The target is a URL, in which the blank of the file name may be encoded; converting it
        // back compares the plain path.
        EXPECT_EQ(QUrl(host.opens()[opened].target).toLocalFile(), QStringLiteral("/d/a b.hvz"));
        EXPECT_EQ(QUrl(host.opens()[opened + 1].target).toLocalFile(), QStringLiteral("/d/c.hvz"));
        ASSERT_EQ(host.messageBoxes().size(), boxes + 1);
        const auto& box = host.messageBoxes()[boxes].request;
        EXPECT_EQ(box.text, LoadResString(k.text) + QStringLiteral("\n(/d/too many.hvz)"));
        EXPECT_FALSE(LoadResString(k.text).isEmpty());
        EXPECT_EQ(box.flags, qx::ui::MB_OK);
        // Two opens waited; the refused file did not.
        EXPECT_EQ(time.fake().totalSleptMs() - slept, 4000);
    }
    EXPECT_TRUE(spawn.starts.empty());
}

TEST_F(LaunchTest, AnyOtherProgramOpensEveryFileWhateverItsSize) {
    association = QStringLiteral("/usr/bin/gnumeric");
    host.answerOpen(true);
    // The same count would be refused for the two small programs; here no box appears and the file
    // is opened.
    OpenFilesInGraph({{QStringLiteral("/d/huge.hvz"), 1000000}});
    ASSERT_EQ(host.opens().size(), 1u);
    EXPECT_EQ(QUrl(host.opens()[0].target).toLocalFile(), QStringLiteral("/d/huge.hvz"));
    EXPECT_TRUE(host.messageBoxes().empty());
    EXPECT_EQ(time.fake().totalSleptMs(), 2000);
}

// The real start: the stub launchers beside the test program write down the
// arguments they receive.
class RealStartTest : public ::testing::Test {
protected:
    // The window lookup always says no, so Mestra gets "append=false" without a question. There is
    // no association query, so these tests must not call anything that needs one. The folder
    // variable is set here because the stubs inherit the environment when they start.
    RealStartTest()
        : services_(LaunchServices{[this](const std::string& p, const Args& a) {
                                       auto r = SpawnReaped(p, a);
                                       // A failed start has no process to wait for and is left
                                       // out, so received() returns one entry per process that
                                       // came up.
                                       if (r.pid > 0) pids.push_back(r.pid);
                                       return r;
                                   },
                                   [](const QString&) { return false; }, nullptr}) {
        ::setenv("QX_ARGV_STUB_DIR", QFile::encodeName(out.path()).constData(), 1);
    }
    ~RealStartTest() override { ::unsetenv("QX_ARGV_STUB_DIR"); }

    // The argv of each started stub, in start order.
    std::vector<Args> received() {
        std::vector<Args> all;
        for (pid_t pid : pids) {
            // Waiting comes first: the stub renames its finished file into place just before it
            // ends, so after exit code 0 the file is complete.
            EXPECT_EQ(WaitReaped(pid), 0);
            // The pattern has to end in ".argv", so a ".part" file is not matched; the pid keeps
            // several runs of the same stub apart.
            const QStringList found = QDir(out.path()).entryList({QStringLiteral("*.%1.argv").arg(pid)}, QDir::Files);
            EXPECT_EQ(found.size(), 1);
            if (found.size() != 1) continue;
            QFile f(out.path() + '/' + found[0]);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            Args args;
            for (const QByteArray& a : bytes.split('\0')) args.push_back(a.toStdString());
            // Each argument ends in a zero byte, so "a\0b\0" splits into "a", "b" and an empty
            // piece, which is dropped. An argument that is itself empty would be kept.
            args.pop_back();  // after the last terminator
            all.push_back(args);
        }
        return all;
    }

    QTemporaryDir out;
    std::vector<pid_t> pids;
    // With the fake clock the waits after the starts take no real time; the processes themselves
    // run in real time.
    qx::time::ScopedFakeTime time;

private:
    ScopedLaunchServices services_;
};

TEST_F(RealStartTest, ArgumentVectorsArriveIntact) {
    for (const QString& path : kHardPaths) ASSERT_TRUE(LaunchLadro(path));
    ASSERT_TRUE(LaunchMestra({}));
    std::vector<GraphFileEntry> files;
    for (const QString& path : kHardPaths) files.push_back({path, 1});
    ASSERT_TRUE(LaunchMestra(files));

    const auto got = received();
    // Five hard paths for Ladro, five for Mestra and the one start without files make 11.
    ASSERT_EQ(got.size(), std::size(kHardPaths) * 2 + 1);
    // The stub also writes argv[0], which is the full path of the launcher, so every expected
    // vector begins with it.
    const std::string ladro = QFile::encodeName(ProgramFolder() + "Ladro").toStdString();
    const std::string mestra = QFile::encodeName(ProgramFolder() + "Mestra").toStdString();
    size_t i = 0;
    for (const QString& path : kHardPaths) {
        EXPECT_EQ(got[i++], (Args{ladro, "startup=" + QFile::encodeName(path).toStdString(), "lang=jpn"}));
    }
    EXPECT_EQ(got[i++], (Args{mestra, "lang=jpn"}));
    for (const QString& path : kHardPaths) {
        EXPECT_EQ(got[i++], (Args{mestra, "lang=jpn", "append=false", "arg=" + QFile::encodeName(path).toStdString()}));
    }
}

TEST_F(RealStartTest, TheDesktopOpenerGetsTheTargetAndItsFailureIsReported) {
    // A stand-in xdg-open in PATH writes down what it was asked to open, then
    // fails when told to.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    QFile stub(bin.path() + QStringLiteral("/xdg-open"));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    // Printing without a line end lets the file be compared with the target exactly; the exit code
    // comes from the environment, so one script serves both rounds.
    stub.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$QX_ARGV_STUB_DIR/opened\"\nexit \"${QX_OPEN_EXIT:-0}\"\n");
    stub.close();
    stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (QFile::encodeName(bin.path()).toStdString() + ":" + oldPath).c_str(), 1);
    const QString target = QStringLiteral("/tmp/ヘルプ フォルダ/index.html");
    for (const char* exitCode : {"0", "3"}) {
        ::setenv("QX_OPEN_EXIT", exitCode, 1);
        bool failed = false;
        pid_t pid = -1;
        ASSERT_TRUE(OpenOnDesktop(target, [&] { failed = true; }, &pid));
        // Once the opener is reaped, its report (if any) is queued for this thread.
        EXPECT_EQ(WaitReaped(pid), exitCode[0] - '0');
        // The failure callback runs from this thread's event queue, so `failed` could not change
        // before this call.
        QCoreApplication::processEvents();
        QFile opened(out.path() + QStringLiteral("/opened"));
        ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(opened.readAll()), target);
        opened.close();
        // Without the removal, the second round could read the first round's file and pass
        // although nothing was opened.
        opened.remove();
        EXPECT_EQ(failed, exitCode[0] != '0') << exitCode;
    }
    ::unsetenv("QX_OPEN_EXIT");
    // Without an opener nothing starts, and the caller is told at once.
    ::setenv("PATH", QFile::encodeName(bin.path() + QStringLiteral("/none")).constData(), 1);
    EXPECT_FALSE(OpenOnDesktop(target));
    ::setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(RealStartTest, AMissingLauncherIsAFailedStart) {
    const QString missing = ProgramFolder() + "no-such-launcher";
    const auto r = SpawnReaped(missing.toStdString(), {});
    EXPECT_NE(r.error, 0);
    // The pid of a failed start can be passed on without a check: the wait answers -1 at once
    // rather than an exit code.
    EXPECT_EQ(WaitReaped(r.pid), -1);
}

}  // namespace
