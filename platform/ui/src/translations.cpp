#include "platform/ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace qx::ui {

bool installQtTranslations(const QString& language) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    const QString name = QStringLiteral("qt-translations-") + language;
    if (app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly)) return true;
    auto* translator = new QTranslator(app);
    translator->setObjectName(name);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt_<language>" names the catalogues of every Qt module; where only the
    // base module's is there, that one carries the dialogs and buttons.
    if (!translator->load(QStringLiteral("qt_") + language, folder) &&
        !translator->load(QStringLiteral("qtbase_") + language, folder)) {
        delete translator;
        qWarning("Qt's own texts stay English: no catalogue for \"%s\" in %s", qPrintable(language), qPrintable(folder));
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace qx::ui
