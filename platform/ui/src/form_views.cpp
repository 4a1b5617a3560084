/*
 * Keeps a process-wide table of installers keyed by dialog number and runs the matching one on a
 * dialog. One mutex guards the table, and a lookup copies the installer out before calling it.
 * Separate helpers set a dialog's size limits and turn a label into a clickable link.
 */
#include "platform/ui/form_views.h"

#include <QLabel>
#include <QLayout>

#include <map>
#include <mutex>

#include "platform/ui/form.h"

namespace qx::ui {

namespace {

std::mutex g_mutex;
std::map<int, FormViewInstaller>& installers() {
    static std::map<int, FormViewInstaller> m;
    return m;
}

}  // namespace

void registerFormView(int dialogId, FormViewInstaller installer) {
    std::lock_guard lock(g_mutex);
    // An empty installer removes the entry, so the table holds only callable ones.
    if (installer)
        installers()[dialogId] = std::move(installer);
    else
        installers().erase(dialogId);
}

void installFormView(FormDialog& dialog, DialogProcedure& procedure) {
    FormViewInstaller installer;
    {
        std::lock_guard lock(g_mutex);
        auto it = installers().find(procedure.dialogId());
        if (it != installers().end()) installer = it->second;
    }
    // Called after the lock is released, so an installer may itself register or install views
    // without deadlocking on the non-recursive mutex.
    if (installer) installer(dialog, procedure);
}

void makeResizable(FormDialog& dialog) {
    if (QLayout* l = dialog.layout()) l->setSizeConstraint(QLayout::SetMinimumSize);
    dialog.setMinimumSize(dialog.sizeHint());
    dialog.setSizeGripEnabled(true);
}

void bindHelpLink(Form& form, int id) {
    auto* label = form.control<QLabel>(id);
    if (!label) return;
    // An anchor without a target would not be clickable in a Qt label.
    QString text = label->text();
    // Only a bare "<a>" is rewritten; an anchor that already has attributes keeps them.
    text.replace(QStringLiteral("<a>"), QStringLiteral("<a href=\"#help\">"));
    label->setTextFormat(Qt::RichText);
    label->setText(text);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The form itself reports a label's activated link as a click.
}

}  // namespace qx::ui
