// QxReport's resources offscreen, shown in real boxes that the test closes: its
// own strings and about box (dialog 100), a "QxReport.rcc" beside the program
// that replaces them all, one that cannot be loaded, and the box of a package
// that could not be read.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/host.h"
#include "platform/ui/qt_host.h"
#include "report/app/qt/qxreport.h"
#include "report/app/report_shell.h"

namespace {

// Runs check on the modal window once it is up, then closes it the way the
// user would (close(window)); bounded.
void WhenModalIsUp(std::function<void(QWidget*)> check, std::function<void(QWidget*)> close) {
    // Must be called before the modal call, which blocks: the timer then fires inside the window's
    // own event loop. It lives on the heap because this function has returned by then.
    auto* timer = new QTimer;
    // The lambda holds copies and is not mutable, so the count sits behind a shared pointer to be
    // able to change between ticks.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* w = QApplication::activeModalWidget();
        // Ticks 1 to 499 without a window just return; the 500th falls through to the failure
        // below, after about 5 s at 10 ms a tick.
        if (!w && ++*tries < 500) return;
        // Stopped before check and close run, so that events handled meanwhile cannot start a
        // second round. The timer is still emitting its signal here, hence deleteLater and not
        // delete.
        timer->stop();
        timer->deleteLater();
        if (!w) {
            ADD_FAILURE() << "no modal window appeared";
            return;
        }
        check(w);
        close(w);
    });
    timer->start(10);
}

void ClickOk(QWidget* w) {
    // The order matters: a button named "c1" is taken first, then a message box's own Ok, and only
    // a dialog with neither is rejected.
    if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("c1"))) ok->click();
    else if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(QMessageBox::Ok)->click();
    else if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
}

struct Shown {
    QString title, nameLine, secondLine;
    bool icon = false;
};

Shown ShowAbout(const QString& picture = {}) {
    Shown s;
    // The lambdas may hold s and picture by reference because runModal below returns only after
    // the window has closed, while both still exist.
    WhenModalIsUp(
        [&](QWidget* w) {
            s.title = w->windowTitle();
            if (auto* l = w->findChild<QLabel*>(QStringLiteral("c1000"))) s.nameLine = l->text();
            if (auto* l = w->findChild<QLabel*>(QStringLiteral("line2"))) s.secondLine = l->text();
            if (auto* l = w->findChild<QLabel*>(QStringLiteral("icon"))) s.icon = !l->pixmap().isNull();
            if (!picture.isEmpty()) {
                // QPixmap::save creates no folders, so the picture's folder is made first.
                QDir().mkpath(QFileInfo(picture).path());
                w->grab().save(picture);
            }
        },
        ClickOk);
    AboutDlg about;
    EXPECT_EQ(qx::ui::host().runModal(about), qx::ui::IDOK);
    return s;
}

class ReportResources : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        auto& s = GetCefManager().settings;
        s.appName = u"QxReport";
        s.appVersion = u"1.0.0";
        qx::ui::setHost(&host);
    }
    void TearDown() override {
        // The loaded library outlives a test, so it is replaced by loading from a folder that does
        // not exist. This runs while the temporary folder is still there.
        LoadResourceLibrary(folder.path() + QStringLiteral("/none"));
        // The host is a member of the fixture and dies with it; the global pointer must be cleared
        // before that.
        qx::ui::setHost(nullptr);
    }
    QTemporaryDir folder;
    qx::ui::QtHost host;
};

TEST_F(ReportResources, OwnStringsAndAboutBox) {
    LoadResourceLibrary(folder.path());
    // A folder without a library is the normal case and does not count as a failure.
    EXPECT_FALSE(ResourceLibraryFailed());
    EXPECT_EQ(GetResString(200), QStringLiteral("バージョン情報..."));
    EXPECT_EQ(GetResString(202), QStringLiteral("PDFファイルを作成できませんでした。"));
    const Shown s = ShowAbout(QStringLiteral(QX_BUILD_DIR "/screenshots/report-about.png"));
    EXPECT_EQ(s.title, QStringLiteral("QxReport"));
    EXPECT_EQ(s.nameLine, QStringLiteral("QxReport Ver.1.0.0"));
    EXPECT_EQ(s.secondLine, QStringLiteral("温湿度データロガー用レポート"));
    EXPECT_TRUE(s.icon);
}

// Every string and the dialog come from the library; what it lacks is empty.
TEST_F(ReportResources, ALibraryBesideTheProgramReplacesThemAll) {
    ASSERT_TRUE(QFile::copy(QStringLiteral(QX_TEST_LIBRARY), folder.filePath(QStringLiteral("QxReport.rcc"))));
    LoadResourceLibrary(folder.path());
    EXPECT_FALSE(ResourceLibraryFailed());
    EXPECT_EQ(GetResString(200), QStringLiteral("About..."));
    EXPECT_EQ(GetResString(500), QStringLiteral("English"));
    // The program has its own text for 202, as the test above shows, so the empty string proves
    // that there is no fallback for single strings.
    EXPECT_EQ(GetResString(202), QString());
    Shown s = ShowAbout();
    EXPECT_EQ(s.nameLine, QStringLiteral("QxReport Ver.1.0.0"));
    EXPECT_EQ(s.secondLine, QStringLiteral("Report program of the library"));
    EXPECT_TRUE(s.icon);

    // Gone again: the program's own serve once more.
    ASSERT_TRUE(QFile::remove(folder.filePath(QStringLiteral("QxReport.rcc"))));
    // The same folder is loaded again, now without the file, so nothing of the earlier library may
    // linger in the strings or the dialog.
    LoadResourceLibrary(folder.path());
    EXPECT_EQ(GetResString(200), QStringLiteral("バージョン情報..."));
    s = ShowAbout();
    EXPECT_EQ(s.secondLine, QStringLiteral("温湿度データロガー用レポート"));
}

TEST_F(ReportResources, ALibraryThatDoesNotLoadLeavesTheProgramsOwn) {
    ASSERT_TRUE(QFile::copy(QStringLiteral(QX_BROKEN_LIBRARY), folder.filePath(QStringLiteral("QxReport.rcc"))));
    LoadResourceLibrary(folder.path());
    // Unlike a missing library, one that is there but cannot be loaded is reported, while the
    // strings still come from the program.
    EXPECT_TRUE(ResourceLibraryFailed());
    EXPECT_EQ(GetResString(200), QStringLiteral("バージョン情報..."));
    EXPECT_EQ(ShowAbout().nameLine, QStringLiteral("QxReport Ver.1.0.0"));
}

// The real box of a package that could not be read, by kind.
TEST_F(ReportResources, SettingsFailureBox) {
    struct Case {
        varnik::cef::AppSettingsException e;
        const char* text;
    };
    // The first value picks the word and the second, a number or a name, follows the colon: {0,
    // 12} ends in "Loading:12", {1, u"APP_NAME"} in "NotFound:APP_NAME".
    const Case cases[] = {
        {{0, 12}, "Failed to read application settings.\nLoading:12"},
        {{1, u"APP_NAME"}, "Failed to read application settings.\nNotFound:APP_NAME"},
        {{3, u"FOO"}, "Failed to read application settings.\nUnkown:FOO"},
        {{4, 1}, "Failed to read application settings.\nSerious:1"},
    };
    for (const Case& c : cases) {
        QString text, title;
        // Starts as true so that the last expectation fails if the check never reached the box.
        bool warned = true;
        WhenModalIsUp(
            [&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // ASSERT_TRUE leaves only this lambda, so the window is still closed afterwards
                // and the test goes on.
                ASSERT_TRUE(box);
                text = box->text();
                title = box->windowTitle();
                warned = box->icon() != QMessageBox::NoIcon;
            },
            ClickOk);
        // Returns once ClickOk has closed the box, so text, title and warned are filled in when
        // they are compared.
        ShowSettingsFailure(SettingsFailureText(c.e));
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        EXPECT_EQ(title, QStringLiteral("QxReport"));
        EXPECT_FALSE(warned);
    }
}

}  // namespace

// The platform is set before QApplication is built, since that is when Qt reads it; the final 0
// keeps a value already in the environment.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
