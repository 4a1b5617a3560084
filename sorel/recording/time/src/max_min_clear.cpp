// Dialog 314: the two daily Max/Min display reset times exactly as the logger
// holds them, over USB, and the clock check at closing.
#include "platform/time/time.h"
#include "platform/ui/host.h"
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

MaxMinClear::MaxMinClear(int deviceIndex) : DialogProcedure(kDialog), deviceIndex_(deviceIndex) {}

// Only the three check boxes are exchanged. The pickers' times are read and set directly through
// Rich().
void MaxMinClear::exchange(qx::ui::DataExchange& dx) {
    dx.check(kResetAtFixedTimes, resetAtFixedTimes_);
    dx.check(kReset1, reset1_);
    dx.check(kReset2, reset2_);
}

void MaxMinClear::onInit(DialogContext& d) {
    if (auto* rich = Rich(d)) {
        rich->setPickerFormat(kPicker1, QStringLiteral("HH:mm"));
        rich->setPickerFormat(kPicker2, QStringLiteral("HH:mm"));
    }
    Receive(d);
}

// Reads both timers under one hold of the lock. A timer that fails to read is listed, keeps its
// earlier tick, and does not stop the other from being read.
void MaxMinClear::Receive(DialogContext& d) {
    if (!BeginLockedCommand(d)) return;
    resetAtFixedTimes_ = false;
    timerActive_ = 0;
    DeviceFailures failures;
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    for (int timer = 1; timer <= 2; ++timer) {
        int enabled = 0, hour = 0, minute = 0;
        const int r = UsbRetry_GetMaxMinClearTimer(serial, timer, &enabled, &hour, &minute);
        if (r != 0) {
            failures.Add(serial, r);
            continue;
        }
        bool& check = timer == 1 ? reset1_ : reset2_;
        check = enabled != 0;
        if (enabled) {
            // The main box has no setting of its own in the logger: it is ticked when at least one
            // timer is on. timerActive_ makes the closing check the clock.
            resetAtFixedTimes_ = true;
            timerActive_ = 1;
        }
        // The date is only a carrier; the picker shows HH:mm. The hour and minute appear as the
        // logger sent them, with no offset added.
        if (auto* rich = Rich(d))
            rich->setPickerValue(timer == 1 ? kPicker1 : kPicker2, QDateTime(QDate(2020, 1, 1), QTime(hour, minute)));
    }
    // Must come before OnResetCheck, which starts by reading the controls back and would otherwise
    // replace the received values with the old ticks.
    updateData(d, false);
    OnResetCheck(d);
    ReleaseCommLock();
    // Shown after the lock is released, so an open message does not hold up other exchanges.
    failures.ShowIfAny();
    SetPcTime::EnableButtons(d, true);
}

// Enables by two levels: the main box frees the two timer boxes, and a picker also needs its own
// box ticked. Turning the main box off leaves the timer ticks as they were.
void MaxMinClear::OnResetCheck(DialogContext& d) {
    updateData(d, true);
    d.enable(kReset1, resetAtFixedTimes_);
    d.enable(kReset2, resetAtFixedTimes_);
    d.enable(kPicker1, resetAtFixedTimes_ && reset1_);
    d.enable(kPicker2, resetAtFixedTimes_ && reset2_);
    updateData(d, false);
}

void MaxMinClear::OnSend(DialogContext& d) {
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    if (!IsOmvikModel(serial) && !IsLiskarDevice(serial)) {
        InfoText(2700);
        return;
    }
    updateData(d, true);
    if (!BeginLockedCommand(d)) return;
    auto* rich = Rich(d);
    const QTime t1 = rich ? rich->pickerValue(kPicker1).time() : QTime(0, 0);
    const QTime t2 = rich ? rich->pickerValue(kPicker2).time() : QTime(0, 0);
    const int h1 = t1.hour(), m1 = t1.minute(), h2 = t2.hour(), m2 = t2.minute();
    timerActive_ = 0;
    // Two ticked timers may not share a minute: 08:30 and 08:30 is refused before anything is
    // written.
    if (reset1_ && reset2_ && h1 == h2 && m1 == m2) {
        qx::ui::messageBoxText(2677);
        ReleaseCommLock();
        SetPcTime::EnableButtons(d, true);
        return;
    }
    DeviceFailures failures;
    auto write = [&](int set, int on, int h, int m) {
        const int r = UsbRetry_SetMaxMinClearTimer(serial, set, on, h, m);
        if (!UsbCommandSucceeded(r)) failures.Add(serial, r);
        return UsbCommandSucceeded(r);
    };
    bool enabled1 = false, enabled2 = false;
    if (resetAtFixedTimes_) {
        bool made1 = false, ok1 = true;
        if (reset1_) {
            made1 = true;
            ok1 = write(1, 1, h1, m1);
            if (ok1) {
                enabled1 = true;
                timerActive_ = 1;
            }
        }
        // Timer 2 is switched on only if timer 1 was not wanted or was written successfully.
        if (reset2_ && (!made1 || ok1) && write(2, 1, h2, m2)) {
            enabled2 = true;
            timerActive_ = 1;
        }
    }
    // A timer not switched on above is written as off, including one whose switching on just
    // failed. If both are ticked and timer 1 fails, the calls are 1 on, 1 off, 2 off.
    if (!enabled1) write(1, 0, h1, m1);
    if (!enabled2) write(2, 0, h2, m2);
    ReleaseCommLock();
    if (failures.Empty()) InfoText(2054);
    else failures.ShowIfAny();
    SetPcTime::EnableButtons(d, true);
}

// Compares the logger's clock with the PC's and offers the clock dialog when they are two hours or
// more apart.
void MaxMinClear::CheckDeviceClock() {
    // Under the communication lock like every other exchange; without it the
    // check is skipped, as when the logger cannot be read.
    if (!AcquireCommLock(1000)) return;
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    uint8_t c[6] = {};
    int diff = 0, dst = 0, bias = 0;
    const bool read = UsbRetry_GetDateTime_Omvik(serial, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]) == 0 &&
                      UsbRetry_GetTimeInfo(serial, &diff, &dst, &bias) == 0;
    ReleaseCommLock();
    if (!read) return;
    // The logger's fields are UTC but are converted as if local, and adding its offset makes up
    // for that. On a PC at UTC+9, 03:00 converts to 18:00 UTC the day before; 540 minutes more
    // gives 03:00 UTC again.
    const int64_t device = qx::time::fromLocal(c[0] + 2000, c[1], c[2], c[3], c[4], c[5]) + int64_t(diff) * 60 +
                           (dst ? int64_t(bias) * 60 : 0);
    const int64_t off = device - qx::time::clock().wallSeconds();
    // Both bounds are exclusive: 7199 seconds passes silently, 7200 asks.
    if (off < 7200 && off > -7200) return;
    if (qx::ui::messageBoxText(2705, qx::ui::MB_YESNO) == qx::ui::IDYES) {
        SetPcTime dlg(deviceIndex_);
        qx::ui::host().runModal(dlg);
    }
}

bool MaxMinClear::onCancel(DialogContext&) {
    // Button 2, Escape and the close box all end here: one check per closing.
    if (timerActive_) CheckDeviceClock();
    return true;
}

void MaxMinClear::onCommand(DialogContext& d, int id, Notify code) {
    if (code != Notify::Clicked) return;
    switch (id) {
    case kResetAtFixedTimes: OnResetCheck(d); break;
    case kReset1:
    case kReset2:
        updateData(d, true);
        // The main box need not be tested here, as these boxes are disabled while it is off.
        d.enable(id == kReset1 ? kPicker1 : kPicker2, id == kReset1 ? reset1_ : reset2_);
        updateData(d, false);
        break;
    case kSend: OnSend(d); break;
    case kReceive: Receive(d); break;
    default: break;  // 1054 does nothing here
    }
}

}  // namespace sorel::recording
