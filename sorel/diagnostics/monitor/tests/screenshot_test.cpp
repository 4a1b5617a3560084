// The adjustment dialog with a history and a monitor with its graph on a real
// display (Xvfb), kept as PNGs under build/ for a person to look at.
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/form.h"
#include "platform/ui/qt_host.h"
#include "platform/ui/report_list.h"
#include "sorel/core/comm/testing/comm_rig.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/diagnostics/adjust/adjustment.h"
#include "sorel/diagnostics/adjust/calibrate_dlg.h"
#include "sorel/diagnostics/monitor/current_monitor.h"
#include "sorel/diagnostics/monitor/gra_area.h"

using namespace sorel::testing;
using namespace sorel::adjust;

namespace {

// Besides a failed grab or save, a file of 4 KB or less counts as a failure: a blank window
// compresses to very little, so the size shows that something was drawn.
bool save(QWidget* w, const char* name) {
    const QImage shot = w->grab().toImage();
    const QString path = QStringLiteral(SCREENSHOT_DIR "/") + name;
    return !shot.isNull() && shot.save(path) && QFileInfo(path).size() > 4 * 1024;
}

// The report lists of the forms, as the program's windows have them.
void installReportLists() {
    qx::ui::ReportListAccess a;
    a.fill = [](qx::ui::DialogContext& d, int id, const qx::ui::ReportListContent& c) {
        // A context that is not a Form, or a form without this control, is passed over silently.
        auto* form = dynamic_cast<qx::ui::Form*>(&d);
        auto* t = form ? form->control<QTreeWidget>(id) : nullptr;
        if (!t) return;
        // The content replaces what the list showed, so a refill does not add to the old rows.
        t->clear();
        QStringList titles;
        for (const auto& col : c.columns) titles << col.title;
        t->setHeaderLabels(titles);
        // The tree takes ownership of the items and deletes them on the next clear().
        for (const auto& row : c.rows) t->addTopLevelItem(new QTreeWidgetItem(row));
        for (int i = 0; i < int(c.columns.size()); ++i) t->setColumnWidth(i, c.columns[size_t(i)].width);
    };
    // The access is installed for the whole program, so this must run before the dialog fills its
    // list.
    qx::ui::setReportListAccess(std::move(a));
}

// The ink of the first text line of a label's picture: runs of columns with
// a pixel unlike the background, left to right, as [start, end).
std::vector<std::pair<int, int>> firstLineInk(const QImage& img) {
    // The corner pixel is taken as the background, which requires that no text reaches it.
    const QRgb bg = img.pixel(0, 0);
    auto ink = [&](int x, int y) {
        const QRgb c = img.pixel(x, y);
        // The differences of the three colours are summed and must exceed 120, so the faint edges
        // of smoothed letters do not join neighbouring signs.
        return std::abs(qRed(c) - qRed(bg)) + std::abs(qGreen(c) - qGreen(bg)) + std::abs(qBlue(c) - qBlue(bg)) > 120;
    };
    auto rowInk = [&](int y) {
        for (int x = 0; x < img.width(); ++x)
            if (ink(x, y)) return true;
        return false;
    };
    int top = 0;
    while (top < img.height() && !rowInk(top)) ++top;
    // Stops at the first row without ink, which leaves out the second channel's line below. An
    // empty picture has top and bottom at its height and gives no runs.
    int bottom = top;
    while (bottom < img.height() && rowInk(bottom)) ++bottom;
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < img.width(); ++x) {
        bool any = false;
        for (int y = top; y < bottom && !any; ++y) any = ink(x, y);
        // A column directly after the last run extends it, and any other starts a new one: ink in
        // columns 3, 4 and 7 gives [3, 5) and [7, 8).
        if (any && (runs.empty() || runs.back().second != x)) runs.push_back({x, x + 1});
        else if (any) runs.back().second = x + 1;
    }
    return runs;
}

void listLogger(uint32_t serial) {
    std::lock_guard lock(DeviceListMutex());
    DeviceEntry e;
    e.serial = serial;
    e.chType[0] = e.chType[1] = 13;
    std::strcpy(e.deviceName, "\x91\x71\x8C\xC9");  // "倉庫" in the code page
    std::strcpy(e.ch1Name, "Ch1");
    std::strcpy(e.ch2Name, "Ch2");
    e.correctionA[0] = e.correctionA[1] = 1000;
    g_deviceList = {e};
}

}  // namespace

TEST(DiagnosticsScreenshot, AdjustmentWithHistory) {
    // Without a Japanese font the dialog's texts would come out as placeholder boxes and the
    // picture would be of no use.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    CommRig rig;
    ScopedMainWindow main;
    listLogger(kOmvikSerial);
    main.view.items = 1;
    main.view.selection = {true};
    // Three records one hour apart; the dialog's list is expected to show three rows.
    Records r{};
    r[0] = {1, 1, 1714979289, 250, 254, 0, 0, 0};
    r[1] = {2, 2, 1714982889, 0, 5, 500, 500, 0};
    r[2] = {0, 3, 1714986489, 0, 0, 0, 0, 0};
    rig.logger(kOmvikSerial).model->device().setHistory(ComposeHistory(r, false, nullptr, nullptr, 990, 1000));
    installReportLists();
    // Real Qt windows are wanted here, so the Qt host takes the place of a scripted one.
    qx::ui::QtHost qt;
    qx::ui::ScopedHost shown(qt);
    bool looked = false;
    // Armed before runModal, which does not return until the dialog ends; the callback runs inside
    // the dialog's own event loop.
    QTimer::singleShot(300, [&] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        auto* list = w->findChild<QTreeWidget*>(QStringLiteral("c1254"));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->topLevelItemCount(), 3);
        looked = save(w, "diagnostics_adjustment.png");
        w->findChild<QWidget*>(QStringLiteral("c1"))->setFocus();
        // Queued, so the click that ends the dialog arrives after this callback has returned.
        QMetaObject::invokeMethod(w->findChild<QAbstractButton*>(QStringLiteral("c1")), "click", Qt::QueuedConnection);
    });
    CCalibrateDlg dlg(0);
    qx::ui::host().runModal(dlg);
    // Stays false if the callback did not run as far as the picture or the save failed.
    EXPECT_TRUE(looked);
}

TEST(DiagnosticsScreenshot, MonitorWithGraph) {
    CommRig rig;
    listLogger(kPimraSerial);
    std::vector<qx::sim::DeviceState::Current> pattern;
    // Channel 1 moves between 21.5 and 23.7, channel 2 between 16.4 and 18.0 with one missing
    // value at the thirteenth reading. The last entry, i = 19, has 133 % 23 = 18 and so gives
    // 23.3, the text measured below.
    for (int i = 0; i < 20; ++i)
        pattern.push_back({uint16_t(1000 + 215 + (i * 7) % 23), uint16_t(i == 12 ? 0xEEEE : 1000 + 180 - (i * 5) % 17)});
    rig.logger(kPimraSerial).model->device().setCurrentPattern(pattern);
    qx::time::ScopedFakeTime time;
    DeviceEntry e;
    {
        std::lock_guard lock(DeviceListMutex());
        e = g_deviceList[0];
    }
    QPointer<CCurrentMonitor> m = new CCurrentMonitor(&e);
    // The ticks come from the loop below, so the window's own timer must not add readings.
    for (QTimer* t : m->findChildren<QTimer*>()) t->stop();
    if (!m->graphShown()) m->OnBnClickedGraph();
    m->show();
    for (int i = 0; i < 20; ++i) {
        m->PollCurrentValue();
        // A full default interval passes between polls, so each of the twenty takes a reading.
        time.fake().advanceMs(60000);
    }
    // Several rounds let layout and painting settle before the picture is taken.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(m->history(0).size(), 20u);
    EXPECT_TRUE(save(m, "diagnostics_monitor.png"));
    // "°C" is drawn as one unit: the degree sign sits as close to the C as
    // the digits sit to each other (" 23.3°C": 2, 3, ., 3, °, C).
    auto* values = m->findChild<QLabel*>(QStringLiteral("c%1").arg(CCurrentMonitor::kValues));
    ASSERT_NE(values, nullptr);
    ASSERT_TRUE(values->text().contains(QStringLiteral("°C"))) << values->text().toStdString();
    const auto runs = firstLineInk(values->grab().toImage());
    // The gaps below are picked by position, so each sign must form exactly one run; signs that
    // touch would shift the numbering.
    ASSERT_EQ(runs.size(), 6u);
    const int digitGap = runs[1].first - runs[0].second;
    // Run 4 is the degree sign and run 5 the C, while runs 0 and 1 are the first two digits.
    // Comparing the two gaps keeps the check independent of the font's size.
    const int signGap = runs[5].first - runs[4].second;
    EXPECT_LE(signGap, 2 * digitGap) << "the digits " << digitGap << " px apart, ° and C " << signGap << " px";
    m->close();
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Installed once for the whole program, so waits in the library keep the windows alive. The
    // platform is left to the environment because these pictures need a real display.
    qx::sync::installPumpHook([] { QCoreApplication::processEvents(); });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
