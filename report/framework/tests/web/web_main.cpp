// The web tests' program: a framework program with its own package, started as
// the report program starts (manager and engine before the application object).
#include "platform/browser/engine_env.h"
#include "web_support.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

namespace webtest {
TestManager& manager() {
    static TestManager* m = new TestManager;
    return *m;
}
}  // namespace webtest

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // xvfb-run may ask for xcb
    ::testing::InitGoogleTest(&argc, argv);
    varnik::cef::SetManager(&webtest::manager());
    auto* engine = new varnik::cef::QtEngine;
    if (!webtest::manager().Initialize(*engine)) return 2;
    std::vector<std::string> args = qx::browser::applicationArguments(argv[0]);
    int qargc = 1;
    char* qargv[] = {args[0].data(), nullptr};
    int rc;
    {
        QApplication app(qargc, qargv);
        app.setQuitOnLastWindowClosed(false);
        rc = RUN_ALL_TESTS();
        // Pages go before their profile.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine->Shutdown();
        QCoreApplication::processEvents();
    }
    return rc;
}
