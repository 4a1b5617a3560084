/*
 * Provides the program's shared helpers for folders, help, waiting and messages, and builds the
 * error report for a group of loggers. Texts come from numbered resources and dialogs go through
 * the user-interface host. Two pieces of state live here: the atomic polling switch, and a
 * replaceable graph error dialog guarded by its own mutex. Showing that dialog ties them together,
 * as polling is suspended while it runs.
 */
#include "sorel/core/utility.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"
#include "sorel/core/text_format.h"

using namespace qx::ui;

namespace {

// A switch, not a counter: one resume ends any number of earlier suspends.
std::atomic<bool> g_devicePolling{true};

struct GraphDialog {
    std::mutex m;
    std::function<void()> run;
};
// Built on first use, so it can be called during static initialisation of other code.
GraphDialog& graphDialog() {
    static GraphDialog g;
    return g;
}

constexpr int kRecording = -10;  // the logger refuses while it records
constexpr int kBusy = -17;       // the logger is busy communicating

// serials and results are matched by position, and a serial without a result counts as 0, meaning
// success. The long text is always built first; the end decides whether a short message replaces
// it.
void showReport(const std::vector<uint32_t>& serials, const std::vector<int>& results, bool brief) {
    QString message = LoadResString(2070);
    message += brief ? QStringLiteral("\n") : QStringLiteral("\n\n") + LoadResString(2068);
    bool anyRecording = false, anyBusy = false;
    int last = 0;
    std::vector<int> failures;
    const QString lineFormat = LoadResString(2271);
    for (size_t i = 0; i < serials.size(); ++i) {
        const int result = i < results.size() ? results[i] : 0;
        QString name;
        {
            // Held for both the lookup and the copy of the name, because the index and the field
            // pointer are only good while the list cannot change.
            std::lock_guard lock(DeviceListMutex());
            int index;
            if (FindDeviceIndexIn(g_deviceList, serials[i], &index)) {
                // The name comes from the logger: it may fill its buffer without a terminator.
                const char* field = g_deviceList[size_t(index)].deviceName;
                const size_t length = strnlen(field, sizeof g_deviceList[size_t(index)].deviceName);
                name = QString::fromStdU16String(qx::text::ansiToUtf16(std::string_view(field, length)));
            }
        }
        // The cut at 127 UTF-16 units applies to this logger's line, not to the whole message.
        message += sorel::FormatText(lineFormat, name, FormatSerialHex(serials[i]), result).left(127);
        anyRecording |= result == kRecording;
        anyBusy |= result == kBusy;
        last = result;
        if (result != 0) failures.push_back(result);
    }
    // The short message stands for the whole report only when it names every
    // failure there was; otherwise the other loggers' failures would vanish.
    bool mixed = false;
    // Compares failures with the last logger's result. For -10, -17 the last is -17 and -10
    // differs, so the full report appears; for 0, -17 the only failure matches and the short busy
    // text is enough. For -17, 0 the last is 0, which again gives the full report.
    for (int r : failures) mixed |= r != last;
    if (anyRecording) message += sorel::FormatText(LoadResString(2272), kRecording);
    if (anyBusy) message += LoadResString(2072);
    if (last == kRecording && !mixed) messageBoxText(2500, MB_ICONINFORMATION);
    else if (last == kBusy && !mixed) messageBoxText(2072, MB_ICONINFORMATION);
    else messageBox(message, brief ? MB_ICONINFORMATION : MB_OK);
}

}  // namespace

QString GetHelpFolder() { return GetExeFolder() + QStringLiteral("/help"); }

void ShowHelp(int topic) {
    const QString file = GetHelpFolder() + u'/' + LoadResString(2607);
    if (!host().showHelp(file, uint32_t(topic))) messageBoxText(2270, MB_OK);
}

QString GetExeFolder() { return QString::fromStdString(qx::process::executableDir()); }

// The dot is sought after the last slash, so dots in folder names do not count. "/a.b/log.tar.gz"
// gives "/a.b/", "log.tar" and ".gz"; without a slash the folder is empty. Joining the three parts
// restores the path.
SplitPathParts SplitPath(const QString& path) {
    SplitPathParts parts;
    const qsizetype slash = path.lastIndexOf(u'/');
    parts.folder = path.left(slash + 1);
    const QString file = path.mid(slash + 1);
    const qsizetype dot = file.lastIndexOf(u'.');
    parts.name = dot < 0 ? file : file.left(dot);
    parts.extension = dot < 0 ? QString() : file.mid(dot);
    return parts;
}

bool EnsureFolder(const QString& path) {
    if (path.isEmpty()) return false;
    if (QFileInfo(path).isDir()) return true;
    // Creates one level only and fails when the parent folder is missing.
    return QDir().mkdir(path);
}

QString GetDefaultSaveFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !EnsureFolder(folder)) return GetExeFolder();
    // The second folder lies inside the first, so this order is needed: EnsureFolder cannot create
    // both at once.
    for (int level : {2643, 2644}) {
        folder += u'/' + LoadResString(level);
        EnsureFolder(folder);
    }
    return folder;
}

bool BrowseForFolder(QString& folder, QObject*, const QString& startFolder) {
    const std::optional<QString> chosen = host().browseForFolder(QString(), startFolder);
    // On cancel the caller's folder keeps its old value.
    if (!chosen) return false;
    folder = chosen->left(259);
    // A character outside the basic plane is kept whole or not at all.
    if (folder.size() == 259 && folder.back().isHighSurrogate()) folder.chop(1);
    return true;
}

void WaitPumpingMessages(unsigned ms) {
    qx::time::Clock& clock = qx::time::clock();
    // Kept to 32 bits so that the subtraction below wraps too: from 0xFFFFFFF0 to 0x00000010 gives
    // 32 ms. Messages are pumped at least once, even for ms = 0.
    const uint32_t start = uint32_t(clock.steadyMillis());
    do {
        qx::sync::pump();
        // A program that is ending waits for nothing more.
        if (qx::sync::terminationRequested()) return;
        qx::time::sleepMs(1);
    } while (uint32_t(uint32_t(clock.steadyMillis()) - start) < ms);  // a tick-counter wrap is harmless
}

void SuspendDevicePolling() { g_devicePolling = false; }
void ResumeDevicePolling() { g_devicePolling = true; }
bool IsDevicePollingEnabled() { return g_devicePolling; }

void MessageBoxText(const QString& text) { messageBox(text, MB_OK); }
void MessageBoxInfo(const QString& text) { messageBox(text, MB_ICONINFORMATION); }

int ShowCommBusyMessage() {
    messageBoxText(2066, MB_ICONINFORMATION);
    return 0;
}

void ShowLanBusyMessage() { messageBox(LoadResString(2070) + QStringLiteral("\n\n") + LoadResString(2072), MB_OK); }

void SetGraphStartErrorDialog(std::function<void()> runDialog) {
    std::lock_guard lock(graphDialog().m);
    graphDialog().run = std::move(runDialog);
}

void ShowGraphStartError() {
    std::function<void()> run;
    {
        std::lock_guard lock(graphDialog().m);
        // Copied so that the dialog runs without the lock; otherwise a dialog that registers a new
        // one would block on this mutex.
        run = graphDialog().run;
    }
    SuspendDevicePolling();
    if (run) run();
    ResumeDevicePolling();
}

void ShowDeviceErrorReport(const std::vector<uint32_t>& serials, const std::vector<int>& results) {
    showReport(serials, results, false);
}

void ShowDeviceErrorReportBrief(const std::vector<uint32_t>& serials, const std::vector<int>& results) {
    showReport(serials, results, true);
}
