// The rich controls of the test fake (see rich_controls.h).
#include <string>

#include "platform/ui/scripted_host.h"

namespace qx::ui {

// A control that was never resized reports the same default rectangle as any other, even if the id
// is unknown.
QRect FakeDialog::controlRect(int id) const {
    auto it = rects_.find(id);
    return it == rects_.end() ? QRect(10, 10, 120, 24) : it->second;
}

void FakeDialog::resizeControl(int id, int width, int height) {
    // Starting from the current rectangle keeps the position; only the size changes.
    QRect r = controlRect(id);
    r.setSize(QSize(width, height));
    rects_[id] = r;
}

QDateTime FakeDialog::pickerValue(int id) const {
    auto it = pickers_.find(id);
    return it == pickers_.end() ? QDateTime() : it->second.value;
}

void FakeDialog::setPickerValue(int id, const QDateTime& value) {
    Picker& p = pickers_[id];
    QDateTime v = value;
    // As a picker does: a value outside its range becomes the nearest end.
    if (p.earliest.isValid() && v < p.earliest) v = p.earliest;
    // With a range of 1 to 10 March, 15 March is stored as 10 March. An invalid end leaves that
    // side open.
    if (p.latest.isValid() && v > p.latest) v = p.latest;
    p.value = v;
}

QString FakeDialog::pickerFormat(int id) const {
    auto it = pickers_.find(id);
    return it == pickers_.end() ? QString() : it->second.format;
}

void FakeDialog::setPickerFormat(int id, const QString& format) { pickers_[id].format = format; }

void FakeDialog::setPickerRange(int id, const QDateTime& earliest, const QDateTime& latest) {
    Picker& p = pickers_[id];
    p.earliest = earliest;
    p.latest = latest;
    // A narrower range pulls the stored value inside it at once. A picker without a value stays
    // without one.
    if (p.value.isValid()) setPickerValue(id, p.value);
}

std::pair<QDateTime, QDateTime> FakeDialog::pickerRange(int id) const {
    auto it = pickers_.find(id);
    // An unknown picker yields two invalid dates, which setPickerValue would treat as no limits.
    if (it == pickers_.end()) return {};
    return {it->second.earliest, it->second.latest};
}

void FakeDialog::setToolText(int id, const QString& text) { tools_[id] = text; }

QString FakeDialog::toolText(int id) const {
    auto it = tools_.find(id);
    return it == tools_.end() ? QString() : it->second;
}

void FakeDialog::dropDown(int id) {
    requireUsable(id);
    procedure_.notify(*this, id, Notify::DropDown);
}

void FakeDialog::chooseRow(int id, int row) {
    moveToRow(id, row);
    // The selection handler may have ended the dialog, and then no CloseUp follows.
    if (!ended()) procedure_.notify(*this, id, Notify::CloseUp);
}

void FakeDialog::moveToRow(int id, int row) {
    requireUsable(id);
    // The row is checked before anything changes, so a wrong row in a script neither selects nor
    // notifies. With three items, rows 0 to 2 pass and 3 throws.
    if (row < 0 || row >= comboItems(id).size())
        throw ScriptError("combo box " + std::to_string(id) + " has no row " + std::to_string(row));
    // The index is set before the notification, so the handler already reads the new row.
    setComboIndex(id, row);
    procedure_.notify(*this, id, Notify::SelChange);
}

void FakeDialog::closeUp(int id) {
    requireUsable(id);
    procedure_.notify(*this, id, Notify::CloseUp);
}

void FakeDialog::setPicker(int id, const QDateTime& value) {
    requireUsable(id);
    // The value is still fitted to the range, but the procedure gets no notification.
    setPickerValue(id, value);
}

}  // namespace qx::ui
