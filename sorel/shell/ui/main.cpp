// Sorel, the main program.
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ui/pump.h"
#include "platform/ui/qt_host.h"
#include "sorel/shell/app.h"
#include "sorel/shell/ui/doc_template.h"

namespace {

// A termination request ends the message loop, so the program still shuts
// down in order (the Bluetooth library, the single-instance lock).
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

void quitOnTerminate(QObject* owner) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    qx::ui::QtHost host;
    qx::ui::ScopedHost scopedHost(host);
    qx::ui::installGuiPumpHook();
    InstallScreenDesktopSize();
    quitOnTerminate(&qapp);

    CSorelApp* self = nullptr;
    CSorelApp app([&self] { return std::make_unique<CSorelDocTemplate>(self); });
    self = &app;
    // A second copy that handed over to the first ends normally.
    if (!app.InitInstance()) return app.ExitInstance(app.AnotherInstanceRuns() ? 0 : 1);
    const int result = QApplication::exec();
    return app.ExitInstance(result);
}
