#pragma once
// The screenshot tests' start: the program running in the test process beside
// its simulated loggers, the main view listing them and the settings window
// open; and a window's picture kept under the build folder.
#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include "platform/ui/scripted_host.h"
#include "sorel/core/resources.h"
#include "sorel/recording/ui/settings_window.h"
#include "sorel/shell/tests/running_app.h"
#include "sorel/shell/ui/main_frame.h"
#include "sorel/shell/ui/sorel_view.h"

namespace sorel::recording::testing {

// The window's picture as build/<name>; false when it is empty or too small
// to show anything.
inline bool SaveShot(QWidget* w, const char* name) {
    const QImage shot = w->grab().toImage();
    const QString path = QStringLiteral(SCREENSHOT_DIR "/") + name;
    return !shot.isNull() && shot.save(path) && QFileInfo(path).size() > 4 * 1024;
}

class SettingsWindowRun {
public:
    // Call under ASSERT_NO_FATAL_FAILURE: the main view shown and listing
    // `loggers` loggers, then its settings window opened.
    void Open(int loggers) {
        if (!IsResourceLibraryLoaded()) {
            ASSERT_TRUE(LoadResourceLibraryBesideProgram());
        }
        InstallSettingsWindow();
        ASSERT_TRUE(run.start());
        frame = run.frame();
        view = frame->view();
        ASSERT_TRUE(sorel::testing::pumpUntil([&] { return frame->windowHandle() && frame->windowHandle()->isExposed(); }));
        ASSERT_TRUE(sorel::testing::pumpUntil([&] { return view->ListCount() == loggers; }, 20000));
        view->logic().ShowSettingsWindow();
        QApplication::processEvents();
        settings = dynamic_cast<CStPropertyFrame*>(view->findChild<QWidget*>(QStringLiteral("settingsWindow")));
        ASSERT_NE(settings, nullptr);
    }

    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    sorel::testing::RunningApp run;
    CMainFrame* frame = nullptr;
    CSorelView* view = nullptr;
    CStPropertyFrame* settings = nullptr;
};

}  // namespace sorel::recording::testing
