// velk-sim in its own process, reached through the real transports.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>

#include "outside/usbserial/QxKobalUsbSerialEx.h"
#include "outside/vendorusb/QxVelkUComEx.h"
#include "platform/bytes/bytes.h"
#include "sim/frame/scmd_frame.h"
#include "sim/testing/usb_rig.h"
#include "sim/tests/serial_reply.h"

using namespace qx::sim;

namespace {

class VelkSimProcess : public ::testing::Test {
protected:
    qx::sim::testing::VelkSimChild child_{VELK_SIM_PATH};
    void start(const std::vector<std::string>& args) { child_.start(args); }
    int stop() { return child_.stop(); }
    const std::string& ports() const { return child_.ports(); }
    const std::string& devices() const { return child_.devices(); }
};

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
    ASSERT_EQ(ports().rfind("201=/dev/pts/", 0), 0u) << ports();

    // Vendor USB: serial number, device code and the CP932 name packet.
    ASSERT_EQ(QxVelkUComEx_GetConnectNum(), 1);
    ASSERT_EQ(QxVelkUComEx_OpenDevice(0), 0);
    uint8_t buf[64];
    int got = 0;
    uint8_t cmds[] = {0x58, 0x35, 0x57};
    uint8_t resp[3][64];
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> p(64, 0);
        p[0] = cmds[i];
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
    ASSERT_EQ(QxVelkUComEx_RcvData(0, buf, 2, &got, 2), 0);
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
    EXPECT_EQ(std::string(reinterpret_cast<char*>(names.data())), "湿度計");
    QxKobalUsbSerialEx_CloseComm(h);

    std::string socket = devices();
    int status = stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st {};
    EXPECT_NE(::stat(socket.c_str(), &st), 0) << "the socket is removed on exit";
}

TEST_F(VelkSimProcess, InconsistentSerialIsRefused) {
    start({"--serial", "0x001A0001", "--model", "30"});
    int status = stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_TRUE(ports().empty() && devices().empty());
}
