// The rich controls of a form (see rich_controls.h).
#include <QAbstractItemView>
#include <QDateTimeEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QToolTip>

#include "platform/ui/form.h"
#include "src/rich_combo_box.h"

namespace qx::ui {

namespace {

// Moving through an open list with the keys is a choice, as on the old
// controls: the row reached becomes the selection at once.
class KeyChoiceWatcher : public QObject {
public:
    KeyChoiceWatcher(RichComboBox* combo, std::function<void()> chosen)
        : QObject(combo), combo_(combo), chosen_(std::move(chosen)) {
        combo->view()->installEventFilter(this);
        connect(combo, qOverload<int>(&QComboBox::highlighted), this, [this](int row) {
            if (!byKey_) return;
            byKey_ = false;
            // After the list has handled the key: the handler may refill it.
            QMetaObject::invokeMethod(
                this,
                [this, row] {
                    if (!combo_ || !combo_->view()->isVisible()) return;
                    combo_->setCurrentIndex(row);
                    chosen_();
                    if (combo_ && combo_->view()->isVisible()) combo_->hidePopup();
                },
                Qt::QueuedConnection);
        });
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            switch (static_cast<QKeyEvent*>(e)->key()) {
            case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown:
            case Qt::Key_Home: case Qt::Key_End: byKey_ = true; break;
            default: break;
            }
        }
        return false;
    }

private:
    QPointer<RichComboBox> combo_;
    std::function<void()> chosen_;
    bool byKey_ = false;
};

}  // namespace

void Form::wireRich(int id, QWidget* w) {
    if (auto* c = dynamic_cast<RichComboBox*>(w)) {
        c->onDropDown = [this, id] { send(id, Notify::DropDown); };
        c->onCloseUp = [this, id] { send(id, Notify::CloseUp); };
        new KeyChoiceWatcher(c, [this, id] { send(id, Notify::SelChange); });
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        connect(l, &QLabel::linkActivated, this, [this, id] { send(id, Notify::Clicked); });
    }
}

QRect Form::controlRect(int id) const {
    QWidget* w = control(id);
    if (!w) return {};
    return QRect(w->mapTo(root_, QPoint(0, 0)), w->size());
}

void Form::resizeControl(int id, int width, int height) {
    if (QWidget* w = control(id)) w->resize(width, height);
}

QDateTime Form::pickerValue(int id) const {
    auto* p = control<QDateTimeEdit>(id);
    return p ? QDateTime(p->date(), p->time()) : QDateTime();
}

void Form::setPickerValue(int id, const QDateTime& value) {
    auto* p = control<QDateTimeEdit>(id);
    if (!p) return;
    // The fields as they are, never converted between time specs; a time
    // picker keeps one day of its own, so only the time of day goes in.
    if (!qobject_cast<QTimeEdit*>(p)) p->setDate(value.date());
    p->setTime(value.time());
}

QString Form::pickerFormat(int id) const {
    auto* p = control<QDateTimeEdit>(id);
    return p ? p->displayFormat() : QString();
}

void Form::setPickerFormat(int id, const QString& format) {
    if (auto* p = control<QDateTimeEdit>(id)) p->setDisplayFormat(format);
}

void Form::setPickerRange(int id, const QDateTime& earliest, const QDateTime& latest) {
    auto* p = control<QDateTimeEdit>(id);
    if (!p) return;
    if (qobject_cast<QDateEdit*>(p)) p->setDateRange(earliest.date(), latest.date());
    else if (qobject_cast<QTimeEdit*>(p)) p->setTimeRange(earliest.time(), latest.time());
    else p->setDateTimeRange(earliest, latest);
}

void Form::setToolText(int id, const QString& text) {
    if (QWidget* w = control(id)) w->setToolTip(text);
}

QString Form::toolText(int id) const {
    QWidget* w = control(id);
    return w ? w->toolTip() : QString();
}

void Form::popToolTip() {
    QToolTip::hideText();
    ++toolTipPops_;
}

}  // namespace qx::ui
