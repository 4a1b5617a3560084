// Downloads from simulated loggers on both USB roads through the real library,
// the file library and the report-job writer. The files of each road stay
// under build/e2e/download/<road>/ for anyone to open.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/launch/launch.h"
#include "sorel/core/profile.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/usb_retry.h"
#include "sorel/recording/download_dialogs.h"
#include "sorel/recording/download_page.h"
#include "test_support.h"

using namespace sorel::recording;
using namespace sorel::recording::testing;

namespace {

constexpr uint32_t kVendor = (9u << 17) | 0x0123;   // Sorel Velkan on vendor USB
constexpr uint32_t kSerial = (30u << 17) | 0x0456;  // Omvik Velkis on USB-serial
constexpr int64_t kScheduledStart = 1797000000;

std::string Hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}

// The file library's independent checker on a written file.
void CheckWithChecker(const QString& hvz, const nlohmann::json& expected, const QString& expectedPath) {
    QFile f(expectedPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(expected.dump(1)));
    f.close();
    QProcess p;
    p.start("python3", {QStringLiteral(QXFL_CHECK_SCRIPT), hvz, expectedPath});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.readAllStandardOutput().trimmed().toStdString(), "ok");
}

struct Road {
    const char* name;
    uint32_t serial;
};

TEST(DownloadE2E, HundredReadingsOnEachUsbRoad) {
    ScopedTz tz("Asia/Tokyo");
    qx::sim::testing::UsbRig rig(kVendor, 0x0901, kSerial, 0x1E02);
    for (uint32_t s : {kVendor, kSerial}) {
        auto& dev = rig.logger(s).model->device();
        dev.setReadings(qx::sim::makeReadings(100, qx::sim::ReadingPattern::Ramp, Celsius(20)));
        dev.setTableByte(0, 60);  // one reading a minute
        dev.setTableByte(1, 0);
        if (s == kVendor) {
            // Started by schedule, one-time, never wrapped: the newest reading is start + 99 intervals.
            for (int k = 0; k < 8; ++k) dev.setTableByte(uint8_t(19 + k), uint8_t(uint64_t(kScheduledStart) >> (8 * k)));
            dev.setTableByte(42, 1);
            dev.setTableByte(43, 1);
        }
        auto header = dev.recordingHeader();
        header[0] = 60;
        header[1] = 0;
        dev.setRecordingHeader(header);
    }
    ASSERT_EQ(UsbRetry_IsConnect(), 2);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    sorel::testing::ScopedMainWindow main;
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        for (int i = 0; i < 2; ++i) {
            uint32_t serial = 0;
            uint16_t code = 0;
            char name[65] = {}, group[65] = {};
            ASSERT_EQ(UsbRetry_GetConctMachInfo(i, &serial, &code, name, group), 0);
            DeviceEntry e = MakeEntry(serial, serial == kVendor ? "Vendor" : "Serial", 60);
            g_deviceList.push_back(e);
            QString folder = dir.path() + "/" + (serial == kVendor ? "vendor-usb" : "usb-serial");
            ProfileSaveFolder('w', serial, folder);
        }
    }
    main.view.items = 2;
    main.view.selection = {true, true};
    int graph = 0, way = 1, csv = 1, pdf = 1, c1 = 1, c2 = 1, rule = 1;
    QString title = "E2E";
    ProfileGraphAndNaming('w', graph, way);
    ProfileReportOutput('w', csv, pdf, c1, c2, title);
    ProfileFilenameRule('w', rule);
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
    // The vendor logger's file, checked by the file library's own checker.
    {
        const QString folder = keep + "/vendor-usb";
        const QString hvz = folder + "/" + FilesIn(folder)[0];
        auto readings = rig.logger(kVendor).model->device().readings();
        auto header = rig.logger(kVendor).model->device().vendorDownloadHeader(100);
        std::vector<uint8_t> c1, c2;
        for (auto [a, b] : readings) {
            c1.push_back(uint8_t(a)), c1.push_back(uint8_t(a >> 8));
            c2.push_back(uint8_t(b)), c2.push_back(uint8_t(b >> 8));
        }
        nlohmann::json exp;
        exp["encoding"] = "UTF-8";
        using J = nlohmann::json;
        exp["file_attrs"] = J::array({J::array({"format", "recorded_data"}), J::array({"version", "1.23"}),
                                      J::array({"name", QFileInfo(hvz).fileName().toStdString()}),
                                      J::array({"author", "Velk for Windows_Ver.4.30"})});
        exp["base"] = {{"serial", "00120123"}, {"model", "Sorel Velkan"}, {"name", "Vendor"}};
        exp["group"] = "G";
        for (int ch = 0; ch < 2; ++ch) {
            nlohmann::json c;
            c["texts"] = {{"serial", "00120123"}, {"num", std::to_string(ch + 1)}, {"time_diff", "540"},
                          {"std_bias", "0"}, {"dst_bias", "0"}, {"time_zone", "Tokyo Standard Time"},
                          {"unix_time", std::to_string(kScheduledStart)}, {"interval", "60"}, {"count", "100"}};
            c["tag"] = nullptr;
            c["samples"] = ch == 0 ? Hex(c1.data(), c1.size()) : Hex(c2.data(), c2.size());
            c["record_prop"] = Hex(header.data(), header.size());
            exp["channels"].push_back(c);
        }
        CheckWithChecker(hvz, exp, QDir(QX_E2E_FOLDER).filePath("vendor-usb-expected.json"));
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

// No readings on one road, 16000 on the other.
TEST(DownloadE2E, EmptyAndFullMemory) {
    ScopedTz tz("Asia/Tokyo");
    qx::sim::testing::UsbRig rig(kVendor, 0x0901, kSerial, 0x1E02);
    rig.logger(kVendor).model->device().setReadings(qx::sim::makeReadings(16000, qx::sim::ReadingPattern::Ramp, Celsius(10)));
    rig.logger(kVendor).model->device().setTableByte(0, 60);
    rig.logger(kSerial).model->device().setReadings({});
    ASSERT_EQ(UsbRetry_IsConnect(), 2);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    sorel::testing::ScopedMainWindow main;
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        for (int i = 0; i < 2; ++i) {
            uint32_t serial = 0;
            uint16_t code = 0;
            char name[65] = {}, group[65] = {};
            ASSERT_EQ(UsbRetry_GetConctMachInfo(i, &serial, &code, name, group), 0);
            g_deviceList.push_back(MakeEntry(serial, serial == kVendor ? "Full" : "Empty", 60));
            QString folder = dir.path();
            ProfileSaveFolder('w', serial, folder);
        }
    }
    main.view.items = 2;
    main.view.selection = {true, true};
    int graph = 0, way = 1, csv = 1, pdf = 0, c1 = 1, c2 = 0, rule = 1;
    QString title;
    ProfileGraphAndNaming('w', graph, way);
    ProfileReportOutput('w', csv, pdf, c1, c2, title);
    ProfileFilenameRule('w', rule);
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    host.answerMessageBox(qx::ui::IDOK);
    host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
    CSettingsPage2 page;
    page.DownloadUsb();
    EXPECT_EQ(host.problems(), std::vector<std::string>{});
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2193) << host.messageBoxes()[0].request.text.toStdString();
    const QStringList files = FilesIn(dir.path());
    ASSERT_EQ(files.size(), 2) << files.join(",").toStdString();
    EXPECT_TRUE(files[0].startsWith("00120123_") && files[0].endsWith(".hvz"));
    // 16000 readings of 2 bytes a channel, in base64 lines of 64 characters.
    EXPECT_GT(QFileInfo(dir.path() + "/" + files[0]).size(), 2 * 16000 * 2 * 4 / 3);
    std::lock_guard lock(DeviceListMutex());
    g_deviceList.clear();
}

}  // namespace
