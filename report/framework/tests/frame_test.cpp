/*
 * Drives a real main frame through exit, closing, task posting and power events, with fake pages
 * in place of a browser. The fixture installs a manager that the frame and the pages share, and
 * waitUntil pumps the Qt event loop so that posted work can arrive. Display power is fed by a
 * scripted source, and the last test starts a private X server to see when no DPMS source is made.
 */
#include "fakes.h"
#include "platform/time/time.h"
#include "report/framework/core/text_util.h"
#include "report/framework/qt/power_monitor.h"
#include "report/framework/qt/varnik_frame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. OwnXvfb passes it on so that the server inherits
// the test's environment.
extern char** environ;

using namespace varnik;
using namespace varnik::cef;

namespace {

// Polls cond about every 5 ms and runs a nested event loop in between, because posted tasks and
// events reach the frame only while this thread pumps them. A plain sleep would hold them back
// until the timeout.
bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Records each attempt before the base class handles it. The closed flag is read after the base
// closeEvent, since that call decides whether the event is accepted or ignored.
struct Frame : VarnikFrame {
    std::vector<int> attempts;
    bool closed = false;
    void OnExitRequest(int attempt) override {
        attempts.push_back(attempt);
        VarnikFrame::OnExitRequest(attempt);
    }
    void closeEvent(QCloseEvent* e) override {
        VarnikFrame::closeEvent(e);
        closed = e->isAccepted();
    }
};

// The manager is installed before a test body builds its frame and uninstalled after the frame, a
// local of that body, is gone.
struct FrameFixture : ::testing::Test {
    void SetUp() override { SetManager(&manager); }
    void TearDown() override { SetManager(nullptr); }
    Manager manager;
};

}  // namespace

TEST_F(FrameFixture, ExitRequestWaitsForQueuedTasksThreeTimes) {
    qx::time::ScopedFakeTime fake;
    Frame frame;
    int ran = 0;
    // Two tasks whose run messages never come: they stay queued.
    frame.Tasks().Post([](uint16_t) { return true; }, [&] { ++ran; });
    frame.Tasks().Post([](uint16_t) { return true; }, [&] { ++ran; });
    // Attempts 0, 1 and 2 each find tasks pending and sleep, 900 ms in all on the fake clock.
    // Attempt 3 closes anyway and drops both tasks without running them, hence ran is 0 and
    // nothing is pending.
    frame.PostExitRequest(0);
    ASSERT_TRUE(waitUntil([&] { return frame.closed; }));
    EXPECT_EQ(frame.attempts, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(fake.fake().sleepCount(), 3);
    EXPECT_EQ(fake.fake().totalSleptMs(), 900);
    EXPECT_TRUE(frame.Exiting());
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(frame.Tasks().Pending(), 0u);
}

TEST_F(FrameFixture, ExitRequestWithAnEmptyQueueClosesAtOnce) {
    qx::time::ScopedFakeTime fake;
    Frame frame;
    frame.PostExitRequest(0);
    ASSERT_TRUE(waitUntil([&] { return frame.closed; }));
    EXPECT_EQ(frame.attempts, std::vector<int>{0});
    EXPECT_EQ(fake.fake().sleepCount(), 0);
}

TEST_F(FrameFixture, TasksFromOtherThreadsRunInOrderOnTheWindowThread) {
    Frame frame;
    std::vector<std::string> ran;
    QThread* gui = QThread::currentThread();
    std::thread worker([&] {
        manager.PostToUiThread([&] {
            EXPECT_EQ(QThread::currentThread(), gui);
            ran.push_back("first");
            // A post made on the window thread itself is queued too, not run in place, so "first
            // done" comes before "second".
            manager.PostToUiThread([&] { ran.push_back("second"); });
            ran.push_back("first done");
        });
        int invoked = 0;
        // Blocks the worker until the lambda has run, which is why invoked can be checked right
        // after the call.
        manager.InvokeOnUiThread([&] {
            EXPECT_EQ(QThread::currentThread(), gui);
            ++invoked;
        });
        EXPECT_EQ(invoked, 1);
    });
    ASSERT_TRUE(waitUntil([&] { return ran.size() == 3; }));
    worker.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "first done", "second"}));
}

TEST_F(FrameFixture, CloseAsksThePagesOnceAndWithoutPagesExits) {
    qx::time::ScopedFakeTime fake;
    {
        Frame frame;
        FakeWindow page(1);
        manager.AddWindow(1, &page);
        // The first close only runs the confirm script in the page and leaves the frame open until
        // the page answers or goes away.
        frame.close();
        frame.close();  // while the pages are asked: ignored
        EXPECT_FALSE(frame.closed);
        ASSERT_EQ(page.page->scripts().size(), 1u);
        EXPECT_NE(varnik::ToUtf8(page.page->scripts()[0]).find("app.onConfirmExit(callback)"), std::string::npos);
        manager.RemoveWindow(1);  // the page goes away: it agrees
        ASSERT_TRUE(waitUntil([&] { return frame.closed; }));
    }
    Frame alone;
    // With no page to ask, closing goes straight to exit attempt 0.
    alone.close();
    ASSERT_TRUE(waitUntil([&] { return alone.closed; }));
    EXPECT_EQ(alone.attempts, std::vector<int>{0});
}

TEST_F(FrameFixture, PowerEventsReachEveryPageAndMovesTheView) {
    Frame frame;
    FakeWindow a(1), b(2);
    manager.AddWindow(1, &a);
    manager.AddWindow(2, &b);
    frame.OnPowerBroadcast(PBT_APMSUSPEND);
    for (auto* w : {&a, &b}) {
        ASSERT_EQ(w->page->scripts().size(), 1u);
        EXPECT_EQ(varnik::ToUtf8(w->page->scripts()[0]), SystemEventScript(PBT_APMSUSPEND));
    }
    struct View : QWidget {
        int moved = 0;
        bool event(QEvent* e) override {
            if (e->type() == VarnikEvent::TypeOf(WM_VARNIK_FRAME_MOVED)) ++moved;
            return QWidget::event(e);
        }
    };
    // The frame takes ownership of its central widget, so the view is never deleted here.
    auto* view = new View;
    frame.setCentralWidget(view);
    frame.show();
    frame.move(frame.pos() + QPoint(30, 20));
    EXPECT_TRUE(waitUntil([&] { return view->moved > 0; }));
    // The manager was given plain pointers to these local windows, so they are taken out before
    // they go out of scope.
    manager.RemoveWindow(1);
    manager.RemoveWindow(2);
}

TEST_F(FrameFixture, DisplayPowerChangesReachThePagesAsMonitorPower) {
    struct Display : DisplayPowerSource {
        std::optional<bool> on = true;
        std::optional<bool> MonitorOn() override { return on; }
    };
    Frame frame;
    FakeWindow page(1);
    manager.AddWindow(1, &page);
    auto owned = std::make_unique<Display>();
    // Ownership moves to the power monitor below, and this pointer lets the steps keep changing
    // the state it reads.
    Display* display = owned.get();
    ASSERT_NE(frame.Power(), nullptr);
    frame.Power()->SetDisplaySource(std::move(owned));  // on to begin with: nothing told
    // An unknown state is skipped and does not erase the last known one: false, unknown, false
    // tells the pages once, while true, unknown, false tells them of the change to false.
    struct Step {
        std::optional<bool> on;
        const char* told;  // the monitor-power member of the event, or none
    } steps[] = {
        {true, nullptr},  {false, "monitorPowerOn : false,"}, {false, nullptr}, {std::nullopt, nullptr},
        {false, nullptr}, {true, "monitorPowerOn : true,"},   {std::nullopt, nullptr}, {false, "monitorPowerOn : false,"},
    };
    size_t events = 0;
    for (const Step& step : steps) {
        display->on = step.on;
        frame.Power()->PollDisplay();
        const auto scripts = page.page->scripts();
        if (!step.told) {
            EXPECT_EQ(scripts.size(), events);
            continue;
        }
        ASSERT_EQ(scripts.size(), ++events);
        const std::string s = varnik::ToUtf8(scripts.back());
        EXPECT_NE(s.find("powerSettingChange : true,"), std::string::npos) << s;
        EXPECT_NE(s.find(step.told), std::string::npos) << s;
    }
    manager.RemoveWindow(1);
}

namespace {

// An X server of the test's own on a display number it picks itself, stopped
// by its pid.
struct OwnXvfb {
    // Stays -1 when nothing was started, and the destructor then signals no process.
    pid_t pid = -1;
    std::string display;
    OwnXvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The server gets the write end of the pipe as descriptor 3, the number that -displayfd
        // names below.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // -noreset: a client connecting while the last one leaves is not dropped.
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const bool started = ::posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (!started) pid = -1;
        // The server writes its display number and a newline once it is ready, so "12" becomes
        // ":12". If it exits first, the read ends and display stays empty.
        std::string number;
        char c;
        while (started && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~OwnXvfb() {
        // The check matters because kill with -1 would signal every process the user may signal.
        // The wait then reaps the child.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
    }
};

}  // namespace

TEST(DisplayPower, NoSourceWithoutAnXServerThatHasDpms) {
    OwnXvfb x;  // Xvfb has no DPMS extension
    ASSERT_FALSE(x.display.empty()) << "Xvfb (package xvfb) did not start";
    // A server is known to be running here, so the null result comes from the lack of DPMS and not
    // from a failed connection.
    EXPECT_EQ(CreateDpmsSource(x.display.c_str()), nullptr);
    EXPECT_EQ(CreateDpmsSource("unix:/nonexistent/qx-no-x-server"), nullptr);
}
