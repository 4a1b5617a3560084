// The program itself, started as the user starts it: one copy runs, a second
// one hands over to it and ends, and the first ends in order when asked to.
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>

#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "platform/ui/presence.h"

namespace {

const QString kWindowClass = QStringLiteral("Sorel_Module");

// The exit status of a child once it ended, waiting at most boundMs; -2 when it
// did not end in time.
int exitWithin(pid_t pid, int boundMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < boundMs) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -2;
}

bool windowWithin(bool present, int boundMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < boundMs) {
        if (qx::ui::windowExists(kWindowClass, 200) == present) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Program, ASecondCopyHandsOverToTheFirstWhichEndsInOrderWhenAsked) {
    const auto first = qx::process::spawn(SOREL_EXE, {});
    ASSERT_EQ(first.error, 0);
    ASSERT_TRUE(windowWithin(true, 20000)) << "the first copy shows no window";

    const auto second = qx::process::spawn(SOREL_EXE, {});
    ASSERT_EQ(second.error, 0);
    EXPECT_EQ(exitWithin(second.pid, 20000), 0);
    EXPECT_TRUE(qx::ui::windowExists(kWindowClass));
    EXPECT_EQ(qx::ui::findWindows(kWindowClass).size(), 1u);

    ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
    EXPECT_EQ(exitWithin(first.pid, 20000), 0);
    EXPECT_FALSE(qx::ui::windowExists(kWindowClass));
    qx::sync::InstanceLock lock("Corvane_Sorel_InitInstance");
    EXPECT_TRUE(lock.tryAcquire());
}

}  // namespace
