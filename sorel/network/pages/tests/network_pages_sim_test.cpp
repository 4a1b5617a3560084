// The upload and network pages, the connection test and the pause-time debug
// dialog against simulated loggers: Omvik and Liskar on USB-serial, Galvo,
// Sorel and Pimra on vendor USB, and Omvik and Liskar over Bluetooth LE (the
// same logger models behind both roads), through the real libraries.
#include <QtGlobal>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "blecom/QxVelkBleCom.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/trace/trace.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/certutil/cert_util.h"
#include "sorel/core/comm/comm_ble.h"
#include "sorel/core/comm/testing/comm_rig_suite.h"
#include "sorel/core/controls/control_rules.h"
#include "sorel/core/resources.h"
#include "usbcom/QxSorelComDevice.h"
#include "sorel/network/pages/connection_test.h"
#include "sorel/network/pages/network_page.h"
#include "sorel/network/pages/tests/page_rig.h"
#include "sorel/network/pages/upload_page.h"

using namespace sorel::network;
using namespace sorel::network::testing;
using sorel::testing::CommRig;
using sorel::testing::CommRigSuite;
using sorel::testing::kGalvoSerial;
using sorel::testing::kLiskarSerial;
using sorel::testing::kOmvikSerial;
using sorel::testing::kPimraSerial;
using sorel::testing::kSorelSerial;

namespace {

// Lists the message ids in the order shown, from the start of the test, since the host keeps all
// its boxes. A box given as finished text appears as 0.
std::vector<int> TextIds(const qx::ui::ScriptedHost& host) {
    std::vector<int> ids;
    for (const auto& b : host.messageBoxes()) ids.push_back(b.request.textId);
    return ids;
}

bool HasWrite(const std::vector<std::string>& frames) {
    // Frames are text, and one that begins with "6C" counts as a write. rfind with position 0
    // tests the beginning alone.
    return std::any_of(frames.begin(), frames.end(), [](const std::string& f) { return f.rfind("6C", 0) == 0; });
}

// The on flag and the seconds are separate, so a test can store an interval that is present but
// switched off.
UploadSettings Upload(std::string host, int port, uint8_t https, uint8_t cloud, uint8_t on, uint32_t seconds) {
    UploadSettings u;
    u.destination = {std::move(host), port, https, cloud};
    u.interval = {on, seconds};
    return u;
}

// Address and proxy keep their defaults, so a test built on this differs from a plain slot in
// Wi-Fi alone.
NetworkSettings Wifi(const std::string& ssid, int security, const std::string& password) {
    NetworkSettings n;
    n.wlan.ssid = ssid;
    n.wlan.security = security;
    n.wlan.password = password;
    return n;
}

// The security combo's item of a code, for the model the panel was given.
int ItemOf(int modelCode, int code) {
    const auto codes = sorel::controls::WifiSecurityCodesOf(modelCode);
    // A code the model does not offer gives the size of the list, one past its last item.
    return int(std::find(codes.begin(), codes.end(), code) - codes.begin());
}

// Pages run against the suite's simulated loggers while a scripted host answers their boxes and
// dialogs. Tests queue answers first and then click, because the click runs the whole command
// before it returns.
class NetworkPagesSim : public CommRigSuite {
protected:
    // Gives direct access to the simulated logger, so a test can check what it stored without
    // going through the page.
    static qx::sim::LoggerModel& model(uint32_t s) { return *rig_->logger(s).model; }
    // The model code is taken from bits 17 to 23 of the serial. The false asks for a connection
    // other than Bluetooth.
    static CommPtr usb(uint32_t s) { return CreateComm(int((s >> 17) & 0x7F), false); }
    // The Liskar page's slot: Wi-Fi "office-ap" on WPA with the password and a
    // proxy at proxy.example.jp (on the port when given), sent with Yes to the
    // question and OK after.
    void SendLiskarProxySlot(Started<PageNetwork>& page, const char* password, const char* port) {
        auto& w = panels.of(page.procedure.wlanPanel());
        auto& p = panels.of(page.procedure.proxyPanel());
        w.type(wlan::kSsidCombo, "office-ap");
        // 86 is the Liskar model code, and 2 is the security code of WPA.
        w.pick(wlan::kSecurity, ItemOf(86, 2));
        w.type(wlan::kPassword, password);
        p.toggle(proxy::kUse);
        p.type(proxy::kAddress, "proxy.example.jp");
        if (port) p.type(proxy::kPort, port);
        // Clears the recorded frames after the fields are filled, so that what a test finds
        // afterwards belongs to the send.
        rig_->reset();
        host.answerMessageBox(qx::ui::IDYES);
        host.answerMessageBox(qx::ui::IDOK);
        page.dialog.click(net::kSend);
    }

    qx::ui::ScriptedHost host;
    // Declared after the host it installs, so it is destroyed first and the host outlives its use.
    qx::ui::ScopedHost scoped{host};
    FakePanels panels;
};

}  // namespace

// After a send the logger holds exactly what the panels said, and a receive on
// a fresh page shows it again; the list entry follows.
TEST_F(NetworkPagesSim, UploadSendAndReceiveOnBothUsbRoads) {
    // The logger's time is 540 minutes ahead with daylight saving off. The pause numbers expected
    // below depend on it.
    ASSERT_EQ(QxSorelCom_SetTimeInfo(kLiskarSerial, 540, 0, 0, 2), 0);
    // One logger per row: how to fill the panels, what it must store afterwards, and which
    // destination radio a later receive must select.
    struct Row {
        const char* what;
        uint32_t serial;
        bool serialRoad;
        std::function<void(PageUpload&)> fill;
        StoredUpload expected;
        int radio;
    };
    const std::string japan = corvane::CertUtil::JapanCloudHost() + "/velk/device/";
    const Row rows[] = {
        {"Omvik, Japanese cloud (HTTPS turned on), 1 h", kOmvikSerial, true,
         [&](PageUpload& p) {
             // Choosing the cloud also ticks HTTPS for this model through the panel's command
             // handler, which is why port 443 is expected although no row step ticks the box.
             panels.of(p.destinationPanel()).chooseRadio(dest::kJapan, 0, dest::kJapan);
             panels.of(p.intervalPanel()).pick(interval::kCombo, 7);
         },
         {japan, 0, 443, 1, 3600, {}}, 0},
        {"Liskar, custom address typed with a scheme, pause 22:00 for 8 h", kLiskarSerial, true,
         [&](PageUpload& p) {
             auto& d = panels.of(p.destinationPanel());
             d.chooseRadio(dest::kJapan, 2, dest::kCustom);
             // The scheme is typed on purpose: the stored host must be "upload.example/in" without
             // it.
             d.type(dest::kHost, "http://upload.example/in");
             d.type(dest::kPort, "8080");
             panels.of(p.intervalPanel()).pick(interval::kCombo, 2);
             auto& pause = panels.of(p.pauseTimePanel());
             pause.toggle(pause::kEnable);
             // 22:00 is minute 1320; less 540 it is stored as 780. Duration item 2 means 8 hours,
             // so the last minute is 780 + 480 - 1 = 1259.
             p.pauseTimePanel().OnPickerChanged(22 * 60);
             pause.pick(pause::kDuration, 2);
         },
         {"upload.example/in", 7, 8080, 1, 300, {780, 1259, 0x8000, 0}}, 2},
        {"Galvo, custom address on port 443 (HTTPS follows)", kGalvoSerial, false,
         [&](PageUpload& p) {
             auto& d = panels.of(p.destinationPanel());
             d.chooseRadio(dest::kJapan, 2, dest::kCustom);
             d.type(dest::kHost, "galvo.example/path");
             // Nothing ticks the HTTPS box in this row. The port alone makes GetSettings switch
             // HTTPS on for a custom address.
             d.type(dest::kPort, "443");
             panels.of(p.intervalPanel()).pick(interval::kCombo, 9);
         },
         {"galvo.example/path", -1, 443, 1, 10800, {}}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ListedLoggers list({r.serial});
        {
            // The sending page ends with this block, so the values seen on the page opened later
            // can come from the logger alone.
            Started<PageUpload> page(r.serial);
            // The pause panel belongs to Liskar, and the test button is missing for Galvo. Both
            // must be right from the start, before any exchange with the logger.
            EXPECT_EQ(panels.shown(page.procedure.pauseTimePanel()), r.serial == kLiskarSerial);
            EXPECT_EQ(page.dialog.isShown(upload::kTest), r.serial != kGalvoSerial);
            r.fill(page.procedure);
            host.answerMessageBox(qx::ui::IDOK);
            page.dialog.click(upload::kSend);
            // Boxes of earlier rows are still in the list, so the last one is checked.
            ASSERT_EQ(TextIds(host).back(), 2054);
            const StoredUpload got = ReadStoredUpload(model(r.serial), r.serialRoad);
            EXPECT_EQ(got.host, r.expected.host);
            EXPECT_EQ(got.kind, r.expected.kind);
            EXPECT_EQ(got.port, r.expected.port);
            EXPECT_EQ(got.enabled, r.expected.enabled);
            EXPECT_EQ(got.interval, r.expected.interval);
            // The pause is compared for Liskar only, the one logger in the table that shows the
            // pause panel.
            if (r.serial == kLiskarSerial) {
                EXPECT_EQ(got.pause[0], r.expected.pause[0]);
                EXPECT_EQ(got.pause[1], r.expected.pause[1]);
                EXPECT_TRUE(got.pause[2] & 0x8000);  // the second window is off
            }
            // The list entry is filled from the record read back after the write, so this also
            // covers the read.
            const DeviceEntry e = list.entry(r.serial);
            EXPECT_EQ(std::string(e.destination), r.expected.host);
            EXPECT_EQ(e.autoSendEnabled, 1u);
            EXPECT_EQ(e.autoSendInterval, r.expected.interval);
        }
        panels.forget();
        Started<PageUpload> fresh(r.serial);
        host.answerMessageBox(qx::ui::IDOK);
        fresh.dialog.click(upload::kReceive);
        ASSERT_EQ(TextIds(host).back(), 2190);
        auto& d = panels.of(fresh.procedure.destinationPanel());
        EXPECT_EQ(d.radioIndex(dest::kJapan), r.radio);
        if (r.radio == 2) {
            EXPECT_EQ(d.text(dest::kHost).toStdString(), r.expected.host);
        }
        EXPECT_EQ(LeadingInt(d.text(dest::kPort)), r.expected.port == 443 && r.radio == 0 ? 443 : r.expected.port);
        EXPECT_EQ(d.checked(dest::kHttps), r.expected.port == 443);
        // Items 2, 7 and 9 of the interval list stand for 300, 3600 and 10800 seconds.
        EXPECT_EQ(panels.of(fresh.procedure.intervalPanel()).comboIndex(interval::kCombo),
                  r.expected.interval == 3600 ? 7 : r.expected.interval == 300 ? 2 : 9);
        if (r.serial == kLiskarSerial) {
            // The way back through the conversion: 780 plus 540 is 1320 again, and 1259 - 780 + 1
            // = 480 minutes is item 2.
            EXPECT_EQ(fresh.procedure.pauseTimePanel().PickerMinute(), 22 * 60);
            EXPECT_EQ(panels.of(fresh.procedure.pauseTimePanel()).comboIndex(pause::kDuration), 2);
            EXPECT_TRUE(panels.of(fresh.procedure.pauseTimePanel()).checked(pause::kEnable));
        }
        panels.forget();
    }
    EXPECT_TRUE(host.problems().empty());
}

// A refused record sends nothing: not even the first write.
TEST_F(NetworkPagesSim, UploadCheckFailureWritesNothing) {
    ListedLoggers list({kOmvikSerial});
    Started<PageUpload> page(kOmvikSerial);
    auto& d = panels.of(page.procedure.destinationPanel());
    d.chooseRadio(dest::kJapan, 2, dest::kCustom);
    // One-byte characters, one more than the limit of 120, so the length rule is the one that
    // fails.
    d.type(dest::kHost, QString(121, 'h'));
    rig_->reset();
    host.answerMessageBox(qx::ui::IDOK);
    page.dialog.click(upload::kSend);
    // Comparing the whole list also proves that no second box followed.
    EXPECT_EQ(TextIds(host), std::vector<int>{2351});
    EXPECT_FALSE(HasWrite(rig_->frames(kOmvikSerial)));
    // The Omvik panels with a Liskar logger as the target: code 1.
    ListedLoggers other({kLiskarSerial});
    host.answerMessageBox(qx::ui::IDOK);
    page.dialog.click(upload::kSend);
    // The page still holds the Omvik serial and the overlong host. The family check comes first in
    // Validate, so its message wins over the length.
    EXPECT_EQ(host.messageBoxes().back().request.text, QStringLiteral("E_DIFF_SUPPORTED_PAUSETIME"));
    EXPECT_FALSE(HasWrite(rig_->frames(kLiskarSerial)));
}

// A custom address with a character CP932 lacks is refused before the logger
// hears a word of it; the edit keeps what was typed.
TEST_F(NetworkPagesSim, UploadHostOutsideTheCodePageWritesNothing) {
    // One address has a single unsuitable letter, the other also carries a scheme, which must stay
    // in the edit as well.
    for (const QString& typed : {QStringLiteral("café.example"), QStringLiteral("https://서버.example/up")}) {
        SCOPED_TRACE(typed.toStdString());
        ListedLoggers list({kOmvikSerial});
        Started<PageUpload> page(kOmvikSerial);
        auto& d = panels.of(page.procedure.destinationPanel());
        d.chooseRadio(dest::kJapan, 2, dest::kCustom);
        d.type(dest::kHost, typed);
        // Giving the device again makes the panel read and rewrite itself. The failed conversion
        // would leave the host blank if SetDevice did not restore the typed text.
        page.procedure.SetDevice(kOmvikSerial);
        EXPECT_EQ(d.text(dest::kHost), typed);
        rig_->reset();
        // The host keeps the boxes of earlier rows, so the new one is counted as a difference.
        const size_t before = host.messageBoxes().size();
        host.answerMessageBox(qx::ui::IDOK);
        page.dialog.click(upload::kSend);
        ASSERT_EQ(host.messageBoxes().size(), before + 1);
        EXPECT_EQ(host.messageBoxes().back().request.text, LoadResString(2360));
        EXPECT_FALSE(HasWrite(rig_->frames(kOmvikSerial)));
    }
}

// A character the logger's code page (CP932) cannot hold, typed into any field
// of a connection slot, is refused with that field's message and the focus on
// it, and nothing is written: sent, it would have arrived as "?". None of é,
// ü, ä, the emoji, Hangul or Devanagari is in CP932.
TEST_F(NetworkPagesSim, TypedCharactersOutsideTheCodePageAreRefused) {
    // The proxyPanel flag chooses the panel that holds the control, and textId is the message
    // expected for that field.
    struct Row {
        const char* what;
        uint32_t serial;
        bool proxyPanel;
        int control;
        QString text;
        int textId;
    };
    const int ssidEdit = wlan::kSsidEdit, ssidCombo = wlan::kSsidCombo;
    const Row rows[] = {
        {"network name, e acute", kOmvikSerial, false, ssidCombo, QStringLiteral("Café-WiFi"), 2169},
        {"network name in a plain edit, Hangul", kGalvoSerial, false, ssidEdit, QStringLiteral("카페"), 2169},
        {"password, a umlaut", kOmvikSerial, false, wlan::kPassword, QStringLiteral("pässwort12"), 2143},
        {"password, an emoji", kGalvoSerial, false, wlan::kPassword, QStringLiteral("secret😀pass"), 2143},
        {"user name, u umlaut", kLiskarSerial, false, wlan::kUser, QStringLiteral("müller"), 2359},
        {"user name, Devanagari", kLiskarSerial, false, wlan::kUser, QStringLiteral("नमस्ते"), 2359},
        {"proxy address, Devanagari", kOmvikSerial, true, proxy::kAddress, QStringLiteral("प्रॉक्सी.example"), 2168},
        {"proxy address, an emoji", kGalvoSerial, true, proxy::kAddress, QStringLiteral("😀.example"), 2168},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const int code = int((r.serial >> 17) & 0x7F);
        // The user name belongs to enterprise security, so this row picks code 3 and an EAP
        // method; the others use code 2.
        const bool enterprise = r.control == wlan::kUser;
        ListedLoggers list({r.serial});
        Started<PageNetwork> page(r.serial);
        auto& w = panels.of(page.procedure.wlanPanel());
        auto& p = panels.of(page.procedure.proxyPanel());
        // A slot that passes every check, then the row's text in its field.
        const int ssid = page.procedure.wlanPanel().UseScanCombo() ? ssidCombo : ssidEdit;
        w.type(ssid, "office-ap");
        w.pick(wlan::kSecurity, ItemOf(code, enterprise ? 3 : 2));
        if (enterprise) {
            w.pick(wlan::kEap, 0);
            w.type(wlan::kUser, "user");
        }
        w.type(wlan::kPassword, "secretpass");
        p.toggle(proxy::kUse);
        p.type(proxy::kAddress, "proxy.example.jp");
        auto& field = r.proxyPanel ? p : w;
        // Every other field already holds a valid value, so a refusal can come from this one
        // alone.
        field.type(r.control, r.text);
        rig_->reset();
        const size_t before = host.messageBoxes().size();
        host.answerMessageBox(qx::ui::IDOK);
        page.dialog.click(net::kSend);
        ASSERT_EQ(host.messageBoxes().size(), before + 1);
        EXPECT_EQ(host.messageBoxes().back().request.text, LoadResString(r.textId));
        // The focus tells the user which field to correct, so it is checked together with the
        // message.
        EXPECT_EQ(field.focused(), r.control);
        const auto frames = rig_->frames(r.serial);
        EXPECT_FALSE(HasWrite(frames));
        // Loggers whose upload settings the send does not read hear nothing at all.
        if (!IsOmvikFamilyCode(code)) {
            EXPECT_TRUE(frames.empty());
        }
        // The same field refuses a change of tab.
        host.answerMessageBox(qx::ui::IDOK);
        // Leaving the tab would store the slot, so the same check has to stop it too.
        EXPECT_FALSE(page.procedure.OnTabChanging());
        EXPECT_EQ(host.messageBoxes().back().request.text, LoadResString(r.textId));
    }
}

// Yes to 2813: the destination goes first (HTTPS off, port 80), then the slots.
TEST_F(NetworkPagesSim, LiskarProxyAnswerWritesTheDestinationFirst) {
    const std::string cloud = MakeCloudEndpoint(86, true);
    // The logger starts with the cloud over HTTPS, which a Liskar cannot combine with a proxy.
    // Sending a slot with a proxy therefore raises question 2813.
    usb(kLiskarSerial)->SetUploadSettings(kLiskarSerial, Upload(cloud, 443, 1, 1, 1, 300));
    ListedLoggers list({kLiskarSerial});
    Started<PageNetwork> page(kLiskarSerial);
    SendLiskarProxySlot(page, "secretpass", "8080");
    // First the question, then the message that the send is done.
    EXPECT_EQ(TextIds(host), (std::vector<int>{2813, 2149}));
    const StoredUpload u = ReadStoredUpload(model(kLiskarSerial), true);
    // The host must survive; it is the port that shows HTTPS was given up.
    EXPECT_EQ(u.host, cloud);
    EXPECT_EQ(u.port, 80);
    EXPECT_EQ(u.kind, 0);
    // Writes are kept in the order sent, without the reads between them, so the first and the last
    // can be compared.
    std::vector<std::string> writes;
    for (const std::string& f : rig_->frames(kLiskarSerial))
        if (f.rfind("6C", 0) == 0) writes.push_back(f);
    ASSERT_GE(writes.size(), 2u);
    // The test tells the two kinds apart by "@0100": the destination write carries it and the last
    // slot write does not.
    EXPECT_NE(writes.front().find("@0100"), std::string::npos) << writes.front();
    EXPECT_EQ(writes.back().find("@0100"), std::string::npos) << writes.back();
    NetworkSettings slot;
    // Read through a new connection object, so the values come from the logger and not from the
    // page.
    usb(kLiskarSerial)->GetNetworkSettings(kLiskarSerial, 0, slot);
    EXPECT_EQ(slot.wlan.ssid, "office-ap");
    EXPECT_EQ(slot.proxy.useProxy, 1);
    EXPECT_EQ(slot.proxy.address, "proxy.example.jp");
}

// The slot checks still run after Yes, before anything is written.
TEST_F(NetworkPagesSim, LiskarInvalidSlotAfterYesWritesNothing) {
    usb(kLiskarSerial)->SetUploadSettings(kLiskarSerial, Upload(MakeCloudEndpoint(86, true), 443, 1, 1, 1, 300));
    ListedLoggers list({kLiskarSerial});
    Started<PageNetwork> page(kLiskarSerial);
    // A password of five characters fails the slot check. The null port leaves the port field as
    // the page set it.
    SendLiskarProxySlot(page, "short", nullptr);
    auto& w = panels.of(page.procedure.wlanPanel());
    // The OK that the helper queued for the success message is used by the error box here, which
    // is given as text and therefore listed as 0.
    EXPECT_EQ(TextIds(host), (std::vector<int>{2813, 0}));
    EXPECT_EQ(host.messageBoxes().back().request.text, LoadResString(2144));
    EXPECT_EQ(w.focused(), wlan::kPassword);
    EXPECT_FALSE(HasWrite(rig_->frames(kLiskarSerial)));
    // Port 443 shows that the Yes alone did not change the destination: its write also waits for
    // the slot checks.
    EXPECT_EQ(ReadStoredUpload(model(kLiskarSerial), true).port, 443);
}

// The wired-LAN logger: one tab, no Wi-Fi panel, slot 0 only and no question.
TEST_F(NetworkPagesSim, WiredLanSendsSlotZeroOnly) {
    ListedLoggers list({kPimraSerial});
    Started<PageNetwork> page(kPimraSerial);
    EXPECT_EQ(page.procedure.Tabs().size(), 1);
    EXPECT_FALSE(panels.shown(page.procedure.wlanPanel()));
    EXPECT_TRUE(panels.shown(page.procedure.proxyPanel()));
    EXPECT_FALSE(page.dialog.isShown(net::kTest));
    // Item 1 switches DHCP off, and the address fields can be edited from then on.
    page.dialog.chooseRadio(net::kDhcpOn, 1, net::kDhcpOff);
    EXPECT_TRUE(page.dialog.isEnabled(net::kAddress[0]));
    page.dialog.type(net::kAddress[0], "192.168.10.20");
    page.dialog.type(net::kAddress[1], "255.255.255.0");
    page.dialog.type(net::kAddress[2], "192.168.10.1");
    // Taken before the send, so that the same record can be sent by hand below for comparison.
    const NetworkSettings shown = page.procedure.BuildSettings();
    rig_->reset();
    host.answerMessageBox(qx::ui::IDOK);
    page.dialog.click(net::kSend);
    EXPECT_EQ(TextIds(host), std::vector<int>{2149});
    const std::vector<std::string> sent = rig_->frames(kPimraSerial);
    // Exactly one slot written and one read back.
    rig_->reset();
    // The expected frames are produced, not written down: one write and one read of slot 0 must
    // give the same traffic as the page's send. A further slot or query would make the lists
    // differ.
    usb(kPimraSerial)->SetNetworkSettings(kPimraSerial, 0, shown);
    NetworkSettings back;
    usb(kPimraSerial)->GetNetworkSettings(kPimraSerial, 0, back);
    EXPECT_EQ(sent, rig_->frames(kPimraSerial));
    EXPECT_EQ(back.ip.ipAddress, 0xC0A80A14u);
    EXPECT_EQ(back.ip.dhcp, 0);
    // The page's own copy of the slot must be up to date after the send, not just the logger.
    EXPECT_EQ(page.procedure.Slots()[0].ip.ipAddress, 0xC0A80A14u);
}

// The logger's 26-digit WEP key comes back unchanged unless the user types.
TEST_F(NetworkPagesSim, WepKeyOfTheLoggerStaysUntilEdited) {
    const std::string key = "0123456789abcdef0123456789";
    // 1 is the security code for WEP.
    usb(kSorelSerial)->SetNetworkSettings(kSorelSerial, 0, Wifi("wep-ap", 1, key));
    ListedLoggers list({kSorelSerial});
    Started<PageNetwork> page(kSorelSerial);
    host.answerMessageBox(qx::ui::IDOK);
    page.dialog.click(net::kReceive);
    ASSERT_EQ(TextIds(host), std::vector<int>{2153});
    auto& w = panels.of(page.procedure.wlanPanel());
    EXPECT_EQ(w.text(wlan::kSsidEdit), "wep-ap");
    // 26 hex digits are 13 bytes, and the edit shows one star for each byte instead of the key.
    EXPECT_EQ(w.text(wlan::kPassword), QString(13, u'*'));
    // While the stars are untouched the page must return the key itself; otherwise the next send
    // would store the stars as the password.
    EXPECT_EQ(page.procedure.BuildSettings().wlan.password, key);
    // One typed character is enough to replace the stored key entirely, even though the new value
    // is no valid key.
    w.type(wlan::kPassword, "k");
    EXPECT_EQ(page.procedure.BuildSettings().wlan.password, "k");
}

// A change from three slots to one shows slot 0 in the first tab.
TEST_F(NetworkPagesSim, SlotCountChangeShowsSlotZero) {
    // Slots count from 0, so this is the third tab.
    usb(kOmvikSerial)->SetNetworkSettings(kOmvikSerial, 2, Wifi("third-ap", 2, "password3"));
    ListedLoggers list({kOmvikSerial});
    Started<PageNetwork> page(kOmvikSerial);
    host.answerMessageBox(qx::ui::IDOK);
    page.dialog.click(net::kReceive);
    // A change of tab takes two calls: OnTabChanging may refuse to leave the current slot, and
    // OnTabChanged then moves to the new one.
    ASSERT_TRUE(page.procedure.OnTabChanging());
    page.procedure.OnTabChanged(2);
    EXPECT_EQ(page.procedure.CurrentSlot(), 2);
    EXPECT_EQ(panels.of(page.procedure.wlanPanel()).text(wlan::kSsidCombo), "third-ap");
    // The wired logger has one slot, so slot 2 no longer exists. The page must fall back to slot 0
    // and load its values into the panels, not just remove the tabs.
    page.procedure.SetDevice(kPimraSerial);
    EXPECT_EQ(page.procedure.Tabs().size(), 1);
    EXPECT_EQ(page.procedure.CurrentSlot(), 0);
    EXPECT_EQ(page.procedure.SelectedTab(), 0);
    EXPECT_EQ(page.procedure.BuildSettings().wlan.ssid, page.procedure.Slots()[0].wlan.ssid);
    // An invalid slot keeps its tab.
    page.procedure.SetDevice(kOmvikSerial);
    // A quotation mark is not allowed in a network name. It gets the same message as a name that
    // cannot be converted.
    panels.of(page.procedure.wlanPanel()).type(wlan::kSsidCombo, "bad\"name");
    host.answerMessageBox(qx::ui::IDOK);
    EXPECT_FALSE(page.procedure.OnTabChanging());
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2169);
}

namespace {

// A logger ready for a connection test: upload on, slot 0 in use, its clock
// running with the fake one.
void PrepareTest(CommBase& comm, qx::sim::LoggerModel& m, uint32_t serial, int64_t clockOffset) {
    // Without an active upload the pages refuse to open the test, so the interval is switched on
    // here.
    comm.SetUploadSettings(serial, Upload(MakeCloudEndpoint(int((serial >> 17) & 0x7F), true), 443, 1, 1, 1, 300));
    comm.SetNetworkSettings(serial, 0, Wifi("office-ap", 2, "secretpass"));
    // The logger's clock then reads the same source as the program, and clockOffset in seconds is
    // the whole difference between them.
    m.device().setClockSource([] { return qx::time::clock().wallSeconds(); });
    m.device().setClockOffset(clockOffset);
}

// The result text followed by its number in hexadecimal: 33 is 0x21.
QString Expected33() { return LoadResString(2730) + "\n(" + LoadResString(2719) + "[0x21])"; }

}  // namespace

TEST_F(NetworkPagesSim, ThreeBusyAnswersThen33OverUsbSerial) {
    // Set up before anything reads the clock, so the logger and the polling run on the fake time.
    qx::time::ScopedFakeTime time;
    PrepareTest(*usb(kLiskarSerial), model(kLiskarSerial), kLiskarSerial, 0);
    model(kLiskarSerial).network().setTestOutcome(0, 33);
    model(kLiskarSerial).network().setTestBusyPolls(3);
    // The counter belongs to the simulated logger and may already have counted, so the difference
    // is used.
    const int queriesBefore = model(kLiskarSerial).network().resultQueries();
    ListedLoggers list({kLiskarSerial});
    Started<PageUpload> page(kLiskarSerial);
    QString text;
    bool dateShown = false;
    // The callback runs inside the click on the test button, while the dialog is open. Values
    // needed afterwards are copied out, because the dialog ends before that click returns.
    host.answerModal(aptest::kDialog, [&](qx::ui::FakeDialog& d) {
        EXPECT_EQ(d.text(aptest::kSsid), "office-ap");
        EXPECT_TRUE(d.isEnabled(aptest::kRun));
        d.click(aptest::kRun);
        qx::ui::FakeDialog* panel = panels.byDialog(preview::kDialog);
        ASSERT_TRUE(panel);
        text = panel->text(preview::kResult);
        dateShown = panel->isShown(preview::kDate);
        // The progress display must be gone once the result is shown, before the dialog is closed.
        EXPECT_FALSE(d.isShown(aptest::kProgress));
        d.endDialog(qx::ui::IDCANCEL);
    });
    page.dialog.click(upload::kTest);
    EXPECT_EQ(text, Expected33());
    EXPECT_TRUE(dateShown);
    // The start query, three busy answers and the result.
    EXPECT_EQ(model(kLiskarSerial).network().resultQueries() - queriesBefore, 5);
    // Busy answers are part of a normal test, so the user gets no error box for them.
    EXPECT_TRUE(host.messageBoxes().empty());
    EXPECT_FALSE(IsCommLockHeld());
    // The rig is a static member, so a setting left on its loggers could reach other tests.
    model(kLiskarSerial).network().setTestBusyPolls(0);
}

TEST_F(NetworkPagesSim, ClockQuestionFrom7200Seconds) {
    qx::time::ScopedFakeTime time;
    ListedLoggers list({kOmvikSerial});
    // One second less than the limit: the check passes without a question.
    PrepareTest(*usb(kOmvikSerial), model(kOmvikSerial), kOmvikSerial, -7199);
    DlgConnectionTest dialog(1);
    dialog.LoadDevice(kOmvikSerial);
    EXPECT_EQ(dialog.CheckDeviceClock(), 0);
    EXPECT_TRUE(host.messageBoxes().empty());
    // Now exactly at the limit and ahead instead of behind, so the question must also appear for a
    // fast clock.
    model(kOmvikSerial).device().setClockOffset(7200);
    host.answerMessageBox(qx::ui::IDYES);
    EXPECT_EQ(dialog.CheckDeviceClock(), 0);
    ASSERT_EQ(TextIds(host), std::vector<int>{2702});
    EXPECT_EQ(host.messageBoxes()[0].request.flags, qx::ui::MB_YESNO);
    // Yes sets the logger's clock. One second of difference is allowed for the time it takes to
    // write it.
    EXPECT_LE(std::llabs(*model(kOmvikSerial).device().clockOffset()), 1);
    // No leaves the clock as it is.
    model(kOmvikSerial).device().setClockOffset(-9000);
    host.answerMessageBox(qx::ui::IDNO);
    // The result is 0 again: refusing the correction does not stop the test.
    EXPECT_EQ(dialog.CheckDeviceClock(), 0);
    EXPECT_EQ(*model(kOmvikSerial).device().clockOffset(), -9000);
}

TEST_F(NetworkPagesSim, FiveMinutesOfBusyEndLikeAFailedPoll) {
    qx::time::ScopedFakeTime time;
    ListedLoggers list({kOmvikSerial});
    PrepareTest(*usb(kOmvikSerial), model(kOmvikSerial), kOmvikSerial, 0);
    // -1 makes the logger answer busy without end, so nothing but the time limit can stop the
    // polling.
    model(kOmvikSerial).network().setTestBusyPolls(-1);
    DlgConnectionTest dialog(0);
    dialog.LoadDevice(kOmvikSerial);
    // The dialog is attached to a fake window and driven directly, without a modal run, so its
    // state can be checked after the test gives up.
    qx::ui::FakeDialog d(dialog);
    dialog.start(d);
    const int64_t started = qx::time::clock().steadyMillis();
    host.answerMessageBox(qx::ui::IDOK);
    d.click(aptest::kRun);
    // The wait is measured on the steady clock, from just before the click, and must not end
    // early.
    EXPECT_GE(qx::time::clock().steadyMillis() - started, aptest::kBusyLimitMs);
    // At most one poll (with the library's busy retry) past the limit.
    EXPECT_LT(qx::time::clock().steadyMillis() - started, aptest::kBusyLimitMs + 20000);
    // One box for the whole wait, not one for each busy answer.
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_TRUE(host.messageBoxes()[0].request.text.contains(LoadResString(2072)));
    EXPECT_FALSE(IsCommLockHeld());
    EXPECT_FALSE(dialog.Running());
    // The dialog stays open with its run button enabled, so the user can try again.
    EXPECT_FALSE(d.ended());
    EXPECT_TRUE(d.isEnabled(aptest::kRun));
    ASSERT_TRUE(panels.byDialog(preview::kDialog));
    // A test that was given up must not leave a result on the panel.
    EXPECT_TRUE(panels.byDialog(preview::kDialog)->text(preview::kResult).isEmpty());
    model(kOmvikSerial).network().setTestBusyPolls(0);
    model(kOmvikSerial).network().queryResult();  // let the endless test end
}

TEST_F(NetworkPagesSim, ConnectionTestRefusedWithoutUpload) {
    ListedLoggers list({kOmvikSerial});
    // An interval of 300 seconds is stored but switched off, so the refusal depends on the flag
    // and not on the seconds.
    usb(kOmvikSerial)->SetUploadSettings(kOmvikSerial, Upload("a.example", 80, 0, 0, 0, 300));
    Started<PageNetwork> page(kOmvikSerial);
    host.answerMessageBox(qx::ui::IDOK);
    page.dialog.click(net::kTest);
    ASSERT_EQ(TextIds(host), std::vector<int>{2214});
    EXPECT_EQ(host.messageBoxes()[0].request.flags, qx::ui::MB_ICONWARNING);
    // The refusal must come before the test dialog opens.
    EXPECT_TRUE(host.modals().empty());
}

namespace {

// Everything Qt logs while it lives.
class LogCapture {
public:
    LogCapture() {
        // Set before the handler is installed, because a message may arrive at once.
        self() = this;
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            // Qt calls the handler on whichever thread logs, so the list is locked here and when
            // it is read.
            std::lock_guard lock(self()->m_);
            self()->lines_.push_back(m);
        });
    }
    ~LogCapture() {
        // The old handler returns before self() is cleared; in the other order a message in
        // between would follow a null pointer.
        qInstallMessageHandler(previous_);
        self() = nullptr;
    }
    QStringList lines() {
        std::lock_guard lock(m_);
        return lines_;
    }

private:
    static LogCapture*& self() {
        static LogCapture* p = nullptr;
        return p;
    }
    QtMessageHandler previous_ = nullptr;
    std::mutex m_;
    QStringList lines_;
};

// The records of the library's trace sink while it lives.
class TraceCapture {
public:
    TraceCapture() : receiver_("Perwin"), thread_([this] {
        while (!stop_)
            if (auto r = receiver_.receive(20)) {
                std::lock_guard lock(m_);
                records_.push_back(std::move(*r));
            }
    }) {}
    // The thread uses the other members, so it has to be stopped and joined before they are
    // destroyed.
    ~TraceCapture() {
        stop_ = true;
        thread_.join();
    }
    bool contains(const std::string& secret) {
        std::u16string wide = qx::text::utf8ToUtf16(secret);
        // The password may have been traced as UTF-8 or as UTF-16, so its UTF-16 bytes in memory
        // order are searched for as well.
        std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
        std::lock_guard lock(m_);
        for (const auto& r : records_) {
            const std::string s(r.begin(), r.end());
            if (s.find(secret) != std::string::npos || s.find(utf16) != std::string::npos) return true;
        }
        return false;
    }

private:
    qx::trace::Receiver receiver_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::vector<uint8_t>> records_;
    // Declared last so that it starts last: the receiver, the flag, the mutex and the list must
    // exist when the loop begins.
    std::thread thread_;
};

}  // namespace

TEST_F(NetworkPagesSim, WifiSendKeepsThePasswordOutOfLogsAndTexts) {
    const std::string secret = "Pl@in-Secret-42";
    ListedLoggers list({kOmvikSerial});
    // Both captures start before the page does, so that they cover its setup as well as the send.
    TraceCapture trace;
    LogCapture log;
    Started<PageNetwork> page(kOmvikSerial);
    auto& w = panels.of(page.procedure.wlanPanel());
    w.type(wlan::kSsidCombo, "office-ap");
    // 30 is the Omvik model code; the list of security items depends on it.
    w.pick(wlan::kSecurity, ItemOf(30, 2));
    w.type(wlan::kPassword, QString::fromStdString(secret));
    host.answerMessageBox(qx::ui::IDYES);  // 310
    host.answerMessageBox(qx::ui::IDOK);   // 2149
    page.dialog.click(net::kSend);
    ASSERT_EQ(TextIds(host), (std::vector<int>{310, 2149}));
    NetworkSettings back;
    usb(kOmvikSerial)->GetNetworkSettings(kOmvikSerial, 0, back);
    EXPECT_EQ(back.wlan.password, secret);  // it did reach the logger
    // Three places are searched: the boxes shown to the user, the Qt log and the library's trace
    // records.
    for (const auto& b : host.messageBoxes()) EXPECT_FALSE(b.request.text.contains(QString::fromStdString(secret)));
    for (const QString& l : log.lines()) EXPECT_FALSE(l.contains(QString::fromStdString(secret))) << l.toStdString();
    EXPECT_FALSE(trace.contains(secret));
}

TEST_F(NetworkPagesSim, PauseTimeDebugDialog) {
    // Fixes the PC's time zone, so the 540 minutes and the missing daylight saving expected below
    // do not depend on the machine.
    qx::time::ScopedTimeZone tz("Asia/Tokyo");
    // Unlike the PC, the logger has daylight saving on with 60 minutes, so the two lines of the
    // dialog can be told apart.
    ASSERT_EQ(QxSorelCom_SetTimeInfo(kLiskarSerial, 540, 1, 60, 2), 0);
    UploadSettings u = Upload("a.example", 80, 0, 0, 1, 3600);
    // The first pause is on from 780 to 1259, and the three zeros leave the second one off.
    u.pauseTime = {1, 780, 1259, 0, 0, 0};
    usb(kLiskarSerial)->SetUploadSettings(kLiskarSerial, u);
    {
        ListedLoggers list({kLiskarSerial});
        std::map<int, QString> texts;
        host.answerModal(pausedebug::kDialog, [&](qx::ui::FakeDialog& d) {
            for (int id : {pausedebug::kPcDiff, pausedebug::kPcSummer, pausedebug::kGroup, pausedebug::kDiff,
                           pausedebug::kSummer, pausedebug::kPause1, pausedebug::kPause2})
                texts[id] = d.text(id);
            d.endDialog(qx::ui::IDCANCEL);
        });
        // The callback queued above runs within this call and copies the texts before it closes
        // the dialog.
        OpenDebugPauseTime();
        EXPECT_EQ(texts[pausedebug::kPcDiff], "540 min.");
        EXPECT_EQ(texts[pausedebug::kPcSummer], "OFF");
        EXPECT_TRUE(texts[pausedebug::kGroup].endsWith(QString::asprintf("(%08X)", kLiskarSerial)));
        EXPECT_FALSE(texts[pausedebug::kGroup].startsWith("UNKOWN"));
        EXPECT_EQ(texts[pausedebug::kDiff], "540 min.");
        EXPECT_EQ(texts[pausedebug::kSummer], "ON : 60 min.");
        // The debug dialog shows the minutes as the logger stores them, without adding the 540 or
        // the 60.
        EXPECT_EQ(texts[pausedebug::kPause1], "ON : 780 - 1259");
        EXPECT_EQ(texts[pausedebug::kPause2], "OFF : 0 - 0");
        EXPECT_FALSE(IsCommLockHeld());
    }
    ListedLoggers omvik({kOmvikSerial});
    host.answerMessageBox(qx::ui::IDOK);
    OpenDebugPauseTime();
    // An Omvik logger has no pause time to show, so an information box takes the place of the
    // dialog.
    EXPECT_EQ(TextIds(host), std::vector<int>{2700});
    EXPECT_EQ(host.messageBoxes()[0].request.flags, qx::ui::MB_ICONINFORMATION);
}

// ---- over Bluetooth LE: the rig's Omvik and Liskar loggers behind a second road ----

namespace {

// Adds a Bluetooth side to the same simulated loggers, so a test can prepare one over USB and then
// work with it over Bluetooth.
class NetworkPagesBle : public NetworkPagesSim {
protected:
    void SetUp() override {
        // The base must go first, because the loop below hands its loggers to the Bluetooth rig.
        NetworkPagesSim::SetUp();
        for (uint32_t s : {kOmvikSerial, kLiskarSerial}) {
            // The model is shared, not copied: what is written over one road can be read over the
            // other.
            ble.add(s, 0, rig_->logger(s).model);
            ble.registerLogger(s, 2);
        }
        // The search comes before the loggers are opened, and a failure of either stops the test
        // here.
        ASSERT_TRUE(ble.search());
        for (uint32_t s : {kOmvikSerial, kLiskarSerial}) ASSERT_EQ(QxVelkBleCom_Open(s, 0), 0);
    }
    sorel::testing::BleSimRig ble;
};

}  // namespace

TEST_F(NetworkPagesBle, UploadSendAndReceive) {
    // Daylight saving is off, so the 60 minutes stored with it must be ignored; with them the
    // pause would start at 300 instead of 360.
    ASSERT_EQ(QxSorelCom_SetTimeInfo(kLiskarSerial, -300, 0, 60, 2), 0);
    // The second list names the loggers that are reached over Bluetooth.
    ListedLoggers list({kLiskarSerial}, {kLiskarSerial});
    {
        Started<PageUpload> page(kLiskarSerial);
        auto& d = panels.of(page.procedure.destinationPanel());
        d.chooseRadio(dest::kJapan, 2, dest::kCustom);
        d.type(dest::kHost, "ble.example/in");
        d.type(dest::kPort, "8443");
        // Item 5 stands for 1200 seconds.
        panels.of(page.procedure.intervalPanel()).pick(interval::kCombo, 5);
        panels.of(page.procedure.pauseTimePanel()).toggle(pause::kEnable);
        page.procedure.pauseTimePanel().OnPickerChanged(1 * 60);
        // Item 4 means 10 hours. From 360 the last minute is 360 + 600 - 1 = 959.
        panels.of(page.procedure.pauseTimePanel()).pick(pause::kDuration, 4);
        host.answerMessageBox(qx::ui::IDOK);
        page.dialog.click(upload::kSend);
        ASSERT_EQ(TextIds(host), std::vector<int>{2054});
    }
    const StoredUpload got = ReadStoredUpload(model(kLiskarSerial), true);
    EXPECT_EQ(got.host, "ble.example/in");
    EXPECT_EQ(got.kind, 7);
    // The port differs from 443, so nothing switches HTTPS on and the number must be stored as
    // typed.
    EXPECT_EQ(got.port, 8443);
    EXPECT_EQ(got.interval, 1200u);
    EXPECT_EQ(got.pause[0], 360);  // 01:00 at UTC-5
    EXPECT_EQ(got.pause[1], (360 + 10 * 60 - 1) % 1440);
    panels.forget();
    Started<PageUpload> fresh(kLiskarSerial);
    host.answerMessageBox(qx::ui::IDOK);
    fresh.dialog.click(upload::kReceive);
    EXPECT_EQ(panels.of(fresh.procedure.destinationPanel()).text(dest::kHost), "ble.example/in");
    // 360 less 300 is 60 again, so the picker returns to 01:00.
    EXPECT_EQ(fresh.procedure.pauseTimePanel().PickerMinute(), 60);
    EXPECT_EQ(panels.of(fresh.procedure.pauseTimePanel()).comboIndex(pause::kDuration), 4);
}

TEST_F(NetworkPagesBle, ThreeBusyAnswersThen33) {
    // Prepared over USB; the list below then marks the logger as a Bluetooth one for the test
    // itself.
    PrepareTest(*usb(kOmvikSerial), model(kOmvikSerial), kOmvikSerial, 0);
    model(kOmvikSerial).network().setTestOutcome(0, 33);
    model(kOmvikSerial).network().setTestBusyPolls(3);
    ListedLoggers list({kOmvikSerial}, {kOmvikSerial});
    DlgConnectionTest dialog(1);
    dialog.LoadDevice(kOmvikSerial);
    qx::ui::FakeDialog d(dialog);
    dialog.start(d);
    d.click(aptest::kRun);
    EXPECT_TRUE(host.messageBoxes().empty());
    ASSERT_TRUE(panels.byDialog(preview::kDialog));
    EXPECT_EQ(panels.byDialog(preview::kDialog)->text(preview::kResult), Expected33());
    // Result 33 belongs to stage 4 of the test.
    EXPECT_EQ(ResultStage(dialog.LastResult()), 4);
    model(kOmvikSerial).network().setTestBusyPolls(0);
}

// A busy Bluetooth logger at the clock check is shown as busy, and no test starts.
TEST_F(NetworkPagesBle, BusyClockReadIsABluetoothBusyLogger) {
    PrepareTest(*usb(kOmvikSerial), model(kOmvikSerial), kOmvikSerial, 0);
    ListedLoggers list({kOmvikSerial}, {kOmvikSerial});
    DlgConnectionTest dialog(1);
    dialog.LoadDevice(kOmvikSerial);
    qx::ui::FakeDialog d(dialog);
    dialog.start(d);
    qx::sim::Fault busy;
    busy.kind = qx::sim::FaultKind::Busy;
    // The fault is limited to this one command, the one the clock check depends on, so the rest of
    // the exchange works normally.
    busy.command = 0x6F;
    ble.at(kOmvikSerial).device->faults().add(busy);
    // Requests made while loading are already recorded, so the search for a started test begins
    // after them.
    const auto before = ble.at(kOmvikSerial).ble->requests().size();
    host.answerMessageBox(qx::ui::IDOK);
    d.click(aptest::kRun);
    // Removed before the assertions, so that a failing one cannot leave the fault on the shared
    // logger.
    ble.at(kOmvikSerial).device->faults().clear();
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_TRUE(host.messageBoxes()[0].request.text.contains(LoadResString(2072)));
    const auto all = ble.at(kOmvikSerial).ble->requests();
    // The second byte of a request is its command, and 0x79 is the one that starts a test.
    for (size_t i = before; i < all.size(); ++i) EXPECT_NE(all[i][1], 0x79) << "a test was started";
    EXPECT_FALSE(IsCommLockHeld());
}

// Only the wired-LAN logger's entry takes its network flag from the upload.
TEST_F(NetworkPagesSim, WiredLanReceiveSetsTheNetworkFlag) {
    // Both loggers get the same settings, and Sorel serves as the counterexample: its flag must
    // stay 0.
    for (uint32_t serial : {kPimraSerial, kSorelSerial}) {
        SCOPED_TRACE(serial);
        usb(serial)->SetUploadSettings(serial, Upload("lan.example/in", 80, 0, 0, 1, 300));
        // The slot has no network name, so a flag that is set can come from the upload alone.
        usb(serial)->SetNetworkSettings(serial, 0, Wifi("", 0, ""));
        ListedLoggers list({serial});
        Started<PageUpload> page(serial);
        host.answerMessageBox(qx::ui::IDOK);
        page.dialog.click(upload::kReceive);
        const DeviceEntry e = list.entry(serial);
        EXPECT_EQ(std::string(e.destination), "lan.example/in");
        EXPECT_EQ(e.destinationPort, 80);
        EXPECT_EQ(e.wifiEnabled, serial == kPimraSerial ? 1u : 0u);
        // One redraw, for entry 0, the only logger in the list.
        EXPECT_EQ(list.main.view.redrawn, std::vector<int>{0});
        panels.forget();
    }
}

// From the network page the shown connection is preselected; a connection
// without a network name cannot be tested, and another connection shows no result.
TEST_F(NetworkPagesSim, ConnectionTestPreselectsTheShownConnection) {
    qx::time::ScopedFakeTime time;
    PrepareTest(*usb(kOmvikSerial), model(kOmvikSerial), kOmvikSerial, 0);
    usb(kOmvikSerial)->SetNetworkSettings(kOmvikSerial, 2, Wifi("third-ap", 2, "password3"));
    // The second slot has security but no name, which is the case that cannot be tested.
    usb(kOmvikSerial)->SetNetworkSettings(kOmvikSerial, 1, Wifi("", 2, ""));
    ListedLoggers list({kOmvikSerial});
    Started<PageNetwork> page(kOmvikSerial);
    host.answerMessageBox(qx::ui::IDOK);
    page.dialog.click(net::kReceive);
    // Moves the page to the third slot, the one the dialog has to start with.
    page.procedure.OnTabChanged(2);
    host.answerModal(aptest::kDialog, [&](qx::ui::FakeDialog& d) {
        EXPECT_EQ(d.comboIndex(aptest::kConnection), 2);
        EXPECT_EQ(d.text(aptest::kSsid), "third-ap");
        EXPECT_TRUE(d.isEnabled(aptest::kRun));
        EXPECT_FALSE(d.isShown(aptest::kDebug));
        d.pick(aptest::kConnection, 1);
        // Changing the selection is enough to disable the button; nothing has been run yet.
        EXPECT_FALSE(d.isEnabled(aptest::kRun));
        qx::ui::FakeDialog* panel = panels.byDialog(preview::kDialog);
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->text(preview::kResult).isEmpty());
        EXPECT_FALSE(panel->isShown(preview::kDate));
        // The label counts connections from 1, so slot 1 is shown as 2.
        EXPECT_EQ(panel->text(preview::kApLabel), FormatResNumber(2732, 2));
        EXPECT_EQ(panel->text(preview::kServerLabel), LoadResString(2733));
        d.endDialog(qx::ui::IDCANCEL);
    });
    page.dialog.click(net::kTest);
    // Proves that the dialog did open, since the checks inside the callback would otherwise be
    // skipped unnoticed.
    EXPECT_EQ(host.modals().size(), 1u);
}
