#pragma once
// Ladro: started by the main program with a report job, it finds the report
// program QxReport, starts it with the startup file, waits up to 10 s for its
// first window, and ends. Everything it needs from the desktop goes through
// LadroServices, so tests run it on the fake clock with fake programs.
#include "launchers/common/command_line_args.h"
#include "launchers/common/texts.h"

#include "platform/process/process.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The MIME type of report startup files, whose default application is QxReport.
inline constexpr char kReportStartupMimeType[] = "application/x-qxreport-startup";
// The window class of QxReport's presence.
inline constexpr char kReportWindowClass[] = "QxReport_Module";
inline constexpr int kLadroWaitMs = 10000;
inline constexpr int kLadroStepMs = 100;

struct LadroServices {
    // The program that opens files of a MIME type; "" when the association
    // names none, nullopt when there is no association.
    std::function<std::optional<QString>(const QString& mimeType)> associationProgram;
    std::function<QString()> programFolder;  // Ladro's own folder
    std::function<QString()> programName;    // the last component of Ladro's path
    std::function<QString()> currentDir;
    std::function<bool(const QString& path)> isExecutable;
    std::function<qx::process::SpawnResult(const std::string& program, const std::vector<std::string>& args)> spawn;
    // A window of the class belonging to that process answers now.
    std::function<bool(const QString& className, int64_t pid)> windowOfProcess;
    std::function<void(const QString& text, unsigned flags)> messageBox;
};
// The real ones: xdg-mime and desktop files, the presence layer, the window
// layer's host for the message box.
LadroServices DefaultLadroServices();

class CLadroApp {
public:
    CLadroApp(LadroServices services, LauncherTexts texts);
    // The whole run; the arguments after the program name. Returns the exit code (0).
    int InitInstance(const std::vector<std::u16string>& args);

    bool parseCommandLine(const std::vector<std::u16string>& args, QString& startup);
    // QxReport through the association of the startup files; empty when none
    // names an existing program.
    QString getInstallPath();
    // QxReport in Ladro's own folder; empty when it is not there.
    QString getInstallPathFromProgramFolder();
    // Starts QxReport; true when its window appeared within the wait.
    bool launchReportProgram(const QString& exe, const QString& startup);

    int language() const { return language_; }

private:
    LadroServices s_;
    LauncherTexts texts_;
    CommandLineArgs args_;
    int language_ = 2;
};
