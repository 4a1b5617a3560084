/*
 * Moves values between a dialog's controls and the program's variables, and routes notifications
 * to the procedure's handlers. One exchange function serves both directions, with saving_ deciding
 * whether a field is read from its control or written to it. Controls are filled before onInit
 * runs, so onInit can still override them.
 */
#include "platform/ui/dialog.h"

#include "platform/ui/help.h"
#include "platform/ui/host.h"

namespace qx::ui {

void DataExchange::text(int id, QString& value) {
    if (saving_) value = dialog_.text(id);
    else dialog_.setText(id, value);
}

void DataExchange::check(int id, bool& value) {
    if (saving_) value = dialog_.checked(id);
    else dialog_.setChecked(id, value);
}

void DataExchange::radio(int firstId, int& index) {
    if (saving_) index = dialog_.radioIndex(firstId);
    else dialog_.setRadioIndex(firstId, index);
}

void DataExchange::comboIndex(int id, int& index) {
    if (saving_) index = dialog_.comboIndex(id);
    else dialog_.setComboIndex(id, index);
}

void DataExchange::comboText(int id, QString& value) {
    if (saving_) {
        value = dialog_.text(id);
        return;
    }
    const QStringList items = dialog_.comboItems(id);
    // The first item that begins with the value wins, whatever its case: "ber" selects "Berlin".
    // Without a match the value is set as text.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].startsWith(value, Qt::CaseInsensitive)) {
            dialog_.setComboIndex(id, int(i));
            return;
        }
    }
    dialog_.setText(id, value);
}

void DataExchange::fail(int id) {
    // This only marks the exchange as failed; it does not stop the fields that follow from being
    // exchanged.
    failed_ = true;
    dialog_.focus(id, true);
}

bool DialogProcedure::updateData(DialogContext& dialog, bool saving) {
    DataExchange dx(dialog, saving);
    exchange(dx);
    return !dx.failed();
}

void DialogProcedure::start(DialogContext& dialog) {
    updateData(dialog, false);
    onInit(dialog);
}

void DialogProcedure::notify(DialogContext& dialog, int id, Notify code) {
    if (code == Notify::Clicked && id == IDOK) {
        // The dialog ends only if the handler agrees; a false result keeps it open.
        if (onOk(dialog)) dialog.endDialog(IDOK);
    } else if (code == Notify::Clicked && id == IDCANCEL) {
        if (onCancel(dialog)) dialog.endDialog(IDCANCEL);
    } else {
        onCommand(dialog, id, code);
    }
}

void DialogProcedure::help(DialogContext& dialog) {
    if (!onHelp(dialog)) requestHelp(kHelpResource + uint32_t(dialogId_));
}

}  // namespace qx::ui
