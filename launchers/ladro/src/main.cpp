// Ladro: the report launcher. Windowless; a message box only when it must say
// why nothing was started.
#include "launchers/ladro/ladro_app.h"
#include "platform/process/process.h"

#include "platform/ui/host.h"
#include "platform/ui/qt_host.h"

#include <QApplication>
#include <QFile>

int main(int argc, char** argv) {
    // A box of this program must not start a session bus of its own.
    qx::process::preventSessionBusAutolaunch();
    QApplication app(argc, argv);
    qx::ui::QtHost host;
    qx::ui::ScopedHost scoped(host);
    qx::ui::setDefaultCaption(QStringLiteral("Ladro"));
    LauncherTexts texts;
    texts.load(QStringLiteral(":/ladro/strings.txt"));
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.push_back(QFile::decodeName(argv[i]).toStdU16String());
    CLadroApp ladro(DefaultLadroServices(), texts);
    return ladro.InitInstance(args);
}
