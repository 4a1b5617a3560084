/*
 * Restricts what can be typed into the passcode, serial and registration-code edits, checks it on
 * OK, and switches Bluetooth on the selected USB loggers. The three entry dialogs give each
 * CPassCodeEdit its mode in onInit before applying it to the control; later edit changes pass
 * through filterEdit. Their onOk reads the controls again, and a refused entry brings a message,
 * puts the focus on an edit and returns false. The settings dialog works on the shared device list
 * instead, copying what it needs under DeviceListMutex and talking to the loggers after the lock
 * is released.
 */
#include "sorel/core/ble/ble_dialogs.h"

#include <cstdio>

#include "blecom/common/model_names.h"
#include "platform/ui/control_extras.h"
#include "platform/ui/host.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"

using qx::ui::DialogContext;
using qx::ui::Notify;

namespace {

QString hex8(uint32_t v) { return QString::asprintf("%08X", unsigned(v)); }

// Applies the edit's rules to the control after the user changed it.
void filterEdit(DialogContext& dialog, int id, const CPassCodeEdit& edit) {
    const QString text = dialog.text(id);
    const QString clean = edit.Filtered(text);
    // Writing the text back raises another change notification. That one finds the text already
    // clean and writes nothing, so the exchange ends after one extra round.
    if (clean != text) dialog.setText(id, clean);
}

QString fromAnsi(const std::string& s) { return QString::fromStdU16String(CodePageStringToWide(s, kCodePageAnsi)); }

// Resource texts with printf-style "%s" places, filled in order.
QString fillPlaces(QString format, const QStringList& values) {
    // Each replacement uses up the leftmost place, so the next search finds the following one.
    // Surplus values are dropped, and surplus places stay in the text.
    for (const QString& v : values) {
        const int at = format.indexOf(QLatin1String("%s"));
        if (at < 0) break;
        format.replace(at, 2, v);
    }
    return format;
}

}  // namespace

// ---------------------------------------------------------------- CPassCodeEdit

int CPassCodeEdit::MaxLength() const {
    switch (mode_) {
        case 0:
        case 1: return 8;
        case 2: return 6;
        default: return 0;
    }
}

QString CPassCodeEdit::CueText() const { return mode_ == 1 ? LoadResString(2810) : QString(); }

// Compares against ASCII ranges, so digits of other scripts are refused. In a mode without a set
// every character passes, the run covers the whole text, and OnChange has nothing to do.
int CPassCodeEdit::AllowedPrefix(const QString& text) const {
    auto allowed = [this](QChar c) {
        const char16_t u = c.unicode();
        const bool digit = u >= u'0' && u <= u'9';
        switch (mode_) {
            case 0: return digit || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
            case 1:
            case 2: return digit;
            default: return true;
        }
    };
    int n = 0;
    while (n < text.size() && allowed(text[n])) ++n;
    return n;
}

// In mode 2, "1a2a3" has a run of 1; both "a" go at once, leaving "123" with the caret at 1. The
// match is case-sensitive, so "1a2A" takes two calls.
bool CPassCodeEdit::OnChange(QString& text, int& caret) const {
    const int run = AllowedPrefix(text);
    if (run >= text.size()) return false;
    const QChar offending = text[run];
    text.remove(offending);
    caret = run;
    return true;
}

QString CPassCodeEdit::Filtered(QString text) const {
    int caret = 0;
    // Ends because each successful round shortens the text by at least one character.
    while (OnChange(text, caret)) {
    }
    // The limit comes last so that removed characters do not use it up: in mode 2, "12-34x5678"
    // becomes "12345678" and then "123456". A limit of 0 means no cut.
    if (MaxLength() > 0 && text.size() > MaxLength()) text.truncate(MaxLength());
    return text;
}

// The mode must be set first; with the initial -1 the control gets an empty cue text and limit 0.
void CPassCodeEdit::ApplyTo(DialogContext& dialog, int id) const {
    qx::ui::setCueBanner(dialog, id, CueText());
    qx::ui::setTextLimit(dialog, id, MaxLength());
}

bool IsDigitString(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::u16string ModelNameOfSerialW(uint32_t serial, uint8_t subType, bool noAlternate) {
    initModelNameTable();
    const int code = RefineModelCode(serial, subType);
    const ModelNameEntry* entry = findModelNameEntry(code);
    if (!entry) return {};
    const uint32_t top = serial >> 28;
    // Serials whose top hex digit is 3 or 4 (0x3xxxxxxx, 0x4xxxxxxx) get a fixed name for code 77.
    // The test follows the lookup, so a code without an entry still gives an empty text.
    if ((top == 3 || top == 4) && code == 77) return u"Kobal";
    return editionName(*entry, serial, false, noAlternate);
}

// ---------------------------------------------------------------- DlgBlePasscode

DlgBlePasscode::DlgBlePasscode(uint32_t serial, uint32_t passcode)
    : DialogProcedure(kDialogId), serial_(serial), passcode_(passcode) {}

void DlgBlePasscode::onInit(DialogContext& dialog) {
    const QString model = QString::fromStdU16String(ModelNameOfSerialW(serial_, 0, false));
    dialog.setText(kPrompt, fillPlaces(LoadResString(2822), {model, hex8(serial_)}));
    edit_.SetMode(2);
    edit_.ApplyTo(dialog, kEdit);
    qx::ui::setMasked(dialog, kEdit, true);
    // Reverses the hexadecimal reading in onOk: 0x001234 is shown as "001234", with the leading
    // zeros the six-character check needs. A passcode of 0 means none and leaves the edit empty.
    if (passcode_ != 0) dialog.setText(kEdit, QString::asprintf("%06X", unsigned(passcode_)));
}

bool DlgBlePasscode::onOk(DialogContext& dialog) {
    const QString text = dialog.text(kEdit);
    if (text.size() != 6) {
        qx::ui::messageBoxText(2818);
        dialog.focus(kEdit, true);
        return false;
    }
    // The length check counts characters of any kind; six non-ASCII digits pass it but fail here,
    // since their UTF-8 bytes are not '0' to '9'. passcode_ keeps its earlier value after either
    // refusal.
    if (!IsDigitString(text.toStdString())) {
        qx::ui::messageBoxText(2817);
        dialog.focus(kEdit, true);
        return false;
    }
    // One typed digit is one hexadecimal digit of the value, as the library and
    // the store take it.
    passcode_ = text.toUInt(nullptr, 16);
    remember_ = dialog.checked(kRemember);
    return true;
}

void DlgBlePasscode::onCommand(DialogContext& dialog, int id, Notify code) {
    if (id == kEdit && code == Notify::EditChange) filterEdit(dialog, id, edit_);
    if (id == kHelpLink && code == Notify::Clicked) ShowHelp(10278);
}

// ---------------------------------------------------------------- DlgBleRegistCode

DlgBleRegistCode::DlgBleRegistCode() : DialogProcedure(kDialogId) {}

// Must run before the dialog opens, because onInit copies these values into the controls and onOk
// derives the expected code from the serial.
void DlgBleRegistCode::SetInfo(uint32_t serial, const QString& name, const QString& model) {
    serial_ = serial;
    name_ = name;
    model_ = model;
}

void DlgBleRegistCode::onInit(DialogContext& dialog) {
    dialog.setText(kModel, model_);
    dialog.setText(kName, name_);
    dialog.setText(kSerial, hex8(serial_));
    edit_.SetMode(1);
    edit_.ApplyTo(dialog, kEdit);
}

bool DlgBleRegistCode::onOk(DialogContext& dialog) {
    // Compared as text, not as a number, so leading zeros count.
    if (dialog.text(kEdit).toStdString() != MakeRegistrationCode(serial_)) {
        qx::ui::messageBoxText(2806);
        dialog.focus(kEdit, true);
        return false;
    }
    return true;
}

void DlgBleRegistCode::onCommand(DialogContext& dialog, int id, Notify code) {
    if (id == kEdit && code == Notify::EditChange) filterEdit(dialog, id, edit_);
    if (id == kHelpLink && code == Notify::Clicked) ShowHelp(10279);
}

// ---------------------------------------------------------------- DlgBleRegistManual

DlgBleRegistManual::DlgBleRegistManual() : DialogProcedure(kDialogId) {}

void DlgBleRegistManual::onInit(DialogContext& dialog) {
    serialEdit_.SetMode(0);
    codeEdit_.SetMode(1);
    serialEdit_.ApplyTo(dialog, kSerialEdit);
    codeEdit_.ApplyTo(dialog, kCodeEdit);
}

bool DlgBleRegistManual::onOk(DialogContext& dialog) {
    const QString text = dialog.text(kSerialEdit);
    // serial_ is overwritten even when the entry is then refused, so Serial() is meaningful only
    // after an accepted OK. Text that does not parse also gives 0.
    serial_ = text.isEmpty() ? 0 : text.toUInt(nullptr, 16);
    const bool ownFamily = IsLiskarDevice(serial_) || IsOmvikSerial(serial_);
    // The family check comes first, so a matching code alone does not admit a serial of another
    // family. Both failures give the same message.
    if (!ownFamily || dialog.text(kCodeEdit).toStdString() != MakeRegistrationCode(serial_)) {
        qx::ui::messageBoxText(2806);
        dialog.focus(kCodeEdit, true);
        return false;
    }
    return true;
}

void DlgBleRegistManual::onCommand(DialogContext& dialog, int id, Notify code) {
    if (code == Notify::EditChange && id == kSerialEdit) filterEdit(dialog, id, serialEdit_);
    if (code == Notify::EditChange && id == kCodeEdit) filterEdit(dialog, id, codeEdit_);
    if (id == kHelpLink && code == Notify::Clicked) ShowHelp(10279);
}

// ---------------------------------------------------------------- DlgBleSettingsGalvo

DlgBleSettingsGalvo::DlgBleSettingsGalvo(int deviceIndex, int selectedCount)
    : DialogProcedure(kDialogId), deviceIndex_(deviceIndex), selectedCount_(selectedCount) {}

void DlgBleSettingsGalvo::onInit(DialogContext& dialog) {
    enableChoice_ = 1;
    // A current state is read only for a single selection; with several loggers the dialog starts
    // at OFF.
    if (selectedCount_ == 1) {
        uint32_t serial = 0;
        {
            std::lock_guard lock(DeviceListMutex());
            // The index may no longer fit the list, so it is checked under the lock; serial then
            // stays 0 and no read is made.
            if (deviceIndex_ >= 0 && size_t(deviceIndex_) < g_deviceList.size())
                serial = g_deviceList[size_t(deviceIndex_)].serial;
        }
        int on = 0;
        uint8_t settings[64] = {};
        if (serial != 0) UsbRetry_GetBleSettings(serial, &on, settings);  // a failed read shows OFF
        enableChoice_ = on ? 0 : 1;
    }
    dialog.setRadioIndex(kOn, enableChoice_);
}

void DlgBleSettingsGalvo::onCommand(DialogContext& dialog, int id, Notify code) {
    if (code != Notify::Clicked) return;
    if (id == kSend) OnSend(dialog);
    if (id == kHelp) ShowHelp(0xA5014);
}

bool DlgBleSettingsGalvo::onHelp(DialogContext&) {
    ShowHelp(0xA5014);
    return true;
}

void DlgBleSettingsGalvo::OnSend(DialogContext& dialog) {
    enableChoice_ = dialog.radioIndex(kOn);
    // The radio index runs opposite to the command value: index 0 (ON) sends 1, index 1 (OFF)
    // sends 0.
    const int enable = enableChoice_ == 0 ? 1 : 0;
    std::vector<DeviceEntry> entries;
    {
        std::lock_guard lock(DeviceListMutex());
        // Works on a copy so that the mutex is not held during the USB exchanges; list changes
        // made meanwhile do not affect this run.
        entries = g_deviceList;
    }
    QString errors;
    bool allOk = true;
    for (const DeviceEntry& e : entries) {
        if (!e.selected || !(IsGalvoModel(e.serial) || IsOmvikModel(e.serial))) continue;
        const int r = UsbRetry_SetBleEnable(e.serial, enable);
        // A failure does not stop the loop: each failing logger adds its own line to errors, and
        // the rest are still sent the command.
        if (UsbCommandSucceeded(r)) continue;
        allOk = false;
        errors += QStringLiteral("Name:%1\t Serial No.:%2  Error:").arg(fromAnsi(e.deviceName), hex8(e.serial));
        if (r == -17)
            errors += LoadResString(2072) + u'\n';
        else if (r == -2)
            errors += LoadResString(2137) + u'\n';
        else
            errors += QString::asprintf("%d\n", r);
    }
    if (allOk)
        qx::ui::messageBoxText(2054, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION);
    else
        qx::ui::messageBox(errors, qx::ui::MB_OK);
}
