#pragma once
// The program SorelTsr around the monitor: the hidden window's presence, the
// tick, the hot-plug watcher, and the tray icon with menu 129 where the
// desktop has a tray.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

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

int RunSorelTsr(int argc, char** argv);

}  // namespace tsr
