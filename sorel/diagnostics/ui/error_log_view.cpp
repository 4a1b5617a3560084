#include "sorel/diagnostics/ui/error_log_view.h"

#include <QAbstractItemModel>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

#include "platform/ui/form.h"
#include "platform/ui/form_views.h"

namespace sorel::diagnostics {

void StyleLogList(QTreeWidget& list) {
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setAllColumnsShowFocus(true);
    list.setRootIsDecorated(false);
    list.setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d0d0d0; border-top: none; border-left: none; }"));
    // A cell too narrow for its text shows the whole text as its tip.
    QObject::connect(list.model(), &QAbstractItemModel::rowsInserted, &list,
                     [&list](const QModelIndex&, int first, int last) {
                         for (int r = first; r <= last; ++r)
                             if (QTreeWidgetItem* item = list.topLevelItem(r))
                                 for (int c = 0; c < item->columnCount(); ++c) item->setToolTip(c, item->text(c));
                         // The given widths are for a smaller font: once the list is filled,
                         // the time and the two mnemonics are widened so they are never cut.
                         QTimer::singleShot(0, &list, [&list] {
                             for (int c = 0; c < std::min(3, list.columnCount()); ++c) {
                                 const int given = list.columnWidth(c);
                                 list.resizeColumnToContents(c);
                                 if (list.columnWidth(c) < given) list.setColumnWidth(c, given);
                             }
                         });
                     });
}

void InstallLogWindowView() {
    qx::ui::registerFormView(CErrorLog::kDialogId, [](qx::ui::FormDialog& dialog, qx::ui::DialogProcedure&) {
        if (auto* list = dialog.form().control<QTreeWidget>(CErrorLog::kLogList)) StyleLogList(*list);
    });
}

int RunErrorLogWindow(const DeviceEntry& device, QWidget* parent) {
    CErrorLog log(device);
    qx::ui::FormDialog dialog(log, parent);
    if (auto* list = dialog.form().control<QTreeWidget>(CErrorLog::kLogList)) StyleLogList(*list);
    return dialog.run();
}

}  // namespace sorel::diagnostics
