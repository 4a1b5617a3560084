// Downloads 16000 readings from a simulated USB-serial logger on a
// pseudo-terminal through the library's flat export and reports readings per
// second, the library's CPU time per reading beyond its prescribed waits, and
// the heap it holds at its peak. Run by hand (see README.md); not a test.
//
// The simulator answers at once; the waits are those the protocol prescribes
// (1 ms before each block, 100 ms between polls of a reply not yet there). They
// are counted by a sleeper that really sleeps, so the wall time minus the waits
// is the library's own time. The CPU time is that of the calling thread: the
// simulator serves the pty on a thread of its own.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/heap_count.h"
#include "platform/time/time.h"
#include "sim/host/pty_host.h"
#include "sim/model/device_state.h"
#include "sim/model/logger_model.h"
#include "sim/scmd/scmd_device.h"
#include "usbcom/QxSorelCom.h"

namespace {

// ---- waits ----

class CountingSleeper final : public qx::time::Sleeper {
public:
    void sleepMs(int64_t ms) override {
        slept_ += ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    int64_t slept() const { return slept_; }
    void reset() { slept_ = 0; }

private:
    std::atomic<int64_t> slept_{0};
};

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr size_t kReadings = 16000;
    constexpr uint32_t kSerial = (30u << 17) | 0x0101;
    constexpr size_t kDataBytes = kReadings * 4;

    qx::sim::LoggerConfig config;
    config.serial = kSerial;
    auto model = std::make_shared<qx::sim::LoggerModel>(config);
    model->device().setReadings(qx::sim::makeReadings(kReadings, qx::sim::ReadingPattern::Noise));
    auto device = std::make_shared<qx::sim::ScmdDevice>(model);
    qx::sim::PtyHost pty(device);
    std::string ports = "201=" + pty.portPath();
    ::setenv("QXKOBAL_SIM_PORTS", ports.c_str(), 1);
    ::unsetenv("QXVELK_SIM_DEVICES");

    CountingSleeper sleeper;
    qx::time::setSleeper(&sleeper);
    uint32_t serial = 0;
    uint16_t code = 0;
    char dev[26], group[16];
    if (QxSorelCom_IsConnect() < 1 || QxSorelCom_GetConctMachInfo(0, &serial, &code, dev, group, 2) != 0 ||
        serial != kSerial) {
        std::fprintf(stderr, "the simulated logger on %s was not found\n", pty.portPath().c_str());
        return 1;
    }

    std::vector<uint16_t> ch1(kReadings), ch2(kReadings);
    std::vector<uint8_t> header(128);
    double bestRate = 0, bestCpu = 1e9, worstOwn = 0, waits = 0;
    int64_t peak = 0;
    for (int run = 0; run < runs; ++run) {
        sleeper.reset();
        qx::testing::heap::start();
        double w0 = wallSeconds(), c0 = threadCpuSeconds();
        int n = QxSorelCom_GetRecData_Omvik(kSerial, ch1.data(), ch2.data(), header.data(), 0, 5);
        double c1 = threadCpuSeconds(), w1 = wallSeconds();
        qx::testing::heap::stop();
        if (n != int(kReadings)) {
            std::fprintf(stderr, "download returned %d\n", n);
            return 1;
        }
        double wall = w1 - w0, slept = double(sleeper.slept()) / 1000.0;
        bestRate = std::max(bestRate, double(n) / wall);
        bestCpu = std::min(bestCpu, (c1 - c0) / double(n));
        worstOwn = std::max(worstOwn, (wall - slept) / double(n));
        waits = slept;
        peak = std::max(peak, qx::testing::heap::peak());
    }
    qx::time::setSleeper(nullptr);

    auto readings = model->device().readings();
    for (size_t i = 0; i < kReadings; ++i)
        if (ch1[i] != readings[i].first || ch2[i] != readings[i].second) {
            std::fprintf(stderr, "reading %zu differs\n", i);
            return 1;
        }

    const double cpuUs = bestCpu * 1e6;
    const double memRatio = double(peak) / double(kDataBytes);
    std::printf("readings                 %zu over a pty, %d runs\n", kReadings, runs);
    std::printf("readings per second      %.0f (best run; prescribed waits %.3f s of it)\n", bestRate, waits);
    std::printf("CPU time per reading     %.3f us (calling thread, best run)\n", cpuUs);
    std::printf("wall time beyond waits   %.3f us per reading (worst run)\n", worstOwn * 1e6);
    std::printf("peak heap of the download %lld bytes = %.2f x the %zu data bytes\n", (long long)peak, memRatio,
                kDataBytes);
    const bool ok = cpuUs <= 1.0 && memRatio <= 2.0;
    std::printf("targets (<= 1 us CPU per reading, <= 2 x data)  %s\n", ok ? "met" : "MISSED");
    return ok ? 0 : 2;
}
