/*
 * Runs the page that shows, checks, reads and writes a logger's upper and lower warning limits,
 * sensor alarms and battery alarm. The members mirror the controls: updateData with true reads the
 * controls into them, with false shows them, so the order of these calls around a change matters.
 * OnSend and OnReceive go through RunOnRoad to Send and Receive, which serve USB and Bluetooth and
 * both the newer and the older limit layout. deviceIndex names the logger whose type the
 * conversions use, and must be set before them.
 */
#include "sorel/recording/warning_page.h"

#include <optional>

#include "platform/ui/host.h"
#include "sorel/core/app_state.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/chtype.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/dialog_helpers.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/recording/record_ble_ops.h"
#include "sorel/recording/src/page_device_list.h"
#include "sorel/shell/confirm_dialogs.h"
#include "usbcom/QxSorelComDevice.h"

using namespace qx::ui;

namespace sorel::recording {

namespace {

constexpr uint32_t kUsbTimeout = 2;
// Fields are numbered 0 Ch.1 upper, 1 Ch.1 lower, 2 Ch.2 upper, 3 Ch.2 lower. CheckOf, limitText
// and limitValue use the same order, so field / 2 is the channel and 2 * c + 1 its lower limit.
constexpr int kFieldEdit[4] = {warnpage::kCh1UpperEdit, warnpage::kCh1LowerEdit, warnpage::kCh2UpperEdit,
                               warnpage::kCh2LowerEdit};
constexpr int kFieldCheck[4] = {warnpage::kCh1Upper, warnpage::kCh1Lower, warnpage::kCh2Upper, warnpage::kCh2Lower};
constexpr int kSensorOnRadio[2] = {warnpage::kCh1SensorOn, warnpage::kCh2SensorOn};
constexpr int kSensorOffRadio[2] = {warnpage::kCh1SensorOff, warnpage::kCh2SensorOff};
constexpr int kJudgeCombo[2] = {warnpage::kCh1Judge, warnpage::kCh2Judge};
constexpr int kJudgeFixed[2] = {warnpage::kCh1JudgeFixed, warnpage::kCh2JudgeFixed};

constexpr int kTextSelectOneReceive = 2183;
constexpr int kTextSelectOneSend = 2155;
constexpr int kTextReceived = 2190;
constexpr int kTextCommFailed = 2060;
constexpr int kTextSendFailed = 2152;
constexpr int kTextSent = 2054;
constexpr int kTextNotNumber = 2280;
constexpr int kTextOutOfRange = 2639;
constexpr int kTextEqual = 2675;
constexpr int kTextInverted = 2641;

using namespace pagelist;

// The page's selection: false, its message shown, when no logger is connected
// or, on USB, not exactly one is selected (selectOneText).
bool SelectionFits(int& first, bool ble, int selectOneText) {
    const int count = SelectedCount(first);
    if (count < 0) return false;
    // Over Bluetooth several loggers may be selected; Send then takes the first of them.
    if (ble || count == 1) return true;
    messageBoxText(selectOneText);
    return false;
}

int FirstSelected() {
    std::lock_guard lock(DeviceListMutex());
    for (size_t i = 0; i < g_deviceList.size(); ++i)
        if (g_deviceList[i].selected) return int(i);
    return -1;
}

// Newer layout: bit 0 Ch.1 lower, 1 Ch.1 upper, 2 Ch.1 sensor, 3-5 the same for Ch.2.
uint8_t NewerFlags(const int upper[2], const int lower[2], const int sensor[2]) {
    // Both Ch.1 limits with the Ch.1 sensor give 1 + 2 + 4 = 7. ApplyNewerBlock takes the same
    // bits apart, so the two must change together.
    return uint8_t((lower[0] ? 1 : 0) | (upper[0] ? 2 : 0) | (sensor[0] ? 4 : 0) | (lower[1] ? 8 : 0) |
                   (upper[1] ? 16 : 0) | (sensor[1] ? 32 : 0));
}

// Older layout: bit 0 Ch.1 lower, 1 Ch.1 upper, 2 Ch.2 lower, 3 Ch.2 upper, 4 Ch.1 sensor, 5 Ch.2 sensor.
uint8_t OlderFlags(const int upper[2], const int lower[2], const int sensor[2]) {
    // The same settings give 1 + 2 + 16 = 19 here; the older branch of Receive unpacks this order.
    return uint8_t((lower[0] ? 1 : 0) | (upper[0] ? 2 : 0) | (lower[1] ? 4 : 0) | (upper[1] ? 8 : 0) |
                   (sensor[0] ? 16 : 0) | (sensor[1] ? 32 : 0));
}

}  // namespace

// Codes 26 to 31 and 85 to 87 have it at any revision, 11, 12 and 14 only from a given firmware
// on: code 11 with revision 110 gives false, with 111 true.
bool SupportsBatteryAlarm(uint32_t serial, uint16_t firmwareRevision) {
    const int m = ModelCodeOfSerial(serial);
    if ((m >= 26 && m <= 31) || (m >= 85 && m <= 87)) return true;
    if (m == 11 || m == 12) return firmwareRevision >= 111;
    if (m == 14) return firmwareRevision >= 104;
    return false;
}

CSettingsPageWarn::CSettingsPageWarn() : DialogProcedure(warnpage::kDialog) {
    unitText[0] = unitText[1] = "(" + LoadResString(1004) + ")";
}

// Keeps both pointers without owning them. Send and Receive also work without a dialog, from the
// members alone.
void CSettingsPageWarn::Attach(DialogContext* dialog, WarningPageWindows* windows) {
    dialog_ = dialog;
    windows_ = windows;
}

void CSettingsPageWarn::exchange(DataExchange& dx) {
    for (int f = 0; f < 4; ++f) {
        // The flags are ints but the exchange needs a bool, so the value goes through a local and
        // is stored only when saving. The sensor radios and judgement combos are not exchanged
        // here; they are set and read directly.
        bool on = CheckOf(f) != 0;
        dx.check(kFieldCheck[f], on);
        if (dx.saving()) CheckOf(f) = on ? 1 : 0;
        dx.text(kFieldEdit[f], limitText[f]);
    }
    bool atStart = limitsAtStart != 0, vfc = vfcMode != 0;
    dx.check(warnpage::kLimitsAtStart, atStart);
    dx.check(warnpage::kVfcMode, vfc);
    dx.radio(warnpage::kBatteryOn, batteryRadio);
    dx.text(warnpage::kCh1JudgeFixed, judgeText[0]);
    dx.text(warnpage::kCh2JudgeFixed, judgeText[1]);
    dx.text(warnpage::kCh1Unit, unitText[0]);
    dx.text(warnpage::kCh2Unit, unitText[1]);
    if (dx.saving()) {
        limitsAtStart = atStart ? 1 : 0;
        vfcMode = vfc ? 1 : 0;
    }
}

void CSettingsPageWarn::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    ShowBatteryAlarm(batterySupported != 0);
    for (int f = 0; f < 4; ++f) UpdateLimitControls(f);
    for (int c = 0; c < 2; ++c) {
        SetSensorRadios(c, sensorOn[c] != 0);
        // The combo is the starting view; the fixed text takes its place once a logger with a
        // fixed judgement time is known.
        dialog.show(kJudgeFixed[c], false);
    }
    updateData(dialog, false);
}

void CSettingsPageWarn::onCommand(DialogContext& dialog, int id, Notify) {
    dialog_ = &dialog;
    switch (id) {
    case warnpage::kCh1Upper: OnLimitCheck(0); break;
    case warnpage::kCh1Lower: OnLimitCheck(1); break;
    case warnpage::kCh2Upper: OnLimitCheck(2); break;
    case warnpage::kCh2Lower: OnLimitCheck(3); break;
    case warnpage::kCh1SensorOn: OnSensorRadio(0, true); break;
    case warnpage::kCh1SensorOff: OnSensorRadio(0, false); break;
    case warnpage::kCh2SensorOn: OnSensorRadio(1, true); break;
    case warnpage::kCh2SensorOff: OnSensorRadio(1, false); break;
    case warnpage::kSend: OnSend(); break;
    case warnpage::kReceive: OnReceive(); break;
    case warnpage::kHelp: ShowHelp(warnpage::kHelpTopic); break;
    default: break;
    }
}

void CSettingsPageWarn::OnShowWindow(bool visible) {
    if (!visible) return;
    int i = 0;
    if (Sync(i) == 1) UpdateJudgementTimeControls(i);
}

void CSettingsPageWarn::SetSensorRadios(int c, bool on) {
    if (dialog_) dialog_->setRadioIndex(kSensorOnRadio[c], on ? 0 : 1);
}

// Checking a limit turns the channel's sensor alarm on and blocks its off radio. Clearing one
// frees the off radio only when the channel's other limit is clear too, so with upper cleared and
// lower still set it stays blocked.
void CSettingsPageWarn::OnLimitCheck(int field) {
    if (!dialog_) return;
    updateData(*dialog_, true);
    const int c = field / 2;
    const bool set = CheckOf(field) != 0;
    if (set) {
        // A limit needs the sensor alarm: it is forced on while a limit is set.
        sensorOn[c] = 1;
        dialog_->enable(kSensorOffRadio[c], false);
        // The members must be shown before OnSensorRadio, which reads the controls back into them.
        updateData(*dialog_, false);
        OnSensorRadio(c, true);
        SetSensorRadios(c, true);
    } else if (!upperOn[c] && !lowerOn[c]) {
        dialog_->enable(kSensorOffRadio[c], true);
    }
    UpdateLimitControls(field);
    if (!set) {
        WaitPumpingMessages(300);
        if (windows_) windows_->Invalidate();
    }
}

void CSettingsPageWarn::OnSensorRadio(int c, bool on) {
    if (dialog_) updateData(*dialog_, true);
    sensorOn[c] = on ? 1 : 0;
    UpdateLimitControls(c == 0 ? 0 : 3);
}

void CSettingsPageWarn::UpdateLimitControls(int field) {
    if (field < 0 || field > 3 || !dialog_) return;
    // The edit follows its own check box, while the judgement controls need any one of the
    // channel's sensor alarm and two limits.
    dialog_->enable(kFieldEdit[field], CheckOf(field) != 0);
    const int c = field / 2;
    const bool judge = sensorOn[c] || upperOn[c] || lowerOn[c];
    dialog_->enable(kJudgeCombo[c], judge);
    dialog_->enable(kJudgeFixed[c], judge);
}

void CSettingsPageWarn::EnableControls(bool enable) {
    if (dialog_) {
        dialog_->enable(warnpage::kSend, enable);
        dialog_->enable(warnpage::kReceive, enable);
    }
    if (windows_) {
        windows_->SetWaitCursor(!enable);
        windows_->EnableMainView(enable);
    }
}

void CSettingsPageWarn::SetChannelUnits(bool f, int ch2Kind, bool update, bool loadLimits) {
    fahrenheit = f ? 1 : 0;
    unitText[0] = "(" + LoadResString(f ? 1005 : 1004) + ")";
    unitText[1] = "(" + LoadResString(ch2Kind == 2 ? 1001 : ch2Kind == 1 ? 1005 : 1004) + ")";
    // Comes after fahrenheit is set, since the conversion reads it. loadLimits has no effect
    // without update.
    if (loadLimits && update) ShowLimitsFromRecord(deviceIndex);
    if (update && dialog_) updateData(*dialog_, false);
}

void CSettingsPageWarn::ShowBatteryAlarm(bool show) {
    if (!dialog_) return;
    for (int id : {warnpage::kBatteryLabel, warnpage::kBatteryOn, warnpage::kBatteryOff}) dialog_->show(id, show);
    updateData(*dialog_, false);
}

void CSettingsPageWarn::UpdateJudgementTimeControls(int index) {
    const std::optional<DeviceEntry> e = EntryAt(index);
    const bool fixed = e && IsWarnJudgeFixedZero(*e);
    if (dialog_)
        for (int c = 0; c < 2; ++c) {
            dialog_->show(kJudgeCombo[c], !fixed);
            dialog_->show(kJudgeFixed[c], fixed);
            if (fixed) {
                judgeText[c] = QStringLiteral(" 0sec.");
                dialog_->setText(kJudgeFixed[c], judgeText[c]);
            }
        }
    deviceIndex = index;
}

void CSettingsPageWarn::ResetLimitFields(bool disableEdits) {
    for (int f = 0; f < 4; ++f) {
        limitValue[f] = 0;
        limitText[f].clear();
    }
    if (disableEdits && dialog_) {
        for (int id : {warnpage::kCh1UpperEdit, warnpage::kCh1LowerEdit, warnpage::kCh2UpperEdit,
                       warnpage::kCh2LowerEdit})
            dialog_->enable(id, false);
        updateData(*dialog_, false);
    }
}

// Turns one channel's raw limits into edit texts and brings its controls in line. channel counts
// from 0. The unit comes from the entry at deviceIndex and from fahrenheit, the switches from
// upperOn, lowerOn and sensorOn, so all of these must be set first.
void CSettingsPageWarn::ShowChannelLimits(int channel, int judgeSeconds, uint16_t upper, uint16_t lower) {
    const int c = channel;
    const std::optional<DeviceEntry> e = EntryAt(deviceIndex);
    const uint32_t serial = e ? e->serial : 0;
    const bool velkor = serial && IsVelkorModel(serial);
    // This raw value means no limit: it shows as empty text, and Send puts it in for an empty
    // edit.
    noDataRaw = velkor ? 0xEEEE : 0;
    // The same range in both units: -220 * 1.8 + 32 = -364 and 1780 * 1.8 + 32 = 3236. It is
    // applied only when velkor is true.
    const double low = fahrenheit ? -364 : -220, high = fahrenheit ? 3236 : 1780;
    const int ch2Type = e ? e->chType[1] : 0;
    if (dialog_) dialog_->setComboIndex(kJudgeCombo[c], JudgeTimeSecondsToIndex(judgeSeconds));
    const uint16_t raws[2] = {upper, lower};
    for (int k = 0; k < 2; ++k) {
        QString& text = limitText[2 * c + k];
        const uint16_t raw = raws[k];
        if (raw == uint16_t(noDataRaw)) {
            text.clear();
            continue;
        }
        // Channel 1 follows fahrenheit; channel 2 follows its own type. Only type 208 is shown
        // without decimals, so 55 there is "55" and not "55.0".
        double v;
        bool humidity = false;
        if (c == 0) {
            v = fahrenheit ? FahrenheitRawToDouble(raw) : CelsiusRawToDouble(raw);
        } else if (ch2Type == 14) {
            v = FahrenheitRawToDouble(raw);
        } else if (ch2Type == 13) {
            v = CelsiusRawToDouble(raw);
        } else {
            v = RawToHumidity(raw, 0);
            humidity = ch2Type == 208;
        }
        if (velkor && (v < low || v > high)) {
            text.clear();
            continue;
        }
        text = QString::asprintf(humidity ? "%.0f" : "%.1f", v);
    }
    if (!dialog_) return;
    dialog_->enable(kFieldEdit[2 * c], upperOn[c] != 0);
    dialog_->enable(kFieldEdit[2 * c + 1], lowerOn[c] != 0);
    const bool either = upperOn[c] || lowerOn[c];
    dialog_->enable(kJudgeCombo[c], either);
    dialog_->enable(kJudgeFixed[c], either);
    // Three cases: a limit with the sensor alarm on blocks the off radio; the sensor alarm alone
    // leaves off open; in the remaining case the radio goes to off.
    if (either && sensorOn[c]) {
        dialog_->enable(kSensorOffRadio[c], false);
        SetSensorRadios(c, true);
        updateData(*dialog_, false);
        OnSensorRadio(c, true);
    } else if (!either && sensorOn[c] == 1) {
        dialog_->enable(kSensorOffRadio[c], true);
        SetSensorRadios(c, true);
        // The texts just converted reach the edits before the handler reads them back.
        updateData(*dialog_, false);
        OnSensorRadio(c, true);
    } else {
        dialog_->enable(kSensorOffRadio[c], true);
        SetSensorRadios(c, false);
    }
    updateData(*dialog_, false);
}

// Parses the four texts into limitValue and stops at the first bad field with a message and focus.
// On success the checked temperatures in limitValue are in Celsius, which LimitToRawUpper and
// LimitToRawLower build on, so Send calls this before them.
bool CSettingsPageWarn::ValidateLimits() {
    const std::optional<DeviceEntry> e = EntryAt(deviceIndex);
    const uint32_t serial = e ? e->serial : 0;
    const int ch2Type = e ? e->chType[1] : 0;
    // The bounds start at -60 to 155; the IsVelkisModel test changes channel 2 to 0 to 100, and
    // the IsVelkorModel test, coming last, sets all four.
    double low[4] = {-60, -60, -60, -60}, high[4] = {155, 155, 155, 155};
    if (serial && IsVelkisModel(serial)) low[2] = low[3] = 0, high[2] = high[3] = 100;
    if (serial && IsVelkorModel(serial))
        for (int f = 0; f < 4; ++f) low[f] = -220, high[f] = 1780;
    for (double& v : limitValue) v = 0;
    for (int f = 0; f < 4; ++f) {
        const bool checked = CheckOf(f) != 0;
        double v = 0;
        int digits = 0;
        if (!ParseDecimalText(v, digits, limitText[f].toStdString())) {
            if (!checked) continue;
            ShowMessageAndFocus(dialog_, LoadResString(kTextNotNumber), kFieldEdit[f]);
            return false;
        }
        if (checked) {
            const bool humidity = f >= 2 && ch2Type == 208;
            // The rounded value is written back to the edit, so the user sees what is used: 25.04
            // becomes "25.0", and for humidity 55.4 becomes "55".
            v = humidity ? RoundToInteger(v) : RoundTo1Decimal(v);
            limitText[f] = QString::asprintf(humidity ? "%.0f" : "%.1f", v);
            limitValue[f] = v;
            if (dialog_) updateData(*dialog_, false);
        }
        // Fahrenheit input is turned into Celsius here: 50 °F ends as about 10.
        if ((f < 2 && fahrenheit == 1) || (f >= 2 && ch2Type == 14)) {
            // Through the raw sample of each unit, as the logger rounds.
            const uint16_t raw = corvane::detail::QxChTypeFromCode(14)->fromDouble16(limitValue[f]);
            limitValue[f] = corvane::detail::QxChTypeFromCode(13)->toDouble16(raw);
        }
        // The bounds are in Celsius for temperatures: with the default range 212 °F is 100 and
        // passes, 320 °F is 160 and fails.
        if (checked && (limitValue[f] < low[f] || limitValue[f] > high[f])) {
            ShowMessageAndFocus(dialog_, LoadResString(kTextOutOfRange), kFieldEdit[f]);
            return false;
        }
    }
    // Upper and lower are compared only when both are checked; the upper must be greater, so 30
    // and 30 gives kTextEqual, 10 and 20 kTextInverted.
    for (int c = 0; c < 2; ++c) {
        if (!upperOn[c] || !lowerOn[c]) continue;
        const double u = limitValue[2 * c], l = limitValue[2 * c + 1];
        if (u == l) {
            ShowMessageAndFocus(dialog_, LoadResString(kTextEqual), kFieldEdit[2 * c]);
            return false;
        }
        if (u < l) {
            ShowMessageAndFocus(dialog_, LoadResString(kTextInverted), kFieldEdit[2 * c]);
            return false;
        }
    }
    return true;
}

// channel counts from 1 here, unlike in ShowChannelLimits: channel 2 reads limitValue[2], and its
// lower limit is limitValue[3].
uint16_t CSettingsPageWarn::LimitToRawUpper(int channel) const {
    const std::optional<DeviceEntry> e = EntryAt(deviceIndex);
    const bool humidity = channel == 2 && e && e->chType[1] == 208;
    return TemperatureToRaw(limitValue[2 * (channel - 1)], humidity, 0);
}

uint16_t CSettingsPageWarn::LimitToRawLower(int channel) const {
    const std::optional<DeviceEntry> e = EntryAt(deviceIndex);
    const bool humidity = channel == 2 && e && e->chType[1] == 208;
    return TemperatureToRaw(limitValue[2 * (channel - 1) + 1], humidity, 0);
}

// index should equal deviceIndex: the raw limits come from index, but ShowChannelLimits takes the
// type from deviceIndex.
void CSettingsPageWarn::ShowLimitsFromRecord(int index) {
    const std::optional<DeviceEntry> e = EntryAt(index);
    if (!e) return;
    for (int c = 0; c < 2; ++c) ShowChannelLimits(c, e->judgeTime[c], e->upperLimit[c], e->lowerLimit[c]);
}

// ---- send and receive ----

void CSettingsPageWarn::OnSend() { RunOnRoad(&CSettingsPageWarn::SendWarnUsb, &CSettingsPageWarn::SendWarnBle); }

void CSettingsPageWarn::OnReceive() {
    RunOnRoad(&CSettingsPageWarn::ReceiveWarnUsb, &CSettingsPageWarn::ReceiveWarnBle);
}

// Picks the route by the current mode and shows a CommException from either. In Receive and Send
// the checks that throw on a bad result are on Bluetooth branches, where no comm lock is held; a
// throw on a USB branch would skip ReleaseCommLock.
void CSettingsPageWarn::RunOnRoad(void (CSettingsPageWarn::*usb)(), void (CSettingsPageWarn::*ble)()) {
    try {
        if (IsUsbMode()) {
            (this->*usb)();
        } else if (dialog_) {
            EnableWindowGuard a(*dialog_, warnpage::kSend, false), b(*dialog_, warnpage::kReceive, false);
            (this->*ble)();
        } else {
            (this->*ble)();
        }
    } catch (const CommException& e) {
        ShowCommError(e);
    }
}

// After true the caller owns the lock and has to call ReleaseCommLock and EnableControls(true) on
// each way out; after false the controls are already enabled again.
bool CSettingsPageWarn::TakeUsbLock() {
    EnableControls(false);
    if (AcquireCommLock(0)) return true;
    ShowCommBusyMessage();
    EnableControls(true);
    return false;
}

void CSettingsPageWarn::ReceiveWarnUsb() { Receive(false); }
void CSettingsPageWarn::ReceiveWarnBle() { Receive(true); }
void CSettingsPageWarn::SendWarnUsb() { Send(false); }
void CSettingsPageWarn::SendWarnBle() { Send(true); }

// v holds upper, lower and judgement time of Ch.1, then the same for Ch.2; f[0] has the NewerFlags
// bits and f[1] the battery alarm. Judgement times are not stored here, so Receive writes them to
// the record before this call, in time for ShowLimitsFromRecord.
void CSettingsPageWarn::ApplyNewerBlock(int i, const uint16_t v[6], const uint8_t f[6]) {
    WithEntry(i, [&](DeviceEntry& r) {
        r.upperLimit[0] = v[0];
        r.lowerLimit[0] = v[1];
        r.upperLimit[1] = v[3];
        r.lowerLimit[1] = v[4];
        // For example f[0] = 50 is 2 + 16 + 32: Ch.1 upper, Ch.2 upper and Ch.2 sensor.
        r.lowerEnabled[0] = f[0] & 1;
        r.upperEnabled[0] = (f[0] >> 1) & 1;
        r.alarmSwitch[0] = (f[0] >> 2) & 1;
        r.lowerEnabled[1] = (f[0] >> 3) & 1;
        r.upperEnabled[1] = (f[0] >> 4) & 1;
        r.alarmSwitch[1] = (f[0] >> 5) & 1;
        r.batteryAlarm = f[1];
    });
    lowerOn[0] = f[0] & 1;
    upperOn[0] = (f[0] >> 1) & 1;
    sensorOn[0] = (f[0] >> 2) & 1;
    lowerOn[1] = (f[0] >> 3) & 1;
    upperOn[1] = (f[0] >> 4) & 1;
    sensorOn[1] = (f[0] >> 5) & 1;
    batteryRadio = f[1] != 0 ? 0 : 1;
    // All three flags at zero mean VFC mode; g_vfcMode is kept equal to the member.
    vfcMode = (f[3] == 0 && f[4] == 0 && f[5] == 0) ? 1 : 0;
    g_vfcMode = vfcMode != 0;
    if (dialog_) updateData(*dialog_, false);
    ShowLimitsFromRecord(i);
    const std::optional<DeviceEntry> e = EntryAt(i);
    if (e) {
        if (e->upperEnabled[0]) UpdateLimitControls(0);
        if (e->lowerEnabled[0]) UpdateLimitControls(1);
        if (e->upperEnabled[1]) UpdateLimitControls(2);
        if (e->lowerEnabled[1]) UpdateLimitControls(3);
    }
    const bool fixed = e && IsWarnJudgeFixedZero(*e);
    if (dialog_)
        for (int c = 0; c < 2; ++c) {
            dialog_->show(kJudgeCombo[c], !fixed);
            dialog_->show(kJudgeFixed[c], fixed);
            if (fixed) dialog_->setText(kJudgeFixed[c], judgeText[c] = QStringLiteral(" 0sec."));
        }
}

// Reads the limits of one logger into the record, the members and the controls. rec is only a
// copy: changes go to the list through WithEntry, and rec is read again after them.
void CSettingsPageWarn::Receive(bool ble) {
    int i = 0;
    if (!SelectionFits(i, ble, kTextSelectOneReceive)) return;
    std::optional<DeviceEntry> rec = EntryAt(i);
    if (!rec) return;
    const uint32_t s = rec->serial;
    // The page serves the logger it reads.
    deviceIndex = i;
    if (!ble && !TakeUsbLock()) return;
    const bool f = rec->chType[0] == 14;
    fahrenheit = f ? 1 : 0;
    SetChannelUnits(f, IsVelkisModel(s) ? 2 : (f ? 1 : 0), true, false);
    int r = 0;
    if (ble || IsNewer(s)) {
        recops::LimitBlock b;
        r = ble ? RunBleOperation(s, recops::GetLimit(s, &b)) : recops::UsbGetLimit(s, b);
        // Over Bluetooth a failure leaves by exception here; over USB r is carried to the message
        // at the end.
        if (ble) ThrowIfBleError(r, 1870, "");
        if (r == 0) {
            WithEntry(i, [&](DeviceEntry& e) {
                e.judgeTime[0] = b.v[2];
                e.judgeTime[1] = b.v[5];
                e.warnFlags[0] = b.f[3];
                e.warnFlags[1] = b.f[4];
                e.warnFlags[2] = b.f[5];
            });
            ApplyNewerBlock(i, b.v, b.f);
        }
        // Released after a failed read too, and before any message box.
        if (!ble) ReleaseCommLock();
    } else {
        uint16_t v[6] = {};
        uint8_t bits = 0;
        r = UsbRetry_GetLimit(s, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &bits);
        int on = 0;
        // The battery alarm is a second command under the same lock. Its result only decides
        // whether the record is updated; the message depends on r alone.
        const int rb = UsbRetry_GetBatteryAlarm(s, &on);
        ReleaseCommLock();
        if (rb == 0) WithEntry(i, [&](DeviceEntry& e) { e.batteryAlarm = uint32_t(on); });
        if (r == 0) {
            WithEntry(i, [&](DeviceEntry& e) {
                e.judgeTime[0] = v[2];
                e.judgeTime[1] = v[5];
                e.upperLimit[0] = v[0];
                e.lowerLimit[0] = v[1];
                e.upperLimit[1] = v[3];
                e.lowerLimit[1] = v[4];
            });
            // The bits are in the OlderFlags order, so Ch.2 starts at bit 2 and the sensors at bit
            // 4.
            lowerOn[0] = bits & 1;
            upperOn[0] = (bits >> 1) & 1;
            lowerOn[1] = (bits >> 2) & 1;
            upperOn[1] = (bits >> 3) & 1;
            sensorOn[0] = (bits >> 4) & 1;
            sensorOn[1] = (bits >> 5) & 1;
            rec = EntryAt(i);
            batteryRadio = rec && rec->batteryAlarm != 0 ? 0 : 1;
            if (dialog_) updateData(*dialog_, false);
            ShowLimitsFromRecord(i);
            if (upperOn[0]) UpdateLimitControls(0);
            if (lowerOn[0]) UpdateLimitControls(1);
            if (upperOn[1]) UpdateLimitControls(2);
            if (lowerOn[1]) UpdateLimitControls(3);
        }
        if (dialog_)
            for (int c = 0; c < 2; ++c) {
                dialog_->show(kJudgeCombo[c], true);
                dialog_->show(kJudgeFixed[c], false);
            }
    }
    rec = EntryAt(i);
    // Support depends on model and firmware revision; Send uses batterySupported to decide on the
    // extra battery command of older loggers.
    batterySupported = rec && SupportsBatteryAlarm(s, rec->firmwareRevision) ? 1 : 0;
    ShowBatteryAlarm(batterySupported != 0);
    if (r == 0) messageBoxText(kTextReceived, MB_ICONINFORMATION);
    else if (r == -17) ShowLanBusyMessage();
    else messageBoxText(kTextCommFailed);
    if (!ble) EnableControls(true);
    ::PostRedrawDevice(i);
}

// Order matters: the controls are read, ValidateLimits fills limitValue, and only then is the USB
// lock taken, so a wrong entry ends the send before there is a lock to release. The raw values
// follow from limitValue.
void CSettingsPageWarn::Send(bool ble) {
    int first = 0;
    if (!SelectionFits(first, ble, kTextSelectOneSend)) return;
    const int index = FirstSelected();
    std::optional<DeviceEntry> rec = EntryAt(index);
    if (!rec) return;
    deviceIndex = index;
    const uint32_t s = rec->serial;
    if (dialog_) updateData(*dialog_, true);
    if (!ValidateLimits()) return;
    if (!ble && !TakeUsbLock()) return;
    const bool newer = ble || IsNewer(s);
    noDataRaw = IsVelkorModel(s) ? 0xEEEE : 0;
    const uint16_t none = uint16_t(noDataRaw);
    // An empty edit is sent as the no-data value, which ShowChannelLimits shows as empty again.
    const uint16_t u1 = limitText[0].isEmpty() ? none : LimitToRawUpper(1);
    const uint16_t l1 = limitText[1].isEmpty() ? none : LimitToRawLower(1);
    const uint16_t u2 = limitText[2].isEmpty() ? none : LimitToRawUpper(2);
    const uint16_t l2 = limitText[3].isEmpty() ? none : LimitToRawLower(2);
    if (dialog_) {
        // exchange does not carry the sensor radios, so they are read here.
        sensorOn[0] = dialog_->radioIndex(warnpage::kCh1SensorOn) == 0 ? 1 : 0;
        sensorOn[1] = dialog_->radioIndex(warnpage::kCh2SensorOn) == 0 ? 1 : 0;
    }
    uint16_t t1, t2;
    // With the three warn flags at zero a newer logger gets judgement time 0, whatever the combos
    // show.
    if (newer && rec->warnFlags[0] == 0 && rec->warnFlags[1] == 0 && rec->warnFlags[2] == 0) {
        t1 = t2 = 0;
    } else {
        t1 = uint16_t(JudgeTimeIndexToSeconds(dialog_ ? dialog_->comboIndex(warnpage::kCh1Judge) : -1));
        t2 = uint16_t(JudgeTimeIndexToSeconds(dialog_ ? dialog_->comboIndex(warnpage::kCh2Judge) : -1));
    }
    const uint32_t battery = batteryRadio == 0 ? 1 : 0;
    int r = 0, rb = 0;
    if (newer) {
        // The logger's state is checked only when ReadConfirmSetWarn gives 0. If GetCurrent fails,
        // the question is skipped and the send goes on.
        if (sorel::shell::CConfirmSetWarnWarning::ReadConfirmSetWarn() == 0) {
            uint16_t c1 = 0, c2 = 0;
            uint8_t state = 0;
            const int rc = ble ? RunBleOperation(s, recops::GetCurrent(s, &c1, &c2, &state))
                               : QxSorelCom_GetCurrent_Omvik(s, &c1, &c2, &state, kUsbTimeout);
            if (rc == 0) {
                // Any of the low six bits is an alarm: state 0x05 counts, 0x40 does not.
                const bool alarm = (state & 0x3F) != 0;
                // Whether the logger's own battery alarm is on: read into a local
                // value, the record keeps what it had until the write succeeds.
                bool loggerBatteryAlarmOn = rec->batteryAlarm != 0;
                recops::LimitBlock b;
                if ((ble ? RunBleOperation(s, recops::GetLimit(s, &b)) : recops::UsbGetLimit(s, b)) == 0) {
                    WithEntry(index, [&](DeviceEntry& e) {
                        e.judgeTime[0] = b.v[2];
                        e.judgeTime[1] = b.v[5];
                    });
                    loggerBatteryAlarmOn = b.f[1] != 0;
                }
                uint16_t value = 0, level = 0;
                if ((ble ? RunBleOperation(s, recops::GetBattery(s, &value, &level))
                         : UsbRetry_GetBattery(s, &value, &level)) == 0)
                    WithEntry(index, [&](DeviceEntry& e) {
                        e.batteryValue = value;
                        e.batteryLevel = level;
                    });
                rec = EntryAt(index);
                const int lv = rec ? rec->batteryLevel : 5;
                // Asks only when this send would switch off a battery alarm that is on while the
                // battery is low; both comparisons mean level 2 or less.
                const bool lowBattery = loggerBatteryAlarmOn && batteryRadio == 1 && (ble ? lv < 3 : lv <= 2);
                if (alarm || lowBattery) {
                    sorel::shell::CConfirmSetWarnWarning dlg;
                    if (host().runModal(dlg) != IDOK) {
                        EnableControls(true);
                        if (!ble) ReleaseCommLock();
                        return;
                    }
                }
            }
        }
        recops::LimitBlock out;
        out.v[0] = u1;
        out.v[1] = l1;
        out.v[2] = t1;
        out.v[3] = u2;
        out.v[4] = l2;
        out.v[5] = t2;
        out.f[0] = NewerFlags(upperOn, lowerOn, sensorOn);
        out.f[1] = uint8_t(battery);
        out.f[2] = 0;
        // These three are 1 except for VFC models, which get back the flags in the record: 0, 0, 0
        // there also sets vfcMode.
        out.f[3] = out.f[4] = out.f[5] = 1;
        if (rec && IsVfcCode(ModelCodeOfSerial(s))) {
            out.f[3] = rec->warnFlags[0];
            out.f[4] = rec->warnFlags[1];
            out.f[5] = rec->warnFlags[2];
            vfcMode = (out.f[3] == 0 && out.f[4] == 0 && out.f[5] == 0) ? 1 : 0;
            g_vfcMode = vfcMode != 0;
        }
        if (ble) {
            // A failure leaves by exception, so the record below stays as it was; r keeps its 0 on
            // success.
            ThrowIfBleError(RunBleOperation(s, recops::SetLimit(s, out)), 1871, "");
        } else {
            r = recops::UsbSetLimit(s, out);
        }
    } else {
        // Older loggers take the battery alarm as a separate command; without support none is sent
        // and rb stays 0.
        r = UsbRetry_SetLimit(s, u1, l1, t1, u2, l2, t2, OlderFlags(upperOn, lowerOn, sensorOn));
        if (batterySupported) rb = UsbRetry_SetBatteryAlarm(s, int(battery));
    }
    if (!ble) ReleaseCommLock();
    if (!UsbCommandSucceeded(r) || !UsbCommandSucceeded(rb)) {
        if (r == -17) ShowLanBusyMessage();
        else messageBoxText(kTextSendFailed);
    } else {
        // The record takes what was sent, and only after both results succeeded.
        WithEntry(index, [&](DeviceEntry& e) {
            e.batteryAlarm = battery;
            e.upperLimit[0] = u1;
            e.lowerLimit[0] = l1;
            e.upperLimit[1] = u2;
            e.lowerLimit[1] = l2;
            for (int c = 0; c < 2; ++c) {
                e.upperEnabled[c] = uint8_t(upperOn[c]);
                e.lowerEnabled[c] = uint8_t(lowerOn[c]);
                e.alarmSwitch[c] = uint8_t(sensorOn[c]);
            }
            e.judgeTime[0] = t1;
            e.judgeTime[1] = t2;
        });
        AfterSuccessfulSend(index);
    }
    if (!ble) EnableControls(true);
    ::PostRedrawDevice(index);
}

void CSettingsPageWarn::AfterSuccessfulSend(int index) {
    // The texts come back from the stored raw values, so the edits show what the logger was given
    // after rounding.
    ShowLimitsFromRecord(index);
    for (int c = 0; c < 2; ++c) {
        if (upperOn[c] || lowerOn[c]) {
            sensorOn[c] = 1;
            if (dialog_) {
                dialog_->enable(kSensorOffRadio[c], false);
                updateData(*dialog_, false);
                SetSensorRadios(c, true);
            }
            OnSensorRadio(c, true);
        } else {
            sensorOn[c] = 0;
            if (dialog_) dialog_->enable(kSensorOffRadio[c], true);
        }
    }
    messageBoxText(kTextSent, MB_ICONINFORMATION);
}

}  // namespace sorel::recording
