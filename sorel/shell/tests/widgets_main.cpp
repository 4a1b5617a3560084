// The window tests: offscreen windows (or the display the test is given), the
// GUI's message pump and the screen as the desktop.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process/process.h"
#include "platform/ui/pump.h"
#include "sorel/shell/ui/doc_template.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // On a display (the screenshot) no session bus may be started for the test.
    qx::process::preventSessionBusAutolaunch();
    QApplication app(argc, argv);
    qx::ui::installGuiPumpHook();
    InstallScreenDesktopSize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
