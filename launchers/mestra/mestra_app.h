#pragma once
// Mestra: hands a recorded-data file to a window of the maker's graph program,
// a running one (asking the user which, when several run) or a new instance,
// through the presence layer's copy-data message. When the graph program cannot
// be found or shows no window, the user gets the error dialog with the link to
// its download page. Everything it needs from the desktop and the user goes
// through MestraServices, so tests run it with fakes on the fake clock.
#include "launchers/common/command_line_args.h"
#include "launchers/common/texts.h"

#include "platform/process/process.h"
#include "platform/ui/presence.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

inline constexpr char kGraphDesktopId[] = "CorvaneGraph.desktop";
inline constexpr char kGraphProgramName[] = "CorvaneGraph";
inline constexpr char kGraphWindowClass[] = "Corvane Graph";
// The copy-data message that opens a file in the graph program.
inline constexpr uint64_t GRAPH_COPYDATA_OPEN = 0x8064;
inline constexpr int kGraphWaitMs = 10000;
inline constexpr int kGraphStepMs = 100;
inline constexpr int kCopyDataWaitMs = 5000;

struct MestraServices {
    // The program of the graph program's desktop file; empty when there is none.
    std::function<QString()> desktopProgram;
    // A program name looked up on PATH; empty when not found.
    std::function<QString(const QString& name)> findOnPath;
    std::function<bool(const QString& path)> isExecutable;
    std::function<qx::process::SpawnResult(const std::string& program, const std::vector<std::string>& args)> spawn;
    // The windows of the class, oldest first.
    std::function<std::vector<qx::ui::WindowInfo>(const QString& className)> findWindows;
    std::function<std::optional<int64_t>(const qx::ui::WindowInfo& w, uint64_t data, const QByteArray& bytes,
                                         int timeoutMs)>
        sendCopyData;
    std::function<bool(const qx::ui::WindowInfo& w)> bringToFront;
    // DlgOpenError, modal.
    std::function<void(int language)> showOpenError;
    // DlgSelectGraph, modal: the chosen line, nullopt when cancelled.
    std::function<std::optional<int>(const QStringList& titles, int language)> selectGraph;
};
// The real ones except the two dialogs, which the program's main adds.
MestraServices DefaultMestraServices();

// The copy-data bytes of a path: UTF-16 (little-endian) with its terminating zero.
QByteArray GraphOpenBytes(const QString& path);

class CMestraApp {
public:
    CMestraApp(MestraServices services);
    int InitInstance(const std::vector<std::u16string>& args);

    // The graph program of the desktop file, then on PATH; empty when neither exists.
    QString getInstallPath();
    // 0 with the window; -1 when the graph program did not start or showed no
    // window in time; 1 when the user cancelled the choice.
    int findOrStartGraph(const QString& exe, qx::ui::WindowInfo& window);
    std::optional<qx::ui::WindowInfo> startGraphProcess(const QString& exe);

    int language() const { return language_; }
    bool append() const { return append_; }
    const QString& path() const { return path_; }

private:
    MestraServices s_;
    CommandLineArgs args_;
    int language_ = 2;
    QString path_;
    bool append_ = false;
};
