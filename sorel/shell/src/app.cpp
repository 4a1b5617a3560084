#include "sorel/shell/app.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "blecom/QxVelkBleCom.h"
#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "platform/ui/presence.h"
#include "sorel/core/app_state.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/shell/edition.h"

namespace {

CSorelApp* g_app = nullptr;

std::mutex g_desktopMutex;
DesktopSizeProvider g_desktop;

// Texts of the resource library that name objects shared with other programs.
constexpr int kTextInstanceLock = 1094;
constexpr int kTextCompanyKey = 2618;
constexpr int kTextWindowClass = 2604;

// A second copy hands over to the first one's window. It waits at most this
// long for an answer (the first may still be starting up, or may not answer
// at all: stopped, or hanging), asking in short steps so that a termination
// request ends the wait at once.
constexpr int64_t kFindFirstMs = 5000;
constexpr int kAskFirstMs = 250;
constexpr int kFindFirstStepMs = 100;

}  // namespace

CSorelApp::CSorelApp(TemplateFactory makeTemplate, const QString& resourceLibrary)
    : debug_(HasDebugMarker()), makeTemplate_(std::move(makeTemplate)) {
    // The application user model id has no counterpart here.
    resourcesLoaded_ = resourceLibrary.isEmpty() ? LoadResourceLibraryBesideProgram()
                                                 : LoadResourceLibrary(resourceLibrary);
    g_app = this;
    onCommand(kIdAppAbout, [this] { OnAppAbout(); });
}

CSorelApp::~CSorelApp() {
    template_.reset();
    if (resourcesLoaded_) UnloadResourceLibrary();
    if (g_app == this) g_app = nullptr;
    if (AppBleRegister() == &bleRegister_) SetAppBleRegister(nullptr);
}

bool CSorelApp::HasDebugMarker() { return ::HasDebugMarker(); }

bool CSorelApp::InitInstance() {
    // 1. Nothing works without the resource library; its own texts are not
    // there to say so.
    if (!resourcesLoaded_) {
        qx::ui::MessageBoxRequest box;
        box.text = QLatin1String(kSorelResourceFile) + QString::fromUtf8(sorel::shell::kLibraryMissingSuffix);
        box.caption = QString::fromUtf8(sorel::shell::kApplicationName);
        box.flags = qx::ui::MB_ICONERROR;
        qx::ui::host().messageBox(box);
        return false;
    }
    // 2. The library is the program's source of texts (LoadResourceLibrary made
    // it the window layer's too). 3. The application name.
    const QString appName = QString::fromUtf8(sorel::shell::kApplicationName);
    if (QCoreApplication::instance()) QCoreApplication::setApplicationName(appName);
    qx::ui::setDefaultCaption(appName);

    // 4. One instance only; a second one shows the first and ends.
    if (!TakeInstanceLock()) return false;

    // 5. The Bluetooth library and the store of registered loggers.
    QxVelkBleCom_Initialize();
    bleInitialized_ = true;

    // 7. The profile: the edition's company key and the application name.
    SetProfileKey(LoadResString(kTextCompanyKey), appName);
    // The store's file lives beside this profile, so it opens once the key is set.
    bleRegister_.Open();
    SetAppBleRegister(&bleRegister_);

    // 8. The single-document template.
    template_ = makeTemplate_ ? makeTemplate_() : nullptr;
    if (!template_) return false;
    onCommand(kIdAppExit, [this] { OnAppExit(); });
    onUpdate(kIdAppExit, [this](qx::ui::CommandState& s) { OnUpdateAppExit(s); });

    // 9. The frame and the view. 10. Shown.
    if (!template_->OpenDocumentFile()) return false;
    template_->ShowMainWindow();
    return true;
}

bool CSorelApp::TakeInstanceLock() {
    const std::string name = LoadResString(kTextInstanceLock).toStdString();
    if (name.empty()) return false;
    instanceLock_ = std::make_unique<qx::sync::InstanceLock>(name);
    const QString windowClass = LoadResString(kTextWindowClass);
    // Taking the lock is one atomic step. Whoever finds it taken looks for the
    // holder's window; while the holder is still starting there is none yet, so
    // both are tried again for a while (and the lock is free again should the
    // holder end meanwhile).
    qx::time::Clock& clock = qx::time::clock();
    const int64_t start = clock.steadyMillis();
    for (;;) {
        if (instanceLock_->tryAcquire()) return true;
        if (qx::sync::terminationRequested()) break;
        const int64_t left = kFindFirstMs - (clock.steadyMillis() - start);
        if (left <= 0) {
            const pid_t holder = instanceLock_->holderPid();
            std::fprintf(stderr,
                         "Sorel: another copy%s is running but does not answer; gave up after %lld s. "
                         "End that copy (or wait until it answers) and start Sorel again.\n",
                         holder > 0 ? (" (process " + std::to_string(holder) + ")").c_str() : "",
                         static_cast<long long>(kFindFirstMs / 1000));
            instanceUnresponsive_ = true;
            break;
        }
        // The query and the raise each take up to the time given.
        if (qx::ui::bringToFront(windowClass, int(std::max<int64_t>(1, std::min<int64_t>(kAskFirstMs, left / 2))))) {
            anotherInstance_ = true;
            break;
        }
        qx::sync::pumpingWait(std::min<int64_t>(kFindFirstStepMs, std::max<int64_t>(1, left)));
    }
    instanceLock_.reset();
    return false;
}

int CSorelApp::ExitInstance(int loopResult) {
    if (bleInitialized_) {
        QxVelkBleCom_Finalize();
        bleInitialized_ = false;
    }
    template_.reset();
    instanceLock_.reset();  // releases the lock
    return loopResult;
}

void CSorelApp::OnAppAbout() {
    CAboutDlg dlg;
    qx::ui::host().runModal(dlg);
}

void CSorelApp::OnAppExit() {
    if (template_) template_->CloseMainWindow();
}

void CSorelApp::OnUpdateAppExit(qx::ui::CommandState& state) {
    if (IsDownloadInProgress()) state.enable(false);
}

CSorelApp* GetSorelApp() { return g_app; }


QString GetProgramFolder() { return QString::fromStdString(qx::process::executableDir()); }

void SetDesktopSizeProvider(DesktopSizeProvider provider) {
    std::lock_guard lock(g_desktopMutex);
    g_desktop = std::move(provider);
}

QSize DesktopSize() {
    DesktopSizeProvider p;
    {
        std::lock_guard lock(g_desktopMutex);
        p = g_desktop;
    }
    return p ? p() : QSize(1920, 1080);
}

bool ClampWindowPosToDesktop(int& x, int& y) { return ClampWindowPosToDesktop(x, y, DesktopSize()); }

bool ClampWindowPosToDesktop(int& x, int& y, const QSize& desktop) {
    const bool xOut = x < 0 || x > desktop.width() - 30;
    const bool yOut = y < 0 || y > desktop.height() - 30;
    if (!xOut && !yOut) return true;
    if (xOut) x = 16;
    if (yOut) y = 16;
    return false;
}

void CAboutDlg::onInit(qx::ui::DialogContext& dialog) {
    QFile f(GetProgramFolder() + QStringLiteral("/Version.txt"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    QTextStream in(&f);
    QString line;
    if (!in.readLineInto(&line) || line.isEmpty()) return;
    dialog.setText(kVersionLine, line);
}
