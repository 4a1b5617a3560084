/*
 * Downloads the recordings of the selected loggers and saves each as a data file, with optional
 * CSV, PDF and graph steps. The button and the drag gesture both reach RunDownload, which goes
 * through the device list and calls ReadAndSave for one logger at a time; a DownloadRoad hides
 * whether USB or Bluetooth carries the data. The read runs on a worker thread while the page's
 * thread keeps events flowing, so progress and cancelling work. ReadAndSave leaves its outcome in
 * durations, saveResult and loggerNotes, which RunDownload must use before the next logger resets
 * them.
 */
#include "sorel/recording/download_page.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "blecom/common/reading_capacity.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "sorel/core/app_state.h"
#include "sorel/core/chtype.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/format.h"
#include "sorel/core/launch/launch.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/text_format.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/recording/csv_report.h"
#include "sorel/recording/download_dialogs.h"
#include "sorel/recording/hvz_handoff.h"
#include "sorel/recording/startup_json.h"
#include "usbcom/QxSorelComDevice.h"

using namespace qx::ui;

namespace sorel::recording {

namespace {

// Such loggers send a 128-byte header and count requests in readings; ReadAndSave treats every
// Bluetooth logger the same way.
bool IsNewerFamily(uint32_t serial) { return IsOmvikModel(serial) || IsLiskarDevice(serial); }

class UsbDownloadRoad : public DownloadRoad {
public:
    bool IsUsb() const override { return true; }
    int GetRecNum(uint32_t serial, uint16_t* count) override { return UsbRetry_GetRecNum(serial, count); }
    // job.omvik chooses both the call and the header array, and must agree with the unit in which
    // job.requested was set.
    int ReadRecData(DownloadJob& job) override {
        if (job.omvik)
            return UsbRetry_GetRecData_Omvik(job.serial, job.ch1.data(), job.ch2.data(), job.header128.data(),
                                             job.requested);
        return UsbRetry_GetRecData(job.serial, job.ch1.data(), job.ch2.data(), job.header64.data(), job.requested);
    }
    int GetRcvStatus(uint32_t serial, uint16_t* total, uint16_t* received) override {
        return UsbRetry_GetRcvStatus(serial, total, received);
    }
    void Cancel(uint32_t serial) override { QxSorelCom_CancelCom(serial); }
};

// Guards the pointer, not the road: BleDownloadRoad hands out a shared copy, so a road replaced
// during a download stays alive until that download ends.
std::mutex g_bleRoadMutex;
std::shared_ptr<DownloadRoad> g_bleRoad;

QString EntryName(const DeviceEntry& e) {
    return QString::fromStdU16String(
        AnsiToWideCString(std::string_view(e.deviceName, strnlen(e.deviceName, sizeof e.deviceName))));
}

int64_t Now() { return qx::time::clock().wallSeconds(); }

// Texts of a save that did not end in a file.
constexpr int kTextSaveFailed = 2057;
constexpr int kTextNoFileMade = 2079;
constexpr int kTextSaveFailure = 2960;    // the file, why, and the code
constexpr int kTextNotWritten = 2961;     // why, when the system gave no text
constexpr int kTextNoNewestTime = 2962;   // why, when the newest reading's time is unknown
constexpr int kTextCsvNoInterval = 2963;  // the download's result: no CSV without an interval
constexpr int kTextCsvFailed = 2964;      // the download's result: a CSV that could not be written

// A resource text's two "%d" filled in order.
QString TwoNumbers(int textId, int a, int b) {
    // The first number replaces its mark, so the second search from the start finds the other one:
    // "%d / %d" with 3 and 5 gives "3 / 5". A missing mark is skipped.
    QString t = LoadResString(textId);
    const int i = int(t.indexOf(QLatin1String("%d")));
    if (i >= 0) t.replace(i, 2, QString::number(a));
    const int j = int(t.indexOf(QLatin1String("%d")));
    if (j >= 0) t.replace(j, 2, QString::number(b));
    return t;
}

}  // namespace

std::shared_ptr<DownloadRoad> MakeUsbDownloadRoad() { return std::make_shared<UsbDownloadRoad>(); }

void SetBleDownloadRoad(std::shared_ptr<DownloadRoad> road) {
    std::lock_guard lock(g_bleRoadMutex);
    g_bleRoad = std::move(road);
}

std::shared_ptr<DownloadRoad> BleDownloadRoad() {
    std::lock_guard lock(g_bleRoadMutex);
    return g_bleRoad;
}

bool IsCancelCode(int code) { return code == -23 || code == -16 || code == -203; }

// Durations are counts of readings times the interval: 9 readings beyond a limit at 600 seconds
// give 5400. Without readings or an interval they stay at the defaults of AlarmDurations.
AlarmDurations ComputeAlarmDurations(const DeviceEntry& e, const uint16_t* ch1, const uint16_t* ch2, int n,
                                     int interval) {
    AlarmDurations d;
    if (n <= 0 || interval <= 0) return d;
    const bool velkis = IsVelkisModel(e.serial);
    for (int ch = 0; ch < 2; ++ch) {
        const uint16_t* s = ch == 0 ? ch1 : ch2;
        const bool humidity = ch == 1 && velkis;
        const int type = e.chType[1];
        // Temperature limits and readings are both compared in Celsius, so the channel's display
        // unit has no influence here.
        auto limitValue = [&](uint16_t raw) {
            if (!humidity) return CelsiusRawToDouble(raw);
            return RawToHumidity(raw, type == 208 ? 1 : 0);
        };
        const bool upperOn = e.upperEnabled[ch] != 0, lowerOn = e.lowerEnabled[ch] != 0;
        const bool sensorOn = e.alarmSwitch[ch] != 0;
        const double upper = upperOn ? limitValue(e.upperLimit[ch]) : 0;
        const double lower = lowerOn ? limitValue(e.lowerLimit[ch]) : 0;
        uint16_t over = 0, sensor = 0;  // 16-bit counters, as the logger software counts
        for (int i = 0; i < n; ++i) {
            const uint16_t raw = s[i];
            bool valid;
            double v;
            if (!humidity) {
                valid = IsValidRawValue(raw, 13);
                v = CelsiusRawToDouble(raw);
            } else if (type == 209) {
                valid = IsValidRawValue(raw, 209);
                v = RawToHumidity(raw, 0);
            } else {
                valid = IsValidRawValue(raw, 208);
                // Only the fraction of the reading is cut, not that of the limit: 60.9 is compared
                // as 60 and does not exceed a limit of 60.0.
                v = std::trunc(RawToHumidity(raw, 1));
            }
            if (valid) {
                // Both limits feed one counter, so the sum tells how long the channel was out of
                // range but not on which side.
                if (upperOn && v > upper) ++over;
                if (lowerOn && lower > v) ++over;
            } else if (sensorOn) {
                ++sensor;
            }
        }
        d.limit[ch] = int(over) * interval;
        d.sensor[ch] = int(sensor) * interval;
    }
    return d;
}

// Loads the stored options so the page has them before it is shown, and marks the download as
// idle, which the drag handlers test.
CSettingsPage2::CSettingsPage2() : DialogProcedure(page2::kDialog), usbRoad_(MakeUsbDownloadRoad()) {
    ProfileGraphAndNaming('r', execGraph, downloadNameWay);
    int termWay = 0;
    ProfileDownloadTerm('r', termWay, downloadTermHour);
    ProfileReportOutput('r', outputReport, outputPdf, outputCh1, outputCh2, pdfTitle);
    SetDownloadInProgress(false);
}

CSettingsPage2::~CSettingsPage2() = default;

// Neither object is owned. Either may be null; the uses below test for that, which lets a download
// run without a view.
void CSettingsPage2::Attach(DialogContext* dialog, DownloadPageWindows* windows) {
    dialog_ = dialog;
    windows_ = windows;
}

// Both numbers travel as text. Text that is no integer fails the exchange and leaves the member at
// its last good value; the limits of rangeN are checked later in RunDownload.
void CSettingsPage2::exchange(DataExchange& dx) {
    dx.radio(page2::kRangeAll, rangeMode);
    dx.radio(page2::kUnitHours, rangeUnit);
    QString n = QString::number(rangeN), c = QString::number(count);
    dx.text(page2::kRangeN, n);
    dx.text(page2::kCount, c);
    if (dx.saving()) {
        bool ok = false;
        const int v = n.trimmed().toInt(&ok);
        if (!ok) dx.fail(page2::kRangeN);
        else rangeN = v;
        const int w = c.trimmed().toInt(&ok);
        if (!ok) dx.fail(page2::kCount);
        else count = w;
    }
}

void CSettingsPage2::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    // Spin ranges (1..2000) live in the view; the page starts on "all data".
    SetRangeControls(rangeMode == 1);
    dialog.show(page2::kCancel, false);
    dialog.enable(page2::kCancel, false);
    dialog.show(page2::kTest, false);
    dialog.show(page2::kCountRadio, false);
    dialog.show(page2::kCount, false);
    dialog.show(page2::kCountSpin, false);
    dialog.show(page2::kCountLabel, false);
}

void CSettingsPage2::SetRangeControls(bool on) {
    if (!dialog_) return;
    for (int id : {page2::kUnitHours, page2::kUnitDays, page2::kRangeN, page2::kRangeSpin, page2::kFromLabel})
        dialog_->enable(id, on);
}

void CSettingsPage2::onCommand(DialogContext& dialog, int id, Notify) {
    dialog_ = &dialog;
    switch (id) {
    case page2::kDownload: OnDownload(); break;
    case page2::kDetail: OnDetailSettings(); break;
    case page2::kRangeAll: OnRangeAll(); break;
    case page2::kRangeTime: OnRangeTime(); break;
    case page2::kCancel: OnCancelDownload(); break;
    case page2::kHelp: ShowHelp(page2::kHelpTopic); break;
    default: break;
    }
}

bool CSettingsPage2::onHelp(DialogContext&) {
    ShowHelp(page2::kHelpTopic);
    return true;
}

// The controls are read first, so rangeMode has the new choice and the typed numbers survive when
// the last call writes everything back.
void CSettingsPage2::OnRangeAll() {
    if (dialog_) updateData(*dialog_, true);
    SetRangeControls(false);
    if (dialog_) updateData(*dialog_, false);
}

void CSettingsPage2::OnRangeTime() {
    if (dialog_) updateData(*dialog_, true);
    SetRangeControls(true);
    if (dialog_) updateData(*dialog_, false);
}

// The main view stays guarded for the whole transfer because events keep flowing during it and
// could otherwise start something else. Only the USB road pauses device polling; suspend and
// resume must stay paired.
void CSettingsPage2::OnDownload() {
    if (windows_) windows_->GuardMainViewControls(true);
    if (IsUsbMode()) {
        if (g_pollRunning) WaitPumpingMessages(50);
        SuspendDevicePolling();
        DownloadUsb();
        ResumeDevicePolling();
    } else {
        DownloadBle();
    }
    if (windows_) windows_->GuardMainViewControls(false);
}

void CSettingsPage2::OnMoveDrag() {
    if (pageActive_ && !IsDownloadInProgress() && windows_ && windows_->CursorOverDropTarget())
        windows_->ShowDropCursor();
}

// Events still arrive during a transfer, so the in-progress test keeps a second drop from starting
// another download inside the first.
void CSettingsPage2::OnEndOfDrag() {
    if (!(pageActive_ && !IsDownloadInProgress() && windows_ && windows_->CursorOverDropTarget())) return;
    if (IsUsbMode()) {
        SuspendDevicePolling();
        DownloadUsb();
        ResumeDevicePolling();
    } else {
        DownloadBle();
    }
}

void CSettingsPage2::OnContextMenu(QPoint pos) {
    if (windows_ && windows_->PointInDropTarget(pos)) windows_->ShowFileNameContextMenu(pos);
}

// The dialog has already stored everything on OK. The PDF and channel options are not copied, as
// RunDownload reads them from the profile again.
void CSettingsPage2::OnDetailSettings() {
    CDetailDownload dlg;
    if (host().runModal(dlg) == IDOK) {
        execGraph = dlg.execGraph;
        downloadNameWay = dlg.downloadNameWay;
        outputReport = dlg.outputReport;
    }
}

// Does something only between the moment ReadAndSave sets the serial and the moment it clears it.
// The flag ends the waiting loop there, and Cancel makes the worker's read return so that it can
// be joined.
void CSettingsPage2::OnCancelDownload() {
    const uint32_t serial = currentTransferSerial.load();
    if (IsDownloadInProgress() && serial != 0 && activeRoad_) {
        cancelRequested_ = true;
        activeRoad_->Cancel(serial);
    }
}

// Also switches the in-progress flag and the wait cursor, so every way out of RunDownload after
// EnableControls(false) must call this with true or the page stays locked.
void CSettingsPage2::EnableControls(bool enable) {
    if (dialog_) {
        dialog_->enable(page2::kDownload, enable);
        dialog_->enable(page2::kDetail, enable);
    }
    SetDownloadInProgress(!enable);
    if (windows_) {
        windows_->SetWaitCursor(!enable);
        windows_->EnableSettingsFrame(enable);
    }
}

// done is the number of loggers already begun before this one: the first of three shows 1 and 3.
void CSettingsPage2::ShowDeviceOnPage(const DeviceEntry& e, const QString& path, int done, int selected) {
    if (!dialog_) return;
    dialog_->setText(page2::kDeviceName, LoadResString(2015) + EntryName(e));
    dialog_->setText(page2::kModel, LoadResString(2010) + ModelTextOfSerial(e.serial));
    dialog_->setText(page2::kFileName, path);
    dialog_->setText(page2::kLoggerCount, TwoNumbers(2012, done + 1, selected));
}

void CSettingsPage2::ResetProgressTexts() {
    if (!dialog_) return;
    dialog_->setText(page2::kDeviceName, LoadResString(2015));
    dialog_->setText(page2::kModel, LoadResString(2010));
    dialog_->setText(page2::kReadCount, TwoNumbers(2011, 0, 0));
    dialog_->setText(page2::kLoggerCount, TwoNumbers(2012, 0, 0));
    dialog_->setText(page2::kFileName, LoadResString(2014));
}

// Picks the file for one logger from the naming rule and the save folder. On false, for a bad
// index or a cancelled file dialog, path must not be used, because it may still hold the
// suggestion.
bool CSettingsPage2::BuildDataFilePath(int index, int64_t time, QString& path) {
    path.clear();
    DeviceEntry e;
    {
        std::lock_guard lock(DeviceListMutex());
        if (index < 0 || size_t(index) >= g_deviceList.size()) return false;
        e = g_deviceList[size_t(index)];
    }
    const QString serialText = QString::fromStdString(FormatSerialHex(e.serial));
    int rule = 1;
    ProfileFilenameRule('r', rule);
    QString folder;
    ProfileSaveFolder('r', e.serial, folder);
    // The name is made safe: a logger's name never leads out of the folder.
    const QString name = MakeDataFileName(rule, EntryName(e), serialText, time);
    path = folder + "/" + name;
    if (downloadNameWay == 0) {
        FileDialogRequest req;
        req.save = true;
        req.defaultExtension = QStringLiteral("hvz");
        req.fileName = path;
        req.startFolder = folder;
        req.overwritePrompt = true;
        req.filter = LoadResString(2194).left(47);
        auto chosen = host().fileDialog(req);
        if (!chosen) return false;
        path = *chosen;
        EnsureFolder(folder);
    } else if (!EnsureFolder(folder)) {
        // When the configured folder cannot be made, the same file name goes into the default
        // folder.
        folder = GetDefaultSaveFolder();
        path = folder + "/" + name;
    }
    return true;
}

void CSettingsPage2::ReadOutputSettings() {
    ProfileReportOutput('r', outputReport, outputPdf, outputCh1, outputCh2, pdfTitle);
}

void CSettingsPage2::DownloadUsb() {
    if (!usbRoad_) return;
    // OnCancelDownload reaches the transfer through activeRoad_, so it must be set before the run
    // and is dropped right after.
    activeRoad_ = usbRoad_;
    RunDownload(*usbRoad_);
    activeRoad_.reset();
}

void CSettingsPage2::DownloadBle() {
    // Until the Bluetooth part installs its road there is nothing to read with.
    auto road = BleDownloadRoad();
    if (!road) return;
    activeRoad_ = road;
    RunDownload(*road);
    activeRoad_.reset();
}

// Checks the settings and the selection before the controls are disabled. After that each logger
// that is read ends in one of four ways: no data, file not written, success, or failed read. The
// error report, the result dialog, the report jobs and the graph follow once the loop is through.
void CSettingsPage2::RunDownload(DownloadRoad& road) {
    const bool usb = road.IsUsb();
    MainViewServices* view = GetMainView();
    if (usb && (!view || view->LoggerListItemCount() == 0)) {
        messageBoxText(2216);
        return;
    }
    ReadOutputSettings();
    // Negative values count as not yet chosen. The user is offered the settings once; whatever is
    // still negative then becomes 0 and is stored, so the next download does not ask again.
    if (outputReport < 0 || outputPdf < 0) {
        if (messageBoxText(2703, MB_YESNO) == IDYES) OnDetailSettings();
        ReadOutputSettings();
        if (outputReport < 0 || outputPdf < 0 || outputCh1 < 0 || outputCh2 < 0) {
            for (int* v : {&outputReport, &outputPdf, &outputCh1, &outputCh2})
                if (*v < 0) *v = 0;
            ProfileReportOutput('w', outputReport, outputPdf, outputCh1, outputCh2, pdfTitle);
        }
    }
    if (dialog_ && !updateData(*dialog_, true)) return;
    if (rangeMode == 1 && (rangeN < 1 || rangeN > 2000)) {
        messageBoxText(2156);
        return;
    }
    ResetProgressTexts();
    int first = 0;
    const int selected = view ? view->SyncDeviceSelection(first, true) : 0;
    if (selected == 0) {
        messageBoxText(2180);
        return;
    }
    EnableControls(false);
    if (windows_) {
        windows_->SetProgressRange(page2::kLoggerProgress, 0, 1000);
        windows_->SetProgressPos(page2::kLoggerProgress, 0);
        windows_->SetProgressRange(page2::kOverallProgress, 0, selected);
        windows_->SetProgressPos(page2::kOverallProgress, 0);
    }
    std::vector<SavedFile> saved;
    std::vector<DownloadSuccess> successes;
    std::vector<uint32_t> failedSerials;
    std::vector<int> failedCodes;
    QStringList notes;
    bool allSucceeded = true;
    int done = 0;
    int lastResult = -100;

    size_t listSize;
    {
        std::lock_guard lock(DeviceListMutex());
        listSize = g_deviceList.size();
    }
    // The lock is released during each transfer, so the list may shrink meanwhile: the index is
    // checked again in each round, and entries beyond the size taken above are not visited.
    for (size_t i = 0; i < listSize; ++i) {
        int64_t t = Now();
        DeviceEntry e;
        {
            std::lock_guard lock(DeviceListMutex());
            if (i >= g_deviceList.size()) break;
            e = g_deviceList[i];
        }
        if (!e.selected) continue;
        QString path;
        if (!BuildDataFilePath(int(i), t, path)) {
            messageBoxText(2192);
            EnableControls(true);
            return;
        }
        ShowDeviceOnPage(e, path, done, selected);
        ++done;
        // Goes into ReadAndSave as the number of readings to fetch, -100 meaning all, and comes
        // back as the number read or a code below zero.
        int wanted = -100;
        if (rangeMode == 1 && e.interval > 0) {
            // At 600 seconds an hour has 3600 / 600 = 6 readings: 3 hours ask for 18, 2 days for
            // 144 * 2 = 288.
            wanted = rangeUnit == 0 ? (3600 / e.interval) * rangeN : (86400 / e.interval) * rangeN;
        } else if (rangeMode == 1) {
            wanted = 0;  // no interval to divide by: everything
        } else if (rangeMode == 2) {
            wanted = count;
        }
        // Held for one logger at a time and released right after ReadAndSave, so other users of
        // the lock can get in between loggers.
        if (usb && !AcquireCommLock(1000)) {
            ShowCommBusyMessage();
            EnableControls(true);
            return;
        }
        t = Now();
        const int status = ReadAndSave(road, int(i), wanted, t, path, saved);
        if (usb) ReleaseCommLock();
        // An empty logger is neither a success nor a failure; the Bluetooth road turns its result
        // 0 into this code as well.
        if (status == 0 && wanted == -21) {
            messageBox(LoadResString(2193).replace("%s", EntryName(e)), MB_OK, 2193);
        } else if (status == 0 && wanted >= 0 && saveResult != 0) {
            // Read, but its file could not be written: a failed logger.
            failedSerials.push_back(e.serial);
            failedCodes.push_back(saveResult);
            allSucceeded = false;
        } else if (status == 0 && wanted >= 0) {
            notes << loggerNotes;
            DownloadSuccess s;
            s.serial = e.serial;
            s.name = EntryName(e);
            s.ch1Limit = durations.limit[0];
            s.ch2Limit = durations.limit[1];
            s.ch1Sensor = durations.sensor[0];
            s.ch2Sensor = durations.sensor[1];
            s.ch1LimitOn = e.upperEnabled[0] || e.lowerEnabled[0];
            s.ch2LimitOn = e.upperEnabled[1] || e.lowerEnabled[1];
            s.ch1SensorOn = e.alarmSwitch[0] != 0;
            s.ch2SensorOn = e.alarmSwitch[1] != 0;
            successes.push_back(s);
        } else {
            failedSerials.push_back(e.serial);
            // status is non-zero when even the count could not be read, and wanted is then still
            // the request, so it is used only when status is 0.
            failedCodes.push_back(status != 0 ? status : wanted);
            allSucceeded = false;
        }
        if (windows_) windows_->StepProgress(page2::kOverallProgress);
        lastResult = wanted;
    }
    if (!allSucceeded) {
        if (IsCancelCode(lastResult)) messageBoxText(2192);
        else if (usb) ShowDeviceErrorReport(failedSerials, failedCodes);
        else ShowDeviceErrorReportBrief(failedSerials, failedCodes);
    }
    if (!successes.empty()) {
        CWarnResult result(successes, notes);
        host().runModal(result);
    }
    EnableControls(true);
    if (outputPdf != 0) {
        for (const auto& f : saved) {
            // One job per saved file; a job that cannot be written is reported and the rest still
            // run.
            auto job = WriteStartupJson(StartupJobFor(f.entry, f.path, f.startTime, f.entry.alarmSwitch[0] != 0,
                                                      f.entry.alarmSwitch[1] != 0, outputCh1, outputCh2, pdfTitle));
            if (!job) {
                messageBox(LoadResString(2057) + " : " + f.path, MB_OK | MB_ICONERROR, 2057);
                continue;
            }
            LaunchLadro(*job);
        }
    }
    if (execGraph != 0) {
        std::vector<GraphFileEntry> files;
        for (const auto& f : saved) files.push_back({f.path, f.count});
        OpenFilesInGraph(files);
    }
}

// Works in two modes: with a serial it asks the road for live counts during the transfer, with
// serial 0 it shows the final result.
void CSettingsPage2::ShowReadProgress(DownloadRoad& road, uint32_t serial, int expected, int result) {
    if (serial != 0) {
        // Converts received units to readings for the text: 5 of 20 with unit 16 put the bar at
        // 250 of 1000 and show 80 readings.
        const int unit = (IsNewerFamily(serial) || !road.IsUsb()) ? 256 : 16;
        uint16_t total = 0, received = 0;
        if (road.GetRcvStatus(serial, &total, &received) != 0 || total == 0) return;
        if (windows_) windows_->SetProgressPos(page2::kLoggerProgress, int(received) * 1000 / total);
        if (dialog_)
            dialog_->setText(page2::kReadCount,
                             TwoNumbers(2011, int(received) * unit, expected));
        return;
    }
    if (result < 1) return;
    if (windows_) windows_->SetProgressPos(page2::kLoggerProgress, 1000);
    if (dialog_)
        dialog_->setText(page2::kReadCount, TwoNumbers(2011, result, result > expected ? result : expected));
}

// Returns the status of the count query, or -100 for a bad index. Everything later is told through
// wanted, which becomes the transfer's result, and saveResult, which is non-zero when the file
// could not be written; a return of 0 alone does not mean a file exists.
int CSettingsPage2::ReadAndSave(DownloadRoad& road, int index, int& wanted, int64_t& startTime, const QString& path,
                                std::vector<SavedFile>& saved) {
    DeviceEntry e;
    {
        std::lock_guard lock(DeviceListMutex());
        if (index < 0 || size_t(index) >= g_deviceList.size()) return -100;
        e = g_deviceList[size_t(index)];
    }
    durations = {};
    saveResult = 0;
    loggerNotes.clear();
    uint16_t count2 = 0;
    const int status = road.GetRecNum(e.serial, &count2);
    if (status != 0) return status;
    // The count covers both channels together: 1000 stands for 500 readings in each.
    const int perChannel = count2 / 2;
    const bool newer = IsNewerFamily(e.serial) || !road.IsUsb();

    auto job = std::make_shared<DownloadJob>();
    job->index = index;
    job->serial = e.serial;
    job->omvik = newer;
    // Room for what the logger's memory can hold, not only for the count just
    // taken: a logger that records on, or counts short, sends more, and the
    // libraries never write more than that capacity.
    const size_t room = std::max<size_t>(size_t(perChannel), readingCapacity(e.serial)) + 2;
    job->ch1.assign(room, 0);
    job->ch2.assign(room, 0);
    // 0 asks for everything, also when more is wanted than the logger holds. The older family is
    // asked with four times the number: 18 readings go out as 72.
    if (wanted == -100 || wanted >= perChannel) job->requested = 0;
    else if (newer) job->requested = uint16_t(wanted);
    else job->requested = uint16_t(wanted * 4);

    // Cleared before the serial is set, since the serial is what lets OnCancelDownload act.
    cancelRequested_ = false;
    currentTransferSerial = e.serial;
    // The read starts now; the start time is taken just before it on both roads.
    startTime = Now();
    std::thread worker;
    {
        // Termination of the program cancels the transfer; its result then leaves no file.
        DownloadRoad* r = &road;
        const uint32_t serial = e.serial;
        qx::sync::ActiveOperation op([r, serial] { r->Cancel(serial); });
        // Taken before the worker starts, so the limit never counts less time
        // than the library's own time-out of the read.
        const int64_t t0 = qx::time::clock().steadyMillis();
        // The worker holds its own reference to the job, and its result is read only after the
        // join below.
        worker = std::thread([job, r] {
            job->result = r->ReadRecData(*job);
            job->done = true;
        });
        const int expected = job->requested != 0 ? wanted : perChannel;
        bool limitReached = false;
        for (;;) {
            // Up to 500 ms with the events flowing, ending early when the worker is done.
            const int64_t sliceStart = qx::time::clock().steadyMillis();
            while (!job->done && qx::time::clock().steadyMillis() - sliceStart < 500) WaitPumpingMessages(5);
            if (job->done) break;
            ShowReadProgress(road, e.serial, expected, 0);
            // A cancelled transfer ends with the library's cancel code: wait for it.
            if (cancelRequested_) break;
            if (qx::time::clock().steadyMillis() - t0 > int64_t(kWaitLimitSeconds) * 1000) {
                limitReached = true;
                break;
            }
        }
        // Cancel has to come before the join, which blocks until the read returns. The join cannot
        // be left out: a std::thread destroyed while still joinable ends the program.
        if (limitReached) road.Cancel(e.serial);
        worker.join();
        // A read that failed once the limit had passed (the library's own
        // time-out ends at the same moment) is the same logger out of time.
        if (!limitReached && !cancelRequested_ && job->result < 0 &&
            qx::time::clock().steadyMillis() - t0 > int64_t(kWaitLimitSeconds) * 1000)
            limitReached = true;
        currentTransferSerial = 0;
        if (limitReached) job->result = -100;  // reported as a logger that did not answer in time
    }
    const int result = job->result;
    wanted = result;
    ShowReadProgress(road, 0, result > 0 ? result : perChannel, result);
    // With nothing read, status is still 0; the caller tells the cases apart by wanted.
    if (result <= 0) return status;

    const int n = result;
    const uint8_t* hdr = newer ? job->header128.data() : job->header64.data();
    // Low byte first: 0x58 and 0x02 give 88 + 512 = 600 seconds. The value comes from the
    // recording's own header, not from the device list.
    const int interval = int(hdr[0] | (hdr[1] << 8));
    durations = ComputeAlarmDurations(e, job->ch1.data(), job->ch2.data(), n, interval);

    SaveResult r;
    if (newer) r = SaveHvzFileOmvikFamily(path, job->header128.data(), e, n, job->ch1.data(), job->ch2.data(), startTime);
    else
        r = SaveHvzFileSorelFamily(path, job->header64.data(), e, n, job->ch1.data(), job->ch2.data(), startTime,
                                   std::atoi(downloadTermHour.toLatin1().constData()));
    if (r.lastReading) lastReadingTime = *r.lastReading;

    if (r.result != 0) {
        // Nothing else of this logger is written: a summary or a report job
        // without its recorded-data file would stand for data that is not there.
        saveResult = r.result;
        const QString why =
            !r.cause.isEmpty() ? r.cause : LoadResString(r.result == -100 ? kTextNoNewestTime : kTextNotWritten);
        messageBox(LoadResString(kTextSaveFailed) + QStringLiteral("\n\n") +
                       FormatText(LoadResString(kTextSaveFailure), path, why, r.result),
                   MB_OK | MB_ICONERROR, kTextSaveFailed);
        messageBoxText(kTextNoFileMade, MB_ICONERROR);
        return status;
    }
    // Only files listed here reach the PDF and graph steps of RunDownload.
    saved.push_back({path, n, startTime, e});

    if (outputReport == 1 && (outputCh1 == 1 || outputCh2 == 1)) {
        if (interval <= 0) {
            // The days of a summary are counted in readings per interval.
            loggerNotes << FormatText(LoadResString(kTextCsvNoInterval), EntryName(e));
        } else if (r.lastReading) {
            QxFlTime time;
            bool dst = false;
            time.FromSystemTimeZone(startTime, &dst);
            csvDaylightBias = dst ? time.dstBias : 0;
            CsvInput in;
            in.entry = e;
            in.count = n;
            in.startTime = startTime;
            in.lastReading = *r.lastReading;
            in.interval = interval;
            // samples and channel must change together, since BuildCsvText picks conversion,
            // limits and unit by channel.
            for (int ch = 0; ch < 2; ++ch) {
                if ((ch == 0 ? outputCh1 : outputCh2) != 1) continue;
                in.samples = ch == 0 ? job->ch1.data() : job->ch2.data();
                in.channel = ch;
                QString why;
                // A CSV that fails becomes a note in the result dialog; the logger still counts as
                // a success and the other channel is still tried.
                if (!BuildCsvReport(in, path, &why))
                    loggerNotes << FormatText(LoadResString(kTextCsvFailed), EntryName(e), CsvFilePath(path, ch + 1), why);
            }
        }
    }
    return status;
}

}  // namespace sorel::recording
