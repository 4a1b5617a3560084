#include "sorel/shell/ui/run.h"

#include <QApplication>
#include <QFile>
#include <QUrl>

#include <cstdio>
#include <cstring>

#include "platform/sync/sync.h"
#include "platform/ui/host.h"
#include "platform/ui/pump.h"
#include "platform/ui/qt_host.h"
#include "platform/ui/translations.h"
#include "sorel/core/launch/launch.h"
#include "sorel/core/utility.h"
#include "sorel/shell/app.h"
#include "sorel/shell/edition.h"
#include "sorel/shell/ui/doc_template.h"
#include "sorel/recording/graph_err_msg.h"
#include "sorel/shell/ui/termination.h"

namespace sorel::shell {

namespace {

// How long a shutdown waits for the operations it cancelled; the whole
// shutdown stays well inside two seconds.
constexpr int kOperationsEndMs = 1200;

constexpr int kTextHelpCannotStart = 2270;

QString faultText(const qx::process::RuntimeDirAttempt& a) {
    using F = qx::process::RuntimeDirFault;
    switch (a.fault) {
    case F::Missing: return QStringLiteral("フォルダがありません。");
    case F::NotDirectory: return QStringLiteral("フォルダではありません（ファイルまたはリンクです）。");
    case F::NotOwner: return QStringLiteral("ほかのユーザーのフォルダです。");
    case F::NotPrivate: return QStringLiteral("ほかのユーザーも使えるフォルダです（アクセス権が 0700 ではありません）。");
    case F::NotWritable: return QStringLiteral("書き込めません。");
    case F::CannotCreate: return QStringLiteral("作成できません（%1）。").arg(QString::fromLocal8Bit(std::strerror(a.error)));
    case F::Unreadable: return QStringLiteral("調べられません（%1）。").arg(QString::fromLocal8Bit(std::strerror(a.error)));
    }
    return QString();
}

// Help pages and documents go to the desktop's opener; a help page that
// nothing could show is reported as the help file's failure.
bool openThroughDesktop(const QUrl& url) {
    const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString();
    const bool help = url.isLocalFile() && target.startsWith(GetHelpFolder() + QLatin1Char('/'));
    std::function<void()> onFailure;
    if (help) onFailure = [] { qx::ui::messageBoxText(kTextHelpCannotStart, qx::ui::MB_OK); };
    return sorel::launch::OpenOnDesktop(target, std::move(onFailure));
}

}  // namespace

QString RuntimeFolderMessage(const std::vector<qx::process::RuntimeDirAttempt>& attempts) {
    QString text = QStringLiteral("作業用フォルダ（実行時フォルダ）を用意できないため、起動できません。");
    for (const auto& a : attempts)
        text += QStringLiteral("\n\n%1\n%2").arg(QString::fromLocal8Bit(a.path.c_str()), faultText(a));
    return text;
}

int RunSorel(int argc, char** argv, const RunHooks& hooks) {
    // Before Qt or any library can reach for a session bus, and before any
    // thread exists to inherit another signal disposition.
    qx::process::preventSessionBusAutolaunch();
    InstallTerminationSignals();

    QApplication qapp(argc, argv);
    // The interface is Japanese; so are Qt's own buttons and dialogs.
    qx::ui::installQtTranslations(QStringLiteral("ja"));
    qx::ui::QtHost host(openThroughDesktop);
    qx::ui::ScopedHost scopedHost(host);
    qx::ui::installGuiPumpHook();
    InstallScreenDesktopSize();
    WatchTerminationRequests(&qapp);
    if (hooks.onStart) hooks.onStart();
    const QString appName = QString::fromUtf8(kApplicationName);

    // Sockets, locks and named events live in the runtime folder: without a
    // private one the program cannot run, and says why.
    try {
        qx::process::runtimeDir();
    } catch (const qx::process::RuntimeDirError& e) {
        std::fprintf(stderr, "Sorel: %s\n", e.what());
        qx::ui::MessageBoxRequest box;
        box.text = RuntimeFolderMessage(e.attempts());
        box.caption = appName;
        box.flags = qx::ui::MB_ICONERROR;
        qx::ui::host().messageBox(box);
        return 1;
    }

    CSorelApp* self = nullptr;
    CSorelApp app([&self] { return std::make_unique<CSorelDocTemplate>(self); });
    self = &app;
    SetGraphStartErrorDialog(RunGraphStartErrorDialog);
    auto frameOf = [&app]() -> CMainFrame* {
        auto* t = static_cast<CSorelDocTemplate*>(app.DocTemplate());
        return t ? t->frame() : nullptr;
    };

    bool started = false;
    try {
        started = app.InitInstance();
    } catch (const std::system_error& e) {
        // A runtime object that cannot be made after all: said, never an abort.
        std::fprintf(stderr, "Sorel: %s\n", e.what());
    }
    int result = 0;
    if (!started) {
        // A copy that handed over to the first ends normally; one that gave up
        // on an unresponsive first copy, or was stopped while it waited, does not.
        result = app.AnotherInstanceRuns() && !qx::sync::terminationRequested() ? 0 : 1;
    } else {
        if (hooks.afterShow && frameOf() && !qx::sync::terminationRequested()) hooks.afterShow(app, *frameOf());
        if (!qx::sync::terminationRequested()) result = QApplication::exec();
    }

    if (qx::sync::terminationRequested()) {
        // Asked to end: the running operations were told to stop; wait for
        // them (their threads still use the libraries), then keep what the
        // user would have kept by closing the window.
        qx::sync::cancelActiveOperations();
        qx::sync::waitForActiveOperations(kOperationsEndMs);
        if (CMainFrame* frame = frameOf(); frame && frame->isVisible()) frame->SaveWindowState();
        result = 0;
        if (!started) result = 1;
    }
    SetGraphStartErrorDialog({});
    return app.ExitInstance(result);
}

}  // namespace sorel::shell
