// Two reports opened at once on an X display with a window manager, as a
// user's desktop has one: the second opens a step down and right of the
// first instead of exactly over it. The screen is kept as a picture under
// build/report-screens/.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include "platform/testing/xdisplay.h"
#include "sorel/shell/tests/program_run.h"

using namespace sorel::testing;

namespace {

const std::string kProgram = std::string(QXREPORT_DIR) + "/QxReport";

// The shown windows, once the same two readings in a row agree (the manager
// places and frames a window after it is mapped).
std::vector<qx::testing::XWindow> settledWindows(const QString& display, size_t count) {
    std::vector<qx::testing::XWindow> last;
    int still = 0;
    waitFor([&] {
        auto now = qx::testing::shownWindows(display);
        const bool same = now.size() == last.size() &&
                          std::equal(now.begin(), now.end(), last.begin(), [](const auto& a, const auto& b) {
                              return a.id == b.id && a.x == b.x && a.y == b.y && a.width == b.width;
                          });
        still = same ? still + 1 : 0;
        last = std::move(now);
        return last.size() == count && still >= 3;
    }, 30000);
    return last;
}

}  // namespace

TEST(ReportWindows, TwoReportsOpenedAtOnceDoNotCoverEachOther) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    qx::testing::OwnProcess x;
    const std::string display = qx::testing::startXvfb(x);
    ASSERT_FALSE(display.empty()) << "Xvfb (package xvfb) did not start";
    const QString shownOn = QString::fromStdString(display);
    QTemporaryDir home;
    const Env env{{"DISPLAY", ":" + display},
                  {"QT_QPA_PLATFORM", std::string("xcb")},
                  {"HOME", home.path().toStdString()},
                  {"XDG_CONFIG_HOME", home.path().toStdString() + "/config"},
                  {"XDG_DATA_HOME", home.path().toStdString() + "/data"}};

    std::vector<pid_t> known{x.pid};
#ifdef WINDOW_MANAGER
    Child wm(WINDOW_MANAGER, env, {"--sm-disable", "--config-file", "/dev/null"});
    ASSERT_TRUE(wm.started());
    known.push_back(wm.pid());
    ASSERT_TRUE(waitFor([&] {
        return qx::testing::runX(shownOn, QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains(QStringLiteral("window id"));
    }, 10000)) << "the window manager did not start";
#endif

    // Without a job each opens its empty frame, where a report would open.
    Child first(kProgram, env);
    ASSERT_TRUE(first.started());
    ASSERT_EQ(settledWindows(shownOn, 1).size(), 1u) << first.errors();
    Child second(kProgram, env);
    ASSERT_TRUE(second.started());
    const auto windows = settledWindows(shownOn, 2);
    ASSERT_EQ(windows.size(), 2u) << second.errors();

    auto a = windows[0], b = windows[1];
    if (b.x < a.x) std::swap(a, b);
    const int dx = b.x - a.x, dy = b.y - a.y;
    // A title bar's height further down and right: the first one's caption stays in view.
    EXPECT_EQ(dx, dy) << a.x << "," << a.y << " and " << b.x << "," << b.y;
    EXPECT_GE(dx, 24) << a.x << "," << a.y << " and " << b.x << "," << b.y;
    EXPECT_EQ(a.width, b.width);
    for (const auto& w : windows) {
        EXPECT_GE(w.x, 0);
        EXPECT_GE(w.y, 0);
        EXPECT_LE(w.x + w.width, 1280);
        EXPECT_LE(w.y + w.height, 1024);
    }

    // The screen as the user sees it.
    {
        qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(display));
        qputenv("QT_QPA_PLATFORM", "xcb");
        int argc = 1;
        char name[] = "report_windows_test";
        char* argv[] = {name, nullptr};
        QGuiApplication app(argc, argv);
        const QString dir = QStringLiteral(QX_BUILD_DIR) + QStringLiteral("/report-screens");
        QDir().mkpath(dir);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/two-reports.png")));
    }

    for (Child* c : {&second, &first}) {
        c->signal(SIGTERM);
        EXPECT_TRUE(c->wait(2000).has_value());
    }
    // The engine's helpers end with the programs.
    std::vector<pid_t> left;
    waitFor([&] { return (left = qx::testing::reapEnded(qx::testing::childrenExcept(known))).empty(); }, 5000);
    EXPECT_TRUE(left.empty()) << qx::testing::commandOf(left.empty() ? 0 : left[0]);
}
