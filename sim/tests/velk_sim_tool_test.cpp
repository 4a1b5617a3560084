// velk-sim in its own process, reached through the real transports.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "outside/usbserial/QxKobalUsbSerialEx.h"
#include "outside/vendorusb/QxVelkUComEx.h"
#include "platform/bytes/bytes.h"
#include "sim/frame/scmd_frame.h"
#include "sim/testing/usb_rig.h"
#include "sim/tests/serial_reply.h"

using namespace qx::sim;

namespace {

// Runs the simulator as a child process. After a start, ports() gives "number=path" entries and
// devices() the socket paths. The start() here drops the child's result, so tests that need it
// call child_.start themselves.
class VelkSimProcess : public ::testing::Test {
protected:
    qx::sim::testing::VelkSimChild child_{VELK_SIM_PATH};
    void start(const std::vector<std::string>& args) { child_.start(args); }
    // Gives the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS, and not the
    // exit code itself.
    int stop() { return child_.stop(); }
    const std::string& ports() const { return child_.ports(); }
    const std::string& devices() const { return child_.devices(); }
};

// One request and its reply's data. Flushing first keeps bytes left from an earlier exchange out
// of the answer. Without a reply frame it records a failure and returns nothing, so callers check
// the size before reading fields.
std::vector<uint8_t> serialExchange(int handle, const scmd::Frame& request) {
    auto bytes = scmd::encode(request);
    QxKobalUsbSerialEx_FlushComm(handle, 0);
    QxKobalUsbSerialEx_WriteComm(handle, bytes.data(), int(bytes.size()));
    auto got = test::readScmdReply(handle);
    auto p = scmd::parse(got.data(), got.size());
    if (p.kind == scmd::Parse::kFrame) return p.frame.data;
    ADD_FAILURE() << "no reply frame: " << qx::bytes::hex(got);
    return {};
}

}  // namespace

TEST_F(VelkSimProcess, OneLoggerOnEachRoad) {
    start({"--serial", "0x001A0001", "--model", "13", "--usb", "vendor", "--name", "温度計", "--device-code", "0x0D01",
           "--serial", "0x003C0001", "--model", "30", "--usb", "serial", "--name", "湿度計", "--device-code",
           "0x1E01"});
    ASSERT_EQ(devices().find(','), std::string::npos) << devices();
    ASSERT_EQ(ports().rfind("201=/", 0), 0u) << ports();
    // Drops the four characters of "201=", leaving the path.
    std::string link = ports().substr(4);
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << "the port is a link to the pty";
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;

    // Vendor USB: serial number, device code and the CP932 name packet.
    ASSERT_EQ(QxVelkUComEx_GetConnectNum(), 1);
    ASSERT_EQ(QxVelkUComEx_OpenDevice(0), 0);
    uint8_t buf[64];
    int got = 0;
    // Serial number, device code and names, in that order. The names come last because their data
    // packet is fetched after the loop, and a further request would drop it.
    uint8_t cmds[] = {0x58, 0x35, 0x57};
    uint8_t resp[3][64];
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> p(64, 0);
        p[0] = cmds[i];
        // The sequence number comes back in byte 6 and the command in byte 0, which ties each
        // response to its request; 0x06 in byte 2 means accepted.
        p[6] = uint8_t(i);
        ASSERT_EQ(QxVelkUComEx_SndData(0, p.data(), 64), 64);
        std::memset(resp[i], 0, 64);
        ASSERT_EQ(QxVelkUComEx_RcvData(0, resp[i], 2, &got, 0), 0);
        EXPECT_EQ(got, 64);
        EXPECT_EQ(resp[i][0], cmds[i]);
        EXPECT_EQ(resp[i][2], 0x06);
        EXPECT_EQ(resp[i][6], i);
    }
    EXPECT_EQ(qx::bytes::le32(resp[0] + 12), 0x001A0001u);
    EXPECT_EQ(qx::bytes::le16(resp[1] + 12), 0x0D01);
    std::memset(buf, 0, sizeof buf);
    // The last argument picks what to receive: 0 above for the response, 2 here for the data
    // packet that follows it.
    ASSERT_EQ(QxVelkUComEx_RcvData(0, buf, 2, &got, 2), 0);
    // Three characters of two bytes each, then the zero after them. The zero is appended as a
    // string of its own because a literal's conversion would stop at it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 7), "\x89\xB7\x93\x78\x8C\x76" + std::string(1, '\0'));
    QxVelkUComEx_CloseDevice(0);

    // USB-serial: device code with the serial number, then the UTF-8 names.
    int h = 0;
    ASSERT_EQ(QxKobalUsbSerialEx_OpenComm(201, 0x4000, 0x4000, 38400, &h), 0);
    auto id = serialExchange(h, {0x35, 0, {0, 0, 0, 0}});
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(qx::bytes::le16(id.data()), 0x1E01);
    EXPECT_EQ(qx::bytes::le32(id.data() + 4), 0x003C0001u);
    auto names = serialExchange(h, {0x56, 0, {0, 0, 0, 0}});
    ASSERT_EQ(names.size(), 74u);
    // Building the string from a plain pointer stops at the first zero, so the padding of the name
    // field is left out.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(names.data())), "湿度計");
    QxKobalUsbSerialEx_CloseComm(h);

    // devices() returns a reference into the child object, so the path is copied before stop().
    std::string socket = devices();
    int status = stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st {};
    EXPECT_NE(::lstat(socket.c_str(), &st), 0) << "the socket is removed on exit";
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the port link is removed on exit";
}

TEST_F(VelkSimProcess, InconsistentSerialIsRefused) {
    // The upper half 0x001A is 26, twice 13, so this serial number belongs to model 13 and
    // contradicts the 30 given.
    start({"--serial", "0x001A0001", "--model", "30"});
    int status = stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_TRUE(ports().empty() && devices().empty());
}

namespace {

// The result has no trailing slash; a path without any slash comes back whole.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A file that can't be opened reads as an empty string, so the text searches that follow fail and
// print nothing.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Leaves the simulator stuck writing a reply nobody reads: settings blocks (256
// bytes each) are asked for until this side's input queue is full and stays so,
// the simulator waiting for room. Returns the descriptor, to be closed once the
// simulator has ended.
int jamWithUnreadReplies(const std::string& port) {
    // Non-blocking, so that this side doesn't hang in write once the simulator has stopped taking
    // requests.
    int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << port;
    if (fd < 0) return fd;
    // In raw mode the replies are queued byte by byte as they come and aren't echoed back to the
    // simulator as input.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    auto frame = scmd::encode({0x6D, 0, {}});
    using Clock = std::chrono::steady_clock;
    const auto limit = Clock::now() + std::chrono::seconds(20);
    // Holds the last moment the queue was seen to move. An empty queue counts as movement too, so
    // a simulator that hasn't answered yet isn't mistaken for a stuck one.
    auto changed = Clock::now();
    int pending = -1;
    bool stuck = false;
    while (!stuck && Clock::now() < limit) {
        // The result is dropped on purpose: once the queues are full these writes are expected to
        // fail.
        for (int i = 0; i < 8; ++i) (void)!::write(fd, frame.data(), frame.size());
        ::poll(nullptr, 0, 5);
        int now = 0;
        ::ioctl(fd, FIONREAD, &now);
        if (now != pending || now == 0) changed = Clock::now();
        pending = now;
        // Stuck means the same non-zero count for 300 ms, some 60 rounds of 5 ms.
        stuck = Clock::now() - changed >= std::chrono::milliseconds(300);
    }
    // EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_TRUE(stuck) << "the replies never backed up";
    return fd;
}

}  // namespace

// Each ending signal ends velk-sim within 2 s, idle or while it is stuck on a
// reader that does not read, and its sockets, links, lock and folder are gone.
TEST_F(VelkSimProcess, EndsWithinTwoSecondsOfEachSignalAndLeavesNothing) {
    struct Case {
        int sig;
        bool jammed;
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false},
                 {SIGTERM, true},  {SIGINT, true},  {SIGHUP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.jammed ? ", mid-transfer" : ", serving"));
        ASSERT_TRUE(child_.start({"--serial", "001A0001", "--serial", "003C0001"}));
        std::string socket = devices(), link = ports().substr(ports().find('=') + 1);
        std::string folder = folderOf(socket);
        ASSERT_EQ(folderOf(link), folder);
        struct stat st {};
        // Seeing the lock now gives meaning to the folder's absence later, which also proves the
        // lock is gone.
        ASSERT_EQ(::lstat((folder + "/velk-sim.lock").c_str(), &st), 0);
        int jam = c.jammed ? jamWithUnreadReplies(link) : -1;
        auto t0 = std::chrono::steady_clock::now();
        int status = child_.stopWith(c.sig, 2000);
        auto took = std::chrono::steady_clock::now() - t0;
        // Held open until the child has ended, since closing it sooner could free the stuck write.
        // It comes before the ASSERT, which would leave the loop body without closing it.
        if (jam >= 0) ::close(jam);
        ASSERT_NE(status, -1) << "still running 2 s after the signal";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_LT(took, std::chrono::seconds(2))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_NE(::lstat(socket.c_str(), &st), 0) << socket;
        EXPECT_NE(::lstat(link.c_str(), &st), 0) << link;
        EXPECT_NE(::lstat(folder.c_str(), &st), 0) << "the folder it made goes too";
    }
}

TEST_F(VelkSimProcess, ASecondSimulatorIsRefusedTheFolderOfTheFirst) {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char dir[] = "/tmp/qx-velk-folder-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    ASSERT_TRUE(child_.start({"--socket-dir", dir, "--serial", "001A0001"}));
    std::string socket = devices();
    ASSERT_EQ(socket, std::string(dir) + "/001A0001.sock");

    // The second simulator gets another serial number, so its socket name wouldn't clash; what it
    // is refused is the folder itself.
    qx::sim::testing::VelkSimChild second(VELK_SIM_PATH);
    std::string err = std::string(dir) + "/second.err";
    EXPECT_FALSE(second.start({"--socket-dir", dir, "--serial", "001A0002"}, err));
    int status = second.stopWith(SIGTERM, 2000);
    // A serving simulator ends with 0 on SIGTERM, so a non-zero code shows that this one gave up
    // by itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    std::string said = readFile(err);
    EXPECT_NE(said.find("in use by another velk-sim (pid " + std::to_string(child_.pid()) + ")"), std::string::npos)
        << said;
    struct stat st {};
    EXPECT_EQ(::lstat(socket.c_str(), &st), 0) << "the first one's socket stays";

    // The first one still serves its logger.
    ::setenv("QXVELK_SIM_DEVICES", socket.c_str(), 1);
    EXPECT_EQ(QxVelkUComEx_GetConnectNum(), 1);
    status = stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::unlink(err.c_str());

    // Once the first has gone, the folder is free again.
    ASSERT_TRUE(child_.start({"--socket-dir", dir, "--serial", "001A0001"}));
    status = stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // rmdir succeeds on an empty folder alone, so this proves that socket and lock are gone while
    // a folder handed in, unlike one velk-sim made, is kept.
    EXPECT_EQ(::rmdir(dir), 0) << "a folder given is left empty";
}

TEST_F(VelkSimProcess, CommandLineMistakesAreNamed) {
    struct Case {
        // The first case ends in an option without a value. It has to be reported as unknown and
        // not as lacking its value, which the "needs a value" check below guards.
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--serial", "001A0001", "--bogus"}, "unknown option --bogus"},
        {{"--bogus", "1"}, "unknown option --bogus"},
        {{"--serial", "001A000G"}, "bad serial number"},
    };
    char dir[] = "/tmp/qx-velk-args-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    std::string err = std::string(dir) + "/err";
    for (const auto& c : cases) {
        qx::sim::testing::VelkSimChild sim(VELK_SIM_PATH);
        EXPECT_FALSE(sim.start(c.args, err));
        int status = sim.stopWith(SIGTERM, 2000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
        std::string said = readFile(err);
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("needs a value"), std::string::npos) << said;
    }
    ::unlink(err.c_str());
    ::rmdir(dir);
}
