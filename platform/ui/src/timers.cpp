#include "platform/ui/timers.h"

#include <QTimer>

namespace qx::ui {

WindowTimers::WindowTimers(QObject* owner, Handler onTimer) : owner_(owner), onTimer_(std::move(onTimer)) {}

WindowTimers::~WindowTimers() {
    for (auto& [id, t] : timers_) delete t.data();  // null when the owner went first
}

void WindowTimers::set(int id, int periodMs) {
    QPointer<QTimer>& t = timers_[id];
    if (!t) {
        t = new QTimer(owner_);
        // Ticks are delivered only while the timer runs, so a handler that kills
        // its timer before a pumped wait is not entered again by it.
        QObject::connect(t, &QTimer::timeout, t, [this, id] { tick(id); });
    }
    t->start(periodMs < 0 ? 0 : periodMs);
}

bool WindowTimers::kill(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end() || !it->second || !it->second->isActive()) return false;
    // Kept, stopped, for the next set: the handler may be running from it.
    it->second->stop();
    return true;
}

bool WindowTimers::active(int id) const {
    auto it = timers_.find(id);
    return it != timers_.end() && it->second && it->second->isActive();
}

int WindowTimers::period(int id) const { return active(id) ? timers_.at(id)->interval() : -1; }

bool WindowTimers::tick(int id) {
    if (!active(id)) return false;
    Handler h = onTimer_;
    h(id);
    return true;
}

}  // namespace qx::ui
