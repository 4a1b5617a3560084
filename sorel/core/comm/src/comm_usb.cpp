/*
 * Reads and writes device settings and certificates over USB through the QxSorelCom library. A
 * setter first turns the record into the texts and codes the library takes; a getter reads into
 * local buffers and fills the record only after the result has been checked. Library calls go
 * through run, which adds the try count, and a negative result becomes an exception whose context
 * code names the operation. The device classes differ in which library call they use and how they
 * map security, ports and certificates, while the Wi-Fi ones share the helpers at the top. Where a
 * getter needs several calls, a later failure leaves the earlier fields already stored.
 */
#include "sorel/core/comm/comm_usb.h"

#include <algorithm>
#include <array>

#include "sorel/core/certutil/cert_util.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/include/cert_table_entry.h"

using qx::certtable::CertTableEntry;

namespace {

constexpr int kTries = 2;
constexpr uint32_t kTimeout = 2;
constexpr uint32_t kCertificateTimeout = 5;  // installing through the certificate table
constexpr uint16_t kHttpsPort = 443;

// Output buffers, zero-filled per call.
using AddressText = std::array<char, 65>;  // an SSID or one IPv4 address text
using HostText = std::array<char, 129>;    // the upload address
using LongText = std::array<char, 257>;    // a proxy address, Wi-Fi password or user name

// Takes the text up to the first zero byte, or the whole array if there is none, so it never reads
// past the buffer.
template <size_t N>
std::string textOf(const std::array<char, N>& b) {
    return std::string(b.data(), std::find(b.begin(), b.end(), '\0'));
}

// The operation is handed over with a count of two tries, so its body must be fit to run again.
// Callers therefore keep conversions and the storing of results outside the lambda.
int run(const std::function<int()>& op) { return RunUsbOperation(op, kTries); }

std::string proxyFailureText() { return WideToCodePage(LoadResString(2167).toStdU16String(), kCodePageAnsi); }

// Owns the five address texts for the length of a call. It must be built outside the lambda and
// outlive it, since the library gets plain pointers into these strings.
struct AddressTexts {
    std::string ip, mask, gateway, dns1, dns2;
    explicit AddressTexts(const IpSettings& s)
        : ip(FormatIpAddress(s.ipAddress)),
          mask(FormatIpAddress(s.subnetMask)),
          gateway(FormatIpAddress(s.gateway)),
          dns1(FormatIpAddress(s.dns1)),
          dns2(FormatIpAddress(s.dns2)) {}
};

// Receives addresses as text and turns them into numbers only in storeInto, which is called once
// the read has succeeded.
struct AddressBuffers {
    AddressText ip{}, mask{}, gateway{}, dns1{}, dns2{};
    void storeInto(IpSettings& s) const {
        s.ipAddress = ParseIPv4(textOf(ip));
        s.subnetMask = ParseIPv4(textOf(mask));
        s.gateway = ParseIPv4(textOf(gateway));
        s.dns1 = ParseIPv4(textOf(dns1));
        s.dns2 = ParseIPv4(textOf(dns2));
    }
};

// Step 1 of reading a Wi-Fi connection set, shared by both Wi-Fi families.
struct WirelessLanOutputs {
    int enable = 0, channel = 0, security = 0, passwordLength = 0, dhcp = 0, proxy = 0;
    AddressText ssid{};
    AddressBuffers addresses;
};

WirelessLanOutputs readWirelessLan(uint32_t serial, int index, int contextCode) {
    WirelessLanOutputs o;
    const int r = run([&] {
        // Callers count connection sets from 0 and the library from 1: index 0 is sent as 1. The
        // other indexed calls below shift it the same way.
        return QxSorelCom_GetWirelessLan(serial, index + 1, &o.enable, o.ssid.data(), &o.channel, &o.security,
                                         &o.passwordLength, &o.dhcp, o.addresses.ip.data(), o.addresses.mask.data(),
                                         o.addresses.gateway.data(), o.addresses.dns1.data(), o.addresses.dns2.data(),
                                         &o.proxy, kTimeout);
    });
    ThrowIfUsbError(r, contextCode);
    return o;
}

// The record's fields of step 1 in the order they are taken; the security
// conversion may throw, leaving the later ones as they were.
template <class Security, class Eap>
void storeWirelessLan(const WirelessLanOutputs& o, NetworkSettings& n, Security security, Eap eap) {
    n.ip.enabled = o.enable != 0;
    n.ip.dhcp = o.dhcp != 0;
    o.addresses.storeInto(n.ip);
    n.wlan.reserved = 0;
    n.wlan.ssid = textOf(o.ssid);
    // Both conversions get the same device code. With the enterprise pair, code 4 is stored as
    // security 3 with EAP method 1, and code 3 as security 3 with method 0.
    n.wlan.security = security(o.security);
    n.wlan.eapMethod = eap(o.security);
    n.proxy.useProxy = o.proxy != 0;
}

// The caller passes password and security code already converted, because the two Wi-Fi families
// prepare them by different rules.
void writeWirelessLan(uint32_t serial, int index, const NetworkSettings& n, int deviceSecurity,
                      const PasswordBuffer& password, int contextCode) {
    const AddressTexts a(n.ip);
    const int r = run([&] {
        // The enable flag follows from the SSID: an empty one sends 0 and switches the connection
        // off, whatever n.ip.enabled says. The 0 after the SSID stands where the read call returns
        // the channel.
        return QxSorelCom_SetWirelessLan(serial, index + 1, n.wlan.ssid.empty() ? 0 : 1, n.wlan.ssid.c_str(), 0,
                                         deviceSecurity, n.wlan.userName.c_str(), password.data(), n.ip.dhcp != 0,
                                         a.ip.c_str(), a.mask.c_str(), a.gateway.c_str(), a.dns1.c_str(),
                                         a.dns2.c_str(), n.proxy.useProxy != 0, kTimeout);
    });
    ThrowIfUsbError(r, contextCode);
}

}  // namespace

// ---------------------------------------------------------------- CommPimra

CommPimra::~CommPimra() = default;

// The index parameter is ignored, as the library call takes none.
void CommPimra::SetLanSettings(uint32_t serial, int, const NetworkSettings& n) {
    const AddressTexts a(n.ip);
    const int r = run([&] {
        return QxSorelCom_SetpimraLanSettings(serial, n.ip.dhcp != 0, a.ip.c_str(), a.mask.c_str(),
                                              a.gateway.c_str(), a.dns1.c_str(), a.dns2.c_str(),
                                              n.proxy.useProxy != 0, kTimeout);
    });
    ThrowIfUsbError(r, 1200);
}

void CommPimra::GetLanSettings(uint32_t serial, int, NetworkSettings& n) {
    int dhcp = 0, proxy = 0;
    AddressBuffers b;
    const int r = run([&] {
        return QxSorelCom_GetpimraLanSettings(serial, &dhcp, b.ip.data(), b.mask.data(), b.gateway.data(),
                                              b.dns1.data(), b.dns2.data(), &proxy, kTimeout);
    });
    ThrowIfUsbError(r, 1202);
    // This call returns no enable flag, so a wired connection that could be read is recorded as
    // enabled. The Wi-Fi fields of the record are left untouched.
    n.ip.enabled = 1;
    n.ip.dhcp = dhcp != 0;
    b.storeInto(n.ip);
    n.proxy.useProxy = proxy != 0;
}

void CommPimra::SetProxy(uint32_t serial, int index, const NetworkSettings& n) {
    const int r = run([&] {
        return QxSorelCom_SetProxy(serial, index + 1, n.proxy.address.c_str(), uint16_t(n.proxy.port), kTimeout);
    });
    if (r < 0) ThrowIfUsbError(r, 1201, proxyFailureText());  // the text is loaded only on failure
}

// Fills only address and port; whether the proxy is used comes from GetLanSettings.
void CommPimra::GetProxy(uint32_t serial, int index, NetworkSettings& n) {
    LongText address{};
    uint16_t port = 0;
    const int r = run([&] { return QxSorelCom_GetProxy(serial, index + 1, address.data(), &port, kTimeout); });
    ThrowIfUsbError(r, 1203);
    n.proxy.address = textOf(address);
    n.proxy.port = port;
}

void CommPimra::SetAutoSendAddress(uint32_t serial, const UploadSettings& u) {
    const int r = run([&] {
        return QxSorelCom_SetAutoSendAddress(serial, u.destination.host.c_str(), uint16_t(u.destination.port),
                                             kTimeout);
    });
    ThrowIfUsbError(r, 1204);
}

void CommPimra::GetAutoSendAddress(uint32_t serial, UploadSettings& u) {
    HostText host{};
    uint16_t port = 0;
    const int r = run([&] { return QxSorelCom_GetAutoSendAddress(serial, host.data(), &port, kTimeout); });
    ThrowIfUsbError(r, 1205);
    u.destination.host = textOf(host);
    u.destination.port = port;
    // The device returns just host and port here, so the other two fields are derived: port 443
    // means HTTPS, and the cloud flag is judged from the host name.
    u.destination.https = port == kHttpsPort;
    u.destination.isCloud = corvane::CertUtil::IsCloudEndpoint(u.destination.host);
}

void CommPimra::SetAutoTransmitTime(uint32_t serial, const UploadSettings& u) {
    const int r = run([&] {
        // Only the regular interval is sent. The zeros stand where the matching read call returns
        // the schedule flag and the eight event values, so a write sends all of those as 0.
        return QxSorelCom_SetAutoTransmitTime(serial, u.interval.enabled != 0, 0, u.interval.seconds, 0, 0, 0, 0, 0,
                                              0, 0, 0, kTimeout);
    });
    ThrowIfUsbError(r, 1206);
}

void CommPimra::GetAutoTransmitTime(uint32_t serial, UploadSettings& u) {
    int regular = 0, schedule = 0, interval = 0;
    int events[8] = {};
    const int r = run([&] {
        // The schedule flag and the events are read because the call requires the pointers, then
        // dropped; the record holds only the regular interval.
        return QxSorelCom_GetAutoTransmitTime(serial, &regular, &schedule, &interval, &events[0], &events[1],
                                              &events[2], &events[3], &events[4], &events[5], &events[6],
                                              &events[7], kTimeout);
    });
    ThrowIfUsbError(r, 1207);
    u.interval.enabled = regular != 0;
    u.interval.seconds = uint32_t(interval);
}

void CommPimra::SetTimeInfo(uint32_t, const UploadSettings&) {}

// Both the time difference and the daylight saving shift are stored as the device gives them,
// without conversion.
void CommPimra::GetTimeInfo(uint32_t serial, UploadSettings& u) {
    int diff = 0, summer = 0, shift = 0;
    const int r = run([&] { return QxSorelCom_GetTimeInfo(serial, &diff, &summer, &shift, kTimeout); });
    ThrowIfUsbError(r, 1208);
    u.timeInfo.timeDiffMinutes = diff;
    u.timeInfo.daylightSaving = summer != 0;
    u.timeInfo.dstBiasMinutes = shift;
}

// ---------------------------------------------------------------- CommSorel

CommSorel::~CommSorel() = default;

void CommSorel::SetLanSettings(uint32_t serial, int index, const NetworkSettings& n) {
    // Password and security are converted before the device is touched, so a key that is too long
    // or a security value outside 0 to 2 throws with nothing written.
    const PasswordBuffer password = WepKeyToLibraryText(n);
    const int security = SecurityToDevice(n.wlan.security);
    writeWirelessLan(serial, index, n, security, password, 1310);
}

void CommSorel::GetLanSettings(uint32_t serial, int index, NetworkSettings& n) {
    const WirelessLanOutputs o = readWirelessLan(serial, index, 1311);
    // This family has no EAP method, so 0 is stored for every code and a value left from an
    // earlier read can't remain.
    storeWirelessLan(o, n, SecurityFromDevice, [](int) { return 0; });
    LongText password{};
    // The password takes a second call, because the first returns only its length. It is stored as
    // received; hex digits are not turned back into WEP characters.
    const int r = run([&] { return QxSorelCom_GetWlPassword(serial, index + 1, password.data(), kTimeout); });
    ThrowIfUsbError(r, 1312);
    n.wlan.password = textOf(password);
}

CommGalvo::~CommGalvo() = default;

// ---------------------------------------------------------------- CommOmvik

CommOmvik::~CommOmvik() = default;

// Installs in two steps: the certificate data, then the table entry with its file name and dates,
// which GetRootCert later reads back. Nothing is rolled back, so a failure with context 1005 means
// the data was accepted but the entry was not written.
void CommOmvik::InstallRootCert(uint32_t serial, const CertificateInfo& c) {
    RootCertTableEntry entry;
    entry.SetName(FileNameOfPath(c.sourcePath));
    entry.SetNotBefore(CertNotBefore(c.context));
    entry.SetNotAfter(CertNotAfter(c.context));
    // Empty data is refused before the first call, so the device is not touched.
    if (c.data.empty()) ThrowCommException(1003, 0);
    int r = run([&] { return QxSorelCom_SetCertificate(serial, c.data.data(), int(c.data.size()), kTimeout); });
    ThrowIfUsbError(r, 1004);
    r = run([&] { return QxSorelCom_SetCertTable(serial, entry.data(), kTimeout); });
    ThrowIfUsbError(r, 1005);
}

void CommOmvik::DeleteRootCert(uint32_t serial) {
    ThrowIfUsbError(run([&] { return QxSorelCom_DeleteCertTable(serial, kTimeout); }), 1006);
}

// Returns only what the table entry holds: name and dates, not the certificate data.
CertificateInfo CommOmvik::GetRootCert(uint32_t serial) {
    RootCertTableEntry entry;
    uint8_t installed = 0;
    ThrowIfUsbError(run([&] { return QxSorelCom_GetCertTable(serial, entry.data(), &installed, kTimeout); }), 1007);
    CertificateInfo c;
    c.installed = installed != 0;
    // Without an installed certificate the entry's content is not used, and name and dates keep
    // their defaults.
    if (c.installed) {
        c.fileName = entry.GetName();
        c.notBefore = entry.GetNotBefore();
        c.notAfter = entry.GetNotAfter();
    }
    return c;
}

// Starts the test and returns the library's non-negative result; the outcome is fetched with
// GetApResult.
int CommOmvik::StartApTest(uint32_t serial, int index) {
    const int r = run([&] { return QxSorelCom_StartApTest(serial, index + 1, kTimeout); });
    ThrowIfUsbError(r, 1008);
    return r;
}

ApTestResult CommOmvik::GetApResult(uint32_t serial) {
    ApTestResult a;
    const int r = run([&] {
        return QxSorelCom_GetApResult(serial, &a.replyIndex, &a.replyValue, &a.replyStatus, &a.replyDetail, kTimeout);
    });
    // Busy must be tested before ThrowIfUsbError, which would throw for it. Here it means the test
    // is still running: the caller sees stillTesting and can ask again.
    if (r == kUsbResultBusy) {
        a.stillTesting = 1;
        return a;
    }
    ThrowIfUsbError(r, 1009);
    return a;
}

void CommOmvik::SetAutoSendAddress(uint32_t serial, const UploadSettings& u) {
    const DestinationSettings& d = u.destination;
    // HTTPS overrides the port in the record: with https set and port 8080, 443 is sent. The
    // getter sees 443 and sets https again, so the flag survives the round trip although it is
    // never sent itself.
    const uint16_t port = d.https ? kHttpsPort : uint16_t(d.port);
    const uint16_t kind = d.isCloud ? kDestinationCloud : kDestinationCustom;
    const int r = run([&] { return QxSorelCom_SetAutoSendAddress_Omvik(serial, d.host.c_str(), port, kind, kTimeout); });
    ThrowIfUsbError(r, 1001);
}

void CommOmvik::GetAutoSendAddress(uint32_t serial, UploadSettings& u) {
    HostText host{};
    uint16_t port = 0, kind = 0;
    const int r = run([&] { return QxSorelCom_GetAutoSendAddress_Omvik(serial, host.data(), &port, &kind, kTimeout); });
    ThrowIfUsbError(r, 1002);
    u.destination.host = textOf(host);
    u.destination.port = port;
    u.destination.https = port == kHttpsPort;
    // Here the device states the kind, so the host name is not examined. Any kind other than
    // custom counts as cloud.
    u.destination.isCloud = kind != kDestinationCustom;
}

// ---------------------------------------------------------------- CommLiskar

CommLiskar::~CommLiskar() = default;

// Each part throws on failure, so the later ones are then not read and keep their old values in
// the record.
void CommLiskar::GetUploadSettings(uint32_t serial, UploadSettings& u) {
    GetAutoSendAddress(serial, u);
    GetAutoTransmitTime(serial, u);
    GetTimeInfo(serial, u);
}

// The twelve certificate methods only choose a kind and a context code for the three shared
// helpers at the end. The codes run from 1115 to 1126 without repeats, so an error shows both the
// kind and the action.
void CommLiskar::InstallRootCert(uint32_t s, const CertificateInfo& c) { InstallCertificate(s, CertKindHttpsRoot, c, 1115); }
void CommLiskar::DeleteRootCert(uint32_t s) { DeleteCertificate(s, CertKindHttpsRoot, 1116); }
CertificateInfo CommLiskar::GetRootCert(uint32_t s) { return GetCertificate(s, CertKindHttpsRoot, 1117); }
void CommLiskar::InstallIeeeRootCert(uint32_t s, const CertificateInfo& c) { InstallCertificate(s, CertKindIeeeRoot, c, 1118); }
void CommLiskar::DeleteIeeeRootCert(uint32_t s) { DeleteCertificate(s, CertKindIeeeRoot, 1119); }
CertificateInfo CommLiskar::GetIeeeRootCert(uint32_t s) { return GetCertificate(s, CertKindIeeeRoot, 1120); }
void CommLiskar::InstallClientCert(uint32_t s, const CertificateInfo& c) { InstallCertificate(s, CertKindIeeeClient, c, 1121); }
void CommLiskar::DeleteClientCert(uint32_t s) { DeleteCertificate(s, CertKindIeeeClient, 1122); }
CertificateInfo CommLiskar::GetClientCert(uint32_t s) { return GetCertificate(s, CertKindIeeeClient, 1123); }
void CommLiskar::InstallClientKey(uint32_t s, const CertificateInfo& c) { InstallCertificate(s, CertKindIeeeKey, c, 1124); }
void CommLiskar::DeleteClientKey(uint32_t s) { DeleteCertificate(s, CertKindIeeeKey, 1125); }
CertificateInfo CommLiskar::GetClientKey(uint32_t s) { return GetCertificate(s, CertKindIeeeKey, 1126); }

void CommLiskar::SetLanSettings(uint32_t serial, int index, const NetworkSettings& n) {
    // The password goes unchanged; one that does not fit is refused, never cut.
    PasswordBuffer password{};
    // A password that is too long and a failed write share context 1110; result code 34 tells the
    // first apart.
    if (n.wlan.password.size() > password.size() - 1) ThrowCommException(1110, 34);
    std::copy(n.wlan.password.begin(), n.wlan.password.end(), password.begin());
    // Enterprise security with an EAP method other than 0 or 1 throws here, before anything is
    // sent.
    const int security = SecurityToDeviceEnterprise(n.wlan.security, n.wlan.eapMethod);
    writeWirelessLan(serial, index, n, security, password, 1110);
}

void CommLiskar::GetLanSettings(uint32_t serial, int index, NetworkSettings& n) {
    const WirelessLanOutputs o = readWirelessLan(serial, index, 1111);
    // Unlike CommSorel, this family also accepts codes 3 and 4 and takes the EAP method from the
    // same code.
    storeWirelessLan(o, n, SecurityFromDeviceEnterprise, EapMethodFromDevice);
    LongText user{}, password{};
    // User name and password come from one further call, made after the step 1 fields are already
    // in the record.
    const int r = run(
        [&] { return QxSorelCom_GetWlPassword_EP(serial, index + 1, user.data(), password.data(), kTimeout); });
    ThrowIfUsbError(r, 1112);
    n.wlan.userName = textOf(user);
    n.wlan.password = textOf(password);
}

void CommLiskar::SetAutoTransmitTime(uint32_t serial, const UploadSettings& u) {
    const PauseTimeSettings& p = u.pauseTime;
    // The on/off state of each pause travels inside its start word: a disabled pause at minute
    // 1320 is sent as 0x8528. The end minutes carry no flag and go as they are.
    const uint16_t start1 = PauseStartWord(p.enabled, p.startMinute);
    const uint16_t start2 = PauseStartWord(p.enabled2, p.startMinute2);
    const int r = run([&] {
        return QxSorelCom_SetAutoTransmitTime_Liskar(serial, u.interval.enabled != 0, u.interval.seconds, start1,
                                                     p.endMinute, start2, p.endMinute2, kTimeout);
    });
    ThrowIfUsbError(r, 1113);
}

void CommLiskar::GetAutoTransmitTime(uint32_t serial, UploadSettings& u) {
    int regular = 0, interval = 0;
    uint16_t start1 = 0, end1 = 0, start2 = 0, end2 = 0;
    const int r = run([&] {
        return QxSorelCom_GetAutoTransmitTime_Liskar(serial, &regular, &interval, &start1, &end1, &start2, &end2,
                                                     kTimeout);
    });
    ThrowIfUsbError(r, 1114);
    u.interval.enabled = regular != 0;
    u.interval.seconds = uint32_t(interval);
    PauseTimeSettings& p = u.pauseTime;
    // The flag is taken from the start word alone. All four words are masked to 12 bits, so 0x8528
    // gives enabled 0 and minute 1320.
    p.enabled = PauseEnabledOfWord(start1);
    p.startMinute = PauseMinuteOfWord(start1);
    p.endMinute = PauseMinuteOfWord(end1);
    p.enabled2 = PauseEnabledOfWord(start2);
    p.startMinute2 = PauseMinuteOfWord(start2);
    p.endMinute2 = PauseMinuteOfWord(end2);
}

// Sends the data and its table entry in one call, unlike CommOmvik with its two steps. The
// installed flag, expiry date, subject and issuer come from the caller's record and are not worked
// out from the data, so they must be filled in beforehand.
void CommLiskar::InstallCertificate(uint32_t serial, CertKind kind, const CertificateInfo& c, int contextCode) {
    CertTableEntry entry;
    entry.SetInstalled(c.installed != 0);
    entry.SetNotAfter(c.notAfter);
    // The entry holds names as UTF-8, and GetCertificate decodes them with the same code page;
    // change both together.
    entry.SetSubject(WideToUtf8(c.subject));
    entry.SetIssuer(WideToUtf8(c.issuer));
    const int r = run([&] {
        // Installing gets the longer timeout of 5; the other calls use 2.
        return QxSorelCom_SetCertificate_EP(serial, uint16_t(kind), c.data.data(), int(c.data.size()), entry.data(),
                                            kCertificateTimeout);
    });
    ThrowIfUsbError(r, contextCode);
}

void CommLiskar::DeleteCertificate(uint32_t serial, CertKind kind, int contextCode) {
    ThrowIfUsbError(run([&] { return QxSorelCom_DeleteCertTable_ByNo(serial, uint16_t(kind), kTimeout); }),
                    contextCode);
}

// Rebuilds the record from the table entry alone, so the certificate data and the start date are
// not filled in.
CertificateInfo CommLiskar::GetCertificate(uint32_t serial, CertKind kind, int contextCode) {
    CertTableEntry entry;
    ThrowIfUsbError(run([&] { return QxSorelCom_GetCertTable_EP(serial, uint16_t(kind), entry.data(), kTimeout); }),
                    contextCode);
    CertificateInfo c;
    // Follows from the kind asked for, not from the device's answer.
    c.isPrivateKey = kind == CertKindIeeeKey;
    c.installed = entry.IsInstalled();
    c.notAfter = entry.GetNotAfter();
    c.subject = CodePageStringToWide(entry.GetSubject(), kCodePageUtf8);
    // Subject and issuer may have been shortened to fit the entry; the flags let a caller tell a
    // cut name from a complete one.
    c.subjectTruncated = entry.IsSubjectTruncated();
    c.issuer = CodePageStringToWide(entry.GetIssuer(), kCodePageUtf8);
    c.issuerTruncated = entry.IsIssuerTruncated();
    return c;
}
