// The factory restore (command 32831) against simulated loggers: over both USB
// roads through the real library, one logger of each family, checked on what
// the simulator keeps and on the main view's records; the region rules; the
// end of a run at a failing logger; the missing sensor; the success text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "blecom/common/model_names.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/comm_lock.h"
#include "usbcom/QxSorelComNetwork.h"
#include "sorel/core/textconv.h"
#include "sorel/core/testing/usb_listing.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/shell/factory_restore.h"
#include "sorel/shell/tests/restore_doubles.h"

namespace sorel::testing {
namespace {

using qx::sim::Transport;
using qx::sim::testing::RigLogger;
using qx::sim::testing::UsbRig;
using sorel::view::FactoryRestore;
using sorel::view::RegionOf;

// Runs the factory restore on simulated loggers and compares three things with the expected
// defaults: what the logger answers when read back, what the device list entry holds, and what the
// fake view was told. The region rules and the success text are tested on their own first, without
// a logger. The USB tests follow one path: start the rig, preset the logger with other values,
// fill the list, queue the box answers, run OnFactoryReset, then read back. The answers must be
// queued before the run, and the session has to go before the rig it talks to.
constexpr uint32_t Serial(uint32_t digit, uint32_t code, uint32_t low) { return (digit << 28) | (code << 17) | low; }
// Takes the seven bits from bit 17 as the model code and puts them above a low byte of 1: code 29
// is 0x1D and gives 0x1D01.
uint16_t DeviceCode(uint32_t serial) { return uint16_t(((serial >> 17) & 0x7F) << 8 | 1); }

// The list entry keeps its names in the ANSI code page while the simulator's are compared as
// UTF-8, so an entry's name is converted first.
std::string Utf8(const char* ansi) { return qx::text::ansiToUtf8(ansi); }

// ---- the region rules -------------------------------------------------------

TEST(RestoreRegion, TimeDifferenceDaylightSavingHourAndHostByTheFirstDigit) {
    // The expected hour is local midnight expressed in UTC, with daylight saving taken off. For
    // 540 minutes it is 24 - 9 = 15; for -480 with daylight saving it is 24 + 8 - 1 = 31, which
    // wraps to 7; for 60 with daylight saving it is 24 - 1 - 1 = 22.
    struct Case {
        uint32_t digit;
        bool pimra;
        int diff, dst, dstMinutes, hour;
        bool overseas;
    } cases[] = {
        {0x5, false, 540, 0, 0, 15, false}, {0xE, false, 540, 0, 0, 15, false},
        {0x3, false, -480, 1, 60, 7, true}, {0x4, false, 60, 1, 60, 22, true},
        {0x6, false, 60, 1, 60, 22, true},  {0x1, false, 60, 1, 60, 22, false},
        // A Pimra logger outside Japan keeps UTC.
        {0x1, true, 0, 1, 60, 23, false},   {0xE, true, 540, 0, 0, 15, false},
        {0x3, true, 0, 1, 60, 23, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.digit << " pimra " << c.pimra);
        // The model code stays 12 in every row, so only the first digit and the separate flag can
        // change the result.
        const auto r = RegionOf(Serial(c.digit, 12, 1), c.pimra);
        EXPECT_EQ(r.timeDiff, c.diff);
        EXPECT_EQ(r.dayLight, c.dst);
        EXPECT_EQ(r.dayLightMinutes, c.dstMinutes);
        EXPECT_EQ(r.maxMinHour, c.hour);
        // This follows the digit alone: 3, 4 and 6 are overseas, while 1 is not, although its time
        // difference is not Japan's.
        EXPECT_EQ(r.overseas, c.overseas);
    }
}

// The second argument is the number the successes are measured against: one of one gives the bare
// text, one of two adds the serial. Serials are padded to eight upper-case hex digits, so 0x1
// becomes 00000001.
TEST(RestoreRegion, SuccessTextNamesTheSerialsUnlessOneOfOneSucceeded) {
    const QString base = QStringLiteral("機器の初期化に成功しました。");
    EXPECT_EQ(sorel::view::RestoreSuccessText({0x5A3C0001}, 1), base);
    EXPECT_EQ(sorel::view::RestoreSuccessText({0x5A3C0001}, 2), base + QStringLiteral("\n\nSerial No. 5A3C0001"));
    EXPECT_EQ(sorel::view::RestoreSuccessText({0x1, 0xABCDEF12, 0x30000000}, 3),
              base + QStringLiteral("\n\nSerial No. 00000001, ABCDEF12, 30000000"));
}

// ---- over USB ---------------------------------------------------------------

class UsbRestore : public ::testing::Test {
protected:
    // The rig must exist before the loggers can be listed, and the count passed on is the number
    // the listing has to find.
    void start(const std::vector<RigLogger>& loggers) {
        rig = std::make_unique<UsbRig>(loggers);
        ASSERT_NO_FATAL_FAILURE(sorel::testing::ListConnectedLoggers(int(loggers.size())));
        session = std::make_unique<sorel::testing::UsbCommandSession>();
    }
    // Also called by hand at the end of each pass of the vendor test, so it runs once more after
    // that test. That works because resetting an empty unique_ptr does nothing.
    void TearDown() override {
        session.reset();
        rig.reset();
        EXPECT_TRUE(host.problems().empty());
    }
    // The vectors run in parallel, as selected[i] belongs to entries[i].
    void list(std::vector<DeviceEntry> entries, std::vector<bool> selected) {
        w.List(std::move(entries), std::move(selected));
    }
    // Returns a copy, so a test that wants the result has to call this after the run.
    DeviceEntry entry(size_t i) { return ListedEntry(i); }
    // Presets the logger with settings that are not the factory's.
    void dirty(uint32_t serial, bool newer) {
        // The presets differ from what the restore should leave, so a skipped write shows up: 990
        // and 7 against 1000 and 0, unit 1 against 0, history bytes of 0x5A against 0, and a time
        // difference of 120 that none of the regions tested here has.
        ASSERT_EQ(UsbRetry_SetCalibration(serial, 990, 7, 990, 7), 0);
        ASSERT_EQ(UsbRetry_SetUnit(serial, 1), 0);
        uint8_t history[80];
        std::memset(history, 0x5A, sizeof history);
        ASSERT_EQ(UsbRetry_SetHistory(serial, history), 0);
        ASSERT_EQ(UsbRetry_SetTimeInfo(serial, 120, 1, 30), 0);
        // These two settings are preset for the newer generation alone; the vendor test passes
        // false.
        if (newer) {
            ASSERT_EQ(UsbRetry_SetMaxMinClearTimer(serial, 1, 0, 3, 30), 0);
            ASSERT_EQ(UsbRetry_SetSntpInfo(serial, 0, "old.example"), 0);
        }
    }
    // A used Wi-Fi connection in slot 2.
    void dirtyWifi(uint32_t serial) {
        ASSERT_EQ(UsbRetry_SetWirelessLan(serial, 2, 1, "office-ap", 3, 2, "", "secret-pw", 0, "10.0.0.2",
                                          "255.0.0.0", "10.0.0.1", "10.0.0.1", "10.0.0.1", 1),
                  0);
    }
    // Checks three slots although dirtyWifi fills just slot 2, so a restore that reset one slot
    // and spoilt another would fail as well.
    void expectWifiDefaults(uint32_t serial) {
        for (int slot = 1; slot <= 3; ++slot) {
            SCOPED_TRACE(slot);
            char ssid[65] = {}, ip[65] = {}, mask[65] = {}, gw[65] = {}, dns1[65] = {}, dns2[65] = {};
            // Starting at 9, a value none of the checks below accepts, shows up a getter that
            // reports success without filling its outputs.
            int enable = 9, ch = 9, security = 9, pwLength = 9, dhcp = 9, proxy = 9;
            ASSERT_EQ(QxSorelCom_GetWirelessLan(serial, slot, &enable, ssid, &ch, &security, &pwLength, &dhcp, ip, mask,
                                                gw, dns1, dns2, &proxy, 2),
                      0);
            EXPECT_EQ(enable, 0);
            EXPECT_STREQ(ssid, "");
            EXPECT_EQ(ch, 0);
            EXPECT_EQ(security, 0);
            EXPECT_EQ(dhcp, 1);
            EXPECT_STREQ(ip, "192.168.1.99");
            EXPECT_STREQ(mask, "255.255.255.0");
            EXPECT_STREQ(gw, "192.168.1.1");
            EXPECT_STREQ(dns1, "192.168.1.1");
            EXPECT_STREQ(dns2, "192.168.1.1");
            EXPECT_EQ(proxy, 0);
        }
    }
    void expectTimeInfo(uint32_t serial, int diff, int dst, int dstMinutes) {
        int d = -1, l = -1, v = -1;
        ASSERT_EQ(UsbRetry_GetTimeInfo(serial, &d, &l, &v), 0);
        EXPECT_EQ(d, diff);
        EXPECT_EQ(l, dst);
        EXPECT_EQ(v, dstMinutes);
    }
    void expectCalibration(uint32_t serial) {
        // Ones match neither 1000 nor 0, so values that were not read cannot pass.
        uint16_t c[4] = {1, 1, 1, 1};
        ASSERT_EQ(UsbRetry_GetCalibration(serial, &c[0], &c[1], &c[2], &c[3]), 0);
        EXPECT_EQ(c[0], 1000);
        EXPECT_EQ(c[1], 0);
        EXPECT_EQ(c[2], 1000);
        EXPECT_EQ(c[3], 0);
    }
    // Compares both sides of a restore: the simulator's state and the entry the main view works
    // from. It holds for every family here, because the names are compared with what the logger
    // has now and not with fixed texts.
    void expectCommon(uint32_t serial, const DeviceEntry& e) {
        auto& st = rig->logger(serial).model->device();
        EXPECT_EQ(st.unit(), 0);
        for (uint8_t b : st.history()) EXPECT_EQ(b, 0);
        expectCalibration(serial);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(e.correctionA[ch], 1000);
            EXPECT_EQ(e.correctionB[ch], 0);
        }
        // The entry's names are what the logger holds now.
        const auto n = rig->logger(serial).model->names();
        EXPECT_EQ(Utf8(e.deviceName), n.devName);
        EXPECT_EQ(Utf8(e.groupName), n.groupName);
        EXPECT_EQ(Utf8(e.ch1Name), n.chanName1);
        EXPECT_EQ(Utf8(e.ch2Name), n.chanName2);
        EXPECT_EQ(e.interval, 600);
        EXPECT_EQ(e.recordMode, 0);
        EXPECT_EQ(e.startMode, 0);
        EXPECT_EQ(e.lcdDisplay, 0);
    }
    // Queues Yes for the question and then OK for each box expected after it. Call it before
    // OnFactoryReset, which shows its boxes while it runs.
    void answerRestore(int extraOkBoxes = 1) {
        host.answerMessageBox(qx::ui::IDYES);
        for (int i = 0; i < extraOkBoxes; ++i) host.answerMessageBox(qx::ui::IDOK);
    }
    // The host collects boxes over the whole test, so a test with several runs passes the count it
    // had before the run as the start.
    std::vector<int> boxTexts(size_t from = 0) const {
        std::vector<int> out;
        for (size_t i = from; i < host.messageBoxes().size(); ++i) out.push_back(host.messageBoxes()[i].request.textId);
        return out;
    }

    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    FakeRestoreWindows w;
    std::unique_ptr<UsbRig> rig;
    std::unique_ptr<sorel::testing::UsbCommandSession> session;
};

TEST_F(UsbRestore, NewerGenerationOverUsbSerialGetsEveryDefaultAndTheRecordMirrorsIt) {
    const uint32_t s = Serial(0x5, 29, 0x0101);  // Omvik Velkan, Japan
    start({{s, DeviceCode(s), Transport::UsbSerial, "omvik", {}}});
    dirty(s, true);
    dirtyWifi(s);
    // Both channels start as type 14 here, and the entry must say 13 after the run.
    list({UsedEntry(s, 14, 14)}, {true});
    answerRestore();
    FactoryRestore(w).OnFactoryReset();
    // 108 is the question and 109 the success text; any further box would make the vectors differ.
    EXPECT_EQ(boxTexts(), (std::vector<int>{108, 109}));
    EXPECT_EQ(host.messageBoxes().back().request.text, QStringLiteral("機器の初期化に成功しました。"));

    auto& model = *rig->logger(s).model;
    EXPECT_EQ(model.device().factoryResets(), 1);
    expectTimeInfo(s, 540, 0, 0);
    expectWifiDefaults(s);
    int sntp = -1;
    char server[80] = {};
    ASSERT_EQ(UsbRetry_GetSntpInfo(s, &sntp, server), 0);
    EXPECT_EQ(sntp, 1);
    EXPECT_STREQ(server, "pool.ntp.org");
    char address[140] = {};
    uint16_t port = 0, num = 9;
    ASSERT_EQ(UsbRetry_GetAutoSendAddress_Omvik(s, address, &port, &num), 0);
    EXPECT_STREQ(address, "cloud.velk.example/velk/device/");
    EXPECT_EQ(port, 443);
    int t[11];
    ASSERT_EQ(UsbRetry_GetAutoTransmitTime(s, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8], &t[9], &t[10]), 0);
    // Of the eleven values only the first and third are not zero: on, and 3600. The vendor
    // families are expected to have 0 in the third place.
    EXPECT_EQ(t[0], 1);
    EXPECT_EQ(t[1], 0);
    EXPECT_EQ(t[2], 3600);
    for (int k = 3; k < 11; ++k) EXPECT_EQ(t[k], 0);
    uint16_t lim[6];
    uint8_t flags[6];
    ASSERT_EQ(UsbRetry_GetLimit_Omvik(s, &lim[0], &lim[1], &lim[2], &lim[3], &lim[4], &lim[5], &flags[0], &flags[1],
                                      &flags[2], &flags[3], &flags[4], &flags[5]),
              0);
    // Each channel has two limits of 0 and a judge time of 30. The three trailing flags of 1
    // appear again as the entry's warnFlags below.
    EXPECT_EQ((std::vector<int>{lim[0], lim[1], lim[2], lim[3], lim[4], lim[5]}), (std::vector<int>{0, 0, 30, 0, 0, 30}));
    EXPECT_EQ((std::vector<int>{flags[0], flags[1], flags[2], flags[3], flags[4], flags[5]}),
              (std::vector<int>{0, 0, 0, 1, 1, 1}));
    for (int set : {1, 2}) {
        int enable = -1, hour = -1, minute = -1;
        ASSERT_EQ(UsbRetry_GetMaxMinClearTimer(s, set, &enable, &hour, &minute), 0);
        // Both sets get the region's hour, 15 for first digit 5, but just set 1 is switched on.
        // The preset was off at 3:30, so all three values of set 1 had to change.
        EXPECT_EQ(enable, set == 1 ? 1 : 0);
        EXPECT_EQ(hour, 15);
        EXPECT_EQ(minute, 0);
    }
    for (int slot = 1; slot <= 3; ++slot) {
        // The filler makes the empty string below proof that the getter wrote something.
        char proxy[130] = "x";
        uint16_t proxyPort = 0;
        ASSERT_EQ(UsbRetry_GetProxy(s, slot, proxy, &proxyPort), 0);
        EXPECT_STREQ(proxy, "");
        EXPECT_EQ(proxyPort, 80);
    }
    // The recording runs again with the factory interval from the PC's time.
    EXPECT_TRUE(model.recording());
    uint16_t interval = 0, readings = 0;
    int64_t startTime = 0;
    uint8_t b[9] = {};
    uint32_t value = 0;
    ASSERT_EQ(UsbRetry_GetRecTbl_Omvik(s, &interval, &startTime, &b[0], &b[1], &b[2], &b[3], &value, &b[4], &b[5], &b[6],
                                       &readings, &b[7], 2),
              0);
    EXPECT_EQ(interval, 600);
    // The plain pause before the reset.
    EXPECT_GE(session->fake().totalSleptMs(), 2000);

    const DeviceEntry e = entry(0);
    expectCommon(s, e);
    EXPECT_EQ(e.startTime, 1700000000);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(e.upperLimit[ch], 0);
        EXPECT_EQ(e.lowerLimit[ch], 0);
        EXPECT_EQ(e.judgeTime[ch], 30);
        // The OR is zero only if all three fields are zero, so one check covers them.
        EXPECT_EQ(e.upperEnabled[ch] | e.lowerEnabled[ch] | e.alarmSwitch[ch], 0);
        EXPECT_EQ(e.sensorType[ch], 0);
        EXPECT_EQ(e.chType[ch], 13);  // Celsius on both channels
    }
    EXPECT_EQ((std::vector<int>{e.warnFlags[0], e.warnFlags[1], e.warnFlags[2]}), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(e.batteryAlarm, 0u);
    EXPECT_EQ(e.autoSendEnabled, 1u);
    EXPECT_EQ(e.wifiEnabled, 0u);
    EXPECT_STREQ(e.destination, "cloud.velk.example/velk/device/");
    EXPECT_EQ(e.destinationPort, 443);
    EXPECT_EQ(e.maxMinTimer1[0], 1);
    EXPECT_EQ(e.maxMinTimer2[0], 0);

    // The view: page 2 off and on, units told, details twice, list refilled,
    // the three controls off during the run and as before afterwards.
    EXPECT_EQ(w.pageCalls, (std::vector<std::pair<int, bool>>{{2, false}, {2, true}}));
    // One entry for the single logger. The Liskar test expects 2 in the second place, where
    // channel 2 stays a humidity channel.
    EXPECT_EQ(w.units, (std::vector<std::array<int, 4>>{{0, 0, 1, 1}}));
    EXPECT_EQ(w.details.size(), 2u);
    EXPECT_EQ(w.refills, 1);
    // The ASSERT protects the index below: with no snapshot taken during the run, element 0 would
    // not exist.
    ASSERT_FALSE(w.enabledDuringRun.empty());
    EXPECT_FALSE(w.enabledDuringRun[0].at(1696));
    EXPECT_FALSE(w.enabledDuringRun[0].at(1698));
    EXPECT_TRUE(w.enabled.at(1696));
    EXPECT_TRUE(w.enabled.at(1698));
    // Control 1515 ends disabled while the other two come back on, so the run must restore the
    // earlier states and not simply enable everything.
    EXPECT_FALSE(w.enabled.at(1515));
    EXPECT_FALSE(w.wait);
    EXPECT_FALSE(IsCommLockHeld());
}

TEST_F(UsbRestore, LiskarGetsFourCertificateDeletionsAndNoScheduleAndKeepsHumidity) {
    const uint32_t s = Serial(0x3, 86, 0x0202);  // Liskar Velkis, overseas
    start({{s, DeviceCode(s), Transport::UsbSerial, "liskar", {}}});
    dirty(s, true);
    list({UsedEntry(s, 14, 208)}, {true});
    answerRestore();
    // Kept as a named object because its trace is read after the run.
    FactoryRestore restore(w);
    restore.OnFactoryReset();
    EXPECT_EQ(boxTexts(), (std::vector<int>{108, 109}));
    int certs = 0, schedules = 0;
    for (const std::string& step : restore.trace()) {
        // Trace steps have the form serial, colon, step name, so the suffix tells the kind of
        // step. Each match adds 1.
        certs += step.ends_with(":certificate");
        schedules += step.ends_with(":upload schedule");
    }
    EXPECT_EQ(certs, 4);
    EXPECT_EQ(schedules, 0);
    // First digit 3 selects -480 minutes with 60 minutes of daylight saving. It also explains the
    // "global" host below and the clear hour 7, where the logger in Japan had "cloud" and 15.
    expectTimeInfo(s, -480, 1, 60);
    char address[140] = {};
    uint16_t port = 0, num = 0;
    ASSERT_EQ(UsbRetry_GetAutoSendAddress_Omvik(s, address, &port, &num), 0);
    EXPECT_STREQ(address, "global.velk.example/velk/device/");
    int enable = -1, hour = -1, minute = -1;
    ASSERT_EQ(UsbRetry_GetMaxMinClearTimer(s, 1, &enable, &hour, &minute), 0);
    EXPECT_EQ(hour, 7);
    const DeviceEntry e = entry(0);
    expectCommon(s, e);
    EXPECT_EQ(e.chType[0], 13);
    EXPECT_EQ(e.chType[1], 208);  // the humidity channel stays
    EXPECT_EQ(w.units, (std::vector<std::array<int, 4>>{{0, 2, 1, 1}}));
}

TEST_F(UsbRestore, VendorFamiliesGetTheirSequences) {
    struct Case {
        const char* name;
        uint32_t serial;
        uint8_t ch1, ch2;
        int diff, dst, dstMinutes;
        const char* host;
        uint16_t limit;        // Sorel and Pimra
        const char* device;    // the default device name written (Sorel and Pimra); null: read
    };
    initModelNameTable();
    // An unknown model code gives an empty string, so a wrong code here would turn into a wrong
    // expected name and not into a crash.
    auto modelName = [](int code, bool alias) {
        const ModelNameEntry* row = findModelNameEntry(code);
        return row ? qx::text::utf16ToUtf8(alias ? row->alias : row->name) : std::string();
    };
    // These two strings must outlive the table below, which keeps only their c_str pointers.
    const std::string pimraVelkis = modelName(12, false);
    const std::string pimraAlias = modelName(11, true);
    // The rows differ in region, channel types and family. Code 13 expects limits of 32768 and an
    // empty device name; the Pimra rows expect limits of 0 and a name from the model table, the
    // plain name for code 12 and the alias for code 11.
    const Case cases[] = {
        {"Galvo Velkor, region 4", Serial(0x4, 28, 0x0301), 13, 13, 60, 1, 60, "global.velk.example", 0, nullptr},
        {"Galvo Velkis, region 5", Serial(0x5, 27, 0x0302), 13, 208, 540, 0, 0, "cloud.velk.example", 0, nullptr},
        {"Sorel Velkor 13, region E", Serial(0xE, 13, 0x0303), 14, 14, 540, 0, 0, "cloud.velk.example", 32768, ""},
        {"Pimra Velkis, region 1", Serial(0x1, 12, 0x0304), 13, 208, 0, 1, 60, "cloud.velk.example", 0,
         pimraVelkis.c_str()},
        {"Pimra Velkan, region E", Serial(0xE, 11, 0x0305), 13, 0, 540, 0, 0, "cloud.velk.example", 0,
         pimraAlias.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = ModelCodeOfSerial(c.serial);
        // Codes 26 to 28 form one family and 11, 12 and 14 another; 13 is in neither. Code 28 also
        // counts as a Velkor further down, so the groups overlap.
        const bool galvo = code >= 26 && code <= 28;
        const bool pimra = code == 11 || code == 12 || code == 14;
        start({{c.serial, DeviceCode(c.serial), Transport::VendorUsb, "vendor", {}}});
        dirty(c.serial, false);
        // Of the rows above, only code 13 passes this test and gets a used Wi-Fi slot.
        if (!galvo && !pimra) dirtyWifi(c.serial);
        list({UsedEntry(c.serial, c.ch1, c.ch2)}, {true});
        answerRestore();
        // The host lives through the whole loop, so the boxes of earlier rows are skipped by this
        // count.
        const size_t boxes = host.messageBoxes().size();
        FactoryRestore(w).OnFactoryReset();
        EXPECT_EQ(boxTexts(boxes), (std::vector<int>{108, 109}));

        expectTimeInfo(c.serial, c.diff, c.dst, c.dstMinutes);
        char address[140] = {};
        uint16_t port = 9;
        ASSERT_EQ(UsbRetry_GetAutoSendAddress(c.serial, address, &port), 0);
        EXPECT_EQ(std::string(address), std::string(c.host) + "/dev-sorel-1.php");
        // The port started at 9, so the 0 has really been read.
        EXPECT_EQ(port, 0);
        const DeviceEntry e = entry(0);
        expectCommon(c.serial, e);
        EXPECT_EQ(std::string(e.destination), std::string(c.host) + "/dev-sorel-1.php");
        // No start time is kept on this road, whereas the newer generation's entry gets one.
        EXPECT_EQ(e.startTime, 0);
        EXPECT_EQ(e.autoSendEnabled, 1u);
        EXPECT_EQ(e.wifiEnabled, pimra ? 1u : 0u);  // the Wi-Fi slots went off
        const bool velkor = code == 13 || code == 14 || code == 28;
        if (velkor) {
            EXPECT_EQ(e.sensorType[0] + e.sensorType[1], 2);
        }
        // The table keeps the channel types and gets the factory calibration.
        uint16_t interval = 0, cal[4] = {}, lo = 0, hi = 0, v62 = 0;
        uint8_t startTime[8] = {}, a = 0, b = 0, mode = 0, rs = 0, byteC = 0, s1 = 0, s2 = 0;
        uint32_t v44 = 0;
        // The Velkor table has its own getter with two extra sensor bytes, both expected to be 1.
        if (velkor) {
            ASSERT_EQ(UsbRetry_GetRecTbl_Velkor(c.serial, &interval, startTime, &a, &b, &mode, &rs, &v44, &byteC, &cal[0],
                                                &cal[1], &cal[2], &cal[3], &s1, &s2, &lo, &hi, &v62, 2),
                      0);
        } else {
            ASSERT_EQ(UsbRetry_GetRecTbl(c.serial, &interval, startTime, &a, &b, &mode, &rs, &v44, &byteC, &cal[0],
                                         &cal[1], &cal[2], &cal[3], &lo, &hi, &v62, 2),
                      0);
        }
        EXPECT_EQ(interval, 600);
        // The channel types come back as listed before the run, for example 13 and 208, unlike on
        // the newer road, where 14 became 13.
        EXPECT_EQ(a, c.ch1);
        EXPECT_EQ(b, c.ch2);
        EXPECT_EQ(cal[0], 1000);
        EXPECT_EQ(cal[2], 1000);
        if (velkor) {
            EXPECT_EQ(s1, 1);
            EXPECT_EQ(s2, 1);
        }
        // This branch must stay closed to the Galvo rows: their device pointer is null, and
        // comparing a std::string with a null pointer is undefined.
        if (!galvo) {
            // Limits, names, upload schedule and network of the Sorel and Pimra families.
            uint16_t lim[6] = {};
            uint8_t bits = 9;
            ASSERT_EQ(UsbRetry_GetLimit(c.serial, &lim[0], &lim[1], &lim[2], &lim[3], &lim[4], &lim[5], &bits), 0);
            // Two limits and a judge time per channel: code 13 gives 32768, 32768, 30 twice, the
            // Pimra rows 0, 0, 30 twice.
            EXPECT_EQ((std::vector<int>{lim[0], lim[1], lim[2], lim[3], lim[4], lim[5]}),
                      (std::vector<int>{c.limit, c.limit, 30, c.limit, c.limit, 30}));
            EXPECT_EQ(bits, 0);
            EXPECT_EQ(e.upperLimit[0], c.limit);
            EXPECT_EQ(e.judgeTime[1], 30);
            const auto n = rig->logger(c.serial).model->names();
            EXPECT_EQ(n.devName, c.device);
            EXPECT_EQ(n.groupName, "GROUP1");
            EXPECT_EQ(n.chanName1, "Ch.1");
            EXPECT_EQ(n.chanName2, "Ch.2");
            int t[11];
            ASSERT_EQ(UsbRetry_GetAutoTransmitTime(c.serial, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7],
                                                   &t[8], &t[9], &t[10]),
                      0);
            EXPECT_EQ(t[0], 1);
            EXPECT_EQ(t[1], 0);
            EXPECT_EQ(t[2], 0);
            char proxy[130] = "x";
            uint16_t proxyPort = 0;
            ASSERT_EQ(UsbRetry_GetProxy(c.serial, 1, proxy, &proxyPort), 0);
            EXPECT_STREQ(proxy, "");
            EXPECT_EQ(proxyPort, 80);
            if (!pimra) expectWifiDefaults(c.serial);
            // The Pimra rows are checked through one set of LAN settings, where code 13 has the
            // three Wi-Fi slots.
            if (pimra) {
                int dhcp = 0, proxyOn = 9;
                char ip[64] = {}, mask[64] = {}, gw[64] = {}, d1[64] = {}, d2[64] = {};
                ASSERT_EQ(UsbRetry_GetpimraLanSettings(c.serial, &dhcp, ip, mask, gw, d1, d2, &proxyOn), 0);
                EXPECT_EQ(dhcp, 1);
                EXPECT_STREQ(ip, "192.168.1.99");
                EXPECT_STREQ(mask, "255.255.255.0");
                EXPECT_STREQ(gw, "192.168.1.1");
                EXPECT_STREQ(d2, "192.168.1.1");
                EXPECT_EQ(proxyOn, 0);
            }
        } else {
            // The judge time stays 0 here, against 30 in the other branch, and the logger must
            // have seen exactly one factory reset.
            for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(e.judgeTime[ch], 0);
            EXPECT_EQ(rig->logger(c.serial).model->device().factoryResets(), 1);
        }
        // Ends the row by hand, as the next start builds a new rig and session. The fake view is
        // replaced too, so its recorded calls do not carry over, but the host and its boxes stay.
        TearDown();
        w = FakeRestoreWindows{};
    }
}

TEST_F(UsbRestore, AVendorLoggerThatRefusesTheStopEndsTheRunButTheNewerGenerationGoesOn) {
    const uint32_t sorel = Serial(0x5, 9, 0x0401), omvik = Serial(0x5, 29, 0x0402);
    start({{sorel, DeviceCode(sorel), Transport::VendorUsb, "sorel", {}},
           {omvik, DeviceCode(omvik), Transport::UsbSerial, "omvik", {}}});
    // The newer logger answers its stop with "refused" (-11): that is success.
    ASSERT_TRUE(rig->faults(omvik).add("0x32:refused"));
    list({UsedEntry(omvik, 13, 13)}, {true});
    answerRestore();
    FactoryRestore(w).OnFactoryReset();
    EXPECT_EQ(boxTexts(), (std::vector<int>{108, 109}));

    host.forgiveProblems();
    ASSERT_TRUE(rig->faults(sorel).add("0x32:refused"));
    // The refusing logger is listed first; otherwise the other one would already have been
    // restored when the run ended.
    list({UsedEntry(sorel, 13, 13), UsedEntry(omvik, 13, 13)}, {true, true});
    answerRestore();
    FactoryRestore restore(w);
    restore.OnFactoryReset();
    // The error report only; the second logger is not touched.
    ASSERT_EQ(boxTexts().size(), 4u);
    EXPECT_EQ(boxTexts()[2], 108);
    EXPECT_TRUE(host.messageBoxes().back().request.text.contains(QString::fromStdString(FormatSerialHex(sorel))));
    // The trace writes the serial in decimal, while the report shows it in hex.
    for (const std::string& step : restore.trace()) EXPECT_TRUE(step.starts_with(std::to_string(sorel) + ":")) << step;
    // One step means that the run ended at its first action on the logger.
    EXPECT_EQ(restore.trace().size(), 1u);
}

TEST_F(UsbRestore, AMissingSensorShowsText143AloneOnBothRoads) {
    const uint32_t newer = Serial(0x5, 30, 0x0501), galvo = Serial(0x5, 27, 0x0502);
    start({{galvo, DeviceCode(galvo), Transport::VendorUsb, "galvo", {}},
           {newer, DeviceCode(newer), Transport::UsbSerial, "omvik", {}}});
    for (uint32_t s : {newer, galvo}) {
        SCOPED_TRACE(s);
        // The loggers are tried one at a time, each alone in the list, so the box that appears
        // belongs to this one.
        rig->logger(s).model->device().setSensorDetached(true);
        list({UsedEntry(s, 13, 208)}, {true});
        host.answerMessageBox(qx::ui::IDYES);
        host.answerMessageBox(qx::ui::IDOK);
        const size_t before = host.messageBoxes().size();
        FactoryRestore(w).OnFactoryReset();
        // The question and text 143 make two; a success or a general error box after it would make
        // three.
        ASSERT_EQ(host.messageBoxes().size(), before + 2);
        const auto& box = host.messageBoxes().back().request;
        EXPECT_EQ(box.textId, 143);
        EXPECT_EQ(box.flags & qx::ui::MB_ICONMASK, qx::ui::MB_ICONEXCLAMATION);
        // Nothing after the refused first write.
        EXPECT_EQ(rig->logger(s).model->device().factoryResets(), 0);
        // Still the 990 the entry started with: a failed restore must not put the default of 1000
        // into the record.
        EXPECT_EQ(entry(0).correctionA[0], 990);
    }
}

TEST_F(UsbRestore, ThreeLoggersRestoredNameTheirSerials) {
    const uint32_t a = Serial(0x5, 29, 0x0601), b = Serial(0x4, 85, 0x0602), c = Serial(0x1, 31, 0x0603);
    start({{a, DeviceCode(a), Transport::UsbSerial, "a", {}},
           {b, DeviceCode(b), Transport::UsbSerial, "b", {}},
           {c, DeviceCode(c), Transport::UsbSerial, "c", {}}});
    list({UsedEntry(a, 13, 13), UsedEntry(b, 13, 13), UsedEntry(c, 13, 13)}, {true, true, true});
    answerRestore();
    FactoryRestore(w).OnFactoryReset();
    EXPECT_EQ(boxTexts(), (std::vector<int>{108, 109}));
    // The serials follow the list order and are separated by a comma and a space: 503A0601,
    // 40AA0602, 103E0603.
    EXPECT_EQ(host.messageBoxes().back().request.text,
              QStringLiteral("機器の初期化に成功しました。\n\nSerial No. ") + QString::fromStdString(FormatSerialHex(a)) +
                  ", " + QString::fromStdString(FormatSerialHex(b)) + ", " + QString::fromStdString(FormatSerialHex(c)));
    // Details are shown only for a single selected logger.
    EXPECT_TRUE(w.details.empty());
    // A Velkor of the newer generation got 61000.
    EXPECT_EQ(entry(2).upperLimit[0], 61000);
    // Code 29 gets a limit of 0, so the value of 61000 depends on the model and not on the
    // generation.
    EXPECT_EQ(entry(0).upperLimit[0], 0);
}

TEST_F(UsbRestore, RefusalsBeforeAnythingIsSent) {
    const uint32_t s = Serial(0x5, 29, 0x0701);
    start({{s, DeviceCode(s), Transport::UsbSerial, "omvik", {}}});
    // An empty list.
    host.answerMessageBox(qx::ui::IDOK);
    FactoryRestore(w).OnFactoryReset();
    // Two loggers, none selected.
    list({UsedEntry(s, 13, 13), UsedEntry(s + 1, 13, 13)}, {false, false});
    // The second serial, s + 1, has no logger in the rig. That does not matter, as the run is
    // refused before it talks to a device.
    host.answerMessageBox(qx::ui::IDOK);
    FactoryRestore(w).OnFactoryReset();
    // No to the question.
    list({UsedEntry(s, 13, 13)}, {true});
    host.answerMessageBox(qx::ui::IDNO);
    FactoryRestore(w).OnFactoryReset();
    // The lock held by another operation.
    ASSERT_TRUE(AcquireCommLock(0));
    // Yes takes the run past the question, which shows that the lock is tried after it and not
    // before.
    host.answerMessageBox(qx::ui::IDYES);
    host.answerMessageBox(qx::ui::IDOK);
    FactoryRestore(w).OnFactoryReset();
    ReleaseCommLock();
    // In order: 2216 for the empty list, 111 for nothing selected, 108 answered No, then 108
    // answered Yes and followed by 2066 for the held lock.
    EXPECT_EQ(boxTexts(), (std::vector<int>{2216, 111, 108, 108, 2066}));
    EXPECT_EQ(rig->logger(s).model->device().factoryResets(), 0);
    // Page 2 is switched off and on only in a run that gets the lock, so even the last attempt
    // leaves no call here.
    EXPECT_TRUE(w.pageCalls.empty());
    EXPECT_EQ(entry(0).correctionA[0], 990);
}

}  // namespace
}  // namespace sorel::testing
