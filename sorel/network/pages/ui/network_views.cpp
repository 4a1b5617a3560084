/*
 * Gives the page and panel logic its Qt widgets. InstallNetworkViews registers MakePanel and
 * Decorate as global hooks; when a page asks for a panel, MakePanel builds a child form, connects
 * its controls and listeners to the panel's logic and then starts it. Data runs both ways: Qt
 * signals and event filters call the logic, and listeners let the logic place, fill or colour
 * widgets. The two page widgets own a page and its form, attach their listeners before starting
 * the form, and detach them before destroying it.
 */
#include "sorel/network/pages/ui/network_views.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGroupBox>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "sorel/core/dialog_helpers.h"
#include "sorel/core/targets.h"
#include "sorel/network/pages/connection_test.h"

using qx::ui::Form;

namespace sorel::network {

namespace {

// Panels never let the Enter key reach a dialog's default button.
class EnterSwallower : public QObject {
protected:
    // The filter sits on the panel's form, where key presses arrive that a child control has left
    // unhandled. Returning true ends them there, before they go on to the dialog around it.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent*>(e)->key();
            if (k == Qt::Key_Return || k == Qt::Key_Enter) return true;
        }
        return false;
    }
};

// It keeps no state, so one object can serve all panels and outlive them.
EnterSwallower& enterSwallower() {
    static EnterSwallower s;
    return s;
}

// Gives a placeholder's place in the coordinates of the form a panel is moved in. The ancestor
// must be a parent of the widget, as mapTo requires; a null widget gives an empty rectangle.
QRect RectIn(QWidget* w, QWidget* ancestor) {
    if (!w) return {};
    return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size());
}

Form* ChildForm(QWidget* parent, int dialogId) {
    // Form has no meta object of its own: find it among the widgets.
    for (QWidget* w : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (auto* f = dynamic_cast<Form*>(w); f && f->dialogId() == dialogId) return f;
    return nullptr;
}

// An up-down control beside its buddy edit: each shows the other's number.
void Buddy(Form& f, int spinId, int editId, int low, int high) {
    auto* spin = f.control<QSpinBox>(spinId);
    auto* edit = f.control<QLineEdit>(editId);
    // The validator admits more than the spin range, so a number such as 70000 can be typed and is
    // then corrected by the panel when the edit is left.
    if (edit) edit->setValidator(new QIntValidator(0, 99999, edit));
    if (!spin || !edit) return;
    // Set before the signals are connected: moving the range can change the value, for instance
    // from 0 to 1, and that would overwrite the edit.
    spin->setRange(low, high);
    // Only its arrows show: the number is the buddy's.
    spin->setStyleSheet(QStringLiteral("QSpinBox { color: transparent; selection-color: transparent; }"));
    // The comparison avoids writing a number the edit already shows, which would move its caret.
    QObject::connect(spin, &QSpinBox::valueChanged, edit, [edit](int v) {
        if (edit->text() != QString::number(v)) edit->setText(QString::number(v));
    });
    QObject::connect(edit, &QLineEdit::textChanged, spin, [spin](const QString& t) {
        // Typing 70000 makes the spin box clamp to 65535. With its signals on, that value would
        // come back and replace the text while the user is still typing.
        const QSignalBlocker b(spin);
        spin->setValue(t.toInt());
    });
}

// The Wi-Fi panel's rows and sizes from its template.
class WlanLayout : public QObject {
public:
    // Reads the measures once, from the places in the template. The distance between the name and
    // security labels is the row step, and the movable rows begin two steps below the name: with a
    // step of 26 that is 52 pixels.
    WlanLayout(Form& f, DlgCtrlWlanSettings& p) : QObject(&f), form_(f) {
        auto pos = [&](int id) { return f.control(id) ? f.control(id)->pos() : QPoint(); };
        labelX_ = pos(wlan::kSsidLabel).x();
        controlX_ = pos(wlan::kSsidCombo).x();
        step_ = pos(wlan::kSecurityLabel).y() - pos(wlan::kSsidLabel).y();
        labelY_ = pos(wlan::kSsidLabel).y() + 2 * step_;
        controlY_ = pos(wlan::kSsidCombo).y() + 2 * step_;
        // The edit and the drop-down for the name take turns, so they share one place.
        if (QWidget* combo = f.control(wlan::kSsidCombo); combo && f.control(wlan::kSsidEdit))
            f.control(wlan::kSsidEdit)->setGeometry(combo->geometry());
        p.SetRowListener([this](const std::vector<std::pair<int, int>>& rows) { PlaceRows(rows); });
        f.installEventFilter(this);
    }
    // Places the rows one after another without gaps, in the order given. For EAP-TLS the method
    // takes row 0 and the user name row 1; controls not in the list stay where they are, and the
    // panel hides them itself.
    void PlaceRows(const std::vector<std::pair<int, int>>& rows) {
        int k = 0;
        for (auto [label, control] : rows) {
            if (QWidget* l = form_.control(label)) l->move(labelX_, labelY_ + k * step_);
            if (QWidget* c = form_.control(control)) c->move(controlX_, controlY_ + k * step_);
            ++k;
        }
    }
    void Resize() {
        if (auto* g = form_.control(wlan::kGroup)) g->setGeometry(0, 0, form_.width(), form_.height());
        // Leaves the same margin on the right as the labels have on the left. With labels at 10,
        // controls at 90 and a width of 300, the controls are 200 wide and end at 290.
        const int w = form_.width() - controlX_ - labelX_;
        for (int id : {wlan::kSsidCombo, wlan::kSsidEdit, wlan::kSecurity, wlan::kEap, wlan::kUser, wlan::kPassword})
            if (QWidget* c = form_.control(id)) c->resize(w, c->height());
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) Resize();
        return false;
    }

private:
    Form& form_;
    int labelX_ = 0, controlX_ = 0, step_ = 26, labelY_ = 0, controlY_ = 0;
};

// Opening the network-name list runs the access-point search instead, then
// moves the focus on, so the list never stays open.
class SsidDropDown : public QObject {
public:
    SsidDropDown(Form& f, DlgCtrlWlanSettings& p) : QObject(&f), form_(f), panel_(p) {
        if (auto* c = f.control<QComboBox>(wlan::kSsidCombo)) {
            c->installEventFilter(this);
            combo_ = c;
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        bool open = false;
        if (e->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(e);
            // The arrow part of the box (its edit takes the other clicks).
            open = combo_ && m->position().x() > combo_->width() - 24;
        } else if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            // F4 and Alt+Down are the keys that open a drop-down, so they must lead to the search
            // as well.
            open = k->key() == Qt::Key_F4 || (k->key() == Qt::Key_Down && (k->modifiers() & Qt::AltModifier));
        }
        if (!open) return false;
        panel_.OnSsidDropDown();
        // The search can show a message box or dialog and so handle other events, hence the
        // pointer is tested again after it.
        if (combo_) combo_->hidePopup();
        // A Tab key for the panel, so the focus moves on from the box.
        QCoreApplication::postEvent(&form_, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
        // The combo box must not see the event, or it would open its own list after the search.
        return true;
    }

private:
    Form& form_;
    DlgCtrlWlanSettings& panel_;
    QPointer<QComboBox> combo_;
};

void ShowPicture(Form& f, int control, int bitmap) {
    auto* l = f.control<QLabel>(control);
    if (!l) return;
    QPixmap p(LoadBitmapResource(uint16_t(bitmap)));
    l->setPixmap(p);
}

void SetTextColour(QWidget* w, Rgb c) {
    if (!w) return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, QColor(c.r, c.g, c.b));
    w->setPalette(pal);
}

void DecoratePreview(Form& f, DlgCtrlConnectionPreview& p) {
    // A child widget shows its parent's background unless it is told to fill its own; without this
    // the white below would have no effect.
    f.setAutoFillBackground(true);
    QPalette pal = f.palette();
    pal.setColor(QPalette::Window, Qt::white);
    f.setPalette(pal);
    for (int id : {preview::kApLabel, preview::kServerLabel, preview::kDate}) SetTextColour(f.control(id), p.LabelColor());
    // The listener is kept by the preview logic, which can outlive the form, so the form is held
    // by a guarded pointer.
    QPointer<Form> form(&f);
    p.SetRefreshListener([form, &p] {
        if (!form) return;
        for (int i = 0; i < 5; ++i) ShowPicture(*form, preview::kPictures[i], p.Pictures()[size_t(i)]);
        SetTextColour(form->control(preview::kResult), p.TextColor());
    });
}

// Returns null when the parent is not a Form or the panel's form cannot be built. The dialog
// number decides the class in the casts below, so a panel's number and type have to stay matched.
qx::ui::DialogContext* MakePanel(qx::ui::DialogContext& parent, qx::ui::DialogProcedure& panel) {
    auto* host = dynamic_cast<Form*>(&parent);
    if (!host) return nullptr;
    Form* f = nullptr;
    try {
        f = new Form(panel.dialogId(), &panel, host);  // goes with the page or dialog
    } catch (const qx::ui::FormError&) {
        return nullptr;
    }
    f->installEventFilter(&enterSwallower());
    f->resize(f->sizeHint());  // the designed size; placeholders may change it below
    // An explicit hide keeps the panel from appearing together with its parent; it is shown later
    // through the second hook.
    f->hide();
    switch (panel.dialogId()) {
    case dest::kDialog: {
        // This panel takes just its corner from the placeholder and keeps its designed size, while
        // the Wi-Fi and preview panels take the whole rectangle.
        if (QWidget* g = host->control(upload::kPlaceholder)) f->move(RectIn(g, host).topLeft());
        Buddy(*f, dest::kPortSpin, dest::kPort, 1, 65535);
        auto& d = static_cast<DlgCtrlDestinationSettings&>(panel);
        if (auto* e = f->control<QLineEdit>(dest::kPort))
            QObject::connect(e, &QLineEdit::editingFinished, f, [&d] { d.OnPortKillFocus(); });
        // The fixed text stands in the edit's column but on the label's line, so that the two
        // texts line up.
        if (QWidget* fixed = f->control(dest::kFixedPort); fixed && f->control(dest::kPort) && f->control(dest::kPortLabel))
            fixed->move(f->control(dest::kPort)->x(), f->control(dest::kPortLabel)->y());
        break;
    }
    case pause::kDialog: {
        auto& p = static_cast<DlgCtrlPauseTimeSettings&>(panel);
        if (auto* t = f->control<QTimeEdit>(pause::kPicker)) {
            t->setDisplayFormat(QStringLiteral("HH"));
            QPointer<QTimeEdit> picker(t);
            p.SetPickerListener([picker](int m) {
                if (!picker) return;
                // Without the blocker, a time set by the logic would come back through timeChanged
                // as if the user had picked it. 367 is set as 6:07, though the field displays the
                // hour alone.
                const QSignalBlocker b(picker);
                picker->setTime(QTime(m / 60, m % 60));
            });
            QObject::connect(t, &QTimeEdit::timeChanged, f,
                             [&p](const QTime& v) { p.OnPickerChanged(v.hour() * 60 + v.minute()); });
        }
        break;
    }
    case wlan::kDialog: {
        if (QWidget* g = host->control(net::kWlanPlace)) f->setGeometry(RectIn(g, host));
        auto& w = static_cast<DlgCtrlWlanSettings&>(panel);
        auto* layout = new WlanLayout(*f, w);
        new SsidDropDown(*f, w);
        if (auto* e = f->control<QLineEdit>(wlan::kPassword)) {
            // 42 is the character code of the asterisk, the same sign EdWlanPwd uses for a hidden
            // key.
            e->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
            new EdWlanPwdFilter(e, w.password());
        }
        // This panel starts here because the next two calls need it running. Resize is called by
        // hand, as the form got its size before the layout was watching; UpdateLayout then reports
        // the rows to place.
        f->start();
        layout->Resize();
        w.UpdateLayout();
        return f;
    }
    case proxy::kDialog: {
        Buddy(*f, proxy::kPortSpin, proxy::kPort, 1, 65535);
        auto& p = static_cast<DlgCtrlProxySettings&>(panel);
        if (auto* e = f->control<QLineEdit>(proxy::kPort))
            QObject::connect(e, &QLineEdit::editingFinished, f, [&p] { p.OnPortKillFocus(); });
        break;
    }
    case preview::kDialog:
        if (QWidget* g = host->control(aptest::kPlace)) f->setGeometry(RectIn(g, host));
        DecoratePreview(*f, static_cast<DlgCtrlConnectionPreview&>(panel));
        break;
    default: break;
    }
    // Comes after the wiring, so values the panel sets while starting already reach the widgets.
    f->start();
    return f;
}

void Decorate(qx::ui::DialogContext& dialog, qx::ui::DialogProcedure& procedure) {
    auto* f = dynamic_cast<Form*>(&dialog);
    if (!f) return;
    if (procedure.dialogId() == aptest::kDialog) {
        // The marquee: a busy indicator that moves while the test runs.
        if (auto* bar = f->control<QProgressBar>(aptest::kProgress)) bar->setRange(0, 0);
    } else if (procedure.dialogId() == aptestdebug::kDialog) {
        for (auto [spinId, editId] : {std::pair{aptestdebug::kCategorySpin, aptestdebug::kCategory},
                                      std::pair{aptestdebug::kCodeSpin, aptestdebug::kCode}}) {
            auto* spin = f->control<QSpinBox>(spinId);
            if (!spin) continue;
            spin->setRange(0, 255);
            QPointer<Form> form(f);
            // The edit's number is copied into the lambda under its own name, as the loop's
            // binding is gone when the signal arrives.
            QObject::connect(spin, &QSpinBox::valueChanged, f, [form, &procedure, editId = editId](int v) {
                if (!form) return;
                form->setText(editId, QString::number(v));
                // Sent after the text is in place, so the procedure reads the new number when it
                // handles the change.
                procedure.notify(*form, editId, qx::ui::Notify::EditChange);
            });
        }
    }
}

}  // namespace

// The hooks are global and hold no object, so both page widgets can call this, in any order and
// repeatedly, with the same result.
void InstallNetworkViews() {
    SetPanelFactory(MakePanel, [](qx::ui::DialogContext& panel, bool show) {
        if (auto* w = dynamic_cast<QWidget*>(&panel)) w->setVisible(show);
    });
    SetDialogDecorator(Decorate);
}

// ---- the password field ----

EdWlanPwdFilter::EdWlanPwdFilter(QWidget* edit, EdWlanPwd& model) : QObject(edit), edit_(edit), model_(model) {
    edit->installEventFilter(this);
    if (auto* e = qobject_cast<QLineEdit*>(edit)) e->setEchoMode(QLineEdit::Password);
}

// Keeps the caret from being placed inside the hidden text. An asterisk can stand for two hex
// digits of a WEP key, so changing a single one would make no sense; with everything selected,
// typing replaces the whole. Returning true swallows the caret keys, while mouse and focus events
// still reach the edit.
bool EdWlanPwdFilter::eventFilter(QObject*, QEvent* event) {
    auto* e = qobject_cast<QLineEdit*>(edit_.data());
    if (!e) return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int k = static_cast<QKeyEvent*>(event)->key();
        if (k == Qt::Key_End || k == Qt::Key_Home || k == Qt::Key_Left || k == Qt::Key_Up || k == Qt::Key_Right ||
            k == Qt::Key_Down)
            return true;
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        QPointer<QLineEdit> edit(e);
        // After the control's own handling, which would place the caret.
        QTimer::singleShot(0, e, [edit] {
            if (edit) edit->selectAll();
        });
        return false;
    }
    case QEvent::FocusIn: {
        const int start = e->selectionStart();
        // Qt gives -1 as the start when nothing is selected, and the end is then -1 too. Thirteen
        // asterisks selected from the front give 0 and 13.
        const int end = start < 0 ? -1 : start + int(e->selectedText().size());
        if (model_.SelectAllOnFocus(start, end)) {
            QPointer<QLineEdit> edit(e);
            QTimer::singleShot(0, e, [edit] {
                if (edit) edit->selectAll();
            });
        }
        return false;
    }
    default: return false;
    }
}

// ---- pages ----

void NetworkPageWindowBase::SetWaitCursor(bool wait) {
    busy_.SetWaitCursor(wait);
}

void NetworkPageWindowBase::EnableSettingsFrame(bool on) {
    // The settings frame is optional: a page used without one has no function set here.
    if (enableFrame_) enableFrame_(on);
}

void NetworkPageWindowBase::GuardMainViewControls(bool disable) {
    busy_.GuardMainViewControls(disable);
}

UploadPageWidget::UploadPageWidget(QWidget* parent)
    : NetworkPageWindowBase(parent), form_(std::make_unique<Form>(upload::kDialog, &page_, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form_.get());
    setMinimumSize(form_->size());
    InstallNetworkViews();  // the panels are child forms wherever the page is made
    page_.SetPageWindows(this);
    page_.SetLayoutListener([this] { LayoutPanels(); });
    // Started last, so that whatever the page does on starting finds the panel factory, its window
    // and the layout listener in place.
    form_->start();
}

UploadPageWidget::~UploadPageWidget() {
    // The panels are children of the form and go with it; the page must not
    // outlive its form's notifications.
    page_.SetLayoutListener({});
    // Deleting the form here also takes it off this widget's list of children, so the QWidget
    // destructor does not delete it a second time.
    form_.reset();
}

// Stacks the interval and pause panels below the destination panel, using that panel's left margin
// as the gap. With the destination at 10, 10 and 100 high, bottom() is 109, so the interval goes
// to y 120; if it is 60 high, the pause goes to 190. Until all three exist nothing is moved.
void UploadPageWidget::LayoutPanels() {
    Form* d = ChildForm(form_.get(), dest::kDialog);
    Form* i = ChildForm(form_.get(), interval::kDialog);
    Form* p = ChildForm(form_.get(), pause::kDialog);
    if (!d || !i || !p) return;
    const QRect r = d->geometry();
    const int x = r.left(), gap = r.left();
    int y = r.bottom() + 1 + gap;
    i->move(x, y);
    y += i->height() + gap;
    p->move(x, y);
}

NetworkPageWidget::NetworkPageWidget(QWidget* parent)
    : NetworkPageWindowBase(parent), form_(std::make_unique<Form>(net::kDialog, &page_, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form_.get());
    setMinimumSize(form_->size());
    InstallNetworkViews();
    page_.SetPageWindows(this);
    if (QWidget* frame = form_->control(net::kTabs)) {
        tabs_ = new QTabBar(frame);
        tabs_->setGeometry(0, 0, frame->width(), frame->height());
        tabs_->setExpanding(false);
        QObject::connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
            // Two changes are not the user's: those made while the tab listener rebuilds the bar,
            // and index -1, which Qt reports when no tab is left.
            if (settingTabs_ || index < 0) return;
            if (!page_.OnTabChanging()) {
                // The bar has already moved when the page is asked, so a refusal has to put it
                // back. With the signals on, that step would ask the page again.
                const QSignalBlocker b(tabs_);
                tabs_->setCurrentIndex(page_.SelectedTab());
                return;
            }
            page_.OnTabChanged(index);
        });
    }
    page_.SetTabListener([this](const QStringList& tabs, int selected) {
        if (!tabs_) return;
        // Removing, adding and selecting tabs all raise currentChanged; the flag keeps the page
        // from taking these for tab changes by the user.
        settingTabs_ = true;
        while (tabs_->count()) tabs_->removeTab(0);
        for (const QString& t : tabs) tabs_->addTab(t);
        tabs_->setCurrentIndex(selected);
        settingTabs_ = false;
    });
    // The page names the placeholder the proxy panel belongs to at the moment. A single panel is
    // moved between such places, in the form's coordinates, and keeps its size.
    page_.SetProxyPlaceListener([this](int placeholder) {
        Form* p = ChildForm(form_.get(), proxy::kDialog);
        QWidget* g = form_->control(placeholder);
        if (p && g) p->move(RectIn(g, form_.get()).topLeft());
    });
    form_->start();
}

NetworkPageWidget::~NetworkPageWidget() {
    // Both listeners refer to this widget and its form, so they go first; the form is then
    // destroyed while the page it reports to still exists.
    page_.SetTabListener({});
    page_.SetProxyPlaceListener({});
    form_.reset();
}

}  // namespace sorel::network
