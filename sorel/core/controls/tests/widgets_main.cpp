// Widget tests of the custom controls: offscreen windows, Sorel's resource
// library (texts) and the test library (menu 206, the drag images, the drag
// cursor).
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/ui/resources.h"
#include "sorel/core/resources.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!LoadResourceLibraryBesideProgram() || !qx::ui::registerResourceLibrary(QStringLiteral(QX_CONTROLTEST_RCC))) {
        std::fprintf(stderr, "cannot register the resource libraries\n");
        return 2;
    }
    const int rc = RUN_ALL_TESTS();
    qx::ui::unregisterResourceLibrary(QStringLiteral(QX_CONTROLTEST_RCC));
    UnloadResourceLibrary();
    return rc;
}
