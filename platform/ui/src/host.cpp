/*
 * Holds the process-wide settings of the user interface and forwards message boxes to the
 * installed host. The host pointer is atomic, while the caption, text lookup and help handler
 * share one mutex and are reached through store and load. Further functions decode message box
 * flags and file filter strings and find help pages on disk.
 */
#include "platform/ui/host.h"
#include "platform/ui/help.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace qx::ui {

namespace {
std::atomic<Host*> g_host{nullptr};
std::mutex g_m;
QString g_caption;
TextLookup g_lookup;
HelpRequestHandler g_help;

// Process-wide settings are read and written under one lock; a copy is taken
// so that a handler runs without it.
template <class T>
void store(T& slot, T value) {
    std::lock_guard lock(g_m);
    slot = std::move(value);
}
template <class T>
T load(const T& slot) {
    // The returned copy is made before the lock is released, so a concurrent store cannot change
    // what the caller holds.
    std::lock_guard lock(g_m);
    return slot;
}
}  // namespace

void setHelpRequestHandler(HelpRequestHandler handler) { store(g_help, std::move(handler)); }

bool requestHelp(uint32_t context) {
    const HelpRequestHandler h = load(g_help);
    // False means that no handler is set; true means only that one was called.
    if (!h) return false;
    h(context);
    return true;
}

std::vector<int> messageBoxButtons(unsigned flags) {
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};  // MB_OK and styles we do not offer
    }
}

int messageBoxDefaultButton(unsigned flags) {
    const auto buttons = messageBoxButtons(flags);
    // The shift turns the flag field into an index: 0x100 gives 1, so MB_YESNO picks IDNO. With
    // 0x200 the index 2 is past the end and the first button, IDYES, is used.
    const size_t n = (flags & MB_DEFMASK) >> 8;
    return n < buttons.size() ? buttons[n] : buttons.front();
}

std::vector<FileFilter> parseFileFilter(const QString& filter) {
    std::vector<FileFilter> out;
    // "Text|*.txt;*.doc||" splits into "Text", "*.txt;*.doc" and two empty parts: one filter with
    // two patterns, then the empty pair ends the loop.
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Pairs of label and patterns; the closing "||" leaves empty parts.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString label = parts[i];
        const QString patterns = parts[i + 1];
        if (label.isEmpty() && patterns.isEmpty()) break;
        FileFilter f;
        f.label = label;
        for (const QString& p : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString t = p.trimmed();
            if (!t.isEmpty()) f.patterns << t;
        }
        // A label without a usable pattern is dropped, and parsing goes on with the next pair.
        if (f.patterns.isEmpty()) continue;
        out.push_back(std::move(f));
    }
    return out;
}

Host* currentHost() { return g_host.load(); }

Host& host() {
    Host* h = g_host.load();
    if (!h) throw std::logic_error("no user-interface host is installed");
    return *h;
}

void setHost(Host* h) { g_host.store(h); }

// The previous host is remembered and put back on destruction, so nested scopes must end in
// reverse order.
ScopedHost::ScopedHost(Host& h) : previous_(g_host.exchange(&h)) {}
ScopedHost::~ScopedHost() { g_host.store(previous_); }

void setDefaultCaption(const QString& caption) { store(g_caption, caption); }

QString defaultCaption() { return load(g_caption); }

void setTextLookup(TextLookup lookup) { store(g_lookup, std::move(lookup)); }

QString lookupText(int id) {
    const TextLookup lookup = load(g_lookup);
    return lookup ? lookup(id) : QString();
}

int messageBox(const QString& text, unsigned flags, int textId) {
    MessageBoxRequest r;
    r.text = text;
    r.caption = defaultCaption();
    r.flags = flags;
    r.textId = textId;
    // Throws std::logic_error through host() when no host is installed.
    return host().messageBox(r);
}

int messageBoxText(int textId, unsigned flags) { return messageBox(lookupText(textId), flags, textId); }

QString helpPagePath(const QString& helpFile, uint32_t mapNumber) {
    const QFileInfo file(helpFile);
    // Only the last suffix is dropped, so "guide.v2.chm" uses the folder "guide.v2" beside it. A
    // name such as ".chm" has an empty base, and the whole name is used.
    const QString base = file.completeBaseName().isEmpty() ? file.fileName() : file.completeBaseName();
    const QDir folder(file.dir().filePath(base));
    // Number 0 or a missing topic page falls back to index.html; without that page too, the result
    // is an empty string.
    if (mapNumber != 0) {
        const QString topic = folder.filePath(QString::number(mapNumber) + QStringLiteral(".html"));
        if (QFileInfo(topic).isFile()) return topic;
    }
    const QString index = folder.filePath(QStringLiteral("index.html"));
    return QFileInfo(index).isFile() ? index : QString();
}

}  // namespace qx::ui
