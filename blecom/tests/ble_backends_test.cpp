// The library's exchanges that depend on the back end, run on each: the
// in-process back end, and the BlueZ back end against the fake org.bluez on a
// private bus (real time there: the bus is real).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "blecom/QxVelkBleCom.h"
#include "blecom/src/download.h"
#include "blecom/src/invoke.h"
#include "blecom/src/registry.h"
#include "platform/ble/bluez.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "sim/ble/ble_logger.h"
#include "sim/bluez/bluez_rig.h"
#include "sim/model/device_state.h"

using namespace corvane::com;
using namespace std::chrono_literals;
using qx::sim::BleFault;
using qx::sim::BleLogger;

namespace {

// The model code sits above the low 17 bits, so `low` must stay below 0x20000. For code 29 and low
// 0x0101 the parts 0x10000000, 0x3A0000 and 0x0101 give 0x103A0101.
constexpr uint32_t serialOf(uint32_t code, uint32_t low) { return 0x10000000u | (code << 17) | low; }
constexpr uint32_t kOmvik = serialOf(29, 0x0101);   // passcode 0x123456
constexpr uint32_t kLiskar = serialOf(86, 0x0202);  // no passcode
constexpr uint32_t kPasscode = 0x123456;
constexpr uint64_t kOmvikAddress = 0xC0FFEE000001ull;
// Fits the 16-bit count of the download export; at 4 bytes a reading this is 64000 bytes of data.
constexpr size_t kReadings = 16000;

// A link loss reaches the system back end as a signal: waits (bounded) until
// the library sees the logger closed.
bool seenClosed(uint32_t serial) {
    // Measured on the real steady clock, because the in-process rig replaces the library's clock
    // with a fake one.
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (QxVelkBleCom_IsOpen(serial) != 0)
        if (std::chrono::steady_clock::now() > end) return false;
        else std::this_thread::sleep_for(2ms);
    return true;
}

// The firmware revisions the simulated loggers report ("1.05", "2.10", "3.20").
constexpr std::array<uint16_t, 3> kRevisions{105, 210, 320};

// The device-code exchange (0x35), through its export.
int romRevision(uint32_t serial, std::array<uint16_t, 3>* out = nullptr, uint32_t seconds = 60) {
    // Starts as zeros and is copied out whatever the result, so a caller that ignores the result
    // still compares against defined values.
    std::array<uint16_t, 3> r{};
    const int result = QxVelkBleCom_GetRomRevision_Omvik(serial, &r[0], &r[1], &r[2], seconds);
    if (out) *out = r;
    return result;
}

// The first `count` readings, through the download's C++ entry (0x40, then 0x41 blocks).
int download(uint32_t serial, uint16_t count, RecordedData& out, uint32_t seconds = 60) {
    // If the download throws, the assignment does not happen and `out` keeps its former content;
    // the failure shows in the returned code.
    return invokeApi([&] { out = downloadRecordedData(serial, count, count, seconds); });
}

struct Names {
    std::string dev, group, chan1, chan2;
    // Compares the four texts member by member, so one EXPECT_EQ covers a whole read.
    bool operator==(const Names&) const = default;
};

int readNames(uint32_t serial, Names& out) {
    // Room for 26 or 16 bytes and a terminating NUL. The zero fill makes the texts empty if the
    // call fails without writing.
    char dev[27] = {}, group[17] = {}, chan1[17] = {}, chan2[17] = {};
    const int r = QxVelkBleCom_GetName(serial, dev, group, chan1, chan2, 10);
    out = {dev, group, chan1, chan2};
    return r;
}

// At least one export of each group of logger commands, each checked by its
// result and by what the logger holds or answers afterwards. Nothing here
// depends on the clock, so both roads send the same bytes.
void oneExportOfEachGroup(BleLogger& logger, uint32_t serial) {
    // The simulated logger's own state, read and set past the library, so a value is checked
    // independently of the road that carried it.
    qx::sim::DeviceState& state = logger.device().model().device();

    {
        SCOPED_TRACE("recording, measurement and device state");
        std::array<uint16_t, 3> revisions{};
        EXPECT_EQ(romRevision(serial, &revisions), 0);
        EXPECT_EQ(revisions, kRevisions);
        // The two channels differ in both bytes, so exchanged channels or exchanged bytes would
        // fail the checks below.
        state.setCurrent({0x0234, 0xFF10, 3});
        uint16_t ch1 = 0, ch2 = 0;
        uint8_t currentState = 0;
        EXPECT_EQ(QxVelkBleCom_GetCurrent_Omvik(serial, &ch1, &ch2, &currentState, 10), 0);
        EXPECT_EQ(ch1, 0x0234);
        EXPECT_EQ(ch2, 0xFF10);
        EXPECT_EQ(currentState, 3);
        EXPECT_EQ(QxVelkBleCom_SetUnit(serial, 1, 10), 0);
        EXPECT_EQ(state.unit(), 1);
        // Filled with 0xEE so that a part the export leaves unwritten differs from the logger's
        // log.
        std::vector<uint8_t> log(2040, 0xEE);
        EXPECT_EQ(QxVelkBleCom_GetLog(serial, log.data(), 10), 0);
        EXPECT_EQ(log, state.serialLog());
        {
            constexpr uint16_t kCount = 50;
            std::vector<uint16_t> c1(kCount), c2(kCount);
            std::vector<uint8_t> table(128, 0);
            // On success this export returns the number of readings, not 0.
            EXPECT_EQ(QxVelkBleCom_GetRecData_Omvik(serial, c1.data(), c2.data(), table.data(), kCount, 30), kCount);
            // The header carries the data size in bytes, low byte first, at offset 22: 50 readings
            // of 4 bytes are 200.
            EXPECT_EQ(qx::bytes::le32(&table[22]), kCount * 4u);
            // A count below what the logger holds reads its newest readings.
            const auto readings = state.readings();
            // With 16000 readings held and 50 asked for, the first one returned is number 15950.
            const size_t first = readings.size() - kCount;
            for (size_t i = 0; i < kCount; ++i) {
                EXPECT_EQ(c1[i], readings[first + i].first) << i;
                EXPECT_EQ(c2[i], readings[first + i].second) << i;
            }
        }
    }
    {
        SCOPED_TRACE("alarm limits and max/min");
        // The six limits differ from each other, so a pair exchanged on writing or reading shows
        // up in the comparison below.
        EXPECT_EQ(QxVelkBleCom_SetLimit_Omvik(serial, 200, 100, 3600, 400, 300, 7200, 0x15, 1, 1, 1, 0, 1, 10), 0);
        std::array<uint16_t, 6> limits{};
        std::array<uint8_t, 6> flags{};
        EXPECT_EQ(QxVelkBleCom_GetLimit_Omvik(serial, &limits[0], &limits[1], &limits[2], &limits[3], &limits[4],
                                              &limits[5], &flags[0], &flags[1], &flags[2], &flags[3], &flags[4],
                                              &flags[5], 10),
                  0);
        EXPECT_EQ(limits, (std::array<uint16_t, 6>{200, 100, 3600, 400, 300, 7200}));
        EXPECT_EQ(flags, (std::array<uint8_t, 6>{0x15, 1, 1, 1, 0, 1}));
        EXPECT_EQ(QxVelkBleCom_SetMaxMinClearTimer(serial, 2, 1, 23, 59, 7, 10), 0);
        // -1 is none of the expected answers, so a field the export does not fill fails the
        // comparison.
        int enable = -1, hour = -1, minute = -1, second = -1;
        EXPECT_EQ(QxVelkBleCom_GetMaxMinClearTimer(serial, 2, &enable, &hour, &minute, &second, 10), 0);
        EXPECT_EQ((std::array<int, 4>{enable, hour, minute, second}), (std::array<int, 4>{1, 23, 59, 7}));
    }
    {
        SCOPED_TRACE("identity, clock and SNTP");
        const Names names{"Cold room 3", "Ward B", "Air", "Probe"};
        EXPECT_EQ(QxVelkBleCom_SetName(serial, names.dev.c_str(), names.group.c_str(), names.chan1.c_str(),
                                       names.chan2.c_str(), 10),
                  0);
        Names read;
        EXPECT_EQ(readNames(serial, read), 0);
        EXPECT_EQ(read, names);
        // The three values differ, so the read below would show any two of them exchanged.
        EXPECT_EQ(QxVelkBleCom_SetTimeInfo(serial, 540, 1, 60, 10), 0);
        int timeDiff = 0, dayLight = 0, dayLightVal = 0;
        EXPECT_EQ(QxVelkBleCom_GetTimeInfo(serial, &timeDiff, &dayLight, &dayLightVal, 10), 0);
        EXPECT_EQ((std::array<int, 3>{timeDiff, dayLight, dayLightVal}), (std::array<int, 3>{540, 1, 60}));
        EXPECT_EQ(QxVelkBleCom_SetSntpInfo(serial, 1, "ntp.example.org", 10), 0);
        char sntp[63] = {};
        int sntpOn = 0;
        EXPECT_EQ(QxVelkBleCom_GetSntpInfo(serial, &sntpOn, sntp, 10), 0);
        EXPECT_EQ(sntpOn, 1);
        EXPECT_STREQ(sntp, "ntp.example.org");
    }
    {
        SCOPED_TRACE("upload and network");
        EXPECT_EQ(QxVelkBleCom_SetWirelessLan(serial, 1, 1, "ward-b", 6, 2, "", "wpa-secret", 0, "192.168.10.20",
                                              "255.255.255.0", "192.168.10.1", "8.8.8.8", "1.1.1.1", 1, 10),
                  0);
        char ssid[33] = {}, ip[5][16] = {};
        int on = 0, channel = 0, security = 0, passwordLength = 0, dhcp = -1, proxy = 0;
        EXPECT_EQ(QxVelkBleCom_GetWirelessLan(serial, 1, &on, ssid, &channel, &security, &passwordLength, &dhcp, ip[0],
                                              ip[1], ip[2], ip[3], ip[4], &proxy, 10),
                  0);
        // The password is not read back, only its length: "wpa-secret" has 10 characters.
        EXPECT_EQ((std::array<int, 6>{on, channel, security, passwordLength, dhcp, proxy}),
                  (std::array<int, 6>{1, 6, 2, 10, 0, 1}));
        EXPECT_STREQ(ssid, "ward-b");
        EXPECT_STREQ(ip[0], "192.168.10.20");
        EXPECT_STREQ(ip[1], "255.255.255.0");
        EXPECT_STREQ(ip[2], "192.168.10.1");
        EXPECT_STREQ(ip[3], "8.8.8.8");
        EXPECT_STREQ(ip[4], "1.1.1.1");
        EXPECT_EQ(QxVelkBleCom_SetProxy(serial, 1, "proxy.example", 8080, 10), 0);
        char proxyAddress[127] = {};
        uint16_t port = 0;
        EXPECT_EQ(QxVelkBleCom_GetProxy(serial, 1, proxyAddress, &port, 10), 0);
        EXPECT_STREQ(proxyAddress, "proxy.example");
        EXPECT_EQ(port, 8080);
    }
    {
        SCOPED_TRACE("certificates and access-point scan");
        // `installed` starts at a value other than 0, so the 0 expected next must come from the
        // export.
        uint8_t table[65] = {}, installed = 7;
        EXPECT_EQ(QxVelkBleCom_GetCertTable(serial, table, &installed, 10), 0);
        EXPECT_EQ(installed, 0);
        const std::vector<uint8_t> cert(1500, 0x30);  // two chunks: 1024 bytes, then the rest
        EXPECT_EQ(QxVelkBleCom_SetCertificate(serial, cert.data(), int(cert.size()), 10), 0);
        EXPECT_EQ(QxVelkBleCom_GetCertTable(serial, table, &installed, 10), 0);
        EXPECT_EQ(installed, 1);
        // Fatal on failure, because the next line dereferences the certificate.
        ASSERT_TRUE(logger.device().model().network().certificate(7));
        EXPECT_EQ(logger.device().model().network().certificate(7)->data, cert);
        EXPECT_EQ(QxVelkBleCom_DeleteCertTable(serial, 10), 0);
        EXPECT_EQ(QxVelkBleCom_GetCertTable(serial, table, &installed, 10), 0);
        EXPECT_EQ(installed, 0);
        EXPECT_EQ(QxVelkBleCom_StartApScan(serial, 10), 0);
        // One byte more than the size given to the export, so the zero fill leaves a terminating
        // NUL even behind a full buffer.
        std::vector<char> list(2049, 0);
        EXPECT_EQ(QxVelkBleCom_GetAPInfo(serial, list.data(), 2048, 10), 0);
        const std::string prepared = logger.device().model().network().preparedList();
        // The export gives the list without its closing count line. If the marker were absent,
        // find would return npos and the whole prepared list would be compared.
        EXPECT_EQ(std::string(list.data()), prepared.substr(0, prepared.find("No.Of AP Found:")));
        // Keeps the comparison above from passing on two empty texts.
        EXPECT_FALSE(std::string(list.data()).empty());
    }
}

struct Report {
    uint32_t serial;
    std::u16string local;
    int rssi;
    Bytes payload;
};
// Guards the reports: the library calls collect on its dispatcher thread while the tests read the
// map on theirs.
std::mutex g_reportMutex;
std::map<uint32_t, Report> g_reports;

// Copies the name and payload into values of its own, so nothing here depends on the pointers
// after the call. A later report of a serial replaces the earlier one, and returning 0 lets the
// search go on.
int collect(uint32_t serial, const char16_t*, const char16_t* local, int rssi, const uint8_t* payload, int length) {
    std::lock_guard lock(g_reportMutex);
    g_reports[serial] = {serial, local, rssi, Bytes(payload, payload + length)};
    return 0;
}

enum class Road { InProcess, Bluez };
// Supplies the last part of each test name; gtest accepts letters, digits and underscores there.
std::string roadName(const ::testing::TestParamInfo<Road>& i) {
    return i.param == Road::InProcess ? "InProcess" : "Bluez";
}

// Two loggers on one road, with the library pointed at it.
class RoadRig {
public:
    explicit RoadRig(Road road, qx::ble::BluezOptions options = quickOptions()) : road_(road) {
        if (road == Road::InProcess) {
            // The fake clock is installed before the in-process back end is created, so the back
            // end does not see the real one first.
            time_.emplace();
            inProcess_ = std::make_unique<qx::ble::InProcessBackend>();
            qx::ble::setBackend(inProcess_.get());
        } else {
            bluez_ = std::make_unique<qx::sim::BluezRig>();
            // At one advertisement in 50 ms, a search of one second has about twenty chances to
            // hear a logger.
            bluez_->fake().setAdvertiseIntervalMs(50);
            system_ = std::make_unique<qx::ble::BluezBackend>(options);
            qx::ble::setBackend(system_.get());
        }
        add(kOmvik, kOmvikAddress, kPasscode, "Omvik-1", -47);
        // No name and no passcode: the opposite of the first logger in both respects.
        add(kLiskar, 0xC0FFEE000002ull, 0, "", -70);
        // The reports are global and outlast a rig, so what an earlier test collected is removed
        // here.
        std::lock_guard lock(g_reportMutex);
        g_reports.clear();
    }
    ~RoadRig() {
        // Order matters: the library lets go of its links while its back end still exists, then
        // the back end is unhooked, and only then destroyed. The BlueZ back end goes before the
        // rig that holds its bus.
        QxVelkBleCom_Finalize();
        qx::ble::setBackend(nullptr);
        system_.reset();
        bluez_.reset();
        inProcess_.reset();
    }

    static qx::ble::BluezOptions quickOptions() {
        qx::ble::BluezOptions o;
        // Keeps a failing connect or lookup to a few seconds of real time on the BlueZ road.
        o.connectTimeout = 2000ms;
        o.findTimeout = 3000ms;
        return o;
    }

    // at() throws for a serial that was not added, which ends the test with an exception.
    BleLogger& logger(uint32_t serial) { return *loggers_.at(serial); }
    // For the BlueZ road only; the in-process road has no fake to refer to.
    qx::sim::FakeBluez& fake() { return bluez_->fake(); }
    Road road() const { return road_; }

    std::vector<uint8_t> commandsSent(uint32_t serial) {
        std::vector<uint8_t> cmds;
        // Byte 1 of a request frame is its command.
        for (auto& f : logger(serial).requests()) cmds.push_back(f[1]);
        return cmds;
    }

    // One more logger on the road, advertising as the radio config says.
    void add(uint32_t serial, const qx::sim::BleLoggerConfig& radio) {
        qx::sim::LoggerConfig config;
        config.serial = serial;
        config.deviceCode = 0x0A0B;
        // The model holds the state and readings; the command device answers from it, and
        // BleLogger puts both on the radio.
        auto model = std::make_shared<qx::sim::LoggerModel>(config);
        model->device().setReadings(qx::sim::makeReadings(kReadings, qx::sim::ReadingPattern::Noise));
        auto logger = std::make_shared<BleLogger>(std::make_shared<qx::sim::ScmdDevice>(model), radio);
        if (inProcess_)
            inProcess_->addPeripheral(logger);
        else
            bluez_->fake().addPeripheral(logger);
        // Kept by serial so that tests can set faults and read the requests after the back end has
        // been given the logger.
        loggers_[serial] = logger;
    }

private:
    void add(uint32_t serial, uint64_t address, uint32_t passcode, const char* name, int16_t rssi) {
        qx::sim::BleLoggerConfig radio;
        radio.address = address;
        radio.passcode = passcode;
        radio.localName = name;
        radio.rssi = rssi;
        // Goes to the public overload, so both ways of adding a logger give it the same readings
        // and device code.
        add(serial, radio);
    }

    Road road_;
    // Declared before the back ends and loggers and so destroyed after them: the fake clock stays
    // in place while they go.
    std::optional<qx::time::ScopedFakeTime> time_;
    std::unique_ptr<qx::ble::InProcessBackend> inProcess_;
    std::unique_ptr<qx::sim::BluezRig> bluez_;
    std::unique_ptr<qx::ble::BluezBackend> system_;
    std::map<uint32_t, std::shared_ptr<BleLogger>> loggers_;
};

class OnEachBackEnd : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override { rig = std::make_unique<RoadRig>(GetParam()); }
    void TearDown() override { rig.reset(); }

    // Open works on loggers a search has found, hence the search first. A fatal assertion in this
    // helper ends the helper; the test body is not left by it.
    void searchAndOpen() {
        ASSERT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
        ASSERT_EQ(QxVelkBleCom_Open(kOmvik, kPasscode), 0);
    }
    BleLogger& logger(uint32_t serial) { return rig->logger(serial); }

    std::unique_ptr<RoadRig> rig;
};

TEST_P(OnEachBackEnd, SearchReportsPayloadNameAndRssi) {
    EXPECT_EQ(QxVelkBleCom_IsBluetoothEnable(), 1);
    ASSERT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
    // Held to the end of the test, since `o` refers into the map.
    std::lock_guard lock(g_reportMutex);
    ASSERT_EQ(g_reports.count(kOmvik), 1u);
    ASSERT_EQ(g_reports.count(kLiskar), 1u);
    const Report& o = g_reports.at(kOmvik);
    EXPECT_EQ(o.payload, logger(kOmvik).payload());
    // Two bytes of company identifier and 18 of section data, the serial being the first four of
    // those.
    EXPECT_EQ(o.payload.size(), 20u);
    EXPECT_EQ(o.local, u"Omvik-1");
    EXPECT_EQ(o.rssi, -47);
    EXPECT_EQ(g_reports.at(kLiskar).rssi, -70);
    // A logger without a name is reported with an empty text.
    EXPECT_EQ(g_reports.at(kLiskar).local, u"");
}

TEST_P(OnEachBackEnd, OpenWithTheRightAndAWrongPasscode) {
    ASSERT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
    // -212 is AUTH_ERR. The link must not stay open after it, and the same logger must then accept
    // the right passcode.
    EXPECT_EQ(QxVelkBleCom_Open(kOmvik, 0x654321), -212);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 0);
    EXPECT_EQ(QxVelkBleCom_Open(kOmvik, kPasscode), 0);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 1);
    const auto sent = logger(kOmvik).requests().back();
    // Start 01, command 76, sub 00, length 4 low byte first, then passcode 0x123456 as 56 34 12
    // 00. The two check bytes behind these nine are left out of the comparison.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 9), qx::bytes::fromHex("01 76 00 04 00 56 34 12 00"));
    EXPECT_EQ(QxVelkBleCom_Close(kOmvik), 0);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 0);
}

TEST_P(OnEachBackEnd, RepliesCutIntoNotificationsOfOneToTwentyBytesReassemble) {
    searchAndOpen();
    const Names names{"Split replies", "Group", "Channel 1", "Channel 2"};
    // Set directly in the simulated logger, so the names do not depend on a write through the
    // library.
    logger(kOmvik).device().model().setNames({names.dev, names.group, names.chan1, names.chan2});
    RecordedData whole;
    // Read before replies are cut up; it is the reference for the twenty downloads below.
    ASSERT_EQ(download(kOmvik, 40, whole), 0);
    ASSERT_EQ(whole.ch1.size(), 40u);
    for (size_t n = 1; n <= 20; ++n) {
        // Asks for pieces of n bytes. With n at 1 even the start and command bytes come in
        // separate notifications, so the receiver must hold a lone start byte.
        logger(kOmvik).setNotifySplit(std::vector<size_t>(32, n));
        Names read;
        EXPECT_EQ(readNames(kOmvik, read), 0) << n;
        EXPECT_EQ(read, names) << n;
        std::array<uint16_t, 3> revisions{};
        EXPECT_EQ(romRevision(kOmvik, &revisions), 0) << n;
        EXPECT_EQ(revisions, kRevisions) << n;
        RecordedData cut;
        EXPECT_EQ(download(kOmvik, 40, cut), 0) << n;
        EXPECT_EQ(cut.header, whole.header) << n;
        EXPECT_EQ(cut.ch1, whole.ch1) << n;
        EXPECT_EQ(cut.ch2, whole.ch2) << n;
    }
}

TEST_P(OnEachBackEnd, LinkLossReconnectsAndReauthenticates) {
    searchAndOpen();
    logger(kOmvik).dropLink();
    // Without this wait the next command could still find the link marked open and go out on the
    // lost connection.
    ASSERT_TRUE(seenClosed(kOmvik));
    std::array<uint16_t, 3> revisions{};
    EXPECT_EQ(romRevision(kOmvik, &revisions), 0);
    EXPECT_EQ(revisions, kRevisions);
    EXPECT_EQ(logger(kOmvik).connections(), 2);
    // The first 0x76 belongs to Open and the second to the reconnect, which sends the passcode by
    // itself before the 0x35 goes out.
    EXPECT_EQ(rig->commandsSent(kOmvik), (Bytes{0x76, 0x76, 0x35}));
    // Request 1 is the one of the reconnect; its data start at byte 5, behind the head.
    EXPECT_EQ(qx::bytes::le32(&logger(kOmvik).requests()[1][5]), kPasscode);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 1);
}

TEST_P(OnEachBackEnd, CancelEndsAMultiFrameCommand) {
    searchAndOpen();
    // The operation log comes in two frames (0x6B sub 0, then sub 1).
    logger(kOmvik).setRequestHook([](uint8_t cmd, uint8_t sub) {
        // The cancel arrives while the first of the two frames is being handled, before the second
        // has been asked for.
        if (cmd == 0x6B && sub == 0) QxVelkBleCom_Cancel(kOmvik);
    });
    const size_t before = logger(kOmvik).requests().size();
    std::vector<uint8_t> log(2040, 0xEE);
    EXPECT_EQ(QxVelkBleCom_GetLog(kOmvik, log.data(), 60), -203);
    // One request more than before: the second frame was not requested. -203 is CANCEL.
    EXPECT_EQ(logger(kOmvik).requests().size(), before + 1);
    EXPECT_EQ(log, std::vector<uint8_t>(2040, 0xEE)) << "nothing written";
    // With the hook still set, the second read would cancel itself as well.
    logger(kOmvik).setRequestHook({});
    EXPECT_EQ(QxVelkBleCom_GetLog(kOmvik, log.data(), 60), 0);
    EXPECT_EQ(log, logger(kOmvik).device().model().device().serialLog());
    // One request of the cancelled read and two of the complete one.
    EXPECT_EQ(logger(kOmvik).requests().size(), before + 3);
}

TEST_P(OnEachBackEnd, DownloadsSixteenThousandReadings) {
    searchAndOpen();
    // The fill value makes readings that were not written stand out in the comparison.
    std::vector<uint16_t> ch1(kReadings, 0xEEEE), ch2(kReadings, 0xEEEE);
    std::vector<uint8_t> table(128, 0);
    ASSERT_EQ(QxVelkBleCom_GetRecData_Omvik(kOmvik, ch1.data(), ch2.data(), table.data(), uint16_t(kReadings), 120),
              int(kReadings));
    EXPECT_EQ(qx::bytes::le32(&table[22]), kReadings * 4);
    const auto readings = logger(kOmvik).device().model().device().readings();
    ASSERT_EQ(readings.size(), kReadings);
    for (size_t i = 0; i < kReadings; ++i) {
        // Fatal, so a shifted download stops at its first wrong reading instead of printing
        // thousands.
        ASSERT_EQ(ch1[i], readings[i].first) << i;
        ASSERT_EQ(ch2[i], readings[i].second) << i;
    }
    uint16_t total = 0, received = 0;
    // -222 is IDLE_STATUS: the progress export has nothing to report once the download has ended.
    EXPECT_EQ(QxVelkBleCom_GetRcvStatus(kOmvik, &total, &received), -222) << "no download runs any more";
}

TEST_P(OnEachBackEnd, OneExportOfEachGroup) {
    searchAndOpen();
    oneExportOfEachGroup(logger(kOmvik), kOmvik);
}

// The build's company identifier decides which devices are loggers. A device
// that also carries another company's section: the system road keeps the
// sections by company (sorted, their order lost) and still finds the logger; a
// road that sees the packet takes only its first section, as the radio sends it.
TEST_P(OnEachBackEnd, OnlyTheConfiguredCompanyIdentifierIsALogger) {
    constexpr uint16_t kCompany = uint16_t(QX_BLE_COMPANY_ID);
    // Other companies' identifiers on both sides of the maker's, as far as there are any.
    std::vector<qx::ble::ManufacturerSection> others;
    // The bounds tests keep the neighbouring identifiers from wrapping around at 0 and 0xFFFF.
    if (kCompany > 0) others.push_back({uint16_t(kCompany - 1), Bytes{0x02, 0x15, 0xAA, 0xBB}});
    if (kCompany < 0xFFFF) others.push_back({uint16_t(kCompany + 1), Bytes{0x01}});
    // Codes 30 and 31 are among the models a search accepts, so the model filter is not what keeps
    // either of them out.
    const uint32_t behind = serialOf(30, 0x0303), stranger = serialOf(31, 0x0404);
    qx::sim::BleLoggerConfig withOthers;
    withOthers.address = 0xC0FFEE000003ull;
    // Puts the other companies' sections ahead of the maker's in the packet.
    withOthers.sectionsBefore = others;
    rig->add(behind, withOthers);
    qx::sim::BleLoggerConfig otherCompany;
    otherCompany.address = 0xC0FFEE000004ull;
    // XOR with a constant other than 0 gives an identifier that differs from the maker's whatever
    // the build sets.
    otherCompany.companyId = uint16_t(kCompany ^ 0x5A5A);
    rig->add(stranger, otherCompany);

    ASSERT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
    std::lock_guard lock(g_reportMutex);
    EXPECT_EQ(g_reports.count(kOmvik), 1u);
    EXPECT_EQ(g_reports.count(stranger), 0u) << "another company's device with the same payload";
    if (GetParam() == Road::Bluez) {
        ASSERT_EQ(g_reports.count(behind), 1u);
        // Fatal count check above: at() would throw if the logger had not been reported.
        const Bytes& p = g_reports.at(behind).payload;
        ASSERT_EQ(p.size(), 20u);
        // The payload must begin with the maker's identifier and the serial although other
        // sections came first in the packet.
        EXPECT_EQ(qx::bytes::le16(&p[0]), kCompany);
        EXPECT_EQ(qx::bytes::le32(&p[2]), behind);
        EXPECT_EQ(p, logger(behind).payload());
    } else {
        EXPECT_EQ(g_reports.count(behind), 0u) << "its first section is another company's";
    }
}

// Runs each test of the fixture once per road, so a test must hold under the fake clock and in
// real time.
INSTANTIATE_TEST_SUITE_P(Roads, OnEachBackEnd, ::testing::Values(Road::InProcess, Road::Bluez), roadName);

// The same exchanges put the same bytes on both roads.
TEST(BothBackEnds, RequestFramesAreByteEqual) {
    std::vector<std::vector<std::vector<uint8_t>>> frames;
    std::vector<std::vector<size_t>> writes;
    for (Road road : {Road::InProcess, Road::Bluez}) {
        // Built inside the loop, so the first road is taken down completely before the second one
        // becomes the library's back end.
        RoadRig rig(road);
        ASSERT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
        ASSERT_EQ(QxVelkBleCom_Open(kOmvik, kPasscode), 0);
        oneExportOfEachGroup(rig.logger(kOmvik), kOmvik);
        RecordedData data;
        // 300 readings take the download over more data than the 50 read above.
        ASSERT_EQ(download(kOmvik, 300, data), 0);
        EXPECT_EQ(data.ch1.size(), 300u);
        // Takes the reconnect into the comparison: its passcode frame and the repeated command
        // must match as well.
        rig.logger(kOmvik).dropLink();
        ASSERT_TRUE(seenClosed(kOmvik));
        ASSERT_EQ(romRevision(kOmvik), 0);
        ASSERT_EQ(QxVelkBleCom_Close(kOmvik), 0);
        frames.push_back(rig.logger(kOmvik).requests());
        // The sizes of the single writes, so a frame cut differently on one road is noticed even
        // when its bytes agree.
        writes.push_back(rig.logger(kOmvik).writeSizes());
    }
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_EQ(writes[0], writes[1]);
    // Two empty lists would also be equal; this makes sure that real traffic was compared.
    EXPECT_GE(frames[0].size(), 40u);
}

// What only the system road has: its radio states, bluetoothd going away, a
// device removed, a Connect that never ends, and its threads.
class OnBluez : public ::testing::Test {
protected:
    void SetUp() override { rig = std::make_unique<RoadRig>(Road::Bluez); }
    void TearDown() override { rig.reset(); }
    std::unique_ptr<RoadRig> rig;
};

TEST_F(OnBluez, RadioTable) {
    struct Row {
        const char* what;
        // The three switches set on the fake, followed by the expected answers of
        // IsBluetoothEnable and Search.
        bool service, adapter, powered;
        int enabled, search;
    };
    // Each row changes one thing from "on", so waiting for its value is waiting for the change.
    const Row on{"powered on", true, true, true, 1, 0};
    // The failing states stand between rows of "on", which also shows that the library recovers
    // from each of them. -200 is DISABLED.
    const Row rows[] = {on, {"no org.bluez", false, true, true, 0, -200}, on,
                        {"no adapter", true, false, true, 0, -200},  on,
                        {"powered off", true, true, false, 0, -200}, on};
    for (const Row& r : rows) {
        rig->fake().setServiceGone(!r.service);
        rig->fake().setAdapterPresent(r.adapter);
        rig->fake().setPowered(r.powered);
        // The back end learns of the change from the bus: bounded wait for it.
        const auto end = std::chrono::steady_clock::now() + 3s;
        // Running out of time is no failure by itself; the check below reports it with the name of
        // the row.
        while (QxVelkBleCom_IsBluetoothEnable() != r.enabled && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(QxVelkBleCom_IsBluetoothEnable(), r.enabled) << r.what;
        EXPECT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), r.search) << r.what;
    }
}

// The system side goes away while a reply is outstanding (its first piece is
// lost, so the command waits): that command ends with a code, the next one
// reconnects and succeeds.
TEST_F(OnBluez, RestartOrRemovalMidCommandEndsItAndTheNextReconnects) {
    ASSERT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
    ASSERT_EQ(QxVelkBleCom_Open(kOmvik, kPasscode), 0);
    for (const bool restart : {true, false}) {
        SCOPED_TRACE(restart ? "restart" : "device removed");
        std::thread fault;
        // Set anew in both rounds, so that each round has a reply that does not arrive complete.
        rig->logger(kOmvik).addFault({BleFault::DropPiece, 0x35, 0, 1});
        rig->logger(kOmvik).setRequestHook([&](uint8_t cmd, uint8_t) {
            // A repeated 0x35 must not start a second thread: assigning to a std::thread that is
            // still joinable ends the program.
            if (cmd != 0x35 || fault.joinable()) return;
            // Not from the fake's own thread: it is inside the call being answered.
            fault = std::thread([this, restart] {
                if (restart)
                    rig->fake().restart();
                else
                    rig->fake().removeDevice(kOmvikAddress);
            });
        });
        const auto t0 = std::chrono::steady_clock::now();
        const int r = romRevision(kOmvik, nullptr, 20);
        // The two faults may end the command with different codes, so the test asks only for a
        // failure.
        EXPECT_LT(r, 0);
        // Well below the 20 seconds given to the command, so it must end because of the fault and
        // not by its own limit.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
        // Joined before the hook that starts it is removed, and before the connections are
        // counted.
        if (fault.joinable()) fault.join();
        rig->logger(kOmvik).setRequestHook({});
        const int connections = rig->logger(kOmvik).connections();
        EXPECT_EQ(romRevision(kOmvik, nullptr, 20), 0);
        // Exactly one new connection: the next command reconnects by itself, without a new search
        // or Open.
        EXPECT_EQ(rig->logger(kOmvik).connections(), connections + 1);
    }
}

// Global because the callback is a plain function pointer, and a lambda converts to one only
// without captures.
qx::sim::FakeBluez* g_renameOn = nullptr;

TEST_F(OnBluez, SearchSetsTheLeFilterFirstAndANameOnlyChangeUpdatesTheLogger) {
    ASSERT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
    auto calls = rig->fake().calls();
    // Gives the position of the first such call, or the size of the list if there is none.
    auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
    ASSERT_LT(at("SetDiscoveryFilter DuplicateData=true Transport=le"), at("StartDiscovery"));
    // A StartDiscovery that was not found would have the list's size as its position and would let
    // the line above pass.
    ASSERT_LT(at("StartDiscovery"), long(calls.size()));
    EXPECT_EQ(calls.back(), "StopDiscovery");
    // A known logger whose scan response alone changes, in the middle of a search.
    g_renameOn = &rig->fake();
    auto rename = [](uint32_t serial, const char16_t*, const char16_t*, int, const uint8_t*, int) -> int {
        if (serial == kOmvik && g_renameOn) {
            g_renameOn->setName(kOmvikAddress, "Renamed");
            // Cleared on first use, so the rename happens once; the test later reads the null
            // pointer as proof that the callback ran.
            g_renameOn = nullptr;
        }
        return 0;
    };
    ASSERT_EQ(QxVelkBleCom_Search(rename, 2, nullptr), 0);
    EXPECT_EQ(g_renameOn, nullptr);
    // Read from the registry and not from a report, so this shows that the stored entry was
    // refreshed.
    auto found = findFoundDevice(kOmvik);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getLocalName(), u"Renamed");
}

TEST(OnBluezSlowConnect, AnUnansweredConnectGivesMinus210) {
    qx::ble::BluezOptions o = RoadRig::quickOptions();
    o.connectTimeout = 300ms;
    RoadRig rig(Road::Bluez, o);
    ASSERT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
    // Set after the search, since Open needs a logger that has been found.
    rig.fake().setConnectMode(qx::sim::FakeBluez::ConnectMode::Unanswered);
    const auto t0 = std::chrono::steady_clock::now();
    // -210 is CONNECTION_ERR. The limit of 300 ms must end the wait, as the fake does not answer.
    EXPECT_EQ(QxVelkBleCom_Open(kOmvik, kPasscode), -210);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
    // Without a connection not even the passcode frame may have been sent.
    EXPECT_TRUE(rig.commandsSent(kOmvik).empty());
}

TEST_F(OnBluez, ASearchCallbackBlockingTwoSecondsDelaysNoNotification) {
    ASSERT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
    ASSERT_EQ(QxVelkBleCom_Open(kOmvik, kPasscode), 0);
    // Static, because the callback cannot capture and still be passed as a function pointer.
    static std::mutex m;
    static std::condition_variable cv;
    static bool blocking, released;
    // Set here and not in the declaration, so a repeated run in the same process does not begin
    // with the values of the last one.
    blocking = released = false;
    auto slow = [](uint32_t serial, const char16_t*, const char16_t*, int, const uint8_t*, int) -> int {
        // Only one logger's report blocks, and it is not the one whose command is timed below.
        if (serial != kLiskar) return 0;
        std::unique_lock lock(m);
        blocking = true;
        cv.notify_all();
        // Gives up after 2 seconds without a release. Once `released` is set, later reports of
        // this logger return at once.
        cv.wait_for(lock, 2s, [] { return released; });
        return 0;
    };
    std::thread searcher([&] { EXPECT_EQ(QxVelkBleCom_Search(slow, 3, nullptr), 0); });
    {
        std::unique_lock lock(m);
        // The timing must not start before the callback really blocks, or the test would prove
        // nothing.
        ASSERT_TRUE(cv.wait_for(lock, 5s, [] { return blocking; }));
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(romRevision(kOmvik), 0);
    // Below the 2 seconds of the block: a reply that had to wait for the callback would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    {
        // Ends the block early, so the search can finish without using up the full wait.
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    searcher.join();
}

extern "C" char** environ;

// velk-sim as a child: its Bluetooth LE logger on its own bus, reached through
// the BlueZ back end as a program would reach it.
TEST(VelkSimBle, SearchOpenAndReadNamesThroughBluez) {
    const uint32_t serial = serialOf(30, 0x0777);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", unsigned(serial));
    int out[2];
    // With O_CLOEXEC the child does not inherit the pipe's own descriptors; the copy made as
    // descriptor 1 stays open in it.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> args{VELK_SIM_PATH, "--serial", hex, "--ble", "--name", "Velk Bluetooth"};
    std::vector<char*> argv;
    // The pointers lead into `args`, which must stay unchanged until the spawn; the list ends with
    // a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, VELK_SIM_PATH, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string text, address;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (address.empty() && std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        // Short waits let the loop test its deadline even if the child prints nothing.
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        // End of file or an error: the child has closed its output, and no address can follow.
        if (n <= 0) break;
        text.append(buf, size_t(n));
        // Searched in the collected text, since one read may end in the middle of the line. The
        // address is taken once its newline is there, from 24 characters on, the length of the
        // name with its equals sign.
        const size_t at = text.find("DBUS_SYSTEM_BUS_ADDRESS=");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            address = text.substr(at + 24, text.find('\n', at) - at - 24);
    }
    ::close(out[0]);
    ASSERT_FALSE(address.empty()) << text;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    {
        // Created after the variable has been set to the child's bus, and destroyed at the end of
        // this block while the child still runs.
        qx::ble::BluezBackend backend(RoadRig::quickOptions());
        qx::ble::setBackend(&backend);
        {
            std::lock_guard lock(g_reportMutex);
            g_reports.clear();
        }
        EXPECT_EQ(QxVelkBleCom_IsBluetoothEnable(), 1);
        EXPECT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
        {
            std::lock_guard lock(g_reportMutex);
            ASSERT_EQ(g_reports.count(serial), 1u);
            EXPECT_EQ(g_reports.at(serial).local, u"Velk Bluetooth");
        }
        // Passcode 0, as the child was started without one.
        EXPECT_EQ(QxVelkBleCom_Open(serial, 0), 0);
        Names names;
        EXPECT_EQ(readNames(serial, names), 0);
        // The name given on the command line must come back both in the advertisement and through
        // the name command.
        EXPECT_EQ(names.dev, "Velk Bluetooth");
        EXPECT_EQ(QxVelkBleCom_Close(serial), 0);
        // The library is shut down before its back end is unhooked and goes out of scope.
        QxVelkBleCom_Finalize();
        qx::ble::setBackend(nullptr);
    }
    // It ends within 2 s of SIGTERM, and its bus with it.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    const auto stopBy = std::chrono::steady_clock::now() + 2s;
    pid_t r = 0;
    // WNOHANG makes waitpid return 0 while the child runs, so the loop can keep to its deadline.
    while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < stopBy)
        std::this_thread::sleep_for(5ms);
    // The child is killed and reaped before the failure is reported, so none is left behind by the
    // test.
    if (r != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "velk-sim still ran 2 s after SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Takes the path from behind the 10 characters of the prefix up to the comma; its directory
    // must be gone with the bus.
    const std::string socket = address.substr(10, address.find(',') - 10);  // after "unix:path="
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(socket).parent_path()));
}

}  // namespace
