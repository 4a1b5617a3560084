// Recorded-data downloads on both roads against simulated loggers in this
// process: the readings and header the logger holds, progress seen from the
// pump and from another thread, cancel, block retries, faults and unplugging.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "sim/model/device_state.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/src/download.h"
#include "usbcom/src/errors.h"
#include "usbcom/tests/support/sim_attach.h"

using namespace qx::usbcom;
using qx::sim::makeReadings;
using qx::sim::ReadingPattern;
using namespace qx::usbcom::simtest;

namespace {

constexpr uint32_t kTimeout = 2;

enum class Road { Vendor, Serial };
const char* roadName(Road r) { return r == Road::Vendor ? "vendor" : "serial"; }

struct Download {
    int result = 0;
    std::vector<uint16_t> ch1, ch2;
    std::vector<uint8_t> header;
};

// One download through the flat export of the road, into arrays with room to spare.
Download download(Road road, uint32_t serial, size_t room, int wanted = 0) {
    Download d;
    d.ch1.assign(room + 8, 0xDEAD);
    d.ch2.assign(room + 8, 0xDEAD);
    d.header.assign(road == Road::Vendor ? 64 : 128, 0xEE);
    d.result = road == Road::Vendor
                   ? QxSorelCom_GetRecData(serial, d.ch1.data(), d.ch2.data(), d.header.data(), wanted, kTimeout)
                   : QxSorelCom_GetRecData_Omvik(serial, d.ch1.data(), d.ch2.data(), d.header.data(), wanted,
                                                 kTimeout);
    return d;
}

class Downloads : public ::testing::TestWithParam<Road> {
protected:
    uint32_t serial() const { return GetParam() == Road::Vendor ? kSorel : kOmvik; }
    SimLogger& logger() {
        if (!logger_) logger_ = &rig_.add(serial());
        return *logger_;
    }
    qx::sim::DeviceState& state() { return logger().model->device(); }
    std::vector<uint8_t> simHeader(size_t n) {
        if (GetParam() == Road::Vendor) {
            auto h = state().vendorDownloadHeader(n);
            return {h.begin(), h.end()};
        }
        auto h = state().serialDownloadHeader(n);
        return {h.begin(), h.end()};
    }
    qx::sim::FaultPlan& faults() { return GetParam() == Road::Vendor ? logger().vendor->faults() : logger().scmd->faults(); }
    // What the model's memory holds, per channel: 8000 readings (vendor-USB
    // model 9), 30000 (USB-serial model 30).
    size_t capacity() const { return GetParam() == Road::Vendor ? 8000 : 30000; }
    // The transport of this road (its onCall runs at every call).
    std::function<void()>& onCall() {
        return GetParam() == Road::Vendor ? rig_.vendor().onCall : rig_.serial().onCall;
    }
    // Frames of one command the logger received.
    int framesIn(uint8_t command) {
        int n = 0;
        for (const auto& f : logger().log->frames()) {
            if (f.direction != qx::sim::Direction::In || f.bytes.size() < 2) continue;
            uint8_t cmd = GetParam() == Road::Vendor ? f.bytes[0] : f.bytes[1];
            if (cmd == command && (GetParam() == Road::Serial || f.note.empty())) ++n;
        }
        return n;
    }

    void TearDown() override {
        qx::sync::installPumpHook({});
        onCall() = nullptr;
    }

    qx::time::ScopedFakeTime time_;
    SimRig rig_;
    SimLogger* logger_ = nullptr;
};

TEST_P(Downloads, DeliverExactlyTheLoggersReadingsAndHeader) {
    for (size_t n : {size_t(100), size_t(257), capacity()}) {
        auto readings = makeReadings(n, ReadingPattern::Noise, uint16_t(n));
        state().setReadings(readings);
        Download d = download(GetParam(), serial(), n);
        ASSERT_EQ(d.result, int(n)) << roadName(GetParam());
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(d.ch1[i], readings[i].first) << i;
            ASSERT_EQ(d.ch2[i], readings[i].second) << i;
        }
        EXPECT_EQ(d.ch1[n], 0xDEAD) << "written past the readings";
        EXPECT_EQ(d.header, simHeader(n)) << n;
    }
}

TEST_P(Downloads, NoReadingsGiveNoDataWithTheHeader) {
    state().setReadings({});
    Download d = download(GetParam(), serial(), 0);
    EXPECT_EQ(d.result, USBCOM_ERR_NO_DATA);
    EXPECT_EQ(d.header, simHeader(0));
    EXPECT_EQ(d.ch1[0], 0xDEAD);
}

TEST_P(Downloads, ProgressFromThePumpCountsPacketsOrBlocks) {
    state().setReadings(makeReadings(257, ReadingPattern::Ramp));
    std::vector<std::pair<uint16_t, uint16_t>> seen;
    qx::sync::installPumpHook([&] {
        // Opening a COM port pumps too, before the download runs.
        uint16_t total = 0, received = 0;
        if (QxSorelCom_GetRcvStatus(serial(), &total, &received) == 0) seen.emplace_back(total, received);
    });
    ASSERT_EQ(download(GetParam(), serial(), 257).result, 257);
    // Vendor USB: the header and 17 data packets; USB-serial: two 1 KiB blocks.
    const uint16_t total = GetParam() == Road::Vendor ? 18 : 2;
    ASSERT_EQ(seen.size(), size_t(total));
    for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].first, total);
        EXPECT_EQ(seen[k].second, k) << k;  // 1 of 2 before the second block
    }
    uint16_t t = 9, r = 9;
    EXPECT_EQ(QxSorelCom_GetRcvStatus(serial(), &t, &r), USBCOM_ERR_NOT_RECEIVING);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, 0);
}

TEST_P(Downloads, CancelStopsTheTransferAndTheNextDownloadRuns) {
    state().setReadings(makeReadings(3000, ReadingPattern::Ramp));
    int pumps = 0;
    qx::sync::installPumpHook([&] {
        if (++pumps == 3) {
            EXPECT_EQ(QxSorelCom_CancelCom(serial()), 0);
        }
    });
    EXPECT_EQ(download(GetParam(), serial(), 3000).result, USBCOM_ERR_CANCELLED);
    if (GetParam() == Road::Vendor) {
        bool aborted = false;
        for (const auto& f : logger().log->frames()) aborted |= f.note == "vendor request 0";
        EXPECT_TRUE(aborted) << "the transfer was not aborted";
    }
    qx::sync::installPumpHook({});
    EXPECT_EQ(download(GetParam(), serial(), 3000).result, 3000);
    EXPECT_EQ(QxSorelCom_CancelCom(serialOf(GetParam() == Road::Vendor ? 10 : 31)), USBCOM_ERR_UNKNOWN_KEY);
}

TEST_P(Downloads, ACancelLeftFromBeforeIsClearedByTheNextStart) {
    state().setReadings(makeReadings(50, ReadingPattern::Ramp));
    ASSERT_EQ(QxSorelCom_CancelCom(serial()), 0);
    EXPECT_EQ(download(GetParam(), serial(), 50).result, 50);
}

TEST_P(Downloads, UnplugMidDownloadGivesAnErrorAndNoCrash) {
    state().setReadings(makeReadings(4000, ReadingPattern::Noise));
    int calls = 0;
    auto model = logger().model;
    onCall() = [&calls, model] {
        if (++calls == 12) model->unplug();
    };
    Download d = download(GetParam(), serial(), 4000);
    EXPECT_LT(d.result, 0);
    EXPECT_EQ(d.ch1[0], 0xDEAD);
}

TEST_P(Downloads, ACountPastTheDataReceivedEndsWithAnError) {
    state().setReadings(makeReadings(300, ReadingPattern::Ramp));
    // Vendor USB: the header asks for more bytes than the packets carry;
    // USB-serial: one block arrives short of the readings the header announced.
    if (GetParam() == Road::Vendor) {
        Download d = download(GetParam(), serial(), 300, 4 * 400);
        EXPECT_EQ(d.result, USBCOM_ERR_SIZE);
        // A short data packet in the middle fails too: the readings after it
        // would be shifted.
        EXPECT_TRUE(logger().vendor->faults().add("0x41:short=32*3@data"));
        EXPECT_EQ(download(GetParam(), serial(), 300, 4 * 10).result, USBCOM_ERR_SIZE);
    } else {
        EXPECT_TRUE(logger().scmd->faults().add("0x41:short=100*1"));
        Download d = download(GetParam(), serial(), 300);
        EXPECT_EQ(d.result, USBCOM_ERR_SIZE);
    }
}

// A logger that holds more than its count query told (it counts short, or it
// records on between the count and the download) still gives all its readings
// to arrays sized for its memory, and nothing past them.
TEST_P(Downloads, MoreReadingsThanCountedAreAllDelivered) {
    for (const char* fault : {"0x34:undercount=3*1", "gain=3*1"}) {
        SCOPED_TRACE(fault);
        state().setReadings(makeReadings(100, ReadingPattern::Noise, 0x4321));
        ASSERT_TRUE(faults().add(fault));
        uint16_t values = 0;
        ASSERT_EQ(QxSorelCom_GetRecNum(serial(), &values, kTimeout), 0);
        const auto readings = state().readings();
        ASSERT_EQ(readings.size(), size_t(values / 2 + 3)) << "the logger holds 3 more than it counted";
        Download d = download(GetParam(), serial(), capacity());
        ASSERT_EQ(d.result, int(readings.size()));
        for (size_t i = 0; i < readings.size(); ++i) {
            ASSERT_EQ(d.ch1[i], readings[i].first) << i;
            ASSERT_EQ(d.ch2[i], readings[i].second) << i;
        }
        EXPECT_EQ(d.ch1[readings.size()], 0xDEAD);
        EXPECT_EQ(d.header, simHeader(readings.size()));
    }
}

// A logger with 3 readings more than its model's memory holds: arrays of exactly
// that capacity get its first readings, filled and not overrun (the sanitizer
// tree sees any write past them).
TEST_P(Downloads, NoMoreThanTheModelHoldsIsWritten) {
    const auto readings = makeReadings(capacity() + 3, ReadingPattern::Noise, 0x0777);
    state().setReadings(readings);
    std::vector<uint16_t> ch1(capacity(), 0xDEAD), ch2(capacity(), 0xDEAD);
    std::vector<uint8_t> header(GetParam() == Road::Vendor ? 64 : 128);
    const int r = GetParam() == Road::Vendor
                      ? QxSorelCom_GetRecData(serial(), ch1.data(), ch2.data(), header.data(), 0, kTimeout)
                      : QxSorelCom_GetRecData_Omvik(serial(), ch1.data(), ch2.data(), header.data(), 0, kTimeout);
    ASSERT_EQ(r, int(capacity()));
    EXPECT_EQ(ch1.back(), readings[capacity() - 1].first);
    EXPECT_EQ(ch2.front(), readings[0].second);
    if (GetParam() == Road::Serial) {
        EXPECT_EQ(framesIn(0x41), int((capacity() * 4 + 1023) / 1024)) << "no block past the room is asked for";
    }
}

// The internal call bounds the readings by the room its caller gives: a page
// that sized its arrays from the count (plus 2) gets no more than that.
TEST_P(Downloads, TheRoomTheCallerGivesBoundsTheReadings) {
    const auto readings = makeReadings(300, ReadingPattern::Ramp, 0x0100);
    state().setReadings(readings);
    for (uint64_t room : {uint64_t(0), uint64_t(102), uint64_t(300), uint64_t(1) << 40}) {
        SCOPED_TRACE(room);
        RecordedReadings r;
        if (GetParam() == Road::Vendor) {
            std::array<uint8_t, 64> h{};
            r = downloadVendor(serial(), 0, kTimeout, h, room);
        } else {
            std::array<uint8_t, 128> h{};
            r = downloadSerial(serial(), 0, kTimeout, h, room);
        }
        const size_t kept = std::min<uint64_t>(room, readings.size());
        ASSERT_EQ(r.size(), kept);
        ASSERT_EQ(r.ch2.size(), kept);
        if (kept) {
            EXPECT_EQ(r.ch1.back(), readings[kept - 1].first);
        }
    }
}

// A header announcing more than the logger then sends, up to 2^32-1 readings:
// a clear error at once, nothing written and nothing sized from the count.
// (Vendor-USB data packets are 64 bytes whole, so a count that ends within the
// last packet's filler cannot be told from readings: 20 readings more go past it.)
TEST_P(Downloads, AHeaderAnnouncingMoreThanItSendsIsAnError) {
    state().setReadings(makeReadings(100, ReadingPattern::Ramp));
    for (const char* fault : {"overstate=20*1", "overstate*1"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(faults().add(fault));
        const int before = framesIn(0x41);
        Download d = download(GetParam(), serial(), capacity());
        EXPECT_LT(d.result, 0);
        if (GetParam() == Road::Serial) {
            EXPECT_EQ(d.result, USBCOM_ERR_SIZE);
            EXPECT_EQ(framesIn(0x41) - before, 1) << "the first short block ends it";
        }
        EXPECT_EQ(d.ch1[0], 0xDEAD);
        EXPECT_EQ(download(GetParam(), serial(), capacity()).result, 100) << "the next download is whole";
    }
}

INSTANTIATE_TEST_SUITE_P(BothRoads, Downloads, ::testing::Values(Road::Vendor, Road::Serial),
                         [](const auto& info) { return std::string(roadName(info.param)); });

class SerialDownload : public ::testing::Test {
protected:
    qx::time::ScopedFakeTime time_;
    SimRig rig_;
};

TEST_F(SerialDownload, BlockFaultsAreRetriedWithTheRetrySubCommand) {
    uint32_t low = 0x200;
    for (const char* fault : {"0x41:bad-crc*2", "0x41:silence*2", "0x41:wrong-cmd*2"}) {
        SimLogger& l = rig_.add(serialOf(30, ++low));
        auto readings = makeReadings(257, ReadingPattern::Noise);
        l.model->device().setReadings(readings);
        EXPECT_TRUE(l.scmd->faults().add(fault));
        std::vector<uint16_t> ch1(257), ch2(257);
        std::array<uint8_t, 128> header{};
        ASSERT_EQ(QxSorelCom_GetRecData_Omvik(l.model->serial(), ch1.data(), ch2.data(), header.data(), 0, kTimeout),
                  257)
            << fault;
        EXPECT_EQ(ch1[256], readings[256].first) << fault;
        std::vector<int> subs;
        for (const auto& f : l.log->frames())
            if (f.direction == qx::sim::Direction::In && f.bytes.size() > 2 && f.bytes[1] == 0x41)
                subs.push_back(f.bytes[2]);
        EXPECT_EQ(subs, (std::vector<int>{0x00, 0x1F, 0x1F, 0x00})) << fault;
    }
}

// The status of a block reply is not looked at, so a refused block arrives
// empty: the download ends with an error instead of readings of zeros.
TEST_F(SerialDownload, AnEmptyBlockIsNotTakenForReadings) {
    SimLogger& l = rig_.add(kOmvik);
    l.model->device().setReadings(makeReadings(300, ReadingPattern::Ramp));
    EXPECT_TRUE(l.scmd->faults().add("0x41:nak*1"));
    std::vector<uint16_t> ch1(300, 0xDEAD), ch2(300, 0xDEAD);
    std::array<uint8_t, 128> header{};
    EXPECT_EQ(QxSorelCom_GetRecData_Omvik(kOmvik, ch1.data(), ch2.data(), header.data(), 0, kTimeout),
              USBCOM_ERR_SIZE);
    EXPECT_EQ(ch1[0], 0xDEAD);
}

TEST_F(SerialDownload, ThreeFailedTriesEndWithTheLastCode) {
    SimLogger& l = rig_.add(kOmvik);
    l.model->device().setReadings(makeReadings(10, ReadingPattern::Ramp));
    EXPECT_TRUE(l.scmd->faults().add("0x41:bad-crc*3"));
    std::vector<uint16_t> ch1(10), ch2(10);
    std::array<uint8_t, 128> header{};
    EXPECT_EQ(QxSorelCom_GetRecData_Omvik(kOmvik, ch1.data(), ch2.data(), header.data(), 0, kTimeout),
              USBCOM_ERR_CRC);
    uint16_t t, r;
    EXPECT_EQ(QxSorelCom_GetRcvStatus(kOmvik, &t, &r), USBCOM_ERR_NOT_RECEIVING);
}

TEST_F(SerialDownload, ArgumentsAreCheckedBeforeAnyDeviceAccess) {
    SimLogger& l = rig_.add(kOmvik);
    std::vector<uint16_t> ch(4);
    std::array<uint8_t, 128> header{};
    EXPECT_EQ(QxSorelCom_GetRecData_Omvik(kSorel, ch.data(), ch.data(), header.data(), 0, kTimeout), USBCOM_ERR_MODEL);
    EXPECT_EQ(QxSorelCom_GetRecData(kOmvik, ch.data(), ch.data(), header.data(), 0, kTimeout), USBCOM_ERR_MODEL);
    EXPECT_EQ(QxSorelCom_GetRecData_Omvik(kOmvik, ch.data(), ch.data(), header.data(), 0, 181), USBCOM_ERR_ARGUMENT);
    EXPECT_EQ(QxSorelCom_GetRecData_Omvik(kOmvik, nullptr, ch.data(), header.data(), 0, kTimeout),
              USBCOM_ERR_ARGUMENT);
    EXPECT_EQ(QxSorelCom_GetRecData_Omvik(kOmvik, ch.data(), ch.data(), nullptr, 0, kTimeout), USBCOM_ERR_ARGUMENT);
    EXPECT_EQ(QxSorelCom_GetRcvStatus(kOmvik, nullptr, nullptr), USBCOM_ERR_ARGUMENT);
    EXPECT_EQ(QxSorelCom_GetRcvStatus(serialOf(31), ch.data(), ch.data()), USBCOM_ERR_UNKNOWN_KEY);
    EXPECT_TRUE(l.log->frames().empty());
}

TEST_F(SerialDownload, VendorBytesWantedCountsTheReadingsKept) {
    SimLogger& l = rig_.add(kSorel);
    auto readings = makeReadings(300, ReadingPattern::Ramp);
    l.model->device().setReadings(readings);
    std::vector<uint16_t> ch1(300, 0xDEAD), ch2(300, 0xDEAD);
    std::array<uint8_t, 64> header{};
    EXPECT_EQ(QxSorelCom_GetRecData(kSorel, ch1.data(), ch2.data(), header.data(), 400, kTimeout), 100);
    // The logger sends its newest readings.
    EXPECT_EQ(ch1[0], readings[200].first);
    EXPECT_EQ(ch2[0], readings[200].second);
    EXPECT_EQ(ch1[99], readings[299].first);
    EXPECT_EQ(ch1[100], 0xDEAD);
    EXPECT_EQ(QxSorelCom_GetRecData(kSorel, ch1.data(), ch2.data(), header.data(), 402, kTimeout), 100);
}

// While a download of many readings runs on a worker, another thread asks for
// the progress after every transport call of the worker: it rises one step at a
// time to the total.
class ThreadedDownload : public ::testing::TestWithParam<Road> {};

TEST_P(ThreadedDownload, ProgressFromAnotherThreadRisesToTheTotal) {
    qx::time::ScopedFakeTime time;
    SimRig rig;
    const Road road = GetParam();
    const uint32_t serial = road == Road::Vendor ? kSorel : kOmvik;
    SimLogger& l = rig.add(serial);
    // A vendor-USB logger's full memory (8000 readings), 16000 readings of a USB-serial one.
    const size_t n = road == Road::Vendor ? 8000 : 16000;
    auto readings = makeReadings(n, ReadingPattern::Noise);
    l.model->device().setReadings(readings);

    std::mutex m;
    std::condition_variable cv;
    bool stepPending = false, done = false;
    std::thread::id worker;
    auto step = [&] {
        if (std::this_thread::get_id() != worker) return;
        std::unique_lock lock(m);
        stepPending = true;
        cv.notify_all();
        cv.wait(lock, [&] { return !stepPending; });
    };
    (road == Road::Vendor ? rig.vendor().onCall : rig.serial().onCall) = step;

    Download result;
    std::thread t([&] {
        {
            std::lock_guard lock(m);
            worker = std::this_thread::get_id();
        }
        result = download(road, serial, n);
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::vector<uint16_t> received;
    uint16_t lastTotal = 0;
    for (;;) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stepPending || done; });
        if (done && !stepPending) break;
        uint16_t total = 0, got = 0;
        if (QxSorelCom_GetRcvStatus(serial, &total, &got) == 0) {
            lastTotal = total;
            received.push_back(got);
        }
        stepPending = false;
        cv.notify_all();
    }
    t.join();
    (road == Road::Vendor ? rig.vendor().onCall : rig.serial().onCall) = nullptr;
    ASSERT_EQ(result.result, int(n));
    const uint16_t total = road == Road::Vendor ? uint16_t(1 + n * 4 / 64) : 63;
    EXPECT_EQ(lastTotal, total);
    ASSERT_FALSE(received.empty());
    for (size_t k = 1; k < received.size(); ++k) ASSERT_GE(received[k], received[k - 1]) << k;
    EXPECT_EQ(received.back(), total);
    EXPECT_EQ(result.ch2[n - 1], readings[n - 1].second);
}

TEST_P(ThreadedDownload, CancelFromAnotherThreadThenTheNextDownloadSucceeds) {
    qx::time::ScopedFakeTime time;
    SimRig rig;
    const Road road = GetParam();
    const uint32_t serial = road == Road::Vendor ? kSorel : kOmvik;
    SimLogger& l = rig.add(serial);
    const size_t n = road == Road::Vendor ? 8000 : 16000;
    l.model->device().setReadings(makeReadings(n, ReadingPattern::Ramp));
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
    // The worker waits at one transport call until the cancel is in.
    (road == Road::Vendor ? rig.vendor().onCall : rig.serial().onCall) = [&] {
        uint16_t t, r;
        if (!cancelled && QxSorelCom_GetRcvStatus(serial, &t, &r) == 0 && r > 3) {
            started = true;
            while (!cancelled) std::this_thread::yield();
        }
    };
    Download result;
    std::thread t([&] { result = download(road, serial, n); });
    while (!started) std::this_thread::yield();
    EXPECT_EQ(QxSorelCom_CancelCom(serial), 0);
    cancelled = true;
    t.join();
    (road == Road::Vendor ? rig.vendor().onCall : rig.serial().onCall) = nullptr;
    EXPECT_EQ(result.result, USBCOM_ERR_CANCELLED);
    EXPECT_EQ(download(road, serial, n).result, int(n));
}

INSTANTIATE_TEST_SUITE_P(BothRoads, ThreadedDownload, ::testing::Values(Road::Vendor, Road::Serial),
                         [](const auto& info) { return std::string(roadName(info.param)); });

}  // namespace
