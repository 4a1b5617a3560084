// The real QxVelkUComEx functions against simulated loggers on local sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "outside/vendorusb/QxVelkUComEx.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "sim/host/socket_host.h"

using namespace qx::sim;

namespace {

struct SimDevice {
    std::shared_ptr<LoggerModel> model;
    std::shared_ptr<VendorDevice> device;
    std::unique_ptr<SocketHost> host;
    SimDevice(uint32_t serial, const std::string& path) {
        LoggerConfig c;
        c.serial = serial;
        c.deviceCode = 0x0D01;
        c.names.devName = "Logger";
        model = std::make_shared<LoggerModel>(c);
        device = std::make_shared<VendorDevice>(model);
        host = std::make_unique<SocketHost>(device, path);
    }
};

// Builds a 64-byte request: the command in byte 0, the sequence number little-endian in bytes 6
// and 7, zeros elsewhere. Sequence 7 gives 07 00 there.
std::vector<uint8_t> packet(uint8_t cmd, uint16_t seq) {
    std::vector<uint8_t> p(64, 0);
    p[0] = cmd;
    qx::bytes::putLe16(p.data() + 6, seq);
    return p;
}

class VendorUsbSocket : public ::testing::Test {
protected:
    // Declared before a and b because members are initialised in order and both socket paths are
    // built from it. mkdtemp fills in the X characters in place, so the template has to be a
    // writable array.
    std::string dir_ = [] {
        char t[] = "/tmp/qx-sim-test-XXXXXX";
        return std::string(mkdtemp(t));
    }();
    SimDevice a{0x001A0001, dir_ + "/a.sock"}, b{0x00340002, dir_ + "/b.sock"};
    void SetUp() override {
        // The middle entry names a socket that nobody serves. It takes up no index, so b is device
        // 1, not 2.
        std::string list = a.host->path() + "," + dir_ + "/missing.sock," + b.host->path();
        setenv("QXVELK_SIM_DEVICES", list.c_str(), 1);
        ASSERT_EQ(QxVelkUComEx_GetConnectNum(), 2) << "the missing socket is no device";
    }
    void TearDown() override {
        // Open devices belong to the process, not to the fixture, so one left open would reach the
        // next test. Results are ignored because many of these indices are not open.
        for (int i = 0; i < 4; ++i) QxVelkUComEx_CloseDevice(i);
        unsetenv("QXVELK_SIM_DEVICES");
        // rmdir removes only an empty directory, so both hosts have to go first.
        a.host.reset();
        b.host.reset();
        rmdir(dir_.c_str());
    }
    // Sends one packet to device index and receives the response of phase 0.
    int exchange(int index, uint8_t cmd, uint16_t seq, uint8_t* buf, int* got, int timeout = 2) {
        auto p = packet(cmd, seq);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void and this one
        // returns the receive result.
        EXPECT_EQ(QxVelkUComEx_SndData(index, p.data(), 64), 64);
        return QxVelkUComEx_RcvData(index, buf, timeout, got, 0);
    }
};

}  // namespace

TEST_F(VendorUsbSocket, IdentifiesBothDevicesInListOrder) {
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(QxVelkUComEx_OpenDevice(i), 0);
        uint8_t buf[64] = {};
        int got = 0;
        ASSERT_EQ(exchange(i, 0x58, 7, buf, &got), 0);
        EXPECT_EQ(got, 64);
        EXPECT_EQ(qx::bytes::le16(buf + 6), 7);
        // The response carries the logger's serial little-endian in bytes 12 to 15, which proves
        // that index 0 reached a and index 1 reached b.
        EXPECT_EQ(qx::bytes::le32(buf + 12), i == 0 ? 0x001A0001u : 0x00340002u);
        EXPECT_EQ(QxVelkUComEx_CloseDevice(i), 0);
    }
}

TEST_F(VendorUsbSocket, DataPacketFollowsTheResponse) {
    ASSERT_EQ(QxVelkUComEx_OpenDevice(0), 0);
    uint8_t buf[64] = {};
    int got = 0;
    ASSERT_EQ(exchange(0, 0x57, 1, buf, &got), 0);
    std::memset(buf, 0, sizeof buf);
    // Phase 2 reads the data packet that follows the phase 0 response. The buffer was cleared just
    // before, so the name can only come from this read.
    ASSERT_EQ(QxVelkUComEx_RcvData(0, buf, 2, &got, 2), 0);
    EXPECT_EQ(got, 64);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "Logger");
}

TEST_F(VendorUsbSocket, OpenTwiceOrByAnotherHostFails) {
    ASSERT_EQ(QxVelkUComEx_OpenDevice(0), 0);
    // Three different refusals: -2 for an index that is already open, -1 for an index with no
    // device, -3 for using or closing one that is not open.
    EXPECT_EQ(QxVelkUComEx_OpenDevice(0), -2);
    EXPECT_EQ(QxVelkUComEx_OpenDevice(5), -1);
    EXPECT_EQ(QxVelkUComEx_SndData(1, packet(0x58, 0).data(), 64), -3) << "index 1 is not open";
    EXPECT_EQ(QxVelkUComEx_CloseDevice(0), 0);
    EXPECT_EQ(QxVelkUComEx_CloseDevice(0), -3);
}

TEST_F(VendorUsbSocket, SilenceTimesOutOnTheProcessClock) {
    // The fault is used up by one request, so the first 0x58 goes unanswered and the retry below
    // succeeds.
    a.device->faults().add("0x58:silence*1");
    qx::time::ScopedFakeTime fake;
    ASSERT_EQ(QxVelkUComEx_OpenDevice(0), 0);
    uint8_t buf[64] = {};
    int got = 0;
    int64_t start = fake.fake().steadyMillis();
    auto realStart = std::chrono::steady_clock::now();
    // The timeout counts in seconds: 3 must move the fake clock by at least 3000 ms, while the
    // real clock shows that nobody slept.
    EXPECT_EQ(exchange(0, 0x58, 1, buf, &got, 3), -4);
    EXPECT_GE(fake.fake().steadyMillis() - start, 3000);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2)) << "no real wait";
    // The retry is answered, and nothing of the first request lingers.
    ASSERT_EQ(exchange(0, 0x58, 2, buf, &got), 0);
    EXPECT_EQ(qx::bytes::le16(buf + 6), 2);
}

TEST_F(VendorUsbSocket, ShortAndLongPacketsShowTheirLengthAndOverflowNothing) {
    // Both faults match the same command and each works once, so they apply in turn: the first
    // request gets the short packet, the second the long one.
    a.device->faults().add("0x58:short=40*1");
    a.device->faults().add("0x58:long=100*1");
    ASSERT_EQ(QxVelkUComEx_OpenDevice(0), 0);
    // 16 guard bytes follow the 64-byte packet. All are preset to 0x5A, so a write past the packet
    // would show.
    uint8_t buf[64 + 16];
    std::memset(buf, 0x5A, sizeof buf);
    int got = 0;
    ASSERT_EQ(exchange(0, 0x58, 1, buf, &got), 0);
    EXPECT_EQ(got, 40);
    ASSERT_EQ(exchange(0, 0x58, 2, buf, &got), 0);
    // 64 + 100 = 164: the reported length is that of the packet sent, larger than what may be
    // stored in the buffer. A caller must not use it as a count of valid bytes.
    EXPECT_EQ(got, 164);
    for (int i = 64; i < 80; ++i) EXPECT_EQ(buf[i], 0x5A) << "byte " << i << " past the packet";
}

TEST_F(VendorUsbSocket, WrongSequenceAndCommandReachTheCaller) {
    a.device->faults().add("0x58:wrong-seq*1");
    a.device->faults().add("0x35:wrong-cmd*1");
    ASSERT_EQ(QxVelkUComEx_OpenDevice(0), 0);
    uint8_t buf[64] = {};
    int got = 0;
    // A wrong answer still counts as received: sequence 4 comes back as 5 and command 0x35 as
    // 0x36, both with result 0. Comparing them with the request is left to the caller.
    ASSERT_EQ(exchange(0, 0x58, 4, buf, &got), 0);
    EXPECT_EQ(qx::bytes::le16(buf + 6), 5);
    ASSERT_EQ(exchange(0, 0x35, 5, buf, &got), 0);
    EXPECT_EQ(buf[0], 0x36);
}

TEST_F(VendorUsbSocket, VendorRequestWorksOnAClosedDevice) {
    EXPECT_EQ(QxVelkUComEx_VendReq(0, 0), 0);
    // The call may return before the host has logged the request, so the log is polled, for about
    // a second at most (500 times 2 ms).
    for (int i = 0; i < 500; ++i) {
        if (a.device->log().text().find("vendor request 0") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(a.device->log().text().find("vendor request 0"), std::string::npos);
    EXPECT_EQ(QxVelkUComEx_VendReq(9, 0), -1);
}

TEST_F(VendorUsbSocket, UnpluggedDeviceLeavesTheCount) {
    a.device->faults().add("0x58:unplug");
    ASSERT_EQ(QxVelkUComEx_OpenDevice(0), 0);
    uint8_t buf[64] = {};
    int got = 0;
    EXPECT_EQ(exchange(0, 0x58, 1, buf, &got), -2) << "the logger is gone: not connected";
    QxVelkUComEx_CloseDevice(0);
    // Indices are counted over the loggers that still answer, so with a gone, b moves from index 1
    // to index 0.
    EXPECT_EQ(QxVelkUComEx_GetConnectNum(), 1);
    ASSERT_EQ(QxVelkUComEx_OpenDevice(0), 0);
    ASSERT_EQ(exchange(0, 0x58, 1, buf, &got), 0);
    EXPECT_EQ(qx::bytes::le32(buf + 12), 0x00340002u) << "index 0 is now the other logger";
}

TEST(VendorUsbNoDevices, NoBusAndNoSimulatorGiveZero) {
    unsetenv("QXVELK_SIM_DEVICES");
    EXPECT_EQ(QxVelkUComEx_GetConnectNum(), 0);
    EXPECT_EQ(QxVelkUComEx_OpenDevice(0), -1);
    uint8_t buf[64];
    int got;
    EXPECT_EQ(QxVelkUComEx_RcvData(0, buf, 1, &got, 0), -3);
    // The null buffer is reported even though the device is not open, so the arguments are checked
    // before the open state.
    EXPECT_EQ(QxVelkUComEx_RcvData(0, nullptr, 1, &got, 0), -20);
}

TEST_F(VendorUsbSocket, DevicesServeThreadsAtTheSameTime) {
    // The threads only count failures and the main thread checks the sum, since a failed ASSERT in
    // a thread would leave just that thread's function.
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::thread counter([&] {  // the tray's probe, while exports run
        while (!done)
            if (QxVelkUComEx_GetConnectNum() != 2) ++failures;
    });
    std::vector<std::thread> workers;
    for (int index = 0; index < 2; ++index)
        workers.emplace_back([&, index] {
            if (QxVelkUComEx_OpenDevice(index) != 0) {
                ++failures;
                return;
            }
            for (uint16_t seq = 0; seq < 50; ++seq) {
                auto p = packet(0x58, seq);
                uint8_t buf[64] = {};
                int got = 0;
                if (QxVelkUComEx_SndData(index, p.data(), 64) != 64 || QxVelkUComEx_RcvData(index, buf, 2, &got, 0) != 0 ||
                    qx::bytes::le16(buf + 6) != seq)
                    ++failures;
            }
            QxVelkUComEx_CloseDevice(index);
        });
    for (auto& w : workers) w.join();
    // Set only after both workers have ended, so that the counting overlaps their whole run.
    done = true;
    counter.join();
    EXPECT_EQ(failures, 0);
}

// A library export closes the device and the next one opens it again at once:
// the host must see the old link gone, not refuse the new one as a second host.
TEST_F(VendorUsbSocket, ReopenRightAfterCloseIsServed) {
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(QxVelkUComEx_OpenDevice(0), 0) << "round " << round;
        uint8_t buf[64] = {};
        int got = 0;
        // Each round sends its own number as the sequence, so an answer left over from an earlier
        // link would be noticed.
        ASSERT_EQ(exchange(0, 0x58, uint16_t(round), buf, &got), 0) << "round " << round;
        EXPECT_EQ(qx::bytes::le16(buf + 6), uint16_t(round));
        EXPECT_EQ(QxVelkUComEx_CloseDevice(0), 0);
    }
}
