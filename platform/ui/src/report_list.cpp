/*
 * Forwards report-list calls to functions installed at run time; while one is not set, filling
 * does nothing and the two queries return an empty vector.
 */
#include "platform/ui/report_list.h"

#include <mutex>

namespace qx::ui {
namespace {
std::mutex g_m;
ReportListAccess g_access;
// Returns a copy, so the lock is released before a callback runs and the callback may call
// setReportListAccess itself.
ReportListAccess Current() {
    std::lock_guard lock(g_m);
    return g_access;
}
}  // namespace

void setReportListAccess(ReportListAccess access) {
    std::lock_guard lock(g_m);
    g_access = std::move(access);
}

void fillReportList(DialogContext& dialog, int id, const ReportListContent& content) {
    if (auto a = Current(); a.fill) a.fill(dialog, id, content);
}

std::vector<bool> reportListSelection(const DialogContext& dialog, int id) {
    if (auto a = Current(); a.selection) return a.selection(dialog, id);
    return {};
}

std::vector<int> reportListWidths(const DialogContext& dialog, int id) {
    if (auto a = Current(); a.widths) return a.widths(dialog, id);
    return {};
}

}  // namespace qx::ui
