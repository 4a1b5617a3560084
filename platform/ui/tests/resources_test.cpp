/*
 * Checks the text format of menus and the lookup of dialogs, menus and images in a compiled Qt
 * resource file. The parser tests work on strings alone, while the library tests register the file
 * named by QX_UITEST_RCC and look resources up by number. Registration and the resource root are
 * state of the whole process, so each library test undoes what it set before it ends.
 */
#include "platform/ui/resources.h"

#include <QFile>
#include <QResource>
#include <gtest/gtest.h>

using namespace qx::ui;

TEST(MenuFormat, NestingSeparatorsAndEscapes) {
    // Leading tabs give the depth and further tabs separate the fields. In the parsed text
    // "A\tCtrl+R" holds a backslash and a t, which become a real tab, and the two backslashes
    // after "last" become one. Both line endings occur.
    const MenuTemplate m = parseMenu(QStringLiteral(
        "# comment\r\n"
        "popup\t通信(&C)\r\n"
        "\t32820\t現在値モニタ(&M)...\r\n"
        "\t-\r\n"
        "\tpopup\tsub\r\n"
        "\t\t40004\tA\\tCtrl+R\r\n"
        "\n"
        "\t32840\tALM表示消去\r\n"
        "popup\t last\\\\\r\n"
        "57665\ttop-level command\n"));
    ASSERT_EQ(m.items.size(), 3u);
    const MenuItem& comm = m.items[0];
    EXPECT_EQ(comm.kind, MenuItem::Kind::Popup);
    EXPECT_EQ(comm.text, QStringLiteral("通信(&C)"));
    // The blank line before 32840 does not end the popup, so that command is still its fourth
    // entry, after the command, the separator and the nested popup.
    ASSERT_EQ(comm.items.size(), 4u);
    EXPECT_EQ(comm.items[0].id, 32820);
    EXPECT_EQ(comm.items[1].kind, MenuItem::Kind::Separator);
    ASSERT_EQ(comm.items[2].items.size(), 1u);
    EXPECT_EQ(comm.items[2].items[0].text, QStringLiteral("A\tCtrl+R"));
    EXPECT_EQ(comm.items[3].id, 32840);
    // The space after the separating tab belongs to the text and is not trimmed.
    EXPECT_EQ(m.items[1].text, QStringLiteral(" last\\"));
    EXPECT_TRUE(m.items[1].items.empty());
    EXPECT_EQ(m.items[2].kind, MenuItem::Kind::Command);
    EXPECT_EQ(m.items[2].id, 57665);
}

TEST(MenuFormat, BrokenMenusNameTheirLine) {
    struct Case {
        const char* text;
        int line;
    };
    const Case cases[] = {
        {"\t32820\tno popup yet", 1},
        {"popup\ta\n\t\t32820\ttoo deep", 2},
        {"-", 1},
        {"popup\ta\n\tabc\tnot a number", 2},
        {"popup\ta\n\t0\tzero", 2},
        {"popup\ta\n\t70000\ttoo big", 2},
        {"popup\ta\n\t32820", 2},
        {"popup", 1},
        {"popup\ta\n\t32820\tok\n\t\t-\tunder a command", 3},
    };
    for (const auto& c : cases) {
        try {
            parseMenu(QString::fromUtf8(c.text));
            // Reached only when parseMenu did not throw.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const MenuFormatError& e) {
            EXPECT_EQ(e.line, c.line) << c.text << ": " << e.what();
        }
    }
}

TEST(ResourceLibrary, RegisteredFileServesDialogsMenusAndImages) {
    EXPECT_FALSE(registerResourceLibrary(QStringLiteral("/nonexistent/Sorel.rcc")));
    // Holds only in a process where the library is not registered yet.
    EXPECT_FALSE(QFile::exists(dialogResourcePath(9001)));
    EXPECT_EQ(loadMenu(9001), std::nullopt);
    ASSERT_TRUE(registerResourceLibrary(QStringLiteral(QX_UITEST_RCC)));
    EXPECT_EQ(dialogResourcePath(9001), QStringLiteral(":/dialogs/9001.ui"));
    EXPECT_TRUE(QFile::exists(dialogResourcePath(9001)));
    const auto menu = loadMenu(9001);
    ASSERT_TRUE(menu.has_value());
    EXPECT_EQ(menu->items.size(), 6u);
    EXPECT_EQ(menu->items.back().text, QStringLiteral("デバッグ(&D)"));
    EXPECT_EQ(imageResourcePath(QStringLiteral("bitmaps"), 9001), QStringLiteral(":/bitmaps/9001.xpm"));
    // With no image of that number the path comes back empty, so a caller can test for it without
    // opening a file.
    EXPECT_TRUE(imageResourcePath(QStringLiteral("bitmaps"), 9002).isEmpty());
    EXPECT_EQ(loadMenu(9003), std::nullopt);
    EXPECT_TRUE(unregisterResourceLibrary(QStringLiteral(QX_UITEST_RCC)));
    EXPECT_FALSE(QFile::exists(dialogResourcePath(9001)));
}

// A program whose resources live under a folder of their own finds its forms,
// menus and images there.
TEST(ResourceLibrary, AProgramsOwnRoot) {
    // The same file is mounted below /own, so its dialogs/9001.ui is found as
    // :/own/dialogs/9001.ui.
    ASSERT_TRUE(QResource::registerResource(QStringLiteral(QX_UITEST_RCC), QStringLiteral("/own")));
    EXPECT_EQ(resourceRoot(), QStringLiteral(":"));
    setResourceRoot(QStringLiteral(":/own"));
    EXPECT_EQ(dialogResourcePath(9001), QStringLiteral(":/own/dialogs/9001.ui"));
    EXPECT_TRUE(QFile::exists(dialogResourcePath(9001)));
    EXPECT_EQ(menuResourcePath(9001), QStringLiteral(":/own/menus/9001.txt"));
    EXPECT_TRUE(loadMenu(9001).has_value());
    EXPECT_EQ(imageResourcePath(QStringLiteral("bitmaps"), 9001), QStringLiteral(":/own/bitmaps/9001.xpm"));
    // Goes back to the default root ":", as the next path shows; otherwise later lookups in this
    // process would still search below :/own.
    setResourceRoot(QString());
    EXPECT_EQ(dialogResourcePath(9001), QStringLiteral(":/dialogs/9001.ui"));
    // Qt releases the file only when given the same map root it was registered with.
    EXPECT_TRUE(QResource::unregisterResource(QStringLiteral(QX_UITEST_RCC), QStringLiteral("/own")));
}
