#pragma once
// What the small device-setting dialogs need of their controls beyond the
// dialog context: a focus notice for one edit, a one-column report list with a
// selected row, a progress bar and the wait cursor. The Qt views install the
// real access; without it (headless tests) the procedures keep the list, the
// selection and the progress themselves and nothing is drawn.
#include <QString>
#include <QStringList>

#include <functional>

#include "platform/ui/dialog.h"

namespace sorel::recording {

struct SmallDialogAccess {
    // Calls onFocus each time the control gets the keyboard focus.
    std::function<void(qx::ui::DialogContext&, int id, std::function<void()> onFocus)> watchFocus;
    std::function<void(qx::ui::DialogContext&, int id, const QString& title, int width)> setListColumn;
    std::function<void(qx::ui::DialogContext&, int id, const QStringList& rows)> setListRows;
    // -1 when no row is selected.
    std::function<int(const qx::ui::DialogContext&, int id)> selectedRow;
    // Selects the row and gives the list the focus.
    std::function<void(qx::ui::DialogContext&, int id, int row)> selectRow;
    std::function<void(qx::ui::DialogContext&, int id, int minimum, int maximum)> setProgressRange;
    std::function<void(qx::ui::DialogContext&, int id, int value)> setProgress;
    std::function<void(qx::ui::DialogContext&, bool wait)> waitCursor;
};

void SetSmallDialogAccess(SmallDialogAccess access);
const SmallDialogAccess& GetSmallDialogAccess();

}  // namespace sorel::recording
