// The download road beyond the library's download: 16000 readings from a
// simulated logger that answers at once, on each road (vendor USB, USB-serial,
// Bluetooth LE through the BlueZ back end), to the recorded-data file and both
// CSV files. The loggers run in a velk-sim child, so the heap this process
// uses is the road's own. Prints per road the time of the library's calls
// (the count query and the download), the time the road adds (hand-off, file,
// CSV, the page's waits) and the road's peak heap. Run by hand (README.md); exits 2 when a target is missed.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "blecom/QxVelkBleCom.h"
#include "platform/ble/ble.h"
#include "platform/ble/bluez.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/ble/ble_register.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/core/usb_retry.h"
#include "sorel/recording/ble_download_road.h"
#include "sorel/recording/download_dialogs.h"
#include "sorel/recording/download_page.h"

// ---- the heap in use, counted at every allocation of this process ----------

extern "C" {
// glibc's own entry points to its allocator. The replacements below must call these, since calling
// malloc from malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
// Bytes in use and the highest value seen since g_peak was last set. Both are atomic because any
// thread may allocate.
std::atomic<long long> g_inUse{0}, g_peak{0};
void counted(void* p, long long sign) {
    if (!p) return;
    // The usable size is counted, not the requested one, because it can be read again from the
    // pointer at free, so both sides cancel out. fetch_add returns the value before the addition,
    // hence the second addition to get the current total.
    const long long now = g_inUse.fetch_add(sign * (long long)malloc_usable_size(p)) + sign * (long long)malloc_usable_size(p);
    long long peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange loads the newer peak into peak, so the loop ends as soon as this thread
    // has stored its value or another has stored one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    counted(p, 1);
    return p;
}
void* calloc(size_t n, size_t m) {
    void* p = __libc_calloc(n, m);
    counted(p, 1);
    return p;
}
void* realloc(void* old, size_t n) {
    // The old size must be taken off before the call, as the block may be gone afterwards. When n
    // is 0 and the result is null, the block was freed and nothing is added back.
    if (old) counted(old, -1);
    void* p = __libc_realloc(old, n);
    if (p) counted(p, 1);
    else if (old && n) counted(old, 1);  // the old block stays
    return p;
}
void free(void* p) {
    // The size can be read only while the block is still allocated, so counting comes first. A
    // null pointer is ignored by both calls.
    counted(p, -1);
    __libc_free(p);
}
void* memalign(size_t a, size_t n) {
    void* p = __libc_memalign(a, n);
    counted(p, 1);
    return p;
}
// Goes through memalign, which does the counting; counting here as well would enter the block
// twice.
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
    void* p = memalign(a, n);
    // The error is the return value, as POSIX has it, and the caller's pointer stays untouched.
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}

using namespace sorel::recording;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kVendor = (9u << 17) | 0x0123;
constexpr uint32_t kSerial = (30u << 17) | 0x0456;
constexpr uint32_t kBle = 0x10000000u | (30u << 17) | 0x0777;
int kReadings = 16000;
long long kReadingBytes = 4LL * 16000;  // two 16-bit channels

// A road with the library's calls timed: the count query and the download.
class TimedRoad : public DownloadRoad {
public:
    // Wraps the real road and forwards to it, so the page under measurement runs unchanged. IsUsb
    // answers from the flag given here, not from the wrapped road.
    explicit TimedRoad(std::shared_ptr<DownloadRoad> r, bool usb) : inner(std::move(r)), usb_(usb) {}
    std::shared_ptr<DownloadRoad> inner;
    // Sum over the count query and the download. Status queries and cancelling are passed on
    // without adding to it.
    double downloadSeconds = 0;
    bool IsUsb() const override { return usb_; }
    int GetRecNum(uint32_t s, uint16_t* c) override {
        const auto t0 = Clock::now();
        const int r = inner->GetRecNum(s, c);
        downloadSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        return r;
    }
    int ReadRecData(DownloadJob& job) override {
        const auto t0 = Clock::now();
        const int r = inner->ReadRecData(job);
        downloadSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        return r;
    }
    int GetRcvStatus(uint32_t s, uint16_t* t, uint16_t* r) override { return inner->GetRcvStatus(s, t, r); }
    void Cancel(uint32_t s) override { inner->Cancel(s); }

private:
    bool usb_;
};

int ignoreFound(uint32_t, const char16_t*, const char16_t*, int, const uint8_t*, int) { return 0; }

// Seconds are means over the measured runs; heap is the largest growth in bytes seen in one of
// them.
struct Figures {
    double download = 0, beyond = 0;
    long long heap = 0;
};

// One road: a warm-up download, then runs measured ones; false on a failure.
bool RunRoad(uint32_t serial, bool usb, int runs, const QString& folder, sorel::testing::ScopedMainWindow& main,
             Figures& out) {
    // The bound is inclusive because pass 0 is the warm-up: with runs at 3 there are four
    // downloads, of which three count.
    for (int r = 0; r <= runs; ++r) {
        {
            std::lock_guard lock(DeviceListMutex());
            // The list is rebuilt for each pass, so nothing a download changed in the entry
            // carries over to the next. The lock is released before the download starts.
            g_deviceList.clear();
            DeviceEntry e;
            e.serial = serial;
            e.interval = 60;
            e.chType[0] = e.chType[1] = 13;
            std::strcpy(e.deviceName, "Bench");
            std::strcpy(e.groupName, "G");
            g_deviceList.push_back(e);
            // A folder name of its own for each pass, such as 00120123-0 for the first one on the
            // vendor road, keeps a pass from meeting the files of the one before.
            QString f = folder + QString::asprintf("/%08X-%d", serial, r);
            ProfileSaveFolder('w', serial, f);
        }
        main.view.items = 1;
        main.view.selection = {true};
        // A fresh host per pass starts with no recorded message boxes, so whatever is found there
        // afterwards belongs to this pass.
        qx::ui::ScriptedHost host;
        qx::ui::ScopedHost scoped(host);
        host.answerModal(CWarnResult::kDialog, qx::ui::IDOK);
        host.answerMessageBox(qx::ui::IDOK);  // a failure is told, then the bench stops
        auto road = std::make_shared<TimedRoad>(usb ? MakeUsbDownloadRoad() : MakeBleDownloadRoad(), usb);
        CSettingsPage2 page;
        // The USB road is handed to this page alone, while the Bluetooth LE road is set
        // program-wide and therefore has to be taken back after the download.
        if (usb) page.SetUsbRoad(road);
        else SetBleDownloadRoad(road);
        // The peak restarts from what is in use now, so the page, the host and the road built
        // above do not count, only what the download adds.
        const long long before = g_inUse.load();
        g_peak.store(before);
        const auto t0 = Clock::now();
        if (usb) page.DownloadUsb();
        else page.DownloadBle();
        const double total = std::chrono::duration<double>(Clock::now() - t0).count();
        // Read before the checks below, whose own allocations could raise the peak.
        const long long heap = g_peak.load() - before;
        if (!usb) SetBleDownloadRoad(nullptr);
        // A message box means a failure was reported. A time of 0 means the library was never
        // called, so there is nothing to measure even without a message.
        if (!host.messageBoxes().empty() || road->downloadSeconds <= 0) {
            std::fprintf(stderr, "%08X: %s\n", serial,
                         host.messageBoxes().empty() ? "no download"
                                                     : host.messageBoxes()[0].request.text.toUtf8().constData());
            return false;
        }
        if (r == 0) continue;  // warm-up: first loads of the program's own
        // Each pass adds its share of the mean: a total of 1.2 s with 1.0 s in the library over 4
        // runs adds 0.25 here and 0.05 to beyond.
        out.download += road->downloadSeconds / runs;
        out.beyond += (total - road->downloadSeconds) / runs;
        out.heap = std::max(out.heap, heap);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!LoadResourceLibraryBesideProgram()) {
        std::fprintf(stderr, "Sorel.rcc beside the program is missing\n");
        return 1;
    }
    // atoi gives 0 for text that is no number, so the floor of 1 keeps at least one measured run
    // and the division by runs valid.
    const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3);
    // Both values change together, since the heap target is worked out from the byte count.
    if (argc > 2) kReadings = std::atoi(argv[2]), kReadingBytes = 4LL * kReadings;
    const std::string n = std::to_string(kReadings);
    qx::sim::testing::VelkSimChild sim(VELK_SIM);
    char v[16], s[16], b[16];
    std::snprintf(v, sizeof v, "%08X", kVendor);
    std::snprintf(s, sizeof s, "%08X", kSerial);
    std::snprintf(b, sizeof b, "%08X", kBle);
    if (!sim.start({"--serial", v, "--usb", "vendor", "--readings", n, "--interval", "60",  //
                    "--serial", s, "--usb", "serial", "--readings", n, "--interval", "60",  //
                    "--serial", b, "--ble", "--readings", n, "--interval", "60"})) {
        std::fprintf(stderr, "velk-sim did not start\n");
        return 1;
    }
    // The USB library learns its loggers' connections by identifying them.
    if (UsbRetry_IsConnect() != 2) return 1;
    // Only the effect of the calls on the library matters; the details they return are dropped.
    for (int i = 0; i < 2; ++i) {
        uint32_t serial = 0;
        uint16_t code = 0;
        char name[65] = {}, group[65] = {};
        if (UsbRetry_GetConctMachInfo(i, &serial, &code, name, group) != 0) return 1;
    }

    qx::ble::BluezBackend backend;
    // The backend and the register below are locals known program-wide by pointer, which is why
    // both pointers are cleared before main ends.
    qx::ble::setBackend(&backend);
    QTemporaryDir dir;
    BleRegister store;
    store.SetPaths(dir.path() + "/BleRegiFile_Tmp.dat", dir.path() + "/BleRegiFile.dat");
    SetAppBleRegister(&store);
    {
        BleRegister::BleDevice d;
        d.serial = kBle;
        d.SetName("Bench");
        d.passcodeState = 2;
        store.AddOrUpdate(d.ToRecord());
    }
    // The order matters: the search runs first, and the logger is opened only if it succeeded. The
    // callback ignores what is found because the serial is already known.
    if (QxVelkBleCom_Search(ignoreFound, 3, nullptr) != 0 || QxVelkBleCom_Open(kBle, 0) != 0) {
        std::fprintf(stderr, "the Bluetooth LE logger was not reached\n");
        return 1;
    }

    sorel::testing::ScopedMainWindow main;
    int graph = 0, way = 1, csv = 1, pdf = 0, c1 = 1, c2 = 1;
    QString title;
    ProfileGraphAndNaming('w', graph, way);
    ProfileReportOutput('w', csv, pdf, c1, c2, title);
    int worst = 0;
    struct Road {
        const char* name;
        uint32_t serial;
        bool usb;
    } roads[] = {{"vendor USB", kVendor, true}, {"USB-serial", kSerial, true}, {"Bluetooth LE", kBle, false}};
    std::printf("%d runs of %d readings (%lld bytes) per road\n", runs, kReadings, kReadingBytes);
    for (const Road& r : roads) {
        Figures f;
        if (!RunRoad(r.serial, r.usb, runs, dir.path(), main, f)) return 1;
        std::printf("%-12s: download %.3f s, beyond it %.3f s (%.2f x); peak heap %lld bytes (%.2f x the readings)\n",
                    r.name, f.download, f.beyond, f.beyond / f.download, f.heap, double(f.heap) / kReadingBytes);
        // Targets: at most a fifth of the download time on top of it, and at most five times the
        // readings in heap, which is 320000 bytes for 16000 readings. A miss is remembered while
        // the remaining roads still run and print, whereas a failed road ends the bench with 1.
        if (f.beyond > 0.2 * f.download || f.heap > 5 * kReadingBytes) worst = 2;
    }
    // The library is closed and finalized while its backend is still set; only then are the
    // pointers to the locals withdrawn.
    QxVelkBleCom_Close(kBle);
    QxVelkBleCom_Finalize();
    qx::ble::setBackend(nullptr);
    SetAppBleRegister(nullptr);
    std::lock_guard lock(DeviceListMutex());
    g_deviceList.clear();
    return worst;
}
