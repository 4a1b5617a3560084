// Downloads from simulated loggers on both USB roads through the real library,
// the file library and the report-job writer. The files of each road stay
// under build/e2e/download/<road>/ for anyone to open.
#include <chrono>
#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "blecom/common/reading_capacity.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/launch/launch.h"
#include "sorel/core/profile.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/testing/usb_listing.h"
#include "sorel/core/usb_retry.h"
#include "sorel/recording/download_dialogs.h"
#include "sorel/recording/download_page.h"
#include "hvz_check.h"
#include "test_support.h"

using namespace sorel::recording;
using namespace sorel::recording::testing;

namespace {

constexpr uint32_t kVendor = (9u << 17) | 0x0123;   // Sorel Velkan on vendor USB
constexpr uint32_t kSerial = (30u << 17) | 0x0456;  // Omvik Velkis on USB-serial
// The PC's and the loggers' clock stand still at kNow, so the newest reading's
// time the road computes from the logger's "seconds since" is exact.
constexpr int64_t kNow = 1797006000;
constexpr int64_t kStartedAt = kNow - 99 * 60 - 17;  // 100 readings a minute apart, the newest 17 s ago

class FrozenWallClock : public qx::time::Clock {
public:
    FrozenWallClock() { qx::time::setClock(this); }
    ~FrozenWallClock() override { qx::time::setClock(nullptr); }
    int64_t wallMillis() override { return kNow * 1000; }
    int64_t steadyNanos() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// The main view lists the loggers, all selected, each with its name and its
// save folder.
void ListSelected(sorel::testing::ScopedMainWindow& main, const std::vector<uint32_t>& serials,
                  const std::function<const char*(uint32_t)>& nameOf,
                  const std::function<QString(uint32_t)>& folderOf) {
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        for (uint32_t serial : serials) {
            g_deviceList.push_back(MakeEntry(serial, nameOf(serial), 60));
            QString folder = folderOf(serial);
            ProfileSaveFolder('w', serial, folder);
        }
    }
    main.view.items = int(serials.size());
    main.view.selection.assign(serials.size(), true);
}

// The vendor-USB logger as "Vendor" saving into vendor-usb/, the USB-serial one
// as "Serial" into usb-serial/.
void ListBothRoads(sorel::testing::ScopedMainWindow& main, const std::vector<uint32_t>& serials,
                   const QTemporaryDir& dir) {
    ListSelected(
        main, serials, [](uint32_t serial) { return serial == kVendor ? "Vendor" : "Serial"; },
        [&](uint32_t serial) { return dir.path() + "/" + (serial == kVendor ? "vendor-usb" : "usb-serial"); });
}

// The profile's output settings a download reads: no graph, naming way 1,
// file-name rule 1, channel 1 in the report, the rest as given.
void WriteOutputs(int csv, int pdf, int c2, QString title = {}) {
    int graph = 0, way = 1, c1 = 1, rule = 1;
    ProfileGraphAndNaming('w', graph, way);
    ProfileReportOutput('w', csv, pdf, c1, c2, title);
    ProfileFilenameRule('w', rule);
}

// What a logger's file holds: its readings from the first reading's time on, a
// minute apart, and the header the logger sent (an Omvik header carrying the
// logger's serial number, as the road stores it there).
// When the file holds the newest n of more readings, `from` is the index of its
// first one.
ExpectedHvz Expected(qx::sim::testing::UsbRig& rig, uint32_t serial, const char* name, size_t n, int64_t first,
                     size_t from = 0) {
    auto& dev = rig.logger(serial).model->device();
    ExpectedHvz e;
    e.serial = QString::asprintf("%08X", serial).toStdString();
    e.model = serial == kVendor ? "Sorel Velkan" : "Omvik Velkis";
    e.name = name;
    e.group = "G";
    e.channelTexts = {{"time_diff", "540"}, {"std_bias", "0"}, {"dst_bias", "0"},
                      {"time_zone", "Tokyo Standard Time"}, {"unix_time", std::to_string(first)},
                      {"interval", "60"}, {"count", std::to_string(n)}};
    const auto held = dev.readings();
    e.readings.assign(held.begin() + long(from), held.begin() + long(from + n));
    if (serial == kVendor) {
        auto h = dev.vendorDownloadHeader(n);
        e.recordProp.assign(h.begin(), h.end());
    } else {
        auto h = dev.serialDownloadHeader(n);
        qx::bytes::putLe32(&h[60], serial);
        e.recordProp.assign(h.begin(), h.end());
    }
    return e;
}

// The USB-serial logger's record of its start: interval and start time.
void SetSerialStart(qx::sim::DeviceState& dev, int64_t start) {
    auto header = dev.recordingHeader();
    qx::bytes::putLe16(&header[0], 60);
    qx::bytes::putLe32(&header[18], uint32_t(start));
    dev.setRecordingHeader(header);
}

TEST(DownloadE2E, HundredReadingsOnEachUsbRoad) {
    ScopedTz tz("Asia/Tokyo");
    FrozenWallClock frozen;
    qx::sim::testing::UsbRig rig(kVendor, 0x0901, kSerial, 0x1E02);
    for (uint32_t s : {kVendor, kSerial}) {
        auto& dev = rig.logger(s).model->device();
        dev.setReadings(qx::sim::makeReadings(100, qx::sim::ReadingPattern::Ramp, Celsius(20)));
        dev.setTableByte(0, 60);  // one reading a minute
        dev.setTableByte(1, 0);
        // Started at once, with no start time in its table: the road takes the
        // newest reading's time from the seconds the logger reports since it.
        dev.setRecordingStartedAt(kStartedAt);
        SetSerialStart(dev, kStartedAt);
    }
    std::vector<uint32_t> serials;
    ASSERT_NO_FATAL_FAILURE(sorel::testing::ListConnectedLoggers(2, &serials));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    sorel::testing::ScopedMainWindow main;
    ListBothRoads(main, serials, dir);
    WriteOutputs(1, 1, 1, "E2E");
    std::vector<std::string> jobs;
    sorel::launch::ScopedLaunchServices launch({[&](const std::string&, const std::vector<std::string>& args) {
                                                    jobs.push_back(args.at(0).substr(8));
                                                    return qx::process::SpawnResult{0, 999999};
                                                },
                                                nullptr, nullptr});
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
    CSettingsPage2 page;
    page.DownloadUsb();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    for (const auto& b : host.messageBoxes()) ADD_FAILURE() << b.request.text.toStdString();
    ASSERT_EQ(jobs.size(), 2u);

    const QString keep = QStringLiteral(QX_E2E_FOLDER);
    for (const char* road : {"vendor-usb", "usb-serial"}) {
        const QString folder = dir.path() + "/" + road;
        const QStringList files = FilesIn(folder);
        ASSERT_EQ(files.size(), 3) << road << " " << files.join(",").toStdString();
        EXPECT_TRUE(files[0].endsWith(".hvz"));
        EXPECT_TRUE(files[1].endsWith("_Report_Ch1.csv"));
        EXPECT_TRUE(files[2].endsWith("_Report_Ch2.csv"));
        QDir out(keep + "/" + road);
        out.removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out.path()));
        for (const QString& f : files) QFile::copy(folder + "/" + f, out.path() + "/" + f);
    }
    // Each road's file, checked by the file library's own checker.
    for (uint32_t serial : {kVendor, kSerial}) {
        const bool vendor = serial == kVendor;
        const QString folder = keep + (vendor ? "/vendor-usb" : "/usb-serial");
        const QString hvz = folder + "/" + FilesIn(folder)[0];
        CheckWithChecker(hvz, Expected(rig, serial, vendor ? "Vendor" : "Serial", 100, kStartedAt),
                         folder + "-expected.json");
    }
    for (const std::string& job : jobs) {
        QFile f(QString::fromStdString(job));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const auto j = nlohmann::json::parse(f.readAll().toStdString());
        const QString record = QString::fromStdString(j["recordFile"].get<std::string>());
        EXPECT_TRUE(QFile::exists(record));
        const QString road = record.contains("vendor-usb") ? "vendor-usb" : "usb-serial";
        f.copy(keep + "/" + road + "/startup.json");
        f.remove();
    }
    std::lock_guard lock(DeviceListMutex());
    g_deviceList.clear();
}

// No readings on one road, a full memory on the other (8000 readings over
// vendor USB, 30000 over USB-serial), each way round; both full files pass the
// checker.
TEST(DownloadE2E, EmptyAndFullMemory) {
    ScopedTz tz("Asia/Tokyo");
    FrozenWallClock frozen;
    for (uint32_t full : {kVendor, kSerial}) {
        SCOPED_TRACE(full == kVendor ? "vendor USB full" : "USB-serial full");
        const size_t kFull = readingCapacity(full);
        const int64_t kFirst = kNow - 60 * int64_t(kFull - 1) - 5;
        const uint32_t empty = full == kVendor ? kSerial : kVendor;
        qx::sim::testing::UsbRig rig(kVendor, 0x0901, kSerial, 0x1E02);
        auto& dev = rig.logger(full).model->device();
        dev.setReadings(qx::sim::makeReadings(kFull, qx::sim::ReadingPattern::Ramp, Celsius(10)));
        dev.setTableByte(0, 60);
        dev.setRecordingStartedAt(kFirst);
        SetSerialStart(dev, kFirst);
        rig.logger(empty).model->device().setReadings({});
        std::vector<uint32_t> serials;
        ASSERT_NO_FATAL_FAILURE(sorel::testing::ListConnectedLoggers(2, &serials));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        sorel::testing::ScopedMainWindow main;
        ListSelected(
            main, serials, [&](uint32_t serial) { return serial == full ? "Full" : "Empty"; },
            [&](uint32_t) { return dir.path(); });
        WriteOutputs(1, 0, 0);
        qx::ui::ScriptedHost host;
        qx::ui::ScopedHost scoped(host);
        host.answerMessageBox(qx::ui::IDOK);
        host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
        CSettingsPage2 page;
        page.DownloadUsb();
        EXPECT_EQ(host.problems(), std::vector<std::string>{});
        ASSERT_EQ(host.messageBoxes().size(), 1u);
        EXPECT_EQ(host.messageBoxes()[0].request.textId, 2193) << host.messageBoxes()[0].request.text.toStdString();
        EXPECT_TRUE(host.messageBoxes()[0].request.text.contains("Empty"));
        const QStringList files = FilesIn(dir.path());
        ASSERT_EQ(files.size(), 2) << files.join(",").toStdString();
        const QString stem = QString::asprintf("%08X_", full);
        EXPECT_TRUE(files[0].startsWith(stem) && files[0].endsWith(".hvz")) << files[0].toStdString();
        EXPECT_TRUE(files[1].startsWith(stem) && files[1].endsWith("_Report_Ch1.csv")) << files[1].toStdString();
        const QDir keep(QStringLiteral(QX_E2E_FOLDER));
        ASSERT_TRUE(keep.mkpath("."));
        CheckWithChecker(dir.path() + "/" + files[0], Expected(rig, full, "Full", kFull, kFirst),
                         keep.filePath(full == kVendor ? "vendor-usb-full-expected.json" : "usb-serial-full-expected.json"));
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
}

// Each logger records 3 readings more between the page's count query and its
// read: the download succeeds and the file holds every reading, the 3 new ones
// too, on both roads.
TEST(DownloadE2E, ALoggerRecordingOnBetweenCountAndReadKeepsEveryReading) {
    constexpr size_t kCounted = 100, kHeld = kCounted + 3;
    constexpr int64_t kFirst = kNow - 60 * int64_t(kHeld - 1) - 17;  // the newest, once recorded, 17 s ago
    ScopedTz tz("Asia/Tokyo");
    FrozenWallClock frozen;
    qx::sim::testing::UsbRig rig(kVendor, 0x0901, kSerial, 0x1E02);
    for (uint32_t s : {kVendor, kSerial}) {
        auto& dev = rig.logger(s).model->device();
        dev.setReadings(qx::sim::makeReadings(kCounted, qx::sim::ReadingPattern::Ramp, Celsius(20)));
        dev.setTableByte(0, 60);
        dev.setTableByte(1, 0);
        dev.setRecordingStartedAt(kFirst);
        SetSerialStart(dev, kFirst);
    }
    std::vector<uint32_t> serials;
    ASSERT_NO_FATAL_FAILURE(sorel::testing::ListConnectedLoggers(2, &serials));
    for (uint32_t s : {kVendor, kSerial}) ASSERT_TRUE(rig.faults(s).add("gain=3*1"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    sorel::testing::ScopedMainWindow main;
    ListBothRoads(main, serials, dir);
    WriteOutputs(0, 0, 1);
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
    CSettingsPage2 page;
    page.DownloadUsb();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    for (const auto& b : host.messageBoxes()) ADD_FAILURE() << b.request.text.toStdString();
    const QDir keep(QStringLiteral(QX_E2E_FOLDER));
    ASSERT_TRUE(keep.mkpath("."));
    for (uint32_t serial : {kVendor, kSerial}) {
        const bool vendor = serial == kVendor;
        SCOPED_TRACE(vendor ? "vendor USB" : "USB-serial");
        ASSERT_EQ(rig.logger(serial).model->device().readings().size(), kHeld) << "the logger recorded on";
        const QString folder = dir.path() + (vendor ? "/vendor-usb" : "/usb-serial");
        const QStringList files = FilesIn(folder);
        ASSERT_EQ(files.size(), 1) << files.join(",").toStdString();
        CheckWithChecker(folder + "/" + files[0], Expected(rig, serial, vendor ? "Vendor" : "Serial", kHeld, kFirst),
                         keep.filePath(vendor ? "vendor-usb-recording-on-expected.json"
                                              : "usb-serial-recording-on-expected.json"));
    }
    std::lock_guard lock(DeviceListMutex());
    g_deviceList.clear();
}

// "The last hour" of loggers that hold 200 readings a minute apart: each file
// holds exactly the newest 60 with their true times, the first of them 140
// minutes after the logger's recording began. The vendor-USB logger once
// started at once (the road takes the newest time from the seconds since it)
// and once at a scheduled time (from its start and the readings it holds).
TEST(DownloadE2E, TheLastHourHoldsTheNewestReadingsOnEachUsbRoad) {
    constexpr size_t kHeld = 200, kHour = 60;
    constexpr int64_t kFirst = kNow - 60 * int64_t(kHeld - 1) - 17;  // the newest 17 s ago
    for (const bool scheduled : {false, true}) {
        SCOPED_TRACE(scheduled ? "vendor USB scheduled" : "vendor USB at once");
        ScopedTz tz("Asia/Tokyo");
        FrozenWallClock frozen;
        qx::sim::testing::UsbRig rig(kVendor, 0x0901, kSerial, 0x1E02);
        for (uint32_t s : {kVendor, kSerial}) {
            auto& dev = rig.logger(s).model->device();
            dev.setReadings(qx::sim::makeReadings(kHeld, qx::sim::ReadingPattern::Ramp, Celsius(20)));
            dev.setTableByte(0, 60);
            dev.setTableByte(1, 0);
            dev.setRecordingStartedAt(kFirst);
            SetSerialStart(dev, kFirst);
        }
        if (scheduled) {
            auto& dev = rig.logger(kVendor).model->device();
            for (int k = 0; k < 8; ++k) dev.setTableByte(uint8_t(19 + k), uint8_t(uint64_t(kFirst) >> (8 * k)));
            dev.setTableByte(42, 1);
        }
        std::vector<uint32_t> serials;
        ASSERT_NO_FATAL_FAILURE(sorel::testing::ListConnectedLoggers(2, &serials));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        sorel::testing::ScopedMainWindow main;
        ListBothRoads(main, serials, dir);
        WriteOutputs(0, 0, 1);
        qx::ui::ScriptedHost host;
        qx::ui::ScopedHost scoped(host);
        host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
        CSettingsPage2 page;
        page.rangeMode = 1;  // the last N hours
        page.rangeUnit = 0;
        page.rangeN = 1;
        page.DownloadUsb();
        EXPECT_EQ(host.problems(), std::vector<std::string>{});
        for (const auto& b : host.messageBoxes()) ADD_FAILURE() << b.request.text.toStdString();
        const QDir keep(QStringLiteral(QX_E2E_FOLDER) + "/last-hour");
        ASSERT_TRUE(keep.mkpath("."));
        for (uint32_t serial : {kVendor, kSerial}) {
            const bool vendor = serial == kVendor;
            SCOPED_TRACE(vendor ? "vendor USB" : "USB-serial");
            const QString folder = dir.path() + (vendor ? "/vendor-usb" : "/usb-serial");
            const QStringList files = FilesIn(folder);
            ASSERT_EQ(files.size(), 1) << files.join(",").toStdString();
            // The file keeps its name (the file names itself inside).
            const QString name = QString(vendor ? "vendor-usb" : "usb-serial") + (scheduled ? "-scheduled" : "");
            QDir(keep.filePath(name)).removeRecursively();
            ASSERT_TRUE(keep.mkpath(name));
            const QString kept = keep.filePath(name + "/" + files[0]);
            ASSERT_TRUE(QFile::copy(folder + "/" + files[0], kept));
            // The logger's own clock: reading i was taken at its start + 60 i.
            const int64_t firstKept = rig.logger(serial).model->device().recordingStartedAt() + 60 * int64_t(kHeld - kHour);
            CheckWithChecker(kept, Expected(rig, serial, vendor ? "Vendor" : "Serial", kHour, firstKept, kHeld - kHour),
                             keep.filePath(name + "-expected.json"));
        }
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
}

}  // namespace
