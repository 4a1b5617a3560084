/*
 * Scans for wireless networks through a connected device and lets the user pick one in a modal
 * dialog. A start timer, armed at opening and again by the search button, triggers the scan, which
 * goes over USB or BLE, waits for the device, then fetches a text buffer. That text is parsed into
 * visible rows and a parallel list of SSIDs with their security kind. OK looks the chosen row up
 * in both lists, and RunSearchApDialog hands the result to its caller. A second timer moves the
 * progress bar while the scan waits.
 */
#include "sorel/recording/search_ap.h"

#include <cstring>

#include "blecom/QxVelkBleCom.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/utility.h"
#include "sorel/recording/small_dialog_access.h"

using qx::ui::DialogContext;
using qx::ui::Notify;
using sorel::recording::GetSmallDialogAccess;

namespace {

// Reduces the security text to two values, 3 when it contains "ENTERPRISE" in any letter case and
// 0 for anything else, so "WPA2-Enterprise" gives 3.
int SecurityKindOf(const QString& text) {
    return text.trimmed().toUpper().contains(QStringLiteral("ENTERPRISE")) ? 3 : 0;
}

// Takes the second comma-separated field as the SSID and all text after the fifth comma as the
// security. "1,Home,a,b,c,WPA2-Enterprise" yields the row "Home" with security 3. Lines with fewer
// than two commas or a blank SSID are dropped.
void ParseLine(const std::string& line, AccessPointList& out) {
    const size_t c1 = line.find(',');
    if (c1 == std::string::npos) return;
    const size_t c2 = line.find(',', c1 + 1);
    if (c2 == std::string::npos) return;
    const QString ssid =
        QString::fromStdU16String(AnsiToWideCString(std::string_view(line).substr(c1 + 1, c2 - c1 - 1))).trimmed();
    if (ssid.isEmpty()) return;
    out.rows.push_back(ssid);
    size_t c = c2;
    for (int n = 3; n <= 5 && c != std::string::npos; ++n) c = line.find(',', c + 1);
    // The row was already added above, so a line with too few fields can still be chosen; onOk
    // finds no security entry of its own for it.
    if (c == std::string::npos) return;
    const QString security = QString::fromStdU16String(AnsiToWideCString(std::string_view(line).substr(c + 1)));
    out.networks.push_back({ssid, SecurityKindOf(security)});
}

}  // namespace

AccessPointList ParseAccessPointText(const char* text, size_t size) {
    AccessPointList out;
    if (!text) return out;
    // The length is bounded by the buffer size, so text that fills the buffer without a
    // terminating zero is still read within bounds.
    const size_t length = strnlen(text, size);
    std::string line;
    // Running up to and including length flushes a last line that has no line break. The empty
    // line between '\r' and '\n' has no comma, so ParseLine ignores it.
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == '\r' || text[i] == '\n') {
            ParseLine(line, out);
            line.clear();
        } else {
            line += text[i];
        }
    }
    return out;
}

CSearchAP::CSearchAP(int) : DialogProcedure(kDialogId), timerOwner_(std::make_unique<QObject>()) {
    timers_ = std::make_unique<qx::ui::WindowTimers>(timerOwner_.get(), [this](int id) { OnTimer(id); });
}

CSearchAP::~CSearchAP() {
    // The timer callback captures this, so the timers go first, while the members it uses still
    // exist.
    timers_.reset();
    dialog_ = nullptr;
}

// Any value outside 1 to 3 is reported as 0.
int CSearchAP::GetSecurityType() const { return security_ >= 1 && security_ <= 3 ? security_ : 0; }

void CSearchAP::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    const auto& access = GetSmallDialogAccess();
    if (access.setListColumn) access.setListColumn(dialog, kList, LoadResString(146), 200);
    if (access.setProgressRange) access.setProgressRange(dialog, kProgress, 0, 100);
    // Scanning from a timer lets onInit return first; the scan itself blocks for the whole wait.
    timers_->set(kStartTimer, 100);
}

void CSearchAP::OnTimer(int id) {
    // onOk clears dialog_, so a tick arriving after the dialog was accepted does nothing.
    if (!dialog_) return;
    if (id == kStartTimer) {
        // Killed before scanning, because Scan pumps events while it waits and a timer still armed
        // could start a second scan inside the first.
        timers_->kill(kStartTimer);
        Scan(*dialog_);
    } else if (id == kProgressTimer) {
        // One step is 20 percent: counter_ 0 shows 0, 3 shows 60.
        SetProgress(*dialog_, int(counter_ / 5.0 * 100));
        ++counter_;
    }
}

void CSearchAP::onCommand(DialogContext& dialog, int id, Notify code) {
    if (code != Notify::Clicked) return;
    if (id == kSearch) {
        ClearRows(dialog);
        timers_->set(kStartTimer, 100);
    } else if (id == kHelp) {
        ShowHelp(int(kHelpTopic));
    }
}

bool CSearchAP::onHelp(DialogContext&) {
    ShowHelp(int(kHelpTopic));
    return true;
}

bool CSearchAP::onOk(DialogContext& dialog) {
    const int row = SelectedRow(dialog);
    // Without a valid selection OK is refused and the earlier result stays untouched.
    if (row < 0 || row >= rows_.size()) return false;
    ssid_ = rows_.at(row);
    security_ = 0;
    // Matching is by name, so when several entries share an SSID the first one decides the
    // security.
    for (const ScannedAccessPoint& n : networks_) {
        if (n.ssid == ssid_) {
            security_ = n.security;
            break;
        }
    }
    timers_->kill(kStartTimer);
    timers_->kill(kProgressTimer);
    dialog_ = nullptr;
    return true;
}

// The list control's own selection wins where the accessor exists; otherwise the row last set
// through SelectRow counts.
int CSearchAP::SelectedRow(const DialogContext& dialog) const {
    const auto& access = GetSmallDialogAccess();
    if (access.selectedRow) return access.selectedRow(dialog, kList);
    return selected_;
}

void CSearchAP::SelectRow(DialogContext& dialog, int row) {
    // Out-of-range rows become -1, so selecting row 0 of an empty list means no selection.
    selected_ = row >= 0 && row < rows_.size() ? row : -1;
    const auto& access = GetSmallDialogAccess();
    if (access.selectRow) access.selectRow(dialog, kList, selected_);
}

void CSearchAP::ClearRows(DialogContext& dialog) {
    rows_.clear();
    selected_ = -1;
    const auto& access = GetSmallDialogAccess();
    if (access.setListRows) access.setListRows(dialog, kList, rows_);
}

void CSearchAP::SetProgress(DialogContext& dialog, int value) {
    progress_ = value;
    const auto& access = GetSmallDialogAccess();
    if (access.setProgress) access.setProgress(dialog, kProgress, value);
}

// Returns the serial of the device selected in the main view, or 0 when there is no view or the
// index is outside the list. The view is asked before the list mutex is taken.
uint32_t CSearchAP::TargetSerial() {
    int first = -1;
    if (MainViewServices* view = GetMainView()) view->SyncDeviceSelection(first, true);
    std::lock_guard lock(DeviceListMutex());
    if (first >= 0 && size_t(first) < g_deviceList.size()) return g_deviceList[size_t(first)].serial;
    return 0;
}

// Gives the device time to finish scanning while events keep being handled, which lets the
// progress timer tick. A termination request ends the wait early, and the caller is not told.
void CSearchAP::WaitForScan() {
    const int64_t until = qx::time::clock().wallSeconds() + kScanWaitSeconds;
    while (qx::time::clock().wallSeconds() < until) {
        qx::sync::pump();
        if (qx::sync::terminationRequested()) return;
        qx::time::sleepMs(10);
    }
}

void CSearchAP::Fill(DialogContext& dialog, const std::vector<char>& buffer) {
    AccessPointList list = ParseAccessPointText(buffer.data(), buffer.size());
    // Both lists are replaced before SelectRow, which checks its index against the new rows_. An
    // all-zero buffer parses to nothing and empties the list.
    networks_ = std::move(list.networks);
    rows_ = std::move(list.rows);
    selected_ = -1;
    const auto& access = GetSmallDialogAccess();
    if (access.setListRows) access.setListRows(dialog, kList, rows_);
    SelectRow(dialog, 0);
    SetProgress(dialog, 100);
}

void CSearchAP::Scan(DialogContext& dialog) {
    try {
        if (IsUsbMode()) ScanUsb(dialog);
        else ScanBle(dialog);
    } catch (const CommException& e) {
        ShowCommError(e);
    }
}

void CSearchAP::ScanUsb(DialogContext& dialog) {
    SuspendDevicePolling();
    // The destructor resumes polling on every exit, including the early return when the lock is
    // busy.
    struct Resume {
        ~Resume() { ResumeDevicePolling(); }
    } resume;
    SetProgress(dialog, 0);
    counter_ = 0;
    if (!AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        return;
    }
    const auto& access = GetSmallDialogAccess();
    for (int id : {kSearch, qx::ui::IDOK, qx::ui::IDCANCEL}) dialog.enable(id, false);
    if (access.waitCursor) access.waitCursor(dialog, true);
    const uint32_t serial = TargetSerial();
    std::vector<char> buffer(kResultBufferSize, 0);
    timers_->set(kProgressTimer, 1000);
    // Both report success with a count of bytes, failure below zero.
    if (UsbRetry_StartApScan(serial) < 0) {
        // Stopped before the message box, so the bar does not advance while it is open.
        timers_->kill(kProgressTimer);
        qx::ui::messageBoxText(2060, qx::ui::MB_OK);
    } else {
        WaitForScan();
        const int r = UsbRetry_GetAPInfo(serial, buffer.data(), kResultBufferSize);
        timers_->kill(kProgressTimer);
        if (r < 0) {
            // Clears whatever a failed read may have left, so Fill shows an empty list instead of
            // partial results.
            std::fill(buffer.begin(), buffer.end(), 0);
            qx::ui::messageBoxText(2060, qx::ui::MB_OK);
        }
    }
    ReleaseCommLock();
    for (int id : {kSearch, qx::ui::IDOK, qx::ui::IDCANCEL}) dialog.enable(id, true);
    if (access.waitCursor) access.waitCursor(dialog, false);
    Fill(dialog, buffer);
}

// Failures leave by exception and are shown in Scan. Fill is then not reached, so the previous
// rows stay as they were.
void CSearchAP::ScanBle(DialogContext& dialog) {
    // The buttons get their states back on every way out.
    struct Restore {
        DialogContext& d;
        bool ok, search, cancel;
        ~Restore() {
            d.enable(qx::ui::IDOK, ok);
            d.enable(kSearch, search);
            d.enable(qx::ui::IDCANCEL, cancel);
        }
    } restore{dialog, dialog.isEnabled(qx::ui::IDOK), dialog.isEnabled(kSearch), dialog.isEnabled(qx::ui::IDCANCEL)};
    for (int id : {qx::ui::IDOK, kSearch, qx::ui::IDCANCEL}) dialog.enable(id, false);
    // Declared after restore and so destroyed before it: the timer stops first, then the buttons
    // return to their saved states.
    struct StopProgress {
        qx::ui::WindowTimers& t;
        ~StopProgress() { t.kill(kProgressTimer); }
    } stop{*timers_};
    SetProgress(dialog, 0);
    counter_ = 0;
    const uint32_t serial = TargetSerial();
    timers_->set(kProgressTimer, 1000);
    ThrowIfBleError(RunBleOperation(serial, [serial] { return QxVelkBleCom_StartApScan(serial, kBleTimeout); }), 1750);
    WaitForScan();
    std::vector<char> buffer(kResultBufferSize, 0);
    char* data = buffer.data();
    const int r = RunBleOperation(serial, [serial, data] {
        return QxVelkBleCom_GetAPInfo(serial, data, kResultBufferSize, 10);
    });
    // Stopped here already, since a later tick would overwrite the 100 that Fill sets.
    timers_->kill(kProgressTimer);
    ThrowIfBleError(r, 1751);
    Fill(dialog, buffer);
}

// ssid and securityType are written only on OK; on any other result they keep the caller's values.
int RunSearchApDialog(int deviceIndex, QString& ssid, int& securityType) {
    CSearchAP dialog(deviceIndex);
    const int result = qx::ui::host().runModal(dialog);
    if (result == qx::ui::IDOK) {
        ssid = dialog.GetSsid();
        securityType = dialog.GetSecurityType();
    }
    return result;
}
