// The main window on an X display with a window manager, as a user's desktop
// has one: the manager frames the window with a title bar and borders, so the
// position of the frame and the position of the window's inside differ.
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include "platform/ui/qt_host.h"
#include "platform/ui/scripted_host.h"
#include "platform/ui/translations.h"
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
        proc_.setArguments({QStringLiteral("--sm-disable")});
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

// The frame the manager drew around a window, as the window system tells it
// now (a widget's own copy of the frame is updated only when it moves).
QRect frameOf(const QWidget* w) { return w->windowHandle() ? w->windowHandle()->frameGeometry() : QRect(); }

// Shown and framed by the manager.
bool framed(QWidget* w) {
    return pumpUntil([&] {
        return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed() &&
               !w->windowHandle()->frameMargins().isNull();
    });
}

// One manager for every test of the program: a manager stopped leaves its
// name on the root window, which the next one's start could not tell apart.
WindowManager* g_wm = nullptr;

class WindowManagerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_wm = new WindowManager;
        ASSERT_TRUE(g_wm->start());
    }
    void TearDown() override {
        delete g_wm;
        g_wm = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const g_wmEnv = ::testing::AddGlobalTestEnvironment(new WindowManagerEnvironment);

QPoint savedPosition() {
    int x = 0, y = 0;
    ProfileFramePos('r', x, y);
    return {x, y};
}

TEST(WindowManager, TheMainWindowOpensWhereItWasClosed) {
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
        ASSERT_TRUE(framed(frame));
        // The manager really framed it: a title bar above the inside.
        EXPECT_GT(frame->geometry().top(), frameOf(frame).top());
        EXPECT_EQ(frameOf(frame).topLeft(), expected);
        if (start == 1) {
            // Moved by the user meanwhile, as a title-bar drag does.
            frame->move(260, 210);
            expected = QPoint(260, 210);
            ASSERT_TRUE(pumpUntil([&] { return frameOf(frame).topLeft() == expected; }));
        }
        ASSERT_TRUE(frame->close());
        EXPECT_EQ(savedPosition(), expected);
        run.stop();
    }
    EXPECT_TRUE(host.messageBoxes().empty());
}

// Small boxes as the user sees them, title bar and all: the whole title
// shows, and the buttons speak the interface's language.
TEST(WindowManager, MessageBoxesShowTheirWholeTitleAndJapaneseButtons) {
    ASSERT_TRUE(qx::ui::installQtTranslations(QStringLiteral("ja")));
    qx::ui::QtHost host;
    qx::ui::ScopedHost scoped(host);
    struct Case {
        const char* picture;
        QString text, caption;
        unsigned flags;
        QStringList buttons;
    };
    const Case cases[] = {
        {"box-sent", QStringLiteral("送信が終了しました。"), QStringLiteral("Velk for Windows"),
         qx::ui::MB_ICONINFORMATION, {QStringLiteral("OK")}},
        {"box-restore-question",
         QStringLiteral("選択されている機器を工場出荷時の設定に初期化します。\n\nよろしいですか？"),
         QStringLiteral("Velk for Windows"), qx::ui::MB_YESNO | qx::ui::MB_ICONQUESTION,
         {QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)")}},
        {"box-short-long-title", QStringLiteral("OK?"), QStringLiteral("記録データ吸い上げ - Velk for Windows"),
         qx::ui::MB_OKCANCEL, {QStringLiteral("OK"), QStringLiteral("キャンセル")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        bool seen = false;
        QTimer::singleShot(0, [&] {
            QMessageBox* box = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                return box != nullptr;
            }));
            // Whatever the checks find, the box closes and the test goes on.
            const auto close = qScopeGuard([box] { box->done(QDialog::Rejected); });
            ASSERT_TRUE(framed(box));
            seen = true;
            const QRect frame = frameOf(box);
            const QPixmap shot = box->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
            EXPECT_TRUE(shot.save(QStringLiteral(WM_PICTURES "/") + QLatin1String(c.picture) + QStringLiteral(".png")));
            // The title in a bold face, with room for the manager's icon and
            // three buttons.
            QFont bold = box->font();
            bold.setBold(true);
            EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(c.caption) + 100);
            QStringList texts;
            for (QAbstractButton* b : box->buttons()) texts << b->text();
            texts.sort();
            QStringList expected = c.buttons;
            expected.sort();
            EXPECT_EQ(texts, expected);
        });
        qx::ui::MessageBoxRequest request;
        request.text = c.text;
        request.caption = c.caption;
        request.flags = c.flags;
        host.messageBox(request);
        EXPECT_TRUE(seen);
    }
}

}  // namespace
