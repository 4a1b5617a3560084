// A stand-in main program for SorelTsr's end-to-end test: it answers as the
// main window "Sorel_Module", writes what happens into the file QX_STUB_LOG
// ("started <show state> <working folder>", "reset", "raise") and, after its
// first look at the loggers (at once), resets "WinCtrlSOREL" as the main
// program's first poll does. Ends on SIGTERM.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdlib>

#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "platform/ui/presence.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
extern "C" void onStop(int) { g_stop = 1; }

void logLine(const QString& line) {
    QFile f(QString::fromLocal8Bit(std::getenv("QX_STUB_LOG")));
    if (f.open(QIODevice::Append)) f.write((line + QLatin1Char('\n')).toUtf8());
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGTERM, onStop);
    QCoreApplication app(argc, argv);
    const auto show = qx::process::takeStartupShowState();
    const char* showText = show == qx::process::ShowState::Minimized ? "minimized"
                           : show == qx::process::ShowState::Normal  ? "normal"
                                                                     : "default";
    logLine(QStringLiteral("started %1 %2").arg(QLatin1String(showText), QDir::currentPath()));
    qx::ui::WindowPresence presence(QStringLiteral("Sorel_Module"), QStringLiteral("stub"));
    presence.onRaise([] { logLine(QStringLiteral("raise")); });
    if (!presence.start()) return 1;
    QTimer::singleShot(50, [] {
        qx::sync::NamedEvent(QStringLiteral("WinCtrlSOREL").toStdString()).reset();
        logLine(QStringLiteral("reset"));
    });
    QTimer stop;
    QObject::connect(&stop, &QTimer::timeout, [] {
        if (g_stop) QCoreApplication::quit();
    });
    stop.start(20);
    return app.exec();
}
