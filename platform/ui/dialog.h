#pragma once
// Dialogs and pages as plain procedures over their controls, addressed by the
// controls' numbers. A procedure holds the dialog's checks, sends, receives and
// messages; its view (a Qt form, or the scripted fake in tests) gives it a
// DialogContext. The flow of a dialog (data exchange at start, OK and Cancel on
// buttons 1 and 2) lives here once, for every view.
#include <QString>
#include <QStringList>

namespace qx::ui {

// What a control reports to its procedure.
enum class Notify {
    Clicked,      // a button, check box or radio button was pressed
    EditChange,   // the user changed an edit's text (not when the program sets it)
    SelChange,    // the user picked another item of a combo box
    DropDown,     // a combo box's list opens
    CloseUp,      // a combo box's list closes
};

// The number that stands for the dialog or page as a whole in isEnabled and
// enable: disabled, none of its controls takes input (their own states stay).
inline constexpr int kDialogItself = 0;

// The controls of one open dialog or page, by number. Reading a control the
// dialog lacks gives an empty value; writing to it does nothing.
class DialogContext {
public:
    virtual ~DialogContext() = default;
    virtual int dialogId() const = 0;
    virtual bool hasControl(int id) const = 0;

    virtual QString title() const = 0;
    virtual void setTitle(const QString& title) = 0;

    // Edits, statics, buttons, group boxes; for a combo box its current text.
    virtual QString text(int id) const = 0;
    virtual void setText(int id, const QString& text) = 0;

    // Check boxes and radio buttons.
    virtual bool checked(int id) const = 0;
    virtual void setChecked(int id, bool on) = 0;

    // A radio group named by its first button: the index of the checked
    // button, -1 when none is.
    virtual int radioIndex(int firstId) const = 0;
    virtual void setRadioIndex(int firstId, int index) = 0;

    // Combo boxes: the selected index (-1 none) and the items.
    virtual int comboIndex(int id) const = 0;
    virtual void setComboIndex(int id, int index) = 0;
    virtual QStringList comboItems(int id) const = 0;
    virtual void setComboItems(int id, const QStringList& items) = 0;

    // The state the program set; never "is it visible on the screen now".
    virtual bool isEnabled(int id) const = 0;
    virtual void enable(int id, bool on) = 0;
    virtual bool isShown(int id) const = 0;
    virtual void show(int id, bool on) = 0;
    // Focus to the control; with selectAll its whole text is selected.
    virtual void focus(int id, bool selectAll = false) = 0;

    // Ends a modal dialog with a result (IDOK, IDCANCEL or any other).
    virtual void endDialog(int result) = 0;
};

// Data exchange between a procedure's members and its controls, both ways:
// loading (saving() false) writes the members into the controls, saving reads
// them back. A failed check marks the exchange failed and focuses the control.
class DataExchange {
public:
    DataExchange(DialogContext& dialog, bool saving) : dialog_(dialog), saving_(saving) {}
    bool saving() const { return saving_; }
    bool failed() const { return failed_; }
    DialogContext& dialog() { return dialog_; }

    void text(int id, QString& value);
    void check(int id, bool& value);
    void radio(int firstId, int& index);
    void comboIndex(int id, int& index);
    // Loading selects the first item that starts with the value (or, when none
    // does, puts the value into the edit part); saving reads the current text.
    void comboText(int id, QString& value);
    // For checks of the procedure's own: marks the exchange failed at a control.
    void fail(int id);

private:
    DialogContext& dialog_;
    bool saving_;
    bool failed_ = false;
};

class DialogProcedure {
public:
    explicit DialogProcedure(int dialogId) : dialogId_(dialogId) {}
    virtual ~DialogProcedure() = default;
    DialogProcedure(const DialogProcedure&) = delete;
    DialogProcedure& operator=(const DialogProcedure&) = delete;

    int dialogId() const { return dialogId_; }

    // Members <-> controls.
    virtual void exchange(DataExchange&) {}
    // After the controls were loaded from the members.
    virtual void onInit(DialogContext&) {}
    // Button 1. The default saves the controls into the members and allows OK
    // when that worked; return false to keep the dialog open.
    virtual bool onOk(DialogContext& dialog) { return updateData(dialog, true); }
    // Button 2, Escape or closing the window; false keeps the dialog open.
    virtual bool onCancel(DialogContext&) { return true; }
    // Every other control.
    virtual void onCommand(DialogContext&, int /*id*/, Notify) {}
    // F1. Return true when the procedure showed its own help; otherwise the
    // dialog's help context (kHelpResource + its number) is requested.
    virtual bool onHelp(DialogContext&) { return false; }

    // One exchange in the given direction; false when a check failed.
    bool updateData(DialogContext& dialog, bool saving);

    // Called by the views: the start of the dialog, and each notification.
    void start(DialogContext& dialog);
    void notify(DialogContext& dialog, int id, Notify code);
    void help(DialogContext& dialog);

private:
    int dialogId_;
};

}  // namespace qx::ui
