/*
 * Tests numbered messages and timers that work through Qt's event queue. A name is registered to
 * get its number, a MessageMap ties handlers to a target object, and posted messages wait until
 * that queue is served. WindowTimers keeps numbered timers for an owner and reports them to one
 * handler. The tests serve the queue themselves, and mostly call tick() to deliver a timer without
 * waiting for its period.
 */
#include "platform/ui/messages.h"
#include "platform/ui/timers.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qx::ui;

TEST(RegisteredMessages, OneNumberPerName) {
    const int end = registerMessage(QStringLiteral("QxRecSorel_EndOfDragZelList"));
    const int move = registerMessage(QStringLiteral("QxRecSorel_MoveDragZelList"));
    const int redraw = registerMessage(QStringLiteral("QxRecSorel_RedrawZelProperty"));
    EXPECT_NE(end, move);
    EXPECT_NE(move, redraw);
    EXPECT_NE(end, redraw);
    EXPECT_EQ(registerMessage(QStringLiteral("QxRecSorel_MoveDragZelList")), move);
    // Qt keeps the event types below QEvent::User for itself, so registered numbers must not fall
    // there.
    EXPECT_GE(end, int(QEvent::User));
    EXPECT_NE(commandMessage(), end);
    // From many threads at once, each name still gets one number.
    std::vector<int> got(8);
    std::vector<std::thread> threads;
    // Eight threads share two names, so even slots must agree with got[0] and odd ones with
    // got[1]. Each thread writes only its own element, so the vector needs no lock.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&got, i] { got[i] = registerMessage(QStringLiteral("race-%1").arg(i % 2)); });
    for (auto& t : threads) t.join();
    for (int i = 2; i < 8; ++i) EXPECT_EQ(got[i], got[i % 2]);
    EXPECT_NE(got[0], got[1]);
}

TEST(RegisteredMessages, PostedInOrderWithOtherEvents) {
    QObject target;
    MessageMap map(&target);
    const int redraw = registerMessage(QStringLiteral("QxRecSorel_RedrawZelProperty"));
    const int end = registerMessage(QStringLiteral("QxRecSorel_EndOfDragZelList"));
    std::string log;
    map.on(redraw, [&](uintptr_t w, intptr_t) { log += "redraw" + std::to_string(w) + " "; });
    // Two 16-bit values travel in l: (40 << 16) | 12 is unpacked as 12 from the low half and 40
    // from the high half.
    map.on(end, [&](uintptr_t w, intptr_t l) {
        log += "end" + std::to_string(w) + "," + std::to_string(l & 0xFFFF) + "," + std::to_string(l >> 16) + " ";
    });
    map.onCommand([&](int id) { log += "cmd" + std::to_string(id) + " "; });
    postMessage(&target, redraw, 3);
    // An ordinary queued call goes between the messages to show that they share one queue and none
    // overtakes another.
    QMetaObject::invokeMethod(&target, [&] { log += "other "; }, Qt::QueuedConnection);
    postCommand(&target, 1696);
    postMessage(&target, end, 1, (40 << 16) | 12);
    EXPECT_EQ(log, "");  // nothing before the queue is served
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(log, "redraw3 other cmd1696 end1,12,40 ");
}

TEST(RegisteredMessages, FromAWorkerAndToAVanishedTarget) {
    auto target = std::make_unique<QObject>();
    MessageMap map(target.get());
    const int msg = registerMessage(QStringLiteral("worker-done"));
    std::vector<int> seen;
    map.on(msg, [&](uintptr_t w, intptr_t) { seen.push_back(int(w)); });
    // The worker only posts. The handler runs in this thread when the queue is served, after the
    // join, so seen needs no lock.
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) postMessage(target.get(), msg, uintptr_t(i));
    });
    worker.join();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    // Messages to an object destroyed before delivery go with it.
    postMessage(target.get(), msg, 7);
    // Qt drops the events still queued for a destroyed object, so 7 never reaches seen. The map
    // outlives its target here and must cope with that.
    target.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(seen.size(), 100u);
    // A null target is ignored.
    postMessage(nullptr, msg, 1);
}

TEST(WindowTimerSet, SetKillAndReArmInsideTheHandler) {
    QObject owner;
    std::vector<int> ticks;
    // The handler needs the very object it is passed to, so it goes through this pointer. It must
    // be set before the first tick.
    WindowTimers* self = nullptr;
    WindowTimers timers(&owner, [&](int id) {
        ticks.push_back(id);
        if (id == 1) {
            // The view's poll: stop the timer while working, then start it again.
            EXPECT_TRUE(self->kill(1));
            EXPECT_FALSE(self->active(1));
            // If this call did deliver, it would enter the handler again with id 1 and recurse
            // without end.
            EXPECT_FALSE(self->tick(1));  // a killed timer delivers nothing
            self->set(1, 2000);
        }
    });
    self = &timers;
    timers.set(1, 2000);
    timers.set(2, 500);
    EXPECT_EQ(timers.period(1), 2000);
    // The handler kills and re-arms timer 1 while this tick is under way; the tick still counts as
    // delivered and the new timer must survive it.
    EXPECT_TRUE(timers.tick(1));
    EXPECT_TRUE(timers.active(1));
    EXPECT_EQ(timers.period(1), 2000);
    timers.set(2, 750);  // setting a running number restarts it with the new period
    EXPECT_EQ(timers.period(2), 750);
    EXPECT_TRUE(timers.kill(2));
    EXPECT_FALSE(timers.kill(2));
    EXPECT_FALSE(timers.kill(3));
    EXPECT_EQ(timers.period(2), -1);
    EXPECT_FALSE(timers.tick(2));
    // No event loop ran, so the one entry comes from the outer tick(1); the ticks on killed timers
    // added nothing.
    EXPECT_EQ(ticks, (std::vector<int>{1}));
}

TEST(WindowTimerSet, TicksComeThroughTheEventLoop) {
    QObject owner;
    int count = 0;
    WindowTimers timers(&owner, [&](int id) {
        EXPECT_EQ(id, 5);
        ++count;
    });
    timers.set(5, 0);  // due at once: no real time passes
    // The limit of ten rounds makes a timer that never fires fail the test instead of hanging it.
    for (int i = 0; i < 10 && count < 3; ++i) QCoreApplication::processEvents();
    EXPECT_GE(count, 3);
    timers.kill(5);
    const int stopped = count;
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(count, stopped);
}

TEST(WindowTimerSet, OwnerDestroyedFirst) {
    auto owner = std::make_unique<QObject>();
    WindowTimers timers(owner.get(), [](int) {});
    timers.set(1, 1000);
    owner.reset();  // takes its timers along
    // With the owner gone, the timers object must report nothing running rather than reach for the
    // destroyed owner.
    EXPECT_FALSE(timers.active(1));
    EXPECT_FALSE(timers.kill(1));
}
