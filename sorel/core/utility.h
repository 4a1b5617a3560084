#pragma once
// Shared services of the main program's windows: folders, the help file, the
// pumped wait, the device-poll switch and the standard messages about
// communication failures. User-interface thread only, unless said otherwise.
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QObject;

// Opens the help file (text 2607) at a context number; message 2270 when it
// cannot be shown. The help lives in the "help" folder beside the program
// (help/Sorel.chm names the pages help/Sorel/<map number>.html and
// help/Sorel/index.html), where no program file can stand in its way.
void ShowHelp(int topic);
// The folder of the help pages' files (the program folder's "help").
QString GetHelpFolder();

// The program's folder, without a trailing separator.
QString GetExeFolder();

// A path split into drive (always empty here), folder (with its trailing
// separator), name and extension (with its dot).
struct SplitPathParts {
    QString drive, folder, name, extension;
};
SplitPathParts SplitPath(const QString& path);

// The documents folder, then text 2643, then text 2644, each level created when
// missing; the program's folder when there is no documents folder.
QString GetDefaultSaveFolder();
// True when the path names an existing folder, else whether creating it worked.
bool EnsureFolder(const QString& path);
// The folder dialog opening at startFolder; on OK the choice (at most 259
// characters) goes to `folder`.
bool BrowseForFolder(QString& folder, QObject* owner, const QString& startFolder);

// Keeps dispatching the thread's events (the pump hook) in 1 ms sleeps on the
// injectable clock until `ms` have passed; always dispatches at least once. Any
// thread may call it; only a thread with a pump hook dispatches anything.
void WaitPumpingMessages(unsigned ms);

// The main view's poll of the USB loggers runs only while this is enabled.
void SuspendDevicePolling();
void ResumeDevicePolling();
bool IsDevicePollingEnabled();

// Message boxes (OK button; the second with the information icon).
void MessageBoxText(const QString& text);
void MessageBoxInfo(const QString& text);
// Text 2066: another operation is communicating. Returns 0.
int ShowCommBusyMessage();
// Texts 2070 and 2072: the logger is busy with its network.
void ShowLanBusyMessage();
// Suspends the device poll while the "graph program could not start" dialog
// runs. The recording pages install the dialog; until then nothing is shown.
void ShowGraphStartError();
void SetGraphStartErrorDialog(std::function<void()> runDialog);

// The report after an operation on several loggers: one line per logger
// (text 2271) with its device name from g_deviceList, its serial and result.
// When every failure was -10 (recording) or every failure -17 (busy) and the
// last logger failed so, only the short message (text 2500 or 2072) is shown.
void ShowDeviceErrorReport(const std::vector<uint32_t>& serials, const std::vector<int>& results);
void ShowDeviceErrorReportBrief(const std::vector<uint32_t>& serials, const std::vector<int>& results);
