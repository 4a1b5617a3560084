// The operation-log window, the settings report and the log command against
// simulated loggers through the real libraries: vendor USB, USB-serial and
// Bluetooth LE.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "blecom/QxVelkBleCom.h"
#include "platform/ui/scripted_host.h"
#include "sim/model/operation_log.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/diagnostics/error_log.h"
#include "sorel/diagnostics/log_commands.h"
#include "usbcom/include/cert_table_entry.h"

using namespace sorel::diagnostics;
using qx::sim::OperationLogRecord;
using qx::sim::Transport;
using qx::ui::FakeDialog;

namespace {

// The model code is shifted up by 17 bits and the unit number fills the low bits. For the Omvik,
// 30 << 17 is 0x3C0000, so the whole serial is 303C0456, the text that the default file names must
// contain.
constexpr uint32_t kSorelVendor = 0x40000000u | (10u << 17) | 0x0042;  // Sorel Velkis, vendor USB
constexpr uint32_t kOmvikSerial = 0x30000000u | (30u << 17) | 0x0456;  // Omvik Velkis, USB-serial
// 12 << 17 is 0x180000, which makes this serial 40180321 in the Pimra report.
constexpr uint32_t kPimraVendor = 0x40000000u | (12u << 17) | 0x0321;  // Pimra Velkis, vendor USB

// The expected rows and reports hold local times, so the zone must not depend on the machine.
// tzset makes the C library pick up the new TZ, and the setting stays in force for the rest of the
// process.
void UseTokyoTime() {
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
}

// Each entry is selected and belongs to group G1, the group name that the expected reports print.
DeviceEntry Entry(uint32_t serial, const char* name, bool ble = false) {
    DeviceEntry e;
    e.serial = serial;
    std::strncpy(e.deviceName, name, sizeof e.deviceName - 1);
    std::strncpy(e.groupName, "G1", sizeof e.groupName - 1);
    e.isBle = ble ? 1 : 0;
    e.selected = 1;
    return e;
}

// Replaces the whole global device list under its mutex. The list outlives a test, so each user of
// this helper empties it again at the end with SetList({}).
void SetList(const std::vector<DeviceEntry>& entries) {
    std::lock_guard lock(DeviceListMutex());
    g_deviceList = entries;
}

// A log whose records are out of order and partly too old.
std::vector<OperationLogRecord> PlainRecords() {
    // 1230735599 is one second below the oldest time the window lists for this family, and
    // 0xFFFFFFFF marks an empty slot. That leaves three rows, which sort to 1700000100, 1700000200
    // and 1700000300.
    return {{1700000300, 6, 0}, {1700000100, 2, 1}, {1230735599, 6, 3}, {0xFFFFFFFF, 0, 0}, {1700000200, 8, 0xA1}};
}

// A ring that wrapped: the oldest record sits after the single gap.
std::vector<OperationLogRecord> RingRecords() {
    // Slot 2 is the gap, so the list starts at slot 3 and wraps: times ...100, ...200, then slots
    // 0 and 1 with ...300 and ...400. Code 77 is 4D in hex, which is how the last row shows it.
    return {{1700000300, 6, 3}, {1700000400, 9, 77}, {0xFFFFFFFF, 0, 0}, {1700000100, 0, 1}, {1700000200, 2, 7}};
}

// value() gives an empty string for a cell that is absent, so a short row fails the comparison
// instead of stopping the program.
std::vector<QString> Column(const std::vector<LogRow>& rows, int c) {
    std::vector<QString> out;
    for (const auto& r : rows) out.push_back(r.value(c));
    return out;
}

// Opens the window's procedure on a fake dialog, as the modal run does.
std::vector<LogRow> OpenWindow(CErrorLog& log, FakeDialog*& dialogOut, std::unique_ptr<FakeDialog>& holder) {
    // The holder owns the dialog and dialogOut only borrows it for later clicks. Callers declare
    // the holder after the log, so the dialog, which is built on the log, is destroyed first.
    holder = std::make_unique<FakeDialog>(log);
    // The log is read inside start(), so faults, held locks and message box answers have to be set
    // up before this helper is called.
    log.start(*holder);
    dialogOut = holder.get();
    return log.Rows();
}

// Two loggers on different transports with different logs: the vendor USB one holds the plain
// records, the USB-serial one the wrapped ring. The scoped host is declared after the host it
// refers to, so it goes away first.
class UsbLog : public ::testing::Test {
protected:
    void SetUp() override {
        UseTokyoTime();
        sorel::testing::EnsureCoreApplication();
        qx::sim::SetOperationLog(*rig.logger(kSorelVendor).model, qx::sim::MakeOperationLog(PlainRecords()));
        qx::sim::SetOperationLog(*rig.logger(kOmvikSerial).model, qx::sim::MakeOperationLog(RingRecords()));
        SetList({Entry(kSorelVendor, "vendor"), Entry(kOmvikSerial, "serial")});
        // Checks that both simulated loggers are visible to the real libraries. A fatal failure in
        // SetUp keeps the test body from running, so a broken rig is not mistaken for a broken log
        // window.
        ASSERT_EQ(GetUsbConnectedSerials().size(), 2u);
    }
    void TearDown() override {
        // The busy-lock test takes the lock and leaves it held. The lock is shared by the whole
        // process, so without this release the next test would find it busy.
        ReleaseCommLock();
        SetList({});
    }
    qx::sim::testing::UsbRig rig{{{kSorelVendor, 0x0A01, Transport::VendorUsb, "sorel", {}},
                                  {kOmvikSerial, 0x1E02, Transport::UsbSerial, "omvik", {}}}};
    sorel::testing::ScopedMainWindow main;
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
};

TEST_F(UsbLog, VendorUsbListsThePlainLogSortedAndFiltered) {
    CErrorLog log(Entry(kSorelVendor, "vendor"));
    FakeDialog* d = nullptr;
    std::unique_ptr<FakeDialog> holder;
    const auto rows = OpenWindow(log, d, holder);
    // 1700000100 is 22:15:00 UTC on 14 November 2023, and nine hours later it is 07:15:00 on the
    // 15th in Tokyo.
    EXPECT_EQ(Column(rows, 0), (std::vector<QString>{"2023-11-15 07:15:00", "2023-11-15 07:16:40", "2023-11-15 07:18:20"}));
    EXPECT_EQ(Column(rows, 2), (std::vector<QString>{"01-UPLOAD", "n1-LINK", "00-RESET"}));
    // The middle row is category 8 with code 0xA1, whose action is text 155; the decoder table in
    // the rules test has the same pair.
    EXPECT_EQ(rows[1][3], LoadResString(155));
    EXPECT_TRUE(host.messageBoxes().empty());
}

TEST_F(UsbLog, UsbSerialListsTheRingFromItsOldestRecord) {
    CErrorLog log(Entry(kOmvikSerial, "serial"));
    FakeDialog* d = nullptr;
    std::unique_ptr<FakeDialog> holder;
    const auto rows = OpenWindow(log, d, holder);
    // These are the codes of slots 3, 4, 0 and 1 in that order, so the row of the gap itself is
    // not listed.
    EXPECT_EQ(Column(rows, 2), (std::vector<QString>{"01-OK", "07-PSAVE-START", "03-UNPLUG", "4D-F_RESET"}));
    EXPECT_EQ(Column(rows, 1), (std::vector<QString>{"00-W-LAN", "02-EVENT", "06-SYSTEM", "09-USER"}));
}

TEST_F(UsbLog, ABusyLockGives2066AndAnEmptyList) {
    // The test holds the lock itself, so the window cannot start its read.
    ASSERT_TRUE(AcquireCommLock(0));
    // Answers are queued beforehand because the message box opens while OpenWindow is still
    // running.
    host.answerMessageBox(qx::ui::IDOK);
    CErrorLog log(Entry(kOmvikSerial, "serial"));
    FakeDialog* d = nullptr;
    std::unique_ptr<FakeDialog> holder;
    EXPECT_TRUE(OpenWindow(log, d, holder).empty());
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2066);
    // The flags hold more than the icon, so the mask cuts out the icon bits before the comparison.
    EXPECT_EQ(host.messageBoxes()[0].request.flags & qx::ui::MB_ICONMASK, qx::ui::MB_ICONINFORMATION);
}

TEST_F(UsbLog, AFailedReadShowsTheReportAndTheFileNamesTheFailure) {
    // The logger refuses command 0x6B, which the log read needs. The settings tests put their
    // fault on 0x6D instead, so either half can fail alone.
    rig.faults(kOmvikSerial).add("0x6B:nak");
    host.answerMessageBox(qx::ui::IDOK);
    CErrorLog log(Entry(kOmvikSerial, "serial"));
    FakeDialog* d = nullptr;
    std::unique_ptr<FakeDialog> holder;
    EXPECT_TRUE(OpenWindow(log, d, holder).empty());
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    // The failure code is kept after the message box is closed, because FileRows() needs it to put
    // a single failure row in place of the missing log.
    EXPECT_NE(log.ReadFailure(), 0);
    ASSERT_EQ(log.FileRows().size(), 1u);
    // Only the text and the opening bracket are compared; the number that follows is the library's
    // result and is not fixed here.
    EXPECT_TRUE(log.FileRows()[0][0].startsWith(LoadResString(137) + "("));
}

// ---------------------------------------------------------------- Bluetooth LE

class BleLog : public ::testing::Test {
protected:
    // 86 << 17 is 0xAC0000, and the report prints the full serial as 10AC0555.
    static constexpr uint32_t kLiskar = sorel::testing::bleSerial(86, 0x0555);  // a Liskar
    // The steps build on each other: the logger is added to the simulation and registered, the
    // search has to find it, and only then is it opened. The settings calls in the tests rely on
    // that open logger.
    void SetUp() override {
        UseTokyoTime();
        rig.add(kLiskar);
        rig.registerLogger(kLiskar, 2);
        ASSERT_TRUE(rig.search());
        ASSERT_EQ(QxVelkBleCom_Open(kLiskar, 0), 0);
        SetList({Entry(kLiskar, "galvo", true)});
        // The fake main window shows one selected logger with Bluetooth checked. It is set apart
        // from the device list, so the number of items and the length of the selection must match
        // the one entry put there.
        main.view.items = 1;
        main.view.selection = {true};
        main.view.bluetoothChecked = true;
    }
    void TearDown() override { SetList({}); }
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    sorel::testing::BleSimRig rig;
    sorel::testing::ScopedMainWindow main;
};

TEST_F(BleLog, BluetoothReadsTheRingAndFiltersAtTheFamilyThreshold) {
    std::vector<OperationLogRecord> records = {{1230735599, 6, 0}, {0xFFFFFFFF, 0, 0}, {1700000100, 6, 3},
                                               {1700000200, 2, 1}};
    // A first time ending in FFFF no longer hides the log.
    records.insert(records.begin(), OperationLogRecord{0x6554FFFF, 2, 2});
    // With the inserted record the gap moves to slot 2, so the ring starts at slot 3: codes 3 and
    // 1, then slot 0 with code 2 and slot 1 with code 0.
    qx::sim::SetOperationLog(*rig.at(kLiskar).model, qx::sim::MakeOperationLog(records));
    CErrorLog log(Entry(kLiskar, "galvo", true));
    FakeDialog* d = nullptr;
    std::unique_ptr<FakeDialog> holder;
    const auto rows = OpenWindow(log, d, holder);
    // The last row has the time 1230735599, which the vendor USB test drops. A Liskar has a lower
    // limit and lists even 915116400.
    EXPECT_EQ(Column(rows, 2), (std::vector<QString>{"03-UNPLUG", "01-UPLOAD", "02-WARNING", "00-RESET"}));
    EXPECT_TRUE(host.messageBoxes().empty());
}

}  // namespace

// ---------------------------------------------------------------- settings report

namespace {

// Prints a report to stderr when the variable exists, even with an empty value, which helps when a
// golden text has to be compared or renewed.
void PrintIfAsked(const QString& name, const QString& text) {
    if (std::getenv("QX_PRINT_REPORTS")) std::fprintf(stderr, "==== %s\n%s\n====\n", qPrintable(name), qPrintable(text));
}

// The report with its CRLF line ends checked and turned into LF, so a golden
// text reads line by line.
QString Lf(const QString& report) {
    QString t = report;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // After the replacement a remaining CR can only be one without an LF. EXPECT is needed here
    // since the ASSERT macros return without a value and do not compile in a function that returns
    // a string.
    EXPECT_FALSE(t.contains(u'\r')) << "a CR without its LF";
    return t;
}

// Builds the 128-byte table entry that goes with a certificate. The copy does not check bounds, so
// bytes() must not exceed 128; a shorter entry would leave zeros at the end.
std::array<uint8_t, 128> CertEntry(bool installed, uint32_t notAfter) {
    qx::certtable::CertTableEntry e;
    e.SetInstalled(installed);
    e.SetNotAfter(notAfter);
    e.SetSubject("CN=test");
    std::array<uint8_t, 128> a{};
    std::copy(e.bytes().begin(), e.bytes().end(), a.begin());
    return a;
}

// Hands the model all 100 bytes in one chunk together with the table entry. The ASSERT ends only
// this helper on failure, not the calling test, which then fails on the report text as well.
void Install(qx::sim::LoggerModel& m, uint16_t number, uint32_t notAfter) {
    const std::vector<uint8_t> data(100, 0x30);
    const auto entry = CertEntry(true, notAfter);
    ASSERT_TRUE(m.network().takeChunk(2, number, 0, uint16_t(data.size()), data, &entry));
}

}  // namespace

TEST_F(BleLog, LiskarReportWithAnEnterpriseSlotAndCertificates) {
    auto& model = *rig.at(kLiskar).model;
    const uint32_t s = kLiskar;
    // The password has eight characters here and ten in slot 2. The report shows just the length,
    // as 8 and 10 asterisks.
    ASSERT_EQ(QxVelkBleCom_SetWirelessLan(s, 1, 1, "office-ep", 6, 3, "alice", "secret12", 1, "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", 0, 5), 0);
    ASSERT_EQ(QxVelkBleCom_SetWirelessLan(s, 2, 1, "home", 1, 2, "", "abcdefghij", 0, "192.168.1.20", "255.255.255.0",
                                          "192.168.1.1", "8.8.8.8", "8.8.4.4", 1, 5), 0);
    ASSERT_EQ(QxVelkBleCom_SetProxy(s, 2, "proxy.local", 8080, 5), 0);
    // A disabled slot still gets its full section in the report, with OFF, an empty SSID and a
    // dash for the password.
    ASSERT_EQ(QxVelkBleCom_SetWirelessLan(s, 3, 0, "", 1, 0, "", "", 1, "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", 0, 5), 0);
    // The times are minutes of the UTC day. 1320 is 22:00 and 360 is 06:00, which read 07:00 to
    // 15:00 at UTC +09:00. The bit 0x8000 in the second pair turns that pause off.
    ASSERT_EQ(QxVelkBleCom_SetAutoTransmitTime_Liskar(s, 1, 600, 1320, 360, 0x8000, 0, 5), 0);
    ASSERT_EQ(QxVelkBleCom_SetTimeInfo(s, 540, 0, 0, 5), 0);
    ASSERT_EQ(QxVelkBleCom_SetSntpInfo(s, 1, "ntp.example.jp", 5), 0);
    // Number 7 is reported as the root certificate of the automatic upload, 11 as the IEEE802.1X
    // root and 13 as the private key. The key has no expiry date, so its line gives none, and with
    // no client certificate installed that line reads なし.
    Install(model, 7, 1767139200);   // 2025-12-31 00:00 UTC
    Install(model, 11, 1798675200);  // 2026-12-31
    Install(model, 13, 0);

    DeviceEntry e = Entry(s, "Fridge", true);
    // The revision counts hundredths, so 123 is printed as 1.23.
    e.firmwareRevision = 123;
    const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    std::memcpy(e.macAddress, mac, 6);
    std::strcpy(e.ch1Name, "temp");
    std::strcpy(e.ch2Name, "humi");
    // Type 13 gives the unit °C and type 208 gives %.
    e.chType[0] = 13;
    e.chType[1] = 208;
    // A factor of 1000 is 1.000 and the offset is 0, so the adjustment changes nothing and is
    // reported as 設定なし.
    e.correctionA[0] = 1000;
    e.correctionB[0] = 0;
    e.correctionA[1] = 1000;
    e.correctionB[1] = 0;
    e.interval = 600;
    // With a manual start the report has no start time to show and prints a dash before the zone
    // label.
    e.startMode = 2;
    e.recordMode = 0;
    e.batteryLevel = 4;
    std::strcpy(e.saveFolder, "/home/u/data");
    e.upperEnabled[0] = 1;
    // Limits are stored in tenths with 1000 added: (1250 - 1000) / 10 is 25.0.
    e.upperLimit[0] = 1250;  // 25.0 °C
    e.judgeTime[0] = 300;
    e.judgeTime[1] = 30;
    e.batteryAlarm = 1;
    // The warning flags are all zero, yet the flag line reads 00000010 00100000. It reflects the
    // alarms that are switched on, here the upper limit of Ch.1 and the battery alarm.
    e.warnFlags[0] = e.warnFlags[1] = e.warnFlags[2] = 0;
    // 23:30 UTC plus nine hours is 32:30, which wraps to 08:30 of the next day.
    e.maxMinTimer1[0] = 1; e.maxMinTimer1[1] = 23; e.maxMinTimer1[2] = 30;
    e.maxMinTimer2[0] = 0;
    std::strcpy(e.destination, "https://cloud.velk.example/velk/device/");
    e.destinationPort = 443;
    // Needed for the upload interval to appear at all, since the report of an unconfigured logger
    // reads OFF. The ten minutes come from the 600 seconds set in the logger above, not from the
    // entry, whose autoSendInterval is not set here.
    e.wifiEnabled = 1;

    CErrorLog log(e);
    const QString report = log.BuildSettingsReport();
    PrintIfAsked("liskar-ble", report);
    // Building the report also fills this label from the 540 minutes read from the logger. The log
    // file uses it in the heading of its time column.
    EXPECT_EQ(log.timeZoneLabel, "(UTC +09:00)");
    EXPECT_EQ(Lf(report), QStringLiteral(R"(#######   設定情報   #######

[基本情報]
機種名:Liskar Velkis
機器名称:Fridge
グループ名:G1
シリアル番号:10AC0555
ファームウェアバージョン:1.23
BLVバージョン:3.20
MACアドレス:00:1a:2b:3c:4d:5e
Ch.1名称:temp
Ch.1属性:°C
Ch.1アジャストメント:設定なし
Ch.2名称:humi
Ch.2属性:%
Ch.2アジャストメント:設定なし
記録間隔:10分
記録開始日時:- (UTC +09:00)
記録開始方法:マニュアル
記録モード:エンドレス
記録状態:記録停止
データフォルダ:/home/u/data
電池レベル:あり(4)


[警報設定]
警報設定:ON
警報フラグ:00000010 00100000
電池警報:ON
Ch.1上限値:25.0 °C
Ch.1下限値:OFF
Ch.1センサ警報:OFF
Ch.1警報判定時間:5分
Ch.2上限値:OFF
Ch.2下限値:OFF
Ch.2センサ警報:OFF
Ch.2警報判定時間:30秒
Max/Min表示の定時リセット1:ON 08:30 (UTC +09:00)
Max/Min表示の定時リセット2:OFF


[時刻設定]
時差:UTC +09:00
サマータイム:OFF
時刻同期:ntp.example.jp


[自動送信(HTTP/HTTPS)]
自動送信間隔:10分
省電力設定1:ON 07:00～15:00 (UTC +09:00)
省電力設定2:OFF
自動送信先:Tervo Cirrova
PORT:443
ルート証明書:あり(有効期限:2025-12-31)


[接続設定1]
無線LAN1:ON
SSID:office-ep
セキュリティ:WPA2 エンタープライズ
EAP認証方式:EAP-PEAP
ユーザ名:
パスワード:********
DHCP:ON
IPアドレス:0.0.0.0
サブネットマスク:0.0.0.0
デフォルトゲートウェイ:0.0.0.0
DNS(プライマリ):0.0.0.0
DNS(セカンダリ):0.0.0.0
プロキシ:OFF


[接続設定2]
無線LAN2:ON
SSID:home
セキュリティ:WPA/WPA2 パーソナル
パスワード:**********
DHCP:OFF
IPアドレス:192.168.1.20
サブネットマスク:255.255.255.0
デフォルトゲートウェイ:192.168.1.1
DNS(プライマリ):8.8.8.8
DNS(セカンダリ):8.8.4.4
プロキシ:ON
プロキシアドレス:proxy.local : 8080


[接続設定3]
無線LAN3:OFF
SSID:
セキュリティ:なし
パスワード:-
DHCP:ON
IPアドレス:0.0.0.0
サブネットマスク:0.0.0.0
デフォルトゲートウェイ:0.0.0.0
DNS(プライマリ):0.0.0.0
DNS(セカンダリ):0.0.0.0
プロキシ:OFF


[IEEE802.1X認証]
ルート証明書:あり(有効期限:2026-12-31)
クライアント証明書:なし
秘密鍵:あり


)"));
    // The password itself never reaches the report.
    EXPECT_FALSE(report.contains("secret12"));
    EXPECT_FALSE(report.contains("abcdefghij"));
}

// These tests hand their entry straight to CErrorLog, so the device list stays untouched here.
// LogCommandUsb builds on this fixture and adds the list.
class UsbReport : public ::testing::Test {
protected:
    void SetUp() override {
        UseTokyoTime();
        sorel::testing::EnsureCoreApplication();
        ASSERT_EQ(GetUsbConnectedSerials().size(), 2u);
    }
    void TearDown() override { ReleaseCommLock(); }
    qx::sim::testing::UsbRig rig{{{kPimraVendor, 0x0C01, Transport::VendorUsb, "pimra", {}},
                                  {kOmvikSerial, 0x1E02, Transport::UsbSerial, "omvik", {}}}};
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
};

TEST_F(UsbReport, PimraOverUsb) {
    DeviceEntry e = Entry(kPimraVendor, "pimra");
    e.firmwareRevision = 0;
    e.chType[0] = 13;
    e.chType[1] = 208;
    // The factor 1020 is 1.020. The offset -500 is stored as the unsigned 65036 and has to be read
    // back as signed to give -0.500, hence y = 1.020x-0.500.
    e.correctionA[0] = 1020;
    e.correctionB[0] = (uint16_t)-500;
    e.correctionA[1] = 1000;
    e.interval = 90;
    e.startTime = 1709596800;  // 2024-03-05 09:00 in Tokyo
    e.startMode = 1;
    e.recordMode = 1;
    e.batteryLevel = 1;
    e.lowerEnabled[1] = 1;
    // The humidity limit uses the same scale as temperature: (1500 - 1000) / 10 is 50.0 %.
    e.lowerLimit[1] = 1500;
    e.judgeTime[0] = 3600;
    e.judgeTime[1] = 60;
    // The sensor alarm and the lower limit, both on Ch.2, together give the first flag byte
    // 00101000.
    e.alarmSwitch[1] = 1;
    e.autoSendEnabled = 1;
    e.autoSendInterval = 600;
    e.wifiEnabled = 1;
    std::strcpy(e.destination, "http://10.0.0.5/in");
    e.destinationPort = 80;
    CErrorLog log(e);
    const QString report = log.BuildSettingsReport();
    PrintIfAsked("pimra-usb", report);
    // Unlike the Liskar report, this one has no lines for the BLV version, recording state,
    // Max/Min resets, time synchronisation, power saving or certificates, and it has one
    // connection section instead of three.
    EXPECT_EQ(Lf(report), QStringLiteral(R"(#######   設定情報   #######

[基本情報]
機種名:Pimra Velkis
機器名称:pimra
グループ名:G1
シリアル番号:40180321
ファームウェアバージョン:-
MACアドレス:00:00:00:00:00:00
Ch.1名称:
Ch.1属性:°C
Ch.1アジャストメント: (y= 1.020x-0.500)
Ch.2名称:
Ch.2属性:%
Ch.2アジャストメント:設定なし
記録間隔:1分 30秒
記録開始日時:2024-03-05 09:00:00 (UTC +09:00)
記録開始方法:予約
記録モード:ワンタイム
データフォルダ:
電池レベル:すぐに交換が必要(1)


[警報設定]
警報設定:ON
警報フラグ:00101000 00000000
電池警報:OFF
Ch.1上限値:OFF
Ch.1下限値:OFF
Ch.1センサ警報:OFF
Ch.1警報判定時間:1時間
Ch.2上限値:OFF
Ch.2下限値:50.0 %
Ch.2センサ警報:ON
Ch.2警報判定時間:1分


[時刻設定]
時差:UTC +00:00
サマータイム:OFF


[自動送信(HTTP/HTTPS)]
自動送信間隔:10分
自動送信先:http://10.0.0.5/in
PORT:80


[接続設定]
DHCP:OFF
IPアドレス:0.0.0.0
サブネットマスク:0.0.0.0
デフォルトゲートウェイ:0.0.0.0
DNS(プライマリ):0.0.0.0
DNS(セカンダリ):0.0.0.0
プロキシ:OFF


)"));
    EXPECT_FALSE(IsCommLockHeld());
}

TEST_F(UsbReport, AReadFailingAtSlotTwoGives137AnEmptyReportAndAFreeLock) {
    // One refused read voids the whole report: the sections that could be filled are not returned,
    // and the user gets message 137.
    rig.faults(kOmvikSerial).add("0x6D/3:nak");
    host.answerMessageBox(qx::ui::IDOK);
    CErrorLog log(Entry(kOmvikSerial, "omvik"));
    EXPECT_TRUE(log.BuildSettingsReport().isEmpty());
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 137);
    EXPECT_FALSE(IsCommLockHeld());
    // Taking the lock proves that it is really free, beyond what the query says. TearDown gives it
    // back.
    EXPECT_TRUE(AcquireCommLock(0));
}

// ---------------------------------------------------------------- command 32855

namespace {

// Stands in for the main window's list with at most one selected logger. SyncDeviceSelection
// returns the number selected and passes the index out through its argument, so -1 goes with a
// count of 0.
class FakeView : public LogCommandView {
public:
    int rows = 1;
    int selected = 0;  // index of the one selected logger, -1 for none
    bool usb = true;
    int RowCount() override { return rows; }
    uint16_t SyncDeviceSelection(int& first, bool) override {
        first = selected;
        return selected >= 0 ? 1 : 0;
    }
    bool IsUsbMode() override { return usb; }
};

// A file that cannot be opened reads as empty, so a missing file fails the content checks that
// follow.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The base SetUp runs first because the ring is put into a logger of its rig, and TearDown undoes
// the steps in reverse order. The temporary folder is deleted with the fixture.
class LogCommandUsb : public UsbReport {
protected:
    void SetUp() override {
        UsbReport::SetUp();
        qx::sim::SetOperationLog(*rig.logger(kOmvikSerial).model, qx::sim::MakeOperationLog(RingRecords()));
        // The slash cannot stay in a file name, so this device name also tests the replacement:
        // room/1 has to become room_1.
        SetList({Entry(kOmvikSerial, "room/1")});
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        SetList({});
        UsbReport::TearDown();
    }
    QTemporaryDir dir;
    FakeView view;
};

TEST_F(LogCommandUsb, WritesTheFileInTheChosenFolder) {
    const QString path = dir.path() + "/out.txt";
    // The answers follow the course of the command: the save dialog, then question 2065 after the
    // file is written, then the opening of the folder, which happens only after a yes.
    host.answerFileDialog(path);
    host.answerMessageBox(qx::ui::IDYES);
    host.answerOpen(true);
    OnOutputLogAndSettings(view);
    ASSERT_EQ(host.fileDialogs().size(), 1u);
    const auto& rq = host.fileDialogs()[0].request;
    // The rest of the name is the current date, so only the part before it can be compared.
    EXPECT_TRUE(rq.fileName.startsWith("Log_room_1_303C0456_")) << rq.fileName.toStdString();
    EXPECT_EQ(rq.defaultExtension, "txt");
    EXPECT_EQ(rq.filter, QStringLiteral("テキスト形式ファイル (*.txt)|*.txt|全て(*.*)|*.*||"));
    const QByteArray bytes = ReadAll(path);
    EXPECT_TRUE(bytes.startsWith(LoadResString(162).toUtf8()));
    EXPECT_TRUE(bytes.contains("\r\n" + LoadResString(161).toUtf8()));
    // An empty line separates the settings from the log heading, and the first column heading
    // carries the zone label taken from the report.
    EXPECT_TRUE(bytes.contains("\r\n\r\n" + LoadResString(166).toUtf8() + LoadResString(2651).toUtf8() + "(UTC +09:00)\t"));
    EXPECT_TRUE(bytes.contains("\t01-OK\t"));
    // The last row ends the file without a CRLF.
    EXPECT_TRUE(bytes.endsWith("\t4D-F_RESET\t" + LoadResString(160).toUtf8()));
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2065);
    ASSERT_EQ(host.opens().size(), 1u);
    EXPECT_EQ(host.opens()[0].target, dir.path());
    // Nothing but the file itself in the folder: no temporary left over.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.txt"});
}

TEST_F(LogCommandUsb, ACancelledSaveDialogReadsNothing) {
    // Clearing the record of the wire first means that any byte found later was sent by the
    // command itself.
    rig.logger(kOmvikSerial).log->clear();
    host.answerFileDialog(std::nullopt);
    OnOutputLogAndSettings(view);
    EXPECT_TRUE(rig.logger(kOmvikSerial).log->bytes(qx::sim::Direction::In).empty());
    EXPECT_TRUE(host.messageBoxes().empty());
}

TEST_F(LogCommandUsb, NoLoggerOrNoSingleSelection) {
    host.answerMessageBox(qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    // The selection index is still 0 here, so the view reports one selected logger. Message 2216
    // therefore shows that the row count is tested before the selection.
    view.rows = 0;
    OnOutputLogAndSettings(view);
    view.rows = 1;
    view.selected = -1;
    OnOutputLogAndSettings(view);
    ASSERT_EQ(host.messageBoxes().size(), 2u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2216);
    EXPECT_EQ(host.messageBoxes()[1].request.textId, 2182);
}

TEST_F(LogCommandUsb, AFailingReportLeavesNoFileAndAnOldOneIntact) {
    rig.faults(kOmvikSerial).add("0x6D/3:nak");
    const QString fresh = dir.path() + "/fresh.txt";
    const QString old = dir.path() + "/old.txt";
    {
        // The inner scope closes the file, so its content is on disk before the command runs.
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    host.answerFileDialog(fresh);
    host.answerMessageBox(qx::ui::IDOK);
    OnOutputLogAndSettings(view);
    host.answerFileDialog(old);
    host.answerMessageBox(qx::ui::IDOK);
    OnOutputLogAndSettings(view);
    EXPECT_FALSE(QFile::exists(fresh));
    // The report is read before the target is replaced, so a failure leaves the previous content
    // as it was.
    EXPECT_EQ(ReadAll(old), "old");
    ASSERT_EQ(host.messageBoxes().size(), 2u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 137);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.txt"});
}

TEST_F(LogCommandUsb, AFailedLogReadStillWritesTheFileWithTheFailureLine) {
    // A failed log read is treated differently from a failed settings read: the file is still
    // written, with the failure in place of the rows.
    rig.faults(kOmvikSerial).add("0x6B:nak");
    const QString path = dir.path() + "/x.txt";
    host.answerFileDialog(path);
    host.answerMessageBox(qx::ui::IDOK);  // the device error report
    host.answerMessageBox(qx::ui::IDNO);
    OnOutputLogAndSettings(view);
    const QByteArray bytes = ReadAll(path);
    // Text 105 ends the line of column headings, so everything after its CRLF belongs to the rows.
    const QByteArray header = LoadResString(105).toUtf8() + "\r\n";
    ASSERT_TRUE(bytes.contains(header));
    // One line after the header: text 137 and the library's (negative) result.
    const QByteArray last = bytes.mid(bytes.indexOf(header) + header.size());
    EXPECT_TRUE(last.startsWith(LoadResString(137).toUtf8() + "(-")) << last.toStdString();
    EXPECT_TRUE(last.endsWith(")"));
    EXPECT_FALSE(last.contains("\r\n"));
}

TEST_F(BleLog, LogCommandOverBluetooth) {
    qx::sim::SetOperationLog(*rig.at(kLiskar).model, qx::sim::MakeOperationLog(RingRecords()));
    QTemporaryDir dir;
    const QString path = dir.path() + "/ble.txt";
    FakeView view;
    // Selects the Bluetooth path of the command; the device list already holds the Liskar that
    // SetUp opened.
    view.usb = false;
    host.answerFileDialog(path);
    host.answerMessageBox(qx::ui::IDNO);
    OnOutputLogAndSettings(view);
    const QByteArray bytes = ReadAll(path);
    EXPECT_TRUE(bytes.startsWith(LoadResString(162).toUtf8()));
    EXPECT_TRUE(bytes.contains("[IEEE802.1X"));
    EXPECT_TRUE(bytes.endsWith("\t4D-F_RESET\t" + LoadResString(160).toUtf8()));
    // The question was answered with no, so the folder is not opened.
    EXPECT_TRUE(host.opens().empty());
}

// ---------------------------------------------------------------- output button

TEST_F(LogCommandUsb, TheWindowsOutputButtonWritesTheListedRows) {
    CErrorLog log(Entry(kOmvikSerial, "room/1"));
    FakeDialog* d = nullptr;
    std::unique_ptr<FakeDialog> holder;
    const auto rows = OpenWindow(log, d, holder);
    ASSERT_EQ(rows.size(), 4u);
    // Cancelled: nothing read, nothing written, the buttons as they were.
    rig.logger(kOmvikSerial).log->clear();
    // The first click is cancelled in the save dialog, which comes before any read.
    host.answerFileDialog(std::nullopt);
    d->click(CErrorLog::kOutput);
    EXPECT_TRUE(rig.logger(kOmvikSerial).log->bytes(qx::sim::Direction::In).empty());
    EXPECT_TRUE(d->isEnabled(CErrorLog::kOutput));

    const QString path = dir.path() + "/w.txt";
    host.answerFileDialog(path);
    host.answerMessageBox(qx::ui::IDNO);
    d->click(CErrorLog::kOutput);
    const QByteArray bytes = ReadAll(path);
    EXPECT_TRUE(bytes.startsWith(LoadResString(162).toUtf8()));
    QStringList lines;
    for (const auto& r : rows) lines << r.join(u'\t');
    // The file ends with the rows exactly as the window lists them, cells joined by tabs and lines
    // by CRLF.
    EXPECT_TRUE(bytes.endsWith(("\r\n" + lines.join("\r\n")).toUtf8()));
    EXPECT_EQ(log.settingsText.isEmpty(), false);
    EXPECT_EQ(log.timeZoneLabel, "(UTC +09:00)");
    EXPECT_TRUE(d->isEnabled(CErrorLog::kOutput));
    EXPECT_TRUE(d->isEnabled(qx::ui::IDOK));
    // Index 1, because the cancelled dialog was recorded as number 0.
    EXPECT_TRUE(host.fileDialogs()[1].request.fileName.startsWith("Log_room_1_303C0456_"));
    // This filter differs from that of the menu command in its spacing and in the word for all
    // files, so the two texts cannot be shared.
    EXPECT_EQ(host.fileDialogs()[1].request.filter, QStringLiteral("テキスト形式ファイル(*.txt)|*.txt|すべて(*.*)|*.*||"));
}

// ---------------------------------------------------------------- Debug menu

// The dialog itself, with a logger that answers, is the network module's test;
// here the command's refusals and its lock.
TEST(DebugMenu, PowerSavingOpensThePauseTimeDialogForLiskarOnly) {
    // Code 85 passes as a Liskar just as 86 does in the other tests, while 29 is an Omvik and is
    // refused with message 2700.
    constexpr uint32_t kLiskarSerial = 0x10000000u | (85u << 17) | 0x0001;
    constexpr uint32_t kOmvikOnly = 0x10000000u | (29u << 17) | 0x0001;
    sorel::testing::ScopedMainWindow main;
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    main.view.items = 1;
    main.view.selection = {true};

    SetList({Entry(kOmvikOnly, "o")});
    host.answerMessageBox(qx::ui::IDOK);
    OnDebugPowerSaving();
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2700);

    // A held lock (command 32794) keeps it out until 32795.
    SetList({Entry(kLiskarSerial, "l")});
    OnTestSetBusy();
    EXPECT_TRUE(IsCommLockHeld());
    host.answerMessageBox(qx::ui::IDOK);
    OnDebugPowerSaving();
    ASSERT_EQ(host.messageBoxes().size(), 2u);
    EXPECT_EQ(host.messageBoxes()[1].request.textId, 2066);
    OnTestClearBusy();
    EXPECT_FALSE(IsCommLockHeld());

    // A logger that does not answer: the failure is shown, the dialog is not
    // run (the scripted host has no answer for it), and the lock is free again.
    host.answerMessageBox(qx::ui::IDOK);
    OnDebugPowerSaving();
    EXPECT_EQ(host.messageBoxes().size(), 3u);
    EXPECT_FALSE(IsCommLockHeld());
    SetList({});
}

TEST_F(BleLog, ACloseDuringTheOutputsReadsWaitsForThemToEnd) {
    qx::sim::SetOperationLog(*rig.at(kLiskar).model, qx::sim::MakeOperationLog(RingRecords()));
    CErrorLog log(Entry(kLiskar, "l", true));
    FakeDialog* d = nullptr;
    std::unique_ptr<FakeDialog> holder;
    ASSERT_EQ(OpenWindow(log, d, holder).size(), 4u);
    QTemporaryDir dir;
    const QString path = dir.path() + "/c.txt";
    host.answerFileDialog(path);
    // Answered in advance as well, since the question comes up inside the same click that starts
    // the reads.
    host.answerMessageBox(qx::ui::IDNO);
    // Proves that the close fell into a running Bluetooth operation. Without it the test could
    // pass although the click came too late to disturb anything.
    bool clickedWhileBusy = false;
    // The close comes while the report's first read pumps the thread's events.
    QTimer::singleShot(0, [&] {
        // This runs inside the click on the output button below. The cancel must only be
        // remembered at this point, as the reads still use the log and its dialog.
        clickedWhileBusy = IsBleOperationRunning();
        d->click(qx::ui::IDCANCEL);
        EXPECT_FALSE(d->ended());
    });
    // Returns when the output is complete, so by then the file exists and the remembered cancel
    // has ended the dialog.
    d->click(CErrorLog::kOutput);
    EXPECT_TRUE(clickedWhileBusy);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(d->ended());
    EXPECT_EQ(d->result(), qx::ui::IDCANCEL);
}
