/*
 * Tests Mestra first with recording services on a fake clock, then with the default services and
 * fake graph programs that write what reaches them to logs. The table tests fill a Fake, run
 * InitInstance and compare what was spawned, sent, raised and shown. The fixture tests start real
 * processes, so they wait for log lines before they compare. Most of these run CMestraApp inside
 * the test with the two dialogs replaced; the last one runs the built program. In both groups a
 * window is told apart from others by the pid of its process.
 */
#include "launchers/mestra/mestra_app.h"
#include "launchers/testing/launcher_testing.h"

#include "platform/time/time.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <list>

using namespace launcher_testing;
using qx::ui::WindowInfo;

namespace {

// One copy-data message; window holds the receiver's socketPath, which the tests use as its name.
struct Sent {
    QString window;
    uint64_t data;
    QByteArray bytes;
    int timeoutMs;
};

// Services that record what Mestra does.
struct Fake {
    QString desktop, onPath;
    QStringList executables;
    std::vector<WindowInfo> windows;       // running before Mestra
    // Its pid is the one spawn returns, so it counts as the started program's window. No value
    // means that the program starts but shows no window.
    std::optional<WindowInfo> startedWindow = WindowInfo{"new", "New graph", 500};
    // With 0 the window is there at the first search after the start, with 3 at the fourth.
    int windowAfterChecks = 0;             // of a started instance
    int spawnError = 0;
    // The line that selectGraph returns; no value stands for a cancelled dialog.
    std::optional<int> choice = 0;
    std::vector<std::string> spawned;
    std::vector<Sent> sent;
    QStringList raised;
    std::vector<int> errors;
    std::vector<QStringList> choices;
    bool started = false;
    int checks = 0;

    // The lambdas write into this Fake, so it must stay in place while an app uses them.
    MestraServices services() {
        MestraServices s;
        s.desktopProgram = [this] { return desktop; };
        s.findOnPath = [this](const QString& n) {
            EXPECT_EQ(n, "CorvaneGraph");
            return onPath;
        };
        s.isExecutable = [this](const QString& p) { return executables.contains(p); };
        s.spawn = [this](const std::string& p, const std::vector<std::string>& a) {
            // The path travels in the copy-data message, so the program must be started without
            // arguments.
            EXPECT_TRUE(a.empty());
            spawned.push_back(p);
            started = spawnError == 0;
            return qx::process::SpawnResult{spawnError, spawnError ? -1 : 500};
        };
        s.findWindows = [this](const QString& cls) {
            EXPECT_EQ(cls, "Corvane Graph");
            std::vector<WindowInfo> all = windows;
            // The conditions stop at the first false one, so searches before a successful start
            // are not counted. The new window goes last, as the list runs from the oldest.
            if (started && startedWindow && ++checks > windowAfterChecks) all.push_back(*startedWindow);
            return all;
        };
        s.sendCopyData = [this](const WindowInfo& w, uint64_t d, const QByteArray& b, int t) {
            sent.push_back({w.socketPath, d, b, t});
            return std::optional<int64_t>(1);
        };
        s.bringToFront = [this](const WindowInfo& w) {
            raised << w.socketPath;
            return true;
        };
        s.showOpenError = [this](int language) { errors.push_back(language); };
        s.selectGraph = [this](const QStringList& titles, int) {
            choices.push_back(titles);
            return choice;
        };
        return s;
    }
};

std::vector<std::u16string> Args(std::initializer_list<const char16_t*> items) {
    std::vector<std::u16string> v;
    for (auto* i : items) v.emplace_back(i);
    return v;
}

// Neither pid is 500, so these windows cannot be mistaken for the started instance.
const std::vector<WindowInfo> kTwo = {{"a", "Graph A", 11}, {"b", "グラフ B", 12}};

}  // namespace

// The path has ten UTF-16 units, which give 20 bytes, and the zero adds 2. The hex text fixes the
// byte order: 2f00 is the slash with its low byte first, c730 is U+30C7.
TEST(Mestra, TheCopyDataBytesArePathAndZero) {
    const QString path = QString::fromUtf8("/データ/x.hvz");
    const QByteArray b = GraphOpenBytes(path);
    EXPECT_EQ(b.size(), 2 * path.size() + 2);
    EXPECT_EQ(b.toHex(), QByteArray("2f00c730fc30bf302f0078002e00680076007a000000"));
    EXPECT_EQ(GraphOpenBytes("").size(), 2);
}

// Shows who gets the file: an open window only with append=true in upper or lower case, otherwise
// the new instance. Without a path the window is still found or started, but nothing is sent and
// nothing is raised.
TEST(Mestra, AppendAndTheWindowThatGetsTheFile) {
    qx::time::ScopedFakeTime time;
    const struct {
        const char* what;
        std::vector<std::u16string> args;
        std::vector<WindowInfo> windows;
        // Matters only in the rows with append and two windows; in the others no choice is asked
        // for.
        std::optional<int> choice;
        bool append;
        size_t choices;
        const char* receiver;  // nullptr: nothing sent
        size_t spawns;
    } cases[] = {
        {"append=TRUE, one window", Args({u"lang=jpn", u"append=TRUE", u"arg=/d/x.hvz"}), {kTwo[0]}, 0, true, 0, "a", 0},
        {"append=yes starts", Args({u"append=yes", u"arg=/d/x.hvz"}), {kTwo[0]}, 0, false, 0, "new", 1},
        {"append=false starts", Args({u"append=false", u"arg=/d/x.hvz"}), kTwo, 0, false, 0, "new", 1},
        {"no append starts", Args({u"arg=/d/x.hvz"}), kTwo, 0, false, 0, "new", 1},
        {"append, no window starts", Args({u"append=true", u"arg=/d/x.hvz"}), {}, 0, true, 0, "new", 1},
        {"two windows, first chosen", Args({u"append=true", u"arg=/d/x.hvz"}), kTwo, 0, true, 1, "a", 0},
        {"two windows, second chosen", Args({u"append=true", u"arg=/d/x.hvz"}), kTwo, 1, true, 1, "b", 0},
        {"two windows, cancelled", Args({u"append=true", u"arg=/d/x.hvz"}), kTwo, std::nullopt, true, 1, nullptr, 0},
        {"no arg, one window", Args({u"append=true"}), {kTwo[0]}, 0, true, 0, nullptr, 0},
        {"empty arg starts", Args({u"arg="}), {}, 0, false, 0, nullptr, 1},
    };
    for (const auto& c : cases) {
        Fake f;
        f.desktop = "/opt/cg/CorvaneGraph";
        f.executables << f.desktop;
        f.windows = c.windows;
        f.choice = c.choice;
        CMestraApp app(f.services());
        app.InitInstance(c.args);
        EXPECT_EQ(app.append(), c.append) << c.what;
        EXPECT_EQ(f.spawned.size(), c.spawns) << c.what;
        EXPECT_EQ(f.choices.size(), c.choices) << c.what;
        if (c.choices) {
            EXPECT_EQ(f.choices[0], (QStringList{"Graph A", QString::fromUtf8("グラフ B")})) << c.what;
        }
        // Stands before the branch below, so a cancelled choice or an absent path must not bring
        // up the error dialog either.
        EXPECT_TRUE(f.errors.empty()) << c.what;
        if (!c.receiver) {
            EXPECT_TRUE(f.sent.empty()) << c.what;
            EXPECT_TRUE(f.raised.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(f.sent.size(), 1u) << c.what;
        // "a" and "b" are the entries of kTwo, "new" is the started instance.
        EXPECT_EQ(f.sent[0].window, c.receiver) << c.what;
        EXPECT_EQ(f.sent[0].data, 0x8064u) << c.what;
        EXPECT_EQ(f.sent[0].bytes, GraphOpenBytes("/d/x.hvz")) << c.what;
        EXPECT_EQ(f.sent[0].timeoutMs, 5000) << c.what;
        EXPECT_EQ(f.raised, QStringList{c.receiver}) << c.what;
    }
}

// Follows the lookup and the wait to their ends. A window that needs 3 searches first costs three
// sleeps, 300 ms. One that needs 100 would answer at the 101st, but the time is up after 100
// searches, so the error dialog comes at 10000 ms.
TEST(Mestra, LookupAndTheErrorDialog) {
    const struct {
        const char* what;
        QString desktop, onPath;
        QStringList executables;
        int spawnError;
        std::optional<WindowInfo> startedWindow;
        int windowAfter;
        std::vector<std::u16string> args;
        const char* spawned;  // nullptr: nothing started
        int error;            // language of the error dialog, 0 none
        int64_t sleptMs;
    } cases[] = {
        {"desktop file first", "/opt/cg/CorvaneGraph", "/usr/bin/CorvaneGraph", {"/opt/cg/CorvaneGraph", "/usr/bin/CorvaneGraph"},
         0, WindowInfo{"n", "t", 500}, 0, Args({u"arg=/x"}), "/opt/cg/CorvaneGraph", 0, 0},
        {"desktop program missing: PATH", "/gone/CorvaneGraph", "/usr/bin/CorvaneGraph", {"/usr/bin/CorvaneGraph"},
         0, WindowInfo{"n", "t", 500}, 3, Args({u"arg=/x"}), "/usr/bin/CorvaneGraph", 0, 300},
        {"no program", "", "", {}, 0, WindowInfo{"n", "t", 500}, 0, Args({u"lang=JPN", u"arg=/x"}), nullptr, 1, 0},
        {"no program, English", "", "", {}, 0, WindowInfo{"n", "t", 500}, 0, Args({u"lang=ger"}), nullptr, 2, 0},
        {"not started", "/opt/cg/CorvaneGraph", "", {"/opt/cg/CorvaneGraph"}, EACCES, std::nullopt, 0,
         Args({u"lang=jpn"}), "/opt/cg/CorvaneGraph", 1, 0},
        {"no window in 10 s", "/opt/cg/CorvaneGraph", "", {"/opt/cg/CorvaneGraph"}, 0, std::nullopt, 0,
         Args({u"arg=/x"}), "/opt/cg/CorvaneGraph", 2, 10000},
        {"a window of another process only", "/opt/cg/CorvaneGraph", "", {"/opt/cg/CorvaneGraph"}, 0,
         WindowInfo{"n", "t", 501}, 0, Args({u"arg=/x"}), "/opt/cg/CorvaneGraph", 2, 10000},
        {"the window too late", "/opt/cg/CorvaneGraph", "", {"/opt/cg/CorvaneGraph"}, 0, WindowInfo{"n", "t", 500},
         100, Args({u"arg=/x"}), "/opt/cg/CorvaneGraph", 2, 10000},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so that the sleeps of one row do not add to the next.
        qx::time::ScopedFakeTime time;
        Fake f;
        f.desktop = c.desktop;
        f.onPath = c.onPath;
        f.executables = c.executables;
        f.spawnError = c.spawnError;
        f.startedWindow = c.startedWindow;
        f.windowAfterChecks = c.windowAfter;
        CMestraApp app(f.services());
        app.InitInstance(c.args);
        if (c.spawned) {
            EXPECT_EQ(f.spawned, std::vector<std::string>{c.spawned}) << c.what;
        } else {
            EXPECT_TRUE(f.spawned.empty()) << c.what;
        }
        // Compares the whole list, so a second dialog would fail the test too.
        EXPECT_EQ(f.errors, c.error ? std::vector<int>{c.error} : std::vector<int>{}) << c.what;
        if (c.error) {
            EXPECT_TRUE(f.sent.empty()) << c.what;
        }
        // The rows with 0 also show that a failed lookup or start ends at once, without a wait for
        // a window.
        EXPECT_EQ(time.fake().totalSleptMs(), c.sleptMs) << c.what;
    }
}

// ---- against fake graph programs that join the presence layer ----

namespace {

// Real graph windows need real processes, so this fixture runs on the real clock. The desktop and
// program folders lie below a temporary folder, and programs started from the tests inherit the
// variables set here.
class MestraWithGraphs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        env_.emplace_back("XDG_DATA_HOME", QFile::encodeName(dir_.path() + "/data"));
        env_.emplace_back("XDG_DATA_DIRS", QFile::encodeName(dir_.path() + "/none"));
        env_.emplace_back("PATH", QFile::encodeName(dir_.path() + "/bin") + ":/usr/bin:/bin");
        env_.emplace_back("FAKE_CLASS", "Corvane Graph");
        QDir().mkpath(dir_.path() + "/bin");
        // Gives the fake the name that Mestra looks up on PATH. A test that wants no program
        // removes this link.
        QFile::link(QX_FAKE_PROGRAM, dir_.path() + "/bin/CorvaneGraph");
    }
    // The test started the children itself and knows their pids. A graph program that Mestra
    // started is known only by the pid in its log.
    void TearDown() override {
        for (pid_t p : children_) stop(p);
        for (const QString& log : logs_) stopOther(loggedPid(log));
    }
    // A running graph window with its own log; waits until it answers.
    QString runGraph(const QString& title) {
        // Named by the number of children so far, 0.log and then 1.log, so two graphs do not share
        // a log. The variables must be set before the spawn, because a process takes its
        // environment at its start.
        const QString log = dir_.path() + "/" + QString::number(children_.size()) + ".log";
        ScopedEnv l("FAKE_LOG", QFile::encodeName(log));
        ScopedEnv t("FAKE_TITLE", title.toUtf8());
        const auto r = qx::process::spawn(QX_FAKE_PROGRAM, {});
        children_.push_back(r.pid);
        // Also fixes the order of age: a second graph is not started before the first one has its
        // window.
        EXPECT_TRUE(waitFor([&] { return readLines(log).contains("window"); }, 10000));
        return log;
    }
    // The log a graph program that Mestra starts writes.
    QString startedLog() {
        // Call this before Mestra starts the program, since the variables are inherited through
        // it. Later calls return the same path and set nothing again. The entry in logs_ lets
        // TearDown stop the program.
        const QString log = dir_.path() + "/started.log";
        if (!logs_.contains(log)) {
            logs_ << log;
            env_.emplace_back("FAKE_LOG", QFile::encodeName(log));
            env_.emplace_back("FAKE_TITLE", "Started");
        }
        return log;
    }
    // The default services, with the two modal dialogs replaced so that no test waits for a user.
    // The choice falls on the first line.
    MestraServices services() {
        MestraServices s = DefaultMestraServices();
        s.showOpenError = [this](int language) { errors_.push_back(language); };
        s.selectGraph = [this](const QStringList& titles, int) -> std::optional<int> {
            choices_.push_back(titles);
            return 0;
        };
        return s;
    }

    QTemporaryDir dir_;
    std::list<ScopedEnv> env_;
    std::vector<pid_t> children_;
    QStringList logs_;
    std::vector<int> errors_;
    std::vector<QStringList> choices_;
};

// Expected values use the same function as Mestra; its byte layout is checked on its own in
// TheCopyDataBytesArePathAndZero.
QString Hex(const QString& path) { return QString::fromLatin1(GraphOpenBytes(path).toHex()); }

}  // namespace

TEST_F(MestraWithGraphs, AppendToTheOnlyWindow) {
    const QString log = runGraph("Graph 1");
    const QString path = QString::fromUtf8("/home/u/データ/温度 1.hvz");
    CMestraApp app(services());
    app.InitInstance({u"lang=jpn", u"append=true", u"arg=" + path.toStdU16String()});
    EXPECT_TRUE(errors_.empty());
    // The log is written by another process, so it may lag behind InitInstance. Waiting for the
    // raise is enough for both lines, as it comes after the copy.
    ASSERT_TRUE(waitFor([&] { return readLines(log).contains("raise"); }, 5000));
    const QStringList lines = readLines(log);
    // The log gives the message number in hex, then the byte count and the bytes. This path has 20
    // units, so the count is 42. value(0) gives an empty string when no copy line exists, and the
    // comparison then fails without a crash.
    EXPECT_EQ(lines.filter("copy ").value(0),
              QString("copy 8064 %1 %2").arg(2 * path.size() + 2).arg(Hex(path)));
    // The file first, then the window to the front.
    EXPECT_LT(lines.indexOf(lines.filter("copy ").value(0)), lines.indexOf("raise"));
}

TEST_F(MestraWithGraphs, TwoWindowsGiveAChoiceOldestFirst) {
    const QString first = runGraph("Graph 1");
    const QString second = runGraph(QString::fromUtf8("グラフ 2"));
    CMestraApp app(services());
    app.InitInstance({u"append=TRUE", u"arg=/d/a.hvz"});
    ASSERT_EQ(choices_.size(), 1u);
    EXPECT_EQ(choices_[0], (QStringList{"Graph 1", QString::fromUtf8("グラフ 2")}));
    ASSERT_TRUE(waitFor([&] { return readLines(first).contains("raise"); }, 5000));
    EXPECT_TRUE(readLines(second).filter("copy").isEmpty());
}

TEST_F(MestraWithGraphs, WithoutArgNothingIsSentOrRaised) {
    const QString log = runGraph("Graph 1");
    CMestraApp app(services());
    app.InitInstance({u"append=true"});
    EXPECT_TRUE(errors_.empty());
    // The first line is compared with itself, so what counts is that "window" comes second and
    // that no copy or raise line follows.
    EXPECT_EQ(readLines(log), (QStringList{readLines(log).value(0), "window"}));
}

TEST_F(MestraWithGraphs, ANewInstanceFromPathGetsTheFile) {
    runGraph("Running");  // append=false never reuses it
    // The running graph has the same window class, so only the pid keeps Mestra from sending the
    // file there. This log belongs to the new instance alone.
    const QString log = startedLog();
    CMestraApp app(services());
    app.InitInstance({u"append=false", u"arg=/d/b.hvz"});
    EXPECT_TRUE(errors_.empty());
    ASSERT_TRUE(waitFor([&] { return readLines(log).contains("raise"); }, 5000));
    // The path has 8 units, and with the zero that makes 9 * 2 = 18 bytes.
    EXPECT_EQ(readLines(log).filter("copy ").value(0), QString("copy 8064 18 %1").arg(Hex("/d/b.hvz")));
    EXPECT_TRUE(readLines(log).value(0).endsWith(" args"));  // started without arguments
}

TEST_F(MestraWithGraphs, NoProgramGivesTheErrorDialog) {
    // No desktop file is written in this test, so with the link gone both lookups come back empty.
    // The error dialog gets language 1 from lang=jpn.
    QFile::remove(dir_.path() + "/bin/CorvaneGraph");
    CMestraApp app(services());
    app.InitInstance({u"lang=jpn", u"arg=/d/b.hvz"});
    EXPECT_EQ(errors_, std::vector<int>{1});
}

TEST_F(MestraWithGraphs, TheDesktopFileComesFirst) {
    // The desktop file names another copy of the fake; PATH's one must not start.
    QFile::link(QX_FAKE_PROGRAM, dir_.path() + "/desk-graph");
    // This is the private data folder from SetUp, where the lookup of desktop files finds it.
    writeFile(dir_.path() + "/data/applications/CorvaneGraph.desktop",
              "[Desktop Entry]\nExec=\"" + QFile::encodeName(dir_.path()) + "/desk-graph\" %f\n");
    CMestraApp app(services());
    EXPECT_EQ(app.getInstallPath(), dir_.path() + "/desk-graph");
    // The desktop file stays and now names a missing program, so the second call has to fall back
    // to PATH. Each call looks everything up again.
    QFile::remove(dir_.path() + "/desk-graph");
    EXPECT_EQ(app.getInstallPath(), QStandardPaths::findExecutable("CorvaneGraph"));
}

TEST_F(MestraWithGraphs, TheProgramHandsOverAndEndsOnSigterm) {
    const QString log = runGraph("Graph 1");
    // The built program has its real dialogs. With one open window and append=true it needs
    // neither, so it can end without a user.
    auto r = qx::process::spawn(QX_MESTRA, {"lang=jpn", "append=true", "arg=/d/c.hvz"});
    EXPECT_EQ(waitExit(r.pid, 15000), std::optional<int>(0));
    EXPECT_TRUE(waitFor([&] { return readLines(log).contains("raise"); }, 5000));
    // Waiting for a graph program that never shows a window.
    const QString started = startedLog();
    // Set after Graph 1 has its window, so it affects only the instance that Mestra starts next.
    env_.emplace_back("FAKE_NO_WINDOW", "1");
    r = qx::process::spawn(QX_MESTRA, {"append=false", "arg=/d/c.hvz"});
    // Once the pid is in the log, Mestra has started the program and can only be waiting for its
    // window, which does not come.
    ASSERT_TRUE(waitFor([&] { return loggedPid(started) != 0; }, 10000));
    ::kill(r.pid, SIGTERM);
    // The full wait would last ten seconds and lead to the error dialog, so an end within two
    // comes from the signal.
    EXPECT_TRUE(waitExit(r.pid, 2000).has_value());
}
