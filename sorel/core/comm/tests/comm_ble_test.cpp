// The Bluetooth LE rows of the device-settings interface: the Omvik and Liskar
// loggers of the USB rig are also reached over Bluetooth LE (one logger model
// behind both roads), so what one road writes the other reads back.
#include "sorel/core/comm/comm_ble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "blecom/QxVelkBleCom.h"
#include "platform/crypto/testing/test_certificate.h"
#include "platform/text/text.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/comm/comm_usb.h"
#include "sorel/core/comm/testing/comm_rig.h"
#include "sorel/core/comm/tests/comm_operations.h"
#include "sorel/core/comm/tests/describe.h"
#include "sorel/core/resources.h"

using namespace sorel::testing;

namespace {

// Names the two Bluetooth classes itself and leaves the rest to CommClassName, so a failure trace
// tells which road was in use.
std::string className(const CommBase& c) {
    if (dynamic_cast<const CommLiskarBle*>(&c)) return "CommLiskarBle";
    if (dynamic_cast<const CommOmvikBle*>(&c)) return "CommOmvikBle";
    return CommClassName(c);
}

// Fills the wireless, IP and proxy parts together, so one SetNetworkSettings call has all three to
// write. Only the SSID is converted to the ANSI code page; the other texts are stored as given, so
// callers pass plain ASCII for them.
NetworkSettings wifi(const char* ssidUtf8, int security, std::string password, int eap = 0, const char* user = "") {
    NetworkSettings n;
    n.wlan.ssid = qx::text::utf8ToAnsi(ssidUtf8);
    n.wlan.security = security;
    n.wlan.eapMethod = eap;
    n.wlan.userName = user;
    n.wlan.password = std::move(password);
    n.ip.dhcp = 1;
    n.proxy.useProxy = 1;
    n.proxy.address = "proxy.example.jp";
    n.proxy.port = 8080;
    return n;
}

UploadSettings upload(std::string host, int port, uint8_t https, uint8_t cloud, uint8_t enabled, uint32_t seconds) {
    UploadSettings u;
    u.destination = {std::move(host), port, https, cloud};
    u.interval = {enabled, seconds};
    return u;
}

// One operation written by one road and read by both.
struct BleRow {
    const char* what;
    uint32_t serial;
    // Both functions receive the interface object as an argument instead of capturing one, so the
    // same row can run over either road. The read returns a text, which lets two results be
    // compared, and printed on failure, in one step.
    std::function<void(CommBase&, uint32_t)> write;
    std::function<std::string(CommBase&, uint32_t)> read;
};

// The USB rig is shared by the whole suite, while the Bluetooth rig and the scripted host are new
// for each test. The Bluetooth side is attached to the models owned by the USB rig, so that rig
// has to exist first. Resetting it clears faults and logs but not the models: settings written by
// one test are still there in the next, so a test must write whatever it depends on.
class CommBle : public ::testing::Test {
protected:
    static void SetUpTestSuite() { usb_ = new CommRig; }
    static void TearDownTestSuite() {
        delete usb_;
        usb_ = nullptr;
    }
    void SetUp() override {
        usb_->reset();
        for (uint32_t s : {kOmvikSerial, kLiskarSerial}) {
            ble.add(s, 0, usb_->logger(s).model);
            ble.registerLogger(s, 2);
        }
        ASSERT_TRUE(ble.search());
        // Connected, as the device manager leaves them.
        for (uint32_t s : {kOmvikSerial, kLiskarSerial}) ASSERT_EQ(QxVelkBleCom_Open(s, 0), 0);
    }
    void TearDown() override { usb_->reset(); }

    // Each call makes a new object. A value read back through a second one therefore comes from
    // the logger, not from something the writing object remembered.
    CommPtr usbOf(uint32_t s) { return CreateComm(ModelCodeOfSerial(s), false); }
    CommPtr bleOf(uint32_t s) { return CreateComm(ModelCodeOfSerial(s), true); }
    qx::sim::FaultPlan& bleFaults(uint32_t s) { return ble.at(s).device->faults(); }
    // The requests the logger took over Bluetooth since the last call, as "CC/SS".
    std::vector<std::string> bleRequests(uint32_t s) {
        // seen_ holds how many requests earlier calls have covered, starting at 0 for a serial not
        // yet asked about. With 5 covered and 7 recorded, this call returns the last two and moves
        // the mark to 7. Tests also call it and ignore the result, just to move the mark past
        // their preparation.
        std::vector<std::string> out;
        const auto all = ble.at(s).ble->requests();
        for (size_t i = seen_[s]; i < all.size(); ++i) {
            char t[8];
            std::snprintf(t, sizeof t, "%02X/%02X", all[i][1], all[i][2]);
            out.push_back(t);
        }
        seen_[s] = all.size();
        return out;
    }

    qx::ui::ScriptedHost host;
    // Declared after host because it refers to it: members are destroyed in reverse order, so the
    // scope ends while the host still exists.
    qx::ui::ScopedHost scoped{host};
    BleSimRig ble;
    std::map<uint32_t, size_t> seen_;
    static CommRig* usb_;
};
CommRig* CommBle::usb_ = nullptr;

}  // namespace

TEST(CreateCommTest, ClassByModelCodeAndTransport) {
    struct Row {
        int code;
        bool ble;
        const char* type;
    };
    // For codes 9 to 14 and 26 to 28 the expected class is the same whichever way the flag is set.
    // For 29 to 31 and 85 to 87 the flag decides: 30 appears twice, once as CommOmvikBle and once
    // as CommOmvik.
    const Row rows[] = {
        {9, false, "CommSorel"},     {10, true, "CommSorel"},      {13, false, "CommSorel"},
        {11, true, "CommPimra"},     {12, false, "CommPimra"},     {14, false, "CommPimra"},
        {26, true, "CommGalvo"},     {27, false, "CommGalvo"},     {28, false, "CommGalvo"},
        {29, false, "CommOmvik"},    {30, true, "CommOmvikBle"},   {30, false, "CommOmvik"},
        {31, true, "CommOmvikBle"},  {85, true, "CommLiskarBle"},  {86, false, "CommLiskar"},
        {87, true, "CommLiskarBle"},
    };
    for (const Row& r : rows) {
        CommPtr c = CreateComm(r.code, r.ble);
        ASSERT_TRUE(c);
        EXPECT_EQ(className(*c), r.type) << r.code << " " << r.ble;
    }
    // 15 and 84 lie directly beside the accepted 14 and 85, so a range check that is off by one
    // shows up here. The exception has result 0 and no text, since no logger has been talked to.
    for (int code : {0, 15, 257, 84}) {
        for (bool b : {false, true}) {
            try {
                CreateComm(code, b);
                ADD_FAILURE() << code;
            } catch (const CommException& e) {
                EXPECT_EQ(e.contextCode, 1500);
                EXPECT_EQ(e.resultCode, 0);
                EXPECT_TRUE(e.text.empty());
            }
        }
    }
}

// Each of the eight rows is written once over each road, and after every write both roads read the
// logger. The two readings are compared with each other as text.
TEST_F(CommBle, WhatOneRoadWritesTheOtherReadsBack) {
    auto network = [](int index, NetworkSettings n) {
        // The closures capture by value: they run long after this helper has returned, when a
        // reference to its parameters would dangle.
        return BleRow{"", 0,
                      [=](CommBase& c, uint32_t s) { c.SetNetworkSettings(s, index, n); },
                      [=](CommBase& c, uint32_t s) {
                          NetworkSettings got;
                          got.wlan.userName = "kept?";
                          c.GetNetworkSettings(s, index, got);
                          got.wlan.userName.clear();  // the two families differ here (below)
                          return describe(got);
                      }};
    };
    auto uploads = [](UploadSettings u) {
        return BleRow{"", 0, [=](CommBase& c, uint32_t s) { c.SetUploadSettings(s, u); },
                      [](CommBase& c, uint32_t s) {
                          UploadSettings got;
                          c.GetUploadSettings(s, got);
                          return describe(got);
                      }};
    };
    std::vector<BleRow> rows;
    for (uint32_t s : {kOmvikSerial, kLiskarSerial}) {
        // The set index counts from 0, so 0 is the set labelled 1 and 2 the set labelled 3. One
        // row object is refilled throughout, which works because push_back stores a copy.
        BleRow r = network(0, wifi("倉庫AP", 2, "secret-pass"));
        r.what = "WPA set 1";
        r.serial = s;
        rows.push_back(r);
        r = network(2, wifi("wep", 1, "abcde"));
        r.what = "WEP set 3";
        r.serial = s;
        rows.push_back(r);
        r = uploads(upload("upload.example.jp", 8443, 0, 0, 1, 600));
        r.what = "custom upload";
        r.serial = s;
        rows.push_back(r);
        // https, cloud and enabled are all the opposite of the previous row, so both values of
        // each flag travel over both roads.
        r = uploads(upload("cloud.example.jp", 443, 1, 1, 0, 3600));
        r.what = "cloud upload";
        r.serial = s;
        rows.push_back(r);
    }
    for (const BleRow& row : rows) {
        for (bool bleWrites : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (bleWrites ? " written over Bluetooth" : " written over USB") +
                         " " + className(*bleOf(row.serial)));
            CommPtr writer = bleWrites ? bleOf(row.serial) : usbOf(row.serial);
            try {
                row.write(*writer, row.serial);
                const std::string overBle = row.read(*bleOf(row.serial), row.serial);
                const std::string overUsb = row.read(*usbOf(row.serial), row.serial);
                EXPECT_EQ(overBle, overUsb);
            } catch (const CommException& e) {
                ADD_FAILURE() << "CommException " << e.contextCode << " " << e.resultCode;
            }
        }
    }
    // Reading and writing settings must not open a dialog of their own; the host would have
    // recorded it.
    EXPECT_TRUE(host.modals().empty());
}

TEST_F(CommBle, UserNameKeptByTheNewerGenerationOverwrittenByTheSecondRevision) {
    for (uint32_t s : {kOmvikSerial, kLiskarSerial}) {
        // Security 3 is used for the Liskar logger and 2 for the Omvik one, but the user name is
        // sent in both cases. The difference checked below is therefore in what the read does with
        // the caller's userName field.
        NetworkSettings n = wifi("ep", s == kLiskarSerial ? 3 : 2, "pw-1234567", 0, "alice");
        usbOf(s)->SetLanSettings(s, 1, n);
        NetworkSettings got;
        // A marker value: if it survives, the read left the field alone. The password check that
        // follows proves the read did fill in the rest.
        got.wlan.userName = "before";
        bleOf(s)->GetLanSettings(s, 1, got);
        EXPECT_EQ(got.wlan.password, "pw-1234567");
        EXPECT_EQ(got.wlan.userName, s == kLiskarSerial ? "alice" : "before") << className(*bleOf(s));
    }
}

TEST_F(CommBle, EitherFailingWifiCallOfTheNewerGenerationIs1053) {
    // Both calls read the set's block (6D/02); the nth of them is refused.
    auto refuseNth = [this](uint32_t s, int nth) {
        // The count is shared so that copies of the hook advance the same number. With nth = 2 the
        // first 6D/02 passes, and the second adds a refusal good for one answer while it is being
        // handled.
        auto count = std::make_shared<int>(0);
        ble.at(s).ble->setRequestHook([this, s, nth, count](uint8_t command, uint8_t sub) {
            if (command == 0x6D && sub == 2 && ++*count == nth)
                bleFaults(s).add(qx::sim::Fault{qx::sim::FaultKind::Nak, 0x6D, 2, -1, 1});
        });
    };
    struct Row {
        uint32_t serial;
        int nth;
        int code;
    };
    // The Omvik class reports 1053 whichever call fails, while the Liskar class has a separate
    // code for each: 1151 for the first, 1152 for the second.
    const Row rows[] = {{kOmvikSerial, 1, 1053}, {kOmvikSerial, 2, 1053}, {kLiskarSerial, 1, 1151},
                        {kLiskarSerial, 2, 1152}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.nth) + " " + className(*bleOf(r.serial)));
        bleRequests(r.serial);
        refuseNth(r.serial, r.nth);
        NetworkSettings n;
        try {
            bleOf(r.serial)->GetLanSettings(r.serial, 0, n);
            ADD_FAILURE() << "no exception";
        } catch (const BleException& e) {
            EXPECT_EQ(e.contextCode, r.code);
        }
        // The number of requests equals the position of the refused one, so the read stops at the
        // first failure: nothing is repeated and nothing further is asked.
        EXPECT_EQ(bleRequests(r.serial).size(), size_t(r.nth));
        // The next row may use the same logger, so neither the hook nor an unused fault may
        // remain.
        ble.at(r.serial).ble->setRequestHook({});
        bleFaults(r.serial).clear();
    }
}

TEST_F(CommBle, ABusyLoggerIsReportedAtOnce) {
    const uint32_t s = kOmvikSerial;
    // This single entry has to last for the whole test: the result query and the later proxy write
    // both meet the busy answer.
    bleFaults(s).add(qx::sim::Fault{qx::sim::FaultKind::Busy, -1});
    bleRequests(s);
    // The connection test still runs: no waiting, no exception.
    const ApTestResult r = bleOf(s)->GetApResult(s);
    EXPECT_EQ(r.stillTesting, 1);
    EXPECT_EQ(bleRequests(s).size(), 1u) << "no busy retry";

    // A busy proxy write: the proxy text, then the LAN-busy text.
    NetworkSettings n = wifi("x", 2, "p");
    try {
        bleOf(s)->SetProxy(s, 0, n);
        ADD_FAILURE() << "no exception";
    } catch (const CommBusyException& e) {
        // Over Bluetooth, -213 is the result that becomes a CommBusyException; over USB that role
        // belongs to -17. The context code 1051 belongs to the proxy step.
        EXPECT_EQ(e.contextCode, 1051);
        EXPECT_EQ(e.resultCode, -213);
        // Exception texts are kept in the ANSI code page, so the UTF-8 literal is converted before
        // comparing.
        EXPECT_EQ(e.text, qx::text::utf8ToAnsi("プロキシサーバの設定に失敗しました。"));
        // The answer is queued before the message appears, because ShowCommError returns only
        // after its box has been answered.
        host.answerMessageBox(qx::ui::IDOK);
        ShowCommError(e);
        ASSERT_EQ(host.messageBoxes().size(), 1u);
        EXPECT_EQ(host.messageBoxes()[0].request.text, LoadResString(2167) + "\n" + LoadResString(2072));
    }
}

TEST_F(CommBle, CertificatesAndTheSlotsThatDoNothing) {
    CertificateInfo c;
    c.data = qx::crypto::testing::MakeTestCertificateDer({"Velk Root", "20240101000000Z", "20340101000000Z"});
    // The context is parsed from the same bytes that go into data, so the two parts of the
    // certificate agree.
    c.context = qx::crypto::ParseCertificateDer(c.data.data(), c.data.size());
    c.sourcePath = "/tmp/root.cer";
    c.installed = 1;
    bleRequests(kOmvikSerial);
    // On the Omvik logger these two calls must neither throw nor send. The Liskar part further
    // down makes the same install call and expects it to reach the logger.
    bleOf(kOmvikSerial)->InstallIeeeRootCert(kOmvikSerial, c);
    UploadSettings u;
    u.timeInfo = {540, 1, 60};
    bleOf(kOmvikSerial)->SetTimeInfo(kOmvikSerial, u);
    EXPECT_TRUE(bleRequests(kOmvikSerial).empty()) << "slots 8 and 27 send nothing";

    // The HTTPS root over Bluetooth, read back over USB.
    bleOf(kOmvikSerial)->InstallRootCert(kOmvikSerial, c);
    EXPECT_EQ(describe(usbOf(kOmvikSerial)->GetRootCert(kOmvikSerial)),
              describe(bleOf(kOmvikSerial)->GetRootCert(kOmvikSerial)));
    // A certificate without data is turned down with result 0, meaning that no error from the
    // transport stands behind the refusal.
    CertificateInfo empty;
    try {
        bleOf(kOmvikSerial)->InstallRootCert(kOmvikSerial, empty);
        ADD_FAILURE() << "no exception";
    } catch (const CommException& e) {
        EXPECT_EQ(e.contextCode, 1003);
        EXPECT_EQ(e.resultCode, 0);
    }

    // The second revision: kind 11 under 1158; a busy logger names the slot's code.
    bleFaults(kLiskarSerial).add(qx::sim::Fault{qx::sim::FaultKind::Busy, -1});
    // The busy fault planned above is met by all four calls in turn, so each is checked for its
    // own context code. The closures capture by reference, which is fine as they run inside this
    // test.
    const std::pair<std::function<void()>, int> calls[] = {
        {[&] { bleOf(kLiskarSerial)->InstallIeeeRootCert(kLiskarSerial, c); }, 1158},
        {[&] { bleOf(kLiskarSerial)->DeleteClientKey(kLiskarSerial); }, 1165},
        {[&] { bleOf(kLiskarSerial)->GetClientCert(kLiskarSerial); }, 1163},
        {[&] { bleOf(kLiskarSerial)->GetRootCert(kLiskarSerial); }, 1157},
    };
    for (const auto& [call, code] : calls) {
        try {
            call();
            ADD_FAILURE() << code;
        } catch (const CommBusyException& e) {
            EXPECT_EQ(e.contextCode, code);
        }
    }
}

TEST_F(CommBle, ALongEnterprisePasswordIsRefusedBeforeAnyCall) {
    bleRequests(kLiskarSerial);
    // 65 characters is one more than the 64 the caller allows. The positive 34 sets this refusal
    // apart from the library's own, which have negative results, and the empty request list shows
    // that it came before any traffic.
    NetworkSettings n = wifi("ep", 3, std::string(65, 'p'), 0, "bob");
    try {
        bleOf(kLiskarSerial)->SetLanSettings(kLiskarSerial, 0, n);
        ADD_FAILURE() << "no exception";
    } catch (const CommException& e) {
        EXPECT_EQ(e.contextCode, 1150);
        EXPECT_EQ(e.resultCode, 34);
    }
    EXPECT_TRUE(bleRequests(kLiskarSerial).empty());
}

// The logger keeps an enterprise (PEAP) password in a 32-byte field. A longer
// one that the caller lets through (its own limit is 64 bytes) is refused by
// the library with -204 before any settings frame, as the USB library refuses
// it with -25, and the set keeps what it held; 32 bytes go through whole.
TEST_F(CommBle, AnEnterprisePasswordIsRefusedWhenItDoesNotFitTheLoggersField) {
    const uint32_t s = kLiskarSerial;
    // Stores a known password first. The refused attempts over both roads must leave it in place,
    // which the read after them confirms.
    usbOf(s)->SetLanSettings(s, 0, wifi("ep", 3, "kept-password", 0, "bob"));
    bleRequests(s);
    try {
        // 40 lies between the two limits: short enough for the caller's 64, too long for the
        // logger's 32.
        bleOf(s)->SetLanSettings(s, 0, wifi("ep", 3, std::string(40, 'p'), 0, "bob"));
        ADD_FAILURE() << "no exception";
    } catch (const BleException& e) {
        EXPECT_EQ(e.contextCode, 1150);
        EXPECT_EQ(e.resultCode, -204);
    }
    // Other frames may have been sent before the refusal; only a settings write, command 6C, is
    // ruled out.
    for (const std::string& r : bleRequests(s)) EXPECT_NE(r.substr(0, 2), "6C") << "no settings write: " << r;
    try {
        usbOf(s)->SetLanSettings(s, 0, wifi("ep", 3, std::string(40, 'p'), 0, "bob"));
        ADD_FAILURE() << "no exception over USB";
    } catch (const CommException& e) {
        // The context code differs as well as the result: 1110 for the USB class, 1150 for the
        // Bluetooth class.
        EXPECT_EQ(e.contextCode, 1110);
        EXPECT_EQ(e.resultCode, -25);
    }
    NetworkSettings got;
    usbOf(s)->GetLanSettings(s, 0, got);
    EXPECT_EQ(got.wlan.password, "kept-password");

    // Exactly the size of the field: all 32 bytes must come back over both roads, with none given
    // up to a terminator.
    const std::string full(32, 'q');
    bleOf(s)->SetLanSettings(s, 0, wifi("ep", 3, full, 0, "bob"));
    NetworkSettings back;
    usbOf(s)->GetLanSettings(s, 0, back);
    EXPECT_EQ(back.wlan.password, full);
    bleOf(s)->GetLanSettings(s, 0, back);
    EXPECT_EQ(back.wlan.password, full);
}

// Dialog 385 sends to the selected USB Galvo and Omvik loggers of the main list.
TEST_F(CommBle, BluetoothSwitchListsTheBusyLoggerWithTheLanText) {
    auto entry = [](uint32_t serial, const char* name, bool selected) {
        DeviceEntry e;
        e.serial = serial;
        std::strcpy(e.deviceName, name);
        e.selected = selected ? 1 : 0;
        return e;
    };
    {
        // The list is global and guarded by this mutex. The inner block releases it before the
        // dialog runs, so the dialog's code can take it.
        std::lock_guard lock(DeviceListMutex());
        // Three entries are selected, but one is not a Bluetooth model, and the last is left
        // unselected. That leaves the Galvo and Omvik loggers to be sent to.
        g_deviceList = {entry(kGalvoSerial, "first", true), entry(kOmvikSerial, "second", true),
                        entry(kSorelSerial, "not a Bluetooth model", true), entry(kLiskarSerial, "unselected", false)};
    }
    // Two requests in a row are answered busy, so a single repeat would still fail.
    usb_->failNth(kOmvikSerial, 0x3A, 1, "busy*2");
    host.answerMessageBox(qx::ui::IDOK);
    // The script must be in place before runModal, and it closes the dialog itself with the cancel
    // click.
    host.answerModal(DlgBleSettingsGalvo::kDialogId, [](qx::ui::FakeDialog& d) {
        d.declareRadioGroup(DlgBleSettingsGalvo::kOn, 2);
        d.chooseRadio(DlgBleSettingsGalvo::kOn, 0, DlgBleSettingsGalvo::kOn);
        d.click(DlgBleSettingsGalvo::kSend);
        d.click(qx::ui::IDCANCEL);
    });
    DlgBleSettingsGalvo two(0, 2);
    qx::ui::host().runModal(two);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    // Only the logger that failed is listed; "first" took the setting and is not mentioned. The
    // serial is printed as eight hex digits, here 003A0444.
    EXPECT_EQ(host.messageBoxes()[0].request.text,
              QString::asprintf("Name:second\t Serial No.:%08X  Error:", kOmvikSerial) + LoadResString(2072) + "\n");

    // One logger selected: the dialog starts with what it has (ON now), and a
    // send that works says so.
    usb_->reset();
    host.answerMessageBox(qx::ui::IDOK);
    // Stays -1 if the script never runs. Index 0 is ON, which the Galvo logger has because the
    // first half of this test sent it; the halves cannot be swapped.
    int shown = -1;
    host.answerModal(DlgBleSettingsGalvo::kDialogId, [&](qx::ui::FakeDialog& d) {
        shown = d.radioIndex(DlgBleSettingsGalvo::kOn);
        d.click(DlgBleSettingsGalvo::kSend);
        d.click(qx::ui::IDCANCEL);
    });
    DlgBleSettingsGalvo one(0, 1);
    qx::ui::host().runModal(one);
    EXPECT_EQ(shown, 0);
    // The host keeps counting across both dialogs, so the new message is the second one, at index
    // 1.
    ASSERT_EQ(host.messageBoxes().size(), 2u);
    EXPECT_EQ(host.messageBoxes()[1].request.textId, 2054) << host.messageBoxes()[1].request.text.toStdString();
    EXPECT_EQ(host.messageBoxes()[1].request.flags & qx::ui::MB_ICONMASK, qx::ui::MB_ICONINFORMATION);
    std::lock_guard lock(DeviceListMutex());
    // The list outlives the test, so the entries are removed for whatever runs next.
    g_deviceList.clear();
}
