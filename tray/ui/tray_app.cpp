/*
 * Builds the process around a Monitor and runs the Qt event loop until a quit or termination
 * request. Timer ticks and hot-plug events lead to Monitor::Tick, while menu items and Alt keys
 * lead to Monitor::OnCommand. The order of RunSorelTsr matters: the monitor starts before the
 * presence window, watcher and tray exist, and after the loop it finishes last. The callbacks hold
 * references to locals of that function, so they are valid only while it runs.
 */
#include "tray/ui/tray_app.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "platform/ui/host.h"
#include "platform/ui/presence.h"
#include "platform/ui/pump.h"
#include "platform/ui/qt_host.h"
#include "platform/ui/translations.h"
#include "sorel/shell/ui/termination.h"
#include "tray/hotplug.h"
#include "tray/tsr.h"

namespace tsr {

namespace {

constexpr int kTipLimit = 127;

// Keeps the low 16 bits, the width of a USB id: 0x12345 becomes 0x2345.
uint16_t buildId(unsigned long v) { return uint16_t(v & 0xFFFF); }

}  // namespace

// The menu has no parent, so the caller owns it. Each action keeps its own copy of the handler,
// which may therefore go out of scope after this call. Object names carry the ids, such as
// "menu129" and "c32771", so items can be found without their translated text.
QMenu* BuildTrayMenu(const std::function<void(int)>& handler) {
    const Texts& t = texts();
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("menu%1").arg(kTrayMenuId));
    auto add = [&](int id, const QString& text) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QStringLiteral("c%1").arg(id));
        QObject::connect(a, &QAction::triggered, menu, [handler, id] { handler(id); });
    };
    add(kIdLaunch, t.menuLaunch);
    add(kIdSettings, t.menuSettings);
    menu->addSeparator();
    add(kIdAbout, t.menuAbout);
    menu->addSeparator();
    add(kIdExit, t.menuExit);
    return menu;
}

int AcceleratorCommand(const QKeyEvent& key) {
    const Qt::KeyboardModifiers m = key.modifiers();
    if (!(m & Qt::AltModifier) || (m & (Qt::ControlModifier | Qt::MetaModifier))) return 0;
    switch (key.key()) {
    // Where "?" is typed as Shift and "/", Qt may still report the slash key; with Shift held it
    // is not taken for the settings command.
    case Qt::Key_Slash: return (m & Qt::ShiftModifier) ? 0 : kIdSettings;
    case Qt::Key_Question: return kIdAbout;
    default: return 0;
    }
}

bool AcceleratorFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && !QApplication::activeModalWidget() &&
        !QApplication::activePopupWidget()) {
        if (const int id = AcceleratorCommand(*static_cast<QKeyEvent*>(event))) {
            // Returning true afterwards consumes the key, so the focused widget does not also
            // receive it.
            handler_(id);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

int RunSorelTsr(int argc, char** argv) {
    // Runs before QApplication is built, because Qt's platform plugins may open the session bus
    // during its construction.
    qx::process::preventSessionBusAutolaunch();
    sorel::shell::InstallTerminationSignals();
    QApplication qapp(argc, argv);
    // No window is ever shown; dialogs closing must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // The interface is Japanese; so are Qt's own buttons and edit menus.
    qx::ui::installQtTranslations(QStringLiteral("ja"));
    qx::ui::QtHost host;
    qx::ui::ScopedHost scopedHost(host);
    qx::ui::setDefaultCaption(QString());
    qx::ui::installGuiPumpHook();
    sorel::shell::WatchTerminationRequests(&qapp);

    try {
        // Called for its exception alone: an unusable runtime folder ends the program here with
        // code 1, before the monitor is made.
        qx::process::runtimeDir();
    } catch (const qx::process::RuntimeDirError& e) {
        std::fprintf(stderr, "SorelTsr: %s\n", e.what());
        return 1;
    }

    QStringList arguments = QApplication::arguments();
    // Drops the program name, so that a start with the single argument 1 leaves exactly the list
    // that IsLaunchOnConnectEnabled looks for.
    arguments.removeFirst();

    QTimer timer;
    timer.setInterval(kTickMs);
    Services services = DefaultServices();
    services.startTimer = [&timer] { timer.start(); };
    services.stopTimer = [&timer] { timer.stop(); };
    services.quit = [] { QCoreApplication::exit(0); };
    Monitor monitor(std::move(services));
    bool started = false;
    try {
        started = monitor.Start(arguments);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "SorelTsr: %s\n", e.what());
    }
    if (!started) return 0;
    QObject::connect(&timer, &QTimer::timeout, &qapp, [&monitor] { monitor.Tick(); });

    // The hidden window, found by its class; it is never shown.
    qx::ui::WindowPresence presence(QString::fromLatin1(kWindowClass), QString());
    if (!presence.start()) {
        monitor.Finish();
        return 0;
    }

    AcceleratorFilter accelerators([&monitor](int id) { monitor.OnCommand(id); });
    qapp.installEventFilter(&accelerators);

    // A logger coming or going is looked at at once, after the current event.
    HotplugWatcher watcher(buildId(QX_USB_VID), buildId(QX_USB_PID),
                           [&monitor] { QTimer::singleShot(0, [&monitor] { monitor.Tick(); }); });

    std::unique_ptr<QSystemTrayIcon> tray;
    std::unique_ptr<QMenu> menu;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        menu.reset(BuildTrayMenu([&monitor](int id) { monitor.OnCommand(id); }));
        tray = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/icons/%1.png").arg(kSmallIconId)));
        tray->setToolTip(texts().productLine.left(kTipLimit));
        // The icon does not take ownership of its context menu, so the unique_ptr has to keep the
        // menu alive.
        tray->setContextMenu(menu.get());
        QObject::connect(tray.get(), &QSystemTrayIcon::activated, menu.get(),
                         [m = menu.get()](QSystemTrayIcon::ActivationReason r) {
                             if (r == QSystemTrayIcon::Trigger) m->popup(QCursor::pos() + QPoint(1, 1));
                         });
        tray->show();
    }

    int result = 0;
    // An exit request made before exec() has no effect in Qt, so a termination signal that came
    // during start-up is checked here instead of entering the loop.
    if (!qx::sync::terminationRequested()) result = QApplication::exec();
    if (tray) tray->hide();
    presence.stop();
    monitor.Finish();
    return qx::sync::terminationRequested() ? 0 : result;
}

}  // namespace tsr
