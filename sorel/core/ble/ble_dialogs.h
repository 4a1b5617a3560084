#pragma once
// The passcode, registration and Bluetooth-settings dialogs as procedures over
// their controls, and the rules of the passcode-type edit they share.
#include <QString>

#include <cstdint>
#include <string>

#include "platform/ui/dialog.h"

// The edit of these dialogs keeps only the characters its mode allows.
//   0 serial number      "0-9a-fA-F", at most 8
//   1 registration code  "0-9", at most 8, cue banner text 2810
//   2 passcode           "0-9", at most 6
//   other                everything, the control's own limit (0)
class CPassCodeEdit {
public:
    void SetMode(int mode) { mode_ = mode; }
    int Mode() const { return mode_; }
    int MaxLength() const;
    QString CueText() const;
    // The length of the text's longest leading run of allowed characters.
    int AllowedPrefix(const QString& text) const;
    // One change notification: when the text holds a character outside the
    // set, every occurrence of the first such one is removed, the caret goes
    // to the run's end, and true is returned (setting the text notifies again).
    bool OnChange(QString& text, int& caret) const;
    // What the edit ends with after a typed or pasted text: the notifications
    // repeated until clean, then the length limit.
    QString Filtered(QString text) const;
    // The mode's cue banner and length limit on the dialog's control.
    void ApplyTo(qx::ui::DialogContext& dialog, int id) const;

private:
    int mode_ = -1;
};

// Not empty and every byte an ASCII digit.
bool IsDigitString(const std::string& text);
// The model text of a serial (empty for a code outside the map).
std::u16string ModelNameOfSerialW(uint32_t serial, uint8_t subType, bool noAlternate);

// Dialog 371: asks for a logger's six-digit passcode.
class DlgBlePasscode : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 371;
    static constexpr int kPrompt = 1657, kHelpLink = 1381, kEdit = 1693, kRemember = 1692;

    DlgBlePasscode(uint32_t serial, uint32_t passcode);
    uint32_t Passcode() const { return passcode_; }
    bool Remember() const { return remember_; }
    const CPassCodeEdit& Edit() const { return edit_; }

    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

private:
    uint32_t serial_;
    uint32_t passcode_;
    bool remember_ = false;
    CPassCodeEdit edit_;
};

// Dialog 372: registers a nearby logger when the code printed on it is typed.
class DlgBleRegistCode : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 372;
    static constexpr int kHelpLink = 1381, kModel = 1682, kName = 1684, kSerial = 1686, kEdit = 1688;

    DlgBleRegistCode();
    void SetInfo(uint32_t serial, const QString& name, const QString& model);

    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

private:
    uint32_t serial_ = 0;
    QString name_, model_;
    CPassCodeEdit edit_;
};

// Dialog 373: registers a logger by its serial number and code.
class DlgBleRegistManual : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 373;
    static constexpr int kHelpLink = 1381, kSerialEdit = 1689, kCodeEdit = 1690;

    DlgBleRegistManual();
    uint32_t Serial() const { return serial_; }

    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

private:
    uint32_t serial_ = 0;
    CPassCodeEdit serialEdit_, codeEdit_;
};

// Dialog 385: switches the Bluetooth function of the selected USB Galvo and
// Omvik loggers on or off.
class DlgBleSettingsGalvo : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 385;
    static constexpr int kOn = 1428, kOff = 1429, kSend = 1427, kHelp = 9;

    DlgBleSettingsGalvo(int deviceIndex, int selectedCount);

    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext&) override { return false; }
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

private:
    void OnSend(qx::ui::DialogContext& dialog);

    int deviceIndex_;
    int selectedCount_;
    int enableChoice_ = 1;  // 0 ON, 1 OFF
};
