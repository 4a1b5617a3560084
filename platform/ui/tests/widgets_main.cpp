// Test main for the widget tests: offscreen windows, the test resource library.
#include "platform/ui/resources.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!qx::ui::registerResourceLibrary(QStringLiteral(QX_UITEST_RCC))) {
        std::fprintf(stderr, "cannot register the test resource library\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
