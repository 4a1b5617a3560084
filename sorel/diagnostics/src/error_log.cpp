/*
 * Reads a logger's operation log over Bluetooth or USB, shows it in a dialog and writes it to a
 * text file together with PC information and the settings report. The raw block is first parsed
 * into entries in time order, then turned into rows of text that both the list and the file use.
 * Reading starts when the dialog opens and fills the entries, the rows and a failure code, which
 * decides what the file will contain. Reading and writing are counted as busy, so a close request
 * during either waits for it to finish.
 */
#include "sorel/diagnostics/error_log.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#include "blecom/QxVelkBleCom.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "platform/ui/report_list.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"

namespace sorel::diagnostics {
namespace {

// The first four bytes hold the time, lowest byte first, followed by the category and the code.
// The slot must be below kLogRecordCount, as there is no check here.
OperationLogEntry RecordAt(const uint8_t* block, size_t slot) {
    const uint8_t* p = block + kLogRecordBytes * slot;
    return {qx::bytes::le32(p), p[4], p[5]};
}

bool StartsWithFFFF(const uint8_t* block) { return block[0] == 0xFF && block[1] == 0xFF; }

}  // namespace

// Slots holding t5, t6, empty, t3, t4 give the list t5, t6, t3, t4 with gapIndex 2, and the
// rotation makes it t3, t4, t5, t6. With the gap in the first or last slot, gapIndex stays 0 and
// the order is already right. Times are not compared, so a logger whose clock was set back still
// lists its records in the order written.
std::vector<OperationLogEntry> ParseRingLog(const uint8_t* block) {
    std::vector<OperationLogEntry> list;
    bool gapOpen = false;
    size_t gapIndex = 0;
    for (size_t i = 0; i < kLogRecordCount; ++i) {
        const OperationLogEntry e = RecordAt(block, i);
        if (e.time == kEmptySlot) {
            if (gapOpen) break;  // two empty slots: the area was never filled past here
            // The gap is only noted here; its place in the list is fixed when the next record
            // proves that there is something behind it.
            gapOpen = true;
            continue;
        }
        if (gapOpen) {
            gapOpen = false;
            gapIndex = list.size();
        }
        list.push_back(e);
    }
    // The logger writes cyclically and keeps one empty slot after its newest
    // record, so the oldest is the one after the gap.
    if (gapIndex != 0) std::rotate(list.begin(), list.begin() + long(gapIndex), list.end());
    return list;
}

std::vector<OperationLogEntry> ParsePlainLog(const uint8_t* block) {
    std::vector<OperationLogEntry> list;
    for (size_t i = 0; i < kLogRecordCount; ++i) {
        const OperationLogEntry e = RecordAt(block, i);
        if (e.time != kEmptySlot) list.push_back(e);
    }
    // Without a gap to mark the oldest record, the time decides the order. The stable sort keeps
    // records of the same second in slot order.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    return list;
}

bool IsRingLogFamily(uint32_t serial) { return IsOmvikFamilyCode(ModelCodeOfSerial(serial)); }

// The last time that is still rejected: RowsOf drops entries at or below it, and the first one
// shown is a second later.
uint64_t LogTimeThreshold(uint32_t serial) { return IsRingLogFamily(serial) ? 915116399u : 1230735599u; }

std::vector<OperationLogEntry> ParseLogBlock(const uint8_t* block, uint32_t serial, bool overBluetooth) {
    // Over Bluetooth the block is treated as a ring whatever the model; over USB the family
    // decides.
    if (overBluetooth || IsRingLogFamily(serial)) return ParseRingLog(block);
    // For the plain layout a block that starts with FF FF holds no log at all, so its slots are
    // not looked at.
    if (StartsWithFFFF(block)) return {};
    return ParsePlainLog(block);
}

QString TimeZoneLabelOfMinutes(int m) {
    // The minutes are split into hours and a remainder: 330 gives (UTC +05:30).
    if (m >= 0) return QString::asprintf("(UTC +%02d:%02d)", m / 60, m % 60);
    return QString::asprintf("(UTC %02d:%02d)", m / 60, std::abs(m % 60));
}

QString CurrentTimeZoneLabel() {
    const int64_t now = qx::time::clock().wallMillis() / 1000;
    // The offset is the one in force at this moment, so the label describes the time of export and
    // not that of each record.
    return TimeZoneLabelOfMinutes(int(qx::time::toLocal(now).utcOffsetSeconds / 60));
}

QString DeviceNameOf(const DeviceEntry& device) {
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // still read correctly.
    const std::string_view raw(device.deviceName, strnlen(device.deviceName, sizeof device.deviceName));
    return QString::fromStdU16String(AnsiToWideCString(raw));
}

// ---- CErrorLog ----

CErrorLog::CErrorLog(const DeviceEntry& device) : DialogProcedure(kDialogId), device_(device) {}

bool CErrorLog::newer() const { return IsRingLogFamily(device_.serial); }

QString CErrorLog::GetCategoryText(uint8_t category) const { return CategoryText(category); }
QString CErrorLog::GetCodeText(uint8_t category, uint8_t code) const { return CodeText(category, code, newer()); }
QString CErrorLog::GetActionText(uint8_t category, uint8_t code) const {
    return ActionText(category, code, newer());
}

void CErrorLog::onInit(qx::ui::DialogContext& dialog) {
    InitLogList(&dialog);
    // While this count is above zero, onCancel only notes the wish to close. The dialog is
    // therefore still there when ReadLog fills its list, and it is ended afterwards.
    ++busy_;
    ReadLog(&dialog);
    --busy_;
    if (closePending_) dialog.endDialog(qx::ui::IDCANCEL);
}

void CErrorLog::onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) {
    if (code != qx::ui::Notify::Clicked) return;
    if (id == kOutput) {
        ++busy_;
        OnBnClickedOutput(dialog);
        --busy_;
        // Output can be started while another operation is still running further up the stack;
        // only the last one to finish may end the dialog.
        if (busy_ == 0 && closePending_) dialog.endDialog(qx::ui::IDCANCEL);
    } else if (id == kHelp) {
        ShowHelp(kHelpTopic);
    }
}

bool CErrorLog::onCancel(qx::ui::DialogContext&) {
    if (busy_ == 0) return true;
    closePending_ = true;
    // Refuses the close for now; closePending_ makes the running operation carry it out.
    return false;
}

bool CErrorLog::onHelp(qx::ui::DialogContext&) {
    ShowHelp(kHelpTopic);
    return true;
}

// Shows the column headings over an empty list before the reading, which can take a while.
void CErrorLog::InitLogList(qx::ui::DialogContext* dialog) {
    rows_.clear();
    List(dialog);
}

void CErrorLog::List(qx::ui::DialogContext* dialog) {
    // A null dialog is allowed, so a log can be read and its rows built without a window.
    if (!dialog) return;
    qx::ui::ReportListContent content;
    content.columns = {{LoadResString(2651), 128}, {LoadResString(103), 90}, {LoadResString(104), 90},
                       {LoadResString(105), 400}};
    content.rows = rows_;
    qx::ui::fillReportList(*dialog, kLogList, content);
}

std::vector<LogRow> CErrorLog::RowsOf(const std::vector<OperationLogEntry>& entries) const {
    std::vector<LogRow> rows;
    const uint64_t threshold = LogTimeThreshold(device_.serial);
    for (const auto& e : entries) {
        if (e.time <= threshold || e.time == kEmptySlot) continue;
        // Times past the 32-bit signed limit are not converted, as the logger's
        // other tools show them.
        const QString when = e.time > 0x7FFFFFFFu ? QString()
                                                  : QString::fromStdString(FormatDateTime(int64_t(e.time), 0, false));
        // The order of the cells must match the headings in List and in LogHeaderLine.
        rows.push_back({when, GetCategoryText(e.category), GetCodeText(e.category, e.code),
                        GetActionText(e.category, e.code)});
    }
    return rows;
}

void CErrorLog::ReadLog(qx::ui::DialogContext* dialog) {
    // Results of an earlier reading are dropped first, so a failure cannot leave old rows or an
    // old code behind.
    entries_.clear();
    rows_.clear();
    readFailure_ = 0;
    try {
        if (device_.isBle) ReadLogBle();
        else ReadLogUsb();
    } catch (const CommException& e) {
        // Bluetooth errors arrive here as exceptions. A failed USB read reports itself in
        // ReadLogUsb and sets readFailure_ there.
        readFailure_ = e.resultCode;
        ShowCommError(e);
    }
    // Also runs after a failure: the entries are then empty and the list is cleared.
    rows_ = RowsOf(entries_);
    List(dialog);
}

void CErrorLog::ReadLogBle() {
    std::vector<uint8_t> block(kLogBlockBytes, 0);
    const uint32_t serial = device_.serial;
    const int r = RunBleOperation(serial, [&] { return QxVelkBleCom_GetLog(serial, block.data(), kBleTimeout); });
    // Throws on an error code, so a block that was not filled is not parsed.
    ThrowIfBleError(r, kContextGetLog);
    entries_ = ParseLogBlock(block.data(), serial, true);
}

void CErrorLog::ReadLogUsb() {
    std::vector<uint8_t> block(kLogBlockBytes, 0);
    // If the lock is not obtained the user is told and the log stays empty. readFailure_ stays 0,
    // so this is not recorded as a failed read.
    if (!AcquireCommLock(1000)) {
        qx::ui::messageBoxText(2066, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION);
        return;
    }
    const int r = UsbRetry_GetLog(device_.serial, block.data());
    // Released before any message appears, so other communication is not held up while the user
    // reads it.
    ReleaseCommLock();
    // Tested before the result code: for these models a block starting with FF FF is an empty log
    // even when the call reported an error. The block was zeroed beforehand, so a read that
    // delivered nothing does not match.
    if (!IsRingLogFamily(device_.serial) && StartsWithFFFF(block.data())) return;
    if (r != 0) {
        readFailure_ = r;
        ShowDeviceErrorReport({device_.serial}, {r});
        return;
    }
    entries_ = ParseLogBlock(block.data(), device_.serial, false);
}

LogRow ReadFailureRow(int result) { return {LoadResString(137) + QStringLiteral("(%1)").arg(result)}; }

std::vector<LogRow> CErrorLog::FileRows() const {
    // The file then carries one line with the error code, so a failed read cannot be mistaken for
    // an empty log.
    if (readFailure_ != 0) return {ReadFailureRow(readFailure_)};
    return rows_;
}

void CErrorLog::EnableOutputButtons(qx::ui::DialogContext& dialog, bool enable) {
    dialog.enable(qx::ui::IDOK, enable);
    dialog.enable(kOutput, enable);
}

void CErrorLog::BuildSystemInfo() { systemInfoText = SystemInfoSection(); }

void CErrorLog::OnBnClickedOutput(qx::ui::DialogContext& dialog) {
    // Taken once, before the file dialog opens, so the suggested name carries the day on which the
    // export was started.
    const int64_t now = qx::time::clock().wallMillis() / 1000;
    qx::ui::FileDialogRequest rq;
    rq.save = true;
    rq.defaultExtension = QStringLiteral("txt");
    rq.fileName = DefaultLogFileName(device_, now);
    rq.filter = QStringLiteral("テキスト形式ファイル(*.txt)|*.txt|すべて(*.*)|*.*||");
    rq.overwritePrompt = true;
    rq.startFolder = GetDefaultSaveFolder();
    const auto path = qx::ui::host().fileDialog(rq);
    // Cancelling ends here, before the settings are read and before the buttons are disabled.
    if (!path) return;
    // Both buttons stay off while the report is built; each way out below has to switch them on
    // again.
    EnableOutputButtons(dialog, false);
    const std::vector<LogRow> rows = FileRows();
    BuildSystemInfo();
    settingsText = BuildSettingsReport();
    // An empty report means it could not be built. The export stops before writing, so a file
    // already at the chosen path stays as it was.
    if (settingsText.isEmpty()) {
        EnableOutputButtons(dialog, true);
        return;
    }
    const QString text = ComposeLogFile(systemInfoText, settingsText, timeZoneLabel, rows);
    if (!WriteTextFileWhole(*path, text)) qx::ui::messageBoxText(2057, qx::ui::MB_OK);
    else AskOpenSavedFolder(*path);
    EnableOutputButtons(dialog, true);
}

// ---- the log text file ----

QString SystemInfoSection() {
    QString s = LoadResString(162);
    s += QString::fromStdString(GetPcInfoText());
    s += LoadResString(211) + LoadResString(2050) + QStringLiteral(" Ver.") + LoadResString(107);
    s += QStringLiteral("\r\n\r\n");
    return s;
}

QString LogHeaderLine(const QString& timeZoneLabel) {
    return LoadResString(2651) + timeZoneLabel + u'\t' + LoadResString(103) + u'\t' + LoadResString(104) + u'\t' +
           LoadResString(105) + QStringLiteral("\r\n");
}

QString ComposeLogFile(const QString& systemInfo, const QString& settings, const QString& timeZoneLabel,
                       const std::vector<LogRow>& rows) {
    QString text = systemInfo + settings + QStringLiteral("\r\n") + LoadResString(166) + LogHeaderLine(timeZoneLabel);
    QStringList lines;
    // Tabs separate the cells, as in the header line. A failure row has a single cell and so comes
    // out without tabs.
    for (const auto& r : rows) lines << r.join(u'\t');
    text += lines.join(QStringLiteral("\r\n"));
    return text;
}

QString DefaultLogFileName(const DeviceEntry& device, int64_t now) {
    const auto l = qx::time::toLocal(now);
    // The three parts go into one arg() call, which fills the places in a single pass. A device
    // name containing %2 is therefore not mistaken for a place. The serial is written in
    // upper-case hexadecimal.
    return QStringLiteral("Log_%1_%2_%3.txt")
        .arg(SafeFileNamePart(DeviceNameOf(device)), QString::number(device.serial, 16).toUpper(),
             QString::asprintf("%04d%02d%02d", l.year, l.month, l.day));
}

bool WriteTextFileWhole(const QString& path, const QString& text) { return WriteBytesWhole(path, text.toUtf8()); }

bool WriteBytesWhole(const QString& path, const QByteArray& bytes) {
    // The bytes go to a temporary file that replaces the target only in commit(), so a failed
    // write leaves an existing file intact.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // A short write, for example on a full disk, is treated as a failure and the temporary file is
    // discarded.
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

void AskOpenSavedFolder(const QString& path) {
    // Any answer but Yes, including closing the box, leaves the folder unopened.
    if (qx::ui::messageBoxText(2065, qx::ui::MB_YESNO) != qx::ui::IDYES) return;
    qx::ui::host().openFolder(QFileInfo(path).absolutePath());
}

}  // namespace sorel::diagnostics
