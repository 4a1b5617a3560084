/*
 * Brings work from other threads onto the thread that owns the main window and takes that window
 * through a two-pass close. The first close event is refused and handed to the manager for
 * confirmation; the exit action then posts an exit request, which lets queued tasks drain, sets
 * exiting_ and queues a second close that is accepted. Tasks and exit requests travel as
 * VarnikEvents and are dispatched in event().
 */
#include "report/framework/qt/varnik_frame.h"

#include "platform/time/time.h"
#include "report/framework/core/msg_handlers.h"
#include "report/framework/qt/power_monitor.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <chrono>

#include <cstdio>
#include <exception>
#include <thread>

namespace varnik {

VarnikFrame::VarnikFrame(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("VarnikFrame"));
    if (auto* m = cef::GetManager()) m->SetWindowThread(this);
    power_ = new cef::PowerMonitor(
        [this](unsigned code, const std::optional<cef::PowerSetting>& setting) { OnPowerBroadcast(code, setting); }, this);
}

VarnikFrame::~VarnikFrame() {
    // Another frame may have registered since, so the entry is cleared just when it still names
    // this one.
    if (auto* m = cef::GetManager())
        if (m->GetWindowThread() == this) m->SetWindowThread(nullptr);
    tasks_->Clear();
}

void VarnikFrame::Invoke(const std::function<void()>& f) {
    // A blocking queued call to the thread's own event loop would deadlock, so the owner runs the
    // function directly.
    if (QThread::currentThread() == thread()) {
        f();
        return;
    }
    // What the function throws goes back to the caller, never through the event loop.
    std::exception_ptr failure;
    // Capturing locals by reference works because the caller stays blocked until the lambda has
    // finished.
    QMetaObject::invokeMethod(this, [&f, &failure] {
        try {
            f();
        } catch (...) {
            failure = std::current_exception();
        }
    }, Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
}

void VarnikFrame::Post(std::function<void()> f) {
    tasks_->Post([this](uint16_t id) {
        QCoreApplication::postEvent(this, new VarnikEvent(WM_VARNIK_RUN_TASK, id));
        return true;
    }, std::move(f));
}

void VarnikFrame::PostExitRequest(int attempt) {
    QCoreApplication::postEvent(this, new VarnikEvent(WM_VARNIK_EXIT_REQUEST, attempt));
}

void VarnikFrame::PostCloseMainWindow() { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }

void VarnikFrame::PostAfter(int64_t ms, std::function<void()> f) {
    // Bound to the frame: a timer still running when it goes never fires.
    QTimer::singleShot(std::chrono::milliseconds(ms), this, [f = std::move(f)] { f(); });
}

bool VarnikFrame::event(QEvent* e) {
    // Event types are derived from the message number: 0x8BBC - 0x8000 = 3004, giving QEvent::User
    // + 3004.
    if (e->type() == VarnikEvent::TypeOf(WM_VARNIK_EXIT_REQUEST)) {
        OnExitRequest(int(static_cast<VarnikEvent*>(e)->wParam));
        return true;
    }
    if (e->type() == VarnikEvent::TypeOf(WM_VARNIK_RUN_TASK)) {
        OnRunTask(uint16_t(static_cast<VarnikEvent*>(e)->wParam));
        return true;
    }
    return QMainWindow::event(e);
}

void VarnikFrame::OnRunTask(uint16_t id) {
    if (exiting_) return;
    // A failing task must not unwind through the event loop; it is reported and dropped.
    try {
        tasks_->Run(id);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "task %u failed: %s\n", unsigned(id), e.what());
    } catch (...) {
        std::fprintf(stderr, "task %u failed\n", unsigned(id));
    }
}

void VarnikFrame::OnExitRequest(int attempt) {
    // Attempts 0, 1 and 2 each wait 300 ms, about 900 ms in total; attempt 3 goes ahead even with
    // tasks still pending.
    if (tasks_->Pending() > 0 && attempt < 3) {
        // Queued tasks get a short while to drain; the wait never holds the window thread.
        QPointer<VarnikFrame> self(this);
        std::thread([self, attempt] {
            qx::time::sleepMs(300);
            QMetaObject::invokeMethod(qApp, [self, attempt] {
                if (self) self->PostExitRequest(attempt + 1);
            }, Qt::QueuedConnection);
        }).detach();
        return;
    }
    // Ends the power events before the window closes. The null makes a repeated exit request
    // harmless and is what Power() reports from then on.
    delete power_;
    power_ = nullptr;
    exiting_ = true;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void VarnikFrame::closeEvent(QCloseEvent* e) {
    if (exiting_) {
        tasks_->Clear();
        e->accept();
        return;
    }
    e->ignore();
    cef::Manager* m = cef::GetManager();
    if (!m) return;
    if (m->IsClosing()) return;
    QPointer<VarnikFrame> self(this);
    // The manager may keep the action longer than the frame lives, hence the QPointer.
    m->SetExitAction([self] {
        if (self) self->ExitRequest();
    });
    m->ConfirmClose();
}

void VarnikFrame::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    if (QWidget* view = centralWidget()) {
        // sendEvent delivers before it returns, so the event can live on the stack.
        VarnikEvent moved(WM_VARNIK_FRAME_MOVED, 0);
        QCoreApplication::sendEvent(view, &moved);
    }
}

void VarnikFrame::OnPowerBroadcast(unsigned code, const std::optional<cef::PowerSetting>& setting) {
    cef::Manager* m = cef::GetManager();
    if (!m) return;
    std::string script = cef::SystemEventScript(code, setting);
    for (const auto& b : m->GetBrowsers()) cef::SendEvalMessage(script, b);
}

}  // namespace varnik
