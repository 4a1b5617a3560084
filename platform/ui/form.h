#pragma once
// Dialogs and pages from the resource library's forms. A form loads
// ":/dialogs/<id>.ui", finds its controls by their objectName "c<number>", and
// is the DialogContext of its procedure: control notifications go to the
// procedure, and buttons 1 and 2 end a dialog through it.
//
// A radio group is the radio button named by the first number and the radio
// buttons after it: the members of its QButtonGroup when it has one, else the
// radio buttons that share its parent, in the form's order.
#include "platform/ui/control_extras.h"
#include "platform/ui/dialog.h"
#include "platform/ui/rich_controls.h"

#include <QAbstractButton>
#include <QDialog>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <stdexcept>

namespace qx::ui {

struct FormError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Form : public QWidget, public DialogContext, public ControlExtras, public RichControls {
public:
    // Throws FormError when the library has no such form or it does not load.
    // procedure may be null (a form that only shows); it must outlive the form.
    Form(int dialogId, DialogProcedure* procedure, QWidget* parent = nullptr);
    ~Form() override;

    QWidget* control(int id) const;
    template <class W>
    W* control(int id) const { return qobject_cast<W*>(control(id)); }
    // The loaded form's title and size.
    QString formTitle() const { return formTitle_; }

    // Runs the procedure's start (data exchange, then onInit). A dialog does
    // this itself; a page calls it once it is placed.
    void start();
    // Where endDialog goes; a page has none.
    void setEndHandler(std::function<void(int)> end) { end_ = std::move(end); }

    int dialogId() const override { return id_; }
    bool hasControl(int id) const override { return controls_.count(id) != 0; }
    QString title() const override;
    void setTitle(const QString& t) override;
    QString text(int id) const override;
    void setText(int id, const QString& text) override;
    bool checked(int id) const override;
    void setChecked(int id, bool on) override;
    int radioIndex(int firstId) const override;
    void setRadioIndex(int firstId, int index) override;
    int comboIndex(int id) const override;
    void setComboIndex(int id, int index) override;
    QStringList comboItems(int id) const override;
    void setComboItems(int id, const QStringList& items) override;
    bool isEnabled(int id) const override;
    void enable(int id, bool on) override;
    bool isShown(int id) const override;
    void show(int id, bool on) override;
    void focus(int id, bool selectAll = false) override;
    void endDialog(int result) override;

    // ControlExtras, on the widgets.
    void setCueBanner(int id, const QString& text) override;
    QString cueBanner(int id) const override;
    void setTextLimit(int id, int maxChars) override;
    int textLimit(int id) const override;
    void setMasked(int id, bool on) override;
    bool masked(int id) const override;
    void setMarquee(int id, bool on) override;
    bool marquee(int id) const override;
    void setButtonImage(int id, const QString& kind, int number) override;
    int buttonImage(int id) const override;

    // A notification of a control that the form does not wire itself (a view
    // of the dialog's own reports it).
    void notify(int id, Notify code) { send(id, code); }
    // Rich controls (form_rich.cpp).
    QRect controlRect(int id) const override;
    void resizeControl(int id, int width, int height) override;
    QDateTime pickerValue(int id) const override;
    void setPickerValue(int id, const QDateTime& value) override;
    QString pickerFormat(int id) const override;
    void setPickerFormat(int id, const QString& format) override;
    void setPickerRange(int id, const QDateTime& earliest, const QDateTime& latest) override;
    void setToolText(int id, const QString& text) override;
    QString toolText(int id) const override;
    void popToolTip() override;
    int toolTipPops() const override { return toolTipPops_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void wire(int id, QWidget* w);
    void wireRich(int id, QWidget* w);
    std::vector<QAbstractButton*> radioGroup(int firstId) const;
    void send(int id, Notify code);

    int id_;
    DialogProcedure* procedure_;
    QWidget* root_ = nullptr;
    QString formTitle_;
    std::map<int, QWidget*> controls_;
    std::function<void(int)> end_;
    bool programSets_ = false;  // no edit notifications while the program writes
    int toolTipPops_ = 0;
};

// A modal or modeless dialog around a form. Closing the window or Escape counts
// as button 2.
class FormDialog : public QDialog {
public:
    FormDialog(DialogProcedure& procedure, QWidget* parent = nullptr);
    Form& form() { return *form_; }
    // Starts the procedure and runs modally; the end result.
    int run();
    // Starts the procedure and shows the dialog without waiting; ending it
    // hides it.
    void showModeless();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* e) override;

private:
    DialogProcedure& procedure_;
    Form* form_;
    bool running_ = false;
    std::optional<int> endedEarly_;  // ended before the modal loop began
};

}  // namespace qx::ui
