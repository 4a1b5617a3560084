// Downloads 16000 readings from a simulated logger over the in-process
// Bluetooth LE back end with its link model on (7.5 ms connection events of six
// 20-byte packets), through the library's C++ download call, and checks them.
// Reports the library's CPU time per reading (the calling thread plus the
// notification handlers it registered), the wall time against the model's time
// (the link's waits plus the 50 ms pauses between frames) and the calling
// thread's peak heap. Exits with 2 when a figure is over its limit: 1 us per
// reading, 1.05 x the model's time, 2 x the 64000 data bytes. Run by hand (see
// README.md); not a test.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "blecom/QxVelkBleCom.h"
#include "blecom/src/download.h"
#include "platform/ble/in_process.h"
#include "platform/testing/heap_count.h"
#include "platform/time/time.h"
#include "sim/ble/ble_logger.h"

namespace {

// The real sleeper, counting the pauses between frames.
class PauseCounter final : public qx::time::Sleeper {
public:
    void sleepMs(int64_t ms) override {
        if (ms >= 50) pauses_ += ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    int64_t pauses() const { return pauses_.load(); }
    void reset() { pauses_ = 0; }

private:
    std::atomic<int64_t> pauses_{0};
};

int64_t threadCpuNanos() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int ignore(uint32_t, const char16_t*, const char16_t*, int, const uint8_t*, int) { return 0; }

constexpr uint32_t kSerial = 0x10000000u | (30u << 17) | 0x0B0B;
constexpr size_t kReadings = 16000;
constexpr double kCpuLimitNs = 1000.0;
constexpr double kWallLimit = 1.05;
constexpr int64_t kHeapLimit = 2 * int64_t(kReadings) * 4;

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    PauseCounter sleeper;
    qx::time::setSleeper(&sleeper);
    qx::ble::InProcessBackend backend;
    qx::ble::setBackend(&backend);

    qx::sim::LoggerConfig config;
    config.serial = kSerial;
    auto model = std::make_shared<qx::sim::LoggerModel>(config);
    const auto readings = qx::sim::makeReadings(kReadings, qx::sim::ReadingPattern::Noise);
    model->device().setReadings(readings);
    auto logger = std::make_shared<qx::sim::BleLogger>(std::make_shared<qx::sim::ScmdDevice>(model),
                                                       qx::sim::BleLoggerConfig{
                                                           .address = 0xC0FFEE00B0B0ull, .passcode = 0x314159, .rssi = -40});
    backend.addPeripheral(logger);
    if (QxVelkBleCom_Search(ignore, 1, nullptr) != 0 || QxVelkBleCom_Open(kSerial, 0x314159) != 0) {
        std::fprintf(stderr, "the simulated logger could not be opened\n");
        return 1;
    }

    bool over = false;
    for (int run = 0; run < runs; ++run) {
        backend.setLinkModel(qx::ble::LinkModel{7.5, 6, 20});
        backend.resetLinkStats();
        sleeper.reset();
        const int64_t cpu0 = threadCpuNanos();
        const auto wall0 = std::chrono::steady_clock::now();
        corvane::com::RecordedData data;
        qx::testing::heap::start();
        try {
            data = corvane::com::downloadRecordedData(kSerial, kReadings, kReadings, 60);
        } catch (int code) {
            qx::testing::heap::stop();
            std::fprintf(stderr, "download failed: %d\n", code);
            return 1;
        } catch (...) {
            qx::testing::heap::stop();
            std::fprintf(stderr, "download failed\n");
            return 1;
        }
        const int64_t peak = qx::testing::heap::peak();
        qx::testing::heap::stop();
        const double wallMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
        const int64_t cpu = threadCpuNanos() - cpu0;
        backend.setLinkModel(std::nullopt);
        const qx::ble::LinkStats link = backend.linkStats();

        bool same = data.ch1.size() == kReadings && data.ch2.size() == kReadings;
        for (size_t i = 0; same && i < kReadings; ++i)
            same = data.ch1[i] == readings[i].first && data.ch2[i] == readings[i].second;
        if (!same) {
            std::fprintf(stderr, "the readings differ from the logger's\n");
            return 1;
        }
        const double cpuPerReading = double(cpu + link.handlerCpuNanos) / double(kReadings);
        const double modelMs = double(link.modelledMicros) / 1000.0 + double(sleeper.pauses());
        const double ratio = wallMs / modelMs;
        std::printf("run %d: %zu readings, %lld packets; CPU %.0f ns per reading (caller %.2f ms, handlers %.2f ms); "
                    "wall %.1f ms, model %.1f ms (link %.1f + pauses %lld), ratio %.3f; peak heap %lld bytes\n",
                    run + 1, kReadings, (long long)link.packets, cpuPerReading, double(cpu) / 1e6,
                    double(link.handlerCpuNanos) / 1e6, wallMs, modelMs, double(link.modelledMicros) / 1000.0,
                    (long long)sleeper.pauses(), ratio, (long long)peak);
        over |= cpuPerReading > kCpuLimitNs || ratio > kWallLimit || peak > kHeapLimit;
    }
    QxVelkBleCom_Finalize();
    qx::ble::setBackend(nullptr);
    qx::time::setSleeper(nullptr);
    if (over) {
        std::printf("over a limit (%.0f ns per reading, %.2f x the model's time, %lld bytes)\n", kCpuLimitNs,
                    kWallLimit, (long long)kHeapLimit);
        return 2;
    }
    return 0;
}
