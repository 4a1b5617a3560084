#include "fakes.h"
#include "platform/time/time.h"
#include "report/framework/core/text_util.h"
#include "report/framework/qt/varnik_frame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

using namespace varnik;
using namespace varnik::cef;

namespace {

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
            manager.PostToUiThread([&] { ran.push_back("second"); });
            ran.push_back("first done");
        });
        int invoked = 0;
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
        frame.close();
        frame.close();  // while the pages are asked: ignored
        EXPECT_FALSE(frame.closed);
        ASSERT_EQ(page.page->scripts().size(), 1u);
        EXPECT_NE(varnik::ToUtf8(page.page->scripts()[0]).find("app.onConfirmExit(callback)"), std::string::npos);
        manager.RemoveWindow(1);  // the page goes away: it agrees
        ASSERT_TRUE(waitUntil([&] { return frame.closed; }));
    }
    Frame alone;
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
    auto* view = new View;
    frame.setCentralWidget(view);
    frame.show();
    frame.move(frame.pos() + QPoint(30, 20));
    EXPECT_TRUE(waitUntil([&] { return view->moved > 0; }));
    manager.RemoveWindow(1);
    manager.RemoveWindow(2);
}
