/*
 * Builds the settings window: a frame around a tab sheet whose pages each pair a Qt form with a
 * procedure. The main view talks only to the frame, which passes calls through the sheet to a
 * page's procedure and ignores them when that page does not exist. The download page also shows
 * its procedure's progress, cursor and drop target. Dragging from the logger list reaches it by
 * registered messages. InstallSettingsWindow connects all this to the rest of the program through
 * factories and entry functions, so it has to run before the settings window is first requested.
 */
#include "sorel/recording/ui/settings_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/ui/report_list.h"
#include "platform/ui/resources.h"
#include "sorel/recording/ble_download_road.h"
#include "sorel/core/controls/controls.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/app_state.h"
#include "sorel/core/utility.h"
#include "sorel/shell/ui/sorel_view.h"
#include "sorel/recording/ui/small_dialog_views.h"
#ifdef QX_NETWORK_PAGES
#include "platform/ui/host.h"
#include "sorel/network/pages/page_base.h"
#include "sorel/network/pages/ui/network_views.h"
#include "sorel/recording/search_ap.h"
#include "sorel/recording/time/time_dialogs.h"
#endif

namespace sorel::recording {

namespace {

constexpr int kDropCursor = 190;
constexpr int kPageIcon = 168;
constexpr int kTextEndOfDrag = 2634;
constexpr int kTextMoveDrag = 2635;

// The hot spot is the picture's top left corner. Without the picture the standard drag-copy cursor
// is used.
QCursor DropCursor() {
    const QString path = qx::ui::imageResourcePath(QStringLiteral("cursors"), kDropCursor);
    QPixmap p(path);
    return p.isNull() ? QCursor(Qt::DragCopyCursor) : QCursor(p, 0, 0);
}

}  // namespace

// The procedure is attached before the form starts, and the page registers itself as the logger
// list's drop target last, once it can handle a drag.
DownloadPageWidget::DownloadPageWidget(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<qx::ui::Form>(page2::kDialog, &page_, this)), messages_(this) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form_.get());
    setMinimumSize(form_->size());
    page_.Attach(form_.get(), this);
    for (auto [spinId, editId] : {std::pair{page2::kRangeSpin, page2::kRangeN}, std::pair{page2::kCountSpin, page2::kCount}})
        if (auto* spin = form_->control<QSpinBox>(spinId)) {
            // Range and value are set before the signal is connected, so the starting values 1 and
            // 1000 are not copied into the edits; only later changes of the spin box are.
            spin->setRange(1, 2000);
            spin->setValue(spinId == page2::kRangeSpin ? 1 : 1000);
            QObject::connect(spin, &QSpinBox::valueChanged, this,
                             [this, editId = editId](int v) { form_->setText(editId, QString::number(v)); });
        }
    form_->start();
    form_->setRadioIndex(page2::kRangeAll, 0);
    form_->setRadioIndex(page2::kUnitHours, 0);
    // The main list's registered messages: the same names give the same numbers.
    messages_.on(qx::ui::registerMessage(LoadResString(kTextMoveDrag)), [this](uintptr_t, intptr_t) { page_.OnMoveDrag(); });
    messages_.on(qx::ui::registerMessage(LoadResString(kTextEndOfDrag)), [this](uintptr_t, intptr_t) { page_.OnEndOfDrag(); });
    SetLoggerListDropTarget(this);
}

DownloadPageWidget::~DownloadPageWidget() {
    // Another page may have registered since, so only this page's own registration is cleared.
    if (LoggerListDropTarget() == this) SetLoggerListDropTarget(nullptr);
}

void DownloadPageWidget::SetProgressRange(int id, int low, int high) {
    if (auto* p = form_->control<QProgressBar>(id)) p->setRange(low, high);
}

void DownloadPageWidget::SetProgressPos(int id, int pos) {
    if (auto* p = form_->control<QProgressBar>(id)) p->setValue(pos);
}

void DownloadPageWidget::StepProgress(int id) {
    // Stops at the maximum: a bar at 99 of 100 steps to 100 and stays there on further calls.
    if (auto* p = form_->control<QProgressBar>(id)) p->setValue(std::min(p->maximum(), p->value() + 1));
}

void DownloadPageWidget::SetWaitCursor(bool wait) {
    busy_.SetWaitCursor(wait);
}

void DownloadPageWidget::EnableSettingsFrame(bool on) {
    // The frame is looked up through the parents at each call; without a CStPropertyFrame above
    // the page nothing happens.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* frame = dynamic_cast<CStPropertyFrame*>(w)) {
            frame->Enable(on);
            return;
        }
}

void DownloadPageWidget::GuardMainViewControls(bool disable) {
    busy_.GuardMainViewControls(disable);
}

bool DownloadPageWidget::PointInDropTarget(QPoint globalPos) const {
    QWidget* target = form_->control(page2::kDropTarget);
    // isVisible is also false when a parent is hidden, so the page takes no drop while another tab
    // is in front.
    if (!target || !target->isVisible()) return false;
    return QRect(target->mapToGlobal(QPoint(0, 0)), target->size()).contains(globalPos);
}

bool DownloadPageWidget::CursorOverDropTarget() const { return PointInDropTarget(QCursor::pos()); }

void DownloadPageWidget::ShowDropCursor() {
    // The cursor belongs to the target widget, so it shows only while the pointer is over that
    // widget.
    if (QWidget* target = form_->control(page2::kDropTarget)) target->setCursor(DropCursor());
}

void DownloadPageWidget::ShowFileNameContextMenu(QPoint globalPos) {
    if (QWidget* edit = form_->control(page2::kFileName)) CMyEdit::ShowContextMenuFor(edit, globalPos);
}

void DownloadPageWidget::contextMenuEvent(QContextMenuEvent* e) { page_.OnContextMenu(e->globalPos()); }

// The order of the addTab calls fixes the page indexes that callers pass in, such as kPageDownload
// for the first tab. A page inserted in between would shift the ones after it.
CSettingsSheet::CSettingsSheet(QWidget* parent) : QTabWidget(parent) {
    setWindowTitle(LoadResString(102));
    download_ = new DownloadPageWidget(this);
    const QString iconPath = qx::ui::imageResourcePath(QStringLiteral("icons"), kPageIcon);
    addTab(download_, QIcon(iconPath), download_->form().formTitle());
    recordStart_ = new RecordStartPageWidget(this);
    addTab(recordStart_, QIcon(qx::ui::imageResourcePath(QStringLiteral("icons"), page1::kIcon)),
           recordStart_->form().formTitle());
    RouteRecordCommands(recordStart_);
    warning_ = new WarningPageWidget(this);
    addTab(warning_, QIcon(qx::ui::imageResourcePath(QStringLiteral("icons"), warnpage::kIcon)),
           warning_->form().formTitle());
    // Connected after the first three tabs are added, so the change to index 0 caused by the first
    // addTab is not seen here. That is why OnSetActive is called once by hand below.
    QObject::connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        if (download_) {
            if (index == SettingsWindow::kPageDownload) download_->procedure().OnSetActive();
            else download_->procedure().OnKillActive();
        }
        lastIndex_ = index;
    });
    download_->procedure().OnSetActive();
#ifdef QX_NETWORK_PAGES
    AddNetworkPages();
#endif
    // Every tab shows its whole title: the sheet is as wide as its tabs, and
    // no tab hides behind scroll arrows.
    setUsesScrollButtons(false);
    tabBar()->setElideMode(Qt::ElideNone);
}

void CSettingsSheet::AddNetworkPages() {
#ifdef QX_NETWORK_PAGES
    using namespace sorel::network;
    // Both network pages get a copy of this function. It searches for the frame when called, not
    // now, and stops at the nearest one.
    auto frameEnabler = [this](bool on) {
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* frame = dynamic_cast<CStPropertyFrame*>(w)) return frame->Enable(on);
    };
    network_ = new NetworkPageWidget(this);
    network_->SetFrameEnabler(frameEnabler);
    addTab(network_, QIcon(qx::ui::imageResourcePath(QStringLiteral("icons"), net::kIcon)), network_->form().formTitle());
    upload_ = new UploadPageWidget(this);
    upload_->SetFrameEnabler(frameEnabler);
    addTab(upload_, QIcon(qx::ui::imageResourcePath(QStringLiteral("icons"), upload::kIcon)), upload_->form().formTitle());
#endif
}

// The tabs are child widgets, deleted only after this body, so the current index is still valid
// here. It is -1 for a sheet without tabs, and then nothing is stored.
CSettingsSheet::~CSettingsSheet() {
    int active = currentIndex();
    if (active >= 0) ProfileActiveTab('w', active);
}

// Gives null for an index off the sheet, which lets the frame's SetActivePage and
// EnablePageControls ignore bad indexes.
QWidget* CSettingsSheet::page(int index) const { return index >= 0 && index < count() ? widget(index) : nullptr; }

// Only the network and upload pages are told; in a build without them the call has no effect.
void CSettingsSheet::SetDevice(uint32_t serial) {
#ifdef QX_NETWORK_PAGES
    if (network_) network_->procedure().SetDevice(serial);
    if (upload_) upload_->procedure().SetDevice(serial);
#else
    (void)serial;
#endif
}

// The frame has no parent and starts as a window of its own. The sheet is its child and is deleted
// with it.
CStPropertyFrame::CStPropertyFrame(const QString& caption) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    sheet_ = new CSettingsSheet(this);
    layout->addWidget(sheet_);
    resize(sheet_->sizeHint());
}

CStPropertyFrame::~CStPropertyFrame() = default;

void CStPropertyFrame::SetActivePage(int index) {
    if (sheet_ && sheet_->page(index)) sheet_->setCurrentIndex(index);
}

void CStPropertyFrame::EnablePageControls(int index, bool on) {
    // Disables the whole page widget from outside, whereas LockPage asks the page's procedure to
    // do it.
    if (QWidget* page = sheet_ ? sheet_->page(index) : nullptr) page->setEnabled(on);
}

void CStPropertyFrame::RunDownloadPage(bool usb) {
    DownloadPageWidget* page = sheet_ ? sheet_->downloadPage() : nullptr;
    if (!page) return;
    // As the page's own button does, on the road the view's mode names.
    page->GuardMainViewControls(true);
    if (usb) {
        // Gives a running poll one message-pumping wait before polling is suspended. Suspend and
        // resume bracket the USB download as a pair, so a new early exit between them would leave
        // polling off. The Bluetooth branch does not touch polling.
        if (g_pollRunning) WaitPumpingMessages(50);
        SuspendDevicePolling();
        page->procedure().DownloadUsb();
        ResumeDevicePolling();
    } else {
        page->procedure().DownloadBle();
    }
    // Releases the guard taken above; it comes after polling has resumed and is shared by both
    // branches.
    page->GuardMainViewControls(false);
}

void CStPropertyFrame::RunRecordStartCommand(int command) {
    RecordStartPageWidget* page = sheet_ ? sheet_->recordStartPage() : nullptr;
    if (!page) return;
    // The same three numbers are routed to the page by RouteRecordCommands, so a changed number
    // has to be changed in both places. Other numbers are ignored.
    switch (command) {
        case 32798: page->procedure().OnRecordStart(); break;
        case 32799: page->procedure().OnRecordStop(); break;
        case 32800: page->procedure().OnReceiveSettings(); break;
        default: break;
    }
}

QString CStPropertyFrame::DownloadPageText(int control) const {
    DownloadPageWidget* page = sheet_ ? sheet_->downloadPage() : nullptr;
    // A missing page reads as an empty text, the same as an empty field.
    return page ? page->form().text(control) : QString();
}

void CStPropertyFrame::LockPage(int index, bool lock) {
    if (!sheet_) return;
    // The procedures differ in sense: the first three pages take "enabled", hence !lock, while the
    // network and upload pages take "busy" and get lock unchanged.
    switch (index) {
        case kPageDownload:
            if (sheet_->downloadPage()) sheet_->downloadPage()->procedure().EnableControls(!lock);
            break;
        case kPageRecordStart:
            if (sheet_->recordStartPage()) sheet_->recordStartPage()->procedure().EnableControls(!lock);
            break;
        case kPageWarning:
            if (sheet_->warningPage()) sheet_->warningPage()->procedure().EnableControls(!lock);
            break;
#ifdef QX_NETWORK_PAGES
        case kPageNetwork:
            if (sheet_->networkPage()) sheet_->networkPage()->procedure().SetBusy(lock);
            break;
        case kPageUpload:
            if (sheet_->uploadPage()) sheet_->uploadPage()->procedure().SetBusy(lock);
            break;
#endif
        default: break;
    }
}

void CStPropertyFrame::SetDevice(uint32_t serial) {
    if (sheet_) sheet_->SetDevice(serial);
}

// Guards the record-start calls below, which become no-ops without the page.
bool CStPropertyFrame::RecordStartPageExists() const { return sheet_ && sheet_->recordStartPage(); }

void CStPropertyFrame::ShowSensorTypeGroup(bool show) {
    if (RecordStartPageExists()) sheet_->recordStartPage()->procedure().ShowSensorTypeGroup(show);
}

void CStPropertyFrame::ShowRecordStartControl(int control, bool show) {
    if (RecordStartPageExists()) sheet_->recordStartPage()->form().show(control, show);
}

bool CStPropertyFrame::RecordStartVfcFlag() const {
    // Any nonzero mode counts as set; a missing page reads as false.
    return RecordStartPageExists() && sheet_->recordStartPage()->procedure().vfcMode != 0;
}

void CStPropertyFrame::UpdateIntervalCombo() {
    if (RecordStartPageExists()) sheet_->recordStartPage()->procedure().UpdateIntervalCombo();
}

void CStPropertyFrame::ShowChangedRecord(const DeviceEntry& e) {
    if (RecordStartPageExists()) sheet_->recordStartPage()->procedure().ShowChangedRecord(e);
}

bool CStPropertyFrame::WarningPageExists() const { return sheet_ && sheet_->warningPage(); }

void CStPropertyFrame::SetWarnDeviceIndex(int index) {
    // Only stores the index; this call redraws nothing.
    if (WarningPageExists()) sheet_->warningPage()->procedure().deviceIndex = index;
}

void CStPropertyFrame::ResetLimitFields(bool disableEdits) {
    if (WarningPageExists()) sheet_->warningPage()->procedure().ResetLimitFields(disableEdits);
}

void CStPropertyFrame::SetChannelUnits(int unit, int kind, bool pageExists, int flags) {
    // unit and flags are reduced to zero or nonzero, so 1 and 2 mean the same to the page, while
    // kind is passed as it is.
    if (WarningPageExists()) sheet_->warningPage()->procedure().SetChannelUnits(unit != 0, kind, pageExists, flags != 0);
}

void CStPropertyFrame::SetBatteryAlarmSupported(bool supported) {
    // Records the support flag only. Showing the controls is the separate ShowBatteryAlarm call,
    // and neither one calls the other here.
    if (WarningPageExists()) sheet_->warningPage()->procedure().batterySupported = supported ? 1 : 0;
}

void CStPropertyFrame::ShowBatteryAlarm(bool supported) {
    if (WarningPageExists()) sheet_->warningPage()->procedure().ShowBatteryAlarm(supported);
}

void CStPropertyFrame::UpdateJudgementTimeControls(int index) {
    if (WarningPageExists()) sheet_->warningPage()->procedure().UpdateJudgementTimeControls(index);
}

// Closing only hides the window, so the pages keep their contents and the sheet's destructor,
// which stores the active tab, does not run yet. Since the event is ignored, Qt does not hide the
// window itself.
void CStPropertyFrame::closeEvent(QCloseEvent* e) {
    e->ignore();
    hide();
}

// Gives dialog procedures access to report lists without knowing Qt: they name a control number,
// and these functions find the QTreeWidget behind it.
void InstallReportListAccess() {
    qx::ui::ReportListAccess a;
    // Null when the context is not a Qt form or the control is no tree. Each function below copes
    // with that by doing nothing or returning an empty list.
    auto tree = [](const qx::ui::DialogContext& d, int id) -> QTreeWidget* {
        auto* form = dynamic_cast<const qx::ui::Form*>(&d);
        return form ? form->control<QTreeWidget>(id) : nullptr;
    };
    a.fill = [tree](qx::ui::DialogContext& d, int id, const qx::ui::ReportListContent& c) {
        QTreeWidget* t = tree(d, id);
        if (!t) return;
        t->clear();
        // Set explicitly because setHeaderLabels only adds columns; after a wider list the surplus
        // ones would otherwise remain.
        t->setColumnCount(int(c.columns.size()));
        QStringList titles;
        for (const auto& col : c.columns) titles << col.title;
        t->setHeaderLabels(titles);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setAllColumnsShowFocus(true);
        // The tree takes ownership of the items, and clear() above deletes those of the previous
        // filling.
        for (const auto& row : c.rows) t->addTopLevelItem(new QTreeWidgetItem(row));
        // The given width, but never narrower than the title itself.
        const QFontMetrics fm(t->header()->font());
        // With a given width of 40 and a title 50 pixels wide, the column becomes 50 + 16 = 66
        // pixels; a given width of 120 stays 120.
        for (int i = 0; i < int(c.columns.size()); ++i)
            t->setColumnWidth(i, std::max(c.columns[size_t(i)].width, fm.horizontalAdvance(c.columns[size_t(i)].title) + 16));
    };
    // One flag for each row in display order, so a position in the result is the row number.
    a.selection = [tree](const qx::ui::DialogContext& d, int id) {
        std::vector<bool> sel;
        if (QTreeWidget* t = tree(d, id))
            for (int i = 0; i < t->topLevelItemCount(); ++i) sel.push_back(t->topLevelItem(i)->isSelected());
        return sel;
    };
    // Returns the current widths, including changes the user made by dragging the header.
    a.widths = [tree](const qx::ui::DialogContext& d, int id) {
        std::vector<int> w;
        if (QTreeWidget* t = tree(d, id))
            for (int i = 0; i < t->columnCount(); ++i) w.push_back(t->columnWidth(i));
        return w;
    };
    qx::ui::setReportListAccess(std::move(a));
}

void InstallSettingsWindow() {
    InstallReportListAccess();
    InstallSmallDialogViews();
#ifdef QX_NETWORK_PAGES
    sorel::network::InstallNetworkViews();
    // The pages' buttons open the access-point search and the clock dialogs.
    sorel::network::SetSearchApEntry([](int deviceIndex) -> std::optional<sorel::network::AccessPointChoice> {
        QString ssid;
        int security = 0;
        // Any result other than OK gives no choice, so the caller can tell a cancelled search from
        // a network without a name. The name is converted to the ANSI code page on the way out.
        if (RunSearchApDialog(deviceIndex, ssid, security) != qx::ui::IDOK) return std::nullopt;
        return sorel::network::AccessPointChoice{sorel::network::ToAnsi(ssid), security};
    });
    sorel::network::SetTimeSettingsEntry([](int mode, int deviceIndex, int option) {
        // The mode goes in as the dialog's count of selected loggers, cut to 16 bits; the dialog
        // does not use it. The dialog lives on the stack because runModal returns only after it
        // has closed.
        CTimeSettings dialog(static_cast<uint16_t>(mode), deviceIndex, option);
        qx::ui::host().runModal(dialog);
    });
    sorel::network::SetTimeSettingsGalvoEntry([](int deviceIndex) {
        CTimeSettingsGALVO dialog(deviceIndex);
        qx::ui::host().runModal(dialog);
    });
#endif
    // Loggers listed over Bluetooth LE download through their own road.
    SetBleDownloadRoad(MakeBleDownloadRoad());
    // Runs when the main view asks for its settings window. Only a FormError is turned into null;
    // other exceptions pass on to the caller.
    CSorelView::SetSettingsWindowFactory([](const QString& caption) -> std::unique_ptr<SettingsWindow> {
        try {
            return std::make_unique<CStPropertyFrame>(caption);
        } catch (const qx::ui::FormError&) {
            return nullptr;  // no settings window without its page
        }
    });
}

}  // namespace sorel::recording
