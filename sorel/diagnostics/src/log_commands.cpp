/*
 * Saves one logger's operation log together with its settings report, and dumps the decoder texts
 * of a fixed list of models to files. The save path copies the selected record out of the shared
 * device list, asks for a target, reads the log over USB or BLE, builds the report and only then
 * writes the file. The dump path needs no logger: it makes a serial from each model code and runs
 * the decoder over all 65536 category and code pairs. Device reads over USB go between acquiring
 * and releasing the comm lock.
 */
#include "sorel/diagnostics/log_commands.h"
#include "sorel/network/pages/connection_test.h"

#include <QDir>
#include <QFile>

#include <mutex>

#include "blecom/QxVelkBleCom.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/diagnostics/error_log.h"

namespace sorel::diagnostics {

void OnOutputLogAndSettings(LogCommandView& view) {
    const bool usb = view.IsUsbMode();
    try {
        if (usb && view.RowCount() == 0) {
            qx::ui::messageBoxText(2216, qx::ui::MB_OK);
            return;
        }
        int first = -1;
        // Only a return of 1 with an index of zero or more goes on; first starts at -1, so a call
        // that leaves it untouched is turned away too.
        if (view.SyncDeviceSelection(first, false) != 1 || first < 0) {
            qx::ui::messageBoxText(2182, qx::ui::MB_OK);
            return;
        }
        DeviceEntry entry;
        {
            // The mutex covers just the bounds check and the copy. Working on the copy lets the
            // dialog and the slow device reads run without blocking other users of the list.
            std::lock_guard lock(DeviceListMutex());
            if (size_t(first) >= g_deviceList.size()) return;
            entry = g_deviceList[size_t(first)];
        }
        const int64_t now = qx::time::clock().wallMillis() / 1000;
        qx::ui::FileDialogRequest rq;
        rq.save = true;
        rq.defaultExtension = QStringLiteral("txt");
        rq.fileName = DefaultLogFileName(entry, now);
        rq.filter = QStringLiteral("テキスト形式ファイル (*.txt)|*.txt|全て(*.*)|*.*||");
        rq.overwritePrompt = true;
        rq.startFolder = GetDefaultSaveFolder();
        const auto path = qx::ui::host().fileDialog(rq);
        // A cancelled dialog ends the command before the logger is contacted.
        if (!path) return;

        // The log is read by the view's mode; the report by the record's own
        // connection, as the window does.
        CErrorLog log(entry);
        std::vector<uint8_t> block(kLogBlockBytes, 0);
        std::vector<LogRow> rows;
        if (usb) {
            // The log read keeps the poll out as the window's own read does.
            int r = 0;
            if (!AcquireCommLock(1000)) {
                qx::ui::messageBoxText(2066, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION);
                return;
            }
            r = UsbRetry_GetLog(entry.serial, block.data());
            // Released before the report is built, because BuildSettingsReport takes this lock
            // itself on its USB path.
            ReleaseCommLock();
            if (r != 0) {
                ShowDeviceErrorReport({entry.serial}, {r});
                // A failed USB read does not stop the file: one failure row stands in for the log.
                // A BLE error goes to ThrowIfBleError instead.
                rows = {ReadFailureRow(r)};
            } else {
                rows = log.RowsOf(ParseLogBlock(block.data(), entry.serial, false));
            }
        } else {
            const uint32_t serial = entry.serial;
            const int r =
                RunBleOperation(serial, [&] { return QxVelkBleCom_GetLog(serial, block.data(), kBleTimeout); });
            ThrowIfBleError(r, 2000);
            rows = log.RowsOf(ParseLogBlock(block.data(), serial, true));
        }
        const QString system = SystemInfoSection();
        const QString settings = log.BuildSettingsReport();
        // An empty report means failure, and BuildSettingsReport has already shown the message, so
        // nothing more is said here.
        if (settings.isEmpty()) return;
        // Must follow BuildSettingsReport, which fills in log.timeZoneLabel.
        const QString text = ComposeLogFile(system, settings, log.timeZoneLabel, rows);
        if (!WriteTextFileWhole(*path, text)) {
            qx::ui::messageBoxText(2057, qx::ui::MB_OK);
            return;
        }
        AskOpenSavedFolder(*path);
    } catch (const CommException& e) {
        ShowCommError(e);
    }
}

// ---- 32866 ----

const std::vector<int>& DumpModelCodes() {
    static const std::vector<int> codes = {11, 12, 14, 9, 10, 13, 26, 27, 28, 29, 30, 31, 85, 86, 87};
    return codes;
}

namespace {

QString ModelNameOf(uint32_t serial) { return QString::fromStdU16String(ModelNameOfSerialW(serial, 0, false)); }

}  // namespace

// The entry carries nothing but a serial made from the model code, which is what steers the
// decoder to that model's texts.
QString DumpTextOf(int modelCode) {
    DeviceEntry entry;
    entry.serial = MakeSerialFromModelCode(modelCode);
    const CErrorLog log(entry);
    QString text;
    // 65538 is the 65536 rows plus two heading lines, at 48 characters a line; longer text just
    // makes the string grow.
    text.reserve(65538 * 48);
    text += ModelNameOf(entry.serial) + u'\t' + QString::asprintf("%08X", entry.serial) + QStringLiteral("\r\n");
    text += QStringLiteral("ID\tパラメータ１\tパラメータ２\t動作内容\r\n");
    // 65536 rows per model: the hex digits come from a table, not a format call each.
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    for (int c = 0; c < 256; ++c) {
        // The category text does not depend on k, so it is fetched once for 256 rows.
        const QString category = log.GetCategoryText(uint8_t(c));
        for (int k = 0; k < 256; ++k) {
            // For c = 0x0A and k = 0x1F this gives "0A-1F" and a tab, six characters with no
            // terminator, hence the explicit length.
            const char16_t id[] = {kHex[c >> 4], kHex[c & 15], u'-', kHex[k >> 4], kHex[k & 15], u'\t'};
            text.append(reinterpret_cast<const QChar*>(id), 6);
            text += category;
            text += u'\t';
            text += log.GetCodeText(uint8_t(c), uint8_t(k));
            text += u'\t';
            text += log.GetActionText(uint8_t(c), uint8_t(k));
            text += u"\r\n";
        }
    }
    return text;
}

void WriteDecoderDump(const QString& folder) {
    for (int code : DumpModelCodes()) {
        const uint32_t serial = MakeSerialFromModelCode(code);
        const QString path = folder + u'/' + SafeFileNamePart(ModelNameOf(serial)) + QStringLiteral(".txt");
        const std::string bytes = WideToCodePage(DumpTextOf(code).toStdU16String(), kCodePageAnsi);
        if (!WriteBytesWhole(path, QByteArray::fromStdString(bytes))) {
            qx::ui::messageBox(QStringLiteral("file open error\n") + path, qx::ui::MB_OK | qx::ui::MB_ICONWARNING);
        }
    }
    qx::ui::messageBox(QStringLiteral("success"), qx::ui::MB_OK);
}

void OnDebugLog() {
    const auto folder = qx::ui::host().browseForFolder(QString(), QString());
    if (!folder || folder->isEmpty()) return;
    WriteDecoderDump(*folder);
}

// ---- 32869 ----

void OnDebugPowerSaving() { sorel::network::OpenDebugPauseTime(); }

// ---- 32794, 32795 ----

void OnTestSetBusy() { (void)AcquireCommLock(0); }
void OnTestClearBusy() { ReleaseCommLock(); }

}  // namespace sorel::diagnostics
