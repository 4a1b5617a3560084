#pragma once
// The report program QxReport: its manager, the frame with the two report
// browsers, printing the work page to PDF, writing it whole, telling the user
// and showing it in the main page.
#include "report/app/js_notify.h"
#include "report/app/report_shell.h"
#include "report/app/startup_prms.h"
#include "report/framework/qt/varnik_frame.h"
#include "report/framework/qt/vncef_wnd.h"
#include "platform/ui/dialog.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>

class QWebEngineDownloadRequest;

namespace qx::ui {
class WindowPresence;
}
namespace qx::sync {
class InstanceLock;
}

class LauncherTexts;

// The program's resources: its own (strings, dialog 100, its icon, under
// ":/qxreport"), or all of them from a "QxReport.rcc" beside the program, which
// then serves every string, dialog and menu (under ":/qxreport-library"). A
// library that is there but cannot be loaded leaves the program's own and is
// told once a box can be shown (ResourceLibraryFailed). Callable again.
QString GetResString(int id);
void LoadResourceLibrary(const QString& programFolder);
bool ResourceLibraryFailed();
// The box of a package that could not be read ("Failed to read application
// settings." and its line), with the program's name as its caption.
void ShowSettingsFailure(const QString& text);

// The about box (dialog 100): its caption the application's name, control 1000
// the name, " Ver." and the version, from the package's settings.
class AboutDlg : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 100;
    static constexpr int kNameLine = 1000;
    AboutDlg() : DialogProcedure(kDialogId) {}
    void onInit(qx::ui::DialogContext& dialog) override;
};

// The latest PDF, served under the PDF scheme (every name gives the same bytes).
class PdfFileProvider {
public:
    void SetBytes(QByteArray bytes);
    QByteArray Bytes() const;

private:
    mutable std::mutex m_;
    QByteArray bytes_;
};
PdfFileProvider& GetPdfProvider();

class CefManagerAppHandler : public varnik::cef::AppHandler {
public:
    void OnBeforeCommandLineProcessing(std::vector<std::string>& switches) override;
    void OnRegisterCustomSchemes(varnik::cef::SchemeRegistrar& registrar) override;
};

class CefManager : public varnik::cef::Manager {
public:
    std::shared_ptr<varnik::cef::AppHandler> CreateAppHandler() override;
    void RegisterJsFunctions(varnik::cef::JsManager& js) override;
    void OnBeforeInitialize(varnik::cef::EngineSettings& settings) override;
    std::u16string GetResourceBaseUrl() override;

    AppSettings settings;
    std::shared_ptr<const StartupPrms> startupPrms;
    Omvik::ReportWindows* windows = nullptr;
    QString dataFolder;
};
CefManager& GetCefManager();

class MainWnd : public varnik::cef::VncefWnd {
    Q_OBJECT
public:
    using VncefWnd::VncefWnd;
    bool CreateBrowser(QWidget* parent, const std::u16string& url) override;
};

class WorkWnd : public varnik::cef::VncefWnd {
    Q_OBJECT
public:
    using VncefWnd::VncefWnd;
    bool CreateBrowser(QWidget* parent, const std::u16string& url) override;
    std::function<void()> onPrintKey;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};

// How long the end of the program waits for a print in flight: the ten times
// 100 ms it gives its browsers to close.
inline constexpr int kPrintEndWaitMs = 1000;

class AppView : public QWidget {
    Q_OBJECT
public:
    explicit AppView(QWidget* parent = nullptr);
    ~AppView() override;
    // Creates both browsers when there is a job.
    void OnInitialUpdate();
    void LayoutBrowsers();
    // A print of the work page; nothing without a work browser.
    void OnPrintToPDF();
    void OnPageError(const std::string& json);
    bool Active() const { return !closed_; }
    // Before the browsers go: waits, events flowing, for a print the engine is
    // still making (at most boundMs). The engine does not survive losing a page
    // in mid-print, and the finished PDF is still written as the job asks;
    // nothing more is shown.
    void FinishPrinting(int boundMs);

    MainWnd* Main() const { return main_; }
    WorkWnd* Work() const { return work_; }
    // What the PDF's bytes go through before they are used (tests inject failures).
    static void SetPrintFilter(std::function<QByteArray(const QByteArray&)> f);
    int Retries() const { return retries_; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;

private:
    void OnPrinted(const QByteArray& bytes);
    void OnShowPdf();
    void CloseView();
    // The box of a print that failed, then the view and its frame close.
    void FailAndClose(const QString& text);
    void OnDownload(QWebEngineDownloadRequest* download);

    QPointer<MainWnd> main_;
    QPointer<WorkWnd> work_;
    QElapsedTimer created_;
    int retries_ = 2;
    bool closed_ = false;
    bool ending_ = false;
    bool printing_ = false;
    int pendingPrints_ = 0;
};

class AppFrame : public varnik::VarnikFrame, public Omvik::ReportWindows {
    Q_OBJECT
public:
    AppFrame();
    ~AppFrame() override;
    AppView* View() const { return view_; }
    void ShowMainWindow();
    // The frame menu (Alt+Space): the about box and the licence text.
    void ShowFrameMenu();
    void OnSysCommand(int id);

    // ReportWindows
    bool RequestPrint() override;
    bool ShowPageError(const std::string& json) override;
    void Sleep(int ms) override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::optional<std::pair<int, int>> StoredSize() const;
    // The first place no other open report window holds (held until this
    // window goes, also when its process dies); 0 when none can be held.
    int TakePlace();
    AppView* view_;
    qx::ui::WindowPresence* presence_ = nullptr;
    std::unique_ptr<qx::sync::InstanceLock> place_;
    int placeNumber_ = 0;
};

// Set once the main window was shown; the frame stores its size only then.
extern bool g_windowShown;
// The profile section the window size is stored under: the job's report type.
QString ProfileSection();

// The whole program after the engine was started; returns the exit code.
int RunQxReport(int argc, char** argv);
