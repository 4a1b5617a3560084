// The real QxKobalUsbSerialEx functions against simulated loggers on ptys.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "outside/usbserial/QxKobalUsbSerialEx.h"
#include "platform/bytes/bytes.h"
#include "sim/frame/scmd_frame.h"
#include "sim/host/pty_host.h"
#include "sim/tests/serial_reply.h"

using namespace qx::sim;

namespace {

// Four lower-case hex digits for each id with a dash between make nine characters, so 16 bytes
// hold them and the terminator.
std::string makerId() {
    char id[16];
    std::snprintf(id, sizeof id, "%04x-%04x", unsigned(QX_USB_VID), unsigned(QX_USB_PID));
    return id;
}

// One simulated logger on its own pty: the host serves the device, which answers from the model.
// Tests keep the device pointer so that they can add faults while the host is running. Members are
// destroyed in reverse order, so the host goes before this struct lets go of the device and model.
struct SimPort {
    std::shared_ptr<LoggerModel> model;
    std::shared_ptr<ScmdDevice> device;
    std::unique_ptr<PtyHost> host;
    explicit SimPort(uint32_t serial) {
        LoggerConfig c;
        c.serial = serial;
        c.deviceCode = 0x1E01;
        c.names.devName = "ロガー";
        model = std::make_shared<LoggerModel>(c);
        device = std::make_shared<ScmdDevice>(model);
        host = std::make_unique<PtyHost>(device);
    }
};

class UsbSerialPty : public ::testing::Test {
protected:
    // The upper 16 bits of these serial numbers are twice the model number: 0x3C is 60, for model
    // 30, and 0xAA is 170, for model 85.
    SimPort a{0x003C0001}, b{0x00AA0002};  // models 30 and 85
    void SetUp() override {
        // The list reads "number=path" with commas between. It can be built here because the
        // hosts, being members, already have their paths before SetUp runs.
        std::string list = "201=" + a.host->portPath() + ",5=" + b.host->portPath();
        setenv("QXKOBAL_SIM_PORTS", list.c_str(), 1);
    }
    // The environment belongs to the whole process, so the list is taken back before the hosts it
    // names are destroyed.
    void TearDown() override { unsetenv("QXKOBAL_SIM_PORTS"); }
};

}  // namespace

TEST_F(UsbSerialPty, CheckPortFlagsTheListedPortsForTheMakersIdOnly) {
    uint8_t flags[256];
    // The filler is non-zero, so an entry that the call leaves unwritten would count as a flagged
    // port and fail the loop below.
    std::memset(flags, 0xEE, sizeof flags);
    ASSERT_EQ(QxKobalUsbSerialEx_CheckPort(makerId().c_str(), flags), 0);
    // Entry i stands for port i + 1, so ports 201 and 5 are entries 200 and 4.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(flags[i] != 0, i == 200 || i == 4) << "port " << i + 1;

    char other[16];
    // Flipping the lowest bit gives a vendor id sure to differ. The flags still hold the two ports
    // found above, so the loop also shows that the call clears old entries.
    std::snprintf(other, sizeof other, "%04x-%04x", unsigned(QX_USB_VID) ^ 1u, unsigned(QX_USB_PID));
    ASSERT_EQ(QxKobalUsbSerialEx_CheckPort(other, flags), 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(flags[i], 0) << "port " << i + 1;

    EXPECT_NE(QxKobalUsbSerialEx_CheckPort("12345678", flags), 0);
    EXPECT_NE(QxKobalUsbSerialEx_CheckPort(makerId().c_str(), nullptr), 0);
}

TEST_F(UsbSerialPty, ExchangeAFrameOverThePty) {
    int h = 0;
    ASSERT_EQ(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, &h), 0);
    // Flush answers non-zero for success, the reverse of open and close, which answer 0.
    EXPECT_NE(QxKobalUsbSerialEx_FlushComm(h, 0), 0);
    auto frame = scmd::encode({0x35, 0, {0, 0, 0, 0}});
    ASSERT_EQ(QxKobalUsbSerialEx_WriteComm(h, frame.data(), int(frame.size())), int(frame.size()));
    auto reply = test::readScmdReply(h);
    auto p = scmd::parse(reply.data(), reply.size());
    ASSERT_EQ(p.kind, scmd::Parse::kFrame) << qx::bytes::hex(reply);
    // Bytes 4 to 7 of the reply's data hold the serial number, low byte first: 01 00 3C 00.
    EXPECT_EQ(qx::bytes::le32(p.frame.data.data() + 4), 0x003C0001u);
    EXPECT_EQ(QxKobalUsbSerialEx_CloseComm(h), 0);
    EXPECT_LT(QxKobalUsbSerialEx_ReadComm(h, reply.data(), 1), 0) << "closed handle";
}

TEST_F(UsbSerialPty, SplitReplyArrivesWhole) {
    // The fault is tied to command 0x35 and has to be in place before the request goes out.
    // readScmdReply keeps appending pieces for as long as the parser calls the bytes incomplete.
    a.device->faults().add("0x35:split=2");
    int h = 0;
    ASSERT_EQ(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, &h), 0);
    auto frame = scmd::encode({0x35, 0, {0, 0, 0, 0}});
    QxKobalUsbSerialEx_WriteComm(h, frame.data(), int(frame.size()));
    auto reply = test::readScmdReply(h);
    EXPECT_EQ(scmd::parse(reply.data(), reply.size()).kind, scmd::Parse::kFrame);
    QxKobalUsbSerialEx_CloseComm(h);
}

TEST_F(UsbSerialPty, NothingToReadReturnsAtOnceWithZero) {
    int h = 0;
    ASSERT_EQ(QxKobalUsbSerialEx_OpenComm(5, 0x4000, 0x4000, 38400, &h), 0);
    uint8_t buf[16];
    // A quiet line gives 0, which callers can tell from the negative answer of a closed or lost
    // port.
    EXPECT_EQ(QxKobalUsbSerialEx_ReadComm(h, buf, sizeof buf), 0);
    QxKobalUsbSerialEx_CloseComm(h);
}

TEST_F(UsbSerialPty, FlushDropsAReplyNobodyReadYet) {
    int h = 0;
    ASSERT_EQ(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, &h), 0);
    // FIONREAD on this second descriptor counts the waiting bytes without taking them, so watching
    // doesn't disturb what the flush is to drop.
    int watch = ::open(a.host->portPath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);  // sees the input queue
    ASSERT_GE(watch, 0);
    auto frame = scmd::encode({0x35, 0, {0, 0, 0, 0}});
    QxKobalUsbSerialEx_WriteComm(h, frame.data(), int(frame.size()));
    int pending = 0;
    // The reply is 27 bytes long, 20 of data and 7 of framing. Flushing sooner would let the rest
    // arrive afterwards and spoil the zero checks. The wait ends after 500 rounds of 2 ms, about a
    // second.
    for (int i = 0; i < 500 && pending < 27; ++i) {
        ::ioctl(watch, FIONREAD, &pending);
        if (pending < 27) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(pending, 27) << "the whole reply is waiting";
    EXPECT_NE(QxKobalUsbSerialEx_FlushComm(h, 0), 0);
    ::ioctl(watch, FIONREAD, &pending);
    EXPECT_EQ(pending, 0);
    uint8_t buf[64];
    // The queue count covers the terminal alone; this read shows that nothing is left on the
    // library's side either.
    EXPECT_EQ(QxKobalUsbSerialEx_ReadComm(h, buf, sizeof buf), 0);
    ::close(watch);
    QxKobalUsbSerialEx_CloseComm(h);
}

TEST_F(UsbSerialPty, OpenIsExclusive) {
    int h1 = 0, h2 = 0;
    ASSERT_EQ(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, &h1), 0);
    // The code for a port in use is -7, distinct from the -4 of a port that isn't there.
    EXPECT_EQ(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, &h2), -7);
    EXPECT_EQ(QxKobalUsbSerialEx_OpenComm(5, 0x4000, 0x4000, 38400, &h2), 0) << "another port is free";
    QxKobalUsbSerialEx_CloseComm(h1);
    QxKobalUsbSerialEx_CloseComm(h2);

    // Another program holding the port (a lock on its own descriptor) makes it busy too.
    int fd = ::open(a.host->portPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file description, so this separate open competes with the
    // library even within one process. Getting the lock also shows that CloseComm released its
    // own.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, &h1), -7);
    ::close(fd);
    // Closing the last descriptor drops the lock, so the port can be opened again straight away.
    ASSERT_EQ(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, &h1), 0);
    QxKobalUsbSerialEx_CloseComm(h1);
}

TEST_F(UsbSerialPty, AbsentPortsAndBadArguments) {
    int h = 0;
    // Port 7 is a valid number that the list doesn't name, hence "absent"; 0 and 257 fall outside
    // the range of 1 to 256.
    EXPECT_EQ(QxKobalUsbSerialEx_OpenComm(7, 0x4000, 0x4000, 38400, &h), -4);
    EXPECT_LT(QxKobalUsbSerialEx_OpenComm(0, 0x4000, 0x4000, 38400, &h), 0);
    EXPECT_LT(QxKobalUsbSerialEx_OpenComm(257, 0x4000, 0x4000, 38400, &h), 0);
    // Port 201 exists and is free, which leaves the speed of 12345 as the one reason to refuse.
    EXPECT_LT(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 12345, &h), 0);
    EXPECT_LT(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, nullptr), 0);
    // Flush reports failure as 0, where the other calls here give a negative number.
    EXPECT_EQ(QxKobalUsbSerialEx_FlushComm(999, 0), 0);
    EXPECT_LT(QxKobalUsbSerialEx_WriteComm(999, reinterpret_cast<const uint8_t*>("x"), 1), 0);
    EXPECT_LT(QxKobalUsbSerialEx_CloseComm(999), 0);
}

TEST_F(UsbSerialPty, UnpluggedLoggerTakesItsPortAway) {
    a.device->faults().add("0x35:unplug");
    // Copied now, for comparison with new pty names once the host has ended.
    const std::string pty = a.host->ptyPath();
    int h = 0;
    ASSERT_EQ(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, &h), 0);
    auto frame = scmd::encode({0x35, 0, {0, 0, 0, 0}});
    QxKobalUsbSerialEx_WriteComm(h, frame.data(), int(frame.size()));
    // The unplugging happens on the host's side some time after the write, so the test polls, for
    // about a second at most.
    for (int i = 0; i < 500 && a.host->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(a.host->running());
    uint8_t buf[16];
    EXPECT_LT(QxKobalUsbSerialEx_ReadComm(h, buf, sizeof buf), 0);
    EXPECT_LT(QxKobalUsbSerialEx_WriteComm(h, frame.data(), int(frame.size())), 0);
    struct stat st {};
    EXPECT_NE(::lstat(a.host->portPath().c_str(), &st), 0) << "the port's link is gone";
    QxKobalUsbSerialEx_CloseComm(h);
    // The environment still lists port 201, yet with its link gone the port counts as absent.
    EXPECT_EQ(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, &h), -4);

    // The freed pty number goes to the next pseudo-terminal anyone opens, as
    // another program's would; the port stays absent and never reaches it.
    std::vector<int> others;
    bool reused = false;
    // The masters are kept open in the vector, so each round gets a different number. If none of
    // 32 matches the old one, the check below still runs and its message stays empty.
    for (int i = 0; i < 32 && !reused; ++i) {
        int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0) break;
        others.push_back(m);
        char name[128];
        reused = ::grantpt(m) == 0 && ::unlockpt(m) == 0 && ::ptsname_r(m, name, sizeof name) == 0 && pty == name;
    }
    EXPECT_EQ(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, &h), -4) << (reused ? "number reused" : "");
    for (int m : others) ::close(m);
}

TEST(PtyHostLink, TheLinkLeadsToThePtyAndGoesWithTheHost) {
    std::string link, folder;
    {
        LoggerConfig c;
        c.serial = 0x003C0009;
        auto device = std::make_shared<ScmdDevice>(std::make_shared<LoggerModel>(c));
        PtyHost host(device);
        link = host.portPath();
        folder = link.substr(0, link.rfind('/'));
        char target[256] = {};
        // readlink adds no terminator; the zeroed array and the byte held back supply it.
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(host.ptyPath(), target);
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(runtime);
        // rfind with position 0 matches at the start alone, so this is a "begins with" test.
        EXPECT_EQ(link.rfind(std::string(runtime) + "/qx-pty-", 0), 0u) << "in this process's runtime folder";
        host.stop();
        struct stat st {};
        EXPECT_NE(::lstat(link.c_str(), &st), 0) << "stopped: the link is gone";
    }
    struct stat st {};
    EXPECT_NE(::lstat(folder.c_str(), &st), 0) << "the host's own folder is gone";
}

TEST_F(UsbSerialPty, PortsServeThreadsAtTheSameTime) {
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    // The port is captured by value because the loop variable changes while the threads run; the
    // failure count is shared and therefore atomic.
    for (int port : {201, 5})
        workers.emplace_back([&, port] {
            for (int i = 0; i < 20; ++i) {
                int h = 0;
                if (QxKobalUsbSerialEx_OpenComm(port, 0x4000, 0x4000, 38400, &h) != 0) {
                    ++failures;
                    continue;
                }
                auto frame = scmd::encode({0x35, 0, {0, 0, 0, 0}});
                QxKobalUsbSerialEx_FlushComm(h, 0);
                QxKobalUsbSerialEx_WriteComm(h, frame.data(), int(frame.size()));
                auto reply = test::readScmdReply(h);
                auto p = scmd::parse(reply.data(), reply.size());
                // Each port has its own serial number, so a reply that strayed to the other thread
                // would be counted as a failure.
                uint32_t want = port == 201 ? 0x003C0001u : 0x00AA0002u;
                // The size is tested first because the serial number is read from bytes 4 to 7.
                if (p.kind != scmd::Parse::kFrame || p.frame.data.size() < 8 ||
                    qx::bytes::le32(p.frame.data.data() + 4) != want)
                    ++failures;
                QxKobalUsbSerialEx_CloseComm(h);
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures, 0);
}
