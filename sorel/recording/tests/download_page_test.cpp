// The download procedure through the scripted host, over a logger road of
// doubles and on virtual time.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <sys/resource.h>
#include <condition_variable>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "blecom/common/reading_capacity.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/launch/launch.h"
#include "sorel/core/profile.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/recording/download_dialogs.h"
#include "sorel/recording/download_page.h"
#include "test_support.h"

using namespace sorel::recording;
using namespace sorel::recording::testing;
using qx::ui::IDNO;
using qx::ui::IDOK;
using qx::ui::IDYES;

namespace {

// One logger of the road.
struct FakeLogger {
    // Returned by GetRecNum as it is; a value such as -5 makes the page report this logger as
    // failed.
    int countStatus = 0;
    std::vector<uint16_t> readings;  // channel 1; channel 2 gets the same
    int readResult = 0;              // 0: the number of readings
    bool silent = false;             // the read blocks until cancelled
    int interval = 600;
    size_t gained = 0;               // recorded between the count and the read
};

// The page calls this road from two sides: ReadRecData runs on a worker while GetRcvStatus and
// Cancel come from the page. The mutex guards the cancel flag and the list of cancels, but not the
// loggers, so a test must fill those before it starts a download.
class FakeRoad : public DownloadRoad {
public:
    std::map<uint32_t, FakeLogger> loggers;
    std::function<void()> duringRead;  // runs on the UI thread while a read runs
    std::vector<uint32_t> cancels;
    std::map<uint32_t, int> delivered;  // readings each read wrote

    bool IsUsb() const override { return true; }
    // The count covers both channels, so 100 readings give 200. It is written even when the status
    // is a failure. A serial that no test added throws from at().
    int GetRecNum(uint32_t serial, uint16_t* count) override {
        auto& l = loggers.at(serial);
        *count = uint16_t(l.readings.size() * 2);
        return l.countStatus;
    }
    int ReadRecData(DownloadJob& job) override {
        auto& l = loggers.at(job.serial);
        if (l.silent) {
            // The flag is tested under the mutex, so a Cancel that arrives before the wait begins
            // is not lost. It is cleared on the way out, so that the next silent read blocks
            // again.
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return cancelled_; });
            cancelled_ = false;
            return -16;
        }
        // A scripted result returns before the arrays or the header are touched, as with a logger
        // that delivers nothing.
        if (l.readResult != 0) return l.readResult;
        // Works on a copy, so the logger's own readings stay as the test set them. The gained
        // readings repeat the last value, or are 0 when the logger held none.
        std::vector<uint16_t> held = l.readings;
        held.resize(held.size() + l.gained, held.empty() ? 0 : held.back());
        size_t n = held.size();
        // A request of 0 means everything held. Otherwise the unit depends on the model: a request
        // of 400 is 400 readings when omvik is set and 100 when it is not.
        if (job.requested != 0) n = std::min(n, size_t(job.requested) / (job.omvik ? 1 : 4));
        // As the libraries do: never more than the logger's model holds. The
        // page must have given room for that.
        n = std::min<size_t>(n, readingCapacity(job.serial));
        // Arrays that are too small turn into a failed read here, which a test sees as a failure
        // report instead of memory being overwritten.
        if (n > job.ch1.size() || n > job.ch2.size()) return -999;
        // The newest n readings are delivered, oldest of them first. With 9010 held and room for
        // 8000 in the model, the first 1010 are skipped.
        const size_t skip = held.size() - n;
        for (size_t i = 0; i < n; ++i) job.ch1[i] = job.ch2[i] = held[skip + i];
        delivered[job.serial] = int(n);
        // The header is built with the count from before the gained readings, so after a gain it
        // differs from the number returned.
        Header64 h(l.interval, 1767000000, 1, 1, 0, int(l.readings.size()));
        std::copy(std::begin(h.b), std::end(h.b), job.header64.begin());
        return int(n);
    }
    // Gives no progress and leaves both outputs unset. Its use is as a hook: the page asks for the
    // status while a read is running, which lets a test act at that moment.
    int GetRcvStatus(uint32_t, uint16_t*, uint16_t*) override {
        if (duringRead) duringRead();
        return -1;
    }
    void Cancel(uint32_t serial) override {
        std::lock_guard lock(m_);
        cancels.push_back(serial);
        cancelled_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool cancelled_ = false;
};

// Files cut short at a size, as on a disk that fills up: writes past it fail
// with the system's error (and no signal) while the object lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // The signal must be ignored before the limit is lowered. Its default action ends the
        // process; once ignored, a write past the limit fails with EFBIG instead.
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        // Lowers just the soft limit. The hard one stays as it was, so the destructor can raise
        // the soft limit again without special rights. The limit holds for the whole process, so
        // the object should live no longer than the code under test.
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }

private:
    rlimit old_{};
    void (*oldSignal_)(int) = nullptr;
};

// Wall time fixed at a given instant, steady time real: the loggers of the
// road answer on real threads, and the waits must not outrun them.
class FixedWallClock : public qx::time::Clock {
public:
    // Installs itself as the process-wide clock and the destructor puts the default back, so two
    // of these must not overlap.
    explicit FixedWallClock(int64_t ms) : ms_(ms) { qx::time::setClock(this); }
    ~FixedWallClock() override { qx::time::setClock(nullptr); }
    int64_t wallMillis() override { return ms_; }
    int64_t steadyNanos() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    int64_t ms_;
};

std::vector<uint16_t> Readings(int n, double c) { return std::vector<uint16_t>(size_t(n), Celsius(c)); }

class DownloadPage : public ::testing::Test {
protected:
    // The device list, the communication lock and the profile are shared by the whole process, so
    // they are put into a known state here. Defaults are rule 1, no graph, naming way 1, and CSV
    // for both channels without PDF; a test that needs others writes them before it starts the
    // download.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qx::ui::setHost(&host_);
        road_ = std::make_shared<FakeRoad>();
        ReleaseCommLock();
        {
            std::lock_guard lock(DeviceListMutex());
            g_deviceList.clear();
        }
        ProfileFilenameRule('w', rule_);
        int graph = 0, way = 1;
        ProfileGraphAndNaming('w', graph, way);
        int csv = 1, pdf = 0, c1 = 1, c2 = 1;
        QString title;
        ProfileReportOutput('w', csv, pdf, c1, c2, title);
        // Launches are recorded and answered as successful without starting a process, so a test
        // can look at the program and its arguments afterwards.
        launch_ = std::make_unique<sorel::launch::ScopedLaunchServices>(sorel::launch::LaunchServices{
            [this](const std::string& program, const std::vector<std::string>& args) {
                spawned_.push_back({program, args});
                return qx::process::SpawnResult{0, 999999};
            },
            nullptr, nullptr});
    }
    void TearDown() override {
        // Must go first: the launch callback uses spawned_, which is declared after launch_ and
        // would therefore be destroyed before it. The host is likewise unset while host_ still
        // exists.
        launch_.reset();
        qx::ui::setHost(nullptr);
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        // Cleared here as well, so that a test that stopped halfway does not block the next
        // download.
        SetDownloadInProgress(false);
        ReleaseCommLock();
    }

    // Lists a logger whose folder is its own below the test folder.
    void AddLogger(uint32_t serial, const char* name, FakeLogger l, bool selected = true) {
        // The entry in the device list, the view's item count and its selection grow together,
        // because a selection belongs to a logger by its position. The lock covers the list; the
        // road's map is filled before any worker runs. Serial 0x00120123 gets the folder
        // "00120123".
        DeviceEntry e = MakeEntry(serial, name, l.interval);
        road_->loggers[serial] = std::move(l);
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.push_back(e);
        main_.view.items = int(g_deviceList.size());
        main_.view.selection.push_back(selected);
        QString folder = dir_.path() + QString::asprintf("/%08X", serial);
        ProfileSaveFolder('w', serial, folder);
    }
    // The page shares the road with the fixture, so cancels and delivered counts can still be read
    // after the download.
    std::unique_ptr<CSettingsPage2> Page() {
        auto p = std::make_unique<CSettingsPage2>();
        p->SetUsbRoad(road_);
        return p;
    }
    // The ids in the order shown. A box whose text was composed by the page has id 0, as the
    // failure report does.
    std::vector<int> BoxIds() const {
        std::vector<int> ids;
        for (const auto& b : host_.messageBoxes()) ids.push_back(b.request.textId);
        return ids;
    }
    // Looks one level down and gives paths such as "00120123/name.hvz". Files directly in the test
    // folder are left out, which is why the plain file in FailedSave does not count as output.
    QStringList AllFiles() const {
        QStringList out;
        for (const QString& d : QDir(dir_.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& f : FilesIn(dir_.path() + "/" + d)) out << d + "/" + f;
        return out;
    }

    // A save that fails names the file and the system's reason, the logger
    // is reported as failed, and nothing else of it is written: no CSV, no
    // report job, no graph.
    void FailedSave(bool folderIsAFile, int err) {
        FixedWallClock time(1767279600000LL);
        // Way 0 takes the path from the Save As dialog, which lets the test aim below a plain
        // file. Way 1 builds the name itself in the logger's folder, so the expected path can be
        // written down in advance.
        int graph = 1, way = folderIsAFile ? 0 : 1;
        ProfileGraphAndNaming('w', graph, way);
        int csv = 1, pdf = 1, c1 = 1, c2 = 1;
        QString title;
        ProfileReportOutput('w', csv, pdf, c1, c2, title);
        // Enough readings for the file to outgrow the 4096 bytes allowed below.
        AddLogger(kVelkan, "A", {0, Readings(3000, 20)});
        QString failing;
        if (folderIsAFile) {
            QFile plain(dir_.path() + "/plain");
            ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
            plain.close();
            failing = dir_.path() + "/plain/a.hvz";
            host_.answerFileDialog(failing);
        } else {
            failing = dir_.path() + "/00120123/00120123_20260102_000000.hvz";
        }
        host_.answerMessageBox(IDOK);  // 2057 with the file and the cause
        host_.answerMessageBox(IDOK);  // 2079
        host_.answerMessageBox(IDOK);  // the failure report
        auto page = Page();
        {
            // The limit covers the download alone and is lifted before the checks, whose own
            // output could otherwise be cut short too.
            std::optional<FileSizeLimit> full;
            if (!folderIsAFile) full.emplace(4096);
            page->DownloadUsb();
        }
        EXPECT_EQ(host_.problems(), std::vector<std::string>{});
        ASSERT_EQ(BoxIds(), (std::vector<int>{2057, 2079, 0}));
        const QString first = host_.messageBoxes()[0].request.text;
        EXPECT_TRUE(first.startsWith(QString::fromUtf8("ファイルの保存に失敗しました。"))) << first.toStdString();
        EXPECT_TRUE(first.contains(failing)) << first.toStdString();
        EXPECT_TRUE(first.contains(QString::fromLocal8Bit(std::strerror(err)))) << first.toStdString();
        EXPECT_TRUE(host_.messageBoxes()[2].request.text.contains("00120123"))
            << host_.messageBoxes()[2].request.text.toStdString();
        EXPECT_TRUE(host_.modals().empty()) << "no summary of a successful download";
        EXPECT_TRUE(spawned_.empty()) << "no report job, no graph";
        // An empty list also shows that the part written before the failure was not left behind.
        EXPECT_TRUE(AllFiles().isEmpty()) << AllFiles().join(' ').toStdString();
        EXPECT_FALSE(IsDownloadInProgress());
    }

    ScopedTz tz_{"Asia/Tokyo"};
    QTemporaryDir dir_;
    qx::ui::ScriptedHost host_;
    sorel::testing::ScopedMainWindow main_;
    std::shared_ptr<FakeRoad> road_;
    std::unique_ptr<sorel::launch::ScopedLaunchServices> launch_;
    std::vector<std::pair<std::string, std::vector<std::string>>> spawned_;
    int rule_ = 1;
};

TEST_F(DownloadPage, FailingLoggerBesideAGoodOne) {
    // 1767279600 s is midnight of 2 January 2026 in Tokyo, the zone set by the fixture; hence the
    // stamp 20260102_000000 in the file names.
    FixedWallClock time(1767279600000LL);
    AddLogger(kVelkan, "Good", {0, Readings(100, 20)});
    // The failing count query costs this logger its download but not the first one's: one report
    // box appears, and the summary still follows.
    AddLogger(kVelkan + 1, "Bad", {-5, Readings(10, 20)});
    host_.answerMessageBox(IDOK);  // the failure report
    host_.answerModal(CWarnResult::kDialog, IDOK);
    auto page = Page();
    page->DownloadUsb();
    EXPECT_EQ(host_.problems(), std::vector<std::string>{});
    ASSERT_EQ(host_.messageBoxes().size(), 1u);
    EXPECT_TRUE(host_.messageBoxes()[0].request.text.contains("00120124"));
    const QString stamp = "00120123_20260102_000000";
    EXPECT_EQ(AllFiles(), (QStringList{"00120123/" + stamp + ".hvz", "00120123/" + stamp + "_Report_Ch1.csv",
                                       "00120123/" + stamp + "_Report_Ch2.csv"}));
    ASSERT_EQ(host_.modals().size(), 1u);
    EXPECT_FALSE(IsDownloadInProgress());
}

// Cancelling the second dialog ends the whole run. C is not asked about, since no third answer is
// scripted and the host reports no problem. The first logger's files stay, but neither the summary
// nor the graph asked for comes up.
TEST_F(DownloadPage, SecondSaveAsCancelledEndsAtOnce) {
    FixedWallClock time(1767279600000LL);
    int graph = 1, way = 0;
    ProfileGraphAndNaming('w', graph, way);
    AddLogger(kVelkan, "A", {0, Readings(5, 20)});
    AddLogger(kVelkan + 1, "B", {0, Readings(5, 20)});
    AddLogger(kVelkan + 2, "C", {0, Readings(5, 20)});
    QDir().mkpath(dir_.path() + "/first");
    host_.answerFileDialog(dir_.path() + "/first/one.hvz");
    host_.answerFileDialog(std::nullopt);
    host_.answerMessageBox(IDOK);
    auto page = Page();
    page->DownloadUsb();
    EXPECT_EQ(host_.problems(), std::vector<std::string>{});
    EXPECT_EQ(BoxIds(), std::vector<int>{2192});
    EXPECT_TRUE(host_.modals().empty());
    EXPECT_TRUE(spawned_.empty());
    EXPECT_EQ(FilesIn(dir_.path() + "/first"),
              (QStringList{"one.hvz", "one_Report_Ch1.csv", "one_Report_Ch2.csv"}));
    EXPECT_FALSE(IsDownloadInProgress());
}

TEST_F(DownloadPage, RangeChecksAndTheUnsetOutputQuestion) {
    FixedWallClock time(1767279600000LL);
    AddLogger(kVelkan, "A", {0, Readings(5, 20)});
    struct Case {
        int n;
        bool refused;
    };
    // The values just outside the range, 0 and 2001, are refused with 2156; the upper end, 2000,
    // is accepted further down.
    for (Case c : {Case{0, true}, Case{2001, true}}) {
        auto page = Page();
        page->rangeMode = 1;
        page->rangeUnit = 1;
        page->rangeN = c.n;
        host_.answerMessageBox(IDOK);
        page->DownloadUsb();
        EXPECT_EQ(host_.messageBoxes().back().request.textId, 2156) << c.n;
    }
    // Unset outputs: No stores 0, so the question does not come again.
    int csv = -1, pdf = -1, c1 = 1, c2 = 1;
    QString title;
    ProfileReportOutput('w', csv, pdf, c1, c2, title);
    host_.answerMessageBox(IDNO);
    host_.answerModal(CWarnResult::kDialog, IDOK);
    auto page = Page();
    page->rangeMode = 1;
    page->rangeUnit = 1;
    page->rangeN = 2000;
    page->DownloadUsb();
    // The question is the last box shown, so the range of 2000 was accepted and the download ended
    // without an error.
    EXPECT_EQ(host_.messageBoxes().back().request.textId, 2703);
    ProfileReportOutput('r', csv, pdf, c1, c2, title);
    EXPECT_EQ(csv, 0);
    EXPECT_EQ(pdf, 0);
    EXPECT_EQ(host_.problems(), std::vector<std::string>{});
}

TEST_F(DownloadPage, CommLockBusyStopsBeforeAnyRead) {
    // Virtual time lets the wait for the lock run out without delaying the test. The lock is taken
    // by the test itself and released in TearDown.
    qx::time::ScopedFakeTime time;
    AddLogger(kVelkan, "A", {0, Readings(5, 20)});
    ASSERT_TRUE(AcquireCommLock(0));
    host_.answerMessageBox(IDOK);
    auto page = Page();
    page->DownloadUsb();
    EXPECT_EQ(BoxIds(), std::vector<int>{2066});
    EXPECT_TRUE(AllFiles().isEmpty());
    EXPECT_FALSE(IsDownloadInProgress());
}

TEST_F(DownloadPage, ASaveIntoAFolderThatIsAFileFailsWholeAndSaysWhy) { FailedSave(true, ENOTDIR); }

// EFBIG, not the error of a truly full disk, because the limit on file size stands in for it.
TEST_F(DownloadPage, ASaveOntoAFullDiskFailsWholeAndSaysWhy) { FailedSave(false, EFBIG); }
// The CSV asked for and a recording interval of 0, or a CSV that cannot be
// written: the download's result says why there is none; the recorded-data
// files are written all the same.
TEST_F(DownloadPage, NoCsvWithoutAnIntervalIsSaidInTheResult) {
    FixedWallClock time(1767279600000LL);
    FakeLogger noInterval{0, Readings(20, 20)};
    noInterval.interval = 0;
    AddLogger(kVelkan, "Zero", noInterval);
    AddLogger(kVelkan + 1, "Ten", {0, Readings(20, 20)});
    // A folder stands where the second logger's channel-2 summary would go.
    const QString blocked = dir_.path() + "/00120124/00120124_20260102_000000_Report_Ch2.csv";
    // A folder with the file's exact name makes opening it for writing fail, while the other files
    // in the same folder can be written.
    ASSERT_TRUE(QDir().mkpath(blocked));
    QString notes;
    bool notesShown = false;
    int rows = 0;
    // The dialog is read while it is open, because it is gone once DownloadUsb returns. The click
    // on OK is needed to end it.
    host_.answerModal(CWarnResult::kDialog, [&](qx::ui::FakeDialog& d) {
        notes = d.text(CWarnResult::kNotes);
        notesShown = d.isShown(CWarnResult::kNotes);
        rows = int(static_cast<CWarnResult&>(d.procedure()).list().rows.size());
        d.click(IDOK);
    });
    auto page = Page();
    page->DownloadUsb();
    EXPECT_EQ(host_.problems(), std::vector<std::string>{});
    EXPECT_TRUE(host_.messageBoxes().empty());
    EXPECT_EQ(rows, 2);
    EXPECT_TRUE(notesShown);
    const QStringList lines = notes.split(u'\n');
    ASSERT_EQ(lines.size(), 2) << notes.toStdString();
    EXPECT_EQ(lines[0], QString::fromUtf8("[Zero] 記録間隔が0秒のため、CSVレポートファイルは出力していません。"));
    EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("[Ten] CSVレポートファイル ") + blocked)) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QString::fromUtf8("を保存できませんでした : "))) << lines[1].toStdString();
    const QStringList files = AllFiles();
    EXPECT_EQ(files.filter("00120123/").size(), 1) << files.join(' ').toStdString();
    EXPECT_EQ(files.filter("00120124/").size(), 2) << files.join(' ').toStdString();  // the file and channel 1
}

TEST_F(DownloadPage, CancelWhileTheWorkerReadsLeavesNoFile) {
    qx::time::ScopedFakeTime time;
    AddLogger(kVelkan, "A", {0, Readings(5, 20), 0, true});
    auto page = Page();
    // Set after the page exists, since the callback uses it. Cancelling from inside the status
    // query releases the silent read, and the run ends with 2192, the same box as a cancelled Save
    // As, with a single cancel sent to the road.
    road_->duringRead = [&] { page->OnCancelDownload(); };
    host_.answerMessageBox(IDOK);
    page->DownloadUsb();
    EXPECT_EQ(BoxIds(), std::vector<int>{2192});
    EXPECT_EQ(road_->cancels, std::vector<uint32_t>{kVelkan});
    EXPECT_TRUE(AllFiles().isEmpty());
}

TEST_F(DownloadPage, SilentLoggerIsCancelledAtTheWaitLimit) {
    qx::time::ScopedFakeTime time;
    AddLogger(kVelkan, "A", {0, Readings(5, 20), 0, true});
    host_.answerMessageBox(IDOK);
    auto page = Page();
    // Measured on the virtual clock: at least 60 s pass there before the page gives up. The report
    // then carries -100, not just the -16 that the cancelled read returns.
    const int64_t before = qx::time::clock().steadyMillis();
    page->DownloadUsb();
    EXPECT_GE(qx::time::clock().steadyMillis() - before, 60000);
    EXPECT_EQ(road_->cancels, std::vector<uint32_t>{kVelkan});
    ASSERT_EQ(host_.messageBoxes().size(), 1u);
    EXPECT_TRUE(host_.messageBoxes()[0].request.text.contains("-100")) << host_.messageBoxes()[0].request.text.toStdString();
    EXPECT_TRUE(AllFiles().isEmpty());
}

TEST_F(DownloadPage, NoDataAndReportJobs) {
    FixedWallClock time(1767279600000LL);
    int csv = 0, pdf = 1, c1 = 1, c2 = 0;
    QString title = "Title \"x\"";
    ProfileReportOutput('w', csv, pdf, c1, c2, title);
    int rule = 0;
    ProfileFilenameRule('w', rule);
    // A read result of -21 counts as "no data" and gets its own message, unlike other negative
    // results, which go into the failure report.
    AddLogger(kVelkan, "Empty", {0, Readings(3, 20), -21});
    // With rule 0 and a name that contains "../", the file must still land in 00120124.
    AddLogger(kVelkan + 1, "../x", {0, Readings(3, 20)});
    host_.answerMessageBox(IDOK);  // 2193
    host_.answerModal(CWarnResult::kDialog, IDOK);
    auto page = Page();
    page->DownloadUsb();
    EXPECT_EQ(host_.problems(), std::vector<std::string>{});
    EXPECT_EQ(host_.messageBoxes()[0].request.text, QString::fromUtf8("[Empty] はデータが記録されていません。"));
    // The name from the logger stays inside its folder.
    const QStringList files = AllFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith("00120124/")) << files[0].toStdString();
    ASSERT_EQ(spawned_.size(), 1u);
    ASSERT_EQ(spawned_[0].second.size(), 2u);
    // The argument is "startup=" followed by the path of the job file, so the prefix is cut off to
    // open it.
    const std::string job = spawned_[0].second[0].substr(std::string("startup=").size());
    QFile f(QString::fromStdString(job));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto j = nlohmann::json::parse(f.readAll().toStdString());
    EXPECT_EQ(j["prms"]["title"], "Title \"x\"");
    EXPECT_EQ(j["createdTime"], 1767279600);
    EXPECT_EQ(j["recordFile"], (dir_.path() + "/" + files[0]).toStdString());
    // The job file is not among the files of the test folder, and the launched program that would
    // read it does not run, so the test deletes it.
    f.remove();
}

// Loggers that recorded on after their count query: one 3 readings more, one
// past its whole memory. The page's arrays take what the library may write, so
// both reads succeed and are saved.
TEST_F(DownloadPage, ReadingsRecordedAfterTheCountAreSaved) {
    FixedWallClock time(1767279600000LL);
    FakeLogger three{0, Readings(100, 20)};
    three.gained = 3;
    FakeLogger past{0, Readings(10, 20)};
    // 10 counted and 9000 gained make 9010, more than the model holds, so the read is cut to the
    // capacity. The other logger delivers 100 + 3 = 103.
    past.gained = 9000;
    AddLogger(kVelkan, "Three", three);
    AddLogger(kVelkan + 1, "Past", past);
    host_.answerModal(CWarnResult::kDialog, IDOK);
    auto page = Page();
    page->DownloadUsb();
    EXPECT_EQ(host_.problems(), std::vector<std::string>{});
    EXPECT_EQ(BoxIds(), std::vector<int>{});
    EXPECT_EQ(road_->delivered[kVelkan], 103);
    EXPECT_EQ(road_->delivered[kVelkan + 1], int(readingCapacity(kVelkan + 1)));
    EXPECT_EQ(AllFiles().filter(".hvz").size(), 2);
}

// Ten readings at 26 degrees lie above the limit of 25: 10 * 60 = 600 s. The one 0xEEEE on channel
// 2 counts for the sensor alarm: 1 * 60 = 60 s. With an interval of 0 the same readings give 0.
TEST(AlarmDurations, CountsTimesTheInterval) {
    DeviceEntry e = MakeEntry(kVelkan, "A", 60);
    e.upperEnabled[0] = 1;
    e.upperLimit[0] = Celsius(25);
    e.alarmSwitch[1] = 1;
    std::vector<uint16_t> ch1 = Readings(20, 20), ch2 = Readings(20, 20);
    for (int i = 0; i < 10; ++i) ch1[size_t(i)] = Celsius(26);
    ch1[10] = Celsius(25);  // equal to the limit: not counted
    ch2[3] = 0xEEEE;
    const AlarmDurations d = ComputeAlarmDurations(e, ch1.data(), ch2.data(), 20, 60);
    EXPECT_EQ(d.limit[0], 600);
    EXPECT_EQ(d.limit[1], 0);
    EXPECT_EQ(d.sensor[0], 0);
    EXPECT_EQ(d.sensor[1], 60);
    EXPECT_EQ(ComputeAlarmDurations(e, ch1.data(), ch2.data(), 20, 0).limit[0], 0);
}

}  // namespace
