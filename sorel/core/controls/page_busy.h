#pragma once
// What a settings page's window does while a logger command runs: the wait
// cursor, and the main view's USB radio 1696, Bluetooth radio 1698 and
// logger-select button 1515 held disabled. User-interface thread.
#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

namespace sorel {

class PageBusyState {
public:
    PageBusyState() = default;
    ~PageBusyState();  // a wait cursor still on goes with the page
    PageBusyState(const PageBusyState&) = delete;
    PageBusyState& operator=(const PageBusyState&) = delete;

    void SetWaitCursor(bool wait);
    // true disables the controls; false puts back the states they had.
    void GuardMainViewControls(bool disable);

private:
    bool overrideCursor_ = false;
    std::vector<std::pair<QPointer<QWidget>, bool>> guarded_;
};

}  // namespace sorel
