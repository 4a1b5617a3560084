#pragma once
// Support of the tests of the Bluetooth dialogs' Qt faces: a host that runs
// dialogs as real windows but answers message boxes from a script, a search
// that reports scripted advertisements, and a way to act inside a modal loop.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/qt_host.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/ble/device_manager.h"
#include "sorel/core/ble/testing/scripted_search.h"

namespace sorel::testing {

class WindowsHost : public qx::ui::Host {
public:
    int messageBox(const qx::ui::MessageBoxRequest& r) override { return script.messageBox(r); }
    std::optional<QString> fileDialog(const qx::ui::FileDialogRequest& r) override { return script.fileDialog(r); }
    std::optional<QString> browseForFolder(const QString& t, const QString& s) override {
        return script.browseForFolder(t, s);
    }
    int runModal(qx::ui::DialogProcedure& p) override {
        ++modalRuns;
        return qt.runModal(p);
    }
    bool openUrl(const QString& u) override { return script.openUrl(u); }
    bool openFolder(const QString& f) override { return script.openFolder(f); }
    bool showHelp(const QString& f, uint32_t n) override { return script.showHelp(f, n); }

    qx::ui::ScriptedHost script;
    qx::ui::QtHost qt;
    int modalRuns = 0;
};

// Processes events until the condition holds; false after 20 s of real time.
template <class F>
bool pumpUntil(F&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs f once a modal dialog is up (f gets it); with a child name, once the
// modal dialog has a child of that name.
inline void whenModal(std::function<void(QWidget*)> f, const QString& child = {}) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, f, child] {
        QWidget* w = QApplication::activeModalWidget();
        if (w && (child.isEmpty() || w->findChild<QWidget*>(child))) {
            timer->stop();
            timer->deleteLater();
            // Once the window is active its first focus has landed (a filter
            // edit taking the focus deselects its list).
            pumpUntil([w] { return w->isActiveWindow() && QApplication::focusWidget(); });
            QApplication::processEvents();
            f(w);
        }
    });
    timer->start();
}

}  // namespace sorel::testing
