/*
 * Checks the layer through which the program shows message boxes, file dialogs, folders and help.
 * Free functions such as messageBox go to the current host, which a ScopedHost installs and later
 * restores. ScriptedHost stands in for the desktop: answers are queued first, each call takes the
 * next one of its kind and is recorded, and a call without a fitting answer throws and is kept as
 * a problem. The style, filter and help page functions are tested without a host.
 */
#include "platform/ui/host.h"
#include "platform/ui/scripted_host.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qx::ui;

TEST(MessageBoxStyle, ButtonsAndDefaultButton) {
    struct Case {
        // Combines a button set, an icon and a default button as in the Windows MessageBox call;
        // the icon must not affect either result.
        unsigned flags;
        std::vector<int> buttons;
        int def;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONINFORMATION, {IDOK}, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK},
        {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON3, {IDYES, IDNO}, IDYES},  // past the end: the first
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {IDABORT, IDRETRY, IDIGNORE}, IDRETRY},
        {0xE | MB_ICONERROR, {IDOK}, IDOK},  // unknown style: a plain OK box
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messageBoxButtons(c.flags), c.buttons) << c.flags;
        EXPECT_EQ(messageBoxDefaultButton(c.flags), c.def) << c.flags;
    }
}

TEST(FileFilter, SplitsLabelsAndPatterns) {
    // The text alternates labels and patterns and ends with a double bar, which must not produce a
    // third, empty filter.
    const auto f = parseFileFilter(QStringLiteral("テキスト形式ファイル (*.txt)|*.txt|全て(*.*)|*.*||"));
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].label, QStringLiteral("テキスト形式ファイル (*.txt)"));
    EXPECT_EQ(f[0].patterns, QStringList{QStringLiteral("*.txt")});
    EXPECT_EQ(f[1].label, QStringLiteral("全て(*.*)"));
    EXPECT_EQ(f[1].patterns, QStringList{QStringLiteral("*.*")});

    // Patterns are split at semicolons and trimmed. The piece after the last semicolon is empty
    // and is dropped, which leaves two.
    const auto multi = parseFileFilter(QStringLiteral("Data|*.hvz; *.csv ;|"));
    ASSERT_EQ(multi.size(), 1u);
    EXPECT_EQ(multi[0].patterns, (QStringList{QStringLiteral("*.hvz"), QStringLiteral("*.csv")}));

    EXPECT_TRUE(parseFileFilter(QString()).empty());
    EXPECT_TRUE(parseFileFilter(QStringLiteral("||")).empty());
    // A label whose patterns are missing is dropped rather than shown empty.
    EXPECT_TRUE(parseFileFilter(QStringLiteral("Broken|")).empty());
    // B has no patterns and is dropped, while the complete pair before it survives.
    EXPECT_EQ(parseFileFilter(QStringLiteral("A|*.a|B||")).size(), 1u);
}

TEST(HostAccess, NoHostIsAnErrorAndScopesRestore) {
    // Starts from a known state, since the host is shared by the whole process and the scopes
    // below restore whatever they found.
    setHost(nullptr);
    EXPECT_EQ(currentHost(), nullptr);
    EXPECT_THROW(host(), std::logic_error);
    // The free function goes through host(), so it fails the same way instead of returning a
    // made-up button.
    EXPECT_THROW(messageBox(QStringLiteral("x")), std::logic_error);
    ScriptedHost outer, inner;
    {
        ScopedHost a(outer);
        EXPECT_EQ(currentHost(), &outer);
        {
            ScopedHost b(inner);
            EXPECT_EQ(&host(), &inner);
        }
        EXPECT_EQ(&host(), &outer);
    }
    EXPECT_EQ(currentHost(), nullptr);
}

TEST(ScriptedHost, RecordsMessageBoxesWithTextNumbersAndFlags) {
    ScriptedHost fake;
    ScopedHost scope(fake);
    // The caption and the lookup belong to the process, not to the fake, so they are cleared again
    // at the end of the test.
    setDefaultCaption(QStringLiteral("Miraq for Windows"));
    setTextLookup([](int id) {
        return id == 2091 ? QStringLiteral("データ吸い上げ中のため、終了できません。") : QString();
    });
    fake.answerMessageBox(IDOK);
    fake.answerMessageBox(IDNO);
    EXPECT_EQ(messageBoxText(2091, MB_ICONINFORMATION), IDOK);
    EXPECT_EQ(messageBox(QStringLiteral("composed\n\ntext"), MB_YESNO | MB_ICONQUESTION), IDNO);
    ASSERT_EQ(fake.messageBoxes().size(), 2u);
    const auto& first = fake.messageBoxes()[0];
    EXPECT_EQ(first.request.textId, 2091);
    EXPECT_EQ(first.request.text, QStringLiteral("データ吸い上げ中のため、終了できません。"));
    EXPECT_EQ(first.request.flags, MB_ICONINFORMATION);
    EXPECT_EQ(first.request.caption, QStringLiteral("Miraq for Windows"));
    // A text composed by the caller has no number in the table and is recorded with 0.
    EXPECT_EQ(fake.messageBoxes()[1].request.textId, 0);
    EXPECT_EQ(fake.messageBoxes()[1].answer, IDNO);
    EXPECT_TRUE(fake.problems().empty());
    // A number the table lacks gives an empty text, still recorded by number.
    fake.answerMessageBox(IDOK);
    messageBoxText(99999);
    EXPECT_EQ(fake.messageBoxes()[2].request.textId, 99999);
    EXPECT_TRUE(fake.messageBoxes()[2].request.text.isEmpty());
    setTextLookup({});
    setDefaultCaption(QString());
}

TEST(ScriptedHost, FailsLoudlyWithoutAnAnswer) {
    ScriptedHost fake;
    // Without this the fake would abort the process when it is destroyed with problems on record,
    // as the death test below shows.
    fake.forgiveProblems();
    ScopedHost scope(fake);
    EXPECT_THROW(messageBox(QStringLiteral("nobody expects this")), ScriptError);
    // An answer the box does not offer is a scripting error too, and is kept.
    fake.answerMessageBox(IDYES);
    EXPECT_THROW(messageBox(QStringLiteral("ok only"), MB_OK), ScriptError);
    EXPECT_THROW(fake.fileDialog({}), ScriptError);
    EXPECT_THROW(fake.browseForFolder(QString(), QString()), ScriptError);
    EXPECT_THROW(fake.openUrl(QStringLiteral("https://example.invalid/")), ScriptError);
    fake.answerOpen(true);
    fake.answerFolder(std::nullopt);
    // The list also covers answers still queued at the moment of the call, so it has to be read
    // after the last scripted step.
    const auto problems = fake.problems();
    // five calls without answers, plus the unused message box and open answers,
    // and the unused folder answer
    ASSERT_EQ(problems.size(), 8u);
    EXPECT_NE(problems[0].find("nobody expects this"), std::string::npos);
    EXPECT_NE(problems[1].find("does not offer"), std::string::npos);
    EXPECT_TRUE(fake.messageBoxes().empty());
}

TEST(ScriptedHostDeath, AbortsWhenAnUnansweredCallWasSwallowed) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ScriptedHost fake;
            try {
                // The exception is swallowed on purpose. The abort comes when the fake goes out of
                // scope at the end of the block, and its message must contain the text of the box.
                fake.messageBox({QStringLiteral("swallowed"), QString(), MB_OK, 0});
            } catch (...) {
            }
        },
        "swallowed");
}

TEST(ScriptedHost, FileFolderAndDesktopCallsAnswerInOrder) {
    ScriptedHost fake;
    fake.answerFileDialog(QStringLiteral("/data/Log_a.txt"));
    fake.answerFileDialog(std::nullopt);
    fake.answerFolder(QStringLiteral("/data/folder"));
    // Folders, help pages and links share this one queue, so the answers go to openFolder,
    // showHelp and openUrl in that order and the false lands on showHelp.
    fake.answerOpen(true);
    fake.answerOpen(false);
    fake.answerOpen(true);
    FileDialogRequest r;
    r.filter = QStringLiteral("Text (*.txt)|*.txt||");
    r.defaultExtension = QStringLiteral("txt");
    r.startFolder = QStringLiteral("/data");
    EXPECT_EQ(fake.fileDialog(r), QStringLiteral("/data/Log_a.txt"));
    EXPECT_EQ(fake.fileDialog(r), std::nullopt);
    EXPECT_EQ(fake.browseForFolder(QStringLiteral("t"), QStringLiteral("/start")), QStringLiteral("/data/folder"));
    EXPECT_TRUE(fake.openFolder(QStringLiteral("/data")));
    EXPECT_FALSE(fake.showHelp(QStringLiteral("/opt/Sorel.chm"), 6574100));
    EXPECT_TRUE(fake.openUrl(QStringLiteral("https://example.invalid/")));
    // The cancelled dialog is recorded too, so both calls count.
    ASSERT_EQ(fake.fileDialogs().size(), 2u);
    EXPECT_EQ(fake.fileDialogs()[0].request.defaultExtension, QStringLiteral("txt"));
    EXPECT_EQ(fake.folderDialogs()[0].startFolder, QStringLiteral("/start"));
    ASSERT_EQ(fake.opens().size(), 3u);
    EXPECT_EQ(fake.opens()[0].kind, ScriptedHost::OpenKind::Folder);
    EXPECT_EQ(fake.opens()[1].kind, ScriptedHost::OpenKind::Help);
    EXPECT_EQ(fake.opens()[1].mapNumber, 6574100u);
    EXPECT_EQ(fake.opens()[2].kind, ScriptedHost::OpenKind::Url);
    EXPECT_TRUE(fake.problems().empty());
}

TEST(HelpPage, MapNumberPageOrIndex) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The .chm file itself is never created: only its path matters, and the pages are looked for
    // in a folder beside it with the same base name.
    const QString help = dir.filePath(QStringLiteral("Sorel.chm"));
    // No help folder at all: nothing to show, the caller reports it.
    EXPECT_TRUE(helpPagePath(help, 6574100).isEmpty());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Sorel")));
    auto touch = [&](const QString& name) {
        QFile f(dir.filePath(QStringLiteral("Sorel/") + name));
        // A failed ASSERT leaves only this lambda, not the test around it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    touch(QStringLiteral("6574100.html"));
    EXPECT_EQ(helpPagePath(help, 6574100), dir.filePath(QStringLiteral("Sorel/6574100.html")));
    // A page for another number does not help: without a number only index.html will do, and it
    // does not exist yet.
    EXPECT_TRUE(helpPagePath(help, 0).isEmpty());
    touch(QStringLiteral("index.html"));
    EXPECT_EQ(helpPagePath(help, 0), dir.filePath(QStringLiteral("Sorel/index.html")));
    // 1234 has no page of its own, so the index is used instead.
    EXPECT_EQ(helpPagePath(help, 1234), dir.filePath(QStringLiteral("Sorel/index.html")));
    // "Driver.chm" has its own folder.
    EXPECT_TRUE(helpPagePath(dir.filePath(QStringLiteral("Driver.chm")), 0).isEmpty());
}
