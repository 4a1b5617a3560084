#pragma once
// The download page of the settings window: its procedure over the page's
// controls, the download of the selected loggers one after another (each read
// on a worker thread while this thread keeps its events flowing), the
// recorded-data file, the CSV summaries, the alarm summary, the report jobs
// and the graph.
#include <QPoint>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/dialog.h"
#include "sorel/core/device_entry.h"

namespace sorel::recording {

// Control numbers of dialog 94.
namespace page2 {
inline constexpr int kDialog = 94;
inline constexpr int kDeviceName = 1003;
inline constexpr int kModel = 1007;
inline constexpr int kDownload = 1044;
inline constexpr int kDetail = 1048;
inline constexpr int kHelp = 1054;
inline constexpr int kLoggerProgress = 1064;
inline constexpr int kOverallProgress = 1072;
inline constexpr int kFileName = 1138;
inline constexpr int kDropTarget = 1154;
inline constexpr int kReadCount = 1172;
inline constexpr int kLoggerCount = 1174;
inline constexpr int kCancel = 1283;
inline constexpr int kRangeAll = 1415;
inline constexpr int kRangeTime = 1417;
inline constexpr int kUnitDays = 1421;
inline constexpr int kCountRadio = 1425;
inline constexpr int kRangeN = 1433;
inline constexpr int kCount = 1437;
inline constexpr int kRangeSpin = 1502;
inline constexpr int kCountSpin = 1503;
inline constexpr int kUnitHours = 1505;
inline constexpr int kCountLabel = 1506;
inline constexpr int kFromLabel = 1507;
inline constexpr int kTest = 32802;
inline constexpr int kHelpTopic = 6574100;
}  // namespace page2

// The record shared between the page and one worker thread. Shared ownership:
// a worker that outlives the page's wait still writes into live buffers.
struct DownloadJob {
    std::atomic<int> result{-100};
    std::atomic<bool> done{false};
    int index = 0;
    uint32_t serial = 0;
    bool omvik = false;
    std::vector<uint16_t> ch1, ch2;
    std::array<uint8_t, 64> header64{};
    std::array<uint8_t, 128> header128{};
    uint16_t requested = 0;
};

// One transport's calls of a download. The read runs on the worker thread,
// the rest on the user-interface thread; Cancel on any thread.
class DownloadRoad {
public:
    virtual ~DownloadRoad() = default;
    virtual bool IsUsb() const = 0;
    virtual int GetRecNum(uint32_t serial, uint16_t* count) = 0;
    // Fills the job's buffers and header; the number of readings read or a
    // negative code.
    virtual int ReadRecData(DownloadJob& job) = 0;
    virtual int GetRcvStatus(uint32_t serial, uint16_t* total, uint16_t* received) = 0;
    virtual void Cancel(uint32_t serial) = 0;
};

// The USB road: the retry wrappers of the USB library.
std::shared_ptr<DownloadRoad> MakeUsbDownloadRoad();
// The Bluetooth road is installed by the Bluetooth part of the program; until
// then the page has none and a Bluetooth download does nothing.
void SetBleDownloadRoad(std::shared_ptr<DownloadRoad> road);
std::shared_ptr<DownloadRoad> BleDownloadRoad();

// What the page's window gives the procedure beyond its dialog controls.
class DownloadPageWindows {
public:
    virtual ~DownloadPageWindows() = default;
    virtual void SetProgressRange(int id, int low, int high) = 0;
    virtual void SetProgressPos(int id, int pos) = 0;
    virtual void StepProgress(int id) = 0;
    virtual void SetWaitCursor(bool wait) = 0;
    // The whole settings window (through the main view).
    virtual void EnableSettingsFrame(bool on) = 0;
    // The main view's USB radio 1696, Bluetooth radio 1698 and logger-select
    // button 1515: disables them, and on true puts back the states they had.
    virtual void GuardMainViewControls(bool disable) = 0;
    // The drop target's window rectangle holds the cursor (global position).
    virtual bool CursorOverDropTarget() const = 0;
    virtual void ShowDropCursor() = 0;
    virtual void ShowFileNameContextMenu(QPoint globalPos) = 0;
    virtual bool PointInDropTarget(QPoint globalPos) const = 0;
};

// One logger the download read successfully.
struct DownloadSuccess {
    uint32_t serial = 0;
    QString name;
    int ch1Limit = 0, ch2Limit = 0, ch1Sensor = 0, ch2Sensor = 0;
    bool ch1LimitOn = false, ch2LimitOn = false, ch1SensorOn = false, ch2SensorOn = false;
};

// One written recorded-data file and what its report job needs.
struct SavedFile {
    QString path;
    int count = 0;
    int64_t startTime = 0;
    DeviceEntry entry;
};

// Alarm durations of one channel (seconds over the limits, of sensor error).
struct AlarmDurations {
    int limit[2] = {0, 0};
    int sensor[2] = {0, 0};
};
AlarmDurations ComputeAlarmDurations(const DeviceEntry& e, const uint16_t* ch1, const uint16_t* ch2, int n,
                                     int interval);

// True for the codes that mean the user or the program cancelled the read.
bool IsCancelCode(int code);

class CSettingsPage2 : public qx::ui::DialogProcedure {
public:
    CSettingsPage2();
    ~CSettingsPage2() override;

    // The page's window; null while it has none.
    void Attach(qx::ui::DialogContext* dialog, DownloadPageWindows* windows);
    void SetUsbRoad(std::shared_ptr<DownloadRoad> road) { usbRoad_ = std::move(road); }

    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    void OnSetActive() { pageActive_ = true; }
    void OnKillActive() { pageActive_ = false; }
    void OnDownload();
    void OnDetailSettings();
    void OnRangeAll();
    void OnRangeTime();
    void OnCancelDownload();
    void OnMoveDrag();
    void OnEndOfDrag();
    void OnContextMenu(QPoint globalPos);

    void DownloadUsb();
    void DownloadBle();
    void EnableControls(bool enable);
    bool BuildDataFilePath(int index, int64_t time, QString& path);
    void ShowDeviceOnPage(const DeviceEntry& e, const QString& path, int done, int selected);
    void ResetProgressTexts();
    // The logger's read and save; returns the count query's status.
    int ReadAndSave(DownloadRoad& road, int index, int& wanted, int64_t& startTime, const QString& path,
                    std::vector<SavedFile>& saved);

    // Settings (profile values) and state, public for the page's view and tests.
    int execGraph = 1, downloadNameWay = 1, outputReport = -1, outputPdf = -1, outputCh1 = 1, outputCh2 = 1;
    QString pdfTitle;
    QString downloadTermHour = QStringLiteral("1");
    int rangeMode = 0, rangeUnit = 0, rangeN = 1, count = 1000;
    std::atomic<uint32_t> currentTransferSerial{0};
    AlarmDurations durations;
    // The last logger's save: 0 when its file was written (or nothing was
    // read), else the file library's code; and what the download's result
    // says of it (CSV summaries that were asked for and not written).
    int saveResult = 0;
    QStringList loggerNotes;
    uint64_t lastReadingTime = 0;
    int csvDaylightBias = 0;
    bool pageActive() const { return pageActive_; }
    // The limit of one logger's read, in seconds.
    static constexpr int kWaitLimitSeconds = 60;

private:
    void RunDownload(DownloadRoad& road);
    void ShowReadProgress(DownloadRoad& road, uint32_t serial, int expected, int result);
    void ReadOutputSettings();
    void SetRangeControls(bool on);

    qx::ui::DialogContext* dialog_ = nullptr;
    DownloadPageWindows* windows_ = nullptr;
    std::shared_ptr<DownloadRoad> usbRoad_;
    std::shared_ptr<DownloadRoad> activeRoad_;
    bool pageActive_ = false;
    bool cancelRequested_ = false;
};

}  // namespace sorel::recording
