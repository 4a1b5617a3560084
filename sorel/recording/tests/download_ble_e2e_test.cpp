// Downloads over Bluetooth LE from a simulated logger on the in-process back
// end, through the real library and the operation runner: a file kept under
// build/e2e/download/bluetooth/ and passed by the file library's checker, a
// cancel mid-read, a link lost mid-read, a logger too slow for the wait limit.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/launch/launch.h"
#include "sorel/core/profile.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/recording/ble_download_road.h"
#include "sorel/recording/download_dialogs.h"
#include "sorel/recording/download_page.h"
#include "hvz_check.h"
#include "test_support.h"

using namespace sorel::recording;
using namespace sorel::recording::testing;

namespace {

constexpr uint32_t kBle = sorel::testing::bleSerial(30, 0x0777);  // Omvik Velkis
constexpr int64_t kStart = 1796950800;  // the logger's recording start, 10:00 in Tokyo

// The page's waits on the user-interface thread pass in real time as well, so
// virtual time runs at most about five times faster than the worker's read;
// what the test does "from the user-interface thread" runs here.
class PageSleeper : public qx::time::Sleeper {
public:
    explicit PageSleeper(qx::time::Sleeper& inner) : inner_(inner), ui_(std::this_thread::get_id()) {}
    void sleepMs(int64_t ms) override {
        if (frozen && page && page->currentTransferSerial.load() != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return;
        }
        if (std::this_thread::get_id() == ui_ && page && page->currentTransferSerial.load() != 0) {
            if (cancelWanted.exchange(false)) {
                page->OnCancelDownload();
                cancelDone = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        inner_.sleepMs(ms);
    }
    CSettingsPage2* page = nullptr;
    std::atomic<bool> cancelWanted{false}, cancelDone{false};
    // While a transfer runs no wait moves virtual time: only the logger does.
    std::atomic<bool> frozen{false};

private:
    qx::time::Sleeper& inner_;
    std::thread::id ui_;
};

class BleDownload : public ::testing::Test {
protected:
    void SetUp() override {
        auto& l = rig.add(kBle);
        auto& dev = l.model->device();
        dev.setReadings(qx::sim::makeReadings(100, qx::sim::ReadingPattern::Ramp, Celsius(20)));
        dev.setTableByte(0, 60);  // one reading a minute
        dev.setTableByte(1, 0);
        auto header = dev.recordingHeader();
        qx::bytes::putLe16(&header[0], 60);
        qx::bytes::putLe32(&header[18], uint32_t(kStart));
        dev.setRecordingHeader(header);
        rig.registerLogger(kBle, 2);
        ASSERT_TRUE(rig.search());
        ASSERT_EQ(QxVelkBleCom_Open(kBle, 0), 0);
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + "/bluetooth";
        {
            std::lock_guard lock(DeviceListMutex());
            g_deviceList.clear();
            g_deviceList.push_back(MakeEntry(kBle, "Ble", 60));
            ProfileSaveFolder('w', kBle, folder);
        }
        main.view.items = 1;
        main.view.selection = {true};
        int graph = 0, way = 1, csv = 1, pdf = 1, c1 = 1, c2 = 1, rule = 1;
        QString title = "E2E";
        ProfileGraphAndNaming('w', graph, way);
        ProfileReportOutput('w', csv, pdf, c1, c2, title);
        ProfileFilenameRule('w', rule);
        SetBleDownloadRoad(MakeBleDownloadRoad());
        sleeper.page = &page;
        qx::time::setSleeper(&sleeper);
    }
    void TearDown() override {
        qx::time::setSleeper(&rig.sleeper);
        SetBleDownloadRoad(nullptr);
        for (const std::string& j : jobs) QFile::remove(QString::fromStdString(j));
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
    // The file of n readings as the checker should find it: from the logger's
    // start, a minute apart, its header carrying its serial number; `from` is
    // the index of its first reading (the newest n of more), `first` its time.
    ExpectedHvz Expected(size_t n, size_t from = 0, int64_t first = kStart) {
        auto& dev = rig.at(kBle).model->device();
        ExpectedHvz e;
        e.serial = QString::asprintf("%08X", kBle).toStdString();
        e.model = "Omvik Velkis";
        e.name = "Ble";
        e.group = "G";
        e.channelTexts = {{"time_diff", "540"}, {"std_bias", "0"}, {"dst_bias", "0"},
                          {"time_zone", "Tokyo Standard Time"}, {"unix_time", std::to_string(first)},
                          {"interval", "60"}, {"count", std::to_string(n)}};
        const auto held = dev.readings();
        e.readings.assign(held.begin() + long(from), held.begin() + long(from + n));
        auto h = dev.serialDownloadHeader(n);
        qx::bytes::putLe32(&h[60], kBle);
        e.recordProp.assign(h.begin(), h.end());
        return e;
    }
    std::vector<int> boxIds() const {
        std::vector<int> ids;
        for (const auto& b : host.messageBoxes()) ids.push_back(b.request.textId);
        return ids;
    }

    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    sorel::testing::BleSimRig rig;
    PageSleeper sleeper{rig.sleeper};
    sorel::testing::ScopedMainWindow main;
    QTemporaryDir dir;
    QString folder;
    std::vector<std::string> jobs;
    sorel::launch::ScopedLaunchServices launch{{[this](const std::string&, const std::vector<std::string>& args) {
                                                    // The report launcher's job; the graph program is no job.
                                                    if (args.at(0).rfind("startup=", 0) == 0)
                                                        jobs.push_back(args.at(0).substr(8));
                                                    return qx::process::SpawnResult{0, 999999};
                                                },
                                                nullptr, nullptr}};
    CSettingsPage2 page;
};

TEST_F(BleDownload, HundredReadingsToFileCsvAndJob) {
    ScopedTz tz("Asia/Tokyo");
    host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
    page.DownloadBle();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    EXPECT_EQ(boxIds(), std::vector<int>{});
    const QStringList files = FilesIn(folder);
    ASSERT_EQ(files.size(), 3) << files.join(",").toStdString();
    EXPECT_TRUE(files[0].endsWith(".hvz"));
    EXPECT_TRUE(files[1].endsWith("_Report_Ch1.csv"));
    EXPECT_TRUE(files[2].endsWith("_Report_Ch2.csv"));
    // 100 readings of 2 bytes a channel, in base64.
    EXPECT_GT(QFileInfo(folder + "/" + files[0]).size(), 2 * 100 * 2 * 4 / 3);
    QFile csv(folder + "/" + files[1]);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The day's highest and lowest of the logger's ramp of 100 readings, 20.0 to 29.9.
    const QByteArray text = csv.readAll();
    EXPECT_TRUE(text.contains("\r\n1,")) << text.toStdString();
    EXPECT_TRUE(text.contains(",29.9,20.0,")) << text.toStdString();
    ASSERT_EQ(jobs.size(), 1u);
    QFile job(QString::fromStdString(jobs[0]));
    ASSERT_TRUE(job.open(QIODevice::ReadOnly));
    const auto j = nlohmann::json::parse(job.readAll().toStdString());
    EXPECT_EQ(QString::fromStdString(j["recordFile"].get<std::string>()), folder + "/" + files[0]);

    const QString keep = QStringLiteral(QX_E2E_FOLDER) + "/bluetooth";
    QDir(keep).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(keep));
    for (const QString& f : files) ASSERT_TRUE(QFile::copy(folder + "/" + f, keep + "/" + f));
    ASSERT_TRUE(QFile::copy(job.fileName(), keep + "/startup.json"));
    CheckWithChecker(keep + "/" + files[0], Expected(100), keep + "-expected.json");
}

// A logger that never gets to the end of its readings: each block comes just
// within the library's reply time (2 s of virtual time, which only the logger
// moves here), so the read would take longer than the page's 60-second limit.
// At the limit the page cancels the transfer, waits for its worker and names
// the logger with -100; nothing is written.
// The logger records 3 readings more between the page's count query and its
// read: the download succeeds and the file holds all 103.
TEST_F(BleDownload, ALoggerRecordingOnBetweenCountAndReadKeepsEveryReading) {
    ScopedTz tz("Asia/Tokyo");
    ASSERT_TRUE(rig.at(kBle).device->faults().add("gain=3*1"));
    host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
    page.DownloadBle();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    EXPECT_EQ(boxIds(), std::vector<int>{});
    ASSERT_EQ(rig.at(kBle).model->device().readings().size(), 103u) << "the logger recorded on";
    const QStringList files = FilesIn(folder);
    ASSERT_EQ(files.size(), 3) << files.join(",").toStdString();
    const QDir keep(QStringLiteral(QX_E2E_FOLDER));
    ASSERT_TRUE(keep.mkpath("."));
    CheckWithChecker(folder + "/" + files[0], Expected(103), keep.filePath("bluetooth-recording-on-expected.json"));
}

TEST_F(BleDownload, SlowLoggerIsCancelledAtTheWaitLimit) {
    ScopedTz tz("Asia/Tokyo");
    rig.at(kBle).model->device().setReadings(qx::sim::makeReadings(16000, qx::sim::ReadingPattern::Square));
    std::atomic<int> blocks{0};
    rig.at(kBle).ble->setRequestHook([&](uint8_t cmd, uint8_t) {
        if (cmd != 0x41 || !sleeper.frozen) return;
        ++blocks;
        rig.time.fake().advanceMs(2000);
    });
    sleeper.frozen = true;
    host.answerMessageBox(qx::ui::IDOK);
    const int64_t before = qx::time::clock().steadyMillis();
    page.DownloadBle();
    sleeper.frozen = false;
    rig.at(kBle).ble->setRequestHook({});
    const int64_t waited = qx::time::clock().steadyMillis() - before;
    EXPECT_GE(waited, 60000);
    EXPECT_LT(blocks.load(), 63) << "the whole memory was read";
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    const auto& box = host.messageBoxes().back().request;
    EXPECT_TRUE(box.text.contains("Ble")) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("-100")) << box.text.toStdString();
    EXPECT_EQ(FilesIn(folder), QStringList{});
    EXPECT_TRUE(jobs.empty());
    EXPECT_FALSE(IsDownloadInProgress());
    EXPECT_EQ(page.currentTransferSerial.load(), 0u);
}

TEST_F(BleDownload, CancelMidReadLeavesNoFile) {
    rig.at(kBle).model->device().setReadings(qx::sim::makeReadings(3000, qx::sim::ReadingPattern::Square));
    int asked = 0;
    rig.at(kBle).ble->setRequestHook([&](uint8_t cmd, uint8_t) {
        if (cmd != 0x41 || ++asked != 3) return;
        // Hold the third block until the page asked to cancel (bounded).
        sleeper.cancelWanted = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sleeper.cancelDone && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    host.answerMessageBox(qx::ui::IDOK);
    page.DownloadBle();
    rig.at(kBle).ble->setRequestHook({});
    EXPECT_TRUE(sleeper.cancelDone);
    EXPECT_EQ(boxIds(), std::vector<int>{2192});
    EXPECT_EQ(FilesIn(folder), QStringList{});
    EXPECT_TRUE(jobs.empty());
    EXPECT_FALSE(IsDownloadInProgress());
}

TEST_F(BleDownload, LinkLostMidReadThenTheNextDownloadReconnects) {
    rig.at(kBle).ble->addFault({qx::sim::BleFault::LinkLoss, 0x41, 0, 1});
    host.answerMessageBox(qx::ui::IDOK);
    page.DownloadBle();
    EXPECT_FALSE(IsDownloadInProgress());
    // The brief error report names the logger and its code; nothing is written.
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    const auto& box = host.messageBoxes().back().request;
    EXPECT_NE(box.textId, 2192);
    EXPECT_TRUE(box.text.contains("Ble")) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("-224")) << box.text.toStdString();
    EXPECT_EQ(FilesIn(folder), QStringList{});
    EXPECT_TRUE(jobs.empty());

    // The count query opens the link again on the user-interface thread.
    rig.at(kBle).ble->clearFaults();
    host.answerModal(DlgBleOpen::kDialogId, sorel::testing::BleSimRig::connecting());
    host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
    page.DownloadBle();
    EXPECT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(FilesIn(folder).size(), 3);
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
}

}  // namespace

namespace {

// A logger without readings: its name in text 2193, no file, no job; one full
// of readings: all of them in the file.
TEST_F(BleDownload, EmptyAndFullLogger) {
    ScopedTz tz("Asia/Tokyo");
    rig.at(kBle).model->device().setReadings({});
    host.answerMessageBox(qx::ui::IDOK);
    page.DownloadBle();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2193) << host.messageBoxes()[0].request.text.toStdString();
    EXPECT_TRUE(host.messageBoxes()[0].request.text.contains("Ble"));
    EXPECT_EQ(FilesIn(folder), QStringList{});
    EXPECT_TRUE(jobs.empty());

    rig.at(kBle).model->device().setReadings(qx::sim::makeReadings(16000, qx::sim::ReadingPattern::Ramp, Celsius(10)));
    host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
    page.DownloadBle();
    EXPECT_EQ(host.messageBoxes().size(), 1u);
    const QStringList files = FilesIn(folder);
    ASSERT_EQ(files.size(), 3) << files.join(",").toStdString();
    EXPECT_GT(QFileInfo(folder + "/" + files[0]).size(), 2 * 16000 * 2 * 4 / 3);
    const QDir keep(QStringLiteral(QX_E2E_FOLDER));
    ASSERT_TRUE(keep.mkpath("."));
    CheckWithChecker(folder + "/" + files[0], Expected(16000), keep.filePath("bluetooth-full-expected.json"));
}

// "The last hour" of a logger holding 100 readings a minute apart from its
// start: the file holds exactly the newest 60, the first of them taken 40
// minutes after the start the logger records.
TEST_F(BleDownload, TheLastHourHoldsTheNewestReadings) {
    ScopedTz tz("Asia/Tokyo");
    int csv = 0, pdf = 0, c1 = 1, c2 = 1;
    QString title;
    ProfileReportOutput('w', csv, pdf, c1, c2, title);
    host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
    page.rangeMode = 1;  // the last N hours
    page.rangeUnit = 0;
    page.rangeN = 1;
    page.DownloadBle();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    EXPECT_EQ(boxIds(), std::vector<int>{});
    const QStringList files = FilesIn(folder);
    ASSERT_EQ(files.size(), 1) << files.join(",").toStdString();
    const QString keep = QStringLiteral(QX_E2E_FOLDER) + "/last-hour/bluetooth";
    QDir(keep).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(keep));
    ASSERT_TRUE(QFile::copy(folder + "/" + files[0], keep + "/" + files[0]));
    const auto header = rig.at(kBle).model->device().recordingHeader();
    const int64_t start = qx::bytes::le32(&header[18]);  // the logger's record of its start
    CheckWithChecker(keep + "/" + files[0], Expected(60, 40, start + 40 * 60), keep + "-expected.json");
}

}  // namespace
