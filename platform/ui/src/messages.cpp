/*
 * Gives named messages numbers from Qt's user event range, posts them as MessageEvent objects and
 * hands them to handlers through an event filter on the target. A name keeps its number for the
 * life of the process, but another process may get a different one.
 */
#include "platform/ui/messages.h"

#include <QCoreApplication>

#include <map>
#include <mutex>
#include <stdexcept>

namespace qx::ui {

namespace {
std::mutex g_m;
std::map<QString, int>& names() {
    static std::map<QString, int> m;
    return m;
}
}  // namespace

int registerMessage(const QString& name) {
    std::lock_guard lock(g_m);
    auto& m = names();
    if (auto it = m.find(name); it != m.end()) return it->second;
    const int id = QEvent::registerEventType();
    // registerEventType returns -1 once the range is used up.
    if (id < 0) throw std::runtime_error("no free message number for " + name.toStdString());
    m.emplace(name, id);
    return id;
}

int commandMessage() {
    static const int id = registerMessage(QStringLiteral("qx.ui.command"));
    return id;
}

void postMessage(QObject* target, int message, uintptr_t wParam, intptr_t lParam) {
    if (!target) return;
    // The event queue takes ownership of the event, so it must be allocated on the heap and not
    // deleted here.
    QCoreApplication::postEvent(target, new MessageEvent(message, wParam, lParam));
}

void postCommand(QObject* target, int commandId) { postMessage(target, commandMessage(), uintptr_t(commandId), 0); }

// The target must not be null, as it is used at once.
MessageMap::MessageMap(QObject* target) : target_(target) { target->installEventFilter(this); }

void MessageMap::on(int message, Handler h) { handlers_[message] = std::move(h); }

void MessageMap::onCommand(std::function<void(int id)> h) {
    on(commandMessage(), [h = std::move(h)](uintptr_t w, intptr_t) { h(int(w)); });
}

bool MessageMap::eventFilter(QObject* watched, QEvent* event) {
    if (watched != target_ || event->type() < QEvent::User || event->type() > QEvent::MaxUser)
        return QObject::eventFilter(watched, event);
    auto it = handlers_.find(int(event->type()));
    // False lets the target handle the event itself, while true below ends its delivery.
    if (it == handlers_.end()) return false;
    auto* m = dynamic_cast<MessageEvent*>(event);
    if (!m) return false;
    Handler h = it->second;  // may re-enter through a pumped wait
    h(m->wParam(), m->lParam());
    return true;
}

}  // namespace qx::ui
