#pragma once
// A window of another program, for tests: its presence answers on a thread of
// its own, as the other program's event loop would; it counts the requests to
// come to the front and keeps the last copy-data it was handed, answering with
// ten times the byte count so the caller can see the reply travel back.
#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>

#include "platform/ui/presence.h"

namespace qx::ui::testing {

class OtherWindow {
public:
    OtherWindow(const QString& cls, const QString& title) {
        thread_.start();
        presence_ = new WindowPresence(cls, title);
        presence_->moveToThread(&thread_);
        bool ok = false;
        QMetaObject::invokeMethod(
            presence_,
            [&] {
                presence_->onRaise([this] { ++raised; });
                presence_->onCopyData([this](uint64_t data, const QByteArray& bytes) -> int64_t {
                    lastData = data;
                    lastBytes = bytes;
                    return int64_t(bytes.size()) * 10;
                });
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
    std::atomic<uint64_t> lastData{0};
    QByteArray lastBytes;  // read after the reply, which orders it

private:
    QThread thread_;
    WindowPresence* presence_;
};

}  // namespace qx::ui::testing
