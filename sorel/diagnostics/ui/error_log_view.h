#pragma once
// The Qt side of the operation-log window: the list's report-view styles
// (grid lines, full-row select, a tip with the whole text of a cell) and the
// modal run.
#include "sorel/diagnostics/error_log.h"

class QWidget;
class QTreeWidget;

namespace sorel::diagnostics {

// Grid lines, full-row selection and cell tips for list 1353.
void StyleLogList(QTreeWidget& list);
// Gives the window these styles wherever it is run (the host's modal run).
void InstallLogWindowView();
// Runs the window for the logger, modally; the dialog's result.
int RunErrorLogWindow(const DeviceEntry& device, QWidget* parent = nullptr);

}  // namespace sorel::diagnostics
