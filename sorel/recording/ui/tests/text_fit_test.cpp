// Texts the main window shows at the desktop's font, and at a larger one: the
// settings window's tab titles and the logger details' labels fit their
// places, measured with the font each is drawn in. Pictures under build/.
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTabBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "sim/testing/usb_rig.h"
#include "sorel/core/resources.h"
#include "sorel/recording/ui/settings_window.h"
#include "sorel/shell/ui/main_frame.h"
#include "sorel/shell/ui/sorel_view.h"
#include "settings_window_run.h"

namespace {

using qx::sim::Transport;
using namespace sorel::recording::testing;

constexpr uint32_t kLiskar = (86u << 17) | 0x0544;  // its details have the most rows

// The desktop's font, then the same family four points larger.
std::vector<QFont> Fonts() {
    QFont larger = QApplication::font();
    larger.setPointSizeF(larger.pointSizeF() + 4);
    return {QApplication::font(), larger};
}

TEST(TextFit, TabTitlesAndDetailLabels) {
    qx::sim::testing::UsbRig rig({{kLiskar, 0x5601, Transport::UsbSerial, "四号機", {}}});
    const QFont desktop = QApplication::font();
    int pass = 0;
    for (const QFont& font : Fonts()) {
        SCOPED_TRACE(font.pointSizeF());
        QApplication::setFont(font);
        SettingsWindowRun app;
        ASSERT_NO_FATAL_FAILURE(app.Open(1));
        QApplication::processEvents();

        // Every tab of the five pages whole, none behind scroll arrows.
        QTabBar* tabs = app.settings->sheet()->tabBar();
        ASSERT_EQ(tabs->count(), 5);
        const QFontMetrics tabMetrics(tabs->font());
        for (int i = 0; i < tabs->count(); ++i) {
            SCOPED_TRACE(tabs->tabText(i).toStdString());
            const QRect r = tabs->tabRect(i);
            EXPECT_GE(r.width(), tabMetrics.horizontalAdvance(tabs->tabText(i)) + tabs->iconSize().width());
            EXPECT_LE(tabs->mapTo(app.settings, r.topRight()).x(), app.settings->width() - 1);
        }
        // The settings window lies inside the main view.
        EXPECT_LE(app.settings->geometry().right(), app.view->width());

        // The only logger is shown; each label of its details fits the
        // first column.
        QTreeWidget* details = app.view->propertyList();
        ASSERT_TRUE(sorel::testing::pumpUntil([&] {
            for (int r = 0; r < details->topLevelItemCount(); ++r)
                if (details->topLevelItem(r)->text(0) == LoadResString(2114)) return !details->topLevelItem(r)->text(1).isEmpty();
            return false;
        }));
        const QFontMetrics rowMetrics(details->font());
        // A cell draws its text inside the style's text margins, right of the
        // branch indentation when the rows have one.
        const int margins = 2 * (details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details) + 1) +
                            (details->rootIsDecorated() ? details->indentation() : 0);
        bool longLabel = false;
        for (int r = 0; r < details->topLevelItemCount(); ++r) {
            const QString label = details->topLevelItem(r)->text(0);
            SCOPED_TRACE(label.toStdString());
            longLabel |= label == QStringLiteral("Max/Min表示の定時リセット");
            EXPECT_LE(rowMetrics.horizontalAdvance(label) + margins, details->columnWidth(0));
        }
        EXPECT_TRUE(longLabel) << "the model's extra rows are there";
        EXPECT_TRUE(SaveShot(app.frame, pass++ == 0 ? "text-fit-desktop-font.png" : "text-fit-larger-font.png"));
        app.run.stop();
    }
    QApplication::setFont(desktop);
}

}  // namespace
