/*
 * Finds the optional RichControls interface by a run-time cast; a dialog without it gives null.
 */
#include "platform/ui/rich_controls.h"

#include "platform/ui/dialog.h"

namespace qx::ui {

RichControls* richControls(DialogContext& dialog) { return dynamic_cast<RichControls*>(&dialog); }
const RichControls* richControls(const DialogContext& dialog) { return dynamic_cast<const RichControls*>(&dialog); }

}  // namespace qx::ui
