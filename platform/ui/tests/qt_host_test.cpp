/*
 * Drives a QtHost through real modal dialogs with no user present. Since a message box or file
 * dialog blocks its caller in an event loop of its own, each test queues a zero-delay timer first
 * and then makes the call; the timer fires inside that loop, inspects the active modal widget and
 * answers it. URLs, folders and help pages go to the function given to the host's constructor, so
 * the tests decide what it returns and nothing is opened on the desktop.
 */
#include "platform/ui/qt_host.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace qx::ui;

namespace {

// What one box showed, copied out while it was open. Buttons are kept as the decimal text of their
// StandardButton value, so a wrong one prints readably in a failed comparison.
struct Seen {
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
};

// Answers the next message box with that button, noting what it showed. The box
// may open some event-loop passes later (when asked from another thread); after
// a generous bound the test fails instead of waiting for ever.
void answerBox(Seen& seen, QMessageBox::StandardButton press, std::shared_ptr<QElapsedTimer> since = {}) {
    // Only the first call starts the clock. Each retry hands the same one on, so the 20 seconds
    // count from the first attempt and not from the latest.
    if (!since) {
        since = std::make_shared<QElapsedTimer>();
        since->start();
    }
    QTimer::singleShot(0, [&seen, press, since] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (since->elapsed() < 20000) return answerBox(seen, press, since);
            ADD_FAILURE() << "no message box opened";
            return;
        }
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) seen.buttons << QString::number(box->standardButton(b));
        // A box without a default button leaves the string empty.
        if (box->defaultButton()) seen.defaultButton = QString::number(box->standardButton(box->defaultButton()));
        // The click comes last because it ends the modal box, after which its contents can no
        // longer be relied on. The button pressed has to be one the box offers: button() gives
        // null for others.
        box->button(press)->click();
    });
}

}  // namespace

TEST(QtHostBoxes, StyleIconTextAndAnswer) {
    QtHost host([](const QUrl&) { return true; });
    setDefaultCaption(QStringLiteral("Miraq for Windows"));
    struct Case {
        unsigned flags;
        QMessageBox::StandardButton press;
        int result;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton def;
    };
    // MB_OK is 0, so the first row, with only an icon flag, is a plain OK box. The third row makes
    // the second button, No, the default but presses Yes, which shows that the result follows the
    // click and not the default.
    const Case cases[] = {
        {MB_ICONINFORMATION, QMessageBox::Ok, IDOK, QMessageBox::Information, QMessageBox::Ok},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO, QMessageBox::Question, QMessageBox::Yes},
        {MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, QMessageBox::Yes, IDYES, QMessageBox::Warning, QMessageBox::No},
        {MB_OKCANCEL | MB_ICONERROR, QMessageBox::Cancel, IDCANCEL, QMessageBox::Critical, QMessageBox::Ok},
    };
    for (const auto& c : cases) {
        Seen seen;
        answerBox(seen, c.press);
        // The request has no caption of its own, so the title expected below is the one given to
        // setDefaultCaption.
        MessageBoxRequest r{QStringLiteral("<b>1行目</b>\n\n2行目"), QString(), c.flags, 2091};
        // Returns only once the queued timer has pressed the button.
        EXPECT_EQ(host.messageBox(r), c.result) << c.flags;
        EXPECT_EQ(seen.text, r.text);  // shown as it is, never as markup
        EXPECT_EQ(seen.title, QStringLiteral("Miraq for Windows"));
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons.size(), qsizetype(messageBoxButtons(c.flags).size()));
        EXPECT_EQ(seen.defaultButton, QString::number(c.def));
    }
    // From a worker thread the box still opens on the GUI thread.
    Seen seen;
    answerBox(seen, QMessageBox::Ok);
    // 0 stands for "no answer yet"; it cannot be mistaken for the result, as IDOK is 1.
    std::atomic<int> result{0};
    std::thread worker([&] { result = host.messageBox({QStringLiteral("worker"), QStringLiteral("cap"), MB_OK, 0}); });
    QElapsedTimer bound;
    // The box needs this thread's event loop, so events are processed here until the worker has
    // its result; joining first would leave both threads waiting for each other. The 30 seconds
    // exceed the 20 of answerBox, so a box that never opens is reported there first.
    bound.start();
    while (result == 0 && bound.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    worker.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(seen.title, QStringLiteral("cap"));
    // The default caption outlives the host, so it is reset for the tests that follow.
    setDefaultCaption(QString());
}

TEST(QtHostFiles, FiltersAndSaveDialog) {
    // A label that already shows its pattern in brackets is kept as it is. "Data" has none, so its
    // patterns are added in Qt's form, "*.hvz;*.csv" becoming "(*.hvz *.csv)".
    EXPECT_EQ(qtNameFilters(QStringLiteral("テキスト形式ファイル (*.txt)|*.txt|全て(*.*)|*.*||")),
              (QStringList{QStringLiteral("テキスト形式ファイル (*.txt)"), QStringLiteral("全て(*.*)")}));
    EXPECT_EQ(qtNameFilters(QStringLiteral("Data|*.hvz;*.csv||")), QStringList{QStringLiteral("Data (*.hvz *.csv)")});

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QtHost host([](const QUrl&) { return true; });
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dlg->defaultSuffix(), QStringLiteral("txt"));
        EXPECT_EQ(dlg->nameFilters().size(), 2);
        // Both sides are made canonical, so a temporary folder reached through a symbolic link
        // still compares equal.
        EXPECT_EQ(QDir(dlg->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        EXPECT_FALSE(dlg->testOption(QFileDialog::DontConfirmOverwrite));
        dlg->selectFile(dir.filePath(QStringLiteral("Log_x")));
        // QFileDialog makes accept() protected, while QDialog has it public. The call is virtual,
        // so the file dialog's own version still runs and completes the name.
        static_cast<QDialog*>(dlg)->accept();
    });
    FileDialogRequest r;
    r.filter = QStringLiteral("テキスト形式ファイル (*.txt)|*.txt|全て(*.*)|*.*||");
    r.defaultExtension = QStringLiteral("txt");
    r.startFolder = dir.path();
    const auto chosen = host.fileDialog(r);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(QFileInfo(*chosen).fileName(), QStringLiteral("Log_x.txt"));  // the default extension added

    // Closing the dialog counts as cancelling, and the same request then yields no path.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_EQ(host.fileDialog(r), std::nullopt);
}

TEST(QtHostDesktop, UrlsFoldersAndHelpPages) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Every URL that reaches the opener, in call order, whatever the opener then answers.
    std::vector<QUrl> opened;
    bool answer = true;
    QtHost host([&](const QUrl& u) {
        opened.push_back(u);
        return answer;
    });
    EXPECT_TRUE(host.openUrl(QStringLiteral("https://example.invalid/support")));
    EXPECT_TRUE(host.openFolder(dir.path()));
    EXPECT_FALSE(host.openFolder(dir.filePath(QStringLiteral("missing"))));
    // Help: the page of the map number, or nothing when the help is not installed.
    EXPECT_FALSE(host.showHelp(dir.filePath(QStringLiteral("Sorel.chm")), 6574100));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Sorel")));
    QFile page(dir.filePath(QStringLiteral("Sorel/6574100.html")));
    // An empty file is enough, as only the presence of the page matters.
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    EXPECT_TRUE(host.showHelp(dir.filePath(QStringLiteral("Sorel.chm")), 6574100));
    // From here the opener reports failure, which openUrl has to pass on to its caller.
    answer = false;
    EXPECT_FALSE(host.openUrl(QStringLiteral("https://example.invalid/")));
    // Six calls but four URLs: the missing folder and the help page not yet there were refused
    // before reaching the opener.
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("https://example.invalid/support"));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(dir.path()));
    EXPECT_EQ(opened[2], QUrl::fromLocalFile(dir.filePath(QStringLiteral("Sorel/6574100.html"))));
}
