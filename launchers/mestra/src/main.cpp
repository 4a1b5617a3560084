// Mestra: hands a recorded-data file to the graph program.
#include "launchers/mestra/dialogs.h"
#include "launchers/mestra/mestra_app.h"
#include "platform/process/process.h"

#include <QApplication>
#include <QFile>

int main(int argc, char** argv) {
    // A box of this program must not start a session bus of its own.
    qx::process::preventSessionBusAutolaunch();
    QApplication app(argc, argv);
    LauncherTexts texts;
    texts.load(QStringLiteral(":/mestra/strings.txt"));
    MestraServices services = DefaultMestraServices();
    services.showOpenError = [&texts](int language) {
        DlgOpenError dlg(texts, language);
        dlg.setup();
        dlg.exec();
    };
    services.selectGraph = [&texts](const QStringList& titles, int language) -> std::optional<int> {
        DlgSelectGraph dlg(texts, language, titles);
        if (dlg.exec() != QDialog::Accepted || dlg.selected() < 0) return std::nullopt;
        return dlg.selected();
    };
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.push_back(QFile::decodeName(argv[i]).toStdU16String());
    CMestraApp mestra(services);
    return mestra.InitInstance(args);
}
