#pragma once
// The logger's clock, time difference, daylight saving, time server and Max/Min
// display reset times: the time settings dialog (248) of the newer generation
// with its send, the time-difference dialog (319) of the other models, the
// clock setting dialog (318), the time-server dialog (315) and the Max/Min
// reset timer dialog (314). Each is a procedure over its controls; the Qt form
// of the resource library is its view.
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/timers.h"
#include "sorel/recording/time/time_zone_combo.h"

namespace sorel::recording {

// Control numbers shared by the time dialogs.
namespace timeui {
inline constexpr int kSend = 1362;
inline constexpr int kReceive = 1320;
inline constexpr int kClose = 2;
inline constexpr int kHelp = 1054;
inline constexpr int kPcClock = 1482;
inline constexpr int kDeviceClock = 1483;
inline constexpr int kDstOn = 1375;  // radio pair 1375 "ON", 1377 "OFF"
inline constexpr int kDstOff = 1377;
inline constexpr int kSntpAddress = 1476;
inline constexpr int kReset1 = 1466;
inline constexpr int kReset2 = 1470;
inline constexpr int kPicker1 = 1454;
inline constexpr int kPicker2 = 1101;
inline constexpr int kResetAtFixedTimes = 1446;
inline constexpr int kHelpTopic = 1986580;
}  // namespace timeui

// Failures of one USB exchange, reported after the lock is released.
struct DeviceFailures {
    std::vector<uint32_t> serials;
    std::vector<int> results;
    void Add(uint32_t serial, int result) {
        serials.push_back(serial);
        results.push_back(result);
    }
    bool Empty() const { return serials.empty(); }
    void ShowIfAny() const;
};

// The hourglass while the dialogs talk over USB: the GUI application's wait
// cursor unless another is installed (tests count the calls).
void SetTimeDialogCursor(std::function<void(bool wait)> setWait);

// The logger's SNTP address field as the dialogs keep it: at most 61 bytes and
// a terminating zero, empty for an erased field (first byte 0xFF), whether or
// not the logger terminated its text. `raw` holds 64 bytes.
std::array<char, 62> SntpAddressOfField(const char* raw);

// The serial number of g_deviceList[index] now; 0 for an index off the list.
uint32_t SerialAtIndex(int index);

// ---------------------------------------------------------------- dialog 248

class MaxMinClear;

class CTimeSettings : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialog = 248;
    static constexpr int kSetPcTime = 1468;
    static constexpr int kOffsetCombo = 1367;
    static constexpr int kShowPcOffset = 1499;
    static constexpr int kSntpRadio = 1479;
    static constexpr int kCloudRadio = 1480;
    static constexpr int kRecommendedLink = 1669;
    static constexpr int kSntpLabel = 1491;
    static constexpr int kAutoAdjust = 1485;
    static constexpr int kMaxMinButton = 1322;
    static constexpr int kTimer = 13398;
    static constexpr const char* kCloudTip = "It is button1 ...";

    // The count of selected loggers and the option are taken and not used.
    CTimeSettings(uint16_t selectedCount, int deviceIndex, int option);
    ~CTimeSettings() override;

    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    bool onCancel(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

    // 0 after a complete receive, -1 after a failure already shown.
    int Receive(qx::ui::DialogContext& dialog);
    void OnSend(qx::ui::DialogContext& dialog);
    void ShowDeviceTime(qx::ui::DialogContext& dialog);
    void OnTimer(qx::ui::DialogContext& dialog);
    void EnableButtons(qx::ui::DialogContext& dialog, bool enable);
    // The pause windows of a Liskar logger keep their local time of day: 0, or
    // the result code of the failure.
    int ShiftPauseTimes(uint32_t serial, int timeDiff, int daylight, int dstBias);

    // What the dialog last read or wrote (for the views and tests).
    int TimeDiff() const { return timeDiff_; }
    int SelectedTimeDiff() const { return selectedTimeDiff_; }
    int Daylight() const { return daylight_; }
    int DstBias() const { return dstBias_; }
    int SntpEnabled() const { return sntpEnabled_; }
    QString SntpAddress() const;
    bool DeviceTimeValid() const { return deviceTimeValid_ != 0; }
    int64_t DeviceTime() const { return deviceTime_; }
    const OffsetComboBox& Combo() const { return combo_; }
    qx::ui::WindowTimers& Timers() { return timers_; }

private:
    bool ReceiveUsb(qx::ui::DialogContext& d);
    void ReceiveBle(qx::ui::DialogContext& d);
    bool ReceiveTimeInfoUsb(qx::ui::DialogContext& d);
    bool ReceiveSntpUsb(qx::ui::DialogContext& d);
    bool ReceiveClockUsb(qx::ui::DialogContext& d);
    bool ReceiveMaxMinUsb(qx::ui::DialogContext& d);
    void ReceiveTimeInfoBle(qx::ui::DialogContext& d);
    void ReceiveSntpBle(qx::ui::DialogContext& d);
    void ReceiveClockBle(qx::ui::DialogContext& d);
    void ReceiveMaxMinBle(qx::ui::DialogContext& d);
    void SendUsb(qx::ui::DialogContext& d);
    void SendBle(qx::ui::DialogContext& d);
    // The summer-time choice as the send writes it: "ON" is daylight with a
    // 60-minute bias, "OFF" no daylight.
    void ApplyDstChoice();
    // Shared parts of the steps.
    void TookTimeInfo(qx::ui::DialogContext& d);
    void TookSntp(qx::ui::DialogContext& d, int enabled, const char* address64);
    void TookClock(const uint8_t clock[6]);
    void TookTimer(qx::ui::DialogContext& d, int timer, int enabled, int hour, int minute);
    // The UTC hour and minute of a picker's local time.
    void PickerUtc(qx::ui::DialogContext& d, int picker, int* hour, int* minute) const;
    void SetTimerState(int timer, int state);
    void End(qx::ui::DialogContext& d, int result);

    int dstChoice_ = 0;  // 0 "ON", 1 "OFF"
    int reportReceived_ = 0;
    int deviceIndex_;
    uint8_t deviceTimeValid_ = 0;
    int64_t deviceTime_ = 0;
    int sntpEnabled_ = 0;
    std::array<char, 62> sntpAddress_{};
    int timeDiff_ = 0;
    int selectedTimeDiff_ = 0;
    int daylight_ = 0;
    int dstBias_ = 60;
    uint32_t serial_;
    OffsetComboBox combo_{kOffsetCombo};
    bool reset1_ = false, reset2_ = false, setPcTime_ = false;  // check boxes 1466, 1470, 1468

    QObject timerOwner_;
    qx::ui::WindowTimers timers_;
    qx::ui::DialogContext* dialog_ = nullptr;  // while the dialog is open, for the timer
};

// The time button of the upload page and the main view's time commands: the
// time settings dialog for the newer generation (models 29-31, 85-87), the
// time-difference dialog for every other model, run modally for the logger at
// that index of g_deviceList. The dialog's result; -1 when it cannot be shown.
int RunTimeSettingsDialog(int deviceIndex);

// ---------------------------------------------------------------- dialog 319

class CTimeSettingsGALVO : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialog = 319;
    static constexpr int kOffsetCombo = 1500;

    explicit CTimeSettingsGALVO(int deviceIndex);

    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

    bool Receive(qx::ui::DialogContext& dialog);
    void OnSend(qx::ui::DialogContext& dialog);
    void EnableButtons(qx::ui::DialogContext& dialog, bool enable);

    int TimeDiff() const { return timeDiff_; }
    int Daylight() const { return daylight_; }
    int DstBias() const { return dstBias_; }
    const OffsetComboBox& Combo() const { return combo_; }

private:
    int deviceIndex_;
    int timeDiff_ = 0;
    int daylight_ = 0;
    int dstBias_ = 60;
    uint32_t serial_;
    OffsetComboBox combo_{kOffsetCombo};
};

// ---------------------------------------------------------------- dialog 318

class SetPcTime : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialog = 318;
    static constexpr int kPcNow = 1488;   // radio pair 1488 / 1490
    static constexpr int kPicked = 1490;
    static constexpr int kDatePicker = 1492;
    static constexpr int kTimePicker = 1494;
    static constexpr int kTimer = 13400;

    explicit SetPcTime(int deviceIndex);
    ~SetPcTime() override;

    void onInit(qx::ui::DialogContext& dialog) override;
    bool onCancel(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

    bool Receive(qx::ui::DialogContext& dialog, bool report);
    void OnSend(qx::ui::DialogContext& dialog);
    void ShowDeviceTime(qx::ui::DialogContext& dialog);
    void OnTimer(qx::ui::DialogContext& dialog);
    // Buttons 1362, 1320 and 2; the time-server and Max/Min dialogs use it too.
    static void EnableButtons(qx::ui::DialogContext& dialog, bool enable);

    bool DeviceTimeValid() const { return deviceTimeValid_ != 0; }
    int64_t DeviceTime() const { return deviceTime_; }
    qx::ui::WindowTimers& Timers() { return timers_; }

private:
    int deviceIndex_;
    int64_t deviceTime_ = 0;
    int timeDiff_ = 0;
    int daylight_ = 0;
    int dstBias_ = 0;
    int deviceTimeValid_ = 0;
    QObject timerOwner_;
    qx::ui::WindowTimers timers_;
    qx::ui::DialogContext* dialog_ = nullptr;
};

// ---------------------------------------------------------------- dialog 315

class SntpSettings : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialog = 315;
    static constexpr int kSyncOn = 1475;
    static constexpr int kAddressLabel = 1352;
    static constexpr int kMaxAddressBytes = 61;

    explicit SntpSettings(int deviceIndex);

    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

    void Receive(qx::ui::DialogContext& dialog);
    void OnSend(qx::ui::DialogContext& dialog);

private:
    int deviceIndex_;
    QString address_;
    QString lastAccepted_;  // the edit's text within the byte limit
};

// ---------------------------------------------------------------- dialog 314

class MaxMinClear : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialog = 314;
    static constexpr int kFrame = 1453;

    explicit MaxMinClear(int deviceIndex);

    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    bool onCancel(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

    void Receive(qx::ui::DialogContext& dialog);
    void OnSend(qx::ui::DialogContext& dialog);
    void OnResetCheck(qx::ui::DialogContext& dialog);
    void CheckDeviceClock();

    bool TimerActive() const { return timerActive_ != 0; }

private:
    int deviceIndex_;
    int timerActive_ = 0;
    bool resetAtFixedTimes_ = false;
    bool reset1_ = false, reset2_ = false;
};

}  // namespace sorel::recording
