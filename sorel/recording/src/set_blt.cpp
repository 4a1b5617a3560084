/*
 * Runs a dialog that reads and changes a logger's Bluetooth enable state and passcode lock, over
 * USB or over Bluetooth itself. onInit loads the settings into read_ and the controls;
 * UpdateControls then derives what is enabled from the check boxes, read_ and passcodeEdited_.
 * OnSend checks the typed passcode, writes to the logger and brings the Bluetooth register in
 * line. Failures while talking to the logger arrive as CommException, which onInit and OnSend turn
 * into a message.
 */
#include "sorel/recording/set_blt.h"

#include "blecom/QxVelkBleCom.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_register.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/targets.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/recording/small_dialog_access.h"

using qx::ui::DialogContext;
using qx::ui::Notify;

namespace {

// Compares with '0' to '9' directly, since QChar::isDigit would also accept digits of other
// scripts. Empty text is refused.
bool AllAsciiDigits(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

}  // namespace

// The digits are read as hexadecimal, so each digit fills four bits: "123456" becomes 0x123456,
// which is 1193046. 0 stands for no passcode and also covers unlocked or malformed input.
uint32_t BleSettingsRecord::PasscodeValue() const {
    if (!locked || !AllAsciiDigits(passcode)) return 0;
    bool ok = false;
    const uint32_t v = passcode.toUInt(&ok, 16);
    return ok ? v : 0;
}

CSetBlt::CSetBlt(uint32_t serial) : DialogProcedure(kDialogId), serial_(serial), isBle_(IsBleDevice(serial)) {}

BleSettingsRecord CSetBlt::ReadSettings() {
    BleSettingsRecord r;
    if (isBle_) {
        int lock = 0;
        // The lambda copies the serial but writes lock by reference, so lock has to live until
        // RunBleOperation returns.
        const uint32_t serial = serial_;
        const int result =
            RunBleOperation(serial, [serial, &lock] { return QxVelkBleCom_GetBlePassLock(serial, &lock, kBleTimeout); });
        ThrowIfBleError(result, 1800);
        // The logger has just answered over Bluetooth, so Bluetooth is on.
        r.enabled = true;
        r.locked = lock != 0;
        return r;
    }
    int on = 0;
    uint8_t settings[64] = {};
    ThrowIfUsbError(UsbRetry_GetBleSettings(serial_, &on, settings), 1801);
    r.enabled = on != 0;
    int lock = 0;
    ThrowIfUsbError(UsbRetry_GetBlePassLock(serial_, &lock), 1802);
    r.locked = lock != 0;
    return r;
}

void CSetBlt::onInit(DialogContext& dialog) {
    dialog.show(kUsbOnlyNote, isBle_);
    dialog.enable(kUsbOnlyNote, !isBle_);
    passcodeEdit_.SetMode(2);
    if (const auto& access = sorel::recording::GetSmallDialogAccess(); access.watchFocus)
        access.watchFocus(dialog, kPasscode, [this, &dialog] { OnPasscodeFocus(dialog); });
    try {
        read_ = ReadSettings();
    } catch (const CommException& e) {
        ShowCommError(e);
        dialog.endDialog(qx::ui::IDCANCEL);
        return;
    }
    dialog.setChecked(kBleCheck, read_.enabled);
    dialog.setChecked(kLockCheck, read_.locked);
    // The passcode itself is not read; the zeros only show that one is set. passcodeEdited_ stays
    // false, so they are not sent.
    dialog.setText(kPasscode, read_.locked ? QStringLiteral("000000") : QString());
    UpdateControls(dialog);
}

void CSetBlt::UpdateControls(DialogContext& dialog) {
    const bool ble = dialog.checked(kBleCheck);
    const bool lock = dialog.checked(kLockCheck);
    dialog.enable(kBleCheck, !isBle_);
    dialog.enable(kLockCheck, ble);
    dialog.enable(kPasscode, ble && lock);
    // Over USB the enable state can always be sent; over Bluetooth there must be a passcode edit
    // or a changed lock.
    dialog.enable(kSend, !isBle_ || passcodeEdited_ || lock != read_.locked);
}

// Each focus empties the field, so a passcode is typed whole. The first one counts as an edit,
// after which OnSend demands six digits if the lock is checked.
void CSetBlt::OnPasscodeFocus(DialogContext& dialog) {
    dialog.setText(kPasscode, QString());
    if (focusedOnce_) return;
    focusedOnce_ = true;
    passcodeEdited_ = true;
    UpdateControls(dialog);
}

void CSetBlt::onCommand(DialogContext& dialog, int id, Notify code) {
    if (code == Notify::EditChange && id == kPasscode) {
        // The edit keeps only digits, six at most.
        const QString text = dialog.text(kPasscode);
        const QString kept = passcodeEdit_.Filtered(text);
        if (kept != text) dialog.setText(kPasscode, kept);
        return;
    }
    if (code != Notify::Clicked) return;
    switch (id) {
    case kBleCheck: UpdateControls(dialog); break;
    case kLockCheck:
        // A lock change counts as an edit because the lock travels as the passcode: unchecked,
        // PasscodeValue gives 0 and that is what gets sent.
        passcodeEdited_ = true;
        if (!dialog.checked(kLockCheck)) dialog.setText(kPasscode, QString());
        UpdateControls(dialog);
        break;
    case kSend: OnSend(dialog); break;
    case kHelp: ShowHelp(int(kHelpTopic)); break;
    default: break;
    }
}

bool CSetBlt::onHelp(DialogContext&) {
    ShowHelp(int(kHelpTopic));
    return true;
}

void CSetBlt::UpdatePasscodeRequired(uint32_t passcode) {
    BleRegister* store = AppBleRegister();
    if (!store) return;
    auto device = store->Find(serial_);
    if (device && device->HasAdvertData()) device->SetPasscodeRequired(passcode != 0);
}

void CSetBlt::OnSend(DialogContext& dialog) {
    BleSettingsRecord s;
    s.enabled = dialog.checked(kBleCheck);
    s.locked = dialog.checked(kLockCheck);
    s.passcode = dialog.text(kPasscode);
    // Length is tested first, then digits, then value: "12345" gives 2818 and "000000" gives 2819,
    // as 0 would mean no passcode.
    if (passcodeEdited_ && s.locked) {
        int problem = 0;
        if (s.passcode.size() != 6) problem = 2818;
        else if (!AllAsciiDigits(s.passcode)) problem = 2817;
        else if (s.PasscodeValue() == 0) problem = 2819;
        if (problem != 0) {
            qx::ui::messageBoxText(problem, qx::ui::MB_OK);
            return;
        }
    }
    const uint32_t value = s.PasscodeValue();
    bool written = false;
    try {
        if (isBle_) {
            if (passcodeEdited_) {
                const uint32_t serial = serial_;
                const int r = RunBleOperation(
                    serial, [serial, value] { return QxVelkBleCom_SetBlePasscode(serial, value, kBleTimeout); });
                ThrowIfBleError(r, 1803);
                UpdatePasscodeRequired(value);
                written = true;
            }
        } else {
            if (!CheckTargetSerial(serial_, true)) return;
            // The enable state goes first; if it fails, the exception skips the passcode.
            ThrowIfUsbError(UsbRetry_SetBleEnable(serial_, s.enabled ? 1 : 0), 1804);
            if (passcodeEdited_) {
                ThrowIfUsbError(UsbRetry_SetBlePasscode(serial_, value), 1805);
                UpdatePasscodeRequired(value);
                written = true;
            }
        }
    } catch (const CommException& e) {
        ShowCommError(e);
        return;
    }
    if (written) {
        if (BleRegister* store = AppBleRegister()) {
            // Only a device marked remember keeps the new passcode; the change is made on a copy
            // and handed to AddOrUpdate.
            if (auto device = store->Find(serial_); device && device->remember) {
                BleRegister::BleDevice copy = *device;
                copy.passcode = value;
                store->AddOrUpdate(copy.ToRecord());
            }
        }
    }
    qx::ui::messageBoxText(2054, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION);
}

void RunSetBltDialog(uint32_t serial) {
    CSetBlt dialog(serial);
    qx::ui::host().runModal(dialog);
}
