// The main window on an X display with a window manager, as a user's desktop
// has one: the manager frames the window with a title bar and borders, so the
// position of the frame and the position of the window's inside differ.
#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include "platform/ui/scripted_host.h"
#include "sorel/core/profile.h"
#include "sorel/shell/frame_logic.h"
#include "sorel/shell/tests/running_app.h"

namespace {

using sorel::testing::pumpUntil;
using sorel::testing::RunningApp;
using namespace sorel::shell;

// The window manager of the test, started on the test's display and stopped
// by its pid.
class WindowManager {
public:
    bool start() {
        proc_.setProgram(QStringLiteral(WINDOW_MANAGER));
        proc_.setArguments({QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), QStringLiteral("/dev/null")});
        proc_.setProcessChannelMode(QProcess::ForwardedChannels);
        proc_.start();
        if (!proc_.waitForStarted(5000)) return false;
        // It manages the screen once it names itself on the root window.
        return pumpUntil([] {
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            return xprop.waitForFinished(2000) && xprop.readAllStandardOutput().contains("window id");
        });
    }
    ~WindowManager() {
        if (proc_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(proc_.processId()), SIGTERM);
        if (!proc_.waitForFinished(2000)) {
            ::kill(pid_t(proc_.processId()), SIGKILL);
            proc_.waitForFinished(2000);
        }
    }

private:
    QProcess proc_;
};

// Shown, framed by the manager, and settled where the manager put it.
bool framedAndSettled(QWidget* w) {
    if (!pumpUntil([&] {
            return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed() &&
                   w->frameGeometry().size() != w->geometry().size();
        }))
        return false;
    // The manager's last configure notices arrive after the expose.
    QPoint last = w->frameGeometry().topLeft();
    int still = 0;
    return pumpUntil([&] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        const QPoint now = w->frameGeometry().topLeft();
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 10;
    });
}

QPoint savedPosition() {
    int x = 0, y = 0;
    ProfileFramePos('r', x, y);
    return {x, y};
}

TEST(WindowManager, TheMainWindowOpensWhereItWasClosed) {
    WindowManager wm;
    ASSERT_TRUE(wm.start());
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);

    const QPoint first(200, 150);
    QPoint expected = first;
    // Several starts in a row: a frame offset would add up at each.
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        RunningApp run;  // its resource library names the profile
        if (start == 0) SaveFramePosition(first);
        ASSERT_TRUE(run.start());
        CMainFrame* frame = run.frame();
        ASSERT_TRUE(framedAndSettled(frame));
        // The manager really framed it: a title bar above the inside.
        EXPECT_GT(frame->geometry().top(), frame->frameGeometry().top());
        EXPECT_EQ(frame->frameGeometry().topLeft(), expected);
        if (start == 1) {
            // Moved by the user meanwhile, as a title-bar drag does.
            frame->move(260, 210);
            expected = QPoint(260, 210);
            ASSERT_TRUE(pumpUntil([&] { return frame->frameGeometry().topLeft() == expected; }));
        }
        ASSERT_TRUE(frame->close());
        EXPECT_EQ(savedPosition(), expected);
        run.stop();
    }
    EXPECT_TRUE(host.messageBoxes().empty());
}

}  // namespace
