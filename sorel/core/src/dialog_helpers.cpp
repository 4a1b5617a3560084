/*
 * Wraps calls on a dialog's controls, and switches the enabled state of a control for the length
 * of a scope. The guard reads the state in its constructor and puts it back in its destructor, so
 * nested guards on one control unwind in the right order.
 */
#include "sorel/core/dialog_helpers.h"

#include <stdexcept>

#include "platform/ui/dialog.h"
#include "platform/ui/host.h"
#include "platform/ui/resources.h"

void FocusDlgItemSelectAll(qx::ui::DialogContext* dialog, int itemId, bool) {
    if (dialog) dialog->focus(itemId, true);
}

void ShowMessageAndFocus(qx::ui::DialogContext* dialog, const QString& text, int itemId) {
    qx::ui::messageBox(text, qx::ui::MB_OK);
    FocusDlgItemSelectAll(dialog, itemId, false);
}

// The state is read in the initializer list, before the body calls enable; read any later, it
// would be the new value and the destructor would restore nothing.
EnableWindowGuard::EnableWindowGuard(qx::ui::DialogContext& dialog, int controlId, bool enable)
    : dialog_(dialog), controlId_(controlId), wasEnabled_(dialog.isEnabled(controlId)) {
    dialog_.enable(controlId_, enable);
}

EnableWindowGuard::EnableWindowGuard(qx::ui::DialogContext& dialog, bool enable)
    : EnableWindowGuard(dialog, qx::ui::kDialogItself, enable) {}

EnableWindowGuard::~EnableWindowGuard() { dialog_.enable(controlId_, wasEnabled_); }

bool IsDlgItemChecked(const qx::ui::DialogContext& dialog, int controlId) { return dialog.checked(controlId); }
void SetChecked(qx::ui::DialogContext& dialog, int controlId, bool checked) { dialog.setChecked(controlId, checked); }
void ShowControl(qx::ui::DialogContext& dialog, int controlId, bool show) { dialog.show(controlId, show); }

QString LoadBitmapResource(uint16_t id) {
    if (id == 0) throw std::invalid_argument("bitmap resource number 0");
    return qx::ui::imageResourcePath(QStringLiteral("bitmaps"), id);
}
