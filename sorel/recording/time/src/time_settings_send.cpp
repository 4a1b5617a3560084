// Dialog 248's send: SNTP, optionally the clock, the Liskar pause windows, the
// time information and the two Max/Min reset timers, over USB or Bluetooth LE.
#include "blecom/QxVelkBleCom.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "platform/ui/rich_controls.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_base.h"
#include "sorel/core/comm/comm_ble.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/dialog_helpers.h"
#include "sorel/core/format.h"
#include "sorel/core/targets.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/recording/time/src/time_common.h"
#include "sorel/recording/time/time_dialogs.h"

namespace sorel::recording {

using namespace timeui;
using namespace timedetail;
using qx::ui::DialogContext;

namespace {

// The minute of the day moved back by d minutes, kept in 0..1439.
uint16_t ShiftMinute(uint16_t word, int d) {
    // The mask keeps the low 12 bits, so a flag in bit 15 does not enter the sum. The remainder
    // takes the sign of the dividend, hence the correction below: minute 0 moved back by 1620
    // gives -180, then 1260, which is 21:00.
    int m = (int(word & 0x0FFF) - d) % 1440;
    if (m < 0) m += 1440;
    return uint16_t(m);
}

// The edit's text in at most 61 bytes of the ANSI code page, cut on a
// character boundary; nullopt when the code page cannot hold a character of it.
std::optional<std::string> SntpText(DialogContext& d) {
    const std::optional<std::string> ansi = TypedTextToAnsi(d.text(kSntpAddress).toStdU16String());
    if (!ansi) return std::nullopt;
    return qx::text::cutAnsi(*ansi, 61);
}

}  // namespace

// Keeps each pause window at the same local time when the offset changes: the stored minutes move
// back by as much as the total offset grows. The old offset is read from the logger itself, so
// this must run before the new time information is written; afterwards the difference would be 0
// and nothing would move.
int CTimeSettings::ShiftPauseTimes(uint32_t serial, int timeDiff, int daylight, int dstBias) {
    try {
        CommPtr comm = CreateComm(ModelCodeOfSerial(serial), IsBleDevice(serial));
        UploadSettings u;
        comm->GetUploadSettings(serial, u);
        const DeviceTimeInfo& t = u.timeInfo;
        // The bias counts while daylight saving is on. Going from 540 without it to 540 with a
        // bias of 60 gives 540 and 600, so d is 60 and a pause starting at minute 480 moves to
        // 420.
        const int oldTotal = t.timeDiffMinutes + (t.daylightSaving ? t.dstBiasMinutes : 0);
        const int newTotal = timeDiff + (daylight ? dstBias : 0);
        const int d = newTotal - oldTotal;
        if (d == 0) return 0;
        PauseTimeSettings& p = u.pauseTime;
        const uint16_t start1 = PauseStartWord(p.enabled, p.startMinute);
        const uint16_t start2 = PauseStartWord(p.enabled2, p.startMinute2);
        // ShiftMinute returns the bare minute, so bit 15 of each start word is set aside here and
        // put back on both the start and the end of its window.
        const uint16_t f1 = start1 & 0x8000, f2 = start2 & 0x8000;
        const uint16_t newStart1 = uint16_t(f1 | ShiftMinute(start1, d));
        const uint16_t newStart2 = uint16_t(f2 | ShiftMinute(start2, d));
        p.enabled = PauseEnabledOfWord(newStart1);
        p.startMinute = PauseMinuteOfWord(newStart1);
        p.endMinute = uint16_t(f1 | ShiftMinute(p.endMinute, d));
        p.enabled2 = PauseEnabledOfWord(newStart2);
        p.startMinute2 = PauseMinuteOfWord(newStart2);
        p.endMinute2 = uint16_t(f2 | ShiftMinute(p.endMinute2, d));
        // The whole record just read goes back with the pause fields changed, so the other upload
        // settings keep their values.
        comm->SetAutoTransmitTime(serial, u);
        return 0;
    } catch (const CommException& e) {
        // The exception becomes a result code, which SendUsb passes to check and SendBle to
        // ThrowIfBleError, like the result of any other step.
        return e.resultCode;
    }
}

void CTimeSettings::PickerUtc(DialogContext& d, int picker, int* hour, int* minute) const {
    const QDateTime local = Rich(d) ? Rich(d)->pickerValue(picker) : QDateTime();
    // Takes the logger's total offset off the picker's time: 09:00 with 540 minutes becomes 00:00,
    // and with 60 more for daylight saving 23:00. The day is dropped. timeDiff_, daylight_ and
    // dstBias_ must already hold the values being sent, so both send paths call this after setting
    // them.
    const int64_t utc = LocalSeconds(local) - int64_t(timeDiff_ + (daylight_ ? dstBias_ : 0)) * 60;
    const qx::time::LocalTime l = qx::time::toLocal(utc);
    *hour = l.hour;
    *minute = l.minute;
}

// Updates the record kept for the device, not the logger. The send paths call it after the logger
// has accepted the matching timer write, so that the two agree.
void CTimeSettings::SetTimerState(int timer, int state) { SetMaxMinRecord(deviceIndex_, timer, state, 0, 0, true); }

void CTimeSettings::OnSend(DialogContext& d) {
    updateData(d, true);
    if (SerialAtIndex(deviceIndex_) != serial_) {
        InfoMessage(2213, FormatText(2213, serial_));
        return;
    }
    const bool usb = IsUsbMode();
    if (usb && !IsOmvikModel(serial_) && !IsLiskarDevice(serial_)) {
        InfoText(2700);
        return;
    }
    // With the first radio button the typed address is sent and has to be valid; otherwise the
    // address already held in sntpAddress_ goes out and the edit is not checked.
    if (d.radioIndex(kSntpRadio) == 0) {
        // Sent, a character the logger's code page lacks would arrive as "?".
        const std::optional<std::string> address = SntpText(d);
        if (!address || address->empty()) {
            // An empty address and one with a character outside the code page get different
            // messages.
            InfoText(address ? 2337 : kTextSntpCharacter);
            d.focus(kSntpAddress, true);
            return;
        }
    }
    try {
        if (usb) {
            SendUsb(d);
        } else {
            // The guards restore the three buttons when the block is left, including when SendBle
            // throws.
            EnableWindowGuard send(d, kSend, false), close(d, kClose, false), receive(d, kReceive, false);
            SendBle(d);
        }
    } catch (const CommException& e) {
        ShowCommError(e);
    }
}

void CTimeSettings::ApplyDstChoice() {
    if (dstChoice_ == 0) {
        daylight_ = 1;
        dstBias_ = 60;
    } else {
        // dstBias_ keeps its value and is still sent, but the offset sums here ignore it while
        // daylight_ is 0.
        daylight_ = 0;
    }
}

bool CTimeSettings::ResetTimesDiffer(DialogContext& d, int& h1, int& m1, int& h2, int& m2) {
    // Both times are worked out even for a reset that is not ticked, because the write that
    // switches a timer off carries them too. Equal times are refused when both resets are ticked.
    PickerUtc(d, kPicker1, &h1, &m1);
    PickerUtc(d, kPicker2, &h2, &m2);
    if (!(reset1_ && reset2_ && h1 == h2 && m1 == m2)) return true;
    qx::ui::messageBoxText(2677);
    return false;
}

void CTimeSettings::SendUsb(DialogContext& d) {
    EnableButtons(d, false);
    reportReceived_ = 0;
    if (!AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        EnableButtons(d, true);
        return;
    }
    DeviceFailures failures;
    bool success = true;
    // Collects a failure and clears success, which is never set again. Each later step decides for
    // itself whether an earlier failure stops it.
    auto check = [&](int r) {
        if (UsbCommandSucceeded(r)) return true;
        failures.Add(serial_, r);
        success = false;
        return false;
    };
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    ApplyDstChoice();
    // SNTP.
    const std::string address =
        d.radioIndex(kSntpRadio) == 0 ? SntpText(d).value_or("") : std::string(sntpAddress_.data());
    // The chosen offset is adopted once the logger has taken the SNTP settings. Setting the clock
    // below replaces it with the PC's own offset, and the steps after that use whichever was
    // stored last.
    if (check(UsbRetry_SetSntpInfo(serial, sntpEnabled_, address.c_str()))) timeDiff_ = selectedTimeDiff_;
    // The clock, whatever the SNTP write gave.
    if (setPcTime_) {
        const qx::time::LocalTime u = qx::time::toUtc(qx::time::clock().wallSeconds());
        // The clock is written in UTC with the year counted from 2000, so 2024 is sent as 24.
        if (check(UsbRetry_SetDateTime(serial, u.year - 2000, u.month, u.day, u.hour, u.minute, u.second)))
            timeDiff_ = LocalUtcOffsetMinutes();
    }
    // Has to come before SetTimeInfo, since it compares with the offset still stored in the
    // logger. A failure here also holds back the time information, so the windows and the offset
    // do not drift apart.
    if (success && IsLiskarDevice(serial)) check(ShiftPauseTimes(serial, timeDiff_, daylight_, dstBias_));
    if (success) check(UsbRetry_SetTimeInfo(serial, timeDiff_, daylight_, dstBias_));
    if (success) {
        int h1 = 0, m1 = 0, h2 = 0, m2 = 0;
        // The SNTP settings, the clock and the time information are written by now; equal times
        // leave just the timers untouched.
        if (!ResetTimesDiffer(d, h1, m1, h2, m2)) {
            EnableButtons(d, true);
            ReleaseCommLock();
            return;
        }
        bool enabled1 = false, enabled2 = false, lastOk = true;
        if (reset1_) {
            lastOk = check(UsbRetry_SetMaxMinClearTimer(serial, 1, 1, h1, m1));
            if (lastOk) {
                enabled1 = true;
                SetTimerState(1, 1);
            }
        }
        // Timer 2 is not switched on after timer 1 failed to be.
        if (reset2_ && lastOk) {
            if (check(UsbRetry_SetMaxMinClearTimer(serial, 2, 1, h2, m2))) {
                enabled2 = true;
                SetTimerState(2, 1);
            }
        }
        // enabled1 is false both for an unticked reset and for one whose switch-on failed, so
        // either case is written as off.
        if (!enabled1 && check(UsbRetry_SetMaxMinClearTimer(serial, 1, 0, h1, m1))) SetTimerState(1, 0);
        if (!enabled2 && check(UsbRetry_SetMaxMinClearTimer(serial, 2, 0, h2, m2))) SetTimerState(2, 0);
    }
    ReleaseCommLock();
    if (success) {
        InfoText(2054);
        Receive(d);
    } else {
        failures.ShowIfAny();
    }
    EnableButtons(d, true);
}

void CTimeSettings::SendBle(DialogContext& d) {
    reportReceived_ = 0;
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    // Turns a failed operation into an exception that OnSend catches, so the first failure skips
    // all later writes. The context number tells the steps apart in the message.
    auto run = [&](int context, BleOperation op) { ThrowIfBleError(RunBleOperation(serial, std::move(op)), context); };
    ApplyDstChoice();
    const std::string address =
        d.radioIndex(kSntpRadio) == 0 ? SntpText(d).value_or("") : std::string(sntpAddress_.data());
    const int enabled = sntpEnabled_;
    run(1900, [&] { return QxVelkBleCom_SetSntpInfo(serial, enabled, address.c_str(), kBleTimeout); });
    timeDiff_ = selectedTimeDiff_;
    if (setPcTime_) {
        const qx::time::LocalTime u = qx::time::toUtc(qx::time::clock().wallSeconds());
        run(1901, [&] {
            return QxVelkBleCom_SetDateTime(serial, uint8_t(u.year - 2000), uint8_t(u.month), uint8_t(u.day),
                                            uint8_t(u.hour), uint8_t(u.minute), uint8_t(u.second), kBleTimeout);
        });
        timeDiff_ = LocalUtcOffsetMinutes();
    }
    // ShiftPauseTimes returns its failure as a code, so it is turned back into an exception here.
    // As over USB, it must precede SetTimeInfo.
    if (IsLiskarDevice(serial)) ThrowIfBleError(ShiftPauseTimes(serial, timeDiff_, daylight_, dstBias_), 1902);
    const int diff = timeDiff_, dst = daylight_, bias = dstBias_;
    run(1903, [&] { return QxVelkBleCom_SetTimeInfo(serial, diff, dst, bias, kBleTimeout); });
    int h1 = 0, m1 = 0, h2 = 0, m2 = 0;
    if (!ResetTimesDiffer(d, h1, m1, h2, m2)) {
        EnableButtons(d, true);
        return;
    }
    auto timer = [&](int context, int set, int on, int h, int m) {
        run(context, [&] { return QxVelkBleCom_SetMaxMinClearTimer(serial, set, on, h, m, 0, kBleTimeout); });
    };
    bool enabled1 = false, enabled2 = false;
    if (reset1_) {
        timer(1904, 1, 1, h1, m1);
        enabled1 = true;
        SetTimerState(1, 1);
    }
    if (reset2_) {
        timer(1905, 2, 1, h2, m2);
        enabled2 = true;
        SetTimerState(2, 1);
    }
    // A failed switch-on has already left by exception, so here the flag is false just when the
    // reset is not ticked.
    if (!enabled1) {
        timer(1906, 1, 0, h1, m1);
        SetTimerState(1, 0);
    }
    if (!enabled2) {
        timer(1907, 2, 0, h2, m2);
        SetTimerState(2, 0);
    }
    InfoText(2054);
    ReceiveBle(d);
}

}  // namespace sorel::recording
