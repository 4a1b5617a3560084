/*
 * Finds the program that opens files of a MIME type: xdg-mime gives a desktop file id, the id is
 * looked up in the XDG folders, and the program is taken from the file's Exec line.
 * DefaultApplicationProgram chains these steps, which can also be called alone. The query blocks
 * the caller until xdg-mime ends or its time runs out. Nothing is cached, so changes to the
 * environment or the files count from the next call.
 */
#include "platform/desktop/association.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTextStream>

#include <cstdlib>

namespace qx::desktop {

namespace {

constexpr int kQueryStartMs = 2000;
// Used twice when xdg-mime hangs, once before the kill and once after it, so a query can block for
// up to 2 + 5 + 5 = 12 seconds.
constexpr int kQueryFinishMs = 5000;

QString envOr(const char* name, const QString& fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? QString::fromLocal8Bit(v) : fallback;
}

// The escapes of a desktop file's string values.
QString unescapeValue(const QString& v) {
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (v[i] != QLatin1Char('\\') || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const QChar c = v[++i];
        if (c == QLatin1Char('s')) out += QLatin1Char(' ');
        else if (c == QLatin1Char('n')) out += QLatin1Char('\n');
        else if (c == QLatin1Char('t')) out += QLatin1Char('\t');
        else if (c == QLatin1Char('r')) out += QLatin1Char('\r');
        else if (c == QLatin1Char('\\')) out += QLatin1Char('\\');
        else {
            // An unknown escape keeps its backslash, so \" reaches execWords intact and is
            // resolved there by the quoting rules.
            out += QLatin1Char('\\');
            out += c;
        }
    }
    return out;
}

// The words of an Exec value: blanks separate, double quotes group, and inside
// quotes a backslash takes the next character literally.
QStringList execWords(const QString& line) {
    QStringList words;
    QString word;
    // inWord is kept apart from the text of the word, so that "" still counts as a word, an empty
    // one.
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < line.size()) word += line[++i];
            else if (c == QLatin1Char('"')) quoted = false;
            else word += c;
        } else if (c == QLatin1Char('"')) {
            // Quotes may open in the middle of a word: a"b c"d gives the single word "ab cd".
            quoted = inWord = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // Also keeps the last word when its closing quote is missing.
    if (inWord) words << word;
    return words;
}

}  // namespace

std::optional<QString> QueryDefaultApplication(const QString& mimeType) {
    QProcess p;
    p.setProgram(QStringLiteral("xdg-mime"));
    // The type travels as a single argument, with no shell to split or expand it.
    p.setArguments({QStringLiteral("query"), QStringLiteral("default"), mimeType});
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start();
    if (!p.waitForStarted(kQueryStartMs)) return std::nullopt;
    if (!p.waitForFinished(kQueryFinishMs)) {
        p.kill();
        // Waits for the killed process to end before p is destroyed.
        p.waitForFinished(kQueryFinishMs);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    // Only the first line of the answer counts; a blank one is treated as no association.
    const QString id = QString::fromLocal8Bit(p.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (id.isEmpty()) return std::nullopt;
    return id;
}

std::vector<QString> ApplicationFolders() {
    std::vector<QString> folders;
    const QString home = envOr("HOME", QString());
    // With neither XDG_DATA_HOME nor HOME set this stays empty and the user's folder is left out,
    // instead of turning into "/.local/share" at the root.
    const QString dataHome = envOr("XDG_DATA_HOME", home.isEmpty() ? QString() : home + QStringLiteral("/.local/share"));
    if (!dataHome.isEmpty()) folders.push_back(dataHome + QStringLiteral("/applications"));
    const QString dataDirs = envOr("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    // The order matters: FindDesktopFile returns the first match, so the user's folder overrides
    // the system ones.
    for (const QString& d : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders.push_back(d + QStringLiteral("/applications"));
    return folders;
}

QString FindDesktopFile(const QString& desktopId, const std::vector<QString>& folders) {
    // An id names a file in the folders, never a path of its own.
    if (desktopId.isEmpty() || desktopId.contains(QLatin1Char('/')) || desktopId.startsWith(QLatin1Char('.')))
        return QString();
    // "vendor-app.desktop" may also be "vendor/app.desktop" (each leading dash
    // a folder).
    QStringList candidates{desktopId};
    QString nested = desktopId;
    // Dashes turn into slashes from the left and stay turned: a-b-c.desktop adds a/b-c.desktop,
    // then a/b/c.desktop. The test i > 0 ends the loop when no dash is left, and also at a dash in
    // first place, which would give an empty folder name.
    for (qsizetype i = nested.indexOf(QLatin1Char('-')); i > 0; i = nested.indexOf(QLatin1Char('-'), i + 1)) {
        nested[i] = QLatin1Char('/');
        candidates << nested;
    }
    // Folder order outranks spelling: each form of the id is tried in one folder before the next
    // folder is looked at.
    for (const QString& folder : folders) {
        for (const QString& c : candidates) {
            const QString path = folder + QLatin1Char('/') + c;
            if (QFileInfo(path).isFile()) return path;
        }
    }
    return QString();
}

QString ExecLineProgram(const QString& execLine) {
    // String escapes are undone before the line is split, so a\sb becomes two words, a and b.
    QStringList words = execWords(unescapeValue(execLine));
    // Compares the file name alone, so /usr/bin/env is recognised as well as env.
    if (!words.isEmpty() && QFileInfo(words.front()).fileName() == QLatin1String("env")) {
        words.removeFirst();
        // For "env LANG=C app %f" this drops LANG=C and leaves app in front. If nothing follows
        // the assignments, the result is empty.
        while (!words.isEmpty() && words.front().contains(QLatin1Char('=')) && !words.front().startsWith(QLatin1Char('-')))
            words.removeFirst();
    }
    return words.isEmpty() ? QString() : words.front();
}

QString DesktopFileProgram(const QString& desktopFilePath) {
    QFile f(desktopFilePath);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Only the main group counts, so the Exec line of a group such as [Desktop Action new]
            // is passed over.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The whole key is compared, which keeps TryExec and similar keys from matching.
        if (eq < 0 || line.left(eq).trimmed() != QLatin1String("Exec")) continue;
        // The first Exec line of the group decides, even when its value is empty.
        return ExecLineProgram(line.mid(eq + 1).trimmed());
    }
    return QString();
}

std::optional<QString> DefaultApplicationProgram(const QString& mimeType) {
    const auto id = QueryDefaultApplication(mimeType);
    // A query that timed out or could not start ends here too, so nullopt does not prove that the
    // desktop has no association.
    if (!id) return std::nullopt;
    const QString file = FindDesktopFile(*id, ApplicationFolders());
    // An association whose program cannot be read names no program.
    return file.isEmpty() ? QString() : DesktopFileProgram(file);
}

}  // namespace qx::desktop
