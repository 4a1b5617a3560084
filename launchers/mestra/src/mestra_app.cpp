/*
 * Turns the arguments into language, path and append flag, finds the graph program, gets one
 * window of it and sends the path there. InitInstance runs these steps in order, and outside
 * effects such as searching, spawning, sending and asking go through the functions in
 * MestraServices. With append set, an open window is preferred; otherwise, or when none is open,
 * startGraphProcess starts the program and polls for its window. Each outcome returns 0, so a
 * failure shows only as the error dialog.
 */
#include "launchers/mestra/mestra_app.h"

#include "platform/desktop/association.h"
#include "platform/time/time.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

std::string fs(const QString& s) { return QFile::encodeName(s).toStdString(); }

// Folders can carry the execute bit too, hence the isFile() test.
bool executable(const QString& p) {
    const QFileInfo fi(p);
    return !p.isEmpty() && fi.isFile() && fi.isExecutable();
}

}  // namespace

// Writes the low byte first on any machine: U+30C7 becomes C7 30. A character beyond U+FFFF is two
// QChars and takes four bytes. The size is 2 * length + 2, so an empty path gives just the two
// zero bytes.
QByteArray GraphOpenBytes(const QString& path) {
    QByteArray b;
    b.reserve(int(path.size() + 1) * 2);
    for (QChar c : path) {
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    b.append('\0');
    b.append('\0');
    return b;
}

// showOpenError and selectGraph stay empty here. Calling an empty std::function throws, so both
// must be set before InitInstance runs.
MestraServices DefaultMestraServices() {
    MestraServices s;
    s.desktopProgram = [] {
        const QString file = qx::desktop::FindDesktopFile(QString::fromLatin1(kGraphDesktopId),
                                                          qx::desktop::ApplicationFolders());
        if (file.isEmpty()) return QString();
        QString program = qx::desktop::DesktopFileProgram(file);
        // An Exec line may name the program without its folder.
        if (!program.isEmpty() && !program.contains(QLatin1Char('/')))
            program = QStandardPaths::findExecutable(program);
        return program;
    };
    s.findOnPath = [](const QString& name) { return QStandardPaths::findExecutable(name); };
    s.isExecutable = executable;
    s.spawn = [](const std::string& p, const std::vector<std::string>& a) { return qx::process::spawn(p, a); };
    s.findWindows = [](const QString& cls) { return qx::ui::findWindows(cls); };
    s.sendCopyData = [](const qx::ui::WindowInfo& w, uint64_t data, const QByteArray& bytes, int timeoutMs) {
        return qx::ui::sendCopyData(w, data, bytes, timeoutMs);
    };
    s.bringToFront = [](const qx::ui::WindowInfo& w) { return qx::ui::bringToFront(w); };
    return s;
}

CMestraApp::CMestraApp(MestraServices services) : s_(std::move(services)) {}

int CMestraApp::InitInstance(const std::vector<std::u16string>& args) {
    args_.parse(args);
    std::u16string v;
    const bool hasLang = args_.get(u"lang", &v);
    language_ = launcherLanguage(v, hasLang);
    path_ = args_.get(u"arg", &v) ? QString::fromStdU16String(v) : QString();
    // "TRUE" counts and "yes" does not; without a true value a new instance is started.
    append_ = args_.get(u"append", &v) && asciiLower(v) == u"true";

    // Comes before the search for windows, so a missing program gives the error dialog even if a
    // graph window is open.
    const QString exe = getInstallPath();
    if (exe.isEmpty()) {
        s_.showOpenError(language_);
        return 0;
    }
    qx::ui::WindowInfo window;
    const int r = findOrStartGraph(exe, window);
    if (r == -1) {
        s_.showOpenError(language_);
        return 0;
    }
    if (r != 0) return 0;  // the user cancelled the choice
    if (!path_.isEmpty()) {
        // A graph program that ignores the message is not detected.
        s_.sendCopyData(window, GRAPH_COPYDATA_OPEN, GraphOpenBytes(path_), kCopyDataWaitMs);
        s_.bringToFront(window);
    }
    return 0;
}

// A desktop file can outlast its program, so its path is tested before use and PATH is the second
// try.
QString CMestraApp::getInstallPath() {
    const QString fromDesktop = s_.desktopProgram();
    if (!fromDesktop.isEmpty() && s_.isExecutable(fromDesktop)) return fromDesktop;
    const QString onPath = s_.findOnPath(QString::fromLatin1(kGraphProgramName));
    if (!onPath.isEmpty() && s_.isExecutable(onPath)) return onPath;
    return QString();
}

int CMestraApp::findOrStartGraph(const QString& exe, qx::ui::WindowInfo& window) {
    if (append_) {
        const auto windows = s_.findWindows(QString::fromLatin1(kGraphWindowClass));
        if (windows.size() == 1) {
            window = windows.front();
            return 0;
        }
        if (windows.size() > 1) {
            QStringList titles;
            for (const auto& w : windows) titles << w.title;
            const auto chosen = s_.selectGraph(titles, language_);
            // The index belongs to the list fetched above, which is not fetched again after the
            // dialog because its order could have changed. An index outside the list counts as
            // cancelled.
            if (!chosen || *chosen < 0 || size_t(*chosen) >= windows.size()) return 1;
            window = windows[size_t(*chosen)];
            return 0;
        }
    }
    // Also reached with append set when no window is open.
    const auto started = startGraphProcess(exe);
    if (!started) return -1;
    window = *started;
    return 0;
}

std::optional<qx::ui::WindowInfo> CMestraApp::startGraphProcess(const QString& exe) {
    // No arguments: the file goes over the copy-data message.
    const auto r = s_.spawn(fs(exe), {});
    if (r.error != 0 || r.pid <= 0) return std::nullopt;
    const QString cls = QString::fromLatin1(kGraphWindowClass);
    auto& clock = qx::time::clock();
    const int64_t start = clock.steadyMillis();
    // Searches before each sleep, so a window already there costs no wait. With 100 ms steps the
    // last search is at 9900 ms; at 10000 the loop ends without another.
    while (clock.steadyMillis() - start < kGraphWaitMs) {
        // Windows of instances that ran before have other pids and are passed over.
        for (const auto& w : s_.findWindows(cls))
            if (w.pid == r.pid) return w;
        qx::time::sleepMs(kGraphStepMs);
    }
    return std::nullopt;
}
