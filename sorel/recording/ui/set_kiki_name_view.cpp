/*
 * Attaches byte limits to the name edits of the device-names dialog, a step that needs the real Qt
 * form behind the dialog context.
 */
#include "sorel/recording/ui/set_kiki_name_view.h"

#include <QLineEdit>

#include "platform/ui/form.h"
#include "sorel/core/controls/controls.h"

namespace sorel::recording {

void CSetKikiNameDialog::SetByteLimits(qx::ui::DialogContext& dialog) {
    auto* form = dynamic_cast<qx::ui::Form*>(&dialog);
    // A context that is not a Qt form has no edits, so nothing is limited.
    if (!form) return;
    const std::pair<int, int> limits[] = {
        {kGroupEdit, kGroupBytes}, {kDeviceEdit, kDeviceBytes}, {kCh1Edit, kChannelBytes}, {kCh2Edit, kChannelBytes}};
    for (auto [id, bytes] : limits) {
        // The control object goes with its edit.
        if (auto* edit = form->control<QLineEdit>(id)) (new CByteLimitEdit(edit))->SetMaxBytes(bytes);
    }
}

}  // namespace sorel::recording
