// The download road beyond the library's download: 16000 readings from a
// simulated logger that answers at once, on each USB road, to the recorded-data
// file and both CSV files. Prints the library's download time and the time the
// road adds (hand-off, file, CSV, the page's waits). Run by hand (README.md).
#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/usb_retry.h"
#include "sorel/recording/download_dialogs.h"
#include "sorel/recording/download_page.h"

using namespace sorel::recording;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kVendor = (9u << 17) | 0x0123;
constexpr uint32_t kSerial = (30u << 17) | 0x0456;

// The USB road with the library's download timed.
class TimedRoad : public DownloadRoad {
public:
    std::shared_ptr<DownloadRoad> inner = MakeUsbDownloadRoad();
    double downloadSeconds = 0;
    bool IsUsb() const override { return true; }
    int GetRecNum(uint32_t s, uint16_t* c) override { return inner->GetRecNum(s, c); }
    int ReadRecData(DownloadJob& job) override {
        const auto t0 = Clock::now();
        const int r = inner->ReadRecData(job);
        downloadSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        return r;
    }
    int GetRcvStatus(uint32_t s, uint16_t* t, uint16_t* r) override { return inner->GetRcvStatus(s, t, r); }
    void Cancel(uint32_t s) override { inner->Cancel(s); }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!LoadResourceLibraryBesideProgram()) {
        std::fprintf(stderr, "Sorel.rcc beside the program is missing\n");
        return 1;
    }
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    qx::sim::testing::UsbRig rig(kVendor, 0x0901, kSerial, 0x1E02);
    for (uint32_t s : {kVendor, kSerial}) {
        auto& dev = rig.logger(s).model->device();
        dev.setReadings(qx::sim::makeReadings(16000, qx::sim::ReadingPattern::Ramp, 1200));
        dev.setTableByte(0, 60);
        auto h = dev.recordingHeader();
        h[0] = 60;
        dev.setRecordingHeader(h);
    }
    if (UsbRetry_IsConnect() != 2) return 1;
    QTemporaryDir dir;
    sorel::testing::ScopedMainWindow main;
    int graph = 0, way = 1, csv = 1, pdf = 0, c1 = 1, c2 = 1;
    QString title;
    ProfileGraphAndNaming('w', graph, way);
    ProfileReportOutput('w', csv, pdf, c1, c2, title);
    int worst = 0;
    for (int i = 0; i < 2; ++i) {
        uint32_t serial = 0;
        uint16_t code = 0;
        char name[65] = {}, group[65] = {};
        if (UsbRetry_GetConctMachInfo(i, &serial, &code, name, group) != 0) return 1;
        double download = 0, total = 0;
        for (int r = 0; r < runs; ++r) {
            {
                std::lock_guard lock(DeviceListMutex());
                g_deviceList.clear();
                DeviceEntry e;
                e.serial = serial;
                e.interval = 60;
                e.chType[0] = e.chType[1] = 13;
                std::strcpy(e.deviceName, "Bench");
                g_deviceList.push_back(e);
                QString folder = dir.path() + QString::asprintf("/%d", r);
                ProfileSaveFolder('w', serial, folder);
            }
            main.view.items = 1;
            main.view.selection = {true};
            qx::ui::ScriptedHost host;
            qx::ui::ScopedHost scoped(host);
            host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
            auto road = std::make_shared<TimedRoad>();
            CSettingsPage2 page;
            page.SetUsbRoad(road);
            const auto t0 = Clock::now();
            page.DownloadUsb();
            total += std::chrono::duration<double>(Clock::now() - t0).count();
            download += road->downloadSeconds;
            if (!host.messageBoxes().empty()) {
                std::fprintf(stderr, "unexpected message: %s\n", host.messageBoxes()[0].request.text.toUtf8().constData());
                return 1;
            }
        }
        const double beyond = (total - download) / runs, own = download / runs;
        std::printf("%s: download %.3f s, beyond it %.3f s (%.2f x)\n", serial == kVendor ? "vendor USB" : "USB-serial",
                    own, beyond, beyond / own);
        if (beyond > 0.2 * own) worst = 2;
    }
    return worst;
}
