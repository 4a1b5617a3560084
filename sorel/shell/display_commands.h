#pragma once
// Two commands of the main view on the display of one newer-generation logger:
// 32840 clears the alarm state (the [ALM] mark leaves the screen) and 40004
// resets the maximum and minimum the screen shows. Each has a USB and a
// Bluetooth LE procedure, chosen by the connection mode; the four are one
// table of what differs and one procedure per transport.
#include <cstdint>
#include <functional>

#include "sorel/core/ble/ble_runner.h"

class MainViewServices;

namespace sorel::view {

inline constexpr int kCmdClearAlarmDisplay = 32840;
inline constexpr int kCmdResetMaxMinDisplay = 40004;

struct DisplayCommand {
    int command;
    int confirmText;
    int successText;
    int bleContext;            // context code of a Bluetooth failure
    bool bleSuspendsPolling;   // over USB polling is always suspended
    std::function<int(uint32_t serial)> usbCall;
    std::function<BleOperation(uint32_t serial)> bleCall;
};

const DisplayCommand& ClearAlarmDisplayCommand();
const DisplayCommand& ResetMaxMinDisplayCommand();

// The text a USB result gives: 0 the command's success text, -17 text 2072,
// -2 text 2137, anything else text 2060.
int UsbDisplayResultText(const DisplayCommand& c, int result);

// The handlers: the USB procedure in USB mode, else the Bluetooth one; a
// communication exception is shown here.
void RunDisplayCommand(const DisplayCommand& c, MainViewServices& view, bool usbMode);
void RunDisplayCommandUsb(const DisplayCommand& c, MainViewServices& view);
void RunDisplayCommandBle(const DisplayCommand& c, MainViewServices& view);

}  // namespace sorel::view
