// The main window on a real display (Xvfb): its picture is written to a PNG
// beside the test for a person to look at; the test checks it is a picture.
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QWindow>
#include <gtest/gtest.h>

#include <set>

#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/scripted_host.h"
#include "sorel/shell/tests/running_app.h"
#include "sorel/recording/graph_err_msg.h"
#include "sorel/shell/ui/run.h"

namespace {

// Enough colours for a picture with text and images rather than a blank.
size_t colourCount(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    return colours.size();
}

// Whether the font the menu bar draws with, or one of its fallbacks, has a
// glyph for every character of the text: without a Japanese font the menus
// would show empty boxes.
bool drawable(const QFont& font, const QString& text) {
    QStringList families = QFontDatabase::families(QFontDatabase::Japanese);
    families.prepend(font.family());
    for (const QChar c : text) {
        if (c.isSpace() || c.unicode() < 0x80) continue;
        bool found = false;
        for (const QString& family : families) {
            QFont f(font);
            f.setFamily(family);
            if (QFontMetrics(f).inFont(c)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

TEST(Screenshot, MainWindowWithItsMenusAndToolbar) {
    // The Japanese font of the setup script must be there for readable menus.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    sorel::testing::RunningApp run;
    ASSERT_TRUE(run.start());
    CMainFrame* frame = run.frame();
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return frame->isVisible() && frame->windowHandle() &&
                                                       frame->windowHandle()->isExposed(); }));
    QApplication::processEvents();
    const QImage shot = frame->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString path = QStringLiteral(SOREL_SCREENSHOT);
    ASSERT_TRUE(shot.save(path));
    EXPECT_GT(QFileInfo(path).size(), 8 * 1024);
    // The menu bar's text and the toolbar's images give many colours.
    EXPECT_GT(colourCount(shot), 50u);
    EXPECT_EQ(shot.size(), frame->size());

    // The Settings menu opened under its title.
    QMenuBar* bar = frame->menuBar();
    for (QAction* a : bar->actions()) EXPECT_TRUE(drawable(bar->font(), a->text())) << a->text().toStdString();
    QMenu* settings = qx::ui::popupAt(bar, 3);
    ASSERT_NE(settings, nullptr);
    settings->popup(frame->mapToGlobal(bar->actionGeometry(settings->menuAction()).bottomLeft() + bar->pos()));
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return settings->windowHandle() && settings->windowHandle()->isExposed(); }));
    QApplication::processEvents();
    const QImage menu = settings->grab().toImage();
    const QString menuPath = QStringLiteral(SOREL_MENU_SCREENSHOT);
    ASSERT_TRUE(menu.save(menuPath));
    EXPECT_GT(colourCount(menu), 20u);
    settings->close();
}

// The graph start error dialog, and the message when no runtime folder can be
// had, as the user sees them.
TEST(Screenshot, GraphStartErrorDialogAndRuntimeFolderMessage) {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    sorel::testing::RunningApp run;  // loads the resource library
    ASSERT_TRUE(run.app().ResourceLibraryLoaded());
    CGraphErrMsg procedure;
    qx::ui::FormDialog dialog(procedure, nullptr);
    dialog.showModeless();
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }));
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    ASSERT_TRUE(shot.save(QStringLiteral(SOREL_GRAPH_ERROR_SCREENSHOT)));
    EXPECT_GT(colourCount(shot), 20u);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Corvane Graphの起動に失敗しました。"));
    dialog.hide();

    QMessageBox box(QMessageBox::Critical, QStringLiteral("Velk for Windows"),
                    sorel::shell::RuntimeFolderMessage(
                        {{"/run/user/1000", qx::process::RuntimeDirFault::NotPrivate, 0},
                         {"/home/user/.cache/qx-runtime", qx::process::RuntimeDirFault::NotWritable, 0},
                         {"/tmp/qx-runtime-1000", qx::process::RuntimeDirFault::NotOwner, 0}}));
    box.show();
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return box.windowHandle() && box.windowHandle()->isExposed(); }));
    QApplication::processEvents();
    const QImage message = box.grab().toImage();
    ASSERT_TRUE(message.save(QStringLiteral(SOREL_RUNTIME_MESSAGE_SCREENSHOT)));
    EXPECT_TRUE(drawable(box.font(), box.text()));
}

}  // namespace
