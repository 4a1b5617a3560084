#pragma once
// What the main view's procedure (view_logic.h) needs of its surroundings: its
// own windows (the logger list, the property list, the main menu, the poll
// timer), the settings window beside it, and the USB library's reads of one
// logger. The Qt view implements the first, the settings window the second;
// tests replace all three with doubles.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QObject;
class SettingsWindow;
struct DeviceEntry;

// Where the logger list sends the end and the moves of a drag besides the
// list itself (the settings window's download page); null for nowhere.
void SetLoggerListDropTarget(QObject* target);
QObject* LoggerListDropTarget();

// The view's controls, as the procedure sees them. Items and rows by index.
class ViewWindows {
public:
    virtual ~ViewWindows() = default;

    // --- the logger list (control 1000) ---
    virtual int ListCount() const = 0;
    virtual void ListClear() = 0;
    // Appends an item with the image of that index (state image 1).
    virtual void ListAppend(const QString& text, int image) = 0;
    virtual bool ListIsSelected(int item) const = 0;
    // Adds the item to the selection; false when there is no such item.
    virtual bool ListSelect(int item) = 0;
    virtual void ListFocus(int item) = 0;
    // 0 icon view, 1 list view, 2 small icons, 3 report view.
    virtual void ListSetStyle(int style) = 0;
    // The item under a point of the list's client area; -1 none.
    virtual int ListHitTest(QPoint clientPoint) const = 0;
    // The item's whole rectangle and its icon's, in list client coordinates.
    virtual QRect ListItemRect(int item) const = 0;
    virtual QRect ListIconRect(int item) const = 0;
    virtual QRect ListClientRect() const = 0;
    virtual void ListSetColumn(const QString& title, int width) = 0;
    virtual void ListClearSelection() = 0;

    // --- the property list (control 1066) ---
    virtual int PropCount() const = 0;
    virtual void PropClear() = 0;
    virtual void PropSetColumns(const QString& title0, int width0, const QString& title1, int width1) = 0;
    virtual QString PropLabel(int row) const = 0;
    virtual QString PropValue(int row) const = 0;
    // Inserts a row with that label (state image 1) before row `row`.
    virtual void PropInsert(int row, const QString& label) = 0;
    virtual void PropDelete(int row) = 0;
    virtual void PropSetValue(int row, const QString& value) = 0;

    // --- the main window and its menu ---
    virtual bool HasMainWindow() const = 0;
    // Items of the Settings popup (position 3 of the main menu); -1 without it.
    virtual int SettingsMenuCount() const = 0;
    virtual bool SettingsMenuHas(int command) const = 0;
    virtual bool SettingsMenuInsertBefore(int beforeCommand, int command, const QString& text) = 0;
    virtual bool SettingsMenuRemove(int command) = 0;
    // Shows popup 0 of a resource menu at a screen point, owned by the frame.
    virtual void TrackContextMenu(int menuId, QPoint screenPoint) = 0;
    // Runs a command as if it was chosen from a menu.
    virtual void RunCommand(int command) = 0;
    // The active window is Sorel's frame (the foreground title test).
    virtual bool FrameIsActiveWindow() const = 0;
    virtual void SetStatusText(const QString& text) = 0;
    virtual void SetStatusFlag(bool on) = 0;

    // --- geometry (view client coordinates) ---
    virtual QRect ViewClientRect() const = 0;
    virtual void MoveLoggerList(const QRect& r) = 0;
    virtual void MovePropertyList(const QRect& r) = 0;
    virtual void MoveSettingsWindow(const QRect& r) = 0;
    // The line of a splitter drag at y (shown when `on`), across [left, right].
    virtual void ShowDragLine(bool on, int y, int left, int right) = 0;
    virtual void SetSplitterCursor(bool on) = 0;
    virtual void CaptureMouse(bool on) = 0;

    // --- steps of the first update that only the windows know ---
    // The frame takes the form's size (not only shrinks to it).
    virtual void FitFrameToForm() = 0;
    virtual void CreateImageLists() = 0;
    // The frame ends 6 pixels (and the status bar) below the property list.
    virtual void FitFrameHeightToPropertyList() = 0;
    // The logger list becomes the process-wide one, owned by the view, with
    // the settings window's download page as its drop target (when it exists).
    virtual void PublishLoggerList(SettingsWindow* settings) = 0;
    // Both lists white behind black text.
    virtual void SetListColours() = 0;
    virtual void SetListExtendedStyles() = 0;
    virtual void CheckUsbRadio() = 0;

    // --- the poll timer (id 1) ---
    virtual void SetPollTimer(bool running) = 0;

    // --- messages ---
    // Posts QxRecSorel_RedrawZelProperty (text 2636) with the index to the view.
    virtual void PostRedrawZelProperty(int index) = 0;
    virtual void MessageBox(int textId, unsigned flags) = 0;
    // Runs fn on the user-interface thread from any thread, after the events
    // queued before it; dropped when the view is gone.
    virtual void PostToUi(std::function<void()> fn) = 0;

    // --- the view's own controls by number, and the cursor, for the device
    // commands that block them while they run ---
    virtual bool IsControlEnabled(int /*id*/) const { return true; }
    virtual void EnableControl(int /*id*/, bool /*on*/) {}
    virtual void SetWaitCursor(bool /*wait*/) {}
};

// The settings window (the mini frame with the property sheet and its pages),
// as the view reaches it. Until the settings window exists, the view runs
// without one (it gets no object).
class SettingsWindow {
public:
    virtual ~SettingsWindow() = default;
    static constexpr int kPageDownload = 0;
    static constexpr int kPageRecordStart = 1;
    static constexpr int kPageWarning = 2;
    static constexpr int kPageNetwork = 3;
    static constexpr int kPageUpload = 4;
    // Record-start page controls the view shows and hides.
    static constexpr int kVfcModeCheck = 1445;
    static constexpr int kVfcIntervalCombo = 1058;
    static constexpr int kIntervalCombo = 1008;

    virtual bool IsVisible() const = 0;
    virtual void Show() = 0;
    virtual QSize ClientSize() const = 0;
    virtual int GetActiveIndex() const = 0;
    virtual void SetActivePage(int index) = 0;
    virtual void Enable(bool on) = 0;
    virtual void SetDevice(uint32_t serial) = 0;
    // The window itself, which the view takes as its child; null when it has none.
    virtual QObject* WindowObject() { return nullptr; }

    // The record-start page.
    virtual bool RecordStartPageExists() const = 0;
    virtual void ShowSensorTypeGroup(bool show) = 0;
    virtual void ShowRecordStartControl(int control, bool show) = 0;
    virtual bool RecordStartVfcFlag() const = 0;
    virtual void UpdateIntervalCombo() = 0;
    // A logger's record was rewritten by a command of the view (names,
    // factory restore): the record-start page shows it when it shows that logger.
    virtual void ShowChangedRecord(const DeviceEntry& /*e*/) {}

    // The warning page.
    virtual bool WarningPageExists() const = 0;
    virtual void SetWarnDeviceIndex(int index) = 0;
    virtual void ResetLimitFields(bool disableEdits) = 0;
    virtual void SetChannelUnits(int unit, int kind, bool pageExists, int flags) = 0;
    virtual void SetBatteryAlarmSupported(bool supported) = 0;
    virtual void ShowBatteryAlarm(bool supported) = 0;
    virtual void UpdateJudgementTimeControls(int index) = 0;

    // The controls of page `index` (0-2 their EnableControls, 3-4 the busy
    // state of the network pages), off while a device command runs.
    virtual void EnablePageControls(int /*index*/, bool /*on*/) {}

    // --- what the view's commands ask of the sheet and its pages ---
    virtual int PageCount() const { return 0; }
    // The download page's download on the road of the connection mode.
    virtual void RunDownloadPage(bool /*usb*/) {}
    // The record-start page's start (32798), stop (32799) or receive (32800).
    virtual void RunRecordStartCommand(int /*command*/) {}
    // The text of a control of the download page (1138 the file last written,
    // 1172 the read count).
    virtual QString DownloadPageText(int /*control*/) const { return {}; }
    // Page `index` locked for a USB search and unlocked after it: the download,
    // record-start and warning pages through their own control switch (the
    // download page's also holds the download flag meanwhile), the network
    // and upload pages through their busy state.
    virtual void LockPage(int /*index*/, bool /*lock*/) {}
};

// Creates the settings window as a child of the view; null when it cannot be
// made. Installed by whoever provides the settings window.
using SettingsWindowFactory = std::function<std::unique_ptr<SettingsWindow>(const QString& caption)>;

// The USB library's calls of one poll, as the enumeration makes them (all with
// the time-out 2 s; the retry wrappers where the read table names them).
// Called on the poll worker thread. Name buffers are at least 27 bytes.
class UsbLoggerLibrary {
public:
    virtual ~UsbLoggerLibrary() = default;
    virtual int IsConnect() = 0;
    virtual int GetConctMachInfo(int index, uint32_t* serial, uint16_t* deviceCode, char* devName,
                                 char* groupName) = 0;
    virtual int GetName(uint32_t serial, char* devName, char* groupName, char* ch1Name, char* ch2Name) = 0;
    virtual int GetRecTbl_Omvik(uint32_t serial, uint16_t* interval, int64_t* startTime, uint8_t* ch1Type,
                                uint8_t* ch2Type, uint8_t* recordMode, uint8_t* startMode, uint32_t* tableValue,
                                uint8_t* display, uint8_t* ch1Sensor, uint8_t* ch2Sensor, uint16_t* readingCount,
                                uint8_t* recordingState) = 0;
    virtual int GetCalibration(uint32_t serial, uint16_t* cal1, uint16_t* cal2, uint16_t* cal3, uint16_t* cal4) = 0;
    // `velkor` selects the table of the two-channel external-sensor models.
    virtual int GetRecTbl(uint32_t serial, bool velkor, uint16_t* interval, uint8_t* startTime8, uint8_t* ch1Type,
                          uint8_t* ch2Type, uint8_t* recordMode, uint8_t* startMode, uint32_t* tableValue,
                          uint8_t* display, uint16_t cal[4], uint8_t* ch1Sensor, uint8_t* ch2Sensor,
                          uint16_t* wordA, uint16_t* wordB, uint16_t* wordC) = 0;
    virtual int GetLimit_Omvik(uint32_t serial, uint16_t values[6], uint8_t flags[6]) = 0;
    virtual int GetLimit(uint32_t serial, uint16_t values[6], uint8_t* flags) = 0;
    virtual int GetBatteryAlarm(uint32_t serial, int* on) = 0;
    virtual int GetBattery(uint32_t serial, uint16_t* value, uint16_t* level) = 0;
    virtual int GetRegiCode(uint32_t serial, uint32_t* code) = 0;
    virtual int GetWirelessLan(uint32_t serial, int slot, int* enabled) = 0;
    virtual int GetAutoTransmitTime(uint32_t serial, int* enabled, int* interval) = 0;
    virtual int GetAutoTransmitTime_Liskar(uint32_t serial, int* enabled, int* interval, uint16_t pause[4]) = 0;
    virtual int GetMacAddr(uint32_t serial, uint8_t mac[6]) = 0;
    virtual int GetRomRevision(uint32_t serial, bool newer, uint16_t* revision) = 0;
    // address: at least 129 bytes.
    virtual int GetAutoSendAddress(uint32_t serial, bool newer, char* address, uint16_t* port) = 0;
    virtual int GetMaxMinClearTimer(uint32_t serial, int kind, int* enabled, int* hour, int* minute) = 0;
};

// The library itself: QxSorelCom_IsConnect and QxSorelCom_GetWirelessLan
// directly, everything else through the retry wrappers.
std::shared_ptr<UsbLoggerLibrary> MakeUsbLoggerLibrary();
