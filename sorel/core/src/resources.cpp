/*
 * Answers text lookups by number from tables parsed out of a folder, as long as a resource library
 * is registered. Loading a library sets the path and drops the table, and the first LoadResString
 * after that reads the files again. An empty path means no library, and a lookup then gives an
 * empty string. One mutex guards path and table together.
 */
#include "sorel/core/resources.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <mutex>
#include <optional>

#include "platform/process/process.h"
#include "platform/ui/host.h"
#include "platform/ui/resources.h"

namespace {

struct Library {
    std::mutex m;
    QString path;  // the registered file, empty when none
    std::optional<std::map<int, QString>> table;  // parsed on first use
};

Library& library() {
    static Library lib;
    return lib;
}

std::map<int, QString> readTables() {
    std::map<int, QString> table;
    QDir dir(QString::fromLatin1(sorel::kStringTableFolder));
    // Files are read in name order and ParseStringTable keeps the first text of a number, so the
    // earlier file name wins when two files define it.
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        QStringList problems;
        sorel::ParseStringTable(QString::fromUtf8(f.readAll()), table, &problems);
        for (const QString& p : problems) qWarning("string table %s: %s", qPrintable(name), qPrintable(p));
    }
    return table;
}

}  // namespace

namespace sorel {

void ParseStringTable(const QString& text, std::map<int, QString>& table, QStringList* problems) {
    const QStringList lines = text.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QStringView line = lines[n];
        if (line.endsWith(u'\r')) line.chop(1);
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const qsizetype tab = line.indexOf(u'\t');
        bool ok = false;
        // At least one character must stand before the tab. Only the first tab separates; later
        // ones belong to the text.
        const int id = tab > 0 ? line.left(tab).toInt(&ok) : 0;
        if (!ok) {
            if (problems) problems->append(QStringLiteral("line %1: no number and tab").arg(n + 1));
            continue;
        }
        // emplace does not replace an existing entry, so a repeated number is reported and its
        // text dropped.
        if (!table.emplace(id, qx::ui::unescapeResourceText(line.mid(tab + 1).toString())).second && problems)
            problems->append(QStringLiteral("line %1: text %2 defined twice").arg(n + 1).arg(id));
    }
}

}  // namespace sorel

bool LoadResourceLibrary(const QString& path) {
    Library& lib = library();
    std::lock_guard lock(lib.m);
    if (!lib.path.isEmpty()) qx::ui::unregisterResourceLibrary(lib.path);
    lib.path.clear();
    lib.table.reset();
    // The former library is already gone at this point, so a failed registration leaves none
    // loaded rather than the old one.
    if (!qx::ui::registerResourceLibrary(path)) return false;
    lib.path = path;
    qx::ui::setTextLookup(LoadResString);
    return true;
}

bool LoadResourceLibraryBesideProgram() {
    const QString dir = QString::fromStdString(qx::process::executableDir());
    return LoadResourceLibrary(dir + u'/' + QLatin1String(kSorelResourceFile));
}

void UnloadResourceLibrary() {
    Library& lib = library();
    std::lock_guard lock(lib.m);
    if (!lib.path.isEmpty()) qx::ui::unregisterResourceLibrary(lib.path);
    // The lookup given to setTextLookup is not withdrawn; with the path empty it gives empty
    // strings.
    lib.path.clear();
    lib.table.reset();
}

bool IsResourceLibraryLoaded() {
    Library& lib = library();
    std::lock_guard lock(lib.m);
    return !lib.path.isEmpty();
}

QString LoadResString(int id) {
    Library& lib = library();
    std::lock_guard lock(lib.m);
    if (lib.path.isEmpty()) return {};
    if (!lib.table) lib.table = readTables();
    auto it = lib.table->find(id);
    return it == lib.table->end() ? QString() : it->second;
}
