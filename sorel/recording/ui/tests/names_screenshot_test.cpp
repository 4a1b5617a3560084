// Dialog 136 on a real display (Xvfb), kept as a PNG under build/ for a person
// to look at; its edits refuse what passes their byte limits.
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "platform/ui/form.h"
#include "sorel/core/resources.h"
#include "sorel/recording/ui/set_kiki_name_view.h"

namespace {

using sorel::recording::CSetKikiNameDialog;

void typeText(QWidget* w, const QString& text) {
    // One key event per character: Japanese text through keyClicks aborts.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

TEST(NamesScreenshot, Dialog136WithItsByteLimits) {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    if (!IsResourceLibraryLoaded()) {
        ASSERT_TRUE(LoadResourceLibraryBesideProgram());
    }
    CSetKikiNameDialog proc(1);
    proc.deviceName = QStringLiteral("第一倉庫・温度計");
    proc.groupName = QStringLiteral("本社");
    proc.ch1Name = QStringLiteral("温度");
    proc.ch2Name = QStringLiteral("湿度");
    qx::ui::FormDialog dialog(proc);
    dialog.showModeless();
    QApplication::processEvents();
    ASSERT_EQ(dialog.windowTitle(), QStringLiteral("機器名の設定"));

    // The group takes 16 bytes: eight kanji, then nothing more.
    auto* group = dialog.form().control<QLineEdit>(1088);
    ASSERT_NE(group, nullptr);
    group->clear();
    group->setFocus();
    typeText(group, QStringLiteral("東西南北上下左右前後"));
    EXPECT_EQ(group->text(), QStringLiteral("東西南北上下左右"));
    group->setText(QStringLiteral("本社"));
    QApplication::processEvents();

    const QImage shot = dialog.grab().toImage();
    const QString path = QStringLiteral(SCREENSHOT_DIR "/dialog-136.png");
    ASSERT_TRUE(shot.save(path));
    EXPECT_GT(QFileInfo(path).size(), 4 * 1024);
}

}  // namespace
