// Mestra's dialogs on a real X server (Xvfb on a display of its own), saved as
// PNGs under the build folder for a person to look at.
#include "launchers/mestra/dialogs.h"
#include "launchers/testing/launcher_testing.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace {

// Set by startXvfb through posix_spawnp and read by main, which ends the server and waits for it
// under this pid.
pid_t g_xvfb = -1;

// Starts Xvfb on a free display it picks itself (-displayfd); the display number.
int startXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The server needs only the write end. It inherits that end under the same number, because
    // pipe() sets no close-on-exec flag, so the number passed after -displayfd stays valid in the
    // child.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> a = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                  "-noreset"};  // no reset (and dropped connections) when a client leaves
    // These pointers lead into the strings of a, so a must stay alive and unchanged until the
    // spawn; posix_spawnp finds the end of the list by the null pointer.
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int r = ::posix_spawnp(&g_xvfb, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (r != 0) return -1;
    // The read blocks until the server has written its number and a newline. The parent's write
    // end is already closed, so a server that exits early gives end of file instead of an endless
    // wait, and the empty number becomes -1.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    return number.empty() ? -1 : std::stoi(number);
}

QString shotPath(const char* name) {
    const QString dir = QStringLiteral(QX_SHOT_DIR);
    QDir().mkpath(dir);
    return dir + "/" + name;
}

LauncherTexts Texts() {
    LauncherTexts t;
    // An ASSERT cannot be used in a function that returns a value, so a failed load is recorded
    // and the test goes on.
    EXPECT_TRUE(t.load(QStringLiteral(":/mestra/strings.txt")));
    return t;
}

// The widget as it is on the screen, with its frame-less client area.
bool saveShot(QWidget& w, const char* name) {
    w.show();
    // No event loop runs in these tests, so the condition itself has to process the events that
    // showing the window brings.
    launcher_testing::waitFor([&] {
        QApplication::processEvents();
        return w.isVisible();
    }, 2000);
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    // QPixmap::save picks the image format from the suffix of the name, here .png.
    return w.grab().save(shotPath(name));
}

}  // namespace

TEST(MestraDialogs, OpenErrorInBothLanguages) {
    const LauncherTexts texts = Texts();
    for (int language : {1, 2}) {
        DlgOpenError dlg(texts, language);
        dlg.setup();
        auto* message = dlg.findChild<QLabel*>("c1001");
        auto* link = dlg.findChild<QLabel*>("c1000");
        auto* ok = dlg.findChild<QPushButton*>("c1");
        // findChild gives null for an unknown object name, so this must stop the test before the
        // pointers are used.
        ASSERT_TRUE(message && link && ok);
        EXPECT_EQ(message->text(), texts.text(language == 1 ? 132 : 134));
        EXPECT_TRUE(link->text().contains(texts.text(language == 1 ? 131 : 135)));
        EXPECT_EQ(dlg.windowTitle(), "Mestra");
        // Laid out top to bottom without overlaps, all inside the dialog.
        EXPECT_GT(link->y(), message->geometry().bottom());
        // bottom() is y + height - 1: a label at y 10 with height 20 ends at 29, so the next
        // widget may start at 30.
        EXPECT_GT(ok->y(), link->geometry().bottom());
        EXPECT_LE(message->geometry().right(), dlg.width());
        EXPECT_LE(ok->geometry().bottom(), dlg.height());
        EXPECT_NEAR(ok->geometry().center().x(), dlg.width() / 2, 2);
        EXPECT_TRUE(saveShot(dlg, language == 1 ? "mestra_open_error_ja.png" : "mestra_open_error_en.png"));
    }
}

TEST(MestraDialogs, SelectGraphListsTheTitlesWithTheFirstSelected) {
    const LauncherTexts texts = Texts();
    const QStringList titles{QString::fromUtf8("Corvane Graph - 温度記録 1.hvz"), "Corvane Graph - room.hvz"};
    DlgSelectGraph dlg(texts, 1, titles);
    ASSERT_NE(dlg.list(), nullptr);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("ファイルを開くウィンドウの選択"));
    EXPECT_EQ(dlg.findChild<QPushButton*>("c2")->text(), QString::fromUtf8("キャンセル"));
    ASSERT_EQ(dlg.list()->count(), 2);
    EXPECT_EQ(dlg.list()->item(0)->text(), titles[0]);
    EXPECT_EQ(dlg.list()->currentRow(), 0);
    EXPECT_TRUE(saveShot(dlg, "mestra_select_graph_ja.png"));
    dlg.list()->setCurrentRow(1);
    // click() runs the connected slots before it returns, so the result can be read at once
    // without exec().
    dlg.findChild<QPushButton*>("c1")->click();
    EXPECT_EQ(dlg.selected(), 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    DlgSelectGraph en(texts, 2, titles);
    EXPECT_EQ(en.windowTitle(), "Open with");
    en.findChild<QPushButton*>("c2")->click();
    // Cancelling has to give -1, whichever row is current in the list.
    EXPECT_EQ(en.selected(), -1);
    EXPECT_EQ(en.result(), QDialog::Rejected);
}

int main(int argc, char** argv) {
    const int display = startXvfb();
    if (display < 0) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int rc;
    {
        // The application picks its platform and display when it is constructed, so both variables
        // are set before this. The inner block destroys it while the server still runs.
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    ::kill(g_xvfb, SIGTERM);
    // Collects the ended server so that no zombie stays; the exit code remains that of the tests.
    launcher_testing::waitExit(g_xvfb, 5000);
    return rc;
}
