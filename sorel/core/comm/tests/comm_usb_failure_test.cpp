// Failures of the USB classes against the simulated loggers: a fault on the
// first or a later library call of an operation gives that step's context
// code, the library's result and the exception's type, and leaves the record
// as far filled as the calls before the fault delivered. Busy loggers are
// retried on the fake clock; what a class does not have fails or does nothing
// without a word to the logger.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/comm/comm_usb.h"
#include "sorel/core/comm/testing/comm_rig_suite.h"
#include "sorel/core/comm/tests/describe.h"
#include "sorel/core/resources.h"

using namespace sorel::testing;

namespace {

// Plans faults on simulated loggers, runs operations of the USB classes and checks what the caller
// is left with. outcomeOf() reduces an exception to an Outcome, and onRecord() captures the record
// whether the operation returns or throws; the main table joins the two for each row. The later
// tests cover retry timing, operations a class lacks, records refused before anything is sent, and
// the message shown to the user. The tests work through the fixture's rig_, where faults must be
// planned before the operation and the frames read after it.
enum class Thrown { Nothing, Plain, Busy };

// The defaults stand for an operation that threw nothing, so a silent no-op compares equal to
// context 0, result 0 and empty text.
struct Outcome {
    Thrown thrown = Thrown::Nothing;
    int context = 0, result = 0;
    std::string text;
};

// The busy handler must come first: CommBusyException is also caught as CommException, and in the
// other order a busy logger would be reported as Plain. Exceptions of other types escape and fail
// the test.
template <class F>
Outcome outcomeOf(F&& f) {
    Outcome o;
    try {
        f();
    } catch (const CommBusyException& e) {
        o = {Thrown::Busy, e.contextCode, e.resultCode, e.text};
    } catch (const CommException& e) {
        o = {Thrown::Plain, e.contextCode, e.resultCode, e.text};
    }
    return o;
}

using Run = std::function<void(CommBase&, uint32_t, std::string& record)>;

// Runs op on a copy of `initial` and reports the record as the operation left it.
template <class R, class F>
Run onRecord(R initial, F op) {
    // Captures by value, because the table runs this long after onRecord() and its arguments are
    // gone.
    return [initial, op](CommBase& c, uint32_t serial, std::string& after) {
        // A fresh copy for each run, so the operation cannot alter the starting record.
        R r = initial;
        try {
            op(c, serial, r);
        } catch (...) {
            // The record must be described before the rethrow, since r is destroyed as the
            // exception leaves. A bare throw keeps the exception's real type, which outcomeOf()
            // needs to tell busy from plain.
            after = describe(r);
            throw;
        }
        after = describe(r);
    };
}

// Returns a factory rather than an object, so each row of the table works on an instance of its
// own.
template <class T>
std::function<CommPtr()> make() {
    return [] { return std::make_shared<T>(); };
}

// Fills a record with values the loggers in these tests do not return, so a field a read never
// reached can be told from one it wrote. For example, dhcp 7 and security 9 survive only if the
// step that delivers them failed.
NetworkSettings marked() {
    NetworkSettings n;
    n.ip.dhcp = 7;
    n.wlan.ssid = "before";
    n.wlan.security = 9;
    n.wlan.userName = "before";
    n.wlan.password = "before";
    n.proxy.address = "before";
    n.proxy.port = 1;
    return n;
}

// The upload counterpart of marked(). The braces follow the order describe() prints, so the
// destination is host "before", port 1, https 0, cloud 0.
UploadSettings markedUpload() {
    UploadSettings u;
    u.destination = {"before", 1, 0, 0};
    u.interval = {0, 7};
    u.pauseTime = {1, 1, 1, 1, 1, 1};
    u.timeInfo = {7, 1, 7};
    return u;
}

NetworkSettings lanSettings() {
    NetworkSettings n;
    n.ip.dhcp = 0;
    n.ip.ipAddress = 0x0A000005;
    n.ip.subnetMask = 0xFF000000;
    n.proxy.useProxy = 1;
    n.proxy.address = "px.example";
    n.proxy.port = 8080;
    return n;
}

// Security 2 is accepted by both families of classes, and its password is passed on without
// conversion to hexadecimal.
NetworkSettings wpaSettings() {
    NetworkSettings n;
    n.wlan.ssid = "ap-1";
    n.wlan.security = 2;
    n.wlan.password = "wpa-pass";
    return n;
}

// Security 3 with EAP method 0, the default, is valid only in the enterprise family, so the table
// uses this record with CommLiskar alone.
NetworkSettings peapSettings() {
    NetworkSettings n;
    n.wlan.ssid = "corp";
    n.wlan.security = 3;
    n.wlan.userName = "user";
    n.wlan.password = "peap-pass";
    return n;
}

// Carries 300 filler bytes and no parsed context. The data must not be empty, because
// InstallRootCert refuses such a record before sending, as RefusedRecordsSendNothing shows.
CertificateInfo someCertificate() {
    CertificateInfo c;
    c.sourcePath = "/certs/root.der";
    c.data = std::vector<uint8_t>(300, 0x30);
    c.installed = 1;
    return c;
}

// One planned fault and what it must leave behind. prepare runs without a fault, run meets the
// fault, and the remaining fields are the expected exception and the expected describe() text of
// the record.
struct FailureRow {
    const char* what;
    uint32_t serial;
    std::function<CommPtr()> make;
    std::function<void(CommBase&, uint32_t)> prepare;  // runs before the fault is planned
    uint8_t command;                                  // the fault: the nth request of this command
    // Counts requests of this command only; requests with other commands in between do not matter.
    int nth;
    const char* fault;
    Run run;
    Thrown thrown;
    // context names the step that failed, result is the library's own code.
    int context, result;
    int textId;  // the exception's text, 0 for none
    std::string record;
};

// Adds nothing of its own; the rig_ the tests use comes from CommRigSuite.
class CommUsbFailures : public CommRigSuite {};

}  // namespace

TEST_F(CommUsbFailures, AFaultedStepGivesItsCodeAndLeavesTheRecordAsFarAsItGot) {
    // What a Pimra network read leaves when its second step fails: the address part has arrived
    // with enabled set to 1, although the record written had 0.
    NetworkSettings lanRead = marked();
    lanRead.ip = lanSettings().ip;
    lanRead.ip.enabled = 1;
    // The proxy switch arrives with the first step, while the proxy address and port belong to the
    // second and keep their marks.
    lanRead.proxy.useProxy = 1;

    // What the Sorel and Galvo reads leave when only the password step fails. The password and the
    // user name keep their marks.
    NetworkSettings sorelStep1 = marked();
    // The whole address part is replaced, not merged: dhcp goes from the mark 7 to 1 and the
    // addresses are zero.
    sorelStep1.ip = IpSettings{};
    sorelStep1.ip.enabled = 1;
    sorelStep1.wlan.ssid = "ap-1";
    sorelStep1.wlan.security = 2;
    sorelStep1.wlan.eapMethod = 0;
    sorelStep1.proxy.useProxy = 0;

    // The enterprise counterpart: the user name travels with the password in the second step, so
    // both are still "before" here.
    NetworkSettings liskarStep1 = marked();
    liskarStep1.ip = IpSettings{};
    liskarStep1.ip.enabled = 1;
    liskarStep1.wlan.ssid = "corp";
    liskarStep1.wlan.security = 3;
    liskarStep1.wlan.eapMethod = 0;
    liskarStep1.proxy.useProxy = 0;

    // Upload settings with a 600 second interval and one pause from minute 60 to minute 120. The
    // time information keeps its marks.
    UploadSettings cloud = markedUpload();
    cloud.destination = {"my.server.example/in", 8080, 0, 0};
    cloud.interval = {1, 600};
    cloud.pauseTime = {1, 60, 120, 0, 0, 0};
    // A Liskar upload read has three steps: address, schedule, time information. Each expected
    // record builds on the one before, so a fault at step 2 leaves the address only, and a fault
    // at step 3 leaves the address and schedule with the time marks untouched.
    UploadSettings liskarStep1Upload = markedUpload();
    liskarStep1Upload.destination = cloud.destination;
    UploadSettings liskarStep2Upload = liskarStep1Upload;
    liskarStep2Upload.interval = cloud.interval;
    liskarStep2Upload.pauseTime = cloud.pauseTime;

    // Takes and captures the settings by value, so the prepared call does not depend on the
    // temporary passed in the row.
    auto setLan = [](NetworkSettings n) {
        return [n](CommBase& c, uint32_t s) { c.SetNetworkSettings(s, 0, n); };
    };
    auto setUpload = [cloud](CommBase& c, uint32_t s) { c.SetUploadSettings(s, cloud); };
    auto getNetwork = [](CommBase& c, uint32_t s, NetworkSettings& n) { c.GetNetworkSettings(s, 0, n); };
    auto getUpload = [](CommBase& c, uint32_t s, UploadSettings& u) { c.GetUploadSettings(s, u); };
    auto none = [](CommBase&, uint32_t) {};

    // The same fault gives different results by class: "nak" is -12 from Pimra and Sorel but -32
    // from Omvik and Liskar, while "refused" is -11 and busy is -17 throughout. A failed set must
    // leave the caller's record unchanged. Only a failed proxy set (1201) carries a text of its
    // own.
    const FailureRow rows[] = {
        // Two-call network operations, per step.
        {"Pimra SetNetworkSettings, wired LAN", kPimraSerial, make<CommPimra>(), none, 0x6C, 1, "nak",
         onRecord(lanSettings(), [](CommBase& c, uint32_t s, NetworkSettings& n) { c.SetNetworkSettings(s, 0, n); }),
         Thrown::Plain, 1200, -12, 0, describe(lanSettings())},
        {"Pimra SetNetworkSettings, proxy", kPimraSerial, make<CommPimra>(), none, 0x6C, 2, "nak",
         onRecord(lanSettings(), [](CommBase& c, uint32_t s, NetworkSettings& n) { c.SetNetworkSettings(s, 0, n); }),
         Thrown::Plain, 1201, -12, 2167, describe(lanSettings())},
        {"Pimra GetNetworkSettings, wired LAN", kPimraSerial, make<CommPimra>(), setLan(lanSettings()), 0x6D, 1,
         "nak", onRecord(marked(), getNetwork), Thrown::Plain, 1202, -12, 0, describe(marked())},
        {"Pimra GetNetworkSettings, proxy", kPimraSerial, make<CommPimra>(), setLan(lanSettings()), 0x6D, 2, "nak",
         onRecord(marked(), getNetwork), Thrown::Plain, 1203, -12, 0, describe(lanRead)},
        {"Sorel GetLanSettings, the set", kSorelSerial, make<CommSorel>(), setLan(wpaSettings()), 0x6D, 1, "nak",
         onRecord(marked(), getNetwork), Thrown::Plain, 1311, -12, 0, describe(marked())},
        {"Sorel GetLanSettings, the password", kSorelSerial, make<CommSorel>(), setLan(wpaSettings()), 0x6D, 2,
         "nak", onRecord(marked(), getNetwork), Thrown::Plain, 1312, -12, 0, describe(sorelStep1)},
        {"Galvo GetLanSettings, the password", kGalvoSerial, make<CommGalvo>(), setLan(wpaSettings()), 0x6D, 2,
         "refused", onRecord(marked(), getNetwork), Thrown::Plain, 1312, -11, 0, describe(sorelStep1)},
        {"Liskar GetLanSettings, the set", kLiskarSerial, make<CommLiskar>(), setLan(peapSettings()), 0x6D, 1,
         "nak", onRecord(marked(), getNetwork), Thrown::Plain, 1111, -32, 0, describe(marked())},
        {"Liskar GetLanSettings, user and password", kLiskarSerial, make<CommLiskar>(), setLan(peapSettings()),
         0x6D, 2, "nak", onRecord(marked(), getNetwork), Thrown::Plain, 1112, -32, 0, describe(liskarStep1)},
        {"Omvik SetLanSettings", kOmvikSerial, make<CommOmvik>(), none, 0x6C, 1, "refused",
         onRecord(wpaSettings(), [](CommBase& c, uint32_t s, NetworkSettings& n) { c.SetLanSettings(s, 0, n); }),
         Thrown::Plain, 1310, -11, 0, describe(wpaSettings())},
        // Upload operations.
        {"Omvik SetUploadSettings, the schedule", kOmvikSerial, make<CommOmvik>(), none, 0x6C, 2, "nak",
         onRecord(cloud, [](CommBase& c, uint32_t s, UploadSettings& u) { c.SetUploadSettings(s, u); }),
         Thrown::Plain, 1206, -32, 0, describe(cloud)},
        {"Liskar SetUploadSettings, the address", kLiskarSerial, make<CommLiskar>(), none, 0x6C, 1, "nak",
         onRecord(cloud, [](CommBase& c, uint32_t s, UploadSettings& u) { c.SetUploadSettings(s, u); }),
         Thrown::Plain, 1001, -32, 0, describe(cloud)},
        {"Liskar GetUploadSettings, the address", kLiskarSerial, make<CommLiskar>(), setUpload, 0x6D, 1, "nak",
         onRecord(markedUpload(), getUpload), Thrown::Plain, 1002, -32, 0, describe(markedUpload())},
        {"Liskar GetUploadSettings, the schedule", kLiskarSerial, make<CommLiskar>(), setUpload, 0x6D, 2, "nak",
         onRecord(markedUpload(), getUpload), Thrown::Plain, 1114, -32, 0, describe(liskarStep1Upload)},
        {"Liskar GetUploadSettings, the time information", kLiskarSerial, make<CommLiskar>(), setUpload, 0x6D, 3,
         "nak", onRecord(markedUpload(), getUpload), Thrown::Plain, 1208, -32, 0, describe(liskarStep2Upload)},
        {"Pimra GetUploadSettings, the schedule", kPimraSerial, make<CommPimra>(), none, 0x6D, 3, "refused",
         onRecord(markedUpload(), getUpload), Thrown::Plain, 1207, -11, 0,
         [] {
             // No upload settings were prepared for this logger, so the address step delivers an
             // empty host and port 0. The fault then hits the third 0x6D request, and the schedule
             // and time information keep their marks.
             UploadSettings u = markedUpload();
             u.destination = {"", 0, 0, 0};
             return describe(u);
         }()},
        // Certificates and the connection test.
        {"Omvik InstallRootCert, the certificate", kOmvikSerial, make<CommOmvik>(), none, 0xCA, 1, "nak",
         onRecord(someCertificate(), [](CommBase& c, uint32_t s, CertificateInfo& i) { c.InstallRootCert(s, i); }),
         Thrown::Plain, 1004, -32, 0, describe(someCertificate())},
        {"Omvik InstallRootCert, the table entry", kOmvikSerial, make<CommOmvik>(), none, 0xCC, 1, "nak",
         onRecord(someCertificate(), [](CommBase& c, uint32_t s, CertificateInfo& i) { c.InstallRootCert(s, i); }),
         Thrown::Plain, 1005, -32, 0, describe(someCertificate())},
        {"Omvik GetRootCert", kOmvikSerial, make<CommOmvik>(), none, 0xCB, 1, "nak",
         onRecord(CertificateInfo{}, [](CommBase& c, uint32_t s, CertificateInfo& i) { i = c.GetRootCert(s); }),
         Thrown::Plain, 1007, -32, 0, describe(CertificateInfo{})},
        {"Omvik DeleteRootCert", kOmvikSerial, make<CommOmvik>(), none, 0xCD, 1, "refused",
         onRecord(CertificateInfo{}, [](CommBase& c, uint32_t s, CertificateInfo&) { c.DeleteRootCert(s); }),
         Thrown::Plain, 1006, -11, 0, describe(CertificateInfo{})},
        {"Omvik StartApTest", kOmvikSerial, make<CommOmvik>(), none, 0x79, 1, "nak",
         onRecord(ApTestResult{}, [](CommBase& c, uint32_t s, ApTestResult&) { c.StartApTest(s, 0); }),
         Thrown::Plain, 1008, -32, 0, describe(ApTestResult{})},
        {"Liskar GetApResult", kLiskarSerial, make<CommLiskar>(), none, 0x7C, 1, "nak",
         onRecord(ApTestResult{}, [](CommBase& c, uint32_t s, ApTestResult& a) { a = c.GetApResult(s); }),
         Thrown::Plain, 1009, -32, 0, describe(ApTestResult{})},
        {"Liskar GetClientKey", kLiskarSerial, make<CommLiskar>(), none, 0xCB, 1, "nak",
         onRecord(CertificateInfo{}, [](CommBase& c, uint32_t s, CertificateInfo& i) { i = c.GetClientKey(s); }),
         Thrown::Plain, 1126, -32, 0, describe(CertificateInfo{})},
        {"Liskar InstallIeeeRootCert", kLiskarSerial, make<CommLiskar>(), none, 0xCF, 1, "refused",
         onRecord(someCertificate(),
                  [](CommBase& c, uint32_t s, CertificateInfo& i) { c.InstallIeeeRootCert(s, i); }),
         Thrown::Plain, 1118, -11, 0, describe(someCertificate())},
        {"Liskar DeleteClientCert", kLiskarSerial, make<CommLiskar>(), none, 0xCD, 1, "nak",
         onRecord(CertificateInfo{}, [](CommBase& c, uint32_t s, CertificateInfo&) { c.DeleteClientCert(s); }),
         Thrown::Plain, 1122, -32, 0, describe(CertificateInfo{})},
        // A busy logger on both tries.
        {"Sorel GetProxy busy twice", kSorelSerial, make<CommSorel>(), none, 0x6D, 1, "busy*2",
         onRecord(marked(), [](CommBase& c, uint32_t s, NetworkSettings& n) { c.GetProxy(s, 1, n); }),
         Thrown::Busy, 1203, -17, 0, describe(marked())},
        {"Pimra SetProxy busy twice", kPimraSerial, make<CommPimra>(), none, 0x6C, 1, "busy*2",
         onRecord(lanSettings(), [](CommBase& c, uint32_t s, NetworkSettings& n) { c.SetProxy(s, 0, n); }),
         Thrown::Busy, 1201, -17, 2167, describe(lanSettings())},
        {"Liskar GetTimeInfo busy twice", kLiskarSerial, make<CommLiskar>(), none, 0x6D, 1, "busy*2",
         onRecord(markedUpload(), [](CommBase& c, uint32_t s, UploadSettings& u) { c.GetTimeInfo(s, u); }),
         Thrown::Busy, 1208, -17, 0, describe(markedUpload())},
    };
    // The order matters: clear the rig, prepare, clear again, plan the fault, run.
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Drops any fault left from the previous row, so that prepare cannot meet it.
        rig_->reset();
        // The waits after a busy answer pass on this clock and cost no real time.
        qx::time::ScopedFakeTime time;
        CommPtr comm = row.make();
        row.prepare(*comm, row.serial);
        // The settings stored by prepare must outlive this reset, since the read rows expect them
        // back.
        rig_->reset();
        // Planned only now, so the requests prepare sent are not the ones the fault strikes.
        rig_->failNth(row.serial, row.command, row.nth, row.fault);
        std::string after;
        Outcome o = outcomeOf([&] { row.run(*comm, row.serial, after); });
        // Compared as int so that a mismatch prints a readable number.
        EXPECT_EQ(int(o.thrown), int(row.thrown));
        EXPECT_EQ(o.context, row.context);
        EXPECT_EQ(o.result, row.result);
        // The exception holds ANSI text, so it is converted to UTF-8 before the comparison. Rows
        // with textId 0 require an empty text.
        EXPECT_EQ(qx::text::ansiToUtf8(o.text), row.textId ? LoadResString(row.textId).toStdString() : "");
        // Shows how far the record was filled; for rows that only send, it shows the input was not
        // changed.
        EXPECT_EQ(after, row.record);
    }
}

TEST_F(CommUsbFailures, ABusyLoggerIsAskedTwiceWithPumpedWaits) {
    // A CommSorel object talks to both loggers, so the retry is checked against each of them with
    // the same class.
    for (uint32_t serial : {kSorelSerial, kLiskarSerial}) {
        SCOPED_TRACE(serial);
        rig_->reset();
        qx::time::ScopedFakeTime time;
        int pumps = 0;
        // The hook counts into a local variable and is therefore removed again before that
        // variable goes out of scope.
        qx::sync::installPumpHook([&] { ++pumps; });
        // Names no request number, so the retry meets the busy answer as well.
        ASSERT_TRUE(rig_->faults(serial).add("0x6D:busy"));
        const int64_t start = time.fake().steadyMillis();
        UploadSettings u;
        Outcome o = outcomeOf([&] { std::make_shared<CommSorel>()->GetTimeInfo(serial, u); });
        qx::sync::installPumpHook({});
        EXPECT_EQ(int(o.thrown), int(Thrown::Busy));
        EXPECT_EQ(o.context, 1208);
        EXPECT_EQ(o.result, -17);
        const int64_t waited = time.fake().steadyMillis() - start;
        EXPECT_GE(waited, 10000);  // 5 s after each busy answer, the second too
        // Two waits of 5 s make 10 s; staying under 15 s rules out a third.
        EXPECT_LT(waited, 15000);
        EXPECT_GE(pumps, 10000);  // the user interface kept going, about once a millisecond
        // The first request and a single retry.
        EXPECT_EQ(rig_->frames(serial).size(), 2u);
    }
}

// For the test result, a logger that stays busy means the test is still running, so the caller
// gets a record with testing set to 1 instead of a CommBusyException. The usual retry still
// happens first.
TEST_F(CommUsbFailures, AConnectionTestStillRunningIsNoFailure) {
    for (uint32_t serial : {kOmvikSerial, kLiskarSerial}) {
        SCOPED_TRACE(serial);
        rig_->reset();
        qx::time::ScopedFakeTime time;
        ASSERT_TRUE(rig_->faults(serial).add("0x7C:busy"));
        const int64_t start = time.fake().steadyMillis();
        // The first branch is converted to CommPtr explicitly, because pointers to two different
        // classes have no common type for the conditional.
        CommPtr comm = serial == kOmvikSerial ? CommPtr(std::make_shared<CommOmvik>()) : std::make_shared<CommLiskar>();
        ApTestResult r;
        Outcome o = outcomeOf([&] { r = comm->GetApResult(serial); });
        EXPECT_EQ(int(o.thrown), int(Thrown::Nothing));
        EXPECT_EQ(describe(r), "ap{testing=1 index=0 value=0 status=0 detail=0}");
        // The caller waits the full two pauses before learning that the test still runs, so one
        // call takes at least 10 s.
        EXPECT_GE(time.fake().steadyMillis() - start, 10000);
        // The retry repeats the same request unchanged.
        EXPECT_EQ(rig_->frames(serial), (std::vector<std::string>{"7C/00#0", "7C/00#0"}));
    }
}

// The gets throw, having no certificate or result to return. Installing or deleting an IEEE or
// client certificate or key does nothing, whereas the root certificate and connection test
// operations throw in a class that lacks them.
TEST_F(CommUsbFailures, WhatAClassDoesNotHaveThrowsOrDoesNothingWithoutAFrame) {
    // Several cases capture this by reference, so it must live as long as the table.
    const CertificateInfo cert = someCertificate();
    struct Case {
        const char* what;
        std::function<void(CommBase&, uint32_t)> op;
        int code;    // 0: does nothing
        bool newer;  // the newer generation has it (slots 5-7, 17, 18)
    } cases[] = {
        {"InstallRootCert", [&](CommBase& c, uint32_t s) { c.InstallRootCert(s, cert); }, 1501, true},
        {"DeleteRootCert", [](CommBase& c, uint32_t s) { c.DeleteRootCert(s); }, 1502, true},
        {"GetRootCert", [](CommBase& c, uint32_t s) { c.GetRootCert(s); }, 1503, true},
        {"InstallIeeeRootCert", [&](CommBase& c, uint32_t s) { c.InstallIeeeRootCert(s, cert); }, 0, false},
        {"DeleteIeeeRootCert", [](CommBase& c, uint32_t s) { c.DeleteIeeeRootCert(s); }, 0, false},
        {"GetIeeeRootCert", [](CommBase& c, uint32_t s) { c.GetIeeeRootCert(s); }, 1504, false},
        {"InstallClientCert", [&](CommBase& c, uint32_t s) { c.InstallClientCert(s, cert); }, 0, false},
        {"DeleteClientCert", [](CommBase& c, uint32_t s) { c.DeleteClientCert(s); }, 0, false},
        {"GetClientCert", [](CommBase& c, uint32_t s) { c.GetClientCert(s); }, 1505, false},
        {"InstallClientKey", [&](CommBase& c, uint32_t s) { c.InstallClientKey(s, cert); }, 0, false},
        {"DeleteClientKey", [](CommBase& c, uint32_t s) { c.DeleteClientKey(s); }, 0, false},
        {"GetClientKey", [](CommBase& c, uint32_t s) { c.GetClientKey(s); }, 1506, false},
        {"StartApTest", [](CommBase& c, uint32_t s) { c.StartApTest(s, 0); }, 1507, true},
        {"GetApResult", [](CommBase& c, uint32_t s) { c.GetApResult(s); }, 1508, true},
        {"SetTimeInfo", [](CommBase& c, uint32_t s) { c.SetTimeInfo(s, UploadSettings{}); }, 0, false},
    };
    // CommLiskar is left out because it has the IEEE and client operations, as the failure rows
    // above show.
    struct Logger {
        uint32_t serial;
        CommPtr comm;
        bool hasRootAndTest;  // the newer generation's slots 5-7, 17 and 18
    } loggers[] = {
        {kPimraSerial, std::make_shared<CommPimra>(), false},
        {kSorelSerial, std::make_shared<CommSorel>(), false},
        {kGalvoSerial, std::make_shared<CommGalvo>(), false},
        {kOmvikSerial, std::make_shared<CommOmvik>(), true},
    };
    for (const Logger& l : loggers) {
        for (const Case& c : cases) {
            // The three older classes run all 15 cases; CommOmvik skips the 5 marked newer and
            // runs the other 10.
            if (l.hasRootAndTest && c.newer) continue;
            SCOPED_TRACE(std::to_string(l.serial) + " " + c.what);
            rig_->reset();
            Outcome o = outcomeOf([&] { c.op(*l.comm, l.serial); });
            // A silent operation leaves the Outcome at its defaults, which is why code 0 can stand
            // for doing nothing.
            EXPECT_EQ(o.context, c.code);
            EXPECT_EQ(o.result, 0);
            EXPECT_TRUE(o.text.empty());
            // The decision is made before any request goes out, so the logger must have seen none.
            EXPECT_TRUE(rig_->frames(l.serial).empty());
        }
    }
}

TEST_F(CommUsbFailures, RefusedRecordsSendNothing) {
    // Varies only security and password on a record that is otherwise accepted, so the refusal can
    // come from nothing else. The cases for the other classes use it too.
    auto sorelWifi = [](int security, std::string password) {
        NetworkSettings n = wpaSettings();
        n.wlan.security = security;
        n.wlan.password = std::move(password);
        return n;
    };
    // The context code tells which check refused the record. A 65-byte password gives 1302 on
    // Galvo but 1110 on Liskar, and security 5 with a 70-byte password gives 1302 rather than
    // 1300, which fixes the order: the password is checked before the security.
    struct Case {
        const char* what;
        uint32_t serial;
        CommPtr comm;
        std::function<void(CommBase&, uint32_t)> op;
        int context, result;
    } cases[] = {
        {"Sorel, enterprise security", kSorelSerial, std::make_shared<CommSorel>(),
         [&](CommBase& c, uint32_t s) { c.SetNetworkSettings(s, 0, sorelWifi(3, "pw")); }, 1300, 0},
        {"Omvik, security 4", kOmvikSerial, std::make_shared<CommOmvik>(),
         [&](CommBase& c, uint32_t s) { c.SetLanSettings(s, 1, sorelWifi(4, "pw")); }, 1300, 0},
        {"Galvo, 65-byte password", kGalvoSerial, std::make_shared<CommGalvo>(),
         [&](CommBase& c, uint32_t s) { c.SetLanSettings(s, 0, sorelWifi(2, std::string(65, 'p'))); }, 1302, 34},
        {"Sorel, a too long key goes before a bad security", kSorelSerial, std::make_shared<CommSorel>(),
         [&](CommBase& c, uint32_t s) { c.SetLanSettings(s, 0, sorelWifi(5, std::string(70, 'p'))); }, 1302, 34},
        {"Liskar, 65-byte password", kLiskarSerial, std::make_shared<CommLiskar>(),
         [&](CommBase& c, uint32_t s) { c.SetNetworkSettings(s, 2, sorelWifi(3, std::string(65, 'p'))); }, 1110, 34},
        {"Liskar, security 3 with an unknown method", kLiskarSerial, std::make_shared<CommLiskar>(),
         [&](CommBase& c, uint32_t s) {
             NetworkSettings n = sorelWifi(3, "pw");
             // Security 3 is valid here with method 0 or 1; method 2 has no device code.
             n.wlan.eapMethod = 2;
             c.SetLanSettings(s, 0, n);
         },
         1100, 0},
        {"Omvik, root certificate without data", kOmvikSerial, std::make_shared<CommOmvik>(),
         [](CommBase& c, uint32_t s) {
             CertificateInfo i = someCertificate();
             i.data.clear();
             c.InstallRootCert(s, i);
         },
         1003, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig_->reset();
        Outcome o = outcomeOf([&] { c.op(*c.comm, c.serial); });
        // A refused record is a plain failure, never a busy one, so no retry wait applies.
        EXPECT_EQ(int(o.thrown), int(Thrown::Plain));
        EXPECT_EQ(o.context, c.context);
        EXPECT_EQ(o.result, c.result);
        EXPECT_TRUE(rig_->frames(c.serial).empty());
    }
    // A 64-byte password is the longest that goes.
    rig_->reset();
    EXPECT_NO_THROW(std::make_shared<CommLiskar>()->SetLanSettings(kLiskarSerial, 0, sorelWifi(2, std::string(64, 'p'))));
    NetworkSettings back;
    // Reads through a new object, so the password can only have come from the logger. It must
    // return whole, with none of its 64 bytes cut off.
    std::make_shared<CommLiskar>()->GetLanSettings(kLiskarSerial, 0, back);
    EXPECT_EQ(back.wlan.password, std::string(64, 'p'));
}

// The settings switch the proxy on, so a second write would follow if the first had succeeded.
TEST_F(CommUsbFailures, AFailingFirstStepSendsNoProxy) {
    rig_->failNth(kPimraSerial, 0x6C, 1, "nak");
    Outcome o = outcomeOf([] { std::make_shared<CommPimra>()->SetNetworkSettings(kPimraSerial, 1, lanSettings()); });
    EXPECT_EQ(o.context, 1200);
    // The write is preceded by a read of the same item, and the list ends with the write that
    // failed. The read has its own command, so the fault on the first 0x6C does not strike it.
    EXPECT_EQ(rig_->frames(kPimraSerial), (std::vector<std::string>{"6D@0180", "6C@0180"}));
}

TEST_F(CommUsbFailures, TheMessageOfAFailedProxyIsItsOwnText) {
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scope(host);
    // One prepared answer for each of the two messages shown below.
    host.answerMessageBox(qx::ui::IDOK);
    host.answerMessageBox(qx::ui::IDOK);
    // Called on its own, SetProxy sends the proxy as its first 0x6C request; within
    // SetNetworkSettings it was the second.
    rig_->failNth(kPimraSerial, 0x6C, 1, "nak");
    try {
        std::make_shared<CommPimra>()->SetProxy(kPimraSerial, 0, lanSettings());
        // Reached only if the planned fault did not surface as an exception.
        ADD_FAILURE() << "no failure";
    } catch (const CommException& e) {
        ShowCommError(e);
    }
    // A busy logger (no retry wait to speak of on the fake clock).
    rig_->reset();
    qx::time::ScopedFakeTime time;
    // Both tries must be busy, since a single busy answer would be retried and could succeed.
    rig_->failNth(kSorelSerial, 0x6D, 1, "busy*2");
    try {
        NetworkSettings n;
        std::make_shared<CommSorel>()->GetLanSettings(kSorelSerial, 0, n);
        ADD_FAILURE() << "no failure";
    } catch (const CommException& e) {
        ShowCommError(e);
    }
    // Stops here on a wrong count, because the next lines index both messages.
    ASSERT_EQ(host.messageBoxes().size(), 2u);
    // A failed proxy set shows its own text, while the busy read, which has none, shows two
    // general texts joined by a line break.
    EXPECT_EQ(host.messageBoxes()[0].request.text, LoadResString(2167) + "\n");
    EXPECT_EQ(host.messageBoxes()[1].request.text, LoadResString(2070) + "\n" + LoadResString(2072));
    EXPECT_TRUE(host.problems().empty());
}
