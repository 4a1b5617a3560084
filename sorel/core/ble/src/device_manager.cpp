/*
 * Runs the dialog that lists registered and nearby loggers, fed by a search that restarts for as
 * long as the dialog lives. Adverts arrive in OnAdvert, are copied and queued to the dialog's
 * thread, and OnAdvertMessage sorts them into one of two BleListModel objects. Registered ones
 * also go to the BleRegister. The models and widgets are touched on the dialog's thread; the
 * search thread shares just the global pointer, guarded by a mutex, and atomic flags. OnDestroy
 * shuts this down in a fixed order.
 */
#include "sorel/core/ble/device_manager.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "blecom/QxVelkBleCom.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/control_extras.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/resources.h"
#include "sorel/core/dialog_helpers.h"
#include "sorel/core/targets.h"
#include "sorel/core/textconv.h"
#include "sorel/core/utility.h"

using qx::ui::DialogContext;
using qx::ui::Notify;

namespace {

// In seconds without an advert before a listed logger loses its signal display.
constexpr int64_t kStaleSeconds = 30;
// Pause before searching again after an error, so that a radio that is off does not cause a tight
// loop of failing searches.
constexpr int64_t kRadioOffPauseMs = 1000;
constexpr int kTextCueFilter = 2808;
constexpr int kClearFilterBitmap = 382;

// The dialog while it exists; the search callback reaches it only under the lock,
// and the close clears it first.
std::mutex g_managerMutex;
DlgBleDeviceManager* g_bleDeviceManager = nullptr;

QString fromAnsi(const std::string& s) { return QString::fromStdU16String(CodePageStringToWide(s, kCodePageAnsi)); }
std::string toAnsi(const QString& s) { return WideToCodePage(s.toStdU16String(), kCodePageAnsi); }
// A null pointer gives an empty string, so OnAdvert can pass on a missing model or name.
std::string toAnsi(const char16_t* s) { return s ? WideToCodePage(std::u16string_view(s), kCodePageAnsi) : std::string(); }

int64_t nowSeconds() { return qx::time::clock().wallSeconds(); }

}  // namespace

// Maps signal strength to an icon index from 0 for no signal to 5. The limits are inclusive from 4
// downwards: -39 gives 5, -40 and -49 give 4, -50 gives 3, -65 gives 2 and -75 gives 1.
int SignalLevel(int rssi) {
    if (rssi == BleInfo::kNoRssi) return 0;
    if (rssi > -40) return 5;
    if (rssi >= -49) return 4;
    if (rssi >= -64) return 3;
    if (rssi >= -74) return 2;
    return 1;
}

// ---------------------------------------------------------------- BleListModel

std::shared_ptr<BleListModel::Info> BleListModel::Find(uint32_t serial) const {
    for (const auto& i : items_)
        if (i->serial == serial) return i;
    return {};
}

int BleListModel::RowOf(uint32_t serial) const {
    for (size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r].info->serial == serial) return int(r);
    return -1;
}

void BleListModel::AddRow(const std::shared_ptr<Info>& info) {
    if (!info->visible) return;
    Row r;
    // The row shares the item, while icon and texts are copies that must be refreshed when the
    // item changes.
    r.info = info;
    r.icon = SignalLevel(info->rssi);
    r.name = fromAnsi(info->name);
    r.serial = QString::asprintf("%08X", unsigned(info->serial));
    rows_.push_back(std::move(r));
}

// A new logger is added at the end and a known one updated in place. Neither sorts the rows again,
// so entries don't jump about while adverts come in; Rebuild or SortBy restores the order.
void BleListModel::AddOrUpdate(const BleInfo& info) {
    std::shared_ptr<Info> item = Find(info.serial);
    if (!item) {
        item = std::make_shared<Info>(info);
        item->visible = filter_.empty() || info.Matches(filter_);
        items_.push_back(item);
        AddRow(item);
        Changed();
        return;
    }
    const int row = RowOf(info.serial);
    if (row < 0) return;  // filtered out: the item keeps what it had
    Row& r = rows_[size_t(row)];
    // An advert may lack a name; the one already known is then kept.
    if (!info.name.empty()) {
        item->name = info.name;
        r.name = fromAnsi(info.name);
    }
    if (info.rssi != item->rssi) {
        item->rssi = info.rssi;
        r.icon = SignalLevel(info.rssi);
    }
    if (info.advert != item->advert) item->advert = info.advert;
    item->lastSeen = info.lastSeen;
    Changed();
}

void BleListModel::MarkStale(int64_t now) {
    for (Row& r : rows_) {
        // The comparison is strict: at now = 1000, a logger last seen at 970 keeps its signal and
        // one seen at 969 loses it. The row stays in the list. A manually added logger has time 0
        // and is stale from the start.
        if (r.info->lastSeen < now - kStaleSeconds) {
            r.info->rssi = BleInfo::kNoRssi;
            r.icon = 0;
        }
    }
    Changed();
}

void BleListModel::SetFilter(const std::string& filter) {
    filter_ = filter;
    // Visibility is worked out for every item before the rows are remade, since AddRow relies on
    // it.
    for (auto& i : items_) i->visible = i->Matches(filter_) ? 1 : 0;
    Rebuild();
}

// Makes new rows from the items, so selections are lost and row numbers held by a caller no longer
// apply.
void BleListModel::Rebuild() {
    rows_.clear();
    for (const auto& i : items_) AddRow(i);
    if (sortColumn_ >= 0) Sort();
    Changed();
}

// Column 0 orders by signal strength, column 1 by the bytes of the name, and other columns by
// serial. Ties fall back to the serial, so the order is definite for different loggers.
int BleListModel::Compare(const Info& a, const Info& b, int column) {
    if (column == 0 && a.rssi != b.rssi) return a.rssi < b.rssi ? -1 : 1;
    if (column == 1) {
        const int c = a.name.compare(b.name);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (a.serial != b.serial) return a.serial < b.serial ? -1 : 1;
    return 0;
}

void BleListModel::Sort() {
    const int column = sortColumn_;
    const bool ascending = ascending_;
    std::stable_sort(rows_.begin(), rows_.end(), [column, ascending](const Row& x, const Row& y) {
        const int c = Compare(*x.info, *y.info, column);
        // Equal rows must compare false in both directions, as std::stable_sort requires. Testing
        // c > 0 does that, where negating c < 0 would not.
        return ascending ? c < 0 : c > 0;
    });
}

void BleListModel::SortBy(int column, bool ascending) {
    sortColumn_ = column;
    ascending_ = ascending;
    // A negative column means unsorted: the rows keep their present order until the next Rebuild.
    if (column >= 0) Sort();
    Changed();
}

void BleListModel::Erase(uint32_t serial) {
    items_.erase(std::remove_if(items_.begin(), items_.end(), [serial](const auto& i) { return i->serial == serial; }),
                 items_.end());
    // Rows hold their own reference to the item, so removing it from items_ alone would leave it
    // on display.
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [serial](const Row& r) { return r.info->serial == serial; }),
                rows_.end());
    Changed();
}

void BleListModel::Select(int row, bool on) {
    // Rows may have changed since the view chose the number, so one out of range is ignored.
    if (row < 0 || size_t(row) >= rows_.size()) return;
    rows_[size_t(row)].selected = on;
    Changed();
}

void BleListModel::DeselectAll() {
    for (Row& r : rows_) r.selected = false;
    Changed();
}

std::vector<int> BleListModel::SelectedRows() const {
    std::vector<int> out;
    for (size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r].selected) out.push_back(int(r));
    return out;
}

// ---------------------------------------------------------------- layout

std::map<int, QRect> LayoutDeviceManager(const DeviceManagerMetrics& m) {
    using D = DlgBleDeviceManager;
    std::map<int, QRect> r;
    const int W = m.client.width(), H = m.client.height();
    const int bw = m.button.width(), bh = m.button.height(), g = m.margin;
    // The groups share what four margins and the button column leave over. With W = 600, g = 10
    // and bw = 80 each is 240 wide: they start at 10 and 350, the buttons between them at 260.
    // Narrow windows give 0 and not a negative width.
    const int groupWidth = std::max(0, (W - 4 * g - bw) / 2);
    const int groupBottom = H - 2 * bh;
    const int groupHeight = std::max(0, groupBottom - m.top);
    const int leftX = g, middleX = g + groupWidth + g, rightX = middleX + bw + g;
    r[D::kRegisteredGroup] = QRect(leftX, m.top, groupWidth, groupHeight);
    r[D::kNearbyGroup] = QRect(rightX, m.top, groupWidth, groupHeight);
    // Add and Remove, one margin apart, centred as a pair between the groups.
    const int pairTop = m.top + (groupHeight - (2 * bh + g)) / 2;
    r[D::kAdd] = QRect(middleX, pairTop, bw, bh);
    r[D::kRemove] = QRect(middleX, pairTop + bh + g, bw, bh);
    auto pane = [&](int x, int filter, int clear, int list, int button) {
        const QRect edit(QPoint(x + g, m.top + m.groupHeaderHeight), m.filterEdit);
        r[filter] = edit;
        // QRect::right() is the last pixel inside, so the first + 1 steps past the edit and the
        // second leaves a gap of one pixel.
        r[clear] = QRect(QPoint(edit.right() + 1 + 1, edit.top()), m.clearButton);
        const int listTop = edit.bottom() + 1 + g;
        // Leaves room for the button with a margin above and below. With groupBottom = 352, bh =
        // 24 and g = 10 the list ends at 308 and the button spans 318 to 342.
        const int listBottom = groupBottom - bh - 2 * g;  // exclusive
        r[list] = QRect(x + g, listTop, std::max(0, groupWidth - 2 * g), std::max(0, listBottom - listTop));
        r[button] = QRect(x + groupWidth - g - bw, listBottom + g, bw, bh);
    };
    pane(leftX, D::kRegisteredFilter, D::kRegisteredClear, D::kRegisteredList, D::kConnect);
    pane(rightX, D::kNearbyFilter, D::kNearbyClear, D::kNearbyList, D::kManual);
    // Centres the buttons in the strip of two button heights below the groups, half a height from
    // each edge.
    const int buttonsTop = groupBottom + (2 * bh - bh) / 2;
    r[D::kHelp] = QRect(W - g - bw, buttonsTop, bw, bh);
    r[qx::ui::IDCANCEL] = QRect(W - g - bw - g - bw, buttonsTop, bw, bh);
    return r;
}

// ---------------------------------------------------------------- DlgBleDeviceManager

DlgBleDeviceManager::DlgBleDeviceManager(BleRegister& store, SearchFunction search)
    : DialogProcedure(kDialogId), store_(store), search_(std::move(search)) {
    if (!search_) search_ = [](auto callback, int seconds, int* cancel) {
        return QxVelkBleCom_Search(callback, seconds, cancel);
    };
    std::lock_guard lock(g_managerMutex);
    g_bleDeviceManager = this;
}

DlgBleDeviceManager::~DlgBleDeviceManager() { OnDestroy(); }

void DlgBleDeviceManager::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    for (int edit : {kRegisteredFilter, kNearbyFilter}) qx::ui::setCueBanner(dialog, edit, LoadResString(kTextCueFilter));
    for (int button : {kRegisteredClear, kNearbyClear})
        qx::ui::setButtonImage(dialog, button, QStringLiteral("bitmaps"), kClearFilterBitmap);
    for (const auto& d : store_.Devices()) {
        // The register keeps no model name, so it is derived from the serial. Without advert data
        // the logger is listed with no signal.
        const BleInfo info(d->serial, WideToCodePage(ModelNameOfSerialW(d->serial, 0, false), kCodePageAnsi),
                           d->NameText(), d->HasAdvertData() ? d->Rssi() : BleInfo::kNoRssi, d->advert, d->LastSeen());
        registered_.AddOrUpdate(info);
    }
    // Drops the signal of loggers whose last advert is already too old when the dialog opens.
    registered_.MarkStale(nowSeconds());
    UpdateButtons(dialog);
    // Queued so that the search starts after initialisation has returned to the event loop.
    QMetaObject::invokeMethod(&receiver_, [this] { OnRestartSearch(); }, Qt::QueuedConnection);
}

// Callback of the search. Returning 1 asks it to stop, 0 to go on.
int DlgBleDeviceManager::OnAdvert(uint32_t serial, const char16_t* model, const char16_t* name, int rssi,
                                  const uint8_t* payload, int length) {
    // Held until the message is queued, so OnDestroy can't clear the pointer and let the dialog go
    // while it is in use here.
    std::lock_guard lock(g_managerMutex);
    DlgBleDeviceManager* m = g_bleDeviceManager;
    if (!m || m->stopSearch_.load()) return 1;
    // An owned copy travels to the dialog's thread; nothing here waits for it.
    BleInfo info(serial, toAnsi(model), toAnsi(name), rssi,
                 payload && length > 0 ? std::vector<uint8_t>(payload, payload + length) : std::vector<uint8_t>{},
                 nowSeconds());
    QMetaObject::invokeMethod(&m->receiver_, [m, info] { m->OnAdvertMessage(info); }, Qt::QueuedConnection);
    return 0;
}

void DlgBleDeviceManager::OnRestartSearch() {
    if (destroyed_) return;
    // The previous search thread queued this call near its end, so the wait is short. Assigning to
    // a thread that is still joinable would end the program.
    if (searchThread_.joinable()) searchThread_.join();
    registered_.MarkStale(nowSeconds());
    nearby_.MarkStale(nowSeconds());
    // Set before the thread exists, so JoinSearchPumping can't take a thread about to start for a
    // finished one.
    searching_.store(true);
    searchThread_ = std::thread([this] {
        // The search takes its cancel flag as a plain int pointer, so the atomic must have the
        // same size.
        static_assert(sizeof(std::atomic<int>) == sizeof(int));
        const int r = search_(&DlgBleDeviceManager::OnAdvert, kSearchSeconds, reinterpret_cast<int*>(&stopSearch_));
        // Only a search that ran its time (0) or was stopped (-203) restarts at once.
        if (r != 0 && r != kBleCancelled && !stopSearch_.load()) qx::time::sleepMs(kRadioOffPauseMs);
        if (!stopSearch_.load())
            QMetaObject::invokeMethod(&receiver_, [this] { OnRestartSearch(); }, Qt::QueuedConnection);
        // Comes last, after the restart has been queued. JoinSearchPumping waits for it before
        // joining.
        searching_.store(false);
    });
}

void DlgBleDeviceManager::OnAdvertMessage(const BleInfo& advert) {
    // Messages queued before the close may still be delivered afterwards.
    if (destroyed_) return;
    if (std::shared_ptr<BleListModel::Info> reg = registered_.Find(advert.serial)) {
        BleInfo info = advert;
        // The register would otherwise store the empty name over the known one and save the file.
        if (info.name.empty()) info.name = reg->name;
        registered_.AddOrUpdate(info);
        // Done even if a filter hides the logger, in which case the model ignores the update but
        // the register still takes it.
        store_.UpdateFromScan(info);
        return;
    }
    // An unnamed advert adds a logger not yet listed, but is dropped for one that is.
    if (advert.name.empty() && nearby_.Find(advert.serial)) return;
    nearby_.AddOrUpdate(advert);
}

// Call this after each change of selection or rows. Add and Connect need exactly one selected row,
// Remove at least one.
void DlgBleDeviceManager::UpdateButtons(DialogContext& dialog) {
    dialog.enable(kAdd, nearby_.SelectedRows().size() == 1);
    dialog.enable(kConnect, registered_.SelectedRows().size() == 1);
    dialog.enable(kRemove, !registered_.SelectedRows().empty());
}

void DlgBleDeviceManager::OnSelectionChanged(DialogContext& dialog) { UpdateButtons(dialog); }

void DlgBleDeviceManager::OnRegisteredDoubleClick(DialogContext& dialog) {
    // Connect is enabled only with a single selection and is disabled while a connection runs, so
    // this check covers both.
    if (!dialog.isEnabled(kConnect)) return;
    DialogContext* d = &dialog;
    // Queued so that the double-click handler returns before the connection's modal dialogs start.
    QMetaObject::invokeMethod(&receiver_, [this, d] { onCommand(*d, kConnect, Notify::Clicked); }, Qt::QueuedConnection);
}

void DlgBleDeviceManager::OnFilterFocus(int editId) {
    if (editId == kRegisteredFilter) registered_.DeselectAll();
    if (editId == kNearbyFilter) nearby_.DeselectAll();
    // dialog_ is null before onInit and after OnDestroy, when focus events may still come.
    if (dialog_) UpdateButtons(*dialog_);
}

void DlgBleDeviceManager::onCommand(DialogContext& dialog, int id, Notify code) {
    if (code == Notify::EditChange) {
        if (id == kRegisteredFilter) registered_.SetFilter(toAnsi(dialog.text(id)));
        if (id == kNearbyFilter) nearby_.SetFilter(toAnsi(dialog.text(id)));
        UpdateButtons(dialog);
        return;
    }
    if (code != Notify::Clicked) return;
    switch (id) {
        case kRegisteredClear:
            registered_.DeselectAll();
            dialog.setText(kRegisteredFilter, QString());
            // Clears the filter directly and does not depend on the text change being reported.
            registered_.SetFilter({});
            UpdateButtons(dialog);
            break;
        case kNearbyClear:
            nearby_.DeselectAll();
            dialog.setText(kNearbyFilter, QString());
            nearby_.SetFilter({});
            UpdateButtons(dialog);
            break;
        case kAdd: OnAdd(dialog); break;
        case kManual: OnAddManual(dialog); break;
        case kRemove: OnRemove(dialog); break;
        case kConnect: OnConnect(dialog); break;
        case kHelp: ShowHelp(20500); break;
        default: break;
    }
}

bool DlgBleDeviceManager::onHelp(DialogContext&) {
    ShowHelp(20500);
    return true;
}

void DlgBleDeviceManager::OnAdd(DialogContext& dialog) {
    const std::vector<int> selected = nearby_.SelectedRows();
    if (selected.size() != 1) return;
    // The shared pointer keeps the item alive through the modal dialog and the Erase below, even
    // if the rows change meanwhile.
    const std::shared_ptr<BleListModel::Info> info = nearby_.Rows()[size_t(selected[0])].info;
    DlgBleRegistCode dlg;
    dlg.SetInfo(info->serial, fromAnsi(info->name), fromAnsi(info->model));
    if (qx::ui::host().runModal(dlg) != qx::ui::IDOK) return;
    // From here on the serial is in the registered list, so later adverts update it there and no
    // longer reach the nearby list.
    store_.UpdateFromScan(*info);
    registered_.AddOrUpdate(*info);
    nearby_.Erase(info->serial);
    registered_.Rebuild();
    nearby_.Rebuild();
    UpdateButtons(dialog);
}

void DlgBleDeviceManager::OnAddManual(DialogContext& dialog) {
    DlgBleRegistManual dlg;
    if (qx::ui::host().runModal(dlg) != qx::ui::IDOK) return;
    const uint32_t serial = dlg.Serial();
    const BleInfo info(serial, WideToCodePage(ModelNameOfSerialW(serial, 0, false), kCodePageAnsi), {},
                       BleInfo::kNoRssi, {}, 0);
    registered_.AddOrUpdate(info);
    // Passes the model's item and not info: if the serial was already listed, its known name has
    // survived the empty one.
    if (auto reg = registered_.Find(serial)) store_.UpdateFromScan(*reg);
    nearby_.Erase(serial);
    nearby_.Rebuild();
    UpdateButtons(dialog);
}

void DlgBleDeviceManager::OnRemove(DialogContext& dialog) {
    if (qx::ui::messageBoxText(2804, qx::ui::MB_YESNO | qx::ui::MB_ICONINFORMATION) != qx::ui::IDYES) return;
    std::vector<uint32_t> serials;
    // Serials are gathered first because each Erase shifts the row numbers.
    for (int row : registered_.SelectedRows()) serials.push_back(registered_.Rows()[size_t(row)].info->serial);
    if (serials.empty()) return;
    store_.Remove(serials);
    for (uint32_t s : serials) {
        registered_.Erase(s);
        // Closes the link of a logger that is no longer registered.
        QxVelkBleCom_Close(s);
    }
    registered_.Rebuild();
    if (onRemoved) onRemoved(serials);
    UpdateButtons(dialog);
}

void DlgBleDeviceManager::OnConnect(DialogContext& dialog) {
    // Opening and reading dispatch messages, so these buttons stay disabled for the whole call to
    // keep a second action from starting inside it.
    EnableWindowGuard connect(dialog, kConnect, false), manual(dialog, kManual, false),
        remove(dialog, kRemove, false), close(dialog, qx::ui::IDCANCEL, false);
    const std::vector<int> selected = registered_.SelectedRows();
    if (selected.size() != 1) return;
    const uint32_t serial = registered_.Rows()[size_t(selected[0])].info->serial;
    // One logger at a time: the other Bluetooth links of the main view go.
    for (uint32_t s : GetSelectedSerials())
        if (s != serial && IsBleDevice(s)) QxVelkBleCom_Close(s);
    // Retries while the logger is not found, since it may be listed but not advertising at this
    // moment.
    const int r = OpenBleDevice(serial, store_, true);
    if (r != 0) {
        ShowCommError(BleException(1450, r));
        return;
    }
    try {
        // connected_ is assigned only after a complete read, so a failure leaves its earlier
        // content.
        ReadBleDeviceEntry(serial, connected_);
    } catch (const CommException& e) {
        ShowCommError(e);
        return;
    }
    DialogContext* d = &dialog;
    // Queued so that this handler, with its button guards, has finished before the dialog ends.
    QMetaObject::invokeMethod(&receiver_, [d] { d->endDialog(qx::ui::IDOK); }, Qt::QueuedConnection);
}

void DlgBleDeviceManager::JoinSearchPumping() {
    // A callback may be on its way to this thread: keep dispatching meanwhile.
    while (searching_.load()) {
        qx::sync::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (searchThread_.joinable()) searchThread_.join();
}

// Runs once; the destructor calls it again without effect. Order matters: clearing the global
// pointer turns away new callbacks, the stop flag ends the search and keeps it from restarting,
// and destroyed_ makes messages delivered by the pump below return at once.
void DlgBleDeviceManager::OnDestroy() {
    if (destroyed_) return;
    {
        std::lock_guard lock(g_managerMutex);
        if (g_bleDeviceManager == this) g_bleDeviceManager = nullptr;
    }
    stopSearch_.store(1);
    destroyed_ = true;
    // Writes the list even if no record has changed since the last save.
    store_.SaveOrReport();
    JoinSearchPumping();
    // Cleared last, after the pump can no longer run handlers that use it.
    dialog_ = nullptr;
}
