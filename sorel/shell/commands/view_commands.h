#pragma once
// The main view's commands that hand the selected loggers to a device dialog,
// a page of the settings window, the current-value monitor, the adjustment or
// the operation log, start a download, a recording or a USB search, or open
// the driver help and the support, cloud and product pages; and the update
// handlers that grey them while a download runs.
//
// They share one pattern: refuse while a download runs, wait for a running
// poll, check the selection, stop device polling while a modal device dialog
// is open, and refresh the list and the details when the dialog changed a
// logger. They work headless over the view's procedure, its windows and the
// host (message boxes, modal runs, the desktop); the Qt view registers them.
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/command.h"
#include "sorel/core/device_entry.h"
#include "sorel/shell/connection_mode.h"
#include "sorel/shell/view_host.h"
#include "sorel/shell/view_logic.h"

namespace sorel::view {

// Commands of the view.
inline constexpr int kCmdDownloadPage = 32774;
inline constexpr int kCmdRecordStartPage = 32775;
inline constexpr int kCmdDeviceName = 32777;
inline constexpr int kCmdAppSettings = 32780;
inline constexpr int kCmdFileNameRule = 32781;
inline constexpr int kCmdSearchUsb = 32792;
inline constexpr int kCmdDownload = 32796;
inline constexpr int kCmdOpenDisplayedFile = 32797;
inline constexpr int kCmdRecordStart = 32798;
inline constexpr int kCmdRecordStop = 32799;
inline constexpr int kCmdReceiveSettings = 32800;
inline constexpr int kCmdDriverHelp = 32813;
inline constexpr int kCmdSupportPage = 32814;
inline constexpr int kCmdNetworkPage = 32822;
inline constexpr int kCmdTimeZoneSettings = 32827;
inline constexpr int kCmdOperationLog = 32829;
inline constexpr int kCmdBluetoothSettings = 32835;
inline constexpr int kCmdWarningPage = 32839;
inline constexpr int kCmdMaxMinClear = 32844;
inline constexpr int kCmdSntpSettings = 32846;
inline constexpr int kCmdReport = 32855;
inline constexpr int kCmdCloudPage = 32861;
inline constexpr int kCmdProductPage = 32862;
inline constexpr int kCmdCertificates = 32864;

// The commands greyed while a download runs.
inline constexpr int kNotDownloadingCommands[] = {32774, 32775, 32777, 32779, 32781, 32792, 32793,
                                                  32798, 32799, 32800, 32820, 32827, 32829, 32831,
                                                  32835, 32840, 32848, 32855, 32864, 40004};

// Refusal texts.
inline constexpr int kTextFileNotFound = 145;
inline constexpr int kTextJapaneseUnit = 2125;
inline constexpr int kTextSelectToSet = 2126;
inline constexpr int kTextSeveralSelected = 2127;
inline constexpr int kTextSelectToMonitor = 2129;
inline constexpr int kTextOnlyOne = 2155;
inline constexpr int kTextSelectToTalk = 2182;
inline constexpr int kTextConnectLogger = 2216;
inline constexpr int kTextAdjustOnlyOne = 2296;
inline constexpr int kTextNoBluetoothModel = 2324;
inline constexpr int kTextModelUnsupported = 2700;
inline constexpr int kTextNoBluetooth = 2811;
// The edition's web pages.
inline constexpr int kTextSupportPage = 2646;
inline constexpr int kTextCloudPage = 2680;
inline constexpr int kTextProductPage = 2681;

// Controls of the download page the commands read.
inline constexpr int kDownloadFileName = 1138;
inline constexpr int kDownloadReadCount = 1172;

// The driver help beside the program.
inline constexpr char kDriverHelpFile[] = "Driver.chm";

// The data count of the download page's read-count text ("120 / 120 Data"):
// the number before the first blank, 0 when there is none.
int32_t DataCountOfText(const QString& text);
// Only http and https addresses leave the program.
bool IsWebAddress(const QString& text);

// A window of the current-value monitor.
class MonitorWindow {
public:
    virtual ~MonitorWindow() = default;
    virtual QPoint Position() const = 0;
    virtual void Move(QPoint topLeft) = 0;
    virtual void Show() = 0;
};

// What the commands need of the view besides its procedure and its windows:
// the connection radio, and the dialogs of the diagnostics module, which the
// program supplies once it has them (absent: the command is not offered).
class ViewCommandSite {
public:
    virtual ~ViewCommandSite() = default;
    // The Bluetooth radio button (control 1698) is on.
    virtual bool BluetoothRadioOn() const = 0;
    // The adjustment dialog (142) for that index, modally; true when an
    // adjustment was sent.
    std::function<bool(int index)> runAdjustment;
    // A new modeless monitor for a copy of the record, owned by the program
    // (the handle only reaches its window); null when it could not be made.
    std::function<std::unique_ptr<MonitorWindow>(const DeviceEntry& entry)> createMonitor;
    // The operation-log dialog (240) for a copy of the record, modally.
    std::function<void(const DeviceEntry& entry)> runOperationLog;
};

class ViewCommands {
public:
    ViewCommands(SorelViewLogic& logic, ViewWindows& windows, ViewCommandSite& site);

    // Registers the handlers and the update handlers with the view's target.
    void Install(qx::ui::CommandTarget& target);

    bool adjustmentOpen() const { return adjustmentOpen_; }

    // --- dialogs and pages ---
    void OnDeviceName();
    void OnAdjustment();
    void OnCurrentMonitor();
    void OnTimeZoneSettings();
    void OnTimeSettings();
    void OnOperationLog();
    void OnCommand32844();
    void OnCommand32846();
    void ShowSettingsPage(int page);
    void OnDriverHelp();
    void OnOpenSupportPage();

    // --- download, recording, search and device settings ---
    void OnDownload();
    void OnOpenDisplayedFileInGraph();
    void OnRecordStart();
    void OnRecordStop();
    void OnReceiveSettings();
    void OnFileNameRule();
    void OnTemperatureUnit();
    void OnBluetoothSettings();
    void OnCertificateSettings();
    void OnAppSettings();
    void OnSearchUsbDevices();
    void OnOpenCloudPage();
    void OnOpenProductPage();

    // --- update handlers ---
    void OnUpdateNotDownloading(qx::ui::CommandState& s);
    void OnUpdateDownload(qx::ui::CommandState& s);
    void OnUpdateOpenDisplayedFile(qx::ui::CommandState& s);
    void OnUpdateNetworkPage(qx::ui::CommandState& s);

private:
    // G1 (download), G2 (running poll) and G3 (empty list); false to stop.
    bool Guarded();
    bool ListEmptyRefused();
    void OpenWebPage(int textId);
    void RecordStartPageCommand(int command);
    // 32844 and 32846: the index of the one selected logger of the newer
    // generation; -1, with the refusal shown, otherwise.
    int SingleNewerLogger();

    SorelViewLogic& logic_;
    ViewWindows& w_;
    ViewCommandSite& site_;
    bool adjustmentOpen_ = false;
};

}  // namespace sorel::view
