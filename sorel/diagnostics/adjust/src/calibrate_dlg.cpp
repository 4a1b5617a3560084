/*
 * Runs the dialog that corrects a logger's two channels by gain and offset, over USB or BLE, and
 * keeps the adjustment history stored in the logger. A send goes through a fixed chain: fields
 * into inputs_, history and correction read afresh, inputs validated, new correction composed on
 * the old one, user asked, correction written, history written and read back, log line appended.
 * Device data lives in the shared device list and is copied out or updated under its mutex, which
 * is not held while talking to the logger. USB exchanges run inside the communication lock, and
 * busy_ marks a transfer in progress.
 */
#include "sorel/diagnostics/adjust/calibrate_dlg.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QUrl>

#include "blecom/QxVelkBleCom.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "platform/ui/report_list.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/dialog_helpers.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/text_format.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/diagnostics/adjust/adjustment_file.h"
#include "usbcom/QxSorelComDevice.h"

using namespace sorel::adjust;
using qx::ui::DialogContext;
using sorel::FormatText;

namespace {

// Edit field ids by channel, in the order before 1, after 1, before 2, after 2. exchange pairs
// them by index with the input texts, and UpdateControls treats indexes 2 and 3 as the second
// point, so the order must stay.
constexpr int kEdits[2][4] = {{1065, 1078, 1082, 1085}, {1089, 1090, 1091, 1092}};

void message(int textId, unsigned flags = qx::ui::MB_OK) { qx::ui::messageBoxText(textId, flags); }

// Both code ranges include their ends. Only the USB send asks this, to decide whether the logger's
// table must be read before the correction is written.
bool isOmvikOrLiskar(uint32_t serial) {
    const int code = ModelCodeOfSerial(serial);
    return (code >= 29 && code <= 31) || (code >= 85 && code <= 87);
}

// The wait cursor over the whole program while the logger is talked to.
void setWaitCursor(bool wait) {
    // Override cursors need a QGuiApplication, so without one nothing happens. Qt stacks these
    // cursors: each set needs exactly one restore, which SetBusy ensures by acting only when the
    // state changes.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (wait) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else QGuiApplication::restoreOverrideCursor();
}

// "%s\n%s" of text 2060 and the library's text of the result.
QString BleFailureText(int result) {
    const QString lib = QString::fromStdU16String(qx::text::ansiToUtf16(BleErrorText(result, 0)));
    return FormatText(QStringLiteral("%s\n%s"), LoadResString(2060), lib);
}

}  // namespace

CCalibrateDlg::CCalibrateDlg(int deviceIndex) : DialogProcedure(kDialogId), deviceIndex_(deviceIndex) {}

// Copies what the dialog needs while the mutex is held, so callers can talk to the logger
// afterwards without it. An index outside the list returns the view as constructed.
CCalibrateDlg::EntryView CCalibrateDlg::Entry() const {
    EntryView v;
    std::lock_guard lock(DeviceListMutex());
    if (deviceIndex_ < 0 || size_t(deviceIndex_) >= g_deviceList.size()) return v;
    const DeviceEntry& e = g_deviceList[size_t(deviceIndex_)];
    v.found = true;
    v.serial = e.serial;
    v.chType[0] = e.chType[0];
    v.chType[1] = e.chType[1];
    // The name is taken up to its zero or to the end of the array, whichever comes first, so a
    // name that fills the array is not read past its end.
    v.deviceName = std::string(e.deviceName, strnlen(e.deviceName, sizeof e.deviceName));
    for (int ch = 0; ch < 2; ++ch) {
        v.gain[ch] = int16_t(e.correctionA[ch]);
        v.offset[ch] = int16_t(e.correctionB[ch]);
    }
    return v;
}

// Stores both channels' correction in the device list. The time is passed only after a correction
// was written to the logger; a mere read of the correction leaves adjustmentTime alone.
void CCalibrateDlg::UpdateEntryCorrection(const int16_t gain[2], const int16_t offset[2],
                                          std::optional<uint32_t> adjustedAt) {
    std::lock_guard lock(DeviceListMutex());
    if (deviceIndex_ < 0 || size_t(deviceIndex_) >= g_deviceList.size()) return;
    DeviceEntry& e = g_deviceList[size_t(deviceIndex_)];
    for (int ch = 0; ch < 2; ++ch) {
        e.correctionA[ch] = uint16_t(gain[ch]);
        e.correctionB[ch] = uint16_t(offset[ch]);
    }
    if (adjustedAt) e.adjustmentTime = *adjustedAt;
}

bool CCalibrateDlg::Velkis() const { return IsVelkisModel(Entry().serial); }

// Serves both directions: updateData with true brings the controls into inputs_, with false it
// puts inputs_ into the controls.
void CCalibrateDlg::exchange(qx::ui::DataExchange& dx) {
    for (int ch = 0; ch < 2; ++ch) {
        ChannelInput& in = inputs_[size_t(ch)];
        dx.check(kAdjust[ch], in.adjust);
        dx.radio(kModeRadio[ch], in.mode);
        // A negative mode means no radio button is selected; it becomes 0, one point. Mode 1 is
        // two points.
        if (in.mode < 0) in.mode = 0;
        std::string* texts[4] = {&in.before1, &in.after1, &in.before2, &in.after2};
        for (int i = 0; i < 4; ++i) {
            QString t = QString::fromStdString(*texts[i]);
            dx.text(kEdits[ch][i], t);
            *texts[i] = t.toStdString();
        }
    }
}

void CCalibrateDlg::onInit(DialogContext& dialog) {
    const EntryView e = Entry();
    // Channel type 14 on the first channel switches the whole dialog to Fahrenheit: the unit
    // labels, the validation, the records and the log.
    fahrenheit_ = e.chType[0] == 14;
    const QString tempUnit = LoadResString(fahrenheit_ ? 1005 : 1004);
    const QString ch2Unit = IsVelkisModel(e.serial) ? LoadResString(1001) : tempUnit;
    for (int i = 0; i < 4; ++i) {
        dialog.setText(kUnitLabels[0][i], tempUnit);
        dialog.setText(kUnitLabels[1][i], ch2Unit);
    }
    UpdateControls(dialog);
    initResult_ = ReadHistory(dialog);
    // Other failures have already ended the dialog inside ReadHistory. A busy lock leaves it open,
    // so the list is still filled from that result.
    if (initResult_ >= 0 || initResult_ == kLockBusy) FillHistoryList(dialog, initResult_);
}

bool CCalibrateDlg::onOk(DialogContext&) { return !busy_; }

void CCalibrateDlg::onCommand(DialogContext& dialog, int id, qx::ui::Notify code) {
    if (code != qx::ui::Notify::Clicked) return;
    switch (id) {
    case kSend: OnBnClickedSend(dialog); break;
    case kDefault: OnBnClickedDefault(dialog); break;
    case kSaveFile: OnBnClickedSaveFile(dialog); break;
    case kLoadFile: OnBnClickedLoadFile(dialog); break;
    case kClearHistory: ClearDeviceHistory(dialog); break;
    case kHelp: onHelp(dialog); break;
    // 1060, 1093, 1096 and 1099 are the mode radio buttons; a click there changes which edit
    // fields are open, so the enabling is worked out again.
    case 1087: case 1071: case 1060: case 1093: case 1096: case 1099: UpdateControls(dialog); break;
    default: break;
    }
}

bool CCalibrateDlg::onHelp(DialogContext&) {
    const QString pdf = GetExeFolder() + QStringLiteral("/velk-adjustment.pdf");
    qx::ui::host().openUrl(QUrl::fromLocalFile(pdf).toString());
    qx::time::sleepMs(2000);
    return true;
}

// This is a flag, not a counter: a second true does nothing and the first false ends the busy
// state. Each path out of a transfer must therefore clear it, and does so before showing a
// message.
void CCalibrateDlg::SetBusy(DialogContext& dialog, bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    for (int id : {kClose, kSend, kDefault, kSaveFile, kLoadFile}) dialog.enable(id, !busy);
    setWaitCursor(busy);
}

// A channel's controls follow its check box, and the second point also needs mode 1. With the box
// ticked and mode 0, the first two edit fields are open and the last two closed.
void CCalibrateDlg::UpdateControls(DialogContext& dialog) {
    for (int ch = 0; ch < 2; ++ch) {
        const bool on = dialog.checked(kAdjust[ch]);
        int mode = dialog.radioIndex(kModeRadio[ch]);
        if (mode < 0) {
            mode = 0;
            dialog.setRadioIndex(kModeRadio[ch], 0);
        }
        const int radios[2][2] = {{1060, 1093}, {1096, 1099}};
        dialog.enable(radios[ch][0], on);
        dialog.enable(radios[ch][1], on);
        dialog.enable(kEdits[ch][0], on);
        dialog.enable(kEdits[ch][1], on);
        dialog.enable(kEdits[ch][2], on && mode == 1);
        dialog.enable(kEdits[ch][3], on && mode == 1);
    }
}

// Reads the history into history_. When the lock is not obtained, the earlier history stays,
// because reset runs only once the lock is held. Any other failure shows a message and ends the
// dialog, so the caller has to stop on a negative result.
int CCalibrateDlg::ReadHistory(DialogContext& dialog) {
    const EntryView e = Entry();
    HistoryBlock block{};
    // Clears the old state before the read, so a failed read leaves no stale records. A total of
    // 1000 is a factor of 1. points_ is cleared too, which is why a send fills it after its own
    // read.
    auto reset = [&] {
        history_ = {};
        totalGain_[0] = totalGain_[1] = 1000.0;
        points_ = {};
    };
    int r;
    SetBusy(dialog, true);
    if (IsUsbMode()) {
        if (!AcquireCommLock(1000)) {
            SetBusy(dialog, false);
            return kLockBusy;
        }
        reset();
        r = UsbRetry_GetHistory(e.serial, block.data());
        ReleaseCommLock();
    } else {
        reset();
        const uint32_t serial = e.serial;
        // The operation writes straight into the local block, so RunBleOperation must not return
        // before the operation has finished. The same holds for the other BLE reads here.
        r = RunBleOperation(serial, [serial, &block] { return QxVelkBleCom_GetHistory(serial, block.data(), 5); });
    }
    SetBusy(dialog, false);
    if (r < 0) {
        QString text = LoadResString(2073);
        if (r == -17) text += QStringLiteral("\n\n") + LoadResString(2072);
        else if (r == -2) text += QStringLiteral("\n\n") + LoadResString(2137);
        else if (IsVelkisModel(e.serial)) text += QStringLiteral("\n\n") + LoadResString(2074);
        qx::ui::messageBox(text);
        dialog.endDialog(qx::ui::IDCANCEL);
        return r;
    }
    history_ = ParseHistory(block);
    return r;
}

void CCalibrateDlg::FillHistoryList(DialogContext& dialog, int readResult) {
    // The read result goes along with the records because MakeHistoryList answers a failed read
    // with a one-column message list instead of record rows.
    shown_ = MakeHistoryList(readResult, history_, Velkis(), -1);
    qx::ui::ReportListContent content;
    for (int i = 0; i < int(shown_.titles.size()); ++i) content.columns.push_back({shown_.titles[i], shown_.widths[size_t(i)]});
    content.rows = shown_.rows;
    qx::ui::fillReportList(dialog, kHistoryList, content);
}

// Brings the logger's current correction into the device list. On failure it has already told the
// user, so the caller just stops on false.
bool CCalibrateDlg::RefreshCalibration(DialogContext& dialog) {
    const EntryView e = Entry();
    int r;
    if (IsUsbMode()) {
        SetBusy(dialog, true);
        if (!AcquireCommLock(1000)) {
            SetBusy(dialog, false);
            ShowCommBusyMessage();
            return false;
        }
        uint16_t c[4] = {0, 0, 0, 0};
        r = UsbRetry_GetCalibration(e.serial, &c[0], &c[1], &c[2], &c[3]);
        // Lock and busy state are given up before any message box; otherwise an open message would
        // keep the lock from others until the user answers.
        ReleaseCommLock();
        SetBusy(dialog, false);
        if (r < 0) {
            ShowUsbFailure(r);
            return false;
        }
        // The four values arrive as gain 1, offset 1, gain 2, offset 2, hence indexes 0 and 2 for
        // the gains and 1 and 3 for the offsets.
        const int16_t gain[2] = {int16_t(c[0]), int16_t(c[2])};
        const int16_t offset[2] = {int16_t(c[1]), int16_t(c[3])};
        UpdateEntryCorrection(gain, offset);
        return true;
    }
    int16_t c[4] = {0, 0, 0, 0};
    const uint32_t serial = e.serial;
    SetBusy(dialog, true);
    r = RunBleOperation(serial, [serial, &c] { return QxVelkBleCom_GetCalibration(serial, &c[0], &c[1], &c[2], &c[3], 5); });
    SetBusy(dialog, false);
    if (r < 0) {
        ShowBleFailure(r);
        return false;
    }
    const int16_t gain[2] = {c[0], c[2]};
    const int16_t offset[2] = {c[1], c[3]};
    UpdateEntryCorrection(gain, offset);
    return true;
}

void CCalibrateDlg::OnBnClickedSend(DialogContext& dialog) {
    if (busy_) return;
    updateData(dialog, true);
    // With neither channel ticked the click ends quietly, before any communication.
    if (!inputs_[0].adjust && !inputs_[1].adjust) return;
    // The new records are later added to history_, so it has to match the logger before anything
    // is sent.
    if (ReadHistory(dialog) < 0) return;
    if (!RefreshCalibration(dialog)) return;
    // The correction just read from the logger: the new line is composed on it.
    const EntryView e = Entry();
    const Validation v = ValidateInputs(inputs_, fahrenheit_, e.chType);
    if (!v.ok) {
        // A focus id of 0 means that no single field is to blame, as when two points together give
        // an unusable slope; the message then leaves the focus alone.
        if (v.focusId) ShowMessageAndFocus(&dialog, LoadResString(v.textId), v.focusId);
        else message(v.textId);
        return;
    }
    points_ = v.points;
    // Joins the new line to the logger's correction, in thousandths. The points 0.0 to 0.5 and
    // 50.0 to 50.0 give slope 0.99 and shift 0.5, so gain 1000 and offset 0 become 990 and 500. A
    // result outside the limits names its channel in failedChannel and nothing is sent.
    const Composition c = Compose(v.lines, inputs_, e.gain, e.offset);
    if (c.failedChannel) {
        qx::ui::messageBox(LimitMessage(c, v.lines, e.chType));
        return;
    }
    totalGain_[0] = c.sent.totalGain[0];
    totalGain_[1] = c.sent.totalGain[1];
    const QString confirm = ConfirmationText(v.lines, inputs_, e.chType);
    if (qx::ui::messageBox(confirm, qx::ui::MB_YESNO | qx::ui::MB_ICONQUESTION, 2304) != qx::ui::IDYES) return;
    SendAdjustment(dialog, c.sent, false, points_);
}

// Goes straight to the send without reading or validating the fields. The reset flag makes
// AfterCorrection store one reset record instead of records per channel.
void CCalibrateDlg::OnBnClickedDefault(DialogContext& dialog) {
    if (busy_) return;
    if (qx::ui::messageBoxText(2284, qx::ui::MB_YESNO | qx::ui::MB_ICONQUESTION) != qx::ui::IDYES) return;
    Correction c;  // 1000, 1000 and 0, 0
    SendAdjustment(dialog, c, true, {});
}

void CCalibrateDlg::SendAdjustment(DialogContext& dialog, const Correction& c, bool reset,
                                   const std::array<std::array<int16_t, 4>, 2>& points) {
    if (IsUsbMode()) {
        // Only the busy lock is reported here; the USB send shows its other failures itself.
        if (SendAdjustmentUsb(dialog, c, reset, points) == kLockBusy) ShowCommBusyMessage();
        return;
    }
    SendAdjustmentBle(dialog, c, reset, points);
}

int CCalibrateDlg::SendAdjustmentUsb(DialogContext& dialog, const Correction& c, bool reset,
                                     const std::array<std::array<int16_t, 4>, 2>& points) {
    const EntryView e = Entry();
    SetBusy(dialog, true);
    // The lock is held over both the table check and the write, so no other holder can use the
    // logger between the two.
    if (!AcquireCommLock(1000)) {
        SetBusy(dialog, false);
        return kLockBusy;
    }
    if (isOmvikOrLiskar(e.serial)) {
        uint8_t table[128] = {};
        const int r = QxSorelCom_GetRecTbl_Omvik(e.serial, table, 1, 2);
        // Byte 2 of the table must be 0, otherwise the correction is not written. The result is
        // then -10, a code for which ShowUsbFailure has the same text 2500.
        if (r < 0 || table[2] != 0) {
            ReleaseCommLock();
            SetBusy(dialog, false);
            if (r < 0) ShowDeviceErrorReport({e.serial}, {r});
            else message(2500);
            return r < 0 ? r : -10;
        }
    }
    // Taken once, so the device list entry, the history records and the log line all carry the
    // same time.
    const uint32_t now = uint32_t(qx::time::clock().wallSeconds());
    // The USB call takes unsigned words, so the bit pattern is passed on: -77 goes out as 0xFFB3,
    // and the int16_t casts in RefreshCalibration turn it back into -77.
    const int r = UsbRetry_SetCalibration(e.serial, uint16_t(c.gain[0]), uint16_t(c.offset[0]), uint16_t(c.gain[1]),
                                          uint16_t(c.offset[1]));
    // The pause lies inside the lock, so no other holder addresses the logger directly after the
    // write.
    WaitPumpingMessages(500);
    ReleaseCommLock();
    SetBusy(dialog, false);
    if (r < 0) {
        ShowUsbFailure(r);
        return r;
    }
    AfterCorrection(dialog, c, reset, points, now, false);
    return 0;
}

// Differs from the USB send in three ways: no communication lock is taken, the table is checked
// for every model, and a refusal is -216 instead of -10.
int CCalibrateDlg::SendAdjustmentBle(DialogContext& dialog, const Correction& c, bool reset,
                                     const std::array<std::array<int16_t, 4>, 2>& points) {
    const uint32_t serial = Entry().serial;
    SetBusy(dialog, true);
    uint8_t table[128] = {};
    int r = RunBleOperation(serial, [serial, &table] { return QxVelkBleCom_GetRecTbl_Omvik(serial, table, 1, 5); });
    if (r < 0 || table[2] != 0) {
        SetBusy(dialog, false);
        if (r < 0) qx::ui::messageBox(BleFailureText(r));
        else message(2500);
        return r < 0 ? r : -216;
    }
    const uint32_t now = uint32_t(qx::time::clock().wallSeconds());
    const int16_t g1 = c.gain[0], o1 = c.offset[0], g2 = c.gain[1], o2 = c.offset[1];
    r = RunBleOperation(serial, [=] { return QxVelkBleCom_SetCalibration(serial, g1, o1, g2, o2, 5); });
    WaitPumpingMessages(500);
    SetBusy(dialog, false);
    if (r < 0) {
        ShowBleFailure(r);
        return r;
    }
    AfterCorrection(dialog, c, reset, points, now, true);
    return 0;
}

// Runs once the logger has accepted the correction, so sent_ and the device list are updated first
// and stay so even if the history write fails. Such a failure ends the method before the log line
// and the final message.
void CCalibrateDlg::AfterCorrection(DialogContext& dialog, const Correction& c, bool reset,
                                    const std::array<std::array<int16_t, 4>, 2>& points, uint32_t now, bool ble) {
    sent_ = true;
    UpdateEntryCorrection(c.gain, c.offset, now);
    const BuiltRecords built = BuildRecords(reset, inputs_, points, now, fahrenheit_);
    // A reset passes its one record for both channels in the first place. Otherwise each channel
    // has its own place, null when it was not adjusted.
    const HistoryBlock block =
        ComposeHistory(history_, reset, reset ? &built.reset : (built.present[0] ? &built.ch[0] : nullptr),
                       reset ? nullptr : (built.present[1] ? &built.ch[1] : nullptr), c.totalGain[0], c.totalGain[1]);
    const uint32_t serial = Entry().serial;
    int r;
    SetBusy(dialog, true);
    if (!ble) {
        if (!AcquireCommLock(1000)) {
            SetBusy(dialog, false);
            ShowCommBusyMessage();
            return;
        }
        r = UsbRetry_SetHistory(serial, block.data());
        WaitPumpingMessages(200);
        ReleaseCommLock();
    } else {
        r = RunBleOperation(serial, [serial, block] { return QxVelkBleCom_SetHistory(serial, block.data(), 5); });
        WaitPumpingMessages(200);
    }
    SetBusy(dialog, false);
    if (r < 0) {
        if (ble) ShowBleFailure(r);
        else ShowUsbFailure(r);
        return;
    }
    // Reading back makes the list show what the logger now holds and gives the next adjustment its
    // base. If this read fails, the log line is still written.
    const int read = ReadHistory(dialog);
    if (read >= 0) FillHistoryList(dialog, read);
    if (reset) AppendAdjustmentLog(true, &built.reset, nullptr);
    else AppendAdjustmentLog(false, built.present[0] ? &built.ch[0] : nullptr, built.present[1] ? &built.ch[1] : nullptr);
    qx::ui::messageBoxText(2054, qx::ui::MB_ICONINFORMATION);
}

// Maps the codes that have their own text; -11 counts only for Velkis models. The rest go to the
// general device error report.
void CCalibrateDlg::ShowUsbFailure(int result) {
    const uint32_t serial = Entry().serial;
    if (result == -17) message(2072);
    else if (result == -2) message(2137);
    else if (result == -10) message(2500);
    else if (result == -11 && IsVelkisModel(serial)) message(2074);
    else ShowDeviceErrorReport({serial}, {result});
}

// BLE has its own numbers for two of the USB cases: -213 shows the text of -17, and -216 that of
// -10.
void CCalibrateDlg::ShowBleFailure(int result) {
    if (result == -213) message(2072);
    else if (result == -216) message(2500);
    else if (result == -11 && IsVelkisModel(Entry().serial)) message(2074);
    else qx::ui::messageBox(BleFailureText(result));
}

void CCalibrateDlg::AppendAdjustmentLog(bool reset, const CalibrationRecord* ch1, const CalibrationRecord* ch2) {
    const EntryView e = Entry();
    LogContext context{e.deviceName, e.serial, fahrenheit_, -1};
    // The namespace is needed: the bare name would find this member function, which hides the free
    // one. A result other than 0 is put into text 2300 as the cause.
    const int cause = sorel::adjust::AppendAdjustmentLog(AdjustmentLogPath(), AdjustmentLogLines(context, reset, ch1, ch2));
    if (cause != 0) qx::ui::messageBox(FormatText(LoadResString(2300), cause), qx::ui::MB_OK, 2300);
}

void CCalibrateDlg::ClearDeviceHistory(DialogContext& dialog) {
    const uint32_t serial = Entry().serial;
    if (!AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        return;
    }
    const HistoryBlock zero{};
    const int r = UsbRetry_SetHistory(serial, zero.data());
    // Released before the history is read again, because ReadHistory takes the lock itself in USB
    // mode.
    ReleaseCommLock();
    if (r == -17) {
        ShowLanBusyMessage();
        return;
    }
    if (r < 0) return;
    const int read = ReadHistory(dialog);
    if (read >= 0) FillHistoryList(dialog, read);
}

// Saves the fields as typed, without validation, so unfinished input can be stored too. Cancelling
// the file dialog ends quietly.
void CCalibrateDlg::OnBnClickedSaveFile(DialogContext& dialog) {
    updateData(dialog, true);
    qx::ui::FileDialogRequest rq;
    rq.save = true;
    rq.startFolder = GetDefaultSaveFolder();
    rq.overwritePrompt = true;
    const auto path = qx::ui::host().fileDialog(rq);
    if (!path) return;
    if (WriteAdjustmentFile(*path, inputs_)) qx::ui::messageBoxText(2056, qx::ui::MB_ICONINFORMATION);
    else message(2057);
}

void CCalibrateDlg::OnBnClickedLoadFile(DialogContext& dialog) {
    qx::ui::FileDialogRequest rq;
    rq.save = false;
    rq.mustExist = true;
    rq.startFolder = GetDefaultSaveFolder();
    const auto path = qx::ui::host().fileDialog(rq);
    if (!path) return;
    QFile f(*path);
    if (!f.open(QIODevice::ReadOnly)) {
        message(2059);
        return;
    }
    // The file's first bytes are all it can hold; more is ignored.
    const QByteArray bytes = f.read(qint64(kFileSize));
    // A short file is no read error. It passes here and is refused by the parser with text 2285,
    // while a real read failure gives 2059.
    if (f.error() != QFileDevice::NoError) {
        message(2059);
        return;
    }
    const auto in = ParseAdjustmentFile(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    if (!in) {
        message(2285);
        return;
    }
    qx::ui::messageBoxText(2058, qx::ui::MB_ICONINFORMATION);
    // inputs_ is replaced only after the whole file has been parsed, so a refused file leaves the
    // dialog as it was.
    inputs_ = *in;
    updateData(dialog, false);
    // The loaded check boxes and modes decide which fields are open, so this has to follow the
    // update of the controls.
    UpdateControls(dialog);
}

// Suspending and resuming must stay paired around the modal run, since polling rests for as long
// as the dialog is open.
bool RunCalibrateDialog(int deviceIndex) {
    SuspendDevicePolling();
    CCalibrateDlg dialog(deviceIndex);
    qx::ui::host().runModal(dialog);
    ResumeDevicePolling();
    return dialog.WasSent();
}
