#pragma once
// The record-start page of the settings window: how and when recording
// starts, the interval, one-time or endless, sensor types and names; record
// start and stop on the selected loggers and the receive of one logger's
// recording settings, over USB or Bluetooth LE.
#include <QDate>
#include <QPoint>
#include <QString>
#include <QTime>

#include <cstdint>
#include <vector>

#include "platform/ui/dialog.h"
#include "sorel/core/device_entry.h"

namespace sorel::recording {

// Control numbers of dialog 93.
namespace page1 {
inline constexpr int kDialog = 93;
inline constexpr int kIcon = 167;
inline constexpr int kScheduled = 1039;  // radio group 1039 / 1043
inline constexpr int kImmediate = 1043;
inline constexpr int kDatePicker = 1095;
inline constexpr int kTimePicker = 1098;
inline constexpr int kCurrentDate = 1142;
inline constexpr int kCurrentTime = 1144;
inline constexpr int kEndDate = 1146;
inline constexpr int kEndTime = 1148;
inline constexpr int kInterval = 1008;
inline constexpr int kVfcInterval = 1058;
inline constexpr int kOneTime = 1015;  // radio group 1015 / 1022
inline constexpr int kEndless = 1022;
inline constexpr int kSensorGroup = 1413;
inline constexpr int kSensorLabel1 = 1192;
inline constexpr int kSensorLabel2 = 1195;
inline constexpr int kSensor1 = 1032;
inline constexpr int kSensor2 = 1038;
inline constexpr int kVfcMode = 1445;
inline constexpr int kNamesGroup = 1184;
inline constexpr int kSetNames = 1102;
inline constexpr int kGroupName = 1112;
inline constexpr int kDeviceName = 1106;
inline constexpr int kCh1Name = 1109;
inline constexpr int kCh2Name = 1110;
inline constexpr int kStart = 1046;
inline constexpr int kStop = 1052;
inline constexpr int kReceive = 1050;
inline constexpr int kWarnSettings = 1068;
inline constexpr int kHelp = 1054;
inline constexpr int kPresetGroup = 1447;
inline constexpr int kPreset1 = 1449;
inline constexpr int kPreset2 = 1450;
inline constexpr int kPresetUpper = 1434;
inline constexpr int kPresetLower = 1438;
inline constexpr int kPresetSave = 1075;
inline constexpr int kPageArea = 1250;
inline constexpr int kContextMenu = 207;
inline constexpr int kClockTimer = 1;
inline constexpr int kRepaintTimer = 1234;
inline constexpr int kHelpTopic = 2641940;
inline constexpr const char* kPresetFileName = "_settings_preset";
}  // namespace page1

// Sensor-type combo index <-> code; the older column for models 13, 14, 28,
// the newer for 31 and 87. A code not listed is K (index 0).
int SensorCodeOfIndex(int index, bool newer);
int SensorIndexOfCode(int code, bool newer);

// The next whole ten minutes at least 60 s after now (local time).
int64_t DefaultScheduledStart(int64_t now);

// Reads a Bluetooth logger's recording settings into the record's interval,
// start, channel types, record mode, start method, table value, display,
// sensor types (external-sensor models), reading count and recording state.
// Both reads run through the operation runner; 0 or the library's result.
int BleGetRecTbl_Omvik(uint32_t serial, DeviceEntry& out);

// What the page's window gives the procedure beyond its dialog controls.
class RecordStartWindows {
public:
    virtual ~RecordStartWindows() = default;
    virtual QDate PickerDate() const = 0;  // 1095
    virtual QTime PickerTime() const = 0;  // 1098
    // Both pickers, or the time picker alone, to a local time.
    virtual void SetPickers(int64_t time, bool timeOnly) = 0;
    virtual void SetDateRange(int64_t from, int64_t to) = 0;
    virtual void SetWaitCursor(bool wait) = 0;
    // The main view with the settings window in it.
    virtual void EnableMainView(bool on) = 0;
    // The main view's USB radio 1696, Bluetooth radio 1698 and logger-select
    // button 1515: disables them, and on false puts back the states they had.
    virtual void GuardMainViewControls(bool disable) = 0;
    virtual void StartTimer(int id, int ms) = 0;
    virtual void KillTimer(int id) = 0;
    virtual void Invalidate() = 0;
    // The screen point lies in group 1250 or group 1184.
    virtual bool PointInMenuArea(QPoint global) const = 0;
    // The page's client top-left corner on the screen.
    virtual QPoint ClientOrigin() const = 0;
    // Popup 0 of the menu, its commands going to the main view.
    virtual void TrackContextMenu(int menuId, QPoint global) = 0;
};

class CSettingsPage1 : public qx::ui::DialogProcedure {
public:
    CSettingsPage1();
    ~CSettingsPage1() override;

    void Attach(qx::ui::DialogContext* dialog, RecordStartWindows* windows);
    qx::ui::DialogContext* dialog() const { return dialog_; }

    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    void OnTimer(int id);
    // keyboard: the menu key (the point is then the page's corner + 5, 5).
    void OnContextMenu(QPoint global, bool keyboard);
    void OnRButtonDown(bool shift);
    void DestroyWindow();

    // Operations other windows call.
    void EnableControls(bool enable);
    void ShowSensorTypeGroup(bool show);
    void UpdateIntervalCombo();
    void OnReceiveSettings();
    void OnRecordStart();
    void OnRecordStop();
    void OnRecordStartButton();
    void OnRecordStopButton();
    void OnReceiveButton();
    static void PostRedrawDevice(int index);
    void ApplyEntryToPage(const DeviceEntry& e);
    // A logger's record changed outside the page (its names dialog, a factory
    // restore): when the page shows that logger's settings (from its last
    // receive), it shows the record as it now is, so that a start does not
    // put the old names, interval and mode back.
    void ShowChangedRecord(const DeviceEntry& e);
    // The logger whose settings the page shows; 0 before any receive.
    uint32_t ShownSerial() const { return shownSerial_; }

    // The procedures behind them.
    void ReceiveSettingsUsb();
    void ReceiveSettingsBle();
    void RecordStartUsb();
    void RecordStartBle();
    void RecordStopUsb();
    void RecordStopBle();
    bool ValidateStartInputs();
    bool BuildRecordSettings(DeviceEntry& w, int64_t now);
    bool StartOneLoggerUsb(DeviceEntry& w, std::vector<uint32_t>& failed, std::vector<int>& results);
    bool StartOneLoggerBle(DeviceEntry& w, std::vector<uint32_t>& failed, std::vector<int>& results);
    int RereadRecTableUsb(DeviceEntry& record);
    int RereadRecTableBle(DeviceEntry& record);

    void UpdateCurrentTime();
    void UpdateExpectedEnd();
    void SetDefaultStartTime();
    void EnableStartPickers(int mode);
    void LoadPresets();
    void SavePresets();
    static QString PresetFilePath();

    // Members of the page, exchanged with its controls.
    int startMode = 0;   // 0 scheduled, 1 immediate, other: neither radio
    int recordMode = 1;  // 0 one-time, 1 endless
    int setNames = 0;
    QString deviceName, ch1Name, ch2Name, groupName;
    int vfcMode = 0;
    int presetSelection = 1;
    QString presetUpperText, presetLowerText;
    double preset1Upper = 50.0, preset1Lower = 0.0, preset2Upper = 10.0, preset2Lower = -10.0;
    int clockTimerId = 0;

private:
    bool NameRulesOk(uint32_t serial, bool newerRules, bool galvo);
    bool InAlarmBeforeStart(uint32_t serial, bool ble, bool& ok);
    bool CheckScheduleStillAhead(const DeviceEntry& w, std::vector<uint32_t>& failed, std::vector<int>& results);
    // Both roads' start of one logger: now for a manual start, else the delay
    // until the scheduled start (false, the logger counted failed, when that
    // has passed meanwhile); afterwards the name and start results counted.
    bool StartTimeAndDelay(DeviceEntry& w, uint32_t& delay, std::vector<uint32_t>& failed, std::vector<int>& results);
    static bool CountStartResult(uint32_t serial, int nameResult, int startResult, std::vector<uint32_t>& failed,
                                 std::vector<int>& results);
    void RunRecordStart(bool ble);
    void RunRecordStop(bool ble);
    void FinishReceive(const DeviceEntry& w, int index);
    // The record's settings into the page: values, pickers, VFC rule (by the
    // record's warning flags), controls.
    void ShowRecord(const DeviceEntry& w, bool vfc);
    int VisibleIntervalIndex() const;

    qx::ui::DialogContext* dialog_ = nullptr;
    RecordStartWindows* windows_ = nullptr;
    uint32_t shownSerial_ = 0;
};

// Copies a page text into a record's name field in the ANSI code page: at
// most maxBytes bytes, cut before a character that would not fit whole.
void CopyNameField(char* field, size_t fieldSize, const QString& text, size_t maxBytes);
QString NameFieldText(const char* field, size_t fieldSize);

}  // namespace sorel::recording
