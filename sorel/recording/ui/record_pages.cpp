/*
 * Hosts the record-start and warning pages: each widget builds a form, hands it to the page's
 * procedure and then answers the procedure's requests for pickers, timers, menus and busy state.
 * The procedures see these widgets only through window interfaces, so Qt types such as QDateEdit
 * and QTimer stay on this side. Qt events travel the other way, from the widget into the
 * procedure. PageWindowBase carries the busy handling that both pages share. In both constructors
 * the procedure is attached before the form is started, and the main view's record commands reach
 * the page through RouteRecordCommands.
 */
#include "sorel/recording/ui/record_pages.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QDateTime>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "sorel/core/controls/controls.h"
#include "sorel/core/targets.h"
#include "sorel/recording/ui/settings_window.h"
#include "sorel/shell/ui/sorel_view.h"

namespace sorel::recording {

namespace {
constexpr int kCmdRecordStart = 32798;
constexpr int kCmdRecordStop = 32799;
constexpr int kCmdReceiveSettings = 32800;

// The form fills the page without margins, and its own size becomes the minimum, so the layout
// cannot squeeze the fixed dialog arrangement.
void PlaceForm(QWidget* self, qx::ui::Form* form) {
    auto* layout = new QVBoxLayout(self);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    self->setMinimumSize(form->size());
}
}  // namespace

// ---- shared ----

void PageWindowBase::SetWaitCursorOn(bool wait) {
    busy_.SetWaitCursor(wait);
}

// isAncestorOf is true only within one window. When the settings frame is a separate top-level
// window the first test fails, and the loop disables the nearest CStPropertyFrame instead.
void PageWindowBase::EnableMainViewOn(bool on) {
    // The window three levels up: the main view, which holds the settings window.
    if (auto* view = dynamic_cast<QWidget*>(GetMainView()); view && view->isAncestorOf(self_)) {
        view->setEnabled(on);
        return;
    }
    for (QWidget* w = self_->parentWidget(); w; w = w->parentWidget())
        if (auto* frame = dynamic_cast<CStPropertyFrame*>(w)) {
            frame->Enable(on);
            return;
        }
}

void PageWindowBase::GuardMainView(bool disable) {
    // The flag has the opposite sense to EnableMainViewOn: true here means disabled.
    busy_.GuardMainViewControls(disable);
}

// ---- record-start page ----

RecordStartPageWidget::RecordStartPageWidget(QWidget* parent)
    : QWidget(parent), PageWindowBase(this), form_(std::make_unique<qx::ui::Form>(page1::kDialog, &page_, this)) {
    PlaceForm(this, form_.get());
    // Limits count bytes, not characters: in a double-byte code page 16 bytes hold eight
    // full-width characters.
    for (auto [id, bytes] : {std::pair{page1::kGroupName, 16}, std::pair{page1::kDeviceName, 26},
                             std::pair{page1::kCh1Name, 16}, std::pair{page1::kCh2Name, 16}})
        if (auto* edit = form_->control<QLineEdit>(id)) {
            limits_.push_back(std::make_unique<CByteLimitEdit>(edit));
            limits_.back()->SetMaxBytes(bytes);
        }
    page_.Attach(form_.get(), this);
    form_->start();
}

// DestroyWindow runs while the form and the timer map still exist. The QTimers are children of
// this widget and are deleted after page_ is gone, so they are stopped here to keep a late tick
// from reaching it.
RecordStartPageWidget::~RecordStartPageWidget() {
    page_.DestroyWindow();
    for (auto& [id, t] : timers_) t->stop();
}

QDate RecordStartPageWidget::PickerDate() const {
    auto* d = form_->control<QDateEdit>(page1::kDatePicker);
    return d ? d->date() : QDate();
}

QTime RecordStartPageWidget::PickerTime() const {
    auto* t = form_->control<QTimeEdit>(page1::kTimePicker);
    return t ? t->time() : QTime();
}

// The epoch seconds are shown as local time. With timeOnly the date picker keeps its date.
void RecordStartPageWidget::SetPickers(int64_t time, bool timeOnly) {
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(time);
    if (auto* t = form_->control<QTimeEdit>(page1::kTimePicker)) t->setTime(dt.time());
    if (timeOnly) return;
    if (auto* d = form_->control<QDateEdit>(page1::kDatePicker)) d->setDate(dt.date());
}

// Only the local dates of the two limits count, their time of day is dropped. QDateEdit moves a
// current date outside the new range into it.
void RecordStartPageWidget::SetDateRange(int64_t from, int64_t to) {
    if (auto* d = form_->control<QDateEdit>(page1::kDatePicker))
        d->setDateRange(QDateTime::fromSecsSinceEpoch(from).date(), QDateTime::fromSecsSinceEpoch(to).date());
}

void RecordStartPageWidget::StartTimer(int id, int ms) {
    // The reference points into the map, so a timer created below is stored under its id. The
    // signal is connected once per id; a later StartTimer only restarts it with the new interval.
    // It repeats until KillTimer.
    QTimer*& t = timers_[id];
    if (!t) {
        t = new QTimer(this);
        QObject::connect(t, &QTimer::timeout, this, [this, id] { page_.OnTimer(id); });
    }
    t->start(ms);
}

void RecordStartPageWidget::KillTimer(int id) {
    if (auto it = timers_.find(id); it != timers_.end()) it->second->stop();
}

// Both rectangles are compared in global coordinates, as the context menu event delivers them.
bool RecordStartPageWidget::PointInMenuArea(QPoint global) const {
    for (int id : {page1::kPageArea, page1::kNamesGroup})
        if (QWidget* g = form_->control(id))
            if (QRect(g->mapToGlobal(QPoint(0, 0)), g->size()).contains(global)) return true;
    return false;
}

void RecordStartPageWidget::TrackContextMenu(int menuId, QPoint global) {
    if (auto* view = dynamic_cast<CSorelView*>(GetMainView())) view->TrackContextMenu(menuId, global);
}

void RecordStartPageWidget::contextMenuEvent(QContextMenuEvent* e) {
    page_.OnContextMenu(e->globalPos(), e->reason() == QContextMenuEvent::Keyboard);
}

void RecordStartPageWidget::mousePressEvent(QMouseEvent* e) {
    // The press arrives before the context menu event, so the procedure knows the Shift state by
    // the time the menu is asked for.
    if (e->button() == Qt::RightButton) page_.OnRButtonDown(e->modifiers() & Qt::ShiftModifier);
    QWidget::mousePressEvent(e);
}

void RouteRecordCommands(RecordStartPageWidget* page) {
    auto* view = dynamic_cast<CSorelView*>(GetMainView());
    if (!view || !page) return;
    // The handlers stay with the main view and may outlive the page; the QPointer turns null when
    // the page is deleted, and the command then does nothing.
    QPointer<RecordStartPageWidget> p(page);
    view->commands().onCommand(kCmdRecordStart, [p] {
        if (p) p->procedure().OnRecordStart();
    });
    view->commands().onCommand(kCmdRecordStop, [p] {
        if (p) p->procedure().OnRecordStop();
    });
    view->commands().onCommand(kCmdReceiveSettings, [p] {
        if (p) p->procedure().OnReceiveSettings();
    });
}

// ---- warning page ----

WarningPageWidget::WarningPageWidget(QWidget* parent)
    : QWidget(parent), PageWindowBase(this), form_(std::make_unique<qx::ui::Form>(warnpage::kDialog, &page_, this)) {
    PlaceForm(this, form_.get());
    page_.Attach(form_.get(), this);
    form_->start();
}

WarningPageWidget::~WarningPageWidget() = default;

// Called on every show, including a return to this tab; hiding is not reported to the procedure.
void WarningPageWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    page_.OnShowWindow(true);
}

}  // namespace sorel::recording
