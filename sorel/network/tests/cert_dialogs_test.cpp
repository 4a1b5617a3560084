// The certificate dialogs against simulated Omvik (one tab) and Liskar (two
// tabs) loggers, over USB-serial through the real library and over Bluetooth
// LE through the in-process back end, with certificates, keys and PKCS#12
// files the openssl tool makes at run time.
#include "sorel/network/cert_dialogs.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "blecom/QxVelkBleCom.h"
#include "platform/crypto/testing/cert_fixtures.h"
#include "platform/trace/trace.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/comm/testing/comm_rig.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"
#include "sorel/core/testing/fake_main_view.h"
#include "usbcom/include/cert_table_entry.h"

using namespace sorel::network;
using namespace sorel::testing;
using namespace qx::crypto::testing;
using qx::certtable::CertTableEntry;
using qx::ui::FakeDialog;
using qx::ui::IDCANCEL;
using qx::ui::IDNO;
using qx::ui::IDOK;
using qx::ui::IDYES;
// Passed to isShown, it asks about the page as a whole and not about one of its controls.
constexpr int kDialogItselfForTest = qx::ui::kDialogItself;

extern char** environ;

namespace {

// Qt's message log while a test runs.
std::mutex g_logMutex;
// Guarded by g_logMutex, because Qt may call a message handler from whichever thread logs.
QStringList g_log;
void collectLog(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard lock(g_logMutex);
    g_log << text;
}

// The openssl tool with its fixtures and the USB rig are built once and shared by the suite. What
// a test leaves in the loggers, the log or the device list is therefore cleared around each test,
// while the scripted host is new for each.
class CertDialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tool_ = new OpenSslTool;
        MakeCertFixtures(*tool_);
        usb_ = new CommRig;
    }
    static void TearDownTestSuite() {
        delete usb_;
        delete tool_;
        usb_ = nullptr;
        tool_ = nullptr;
    }
    void SetUp() override {
        // Empties the certificate slots of both simulated loggers: 7 is the HTTPS root, 11 the
        // IEEE root, 12 the client certificate and 13 the client key. Without this an
        // EXPECT_FALSE(stored(...)) could fail on what an earlier test installed.
        usb_->reset();
        for (uint32_t s : {kOmvikSerial, kLiskarSerial})
            for (uint16_t n : {7, 11, 12, 13}) usb_->logger(s).model->network().deleteCertificate(n);
        {
            std::lock_guard g(g_logMutex);
            g_log.clear();
        }
        // Installed after the log is cleared, with the lock already released, since collectLog
        // takes the same mutex.
        previous_ = qInstallMessageHandler(collectLog);
    }
    void TearDown() override {
        // Restored first, so messages logged during the rest of the teardown no longer go into
        // g_log.
        qInstallMessageHandler(previous_);
        {
            std::lock_guard lock(DeviceListMutex());
            g_deviceList.clear();
        }
        // front() on an empty list would be undefined, but gtest evaluates the streamed part just
        // when the check fails, and then there is at least one problem.
        EXPECT_TRUE(host.problems().empty()) << host.problems().front();
    }

    // The one logger of the main view's list.
    void list(uint32_t serial, bool ble = false) {
        // The dialogs check the target serial before they send, so a test lists its logger first.
        // The list is shared, hence the lock.
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        DeviceEntry e;
        e.serial = serial;
        e.isBle = ble ? 1 : 0;
        g_deviceList.push_back(e);
        main.view.items = 1;
        main.view.selection = {true};
    }

    static std::string path(const char* name) { return tool_->path(name); }
    static std::vector<uint8_t> bytes(const char* name) { return tool_->readFile(name); }
    // Looks straight into the simulated logger's memory, independent of what the dialogs read back
    // and display.
    std::optional<qx::sim::StoredCertificate> stored(uint32_t serial, uint16_t number) {
        return usb_->logger(serial).model->network().certificate(number);
    }
    // Looks for frames that begin with CA, CF or CC among those the USB rig recorded for this
    // serial.
    bool sentCertificates(uint32_t serial) {
        for (const std::string& f : usb_->frames(serial))
            if (f.rfind("CA", 0) == 0 || f.rfind("CF", 0) == 0 || f.rfind("CC", 0) == 0) return true;
        return false;
    }
    std::vector<QString> messageTexts() const {
        std::vector<QString> t;
        for (const auto& b : host.messageBoxes()) t.push_back(b.request.text);
        return t;
    }
    // No page site factory is set, so the pages are FakeDialogs and the cast holds; otherwise it
    // would throw. Usable just while the settings dialog runs, because DoModalFor clears the page
    // contexts afterwards.
    static FakeDialog& page(DlgCertificateSettings& d, int i) { return dynamic_cast<FakeDialog&>(*d.PageContext(i)); }

    // Queues the answers of a PKCS#12 install: the file, the password, and the
    // install dialog's script.
    void answerPkcs12(const char* file, const QString& password, qx::ui::ScriptedHost::ModalScript install) {
        // Answers are queued before the click that needs them, in the order the code will ask:
        // file, password, install dialog.
        host.answerFileDialog(QString::fromStdString(path(file)));
        host.answerModal(kDlgCertInputP12Pwd, [password](FakeDialog& d) {
            d.type(1555, password);
            d.click(IDOK);
        });
        // A null script is for files that must fail to load, where the install dialog never opens.
        if (install) host.answerModal(kDlgCertInstallP12, std::move(install));
    }

    // Declared before scoped, which refers to it, so the host is built first and destroyed last of
    // the two.
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    ScopedMainWindow main;
    QtMessageHandler previous_ = nullptr;
    static OpenSslTool* tool_;
    static CommRig* usb_;
};
OpenSslTool* CertDialogs::tool_ = nullptr;
CommRig* CertDialogs::usb_ = nullptr;

}  // namespace

TEST_F(CertDialogs, OmvikHasOneTabInstallsFromAFileAndDeletes) {
    list(kOmvikSerial);
    const auto der = bytes("ca.der");
    DlgCertificateSettings dlg;
    dlg.SetDevice(kOmvikSerial);
    // The script runs inside DoModalFor below, once the dialog is initialised. That is why the
    // pages can be reached here and why it must end with a click that closes the dialog.
    host.answerModal(kDlgCertificateSettings, [&](FakeDialog& d) {
        EXPECT_EQ(d.comboItems(1522), QStringList{"HTTPS通信"});
        EXPECT_EQ(dlg.SelectedTab(), 0);  // asked for tab 1, which an Omvik logger lacks
        FakeDialog& https = page(dlg, 0);
        EXPECT_TRUE(https.isShown(1610));
        EXPECT_EQ(https.text(1610), "インストールされていません");
        // The PKCS#12 button exists on the HTTPS page too, but Refresh hides it.
        EXPECT_FALSE(https.isShown(1665));
        EXPECT_FALSE(https.isShown(1609));

        // The chosen file is PEM, while the logger must end up with the bytes of ca.der, so the
        // check below also covers the decoding.
        host.answerFileDialog(QString::fromStdString(path("ca.pem")));
        host.answerModal(kDlgConfirmInstallRootCert, [](FakeDialog& c) {
            EXPECT_EQ(c.text(1621), "Test Root CA");
            EXPECT_EQ(c.text(1655), "");  // the template's "ルート証明書" stays
            c.click(IDOK);
        });
        // Answers the "sent" message, which appears after the page has read the logger again.
        host.answerMessageBox(IDOK);  // 2054
        https.click(1602);
        EXPECT_TRUE(d.isEnabled(1522) && d.isEnabled(IDCANCEL));  // unlocked again
        auto c = stored(kOmvikSerial, 7);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->data, der);
        EXPECT_EQ(RootCertTableEntry::fromBytes(c->rootEntry.data()).GetName(), "ca.pem");
        // Compares the expiry in the logger's table with the one the page read back, so both
        // directions of the field are covered.
        EXPECT_EQ(RootCertTableEntry::fromBytes(c->rootEntry.data()).GetNotAfter(), dlg.Https().Record(0).notAfter);
        EXPECT_GT(dlg.Https().Record(0).notAfter, 0u);
        // The Omvik family shows the file name and the expiry, no names.
        EXPECT_TRUE(https.isShown(1615));
        EXPECT_EQ(https.text(1615), "ca.pem");
        EXPECT_TRUE(https.isShown(1609));
        EXPECT_FALSE(https.text(1609).isEmpty());
        EXPECT_FALSE(https.isShown(1607));
        EXPECT_FALSE(https.isShown(1610));

        // Answering no must leave the slot filled; the second click, with yes, empties it and then
        // needs an answer for the "sent" message as well.
        host.answerMessageBox(IDNO);  // 2339: no
        https.click(1603);
        EXPECT_TRUE(stored(kOmvikSerial, 7));
        host.answerMessageBox(IDYES);
        host.answerMessageBox(IDOK);
        https.click(1603);
        EXPECT_FALSE(stored(kOmvikSerial, 7));
        EXPECT_EQ(https.text(1610), "インストールされていません");
        host.answerOpen(true);
        d.click(1670);
        EXPECT_EQ(host.opens().back().mapNumber, uint32_t(kHelpCertHttps));
        d.click(IDCANCEL);
    });
    dlg.DoModalFor(1, kOmvikSerial);
    const auto boxes = host.messageBoxes();
    // One message for the install, the question answered with no, the question answered with yes,
    // and the message for the delete. The install question is a dialog of its own and not a
    // message box.
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].request.textId, 2054);
    EXPECT_EQ(boxes[1].request.textId, 2339);
    EXPECT_EQ(boxes[1].request.flags, qx::ui::MB_YESNO | qx::ui::MB_ICONQUESTION);
}

TEST_F(CertDialogs, LiskarTwoTabsPkcs12AndKeyFileInstallAndDelete) {
    list(kLiskarSerial);
    const auto caDer = bytes("ca.der"), clientDer = bytes("client.der"), keyDer = bytes("client.rsa.der");
    DlgCertificateSettings dlg;
    dlg.SetDevice(kLiskarSerial);
    host.answerModal(kDlgCertificateSettings, [&](FakeDialog& d) {
        EXPECT_EQ(d.comboItems(1522), (QStringList{"HTTPS通信", "IEEE802.1X"}));
        // The dialog was asked for tab 1 and, unlike the Omvik logger, this one has it.
        EXPECT_EQ(d.comboIndex(1522), 1);
        FakeDialog& ieee = page(dlg, 1);
        EXPECT_TRUE(ieee.isShown(kDialogItselfForTest));
        EXPECT_FALSE(page(dlg, 0).isShown(kDialogItselfForTest));
        host.answerOpen(true);
        d.click(1670);
        EXPECT_EQ(host.opens().back().mapNumber, uint32_t(kHelpCertIeee));

        // This road must fill three slots from one file: root, client certificate and key.
        answerPkcs12("legacy.p12", kFixturePassword, [&](FakeDialog& p) {
            EXPECT_EQ(p.text(1621), "Test Root CA");
            EXPECT_EQ(p.text(1631), "Client ユーザー");
            EXPECT_EQ(p.text(1632), "Test Root CA");
            // The key line reads "present" because the file's key could be exported; a client
            // without a key would show text 2346.
            EXPECT_EQ(p.text(1667), "あり");
            EXPECT_TRUE(p.isShown(1655) && p.isShown(1656));
            // Queued inside the script because Install shows the message before it ends this
            // dialog.
            host.answerMessageBox(IDOK);  // 2054
            p.click(1602);
        });
        ieee.click(1665);
        auto root = stored(kLiskarSerial, 11), client = stored(kLiskarSerial, 12), key = stored(kLiskarSerial, 13);
        ASSERT_TRUE(root && client && key);
        EXPECT_EQ(root->data, caDer);
        EXPECT_EQ(client->data, clientDer);
        EXPECT_EQ(key->data, keyDer);
        // The expected table entry is built field by field and compared as raw bytes, so a stray
        // bit anywhere in the stored entry fails the test.
        CertTableEntry e;
        e.SetInstalled(true);
        // Taken from the page's record, as the fixtures are made at run time and their expiry is
        // not known beforehand.
        e.SetNotAfter(dlg.Ieee().Record(1).notAfter);
        e.SetSubject("Test Root CA");
        e.SetIssuer("Test Root CA");
        EXPECT_EQ(root->entry, e.bytes());
        CertTableEntry ce;
        ce.SetInstalled(true);
        ce.SetNotAfter(dlg.Ieee().Record(2).notAfter);
        ce.SetSubject("Client ユーザー");
        ce.SetIssuer("Test Root CA");
        EXPECT_EQ(client->entry, ce.bytes());
        CertTableEntry ke;
        ke.SetInstalled(true);  // a key: no expiry, no names, no cut bits
        EXPECT_EQ(key->entry, ke.bytes());
        // The IEEE road must not touch the HTTPS root, although the same certificate could serve
        // there.
        EXPECT_FALSE(stored(kLiskarSerial, 7));
        // The page read the logger again: names for certificates, status only for the key.
        EXPECT_EQ(ieee.text(1621), "Test Root CA");
        EXPECT_EQ(ieee.text(1631), "Client ユーザー");
        EXPECT_TRUE(ieee.isShown(1633));
        EXPECT_FALSE(ieee.isShown(1617));
        // An installed key has no names or expiry to show, so its status line stays visible, while
        // an installed certificate hides its own.
        EXPECT_TRUE(ieee.isShown(1639));
        EXPECT_FALSE(ieee.isShown(1643));
        EXPECT_EQ(ieee.text(1639), "インストールされています");

        // A key file replaces the key; the question is text 2338.
        host.answerFileDialog(QString::fromStdString(path("client.key")));
        host.answerMessageBox(IDYES);
        host.answerMessageBox(IDOK);
        ieee.click(1646);
        // The expected bytes come from decoding the same key file, not from client.rsa.der,
        // because the slot must hold that file's decoded content.
        EXPECT_EQ(stored(kLiskarSerial, 13)->data,
                  corvane::CertUtil::DecodePem(reinterpret_cast<const char*>(bytes("client.key").data()),
                                               bytes("client.key").size()));
        // Delete empties the slot.
        host.answerMessageBox(IDYES);  // 2341
        host.answerMessageBox(IDOK);
        ieee.click(1647);
        EXPECT_FALSE(stored(kLiskarSerial, 13));
        EXPECT_EQ(ieee.text(1639), "インストールされていません");

        // The HTTPS tab of a Liskar logger: kind 7 with its entry, names shown.
        d.pick(1522, 0);
        EXPECT_EQ(dlg.SelectedTab(), 0);
        FakeDialog& https = page(dlg, 0);
        // A DER file this time, where the Omvik test used PEM; both must load from the same
        // button.
        host.answerFileDialog(QString::fromStdString(path("ca.der")));
        host.answerModal(kDlgConfirmInstallRootCert, IDOK);
        host.answerMessageBox(IDOK);
        https.click(1602);
        ASSERT_TRUE(stored(kLiskarSerial, 7));
        EXPECT_EQ(stored(kLiskarSerial, 7)->data, caDer);
        // The same certificate as in slot 11, so the entry built above must match here too.
        EXPECT_EQ(stored(kLiskarSerial, 7)->entry, e.bytes());
        EXPECT_EQ(https.text(1607), "Test Root CA");
        // A Liskar logger shows names in place of the file name.
        EXPECT_FALSE(https.isShown(1615));
        d.click(IDCANCEL);
    });
    dlg.DoModalFor(1, kLiskarSerial);
    // The order of the texts is the order of the actions: PKCS#12 sent, key question, key sent,
    // delete question, delete sent, HTTPS root sent. The root's confirmation is missing because it
    // is a dialog.
    std::vector<int> ids;
    for (const auto& b : host.messageBoxes()) ids.push_back(b.request.textId);
    EXPECT_EQ(ids, (std::vector<int>{2054, 2338, 2054, 2341, 2054, 2054}));
}

TEST_F(CertDialogs, RefusedFilesSendNothing) {
    list(kLiskarSerial);
    DlgCertificateSettings dlg;
    dlg.SetDevice(kLiskarSerial);
    // Comes after SetDevice, so the frame check at the end concerns what happens while the dialog
    // runs.
    usb_->reset();
    struct Case {
        // The button selects the item: 1624 is the IEEE root, 1634 the client certificate and 1646
        // the client key.
        int button;
        const char* file;
        int text;
    } cases[] = {
        {1624, "big.pem", 2330},     // more than the 2048 bytes a logger takes
        {1634, "big.pem", 2349},     // the client certificate's own text
        {1646, "enc.key", 2330},     // an encrypted key is no key file
        {1646, "enc8.key", 2330},
        {1646, "client.pem", 2330},  // a certificate is no key
        {1624, "client.key", 2330},  // a key is no certificate
    };
    host.answerModal(kDlgCertificateSettings, [&](FakeDialog& d) {
        FakeDialog& ieee = page(dlg, 1);
        for (const Case& c : cases) {
            host.answerFileDialog(QString::fromStdString(path(c.file)));
            // One answer per file and no confirmation queued: a refused file must stop before the
            // question.
            host.answerMessageBox(IDOK);
            ieee.click(c.button);
            EXPECT_EQ(host.messageBoxes().back().request.textId, c.text) << c.file;
        }
        // Cancelling the file dialog does nothing at all.
        host.answerFileDialog(std::nullopt);
        // No message answer is queued here, because a cancelled file dialog has to return
        // silently.
        ieee.click(1624);
        d.click(IDCANCEL);
    });
    dlg.DoModalFor(1, kLiskarSerial);
    const auto big = bytes("big.pem");
    // Shows that big.pem does decode, to about 3000 bytes against a limit of 2048. It is therefore
    // refused for its size and not because it cannot be read.
    const size_t bigDer = corvane::CertUtil::DecodePem(reinterpret_cast<const char*>(big.data()), big.size()).size();
    EXPECT_NEAR(double(bigDer), 3000.0, 100.0);
    // One message for each of the six files and none for the cancelled choice.
    EXPECT_EQ(host.messageBoxes().size(), std::size(cases));
    EXPECT_FALSE(sentCertificates(kLiskarSerial));
}

TEST_F(CertDialogs, Pkcs12FailuresShowOneMessageAndInstallNothing) {
    list(kLiskarSerial);
    struct Case {
        const char* file;
        QString password;
        QString message;
    } cases[] = {
        {"modern.p12", "wrong", "パスワードが違います"},
        {"nonascii.p12", "パスワード", "パスワードが違います"},
        {"ca.der", kFixturePassword, "ファイルの読み込みに失敗しました。"},
        {"eckey.p12", kFixturePassword, "ファイルの読み込みに失敗しました。"},  // not an RSA key
        {"slowmac.p12", kFixturePassword,
         "ファイルの読み込みに失敗しました。\nこのファイルが指定するパスワード確認の繰り返し回数が多すぎるため、開けません。"},
    };
    // The pages hold empty records from here on; each failed file must leave both them and the
    // logger alone.
    DlgCertificateSettings dlg;
    dlg.SetDevice(kLiskarSerial);
    usb_->reset();
    host.answerModal(kDlgCertificateSettings, [&](FakeDialog& d) {
        for (const Case& c : cases) {
            const size_t before = host.messageBoxes().size();
            // No install script is given, since these files must fail in Load, before that dialog
            // would open.
            answerPkcs12(c.file, c.password, nullptr);
            host.answerMessageBox(IDOK);
            page(dlg, 1).click(1665);
            // Exactly one new message per file. ASSERT returns from this lambda, so a failure here
            // skips the remaining cases and the closing click.
            ASSERT_EQ(host.messageBoxes().size(), before + 1) << c.file;
            // Compares the text and not the id, because a message may come from the import itself
            // and then carries no text id.
            EXPECT_EQ(host.messageBoxes().back().request.text, c.message) << c.file;
        }
        // Cancelling the password leaves everything untouched.
        host.answerFileDialog(QString::fromStdString(path("modern.p12")));
        // The file is valid, so nothing but the cancelled password stops this install.
        host.answerModal(kDlgCertInputP12Pwd, IDCANCEL);
        page(dlg, 1).click(1665);
        d.click(IDCANCEL);
    });
    dlg.DoModalFor(1, kLiskarSerial);
    EXPECT_FALSE(sentCertificates(kLiskarSerial));
}

TEST_F(CertDialogs, Pkcs12BlocksFollowTheFile) {
    list(kLiskarSerial);
    // The HTTPS road needs a root certificate.
    {
        DlgCertInstallP12 p;
        ASSERT_TRUE(p.Load(path("clientonly.p12"), kFixturePassword));
        // Run refuses before it opens the dialog, so one message answer is enough and no modal
        // script is queued.
        host.answerMessageBox(IDOK);
        EXPECT_EQ(p.Run(kLiskarSerial, true), IDCANCEL);
        EXPECT_EQ(host.messageBoxes().back().request.textId, 2344);
    }
    // No CA: the root block is hidden and only the client and key go.
    {
        DlgCertInstallP12 p;
        // The same file is accepted on the IEEE road, where a root certificate is optional.
        ASSERT_TRUE(p.Load(path("clientonly.p12"), kFixturePassword));
        host.answerModal(kDlgCertInstallP12, [&](FakeDialog& d) {
            EXPECT_FALSE(d.isShown(1655));
            EXPECT_TRUE(d.isShown(1656));
            host.answerMessageBox(IDOK);
            d.click(1602);
        });
        EXPECT_EQ(p.Run(kLiskarSerial, false), IDOK);
        // An absent root is skipped rather than sent empty, so slot 11 stays free while 12 and 13
        // are filled.
        EXPECT_FALSE(stored(kLiskarSerial, 11));
        EXPECT_TRUE(stored(kLiskarSerial, 12));
        EXPECT_TRUE(stored(kLiskarSerial, 13));
    }
    // The HTTPS road never shows the client block and sends the root as kind 7.
    {
        DlgCertInstallP12 p;
        ASSERT_TRUE(p.Load(path("modern.p12"), kFixturePassword));
        bool completed = false;
        // Takes the place of the settings page, which uses this callback to read the logger again.
        p.SetCompletion([&] { completed = true; });
        host.answerModal(kDlgCertInstallP12, [&](FakeDialog& d) {
            EXPECT_TRUE(d.isShown(1655));
            // The file does hold a client certificate; its block is hidden because of the
            // root-only road.
            EXPECT_FALSE(d.isShown(1656));
            host.answerMessageBox(IDOK);
            d.click(1602);
        });
        EXPECT_EQ(p.Run(kLiskarSerial, true), IDOK);
        EXPECT_TRUE(completed);
        ASSERT_TRUE(stored(kLiskarSerial, 7));
        EXPECT_EQ(stored(kLiskarSerial, 7)->data, bytes("ca.der"));
    }
    // A logger no longer listed: text 2213, nothing sent, the dialog stays.
    {
        // Clears what the earlier blocks stored, so the last check cannot be met or broken by
        // their installs.
        for (uint16_t n : {7, 11, 12, 13}) usb_->logger(kLiskarSerial).model->network().deleteCertificate(n);
        DlgCertInstallP12 p;
        ASSERT_TRUE(p.Load(path("caonly.p12"), kFixturePassword));
        // Replaces the list after the file is loaded, so the logger the dialog is about to write
        // to is no longer in it.
        list(kOmvikSerial);
        host.answerModal(kDlgCertInstallP12, [&](FakeDialog& d) {
            // The key line is filled in only together with a client certificate, and this file has
            // just a CA.
            EXPECT_EQ(d.text(1667), "");  // no client block, no key line
            host.answerMessageBox(IDOK);
            d.click(1602);
            // The click fails at the target check. The dialog must stay open with its install
            // button enabled again, which the CommFlag callback does.
            EXPECT_FALSE(d.ended());
            EXPECT_TRUE(d.isEnabled(1602));
            d.click(IDCANCEL);
        });
        EXPECT_EQ(p.Run(kLiskarSerial, false), IDCANCEL);
        EXPECT_EQ(host.messageBoxes().back().request.textId, 2213);
        EXPECT_FALSE(stored(kLiskarSerial, 11));
    }
}

// The USB library traces only when its viewer's marker lies beside it: the
// test runs itself again with a copy of the library in a folder of its own
// with the marker, found first through LD_LIBRARY_PATH.
bool runTracedChild() {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qx-cert-trace-XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    const std::filesystem::path dir = tmpl;
    std::filesystem::copy_file(QX_SORELCOM_PATH, dir / "libQxSorelCom.so");
    // An empty file is enough; its presence beside the library is what counts.
    std::ofstream(dir / "Perwin") << "";
    std::vector<std::string> env;
    // The inherited LD_LIBRARY_PATH is dropped, since two entries of one name would leave it open
    // which of them the loader takes.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.emplace_back(*e);
    // The dynamic loader reads this variable at process start. Setting it in the running test
    // would come too late, hence the second process.
    env.push_back("LD_LIBRARY_PATH=" + dir.string());
    // Tells the child that it is the child. Without it the test would start itself over and over.
    env.push_back("QX_CERT_TRACE_CHILD=1");
    // These pointers refer into the strings of env, so env must not change between here and the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Limits the child to this one test, so its exit status speaks for that test alone.
    std::string filter = "--gtest_filter=CertDialogs.SecretsReachNoTraceLogOrText";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // With WNOHANG, waitpid returns 0 as long as the child still runs. The loop polls every 20 ms
    // so that a hanging child can be stopped after 120 seconds.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::filesystem::remove_all(dir);
    // A child ended by SIGKILL did not exit normally, so a timeout counts as a failure here just
    // like a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(CertDialogs, SecretsReachNoTraceLogOrText) {
    // The parent's part ends here: it starts the child and takes over its result. Everything below
    // runs in the child, where the library traces.
    if (!std::getenv("QX_CERT_TRACE_CHILD")) {
        EXPECT_TRUE(runTracedChild());
        return;
    }
    list(kLiskarSerial);
    // Opened before the dialogs run, so that the records of the whole install can be collected.
    qx::trace::Receiver trace("Perwin");
    const auto keyDer = bytes("client.rsa.der");
    const std::string password = kFixtureNonAsciiPassword;
    DlgCertificateSettings dlg;
    dlg.SetDevice(kLiskarSerial);
    host.answerModal(kDlgCertificateSettings, [&](FakeDialog& d) {
        answerPkcs12("nonascii.p12", QString::fromStdString(password), [&](FakeDialog& p) {
            host.answerMessageBox(IDOK);
            p.click(1602);
        });
        page(dlg, 1).click(1665);
        d.click(IDCANCEL);
    });
    dlg.DoModalFor(1, kLiskarSerial);
    // Shows that the secret really passed through the code; otherwise finding no trace of it would
    // prove nothing.
    ASSERT_EQ(stored(kLiskarSerial, 13)->data, keyDer);  // the key did go

    // Every text the run left: message boxes, dialogs' controls, Qt's log, trace records.
    std::vector<std::string> texts;
    for (const auto& b : host.messageBoxes()) texts.push_back((b.request.text + b.request.caption).toStdString());
    for (const auto& m : host.modals())
        for (int id : {1555, 1621, 1622, 1631, 1632, 1667}) texts.push_back(m.dialog->text(id).toStdString());
    {
        std::lock_guard lock(g_logMutex);
        for (const QString& l : g_log) texts.push_back(l.toStdString());
    }
    size_t records = 0;
    // Takes records without waiting until none is left.
    while (auto r = trace.receive(0)) {
        ++records;
        // Records carry their text in UTF-16: keep the low bytes too.
        texts.emplace_back(r->begin(), r->end());
        std::string narrow;
        // Takes the first byte of each pair: "A" is stored as 41 00, so plain text written in
        // UTF-16 becomes searchable as single bytes. The bound i + 1 ignores an odd last byte.
        for (size_t i = 0; i + 1 < r->size(); i += 2) narrow += char((*r)[i]);
        texts.push_back(narrow);
    }
    // With tracing off, the search below would pass without having looked at any record.
    EXPECT_GT(records, 0u);  // the trace was on
    auto hex = [](const uint8_t* p, size_t n, const char* f) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            // Two hex digits and the terminating zero; byte 10 becomes "0A" or "0a" depending on
            // the format.
            char b[3];
            std::snprintf(b, sizeof b, f, p[i]);
            s += b;
        }
        return s;
    };
    for (const std::string& t : texts) {
        EXPECT_EQ(t.find(password), std::string::npos) << t;
        // Slides a window of 16 bytes over the key, so a leaked fragment is found wherever it
        // starts. A key of 20 bytes would give the starts 0 to 4.
        for (size_t i = 0; i + 16 <= keyDer.size(); ++i) {
            const std::string run(keyDer.begin() + long(i), keyDer.begin() + long(i + 16));
            // ASSERT rather than EXPECT, so one leak stops the test instead of reporting each
            // overlapping window.
            ASSERT_EQ(t.find(run), std::string::npos) << "key bytes at " << i;
            // Searched in both cases, as a hex dump could use either.
            ASSERT_EQ(t.find(hex(keyDer.data() + i, 16, "%02X")), std::string::npos);
            ASSERT_EQ(t.find(hex(keyDer.data() + i, 16, "%02x")), std::string::npos);
        }
    }
    // The password dialog kept no copy of what was typed.
    ASSERT_FALSE(host.modals().empty());
    EXPECT_EQ(host.modals()[0].dialogId, kDlgCertInputP12Pwd);
    // onOk clears the edit after taking the password, and the host still holds the closed dialog
    // to prove it.
    EXPECT_TRUE(host.modals()[0].dialog->text(1555).isEmpty());
}

// ---- Bluetooth LE ----

TEST_F(CertDialogs, LiskarOverBluetoothInstallsAndDeletes) {
    BleSimRig ble;
    // The Bluetooth rig gets the same simulated logger as the USB rig, so stored() sees what
    // arrives over either link.
    ble.add(kLiskarSerial, 0, usb_->logger(kLiskarSerial).model);
    ble.registerLogger(kLiskarSerial, 2);
    ASSERT_TRUE(ble.search());
    // The link has to be open before SetDevice, which already reads the certificates over it.
    ASSERT_EQ(QxVelkBleCom_Open(kLiskarSerial, 0), 0);
    // Listed as a Bluetooth LE device, which is what should steer the dialogs away from USB.
    list(kLiskarSerial, true);
    usb_->reset();
    DlgCertificateSettings dlg;
    dlg.SetDevice(kLiskarSerial);
    host.answerModal(kDlgCertificateSettings, [&](FakeDialog& d) {
        answerPkcs12("modern.p12", kFixturePassword, [&](FakeDialog& p) {
            host.answerMessageBox(IDOK);
            p.click(1602);
        });
        page(dlg, 1).click(1665);
        EXPECT_EQ(page(dlg, 1).text(1621), "Test Root CA");
        // Yes to the delete question, then the answer to the "sent" message.
        host.answerMessageBox(IDYES);
        host.answerMessageBox(IDOK);
        page(dlg, 1).click(1635);  // delete the client certificate
        d.click(IDCANCEL);
    });
    // Opens on the HTTPS tab while the script drives the other page. Both pages exist whichever
    // tab is selected, so that works.
    dlg.DoModalFor(0, kLiskarSerial);
    EXPECT_EQ(stored(kLiskarSerial, 11)->data, bytes("ca.der"));
    // Deleting the client certificate must leave the root and the key in their slots.
    EXPECT_FALSE(stored(kLiskarSerial, 12));
    EXPECT_EQ(stored(kLiskarSerial, 13)->data, bytes("client.rsa.der"));
    EXPECT_FALSE(sentCertificates(kLiskarSerial));  // nothing went over USB
    // Closes the link this test opened itself; the dialogs do not do that for it.
    QxVelkBleCom_Close(kLiskarSerial);
}
