#pragma once
// The main view's procedure: the logger list and its 2-second USB poll, the
// details panel, the selection and how it reaches the settings window, the
// layout, the splitter, the drag reorder, the context menus, the keys and the
// first update. It works on the view's windows through ViewWindows and on the
// settings window through SettingsWindow (absent until one is installed), so
// it runs headless in tests; CSorelView is its Qt face.
//
// The poll's device work runs on a worker thread; everything else here runs on
// the user-interface thread.
#include <QPoint>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sync/sync.h"
#include "sorel/core/device_entry.h"
#include "sorel/shell/logger_poll.h"
#include "sorel/shell/view_host.h"

// The connected count of the last successful poll.
extern int g_lastUsbCount;
// Polls since the view was made.
extern int g_pollCount;

namespace sorel::view {

inline constexpr int kPollTimerId = 1;
inline constexpr int kPollPeriodMs = 2000;

// Commands.
inline constexpr int kCmdLargeIcons = 32786;
inline constexpr int kCmdSmallIcons = 32787;
inline constexpr int kCmdToggleListStyle = 32790;
inline constexpr int kCmdTemperatureUnit = 32793;
inline constexpr int kCmdTimeSettings = 32848;
inline constexpr int kCmdAdjustment = 32779;
inline constexpr int kCmdDebugLog = 32866;          // Debug menu: the decoding tables
inline constexpr int kCmdDebugPowerSaving = 32869;  // Debug menu: the pause-time dialog
inline constexpr int kCmdTestSetBusy = 32794;       // test menu: take the communication lock
inline constexpr int kCmdTestClearBusy = 32795;     // test menu: release it

// Context menus of the logger list.
inline constexpr int kMenuUnit = 133;         // older families with the unit item
inline constexpr int kMenuNewerUnit = 323;    // newer families with the unit item
inline constexpr int kMenuPlain = 324;        // several loggers, or older without unit
inline constexpr int kMenuNewerPlain = 325;   // newer families without unit

// Texts.
inline constexpr int kTextUnitItem = 225;
inline constexpr int kTextSettingsCaption = 102;
inline constexpr int kTextCommFailed = 2060;
inline constexpr int kTextNotConnected = 2137;
inline constexpr int kTextDomesticCloud = 32827;
inline constexpr int kTextOverseasCloud = 32828;
// The edition's cloud hosts (settings of the edition, not of the logger).
inline constexpr int kTextDomesticHost = 2696;
inline constexpr int kTextOverseasHost = 2697;

// Image of the logger list by model code.
int ImageOfModel(int modelCode);
// The context menu for a right-click on the logger list: by the
// number selected and the first selected serial (0 when none).
int ContextMenuFor(int selectedCount, uint32_t firstSerial);
// Loggers whose serial's top hexadecimal digit is 3, 4 or 6 can change unit.
bool OffersUnitChange(uint32_t serial);
// The row a navigation key leads to from row c of n; nullopt for other keys.
std::optional<int> KeyTarget(int key, int current, int count);
// The list height a splitter release at y gives: nullopt when dropped.
std::optional<int> SplitterHeight(int y, int clientTop, int clientBottom, std::optional<int> settingsHeight);

// A rectangle as left, top, right, bottom (right and bottom outside).
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool contains(QPoint p) const { return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom; }
    bool operator==(const Box&) const = default;
};
struct Layout {
    Box settings, loggerList, propertyList, splitter;
};
// The layout of a client area of that size beside a settings window of that
// client size, with the saved list height.
Layout ComputeLayout(QSize client, QSize settings, int listHeight);

// The texts of the details panel (exposed for the tests of their formats).
QString IntervalText(int seconds);
QString FirmwareText(uint16_t revision);
QString SensorTypeText(const DeviceEntry& e);
QString UploadDestinationText(const DeviceEntry& e);

class SorelViewLogic {
public:
    SorelViewLogic(ViewWindows& windows, std::shared_ptr<UsbLoggerLibrary> library,
                   SettingsWindowFactory settingsFactory = {});
    ~SorelViewLogic();
    SorelViewLogic(const SorelViewLogic&) = delete;
    SorelViewLogic& operator=(const SorelViewLogic&) = delete;

    qx::sync::NamedEvent& enumerationEvent() { return *enumeration_; }
    qx::sync::NamedEvent& startupEvent() { return *startup_; }
    SettingsWindow* settingsWindow() const { return settings_.get(); }
    int listStyle() const { return listStyle_; }
    int currentRow() const { return currentRow_; }
    bool pollTimerRunning() const { return timerRunning_; }
    // True while a poll's device work is under way.
    bool pollInFlight() const;

    // --- first update and set-up ---
    void OnInitialUpdate();
    void ShowSettingsWindow();
    void InitPropertyList();
    void InitDeviceList();
    void SetDeviceListStyle(int style);
    void LayoutChildren();

    // --- poll ---
    void StartPollTimer();
    void StopPollTimer();
    void OnTimer(int id);
    // Hands the worker one poll; the rest runs when its answer arrives.
    void PollLoggers();
    bool SearchUsbLoggersNow(uint16_t report);
    void RefillDeviceList();
    void ClearDeviceList();
    void WriteConnectedCount(int count);

    // --- selection and settings window ---
    uint16_t SyncDeviceSelection(int& first, bool selectOnly);
    void OnSelectionChanged();
    void ApplyLoggerToSettings();
    void UpdateTemperatureUnitMenu(uint32_t serial);
    void EnableSettingsFrame(bool on);
    int GetActiveSettingsPageIndex() const;
    void UpdateRecordStartPage();

    // --- details ---
    void ShowLoggerDetails(DeviceEntry entry);

    // --- list interaction ---
    void OnListNotify();
    void OnListKeyDown(int key);
    // A context-menu request at a screen point; clientPoint in the logger list's
    // client coordinates, onLoggerList false for any other window.
    void OnContextMenu(bool onLoggerList, QPoint clientPoint, QPoint screenPoint, bool fromKeyboard);
    void OnToggleListStyle();
    void OnEndOfDrag(int item, int x, int y);
    void MoveDeviceEntry(int from, int to);
    void OnRedrawProperty(uintptr_t index);
    // The keyboard state, at every key event while the program runs.
    void OnKeyState(bool ctrl, bool alt, bool shift, bool aKeyDown);

    // --- splitter (view client coordinates) ---
    // Returns true when the move was taken (not passed on).
    bool OnMouseMove(QPoint p);
    void OnLButtonDown(QPoint p);
    void OnLButtonUp(QPoint p);
    void DrawSplitterLine(int y, bool erase);
    int splitterState() const { return splitterState_; }
    Box splitterRect() const { return layout_.splitter; }

    void OnMove();
    // The view's destruction: no timer, no worker, nothing applied afterwards.
    void OnDestroy();

    // --- device commands (32840, 40004, 32831), in the connection mode given ---
    void OnClearAlarmDisplay(bool usbMode);
    void OnResetMaxMinDisplay(bool usbMode);
    void OnFactoryReset(bool usbMode);

    // --- status bar ---
    void UpdateStatusFlag();
    void SetStatusText(const QString& text);
    void SetStatusFlagValue(int flag) { statusFlag_ = flag; }

private:
    void ApplyPollResult(PollResult r);
    // Merges a result into g_deviceList by serial; true when the list changed.
    bool MergeResult(const PollResult& r);
    void FinishPoll();
    void ApplyRecordToSettings(int index, bool selectionPath);
    void SetDeviceListStyleValue(int style);

    ViewWindows& w_;
    std::shared_ptr<UsbLoggerLibrary> library_;
    SettingsWindowFactory settingsFactory_;
    std::unique_ptr<SettingsWindow> settings_;
    std::shared_ptr<qx::sync::NamedEvent> enumeration_;
    std::unique_ptr<qx::sync::NamedEvent> startup_;
    std::unique_ptr<PollWorker> worker_;
    std::shared_ptr<bool> alive_;

    bool timerRunning_ = false;
    int listStyle_ = 1;
    int lastModelApplied_ = 0;
    bool hiddenKeyLatch_ = false;
    int currentRow_ = 0;
    int statusFlag_ = 0;
    int splitterState_ = 0;
    int lastLineY_ = 0;
    bool lineShown_ = false;
    Layout layout_;
    std::optional<int> lastWrittenCount_;
    bool destroyed_ = false;
    bool pollHolding_ = false;  // this view's poll holds the lock
};

}  // namespace sorel::view
