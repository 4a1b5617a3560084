#include "sorel/shell/ui/termination.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/sync/sync.h"

namespace sorel::shell {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal{0};

extern "C" void onTerminationSignal(int sig) {
    const int saved = errno;
    g_signal.store(sig);
    qx::sync::requestTermination();
    const char c = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);  // a full pipe already holds a request
    errno = saved;
}

// Nested loops may open again after one was ended (a box shown by the code a
// closed dialog returns to): until the loops have unwound, keep ending them.
constexpr int kRepeatMs = 20;

}  // namespace

void InstallTerminationSignals() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction sa = {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

int TerminationSignal() { return g_signal.load(); }

void EndAllEventLoops() {
    // Menus first: a menu's own loop is not a dialog's.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!popup->close()) {
            popup->hide();
            break;
        }
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        // done() ends a dialog's loop without asking its procedure, which may
        // refuse to close while it is busy.
        if (auto* d = qobject_cast<QDialog*>(w)) d->done(QDialog::Rejected);
        else if (auto* m = qobject_cast<QMenu*>(w)) m->hide();
    }
    QCoreApplication::exit(0);
}

void WatchTerminationRequests(QObject* owner) {
    if (g_pipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, owner);
    auto* repeat = new QTimer(owner);
    repeat->setInterval(kRepeatMs);
    QObject::connect(repeat, &QTimer::timeout, owner, [] { EndAllEventLoops(); });
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [repeat] {
        char buf[16];
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        // The workers first, so they are stopping while the windows close.
        qx::sync::cancelActiveOperations();
        EndAllEventLoops();
        repeat->start();
    });
    // A request that came before the notifier existed.
    if (qx::sync::terminationRequested()) QTimer::singleShot(0, owner, [repeat] {
        qx::sync::cancelActiveOperations();
        EndAllEventLoops();
        repeat->start();
    });
}

}  // namespace sorel::shell
