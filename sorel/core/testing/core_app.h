#pragma once
// The application object that queued calls and timers of headless tests need,
// made once per test process on first use.
#include <QCoreApplication>

namespace sorel::testing {

inline void EnsureCoreApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

}  // namespace sorel::testing
