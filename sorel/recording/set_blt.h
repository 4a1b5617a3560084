#pragma once
// Dialog 278: a newer logger's Bluetooth LE radio on or off and its passcode
// protection. Over USB both can change; over Bluetooth only the protection
// (switching the radio off would cut the link). After a passcode was written
// the registered-logger store follows it.
#include <QString>

#include <cstdint>

#include "platform/ui/dialog.h"
#include "sorel/core/ble/ble_dialogs.h"

// The settings as the dialog exchanges them.
struct BleSettingsRecord {
    bool enabled = false;  // Bluetooth radio on
    bool locked = false;   // passcode protection on
    QString passcode;      // as typed
    // 0 unless locked with a non-empty all-digit text; else the text read as
    // hexadecimal, so "123456" travels as 0x123456 (packed decimal digits).
    uint32_t PasscodeValue() const;
};

class CSetBlt : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 278;
    static constexpr int kBleCheck = 2808;
    static constexpr int kLockCheck = 2807;
    static constexpr int kPasscode = 1694;
    static constexpr int kSend = 1427;
    static constexpr int kHelp = 9;
    static constexpr int kUsbOnlyNote = 1710;
    static constexpr uint32_t kHelpTopic = 3993620;

    explicit CSetBlt(uint32_t serial);

    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext&) override { return false; }
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    // The passcode edit got the focus.
    void OnPasscodeFocus(qx::ui::DialogContext& dialog);
    void UpdateControls(qx::ui::DialogContext& dialog);
    bool IsBle() const { return isBle_; }
    bool PasscodeEdited() const { return passcodeEdited_; }

private:
    // Throws CommException.
    BleSettingsRecord ReadSettings();
    void OnSend(qx::ui::DialogContext& dialog);
    void UpdatePasscodeRequired(uint32_t passcode);

    const uint32_t serial_;
    const bool isBle_;
    bool passcodeEdited_ = false;
    bool focusedOnce_ = false;
    BleSettingsRecord read_;
    CPassCodeEdit passcodeEdit_;
};

// Runs the dialog for the logger, modally.
void RunSetBltDialog(uint32_t serial);
