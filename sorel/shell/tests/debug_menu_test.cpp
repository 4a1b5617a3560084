// The debug marker beside the program decides the Debug menu. A test program
// of its own: the marker file would change what the other window tests see.
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "platform/ui/menus.h"
#include "platform/ui/scripted_host.h"
#include "sorel/shell/tests/running_app.h"

using namespace qx::ui;
using sorel::testing::RunningApp;

namespace {

// Starts the whole application twice, first with an empty file named after the executable plus
// ".debug", then with that file removed. The marker is put in place before RunningApp starts,
// because the debug flag and the menu bar are checked right after the start. The application lives
// inside the loop body, so the first one is gone before the second pass builds its own.
TEST(DebugMarker, TheDebugMenuFollowsTheMarkerFile) {
    ScriptedHost host;
    ScopedHost scoped(host);
    const QString marker = QString::fromStdString(qx::process::executablePath()) + QStringLiteral(".debug");
    for (bool withMarker : {true, false}) {
        SCOPED_TRACE(withMarker);
        if (withMarker) {
            QFile f(marker);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else {
            QFile::remove(marker);
        }
        RunningApp run;
        ASSERT_TRUE(run.start());
        EXPECT_EQ(run.app().DebugFlag(), withMarker);
        QMenuBar* bar = run.frame()->menuBar();
        // The last top-level popup tells the two cases apart: Debug with the marker, Help without
        // it.
        QMenu* last = popupAt(bar, topLevelCount(bar) - 1);
        ASSERT_NE(last, nullptr);
        if (withMarker) {
            EXPECT_EQ(run.menuTitles().last(), QStringLiteral("デバッグ(&D)"));
            EXPECT_EQ(positionOfCommand(last, 32866), 0);
            EXPECT_EQ(positionOfCommand(last, 32869), 1);
        } else {
            EXPECT_EQ(run.menuTitles().last(), QStringLiteral("ヘルプ(&H)"));
            EXPECT_EQ(findCommand(bar, 32866), nullptr);
        }
    }
    // Leaves no marker behind for a later start of this executable.
    QFile::remove(marker);
}

}  // namespace
