/*
 * Switches the logger connection between USB and Bluetooth. Whether the device select button is
 * shown is itself the mode, so the mode handlers read it first and return if the switch has
 * already happened. Going to Bluetooth stops the poll timer and opens the device manager, whose
 * chosen logger becomes the single entry of the shared device list. Going back closes that logger
 * and restarts the timer. The list is read and replaced here under its mutex, which is released
 * before the view is refreshed.
 */
#include "sorel/shell/connection_mode.h"

#include <optional>

#include "blecom/QxVelkBleCom.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/dialog_helpers.h"
#include "sorel/core/utility.h"
#include "sorel/shell/view_logic.h"

namespace sorel::view {

namespace {

// The first listed logger is a Bluetooth one; its serial then.
std::optional<uint32_t> listedBluetoothLogger() {
    // An empty list gives no serial, just as a USB list does, so OnUsbMode then has nothing to
    // close.
    std::lock_guard lock(DeviceListMutex());
    if (g_deviceList.empty() || !g_deviceList.front().isBle) return std::nullopt;
    return g_deviceList.front().serial;
}

bool usbListShown() {
    std::lock_guard lock(DeviceListMutex());
    return !g_deviceList.empty() && !g_deviceList.front().isBle;
}

}  // namespace

ConnectionMode::ConnectionMode(SorelViewLogic& logic, ConnectionWindows& windows) : logic_(logic), w_(windows) {}

bool ConnectionMode::IsBluetoothMode() {
    qx::ui::DialogContext& f = w_.ModeControls();
    return f.hasControl(kDeviceSelectButton) && f.isShown(kDeviceSelectButton);
}

void ConnectionMode::OnBluetoothMode() {
    qx::ui::DialogContext& f = w_.ModeControls();
    if (!f.hasControl(kDeviceSelectButton) || f.isShown(kDeviceSelectButton)) return;
    {
        // Both radios get their enabled state back on every path.
        EnableWindowGuard usb(f, kUsbRadio, false), bluetooth(f, kBluetoothRadio, false);
        // The enclosing block ends before OnDeviceSelect is called, so this flag is gone when that
        // method asks for its own.
        Stuff::CommFlag lock;
        if (!lock.IsAcquired()) {
            ShowCommBusyMessage();
            f.setChecked(kBluetoothRadio, false);
            f.setChecked(kUsbRadio, true);
            w_.PostCommand(kUsbRadio);
            return;
        }
        f.show(kDeviceSelectButton, true);
    }
    logic_.StopPollTimer();
    if (!w_.HasMainWindow()) return;
    w_.SetCommMenuCommandEnabled(kCmdCurrentMonitor, false);
    w_.SetCommMenuCommandEnabled(kCmdSearchUsbLoggers, false);
    OnDeviceSelect();
}

void ConnectionMode::OnDeviceSelect() {
    // A USB list still shown goes; the next USB poll then rebuilds it.
    if (usbListShown()) {
        logic_.ClearDeviceList();
        g_lastUsbCount = 0;
    }
    if (!IsBluetoothEnabled()) {
        qx::ui::messageBoxText(kTextBluetoothOff, qx::ui::MB_OK);
        return;
    }
    // Held until the method returns, so also while the dialog is open and while the chosen logger
    // is being shown.
    Stuff::CommFlag lock;
    if (!lock.IsAcquired()) {
        ShowCommBusyMessage();
        return;
    }
    DlgBleDeviceManager manager(GetBleRegister(), search_);
    // Removing registered loggers empties the main list, whichever they were.
    manager.onRemoved = [this](const std::vector<uint32_t>&) { logic_.ClearDeviceList(); };
    if (qx::ui::host().runModal(manager) != qx::ui::IDOK) return;
    DeviceEntry entry;
    manager.GetConnectedDevice(entry);
    {
        std::lock_guard guard(DeviceListMutex());
        g_deviceList.clear();
        g_deviceList.push_back(entry);
    }
    logic_.RefillDeviceList();
    logic_.ShowLoggerDetails(entry);
    logic_.UpdateTemperatureUnitMenu(entry.serial);
    logic_.ApplyLoggerToSettings();
}

void ConnectionMode::OnUsbMode() {
    qx::ui::DialogContext& f = w_.ModeControls();
    if (!f.hasControl(kDeviceSelectButton) || !f.isShown(kDeviceSelectButton)) return;
    f.show(kDeviceSelectButton, false);
    // The serial is read before the list is cleared, because the close needs it and the list is
    // its source here.
    if (const std::optional<uint32_t> serial = listedBluetoothLogger()) {
        QxVelkBleCom_Close(*serial);  // a failing close is not reported
        logic_.ClearDeviceList();
    }
    if (w_.HasMainWindow()) {
        w_.SetCommMenuCommandEnabled(kCmdCurrentMonitor, true);
        w_.SetCommMenuCommandEnabled(kCmdSearchUsbLoggers, true);
    }
    logic_.StopPollTimer();
    logic_.StartPollTimer();
}

}  // namespace sorel::view
