/*
 * Sends the typed device, group and channel names to the selected loggers, over USB or Bluetooth.
 * Each route moves the edits into the members, runs ValidateNames once, then walks a copy of the
 * selected serials. For each logger it checks the limits of its family, sends, and on success
 * stores the names in the device list. A NameSendTally gathers the results for the closing
 * message. The buttons stay disabled during this, and the USB route also holds the comm lock.
 */
#include "sorel/recording/set_kiki_name.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "blecom/QxVelkBleCom.h"
#include "platform/text/text.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/dialog_helpers.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/recording/name_text.h"

namespace sorel::recording {
namespace {

constexpr int kTextNameEmpty = 2196;
constexpr int kTextTooLong = 2069;
constexpr int kTextLabelGroup = 2013;
constexpr int kTextLabelDevice = 2001;
constexpr int kTextLabelCh1 = 2002;
constexpr int kTextLabelCh2 = 2003;
constexpr int kTextForbidden = 2503;
constexpr int kTextOutsideCodePage = 2504;
constexpr int kTextAnsiDevice = 2083;
constexpr int kTextUtf8Name = 2075;
constexpr int kTextUtf8Device = 2082;
constexpr int kTextSent = 2054;
constexpr int kTextSomeGone = 2071;
constexpr uint32_t kTimeout = 5;

// A typed name as the logger gets it. ValidateNames refuses a name the code
// page cannot hold before anything converts it here.
std::string Narrow(const QString& s) { return TypedTextToAnsi(s.toStdU16String()).value_or(std::string()); }

// The resource text is the format string, so it may hold no conversion but one %s; asprintf takes
// that argument as UTF-8.
QString Format(int textId, const QString& label) {
    return QString::asprintf(LoadResString(textId).toUtf8().constData(), label.toUtf8().constData());
}
// Here the text must take the label first and the number second.
QString Format(int textId, const QString& label, int n) {
    return QString::asprintf(LoadResString(textId).toUtf8().constData(), label.toUtf8().constData(), n);
}

// maxBytes is the limit for the name and fieldSize the room in the record; one byte is kept for
// the end zero, so a 16-byte field takes 15 bytes even with maxBytes 16. fieldSize must not be 0,
// or the subtraction wraps.
void CopyName(char* field, size_t fieldSize, const std::string& text, size_t maxBytes) {
    // The checks already limit the text; the cut keeps the field terminated.
    const std::string cut = qx::text::cutAnsi(text, std::min(maxBytes, fieldSize - 1));
    std::memset(field, 0, fieldSize);
    std::memcpy(field, cut.data(), cut.size());
}

bool IsAnsiNameFamily(int code) { return code >= 9 && code <= 14; }
bool IsGalvo(int code) { return code >= 26 && code <= 28; }

}  // namespace

CSetKikiName::CSetKikiName(uint16_t loggerCount) : DialogProcedure(kDialog), loggerCount_(loggerCount) {}

void CSetKikiName::exchange(qx::ui::DataExchange& dx) {
    dx.text(kDeviceEdit, deviceName);
    dx.text(kCh1Edit, ch1Name);
    dx.text(kCh2Edit, ch2Name);
    dx.text(kGroupEdit, groupName);
}

void CSetKikiName::onInit(qx::ui::DialogContext& dialog) { SetByteLimits(dialog); }

void CSetKikiName::onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) {
    if (code != qx::ui::Notify::Clicked) return;
    if (id == kSend) OnSend(dialog);
    else if (id == kHelp) ShowHelp(kHelpTopic);
}

bool CSetKikiName::onHelp(qx::ui::DialogContext&) {
    ShowHelp(kHelpTopic);
    return true;
}

void CSetKikiName::OnSend(qx::ui::DialogContext& dialog) {
    if (IsUsbMode()) OnSendUsb(dialog);
    else OnSendBle(dialog);
}

void CSetKikiName::EnableSendButtons(qx::ui::DialogContext& dialog, bool on) {
    dialog.enable(kSend, on);
    dialog.enable(kClose, on);
}

// Checks run in stages over the fields: code page, empty, byte length, forbidden text. The first
// failure shows its message, puts the focus on that field and ends the send. The group name may be
// empty, the other three may not.
bool CSetKikiName::ValidateNames(qx::ui::DialogContext& dialog) {
    auto fail = [&](const QString& text, int field) {
        ShowMessageAndFocus(&dialog, text, field);
        return false;
    };
    // A character the code page lacks would reach the logger as "?".
    struct Typed {
        const QString& text;
        int label;
        int edit;
    };
    const Typed typed[] = {{groupName, kTextLabelGroup, kGroupEdit},
                           {deviceName, kTextLabelDevice, kDeviceEdit},
                           {ch1Name, kTextLabelCh1, kCh1Edit},
                           {ch2Name, kTextLabelCh2, kCh2Edit}};
    // This has to come before Narrow, which turns an unconvertible name into an empty string; a
    // device or channel name would then be reported as empty.
    for (const Typed& t : typed)
        if (!TypedTextToAnsi(t.text.toStdU16String()))
            return fail(Format(kTextOutsideCodePage, LoadResString(t.label)), t.edit);
    const std::string group = Narrow(groupName), device = Narrow(deviceName);
    const std::string ch1 = Narrow(ch1Name), ch2 = Narrow(ch2Name);
    if (device.empty()) return fail(LoadResString(kTextNameEmpty), kDeviceEdit);
    if (ch1.empty()) return fail(LoadResString(kTextNameEmpty), kCh1Edit);
    if (ch2.empty()) return fail(LoadResString(kTextNameEmpty), kCh2Edit);

    struct Field {
        const std::string& text;
        int label;
        int limit;
        int edit;
    };
    const Field fields[] = {{group, kTextLabelGroup, kGroupBytes, kGroupEdit},
                            {device, kTextLabelDevice, kDeviceBytes, kDeviceEdit},
                            {ch1, kTextLabelCh1, kChannelBytes, kCh1Edit},
                            {ch2, kTextLabelCh2, kChannelBytes, kCh2Edit}};
    // The length is in code page bytes, not characters: five two-byte characters count as 10.
    for (const Field& f : fields)
        if (int(f.text.size()) > f.limit) return fail(Format(kTextTooLong, LoadResString(f.label), f.limit), f.edit);
    for (const Field& f : fields)
        if (!IsValidNameText(0, 0, f.text)) return fail(Format(kTextForbidden, LoadResString(f.label)), f.edit);
    return true;
}

// Applies the limits that depend on the logger's family, so it runs for each logger after
// ValidateNames. The Ansi family has a limit only on the device name here; the UTF-8 families
// measure the group, device and both channel names.
bool CSetKikiName::CheckFamilyLimits(qx::ui::DialogContext& dialog, Family family) {
    auto fail = [&](const QString& text, int field) {
        ShowMessageAndFocus(&dialog, text, field);
        return false;
    };
    const std::string group = Narrow(groupName), device = Narrow(deviceName);
    const std::string ch1 = Narrow(ch1Name), ch2 = Narrow(ch2Name);
    if (family == Family::Ansi) {
        // 16 bytes pass, 17 are refused.
        if (device.size() >= 17) return fail(Format(kTextAnsiDevice, LoadResString(kTextLabelDevice)), kDeviceEdit);
        return true;
    }
    // The logger keeps these names in UTF-8; only a non-empty name is measured.
    if (!group.empty() && !FitsUtf8Bytes16(group))
        return fail(Format(kTextUtf8Name, LoadResString(kTextLabelGroup)), kGroupEdit);
    // The two UTF-8 families differ only in the device name: one measures it like the other names,
    // the other by FitsUtf8Bytes26.
    if (family == Family::Utf8Device16) {
        if (!device.empty() && !FitsUtf8Bytes16(device))
            return fail(Format(kTextUtf8Name, LoadResString(kTextLabelDevice)), kDeviceEdit);
    } else if (!device.empty() && !FitsUtf8Bytes26(device)) {
        return fail(LoadResString(kTextUtf8Device), kDeviceEdit);
    }
    if (!ch1.empty() && !FitsUtf8Bytes16(ch1)) return fail(Format(kTextUtf8Name, LoadResString(kTextLabelCh1)), kCh1Edit);
    if (!ch2.empty() && !FitsUtf8Bytes16(ch2)) return fail(Format(kTextUtf8Name, LoadResString(kTextLabelCh2)), kCh2Edit);
    return true;
}

namespace {

// The selected loggers' serials, in list order.
std::vector<uint32_t> SelectedSerials() {
    // The serials are copied out so that the list is not locked during the slow sends that follow.
    std::vector<uint32_t> out;
    std::lock_guard lock(DeviceListMutex());
    for (const DeviceEntry& e : g_deviceList)
        if (e.selected) out.push_back(e.serial);
    return out;
}

// The names go into the logger's record (found again by serial: the list may
// have changed while the logger was busy).
void StoreNames(uint32_t serial, const std::string& device, const std::string& group, const std::string& ch1,
                const std::string& ch2, size_t deviceBytes) {
    std::lock_guard lock(DeviceListMutex());
    int index;
    // A logger that has left the list keeps its new names but has no record to update.
    if (!FindDeviceIndexIn(g_deviceList, serial, &index)) return;
    DeviceEntry& e = g_deviceList[size_t(index)];
    e.ClearNames();
    CopyName(e.groupName, sizeof e.groupName, group, 16);
    CopyName(e.deviceName, sizeof e.deviceName, device, deviceBytes);
    CopyName(e.ch1Name, sizeof e.ch1Name, ch1, 16);
    CopyName(e.ch2Name, sizeof e.ch2Name, ch2, 16);
}

// What a send of the names to the selected loggers has done: how many took
// them, and each refusal with its code for the report.
struct NameSendTally {
    int sent = 0;
    // failedSerials and failedCodes run in parallel: entry k of one belongs to entry k of the
    // other, so both grow together.
    std::vector<uint32_t> failedSerials;
    std::vector<int> failedCodes;
    // One logger's result; false when it did not take the names.
    bool Took(uint32_t serial, int result) {
        if (UsbCommandSucceeded(result)) {
            ++sent;
            return true;
        }
        failedSerials.push_back(serial);
        failedCodes.push_back(result);
        return false;
    }
    // Also true when nothing was sent at all, so callers look at sent before reporting success.
    bool AllSucceeded() const { return failedSerials.empty(); }
};

}  // namespace

void CSetKikiName::OnSendUsb(qx::ui::DialogContext& dialog) {
    // Moves the edits into the members that ValidateNames and Narrow read.
    if (!updateData(dialog, true)) return;
    if (!ValidateNames(dialog)) return;
    EnableSendButtons(dialog, false);
    if (!AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        EnableSendButtons(dialog, true);
        return;
    }
    // From here each way out must release the lock and enable the buttons again.
    const std::string group = Narrow(groupName), device = Narrow(deviceName);
    const std::string ch1 = Narrow(ch1Name), ch2 = Narrow(ch2Name);
    NameSendTally tally;
    // The limits depend on the model, so they are checked inside the loop. A refusal ends the
    // whole send, while loggers earlier in the list keep the names they took.
    for (uint32_t serial : SelectedSerials()) {
        const int code = ModelCodeOfSerial(serial);
        // Codes 9 to 14 are Ansi and 26 to 28 take the short UTF-8 device name; any other code
        // gets the 26-byte device name.
        const Family family = IsAnsiNameFamily(code) ? Family::Ansi
                              : IsGalvo(code)        ? Family::Utf8Device16
                                                     : Family::Utf8Device26;
        if (!CheckFamilyLimits(dialog, family)) {
            ReleaseCommLock();
            EnableSendButtons(dialog, true);
            return;
        }
        const int r = UsbRetry_SetName(serial, device.c_str(), group.c_str(), ch1.c_str(), ch2.c_str());
        // A logger that refuses is noted and the next one is tried.
        if (!tally.Took(serial, r)) continue;
        sent_ = true;
        StoreNames(serial, device, group, ch1, ch2, family == Family::Utf8Device26 ? 26 : 16);
    }
    // The lock is released before the message boxes, which wait for the user.
    ReleaseCommLock();
    if (tally.AllSucceeded()) {
        if (tally.sent > 0) qx::ui::messageBoxText(kTextSent, qx::ui::MB_ICONINFORMATION);
        // loggerCount_ comes from the constructor. Fewer sends without a failure mean that fewer
        // loggers were selected than counted: with 3 counted and 2 selected, both messages appear;
        // with none selected, only this one.
        if (tally.sent < loggerCount_) qx::ui::messageBoxText(kTextSomeGone, qx::ui::MB_ICONINFORMATION);
    } else {
        ShowDeviceErrorReport(tally.failedSerials, tally.failedCodes);
    }
    EnableSendButtons(dialog, true);
}

// Works like OnSendUsb but takes no comm lock and treats each logger as Utf8Device26, whatever its
// model code.
void CSetKikiName::OnSendBle(qx::ui::DialogContext& dialog) {
    if (!updateData(dialog, true)) return;
    if (!ValidateNames(dialog)) return;
    EnableSendButtons(dialog, false);
    const std::string group = Narrow(groupName), device = Narrow(deviceName);
    const std::string ch1 = Narrow(ch1Name), ch2 = Narrow(ch2Name);
    NameSendTally tally;
    for (uint32_t serial : SelectedSerials()) {
        if (!CheckFamilyLimits(dialog, Family::Utf8Device26)) {
            EnableSendButtons(dialog, true);
            return;
        }
        // The object owns its values: nothing of the list is read on the worker.
        const int r = RunBleOperation(serial, [serial, device, group, ch1, ch2] {
            return QxVelkBleCom_SetName(serial, device.c_str(), group.c_str(), ch1.c_str(), ch2.c_str(), kTimeout);
        });
        // Bluetooth results go through the same success test as USB ones.
        if (!tally.Took(serial, r)) continue;
        sent_ = true;
        StoreNames(serial, device, group, ch1, ch2, 26);
    }
    if (tally.AllSucceeded()) {
        if (tally.sent > 0) qx::ui::messageBoxText(kTextSent, qx::ui::MB_ICONINFORMATION);
        if (tally.sent < loggerCount_) qx::ui::messageBoxText(kTextSomeGone, qx::ui::MB_OK);
    } else {
        ShowDeviceErrorReportBrief(tally.failedSerials, tally.failedCodes);
    }
    EnableSendButtons(dialog, true);
}

}  // namespace sorel::recording
