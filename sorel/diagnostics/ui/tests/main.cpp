// Window tests of the operation log: offscreen, or on the display given.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process/process.h"
#include "platform/ui/pump.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qx::process::preventSessionBusAutolaunch();
    QApplication app(argc, argv);
    qx::ui::installGuiPumpHook();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
