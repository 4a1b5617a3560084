// The operation-log window as widgets, filled from simulated loggers on both
// USB roads and over Bluetooth LE; on a display it is also kept as a PNG.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QTimer>
#include <QThread>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "blecom/QxVelkBleCom.h"
#include "platform/ui/form.h"
#include "platform/ui/qt_host.h"
#include "platform/ui/scripted_host.h"
#include "sim/model/operation_log.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/diagnostics/ui/error_log_view.h"
#include "sorel/recording/ui/settings_window.h"

using namespace sorel::diagnostics;
using qx::sim::OperationLogRecord;
using qx::sim::Transport;

namespace {

// The middle number is shifted left by 17 bits: 10 << 17 is 0x140000, so this serial is
// 0x40140042, and the next one, with 30 << 17 = 0x3C0000, is 0x303C0456.
constexpr uint32_t kSorelVendor = 0x40000000u | (10u << 17) | 0x0042;
constexpr uint32_t kOmvikSerial = 0x30000000u | (30u << 17) | 0x0456;
constexpr uint32_t kLiskarBle = sorel::testing::bleSerial(86, 0x0555);

// The condition is tested before the clock, so one that already holds succeeds even with a bound
// of 0. Events are processed between tests because timers and window events arrive on this same
// thread; the 1 ms sleep keeps the wait from spinning.
bool PumpUntil(const std::function<bool()>& done, int boundMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > boundMs) return false;
        QApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

DeviceEntry Entry(uint32_t serial, bool ble = false) {
    DeviceEntry e;
    e.serial = serial;
    std::strcpy(e.deviceName, "logger");
    e.isBle = ble ? 1 : 0;
    return e;
}

std::vector<OperationLogRecord> Records() {
    return {{1700000100, 0, 1}, {1700000200, 2, 7}, {1700000300, 6, 3}, {1700000400, 8, 0x51},
            {1700000500, 0, 41}, {1700000600, 9, 77}, {1700000700, 6, 0}, {1700000800, 2, 1}};
}

// Collects the cells in column order, so that a whole row compares with one entry of Rows() and a
// differing column count fails too. The row must exist: topLevelItem gives null past the end.
QStringList Row(QTreeWidget& t, int r) {
    QStringList out;
    for (int c = 0; c < t.columnCount(); ++c) out << t.topLevelItem(r)->text(c);
    return out;
}

class LogWindow : public ::testing::Test {
protected:
    // Runs once, before the first test of the fixture. The fixed zone keeps local times the same
    // on every machine, and tzset makes the C library take up the changed variable.
    static void SetUpTestSuite() {
        ::setenv("TZ", "Asia/Tokyo", 1);
        ::tzset();
        if (!IsResourceLibraryLoaded()) {
            ASSERT_TRUE(LoadResourceLibraryBesideProgram());
        }
        sorel::recording::InstallReportListAccess();
    }
    // Opens the window on the logger's read and checks its list.
    void Check(const DeviceEntry& e) {
        // Declared before the dialog built on it, so it is destroyed after the dialog.
        CErrorLog log(e);
        qx::ui::FormDialog dialog(log, nullptr);
        auto* list = dialog.form().control<QTreeWidget>(CErrorLog::kLogList);
        // A failed ASSERT leaves only Check; the calling test goes on with its next logger.
        ASSERT_TRUE(list);
        // Must come before the rows are inserted: the tips are set by a rowsInserted handler, and
        // rows already present would get none.
        StyleLogList(*list);
        dialog.showModeless();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("本体動作ログ"));
        // Equal counts keep the row loop within both lists, and the next check stops an empty log
        // from passing or row 0 from being null.
        ASSERT_EQ(list->topLevelItemCount(), int(log.Rows().size()));
        ASSERT_GT(list->topLevelItemCount(), 0);
        EXPECT_EQ(list->headerItem()->text(0), LoadResString(2651));
        EXPECT_EQ(list->headerItem()->text(3), LoadResString(105));
        for (int r = 0; r < list->topLevelItemCount(); ++r) EXPECT_EQ(Row(*list, r), log.Rows()[size_t(r)]);
        EXPECT_EQ(list->topLevelItem(0)->toolTip(3), list->topLevelItem(0)->text(3));
        dialog.hide();
    }
    // Must precede the ScopedHost that refers to it, since members are destroyed in reverse order.
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
};

TEST_F(LogWindow, ListsTheRowsOverBothUsbRoads) {
    qx::sim::testing::UsbRig rig{{{kSorelVendor, 0x0A01, Transport::VendorUsb, "sorel", {}},
                                  {kOmvikSerial, 0x1E02, Transport::UsbSerial, "omvik", {}}}};
    for (uint32_t s : {kSorelVendor, kOmvikSerial})
        qx::sim::SetOperationLog(*rig.logger(s).model, qx::sim::MakeOperationLog(Records()));
    ASSERT_EQ(GetUsbConnectedSerials().size(), 2u);
    Check(Entry(kSorelVendor));
    Check(Entry(kOmvikSerial));
}

TEST_F(LogWindow, ListsTheRowsOverBluetooth) {
    sorel::testing::BleSimRig rig;
    rig.add(kLiskarBle);
    rig.registerLogger(kLiskarBle, 2);
    ASSERT_TRUE(rig.search());
    // The connection is opened here, before Check builds the window; 0 is the result expected of a
    // successful open.
    ASSERT_EQ(QxVelkBleCom_Open(kLiskarBle, 0), 0);
    qx::sim::SetOperationLog(*rig.at(kLiskarBle).model, qx::sim::MakeOperationLog(Records()));
    Check(Entry(kLiskarBle, true));
}

// Opened as the program opens it (the host's modal run), at the desktop's
// font and at a larger one: the time and the two codes are never cut.
TEST_F(LogWindow, TimesAndCodesFitTheirColumnsWhereverTheWindowRuns) {
    qx::sim::testing::UsbRig rig{{{kOmvikSerial, 0x1E02, Transport::UsbSerial, "omvik", {}}}};
    qx::sim::SetOperationLog(*rig.logger(kOmvikSerial).model, qx::sim::MakeOperationLog(Records()));
    ASSERT_EQ(GetUsbConnectedSerials().size(), 1u);
    // This test never calls StyleLogList itself: the styles have to arrive through the registered
    // form view, which is the path under test.
    InstallLogWindowView();
    qx::ui::QtHost qtHost;
    // Takes over from the fixture's scripted host, so that host().runModal below opens a real Qt
    // window.
    qx::ui::ScopedHost scopedQt(qtHost);
    const QFont desktop = QApplication::font();
    QFont larger = desktop;
    larger.setPointSizeF(desktop.pointSizeF() + 4);
    int pass = 0;
    for (const QFont& font : {desktop, larger}) {
        SCOPED_TRACE(font.pointSizeF());
        QApplication::setFont(font);
        bool checked = false;
        // The window opens after the log is read (with events flowing): it is
        // looked for until it is there.
        QTimer look;
        // runModal does not return until the window closes, so the checks run from a timer started
        // beforehand. Each early return leaves it repeating, for another try 20 ms later.
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* list = modal ? modal->findChild<QTreeWidget*>(QStringLiteral("c%1").arg(CErrorLog::kLogList)) : nullptr;
            if (!list || list->topLevelItemCount() == 0) return;
            // Stopped before events are processed again, or this handler could be entered a second
            // time from within itself.
            look.stop();
            // The widths follow once the rows are in.
            QApplication::processEvents();
            const QFontMetrics fm(list->font());
            // Room a cell needs beside its text: with a focus margin of 2 this is 2 * (2 + 1) + 2
            // = 8, so a text 100 pixels wide needs a column of at least 108.
            const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) + 2;
            // The same three columns that StyleLogList widens; the later ones may still cut their
            // text and rely on the tip.
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < list->topLevelItemCount(); ++r) {
                    const QString text = list->topLevelItem(r)->text(c);
                    EXPECT_LE(fm.horizontalAdvance(text) + margins, list->columnWidth(c)) << text.toStdString();
                }
            // Says only that the checks ran, not that they passed; it stays false when the window
            // or its rows never appeared.
            checked = true;
            const QImage shot = modal->grab().toImage();
            EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_DIR "/") +
                                  (pass++ == 0 ? "operation-log-desktop-font.png" : "operation-log-larger-font.png")));
            // Ends the modal run, which lets the loop go on to the next font.
            modal->close();
        });
        look.start();
        // Never left open, whatever the checks found.
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->done(QDialog::Rejected);
        });
        // Started before the blocking call, as nothing after it could end a stuck window. Both
        // timers are locals of the loop body, so they stop with each pass.
        bound.start(20000);
        CErrorLog log(Entry(kOmvikSerial));
        qx::ui::host().runModal(log);
        EXPECT_TRUE(checked);
    }
    // The font belongs to the whole application and would otherwise carry over into later tests.
    QApplication::setFont(desktop);
}

// On a display: the window as a person sees it, kept under build/.
TEST_F(LogWindow, Screenshot) {
    // main selects the offscreen platform unless the environment already names one, so this test
    // is skipped by default.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) GTEST_SKIP() << "needs a display";
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    qx::sim::testing::UsbRig rig{{{kOmvikSerial, 0x1E02, Transport::UsbSerial, "omvik", {}}}};
    qx::sim::SetOperationLog(*rig.logger(kOmvikSerial).model, qx::sim::MakeOperationLog(Records()));
    ASSERT_EQ(GetUsbConnectedSerials().size(), 1u);
    CErrorLog log(Entry(kOmvikSerial));
    qx::ui::FormDialog dialog(log, nullptr);
    StyleLogList(*dialog.form().control<QTreeWidget>(CErrorLog::kLogList));
    dialog.showModeless();
    // windowHandle is null until the native window exists, hence the test before isExposed.
    ASSERT_TRUE(PumpUntil([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }));
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    const QString path = QStringLiteral(SCREENSHOT_DIR "/dialog-240-operation-log.png");
    ASSERT_TRUE(shot.save(path));
    // Over 4096 bytes: a rough guard against a nearly empty picture, not a check of its content.
    EXPECT_GT(QFileInfo(path).size(), 4 * 1024);
    dialog.hide();
}

}  // namespace
