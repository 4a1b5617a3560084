#pragma once
// The Qt faces of the Bluetooth dialogs (370 device manager, 371 passcode,
// 372 and 373 registration, 383 connecting, 385 Bluetooth switch): installed
// once per program, they wire what the forms alone do not (the two logger
// lists kept from the manager's models, sorting, resizing by the layout rule,
// focus and double clicks, the help links).
#include "platform/ui/list_view.h"

class DlgBleDeviceManager;
class BleListModel;

namespace qx::ui {
class FormDialog;
}

namespace sorel::ble {

void InstallBleDialogViews();

// The list views of an open device manager (for tests); null when none is open.
struct DeviceManagerViews {
    qx::ui::ListView* registered = nullptr;
    qx::ui::ListView* nearby = nullptr;
    qx::ui::FormDialog* dialog = nullptr;
};
DeviceManagerViews OpenDeviceManagerViews();

}  // namespace sorel::ble
