// SorelTsr's windows as a person sees them: dialogs 102 and 132 from the
// compiled-in forms with the edition's texts, and tray menu 129, each saved as
// a picture under build/e2e; and the menu's items reach the command handler.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QFile>
#include <QImage>
#include <QMenu>

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/form.h"
#include "tray/tsr.h"
#include "tray/ui/tray_app.h"

using namespace tsr;

namespace {

// Tells a drawn picture from an empty one: it counts the pixels that differ from the background,
// looking at every second pixel of every second row, so about a quarter of them.
int litPixels(const QImage& img) {
    int n = 0;
    // The background is taken two pixels in from the bottom right corner, so that spot must stay
    // free of text and controls.
    const QRgb bg = img.pixel(img.width() - 2, img.height() - 2);
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            if (img.pixel(x, y) != bg) ++n;
    return n;
}

}  // namespace

TEST(TrayWidgets, DialogsCarryTheEditionsTexts) {
    ASSERT_TRUE(QFile::exists(QStringLiteral(":/dialogs/102.ui")));
    ASSERT_TRUE(QFile::exists(QStringLiteral(":/icons/108.png")));
    AboutDialog about;
    qx::ui::Form a(kAboutDialogId, &about);
    a.start();
    EXPECT_EQ(a.text(AboutDialog::kProduct), texts().productLine);
    EXPECT_EQ(a.text(AboutDialog::kVersion), texts().versionLine);
    EXPECT_EQ(a.text(AboutDialog::kRights), texts().rightsNotice);
    // At least 390 by 120, and larger where the form's own hint asks for more, so no text is cut
    // off in the picture.
    a.resize(a.sizeHint().expandedTo(QSize(390, 120)));
    const QImage aboutShot = a.grab().toImage();
    EXPECT_TRUE(aboutShot.save(QStringLiteral(TRAY_E2E_DIR "/soreltsr_about_102.png")));
    EXPECT_GT(litPixels(aboutShot), 200);

    SettingsDialog settings;
    qx::ui::Form s(kSettingsDialogId, &settings);
    s.start();
    EXPECT_EQ(s.text(SettingsDialog::kCheck), texts().settingsCheck);
    // A ticked box would make a plain OK store "do not run".
    EXPECT_FALSE(s.checked(SettingsDialog::kCheck));
    EXPECT_EQ(s.text(2), texts().cancel);
    s.resize(QSize(420, 236));
    const QImage settingsShot = s.grab().toImage();
    EXPECT_TRUE(settingsShot.save(QStringLiteral(TRAY_E2E_DIR "/soreltsr_settings_132.png")));
    EXPECT_GT(litPixels(settingsShot), 500);
}

TEST(TrayWidgets, MenuItemsRunTheirCommands) {
    std::vector<int> ran;
    std::unique_ptr<QMenu> menu(BuildTrayMenu([&ran](int id) { ran.push_back(id); }));
    // This local hides the function of the same name, which is why the expected values below are
    // written tsr::texts().
    QStringList texts;
    for (QAction* a : menu->actions()) {
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // trigger runs the handler before it returns, so ran collects the ids in menu order.
        // Separators go into the list as "-", which checks their places too.
        if (!a->isSeparator()) a->trigger();
    }
    EXPECT_EQ(ran, (std::vector<int>{kIdLaunch, kIdSettings, kIdAbout, kIdExit}));
    EXPECT_EQ(texts, (QStringList{tsr::texts().menuLaunch, tsr::texts().menuSettings, QStringLiteral("-"),
                                  tsr::texts().menuAbout, QStringLiteral("-"), tsr::texts().menuExit}));
    menu->adjustSize();
    EXPECT_TRUE(menu->grab().toImage().save(QStringLiteral(TRAY_E2E_DIR "/soreltsr_menu_129.png")));
}

// Accelerators 109: Alt+/ the settings dialog, Alt+? the about box; other keys
// and keys while a modal dialog runs give nothing.
TEST(TrayWidgets, AcceleratorsGiveTheirCommands) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        int command;
    };
    // Many keyboards need Shift to type a question mark, so that key is taken with Shift or
    // without it, while the slash is refused with Shift. Command 0 stands for no command.
    const Case cases[] = {
        {Qt::Key_Slash, Qt::AltModifier, kIdSettings},
        {Qt::Key_Question, Qt::AltModifier | Qt::ShiftModifier, kIdAbout},
        {Qt::Key_Question, Qt::AltModifier, kIdAbout},
        {Qt::Key_Slash, Qt::NoModifier, 0},
        {Qt::Key_Slash, Qt::AltModifier | Qt::ControlModifier, 0},
        {Qt::Key_Slash, Qt::AltModifier | Qt::ShiftModifier, 0},
        {Qt::Key_Question, Qt::ShiftModifier, 0},
        {Qt::Key_A, Qt::AltModifier, 0},
    };
    std::vector<int> ran;
    AcceleratorFilter filter([&ran](int id) { ran.push_back(id); });
    qApp->installEventFilter(&filter);
    QWidget window;
    window.show();
    for (const Case& c : cases) {
        ran.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(AcceleratorCommand(press), c.command) << c.key << " " << int(c.mods);
        // The mapping alone was checked above; this sends the same key through the installed
        // filter. sendEvent returns after delivery, so ran can be read at once.
        QApplication::sendEvent(&window, &press);
        // For command 0 the handler must not be called at all, rather than called with 0.
        EXPECT_EQ(ran, c.command ? std::vector<int>{c.command} : std::vector<int>{}) << c.key;
    }
    // A modal dialog runs its own loop: the window's accelerators do not act.
    QDialog modal;
    // Shown with show instead of exec, so the dialog is modal while the test itself goes on
    // running.
    modal.setModal(true);
    modal.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &modal);
    ran.clear();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Slash, Qt::AltModifier);
    QApplication::sendEvent(&modal, &press);
    EXPECT_TRUE(ran.empty());
    modal.hide();
    qApp->removeEventFilter(&filter);
}
