// The settings report of one logger: the basic, alarm, clock, upload and
// connection sections, from the main view's record and reads of the logger.
#include <cmath>
#include <cstring>
#include <string>

#include "blecom/QxVelkBleCom.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/certutil/cert_util.h"
#include "sorel/core/chtype.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/diagnostics/error_log.h"
#include "sorel/diagnostics/settings_report.h"
#include "usbcom/QxSorelComDevice.h"
#include "usbcom/QxSorelComNetwork.h"
#include "usbcom/include/cert_table_entry.h"

namespace sorel::diagnostics {
namespace {

// Passed to the direct QxSorelCom calls; the UsbRetry wrappers take no timeout argument.
constexpr uint32_t kUsbTimeout = 2;

// Reads at most max bytes, so a fixed-size field filled to its end without a terminator is not
// overrun.
QString Ansi(const char* text, size_t max) {
    return QString::fromStdU16String(AnsiToWideCString(std::string_view(text, strnlen(text, max))));
}
QString S(int id) { return LoadResString(id); }
QString OnOff(bool on) { return on ? QStringLiteral("ON") : QStringLiteral("OFF"); }

// A failed USB read ends the report (the caller shows text 137).
struct UsbReportFailure {
    int result;
};

class BleReads : public ReportReads {
public:
    // waitMs is the pause after a failed try, handed to sleepMs in Run.
    BleReads(uint32_t serial, int waitMs) : serial_(serial), waitMs_(waitMs) {}

    // Up to `tries` calls, stopping at the first success, with a pause after
    // every failed call; the last result decides.
    template <class F>
    void Run(int context, int tries, F call) {
        const uint32_t serial = serial_;
        const int wait = waitMs_;
        // The callable is captured by reference and writes into locals of the getter that called
        // Run, so the operation has to be finished before Run returns.
        const int r = RunBleOperation(serial, [&call, tries, wait] {
            int result = 0;
            for (int i = 0; i < tries; ++i) {
                result = call();
                if (result == 0) break;
                qx::time::sleepMs(wait);
            }
            return result;
        });
        // The context number tells which read failed; the getters and the certificate calls of the
        // report use different ones from 1601 to 1613.
        ThrowIfBleError(r, context);
    }

    RomRevision GetRomRevision() override {
        RomRevision v;
        Run(1601, 3, [&] { return QxVelkBleCom_GetRomRevision_Omvik(serial_, &v.first, &v.second, &v.third, kBleTimeout); });
        return v;
    }
    // Asked for on USB connections only, so BLE has nothing to read here.
    QString GetBleSettingsText() override { return {}; }
    int GetRecordingState() override {
        uint8_t table[128] = {};
        Run(1602, 3, [&] { return QxVelkBleCom_GetRecTbl_Omvik(serial_, table, 1, kBleTimeout); });
        // Only byte 2 of the table matters to the report, which maps values 0 to 3 to texts.
        return table[2];
    }
    TimeInfo GetTimeInfo() override {
        TimeInfo t;
        // Gets five tries where the other BLE reads get three.
        Run(1603, 5, [&] { return QxVelkBleCom_GetTimeInfo(serial_, &t.difference, &t.daylight, &t.third, kBleTimeout); });
        return t;
    }
    SntpInfo GetSntpInfo() override {
        SntpInfo s;
        char name[65] = {};
        Run(1604, 3, [&] { return QxVelkBleCom_GetSntpInfo(serial_, &s.enable, name, kBleTimeout); });
        // The buffer is zeroed and larger than the 62 bytes taken, so the name always ends inside
        // it.
        s.server = Ansi(name, 62);
        return s;
    }
    UploadSchedule GetUploadSchedule() override {
        UploadSchedule u;
        Run(1605, 3, [&] {
            return QxVelkBleCom_GetAutoTransmitTime_Liskar(serial_, &u.enable, &u.interval, &u.pause[0], &u.pause[1],
                                                           &u.pause[2], &u.pause[3], kBleTimeout);
        });
        return u;
    }
    // The report asks for the kind on USB only; -1 also differs from the one value it tests for,
    // 7.
    int GetDestinationKind() override { return -1; }
    CertState GetRootCertificateTable() override {
        uint8_t table[64] = {};
        uint8_t count = 0;
        Run(1606, 3, [&] { return QxVelkBleCom_GetCertTable(serial_, table, &count, kBleTimeout); });
        // A nonzero count means installed. The expiry is the little-endian number in the last four
        // of the 64 bytes.
        return {count != 0, qx::bytes::le32(table + 60)};
    }
    // One read serves several certificates, so the caller names the context: 1607 for kind 7, and
    // 1611 to 1613 for kinds 11 to 13.
    CertState GetCertificate(int kind, int context) override {
        uint8_t table[128] = {};
        Run(context, 3, [&] { return QxVelkBleCom_GetCertTable_EP(serial_, uint16_t(kind), table, kBleTimeout); });
        const auto e = qx::certtable::CertTableEntry::fromBytes(table);
        return {e.IsInstalled(), e.GetNotAfter()};
    }
    WiredLan GetWiredLan() override { return {}; }
    WifiSlot GetWifi(int n) override {
        WifiSlot w;
        char ssid[65] = {}, ip[65] = {}, mask[65] = {}, gw[65] = {}, d1[65] = {}, d2[65] = {};
        // Needed as an output of the call; the slot does not carry it.
        int channel = 0;
        Run(1608, 3, [&] {
            return QxVelkBleCom_GetWirelessLan(serial_, n, &w.enabled, ssid, &channel, &w.security, &w.passwordLength,
                                               &w.lan.dhcp, ip, mask, gw, d1, d2, &w.lan.proxy, kBleTimeout);
        });
        // An SSID has at most 32 bytes, and a dotted IPv4 address at most 15 characters, as in
        // 255.255.255.255.
        w.ssid = Ansi(ssid, 32);
        w.lan.address = Ansi(ip, 15);
        w.lan.mask = Ansi(mask, 15);
        w.lan.gateway = Ansi(gw, 15);
        w.lan.dns1 = Ansi(d1, 15);
        w.lan.dns2 = Ansi(d2, 15);
        return w;
    }
    QString GetUserName(int n) override {
        char user[65] = {}, password[129] = {};
        // The name is dropped, but the read still runs and an error in it still goes to
        // ThrowIfBleError.
        Run(1609, 3, [&] { return QxVelkBleCom_GetWlPassword_EP(serial_, n, user, password, kBleTimeout); });
        std::memset(password, 0, sizeof password);
        return {};  // only the USB read of a Liskar logger names the user
    }
    Proxy GetProxy(int n) override {
        Proxy p;
        char address[127] = {};
        Run(1610, 3, [&] { return QxVelkBleCom_GetProxy(serial_, n, address, &p.port, kBleTimeout); });
        p.address = Ansi(address, 126);
        return p;
    }

private:
    uint32_t serial_;
    int waitMs_;
};

// The USB side of the same reads. The caller must hold the comm lock for as long as it uses the
// object, since nothing here takes it. Each getter that contacts the logger hands its result to
// Check, so the first failure abandons the report midway.
class UsbReads : public ReportReads {
public:
    explicit UsbReads(uint32_t serial) : serial_(serial) {}
    static void Check(int r) {
        // Any nonzero result throws; BuildSettingsReportUsb catches it and frees the lock.
        if (r != 0) throw UsbReportFailure{r};
    }
    RomRevision GetRomRevision() override {
        RomRevision v;
        // This call fills the first and third parts only; the report prints the third alone.
        Check(UsbRetry_GetRomRevision_Omvik(serial_, &v.first, &v.third));
        return v;
    }
    QString GetBleSettingsText() override {
        int on = 0;
        uint8_t settings[64] = {};
        Check(UsbRetry_GetBleSettings(serial_, &on, settings));
        // The text output is its four bytes.
        return Ansi(reinterpret_cast<const char*>(settings), 4);
    }
    int GetRecordingState() override {
        uint8_t table[128] = {};
        Check(QxSorelCom_GetRecTbl_Omvik(serial_, table, 1, kUsbTimeout));
        return table[2];
    }
    TimeInfo GetTimeInfo() override {
        TimeInfo t;
        Check(UsbRetry_GetTimeInfo(serial_, &t.difference, &t.daylight, &t.third));
        return t;
    }
    SntpInfo GetSntpInfo() override {
        SntpInfo s;
        char name[65] = {};
        Check(UsbRetry_GetSntpInfo(serial_, &s.enable, name));
        s.server = Ansi(name, 62);
        return s;
    }
    UploadSchedule GetUploadSchedule() override {
        UploadSchedule u;
        Check(UsbRetry_GetAutoTransmitTime_Liskar(serial_, &u.enable, &u.interval, &u.pause[0], &u.pause[1], &u.pause[2],
                                                  &u.pause[3]));
        return u;
    }
    int GetDestinationKind() override {
        char address[129] = {};
        uint16_t port = 0, kind = 0;
        Check(QxSorelCom_GetAutoSendAddress_Omvik(serial_, address, &port, &kind, kUsbTimeout));
        // Only the kind is used. The address and port in the report come from the device record.
        return kind;
    }
    CertState GetRootCertificateTable() override {
        uint8_t table[64] = {};
        uint8_t count = 0;
        Check(QxSorelCom_GetCertTable(serial_, table, &count, kUsbTimeout));
        return {count != 0, qx::bytes::le32(table + 60)};
    }
    // The context is ignored, because a USB failure carries just its result code.
    CertState GetCertificate(int kind, int) override {
        uint8_t table[128] = {};
        Check(QxSorelCom_GetCertTable_EP(serial_, uint16_t(kind), table, kUsbTimeout));
        const auto e = qx::certtable::CertTableEntry::fromBytes(table);
        return {e.IsInstalled(), e.GetNotAfter()};
    }
    WiredLan GetWiredLan() override {
        WiredLan l;
        char ip[65] = {}, mask[65] = {}, gw[65] = {}, d1[65] = {}, d2[65] = {};
        Check(UsbRetry_GetpimraLanSettings(serial_, &l.dhcp, ip, mask, gw, d1, d2, &l.proxy));
        l.address = Ansi(ip, 15);
        l.mask = Ansi(mask, 15);
        l.gateway = Ansi(gw, 15);
        l.dns1 = Ansi(d1, 15);
        l.dns2 = Ansi(d2, 15);
        return l;
    }
    WifiSlot GetWifi(int n) override {
        WifiSlot w;
        char ssid[65] = {}, ip[65] = {}, mask[65] = {}, gw[65] = {}, d1[65] = {}, d2[65] = {};
        int channel = 0;
        Check(QxSorelCom_GetWirelessLan(serial_, n, &w.enabled, ssid, &channel, &w.security, &w.passwordLength,
                                        &w.lan.dhcp, ip, mask, gw, d1, d2, &w.lan.proxy, kUsbTimeout));
        w.ssid = Ansi(ssid, 32);
        w.lan.address = Ansi(ip, 15);
        w.lan.mask = Ansi(mask, 15);
        w.lan.gateway = Ansi(gw, 15);
        w.lan.dns1 = Ansi(d1, 15);
        w.lan.dns2 = Ansi(d2, 15);
        return w;
    }
    QString GetUserName(int n) override {
        // Other models get an empty name without any request to the logger.
        if (!IsLiskarDevice(serial_)) return {};
        char user[65] = {}, password[129] = {};
        Check(QxSorelCom_GetWlPassword_EP(serial_, n, user, password, kUsbTimeout));
        std::memset(password, 0, sizeof password);
        return Ansi(user, 32);
    }
    Proxy GetProxy(int n) override {
        Proxy p;
        char address[127] = {};
        Check(UsbRetry_GetProxy(serial_, n, address, &p.port));
        p.address = Ansi(address, 126);
        return p;
    }

private:
    uint32_t serial_;
};

}  // namespace

// ---- value texts ----

QString IntervalText(int s) {
    // Below a minute the seconds stand alone, and whole minutes stand alone too: 45 shows 45 with
    // text 205, 120 shows 2 with text 201, and 90 shows both parts, 1 and 30.
    if (s < 60) return QString::number(s) + S(205);
    if (s % 60 == 0) return QString::number(s / 60) + S(201);
    return QStringLiteral("%1%2 %3%4").arg(s / 60).arg(S(201)).arg(s % 60).arg(S(205));
}

// Shows one unit only, chosen by size: 30 stays 30 with text 205, 900 becomes 15 with text 201,
// and 7200 becomes 2 with text 215.
QString JudgementText(int t) {
    if (t <= 30) return QString::number(t) + S(205);
    if (t <= 1800) return QString::number(t / 60) + S(201);
    return QString::number(t / 3600) + S(215);
}

// The version is stored in hundredths, so 123 prints as 1.23; zero means unknown and prints a
// dash.
QString FirmwareText(unsigned version) {
    if (version == 0) return QStringLiteral("-");
    return QString::asprintf("%1.2f", version / 100.0);
}

QString BatteryText(int level) {
    static constexpr int ids[] = {2159, 2158, 2157, 2146, 2145, 2142};
    // Levels 0 to 5 index the table; anything else, negative values included, gets text 2160.
    return S(level >= 0 && level <= 5 ? ids[level] : 2160);
}

QString UnitText(uint8_t type) {
    switch (type) {
    case 13: return S(1004);
    case 14: return S(1005);
    case 209: return S(1021);
    // Types not listed above fall back to text 1001, among them 208, which LimitText treats as
    // humidity.
    default: return S(1001);
    }
}

// Works from the stored length and never sees the password. With security 1, lengths 10 and 26 are
// halved to 5 and 13 stars; other lengths are shown as they are, up to 64. Zero or less gives a
// dash.
QString PasswordText(int security, int length) {
    if (length <= 0) return QStringLiteral("-");
    int n = length;
    if (security == 1 && (length == 10 || length == 26)) n = length / 2;
    return QString(std::min(n, 64), u'*');
}

QString ResetText(int mode, int hour, int minute, int offsetMinutes, const QString& zoneLabel) {
    if (mode == 0) return QStringLiteral("OFF");
    if (mode != 1) return {};
    // Shifts the stored time to local time within one day: 20:30 with an offset of 540 is 1770
    // minutes, which wraps to 330 and prints 05:30.
    int local = (hour * 60 + minute + offsetMinutes) % 1440;
    // The remainder keeps the sign in C++, so 02:00 with an offset of -300 gives -180 here and
    // needs a day added to become 21:00.
    if (local < 0) local += 1440;
    return QString::asprintf("ON %02d:%02d ", local / 60, local % 60) + zoneLabel;
}

QString PauseText(uint16_t start, uint16_t end, int offsetMinutes, const QString& zoneLabel) {
    // The top bit of the start value marks the pause as off; the end value is not looked at then.
    if (start & 0x8000) return QStringLiteral("OFF");
    auto wrap = [](int v) { v %= 1440; return v < 0 ? v + 1440 : v; };
    // The low 12 bits hold the minute of the day. A start of 900 with an offset of 540 makes 1440,
    // which wraps to 00:00.
    const int s = wrap((start & 0x0FFF) + offsetMinutes), e = wrap((end & 0x0FFF) + offsetMinutes);
    // The layout comes from the string resource, so each translation of 2683 must hold four
    // integer conversions and then one string conversion, in the order of the arguments below.
    QString text = S(2683);
    const QByteArray form = text.toUtf8();
    return QString::asprintf(form.constData(), s / 60, s % 60, e / 60, e % 60, zoneLabel.toUtf8().constData());
}

QString DestinationText(const QString& address) {
    const QString japan = QString::fromStdString(corvane::CertUtil::JapanCloudHost());
    const QString overseas = QString::fromStdString(corvane::CertUtil::OverseasCloudHost());
    auto has = [&](const QString& host) {
        // Without the empty test, a missing host would leave just the path to compare, and another
        // server using that path would get the cloud label.
        return !host.isEmpty() && (address.contains(host + QLatin1String(corvane::CertUtil::kCloudPathOtherModels)) ||
                                   address.contains(host + QLatin1String(corvane::CertUtil::kCloudPathOmvikFamily)));
    };
    if (has(japan)) return S(32827);
    if (has(overseas)) return S(32828);
    // An address that matches neither cloud host is shown as stored.
    return address;
}

namespace {

QString Item(const QString& label, const QString& value) { return label + u':' + value + QStringLiteral("\r\n"); }
QString Header(const QString& label) { return u'[' + label + QStringLiteral("]\r\n"); }

QString LimitText(const DeviceEntry& d, int ch, bool upper) {
    const uint8_t enabled = upper ? d.upperEnabled[ch] : d.lowerEnabled[ch];
    // A limit that is switched off hides its value, whatever raw number is stored.
    if (!enabled) return QStringLiteral("OFF");
    const uint16_t raw = upper ? d.upperLimit[ch] : d.lowerLimit[ch];
    const uint8_t type = d.chType[ch];
    double value = 0;
    QString unit = UnitText(type);
    // Only the second channel of a Velkis model is converted as humidity. Its unit is set by hand
    // because UnitText would give type 209 text 1021.
    if (ch == 1 && IsVelkisModel(d.serial) && (type == 208 || type == 209)) {
        value = RawToHumidity(raw, 0);
        unit = S(1001);
    } else if (type == 14) {
        value = FahrenheitRawToDouble(raw);
    } else {
        value = CelsiusRawToDouble(raw);
    }
    return QString::asprintf("%.1f ", value) + unit;
}

// The expiry is printed only for an installed certificate; otherwise the line carries text 2348
// alone.
QString CertText(const CertState& c) {
    if (!c.installed) return S(2348);
    return S(2347) + u'(' + S(2357) + u':' + QString::fromStdString(FormatDateTime(int64_t(c.expiry), -1, true)) + u')';
}

QString AdjustmentText(const DeviceEntry& d, int ch, bool newer) {
    // The casts read the stored 16 bits as signed, so 0xFFFB counts as -5.
    const int g = int16_t(d.correctionA[ch]), o = int16_t(d.correctionB[ch]);
    if (g == 1000 && o == 0) return S(2131);
    // On newer Velkis loggers all four values at zero count as no adjustment, like the pair 1000
    // and 0. If just one channel is zero, that channel falls through to text 2136.
    if (newer && IsVelkisModel(d.serial) && d.correctionA[0] == 0 && d.correctionA[1] == 0 && d.correctionB[0] == 0 &&
        d.correctionB[1] == 0)
        return S(2131);
    if (g != 0 || o != 0) return QString::fromStdString(FormatAdjustmentLine(g, o, d.chType[ch] == 14 ? 1 : 0));
    return S(2136);
}

// Shared by the wired and the wireless sections. The proxy address is left to the caller, since it
// takes another read from the logger.
QString LanLines(const LanPart& lan) {
    QString s;
    s += Item(QStringLiteral("DHCP"), OnOff(lan.dhcp == 1));
    s += Item(S(193), lan.address);
    s += Item(S(170), lan.mask);
    s += Item(S(171), lan.gateway);
    s += Item(S(188), lan.dns1);
    s += Item(S(189), lan.dns2);
    s += Item(S(172), OnOff(lan.proxy != 0));
    return s;
}

}  // namespace

// Builds the text from top to bottom, mixing fields of the record with reads made on the way, so
// an exception from a read drops the whole report. The ble flag must agree with the kind of reads
// passed in, because it decides which of them are asked for. offsetMinutes and zone must describe
// the same time zone.
QString AssembleSettingsReport(const DeviceEntry& d, ReportReads& reads, bool ble, int offsetMinutes,
                               const QString& zone) {
    const uint32_t serial = d.serial;
    const bool liskar = IsLiskarDevice(serial);
    const bool omvik = IsOmvikModel(serial);
    // Groups the two families that share extra lines, the other sensor numbering and additional
    // reads.
    const bool newer = liskar || omvik;
    const bool galvo = IsGalvoModel(serial);
    const bool pimra = IsPimraModel(serial);
    const int code = ModelCodeOfSerial(serial);

    QString text = S(161) + Header(S(207));
    text += Item(S(2674), ModelTextOfSerial(serial));
    text += Item(S(2102), Ansi(d.deviceName, sizeof d.deviceName));
    text += Item(S(2665), Ansi(d.groupName, sizeof d.groupName));
    text += Item(S(2114), QString::asprintf("%08X", serial));
    text += Item(S(2669), FirmwareText(d.firmwareRevision));
    // An older logger on USB has no revision read here: Galvo models print the text from the BLE
    // settings instead, and the rest get no line.
    if (ble || newer) text += Item(S(224), FirmwareText(reads.GetRomRevision().third));
    else if (galvo) text += Item(S(224), reads.GetBleSettingsText());
    const uint8_t* m = d.macAddress;
    text += Item(S(2668), QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]));
    for (int ch = 0; ch < 2; ++ch) {
        const QString prefix = QStringLiteral("Ch.%1").arg(ch + 1);
        QString sensor;
        // Stays empty for models other than Velkor, so their line shows the unit alone.
        if (IsVelkorModel(serial)) sensor = newer ? SensorTypeTextOmvik(d.sensorType[ch]) : SensorTypeText(d.sensorType[ch]);
        text += Item(S(ch == 0 ? 2103 : 2104), Ansi(ch == 0 ? d.ch1Name : d.ch2Name, 17));
        text += Item(S(ch == 0 ? 2107 : 2108), UnitText(d.chType[ch]) + sensor);
        text += Item(prefix + S(203), AdjustmentText(d, ch, newer));
    }
    text += Item(S(2105), IntervalText(d.interval));
    // Zero means no start time is set, and a dash replaces the date.
    const QString start =
        d.startTime != 0 ? QString::fromStdString(FormatDateTime(d.startTime, -1, false)) : QStringLiteral("-");
    text += Item(S(2106), start + u' ' + zone);
    text += Item(S(2109), S(d.startMode == 0 ? 2118 : d.startMode == 1 ? 2119 : 2138));
    text += Item(S(2110), S(d.recordMode == 0 ? 2120 : 2121));
    if (ble || newer) {
        const int state = reads.GetRecordingState();
        static constexpr int ids[] = {2132, 2133, 2134, 2135};
        // A state outside 0 to 3 keeps the label with an empty value; the test also guards the
        // index.
        text += Item(S(2124), state >= 0 && state <= 3 ? S(ids[state]) : QString());
    }
    if (code == 29 || code == 31 || code == 85 || code == 87)
        text += Item(S(2678), OnOff(d.warnFlags[0] == 0 && d.warnFlags[1] == 0 && d.warnFlags[2] == 0));
    // The folder is decoded as UTF-8, unlike the names above, which are ANSI.
    text += Item(S(2128), QString::fromUtf8(d.saveFolder, int(strnlen(d.saveFolder, sizeof d.saveFolder))));
    text += S(2140) + u':' + BatteryText(d.batteryLevel) + QStringLiteral("(%1)").arg(d.batteryLevel) +
            QStringLiteral("\r\n\r\n\r\n");

    // Alarm section.
    {
        QString s = Header(S(2666));
        bool any = d.batteryAlarm != 0;
        // One limit or alarm switch on either channel is enough to turn the summary line on, as is
        // the battery alarm.
        for (int ch = 0; ch < 2; ++ch) any = any || d.upperEnabled[ch] || d.lowerEnabled[ch] || d.alarmSwitch[ch];
        s += Item(S(2666), OnOff(any));
        // Three bits per channel, in the order lower, upper, switch, with channel 1 lowest. The
        // upper limit of channel 1 and the lower limit of channel 2 give 2 + 8 = 10.
        const uint8_t a = uint8_t((d.lowerEnabled[0] ? 1 : 0) + 2 * (d.upperEnabled[0] ? 1 : 0) +
                                  4 * (d.alarmSwitch[0] ? 1 : 0) + 8 * (d.lowerEnabled[1] ? 1 : 0) +
                                  16 * (d.upperEnabled[1] ? 1 : 0) + 32 * (d.alarmSwitch[1] ? 1 : 0));
        uint8_t b = d.batteryAlarm != 0 ? 32 : 0;
        // The flags are added, not masked, so they must be 0 or 1 to keep to their own bits. A
        // battery alarm with flags 1, 0, 1 gives 32 + 4 + 1 = 37.
        if (newer) b = uint8_t(b + 4 * d.warnFlags[0] + 2 * d.warnFlags[1] + d.warnFlags[2]);
        s += Item(S(173), QString::fromStdString(ByteToBitString(a) + " " + ByteToBitString(b)));
        s += Item(S(216), OnOff(d.batteryAlarm == 1));
        for (int ch = 0; ch < 2; ++ch) {
            const QString prefix = QStringLiteral("Ch.%1").arg(ch + 1);
            s += Item(prefix + S(163), LimitText(d, ch, true));
            s += Item(prefix + S(164), LimitText(d, ch, false));
            s += Item(prefix + S(191), OnOff(d.alarmSwitch[ch] != 0));
            s += Item(prefix + S(165), JudgementText(d.judgeTime[ch]));
        }
        if (ble || newer) {
            s += Item(S(32844) + u'1', ResetText(d.maxMinTimer1[0], d.maxMinTimer1[1], d.maxMinTimer1[2], offsetMinutes, zone));
            s += Item(S(32844) + u'2', ResetText(d.maxMinTimer2[0], d.maxMinTimer2[1], d.maxMinTimer2[2], offsetMinutes, zone));
        }
        text += s + QStringLiteral("\r\n\r\n");
    }

    // Clock section.
    {
        const TimeInfo t = reads.GetTimeInfo();
        QString s = Header(S(208));
        // This offset is the logger's own setting; the reset timers and pauses are shifted by
        // offsetMinutes from the caller.
        const int dm = t.difference;
        s += Item(S(157), dm >= 0 ? QString::asprintf("UTC +%02d:%02d", dm / 60, dm % 60)
                                  : QString::asprintf("UTC %02d:%02d", dm / 60, std::abs(dm % 60)));
        s += Item(S(158), OnOff(t.daylight != 0));
        if (ble || newer) {
            const SntpInfo n = reads.GetSntpInfo();
            s += Item(S(202), n.enable ? n.server : S(204));
        }
        text += s + QStringLiteral("\r\n\r\n");
    }

    // Upload section.
    {
        QString s = Header(S(209));
        QString interval = QStringLiteral("OFF");
        // Declared outside the branch because the pause lines further down use the values read
        // here.
        UploadSchedule sched;
        if (liskar) {
            // Liskar loggers are asked for their schedule, while other models use the record. On
            // both paths the interval shows only when sending is enabled, the interval is positive
            // and Wi-Fi is on.
            sched = reads.GetUploadSchedule();
            if (sched.enable == 1 && sched.interval > 0 && d.wifiEnabled == 1) interval = UploadIntervalText(sched.interval);
        } else if (d.autoSendEnabled == 1 && int32_t(d.autoSendInterval) > 0 && d.wifiEnabled == 1) {
            interval = UploadIntervalText(int(d.autoSendInterval));
        }
        s += Item(S(2667), interval);
        if (liskar) {
            s += Item(S(2684) + u'1', PauseText(sched.pause[0], sched.pause[1], offsetMinutes, zone));
            s += Item(S(2684) + u'2', QStringLiteral("OFF"));
        }
        const QString host = Ansi(d.destination, sizeof d.destination);
        QString dest;
        // The order of the tests keeps the read away from BLE and from older models. Kind 7 shows
        // the stored address as it is; otherwise a cloud address is replaced by its label.
        if (newer && !ble && reads.GetDestinationKind() == 7) dest = host;
        else dest = DestinationText(host);
        s += Item(S(2122), dest);
        s += Item(QStringLiteral("PORT"), QString::number(d.destinationPort));
        // The certificate comes from a different table in each family, and older models have no
        // such line.
        if (omvik) s += Item(S(2352), CertText(reads.GetRootCertificateTable()));
        else if (liskar) s += Item(S(2352), CertText(reads.GetCertificate(7, 1607)));
        text += s + QStringLiteral("\r\n\r\n");
    }

    // Connection sections.
    if (!ble && pimra) {
        const WiredLan l = reads.GetWiredLan();
        QString s = Header(S(210)) + LanLines(l);
        if (l.proxy != 0) {
            const Proxy p = reads.GetProxy(1);
            s += Item(S(187), QStringLiteral("%1 : %2").arg(p.address).arg(p.port));
        }
        text += s + QStringLiteral("\r\n\r\n");
    } else {
        // Slots count from 1, and the same number is passed to the logger. A slot costs one to
        // three reads, depending on its security and proxy.
        for (int n = 1; n <= 3; ++n) {
            const WifiSlot w = reads.GetWifi(n);
            QString s = Header(S(210) + QString::number(n));
            s += Item(S(167) + QString::number(n), OnOff(w.enabled != 0));
            s += Item(QStringLiteral("SSID"), w.ssid);
            // Security 3 and 4 share label 2662 and are told apart by the EAP line that follows.
            // Values outside 0 to 4 print neither line.
            static constexpr int kSecurity[] = {2658, 2659, 2661, 2662, 2662};
            if (w.security >= 0 && w.security <= 4) {
                s += Item(S(169), S(kSecurity[w.security]));
                if (w.security >= 3)
                    s += Item(S(2682), w.security == 3 ? QStringLiteral("EAP-PEAP") : QStringLiteral("EAP-TLS"));
            }
            if (w.security == 3 || w.security == 4) s += Item(S(206), reads.GetUserName(n));
            // EAP-TLS identifies the client by certificate, so security 4 has a user name line but
            // no password line.
            if (w.security != 4) s += Item(S(168), PasswordText(w.security, w.passwordLength));
            s += LanLines(w.lan);
            // The proxy address is requested only when the slot uses one.
            if (w.lan.proxy != 0) {
                const Proxy p = reads.GetProxy(n);
                s += Item(S(187), QStringLiteral("%1 : %2").arg(p.address).arg(p.port));
            }
            text += s + QStringLiteral("\r\n\r\n");
        }
    }

    // IEEE 802.1X section.
    if (liskar) {
        QString s = Header(S(2356));
        s += Item(S(2352), CertText(reads.GetCertificate(11, 1611)));
        s += Item(S(2350), CertText(reads.GetCertificate(12, 1612)));
        // For kind 13 the report tells only whether it is installed, without the expiry shown for
        // kinds 11 and 12.
        s += Item(S(2353), S(reads.GetCertificate(13, 1613).installed ? 2347 : 2348));
        text += s + QStringLiteral("\r\n\r\n");
    }
    return text;
}

int CurrentUtcOffsetMinutes() {
    const int64_t now = qx::time::clock().wallMillis() / 1000;
    // The offset is the one valid at this moment, daylight saving included: 32400 seconds give
    // 540.
    return int(qx::time::toLocal(now).utcOffsetSeconds / 60);
}

// ---- CErrorLog ----

QString CErrorLog::BuildSettingsReport() {
    // An empty result tells the caller that the report failed and that the user has been told. A
    // finished report cannot be empty, as it always contains its headings.
    try {
        return device_.isBle ? BuildSettingsReportBle() : BuildSettingsReportUsb();
    } catch (const CommException& e) {
        ShowCommError(e);
        return {};
    }
}

QString CErrorLog::BuildSettingsReportBle() {
    const int m = CurrentUtcOffsetMinutes();
    // Kept in the member as well, because the caller needs the label for the log rows after this
    // returns.
    timeZoneLabel = TimeZoneLabelOfMinutes(m);
    BleReads reads(device_.serial, retryWaitMs);
    return AssembleSettingsReport(device_, reads, true, m, timeZoneLabel);
}

QString CErrorLog::BuildSettingsReportUsb() {
    const int m = CurrentUtcOffsetMinutes();
    timeZoneLabel = TimeZoneLabelOfMinutes(m);
    // Without the lock no read is tried; the user gets message 2066 and the caller an empty text.
    if (!AcquireCommLock(1000)) {
        qx::ui::messageBoxText(2066, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION);
        return {};
    }
    UsbReads reads(device_.serial);
    QString text;
    try {
        // The lock is held over the whole report, so no other holder of it can come between these
        // reads.
        text = AssembleSettingsReport(device_, reads, false, m, timeZoneLabel);
    } catch (const UsbReportFailure&) {
        // Freed before the message box, which would otherwise keep the lock until the user closes
        // it.
        ReleaseCommLock();
        qx::ui::messageBoxText(137, qx::ui::MB_OK);
        return {};
    } catch (...) {
        // Other exceptions must free the lock as well before they travel on; a CommException is
        // then shown by BuildSettingsReport.
        ReleaseCommLock();
        throw;
    }
    ReleaseCommLock();
    return text;
}

}  // namespace sorel::diagnostics
