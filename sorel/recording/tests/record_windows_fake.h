#pragma once
// What the record-start page's tests stand in for its window: the pickers it
// sets, the main view's enabling, the wait cursor, timers and context menus.
#include <QDate>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTime>

#include <utility>
#include <vector>

#include "platform/time/time.h"
#include "sorel/recording/record_start_page.h"

namespace sorel::recording::testing {

class FakeRecordWindows : public RecordStartWindows {
public:
    // inMenuArea and origin: what the window says of a right click's place.
    explicit FakeRecordWindows(bool inMenuArea = false, QPoint origin = {}) : inMenuArea_(inMenuArea), origin_(origin) {}
    QDate PickerDate() const override { return date; }
    QTime PickerTime() const override { return time; }
    void SetPickers(int64_t t, bool timeOnly) override {
        const auto l = qx::time::toLocal(t);
        time = QTime(l.hour, l.minute, l.second);
        if (!timeOnly) date = QDate(l.year, l.month, l.day);
    }
    void SetDateRange(int64_t, int64_t) override {}
    void SetWaitCursor(bool wait) override { waits += wait ? 1 : 0; }
    void EnableMainView(bool on) override { mainViewEnabled = on; }
    void GuardMainViewControls(bool) override {}
    void StartTimer(int id, int) override { timers.push_back(id); }
    void KillTimer(int) override {}
    void Invalidate() override {}
    bool PointInMenuArea(QPoint) const override { return inMenuArea_; }
    QPoint ClientOrigin() const override { return origin_; }
    void TrackContextMenu(int id, QPoint p) override { menus.push_back({id, p}); }

    QDate date;
    QTime time;
    int waits = 0;  // how often the wait cursor was turned on
    bool mainViewEnabled = true;
    std::vector<int> timers;
    std::vector<std::pair<int, QPoint>> menus;

private:
    bool inMenuArea_;
    QPoint origin_;
};

// n combo items "0", "1", ...
inline QStringList Items(int n) {
    QStringList l;
    for (int i = 0; i < n; ++i) l << QString::number(i);
    return l;
}

}  // namespace sorel::recording::testing
