#pragma once
// Report-view lists of dialog procedures: the procedure hands the rows and
// columns to its open dialog, and reads back the selected rows and the column
// widths. The Qt forms install the real access; without it (headless tests)
// nothing is shown, no row is selected and the widths stay as given.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "platform/ui/dialog.h"

namespace qx::ui {

struct ReportListColumn {
    QString title;
    int width = 0;  // pixels at the dialog's font; widened to show the title whole
};

struct ReportListContent {
    std::vector<ReportListColumn> columns;
    std::vector<QStringList> rows;
};

struct ReportListAccess {
    std::function<void(DialogContext&, int id, const ReportListContent&)> fill;
    std::function<std::vector<bool>(const DialogContext&, int id)> selection;
    std::function<std::vector<int>(const DialogContext&, int id)> widths;
};

void setReportListAccess(ReportListAccess access);
void fillReportList(DialogContext& dialog, int id, const ReportListContent& content);
// Empty when unknown.
std::vector<bool> reportListSelection(const DialogContext& dialog, int id);
std::vector<int> reportListWidths(const DialogContext& dialog, int id);

}  // namespace qx::ui
