// The certificate dialog of a Liskar logger on a real display (Xvfb), its
// IEEE802.1X tab after a PKCS#12 install, the PKCS#12 dialog and the details
// dialog, kept as PNGs under build/ for a person to look at; with the layout
// the views give the certificate groups.
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/crypto/testing/cert_fixtures.h"
#include "platform/ui/form.h"
#include "platform/ui/pump.h"
#include "platform/ui/qt_host.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/comm/testing/comm_rig.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/network/cert_dialogs.h"
#include "sorel/network/ui/cert_views.h"

using namespace sorel::network;
using namespace sorel::testing;
using namespace qx::crypto::testing;
using qx::ui::FakeDialog;

namespace {

// Grabs the widget as it is painted now and succeeds only if the picture exists, was written and
// takes more than 4096 bytes on disk, so a file with next to nothing in it fails too.
// SCREENSHOT_DIR must be a string literal, since it is joined to "/" at compile time, and the
// folder must exist because QImage::save creates none.
bool save(QWidget* w, const char* name) {
    const QImage shot = w->grab().toImage();
    const QString path = QStringLiteral(SCREENSHOT_DIR "/") + name;
    return !shot.isNull() && shot.save(path) && QFileInfo(path).size() > 4 * 1024;
}

}  // namespace

TEST(CertScreenshot, IeeeTabAfterAPkcs12Install) {
    // Without a Japanese font the certificate's name would be drawn as empty boxes and the picture
    // would be useless, so the test stops here.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    OpenSslTool tool;
    MakeCertFixtures(tool);
    CommRig rig;
    ScopedMainWindow main;
    {
        // The inner block lets go of the list lock before any dialog code runs.
        std::lock_guard lock(DeviceListMutex());
        DeviceEntry e;
        e.serial = kLiskarSerial;
        g_deviceList = {e};
        // One row, selected, to match the single entry in the device list.
        main.view.items = 1;
        main.view.selection = {true};
    }
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    // The logger gets its certificates the headless way first.
    {
        DlgCertInstallP12 p;
        ASSERT_TRUE(p.Load(tool.path("modern.p12"), kFixturePassword));
        // Run blocks until the dialog is answered, so the answer is registered first. Inside it
        // the message box reply is queued before the click on the install button, because the box
        // may come up during that click.
        host.answerModal(kDlgCertInstallP12, [&](FakeDialog& d) {
            host.answerMessageBox(qx::ui::IDOK);
            d.click(1602);
        });
        ASSERT_EQ(p.Run(kLiskarSerial, false), qx::ui::IDOK);
    }

    // The page factory and layout hook have to be in place before the settings dialog is opened,
    // or it would have no Qt pages to show.
    InstallCertificateViews();
    DlgCertificateSettings dlg;
    dlg.SetDevice(kLiskarSerial);
    qx::ui::QtHost qt;
    qx::ui::ScopedHost shown(qt);
    bool looked = false;
    // DoModalFor does not return while the dialog is open, so the checks are queued beforehand and
    // run inside its event loop. An ASSERT in here leaves only the lambda; looked tells the test
    // whether it ran to its end.
    QTimer::singleShot(200, [&] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("c1522"));
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->count(), 2);
        EXPECT_EQ(tabs->currentIndex(), 1);
        EXPECT_EQ(tabs->tabText(1), QStringLiteral("IEEE802.1X"));
        QWidget* page = tabs->currentWidget();
        // The groups' rows: the key's status takes the subject row; the
        // certificates' expiry sits below their issuer row.
        auto at = [&](const char* name) { return page->findChild<QWidget*>(QString::fromLatin1(name)); };
        EXPECT_EQ(at("c1639")->y(), at("c1640")->y());
        // Equal steps between three rows: with c1621 at y 10 and c1622 at 30, c1623 must be at 50.
        EXPECT_EQ(at("c1623")->y() - at("c1622")->y(), at("c1622")->y() - at("c1621")->y());
        EXPECT_EQ(at("c1617")->geometry(), at("c1621")->geometry());
        // isHidden reads the control's own hidden state, whereas isVisible would also depend on
        // its parents.
        EXPECT_FALSE(at("c1639")->isHidden());
        EXPECT_TRUE(at("c1643")->isHidden());
        EXPECT_EQ(qobject_cast<QLabel*>(at("c1631"))->text(), QStringLiteral("Client ユーザー"));
        QApplication::processEvents();
        EXPECT_TRUE(save(w, "cert-ieee8021x-tab.png"));
        // Switching through the tab control itself, not through dlg, checks that the change signal
        // reaches the dialog and updates SelectedTab.
        tabs->setCurrentIndex(0);
        QApplication::processEvents();
        EXPECT_EQ(dlg.SelectedTab(), 0);
        EXPECT_TRUE(save(w, "cert-https-tab.png"));
        looked = true;
        // Closing the window ends the modal loop and lets DoModalFor return.
        w->close();
    });
    dlg.DoModalFor(1, kLiskarSerial);
    EXPECT_TRUE(looked);
}

TEST(CertScreenshot, Pkcs12DialogWithoutRootAndTheDetails) {
    OpenSslTool tool;
    MakeCertFixtures(tool);
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    InstallCertificateViews();
    DlgCertInstallP12 p;
    ASSERT_TRUE(p.Load(tool.path("clientonly.p12"), kFixturePassword));
    {
        // This form has no procedure behind it and is never started, so its controls keep the
        // template's positions and serve as the reference for the compacted form.
        qx::ui::Form full(kDlgCertInstallP12, nullptr);
        qx::ui::Form form(kDlgCertInstallP12, &p);
        form.start();
        form.QWidget::show();
        QApplication::processEvents();
        // The client block took the root block's place, and the form is shorter by as much.
        EXPECT_EQ(form.control(1656)->y(), full.control(1655)->y());
        // With the root block at y 20, the client block at 120 and the button designed at 300, the
        // button must now be at 200.
        EXPECT_EQ(form.control(1602)->y(), full.control(1602)->y() - (full.control(1656)->y() - full.control(1655)->y()));
        EXPECT_TRUE(save(&form, "cert-pkcs12-client-only.png"));
    }
    {
        // The details use the context held by p, which is declared outside this block and so
        // outlives them.
        DlgCertDetails details(p.Client().context);
        qx::ui::Form form(kDlgCertDetails, &details);
        form.start();
        form.QWidget::show();
        QApplication::processEvents();
        EXPECT_TRUE(form.text(1001).contains(QStringLiteral("Client ユーザー")));
        EXPECT_EQ(form.text(1002).size(), 95);
        EXPECT_TRUE(save(&form, "cert-details.png"));
    }
}

int main(int argc, char** argv) {
    // Widgets cannot be created without a QApplication, so it exists before the first test and
    // until the last has ended.
    QApplication app(argc, argv);
    qx::ui::installGuiPumpHook();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
