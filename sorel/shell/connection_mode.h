#pragma once
// The main view's connection mode: radio 1696 "USB" with the 2-second USB
// poll, radio 1698 "Bluetooth" with at most one logger, chosen in the
// Bluetooth device manager that button 1515 opens. The mode is whether button
// 1515 is shown. Runs on the user-interface thread over the view's form (the
// radios and the button), the main menu and the view's procedure.
#include <cstdint>

#include "platform/ui/dialog.h"
#include "sorel/core/ble/device_manager.h"

namespace sorel::view {

class SorelViewLogic;

inline constexpr int kUsbRadio = 1696;
inline constexpr int kBluetoothRadio = 1698;
inline constexpr int kDeviceSelectButton = 1515;
// Commands of the third popup that only USB mode offers.
inline constexpr int kCmdCurrentMonitor = 32820;
inline constexpr int kCmdSearchUsbLoggers = 32792;
inline constexpr int kTextBluetoothOff = 2803;

// What the mode handlers need of the view besides its procedure.
class ConnectionWindows {
public:
    virtual ~ConnectionWindows() = default;
    // The view's form: radios 1696 and 1698, button 1515.
    virtual qx::ui::DialogContext& ModeControls() = 0;
    // Enables (or disables and greys) a command of the main menu's third popup
    // and redraws the menu bar; nothing without a main window.
    virtual void SetCommMenuCommandEnabled(int command, bool on) = 0;
    // Posts a command to the view, as a click on that control would send it.
    virtual void PostCommand(int command) = 0;
    virtual bool HasMainWindow() const = 0;
};

class ConnectionMode {
public:
    ConnectionMode(SorelViewLogic& logic, ConnectionWindows& windows);

    void OnUsbMode();
    void OnBluetoothMode();
    // Runs the device manager over the application's store; on OK its logger
    // becomes the only entry of the list.
    void OnDeviceSelect();
    bool IsBluetoothMode();
    // The search the device manager runs (the library's unless set).
    void SetManagerSearch(DlgBleDeviceManager::SearchFunction search) { search_ = std::move(search); }

private:
    SorelViewLogic& logic_;
    ConnectionWindows& w_;
    DlgBleDeviceManager::SearchFunction search_;
};

}  // namespace sorel::view
