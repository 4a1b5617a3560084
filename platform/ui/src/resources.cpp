/*
 * Builds the paths of numbered dialogs, menus and images under one root, and turns menu texts into
 * nested item trees. The root is a single shared setting read at each call, so a change affects
 * later lookups only. A menu goes from its number to a path, to UTF-8 text, to parseMenu; a file
 * that cannot be opened gives nullopt, while malformed text throws MenuFormatError.
 */
#include "platform/ui/resources.h"

#include <QFile>
#include <QResource>

namespace qx::ui {

bool registerResourceLibrary(const QString& path) {
    if (!QFile::exists(path)) return false;
    return QResource::registerResource(path);
}

bool unregisterResourceLibrary(const QString& path) { return QResource::unregisterResource(path); }

namespace {
QString& rootSetting() {
    static QString root = QStringLiteral(":");
    return root;
}
}  // namespace

// An empty root falls back to ":", Qt's prefix for its resource system, so dialog 12 is then
// ":/dialogs/12.ui".
void setResourceRoot(const QString& root) { rootSetting() = root.isEmpty() ? QStringLiteral(":") : root; }
QString resourceRoot() { return rootSetting(); }

QString dialogResourcePath(int id) { return QStringLiteral("%1/dialogs/%2.ui").arg(rootSetting()).arg(id); }
QString menuResourcePath(int id) { return QStringLiteral("%1/menus/%2.txt").arg(rootSetting()).arg(id); }

// The first extension that exists wins, so a .png hides a .bmp of the same number; with none found
// the result is an empty string.
QString imageResourcePath(const QString& kind, int id) {
    static const char* const extensions[] = {".png", ".bmp", ".ico", ".xpm"};
    for (const char* ext : extensions) {
        const QString p = QStringLiteral("%1/%2/%3%4").arg(rootSetting(), kind).arg(id).arg(QLatin1String(ext));
        if (QFile::exists(p)) return p;
    }
    return {};
}

MenuFormatError::MenuFormatError(int l, const std::string& what)
    : std::runtime_error("menu line " + std::to_string(l) + ": " + what), line(l) {}

QString unescapeResourceText(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        // A backslash that ends the text or precedes any other character is kept as it stands.
        if (c == QLatin1Char('\\') && i + 1 < s.size()) {
            const QChar n = s[i + 1];
            if (n == QLatin1Char('t')) { out += QLatin1Char('\t'); ++i; continue; }
            if (n == QLatin1Char('n')) { out += QLatin1Char('\n'); ++i; continue; }
            if (n == QLatin1Char('r')) { out += QLatin1Char('\r'); ++i; continue; }
            if (n == QLatin1Char('\\')) { out += QLatin1Char('\\'); ++i; continue; }
        }
        out += c;
    }
    return out;
}

MenuTemplate parseMenu(const QString& text) {
    MenuTemplate menu;
    // The open popups, outermost first: where the next item of each depth goes.
    std::vector<std::vector<MenuItem>*> open{&menu.items};
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const int lineNo = int(n + 1);
        QString line = lines[n];
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#'))) continue;
        int depth = 0;
        while (depth < line.size() && line[depth] == QLatin1Char('\t')) ++depth;
        const QString body = line.mid(depth);
        if (depth >= int(open.size())) throw MenuFormatError(lineNo, "indented deeper than its popup");
        // Closes the popups deeper than this line. The pushes below may move a vector's items,
        // which would leave pointers to their child lists dangling; those pointers are dropped
        // here first. After a popup at depth 0, open holds two lists; another line at depth 0 cuts
        // it back to one.
        open.resize(size_t(depth) + 1);
        std::vector<MenuItem>& into = *open.back();

        MenuItem item;
        if (body == QLatin1String("-")) {
            if (depth == 0) throw MenuFormatError(lineNo, "a separator outside a popup");
            item.kind = MenuItem::Kind::Separator;
            into.push_back(item);
            continue;
        }
        const qsizetype tab = body.indexOf(QLatin1Char('\t'));
        if (tab <= 0) throw MenuFormatError(lineNo, "expected a number or \"popup\", a tab and a text");
        const QString head = body.left(tab);
        item.text = unescapeResourceText(body.mid(tab + 1));
        if (head == QLatin1String("popup")) {
            item.kind = MenuItem::Kind::Popup;
            into.push_back(std::move(item));
            // Taken after the push, since the address must be that of the item inside the vector.
            open.push_back(&into.back().items);
            continue;
        }
        bool ok = false;
        item.id = head.toInt(&ok);
        if (!ok || item.id <= 0 || item.id > 0xFFFF) throw MenuFormatError(lineNo, "bad command number");
        into.push_back(std::move(item));
    }
    return menu;
}

std::optional<MenuTemplate> loadMenu(int id) {
    QFile f(menuResourcePath(id));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return parseMenu(QString::fromUtf8(f.readAll()));
}

}  // namespace qx::ui
