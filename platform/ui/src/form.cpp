/*
 * Builds dialogs from UI files and connects them to a dialog procedure. A Form loads the file,
 * maps numeric ids to widgets by their object names, and turns widget signals into notifications;
 * the procedure in turn reads and writes the controls by id through the Form. FormDialog puts a
 * Form in a window, starts the procedure before showing it, and makes the procedure's endDialog
 * the dialog's result. Escape and the window's close button are sent as a click on IDCANCEL, so
 * the procedure decides whether the window closes.
 */
#include "platform/ui/form.h"

#include "platform/ui/form_views.h"
#include "platform/ui/help.h"
#include "platform/ui/host.h"
#include "platform/ui/resources.h"
#include "src/rich_combo_box.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTextEdit>
#include <QUiLoader>
#include <QVBoxLayout>

namespace qx::ui {

namespace {

// Unchecks a button even when it is the checked one of an exclusive group,
// which Qt otherwise refuses.
void uncheck(QAbstractButton* b) {
    if (!b->isChecked()) return;
    QButtonGroup* g = b->group();
    const bool groupExclusive = g && g->exclusive();
    const bool autoExclusive = b->autoExclusive();
    // Buttons may be tied by a QButtonGroup or merely by sharing a parent, so both kinds of
    // exclusivity are lifted. Both flags go back to what they were, which leaves the group working
    // as before.
    if (groupExclusive) g->setExclusive(false);
    b->setAutoExclusive(false);
    b->setChecked(false);
    b->setAutoExclusive(autoExclusive);
    if (groupExclusive) g->setExclusive(true);
}

// Loads a form's top widget as a plain widget even when it was designed as a
// dialog: a dialog inside our dialog would take Escape and hide itself.
class FormLoader : public QUiLoader {
public:
    explicit FormLoader(QWidget* form) : form_(form) {}
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        if (parent == form_ && className == QLatin1String("QDialog")) {
            auto* w = new QWidget(parent);
            // The name must be carried over by hand, since widgets created here bypass the base
            // class and the control id is read from the name.
            w->setObjectName(name);
            return w;
        }
        // wireRich hooks the opening and closing of the list only on a RichComboBox, so each combo
        // box is created as one.
        if (className == QLatin1String("QComboBox")) {
            auto* c = new RichComboBox(parent);
            c->setObjectName(name);
            return c;
        }
        return QUiLoader::createWidget(className, parent, name);
    }

private:
    QWidget* form_;
};

}  // namespace

Form::Form(int dialogId, DialogProcedure* procedure, QWidget* parent)
    : QWidget(parent), id_(dialogId), procedure_(procedure) {
    QFile file(dialogResourcePath(dialogId));
    if (!file.open(QIODevice::ReadOnly))
        throw FormError("dialog " + std::to_string(dialogId) + " is not in the resource library");
    FormLoader loader(this);
    root_ = loader.load(&file, this);
    if (!root_)
        throw FormError("dialog " + std::to_string(dialogId) + " does not load: " + loader.errorString().toStdString());
    formTitle_ = root_->windowTitle();
    // A form laid out at fixed positions has no size hint of its own. Keeping the designed size as
    // the minimum stops the outer layout from shrinking it.
    root_->setMinimumSize(root_->size());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root_);

    // "c1001" becomes control 1001, while "combo1" or "c123456" gets no id and cannot be reached
    // through the form. Leading zeros vanish in the conversion, so "c7" and "c007" are the same
    // control and fail as a duplicate below.
    static const QRegularExpression name(QStringLiteral("^c([0-9]{1,5})$"));
    for (QWidget* w : root_->findChildren<QWidget*>()) {
        const auto m = name.match(w->objectName());
        if (!m.hasMatch()) continue;
        const int id = m.captured(1).toInt();
        if (!controls_.emplace(id, w).second)
            throw FormError("dialog " + std::to_string(dialogId) + " has control " + std::to_string(id) + " twice");
        wire(id, w);
        wireRich(id, w);
    }
}

Form::~Form() = default;

// Notifications are meant for user actions only. textEdited and activated already leave out
// changes made by code, but the two multi-line editors offer only textChanged, so for them
// programSets_ filters out what setText does.
void Form::wire(int id, QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        connect(b, &QAbstractButton::clicked, this, [this, id] { send(id, Notify::Clicked); });
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        connect(e, &QLineEdit::textEdited, this, [this, id] { send(id, Notify::EditChange); });
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
        connect(p, &QPlainTextEdit::textChanged, this, [this, id] {
            if (!programSets_) send(id, Notify::EditChange);
        });
    } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
        connect(t, &QTextEdit::textChanged, this, [this, id] {
            if (!programSets_) send(id, Notify::EditChange);
        });
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // Only the user's choice is a selection change, as with a real combo box.
        connect(c, &QComboBox::activated, this, [this, id] { send(id, Notify::SelChange); });
        // A line edit exists only in an editable combo box. The file is fully loaded by now, so
        // the property is already set; a box made editable later would not report typing.
        if (c->lineEdit())
            connect(c->lineEdit(), &QLineEdit::textEdited, this, [this, id] { send(id, Notify::EditChange); });
    }
}

void Form::keyPressEvent(QKeyEvent* e) {
    // Key events reach the form when the focused control leaves them unhandled. Without a
    // procedure the form asks for its own help page.
    if (e->key() == Qt::Key_F1 && e->modifiers() == Qt::NoModifier) {
        e->accept();
        if (procedure_) procedure_->help(*this);
        else requestHelp(kHelpResource + uint32_t(id_));
        return;
    }
    QWidget::keyPressEvent(e);
}

void Form::send(int id, Notify code) {
    if (procedure_) procedure_->notify(*this, id, code);
}

void Form::start() {
    if (procedure_) procedure_->start(*this);
}

QWidget* Form::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QString Form::title() const { return formTitle_; }

void Form::setTitle(const QString& t) {
    formTitle_ = t;
    // The title goes to the window that actually shows it: the enclosing dialog, or the form
    // itself when it is a window. Embedded elsewhere, the form only remembers it.
    if (auto* d = qobject_cast<QDialog*>(parentWidget())) d->setWindowTitle(t);
    else if (isWindow()) setWindowTitle(t);
}

QString Form::text(int id) const {
    QWidget* w = control(id);
    if (!w) return {};
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
    if (auto* t = qobject_cast<QTextEdit*>(w)) return t->toPlainText();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return w->windowTitle();
}

void Form::setText(int id, const QString& text) {
    QWidget* w = control(id);
    if (!w) return;
    programSets_ = true;
    // The setters below emit textChanged before they return, so the flag has to span the call. The
    // guard clears it on leaving the function, even by an exception.
    const auto done = qScopeGuard([this] { programSets_ = false; });
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(text);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) p->setPlainText(text);
    else if (auto* t = qobject_cast<QTextEdit*>(w)) t->setPlainText(text);
    else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // An editable combo box takes any text; a drop-down list only one of its items.
        if (c->isEditable()) c->setEditText(text);
        else if (const int i = c->findText(text); i >= 0) c->setCurrentIndex(i);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
    else w->setWindowTitle(text);
}

bool Form::checked(int id) const {
    auto* b = control<QAbstractButton>(id);
    return b && b->isChecked();
}

void Form::setChecked(int id, bool on) {
    auto* b = control<QAbstractButton>(id);
    if (!b) return;
    if (on) {
        // Qt ignores setChecked on a button that is not checkable, such as an ordinary push
        // button. Unchecking later leaves it checkable.
        b->setCheckable(true);
        b->setChecked(true);
    } else {
        uncheck(b);
    }
}

// Collects the radio buttons that an index counts through, starting at the given one; it is empty
// if that id is no radio button.
std::vector<QAbstractButton*> Form::radioGroup(int firstId) const {
    std::vector<QAbstractButton*> out;
    auto* first = control<QRadioButton>(firstId);
    if (!first) return out;
    if (QButtonGroup* g = first->group()) {
        const auto buttons = g->buttons();
        // Counting begins at first, not at the start of the group: for a group of c10, c11 and
        // c12, asking for 11 gives c11 as index 0 and c12 as index 1.
        for (qsizetype i = buttons.indexOf(first); i >= 0 && i < buttons.size(); ++i) out.push_back(buttons[i]);
        return out;
    }
    bool started = false;
    // Without a button group, the siblings from first onward count, in the order of the parent's
    // child list. Buttons that belong to a QButtonGroup are left out, since they form a set of
    // their own.
    for (QObject* o : first->parentWidget()->children()) {
        if (o == first) started = true;
        auto* r = qobject_cast<QRadioButton*>(o);
        if (started && r && !r->group()) out.push_back(r);
    }
    return out;
}

int Form::radioIndex(int firstId) const {
    const auto group = radioGroup(firstId);
    for (size_t i = 0; i < group.size(); ++i)
        if (group[i]->isChecked()) return int(i);
    return -1;
}

void Form::setRadioIndex(int firstId, int index) {
    const auto group = radioGroup(firstId);
    // With three buttons, 0 to 2 check one of them; -1 or 3 clears them all. So the -1 that
    // radioIndex returns for no choice can be written back.
    if (index >= 0 && size_t(index) < group.size()) {
        group[size_t(index)]->setChecked(true);
        return;
    }
    for (QAbstractButton* b : group) uncheck(b);
}

int Form::comboIndex(int id) const {
    auto* c = control<QComboBox>(id);
    return c ? c->currentIndex() : -1;
}

void Form::setComboIndex(int id, int index) {
    auto* c = control<QComboBox>(id);
    if (!c) return;
    // An index outside the list clears the selection. The procedure gets no SelChange, as
    // activated is not emitted for changes made by code.
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

QStringList Form::comboItems(int id) const {
    QStringList out;
    if (auto* c = control<QComboBox>(id))
        for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

void Form::setComboItems(int id, const QStringList& items) {
    auto* c = control<QComboBox>(id);
    if (!c) return;
    c->clear();
    c->addItems(items);
    c->setCurrentIndex(-1);  // a new list has no selection until the program makes one
}

bool Form::isEnabled(int id) const {
    const QWidget* w = id == kDialogItself ? this : control(id);
    // This attribute marks a widget that was itself disabled. isEnabled would also be false for
    // each control while the whole form is disabled, and hide its own setting.
    return w && !w->testAttribute(Qt::WA_ForceDisabled);
}

void Form::enable(int id, bool on) {
    if (QWidget* w = id == kDialogItself ? this : control(id)) w->setEnabled(on);
}

bool Form::isShown(int id) const {
    QWidget* w = control(id);
    // isVisible would be false for each control until the window is on screen, for instance during
    // onInit; isHidden tells whether the control itself was hidden.
    return w && !w->isHidden();
}

void Form::show(int id, bool on) {
    if (QWidget* w = control(id)) w->setVisible(on);
}

void Form::focus(int id, bool selectAll) {
    QWidget* w = control(id);
    if (!w) return;
    w->setFocus(Qt::OtherFocusReason);
    if (!selectAll) return;
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) p->selectAll();
    else if (auto* t = qobject_cast<QTextEdit*>(w)) t->selectAll();
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) c->lineEdit()->selectAll();
}

void Form::endDialog(int result) {
    if (end_) end_(result);
}

FormDialog::FormDialog(DialogProcedure& procedure, QWidget* parent)
    : QDialog(parent), procedure_(procedure), form_(new Form(procedure.dialogId(), &procedure, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // dialogs keep their designed size
    layout->addWidget(form_);
    setWindowTitle(form_->formTitle());
    installFormView(*this, procedure);
    // An end during start has no event loop to leave, so its result is only remembered, and the
    // first one counts. Once running_ is set, done closes the window.
    form_->setEndHandler([this](int r) {
        if (running_) done(r);
        else if (!endedEarly_) endedEarly_ = r;
    });
}

int FormDialog::run() {
    endedEarly_.reset();
    form_->start();
    // The procedure may end the dialog while it starts; then the window never appears and that
    // result is returned.
    if (endedEarly_) return *endedEarly_;
    running_ = true;
    const int r = exec();
    running_ = false;
    return r;
}

void FormDialog::showModeless() {
    endedEarly_.reset();
    // An earlier modeless showing leaves running_ true. Without this reset, an end during start
    // would call done and not be remembered, and the window would be shown anyway.
    running_ = false;
    form_->start();
    if (endedEarly_) return;
    running_ = true;  // an end from now on hides the window
    show();
}

void FormDialog::reject() {
    // Escape: as button 2, through the procedure, which may refuse.
    procedure_.notify(*form_, IDCANCEL, Notify::Clicked);
}

void FormDialog::closeEvent(QCloseEvent* e) {
    // The event is ignored so that closing does not happen behind the procedure's back. If it
    // agrees, done hides the window itself.
    e->ignore();
    reject();
}

}  // namespace qx::ui
