/*
 * Runs two commands on a single selected logger, over USB or Bluetooth: clearing its alarm warning
 * and clearing its max/min values. Each command is a static DisplayCommand holding text numbers
 * and one call per transport, so the run functions contain nothing specific to a command. Both of
 * them check the selection, ask the user, give a running poll a moment and then make the call. USB
 * result codes are mapped to message texts, while Bluetooth results go through ThrowIfBleError and
 * RunDisplayCommand catches the CommException.
 */
#include "sorel/shell/display_commands.h"

#include <mutex>

#include "blecom/QxVelkBleCom.h"
#include "platform/ui/host.h"
#include "sorel/core/app_state.h"
#include "sorel/core/ble/ble_operations.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/format.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"

namespace sorel::view {
namespace {

constexpr int kTextConnect = 2216;
constexpr int kTextOnlyOne = 2155;
constexpr int kTextUnsupported = 2700;
constexpr int kTextLanBusy = 2072;
constexpr int kTextNotUsb = 2137;
constexpr int kTextFailed = 2060;

// An index outside the list gives serial 0, so a list that shrank after the selection was read is
// not indexed past its end.
uint32_t SerialAt(int index) {
    std::lock_guard lock(DeviceListMutex());
    return index >= 0 && size_t(index) < g_deviceList.size() ? g_deviceList[size_t(index)].serial : 0;
}

// The download check comes after the answer because a download may start while the question is
// open; the command is then dropped without a message.
bool Confirmed(const DisplayCommand& c) {
    if (qx::ui::messageBoxText(c.confirmText, qx::ui::MB_YESNO) != qx::ui::IDYES) return false;
    return !IsDownloadInProgress();
}

void WaitForRunningPoll() {
    if (g_pollRunning) WaitPumpingMessages(50);
}

}  // namespace

const DisplayCommand& ClearAlarmDisplayCommand() {
    static const DisplayCommand c{kCmdClearAlarmDisplay, 2326, 2327, 2001, true,
                                  [](uint32_t s) { return UsbRetry_ClearWarning_Omvik(s); },
                                  [](uint32_t s) -> BleOperation {
                                      return [s] { return QxVelkBleCom_ClearWarning_Omvik(s, kBleTimeout); };
                                  }};
    return c;
}

const DisplayCommand& ResetMaxMinDisplayCommand() {
    static const DisplayCommand c{kCmdResetMaxMinDisplay, 2328, 2329, 2002, false,
                                  [](uint32_t s) { return UsbRetry_ClearMaxMin(s); },
                                  [](uint32_t s) { return sorel::bleop::ClearMaxMin(s); }};
    return c;
}

// Example: a result of -17 gives text 2072, -2 gives 2137, and other failing codes give 2060.
int UsbDisplayResultText(const DisplayCommand& c, int result) {
    if (UsbCommandSucceeded(result)) return c.successText;
    switch (result) {
        case -17: return kTextLanBusy;
        case -2: return kTextNotUsb;
        default: return kTextFailed;
    }
}

void RunDisplayCommand(const DisplayCommand& c, MainViewServices& view, bool usbMode) {
    try {
        if (usbMode) RunDisplayCommandUsb(c, view);
        else RunDisplayCommandBle(c, view);
    } catch (const CommException& e) {
        ShowCommError(e);
    }
}

void RunDisplayCommandUsb(const DisplayCommand& c, MainViewServices& view) {
    if (view.LoggerListItemCount() == 0) {
        qx::ui::messageBoxText(kTextConnect);
        return;
    }
    int first = 0;
    if (view.SyncDeviceSelection(first, true) != 1) {
        qx::ui::messageBoxText(kTextOnlyOne);
        return;
    }
    const uint32_t serial = SerialAt(first);
    if (!IsOmvikModel(serial) && !IsLiskarDevice(serial)) {
        qx::ui::messageBoxText(kTextUnsupported, qx::ui::MB_ICONINFORMATION);
        return;
    }
    // Asked before the lock is taken, so an open question does not hold up other communication.
    if (!Confirmed(c)) return;
    WaitForRunningPoll();
    // Like every USB device command, under the communication lock: a poll
    // already under way finishes first, and none starts meanwhile.
    if (!AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        return;
    }
    SuspendDevicePolling();
    const int r = c.usbCall(serial);
    ReleaseCommLock();
    const int text = UsbDisplayResultText(c, r);
    // The lock is already free while this box is open, but polling stays suspended until the user
    // closes it.
    qx::ui::messageBoxText(text, UsbCommandSucceeded(r) ? qx::ui::MB_ICONINFORMATION : qx::ui::MB_OK);
    ResumeDevicePolling();
}

void RunDisplayCommandBle(const DisplayCommand& c, MainViewServices& view) {
    int first = 0;
    if (view.SyncDeviceSelection(first, true) != 1) {
        qx::ui::messageBoxText(kTextOnlyOne);
        return;
    }
    const uint32_t serial = SerialAt(first);
    if (!Confirmed(c)) return;
    WaitForRunningPoll();
    // The destructor also resumes polling when ThrowIfBleError throws, and does so before the
    // handler in RunDisplayCommand shows the error.
    struct Resume {
        bool on;
        ~Resume() {
            if (on) ResumeDevicePolling();
        }
    } resume{c.bleSuspendsPolling};
    if (c.bleSuspendsPolling) SuspendDevicePolling();
    const int r = RunBleOperation(serial, c.bleCall(serial));
    ThrowIfBleError(r, c.bleContext, {});
    qx::ui::messageBoxText(c.successText, qx::ui::MB_ICONINFORMATION);
}

}  // namespace sorel::view
