#pragma once
// The warning page of the settings window: per channel an upper and a lower
// alarm limit, the sensor alarm and the judgement time, and the battery
// alarm of one logger; sent to it and read back over USB or Bluetooth LE.
#include <QString>

#include <cstdint>

#include "platform/ui/dialog.h"
#include "sorel/core/device_entry.h"

namespace sorel::recording {

// Control numbers of dialog 98.
namespace warnpage {
inline constexpr int kDialog = 98;
inline constexpr int kIcon = 286;
inline constexpr int kCh1Upper = 1289;
inline constexpr int kCh1Lower = 1293;
inline constexpr int kCh2Upper = 1290;
inline constexpr int kCh2Lower = 1295;
inline constexpr int kCh1UpperEdit = 1298;
inline constexpr int kCh1LowerEdit = 1301;
inline constexpr int kCh2UpperEdit = 1299;
inline constexpr int kCh2LowerEdit = 1302;
inline constexpr int kCh1SensorOn = 1370;  // radio group 1370 / 1372
inline constexpr int kCh1SensorOff = 1372;
inline constexpr int kCh2SensorOn = 1374;  // radio group 1374 / 1376
inline constexpr int kCh2SensorOff = 1376;
inline constexpr int kCh1Judge = 1304;
inline constexpr int kCh2Judge = 1305;
inline constexpr int kCh1JudgeFixed = 1435;
inline constexpr int kCh2JudgeFixed = 1439;
inline constexpr int kCh1Unit = 1310;
inline constexpr int kCh2Unit = 1311;
inline constexpr int kBatteryLabel = 1423;
inline constexpr int kBatteryOn = 1378;  // radio group 1378 / 1379
inline constexpr int kBatteryOff = 1379;
inline constexpr int kSend = 1285;
inline constexpr int kReceive = 1287;
inline constexpr int kHelp = 1054;
inline constexpr int kLimitsAtStart = 1307;
inline constexpr int kVfcMode = 1441;
inline constexpr int kHelpTopic = 3952660;
}  // namespace warnpage

// What the page's window gives the procedure beyond its dialog controls.
class WarningPageWindows {
public:
    virtual ~WarningPageWindows() = default;
    virtual void SetWaitCursor(bool wait) = 0;
    // The main view with the settings window in it.
    virtual void EnableMainView(bool on) = 0;
    virtual void Invalidate() = 0;
};

class CSettingsPageWarn : public qx::ui::DialogProcedure {
public:
    CSettingsPageWarn();

    void Attach(qx::ui::DialogContext* dialog, WarningPageWindows* windows);
    qx::ui::DialogContext* dialog() const { return dialog_; }

    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    void OnShowWindow(bool visible);

    // Operations other windows call.
    void EnableControls(bool enable);
    void SetChannelUnits(bool fahrenheit, int ch2Kind, bool update, bool loadLimits);
    void ShowBatteryAlarm(bool show);
    void UpdateJudgementTimeControls(int index);
    void ResetLimitFields(bool disableEdits);
    bool ValidateLimits();
    uint16_t LimitToRawUpper(int channel) const;
    uint16_t LimitToRawLower(int channel) const;
    void ShowChannelLimits(int channel, int judgeSeconds, uint16_t upper, uint16_t lower);
    void UpdateLimitControls(int field);

    // Buttons and the procedures behind them.
    void OnSend();
    void OnReceive();
    void SendWarnUsb();
    void SendWarnBle();
    void ReceiveWarnUsb();
    void ReceiveWarnBle();

    void OnLimitCheck(int field);
    void OnSensorRadio(int channel, bool on);

    // Members of the page.
    int fahrenheit = 0;
    double limitValue[4] = {};
    QString limitText[4];
    int upperOn[2] = {}, lowerOn[2] = {};
    int limitsAtStart = 1;
    int sensorOn[2] = {};
    int noDataRaw = 0;
    int batteryRadio = 0;  // 0 ON, 1 OFF
    int batterySupported = 0;
    int vfcMode = 0;
    QString judgeText[2] = {QStringLiteral(" 0sec."), QStringLiteral(" 0sec.")};
    QString unitText[2];
    int deviceIndex = 0;

private:
    int& CheckOf(int field) { return field % 2 == 0 ? upperOn[field / 2] : lowerOn[field / 2]; }
    void ApplyNewerBlock(int index, const uint16_t v[6], const uint8_t f[6]);
    void ShowLimitsFromRecord(int index);
    void AfterSuccessfulSend(int index);
    void Send(bool ble);
    void Receive(bool ble);
    // The connection mode's road; the Bluetooth road holds both buttons
    // disabled while it runs. A communication failure becomes its message.
    void RunOnRoad(void (CSettingsPageWarn::*usb)(), void (CSettingsPageWarn::*ble)());
    void SetSensorRadios(int channel, bool on);

    qx::ui::DialogContext* dialog_ = nullptr;
    WarningPageWindows* windows_ = nullptr;
};

// The battery alarm exists on models 26-31 and 85-87, on 11 and 12 from
// firmware 111 and on 14 from firmware 104.
bool SupportsBatteryAlarm(uint32_t serial, uint16_t firmwareRevision);

}  // namespace sorel::recording
