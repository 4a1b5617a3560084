#pragma once
// How the main program hands work to other programs: report jobs to the report
// launcher Ladro, recorded-data files to the graph chooser Mestra or to the
// program the desktop opens ".hvz" files with. Programs start with an argument
// vector, never through a shell: each "key=value" item the launchers read is
// one argument of its own, so no blank or quote in a path can add or change an
// item. User-interface thread only. A child is started with posix_spawn and
// reaped on a thread of its own; the waits after each start keep the window's
// events flowing (pumped, on the injectable clock of platform/time) and end
// early when the program is asked to end. A start that failed is not waited
// for, so its message shows at once.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"

// One file to show in a graph.
struct GraphFileEntry {
    QString path;           // a recorded-data (".hvz") file
    int32_t dataCount = 0;  // its number of readings, as the caller knows it
};

// Starts Ladro with the startup file; true when the process was started.
bool LaunchLadro(const QString& startupPath);
// Starts Mestra once without a file for an empty list, else once per file,
// asking (text 32801) whether to add to an open graph window; true when the
// last start succeeded.
bool LaunchMestra(const std::vector<GraphFileEntry>& files);
// Shows the files in a graph as the ".hvz" association decides.
void OpenFilesInGraph(const std::vector<GraphFileEntry>& files);

namespace sorel::launch {

// The MIME type of recorded-data files in the desktop's associations.
inline constexpr char kHvzMimeType[] = "application/x-hvz";
// The launchers, in the program folder.
inline constexpr char kLadroName[] = "Ladro";
inline constexpr char kMestraName[] = "Mestra";
// Files with more readings than this are refused by the graph programs of
// kinds 1 and 2.
inline constexpr int32_t kMaxReadingsOfSmallGraph = 8000;

// Where the graph program that opens ".hvz" files comes from.
enum GraphProgramKind {
    kGraphOther = 0,          // any other program: each file opened by the desktop
    kGraphCalder = 1,         // opened by the desktop, at most 8000 readings (text 32803)
    kGraphPendry = 2,         // opened by the desktop, at most 8000 readings (text 32806)
    kGraphCorvane = 3,        // the maker's graph program, or the desktop's chooser: Mestra
    kGraphNoName = 4,         // an association without a program name: Mestra
    kGraphNoAssociation = 5,  // no association: Mestra
};
// The kind of the program the association names (its path, or nullopt when
// there is no association). The file-name part is searched, case-sensitively,
// for "CalderGraph", "Pendry", "CorvaneGraph" and "OpenWith" in this order; the
// first found decides.
GraphProgramKind GraphProgramKindOf(const std::optional<QString>& program);

// The program folder with a trailing "/".
QString ProgramFolder();
// The arguments after the program name.
std::vector<std::string> LadroArguments(const QString& startupPath);
std::vector<std::string> MestraArguments();  // no file
std::vector<std::string> MestraArguments(bool append, const QString& path);

// What the launchers need from the desktop; tests replace it.
struct LaunchServices {
    // Starts a program with its arguments.
    std::function<qx::process::SpawnResult(const std::string& program, const std::vector<std::string>& args)> spawn;
    // A window of the class answers now (the graph program's main window).
    std::function<bool(const QString& className)> windowExists;
    // The program the desktop opens ".hvz" files with: its executable path,
    // an empty text when the association names none, nullopt when there is
    // no association.
    std::function<std::optional<QString>()> hvzProgram;
};
// The real ones: spawn with the child reaped when it ends, windows of the
// per-user window registry, the association from xdg-mime and the desktop file.
LaunchServices DefaultLaunchServices();
const LaunchServices& Services();
// Installs services for its lifetime (unset members keep the real ones).
class ScopedLaunchServices {
public:
    explicit ScopedLaunchServices(LaunchServices services);
    ~ScopedLaunchServices();
    ScopedLaunchServices(const ScopedLaunchServices&) = delete;
    ScopedLaunchServices& operator=(const ScopedLaunchServices&) = delete;

private:
    LaunchServices previous_;
};

// Starts a program and waits for its end on a thread of its own, so no child
// stays behind as a zombie while the main program runs. onExit, when given,
// runs on that thread with the child's exit status (-1: it did not exit
// normally).
qx::process::SpawnResult SpawnReaped(const std::string& program, const std::vector<std::string>& args,
                                     std::function<void(int status)> onExit = {});
// Blocks until the reaper has collected that child; its exit status (-1 when
// it did not exit normally or is not a child started by SpawnReaped).
int WaitReaped(pid_t pid);

// The desktop's opener of files, folders and addresses.
inline constexpr char kDesktopOpener[] = "xdg-open";
// Opens a file, folder or address through the desktop (xdg-open, found in
// PATH), without waiting for it. False when the opener cannot be started;
// when it ends with a failure (nothing could show the target), onFailure runs
// later on the GUI thread. *pid, when given, receives the opener's process id
// (for WaitReaped).
bool OpenOnDesktop(const QString& target, std::function<void()> onFailure = {}, pid_t* pid = nullptr);

// ---- the ".hvz" association on the desktop ----

// The default application of a MIME type ("xdg-mime query default"): its
// desktop file id; nullopt when the query fails or names none.
std::optional<QString> QueryDefaultApplication(const QString& mimeType);
// The folders searched for desktop files: XDG_DATA_HOME, then XDG_DATA_DIRS
// (with their defaults), each with "/applications".
std::vector<QString> ApplicationFolders();
// The desktop file of an id in those folders ("a-b.desktop" is also looked for
// as "a/b.desktop"); empty when none exists.
QString FindDesktopFile(const QString& desktopId, const std::vector<QString>& folders);
// The program of a desktop file's Exec line: the first word after "env" and
// its VAR=value words, with the quoting and escapes of desktop files undone;
// empty when the file has no usable Exec line.
QString DesktopFileProgram(const QString& desktopFilePath);
QString ExecLineProgram(const QString& execLine);
// The whole lookup for ".hvz" files, as DefaultLaunchServices uses it.
std::optional<QString> QueryHvzProgram();

}  // namespace sorel::launch
