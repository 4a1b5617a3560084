/*
 * Shows an application-wide wait cursor and disables three main-view controls, keeping what it
 * needs to undo both.
 */
#include "sorel/core/controls/page_busy.h"

#include <QApplication>

#include "sorel/core/targets.h"

namespace sorel {

PageBusyState::~PageBusyState() {
    if (overrideCursor_) QApplication::restoreOverrideCursor();
}

void PageBusyState::SetWaitCursor(bool wait) {
    // Qt stacks override cursors, so the flag makes repeated calls push and pop one entry only.
    if (wait && !overrideCursor_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        overrideCursor_ = true;
    } else if (!wait && overrideCursor_) {
        QApplication::restoreOverrideCursor();
        overrideCursor_ = false;
    }
}

void PageBusyState::GuardMainViewControls(bool disable) {
    if (!disable) {
        // Each control gets its recorded state back, so one that was disabled beforehand stays
        // disabled.
        for (auto& [w, was] : guarded_)
            if (w) w->setEnabled(was);
        guarded_.clear();
        return;
    }
    auto* view = dynamic_cast<QWidget*>(GetMainView());
    if (!view) return;
    for (int id : {1696, 1698, 1515})
        if (auto* w = view->findChild<QWidget*>(QStringLiteral("c%1").arg(id))) {
            guarded_.push_back({w, w->isEnabled()});
            w->setEnabled(false);
        }
}

}  // namespace sorel
