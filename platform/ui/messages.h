#pragma once
// Window messages between objects of one process. A message name maps to one
// number for the life of the process; posting puts the message into the target
// thread's event queue behind everything posted before it (first in, first out
// with the other posted events). Posting is safe from any thread; a message to
// an object that is destroyed before delivery is dropped with it.
#include <QEvent>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>

namespace qx::ui {

// The number of a message name; the same name gives the same number, different
// names different numbers. Thread-safe. Throws std::runtime_error when the
// process has run out of event numbers.
int registerMessage(const QString& name);

// The message that carries a posted command number (wParam) to a target.
int commandMessage();

class MessageEvent : public QEvent {
public:
    MessageEvent(int message, uintptr_t wParam, intptr_t lParam)
        : QEvent(QEvent::Type(message)), wParam_(wParam), lParam_(lParam) {}
    int message() const { return int(type()); }
    uintptr_t wParam() const { return wParam_; }
    intptr_t lParam() const { return lParam_; }

private:
    uintptr_t wParam_;
    intptr_t lParam_;
};

void postMessage(QObject* target, int message, uintptr_t wParam = 0, intptr_t lParam = 0);
// A command number posted as a message; the target's MessageMap routes it.
void postCommand(QObject* target, int commandId);

// The message handlers of one object, attached without subclassing it: the map
// watches the object's events and takes the messages it has handlers for. The
// caller owns the map (usually a member beside the object); either may go first.
class MessageMap : public QObject {
public:
    using Handler = std::function<void(uintptr_t wParam, intptr_t lParam)>;
    explicit MessageMap(QObject* target);
    void on(int message, Handler h);
    // Posted commands go here (usually CommandRouter::dispatch, which refuses a
    // command its update handler disables, as for menus).
    void onCommand(std::function<void(int id)> h);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* target_;
    std::map<int, Handler> handlers_;
};

}  // namespace qx::ui
