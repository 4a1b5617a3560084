/*
 * Drives the main view of a USB data logger program: it looks for connected loggers, shows them in
 * a list with a property list for the chosen one, and hands the chosen record to the settings
 * window. A timer tick takes the communication lock and submits a request to the worker; the
 * result is posted back to the UI thread, merged into g_deviceList, shown, and then FinishPoll
 * gives up the lock and restarts the timer. g_deviceList is shared under DeviceListMutex, and list
 * item i stands for record i, so a change to the records is followed by RefillDeviceList.
 * OnInitialUpdate sets up windows, columns and a first search before polling starts, and OnDestroy
 * ends it.
 */
#include "sorel/shell/view_logic.h"

#include "sorel/core/certutil/cert_util.h"

#include <QByteArray>
#include <QSaveFile>
#include <Qt>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/ui/host.h"
#include "sorel/core/app_state.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/format.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/text_format.h"
#include "sorel/core/textconv.h"
#include "sorel/core/utility.h"
#include "sorel/shell/display_commands.h"
#include "sorel/shell/factory_restore.h"

// Sent to the worker with the next poll request. It moves on only when a poll reads its loggers
// successfully or finds none, so after a failed read the next request still carries the old count.
int g_lastUsbCount = 0;
// Finished polls since the view was built. FinishPoll resets the startup event while this is still
// 0, so the event is reset once per view.
int g_pollCount = 0;

namespace sorel::view {
namespace {

constexpr int kTextStartupEvent = 2619;
constexpr char kEnumerationEventName[] = "QxVelkxUCom_APL";
constexpr int kTextColumnItem = 2100;
constexpr int kTextColumnValue = 2101;
constexpr int kTextListTitle = 2102;
constexpr int kMinListHeight = 50;
constexpr int kListTop = 33;
constexpr int kListLeft = 6;

// The property list's fixed rows, in order.
constexpr int kFixedRows[] = {2674, 2665, 2102, 2103, 2104, 2105, 2106, 2109, 2110,
                              2114, 2650, 2128, 2140, 2666, 2667, 2122, 2668, 2669};

// Codes 29 to 31 and 85 to 87. The sets below overlap on purpose of their use: 31, for example, is
// newer, VFC and Velkor at once, so a caller tests each property by itself.
bool IsNewer(int m) { return (m >= 29 && m <= 31) || (m >= 85 && m <= 87); }
bool IsVfcModel(int m) { return m == 29 || m == 31 || m == 85 || m == 87; }
bool IsVelkorCode(int m) { return m == 13 || m == 14 || m == 28 || m == 31 || m == 87; }
bool IsVelkisCode(int m) { return m == 10 || m == 12 || m == 27 || m == 30 || m == 86; }
bool IsLiskar(int m) { return m >= 85 && m <= 87; }
// Of the codes ImageOfModel lists, these are the ones IsVelkisCode does not accept. An unlisted
// code is in neither set, so having it as the last applied model triggers no reset of the limit
// fields in ApplyRecordToSettings.
bool IsTemperatureOnlyCode(int m) {
    switch (m) {
        case 9: case 11: case 13: case 14: case 26: case 28: case 29: case 31: case 85: case 87: return true;
        default: return false;
    }
}

QString Ansi(const char* text) { return QString::fromStdU16String(AnsiToWideCString(text)); }

// A text cut to a number of bytes of the ANSI code page, never inside a character.
QString CutToBytes(const QString& text, int bytes) {
    QString out;
    for (int i = 0; i < text.size();) {
        // A surrogate pair is two QChar units for one character; both are taken together so the
        // cut cannot fall between them.
        const int len = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString next = out + text.mid(i, len);
        // The whole prefix is converted again and measured, so a character that takes two bytes
        // counts as two. With a limit of 7, three such characters give 6 bytes and a fourth would
        // give 8, so the loop stops at three.
        if (int(WideToCodePage(next.toStdU16String(), 0).size()) > bytes) break;
        out = next;
        i += len;
    }
    return out;
}

QString Fmt(const char* format, int a) { return QString::fromStdString(StringFormat(format, a)); }

}  // namespace

// Index into the logger image list. Codes of one family share a picture, and an unlisted code gets
// picture 0, so a row has an image whatever its serial number decodes to.
int ImageOfModel(int m) {
    switch (m) {
        case 9: case 11: case 26: return 0;
        case 10: case 12: case 27: return 1;
        case 13: case 14: case 28: return 2;
        case 29: case 85: return 3;
        case 30: case 86: return 4;
        case 31: case 87: return 5;
        default: return 0;
    }
}

// The top four bits of the serial number decide. 0x40001234 >> 28 is 4, which qualifies;
// 0x50001234 gives 5, which does not. Serial 0 gives 0 and so does not qualify either.
bool OffersUnitChange(uint32_t serial) {
    const uint32_t digit = serial >> 28;
    return digit == 3 || digit == 4 || digit == 6;
}

int ContextMenuFor(int selectedCount, uint32_t firstSerial) {
    // A row was hit but nothing ended up selected: the menu of several loggers.
    if (selectedCount >= 2 || firstSerial == 0) return kMenuPlain;
    // Two independent questions pick one of four menus: whether the unit can be changed, and
    // whether the logger is an Omvik or Liskar one.
    const bool unit = OffersUnitChange(firstSerial);
    if (IsOmvikModel(firstSerial) || IsLiskarDevice(firstSerial)) return unit ? kMenuNewerUnit : kMenuNewerPlain;
    return unit ? kMenuUnit : kMenuPlain;
}

// Row to move to from row c in a list of n rows, or nothing for a key that does not navigate. Left
// and Right act like Up and Down. Down on the last of three rows gives min(3, 2) = 2, so the
// selection stays there. The caller must rule out n = 0, for which End would give -1.
std::optional<int> KeyTarget(int key, int c, int n) {
    switch (key) {
        case Qt::Key_End: return n - 1;
        case Qt::Key_Home: return 0;
        case Qt::Key_Left:
        case Qt::Key_Up: return std::max(c - 1, 0);
        case Qt::Key_Right:
        case Qt::Key_Down: return std::min(c + 1, n - 1);
        default: return std::nullopt;
    }
}

// Turns the drop position of the splitter into a height for the logger list. With a client area of
// 0 to 600 and a settings height of 220, y = 200 gives 190, which is capped to 220 - 50 = 170. A y
// of 10 gives 0, which is not below the top edge, so there is no result and the caller keeps the
// stored height.
std::optional<int> SplitterHeight(int y, int clientTop, int clientBottom, std::optional<int> settingsHeight) {
    int h = y - 10;
    if (!(h > clientTop && h < clientBottom)) return std::nullopt;
    h = std::max(h, kMinListHeight);
    if (settingsHeight) h = std::min(h, *settingsHeight - kMinListHeight);
    return h;
}

// Settings window on the right in its own size f, the two lists stacked in the width that is left.
// For a stored height of 165 and f 500 high, the logger list runs from 33 to 198, the splitter
// from 198 to 202 and the property list from 202 to 495. Right and bottom edges are exclusive.
Layout ComputeLayout(QSize c, QSize f, int listHeight) {
    Layout l;
    l.settings = {c.width() - f.width() + 1, 1, c.width() + 1, 1 + f.height()};
    int h = std::max(listHeight, kMinListHeight);
    // The upper limit is applied last, so in a short settings window it wins over the minimum
    // height.
    h = std::min(h, f.height() - kMinListHeight);
    const int right = c.width() - f.width();
    l.loggerList = {kListLeft, kListTop, right, kListTop + h};
    l.propertyList = {kListLeft, l.loggerList.bottom + 4, right, f.height() - 5};
    l.splitter = {kListLeft, l.loggerList.bottom, l.loggerList.right, l.propertyList.top};
    return l;
}

// Takes seconds: 45 gives "45 sec.", 120 gives "2 min." and 90 gives "1 min. 30 sec.". Minutes are
// not turned into hours.
QString IntervalText(int s) {
    if (s > 59) {
        if (s % 60 == 0) return Fmt("%d min.", s / 60);
        return QString::fromStdString(StringFormat("%d min. %d sec.", s / 60, s % 60));
    }
    return Fmt("%d sec.", s);
}

QString FirmwareText(uint16_t revision) {
    // 10.00 and above are shown whole.
    if (revision == 0) return QStringLiteral("-");
    // The revision is held in hundredths, so 110 is shown as 1.10. ApplyRecordToSettings compares
    // the same raw number with its firmware limits.
    return QString::fromStdString(StringFormat("%1.2f", revision / 100.0));
}

// Older and newer loggers number their thermocouple types differently: code 4 means T on a newer
// logger and S on an older one. The serial number therefore has to pick the table before a code is
// read.
QString SensorTypeText(const DeviceEntry& e) {
    const bool newer = IsOmvikModel(e.serial) || IsLiskarDevice(e.serial);
    auto letter = [&](int code) -> const char* {
        if (newer) {
            switch (code) {
                case 0: return "K";
                case 2: return "J";
                case 4: return "T";
                case 6: return "S";
                case 8: return "R";
                case 10: return "E";
                default: return "-";
            }
        }
        // Codes 0 and 1 both mean K here, which is why the table starts with it twice. The range
        // test below keeps other codes from indexing outside the seven entries.
        static const char* const older[] = {"K", "K", "J", "T", "S", "R", "E"};
        return code >= 0 && code <= 6 ? older[code] : "-";
    };
    return QString::fromStdString(StringFormat("Ch.1: %s, Ch.2: %s", letter(e.sensorType[0]), letter(e.sensorType[1])));
}

// Shows a cloud destination by its resource text and anything else as host:port. Both a known path
// and a known host are needed for a cloud text, so another server that uses the same path is still
// shown by its address.
QString UploadDestinationText(const DeviceEntry& e) {
    const QString address = Ansi(e.destination);
    const bool cloudPath = address.contains(QStringLiteral("dev-sorel-1.php")) ||
                           address.contains(QStringLiteral("velk/device/"));
    // The hosts as every other use of the cloud endpoints reads them.
    const QString domestic = QString::fromStdString(corvane::CertUtil::CloudHost(true));
    const QString overseas = QString::fromStdString(corvane::CertUtil::CloudHost(false));
    // An empty search text is contained in any string, so the isEmpty test keeps a missing host
    // name from matching. The overseas host is tried first and wins if an address holds both.
    if (cloudPath && !overseas.isEmpty() && address.contains(overseas, Qt::CaseInsensitive))
        return LoadResString(kTextOverseasCloud);
    if (cloudPath && !domestic.isEmpty() && address.contains(domestic, Qt::CaseInsensitive))
        return LoadResString(kTextDomesticCloud);
    return QString::fromStdString(StringFormat("%s:%d", e.destination, int(e.destinationPort)));
}

// ---------------------------------------------------------------------------

SorelViewLogic::SorelViewLogic(ViewWindows& windows, std::shared_ptr<UsbLoggerLibrary> library,
                               SettingsWindowFactory settingsFactory)
    : w_(windows),
      library_(std::move(library)),
      settingsFactory_(std::move(settingsFactory)),
      alive_(std::make_shared<bool>(true)) {
    // Manual-reset events, created or opened without changing their state.
    enumeration_ = std::make_shared<qx::sync::NamedEvent>(kEnumerationEventName);
    startup_ = std::make_unique<qx::sync::NamedEvent>(LoadResString(kTextStartupEvent).toStdString());
    // Starting from 0 makes the first FinishPoll of this view reset the startup event.
    g_pollCount = 0;
    InitCommLock();
    // The worker shares the library and the enumeration event through shared pointers, so they
    // last as long as either side holds them.
    worker_ = std::make_unique<PollWorker>(library_, enumeration_);
}

SorelViewLogic::~SorelViewLogic() {
    // Stops the worker and gives back a lock still held by a poll, before the lock itself is
    // deleted. If OnDestroy ran earlier, this second call returns at once.
    OnDestroy();
    DeleteCommLock();
}

bool SorelViewLogic::pollInFlight() const { return worker_ && worker_->Busy(); }

// ---- first update ----------------------------------------------------------

void SorelViewLogic::OnInitialUpdate() {
    w_.FitFrameToForm();
    w_.CreateImageLists();
    // Comes before LayoutChildren, which does nothing while there is no settings window, as its
    // size decides how the rest is divided.
    ShowSettingsWindow();
    LayoutChildren();
    w_.FitFrameHeightToPropertyList();
    InitDeviceList();
    InitPropertyList();
    int style = 0;
    ProfileListViewStyle('r', style);
    // Only the two styles that OnToggleListStyle switches between are accepted at start; a stored
    // 1 or 2 becomes 0, and SetDeviceListStyle writes that back to the profile.
    if (style != 0 && style != 3) style = 0;
    SetDeviceListStyle(style);
    SetStatusText(QString());
    int whenZel = 0, showData = 0, whenExec = 1, ondo = 0;
    uint16_t interval = 60;
    ProfileConnectOptions('r', whenZel, showData, interval, whenExec, ondo);
    // Of the connect options read here, only showData is kept.
    statusFlag_ = showData;
    UpdateStatusFlag();
    // Argument 0 keeps the search silent, so starting without a logger brings up no message box.
    // The search pumps events while it waits, and the poll timer is started only further down, so
    // no tick of it can come in between.
    SearchUsbLoggersNow(0);
    w_.PublishLoggerList(settings_.get());
    if (settings_) settings_->SetActivePage(SettingsWindow::kPageDownload);
    w_.SetListColours();
    w_.SetListExtendedStyles();
    StartPollTimer();
    w_.CheckUsbRadio();
}

void SorelViewLogic::ShowSettingsWindow() {
    if (!settings_) {
        // Without a factory, or when it returns nothing, settings_ stays empty. The view goes on
        // without a settings window, which is why its other methods test settings_ before use.
        if (!settingsFactory_) return;
        settings_ = settingsFactory_(LoadResString(kTextSettingsCaption));
        if (!settings_) return;
    }
    if (!settings_->IsVisible()) settings_->Show();
}

void SorelViewLogic::InitPropertyList() {
    int w0 = 110, w1 = 140;
    ProfilePropColumn('r', QStringLiteral("cw01"), w0);
    ProfilePropColumn('r', QStringLiteral("cw02"), w1);
    w_.PropClear();
    w_.PropSetColumns(CutToBytes(LoadResString(kTextColumnItem), 7), w0, CutToBytes(LoadResString(kTextColumnValue), 7),
                      w1);
    int row = 0;
    // Inserts one row per entry of kFixedRows in array order. ShowLoggerDetails fills these rows
    // by position, so a change to the array needs the same change in the order of its calls.
    for (int id : kFixedRows) w_.PropInsert(row++, CutToBytes(LoadResString(id), 29));
}

void SorelViewLogic::InitDeviceList() {
    int width = 250;
    ProfileDeviceColumn('r', QStringLiteral("cw01"), width);
    w_.ListClear();
    w_.ListSetColumn(CutToBytes(LoadResString(kTextListTitle), 13), width);
}

void SorelViewLogic::SetDeviceListStyleValue(int style) {
    listStyle_ = style;
    w_.ListSetStyle(style);
}

void SorelViewLogic::SetDeviceListStyle(int style) {
    // Values outside 0 to 3 change neither the control nor the profile.
    if (style < 0 || style > 3) return;
    SetDeviceListStyleValue(style);
    ProfileListViewStyle('w', style);
}

void SorelViewLogic::LayoutChildren() {
    if (!settings_) return;
    int h = 165;
    // The height is read from the profile each time and not kept in a member, so a new height has
    // to be stored before this method is called, as OnLButtonUp does.
    ProfileListHeight('r', h);
    const QRect c = w_.ViewClientRect();
    layout_ = ComputeLayout(c.size(), settings_->ClientSize(), h);
    // Box edges are exclusive, so plain differences give the width and height that QRect takes.
    auto rect = [](const Box& b) { return QRect(b.left, b.top, b.right - b.left, b.bottom - b.top); };
    w_.MoveSettingsWindow(rect(layout_.settings));
    w_.MoveLoggerList(rect(layout_.loggerList));
    w_.MovePropertyList(rect(layout_.propertyList));
}

// ---- poll ------------------------------------------------------------------

void SorelViewLogic::StartPollTimer() {
    // Keeps the timer from being armed again once OnDestroy has run.
    if (destroyed_) return;
    timerRunning_ = true;
    w_.SetPollTimer(true);
}

void SorelViewLogic::StopPollTimer() {
    if (!timerRunning_) return;
    timerRunning_ = false;
    w_.SetPollTimer(false);
}

void SorelViewLogic::OnTimer(int id) {
    if (id != kPollTimerId || destroyed_) return;
    // A tick that finds polling disabled or the lock taken just ends. The timer is still running
    // then, so the next tick tries again.
    if (!IsDevicePollingEnabled() || IsCommLockHeld()) return;
    // A wait of 0 keeps the UI thread from blocking on another holder of the lock.
    if (!AcquireCommLock(0)) return;
    // Records that the lock belongs to a poll under way. It stays held while the worker runs, and
    // whichever of FinishPoll and OnDestroy comes first releases it.
    pollHolding_ = true;
    g_pollRunning = true;
    // FinishPoll starts the timer again, so no tick arrives while a poll is still out.
    StopPollTimer();
    PollLoggers();
}

void SorelViewLogic::PollLoggers() {
    PollRequest req;
    req.lastCount = g_lastUsbCount;
    {
        std::lock_guard lock(DeviceListMutex());
        // The request gets its own copy of the serial numbers, taken under the mutex, so later
        // changes to the list do not reach it.
        for (const DeviceEntry& e : g_deviceList) req.known.push_back(e.serial);
    }
    std::weak_ptr<bool> alive = alive_;
    // The callback only passes the result on to the UI thread, where the list and the controls are
    // touched. OnDestroy resets alive_, so a result that is delivered after it is dropped before
    // ApplyPollResult is called.
    const bool submitted = worker_->Submit(std::move(req), [this, alive](PollResult r) {
        w_.PostToUi([this, alive, r = std::move(r)]() mutable {
            if (alive.lock()) ApplyPollResult(std::move(r));
        });
    });
    // No result will come for a refused request, so the lock is released and the timer restarted
    // here; otherwise polling would stand still.
    if (!submitted) FinishPoll();
}

// Brings g_deviceList in line with a result and tells whether it changed. With A, B, C listed,
// found A, C, D and added D, B is erased and D appended, giving A, C, D. Used by both the poll and
// the direct search.
bool SorelViewLogic::MergeResult(const PollResult& r) {
    // New records get their data folder here, on this thread.
    std::vector<DeviceEntry> added = r.added;
    for (DeviceEntry& e : added) {
        QString folder;
        ProfileSaveFolder('r', e.serial, folder);
        const QByteArray bytes = folder.toUtf8();
        // Leaves room for the terminating zero: a longer path is cut to the size of the field less
        // one byte.
        const size_t n = std::min<size_t>(size_t(bytes.size()), sizeof e.saveFolder - 1);
        std::memcpy(e.saveFolder, bytes.constData(), n);
        e.saveFolder[n] = 0;
    }
    std::lock_guard lock(DeviceListMutex());
    // The loggers are in use elsewhere, so none is kept in the list. It counts as a change only if
    // there was something to remove.
    if (r.heldElsewhere) {
        const bool had = !g_deviceList.empty();
        g_deviceList.clear();
        return had;
    }
    bool changed = false;
    // Gone loggers leave, from the last record to the first; the others keep
    // their place and what the user changed meanwhile.
    for (size_t i = g_deviceList.size(); i-- > 0;) {
        if (std::find(r.found.begin(), r.found.end(), g_deviceList[i].serial) == r.found.end()) {
            g_deviceList.erase(g_deviceList.begin() + long(i));
            changed = true;
        }
    }
    for (const DeviceEntry& e : added) {
        int index;
        // A serial number that is already listed keeps its present record, so adding it again
        // makes no duplicate row and does not overwrite that record.
        if (FindDeviceIndexIn(g_deviceList, e.serial, &index)) continue;
        g_deviceList.push_back(e);
        changed = true;
    }
    return changed;
}

// Runs on the UI thread with the communication lock still held from OnTimer. Apart from the early
// return after OnDestroy, which releases the lock itself, it has to end in FinishPoll, or the lock
// stays taken and the timer stays off.
void SorelViewLogic::ApplyPollResult(PollResult r) {
    if (destroyed_) return;
    bool changed = false;
    const int n = r.count;
    const int written = std::max(n, 0);
    // The count file: at the first poll, then whenever the count changes.
    if (!lastWrittenCount_ || *lastWrittenCount_ != written) WriteConnectedCount(written);
    // What the user has selected now, however it was selected, is what the
    // refill keeps; the loggers listed before tell a newly plugged one apart.
    int first = 0;
    SyncDeviceSelection(first, false);
    std::vector<uint32_t> before;
    {
        std::lock_guard lock(DeviceListMutex());
        for (const DeviceEntry& e : g_deviceList) before.push_back(e.serial);
    }
    if (n < 1) {
        std::lock_guard lock(DeviceListMutex());
        if (!g_deviceList.empty()) {
            g_deviceList.clear();
            g_lastUsbCount = 0;
            changed = true;
        }
        // With no logger found the count is taken over even when the list was already empty. In
        // that case changed stays false and the controls are left alone.
        g_lastUsbCount = n;
    } else if (r.enumerated) {
        // The list follows the records even when a new logger failed its reads,
        // so item i always shows record i.
        changed = MergeResult(r) || r.ok;
        if (r.ok) g_lastUsbCount = n;
    }
    if (changed) {
        RefillDeviceList();
        std::optional<DeviceEntry> only;
        uint32_t firstSelected = 0;
        {
            // Copies are taken in this short scope, since ApplyLoggerToSettings further down takes
            // the same mutex again.
            std::lock_guard lock(DeviceListMutex());
            if (g_deviceList.size() == 1) only = g_deviceList[0];
            for (const DeviceEntry& e : g_deviceList)
                if (e.selected) {
                    firstSelected = e.serial;
                    break;
                }
        }
        // A logger plugged in alone is selected, shown and applied. One left
        // over when the others went away is not: the selection stays as the
        // user made it, and a selected logger that went away takes none with
        // it, so the next command reaches no logger the user did not pick.
        const bool pluggedAlone = only && std::find(before.begin(), before.end(), only->serial) == before.end();
        if (pluggedAlone) {
            w_.ListSelect(0);
            ShowLoggerDetails(*only);
            UpdateTemperatureUnitMenu(only->serial);
            if (w_.ListCount() == 1) {
                w_.ListFocus(0);
                ApplyLoggerToSettings();
            }
        } else {
            // With nothing selected the serial is 0, which takes the temperature unit entry out of
            // the menu.
            UpdateTemperatureUnitMenu(firstSelected);
        }
    }
    FinishPoll();
}

void SorelViewLogic::FinishPoll() {
    if (g_pollCount == 0) startup_->reset();  // the tray program waits for this
    g_pollCount += 1;
    g_pollRunning = false;
    // The flag makes sure the lock is released once: if nothing is held for a poll, this step is
    // skipped.
    if (pollHolding_) {
        pollHolding_ = false;
        ReleaseCommLock();
    }
    StartPollTimer();
}

// Searches at once and returns when the result is in the list. A nonzero report allows message
// boxes for a busy lock, no logger or a failed read. Returns true only when the result came back
// as successful.
bool SorelViewLogic::SearchUsbLoggersNow(uint16_t report) {
    if (destroyed_) return false;
    if (!AcquireCommLock(1000)) {
        if (report) ShowCommBusyMessage();
        return false;
    }
    {
        std::lock_guard lock(DeviceListMutex());
        // The list is emptied first and the request names no known serials, so the list is built
        // up again from what this search adds.
        g_deviceList.clear();
    }
    // The enumeration runs on the worker while this thread keeps its events
    // flowing.
    struct Slot {
        std::mutex m;
        std::optional<PollResult> result;
    };
    // Shared with the callback, because this method can return early while the worker still has
    // the request; a slot on the stack would be gone by then.
    auto slot = std::make_shared<Slot>();
    PollRequest req;
    req.search = true;
    bool submitted = worker_->Submit(req, [slot](PollResult r) {
        std::lock_guard l(slot->m);
        slot->result = std::move(r);
    });
    std::weak_ptr<bool> alive = alive_;
    auto ready = [&] {
        std::lock_guard l(slot->m);
        return slot->result.has_value();
    };
    while (submitted && !ready()) {
        qx::sync::pump();
        // The pumped events may have destroyed the view. The local weak pointer is therefore
        // tested before the member destroyed_ is read.
        if (!alive.lock() || destroyed_) return false;
        // ready() is asked a second time because the result can arrive between the loop test and
        // the Busy test. An idle worker alone does not prove that the result is missing.
        if (!worker_->Busy() && !ready()) break;  // stopped meanwhile
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    PollResult r;
    {
        std::lock_guard l(slot->m);
        // A missing result is treated as a failed search, not as an answer that no logger is
        // connected.
        if (slot->result) r = std::move(*slot->result);
        else r.ok = false;
    }
    if (!submitted) r.ok = false;
    // Moving the value out above leaves the optional engaged, so slot->result still tells whether
    // an answer arrived. The message that nothing is connected is kept for a real answer with a
    // count below 1.
    if (submitted && r.count < 1 && slot->result) {
        ReleaseCommLock();
        if (report) w_.MessageBox(kTextNotConnected, qx::ui::MB_ICONINFORMATION);
        RefillDeviceList();
        return false;
    }
    // Also done after a failed read, so loggers that were read are listed even when the search as
    // a whole returns false.
    MergeResult(r);
    ReleaseCommLock();
    RefillDeviceList();
    std::optional<DeviceEntry> only;
    {
        std::lock_guard lock(DeviceListMutex());
        if (g_deviceList.size() == 1) only = g_deviceList[0];
    }
    if (only) {
        w_.ListSelect(0);
        ShowLoggerDetails(*only);
    }
    if (!r.ok && report) w_.MessageBox(kTextCommFailed, qx::ui::MB_OK);
    return r.ok;
}

// Rebuilds the list from the records in their order, which keeps item i on record i. The selected
// flags are gathered under the mutex and applied to the control after it is released.
void SorelViewLogic::RefillDeviceList() {
    w_.ListClear();
    std::vector<int> selected;
    {
        std::lock_guard lock(DeviceListMutex());
        for (size_t i = 0; i < g_deviceList.size(); ++i) {
            const DeviceEntry& e = g_deviceList[i];
            w_.ListAppend(Ansi(e.deviceName), ImageOfModel(ModelCodeOfSerial(e.serial)));
            if (e.selected) selected.push_back(int(i));
        }
    }
    // The rows the user had selected stay selected: the next command reads the
    // selection from the list, and a refill by the poll must not drop it.
    for (int i : selected) w_.ListSelect(i);
}

void SorelViewLogic::ClearDeviceList() {
    {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
    w_.ListClear();
    // Only the values are blanked; rows and labels stay for the next logger.
    for (int row = 0; row < w_.PropCount(); ++row) w_.PropSetValue(row, QString());
}

void SorelViewLogic::WriteConnectedCount(int count) {
    // Remembered before the write is tried, so a write that fails is not repeated until the count
    // changes. A negative count is stored and written as 0.
    lastWrittenCount_ = std::max(count, 0);
    // Written whole or not at all; a failure is not reported.
    QSaveFile file(GetDefaultSaveFolder() + QStringLiteral("/_tmp_cnct"));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QByteArray::number(std::max(count, 0)) + '\n');
    file.commit();
}

// ---- selection ---------------------------------------------------------------

uint16_t SorelViewLogic::SyncDeviceSelection(int& first, bool selectOnly) {
    // Copies the selection of the list control into the records, which the other methods read.
    // Returns how many are selected and sets first to the lowest selected index.
    std::lock_guard lock(DeviceListMutex());
    uint16_t count = 0;
    // One past the end position marks that nothing is selected: with three records first becomes
    // 4, which is no valid index, so callers have to look at the count.
    first = int(g_deviceList.size()) + 1;
    for (size_t i = 0; i < g_deviceList.size(); ++i) {
        const bool on = w_.ListIsSelected(int(i));
        g_deviceList[i].selected = on;
        if (on && count++ == 0) first = int(i);
    }
    // With selectOnly, a single logger that is not selected gets selected, so the user need not
    // click it before a command.
    if (selectOnly && count == 0 && g_deviceList.size() == 1 && w_.ListSelect(0)) {
        g_deviceList[0].selected = 1;
        first = 0;
        // A redraw done here would go through RefillDeviceList, which takes the mutex this scope
        // holds; posting leaves it for later.
        w_.PostRedrawZelProperty(0);
        count = 1;
    }
    return count;
}

// One selected logger is shown in full and applied to the settings. For several, only the
// visibility of record-start controls is adjusted and the details stay as they were. With none,
// serial 0 goes to the menu and the settings window.
void SorelViewLogic::OnSelectionChanged() {
    int index = 0;
    const uint16_t count = SyncDeviceSelection(index, true);
    std::vector<DeviceEntry> selected;
    {
        std::lock_guard lock(DeviceListMutex());
        for (const DeviceEntry& e : g_deviceList)
            if (e.selected) selected.push_back(e);
    }
    if (count == 1 && !selected.empty()) {
        currentRow_ = index;
        ShowLoggerDetails(selected.front());
        ApplyRecordToSettings(index, true);
    } else if (count > 1 && settings_ && settings_->RecordStartPageExists()) {
        // One matching logger among the selected ones is enough to show the controls for its kind.
        bool velkor = false, vfc = false;
        for (const DeviceEntry& e : selected) {
            velkor = velkor || IsVelkorModel(e.serial);
            vfc = vfc || IsVfcModel(ModelCodeOfSerial(e.serial));
        }
        if (velkor) settings_->ShowSensorTypeGroup(true);
        if (vfc) {
            settings_->ShowRecordStartControl(SettingsWindow::kVfcModeCheck, true);
        } else {
            settings_->ShowRecordStartControl(SettingsWindow::kVfcModeCheck, false);
            settings_->ShowRecordStartControl(SettingsWindow::kVfcIntervalCombo, false);
            settings_->ShowRecordStartControl(SettingsWindow::kIntervalCombo, true);
        }
    }
    // With several loggers selected, the first one in list order decides the menu entry and the
    // device of the settings window.
    const uint32_t serial = selected.empty() ? 0 : selected.front().serial;
    UpdateTemperatureUnitMenu(serial);
    if (settings_) settings_->SetDevice(serial);
}

void SorelViewLogic::ApplyLoggerToSettings() {
    w_.ListSelect(0);
    w_.ListFocus(0);
    ApplyRecordToSettings(0, false);
}

// Adapts the settings pages to the model of one record. selectionPath is true when the user
// changed the selection: the warning page is then left alone unless its window exists, and
// SetDevice is left to OnSelectionChanged. The poll passes false and has SetDevice called here.
void SorelViewLogic::ApplyRecordToSettings(int index, bool selectionPath) {
    std::optional<DeviceEntry> rec;
    {
        std::lock_guard lock(DeviceListMutex());
        if (index >= 0 && size_t(index) < g_deviceList.size()) rec = g_deviceList[size_t(index)];
    }
    if (!rec || !settings_) return;
    const int m = ModelCodeOfSerial(rec->serial);
    // The record-start page's window exists once its page was active.
    const int remembered = settings_->GetActiveIndex();
    settings_->SetActivePage(SettingsWindow::kPageRecordStart);

    settings_->ShowSensorTypeGroup(IsVelkorCode(m));

    const bool w = settings_->WarningPageExists();
    // The selection path touches the warning page only when its window exists.
    const bool warnSteps = !selectionPath || w;
    if (warnSteps) settings_->SetWarnDeviceIndex(index);
    if (IsVelkisCode(m)) {
        // The limit fields are reset only when the model changes between the two groups: going
        // from code 9 to 10 resets them, going from 10 to 12 does not. This is why
        // lastModelApplied_ is updated after these tests.
        if (warnSteps && IsTemperatureOnlyCode(lastModelApplied_)) settings_->ResetLimitFields(w);
        // Channel type 13 passes 0 and 14 passes 1 as the Fahrenheit flag; other types leave the
        // units as they are. For Velkis codes the second channel is passed as kind 2, while for
        // the rest it follows the first channel's unit.
        if (warnSteps && rec->chType[0] == 13) settings_->SetChannelUnits(0, 2, w, 0);
        if (warnSteps && rec->chType[0] == 14) settings_->SetChannelUnits(1, 2, w, 0);
    } else {
        if (warnSteps && IsVelkisCode(lastModelApplied_)) settings_->ResetLimitFields(w);
        if (warnSteps && rec->chType[0] == 13) settings_->SetChannelUnits(0, 0, w, 0);
        if (warnSteps && rec->chType[0] == 14) settings_->SetChannelUnits(1, 1, w, 0);
    }
    lastModelApplied_ = m;

    // Models 26 and up in these ranges qualify with any firmware, the older ones only above a
    // revision: model 11 with 111 (1.11) does, with 110 (1.10) does not, and model 14 needs at
    // least 104.
    const bool battery = (m >= 26 && m <= 31) || (m >= 85 && m <= 87) ||
                         ((m == 11 || m == 12) && rec->firmwareRevision > 110) ||
                         (m == 14 && rec->firmwareRevision > 103);
    if (warnSteps) {
        settings_->SetBatteryAlarmSupported(battery);
        if (w) settings_->ShowBatteryAlarm(battery);
    }

    if (IsVfcModel(m)) {
        settings_->ShowRecordStartControl(SettingsWindow::kVfcModeCheck, true);
        // The VFC flag of the page decides which interval box is seen. The branch for other models
        // undoes this swap, so the ordinary box comes back after a VFC logger.
        if (settings_->RecordStartVfcFlag()) {
            settings_->ShowRecordStartControl(SettingsWindow::kVfcIntervalCombo, true);
            settings_->ShowRecordStartControl(SettingsWindow::kIntervalCombo, false);
        }
    } else {
        settings_->ShowRecordStartControl(SettingsWindow::kVfcModeCheck, false);
        settings_->ShowRecordStartControl(SettingsWindow::kVfcIntervalCombo, false);
        settings_->ShowRecordStartControl(SettingsWindow::kIntervalCombo, true);
    }
    if (!selectionPath && w_.ListCount() > 0) settings_->SetDevice(rec->serial);
    // Goes back to the page that was active before the record-start page had to be opened.
    settings_->SetActivePage(remembered);
    if (selectionPath && w) settings_->UpdateJudgementTimeControls(index);
}

void SorelViewLogic::UpdateTemperatureUnitMenu(uint32_t serial) {
    if (!w_.HasMainWindow()) return;
    const bool qualifies = serial != 0 && OffersUnitChange(serial);
    // The entry is changed only when its presence and the need for it differ, so repeated calls
    // insert no second one.
    const bool present = w_.SettingsMenuHas(kCmdTemperatureUnit);
    if (!present && qualifies)
        w_.SettingsMenuInsertBefore(kCmdTimeSettings, kCmdTemperatureUnit, LoadResString(kTextUnitItem));
    else if (present && !qualifies)
        w_.SettingsMenuRemove(kCmdTemperatureUnit);  // by its number, wherever it stands
}

void SorelViewLogic::EnableSettingsFrame(bool on) {
    if (settings_) settings_->Enable(on);
}

int SorelViewLogic::GetActiveSettingsPageIndex() const { return settings_ ? settings_->GetActiveIndex() : -1; }

void SorelViewLogic::UpdateRecordStartPage() {
    if (settings_ && settings_->RecordStartPageExists()) settings_->UpdateIntervalCombo();
}

// ---- details -----------------------------------------------------------------

void SorelViewLogic::ShowLoggerDetails(DeviceEntry e) {
    // The rows are set up by the first update; before it there is nothing to fill in.
    if (w_.PropCount() < int(std::size(kFixedRows))) InitPropertyList();
    const int m = ModelCodeOfSerial(e.serial);
    // Row cursor shared by the two lambdas below. They advance it as they go, so the order of the
    // calls is the order of the rows.
    int r = 0;
    // Called once per entry of kFixedRows, 18 times in the same order; an extra or missing call
    // would put the values after it beside the wrong labels.
    auto fixed = [&](const QString& value) {
        w_.PropSetValue(r, value);
        ++r;
    };
    // Inserts, updates or deletes a row that only some models have. Its label is looked for at the
    // current position only, so these calls must keep their place among the fixed rows. After a
    // deletion the next row moves up into r, which is why r does not advance.
    auto optional = [&](bool applies, int labelId, const QString& value) {
        const QString label = LoadResString(labelId);
        const bool present = r < w_.PropCount() && w_.PropLabel(r) == label;
        if (applies) {
            if (!present) w_.PropInsert(r, label);
            w_.PropSetValue(r, value);
            ++r;
        } else if (present) {
            w_.PropDelete(r);
        }
    };
    auto text = [](int id) { return LoadResString(id); };

    fixed(ModelTextOfSerial(e.serial));
    fixed(Ansi(e.groupName));
    fixed(Ansi(e.deviceName));
    fixed(Ansi(e.ch1Name));
    fixed(Ansi(e.ch2Name));
    fixed(IntervalText(e.interval));
    fixed(e.startTime != 0 ? QString::fromStdString(FormatDateTime(e.startTime, -1, false)) : QStringLiteral("-"));
    fixed(text(e.startMode == 0 ? 2118 : e.startMode == 1 ? 2119 : 2138));
    fixed(text(e.recordMode == 0 ? 2120 : e.recordMode == 128 ? 2121 : 2138));

    QString state;
    // States 0 to 3 use texts 2132 to 2135; a higher value leaves the cell blank.
    if (e.recordingState <= 3) state = text(2132 + e.recordingState);
    optional(IsNewer(m), 2124, state);

    const bool vfcRow = IsVfcModel(m);
    const bool vfc = vfcRow && IsWarnJudgeFixedZero(e);
    // Set at each display, so it describes the logger shown last and is false for a model without
    // VFC.
    g_vfcMode = vfc;
    optional(vfcRow, 2678, vfc ? QStringLiteral("ON") : QStringLiteral("OFF"));

    optional(IsVelkorCode(m), 2123, SensorTypeText(e));

    // Read as signed 16-bit numbers so that an offset can be negative: a stored 65526 becomes -10.
    const int16_t slope[2] = {int16_t(e.correctionA[0]), int16_t(e.correctionA[1])};
    const int16_t offset[2] = {int16_t(e.correctionB[0]), int16_t(e.correctionB[1])};
    // A slope of 1000 with offset 0 means no adjustment. When that holds for both channels,
    // neither row is shown.
    const bool none = slope[0] == 1000 && offset[0] == 0 && slope[1] == 1000 && offset[1] == 0;
    const bool zeroVelkis30 = m == 30 && slope[0] == 0 && offset[0] == 0 && slope[1] == 0 && offset[1] == 0;
    // Decides for both channels together. With slopes 1000 and 1005 and offsets 0, both rows
    // appear: the first with text 2131, the second with its formatted line.
    const bool adjRows = !none && !zeroVelkis30;
    for (int ch = 0; ch < 2; ++ch) {
        QString v;
        if (slope[ch] == 1000 && offset[ch] == 0) {
            v = text(2131);
        } else if (slope[ch] == 0 && offset[ch] == 0) {
            v = text(2136);
        } else {
            // The unit comes from the first channel's type, except that the second channel of a
            // Velkis code is not formatted as Fahrenheit.
            const bool fahrenheit = e.chType[0] == 14 && (ch == 0 || !IsVelkisCode(m));
            v = text(2130) + QString::fromStdString(FormatAdjustmentLine(slope[ch], offset[ch], fahrenheit ? 1 : 0));
        }
        optional(adjRows, ch == 0 ? 2112 : 2113, v);
    }

    fixed(QString::fromStdString(FormatSerialHex(e.serial)));
    fixed(e.registrationCode ? QString::fromStdString(StringFormat("%08x", unsigned(e.registrationCode)))
                             : QStringLiteral("-"));
    fixed(QString::fromUtf8(e.saveFolder));
    int battery;
    switch (e.batteryLevel) {
        case 0: battery = 2159; break;
        case 1: battery = 2158; break;
        case 2: battery = 2157; break;
        case 3: battery = 2146; break;
        case 4: battery = 2145; break;
        case 5: battery = 2142; break;
        default: battery = 2160; break;
    }
    fixed(text(battery));
    const bool alarm = e.upperEnabled[0] || e.upperEnabled[1] || e.lowerEnabled[0] || e.lowerEnabled[1] ||
                       e.alarmSwitch[0] || e.alarmSwitch[1] || e.batteryAlarm;
    fixed(alarm ? QStringLiteral("ON") : QStringLiteral("OFF"));
    // All three conditions must hold. The signed cast makes an interval with its top bit set
    // negative, so it is shown as OFF.
    const bool upload = e.autoSendEnabled == 1 && int32_t(e.autoSendInterval) > 0 && e.wifiEnabled == 1;
    fixed(upload ? UploadIntervalText(int(e.autoSendInterval)) : QStringLiteral("OFF"));
    // Read as signed, so a stored 65535 is -1 and shows OFF, while 0 counts as ON.
    optional(IsLiskar(m), 2684, int16_t(e.pauseWindow[0]) >= 0 ? QStringLiteral("ON") : QStringLiteral("OFF"));
    fixed(UploadDestinationText(e));
    optional(IsNewer(m), 2679,
             (e.maxMinTimer1[0] == 1 || e.maxMinTimer2[0] == 1) ? QStringLiteral("ON") : QStringLiteral("OFF"));
    const uint8_t* mac = e.macAddress;
    fixed(QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]));
    fixed(FirmwareText(e.firmwareRevision));
}

// ---- list interaction ----------------------------------------------------------

void SorelViewLogic::OnListNotify() { OnSelectionChanged(); }

void SorelViewLogic::OnListKeyDown(int key) {
    const int n = w_.ListCount();
    // Keeps an empty list away from KeyTarget, whose End case relies on at least one row.
    if (n == 0) return;
    const std::optional<int> target = KeyTarget(key, currentRow_, n);
    if (!target) return;
    // What a click on the row does: it alone is selected, then the click path.
    w_.ListClearSelection();
    w_.ListSelect(*target);
    w_.ListFocus(*target);
    currentRow_ = *target;
    OnSelectionChanged();
}

void SorelViewLogic::OnContextMenu(bool onLoggerList, QPoint clientPoint, QPoint screenPoint, bool fromKeyboard) {
    if (!onLoggerList || fromKeyboard) return;
    const int row = w_.ListHitTest(clientPoint);
    if (row < 0) return;
    // The row under the pointer is selected first, as a click would.
    if (!w_.ListIsSelected(row)) {
        w_.ListClearSelection();
        w_.ListSelect(row);
    }
    int first = 0;
    // Brings the records up to date with the selection just made, before the serial numbers are
    // fetched.
    const int count = SyncDeviceSelection(first, true);
    uint32_t serial = 0;
    // With two or more selected the serial stays 0, and ContextMenuFor gives the plain menu.
    if (count < 2) {
        const std::vector<uint32_t> serials = GetSelectedSerials();
        if (!serials.empty()) serial = serials.front();
    }
    w_.TrackContextMenu(ContextMenuFor(count, serial), screenPoint);
}

void SorelViewLogic::OnToggleListStyle() { SetDeviceListStyle(listStyle_ != 0 ? 0 : 3); }

// Here a is the row that was dragged and (x, y) the drop point. A drop on a row moves the logger
// there. A drop on free space inside the list finds the nearest fitting row, and one outside the
// list moves nothing.
void SorelViewLogic::OnEndOfDrag(int a, int x, int y) {
    OnSelectionChanged();
    const int n = w_.ListCount();
    if (n < 2) return;
    const QPoint p(x, y);
    int target = w_.ListHitTest(p);
    if (target < 0) {
        if (!w_.ListClientRect().contains(p)) return;
        // The last row is the target unless the search below finds a better one, so dropping
        // beneath the rows moves the logger to the end.
        target = n - 1;
        if (listStyle_ == 0) {
            // Style 0 is handled as two columns, with even rows on the left and odd rows on the
            // right. The border is one past the right edge of item 0 when an odd row is dragged,
            // else the left edge of item 1; both items exist because n is at least 2.
            const int border = (a % 2 == 1) ? w_.ListItemRect(0).right() + 1 : w_.ListItemRect(1).left();
            // Walks down one column in steps of two and stops at the first row whose lower edge is
            // below y. With five rows and a drop on the left, it tests rows 0, 2 and 4.
            for (int i = x < border ? 0 : 1; i < n; i += 2) {
                const QRect r = w_.ListItemRect(i);
                if (r.top() + r.height() > y) {
                    target = i;
                    break;
                }
            }
        }
    }
    if (a != target) MoveDeviceEntry(a, target);
}

void SorelViewLogic::MoveDeviceEntry(int from, int to) {
    {
        std::lock_guard lock(DeviceListMutex());
        if (from < 0 || size_t(from) >= g_deviceList.size()) return;
        const DeviceEntry copy = g_deviceList[size_t(from)];
        g_deviceList.erase(g_deviceList.begin() + from);
        // The target counts in the list without the moved record. Moving row 0 of A, B, C to 2
        // leaves B, C, and inserting at 2 gives B, C, A. The clamp allows the size itself, which
        // appends. The selected flag travels with the record, so the refill selects it at its new
        // place.
        to = std::clamp(to, 0, int(g_deviceList.size()));
        g_deviceList.insert(g_deviceList.begin() + to, copy);
    }
    RefillDeviceList();
}

void SorelViewLogic::OnRedrawProperty(uintptr_t index) {
    std::optional<DeviceEntry> rec;
    {
        std::lock_guard lock(DeviceListMutex());
        // The list may have shrunk since the redraw was posted; an index past the end is then
        // ignored.
        if (index < g_deviceList.size()) rec = g_deviceList[index];
    }
    if (!rec) return;
    RefillDeviceList();
    ShowLoggerDetails(*rec);
    // The redrawn logger alone is selected, as before the refill kept rows.
    w_.ListClearSelection();
    w_.ListSelect(int(index));
}

void SorelViewLogic::OnKeyState(bool ctrl, bool alt, bool shift, bool aKeyDown) {
    // Releasing Alt arms the shortcut again. Letting go of A alone does not, so pressing A
    // repeatedly with Alt held runs the command once.
    if (!alt) hiddenKeyLatch_ = false;
    // Ctrl+Alt+Shift+A, once per press, only while the frame is in front.
    if (ctrl && alt && shift && aKeyDown && !hiddenKeyLatch_ && w_.FrameIsActiveWindow()) {
        hiddenKeyLatch_ = true;
        w_.RunCommand(kCmdAdjustment);
    }
}

// ---- splitter ------------------------------------------------------------------

bool SorelViewLogic::OnMouseMove(QPoint p) {
    // splitterState_ is 0 away from the splitter, 1 with the pointer over it and 2 during a drag.
    // The return value is true only during a drag.
    if (splitterState_ == 2) {
        DrawSplitterLine(p.y(), true);
        return true;
    }
    if (layout_.splitter.contains(p)) {
        splitterState_ = 1;
        w_.SetSplitterCursor(true);
    } else {
        // The cursor is put back only if the pointer was over the splitter before, so plain moves
        // leave it alone.
        if (splitterState_ == 1) w_.SetSplitterCursor(false);
        splitterState_ = 0;
    }
    return false;
}

void SorelViewLogic::OnLButtonDown(QPoint p) {
    if (splitterState_ != 1) return;
    splitterState_ = 2;
    w_.CaptureMouse(true);
    w_.SetSplitterCursor(true);
    lastLineY_ = p.y();
    // Starting from hidden, the plain draw below toggles the line on. The plain draw in
    // OnLButtonUp toggles it off again.
    lineShown_ = false;
    DrawSplitterLine(p.y(), false);
}

void SorelViewLogic::OnLButtonUp(QPoint p) {
    if (splitterState_ != 2) return;
    splitterState_ = 0;
    w_.CaptureMouse(false);
    w_.SetSplitterCursor(false);
    DrawSplitterLine(p.y(), false);
    const QRect c = w_.ViewClientRect();
    std::optional<int> settingsHeight;
    if (settings_) settingsHeight = settings_->ClientSize().height();
    const std::optional<int> h = SplitterHeight(p.y(), c.top(), c.top() + c.height(), settingsHeight);
    if (!h) return;
    int height = *h;
    // Stored before the layout runs, since LayoutChildren takes the height from the profile.
    ProfileListHeight('w', height);
    LayoutChildren();
}

void SorelViewLogic::DrawSplitterLine(int y, bool erase) {
    // A drag line in place of drawing twice with XOR: a plain draw toggles it,
    // a draw with erase moves it.
    const int left = layout_.loggerList.left + 6;
    const int right = layout_.loggerList.right + 6;
    if (erase) {
        lineShown_ = true;
    } else {
        lineShown_ = !lineShown_;
    }
    w_.ShowDragLine(lineShown_, y, left, right);
    lastLineY_ = y;
}

void SorelViewLogic::OnMove() { LayoutChildren(); }

void SorelViewLogic::OnDestroy() {
    if (destroyed_) return;
    StopPollTimer();
    // Set along with the reset of alive_ before the worker is stopped, so a result arriving during
    // the stop no longer reaches the list or the controls.
    destroyed_ = true;
    alive_.reset();
    if (worker_) worker_->Stop(2000);
    // ApplyPollResult no longer runs for an outstanding poll, so its lock is released here in
    // place of FinishPoll.
    if (pollHolding_) {
        pollHolding_ = false;
        g_pollRunning = false;
        ReleaseCommLock();
    }
}

// ---- status bar ------------------------------------------------------------------

void SorelViewLogic::UpdateStatusFlag() { w_.SetStatusFlag(statusFlag_ != 0); }

void SorelViewLogic::SetStatusText(const QString& text) { w_.SetStatusText(text); }

// ---- device commands ---------------------------------------------------------

namespace {

// The view as the display commands see it.
class DisplayCommandView : public MainViewServices {
public:
    // Holds references only; it is made on the stack for one command and must not outlive the view
    // or its windows.
    DisplayCommandView(SorelViewLogic& v, ViewWindows& w) : v_(v), w_(w) {}
    int LoggerListItemCount() const override { return w_.ListCount(); }
    uint16_t SyncDeviceSelection(int& first, bool selectOnly) override { return v_.SyncDeviceSelection(first, selectOnly); }
    bool IsBluetoothRadioChecked() const override { return false; }
    void PostRedrawZelProperty(int index) override { w_.PostRedrawZelProperty(index); }

private:
    SorelViewLogic& v_;
    ViewWindows& w_;
};

// The view and its settings window as the factory restore sees them.
class RestoreView : public RestoreWindows {
public:
    // Like DisplayCommandView, it lives for one command. The USB mode is fixed at construction, so
    // it cannot change halfway through a restore.
    RestoreView(SorelViewLogic& v, ViewWindows& w, bool usb) : v_(v), w_(w), usb_(usb) {}
    int LoggerListItemCount() const override { return w_.ListCount(); }
    uint16_t SyncDeviceSelection(int& first, bool selectOnly) override { return v_.SyncDeviceSelection(first, selectOnly); }
    bool IsUsbMode() const override { return usb_; }
    bool IsControlEnabled(int id) const override { return w_.IsControlEnabled(id); }
    void EnableControl(int id, bool on) override { w_.EnableControl(id, on); }
    int ActiveSettingsPage() const override { return v_.GetActiveSettingsPageIndex(); }
    void EnableSettingsPage(int index, bool on) override {
        // Without a settings window the request is dropped, as in the other methods here that
        // reach for one.
        if (SettingsWindow* s = v_.settingsWindow()) s->EnablePageControls(index, on);
    }
    void SetWaitCursor(bool wait) override { w_.SetWaitCursor(wait); }
    void ShowLoggerDetails(const DeviceEntry& e) override { v_.ShowLoggerDetails(e); }
    void RefillDeviceList() override { v_.RefillDeviceList(); }
    bool WarningPageExists() const override {
        SettingsWindow* s = v_.settingsWindow();
        return s && s->WarningPageExists();
    }
    void SetChannelUnits(int fahrenheit, int ch2Kind, bool update, int loadLimits) override {
        if (SettingsWindow* s = v_.settingsWindow()) s->SetChannelUnits(fahrenheit, ch2Kind, update, loadLimits);
    }
    void ShowChangedRecord(const DeviceEntry& e) override {
        if (SettingsWindow* s = v_.settingsWindow()) s->ShowChangedRecord(e);
    }

private:
    SorelViewLogic& v_;
    ViewWindows& w_;
    bool usb_;
};

}  // namespace

void SorelViewLogic::OnClearAlarmDisplay(bool usbMode) {
    // The command sees the view only through this adapter, which forwards selection and redraw
    // requests to the logic and the windows.
    DisplayCommandView view(*this, w_);
    RunDisplayCommand(ClearAlarmDisplayCommand(), view, usbMode);
}

void SorelViewLogic::OnResetMaxMinDisplay(bool usbMode) {
    DisplayCommandView view(*this, w_);
    RunDisplayCommand(ResetMaxMinDisplayCommand(), view, usbMode);
}

void SorelViewLogic::OnFactoryReset(bool usbMode) {
    RestoreView view(*this, w_, usbMode);
    // FactoryRestore is a temporary, so the restore has to be done by the time this statement
    // ends; both it and the adapter are gone afterwards.
    FactoryRestore(view).OnFactoryReset();
}

}  // namespace sorel::view
