// The Qt views of the network and upload pages and of the connection test on a
// real display (Xvfb), against simulated loggers: the pages in the settings
// sheet, their panels placed on the placeholders, the password field's rules,
// and PNGs of both pages and of a tested connection under build/e2e/network/.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimeEdit>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process/process.h"
#include "platform/time/time.h"
#include "platform/ui/form.h"
#include "platform/ui/pump.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/comm/comm_ble.h"
#include "sorel/core/comm/testing/comm_rig.h"
#include "sorel/core/resources.h"
#include "usbcom/QxSorelComDevice.h"
#include "sorel/network/pages/connection_test.h"
#include "sorel/network/pages/tests/page_rig.h"
#include "sorel/network/pages/ui/network_views.h"
#include "sorel/recording/ui/settings_window.h"

using namespace sorel::network;
using namespace sorel::network::testing;
using sorel::testing::kLiskarSerial;

namespace {

// Creates the folder on demand and ignores the result of mkpath, so a folder that cannot be made
// shows up only when Save fails to write the picture.
QString ShotPath(const char* name) {
    const QString dir = QStringLiteral(QX_E2E_FOLDER);
    QDir().mkpath(dir);
    return dir + "/" + name;
}

// Grabs the widget with its children, and the .png suffix of the name selects the format. The file
// must also exceed 4096 bytes, so a tiny picture fails just as a failed write does.
bool Save(QWidget* w, const char* name) {
    const QImage shot = w->grab().toImage();
    const QString path = ShotPath(name);
    return !shot.isNull() && shot.save(path) && QFileInfo(path).size() > 4 * 1024;
}

// Makes several passes because handling one event can post another, such as a layout request
// followed by a repaint, which a single pass might leave pending.
void Pump() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Looks up a control by its object name, so id 1531 is searched as "c1531" at any depth below
// root. Ids are unique only within a dialog: 1600 is both the upload page's placeholder and the
// destination panel's group. Pass the panel itself as root for a panel's control. The result is
// null when nothing matches.
template <class W>
W* Control(QWidget* root, int id) {
    return root->findChild<W*>(QStringLiteral("c%1").arg(id));
}

// Searches all descendants, since a panel need not be a direct child of the page. The result is
// null while the panel does not exist, so callers assert it before use.
qx::ui::Form* PanelOf(QWidget* page, int dialogId) {
    for (QWidget* w : page->findChildren<QWidget*>())
        if (auto* f = dynamic_cast<qx::ui::Form*>(w); f && f->dialogId() == dialogId) return f;
    return nullptr;
}

// The pause runs from minute 780 to minute 1259 of the UTC day, both included: 1259 - 780 + 1 =
// 480 minutes, or 8 hours. The argument fills only the first pause field.
UploadSettings Cloud(uint8_t pause) {
    UploadSettings u;
    u.destination = {MakeCloudEndpoint(86, true), 443, 1, 1};
    u.interval = {1, 3600};
    u.pauseTime = {pause, 780, 1259, 0, 0, 0};
    return u;
}

class NetworkViews : public ::testing::Test {
protected:
    // One rig serves the whole suite, so each test first writes the logger settings it relies on.
    // The views are installed here, before any test builds a page or dialog.
    static void SetUpTestSuite() {
        rig_ = new sorel::testing::CommRig;
        InstallNetworkViews();
    }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    static CommPtr usb() { return CreateComm(86, false); }
    static sorel::testing::CommRig* rig_;
    // Must stay declared before scoped, which refers to it: members are destroyed in reverse
    // order, so the host outlives its scope.
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
};
sorel::testing::CommRig* NetworkViews::rig_ = nullptr;

}  // namespace

TEST_F(NetworkViews, BothPagesInTheSheetWithTheirPanels) {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    // The logger's time difference is 540 minutes. The pause start of 780 therefore becomes 780 +
    // 540 = 1320 minutes, the 22:00 that the picker must show further down.
    ASSERT_EQ(QxSorelCom_SetTimeInfo(kLiskarSerial, 540, 0, 0, 2), 0);
    usb()->SetUploadSettings(kLiskarSerial, Cloud(1));
    NetworkSettings slot;
    slot.wlan.ssid = "office-ap";
    slot.wlan.security = 3;
    slot.wlan.eapMethod = 0;
    slot.wlan.userName = "sensor01";
    slot.wlan.password = "Peap-Pass-1";
    slot.proxy.useProxy = 1;
    slot.proxy.address = "proxy.example.jp";
    slot.proxy.port = 8080;
    usb()->SetNetworkSettings(kLiskarSerial, 0, slot);
    ListedLoggers list({kLiskarSerial});

    sorel::recording::CSettingsSheet sheet(nullptr);
    ASSERT_NE(sheet.networkPage(), nullptr);
    ASSERT_NE(sheet.uploadPage(), nullptr);
    EXPECT_EQ(sheet.tabText(sheet.indexOf(sheet.networkPage())), QStringLiteral("ネットワーク設定"));
    // The trailing space is part of the expected title.
    EXPECT_EQ(sheet.tabText(sheet.indexOf(sheet.uploadPage())), QStringLiteral("自動送信設定 "));
    EXPECT_EQ(sheet.indexOf(sheet.uploadPage()), sheet.indexOf(sheet.networkPage()) + 1);
    sheet.SetDevice(kLiskarSerial);
    EXPECT_EQ(sheet.networkPage()->procedure().DeviceSerial(), kLiskarSerial);
    EXPECT_EQ(sheet.uploadPage()->procedure().DeviceSerial(), kLiskarSerial);
    sheet.resize(470, 560);
    // isVisible() is true only when every ancestor is shown too, so the sheet has to be visible
    // before the checks on the panels.
    sheet.show();

    // The network page: three tabs, the slot as the logger keeps it.
    sheet.setCurrentWidget(sheet.networkPage());
    NetworkPageWidget* net = sheet.networkPage();
    ASSERT_EQ(net->tabBar()->count(), 3);
    // The answer is queued first because click() runs the handler at once, and the message box
    // asks for its answer inside that call.
    host.answerMessageBox(qx::ui::IDOK);
    Control<QPushButton>(net, net::kReceive)->click();
    Pump();
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2153);
    qx::ui::Form* wlanForm = PanelOf(net, wlan::kDialog);
    ASSERT_TRUE(wlanForm);
    EXPECT_TRUE(wlanForm->isVisible());
    EXPECT_EQ(wlanForm->geometry(), net->form().control(net::kWlanPlace)->geometry());
    EXPECT_EQ(Control<QComboBox>(wlanForm, wlan::kSsidCombo)->currentText(), "office-ap");
    EXPECT_TRUE(Control<QLineEdit>(wlanForm, wlan::kUser)->isVisible());
    // The password row stands under the user row.
    EXPECT_GT(Control<QLineEdit>(wlanForm, wlan::kPassword)->y(), Control<QLineEdit>(wlanForm, wlan::kUser)->y());
    qx::ui::Form* proxyForm = PanelOf(net, proxy::kDialog);
    ASSERT_TRUE(proxyForm);
    EXPECT_EQ(proxyForm->pos(), net->form().control(net::kProxyPlace)->pos());
    EXPECT_EQ(Control<QLineEdit>(proxyForm, proxy::kAddress)->text(), "proxy.example.jp");
    EXPECT_TRUE(Save(&sheet, "network_page.png"));

    // The password field: a click selects the whole text; Home does not move the caret.
    QLineEdit* pwd = Control<QLineEdit>(wlanForm, wlan::kPassword);
    pwd->setFocus();
    // Clicks near the left edge, where an ordinary line edit would just place the caret and select
    // nothing.
    QTest::mouseClick(pwd, Qt::LeftButton, {}, QPoint(4, pwd->height() / 2));
    Pump();
    EXPECT_EQ(pwd->selectedText().size(), pwd->text().size());
    QTest::keyClick(pwd, Qt::Key_Home);
    EXPECT_EQ(pwd->selectedText().size(), pwd->text().size());
    EXPECT_EQ(net->procedure().BuildSettings().wlan.password, "Peap-Pass-1");
    // The whole text is still selected, so one typed character replaces all of it instead of being
    // added to it.
    QTest::keyClick(pwd, Qt::Key_X);
    EXPECT_EQ(pwd->text(), "x");
    EXPECT_EQ(net->procedure().BuildSettings().wlan.password, "x");

    // An invalid slot keeps its tab.
    Control<QComboBox>(wlanForm, wlan::kSsidCombo)->setEditText("bad\"name");
    host.answerMessageBox(qx::ui::IDOK);
    // Changing the tab triggers the check of the current slot; the quote in the network name makes
    // it fail, and the bar returns to index 0.
    net->tabBar()->setCurrentIndex(1);
    EXPECT_EQ(net->tabBar()->currentIndex(), 0);
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2169);

    // The upload page: the panels stacked under the destination panel.
    sheet.setCurrentWidget(sheet.uploadPage());
    UploadPageWidget* up = sheet.uploadPage();
    host.answerMessageBox(qx::ui::IDOK);
    Control<QPushButton>(up, upload::kReceive)->click();
    Pump();
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2190);
    qx::ui::Form* dest = PanelOf(up, dest::kDialog);
    qx::ui::Form* interval = PanelOf(up, interval::kDialog);
    qx::ui::Form* pause = PanelOf(up, pause::kDialog);
    ASSERT_TRUE(dest && interval && pause);
    EXPECT_EQ(dest->pos(), up->form().control(upload::kPlaceholder)->pos());
    EXPECT_EQ(interval->x(), dest->x());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. The gap equals the left
    // margin: with a top of 10, a height of 100 and a margin of 8, the next panel starts at 109 +
    // 1 + 8 = 118.
    EXPECT_EQ(interval->y(), dest->geometry().bottom() + 1 + dest->x());
    EXPECT_EQ(pause->y(), interval->geometry().bottom() + 1 + dest->x());
    EXPECT_TRUE(pause->isVisible());
    EXPECT_EQ(Control<QTimeEdit>(pause, pause::kPicker)->time().hour(), 22);  // 780 UTC at +9 h
    // The 480 minutes of the pause select the third item, as the index counts from 0.
    EXPECT_EQ(Control<QComboBox>(pause, pause::kDuration)->currentIndex(), 2);
    EXPECT_FALSE(Control<QPushButton>(up, upload::kTime)->isVisible());
    EXPECT_TRUE(Save(&sheet, "upload_page.png"));
    EXPECT_TRUE(host.problems().empty());
}

TEST_F(NetworkViews, TestedConnection) {
    qx::time::ScopedFakeTime time;
    usb()->SetUploadSettings(kLiskarSerial, Cloud(0));
    NetworkSettings slot;
    slot.wlan.ssid = "office-ap";
    slot.wlan.security = 2;
    slot.wlan.password = "secretpass";
    usb()->SetNetworkSettings(kLiskarSerial, 0, slot);
    auto& m = *rig_->logger(kLiskarSerial).model;
    // The lambda captures nothing and asks for the current clock on each call, so it stays valid
    // in the shared logger model after this test's fake time has ended.
    m.device().setClockSource([] { return qx::time::clock().wallSeconds(); });
    m.device().setClockOffset(0);
    // The 33 comes back in the result label in hexadecimal, as 0x21.
    m.network().setTestOutcome(0, 33);
    m.network().setTestBusyPolls(3);
    ListedLoggers list({kLiskarSerial});
    // Declared before the dialog that wraps it, so it is destroyed after it.
    DlgConnectionTest test(1);
    test.LoadDevice(kLiskarSerial);
    qx::ui::FormDialog dialog(test);
    // Modeless, so control returns here and the test can press the button itself.
    dialog.showModeless();
    dialog.resize(dialog.form().size());
    Pump();
    auto* run = Control<QPushButton>(&dialog, aptest::kRun);
    ASSERT_TRUE(run && run->isEnabled());
    run->click();
    Pump();
    qx::ui::Form* panel = PanelOf(&dialog, preview::kDialog);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->geometry(), dialog.form().control(aptest::kPlace)->geometry());
    EXPECT_EQ(Control<QLabel>(panel, preview::kResult)->text(),
              LoadResString(2730) + "\n(" + LoadResString(2719) + "[0x21])");
    EXPECT_FALSE(Control<QLabel>(panel, preview::kPictures[0])->pixmap().isNull());
    EXPECT_TRUE(Control<QLabel>(panel, preview::kDate)->isVisible());
    EXPECT_FALSE(Control<QWidget>(&dialog, aptest::kProgress)->isVisible());
    EXPECT_TRUE(Save(&dialog, "connection_test.png"));
    // The model belongs to the shared rig and outlives this test, so the busy count is put back to
    // zero.
    m.network().setTestBusyPolls(0);
    dialog.hide();
}

// The platform variable must be set before QApplication reads it. The last argument 0 keeps a
// value already in the environment, so a run on a real display can choose its own platform.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qx::process::preventSessionBusAutolaunch();
    QApplication app(argc, argv);
    qx::ui::installGuiPumpHook();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
