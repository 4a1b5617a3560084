#pragma once
// The settings report's reads of the logger, one member per read, and the
// value texts of its lines. The report asks for each read when it reaches the
// first line that needs it; the Bluetooth and USB variants answer them.
#include <QString>

#include <cstdint>

#include "sorel/core/device_entry.h"

namespace sorel::diagnostics {

struct RomRevision {
    uint16_t first = 0, second = 0, third = 0;
};
struct TimeInfo {
    int difference = 0;  // minutes
    int daylight = 0;
    int third = 0;
};
struct SntpInfo {
    int enable = 0;
    QString server;
};
struct UploadSchedule {
    int enable = 0;
    int interval = 0;
    uint16_t pause[4] = {};  // start 1, end 1, start 2, end 2
};
struct CertState {
    bool installed = false;
    uint32_t expiry = 0;
};
struct LanPart {
    int dhcp = 0;
    QString address, mask, gateway, dns1, dns2;
    int proxy = 0;
};
using WiredLan = LanPart;
struct WifiSlot {
    int enabled = 0;
    QString ssid;
    int security = 0;
    int passwordLength = 0;
    LanPart lan;
};
struct Proxy {
    QString address;
    uint16_t port = 0;
};

// Each read throws when it fails.
class ReportReads {
public:
    virtual ~ReportReads() = default;
    virtual RomRevision GetRomRevision() = 0;
    virtual QString GetBleSettingsText() = 0;
    virtual int GetRecordingState() = 0;
    virtual TimeInfo GetTimeInfo() = 0;
    virtual SntpInfo GetSntpInfo() = 0;
    virtual UploadSchedule GetUploadSchedule() = 0;
    virtual int GetDestinationKind() = 0;
    virtual CertState GetRootCertificateTable() = 0;
    virtual CertState GetCertificate(int kind, int context) = 0;
    virtual WiredLan GetWiredLan() = 0;
    virtual WifiSlot GetWifi(int slot) = 0;
    virtual QString GetUserName(int slot) = 0;
    virtual Proxy GetProxy(int slot) = 0;
};

// The report of the record and the reads; offsetMinutes is the PC's offset
// from UTC and zone its label.
QString AssembleSettingsReport(const DeviceEntry& device, ReportReads& reads, bool overBluetooth, int offsetMinutes,
                               const QString& zone);
int CurrentUtcOffsetMinutes();

// Value texts.
QString IntervalText(int seconds);
QString JudgementText(int seconds);
QString FirmwareText(unsigned hundredths);
QString BatteryText(int level);
QString UnitText(uint8_t channelType);
QString PasswordText(int security, int length);
QString ResetText(int mode, int hour, int minute, int offsetMinutes, const QString& zoneLabel);
QString PauseText(uint16_t start, uint16_t end, int offsetMinutes, const QString& zoneLabel);
QString DestinationText(const QString& address);

}  // namespace sorel::diagnostics
