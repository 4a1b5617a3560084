// The main view on a real display (Xvfb) with three simulated loggers: both
// list styles and a newer-generation logger's details, kept as PNGs for a
// person to look at.
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QListWidget>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include "platform/ui/scripted_host.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/resources.h"
#include "sorel/shell/tests/running_app.h"
#include "sorel/shell/ui/main_frame.h"
#include "sorel/shell/ui/sorel_view.h"

namespace {

using qx::sim::Transport;

constexpr uint32_t kSorel = (9u << 17) | 0x0211;
constexpr uint32_t kOmvik = (30u << 17) | 0x0322;
constexpr uint32_t kLiskar = (87u << 17) | 0x0544;  // a newer two-sensor logger: every optional row

bool save(QWidget* w, const char* name) {
    const QImage shot = w->grab().toImage();
    const QString path = QStringLiteral(SOREL_E2E_DIR "/") + name;
    return !shot.isNull() && shot.save(path) && QFileInfo(path).size() > 4 * 1024;
}

TEST(ViewScreenshot, ThreeLoggersInBothStylesAndTheDetailsOfANewerOne) {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    qx::sim::testing::UsbRig rig({{kSorel, 0x0901, Transport::VendorUsb, "第一倉庫", {}},
                                  {kOmvik, 0x1E02, Transport::UsbSerial, "温度計・二階", {}},
                                  {kLiskar, 0x5701, Transport::UsbSerial, "冷凍庫センサ", {}}});
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    sorel::testing::RunningApp run;
    ASSERT_TRUE(run.start());
    CMainFrame* frame = run.frame();
    CSorelView* view = frame->view();
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return frame->windowHandle() && frame->windowHandle()->isExposed(); }));
    ASSERT_TRUE(sorel::testing::pumpUntil([&] { return view->ListCount() == 3; }, 20000));

    view->logic().SetDeviceListStyle(3);
    QApplication::processEvents();
    EXPECT_TRUE(save(frame, "sorel-view-small-icons.png"));

    view->logic().SetDeviceListStyle(0);
    QApplication::processEvents();
    EXPECT_TRUE(save(frame, "sorel-view-large-icons.png"));

    // The newer logger selected as a click does it.
    view->ListClearSelection();
    view->ListSelect(2);
    view->logic().OnListNotify();
    QApplication::processEvents();
    EXPECT_EQ(view->PropCount(), 18 + 7);  // every optional row of a Liskar two-sensor logger
    QStringList labels;
    for (int r = 0; r < view->PropCount(); ++r) labels << view->PropLabel(r);
    for (int id : {2124, 2678, 2123, 2684, 2679}) EXPECT_TRUE(labels.contains(LoadResString(id))) << id;
    EXPECT_TRUE(save(frame, "sorel-view-details.png"));
    run.stop();
}

}  // namespace
