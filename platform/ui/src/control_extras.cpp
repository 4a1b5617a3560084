/*
 * Gives access to control features that a dialog may or may not support. A dialog that also
 * implements ControlExtras receives the call; on any other the setters silently do nothing. The
 * store keeps such values by control id.
 */
#include "platform/ui/control_extras.h"

namespace qx::ui {

ControlExtras* extrasOf(DialogContext& dialog) { return dynamic_cast<ControlExtras*>(&dialog); }
const ControlExtras* extrasOf(const DialogContext& dialog) { return dynamic_cast<const ControlExtras*>(&dialog); }

void setCueBanner(DialogContext& dialog, int id, const QString& text) {
    if (ControlExtras* x = extrasOf(dialog)) x->setCueBanner(id, text);
}
void setTextLimit(DialogContext& dialog, int id, int maxChars) {
    if (ControlExtras* x = extrasOf(dialog)) x->setTextLimit(id, maxChars);
}
void setMasked(DialogContext& dialog, int id, bool on) {
    if (ControlExtras* x = extrasOf(dialog)) x->setMasked(id, on);
}
void setMarquee(DialogContext& dialog, int id, bool on) {
    if (ControlExtras* x = extrasOf(dialog)) x->setMarquee(id, on);
}
void setButtonImage(DialogContext& dialog, int id, const QString& kind, int number) {
    if (ControlExtras* x = extrasOf(dialog)) x->setButtonImage(id, kind, number);
}

// Creates a default entry for an id not seen before, unlike find.
ControlExtrasStore::Values& ControlExtrasStore::at(int id) { return values_[id]; }

const ControlExtrasStore::Values& ControlExtrasStore::find(int id) const {
    // One shared default set answers for unknown ids, so reading never adds an entry.
    static const Values none;
    const auto it = values_.find(id);
    return it == values_.end() ? none : it->second;
}

}  // namespace qx::ui
