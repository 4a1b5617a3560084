/*
 * Loads the numbered texts of a launcher, looks them up, and maps the lang argument to a language
 * number.
 */
#include "launchers/common/texts.h"

#include "launchers/common/command_line_args.h"
#include "platform/ui/resources.h"

#include <QFile>
#include <QStringList>

bool LauncherTexts::load(const QString& resourcePath) {
    QFile f(resourcePath);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // Cleared only once the file is open, so a failed load keeps the former texts.
    texts_.clear();
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        // Position -1 means no tab and 0 means no number before it; both lines are skipped.
        if (tab <= 0 || line.startsWith(QLatin1Char('#'))) continue;
        bool ok = false;
        const int id = line.left(tab).toInt(&ok);
        if (ok) texts_[id] = qx::ui::unescapeResourceText(line.mid(tab + 1));
    }
    return true;
}

QString LauncherTexts::text(int id) const {
    const auto it = texts_.find(id);
    return it == texts_.end() ? QString() : it->second;
}

int launcherLanguage(const std::u16string& lang, bool given) {
    return given && asciiLower(lang) == u"jpn" ? 1 : 2;
}
