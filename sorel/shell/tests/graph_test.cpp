// File > Open graph when the graph chooser cannot start: its message (the graph
// start error dialog) shows at once, and the window's event loop keeps running
// throughout (a timer measures every gap between its ticks).
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process/process.h"
#include "platform/ui/qt_host.h"
#include "sorel/core/launch/launch.h"
#include "sorel/core/utility.h"
#include "sorel/shell/frame_logic.h"
#include "sorel/shell/tests/running_app.h"
#include "sorel/recording/graph_err_msg.h"

using sorel::testing::pumpUntil;
using sorel::testing::RunningApp;

TEST(OpenGraph, AMissingGraphChooserShowsItsMessageAtOnceAndTheWindowNeverStalls) {
    ASSERT_FALSE(QFileInfo::exists(sorel::launch::ProgramFolder() + QString::fromLatin1(sorel::launch::kMestraName)));
    qx::ui::QtHost host;
    qx::ui::ScopedHost scoped(host);
    SetGraphStartErrorDialog(RunGraphStartErrorDialog);
    RunningApp run;
    ASSERT_TRUE(run.start());
    CMainFrame* frame = run.frame();
    ASSERT_NE(frame, nullptr);
    pumpUntil([] { return false; }, 100);  // the window settles

    // The latency probe: every 5 ms, the time since its last tick.
    QElapsedTimer sinceTick, sinceCommand;
    int64_t worstGap = 0, shownAfter = -1;
    bool commandDone = false;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        worstGap = std::max<int64_t>(worstGap, sinceTick.restart());
        QWidget* modal = QApplication::activeModalWidget();
        if (shownAfter < 0 && modal && modal->isVisible() &&
            modal->windowTitle() == QStringLiteral("Corvane Graphの起動に失敗しました。")) {
            shownAfter = sinceCommand.elapsed();
            // Kept open a while, so the loop inside the dialog is measured too.
            QTimer::singleShot(300, modal, [modal] { static_cast<QDialog*>(modal)->reject(); });
        }
    });
    sinceTick.start();
    probe.start(5);
    QTimer::singleShot(20, frame, [&] {
        sinceCommand.start();
        frame->router().execute(sorel::shell::kIdShowGraph);
        commandDone = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return commandDone; }, 20000));
    probe.stop();
    SetGraphStartErrorDialog({});

    RecordProperty("shown_after_ms", int(shownAfter));
    RecordProperty("worst_gap_ms", int(worstGap));
    EXPECT_GE(shownAfter, 0) << "the graph start error dialog never showed";
    EXPECT_LT(shownAfter, 100);
    EXPECT_LT(worstGap, 50);
}
