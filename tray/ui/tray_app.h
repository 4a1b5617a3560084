#pragma once
// The program SorelTsr around the monitor: the hidden window's presence, the
// tick, the hot-plug watcher, and the tray icon with menu 129 where the
// desktop has a tray.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QEvent;
class QKeyEvent;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace qx::ui {
class WindowPresence;
}

namespace tsr {

class HotplugWatcher;
class Monitor;

// Tray menu 129: each item runs its command through the handler.
QMenu* BuildTrayMenu(const std::function<void(int command)>& handler);

// Accelerators 109 of the hidden window: Alt+/ gives the settings command
// (32772), Alt+? the about command (104). The command of a key press, 0 for
// any other key.
int AcceleratorCommand(const QKeyEvent& key);

// Installed on the application, it runs the commands of accelerators 109 for
// the keys the program's own loop sees: none while a modal dialog or a menu
// runs its own (as the window's message loop translates them only).
class AcceleratorFilter : public QObject {
public:
    explicit AcceleratorFilter(std::function<void(int command)> handler) : handler_(std::move(handler)) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(int)> handler_;
};

int RunSorelTsr(int argc, char** argv);

}  // namespace tsr
