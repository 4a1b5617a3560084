// A temperature-humidity logger on each USB road, downloaded through the
// download page, its report job run through Ladro and QxReport: the file, the
// CSV and the PDF give every channel its unit, humidity in % and temperature
// in °C. The USB-serial logger reports 0 for its humidity channel, as a logger
// may; the vendor-USB one (of the older family) its table's types. The files
// and a picture of each PDF's first page stay under build/e2e/report-units/.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/process/process.h"
#include "platform/ui/presence.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/launch/launch.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/testing/usb_listing.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/recording/download_dialogs.h"
#include "sorel/recording/download_page.h"
#include "sorel/recording/tests/test_support.h"

using namespace sorel::recording;
using namespace std::chrono;

namespace {

constexpr uint32_t kSerialRoad = (3u << 28) | (30u << 17) | 0x0731;  // Omvik Velkis, USB-serial
constexpr uint32_t kVendorRoad = (3u << 28) | (10u << 17) | 0x0732;  // Sorel Velkis, vendor USB
constexpr int kInterval = 1800;
constexpr size_t kReadings = 48;  // a day

template <class F>
bool waitFor(F f, milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    while (!f()) {
        if (steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return true;
}

bool alive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() || (text[close + 2] != 'Z' && text[close + 2] != 'X');
}

// The record the main view makes of a logger: its names and its recording
// settings as the USB wrappers read them (the newer loggers' channel types
// fixed up from their settings).
DeviceEntry ListedEntry(uint32_t serial, const char* name) {
    DeviceEntry e = sorel::recording::testing::MakeEntry(serial, name, kInterval);
    uint8_t b[16] = {};
    uint16_t w[8] = {};
    uint32_t value = 0;
    int64_t start = 0;
    int r;
    if (serial == kSerialRoad)
        r = UsbRetry_GetRecTbl_Omvik(serial, &e.interval, &start, &e.chType[0], &e.chType[1], &b[0], &b[1], &value,
                                     &b[2], &b[3], &b[4], &w[0], &b[5], 2);
    else
        r = UsbRetry_GetRecTbl(serial, &e.interval, b, &e.chType[0], &e.chType[1], &b[8], &b[9], &value, &b[10],
                               &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], 2);
    EXPECT_EQ(r, 0) << serial;
    return e;
}

// The text of a reading as the report shows it, worked out here: tenths of a
// degree plus 1000, humidity in whole percent.
std::string CelsiusText(uint16_t raw) {
    char b[16];
    std::snprintf(b, sizeof b, "%.1f °C", (int16_t(raw) - 1000) / 10.0);
    return b;
}
std::string HumidityText(uint16_t raw) { return std::to_string((int16_t(raw) - 1000) / 10) + " %"; }

TEST(DownloadReport, HumidityInPercentAndTemperatureInCelsiusEverywhere) {
    sorel::recording::testing::ScopedTz tz("Asia/Tokyo");
    // The programs' data and cache under the test's own home too: Ladro then
    // finds no association a person or another run registered, and the
    // report's engine profile is nobody else's.
    const QByteArray home = qgetenv("HOME");
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").constData(), 1);
    const QString keep = QStringLiteral(QX_E2E_DIR) + QStringLiteral("/report-units");
    QDir(keep).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(keep));

    qx::sim::testing::UsbRig rig({{kSerialRoad, 0x1E02, qx::sim::Transport::UsbSerial, "serial", {}},
                                  {kVendorRoad, 0x0A01, qx::sim::Transport::VendorUsb, "vendor", {}}});
    const int64_t now = qx::time::clock().wallSeconds();
    const int64_t started = now - int64_t(kInterval) * (kReadings - 1) - 60;
    qx::sim::DailyCycle day;
    day.interval = kInterval;
    day.humidity = true;
    const qx::time::LocalTime newest = qx::time::toLocal(started + int64_t(kInterval) * (kReadings - 1));
    day.newestSecondOfDay = newest.hour * 3600 + newest.minute * 60 + newest.second;
    const auto readings = qx::sim::makeDailyReadings(kReadings, day);
    for (uint32_t s : {kSerialRoad, kVendorRoad}) {
        auto& dev = rig.logger(s).model->device();
        dev.setReadings(readings);
        dev.setRecordingStartedAt(started);
        dev.setTableByte(0, uint8_t(kInterval & 0xFF));
        dev.setTableByte(1, uint8_t(kInterval >> 8));
        auto h = dev.recordingHeader();
        qx::bytes::putLe16(&h[0], kInterval);
        qx::bytes::putLe32(&h[18], uint32_t(started));
        dev.setRecordingHeader(h);
    }
    rig.logger(kSerialRoad).model->device().setHeaderChannelTypes(13, 0);

    std::vector<uint32_t> serials;
    ASSERT_NO_FATAL_FAILURE(sorel::testing::ListConnectedLoggers(2, &serials));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    sorel::testing::ScopedMainWindow main;
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        for (uint32_t s : serials) {
            g_deviceList.push_back(ListedEntry(s, s == kSerialRoad ? "Serial" : "Vendor"));
            QString folder = dir.path();
            ProfileSaveFolder('w', s, folder);
        }
    }
    main.view.items = 2;
    main.view.selection = {true, true};
    {
        // Humidity on channel 2 by the record, though one logger reports 0 there.
        std::lock_guard lock(DeviceListMutex());
        for (const DeviceEntry& e : g_deviceList) {
            EXPECT_EQ(e.chType[0], 13) << e.serial;
            EXPECT_EQ(e.chType[1], 208) << e.serial;
        }
    }
    int graph = 0, way = 1, csv = 1, pdf = 1, c1 = 1, c2 = 1, rule = 1;
    QString title = QStringLiteral("温湿度");
    ProfileGraphAndNaming('w', graph, way);
    ProfileReportOutput('w', csv, pdf, c1, c2, title);
    ProfileFilenameRule('w', rule);

    // Ladro as the main program starts it, from QxReport's folder.
    std::vector<std::string> jobs;
    sorel::launch::ScopedLaunchServices launch({[&](const std::string&, const std::vector<std::string>& args) {
                                                    if (args.at(0).rfind("startup=", 0) == 0) jobs.push_back(args.at(0));
                                                    const auto r = qx::process::spawn(
                                                        std::string(QX_PROGRAM_DIR) + "/Ladro", args);
                                                    if (r.error == 0) qx::process::waitExit(r.pid);
                                                    return r;
                                                },
                                                nullptr, nullptr});
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
    CSettingsPage2 page;
    page.DownloadUsb();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    for (const auto& b : host.messageBoxes()) ADD_FAILURE() << b.request.text.toStdString();
    EXPECT_EQ(jobs.size(), 2u);

    for (uint32_t serial : {kSerialRoad, kVendorRoad}) {
        const std::string road = serial == kSerialRoad ? "usb-serial" : "vendor-usb";
        SCOPED_TRACE(road);
        const QString stem = QString::asprintf("%08X_", serial);
        QStringList hvz = QDir(dir.path()).entryList({stem + "*.hvz"});
        ASSERT_EQ(hvz.size(), 1);
        const QString file = dir.filePath(hvz[0]);
        const QString pdfFile = file.left(file.size() - 4) + ".pdf";
        ASSERT_TRUE(waitFor([&] { return QFile::exists(pdfFile); }, seconds(60))) << pdfFile.toStdString();
        // QxReport writes the file whole: wait until its size settles.
        qint64 size = -1;
        ASSERT_TRUE(waitFor(
            [&] {
                const qint64 s = QFileInfo(pdfFile).size();
                const bool same = s > 0 && s == size;
                size = s;
                return same;
            },
            seconds(10)));
        const QString out = keep + "/" + QString::fromStdString(road);
        ASSERT_TRUE(QDir().mkpath(out));
        for (const QString& f : QDir(dir.path()).entryList({stem + "*"}, QDir::Files))
            ASSERT_TRUE(QFile::copy(dir.filePath(f), out + "/" + f));

        // The file: types 13 and 208.
        const QString xml = QString::fromUtf8(sorel::recording::testing::ReadAll(file));
        const auto types = xml.split(QStringLiteral("<type>"));
        ASSERT_EQ(types.size(), 3) << xml.left(400).toStdString();
        EXPECT_TRUE(types[1].startsWith(QStringLiteral("13</type>")));
        EXPECT_TRUE(types[2].startsWith(QStringLiteral("208</type>")));
        // The CSV of channel 2: humidity.
        const QStringList csv2 = QDir(dir.path()).entryList({stem + "*_Report_Ch2.csv"});
        ASSERT_EQ(csv2.size(), 1);
        EXPECT_TRUE(QString::fromLocal8Bit(sorel::recording::testing::ReadAll(dir.filePath(csv2[0]))).contains(LoadResString(1001)));
        // The PDF: the first reading of each channel with its unit.
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdfFile, QStringLiteral("-")});
        ASSERT_TRUE(text.waitForFinished(30000));
        const QString shown = QString::fromUtf8(text.readAllStandardOutput());
        EXPECT_TRUE(shown.contains(QString::fromStdString(CelsiusText(readings[0].first))))
            << CelsiusText(readings[0].first) << "\n" << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString::fromStdString(HumidityText(readings[0].second))))
            << HumidityText(readings[0].second) << "\n" << shown.toStdString();
        // A picture of the first page, to look at.
        QProcess picture;
        picture.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("70"),
                                                    QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                    QStringLiteral("1"), pdfFile, out + "/page"});
        ASSERT_TRUE(picture.waitForFinished(30000));
    }

    // The reports end by the pids their windows name.
    for (const auto& w : qx::ui::findWindows(QStringLiteral("QxReport_Module"))) {
        const pid_t pid = pid_t(w.pid);
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        EXPECT_TRUE(waitFor([&] { return !alive(pid); }, seconds(2)));
        if (alive(pid)) ::kill(pid, SIGKILL);
    }
    std::lock_guard lock(DeviceListMutex());
    g_deviceList.clear();
}

}  // namespace
