/*
 * Checks the parts of the report program that need no window: reading arguments and settings,
 * window layout and placement, the PDF address, writing a file whole and registering the startup
 * file type. Most tests feed plain values to free functions and compare results, so a changed rule
 * shows up as one failing row. The writing test works on real files in a temporary folder. The
 * association tests share a fixture that points the XDG variables and the tool settings at one
 * private folder, then either run the real xdg-mime or put a recording function in its place.
 */
#include "report/app/report_shell.h"

#include "platform/desktop/association.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// The word registers only when it is the sole argument. With a second argument the first is taken
// as a job path, even if it reads "assocdoc", and what follows is ignored. No arguments give an
// empty path and no registration.
TEST(ReportArguments, AssocdocAloneInAnyCaseRegistersOtherwiseTheFirstIsTheJob) {
    struct Case {
        std::vector<std::string> args;
        bool associate;
        std::string startup;
    } cases[] = {
        {{}, false, ""},
        {{"assocdoc"}, true, ""},
        {{"ASSOCDOC"}, true, ""},
        {{"AssocDoc"}, true, ""},
        {{"assocdoc", "x"}, false, "assocdoc"},
        {{"/tmp/a b/job.QxReportStartup", "more"}, false, "/tmp/a b/job.QxReportStartup"},
        {{"assocdoc2"}, false, "assocdoc2"},
    };
    for (const auto& c : cases) {
        const ReportCommandLine r = ParseReportArguments(c.args);
        EXPECT_EQ(r.associate, c.associate) << c.args.size();
        EXPECT_EQ(r.startupPath, c.startup);
    }
}

// Integer halving gives both pages the same width: 801 / 2 = 400, so the work page starts at 400
// and ends at 800. With the work page hidden both rectangles are the full view, and workVisible is
// what tells the cases apart.
TEST(ReportLayout, HalvesWhenTheWorkPageIsShownElseBothCoverTheView) {
    const BrowserLayout odd = LayoutBrowsers(801, 600, true);
    EXPECT_EQ(odd.main, (BrowserRect{0, 0, 400, 600}));
    EXPECT_EQ(odd.work, (BrowserRect{400, 0, 400, 600}));  // one pixel short of the right edge
    EXPECT_TRUE(odd.workVisible);
    const BrowserLayout one = LayoutBrowsers(801, 600, false);
    EXPECT_EQ(one.main, (BrowserRect{0, 0, 801, 600}));
    EXPECT_EQ(one.work, one.main);
    EXPECT_FALSE(one.workVisible);
}

// The second argument is the setting. It decides when there is no job (null) or when the job's
// value is not a JSON boolean, so the text "yes" gives true with the setting on and false with it
// off.
TEST(ReportLayout, TheJobsShowWorkWndWinsOverTheSettingWhenItIsABoolean) {
    const nlohmann::json off = {{"showWorkWnd", false}}, on = {{"showWorkWnd", true}}, text = {{"showWorkWnd", "yes"}};
    EXPECT_FALSE(ShowWorkWindow(&off, true));
    EXPECT_TRUE(ShowWorkWindow(&on, false));
    EXPECT_TRUE(ShowWorkWindow(&text, true));
    EXPECT_FALSE(ShowWorkWindow(&text, false));
    EXPECT_TRUE(ShowWorkWindow(nullptr, true));
}

// The three flags are shown, minimised and maximised, in that order, followed by the stored size
// and the current one. A difference in one dimension is enough to store: 500x401 against 500x400.
TEST(ReportSize, StoredOnlyAfterShownNeverMinimisedOrMaximisedAndOnlyWhenChanged) {
    using S = std::optional<std::pair<int, int>>;
    EXPECT_FALSE(ShouldStoreSize(false, false, false, S{}, 500, 400));
    EXPECT_FALSE(ShouldStoreSize(true, true, false, S{}, 500, 400));
    EXPECT_FALSE(ShouldStoreSize(true, false, true, S{}, 500, 400));
    EXPECT_TRUE(ShouldStoreSize(true, false, false, S{}, 500, 400));
    EXPECT_FALSE(ShouldStoreSize(true, false, false, S{{500, 400}}, 500, 400));
    EXPECT_TRUE(ShouldStoreSize(true, false, false, S{{500, 401}}, 500, 400));
    // A stored size that cannot be used counts as different, so the next good size replaces it.
    EXPECT_TRUE(ShouldStoreSize(true, false, false, S{{0, 400}}, 500, 400));
    // A stored zero or negative size is ignored; 144 dpi scales 400x225 to 600x337.
    EXPECT_EQ(WantedClientSize(S{{0, 300}}, 400, 225, 144), std::make_pair(600, 337));
    // At 96 dpi the scale is 1 and the default size comes back unchanged.
    EXPECT_EQ(WantedClientSize(S{{-5, 300}}, 400, 225, 96), std::make_pair(400, 225));
    // A usable stored size is taken as it is, without dpi scaling: 640x480 stays 640x480 at 144
    // dpi, where the default would grow by half.
    EXPECT_EQ(WantedClientSize(S{{640, 480}}, 400, 225, 144), std::make_pair(640, 480));
}

// The centre is half of what the area leaves free: (1280 - 800) / 2 = 240 and (1024 - 600) / 2 =
// 212. Each place adds one step to both coordinates. The tighter direction sets the number of
// steps: 240 / 32 gives 7 across but 212 / 32 gives 6 down, so the places repeat every 7 windows.
// The area's own origin is added too: 30 + (1050 - 600) / 2 + 48 = 303.
TEST(ReportPlace, CentredThenAStepFurtherPerOpenWindowStartingAgainWhenOffTheArea) {
    struct Case {
        int areaX, areaY, areaW, areaH, w, h, place, step;
        WindowPlace want;
    };
    const Case cases[] = {
        {0, 0, 1280, 1024, 800, 600, 0, 32, {240, 212}},   // the first: centred
        {0, 0, 1280, 1024, 800, 600, 1, 32, {272, 244}},   // the second: one step down and right
        // Room for 212 / 32 = 6 steps below the centre: place 6 is the last,
        // 7 the centre again, 8 the first step.
        {0, 0, 1280, 1024, 800, 600, 6, 32, {432, 404}},
        {0, 0, 1280, 1024, 800, 600, 7, 32, {240, 212}},
        {0, 0, 1280, 1024, 800, 600, 8, 32, {272, 244}},
        {0, 30, 1920, 1050, 800, 600, 1, 48, {608, 303}},  // an area below a panel, at 144 dpi
        {0, 0, 800, 600, 800, 600, 3, 32, {0, 0}},         // no room: every window at the centre
        {0, 0, 640, 480, 800, 600, 1, 32, {-80, -60}},     // larger than the area
    };
    for (const Case& c : cases)
        EXPECT_EQ(CascadedWindowPlace(c.areaX, c.areaY, c.areaW, c.areaH, c.w, c.h, c.place, c.step), c.want)
            << c.areaW << "x" << c.areaH << " place " << c.place;
    // The step grows with the dpi: 32 * 144 / 96 = 48.
    EXPECT_EQ(CascadeStep(96), 32);
    EXPECT_EQ(CascadeStep(144), 48);
}

// The arguments are the minimum time and the time already passed, and the result is what is left,
// at least 0: 5000 - 1000 = 4000, while 2000 - 3000 gives 0. A negative passed time counts as 0,
// otherwise 2000 and -50 would give 2050.
TEST(ReportDisplay, TheRestOfTheMinimumTimeNegativeCountsAsZero) {
    EXPECT_EQ(DisplayWaitMs(5000, 1000), 4000);
    EXPECT_EQ(DisplayWaitMs(2000, 3000), 0);
    EXPECT_EQ(DisplayWaitMs(0, 0), 0);
    EXPECT_EQ(DisplayWaitMs(-100, 0), 0);
    EXPECT_EQ(DisplayWaitMs(2000, -50), 2000);  // never above the setting
}

// Left as they are, # would begin a fragment and ? a query, and the name would be cut there. Other
// characters are escaped byte by byte from UTF-8, so each of the two Japanese characters becomes
// three escapes.
TEST(ReportPdfUrl, TheNameIsEscaped) {
    EXPECT_EQ(PdfUrl(QStringLiteral("output.pdf")), QStringLiteral("varnikpdf://pdf/output.pdf"));
    EXPECT_EQ(PdfUrl(QStringLiteral("a b#?.pdf")), QStringLiteral("varnikpdf://pdf/a%20b%23%3F.pdf"));
    EXPECT_EQ(PdfUrl(QStringLiteral("温度.pdf")), QStringLiteral("varnikpdf://pdf/%E6%B8%A9%E5%BA%A6.pdf"));
}

// Hidden entries are listed as well, so a temporary file with a leading dot cannot go unnoticed.
QStringList entries(const QString& dir) { return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

// The second write must replace the first file's content completely, and the folder must then hold
// the target and no temporary file.
TEST(ReportWrite, WholeOrNotAtAll) {
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("r.pdf"));
    ASSERT_TRUE(WriteFileWhole(p, "first"));
    ASSERT_TRUE(WriteFileWhole(p, "second, longer"));
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("second, longer"));
    EXPECT_EQ(entries(d.path()), QStringList{QStringLiteral("r.pdf")});
    // A folder that does not exist, and one that cannot be written: nothing is left.
    EXPECT_FALSE(WriteFileWhole(d.filePath(QStringLiteral("missing/r.pdf")), "x"));
    const QString ro = d.filePath(QStringLiteral("ro"));
    QDir().mkpath(ro);
    ::chmod(QFile::encodeName(ro).constData(), 0555);
    // Root may write despite mode 0555, so this refusal can be checked only for other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(WriteFileWhole(ro + QStringLiteral("/r.pdf"), "x"));
        EXPECT_TRUE(entries(ro).isEmpty());
    }
    // A path that is a folder cannot be replaced: the temporary file goes again.
    QDir().mkpath(d.filePath(QStringLiteral("dir.pdf")));
    EXPECT_FALSE(WriteFileWhole(d.filePath(QStringLiteral("dir.pdf")), "x"));
    // The three entries are r.pdf, ro and dir.pdf. A fourth would be a left temporary file or a
    // "missing" folder created on the way.
    EXPECT_EQ(entries(d.path()).size(), 3);
}

// The kind picks the word after the common first line. Kinds 0 and 4 carry a number, kinds 1 to 3
// the name of the key.
TEST(ReportSettings, FailureTextsByKind) {
    using E = varnik::cef::AppSettingsException;
    EXPECT_EQ(SettingsFailureText(E(0, 12)), QStringLiteral("Failed to read application settings.\nLoading:12"));
    EXPECT_EQ(SettingsFailureText(E(1, u"APP_NAME")), QStringLiteral("Failed to read application settings.\nNotFound:APP_NAME"));
    EXPECT_EQ(SettingsFailureText(E(2, u"APP_LOAINGWND_MINTIME")),
              QStringLiteral("Failed to read application settings.\nIllegal:APP_LOAINGWND_MINTIME"));
    EXPECT_EQ(SettingsFailureText(E(3, u"FOO")), QStringLiteral("Failed to read application settings.\nUnkown:FOO"));
    EXPECT_EQ(SettingsFailureText(E(4, 1)), QStringLiteral("Failed to read application settings.\nSerious:1"));
    EXPECT_TRUE(SeriousFailureText("zip", 7, "illegal value.").startsWith(QStringLiteral("Failed to read application settings.\n")));
}

// A negative time is kept as read; DisplayWaitMs is what turns it into no wait. Without the two
// keys the defaults are 2000 and false. A value that is not a number raises kind 2 with the key's
// name.
TEST(ReportSettings, OwnKeysAreReadAndConsumed) {
    const std::string base = "APP_ID=a\nAPP_REGISTRYKEY=b\nAPP_NAME=QxReport\nAPP_VERSION=1\nAPP_FOLDER=f\nAPP_SHARE_FOLDER=\n";
    AppSettings s;
    s.Parse(base + "APP_LOAINGWND_MINTIME=-5\nDEBUG_SHOW_WORKWND=Yes\n");
    EXPECT_EQ(s.loadingWndMinTime, -5);
    EXPECT_TRUE(s.debugShowWorkWnd);
    AppSettings d;
    d.Parse(base);
    EXPECT_EQ(d.loadingWndMinTime, 2000);
    EXPECT_FALSE(d.debugShowWorkWnd);
    AppSettings bad;
    try {
        bad.Parse(base + "APP_LOAINGWND_MINTIME=soon\n");
        // Reached only when Parse accepted the bad value; FAIL ends the test there.
        FAIL();
    } catch (const varnik::cef::AppSettingsException& e) {
        EXPECT_EQ(e.kind, 2);
        EXPECT_EQ(e.message, u"APP_LOAINGWND_MINTIME");
    }
}

// xdg-mime with private XDG folders.
class ReportAssociation : public ::testing::Test {
protected:
    // The variables must be set before xdg-mime starts, because child processes inherit them.
    // XDG_DATA_DIRS names a folder that does not exist, so associations installed on the machine
    // cannot answer a query. The dataHome of the tools must be the same folder as XDG_DATA_HOME,
    // or the desktop file would be written where xdg-mime does not look.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        home_ = dir_.filePath(QStringLiteral("data"));
        QDir().mkpath(home_);
        qputenv("XDG_DATA_HOME", home_.toUtf8());
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_DIRS", dir_.filePath(QStringLiteral("none")).toUtf8());
        QDir().mkpath(dir_.filePath(QStringLiteral("config")));
        tools_ = DefaultAssociationTools();
        tools_.dataHome = home_;
        tools_.tempFolder = dir_.path();
    }
    // If xdg-mime cannot be started the output is empty, which the comparison in the caller then
    // reports.
    QString query(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("xdg-mime"), args);
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Maps each file's path to its bytes, so two snapshots are equal when no file was added,
    // removed or changed. Folders are walked but get no entry.
    QMap<QString, QByteArray> snapshot() {
        QMap<QString, QByteArray> m;
        // A std::function is used because the lambda has to call itself by name for subfolders.
        std::function<void(const QString&)> walk = [&](const QString& d) {
            for (const QFileInfo& i : QDir(d).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
                if (i.isDir()) walk(i.filePath());
                else {
                    QFile f(i.filePath());
                    f.open(QIODevice::ReadOnly);
                    // The mime cache records its build time; the rest must not change.
                    m[i.filePath()] = i.fileName() == QLatin1String("mime.cache") ? QByteArray() : f.readAll();
                }
            }
        };
        // The walk starts above the data and config folders. The tools' temporary folder is this
        // same one, so files left there show up too.
        walk(dir_.path());
        return m;
    }
    QTemporaryDir dir_;
    QString home_;
    AssociationTools tools_;
};

// The blank in "prog dir" makes the quotes in the Exec line necessary; without them the path would
// split into two arguments. The desktop environment replaces %f with the one file being opened.
TEST_F(ReportAssociation, RegistersTheTypeTheDesktopFileAndTheDefaultTwiceTheSame) {
    const QString folder = dir_.filePath(QStringLiteral("prog dir"));
    ASSERT_EQ(RegisterFileAssociation(folder, folder + QStringLiteral("/QxReport.png"), tools_), 0);
    QFile desktop(home_ + QStringLiteral("/applications/QxReport.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(desktop.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"") + folder + QStringLiteral("/QxReport\" %f\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("MimeType=application/x-qxreport-startup;")));
    EXPECT_EQ(query({QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/x-qxreport-startup")}),
              QStringLiteral("QxReport.desktop"));
    // The filetype query needs a file that exists, and closing it puts the content on disk before
    // xdg-mime looks.
    QFile job(dir_.filePath(QStringLiteral("a.QxReportStartup")));
    job.open(QIODevice::WriteOnly);
    job.write("{}");
    job.close();
    EXPECT_EQ(query({QStringLiteral("query"), QStringLiteral("filetype"), job.fileName()}),
              QStringLiteral("application/x-qxreport-startup"));
    // What Ladro reads back: the program of the type's default application.
    EXPECT_EQ(qx::desktop::DefaultApplicationProgram(QLatin1String(kStartupMimeType)), folder + QStringLiteral("/QxReport"));
    const auto first = snapshot();
    ASSERT_EQ(RegisterFileAssociation(folder, folder + QStringLiteral("/QxReport.png"), tools_), 0);
    EXPECT_EQ(snapshot(), first);
}

// The recording function shows how far the registration came: installing the type is the first
// call, and its code 5 is returned unchanged with no desktop file written.
TEST_F(ReportAssociation, TheFirstFailingStepReturnsItsCodeAndStops) {
    std::vector<QStringList> calls;
    tools_.run = [&](const QString&, const QStringList& args) {
        calls.push_back(args);
        return 5;
    };
    EXPECT_EQ(RegisterFileAssociation(QStringLiteral("/p"), QStringLiteral("/p/i.png"), tools_), 5);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].front(), QStringLiteral("install"));
    EXPECT_FALSE(QFile::exists(home_ + QStringLiteral("/applications/QxReport.desktop")));
    // A data folder that cannot be written: the desktop file step fails, no default is set.
    calls.clear();
    // The tool calls now succeed, so the failure can come only from writing the desktop file. One
    // recorded call means the step that sets the default was not reached.
    tools_.run = [&](const QString&, const QStringList& args) {
        calls.push_back(args);
        return 0;
    };
    // No folder can be made directly under /proc, not even by root.
    tools_.dataHome = QStringLiteral("/proc/no-such-folder");
    EXPECT_NE(RegisterFileAssociation(QStringLiteral("/p"), QStringLiteral("/p/i.png"), tools_), 0);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ReportAssociation, ADataFolderThatCannotBeWrittenGetsNothing) {
    // Below a plain file no folder can be made, whoever runs the test.
    QFile blocker(dir_.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString home = blocker.fileName() + QStringLiteral("/data");
    // The variable and the tools must both move to the blocked folder, since xdg-mime takes its
    // folder from the environment.
    qputenv("XDG_DATA_HOME", home.toUtf8());
    tools_.dataHome = home;
    const auto before = snapshot();
    EXPECT_NE(RegisterFileAssociation(QStringLiteral("/p"), QStringLiteral("/p/i.png"), tools_), 0);
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
