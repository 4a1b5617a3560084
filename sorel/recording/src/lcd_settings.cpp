/*
 * Lets the user choose a temperature unit and sends it to loggers over USB or Bluetooth. Sending
 * reads the radio choice into unit_, disables the buttons, checks that the logger accepts the
 * change and issues the command. Only after success does ApplyUnit copy the unit into the shared
 * device list and the open settings window. The Bluetooth path handles one logger, while the USB
 * path goes through the selected ones under the communication lock. Access to the list is guarded
 * by its mutex.
 */
#include "sorel/recording/lcd_settings.h"

#include <algorithm>
#include <vector>

#include "platform/ui/host.h"
#include "sorel/core/ble/ble_operations.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/shell/view_host.h"

using qx::ui::DialogContext;
using qx::ui::Notify;

namespace {

constexpr uint8_t kTypeCelsius = 13;
constexpr uint8_t kTypeFahrenheit = 14;

void ShowUnpluggedMessage(uint32_t serial) {
    // The resource text is a printf format that receives the serial; its UTF-8 buffer lives until
    // the end of this statement, long enough for the call.
    const QString text = QString::asprintf(LoadResString(2213).toUtf8().constData(), unsigned(serial));
    qx::ui::messageBox(text, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION, 2213);
}

}  // namespace

CLcdSettings::CLcdSettings(int firstIndex, uint16_t count, SettingsWindow* settings)
    : DialogProcedure(kDialogId), deviceCount_(count), settings_(settings) {
    // The current unit is preselected only for a single logger, as several may differ. The index
    // is checked under the lock because the list may have changed since it was picked.
    if (count == 1) {
        std::lock_guard lock(DeviceListMutex());
        if (firstIndex >= 0 && size_t(firstIndex) < g_deviceList.size() &&
            g_deviceList[size_t(firstIndex)].chType[0] == kTypeFahrenheit)
            unit_ = 1;
    }
}

void CLcdSettings::exchange(qx::ui::DataExchange& dx) { dx.radio(kCelsius, unit_); }

// The top four bits of the serial decide: 0x30000001 gives 3 and is accepted, 0x50000001 gives 5
// and is refused.
bool CLcdSettings::AcceptsUnitChange(uint32_t serial) {
    const uint32_t market = serial >> 28;
    return market == 3 || market == 4 || market == 6;
}

// Returns what the second channel should show: the unit itself where that channel is switched too,
// or 2 where its type is left alone. Unit 1 sets the first type to 14 and returns 1 or 2
// accordingly. The caller must hold the device list lock.
int CLcdSettings::ApplyUnitToEntry(DeviceEntry& e, int unit) {
    const uint8_t type = unit == 1 ? kTypeFahrenheit : kTypeCelsius;
    e.chType[0] = type;
    if (IsVelkanModel(e.serial) || IsVelkorModel(e.serial)) {
        e.chType[1] = type;
        return unit;
    }
    return 2;
}

void CLcdSettings::ApplyUnit(uint32_t serial) {
    int kind = 2;
    {
        // The lock covers only the entry update and is released before the settings window is
        // called.
        std::lock_guard lock(DeviceListMutex());
        DeviceEntry* e = FindDeviceEntry(serial);
        // The logger may have left the list while the command ran; then there is nothing to
        // update.
        if (!e) return;
        kind = ApplyUnitToEntry(*e, unit_);
    }
    if (settings_) settings_->SetChannelUnits(unit_ == 1 ? 1 : 0, kind, settings_->WarningPageExists(), 1);
}

void CLcdSettings::EnableButtons(DialogContext& dialog, bool on) {
    dialog.enable(kClose, on);
    dialog.enable(kSend, on);
}

void CLcdSettings::onCommand(DialogContext& dialog, int id, Notify code) {
    if (id == kSend && code == Notify::Clicked) OnSend(dialog);
}

void CLcdSettings::OnSend(DialogContext& dialog) {
    try {
        if (IsUsbMode()) SendUnitUsb(dialog);
        else SendUnitBle(dialog);
    } catch (const CommException& e) {
        // A throw skips the rest of the send function, so the buttons are enabled again here.
        EnableButtons(dialog, true);
        ShowCommError(e);
    }
}

void CLcdSettings::SendUnitBle(DialogContext& dialog) {
    updateData(dialog, true);
    EnableButtons(dialog, false);
    // Without a main view the index stays -1, the range check below fails and the serial stays 0,
    // which ends the send.
    int first = -1;
    MainViewServices* view = GetMainView();
    if (view) view->SyncDeviceSelection(first, true);
    uint32_t serial = 0;
    {
        std::lock_guard lock(DeviceListMutex());
        if (first >= 0 && size_t(first) < g_deviceList.size()) serial = g_deviceList[size_t(first)].serial;
    }
    if (serial == 0) {
        // No logger to talk to: nothing can be sent.
        EnableButtons(dialog, true);
        return;
    }
    if (!AcceptsUnitChange(serial)) {
        qx::ui::messageBoxText(2125, qx::ui::MB_OK);
        EnableButtons(dialog, true);
        return;
    }
    const int r = RunBleOperation(serial, sorel::bleop::SetUnit(serial, uint8_t(unit_)));
    EnableButtons(dialog, true);
    // Throws on a failed command, so the list and the success message are reached only when the
    // logger took the unit.
    ThrowIfBleError(r, 1700);
    ApplyUnit(serial);
    qx::ui::messageBoxText(2054, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION);
}

void CLcdSettings::SendUnitUsb(DialogContext& dialog) {
    updateData(dialog, true);
    EnableButtons(dialog, false);
    // The lock is held for the whole run over the loggers; the early returns inside the loop must
    // release it themselves.
    if (!AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        EnableButtons(dialog, true);
        return;
    }
    std::vector<uint32_t> failedSerials;
    std::vector<int> failedResults;
    bool allSucceeded = true;
    int succeeded = 0;
    std::vector<uint32_t> targets;
    {
        // Serials are copied out so that the list is not locked during USB traffic, and because
        // ApplyUnit takes the same mutex.
        std::lock_guard lock(DeviceListMutex());
        for (const DeviceEntry& e : g_deviceList)
            if (e.selected) targets.push_back(e.serial);
    }
    for (uint32_t serial : targets) {
        // Read again for each logger, since one can be unplugged during the run. A missing or
        // refused logger ends the run; those already set keep the new unit.
        const std::vector<uint32_t> connected = GetUsbConnectedSerials();
        if (std::find(connected.begin(), connected.end(), serial) == connected.end()) {
            ReleaseCommLock();
            ShowUnpluggedMessage(serial);
            EnableButtons(dialog, true);
            return;
        }
        if (!AcceptsUnitChange(serial)) {
            ReleaseCommLock();
            qx::ui::messageBoxText(2125, qx::ui::MB_OK);
            EnableButtons(dialog, true);
            return;
        }
        const int r = UsbRetry_SetUnit(serial, uint8_t(unit_));
        if (UsbCommandSucceeded(r)) {
            ApplyUnit(serial);
            ++succeeded;
        } else {
            // A failed command does not stop the loop. The two vectors grow together, so equal
            // positions belong to the same logger.
            failedSerials.push_back(serial);
            failedResults.push_back(r);
            allSucceeded = false;
        }
    }
    ReleaseCommLock();
    if (allSucceeded) {
        if (succeeded > 0) qx::ui::messageBoxText(2054, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION);
        // Tells the user that fewer loggers were set than the dialog was opened for. With a count
        // of 3 and 2 selected, both messages appear; with none selected, only this one.
        if (succeeded < deviceCount_) qx::ui::messageBoxText(2071, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION);
    } else {
        ShowDeviceErrorReport(failedSerials, failedResults);
    }
    EnableButtons(dialog, true);
}

void RunLcdSettingsDialog(int firstIndex, uint16_t count, SettingsWindow* settings) {
    CLcdSettings dialog(firstIndex, count, settings);
    qx::ui::host().runModal(dialog);
}
