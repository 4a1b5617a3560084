// The USB rows of the operation table: every operation of the five classes
// against its simulated logger, with the record given, the record read back
// and the requests the logger received.
#include <memory>

#include "platform/crypto/testing/test_certificate.h"
#include "platform/text/text.h"
#include "sorel/core/certutil/cert_util.h"
#include "sorel/core/comm/comm_usb.h"
#include "sorel/core/comm/testing/comm_rig.h"
#include "sorel/core/comm/tests/comm_operations.h"
#include "sorel/core/comm/tests/describe.h"
#include "usbcom/QxSorelCom.h"

namespace sorel::testing {
namespace {

// SSIDs, user names and certificate paths are held in the ANSI code page in these records, so
// their literals pass through here first. describe() converts them back to UTF-8, so both sides of
// a comparison take the same road.
std::string ansi(const char* utf8) { return qx::text::utf8ToAnsi(utf8); }

// Gives a factory instead of an object: building the table creates no comm object, and a row gets
// a new one when the test calls its factory, after the rig has been reset.
template <class T>
std::function<CommPtr()> make() {
    return [] { return std::make_shared<T>(); };
}

// Addresses hold the first octet in the highest byte: 0xC0A80A14 splits into C0, A8, 0A, 14, which
// is 192, 168, 10, 20. ip.enabled is left at its default because the logger's answer decides it;
// the expected record sets it separately.
NetworkSettings fixedLan() {
    NetworkSettings n;
    n.ip.dhcp = 0;
    n.ip.ipAddress = 0xC0A80A14;   // 192.168.10.20
    n.ip.subnetMask = 0xFFFFFF00;  // 255.255.255.0
    n.ip.gateway = 0xC0A80A01;     // 192.168.10.1
    n.ip.dns1 = 0x08080808;
    n.ip.dns2 = 0x01010101;
    n.proxy.useProxy = 1;
    n.proxy.address = "proxy.example.jp";
    n.proxy.port = 8080;
    return n;
}

// Leaves the address and proxy parts at their defaults, so a caller adds them afterwards when a
// row needs them. Security 1 is WEP, 2 WPA personal and 3 enterprise; with 3, the rows use eap 0
// for PEAP and 1 for TLS.
NetworkSettings wifi(const char* ssidUtf8, int security, std::string password, int eap = 0,
                     const char* userUtf8 = "") {
    NetworkSettings n;
    n.wlan.ssid = ansi(ssidUtf8);
    n.wlan.security = security;
    n.wlan.eapMethod = eap;
    n.wlan.userName = ansi(userUtf8);
    // The password is stored byte for byte, without the ANSI conversion, because the WEP rows
    // depend on its exact bytes and length.
    n.wlan.password = std::move(password);
    return n;
}

// Works on its own copy, so it can wrap a wifi() call directly and the record passed in stays as
// it was.
NetworkSettings withProxy(NetworkSettings n, const char* address, int port) {
    n.proxy.useProxy = 1;
    n.proxy.address = address;
    n.proxy.port = port;
    return n;
}

// What a get of the whole connection gives for a written one: the slot in use
// when it has an SSID, the reserved field 0.
NetworkSettings readBack(NetworkSettings n) {
    // The SSID is the sole sign of use here, so this helper does not suit a wired record:
    // fixedLan() has no SSID and would come out as 0, while the wired row expects 1.
    n.ip.enabled = n.wlan.ssid.empty() ? 0 : 1;
    n.wlan.reserved = 0;
    return n;
}

// Both parts are filled by position, so the order host, port, https, cloud and then enabled,
// seconds has to match the record's fields. Pause windows, time information and the extra fields
// keep their defaults.
UploadSettings upload(std::string host, int port, uint8_t https, uint8_t cloud, uint8_t enabled, uint32_t seconds) {
    UploadSettings u;
    u.destination = {std::move(host), port, https, cloud};
    u.interval = {enabled, seconds};
    return u;
}

// Sets connection `index` and reads it back into a fresh record.
std::function<std::string(CommBase&, uint32_t)> network(int index, NetworkSettings given) {
    // The record is captured by value because the returned function runs after UsbOperationRows()
    // has returned and its locals are gone. The index counts from 0, so 1 is the row text's
    // "connection 2".
    return [index, given](CommBase& c, uint32_t serial) {
        c.SetNetworkSettings(serial, index, given);
        // Reading into a new record instead of the given one means that a field the get fails to
        // fill shows its default and not the value just written.
        NetworkSettings got;
        c.GetNetworkSettings(serial, index, got);
        return describe(got);
    };
}

std::function<std::string(CommBase&, uint32_t)> uploadSettings(UploadSettings given) {
    // As with network(), the copy keeps the record alive until the row runs, and the set has to
    // come first because the get reports what the simulated logger then holds.
    return [given](CommBase& c, uint32_t serial) {
        c.SetUploadSettings(serial, given);
        UploadSettings got;
        c.GetUploadSettings(serial, got);
        return describe(got);
    };
}

// The logger's time zone is written by the clock dialogs through the library;
// slot 27 writes nothing.
std::function<std::string(CommBase&, uint32_t)> timeInfo(int diff, int dst, int shift) {
    return [=](CommBase& c, uint32_t serial) {
        // An error from the library becomes the row's result text, which cannot equal a described
        // record, so the row fails with a readable reason. The explicit std::string gives both
        // returns of the lambda the same type, which deduction requires.
        if (QxSorelCom_SetTimeInfo(serial, diff, dst, shift, 2) != 0) return std::string("SetTimeInfo failed");
        UploadSettings given;
        // The values differ on purpose from those just written. With diff 540 this record says
        // 600, so if SetTimeInfo ever began to write, the get would show 600 and the row would
        // fail.
        given.timeInfo = {diff + 60, 1, 1};
        c.SetTimeInfo(serial, given);  // does nothing
        UploadSettings got;
        c.GetTimeInfo(serial, got);
        return describe(got);
    };
}

UploadSettings timeRecord(int diff, int dst, int shift) {
    UploadSettings u;
    // The cast is needed because a braced list does not accept an int variable narrowed to
    // uint8_t. The other parts stay at their defaults, as in the fresh record that GetTimeInfo
    // fills.
    u.timeInfo = {diff, uint8_t(dst), shift};
    return u;
}

// The validity is fixed from the start of 2024 to the start of 2034 in UTC, so results do not
// depend on the day the test runs. The expected dates of the root certificate rows are these two
// moments in Unix seconds.
std::vector<uint8_t> certificateDer(const char* cn) {
    return qx::crypto::testing::MakeTestCertificateDer({cn, "20240101000000Z", "20340101000000Z"});
}

CertificateInfo rootCertificate(const char* pathUtf8) {
    CertificateInfo c;
    c.sourcePath = ansi(pathUtf8);
    c.data = certificateDer("Velk Root");
    // The context is parsed from the bytes stored one line earlier, so the data has to be filled
    // first. Path, data, context and value belong to the given side; the expected records leave
    // them at their defaults.
    c.context = qx::crypto::ParseCertificateDer(c.data.data(), c.data.size());
    c.installed = 1;
    c.value = 3;
    return c;
}

// A certificate as the dialogs describe it for the second revision.
CertificateInfo tableCertificate(const char16_t* subject, const char16_t* issuer, uint32_t notAfter) {
    CertificateInfo c;
    // The certificate itself says "Velk Client" and ends in 2034, whatever names and date the
    // caller passes. A read-back that shows the caller's values therefore took them from the
    // record's fields and not from the certificate bytes.
    c.data = certificateDer("Velk Client");
    c.installed = 1;
    c.notAfter = notAfter;
    c.subject = subject;
    c.issuer = issuer;
    return c;
}

CertificateInfo tableReadBack(const CertificateInfo& given, bool key, bool subjectCut, bool issuerCut,
                              std::u16string subject, std::u16string issuer) {
    // Takes over just the installed flag and the end date from the given record. Data, path, file
    // name and start date stay at their defaults, so the row also checks that the get leaves those
    // empty.
    CertificateInfo c;
    c.isPrivateKey = key;
    c.installed = given.installed;
    c.notAfter = given.notAfter;
    c.subject = std::move(subject);
    c.issuer = std::move(issuer);
    c.subjectTruncated = subjectCut;
    c.issuerTruncated = issuerCut;
    return c;
}

// Starts the test of connection `index` and asks for its result until the
// logger has one; the start's result and how many answers said "still testing".
std::function<std::string(CommBase&, uint32_t)> connectionTest(int index, NetworkSettings slot) {
    return [index, slot](CommBase& c, uint32_t serial) {
        // The slot is written first so that the logger has the connection it is told to test. This
        // sends the slot's first block alone: the frames show 6C/1B@0300 without the 6C/1B@0380
        // that network() also causes for this index.
        c.SetLanSettings(serial, index, slot);
        const int start = c.StartApTest(serial, index);
        int running = 0;
        ApTestResult r = c.GetApResult(serial);
        // The first answer is fetched before the loop, so running counts the "still testing"
        // answers that led to another question. The expected running=1 means that the second
        // answer was final. The bound of 10 ends the loop if the logger never finishes, and the
        // text then shows testing=1.
        while (r.stillTesting && running < 10) {
            ++running;
            r = c.GetApResult(serial);
        }
        return "start=" + std::to_string(start) + " running=" + std::to_string(running) + " " + describe(r);
    };
}

using Slot = void (CommBase::*)(uint32_t, const CertificateInfo&);
using GetSlot = CertificateInfo (CommBase::*)(uint32_t);
using DeleteSlot = void (CommBase::*)(uint32_t);

// Pointers to CommBase members let one helper serve the root, IEEE 802.1X, client certificate and
// client key slots. Install and get must name the same slot, since nothing here checks that they
// match.
std::function<std::string(CommBase&, uint32_t)> installAndGet(Slot install, GetSlot get, CertificateInfo given) {
    return [=](CommBase& c, uint32_t serial) {
        (c.*install)(serial, given);
        return describe((c.*get)(serial));
    };
}

// The install comes first so that the delete has something to remove. Without it, an empty
// read-back would prove nothing, because a slot that was never filled reads the same.
std::function<std::string(CommBase&, uint32_t)> installDeleteAndGet(Slot install, DeleteSlot del, GetSlot get,
                                                                     CertificateInfo given) {
    return [=](CommBase& c, uint32_t serial) {
        (c.*install)(serial, given);
        (c.*del)(serial);
        return describe((c.*get)(serial));
    };
}

}  // namespace

// Builds the given and expected records first and the rows from them afterwards. A name ending in
// Back is what the logger should return where that differs from what was sent; rows without such a
// record expect the given one, through readBack() for Wi-Fi. Rows run in list order, but none
// relies on an earlier one because the test resets the rig between them.
std::vector<CommOperationRow> UsbOperationRows() {
    using corvane::CertUtil::JapanCloudHost;
    using corvane::CertUtil::OverseasCloudHost;
    // The host field carries the path as well, so these are the complete destinations as stored.
    // Taking the host names from CertUtil keeps the cloud rows in step with the names the program
    // itself uses.
    const std::string jpOld = JapanCloudHost() + "/dev-sorel-1.php";
    const std::string ovNew = OverseasCloudHost() + "/velk/device/";
    const std::string jpNew = JapanCloudHost() + "/velk/device/";

    NetworkSettings lan = fixedLan();
    NetworkSettings lanBack = lan;
    // Set by hand because readBack() goes by the SSID, which a wired connection does not have.
    lanBack.ip.enabled = 1;

    // The Japanese SSID makes this row cover double-byte text on its way to the logger and back;
    // the PEAP row does the same for a user name.
    NetworkSettings wpa = wifi("倉庫AP", 2, "secret-pass");
    NetworkSettings wep5 = wifi("wep-5", 1, "abcde");
    NetworkSettings wep5Back = readBack(wep5);
    // A WEP key comes back as the hex digits of its bytes: "abcde" is 61 62 63 64 65, so 5
    // characters become 10 digits.
    wep5Back.wlan.password = "6162636465";
    NetworkSettings wep13 = wifi("wep-13", 1, "ABCDEFGHIJKLM");
    NetworkSettings wep13Back = readBack(wep13);
    // The 13-byte key gives 26 digits, and from J on they include letters, which are expected in
    // lower case: J is 4a and M is 4d.
    wep13Back.wlan.password = "416a64b7718b68ea7886b099fc";
    NetworkSettings wpaProxy = withProxy(wifi("office-ap", 2, "pass phrase 2"), "proxy.corp.example", 3128);
    // Copies the addresses only. Assigning the whole of fixedLan() would replace the SSID and also
    // the proxy set one line above.
    wpaProxy.ip = fixedLan().ip;
    NetworkSettings peap = wifi("corp-8021x", 3, "pw-peap", 0, "田中");
    NetworkSettings tls = withProxy(wifi("corp-tls", 3, "key-pass", 1, "client01"), "10.0.0.8", 8080);
    NetworkSettings tlsBack = readBack(tls);
    tlsBack.wlan.password.clear();  // EAP-TLS keeps a user name and no password
    NetworkSettings liskarWep = wifi("old-ap", 1, "abcde");  // the second revision takes the key as it is

    // Without HTTPS the port is kept, so 8443 has to come back unchanged; the HTTPS record for
    // CommOmvik below starts from the same port and ends at 443.
    UploadSettings custom = upload("upload.example.jp/api/put", 8443, 0, 0, 1, 600);
    UploadSettings pimraCloud = upload(jpOld, 443, 1, 1, 1, 3600);
    UploadSettings omvikCloud = upload(jpNew, 80, 1, 1, 1, 300);  // HTTPS sends 443 whatever the port
    UploadSettings omvikCloudBack = omvikCloud;
    omvikCloudBack.destination.port = 443;
    // The interval is switched off but still has 86400 seconds, so the row shows that the length
    // survives while the switch is 0.
    UploadSettings omvikHttps = upload("my.server.example/in", 8443, 1, 0, 0, 86400);
    UploadSettings omvikHttpsBack = omvikHttps;
    omvikHttpsBack.destination.port = 443;
    UploadSettings liskar = upload(ovNew, 443, 1, 1, 1, 900);
    // The first window, minutes 480 to 600, is on and the second, 720 to 780, is off. Both have to
    // come back, so a switched-off window keeps its times.
    liskar.pauseTime = {1, 480, 600, 0, 720, 780};
    UploadSettings liskarBack = liskar;
    // On this class the get of the upload settings also fills the time information. The 540 is not
    // part of the given record: the row writes it through the library before the upload is sent.
    liskarBack.timeInfo = {540, 0, 0};
    // The record's own extra fields travel with it but are never sent.
    UploadSettings extra = custom;
    extra.extraText = "kept";
    // The row that sends this record expects one built by upload(), whose extra fields are at
    // their defaults, because the get fills a fresh record that never saw these values.
    extra.extraBytes[0] = 5;

    CertificateInfo root = rootCertificate("C:\\証明書\\ソフト表ルート.pem");
    CertificateInfo rootBack;
    rootBack.installed = 1;
    // Just the last part of the path is expected, without the folders. This path uses backslashes
    // and the long one below forward slashes, so both separators are covered.
    rootBack.fileName = ansi("ソフト表ルート.pem");
    // 1704067200 is the start of 2024 and 2019686400 the start of 2034, the validity given in
    // certificateDer(). Changing the dates there means changing both numbers here.
    rootBack.notBefore = 1704067200;
    rootBack.notAfter = 2019686400;
    CertificateInfo longName = rootCertificate(("/home/u/" + std::string(60, 'r') + ".pem").c_str());
    CertificateInfo longNameBack = rootBack;
    // The name sent is 60 letters plus ".pem", 64 bytes in all. The first 56 bytes are expected
    // back, so the extension is lost together with the last four letters.
    longNameBack.fileName = std::string(56, 'r');

    // Three bytes for "CN=" and three for each of the 20 characters make 63. The row expects 19
    // characters, 60 bytes, with the cut flag set: the text is shortened by a whole character and
    // never inside one.
    const std::u16string longSubject = u"CN=" + std::u16string(20, u'証');  // 63 bytes in UTF-8
    CertificateInfo ieeeRoot = tableCertificate(u"Velk Root CA", u"Velk Root CA", 2019686400);
    // 1893456000 is the start of 2030, while the certificate ends in 2034, so the expected date
    // can only come from the record. The issuer is short enough to return whole, which checks that
    // the two cut flags are independent.
    CertificateInfo client = tableCertificate(longSubject.c_str(), u"発行局", 1893456000);
    CertificateInfo key = tableCertificate(u"", u"", 0);
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so the date must stay
    // unsigned all the way to come back intact.
    CertificateInfo httpsRoot = tableCertificate(u"ルート", u"ルート", 4000000000u);

    const NetworkSettings testedSlot = wifi("office-ap", 2, "pass phrase 2");
    // Written as literal text, so it has to follow the format of describe() for ApTestResult. The
    // index is 2 because connection index 1 goes out as number 2, also seen in the frame 79/00#2.
    const std::string testDone = "ap{testing=0 index=2 value=1750000000 status=0 detail=1}";

    // A row's frames hold the requests of its whole run in the order received, the set's first and
    // the get's last. On CommSorel, connection index 1 uses 0200, 0240, 0440 and 0480, and index 2
    // lies 0x80 higher at 0280, 02C0, 04C0 and 0500. On the serial classes the first block is at
    // 0x0200 plus index times 0x100 and the second 0x80 further, so index 2 gives 0400 and 0480.
    return {
        // ---- CommPimra, wired LAN on vendor USB ----
        {"vendor", "CommPimra", kPimraSerial, "wired LAN and proxy of connection 2", make<CommPimra>(),
         network(1, lan), describe(lanBack),
         {"6D@0180", "6C@0180", "6C@0440", "6C@0480", "6D@0180", "6D@0440", "6D@0480"}},
        {"vendor", "CommPimra", kPimraSerial, "upload to a server of the user's", make<CommPimra>(),
         uploadSettings(extra), describe(upload("upload.example.jp/api/put", 8443, 0, 0, 1, 600)),
         {"6C@0300", "6C@0340", "6D@00C0", "6C@00C0", "6D@0300", "6D@0340", "6D@00C0"}},
        {"vendor", "CommPimra", kPimraSerial, "upload to the cloud over 443", make<CommPimra>(),
         uploadSettings(pimraCloud), describe(pimraCloud),
         {"6C@0300", "6C@0340", "6D@00C0", "6C@00C0", "6D@0300", "6D@0340", "6D@00C0"}},
        {"vendor", "CommPimra", kPimraSerial, "time information", make<CommPimra>(), timeInfo(540, 1, 60),
         describe(timeRecord(540, 1, 60)),
         {"6D@0080", "6C@0080", "6D@0080"}},

        // ---- CommSorel, Wi-Fi on vendor USB ----
        {"vendor", "CommSorel", kSorelSerial, "WPA on connection 1", make<CommSorel>(), network(0, wpa),
         describe(readBack(wpa)),
         {"6D@0180", "6C@0180", "6C@01C0", "6C@03C0", "6C@0400", "6D@0180", "6D@01C0", "6D@03C0", "6D@0400"}},
        {"vendor", "CommSorel", kSorelSerial, "WEP, 5-byte key", make<CommSorel>(), network(2, wep5),
         describe(wep5Back),
         {"6D@0280", "6C@0280", "6C@02C0", "6C@04C0", "6C@0500", "6D@0280", "6D@02C0", "6D@04C0", "6D@0500"}},
        {"vendor", "CommSorel", kSorelSerial, "WEP, 13-byte key", make<CommSorel>(), network(1, wep13),
         describe(wep13Back),
         {"6D@0200", "6C@0200", "6C@0240", "6C@0440", "6C@0480", "6D@0200", "6D@0240", "6D@0440", "6D@0480"}},
        {"vendor", "CommSorel", kSorelSerial, "fixed addresses and a proxy", make<CommSorel>(),
         network(1, wpaProxy), describe(readBack(wpaProxy)),
         {"6D@0200", "6C@0200", "6C@0240", "6C@0440", "6C@0480", "6D@0200", "6D@0240", "6D@0440", "6D@0480"}},
        {"vendor", "CommSorel", kSorelSerial, "upload", make<CommSorel>(), uploadSettings(custom), describe(custom),
         {"6C@0300", "6C@0340", "6D@00C0", "6C@00C0", "6D@0300", "6D@0340", "6D@00C0"}},

        // ---- CommGalvo: as CommSorel ----
        {"vendor", "CommGalvo", kGalvoSerial, "Wi-Fi and proxy of connection 3", make<CommGalvo>(),
         network(2, wpaProxy), describe(readBack(wpaProxy)),
         {"6D@0280", "6C@0280", "6C@02C0", "6C@04C0", "6C@0500", "6D@0280", "6D@02C0", "6D@04C0", "6D@0500"}},
        {"vendor", "CommGalvo", kGalvoSerial, "WEP, 13-byte key", make<CommGalvo>(), network(0, wep13),
         describe(wep13Back),
         {"6D@0180", "6C@0180", "6C@01C0", "6C@03C0", "6C@0400", "6D@0180", "6D@01C0", "6D@03C0", "6D@0400"}},
        {"vendor", "CommGalvo", kGalvoSerial, "upload to the cloud", make<CommGalvo>(), uploadSettings(pimraCloud),
         describe(pimraCloud),
         {"6C@0300", "6C@0340", "6D@00C0", "6C@00C0", "6D@0300", "6D@0340", "6D@00C0"}},
        {"vendor", "CommGalvo", kGalvoSerial, "time information", make<CommGalvo>(), timeInfo(-300, 0, 0),
         describe(timeRecord(-300, 0, 0)),
         {"6D@0080", "6C@0080", "6D@0080"}},

        // ---- CommOmvik on USB-serial ----
        {"serial", "CommOmvik", kOmvikSerial, "Wi-Fi, addresses and proxy of connection 3", make<CommOmvik>(),
         network(2, wpaProxy), describe(readBack(wpaProxy)),
         {"50/1B", "6D/04", "6C/1B@0400", "50/00", "50/1B", "6C/1B@0480", "50/00", "6D/04", "6D/04", "6D/04"}},
        {"serial", "CommOmvik", kOmvikSerial, "WEP, 5-byte key", make<CommOmvik>(), network(0, wep5),
         describe(wep5Back),
         {"50/1B", "6D/02", "6C/1B@0200", "50/00", "50/1B", "6C/1B@0280", "50/00", "6D/02", "6D/02", "6D/02"}},
        {"serial", "CommOmvik", kOmvikSerial, "cloud destination", make<CommOmvik>(), uploadSettings(omvikCloud),
         describe(omvikCloudBack),
         {"50/1B", "6D/01", "6C/1B@0100", "50/00", "50/1B", "6D/00", "6C/1B@00C0", "50/00", "6D/01", "6D/00"}},
        {"serial", "CommOmvik", kOmvikSerial, "a server of the user's", make<CommOmvik>(), uploadSettings(custom),
         describe(custom),
         {"50/1B", "6D/01", "6C/1B@0100", "50/00", "50/1B", "6D/00", "6C/1B@00C0", "50/00", "6D/01", "6D/00"}},
        {"serial", "CommOmvik", kOmvikSerial, "a server of the user's over HTTPS", make<CommOmvik>(),
         uploadSettings(omvikHttps), describe(omvikHttpsBack),
         {"50/1B", "6D/01", "6C/1B@0100", "50/00", "50/1B", "6D/00", "6C/1B@00C0", "50/00", "6D/01", "6D/00"}},
        {"serial", "CommOmvik", kOmvikSerial, "root certificate", make<CommOmvik>(),
         installAndGet(&CommBase::InstallRootCert, &CommBase::GetRootCert, root), describe(rootBack),
         {"CA/02#7", "CC/00#7", "CB/00#7", "CE/00#7"}},
        {"serial", "CommOmvik", kOmvikSerial, "root certificate with a 60-byte file name", make<CommOmvik>(),
         installAndGet(&CommBase::InstallRootCert, &CommBase::GetRootCert, longName), describe(longNameBack),
         {"CA/02#7", "CC/00#7", "CB/00#7", "CE/00#7"}},
        {"serial", "CommOmvik", kOmvikSerial, "root certificate deleted", make<CommOmvik>(),
         installDeleteAndGet(&CommBase::InstallRootCert, &CommBase::DeleteRootCert, &CommBase::GetRootCert, root),
         describe(CertificateInfo{}),
         {"CA/02#7", "CC/00#7", "CD/00#7", "CB/00#7", "CE/00#7"}},
        {"serial", "CommOmvik", kOmvikSerial, "connection test of connection 2", make<CommOmvik>(),
         connectionTest(1, testedSlot), "start=4 running=1 " + testDone,
         {"50/1B", "6D/03", "6C/1B@0300", "50/00", "79/00#2", "7C/00#0", "7C/00#0", "7C/00#0", "7C/00#0"}},
        {"serial", "CommOmvik", kOmvikSerial, "time information", make<CommOmvik>(), timeInfo(60, 1, 30),
         describe(timeRecord(60, 1, 30)),
         {"50/1B", "6C/1B@0080", "50/00", "6D/00"}},

        // ---- CommLiskar on USB-serial ----
        {"serial", "CommLiskar", kLiskarSerial, "PEAP on connection 1", make<CommLiskar>(), network(0, peap),
         describe(readBack(peap)),
         {"50/1B", "6D/02", "6C/1B@0200", "50/00", "50/1B", "6C/1B@0280", "50/00", "6D/02", "6D/02", "6D/02"}},
        {"serial", "CommLiskar", kLiskarSerial, "TLS with a proxy on connection 2", make<CommLiskar>(),
         network(1, tls), describe(tlsBack),
         {"50/1B", "6D/03", "6C/1B@0300", "50/00", "50/1B", "6C/1B@0380", "50/00", "6D/03", "6D/03", "6D/03"}},
        {"serial", "CommLiskar", kLiskarSerial, "WEP key taken as it is", make<CommLiskar>(), network(2, liskarWep),
         describe(readBack(liskarWep)),
         {"50/1B", "6D/04", "6C/1B@0400", "50/00", "50/1B", "6C/1B@0480", "50/00", "6D/04", "6D/04", "6D/04"}},
        {"serial", "CommLiskar", kLiskarSerial, "upload with pause windows and time information",
         make<CommLiskar>(),
         [liskar](CommBase& c, uint32_t serial) {
             // The zone has to be in the logger before the get, which reports it as 540. Its three
             // requests, 50/1B, 6C/1B@0080 and 50/00, therefore open this row's frames.
             if (QxSorelCom_SetTimeInfo(serial, 540, 0, 0, 2) != 0) return std::string("SetTimeInfo failed");
             // Builds the usual set-and-get function and calls it at once on the same object and
             // serial.
             return uploadSettings(liskar)(c, serial);
         },
         describe(liskarBack),
         {"50/1B", "6C/1B@0080", "50/00", "50/1B", "6D/01", "6C/1B@0100", "50/00", "50/1B", "6D/00", "6C/1B@00C0", "50/00", "6D/01", "6D/00", "6D/00"}},
        {"serial", "CommLiskar", kLiskarSerial, "HTTPS root certificate", make<CommLiskar>(),
         installAndGet(&CommBase::InstallRootCert, &CommBase::GetRootCert, httpsRoot),
         describe(tableReadBack(httpsRoot, false, false, false, u"ルート", u"ルート")),
         {"CF/02#7", "CB/00#7"}},
        {"serial", "CommLiskar", kLiskarSerial, "IEEE 802.1X root certificate", make<CommLiskar>(),
         installAndGet(&CommBase::InstallIeeeRootCert, &CommBase::GetIeeeRootCert, ieeeRoot),
         describe(tableReadBack(ieeeRoot, false, false, false, u"Velk Root CA", u"Velk Root CA")),
         {"CF/02#11", "CB/00#11"}},
        {"serial", "CommLiskar", kLiskarSerial, "client certificate with a long subject", make<CommLiskar>(),
         installAndGet(&CommBase::InstallClientCert, &CommBase::GetClientCert, client),
         describe(tableReadBack(client, false, true, false, u"CN=" + std::u16string(19, u'証'), u"発行局")),
         {"CF/02#12", "CB/00#12"}},
        {"serial", "CommLiskar", kLiskarSerial, "client private key", make<CommLiskar>(),
         installAndGet(&CommBase::InstallClientKey, &CommBase::GetClientKey, key),
         describe(tableReadBack(key, true, false, false, u"", u"")),
         {"CF/02#13", "CB/00#13"}},
        {"serial", "CommLiskar", kLiskarSerial, "client certificate deleted", make<CommLiskar>(),
         installDeleteAndGet(&CommBase::InstallClientCert, &CommBase::DeleteClientCert, &CommBase::GetClientCert,
                             client),
         describe(CertificateInfo{}),
         {"CF/02#12", "CD/00#12", "CB/00#12"}},
        {"serial", "CommLiskar", kLiskarSerial, "IEEE 802.1X root deleted", make<CommLiskar>(),
         installDeleteAndGet(&CommBase::InstallIeeeRootCert, &CommBase::DeleteIeeeRootCert,
                             &CommBase::GetIeeeRootCert, ieeeRoot),
         describe(CertificateInfo{}),
         {"CF/02#11", "CD/00#11", "CB/00#11"}},
        {"serial", "CommLiskar", kLiskarSerial, "client key deleted", make<CommLiskar>(),
         installDeleteAndGet(&CommBase::InstallClientKey, &CommBase::DeleteClientKey, &CommBase::GetClientKey, key),
         [] {
             CertificateInfo c;
             // The key flag stays set after the delete because it tells which slot was read and
             // not whether the slot is filled, so an all-default record would not match.
             c.isPrivateKey = 1;
             return describe(c);
         }(),
         {"CF/02#13", "CD/00#13", "CB/00#13"}},
        {"serial", "CommLiskar", kLiskarSerial, "HTTPS root deleted", make<CommLiskar>(),
         installDeleteAndGet(&CommBase::InstallRootCert, &CommBase::DeleteRootCert, &CommBase::GetRootCert,
                             httpsRoot),
         describe(CertificateInfo{}),
         {"CF/02#7", "CD/00#7", "CB/00#7"}},
        {"serial", "CommLiskar", kLiskarSerial, "connection test of connection 2", make<CommLiskar>(),
         connectionTest(1, testedSlot), "start=4 running=1 " + testDone,
         {"50/1B", "6D/03", "6C/1B@0300", "50/00", "79/00#2", "7C/00#0", "7C/00#0", "7C/00#0", "7C/00#0"}},
    };
}

// The first cast that succeeds decides the name. Since dynamic_cast also accepts objects of
// derived classes, a class must be asked before any class it derives from. An unlisted class gives
// "?", which matches no row.
std::string CommClassName(const CommBase& c) {
    if (dynamic_cast<const CommLiskar*>(&c)) return "CommLiskar";
    if (dynamic_cast<const CommOmvik*>(&c)) return "CommOmvik";
    if (dynamic_cast<const CommGalvo*>(&c)) return "CommGalvo";
    if (dynamic_cast<const CommSorel*>(&c)) return "CommSorel";
    if (dynamic_cast<const CommPimra*>(&c)) return "CommPimra";
    return "?";
}

}  // namespace sorel::testing
