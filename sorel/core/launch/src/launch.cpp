#include "sorel/core/launch/launch.h"

#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "platform/ui/presence.h"
#include "sorel/core/resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace sorel::launch {

namespace {

// The waits after a start: the launcher gets its time to come up before the
// next start or the next step of the caller.
constexpr int64_t kLadroWaitMs = 1000;
constexpr int64_t kMestraWaitMs = 2000;
constexpr int64_t kShellOpenWaitMs = 2000;

std::mutex g_servicesMutex;
LaunchServices g_services;

std::string fileSystemText(const QString& s) { return QFile::encodeName(s).toStdString(); }

bool started(const qx::process::SpawnResult& r) { return r.error == 0 && r.pid > 0; }

qx::process::SpawnResult start(const char* name, const std::vector<std::string>& args) {
    return Services().spawn(fileSystemText(ProgramFolder() + QString::fromLatin1(name)), args);
}

// The launcher's time to come up, with the window kept alive meanwhile.
void waitAfterStart(int64_t ms) { qx::sync::pumpingWait(ms, 10); }

// Runs f on a thread of its own while the calling thread keeps pumping its
// events; a program asked to end does not wait for the answer (the thread
// then finishes on its own).
template <class F>
auto offGuiThread(F f) -> decltype(f()) {
    using R = decltype(f());
    auto done = std::make_shared<std::promise<R>>();
    std::future<R> result = done->get_future();
    std::thread([f = std::move(f), done]() mutable { done->set_value(f()); }).detach();
    // A real wait for a real thread, in slices short enough for the window.
    for (;;) {
        qx::sync::pump();
        if (result.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) return result.get();
        if (qx::sync::terminationRequested()) return R{};
    }
}

// Children started by SpawnReaped: done, and the exit status once done.
struct Reaped {
    bool done = false;
    int status = -1;
};
std::mutex g_reapMutex;
std::condition_variable g_reapDone;
std::map<pid_t, Reaped> g_reaped;

}  // namespace

LaunchServices DefaultLaunchServices() {
    LaunchServices s;
    s.spawn = [](const std::string& program, const std::vector<std::string>& args) { return SpawnReaped(program, args); };
    s.windowExists = [](const QString& className) { return qx::ui::windowExists(className); };
    s.hvzProgram = QueryHvzProgram;
    return s;
}

const LaunchServices& Services() {
    std::lock_guard lock(g_servicesMutex);
    if (!g_services.spawn) g_services = DefaultLaunchServices();
    return g_services;
}

ScopedLaunchServices::ScopedLaunchServices(LaunchServices services) {
    previous_ = Services();
    if (!services.spawn) services.spawn = previous_.spawn;
    if (!services.windowExists) services.windowExists = previous_.windowExists;
    if (!services.hvzProgram) services.hvzProgram = previous_.hvzProgram;
    std::lock_guard lock(g_servicesMutex);
    g_services = std::move(services);
}

ScopedLaunchServices::~ScopedLaunchServices() {
    std::lock_guard lock(g_servicesMutex);
    g_services = std::move(previous_);
}

qx::process::SpawnResult SpawnReaped(const std::string& program, const std::vector<std::string>& args,
                                     std::function<void(int status)> onExit) {
    // The reaper is registered before it can run, so WaitReaped always finds it.
    std::unique_lock lock(g_reapMutex);
    const qx::process::SpawnResult r = qx::process::spawn(program, args);
    if (!started(r)) return r;
    g_reaped[r.pid] = Reaped{};
    lock.unlock();
    std::thread([pid = r.pid, onExit = std::move(onExit)] {
        const int status = qx::process::waitExit(pid);
        if (onExit) onExit(status);
        std::lock_guard done(g_reapMutex);
        g_reaped[pid] = Reaped{true, status};
        g_reapDone.notify_all();
    }).detach();
    return r;
}

bool OpenOnDesktop(const QString& target, std::function<void()> onFailure, pid_t* pid) {
    std::function<void(int)> onExit;
    if (onFailure) {
        QPointer<QCoreApplication> app = QCoreApplication::instance();
        onExit = [app, onFailure = std::move(onFailure)](int status) {
            if (status == 0 || !app) return;
            QMetaObject::invokeMethod(app, onFailure, Qt::QueuedConnection);
        };
    }
    const auto r = SpawnReaped(kDesktopOpener, {fileSystemText(target)}, std::move(onExit));
    if (pid) *pid = r.pid;
    return started(r);
}

int WaitReaped(pid_t pid) {
    std::unique_lock lock(g_reapMutex);
    if (!g_reaped.count(pid)) return -1;
    g_reapDone.wait(lock, [pid] { return g_reaped[pid].done; });
    const int status = g_reaped[pid].status;
    g_reaped.erase(pid);
    return status;
}

QString ProgramFolder() {
    QString folder = QString::fromStdString(qx::process::executableDir());
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

std::vector<std::string> LadroArguments(const QString& startupPath) {
    return {"startup=" + fileSystemText(startupPath), "lang=jpn"};
}

std::vector<std::string> MestraArguments() { return {"lang=jpn"}; }

std::vector<std::string> MestraArguments(bool append, const QString& path) {
    return {"lang=jpn", append ? "append=true" : "append=false", "arg=" + fileSystemText(path)};
}

GraphProgramKind GraphProgramKindOf(const std::optional<QString>& program) {
    if (!program) return kGraphNoAssociation;
    const QString name = program->mid(program->lastIndexOf(QLatin1Char('/')) + 1);
    if (name.contains(QLatin1String("CalderGraph"))) return kGraphCalder;
    if (name.contains(QLatin1String("Pendry"))) return kGraphPendry;
    if (name.contains(QLatin1String("CorvaneGraph"))) return kGraphCorvane;
    // The desktop's own chooser of programs.
    if (name.contains(QLatin1String("OpenWith"))) return kGraphCorvane;
    if (name.isEmpty()) return kGraphNoName;
    return kGraphOther;
}

}  // namespace sorel::launch

using namespace sorel::launch;

bool LaunchLadro(const QString& startupPath) {
    const auto r = start(kLadroName, LadroArguments(startupPath));
    if (!started(r)) return false;
    waitAfterStart(kLadroWaitMs);
    return true;
}

bool LaunchMestra(const std::vector<GraphFileEntry>& files) {
    if (files.empty()) {
        const auto r = start(kMestraName, MestraArguments());
        if (!started(r)) return false;
        waitAfterStart(kMestraWaitMs);
        return true;
    }
    const QString graphClass = LoadResString(2609);
    bool append = false;
    bool last = false;
    for (const GraphFileEntry& file : files) {
        // Asked again for each file while a graph window is open, also for one
        // that the previous start opened; without a window the answer stays.
        // Asking the windows waits for their answers: not on the window's time.
        const auto windowExists = Services().windowExists;
        const bool graphWindow = offGuiThread([windowExists, graphClass] { return windowExists(graphClass); });
        if (qx::sync::terminationRequested()) break;
        if (graphWindow)
            append = qx::ui::messageBox(LoadResString(32801), qx::ui::MB_YESNO, 32801) == qx::ui::IDYES;
        const auto r = start(kMestraName, MestraArguments(append, file.path));
        last = started(r);
        if (last) waitAfterStart(kMestraWaitMs);
        if (qx::sync::terminationRequested()) break;
    }
    return last;
}

void OpenFilesInGraph(const std::vector<GraphFileEntry>& files) {
    if (files.empty()) return;
    // The association is asked of other programs (xdg-mime), which may take
    // their time: the window does not wait for them.
    const auto hvzProgram = Services().hvzProgram;
    const GraphProgramKind kind = GraphProgramKindOf(offGuiThread([hvzProgram] { return hvzProgram(); }));
    if (qx::sync::terminationRequested()) return;
    if (kind == kGraphCorvane || kind == kGraphNoName || kind == kGraphNoAssociation) {
        // Mestra finds the graph program itself and reports when it cannot.
        LaunchMestra(files);
        return;
    }
    for (const GraphFileEntry& file : files) {
        if ((kind == kGraphCalder || kind == kGraphPendry) && file.dataCount > kMaxReadingsOfSmallGraph) {
            const QString text = LoadResString(kind == kGraphCalder ? 32803 : 32806) + QStringLiteral("\n(") +
                                 file.path + QStringLiteral(")");
            qx::ui::messageBox(text, qx::ui::MB_OK);
            continue;
        }
        // The desktop's result is not examined: the program reports its own failures.
        qx::ui::host().openUrl(QUrl::fromLocalFile(file.path).toString());
        waitAfterStart(kShellOpenWaitMs);
        if (qx::sync::terminationRequested()) break;
    }
}
