/*
 * Joins the Qt widgets of one dialog form to the view logic: user input goes down into the logic
 * object, and the logic calls back through the list, property, menu and status methods to change
 * the widgets. Input arrives through commands and registered messages bound in the constructor,
 * and through an application-wide event filter that picks out keys, the list's mouse and the
 * form's mouse. The constructor makes the form first, then the logic, then the parts that refer to
 * it; the destructor takes the filter off before the logic goes. File-level pointers give other
 * code the view and its logger list.
 */
#include "sorel/shell/ui/sorel_view.h"

#include <QPointer>
#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPixmap>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "platform/ui/host.h"
#include "platform/ui/list_controls.h"
#include "platform/ui/menus.h"
#include "platform/ui/resources.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/controls/controls.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"
#include "sorel/core/ble/ui/ble_views.h"
#include "sorel/shell/ui/main_frame.h"
#include "sorel/shell/display_commands.h"
#include "sorel/shell/factory_restore.h"
#include "sorel/core/targets.h"
#include "sorel/diagnostics/adjust/calibrate_dlg.h"
#include "sorel/diagnostics/error_log.h"
#include "sorel/diagnostics/ui/error_log_view.h"
#include "sorel/diagnostics/log_commands.h"
#include "sorel/diagnostics/monitor/current_monitor.h"

// These stay 0 until a view has been constructed, so code that posts or handles them must read
// them after that point.
int g_msgEndOfDragZelList = 0;
int g_msgMoveDragZelList = 0;
int g_msgRedrawZelProperty = 0;

namespace {

CSorelView* g_view = nullptr;
QListWidget* g_loggerList = nullptr;
SettingsWindowFactory g_settingsFactory;

constexpr int kTextEndOfDrag = 2634;
constexpr int kTextMoveDrag = 2635;
constexpr int kTextRedraw = 2636;
// Popups are found by their position in the menu bar, counted as popupAt counts; moving a menu in
// the bar means changing these numbers.
constexpr int kSettingsPopup = 3;
constexpr int kCommPopup = 2;  // "通信(&C)"
// The part of the form left of the settings window, as it was designed: the
// two lists and their margins.
constexpr int kListsRoom = 437;
// CreateImageLists loads both arrays in this order, six entries each, so a position in one has its
// counterpart in the other. The small icons repeat after three: positions 3 to 5 show the same
// pictures as 0 to 2.
constexpr int kLargeBitmaps[] = {131, 132, 268, 306, 307, 308};
constexpr int kSmallIcons[] = {158, 159, 271, 158, 159, 271};

// A monitor window as the view's command moves and shows it; the window
// deletes itself when closed, the handle only points at it.
class MonitorHandle : public sorel::view::MonitorWindow {
public:
    // The QPointer turns null when the window is deleted. After that Position answers (0, 0) and
    // Move and Show do nothing, so the handle may outlive its window. Destroying the handle leaves
    // the window open.
    explicit MonitorHandle(CCurrentMonitor* m) : m_(m) {}
    QPoint Position() const override { return m_ ? m_->pos() : QPoint(); }
    void Move(QPoint p) override {
        if (m_) m_->move(p);
    }
    void Show() override {
        if (!m_) return;
        m_->show();
        m_->raise();
    }

private:
    QPointer<CCurrentMonitor> m_;
};

// What command 32855 asks of the view.
class LogSite : public sorel::diagnostics::LogCommandView {
public:
    explicit LogSite(CSorelView& view) : view_(view) {}
    int RowCount() override { return view_.ListCount(); }
    uint16_t SyncDeviceSelection(int& first, bool selectOnly) override {
        return view_.logic().SyncDeviceSelection(first, selectOnly);
    }
    // The leading :: picks the global function. Without it the method would call itself without
    // end.
    bool IsUsbMode() override { return ::IsUsbMode(); }

private:
    CSorelView& view_;
};

// What the view's commands ask of the view itself, and the diagnostics
// module's adjustment, monitor and operation-log windows.
class ViewSite : public sorel::view::ViewCommandSite {
public:
    explicit ViewSite(CSorelView& view) : view_(view) {
        // The dialog lives on the stack for the modal run, and WasSent is read after the run has
        // ended. What runModal returns is not used here.
        runAdjustment = [](int index) {
            CCalibrateDlg dlg(index);
            qx::ui::host().runModal(dlg);
            return dlg.WasSent();
        };
        // The monitor gets the view's top-level window as parent, so Qt deletes it with that
        // window if it is still open then. The lambda captures this site and must not be called
        // after the site is gone.
        createMonitor = [this](const DeviceEntry& e) -> std::unique_ptr<sorel::view::MonitorWindow> {
            return std::make_unique<MonitorHandle>(new CCurrentMonitor(&e, view_.window()));
        };
        runOperationLog = [](const DeviceEntry& e) {
            CErrorLog dlg(e);
            qx::ui::host().runModal(dlg);
        };
    }
    bool BluetoothRadioOn() const override { return view_.IsBluetoothRadioChecked(); }

private:
    CSorelView& view_;
};

// The hot spot is the middle of the picture: a 32 by 32 cursor points with (16, 16). If the
// picture can't be loaded, Qt's own vertical splitter cursor stands in.
QCursor loadCursor(int id) {
    const QPixmap pm(qx::ui::imageResourcePath(QStringLiteral("cursors"), id));
    if (pm.isNull()) return QCursor(Qt::SplitVCursor);
    return QCursor(pm, pm.width() / 2, pm.height() / 2);
}

}  // namespace

// Must be called before the view is constructed: the constructor tests the factory once, and if it
// is empty then, the logic gets an empty factory for the life of that view.
void CSorelView::SetSettingsWindowFactory(SettingsWindowFactory factory) { g_settingsFactory = std::move(factory); }

namespace {
// A QPointer, so a target that is deleted without being taken back reads as null and the event
// filter posts nothing to it.
QPointer<QObject> g_loggerDropTarget;
}  // namespace

void SetLoggerListDropTarget(QObject* target) { g_loggerDropTarget = target; }
QObject* LoggerListDropTarget() { return g_loggerDropTarget.data(); }

CSorelView::CSorelView(QWidget* parent)
    : QWidget(parent),
      form_(std::make_unique<qx::ui::Form>(kDialogId, nullptr, this)),
      messages_(this),
      splitter_(loadCursor(kSplitterCursor)),
      timers_(this, [this](int id) { logic_->OnTimer(id); }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form_.get());
    setFixedSize(form_->sizeHint());

    // The ids have to exist before the handlers further down are bound, because messages_.on takes
    // the id's value at that moment.
    g_msgEndOfDragZelList = qx::ui::registerMessage(LoadResString(kTextEndOfDrag));
    g_msgMoveDragZelList = qx::ui::registerMessage(LoadResString(kTextMoveDrag));
    g_msgRedrawZelProperty = qx::ui::registerMessage(LoadResString(kTextRedraw));
    // The settings window becomes a child of the form, where MoveSettingsWindow finds it.
    SettingsWindowFactory factory;
    if (g_settingsFactory)
        factory = [this](const QString& caption) {
            // The global is read again at each call, while the choice whether there is a factory
            // at all was made in the constructor.
            auto w = g_settingsFactory(caption);
            if (w)
                if (auto* widget = qobject_cast<QWidget*>(w->WindowObject())) {
                    widget->setParent(form_.get());
                    widget->setObjectName(QStringLiteral("settingsWindow"));
                    // The settings window is as wide as its tabs need; the lists
                    // keep the room the form was designed with beside it.
                    const int wide = widget->width() + kListsRoom;
                    // The view grows and does not shrink here. With a settings window 500 wide,
                    // wide is 500 + 437 = 937; a view of 800 becomes 937, and one of 1000 keeps
                    // its width.
                    if (wide > width()) setFixedWidth(wide);
                }
            return w;
        };
    // The connection mode and the view commands take references to this object, so it must be
    // built before them and keep its address while they are in use.
    logic_ = std::make_unique<sorel::view::SorelViewLogic>(*this, MakeUsbLoggerLibrary(), factory);
    mode_ = std::make_unique<sorel::view::ConnectionMode>(*logic_, *this);
    // The Bluetooth dialogs the view's commands open get their Qt faces.
    sorel::ble::InstallBleDialogViews();
    // The operation-log window's list fits its times and codes.
    sorel::diagnostics::InstallLogWindowView();
    // The connection method: the radios and the device button, as commands.
    commands_.onCommand(kUsbRadio, [this] { mode_->OnUsbMode(); });
    commands_.onCommand(kBluetoothRadio, [this] { mode_->OnBluetoothMode(); });
    commands_.onCommand(kDeviceSelectButton, [this] { mode_->OnDeviceSelect(); });
    // Bound to clicked, which a check mark set from code does not emit, so CheckUsbRadio changes
    // the radio without running the mode command. A control that the form lacks is passed over.
    for (int id : {kUsbRadio, kBluetoothRadio, kDeviceSelectButton})
        if (auto* b = form_->control<QAbstractButton>(id))
            connect(b, &QAbstractButton::clicked, this, [this, id] { commands_.runCommand(id); });

    // Takes apart what the event filter packed: w is the dragged row, the low 16 bits of l are x
    // and the next 16 are y. The int16_t casts bring back the sign, which a drop left of or above
    // the list needs.
    messages_.on(g_msgEndOfDragZelList, [this](uintptr_t w, intptr_t l) {
        logic_->OnEndOfDrag(int(w), int16_t(l & 0xFFFF), int16_t((l >> 16) & 0xFFFF));
    });
    messages_.on(g_msgRedrawZelProperty, [this](uintptr_t w, intptr_t) { logic_->OnRedrawProperty(w); });
    messages_.on(MoveMessage(), [this](uintptr_t, intptr_t) { logic_->OnMove(); });

    using sorel::view::kCmdLargeIcons;
    using sorel::view::kCmdSmallIcons;
    commands_.onCommand(kCmdLargeIcons, [this] { logic_->SetDeviceListStyle(0); });
    commands_.onCommand(kCmdSmallIcons, [this] { logic_->SetDeviceListStyle(3); });
    commands_.onCommand(sorel::view::kCmdToggleListStyle, [this] { logic_->OnToggleListStyle(); });
    // The check marks are worked out from the logic's current style each time the command state is
    // asked for, so no second copy of the style has to be kept in step.
    commands_.onUpdate(kCmdLargeIcons, [this](qx::ui::CommandState& s) { s.setCheck(logic_->listStyle() == 0); });
    commands_.onUpdate(kCmdSmallIcons, [this](qx::ui::CommandState& s) { s.setCheck(logic_->listStyle() == 3); });
    // The device commands of the display and the factory restore; none while a
    // download runs.
    commands_.onCommand(sorel::view::kCmdClearAlarmDisplay, [this] { logic_->OnClearAlarmDisplay(IsUsbMode()); });
    commands_.onCommand(sorel::view::kCmdResetMaxMinDisplay, [this] { logic_->OnResetMaxMinDisplay(IsUsbMode()); });
    commands_.onCommand(sorel::view::kCmdFactoryReset, [this] { logic_->OnFactoryReset(IsUsbMode()); });
    for (int id : {sorel::view::kCmdClearAlarmDisplay, sorel::view::kCmdResetMaxMinDisplay})
        commands_.onUpdate(id, [](qx::ui::CommandState& s) { s.enable(!IsDownloadInProgress()); });
    // The commands that open device dialogs and pages, download, record and
    // search, with the update handlers that grey them while a download runs.
    site_ = std::make_unique<ViewSite>(*this);
    // Install puts its handlers into the same command target as the lines around it, and the site
    // must exist first because the commands hold on to it.
    viewCommands_ = std::make_unique<sorel::view::ViewCommands>(*logic_, *this, *site_);
    viewCommands_->Install(commands_);
    // The log and settings file, the Debug menu and the test menu's lock commands.
    commands_.onCommand(sorel::view::kCmdReport, [this] {
        LogSite site(*this);
        sorel::diagnostics::OnOutputLogAndSettings(site);
    });
    commands_.onCommand(sorel::view::kCmdDebugLog, [] { sorel::diagnostics::OnDebugLog(); });
    commands_.onCommand(sorel::view::kCmdDebugPowerSaving, [] { sorel::diagnostics::OnDebugPowerSaving(); });
    commands_.onCommand(sorel::view::kCmdTestSetBusy, [] { sorel::diagnostics::OnTestSetBusy(); });
    commands_.onCommand(sorel::view::kCmdTestClearBusy, [] { sorel::diagnostics::OnTestClearBusy(); });

    if (QListWidget* list = loggerList()) {
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        // For a scrolling widget such as this list Qt gives the point in viewport coordinates, so
        // the viewport, not the list itself, has to map it to the screen.
        connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& p) {
            logic_->OnContextMenu(true, p, list->viewport()->mapToGlobal(p), false);
        });
    }
    // Without tracking, Qt sends the form mouse moves just while a button is down, and the logic
    // could not change the cursor when the mouse passes over the splitter.
    form_->setMouseTracking(true);
    // The connection label's own colour on a transparent background.
    qx::ui::setTextColour(form_->control(kConnectionLabel), QColor(0, 106, 255), true);
    // One filter of the program's events: keys wherever the focus is (the
    // hidden combination), the list's keys and mouse, and the form's mouse.
    if (qApp) qApp->installEventFilter(this);

    // Set at the very end: code called from the constructor above still gets null from
    // GetSorelView, not a half-built view.
    g_view = this;
    g_loggerList = loggerList();
}

CSorelView::~CSorelView() {
    // The filter comes off first because eventFilter uses logic_ without a test, and events can
    // still arrive while the parts below are taken down.
    if (qApp) qApp->removeEventFilter(this);
    // Stops the timer and the poll's worker before the windows go.
    logic_->OnDestroy();
    // The view commands refer to the logic, so they go before it.
    viewCommands_.reset();
    logic_.reset();
    // If another view has been constructed since, the pointers belong to that one and stay as they
    // are.
    if (g_view == this) {
        g_view = nullptr;
        g_loggerList = nullptr;
    }
}

// Looked up in the form at each call. Callers have to allow for null, as the list methods below
// do.
QListWidget* CSorelView::loggerList() const { return form_->control<QListWidget>(kLoggerList); }
QTreeWidget* CSorelView::propertyList() const { return form_->control<QTreeWidget>(kPropertyList); }

CMainFrame* CSorelView::frame() const { return GetMainFrame(); }

QMenu* CSorelView::settingsMenu() const {
    CMainFrame* f = frame();
    return f ? qx::ui::popupAt(f->menuBar(), kSettingsPopup) : nullptr;
}

void CSorelView::OnInitialUpdate() {
    if (firstUpdateDone_) return;
    // Set before the call, so that a second call made while the first update is running returns at
    // once.
    firstUpdateDone_ = true;
    logic_->OnInitialUpdate();
}

// Hiding and showing the window again queues nothing more. The queued call has the view as its
// context, so Qt drops it if the view is deleted before the event loop gets to it.
void CSorelView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (initialised_) return;
    initialised_ = true;
    // When the form is shown for the first time, after the window is up.
    QMetaObject::invokeMethod(this, [this] { OnInitialUpdate(); }, Qt::QueuedConnection);
}

// Sees the events of all objects in the main thread, so each branch first checks which object is
// meant. Returning true keeps the event from its widget; false lets the widget handle it as well.
bool CSorelView::eventFilter(QObject* watched, QEvent* event) {
    QListWidget* list = loggerList();
    const QEvent::Type t = event->type();
    if (t == QEvent::KeyPress || t == QEvent::KeyRelease) {
        auto* k = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers m = k->modifiers();
        // The last argument is true for a fresh press of A alone; a held key's repeats and the
        // release give false. Key events are reported whichever widget they are for.
        logic_->OnKeyState(m & Qt::ControlModifier, m & Qt::AltModifier, m & Qt::ShiftModifier,
                           t == QEvent::KeyPress && k->key() == Qt::Key_A && !k->isAutoRepeat());
        // The fixed arguments make this a test of the key alone. A key that passes goes to the
        // logic and is kept from the list, which would otherwise move its own selection too.
        if (list && watched == list && t == QEvent::KeyPress && sorel::view::KeyTarget(k->key(), 0, 1)) {
            logic_->OnListKeyDown(k->key());
            return true;
        }
        return false;
    }
    if (list && watched == list->viewport()) {
        int& pressed = dragItem_;
        QPoint& pressPos = dragStart_;
        // The cast comes before the type is known, so me may be used just inside the branches for
        // mouse events.
        auto* me = static_cast<QMouseEvent*>(event);
        if (t == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
            pressPos = me->position().toPoint();
            QListWidgetItem* it = list->itemAt(pressPos);
            pressed = it ? list->row(it) : -1;
        } else if (t == QEvent::MouseButtonRelease) {
            const QPoint p = me->position().toPoint();
            // A release counts as a drag when a row was pressed and the mouse went far enough,
            // measured as x plus y distance: from (5, 5) to (9, 12) is 4 + 7 = 11, which is enough
            // at Qt's usual 10. A shorter move is a click and goes to OnListNotify.
            if (me->button() == Qt::LeftButton && pressed >= 0 &&
                (p - pressPos).manhattanLength() >= QApplication::startDragDistance()) {
                // The end of a drag inside the list.
                const intptr_t l = intptr_t(uint16_t(int16_t(p.x()))) | (intptr_t(uint16_t(int16_t(p.y()))) << 16);
                qx::ui::postMessage(this, g_msgEndOfDragZelList, uintptr_t(pressed), l);
                if (QObject* target = LoggerListDropTarget())
                    qx::ui::postMessage(target, g_msgEndOfDragZelList, uintptr_t(pressed), l);
                pressed = -1;
                return false;
            }
            pressed = -1;
            logic_->OnListNotify();
        } else if (t == QEvent::MouseButtonDblClick) {
            logic_->OnListNotify();
        } else if (t == QEvent::MouseMove && pressed >= 0) {
            // Sent for each move while a row is held, even before the drag distance is reached. It
            // goes to the drop target alone; the view binds no handler for it.
            if (QObject* target = LoggerListDropTarget()) qx::ui::postMessage(target, g_msgMoveDragZelList, uintptr_t(pressed), 0);
        }
        return false;
    }
    if (watched == form_.get()) {
        // The logic decides whether the form still gets the move; presses and releases below go on
        // to the form in either case.
        if (t == QEvent::MouseMove) return logic_->OnMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (t == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            logic_->OnLButtonDown(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (t == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            logic_->OnLButtonUp(static_cast<QMouseEvent*>(event)->position().toPoint());
    }
    return false;
}

// ---- MainViewServices ----

int CSorelView::LoggerListItemCount() const { return ListCount(); }

uint16_t CSorelView::SyncDeviceSelection(int& first, bool selectOnly) {
    return logic_->SyncDeviceSelection(first, selectOnly);
}

bool CSorelView::IsBluetoothRadioChecked() const { return form_->checked(kBluetoothRadio); }

void CSorelView::PostRedrawZelProperty(int index) {
    // A negative index would become a huge number in the unsigned cast, so it is dropped here.
    if (index >= 0) qx::ui::postMessage(this, g_msgRedrawZelProperty, uintptr_t(index), 0);
}

// Registered on the first call and kept, so the frame and the view get the same number whichever
// asks first.
int CSorelView::MoveMessage() {
    static const int id = qx::ui::registerMessage(QStringLiteral("WM_MOVE"));
    return id;
}

// ---- the logger list ----

int CSorelView::ListCount() const {
    const QListWidget* list = loggerList();
    return list ? list->count() : 0;
}

void CSorelView::ListClear() {
    if (QListWidget* list = loggerList()) list->clear();
}

void CSorelView::ListAppend(const QString& text, int image) { qx::ui::appendListItem(loggerList(), text, image, images_); }

bool CSorelView::ListIsSelected(int i) const {
    const QListWidget* list = loggerList();
    const QListWidgetItem* it = list ? list->item(i) : nullptr;
    return it && it->isSelected();
}

// The answer is read back from the item, so it is false both for a row that doesn't exist and for
// a selection the list did not accept.
bool CSorelView::ListSelect(int i) {
    QListWidget* list = loggerList();
    QListWidgetItem* it = list ? list->item(i) : nullptr;
    if (!it) return false;
    it->setSelected(true);
    return it->isSelected();
}

void CSorelView::ListFocus(int i) {
    QListWidget* list = loggerList();
    if (!list || !list->item(i)) return;
    // The item's focus mark, not the keyboard focus of the window.
    list->setCurrentRow(i, QItemSelectionModel::NoUpdate);
}

void CSorelView::ListSetStyle(int style) {
    // The clamp keeps the cast inside the four view modes: 7 becomes 3 and -1 becomes 0.
    qx::ui::setListViewMode(loggerList(), qx::ui::ListViewMode(std::clamp(style, 0, 3)), images_);
}

int CSorelView::ListHitTest(QPoint p) const { return qx::ui::listHitTest(loggerList(), p); }

QRect CSorelView::ListItemRect(int i) const { return qx::ui::listItemRect(loggerList(), i); }

QRect CSorelView::ListIconRect(int i) const { return qx::ui::listIconRect(loggerList(), i); }

QRect CSorelView::ListClientRect() const {
    const QListWidget* list = loggerList();
    return list ? list->viewport()->rect() : QRect();
}

// A QListWidget has no column header, so the title is kept as the accessible name and the width as
// a dynamic property; neither changes how the list looks by itself.
void CSorelView::ListSetColumn(const QString& title, int width) {
    if (QListWidget* list = loggerList()) {
        list->setAccessibleName(title);
        list->setProperty("columnWidth", width);
    }
}

void CSorelView::ListClearSelection() {
    if (QListWidget* list = loggerList()) list->clearSelection();
}

// ---- the property list ----

int CSorelView::PropCount() const {
    const QTreeWidget* t = propertyList();
    return t ? t->topLevelItemCount() : 0;
}

void CSorelView::PropClear() {
    if (QTreeWidget* t = propertyList()) t->clear();
}

void CSorelView::PropSetColumns(const QString& title0, int width0, const QString& title1, int width1) {
    QTreeWidget* t = propertyList();
    if (!t) return;
    // The columns must exist before their widths are set.
    t->setColumnCount(2);
    t->setHeaderLabels({title0, title1});
    t->setColumnWidth(0, width0);
    t->setColumnWidth(1, width1);
}

// A row that doesn't exist gives an empty string, the same as a row with an empty label; use
// PropCount to tell them apart.
QString CSorelView::PropLabel(int row) const {
    const QTreeWidget* t = propertyList();
    const QTreeWidgetItem* it = t ? t->topLevelItem(row) : nullptr;
    return it ? it->text(0) : QString();
}

QString CSorelView::PropValue(int row) const {
    const QTreeWidget* t = propertyList();
    const QTreeWidgetItem* it = t ? t->topLevelItem(row) : nullptr;
    return it ? it->text(1) : QString();
}

void CSorelView::PropInsert(int row, const QString& label) {
    QTreeWidget* t = propertyList();
    qx::ui::insertReportRow(t, row, {label, QString()});
    // No label is cut: the first column grows to the widest, whatever width
    // was saved for it.
    if (!t) return;
    // Resizing to the contents can also make the column narrower, so the old width is put back
    // then. With 80 given, a label needing 120 leaves 120, and one needing 50 leaves 80.
    const int given = t->columnWidth(0);
    t->resizeColumnToContents(0);
    if (t->columnWidth(0) < given) t->setColumnWidth(0, given);
}

void CSorelView::PropDelete(int row) { qx::ui::deleteReportRow(propertyList(), row); }

void CSorelView::PropSetValue(int row, const QString& value) {
    QTreeWidget* t = propertyList();
    QTreeWidgetItem* it = t ? t->topLevelItem(row) : nullptr;
    if (!it) return;
    it->setText(1, value);
    it->setToolTip(1, value);
}

// ---- frame, menu, status bar ----

bool CSorelView::HasMainWindow() const { return frame() != nullptr; }

// -1 means there is no menu to count, while 0 is a menu without entries.
int CSorelView::SettingsMenuCount() const {
    QMenu* m = settingsMenu();
    return m ? qx::ui::itemCount(m) : -1;
}

bool CSorelView::SettingsMenuHas(int command) const {
    QMenu* m = settingsMenu();
    return m && qx::ui::positionOfCommand(m, command) >= 0;
}

bool CSorelView::SettingsMenuInsertBefore(int before, int command, const QString& text) {
    QMenu* m = settingsMenu();
    if (!m) return false;
    // The new entry runs through the frame's router. frame() needs no test here, because
    // settingsMenu gives a menu just when there is a frame.
    const bool done = qx::ui::insertCommandBefore(m, before, command, text, frame()->router());
    frame()->menuBar()->update();
    return done;
}

bool CSorelView::SettingsMenuRemove(int command) {
    QMenu* m = settingsMenu();
    if (!m) return false;
    const bool done = qx::ui::removeItemAt(m, qx::ui::positionOfCommand(m, command));
    frame()->menuBar()->update();
    return done;
}

void CSorelView::TrackContextMenu(int menuId, QPoint screenPoint) {
    CMainFrame* f = frame();
    if (!f) return;
    // The menu is made for this one call and deleted when the method returns.
    std::unique_ptr<QMenu> menu(qx::ui::createPopupMenu(menuId, 0, f->router(), f));
    if (menu) qx::ui::trackPopupMenu(menu.get(), screenPoint);
}

// Runs at once through the frame's router, unlike PostCommand, which waits for the event loop and
// uses the view's own commands.
void CSorelView::RunCommand(int command) {
    if (CMainFrame* f = frame()) f->router().execute(command);
}

bool CSorelView::FrameIsActiveWindow() const {
    CMainFrame* f = frame();
    return f && f->isActiveWindow();
}

void CSorelView::SetStatusText(const QString& text) {
    CMainFrame* f = frame();
    if (CMyStatusBar* bar = f ? f->GetStatusBar() : nullptr) {
        bar->SetStateText(0, text);
        // repaint draws at once where update would wait for the event loop, so the text is seen
        // even if the caller goes on to block this thread.
        bar->repaint();
    }
}

void CSorelView::SetStatusFlag(bool on) {
    CMainFrame* f = frame();
    if (CMyStatusBar* bar = f ? f->GetStatusBar() : nullptr) {
        bar->SetFlag(on);
        bar->repaint();
    }
}

// ---- geometry ----

QRect CSorelView::ViewClientRect() const { return rect(); }

void CSorelView::MoveLoggerList(const QRect& r) {
    if (QListWidget* l = loggerList()) l->setGeometry(r);
}

void CSorelView::MovePropertyList(const QRect& r) {
    if (QTreeWidget* t = propertyList()) t->setGeometry(r);
}

void CSorelView::MoveSettingsWindow(const QRect& r) {
    // The settings window places itself; it is a child of the form.
    if (QWidget* w = form_->findChild<QWidget*>(QStringLiteral("settingsWindow"))) w->setGeometry(r);
}

void CSorelView::ShowDragLine(bool on, int y, int left, int right) {
    // Made on the first call, whether that shows or hides the line, and kept for later drags.
    if (!line_) line_ = std::make_unique<qx::ui::DragLine>(form_.get());
    if (on)
        line_->show(y, left, right);
    else
        line_->hide();
}

void CSorelView::SetSplitterCursor(bool on) {
    if (on)
        form_->setCursor(splitter_);
    else
        form_->unsetCursor();
}

// While the mouse is grabbed the form gets its events even outside its own area. Each grab needs
// its release, or other widgets get no mouse.
void CSorelView::CaptureMouse(bool on) {
    if (on)
        form_->grabMouse();
    else
        form_->releaseMouse();
}

void CSorelView::FitFrameToForm() { adjustSize(); }

void CSorelView::CreateImageLists() {
    // Emptied first, so a second call replaces the pictures and does not add to them.
    images_ = {};
    for (int id : kLargeBitmaps)
        images_.normal.push_back(qx::ui::maskedPixmap(qx::ui::imageResourcePath(QStringLiteral("bitmaps"), id)));
    for (int id : kSmallIcons) images_.small.push_back(QPixmap(qx::ui::imageResourcePath(QStringLiteral("icons"), id)));
}

void CSorelView::FitFrameHeightToPropertyList() {
    QTreeWidget* t = propertyList();
    if (!t || !logic_->settingsWindow()) return;
    // bottom() is the last row inside the list, so + 1 gives the height down to its edge, and 6 is
    // left below. A list at 20 with height 400 has bottom 419, and the view becomes 426 high.
    setFixedHeight(t->geometry().bottom() + 1 + 6);
}

void CSorelView::PublishLoggerList(SettingsWindow*) { g_loggerList = loggerList(); }

void CSorelView::SetListColours() {
    for (QWidget* w : {static_cast<QWidget*>(loggerList()), static_cast<QWidget*>(propertyList())}) {
        if (!w) continue;
        // Starts from the widget's own palette, so the colour roles not named here stay as they
        // were.
        QPalette p = w->palette();
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        w->setPalette(p);
    }
}

void CSorelView::SetListExtendedStyles() {
    if (QTreeWidget* t = propertyList()) {
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setAllColumnsShowFocus(true);
    }
}

void CSorelView::CheckUsbRadio() { form_->setChecked(kUsbRadio, true); }

void CSorelView::SetPollTimer(bool running) {
    if (running)
        timers_.set(sorel::view::kPollTimerId, sorel::view::kPollPeriodMs);
    else
        timers_.kill(sorel::view::kPollTimerId);
}

void CSorelView::MessageBox(int textId, unsigned flags) {
    // With no host there is no box, and the caller isn't told.
    if (qx::ui::Host* h = qx::ui::currentHost()) h->messageBox({LoadResString(textId), QString(), flags, textId});
}

// Can be called from a worker thread: fn runs later in the view's thread, and is dropped if the
// view is deleted first. Even from the UI thread it does not run before this returns.
void CSorelView::PostToUi(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

void CSorelView::SetCommMenuCommandEnabled(int command, bool on) {
    CMainFrame* f = frame();
    if (!f) return;
    if (QMenu* m = qx::ui::popupAt(f->menuBar(), kCommPopup)) qx::ui::enableCommand(m, command, on);
    f->menuBar()->update();
}

void CSorelView::PostCommand(int command) {
    QMetaObject::invokeMethod(this, [this, command] { commands_.runCommand(command); }, Qt::QueuedConnection);
}

CSorelView* GetSorelView() { return g_view; }
QListWidget* GetLoggerListControl() { return g_loggerList; }

bool CSorelView::IsControlEnabled(int id) const { return form_->isEnabled(id); }

void CSorelView::EnableControl(int id, bool on) { form_->enable(id, on); }

// Qt keeps override cursors on a stack, so each set needs exactly one restore, and waitCursor_
// records whether ours is on it. For the calls true, true, false the first pushes, the second
// replaces the top, and the third pops, which leaves the stack as it was.
void CSorelView::SetWaitCursor(bool wait) {
    if (wait == waitCursor_) {
        // Set again before each device call: the cursor may have been changed meanwhile.
        if (wait) QApplication::changeOverrideCursor(Qt::WaitCursor);
        return;
    }
    waitCursor_ = wait;
    if (wait) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
}
