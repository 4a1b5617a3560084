// The launcher tests run with a core application (the association query runs
// a process) and Sorel's resource library beside the test program.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdio>

#include "sorel/core/resources.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!LoadResourceLibraryBesideProgram()) {
        std::fprintf(stderr, "Sorel.rcc is not beside the test program\n");
        return 2;
    }
    const int rc = RUN_ALL_TESTS();
    UnloadResourceLibrary();
    return rc;
}
