// The recorded-data download against simulated loggers: readings and header as
// the logger holds them, the room the caller gives, progress, cancel, link loss
// and replies cut into notifications of every size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "blecom/src/download.h"
#include "blecom/tests/ble_rig.h"

using namespace blecom_test;
using qx::sim::Reading;
using qx::sim::ScmdReply;
using qx::sim::ScmdRequest;

namespace {

constexpr uint32_t kOmvik = serialOf(30, 0x0501);
constexpr uint32_t kLiskar = serialOf(87, 0x0502);
// What the memory of either model holds, per channel.
constexpr uint32_t kMemoryReadings = 30000;

struct Outputs {
    std::vector<uint16_t> ch1, ch2;
    std::vector<uint8_t> table;
    explicit Outputs(size_t room) : ch1(room + 1, 0xEEEE), ch2(room + 1, 0xEEEE), table(129, 0xEE) {}
};

class Download : public ::testing::Test {
protected:
    BleRig rig;

    void SetUp() override {
        rig.add(kOmvik, 0x246810);
        rig.add(kLiskar);
        ASSERT_TRUE(rig.openAll());
    }
    qx::sim::DeviceState& state(uint32_t serial) { return rig.at(serial).model->device(); }
    qx::sim::ScmdDevice& device(uint32_t serial) { return *rig.at(serial).device; }

    int download(uint32_t serial, Outputs& o, uint16_t count, uint32_t seconds = 60) {
        return QxVelkBleCom_GetRecData_Omvik(serial, o.ch1.data(), o.ch2.data(), o.table.data(), count, seconds);
    }
    void expectReadings(const Outputs& o, const std::vector<Reading>& want) {
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(o.ch1[i], want[i].first) << i;
            ASSERT_EQ(o.ch2[i], want[i].second) << i;
        }
        EXPECT_EQ(o.ch1[want.size()], 0xEEEE) << "nothing past the readings";
    }
    // A logger whose header announces `total` bytes and whose data replies have
    // the given sizes (then empty).
    void script(uint32_t serial, uint32_t total, std::vector<size_t> sizes) {
        device(serial).setHandler(0x40, [total](const ScmdRequest&) {
            Bytes h(128, 0x11);
            qx::bytes::putLe32(&h[22], total);
            return ScmdReply::ack(h);
        });
        auto next = std::make_shared<size_t>(0);
        device(serial).setHandler(0x41, [sizes, next](const ScmdRequest&) {
            const size_t n = *next < sizes.size() ? sizes[*next] : 0;
            ++*next;
            Bytes d(n);
            for (size_t i = 0; i < n; ++i) d[i] = uint8_t(i);
            return ScmdReply::ack(d);
        });
    }
};

TEST_F(Download, ReadingsAndHeaderEqualTheLoggers) {
    for (size_t n : {size_t(0), size_t(2), size_t(257), size_t(16000)}) {
        SCOPED_TRACE(n);
        const auto readings = qx::sim::makeReadings(n, qx::sim::ReadingPattern::Noise, uint16_t(n + 7));
        state(kOmvik).setReadings(readings);
        Outputs o(n);
        rig.markAll();
        ASSERT_EQ(download(kOmvik, o, uint16_t(n)), int(n));
        expectReadings(o, readings);
        const auto header = state(kOmvik).serialDownloadHeader(n);
        EXPECT_EQ(Bytes(o.table.begin(), o.table.begin() + 128), Bytes(header.begin(), header.end()));
        EXPECT_EQ(o.table[128], 0xEE);
        const auto frames = rig.sent(kOmvik);
        ASSERT_EQ(frames.size(), 1 + (n * 4 + 1023) / 1024);
        Bytes first(4, 0);
        qx::bytes::putLe16(first.data(), uint16_t(n));
        EXPECT_EQ(frames[0], frameHex(0x40, 0x00, first));
        for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i], frameHex(0x41, 0x00, "00 00 00 00"));
    }
}

// Count 0 asks for everything and has room for the whole memory; a logger that
// sends more than a count asked for gives the first readings that fit, never
// more than count.
TEST_F(Download, CountZeroReadsAllAndACountBoundsTheReadings) {
    const auto readings = qx::sim::makeReadings(10, qx::sim::ReadingPattern::Ramp);
    state(kOmvik).setReadings(readings);
    Outputs all(10);
    EXPECT_EQ(download(kOmvik, all, 0), 10);
    expectReadings(all, readings);
    EXPECT_EQ(all.table[112], 10);
    // A logger that does not heed the count.
    auto inner = device(kOmvik).handler(0x40);
    device(kOmvik).setHandler(0x40, [inner](const ScmdRequest& rq) { return inner({rq.command, rq.sub, Bytes(4, 0)}); });
    Outputs nine(9);
    EXPECT_EQ(download(kOmvik, nine, 9), 9);
    expectReadings(nine, std::vector<Reading>(readings.begin(), readings.begin() + 9));
    EXPECT_EQ(nine.table[112], 10) << "the header as the logger sent it";
    device(kOmvik).setHandler(0x40, inner);
    // An empty logger.
    state(kLiskar).setReadings({});
    Outputs e(0);
    EXPECT_EQ(download(kLiskar, e, 0), 0);
    EXPECT_EQ(e.table[22], 0);
}

// A logger that holds more than its count query told (it counts short, or it
// records on between the count and the download) gives all its readings.
TEST_F(Download, MoreReadingsThanCountedAreAllDelivered) {
    for (const char* fault : {"0x34:undercount=3*1", "gain=3*1"}) {
        SCOPED_TRACE(fault);
        state(kOmvik).setReadings(qx::sim::makeReadings(100, qx::sim::ReadingPattern::Noise, 0x4321));
        ASSERT_TRUE(device(kOmvik).faults().add(fault));
        uint16_t values = 0;
        ASSERT_EQ(QxVelkBleCom_GetRecNum(kOmvik, &values, 5), 0);
        const auto readings = state(kOmvik).readings();
        ASSERT_EQ(readings.size(), size_t(values / 2 + 3));
        Outputs o(kMemoryReadings);
        ASSERT_EQ(download(kOmvik, o, 0), int(readings.size()));
        expectReadings(o, readings);
    }
}

// A logger with 3 readings more than its memory holds: arrays of exactly that
// capacity are filled with its first readings and not overrun, and no data past
// them is asked for.
TEST_F(Download, NoMoreThanTheModelHoldsIsWritten) {
    const auto readings = qx::sim::makeReadings(kMemoryReadings + 3, qx::sim::ReadingPattern::Noise, 0x0777);
    state(kLiskar).setReadings(readings);
    std::vector<uint16_t> ch1(kMemoryReadings), ch2(kMemoryReadings);
    std::vector<uint8_t> table(128);
    rig.markAll();
    ASSERT_EQ(QxVelkBleCom_GetRecData_Omvik(kLiskar, ch1.data(), ch2.data(), table.data(), 0, 60),
              int(kMemoryReadings));
    EXPECT_EQ(ch1.back(), readings[kMemoryReadings - 1].first);
    EXPECT_EQ(ch2.front(), readings[0].second);
    EXPECT_EQ(rig.sent(kLiskar).size(), 1 + (kMemoryReadings * 4 + 1023) / 1024);
}

// A header announcing more than the logger then sends, up to 2^32-1 readings:
// the reply that comes empty ends it with an error, nothing is written and
// nothing is sized from the count.
TEST_F(Download, AHeaderAnnouncingMoreThanItSendsIsAnError) {
    state(kOmvik).setReadings(qx::sim::makeReadings(100, qx::sim::ReadingPattern::Ramp));
    for (const char* fault : {"overstate=3*1", "overstate*1"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(device(kOmvik).faults().add(fault));
        Outputs o(kMemoryReadings);
        rig.markAll();
        EXPECT_EQ(download(kOmvik, o, 0), -211);
        EXPECT_EQ(rig.sent(kOmvik).size(), 3u) << "header, the data, the empty reply";
        EXPECT_EQ(o.ch1[0], 0xEEEE);
        EXPECT_EQ(o.table[0], 0xEE);
        EXPECT_EQ(download(kOmvik, o, 0), 100) << "the next download is whole";
    }
}

TEST_F(Download, HeaderTotalsAndDataReplies) {
    Outputs o(8);
    script(kOmvik, 0, {});
    rig.markAll();
    EXPECT_EQ(download(kOmvik, o, 8), 0);
    EXPECT_EQ(rig.sent(kOmvik).size(), 1u);
    EXPECT_EQ(o.table[0], 0x11);

    script(kOmvik, 10, {10});
    EXPECT_EQ(download(kOmvik, o, 8), 2);
    EXPECT_EQ(o.ch1[0], 0x0100);
    EXPECT_EQ(o.ch2[1], 0x0706);
    EXPECT_EQ(o.ch1[2], 0xEEEE) << "the last 2 bytes are no reading";

    struct Case { uint32_t total; std::vector<size_t> sizes; };
    for (const Case& c : {Case{12, {8, 8}}, Case{12, {13}}, Case{12, {4, 0}}}) {
        script(kOmvik, c.total, c.sizes);
        Outputs f(8);
        EXPECT_EQ(download(kOmvik, f, 8), -211);
        EXPECT_EQ(f.table[0], 0xEE);
        EXPECT_EQ(f.ch1[0], 0xEEEE);
    }
    // A header that is not 128 bytes.
    device(kOmvik).setHandler(0x40, [](const ScmdRequest&) { return ScmdReply::ack(Bytes(127, 0)); });
    EXPECT_EQ(download(kOmvik, o, 8), -211);
}

TEST_F(Download, ProgressOnAnotherThread) {
    uint16_t total = 9, received = 9;
    EXPECT_EQ(QxVelkBleCom_GetRcvStatus(serialOf(30, 0x0999), &total, &received), -201);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(QxVelkBleCom_GetRcvStatus(kOmvik, &total, &received), -222);

    // 1500 bytes, 600 of them in: 2 KiB of which 1 (both rounded up).
    script(kOmvik, 1500, {600, 900});
    std::vector<std::pair<int, std::pair<uint16_t, uint16_t>>> seen;
    rig.at(kOmvik).ble->setRequestHook([&](uint8_t cmd, uint8_t) {
        if (cmd != 0x41) return;
        uint16_t t = 0, r = 0;
        const int res = QxVelkBleCom_GetRcvStatus(kOmvik, &t, &r);
        seen.push_back({res, {t, r}});
    });
    Outputs o(400);
    EXPECT_EQ(download(kOmvik, o, 400), 375);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<int, std::pair<uint16_t, uint16_t>>{0, {2, 0}}));
    EXPECT_EQ(seen[1], (std::pair<int, std::pair<uint16_t, uint16_t>>{0, {2, 1}}));
    EXPECT_EQ(QxVelkBleCom_GetRcvStatus(kOmvik, &total, &received), -222);
    rig.at(kOmvik).ble->setRequestHook({});

    // A poller of its own while 16000 readings come: the figures only rise.
    state(kLiskar).setReadings(qx::sim::makeReadings(16000, qx::sim::ReadingPattern::Ramp));
    std::atomic<bool> done{false};
    std::vector<uint16_t> rising;
    std::thread poller([&] {
        while (!done.load()) {
            uint16_t t = 0, r = 0;
            if (QxVelkBleCom_GetRcvStatus(kLiskar, &t, &r) == 0) {
                // Running, and zero until the header is in.
                EXPECT_TRUE(t == 63 || (t == 0 && r == 0)) << t << " " << r;
                rising.push_back(r);
            }
            std::this_thread::yield();
        }
    });
    Outputs big(16000);
    EXPECT_EQ(download(kLiskar, big, 16000), 16000);
    done = true;
    poller.join();
    for (size_t i = 1; i < rising.size(); ++i) EXPECT_LE(rising[i - 1], rising[i]);
    EXPECT_EQ(QxVelkBleCom_GetRcvStatus(kLiskar, &total, &received), -222);
}

TEST_F(Download, CancelThenTheNextOneSucceeds) {
    const auto readings = qx::sim::makeReadings(3000, qx::sim::ReadingPattern::Square);
    state(kOmvik).setReadings(readings);
    int asked = 0;
    rig.at(kOmvik).ble->setRequestHook([&](uint8_t cmd, uint8_t) {
        if (cmd == 0x41 && ++asked == 3) QxVelkBleCom_Cancel(kOmvik);
    });
    Outputs o(3000);
    EXPECT_EQ(download(kOmvik, o, 3000), -203);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(o.ch1[0], 0xEEEE);
    rig.at(kOmvik).ble->setRequestHook({});
    EXPECT_EQ(download(kOmvik, o, 3000), 3000);
    expectReadings(o, readings);
}

TEST_F(Download, LinkLossGivesACodeAndTheNextOneReconnects) {
    const auto readings = qx::sim::makeReadings(700, qx::sim::ReadingPattern::Ramp);
    state(kOmvik).setReadings(readings);
    rig.at(kOmvik).ble->addFault({qx::sim::BleFault::LinkLoss, 0x41, 0, 1});
    Outputs o(700);
    const int r = download(kOmvik, o, 700);
    EXPECT_TRUE(r == -224 || r == -202 || r == -211) << r;
    EXPECT_EQ(o.ch1[0], 0xEEEE);
    EXPECT_EQ(download(kOmvik, o, 700), 700);
    expectReadings(o, readings);
    EXPECT_EQ(rig.at(kOmvik).ble->connections(), 2);
}

TEST_F(Download, NotificationsOfEverySize) {
    const auto readings = qx::sim::makeReadings(300, qx::sim::ReadingPattern::Noise);
    state(kOmvik).setReadings(readings);
    for (size_t size = 1; size <= 20; ++size) {
        SCOPED_TRACE(size);
        rig.at(kOmvik).ble->setNotifySplit(std::vector<size_t>(1100, size));
        Outputs o(300);
        ASSERT_EQ(download(kOmvik, o, 300), 300);
        expectReadings(o, readings);
    }
}

TEST_F(Download, TheCallReturnsVectors) {
    const auto readings = qx::sim::makeReadings(1000, qx::sim::ReadingPattern::Ramp);
    state(kLiskar).setReadings(readings);
    auto data = corvane::com::downloadRecordedData(kLiskar, 1000, 1000, 30);
    ASSERT_EQ(data.ch1.size(), 1000u);
    EXPECT_EQ(data.ch1[999], readings[999].first);
    EXPECT_EQ(data.ch2[0], readings[0].second);
    EXPECT_EQ(data.header.size(), 128u);
    // The room bounds the readings kept: the first ones.
    auto less = corvane::com::downloadRecordedData(kLiskar, 1000, 999, 30);
    ASSERT_EQ(less.ch1.size(), 999u);
    EXPECT_EQ(less.ch2[998], readings[998].second);
    EXPECT_TRUE(corvane::com::downloadRecordedData(kLiskar, 1000, 0, 30).ch1.empty());
}

}  // namespace
