#pragma once
// The program started in the test process: the application object with the
// real document template, frame and view.
#include <QApplication>
#include <QElapsedTimer>
#include <QMenuBar>

#include <functional>

#include "sorel/shell/app.h"
#include "sorel/shell/ui/doc_template.h"
#include "sorel/shell/ui/sorel_view.h"

namespace sorel::testing {

class RunningApp {
public:
    RunningApp() : app_([this] { return std::make_unique<CSorelDocTemplate>(&app_); }) {}
    ~RunningApp() { stop(); }
    bool start() { return started_ = app_.InitInstance(); }
    void stop() {
        if (!started_) return;
        started_ = false;
        if (frame()) frame()->close();
        app_.ExitInstance();
    }
    CSorelApp& app() { return app_; }
    CMainFrame* frame() const {
        auto* t = static_cast<CSorelDocTemplate*>(app_.DocTemplate());
        return t ? t->frame() : nullptr;
    }
    QStringList menuTitles() const {
        QStringList titles;
        for (QAction* a : frame()->menuBar()->actions()) titles << a->text();
        return titles;
    }

private:
    CSorelApp app_;
    bool started_ = false;
};

// Keeps the event loop running until done() holds or the bound passes.
inline bool pumpUntil(const std::function<bool()>& done, int boundMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > boundMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace sorel::testing
