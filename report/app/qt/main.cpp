// QxReport: reads the package and the job, prints the report to PDF, writes
// it whole, tells the user and shows it; "assocdoc" registers the association.
#include "report/app/qt/qxreport.h"

#include "blecom/common/serious_error.h"
#include "platform/browser/engine_env.h"
#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "platform/ui/host.h"
#include "platform/ui/presence.h"
#include "platform/ui/qt_host.h"
#include "platform/ui/translations.h"
#include "report/app/stuff.h"
#include "report/framework/core/text_util.h"
#include "report/framework/qt/qt_engine.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Carries a signal from the handler, which writes to [1], into the Qt event loop, which watches
// [0]. Both stay -1 when there is no pipe: the handler's write then simply fails and no notifier
// is made.
int g_pipe[2] = {-1, -1};

// Runs between any two instructions of the program, so it does no Qt work. The request is recorded
// before the byte is sent, so whoever the byte wakes finds it set. errno is restored because the
// interrupted code may be about to read it.
extern "C" void onTerminationSignal(int sig) {
    const int saved = errno;
    qx::sync::requestTermination();
    const char c = char(sig);
    // A full pipe refuses the byte, which loses nothing: the bytes already in it wake the loop
    // just as well.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
    errno = saved;
}

void installTerminationSignals() {
    // Non-blocking at both ends: the handler must never wait on a full pipe, and the draining loop
    // in watchTermination ends when the pipe is empty. Close-on-exec keeps the pipe out of started
    // programs.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction sa = {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    // Interrupted calls such as read resume instead of failing with EINTR, so it is the pipe that
    // wakes the program.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

// Ends every loop (boxes, menus, the main one) until the program unwinds.
void endLoops() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w)) d->done(QDialog::Rejected);
    // Reaches only loops that are running now. A box or loop started afterwards needs another
    // call, which is why watchTermination repeats this on a timer.
    QCoreApplication::exit(0);
}

// The timer and the notifier belong to the owner and go with it. Once started, the timer calls
// endLoops every 20 ms and is not stopped, so loops entered while the program unwinds end too.
void watchTermination(QObject* owner) {
    auto* repeat = new QTimer(owner);
    repeat->setInterval(20);
    QObject::connect(repeat, &QTimer::timeout, owner, endLoops);
    if (g_pipe[0] >= 0) {
        auto* n = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, owner);
        QObject::connect(n, &QSocketNotifier::activated, owner, [repeat] {
            char buf[16];
            // Empties the pipe; with a byte left in it the notifier would fire again and again.
            // Several signals thus count as one.
            while (::read(g_pipe[0], buf, sizeof buf) > 0) {
            }
            qx::sync::cancelActiveOperations();
            endLoops();
            repeat->start();
        });
    }
    // The handlers are installed long before this point, so a signal may already have come. The
    // zero timer waits for the first loop to run, as there is none yet to end.
    if (qx::sync::terminationRequested()) QTimer::singleShot(0, owner, [repeat] {
        endLoops();
        repeat->start();
    });
}

}  // namespace

// Returns 2 when the engine does not initialize, 1 for unusable settings or a refused startup
// file, and otherwise 0 or the result of the event loop.
int main(int argc, char** argv) {
    // Before the engine and the application object: with no session bus, the
    // accessibility bridge of the X display asks for one at the first box or
    // window, which starts dbus-launch and a bus daemon that outlive the
    // program and, without a writable home, costs seconds.
    qx::process::preventSessionBusAutolaunch();
    // From here on a signal during the loading below is remembered and handled once the
    // application object exists, instead of killing the program.
    installTerminationSignals();
    CefManager& m = GetCefManager();
    varnik::cef::SetManager(&m);
    const QString folder = QString::fromStdU16String(varnik::GetModuleFolder());
    LoadResourceLibrary(folder);

    // The package before anything else; a failure is told once a window can be shown.
    QString settingsFailure;
    // A folder is read directly, a path that does not exist is refused, and anything else is
    // opened as a package. A failure leaves its text in settingsFailure, and an empty text means
    // success for the rest of main.
    try {
        const std::u16string path = m.settings.GetPackagePath();
        if (varnik::cef::AppSettings::IsDirectoryPath(path)) m.settings.LoadFromFolder(path);
        else if (!QFileInfo::exists(QString::fromStdU16String(path))) throw varnik::cef::AppSettingsException(4, 1);
        else m.settings.LoadFromPackage(path);
        m.settings.startUrl = m.settings.GetStartUrl();
    } catch (const varnik::cef::AppSettingsException& e) {
        settingsFailure = SettingsFailureText(e);
        m.settings.startUrl.clear();
    } catch (const corvane::detail::SeriousError& e) {
        settingsFailure = SeriousFailureText(e.file, e.line, e.message);
        m.settings.startUrl.clear();
    }
    if (settingsFailure.isEmpty()) {
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        m.dataFolder = docs + QLatin1Char('/') + QString::fromStdU16String(m.settings.appFolder);
    }

    auto* engine = new varnik::cef::QtEngine;
    if (settingsFailure.isEmpty() && !m.Initialize(*engine)) return 2;
    std::vector<std::string> qtArgs = qx::browser::applicationArguments(argv[0]);
    int qargc = 1;
    // QApplication keeps references to the count and the array, so both, and the string they point
    // to, live outside its block. Qt sees only the program name; the real arguments are parsed
    // further down.
    char* qargv[] = {qtArgs[0].data(), nullptr};
    int rc = 0;
    {
        QApplication app(qargc, qargv);
        app.setQuitOnLastWindowClosed(true);
        // The interface is Japanese; so are Qt's own buttons and menus.
        qx::ui::installQtTranslations(QStringLiteral("ja"));
        qx::ui::QtHost host;
        // The host is a local object, so each way out of this block first sets the pointer back to
        // null.
        qx::ui::setHost(&host);
        watchTermination(&app);
        if (!settingsFailure.isEmpty()) {
            ShowSettingsFailure(settingsFailure);
            qx::ui::setHost(nullptr);
            return 1;
        }
        const QString name = QString::fromStdU16String(m.settings.appName);
        qx::ui::setDefaultCaption(name);
        app.setApplicationName(name);
        // A library beside the program that does not load: the program's own resources serve.
        if (ResourceLibraryFailed()) qx::ui::messageBox(QStringLiteral("error"), qx::ui::MB_OK | qx::ui::MB_ICONWARNING);
        std::setlocale(LC_ALL, "");

        // One window unless the package allows several.
        std::unique_ptr<qx::sync::InstanceLock> lock;
        if (!m.settings.multipleStarts) {
            lock = std::make_unique<qx::sync::InstanceLock>(name.toStdString());
            // The lock is held until the block ends. When another program has it but shows no
            // window titled with this name, the start goes on as usual.
            if (!lock->tryAcquire()) {
                std::optional<qx::ui::WindowInfo> last;
                for (const auto& w : qx::ui::findWindows(GetResString(501)))
                    if (w.title.startsWith(name)) last = w;
                // The command line has not been read yet, so a start that hands over to the open
                // window does nothing with its startup file.
                if (last) {
                    qx::ui::bringToFront(*last);
                    qx::ui::setHost(nullptr);
                    return 0;
                }
            }
        }

        std::vector<std::string> args(argv + 1, argv + argc);
        const ReportCommandLine cmd = ParseReportArguments(args);
        if (cmd.associate) {
            RegisterFileAssociation(folder, folder + QStringLiteral("/QxReport.png"), DefaultAssociationTools());
            qx::ui::setHost(nullptr);
            return 0;
        }
        if (!cmd.startupPath.empty()) {
            // Filled in by CreateStartupPrms, also when that then throws. If it fails before
            // setting the flag, the file stays on disk.
            bool autoDelete = false;
            bool ok = true;
            try {
                m.startupPrms = CreateStartupPrms(cmd.startupPath, autoDelete,
                                                  ReportAppInfo{varnik::ToUtf8(m.settings.appName), varnik::ToUtf8(m.settings.appVersion)});
            } catch (const ReportException& e) {
                ok = false;
                // Removed before the box is shown, since the box waits for the user.
                if (autoDelete) ::unlink(cmd.startupPath.c_str());
                qx::ui::messageBox(QString::fromStdU16String(e.message()), qx::ui::MB_OK);
            } catch (...) {
                ok = false;
                if (autoDelete) ::unlink(cmd.startupPath.c_str());
                qx::ui::messageBox(QStringLiteral("failed to parse command line parameters."), qx::ui::MB_OK | qx::ui::MB_ICONWARNING);
            }
            if (ok && autoDelete) ::unlink(cmd.startupPath.c_str());
            if (!ok) {
                qx::ui::setHost(nullptr);
                return 1;
            }
        }
        QDir().mkpath(m.dataFolder);
        {
            auto* frame = new AppFrame;
            frame->View()->OnInitialUpdate();
            frame->ShowMainWindow();
            g_windowShown = true;
            rc = app.exec();
            // Comes after the loop has ended but while the view still exists; the frame is deleted
            // right after it.
            frame->View()->FinishPrinting(kPrintEndWaitMs);
            delete frame;
        }
        // The main loop is over and no longer carries out deleteLater requests, so they are run
        // here, before the engine shuts down.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine->Shutdown();
        QCoreApplication::processEvents();
        qx::ui::setHost(nullptr);
    }
    return rc;
}
