// Dialog 318: the logger's clock set to the PC's time or a picked one, over USB.
#include "platform/time/time.h"
#include "platform/ui/rich_controls.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/format.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/recording/time/src/time_common.h"
#include "sorel/recording/time/time_dialogs.h"

namespace sorel::recording {

using namespace timeui;
using namespace timedetail;
using qx::ui::DialogContext;
using qx::ui::Notify;

// The timer's callback holds this and acts only while dialog_ is set, between onInit and onCancel.
SetPcTime::SetPcTime(int deviceIndex)
    : DialogProcedure(kDialog), deviceIndex_(deviceIndex), timers_(&timerOwner_, [this](int id) {
          if (id == kTimer && dialog_) OnTimer(*dialog_);
      }) {}

SetPcTime::~SetPcTime() { timers_.kill(kTimer); }

// Also called by the SNTP and Max/Min dialogs on their own contexts, so it may touch nothing but
// the context it is given.
void SetPcTime::EnableButtons(DialogContext& d, bool enable) {
    d.enable(kSend, enable);
    d.enable(kReceive, enable);
    d.enable(kClose, enable);
}

void SetPcTime::onInit(DialogContext& d) {
    dialog_ = &d;
    const QDateTime now = LocalDateTime(qx::time::clock().wallSeconds());
    if (auto* rich = Rich(d)) {
        rich->setPickerRange(kDatePicker, QDateTime(QDate(2000, 1, 1), QTime(0, 0)), QDateTime(QDate(2038, 1, 1), QTime(0, 0)));
        rich->setPickerValue(kDatePicker, now);
        rich->setPickerValue(kTimePicker, now);
    }
    d.setRadioIndex(kPcNow, 0);
    d.enable(kDatePicker, false);
    d.enable(kTimePicker, false);
    // A failed first read does not close the dialog: the logger's clock stays empty, and Receive
    // can be pressed again.
    Receive(d, false);
    ShowDeviceTime(d);
    timers_.set(kTimer, 1000);
}

bool SetPcTime::onCancel(DialogContext&) {
    timers_.kill(kTimer);
    dialog_ = nullptr;
    return true;
}

// Reads the clock and then the offsets under one lock. Only the clock decides the result; report
// asks for a message on success. Other models return false without a message.
bool SetPcTime::Receive(DialogContext& d, bool report) {
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    if (!IsOmvikModel(serial) && !IsLiskarDevice(serial)) return false;
    if (!AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        EnableButtons(d, true);
        return false;
    }
    DeviceFailures failures;
    uint8_t c[6] = {};
    const int r = UsbRetry_GetDateTime_Omvik(serial, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
    if (r == 0) {
        // Holds the logger's fields converted as local time, without its offset. ShowDeviceTime
        // adds the offset at each display, so this value must not include it.
        deviceTime_ = qx::time::fromLocal(c[0] + 2000, c[1], c[2], c[3], c[4], c[5]);
        deviceTimeValid_ = 1;
        int diff = timeDiff_, dst = daylight_, bias = dstBias_;
        // A failed read of the time information keeps the values as they were.
        if (UsbRetry_GetTimeInfo(serial, &diff, &dst, &bias) == 0) {
            timeDiff_ = diff;
            daylight_ = dst;
            dstBias_ = bias;
        }
    } else {
        failures.Add(serial, r);
    }
    updateData(d, false);
    ReleaseCommLock();
    if (r != 0) failures.ShowIfAny();
    else if (report) InfoText(2190);
    return r == 0;
}

void SetPcTime::ShowDeviceTime(DialogContext& d) {
    if (!deviceTimeValid_) return;  // nothing read: the field stays empty
    // Offset and daylight bias are in minutes, the value in seconds. Fields of 03:00 with a
    // difference of 540 and no daylight saving give 12:00.
    const int64_t value = deviceTime_ + int64_t(timeDiff_) * 60 + (daylight_ ? int64_t(dstBias_) * 60 : 0);
    d.setText(kDeviceClock, QString::fromStdString(FormatDateTime(value, 0, false)));
}

void SetPcTime::OnTimer(DialogContext& d) {
    d.setText(kPcClock, QString::fromStdString(FormatDateTime(qx::time::clock().wallSeconds(), 0, false)));
    if (deviceTimeValid_) {
        // The logger is not asked again each second; its last reading is advanced by one per tick,
        // so it drifts with the timer until the next Receive.
        ++deviceTime_;
        ShowDeviceTime(d);
    }
}

void SetPcTime::OnSend(DialogContext& d) {
    int64_t when = qx::time::clock().wallSeconds();
    // Index 0 sends the PC's present time; otherwise the date comes from one picker and the time
    // of day from the other.
    if (d.radioIndex(kPcNow) != 0) {
        auto* rich = Rich(d);
        const QDateTime date = rich ? rich->pickerValue(kDatePicker) : QDateTime();
        const QDateTime time = rich ? rich->pickerValue(kTimePicker) : QDateTime();
        when = PickersToTime(date.date(), time.time());
    }
    // The logger's clock is set in UTC, with the year counted from 2000: 2026 is sent as 26.
    const qx::time::LocalTime u = qx::time::toUtc(when);
    updateData(d, true);
    EnableButtons(d, false);
    if (!AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        EnableButtons(d, true);
        return;
    }
    DeviceFailures failures;
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    const int r = UsbRetry_SetDateTime(serial, u.year - 2000, u.month, u.day, u.hour, u.minute, u.second);
    if (!UsbCommandSucceeded(r)) failures.Add(serial, r);
    ReleaseCommLock();
    if (UsbCommandSucceeded(r)) InfoText(2054);
    else failures.ShowIfAny();
    EnableButtons(d, true);
    // Reads back what the logger now holds. It must follow ReleaseCommLock, as Receive takes the
    // lock itself. The display follows at the next tick.
    Receive(d, false);
}

void SetPcTime::onCommand(DialogContext& d, int id, Notify code) {
    if (code != Notify::Clicked) return;
    switch (id) {
    case kPcNow:
    case kPicked: {
        // The pickers can be used only while the picked time is selected.
        const bool picked = id == kPicked;
        d.enable(kDatePicker, picked);
        d.enable(kTimePicker, picked);
        break;
    }
    case kReceive:
        Receive(d, true);
        ShowDeviceTime(d);
        break;
    case kSend: OnSend(d); break;
    default: break;  // 1054 does nothing here
    }
}

}  // namespace sorel::recording
