// The USB-serial path over a fake port: opening, one exchange with its faults,
// reassembly of split replies, and the settings write session.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/bytes/bytes.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/scmd.h"
#include "usbcom/src/serial.h"
#include "usbcom/src/session.h"
#include "usbcom/tests/support/fakes.h"

using namespace qx::usbcom;
using qx::usbcom::fakes::FakeSerial;
using qx::usbcom::fakes::scmdReply;
using Chunks = std::vector<std::vector<uint8_t>>;

namespace {

constexpr uint32_t kSerial = (30u << 17) | 0x1234;

class SerialPath : public ::testing::Test {
protected:
    void SetUp() override {
        sessions().clear();
        fake.port(1);
    }
    void TearDown() override { sessions().clear(); }

    // The exchange of one 0x35 request on port 1 into a buffer of cap bytes.
    int exchange35(std::vector<uint8_t>& reply, unsigned timeout = 2) {
        auto req = scmdRequest(0x35, 0, std::vector<uint8_t>(4, 0));
        return SerialExchange(1, req.data(), req.size(), reply.data(), reply.size(), timeout);
    }
    void answer(Chunks chunks) {
        fake.port(1).respond = [chunks](const std::vector<uint8_t>&) { return chunks; };
    }

    qx::time::ScopedFakeTime time;
    FakeSerial fake;
};

}  // namespace

TEST_F(SerialPath, ExchangeSendsFrameWithCrcAndReturnsData) {
    answer({scmdReply(0x35, 0x06, {0x1E, 0x00, 0, 0, 0x34, 0x12, 0x3C, 0x00})});
    std::vector<uint8_t> reply(8);
    EXPECT_EQ(exchange35(reply), 8);
    EXPECT_EQ(qx::bytes::hex(reply), "1E 00 00 00 34 12 3C 00");
    ASSERT_EQ(fake.port(1).written.size(), 1u);
    EXPECT_EQ(qx::bytes::hex(fake.port(1).written[0]), "01 35 00 04 00 00 00 00 00 E3 E0");
}

TEST_F(SerialPath, FaultsGiveTheirCodes) {
    auto flipped = [](std::vector<uint8_t> f, size_t at) {
        f[at] ^= 0x5A;
        return f;
    };
    struct Case {
        const char* what;
        Chunks reply;
        int expected;
    } cases[] = {
        {"bad CRC", {flipped(scmdReply(0x35, 0x06, {1, 2}), 6)}, USBCOM_ERR_CRC},
        {"NAK", {scmdReply(0x35, 0x15, {})}, USBCOM_ERR_NAK},
        {"busy", {scmdReply(0x35, 0x13, {})}, USBCOM_ERR_IN_PROGRESS},
        {"recording", {scmdReply(0x35, 0x09, {})}, USBCOM_ERR_RECORDING},
        {"refused", {scmdReply(0x35, 0x0F, {})}, USBCOM_ERR_REFUSED},
        {"unknown status", {scmdReply(0x35, 0x42, {})}, USBCOM_ERR_STATUS},
        {"wrong command", {scmdReply(0x36, 0x06, {})}, USBCOM_ERR_COMMAND},
        {"bad start byte", {flipped(scmdReply(0x35, 0x06, {}), 0)}, USBCOM_ERR_SOH},
    };
    for (const auto& c : cases) {
        answer(c.reply);
        std::vector<uint8_t> reply(8);
        EXPECT_EQ(exchange35(reply), c.expected) << c.what;
        // Only a write failure or a silent logger earns the 0x00 byte.
        EXPECT_EQ(fake.port(1).written.back().size(), 11u) << c.what;
    }
}

TEST_F(SerialPath, SilenceTimesOutOnWholeSecondsAndSendsNul) {
    struct Case {
        unsigned timeout;
        int64_t wallIntoSecond;
    } cases[] = {{0, 0}, {0, 600}, {2, 0}, {2, 999}, {5, 250}};
    for (const auto& c : cases) {
        answer({});
        time.fake().setWallMillis(1700000000000LL + c.wallIntoSecond);
        int64_t start = qx::time::clock().steadyMillis();
        std::vector<uint8_t> reply(8);
        EXPECT_EQ(exchange35(reply, c.timeout), USBCOM_ERR_TIMEOUT);
        int64_t waited = qx::time::clock().steadyMillis() - start;
        // "Later than start + time-out" in whole seconds: the time-out plus up to one second.
        EXPECT_GE(waited, int64_t(c.timeout) * 1000 + 1000 - c.wallIntoSecond) << c.timeout;
        EXPECT_LE(waited, int64_t(c.timeout) * 1000 + 1000 + 100) << c.timeout;
        ASSERT_EQ(fake.port(1).written.size(), 2u);
        EXPECT_EQ(fake.port(1).written[1], std::vector<uint8_t>{0x00});
        fake.port(1).written.clear();
    }
}

TEST_F(SerialPath, WallClockStepDoesNotMoveTheDeadline) {
    answer({});
    bool stepped = false;
    fake.port(1).onRead = [&] {
        if (!stepped) time.fake().setWallMillis(time.fake().wallMillis() + 3600 * 1000);  // an hour ahead
        stepped = true;
    };
    int64_t start = qx::time::clock().steadyMillis();
    std::vector<uint8_t> reply(8);
    EXPECT_EQ(exchange35(reply, 3), USBCOM_ERR_TIMEOUT);
    EXPECT_GE(qx::time::clock().steadyMillis() - start, 3000);
}

TEST_F(SerialPath, ForeignHeadFailsAtOnce) {
    answer({{0x02, 0x35, 0x06, 0xFF, 0xFF}});  // no start byte, and a length that never comes
    int64_t start = qx::time::clock().steadyMillis();
    std::vector<uint8_t> reply(8);
    EXPECT_EQ(exchange35(reply, 10), USBCOM_ERR_SOH);
    EXPECT_LT(qx::time::clock().steadyMillis() - start, 1000);
}

TEST_F(SerialPath, MissingRestTimesOutWithoutNul) {
    auto frame = scmdReply(0x35, 0x06, {1, 2, 3, 4, 5, 6, 7, 8});
    answer({std::vector<uint8_t>(frame.begin(), frame.begin() + 7)});
    std::vector<uint8_t> reply(8);
    EXPECT_EQ(exchange35(reply), USBCOM_ERR_TIMEOUT);
    EXPECT_EQ(fake.port(1).written.size(), 1u);
}

TEST_F(SerialPath, FlushAndWriteFailures) {
    fake.port(1).flushResult = 0;
    std::vector<uint8_t> reply(8);
    EXPECT_EQ(exchange35(reply), USBCOM_ERR_FLUSH);
    EXPECT_TRUE(fake.port(1).written.empty());

    fake.port(1).flushResult = 1;
    fake.port(1).writeResult = -3;
    EXPECT_EQ(exchange35(reply), USBCOM_ERR_SEND);
    ASSERT_EQ(fake.port(1).written.size(), 2u);
    EXPECT_EQ(fake.port(1).written[1], std::vector<uint8_t>{0x00});
}

TEST_F(SerialPath, SplitRepliesAreReassembledAtEveryOffset) {
    const std::vector<uint8_t> data{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
    const auto frame = scmdReply(0x35, 0x06, data);
    for (int emptyReads : {0, 2}) {
        fake.port(1).emptyReadsBeforeEachChunk = emptyReads;
        for (size_t k = 1; k < frame.size(); ++k) {
            answer({{frame.begin(), frame.begin() + long(k)}, {frame.begin() + long(k), frame.end()}});
            std::vector<uint8_t> reply(16);
            ASSERT_EQ(exchange35(reply, 10), 10) << "split at " << k;
            EXPECT_TRUE(std::equal(data.begin(), data.end(), reply.begin())) << "split at " << k;
        }
        Chunks bytewise;
        for (uint8_t b : frame) bytewise.push_back({b});
        answer(bytewise);
        std::vector<uint8_t> reply(16);
        EXPECT_EQ(exchange35(reply, 10), 10);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), reply.begin()));
    }
}

TEST_F(SerialPath, OverLongReplyFillsOnlyTheBuffer) {
    std::vector<uint8_t> big(300);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i);
    answer({scmdReply(0x35, 0x06, big)});
    std::vector<uint8_t> reply(8);  // exactly the buffer: anything past it is an overflow
    EXPECT_EQ(exchange35(reply), 8);
    EXPECT_EQ(qx::bytes::hex(reply), "00 01 02 03 04 05 06 07");

    // The internal form hands over the whole reply.
    auto port = SerialPort::open(1);
    answer({scmdReply(0x35, 0x06, big)});
    EXPECT_EQ(port.exchange(0x35, 0, std::vector<uint8_t>(4, 0), 2), big);
}

TEST_F(SerialPath, EmptyReplyLeavesBufferZeroed) {
    answer({scmdReply(0x35, 0x06, {})});
    auto port = SerialPort::open(1);
    std::vector<uint8_t> reply(8, 0xEE);
    EXPECT_EQ(port.exchange(0x35, 0, std::vector<uint8_t>(4, 0), reply, 2), 0);
    EXPECT_EQ(reply, std::vector<uint8_t>(8, 0));
}

TEST_F(SerialPath, OpenRetriesBusyPortsPumpingBetweenAttempts) {
    struct Case {
        std::vector<int> results;
        int expected;
        size_t attempts;
    } cases[] = {
        {{0}, 0, 1},
        {{-7, -7, -7, 0}, 0, 4},
        {{-7}, USBCOM_ERR_BUSY, 11},
        {{-4}, USBCOM_ERR_OPEN, 1},
        {{-5}, -5, 1},
    };
    for (const auto& c : cases) {
        fake.port(1).openResults = c.results;
        fake.port(1).openCalls = 0;
        int pumps = 0;
        qx::sync::installPumpHook([&] { ++pumps; });
        int slept = time.fake().sleepCount();
        int handle = -1;
        EXPECT_EQ(SerialOpen(1, &handle), c.expected);
        qx::sync::installPumpHook({});
        EXPECT_EQ(fake.port(1).openCalls, c.attempts);
        EXPECT_EQ(size_t(pumps), c.attempts);
        EXPECT_EQ(size_t(time.fake().sleepCount() - slept), c.attempts);  // 10 ms before each attempt
        if (c.expected == 0) {
            EXPECT_EQ(handle, 1);
        }
    }
}

TEST_F(SerialPath, OneOpenAtATimeAcrossThreads) {
    fake.port(2);
    std::atomic<int> otherPumps{0};
    std::atomic<bool> firstInside{false};
    fake.duringOpen = [&](int port) {
        if (port != 1) return;
        firstInside = true;
        // Stay inside the open until the other thread has gone round its pump loop.
        while (otherPumps.load() < 3) std::this_thread::yield();
    };
    int h1 = -1, h2 = -1, r1 = -1, r2 = -1;
    std::thread a([&] { r1 = SerialOpen(1, &h1); });
    while (!firstInside.load()) std::this_thread::yield();
    std::thread b([&] {
        qx::sync::installPumpHook([&] { ++otherPumps; });
        r2 = SerialOpen(2, &h2);
        qx::sync::installPumpHook({});
    });
    a.join();
    b.join();
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(fake.maxOpensInProgress.load(), 1);
}

TEST_F(SerialPath, SessionPortLookup) {
    auto openCode = [](uint32_t serial) {
        try {
            openSessionPort(serial);
            return 0;
        } catch (const ComError& e) {
            return e.code();
        }
    };
    EXPECT_EQ(openCode(kSerial), USBCOM_ERR_NO_DEVICE);
    sessions().registerVendor(kSerial, 0);  // an entry without a COM port
    EXPECT_EQ(openCode(kSerial), USBCOM_ERR_NO_DEVICE);
    sessions().clear();
    sessions().registerSerial(kSerial, 0, 1);
    EXPECT_EQ(openCode(kSerial), 0);
    EXPECT_EQ(fake.port(1).closes, 1);

    // The logger leaves and another takes its port number: the first serial
    // number no longer leads to that port.
    const uint32_t newcomer = kSerial + 1;
    ASSERT_TRUE(sessions().registerSerial(newcomer, 1, 1));
    EXPECT_EQ(openCode(kSerial), USBCOM_ERR_NO_DEVICE);
    EXPECT_EQ(openCode(newcomer), 0);
    EXPECT_EQ(fake.port(1).closes, 2) << "only the newcomer's lookup opened the port";
    // Found again on a port of its own, the first one is reached there.
    fake.port(2);  // attached
    ASSERT_TRUE(sessions().registerSerial(kSerial, 0, 2));
    EXPECT_EQ(openCode(kSerial), 0);
    EXPECT_EQ(fake.port(2).closes, 1);
}

namespace {
// The command and sub-command of each frame written (the 0x00 byte as "00").
std::vector<std::string> frameKinds(const std::vector<std::vector<uint8_t>>& written) {
    std::vector<std::string> out;
    for (const auto& w : written)
        out.push_back(w.size() >= 3 ? qx::bytes::hex(std::vector<uint8_t>(w.begin() + 1, w.begin() + 3)) : "00");
    return out;
}
}  // namespace

TEST_F(SerialPath, SettingsWriteIsBracketedByPermissionFrames) {
    sessions().registerSerial(kSerial, 0, 1);
    fake.port(1).respond = [](const std::vector<uint8_t>& f) -> Chunks { return {scmdReply(f[1], 0x06, {})}; };
    int result = -99;
    {
        SerialSettingsWrite w(kSerial, 2);
        SettingsBlock b = w.readBlock(0);
        EXPECT_EQ(b, SettingsBlock{});  // an empty reply reads as zeros
        const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
        result = w.write(0x0080, six);
    }
    EXPECT_EQ(result, 0);
    auto& port = fake.port(1);
    EXPECT_EQ(frameKinds(port.written), (std::vector<std::string>{"50 1B", "6D 00", "6C 1B", "50 00"}));
    EXPECT_EQ(qx::bytes::hex(port.written[2]), "01 6C 1B 08 00 80 00 01 02 03 04 05 06 01 70");
    EXPECT_EQ(port.openCalls, 2u);
    EXPECT_EQ(port.closes, 2);
}

TEST_F(SerialPath, SettingsWriteFailuresStillClose) {
    sessions().registerSerial(kSerial, 0, 1);
    // The write is refused: its code, and the closing frame goes out anyway.
    fake.port(1).respond = [](const std::vector<uint8_t>& f) -> Chunks {
        return {scmdReply(f[1], f[1] == 0x6C ? 0x15 : 0x06, {})};
    };
    int code = 0;
    try {
        SerialSettingsWrite w(kSerial, 2);
        const uint8_t one[1] = {7};
        w.write(0x0180, one);
    } catch (const ComError& e) {
        code = e.code();
    }
    EXPECT_EQ(code, USBCOM_ERR_NAK);
    EXPECT_EQ(frameKinds(fake.port(1).written), (std::vector<std::string>{"50 1B", "6C 1B", "50 00"}));

    // The opening frame is refused: nothing else is sent, the port opened once.
    fake.port(1).written.clear();
    fake.port(1).openCalls = 0;
    fake.port(1).respond = [](const std::vector<uint8_t>& f) -> Chunks { return {scmdReply(f[1], 0x09, {})}; };
    EXPECT_EQ(SerialBeginSettings(kSerial, 2), USBCOM_ERR_RECORDING);
    try {
        SerialSettingsWrite w(kSerial, 2);
        FAIL() << "begin should have failed";
    } catch (const ComError& e) {
        EXPECT_EQ(e.code(), USBCOM_ERR_RECORDING);
    }
    EXPECT_EQ(frameKinds(fake.port(1).written), (std::vector<std::string>{"50 1B", "50 1B"}));
    EXPECT_EQ(fake.port(1).openCalls, 2u);
}
