#pragma once
// Timers of one window by number: setting a number that runs restarts it with the
// new period, killing it stops it, and a handler may kill and set its own timer
// again. Ticks arrive through the owner's thread's event loop.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>

namespace qx::ui {

class WindowTimers {
public:
    using Handler = std::function<void(int id)>;
    WindowTimers(QObject* owner, Handler onTimer);
    ~WindowTimers();
    WindowTimers(const WindowTimers&) = delete;
    WindowTimers& operator=(const WindowTimers&) = delete;

    void set(int id, int periodMs);
    // false when no timer of that number ran.
    bool kill(int id);
    bool active(int id) const;
    int period(int id) const;  // -1 when not running
    // Delivers one tick of a running timer now, as the event loop would; false
    // when the timer does not run. Lets tests step a 2-second timer at once.
    bool tick(int id);

private:
    QObject* owner_;
    Handler onTimer_;
    std::map<int, QPointer<QTimer>> timers_;  // children of the owner
};

}  // namespace qx::ui
