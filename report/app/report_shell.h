#pragma once
// QxReport's start-up rules that need no window: its own settings keys, the
// settings-failure texts, the arguments, the browsers' layout, the size store,
// the display wait, whole-file writes, the PDF address and the association.
#include "report/framework/core/app_settings.h"
#include "report/framework/core/exceptions.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QStringList>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>


// The program's settings: the framework's, plus two keys of its own.
class AppSettings : public varnik::cef::AppSettings {
public:
    void LoadExtraSettings(KeyMap& keys) override;
    int32_t loadingWndMinTime = 2000;  // APP_LOAINGWND_MINTIME, milliseconds
    bool debugShowWorkWnd = false;     // DEBUG_SHOW_WORKWND
};

// "Failed to read application settings." and the line of the failure's kind.
QString SettingsFailureText(const varnik::cef::AppSettingsException& e);
// A fault inside the package (a damaged archive, an illegal value).
QString SeriousFailureText(const std::string& file, int line, const std::string& message);

struct ReportCommandLine {
    bool associate = false;
    std::string startupPath;
};
// The arguments after the program name: a single "assocdoc" in any letter case
// registers the association; otherwise the first argument is the startup file.
ReportCommandLine ParseReportArguments(const std::vector<std::string>& args);

struct BrowserRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const BrowserRect&) const = default;
};
struct BrowserLayout {
    BrowserRect main, work;
    bool workVisible = false;
};
// Side by side in halves when the work page is shown, else both over the whole area.
BrowserLayout LayoutBrowsers(int clientWidth, int clientHeight, bool showWork);
// The job's top-level "showWorkWnd" when it is a boolean, else the setting.
bool ShowWorkWindow(const nlohmann::json* job, bool setting);

// Whether a resize is stored: only after the window was shown, never when
// minimised or maximised, and only when it differs from what is stored.
bool ShouldStoreSize(bool windowShown, bool minimized, bool maximized, std::optional<std::pair<int, int>> stored,
                     int cx, int cy);
// The stored size when both are at least 1, else the initial size scaled by dpi/96.
std::pair<int, int> WantedClientSize(std::optional<std::pair<int, int>> stored, int initW, int initH, double dpi);

// Where a report window opens: centred in the available area, moved down and
// right by one step per report window open before it (its place number), so
// reports opened at once do not hide each other. Places that would push the
// window out of the area start again at the centre.
struct WindowPlace {
    int x = 0, y = 0;
    bool operator==(const WindowPlace&) const = default;
};
WindowPlace CascadedWindowPlace(int areaX, int areaY, int areaWidth, int areaHeight, int windowWidth, int windowHeight,
                                int place, int step);
// The step between two places: a title bar's height at the screen's dots per inch.
int CascadeStep(double dpi);

// What is left of the minimum display time; a negative setting counts as 0.
int DisplayWaitMs(int minTime, int64_t elapsedMs);

// Writes the bytes whole: a temporary file in the same folder, flushed to
// disk, then renamed over the path. On failure nothing is left behind and
// the old file (if any) is unchanged.
bool WriteFileWhole(const QString& path, const QByteArray& bytes);

// The address the PDF is shown at: "varnikpdf://pdf/" and the escaped name.
inline constexpr char kPdfScheme[] = "varnikpdf";
QString PdfUrl(const QString& fileName);

// The association of startup files with this program, through xdg-utils.
inline constexpr char kStartupMimeType[] = "application/x-qxreport-startup";
struct AssociationTools {
    // Runs a program with arguments; its exit code (non-zero, or -1 when it
    // cannot start, is a failure).
    std::function<int(const QString& program, const QStringList& args)> run;
    QString dataHome;  // XDG_DATA_HOME (or ~/.local/share)
    QString tempFolder;
};
AssociationTools DefaultAssociationTools();
// The mime package, "QxReport.desktop" with Exec the quoted program and %f,
// and the default application: the first failing step returns its code.
int RegisterFileAssociation(const QString& programFolder, const QString& iconPath, const AssociationTools& tools);
QString DesktopFileText(const QString& programFolder, const QString& iconPath);
QString MimePackageText();
