// Dialog 319: the time difference and daylight saving of the other models,
// always over USB.
#include "platform/time/zone_list.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/recording/time/src/time_common.h"
#include "sorel/recording/time/time_dialogs.h"

namespace sorel::recording {

using namespace timeui;
using namespace timedetail;
using qx::ui::DialogContext;
using qx::ui::Notify;

// serial_ is taken once, when the dialog is built, and pins the logger it was opened for. The
// index can later stand for a different entry of the device list, which OnSend checks against it.
CTimeSettingsGALVO::CTimeSettingsGALVO(int deviceIndex)
    : DialogProcedure(kDialog), deviceIndex_(deviceIndex), serial_(SerialAtIndex(deviceIndex)) {}

// Nothing is bound here: the radio pair is set and read by hand in onInit and OnSend, and the
// combo box through combo_.
void CTimeSettingsGALVO::exchange(qx::ui::DataExchange&) {}

void CTimeSettingsGALVO::EnableButtons(DialogContext& d, bool enable) {
    d.enable(kSend, enable);
    d.enable(kClose, enable);
    WaitCursor(!enable);
}

void CTimeSettingsGALVO::onInit(DialogContext& d) {
    Receive(d);
    // Index 0 of the pair is daylight saving on and 1 is off; OnSend maps it back. This runs even
    // when Receive failed, and then shows the value daylight_ already had.
    d.setRadioIndex(kDstOn, daylight_ != 0 ? 0 : 1);
    combo_.TakeRect(d);
    combo_.LoadTimeZones();
}

bool CTimeSettingsGALVO::Receive(DialogContext& d) {
    if (!AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        return false;
    }
    DeviceFailures failures;
    // The read goes into copies, so a failed one leaves the three members as they were.
    int diff = timeDiff_, dst = daylight_, bias = dstBias_;
    const int r = UsbRetry_GetTimeInfo(SerialAtIndex(deviceIndex_), &diff, &dst, &bias);
    if (r == 0) {
        timeDiff_ = diff;
        daylight_ = dst;
        dstBias_ = bias;
        combo_.ShowSingle(d, qx::time::OffsetText(timeDiff_));
    } else {
        failures.Add(serial_, r);
    }
    updateData(d, false);
    ReleaseCommLock();
    failures.ShowIfAny();
    return r == 0;
}

void CTimeSettingsGALVO::OnSend(DialogContext& d) {
    updateData(d, true);
    // If the list changed since the dialog opened, the index may lead to another logger, and these
    // settings would be written to it.
    if (SerialAtIndex(deviceIndex_) != serial_) {
        InfoMessage(2213, FormatText(2213, serial_));
        return;
    }
    EnableButtons(d, false);
    if (!AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        // The buttons are already disabled here, so this early exit has to enable them again
        // itself.
        EnableButtons(d, true);
        return;
    }
    daylight_ = d.radioIndex(kDstOn) == 0 ? 1 : 0;
    DeviceFailures failures;
    const int r = UsbRetry_SetTimeInfo(SerialAtIndex(deviceIndex_), timeDiff_, daylight_, dstBias_);
    if (!UsbCommandSucceeded(r)) failures.Add(serial_, r);
    // Released before a message appears, so that the lock is not held while the user reads it.
    ReleaseCommLock();
    if (UsbCommandSucceeded(r)) InfoText(2054);
    else failures.ShowIfAny();
    EnableButtons(d, true);
}

void CTimeSettingsGALVO::onCommand(DialogContext& d, int id, Notify code) {
    if (id == kOffsetCombo) {
        if (code == Notify::DropDown) {
            combo_.OnOffsetDropDown(d, timeDiff_);
        } else if (code == Notify::SelChange || code == Notify::CloseUp) {
            updateData(d, true);
            // One choice can bring both notifications. The first collapses the list and stores the
            // offset in timeDiff_; the second finds it compact, gets false and changes nothing.
            // The logger is not written until OnSend.
            if (combo_.OnOffsetCollapse(d, &timeDiff_)) updateData(d, false);
        }
        return;
    }
    if (code != Notify::Clicked) return;
    if (id == kSend) OnSend(d);
    else if (id == kHelp) ShowHelp(kHelpTopic);
}

}  // namespace sorel::recording
