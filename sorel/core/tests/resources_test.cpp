/*
 * Checks the numbered texts of the resource library: known entries, unknown numbers, the texts
 * that differ by edition, the parser of the table files and the files themselves. The library is
 * shared by the whole process and is expected to be loaded before the first test. The last test
 * unloads it and has to load it again.
 */
#include "sorel/core/resources.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "platform/ui/host.h"

TEST(ResourceStrings, TextsComeFromTheLibraryBesideTheProgram) {
    ASSERT_TRUE(IsResourceLibraryLoaded());
    EXPECT_EQ(LoadResString(2066), QStringLiteral("別の処理が通信中のため、通信できませんでした。 もう一度実行してください。"));
    EXPECT_EQ(LoadResString(2068), QStringLiteral("以下のデータロガーとの通信がエラーです。\n\n"));
    // The placeholders come back as they stand; filling them in is left to the caller.
    EXPECT_EQ(LoadResString(2271), QStringLiteral("Device Name:%s\t Serial No.:%s  Error Code:%d  \n"));
    EXPECT_EQ(LoadResString(2272), QStringLiteral("\n\n(Error Code:%d の場合は、現在記録中のための設定不可です。)"));
    EXPECT_EQ(LoadResString(2213), QStringLiteral("機器(シリアル番号:%08X)をUSB接続してください。"));
    EXPECT_EQ(LoadResString(2355), QStringLiteral("PKCS#12形式(*.p12; *.pfx)|*.p12;*.pfx|"));
    EXPECT_EQ(LoadResString(2607), QStringLiteral("Sorel.chm"));
    EXPECT_EQ(LoadResString(2621), QStringLiteral("Jan"));
    EXPECT_EQ(LoadResString(2626), QStringLiteral("Jun"));
    EXPECT_EQ(LoadResString(2632), QStringLiteral("Dec"));
    EXPECT_EQ(LoadResString(2636), QStringLiteral("QxRecSorel_RedrawZelProperty"));
    // The window layer reads the same table.
    EXPECT_EQ(qx::ui::lookupText(2216), QStringLiteral("機器を接続してください。"));
}

TEST(ResourceStrings, UnknownNumbersGiveEmptyTexts) {
    EXPECT_EQ(LoadResString(1), QString());
    EXPECT_EQ(LoadResString(-5), QString());
    // The number directly after December's 2632, so a month index one too high finds no text.
    EXPECT_EQ(LoadResString(2633), QString());
}

TEST(ResourceStrings, EditionTextsNameOneEdition) {
#ifdef QX_TEST_OEM_EDITION
    const QString company = "Ostrel CORPORATION", product = "Miraq for Windows", corp = "Ostrel Corp";
#else
    const QString company = "Corvane CORPORATION", product = "Velk for Windows", corp = "Corvane Corp";
#endif
    // Company and product recur inside the settings path of 2608, so a mix of two editions fails
    // here.
    EXPECT_EQ(LoadResString(2618), company);
    EXPECT_EQ(LoadResString(57344), product);
    EXPECT_EQ(LoadResString(2050), product);
    EXPECT_EQ(LoadResString(2644), product);
    EXPECT_EQ(LoadResString(2643), corp);
    EXPECT_EQ(LoadResString(2608), "Software\\" + company + "\\" + product + "\\Settings");
}

TEST(ResourceStrings, TheTablesParseCleanly) {
    // One map collects all the files, so the parser sees a number again when a later file repeats
    // it.
    std::map<int, QString> table;
    QStringList problems;
    // Every table of the library, so a number given twice in two files shows.
    const QDir folder(QString::fromLatin1(sorel::kStringTableFolder));
    const QStringList files = folder.entryList(QDir::Files, QDir::Name);
    EXPECT_TRUE(files.contains("core.txt"));
    EXPECT_TRUE(files.contains("edition.txt"));
    for (const QString& name : files) {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        // Fresh for each file, so that its name can be put before its own problems.
        QStringList fileProblems;
        sorel::ParseStringTable(QString::fromUtf8(f.readAll()), table, &fileProblems);
        for (const QString& p : fileProblems) problems << name + ": " + p;
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
}

TEST(ResourceStrings, TableParser) {
    std::map<int, QString> table;
    QStringList problems;
    // Backslashes are doubled for C++. The table itself holds \t, \n and \\, which are decoded,
    // and \x, which is unknown and stays as written. Line ends may be CR LF or LF.
    sorel::ParseStringTable(QStringLiteral("# comment\r\n\r\n10\ta\\tb\\nc\\\\d\\x\r\n11\t\n"
                                           "no tab here\n12 x\n10\tagain\n13\t# not a comment\n"),
                            table, &problems);
    // The later line for 10 is reported but does not replace the first text.
    EXPECT_EQ(table[10], QStringLiteral("a\tb\nc\\d\\x"));
    // Counted before the next line, where operator[] would create a missing entry and hide its
    // absence.
    EXPECT_EQ(table.count(11), 1u);
    EXPECT_EQ(table[11], QString());
    // A # starts a comment at the beginning of a line, not within a text.
    EXPECT_EQ(table[13], QStringLiteral("# not a comment"));
    EXPECT_EQ(table.size(), 3u);
    ASSERT_EQ(problems.size(), 3);  // no tab, no number, a number twice
    EXPECT_TRUE(problems[2].contains("10"));
}

TEST(ResourceStrings, WithoutTheLibraryEveryTextIsEmpty) {
    UnloadResourceLibrary();
    EXPECT_FALSE(IsResourceLibraryLoaded());
    EXPECT_EQ(LoadResString(2066), QString());
    EXPECT_FALSE(LoadResourceLibrary("/nonexistent/Sorel.rcc"));
    // A failed load leaves the process without texts, so the real library must be back before
    // other tests run.
    ASSERT_TRUE(LoadResourceLibraryBesideProgram());
    EXPECT_FALSE(LoadResString(2066).isEmpty());
}
