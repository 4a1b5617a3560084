/*
 * Runs the main view's menu commands once their preconditions hold. Install ties command ids to
 * handlers and to the update handlers that enable them. A typical device handler refuses during a
 * download, gives a running poll time to end, has the view logic turn the selection into a count
 * and a first index, and opens a modal dialog while polling is suspended. The device list is
 * shared, so entries are copied out under its mutex; a handler that needs the logger after its
 * dialog finds it again by serial. Download and recording commands are passed on to the settings
 * window.
 */
#include "sorel/shell/commands/view_commands.h"

#include <QFileInfo>
#include <QUrl>

#include <mutex>
#include <optional>

#include "platform/ui/host.h"
#include "sorel/core/app_state.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/format.h"
#include "sorel/core/launch/launch.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/utility.h"
#include "sorel/network/cert_dialogs.h"
#include "sorel/recording/lcd_settings.h"
#include "sorel/recording/record_start_page.h"
#include "sorel/recording/set_app_status.h"
#include "sorel/recording/set_blt.h"
#include "sorel/recording/set_kiki_name.h"
#include "sorel/recording/time/time_dialogs.h"
#include "sorel/shell/filename_rule.h"

namespace sorel::view {
namespace {

using qx::ui::messageBoxText;

// Device polling is off for the length of a modal device dialog.
struct PollingSuspended {
    // Suspends in the constructor and resumes in the destructor, so an early return or an
    // exception from the dialog still turns polling back on.
    PollingSuspended() { SuspendDevicePolling(); }
    ~PollingSuspended() { ResumeDevicePolling(); }
    // A copy would resume polling a second time for one suspension.
    PollingSuspended(const PollingSuspended&) = delete;
    PollingSuspended& operator=(const PollingSuspended&) = delete;
};

// Returns a copy, so the caller holds neither the mutex nor a reference into a list that may
// change. A negative index or one past the end gives nullopt.
std::optional<DeviceEntry> EntryAt(int index) {
    std::lock_guard lock(DeviceListMutex());
    if (index < 0 || size_t(index) >= g_deviceList.size()) return std::nullopt;
    return g_deviceList[size_t(index)];
}

// Finds a logger by serial, which still names the same logger when the list has been reordered or
// shortened; an index does not. Gives nullopt once the logger has gone.
std::optional<DeviceEntry> EntryOf(uint32_t serial) {
    std::lock_guard lock(DeviceListMutex());
    for (const DeviceEntry& e : g_deviceList)
        if (e.serial == serial) return e;
    return std::nullopt;
}

// Gives 0 when the index has no entry, so callers read 0 as no logger.
uint32_t SerialAt(int index) {
    const auto e = EntryAt(index);
    return e ? e->serial : 0;
}

// Waits once, not in a loop, and handles messages meanwhile. Other handlers can therefore run
// inside this call, and what was read before it may be out of date afterwards.
void WaitForRunningPoll() {
    if (g_pollRunning) WaitPumpingMessages(50);
}

bool NewerGeneration(uint32_t serial) { return IsOmvikModel(serial) || IsLiskarDevice(serial); }

}  // namespace

// Takes the text up to the first space as the count: "1200 / 16000" gives 1200. An empty text, a
// leading space, a number with separators such as "1,200" or one too large for an int gives 0.
int32_t DataCountOfText(const QString& text) {
    const QString number = text.section(u' ', 0, 0);
    bool ok = false;
    const int32_t n = number.toInt(&ok);
    return ok ? n : 0;
}

// Accepts http and https with a host and nothing else, so a file path, a mail address or an empty
// text is refused. Strict parsing also refuses malformed addresses instead of repairing them; only
// the blanks around the text are forgiven.
bool IsWebAddress(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

ViewCommands::ViewCommands(SorelViewLogic& logic, ViewWindows& windows, ViewCommandSite& site)
    : logic_(logic), w_(windows), site_(site) {}

// Adjustment, the monitor and the operation log get a handler only where the site supplies the
// function for it. Site functions set after this call therefore bind nothing, so the site must be
// complete first.
void ViewCommands::Install(qx::ui::CommandTarget& t) {
    t.onCommand(kCmdDeviceName, [this] { OnDeviceName(); });
    if (site_.runAdjustment) t.onCommand(kCmdAdjustment, [this] { OnAdjustment(); });
    if (site_.createMonitor) t.onCommand(kCmdCurrentMonitor, [this] { OnCurrentMonitor(); });
    if (site_.runOperationLog) t.onCommand(kCmdOperationLog, [this] { OnOperationLog(); });
    t.onCommand(kCmdTimeZoneSettings, [this] { OnTimeZoneSettings(); });
    t.onCommand(kCmdTimeSettings, [this] { OnTimeSettings(); });
    t.onCommand(kCmdMaxMinClear, [this] { OnCommand32844(); });
    t.onCommand(kCmdSntpSettings, [this] { OnCommand32846(); });
    t.onCommand(kCmdDownloadPage, [this] { ShowSettingsPage(SettingsWindow::kPageDownload); });
    t.onCommand(kCmdRecordStartPage, [this] { ShowSettingsPage(SettingsWindow::kPageRecordStart); });
    t.onCommand(kCmdWarningPage, [this] { ShowSettingsPage(SettingsWindow::kPageWarning); });
    t.onCommand(kCmdNetworkPage, [this] { ShowSettingsPage(SettingsWindow::kPageNetwork); });
    t.onCommand(kCmdDriverHelp, [this] { OnDriverHelp(); });
    t.onCommand(kCmdSupportPage, [this] { OnOpenSupportPage(); });

    t.onCommand(kCmdDownload, [this] { OnDownload(); });
    t.onCommand(kCmdOpenDisplayedFile, [this] { OnOpenDisplayedFileInGraph(); });
    t.onCommand(kCmdRecordStart, [this] { OnRecordStart(); });
    t.onCommand(kCmdRecordStop, [this] { OnRecordStop(); });
    t.onCommand(kCmdReceiveSettings, [this] { OnReceiveSettings(); });
    t.onCommand(kCmdFileNameRule, [this] { OnFileNameRule(); });
    t.onCommand(kCmdTemperatureUnit, [this] { OnTemperatureUnit(); });
    t.onCommand(kCmdBluetoothSettings, [this] { OnBluetoothSettings(); });
    t.onCommand(kCmdCertificates, [this] { OnCertificateSettings(); });
    t.onCommand(kCmdAppSettings, [this] { OnAppSettings(); });
    t.onCommand(kCmdSearchUsb, [this] { OnSearchUsbDevices(); });
    t.onCommand(kCmdCloudPage, [this] { OnOpenCloudPage(); });
    t.onCommand(kCmdProductPage, [this] { OnOpenProductPage(); });

    // These ids share one update handler, which looks at the download state alone. Commands that
    // also depend on the selection or on a settings page have their own handler below.
    for (int id : kNotDownloadingCommands)
        t.onUpdate(id, [this](qx::ui::CommandState& s) { OnUpdateNotDownloading(s); });
    t.onUpdate(kCmdDownload, [this](qx::ui::CommandState& s) { OnUpdateDownload(s); });
    t.onUpdate(kCmdOpenDisplayedFile, [this](qx::ui::CommandState& s) { OnUpdateOpenDisplayedFile(s); });
    t.onUpdate(kCmdNetworkPage, [this](qx::ui::CommandState& s) { OnUpdateNetworkPage(s); });
}

// Returns true when the command must stop, having already told the user why; callers just return.
bool ViewCommands::ListEmptyRefused() {
    if (w_.ListCount() != 0) return false;
    messageBoxText(kTextConnectLogger);
    return true;
}

// Returns true when the command may go on. A running download refuses without a message. The list
// is counted after the wait, so loggers that came or went during it are taken into account.
bool ViewCommands::Guarded() {
    if (IsDownloadInProgress()) return false;
    WaitForRunningPoll();
    return !ListEmptyRefused();
}

// ---- dialogs and pages ---------------------------------------------------------

void ViewCommands::OnDeviceName() {
    if (!Guarded()) return;
    int first = 0;
    // With true, a single listed logger that is not selected gets selected, so the user need not
    // click it first. first receives the index used below.
    const uint16_t n = logic_.SyncDeviceSelection(first, true);
    if (n == 0) {
        messageBoxText(kTextSelectToSet);
        return;
    }
    if (n > 1) {
        messageBoxText(kTextOnlyOne);
        return;
    }
    // The logger may have left the list since the selection was read; then there is nothing to
    // edit.
    const auto e = EntryAt(first);
    if (!e) return;
    recording::CSetKikiName dlg(1);
    // The size goes along because the names sit in fixed-size fields of the entry.
    dlg.groupName = recording::NameFieldText(e->groupName, sizeof e->groupName);
    dlg.deviceName = recording::NameFieldText(e->deviceName, sizeof e->deviceName);
    dlg.ch1Name = recording::NameFieldText(e->ch1Name, sizeof e->ch1Name);
    dlg.ch2Name = recording::NameFieldText(e->ch2Name, sizeof e->ch2Name);
    {
        // The block ends the suspension as soon as the dialog closes, before the list is refilled
        // below.
        PollingSuspended suspended;
        qx::ui::host().runModal(dlg);
    }
    if (!dlg.WasSent()) return;
    logic_.RefillDeviceList();
    // Looked up by serial, since the index may belong to another logger after the dialog. The
    // fresh entry holds the new names; e still has the old ones.
    if (const auto now = EntryOf(e->serial)) {
        logic_.ShowLoggerDetails(*now);
        // The record-start page must not send the old names back with a start.
        if (SettingsWindow* s = logic_.settingsWindow()) s->ShowChangedRecord(*now);
    }
}

void ViewCommands::OnAdjustment() {
    // A second request (the hidden key combination while the dialog is open)
    // does nothing.
    if (IsDownloadInProgress() || adjustmentOpen_ || !site_.runAdjustment) return;
    // Done before the selection is read, because messages handled during the wait can change the
    // list.
    WaitForRunningPoll();
    if (ListEmptyRefused()) return;
    int first = 0;
    if (logic_.SyncDeviceSelection(first, false) != 1) {
        messageBoxText(kTextAdjustOnlyOne);
        return;
    }
    // Kept from before the dialog, as first may no longer point at this logger when it closes.
    const uint32_t serial = SerialAt(first);
    bool sent = false;
    {
        PollingSuspended suspended;
        adjustmentOpen_ = true;
        // Clears the flag on every way out of the block, also when the adjustment throws;
        // otherwise the command would stay refused. Being destroyed before suspended, it clears
        // the flag before polling resumes.
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{adjustmentOpen_};
        sent = site_.runAdjustment(first);
    }
    if (!sent) return;
    logic_.RefillDeviceList();
    if (const auto now = EntryOf(serial)) logic_.ShowLoggerDetails(*now);
}

// Opens one monitor window per selected logger. It neither suspends polling nor waits for a poll.
void ViewCommands::OnCurrentMonitor() {
    if (IsDownloadInProgress() || !site_.createMonitor) return;
    if (site_.BluetoothRadioOn()) {
        messageBoxText(kTextNoBluetooth);
        return;
    }
    if (ListEmptyRefused()) return;
    int first = 0;
    if (logic_.SyncDeviceSelection(first, false) == 0) {
        messageBoxText(kTextSelectToMonitor);
        return;
    }
    std::vector<DeviceEntry> selected;
    {
        // Copies the selected entries so that the mutex is free while message boxes and windows
        // are opened below.
        std::lock_guard lock(DeviceListMutex());
        for (const DeviceEntry& e : g_deviceList)
            if (e.selected) selected.push_back(e);
    }
    // Each monitor reads beside the poll, under the communication lock per read.
    int k = 0;
    for (const DeviceEntry& e : selected) {
        // A Bluetooth logger ends the loop: monitors opened for loggers before it stay, and those
        // after it get none.
        if (e.isBle) {
            messageBoxText(kTextNoBluetooth);
            return;
        }
        const std::unique_ptr<MonitorWindow> m = site_.createMonitor(e);
        if (!m) continue;
        // Counts opened windows, not selected loggers, so a logger without a monitor leaves no gap
        // in the cascade. With three selected and the second giving none, the offsets are 40 and
        // 80.
        ++k;
        m->Move(m->Position() + QPoint(40 * k, 40 * k));
        m->Show();
    }
}

void ViewCommands::OnTimeZoneSettings() {
    if (!Guarded()) return;
    int first = 0;
    const uint16_t n = logic_.SyncDeviceSelection(first, false);
    if (n == 0) {
        messageBoxText(kTextOnlyOne);
        return;
    }
    // Several loggers are allowed here, but only after the user agrees; n goes to the dialog as
    // their number.
    if (n > 1 && messageBoxText(kTextSeveralSelected, qx::ui::MB_ICONQUESTION | qx::ui::MB_YESNO) != qx::ui::IDYES)
        return;
    PollingSuspended suspended;
    // The first selected logger decides which dialog opens for the whole selection. The older kind
    // of dialog takes only that one index.
    if (NewerGeneration(SerialAt(first))) {
        recording::CTimeSettings dlg(n, first, 1);
        qx::ui::host().runModal(dlg);
        logic_.RefillDeviceList();
    } else {
        recording::CTimeSettingsGALVO dlg(first);
        qx::ui::host().runModal(dlg);
    }
}

void ViewCommands::OnTimeSettings() {
    uint32_t serial = 0;
    int index = -1;
    {
        // The lock only for finding the target; the dialog takes it per exchange.
        Stuff::CommFlag flag;
        // When the communication lock cannot be had, the command gives up with a message instead
        // of waiting for it.
        if (!flag.IsAcquired()) {
            ShowCommBusyMessage();
            return;
        }
        serial = GetSingleTargetSerial(true);
        if (serial == 0) return;
        // The dialogs work by list index, so the serial is turned back into one while the lock is
        // still held.
        index = FindDeviceIndex(serial);
        if (index < 0) return;
    }
    // By now the block has released the lock. Holding it across runModal would keep the dialog
    // from taking it for its own exchanges.
    if (!IsOmvikSerial(serial) && !IsLiskarDevice(serial)) {
        recording::CTimeSettingsGALVO dlg(index);
        qx::ui::host().runModal(dlg);
        return;
    }
    recording::CTimeSettings dlg(1, index, 1);
    qx::ui::host().runModal(dlg);
    w_.PostRedrawZelProperty(index);
}

void ViewCommands::OnOperationLog() {
    if (!site_.runOperationLog) return;
    if (ListEmptyRefused()) return;
    int first = 0;
    if (logic_.SyncDeviceSelection(first, false) != 1) {
        messageBoxText(kTextSelectToTalk);
        return;
    }
    // The dialog takes the lock for each read itself.
    if (const auto e = EntryAt(first)) site_.runOperationLog(*e);
}

// Gives the index of the one selected logger of a newer generation, or -1 once the command is
// refused. Apart from the download case, a refusal shows its own message, so callers return
// silently.
int ViewCommands::SingleNewerLogger() {
    if (IsDownloadInProgress()) return -1;
    WaitForRunningPoll();
    int first = 0;
    if (logic_.SyncDeviceSelection(first, true) != 1) {
        messageBoxText(kTextOnlyOne);
        return -1;
    }
    if (!NewerGeneration(SerialAt(first))) {
        messageBoxText(kTextModelUnsupported, qx::ui::MB_ICONINFORMATION);
        return -1;
    }
    return first;
}

void ViewCommands::OnCommand32844() {
    const int first = SingleNewerLogger();
    if (first < 0) return;
    PollingSuspended suspended;
    recording::MaxMinClear dlg(first);
    w_.PostRedrawZelProperty(first);
    qx::ui::host().runModal(dlg);
}

void ViewCommands::OnCommand32846() {
    const int first = SingleNewerLogger();
    if (first < 0) return;
    PollingSuspended suspended;
    recording::SntpSettings dlg(first);
    qx::ui::host().runModal(dlg);
}

// The window has to be shown before its pointer is fetched; the pointer is still tested, as there
// may be none.
void ViewCommands::ShowSettingsPage(int page) {
    // A closed settings window comes back first.
    logic_.ShowSettingsWindow();
    if (SettingsWindow* s = logic_.settingsWindow()) s->SetActivePage(page);
}

void ViewCommands::OnDriverHelp() {
    // The help folder "Driver" beside the program, at its index page.
    qx::ui::host().showHelp(GetHelpFolder() + u'/' + QLatin1String(kDriverHelpFile), 0);
}

// The address comes from the string resources. A text that is no web address opens nothing and
// shows no message.
void ViewCommands::OpenWebPage(int textId) {
    const QString address = LoadResString(textId).trimmed();
    if (IsWebAddress(address)) qx::ui::host().openUrl(address);
}

void ViewCommands::OnOpenSupportPage() { OpenWebPage(kTextSupportPage); }
void ViewCommands::OnOpenCloudPage() { OpenWebPage(kTextCloudPage); }
void ViewCommands::OnOpenProductPage() { OpenWebPage(kTextProductPage); }

// ---- download, recording, search and device settings ---------------------------

void ViewCommands::OnDownload() {
    // Never a second download from inside the first one's waits.
    if (IsDownloadInProgress()) return;
    // Brings the page up first, so the download runs on a page the user can see.
    ShowSettingsPage(SettingsWindow::kPageDownload);
    // The argument is true while the Bluetooth radio is off.
    if (SettingsWindow* s = logic_.settingsWindow()) s->RunDownloadPage(!site_.BluetoothRadioOn());
}

void ViewCommands::OnOpenDisplayedFileInGraph() {
    SettingsWindow* s = logic_.settingsWindow();
    if (!s) return;
    const QString path = s->DownloadPageText(kDownloadFileName);
    // An unreadable count becomes 0 and does not stop the file from being opened.
    const int32_t count = DataCountOfText(s->DownloadPageText(kDownloadReadCount));
    // Checked at the click, because the file may have been moved or deleted since its name was
    // displayed.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        messageBoxText(kTextFileNotFound);
        return;
    }
    OpenFilesInGraph({GraphFileEntry{path, count}});
}

// Unlike ShowSettingsPage this does not bring the settings window back: without one, the record
// commands do nothing.
void ViewCommands::RecordStartPageCommand(int command) {
    if (SettingsWindow* s = logic_.settingsWindow()) s->RunRecordStartCommand(command);
}

void ViewCommands::OnRecordStart() { RecordStartPageCommand(kCmdRecordStart); }
void ViewCommands::OnRecordStop() { RecordStartPageCommand(kCmdRecordStop); }
void ViewCommands::OnReceiveSettings() { RecordStartPageCommand(kCmdReceiveSettings); }

void ViewCommands::OnFileNameRule() {
    if (IsDownloadInProgress()) return;
    int first = 0;
    const uint16_t n = logic_.SyncDeviceSelection(first, true);
    CFilenameRule dlg;
    {
        std::lock_guard lock(DeviceListMutex());
        // The dialog edits its own copy, so cancelling it leaves the shared list untouched and the
        // mutex is not held while it is open.
        dlg.SetDeviceList(g_deviceList);
    }
    if (qx::ui::host().runModal(dlg) != qx::ui::IDOK) return;
    // Only the folders go back, by serial: the poll may have changed the list
    // while the dialog was open.
    {
        std::lock_guard lock(DeviceListMutex());
        ApplySaveFolders(dlg.GetDeviceList(), g_deviceList);
    }
    // Details are refreshed only if exactly one logger was selected when the command began.
    if (n == 1)
        if (const auto e = EntryAt(first)) logic_.ShowLoggerDetails(*e);
}

void ViewCommands::OnTemperatureUnit() {
    if (IsDownloadInProgress()) return;
    WaitForRunningPoll();
    if (ListEmptyRefused()) return;
    int first = 0;
    const uint16_t n = logic_.SyncDeviceSelection(first, false);
    if (n == 0) {
        messageBoxText(kTextSelectToSet);
        return;
    }
    // Loggers for the Japanese market keep their unit; the first selected decides.
    const QString hex = QStringLiteral("%1").arg(SerialAt(first), 8, 16, QLatin1Char('0')).toUpper();
    // The serial is padded to eight digits, so this tests its top four bits: 0x303C0A01 gives
    // "303C0A01" and passes, 0x503C0A01 is refused. Without the padding, 0x0E000001 would become
    // "E000001" and be refused wrongly.
    if (hex.startsWith(u'5') || hex.startsWith(u'E')) {
        messageBoxText(kTextJapaneseUnit);
        return;
    }
    // Tested after the market, so with several selected the refusal for the first one's market
    // takes precedence.
    if (n > 1) {
        messageBoxText(kTextOnlyOne);
        return;
    }
    PollingSuspended suspended;
    ::RunLcdSettingsDialog(first, 1, logic_.settingsWindow());
}

void ViewCommands::OnBluetoothSettings() {
    if (IsDownloadInProgress()) return;
    WaitForRunningPoll();
    if (ListEmptyRefused()) return;
    int first = 0;
    if (logic_.SyncDeviceSelection(first, false) != 1) {
        messageBoxText(kTextOnlyOne);
        return;
    }
    const uint32_t serial = SerialAt(first);
    // Three outcomes: this family gets a dialog by list index, the newer models one by serial, and
    // other models only a message.
    if (IsGalvoModel(serial)) {
        // Bluetooth of these is switched through the USB-connected logger.
        PollingSuspended suspended;
        DlgBleSettingsGalvo dlg(first, 1);
        qx::ui::host().runModal(dlg);
        return;
    }
    if (!IsOmvikModel(serial) && !IsLiskarDevice(serial)) {
        messageBoxText(kTextNoBluetoothModel);
        return;
    }
    ::RunSetBltDialog(serial);
}

void ViewCommands::OnCertificateSettings() {
    sorel::network::DlgCertificateSettings dlg;
    uint32_t serial = 0;
    {
        // The lock covers finding the target and the dialog's SetDevice. It is released before the
        // dialog is shown, so that the lock is not held for as long as the user leaves it open.
        Stuff::CommFlag flag;
        if (!flag.IsAcquired()) {
            ShowCommBusyMessage();
            return;
        }
        serial = GetSingleTargetSerial(true);
        if (serial == 0) return;
        if (!IsOmvikSerial(serial) && !IsLiskarDevice(serial)) {
            messageBoxText(kTextModelUnsupported, qx::ui::MB_ICONINFORMATION);
            return;
        }
        try {
            dlg.SetDevice(serial);
        } catch (const CommException& e) {
            // After a failed exchange the error is shown and the dialog never opens.
            ShowCommError(e);
            return;
        }
    }
    dlg.DoModalFor(0, serial);
}

void ViewCommands::OnAppSettings() {
    ::CSetAppStatus dlg;
    if (qx::ui::host().runModal(dlg) != qx::ui::IDOK) return;
    // The dialog may have changed "ShowDataConnecting", the status bar's flag.
    int whenZel = 0, showData = 0, whenExec = 1, ondo = 0;
    uint16_t interval = 60;
    // The call fills five options at once; only showData is used here.
    ProfileConnectOptions('r', whenZel, showData, interval, whenExec, ondo);
    logic_.SetStatusFlagValue(showData);
    logic_.UpdateStatusFlag();
}

void ViewCommands::OnSearchUsbDevices() {
    if (site_.BluetoothRadioOn()) {
        messageBoxText(kTextNoBluetooth);
        return;
    }
    SettingsWindow* s = logic_.settingsWindow();
    // The index is remembered so that the page locked before the search is the one unlocked after
    // it, even if another page has become active. It is -1 without a settings window, and then
    // nothing is locked.
    const int page = s ? s->GetActiveIndex() : -1;
    if (s && page >= 0) s->LockPage(page, true);
    logic_.SearchUsbLoggersNow(1);
    if (s && page >= 0) s->LockPage(page, false);
}

// ---- update handlers -----------------------------------------------------------

void ViewCommands::OnUpdateNotDownloading(qx::ui::CommandState& s) { s.enable(!IsDownloadInProgress()); }

// Runs when the menu is updated, yet may change the selection.
void ViewCommands::OnUpdateDownload(qx::ui::CommandState& s) {
    int first = 0;
    // Shown with one unselected logger listed, the menu selects it.
    const uint16_t n = logic_.SyncDeviceSelection(first, true);
    s.enable(n != 0 && !IsDownloadInProgress());
}

void ViewCommands::OnUpdateOpenDisplayedFile(qx::ui::CommandState& s) {
    SettingsWindow* w = logic_.settingsWindow();
    // Looks only at the displayed name; whether the file still exists is tested when the command
    // runs.
    s.enable(!IsDownloadInProgress() && w && !w->DownloadPageText(kDownloadFileName).isEmpty());
}

void ViewCommands::OnUpdateNetworkPage(qx::ui::CommandState& s) {
    SettingsWindow* w = logic_.settingsWindow();
    // With fewer than four pages, or no settings window, the command is disabled.
    s.enable(w && w->PageCount() >= 4);
}

}  // namespace sorel::view
