#pragma once
// The operation log of one logger (dialog 240): reading its log block over USB
// or Bluetooth LE, putting the records in time order, decoding each one and
// listing it; the settings report and the log text file built from it. The
// object also serves without a window: the main view's log commands use its
// decoders and its settings report.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "platform/ui/dialog.h"
#include "sorel/core/device_entry.h"

namespace sorel::diagnostics {

// One record of the log block, as kept in memory.
struct OperationLogEntry {
    uint64_t time = 0;  // seconds since 1970 (the record's 32-bit value)
    uint8_t category = 0;
    uint8_t code = 0;
    bool operator==(const OperationLogEntry&) const = default;
};

inline constexpr size_t kLogBlockBytes = 2048;
inline constexpr size_t kLogRecordCount = 340;
inline constexpr size_t kLogRecordBytes = 6;
inline constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;

// The ring rule: records in slot order up to two empty slots in a row, turned
// so that the record after the last single gap comes first.
std::vector<OperationLogEntry> ParseRingLog(const uint8_t* block);
// The plain rule: every non-empty slot, sorted by time (equal times keep their
// slot order).
std::vector<OperationLogEntry> ParsePlainLog(const uint8_t* block);
// Whether the logger keeps its log as a ring (the Omvik and Liskar families).
bool IsRingLogFamily(uint32_t serial);
// Records up to this time are not shown: 1998-12-31 15:00 UTC for the ring
// families, 2008-12-31 15:00 UTC for the others.
uint64_t LogTimeThreshold(uint32_t serial);
// The parse of a block read from the logger: a Bluetooth read and the ring
// families walk the ring (an erased area gives no record); the plain families
// keep the "first two bytes FF FF means empty" shortcut.
std::vector<OperationLogEntry> ParseLogBlock(const uint8_t* block, uint32_t serial, bool overBluetooth);

// The decoders, as pure functions of the bytes and the model family.
QString CategoryText(uint8_t category);
QString CodeText(uint8_t category, uint8_t code, bool newerFamily);
QString ActionText(uint8_t category, uint8_t code, bool newerFamily);
// The string numbers the action text is made of (0, 1 or 2 of them), or the
// literal text when the table gives one instead.
struct ActionTexts {
    int first = 0;
    int second = 0;
    const char* literal = nullptr;
};
ActionTexts ActionOf(uint8_t category, uint8_t code, bool newerFamily);
QString SensorTypeText(uint8_t type);       // older family
QString SensorTypeTextOmvik(uint8_t type);  // newer family

// The PC's offset from UTC now, "(UTC +09:00)" or "(UTC -5:00)".
QString CurrentTimeZoneLabel();
// "(UTC +%02d:%02d)" or "(UTC %02d:%02d)" of an offset in minutes.
QString TimeZoneLabelOfMinutes(int minutes);

// The four cells of one listed record (time, category, code, action).
using LogRow = QStringList;

class CErrorLog : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 240;
    static constexpr int kLogList = 1353;
    static constexpr int kOutput = 1382;
    static constexpr int kHelp = 1383;
    static constexpr int kHelpTopic = 10270;
    // Context codes of the reads.
    static constexpr int kContextGetLog = 1600;

    explicit CErrorLog(const DeviceEntry& device);

    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;
    // A close while the logger is being read waits for the read to end.
    bool onCancel(qx::ui::DialogContext& dialog) override;

    // Decoders for this object's logger.
    QString GetCategoryText(uint8_t category) const;
    QString GetCodeText(uint8_t category, uint8_t code) const;
    QString GetActionText(uint8_t category, uint8_t code) const;
    QString GetSensorTypeText(uint8_t type) const { return SensorTypeText(type); }
    QString GetSensorTypeTextOmvik(uint8_t type) const { return SensorTypeTextOmvik(type); }

    void InitLogList(qx::ui::DialogContext* dialog);
    // Reads, orders and lists the log; failures are shown and leave the list empty.
    void ReadLog(qx::ui::DialogContext* dialog);
    void EnableOutputButtons(qx::ui::DialogContext& dialog, bool enable);
    void OnBnClickedOutput(qx::ui::DialogContext& dialog);
    void BuildSystemInfo();

    // The settings report (empty after a failure, which has been shown).
    QString BuildSettingsReport();

    // The rows as listed, in list order.
    const std::vector<LogRow>& Rows() const { return rows_; }
    const std::vector<OperationLogEntry>& Entries() const { return entries_; }
    // The rows of entries that pass the logger's threshold.
    std::vector<LogRow> RowsOf(const std::vector<OperationLogEntry>& entries) const;

    // The result of the last log read when it failed (0 after a good read).
    int ReadFailure() const { return readFailure_; }
    // The rows the text file holds: the listed rows, or after a failed read
    // one line naming the failure.
    std::vector<LogRow> FileRows() const;

    const DeviceEntry& device() const { return device_; }
    QString systemInfoText;
    QString settingsText;
    int retryWaitMs = 500;
    QString timeZoneLabel;

private:
    void ReadLogBle();
    void ReadLogUsb();
    void List(qx::ui::DialogContext* dialog);
    QString BuildSettingsReportBle();
    QString BuildSettingsReportUsb();
    bool newer() const;

    DeviceEntry device_;
    std::vector<OperationLogEntry> entries_;
    std::vector<LogRow> rows_;
    int readFailure_ = 0;
    int busy_ = 0;  // reads in progress (they pump the window's events)
    bool closePending_ = false;
};

// The file's log line after a failed read: text 137 and the result code.
LogRow ReadFailureRow(int result);

// ---- the log text file ----

// The system section: text 162, the PC lines, the program line, two line ends.
QString SystemInfoSection();
// The column header line: 2651, the zone label, a tab, 103, 104, 105, CRLF.
QString LogHeaderLine(const QString& timeZoneLabel);
// The whole file: system section, settings report, CRLF and text 166, the
// header line, then the rows joined by CRLF with no line end after the last.
QString ComposeLogFile(const QString& systemInfo, const QString& settings, const QString& timeZoneLabel,
                       const std::vector<LogRow>& rows);
// "Log_<name>_<serial>_<yyyymmdd>.txt"; the name made safe as one file-name component.
QString DefaultLogFileName(const DeviceEntry& device, int64_t now);
// Writes the text as UTF-8 (no byte-order mark) whole or not at all: an
// existing file stays as it was when anything fails.
bool WriteTextFileWhole(const QString& path, const QString& text);
bool WriteBytesWhole(const QString& path, const QByteArray& bytes);
// Shows 2065 and opens the folder of the path on Yes.
void AskOpenSavedFolder(const QString& path);

// The device name of the entry as text.
QString DeviceNameOf(const DeviceEntry& device);

}  // namespace sorel::diagnostics

using sorel::diagnostics::CErrorLog;
