// Qt's own texts in the interface's language, from the system's catalogues.
// The expected texts are those of the Debian Qt 6 Japanese catalogue.
#include <QCoreApplication>
#include <QTranslator>
#include <gtest/gtest.h>

#include "platform/ui/translations.h"

namespace {

// Looked up afresh on each call; Qt returns the source text itself when no installed catalogue has
// it.
QString qtText(const char* context, const char* source) { return QCoreApplication::translate(context, source); }

TEST(QtTranslations, JapaneseButtonsAndFileDialogTexts) {
    // The test needs an application without a catalogue at the start, or the checks for unchanged
    // English would mean nothing.
    ASSERT_EQ(qtText("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
    EXPECT_FALSE(qx::ui::installQtTranslations(QStringLiteral("xx")));
    EXPECT_EQ(qtText("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));

    ASSERT_TRUE(qx::ui::installQtTranslations(QStringLiteral("ja")));
    struct Case {
        const char* context;
        const char* source;
        QString japanese;
    };
    // The source must match the catalogue's key exactly, including "&", "%1" and the line breaks.
    const Case cases[] = {
        {"QPlatformTheme", "&Yes", QStringLiteral("はい(&Y)")},
        {"QPlatformTheme", "&No", QStringLiteral("いいえ(&N)")},
        {"QFileDialog", "Save As", QStringLiteral("名前を付けて保存")},
        {"QFileDialog", "Find Directory", QStringLiteral("ディレクトリの検索")},
        {"QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given.",
         QStringLiteral("%1\nディレクトリが見つかりません。\n正しいディレクトリ名が入力されているかを確認してください。")},
    };
    for (const Case& c : cases) EXPECT_EQ(qtText(c.context, c.source), c.japanese) << c.source;

    // Once per application object.
    EXPECT_TRUE(qx::ui::installQtTranslations(QStringLiteral("ja")));
    // The translator is a direct child of the application object, so a second one from the
    // repeated call would be counted here.
    const auto installed = QCoreApplication::instance()->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(installed.size(), 1);
    // Removed and deleted by hand, so that tests running later in this process see English texts
    // again.
    QCoreApplication::removeTranslator(installed.front());
    delete installed.front();
    EXPECT_EQ(qtText("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
}

}  // namespace
