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
#include <fstream>

#include "platform/process/process.h"
#include "platform/ui/qt_host.h"
#include "sorel/core/launch/launch.h"
#include "sorel/core/utility.h"
#include "sorel/shell/frame_logic.h"
#include "sorel/shell/tests/running_app.h"
#include "sorel/recording/graph_err_msg.h"

using sorel::testing::pumpUntil;
using sorel::testing::RunningApp;

namespace {

// How long this thread has waited, ready to run, for a processor (ms): time
// the machine's load took from it, not time the window's code kept it from
// its events. 0 where the kernel does not say.
int64_t runQueueWaitMs() {
    std::ifstream in("/proc/thread-self/schedstat");
    long long onCpu = 0, waiting = 0;
    if (!(in >> onCpu >> waiting)) return 0;
    return waiting / 1000000;
}

}  // namespace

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

    // The latency probe: every 5 ms, the time since its last tick, less the time
    // the thread only waited for a processor on a loaded machine.
    QElapsedTimer sinceTick, sinceCommand;
    int64_t worstGap = 0, shownAfter = -1;
    int64_t waitedAtTick = 0, waitedAtCommand = 0;
    bool commandDone = false;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const int64_t waited = runQueueWaitMs();
        worstGap = std::max<int64_t>(worstGap, sinceTick.restart() - (waited - waitedAtTick));
        waitedAtTick = waited;
        QWidget* modal = QApplication::activeModalWidget();
        if (shownAfter < 0 && modal && modal->isVisible() &&
            modal->windowTitle() == QStringLiteral("Corvane Graphの起動に失敗しました。")) {
            shownAfter = sinceCommand.elapsed() - (waited - waitedAtCommand);
            // Kept open a while, so the loop inside the dialog is measured too.
            QTimer::singleShot(300, modal, [modal] { static_cast<QDialog*>(modal)->reject(); });
        }
    });
    sinceTick.start();
    waitedAtTick = runQueueWaitMs();
    probe.start(5);
    QTimer::singleShot(20, frame, [&] {
        sinceCommand.start();
        waitedAtCommand = runQueueWaitMs();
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
