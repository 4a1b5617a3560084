// Dialog 248: opening, receive over USB or Bluetooth LE, the two clocks and the
// controls. The send is in time_settings_send.cpp.
#include <cstring>

#include "blecom/QxVelkBleCom.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "platform/ui/rich_controls.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/dialog_helpers.h"
#include "sorel/core/format.h"
#include "sorel/core/targets.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/recording/time/src/time_common.h"
#include "sorel/recording/time/time_dialogs.h"

namespace sorel::recording {

using namespace timeui;
using namespace timedetail;
using qx::ui::DialogContext;
using qx::ui::Notify;

// Turns the logger's address field into terminated text. A first byte of 0xFF gives an empty
// address. At most 61 bytes are copied into the zeroed 62, so a terminator is always left even
// when the field has none.
std::array<char, 62> SntpAddressOfField(const char* raw) {
    std::array<char, 62> out{};
    if (uint8_t(raw[0]) == 0xFF) return out;
    size_t n = 0;
    while (n < 61 && raw[n] != 0) ++n;
    std::memcpy(out.data(), raw, n);
    return out;
}

// The first and third arguments are ignored. serial_ is taken once here and names the logger in
// USB failure reports, while the commands look the serial up again by index.
CTimeSettings::CTimeSettings(uint16_t, int deviceIndex, int)
    : DialogProcedure(kDialog), deviceIndex_(deviceIndex),
      serial_(SerialAtIndex(deviceIndex)),
      timers_(&timerOwner_, [this](int id) {
          if (id == kTimer && dialog_) OnTimer(*dialog_);
      }) {}

CTimeSettings::~CTimeSettings() { timers_.kill(kTimer); }

QString CTimeSettings::SntpAddress() const { return FromAnsi(sntpAddress_.data()); }

// dstChoice_ is the index in the radio group that starts at kDstOn: 0 is daylight saving on, 1
// off.
void CTimeSettings::exchange(qx::ui::DataExchange& dx) {
    dx.radio(kDstOn, dstChoice_);
    dx.check(kReset1, reset1_);
    dx.check(kReset2, reset2_);
    dx.check(kSetPcTime, setPcTime_);
}

// Drives the wait cursor too, so a call with false must be followed by one with true on every
// path, or the hourglass stays.
void CTimeSettings::EnableButtons(DialogContext& d, bool enable) {
    d.enable(kSend, enable);
    d.enable(kClose, enable);
    d.enable(kReceive, enable);
    WaitCursor(!enable);
}

// Stops the timer and clears dialog_ before the dialog ends, so a late tick finds nothing to draw
// on.
void CTimeSettings::End(DialogContext& d, int result) {
    timers_.kill(kTimer);
    dialog_ = nullptr;
    d.endDialog(result);
}

void CTimeSettings::onInit(DialogContext& d) {
    dialog_ = &d;
    if (auto* rich = Rich(d)) {
        rich->setPickerFormat(kPicker1, QStringLiteral("HH:mm"));
        rich->setPickerFormat(kPicker2, QStringLiteral("HH:mm"));
    }
    const int received = Receive(d);
    combo_.TakeRect(d);
    combo_.LoadTimeZones();
    dstChoice_ = daylight_ == 1 ? 0 : 1;
    updateData(d, false);
    if (auto* rich = Rich(d)) rich->setToolText(kCloudRadio, QString::fromLatin1(kCloudTip));
    timers_.set(kTimer, 1000);
    // The dialog does not stay open without a reading. The clock timer started just above is
    // stopped again by End.
    if (received < 0) End(d, 0);
}

bool CTimeSettings::onCancel(DialogContext&) {
    timers_.kill(kTimer);
    dialog_ = nullptr;
    return true;
}

// ---- receive ----

int CTimeSettings::Receive(DialogContext& d) {
    try {
        if (IsUsbMode()) return ReceiveUsb(d) ? 0 : -1;
        // The guards last to the end of the try block. If a step throws, they are destroyed before
        // the handler shows the error.
        EnableWindowGuard send(d, kSend, false), close(d, kClose, false), receive(d, kReceive, false);
        ReceiveBle(d);
        if (reportReceived_) InfoText(2190);
        return 0;
    } catch (const CommException& e) {
        ShowCommError(e);
        return -1;
    }
}

// Runs the USB steps in order and stops at the first that fails. Models outside the two families
// get the time information only.
bool CTimeSettings::ReceiveUsb(DialogContext& d) {
    EnableButtons(d, false);
    // No buttons to restore here: this step turns them back on itself, whether it succeeds or
    // fails.
    if (!ReceiveTimeInfoUsb(d)) return false;
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    if (IsOmvikModel(serial) || IsLiskarDevice(serial)) {
        // The time information must already be in, because TookTimer adds its offset to the reset
        // times. The steps are joined by ||, so a failure skips the later ones.
        if (!ReceiveSntpUsb(d) || !ReceiveClockUsb(d) || !ReceiveMaxMinUsb(d)) {
            // The clock and Max/Min steps leave the buttons alone after a failed read, so they are
            // turned on here.
            EnableButtons(d, true);
            return false;
        }
    }
    EnableButtons(d, true);
    if (reportReceived_) InfoText(2190);
    return true;
}

namespace {

// One USB step: the lock for its own call, the failures shown after the lock
// is released. `call` returns the library's result; `took` runs on success.
template <class Call, class Took>
bool UsbStep(CTimeSettings& dlg, DialogContext& d, uint32_t dialogSerial, bool enableAfter, Call call, Took took) {
    // Without the lock nothing is read, and the buttons come back on whatever enableAfter says.
    if (!AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        dlg.EnableButtons(d, true);
        return false;
    }
    DeviceFailures failures;
    const bool ok = call(failures);
    // The values are taken before updateData, which writes the members to the controls. It runs
    // after a failed call as well, showing the values as they were.
    if (ok) took();
    dlg.updateData(d, false);
    ReleaseCommLock();
    failures.ShowIfAny();
    (void)dialogSerial;
    if (enableAfter) dlg.EnableButtons(d, true);
    return ok;
}

}  // namespace

// Starts the chosen offset at the logger's own, so that without a choice in the list the two are
// equal.
void CTimeSettings::TookTimeInfo(DialogContext& d) {
    selectedTimeDiff_ = timeDiff_;
    combo_.ShowSingle(d, qx::time::OffsetText(timeDiff_));
    dstChoice_ = daylight_ != 0 ? 0 : 1;
}

void CTimeSettings::TookSntp(DialogContext& d, int enabled, const char* address64) {
    sntpEnabled_ = enabled;
    sntpAddress_ = SntpAddressOfField(address64);
    d.setRadioIndex(kSntpRadio, enabled != 0 ? 0 : 1);  // 1479 SNTP, 1480 the cloud
    d.enable(kSntpAddress, enabled != 0);
    d.setText(kSntpAddress, FromAnsi(sntpAddress_.data()));
}

// The year byte counts from 2000: 26 is 2026. The result carries no offset yet; ShowDeviceTime
// adds it.
void CTimeSettings::TookClock(const uint8_t c[6]) {
    deviceTime_ = qx::time::fromLocal(c[0] + 2000, c[1], c[2], c[3], c[4], c[5]);
    deviceTimeValid_ = 1;
}

// Stores one reset timer in three places: the device list, the tick and the picker. The list gets
// the hour and minute unshifted; when the timer is off, it keeps its earlier ones.
void CTimeSettings::TookTimer(DialogContext& d, int timer, int enabled, int hour, int minute) {
    const bool on = enabled == 1;
    SetMaxMinRecord(deviceIndex_, timer, on ? 1 : 0, hour, minute, !on);
    (timer == 1 ? reset1_ : reset2_) = on;
    d.setChecked(timer == 1 ? kReset1 : kReset2, on);
    const int picker = timer == 1 ? kPicker1 : kPicker2;
    d.enable(picker, on);
    // The timer is held without the logger's offset, so the picker shows it shifted: 15:00 with
    // 540 minutes becomes 00:00 of the next day. The date is only a carrier, as the format is
    // HH:mm.
    const int64_t local = qx::time::fromLocal(2020, 1, 1, hour, minute, 0) +
                          int64_t(timeDiff_ + (daylight_ ? dstBias_ : 0)) * 60;
    if (auto* rich = Rich(d)) rich->setPickerValue(picker, LocalDateTime(local));
}

bool CTimeSettings::ReceiveTimeInfoUsb(DialogContext& d) {
    // The call fills these locals, and the members change only on success, so a failed read leaves
    // the earlier offsets in use.
    int diff = 0, dst = 0, bias = 0;
    return UsbStep(
        *this, d, serial_, true,
        [&](DeviceFailures& f) {
            const int r = UsbRetry_GetTimeInfo(SerialAtIndex(deviceIndex_), &diff, &dst, &bias);
            if (r != 0) f.Add(serial_, r);
            return r == 0;
        },
        [&] {
            timeDiff_ = diff;
            daylight_ = dst;
            dstBias_ = bias;
            TookTimeInfo(d);
        });
}

bool CTimeSettings::ReceiveSntpUsb(DialogContext& d) {
    int enabled = 0;
    char raw[64] = {};  // the library fills 64 bytes
    return UsbStep(
        *this, d, serial_, true,
        [&](DeviceFailures& f) {
            const int r = UsbRetry_GetSntpInfo(SerialAtIndex(deviceIndex_), &enabled, raw);
            if (r != 0) f.Add(serial_, r);
            return r == 0;
        },
        [&] { TookSntp(d, enabled, raw); });
}

bool CTimeSettings::ReceiveClockUsb(DialogContext& d) {
    uint8_t c[6] = {};
    return UsbStep(
        *this, d, serial_, false,
        [&](DeviceFailures& f) {
            const int r = UsbRetry_GetDateTime_Omvik(SerialAtIndex(deviceIndex_), &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
            if (r != 0) f.Add(serial_, r);
            return r == 0;
        },
        [&] { TookClock(c); });
}

bool CTimeSettings::ReceiveMaxMinUsb(DialogContext& d) {
    // Either failed read fails the step, so no send can overwrite a timer the
    // dialog never read; both failures are listed.
    return UsbStep(
        *this, d, serial_, false,
        [&](DeviceFailures& f) {
            bool ok = true;
            for (int timer = 1; timer <= 2; ++timer) {
                int enabled = 0, hour = 0, minute = 0;
                const int r = UsbRetry_GetMaxMinClearTimer(SerialAtIndex(deviceIndex_), timer, &enabled, &hour, &minute);
                if (r != 0) {
                    f.Add(serial_, r);
                    ok = false;
                } else {
                    // Taken inside the call rather than in the last argument, so a timer that was
                    // read is shown even if the other one fails.
                    TookTimer(d, timer, enabled, hour, minute);
                }
            }
            return ok;
        },
        [] {});
}

// The Bluetooth steps report failure by exception, which Receive catches. A throw here comes
// before the members are assigned, so they keep their values.
void CTimeSettings::ReceiveTimeInfoBle(DialogContext& d) {
    int diff = 0, dst = 0, bias = 0;
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    ThrowIfBleError(RunBleOperation(serial, [&] { return QxVelkBleCom_GetTimeInfo(serial, &diff, &dst, &bias, kBleTimeout); }),
                    1908);
    timeDiff_ = diff;
    daylight_ = dst;
    dstBias_ = bias;
    TookTimeInfo(d);
    updateData(d, false);
}

void CTimeSettings::ReceiveSntpBle(DialogContext& d) {
    int enabled = 0;
    char raw[64] = {};
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    ThrowIfBleError(RunBleOperation(serial, [&] { return QxVelkBleCom_GetSntpInfo(serial, &enabled, raw, kBleTimeout); }),
                    1909);
    // Needs no updateData: TookSntp writes its controls directly.
    TookSntp(d, enabled, raw);
}

void CTimeSettings::ReceiveClockBle(DialogContext&) {
    uint8_t c[6] = {};
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    ThrowIfBleError(RunBleOperation(serial,
                                    [&] {
                                        return QxVelkBleCom_GetDateTime_Omvik(serial, &c[0], &c[1], &c[2], &c[3], &c[4],
                                                                              &c[5], kBleTimeout);
                                    }),
                    1910);
    TookClock(c);
}

// Unlike the USB step, this stops at the first failure: if timer 1 throws, timer 2 is not read.
// Each timer passes its own error number, 1911 or 1912. The seconds are fetched but not used.
void CTimeSettings::ReceiveMaxMinBle(DialogContext& d) {
    for (int timer = 1; timer <= 2; ++timer) {
        int enabled = 0, hour = 0, minute = 0, second = 0;
        const uint32_t serial = SerialAtIndex(deviceIndex_);
        ThrowIfBleError(RunBleOperation(serial,
                                        [&] {
                                            return QxVelkBleCom_GetMaxMinClearTimer(serial, timer, &enabled, &hour,
                                                                                    &minute, &second, kBleTimeout);
                                        }),
                        timer == 1 ? 1911 : 1912);
        TookTimer(d, timer, enabled, hour, minute);
    }
    updateData(d, false);
}

// Time information goes first, as in the USB path, because the reset times are shifted by it.
// There is no model check here: all four steps run unless one throws.
void CTimeSettings::ReceiveBle(DialogContext& d) {
    ReceiveTimeInfoBle(d);
    ReceiveSntpBle(d);
    ReceiveClockBle(d);
    ReceiveMaxMinBle(d);
}

// ---- clocks ----

void CTimeSettings::ShowDeviceTime(DialogContext& d) {
    // The offsets are minutes. A difference of 540 adds 32400 seconds, and the bias counts only
    // while daylight saving is on.
    const int64_t value = deviceTime_ + int64_t(timeDiff_) * 60 + (daylight_ ? int64_t(dstBias_) * 60 : 0);
    d.setText(kDeviceClock, QString::fromStdString(FormatDateTime(value, 0, false)));
}

void CTimeSettings::OnTimer(DialogContext& d) {
    d.setText(kPcClock, QString::fromStdString(FormatDateTime(qx::time::clock().wallSeconds(), 0, false)));
    if (deviceTimeValid_) {
        // Advances the last reading instead of asking the logger each second. Before the first
        // reading its field is left alone.
        ++deviceTime_;
        ShowDeviceTime(d);
    }
}

// ---- controls ----

void CTimeSettings::onCommand(DialogContext& d, int id, Notify code) {
    if (id == kOffsetCombo) {
        if (code == Notify::DropDown) {
            combo_.OnOffsetDropDown(d, timeDiff_);
        } else if (code == Notify::SelChange || code == Notify::CloseUp) {
            // The user's other choices stay: the refresh below writes them back.
            updateData(d, true);
            // The choice goes to selectedTimeDiff_. timeDiff_ stays as the logger reported it, and
            // the running clock goes on using it.
            if (combo_.OnOffsetCollapse(d, &selectedTimeDiff_)) updateData(d, false);
        }
        return;
    }
    if (code != Notify::Clicked) return;
    switch (id) {
    case kSetPcTime:
        setPcTime_ = d.checked(kSetPcTime);
        // The list is locked while the PC's time is to be set, and the combo then shows the PC's
        // own offset.
        d.enable(kOffsetCombo, !setPcTime_);
        combo_.ShowSingle(d, qx::time::OffsetText(LocalUtcOffsetMinutes()));
        break;
    case kShowPcOffset: combo_.ShowSingle(d, qx::time::OffsetText(LocalUtcOffsetMinutes())); break;
    case kSntpRadio:
        d.enable(kSntpAddress, true);
        sntpEnabled_ = 1;
        break;
    case kCloudRadio:
        d.enable(kSntpAddress, false);
        sntpEnabled_ = 0;
        if (auto* rich = Rich(d)) rich->popToolTip();
        break;
    case kReset1:
    case kReset2:
        // Brings the new tick into reset1_ or reset2_ first; the next line decides from the
        // members, not from the control.
        updateData(d, true);
        d.enable(id == kReset1 ? kPicker1 : kPicker2, id == kReset1 ? reset1_ : reset2_);
        updateData(d, false);
        break;
    case kAutoAdjust:
        for (int c : {kSntpRadio, kSntpLabel, kSntpAddress, kCloudRadio, kOffsetCombo, kSend}) d.enable(c, true);
        break;
    case kMaxMinButton: {
        MaxMinClear dlg(deviceIndex_);
        qx::ui::host().runModal(dlg);
        break;
    }
    case kReceive:
        // Makes a successful receive show its message. It must be set before Receive, which tests
        // it.
        reportReceived_ = 1;
        Receive(d);
        break;
    case kHelp:
    case kRecommendedLink: ShowHelp(kHelpTopic); break;
    case kSend: OnSend(d); break;
    default: break;
    }
}

// Picks the dialog by the model code of the serial and returns its modal result. The dialog object
// lives on the stack, so it exists only while runModal is running.
int RunTimeSettingsDialog(int deviceIndex) {
    const uint32_t serial = SerialAtIndex(deviceIndex);
    if (IsOmvikFamilyCode(ModelCodeOfSerial(serial))) {
        CTimeSettings dlg(1, deviceIndex, 1);
        return qx::ui::host().runModal(dlg);
    }
    CTimeSettingsGALVO dlg(deviceIndex);
    return qx::ui::host().runModal(dlg);
}

}  // namespace sorel::recording
