// The operation-log window as widgets, filled from simulated loggers on both
// USB roads and over Bluetooth LE; on a display it is also kept as a PNG.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "blecom/QxVelkBleCom.h"
#include "platform/ui/form.h"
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

constexpr uint32_t kSorelVendor = 0x40000000u | (10u << 17) | 0x0042;
constexpr uint32_t kOmvikSerial = 0x30000000u | (30u << 17) | 0x0456;
constexpr uint32_t kLiskarBle = sorel::testing::bleSerial(86, 0x0555);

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

QStringList Row(QTreeWidget& t, int r) {
    QStringList out;
    for (int c = 0; c < t.columnCount(); ++c) out << t.topLevelItem(r)->text(c);
    return out;
}

class LogWindow : public ::testing::Test {
protected:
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
        CErrorLog log(e);
        qx::ui::FormDialog dialog(log, nullptr);
        auto* list = dialog.form().control<QTreeWidget>(CErrorLog::kLogList);
        ASSERT_TRUE(list);
        StyleLogList(*list);
        dialog.showModeless();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("本体動作ログ"));
        ASSERT_EQ(list->topLevelItemCount(), int(log.Rows().size()));
        ASSERT_GT(list->topLevelItemCount(), 0);
        EXPECT_EQ(list->headerItem()->text(0), LoadResString(2651));
        EXPECT_EQ(list->headerItem()->text(3), LoadResString(105));
        for (int r = 0; r < list->topLevelItemCount(); ++r) EXPECT_EQ(Row(*list, r), log.Rows()[size_t(r)]);
        EXPECT_EQ(list->topLevelItem(0)->toolTip(3), list->topLevelItem(0)->text(3));
        dialog.hide();
    }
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
    ASSERT_EQ(QxVelkBleCom_Open(kLiskarBle, 0), 0);
    qx::sim::SetOperationLog(*rig.at(kLiskarBle).model, qx::sim::MakeOperationLog(Records()));
    Check(Entry(kLiskarBle, true));
}

// On a display: the window as a person sees it, kept under build/.
TEST_F(LogWindow, Screenshot) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) GTEST_SKIP() << "needs a display";
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    qx::sim::testing::UsbRig rig{{{kOmvikSerial, 0x1E02, Transport::UsbSerial, "omvik", {}}}};
    qx::sim::SetOperationLog(*rig.logger(kOmvikSerial).model, qx::sim::MakeOperationLog(Records()));
    ASSERT_EQ(GetUsbConnectedSerials().size(), 1u);
    CErrorLog log(Entry(kOmvikSerial));
    qx::ui::FormDialog dialog(log, nullptr);
    StyleLogList(*dialog.form().control<QTreeWidget>(CErrorLog::kLogList));
    dialog.showModeless();
    ASSERT_TRUE(PumpUntil([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }));
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    const QString path = QStringLiteral(SCREENSHOT_DIR "/dialog-240-operation-log.png");
    ASSERT_TRUE(shot.save(path));
    EXPECT_GT(QFileInfo(path).size(), 4 * 1024);
    dialog.hide();
}

}  // namespace
