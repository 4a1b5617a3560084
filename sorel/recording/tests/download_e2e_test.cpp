// Downloads from simulated loggers on both USB roads through the real library,
// the file library and the report-job writer. The files of each road stay
// under build/e2e/download/<road>/ for anyone to open.
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
