// The adjustment dialog with a history and a monitor with its graph on a real
// display (Xvfb), kept as PNGs under build/ for a person to look at.
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstring>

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

bool save(QWidget* w, const char* name) {
    const QImage shot = w->grab().toImage();
    const QString path = QStringLiteral(SCREENSHOT_DIR "/") + name;
    return !shot.isNull() && shot.save(path) && QFileInfo(path).size() > 4 * 1024;
}

// The report lists of the forms, as the program's windows have them.
void installReportLists() {
    qx::ui::ReportListAccess a;
    a.fill = [](qx::ui::DialogContext& d, int id, const qx::ui::ReportListContent& c) {
        auto* form = dynamic_cast<qx::ui::Form*>(&d);
        auto* t = form ? form->control<QTreeWidget>(id) : nullptr;
        if (!t) return;
        t->clear();
        QStringList titles;
        for (const auto& col : c.columns) titles << col.title;
        t->setHeaderLabels(titles);
        for (const auto& row : c.rows) t->addTopLevelItem(new QTreeWidgetItem(row));
        for (int i = 0; i < int(c.columns.size()); ++i) t->setColumnWidth(i, c.columns[size_t(i)].width);
    };
    qx::ui::setReportListAccess(std::move(a));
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
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    CommRig rig;
    ScopedMainWindow main;
    listLogger(kOmvikSerial);
    main.view.items = 1;
    main.view.selection = {true};
    Records r{};
    r[0] = {1, 1, 1714979289, 250, 254, 0, 0, 0};
    r[1] = {2, 2, 1714982889, 0, 5, 500, 500, 0};
    r[2] = {0, 3, 1714986489, 0, 0, 0, 0, 0};
    rig.logger(kOmvikSerial).model->device().setHistory(ComposeHistory(r, false, nullptr, nullptr, 990, 1000));
    installReportLists();
    qx::ui::QtHost qt;
    qx::ui::ScopedHost shown(qt);
    bool looked = false;
    QTimer::singleShot(300, [&] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        auto* list = w->findChild<QTreeWidget*>(QStringLiteral("c1254"));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->topLevelItemCount(), 3);
        looked = save(w, "diagnostics_adjustment.png");
        w->findChild<QWidget*>(QStringLiteral("c1"))->setFocus();
        QMetaObject::invokeMethod(w->findChild<QAbstractButton*>(QStringLiteral("c1")), "click", Qt::QueuedConnection);
    });
    CCalibrateDlg dlg(0);
    qx::ui::host().runModal(dlg);
    EXPECT_TRUE(looked);
}

TEST(DiagnosticsScreenshot, MonitorWithGraph) {
    CommRig rig;
    listLogger(kPimraSerial);
    std::vector<qx::sim::DeviceState::Current> pattern;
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
    for (QTimer* t : m->findChildren<QTimer*>()) t->stop();
    if (!m->graphShown()) m->OnBnClickedGraph();
    m->show();
    for (int i = 0; i < 20; ++i) {
        m->PollCurrentValue();
        time.fake().advanceMs(60000);
    }
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(m->history(0).size(), 20u);
    EXPECT_TRUE(save(m, "diagnostics_monitor.png"));
    m->close();
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qx::sync::installPumpHook([] { QCoreApplication::processEvents(); });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
