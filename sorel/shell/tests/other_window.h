#pragma once
// A window of another program: its presence answers on a thread of its own, as
// the other program's event loop would, and counts the requests to come to the
// front.
#include <QThread>

#include <atomic>

#include "platform/ui/presence.h"

namespace sorel::testing {

class OtherWindow {
public:
    OtherWindow(const QString& cls, const QString& title) {
        thread_.start();
        presence_ = new qx::ui::WindowPresence(cls, title);
        presence_->moveToThread(&thread_);
        bool ok = false;
        QMetaObject::invokeMethod(
            presence_,
            [&] {
                presence_->onRaise([this] { ++raised; });
                ok = presence_->start();
            },
            Qt::BlockingQueuedConnection);
        started = ok;
    }
    ~OtherWindow() {
        QMetaObject::invokeMethod(presence_, [this] { delete presence_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;

    bool started = false;
    std::atomic<int> raised{0};

private:
    QThread thread_;
    qx::ui::WindowPresence* presence_;
};

}  // namespace sorel::testing
