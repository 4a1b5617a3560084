// The resource library carries what the shell and the later pages find by
// number: menus with their commands where the code expects them, the dialogs,
// the toolbar images and the cursor, and the shell's texts.
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/resources.h"
#include "sorel/core/resources.h"
#include "sorel/shell/frame_logic.h"

using namespace qx::ui;

namespace {

class Library : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadResourceLibraryBesideProgram()); }
    void TearDown() override { UnloadResourceLibrary(); }
};

// The command numbers of a popup, 0 for a separator.
std::vector<int> commands(const MenuItem& popup) {
    std::vector<int> ids;
    for (const MenuItem& i : popup.items) ids.push_back(i.kind == MenuItem::Kind::Command ? i.id : 0);
    return ids;
}

bool holds(const MenuItem& popup, int id) {
    for (int c : commands(popup))
        if (c == id) return true;
    return false;
}

TEST_F(Library, MainMenuHasItsPopupsWhereTheCodeLooks) {
    const auto menu = loadMenu(sorel::shell::kMainMenuId);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items.size(), 6u);
    for (const MenuItem& p : menu->items) EXPECT_EQ(p.kind, MenuItem::Kind::Popup);
    // The communication popup (index 2).
    EXPECT_EQ(menu->items[2].text, QStringLiteral("通信(&C)"));
    for (int id : {32820, 32792, 32840, 40004}) EXPECT_TRUE(holds(menu->items[2], id)) << id;
    // Settings (index 3): eight items, the time settings at position 2, where
    // the temperature-unit item goes in before it.
    ASSERT_EQ(menu->items[3].items.size(), 8u);
    EXPECT_EQ(commands(menu->items[3])[2], 32848);
    EXPECT_EQ(menu->items[3].items[2].text, QStringLiteral("時刻/時差設定(&T)..."));
    // The view menu's two list styles.
    EXPECT_TRUE(holds(menu->items[1], 32786));
    EXPECT_TRUE(holds(menu->items[1], 32787));
    // Help before Debug, Debug last.
    EXPECT_TRUE(holds(menu->items[4], 57667));
    EXPECT_TRUE(holds(menu->items[4], 57664));
    EXPECT_EQ(menu->items[5].text, QStringLiteral("デバッグ(&D)"));
    EXPECT_EQ(commands(menu->items[5]), (std::vector<int>{32866, 32869}));
    // Every command of the toolbar and of the frame is reachable from the menu too.
    for (int id : {32771, 32781, 32777, 32820, 32780, 57665, 32813, 32814, 32829, 32831, 32835, 32855, 32861,
                   32862, 32864}) {
        bool found = false;
        for (const MenuItem& p : menu->items) found = found || holds(p, id);
        EXPECT_TRUE(found) << id;
    }
}

TEST_F(Library, ContextMenusHoldTheirCommands) {
    struct Case {
        int menu;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {133, {32796, 32777, 32793, 32771}},
        {323, {32796, 32777, 32793, 32840, 40004, 32771}},
        {324, {32796, 32777, 32771}},
        {325, {32796, 32777, 32840, 40004, 32771}},
        {206, {32796, 32797, 0, 32771}},
        {207, {32798, 32799, 32800, 32771}},
        {208, {32794, 32795, 32779, 32827}},
    };
    for (const Case& c : cases) {
        const auto menu = loadMenu(c.menu);
        ASSERT_TRUE(menu) << c.menu;
        ASSERT_EQ(menu->items.size(), 1u) << c.menu;
        EXPECT_EQ(commands(menu->items[0]), c.ids) << c.menu;
    }
}

TEST_F(Library, DialogsImagesAndCursor) {
    for (int id : {100, 101}) {
        QFile f(dialogResourcePath(id));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << id;
    }
    for (int id : sorel::shell::kToolbarBitmaps) {
        const QImage image(imageResourcePath(QStringLiteral("bitmaps"), id));
        EXPECT_EQ(image.size(), sorel::shell::kToolbarImageSize) << id;
        // Black is the transparent colour: the corner is background.
        EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0u) << id;
    }
    EXPECT_FALSE(QImage(imageResourcePath(QStringLiteral("cursors"), 191)).isNull());
    EXPECT_FALSE(QImage(imageResourcePath(QStringLiteral("icons"), 128)).isNull());
}

TEST_F(Library, TheShellsTexts) {
    struct Case {
        int id;
        const char* text;
    };
    const Case cases[] = {
        {1094, "Corvane_Sorel_InitInstance"}, {2604, "Sorel_Module"}, {2605, "SorelTsr_Module"},
        {2606, "SorelTsr"}, {2619, "WinCtrlSOREL"}, {2091, "データ吸い上げ中のため、終了できません。"},
        {2634, "QxRecSorel_EndOfDragZelList"}, {2635, "QxRecSorel_MoveDragZelList"},
        {2636, "QxRecSorel_RedrawZelProperty"},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadResString(c.id), QString::fromUtf8(c.text)) << c.id;
    // Each toolbar button has a prompt and, after the line feed, its tooltip.
    for (int id : sorel::shell::kToolbarButtons) {
        if (id == 0) continue;
        EXPECT_GT(LoadResString(id).section(u'\n', 1).size(), 0) << id;
    }
}

}  // namespace
