/*
 * Carries the settings records to and from a logger over Bluetooth LE and picks the class that
 * serves a given model. A set operation first converts the record into library arguments, then
 * makes its call inside RunBleOperation and passes the result to ThrowIfBleError. A get operation
 * receives into zeroed local buffers and copies them to the caller's record only after that check.
 * The wireless helpers are shared by both classes, which differ in the security conversions and
 * context codes they hand in. The USB classes are created here too, so callers need no knowledge
 * of the transport.
 */
#include "sorel/core/comm/comm_ble.h"

#include <algorithm>
#include <array>

#include "blecom/QxVelkBleCom.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_usb.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/textconv.h"
#include "usbcom/include/cert_table_entry.h"

using qx::certtable::CertTableEntry;

namespace {

constexpr uint32_t kTimeout = kBleTimeout;
// Used in both directions: https forces this port when sending, and this port is read back as
// https.
constexpr uint16_t kHttpsPort = 443;
constexpr uint16_t kDestinationCloud = 0;
constexpr uint16_t kDestinationCustom = 7;

using AddressText = std::array<char, 65>;
using HostText = std::array<char, 129>;
using LongText = std::array<char, 257>;

// Stops at the first zero byte or at the end of the array, so a reply that fills its buffer
// without a terminator is still read within bounds.
template <size_t N>
std::string textOf(const std::array<char, N>& b) {
    return std::string(b.data(), std::find(b.begin(), b.end(), '\0'));
}

// Converted to the ANSI code page because that is the encoding of CommException::text.
std::string proxyFailureText() { return WideToCodePage(LoadResString(2167).toStdU16String(), kCodePageAnsi); }

struct AddressTexts {
    std::string ip, mask, gateway, dns1, dns2;
    explicit AddressTexts(const IpSettings& s)
        : ip(FormatIpAddress(s.ipAddress)),
          mask(FormatIpAddress(s.subnetMask)),
          gateway(FormatIpAddress(s.gateway)),
          dns1(FormatIpAddress(s.dns1)),
          dns2(FormatIpAddress(s.dns2)) {}
};

struct WirelessLanOutputs {
    int enable = 0, channel = 0, security = 0, passwordLength = 0, dhcp = 0, proxy = 0;
    AddressText ssid{}, ip{}, mask{}, gateway{}, dns1{}, dns2{};
};

// Returns the raw reply and touches no caller record, so a failed call leaves the caller's
// settings as they were.
WirelessLanOutputs readWirelessLan(uint32_t serial, int index, int contextCode) {
    WirelessLanOutputs o;
    const int r = RunBleOperation(serial, [&] {
        // Indexes are zero-based in this program and one-based in the library: index 0 asks for
        // connection 1. Every call here that takes an index adds the 1.
        return QxVelkBleCom_GetWirelessLan(serial, index + 1, &o.enable, o.ssid.data(), &o.channel, &o.security,
                                           &o.passwordLength, &o.dhcp, o.ip.data(), o.mask.data(), o.gateway.data(),
                                           o.dns1.data(), o.dns2.data(), &o.proxy, kTimeout);
    });
    ThrowIfBleError(r, contextCode);
    return o;
}

// The fields in the order they are taken; the security conversion may throw,
// leaving the later ones as they were.
template <class Security, class Eap>
void storeWirelessLan(const WirelessLanOutputs& o, NetworkSettings& n, Security security, Eap eap) {
    // Flags are normalised to 0 or 1, whatever non-zero value the logger reports.
    n.ip.enabled = o.enable != 0;
    n.ip.dhcp = o.dhcp != 0;
    n.ip.ipAddress = ParseIPv4(textOf(o.ip));
    n.ip.subnetMask = ParseIPv4(textOf(o.mask));
    n.ip.gateway = ParseIPv4(textOf(o.gateway));
    n.ip.dns1 = ParseIPv4(textOf(o.dns1));
    n.ip.dns2 = ParseIPv4(textOf(o.dns2));
    n.wlan.reserved = 0;
    n.wlan.ssid = textOf(o.ssid);
    n.wlan.security = security(o.security);
    // Both conversions start from the same device code, since the second revision packs security
    // and EAP method into one number: code 4 gives security 3 with eapMethod 1.
    n.wlan.eapMethod = eap(o.security);
    n.proxy.useProxy = o.proxy != 0;
}

// Takes the security code and password already converted, because the two classes convert them
// differently. All checks that can refuse the record must therefore happen before this call.
void writeWirelessLan(uint32_t serial, int index, const NetworkSettings& n, int deviceSecurity,
                      const PasswordBuffer& password, int contextCode) {
    const AddressTexts a(n.ip);
    const int r = RunBleOperation(serial, [&] {
        // An empty SSID switches the connection off; n.ip.enabled is not consulted. The use-proxy
        // flag also travels in this call, while SetProxy sends just the address and port, so
        // changing the flag needs SetLanSettings.
        return QxVelkBleCom_SetWirelessLan(serial, index + 1, n.wlan.ssid.empty() ? 0 : 1, n.wlan.ssid.c_str(), 0,
                                           deviceSecurity, n.wlan.userName.c_str(), password.data(), n.ip.dhcp != 0,
                                           a.ip.c_str(), a.mask.c_str(), a.gateway.c_str(), a.dns1.c_str(),
                                           a.dns2.c_str(), n.proxy.useProxy != 0, kTimeout);
    });
    ThrowIfBleError(r, contextCode);
}

// The library delivers user name and password together; the caller decides which of them to keep.
void readPassword(uint32_t serial, int index, int contextCode, LongText& user, LongText& password) {
    const int r = RunBleOperation(
        serial, [&] { return QxVelkBleCom_GetWlPassword_EP(serial, index + 1, user.data(), password.data(), kTimeout); });
    ThrowIfBleError(r, contextCode);
}

}  // namespace

// ---------------------------------------------------------------- CommOmvikBle

CommOmvikBle::~CommOmvikBle() = default;

// Works in two steps: the certificate data first, then the table entry describing it. The dates
// come from the parsed context, not from the record's notBefore and notAfter, and are 0 when the
// context is empty.
void CommOmvikBle::InstallRootCert(uint32_t serial, const CertificateInfo& c) {
    RootCertTableEntry entry;
    entry.SetName(FileNameOfPath(c.sourcePath));
    entry.SetNotBefore(CertNotBefore(c.context));
    entry.SetNotAfter(CertNotAfter(c.context));
    // Refused before the first call, so an empty certificate changes nothing on the logger.
    if (c.data.empty()) ThrowCommException(1003, 0);
    int r = RunBleOperation(
        serial, [&] { return QxVelkBleCom_SetCertificate(serial, c.data.data(), int(c.data.size()), kTimeout); });
    // Throwing here keeps the table from describing data that the logger did not accept. A failure
    // with 1061 instead means that the data went through and the entry did not.
    ThrowIfBleError(r, 1060);
    r = RunBleOperation(serial, [&] { return QxVelkBleCom_SetCertTable(serial, entry.data(), kTimeout); });
    ThrowIfBleError(r, 1061);
}

void CommOmvikBle::DeleteRootCert(uint32_t serial) {
    ThrowIfBleError(RunBleOperation(serial, [&] { return QxVelkBleCom_DeleteCertTable(serial, kTimeout); }), 1062);
}

CertificateInfo CommOmvikBle::GetRootCert(uint32_t serial) {
    RootCertTableEntry entry;
    uint8_t installed = 0;
    ThrowIfBleError(
        RunBleOperation(serial, [&] { return QxVelkBleCom_GetCertTable(serial, entry.data(), &installed, kTimeout); }),
        1063);
    CertificateInfo c;
    c.installed = installed != 0;
    // No certificate is a normal answer, not an error: the record then keeps its empty name and
    // zero dates. The certificate data itself is not read back in either case.
    if (c.installed) {
        c.fileName = entry.GetName();
        c.notBefore = entry.GetNotBefore();
        c.notAfter = entry.GetNotAfter();
    }
    return c;
}

int CommOmvikBle::StartApTest(uint32_t serial, int index) {
    const int r = RunBleOperation(serial, [&] { return QxVelkBleCom_StartApTest(serial, index + 1, kTimeout); });
    ThrowIfBleError(r, 1064);
    // Always 0 at this point, because ThrowIfBleError returns for no other result.
    return r;
}

ApTestResult CommOmvikBle::GetApResult(uint32_t serial) {
    ApTestResult a;
    const int r = RunBleOperation(serial, [&] {
        return QxVelkBleCom_GetApResult(serial, &a.replyIndex, &a.replyValue, &a.replyStatus, &a.replyDetail,
                                        kTimeout);
    });
    // Must come before ThrowIfBleError, which would turn the busy result into a CommBusyException.
    // The record is reset first because the call had pointers to its fields and may have written
    // some of them.
    if (r == kBleResultBusy) {
        a = ApTestResult{};
        a.stillTesting = 1;
        return a;
    }
    ThrowIfBleError(r, 1065);
    return a;
}

void CommOmvikBle::SetLanSettings(uint32_t serial, int index, const NetworkSettings& n) {
    // Both conversions run before the logger is contacted, so a password that is too long or an
    // unsupported security leaves its settings alone. A 5-byte WEP key "abcde" goes out as
    // "6162636465".
    const PasswordBuffer password = WepKeyToLibraryText(n);
    const int security = SecurityToDevice(n.wlan.security);
    writeWirelessLan(serial, index, n, security, password, 1050);
}

void CommOmvikBle::GetLanSettings(uint32_t serial, int index, NetworkSettings& n) {
    const WirelessLanOutputs o = readWirelessLan(serial, index, 1053);
    // This family has no enterprise security, so the EAP method is fixed at 0. An unknown security
    // code throws here and the password is not requested.
    storeWirelessLan(o, n, SecurityFromDevice, [](int) { return 0; });
    LongText user{}, password{};
    // A failure now leaves the record with the new network values and the old password; callers
    // should not use a record after an exception.
    readPassword(serial, index, 1053, user, password);
    n.wlan.password = textOf(password);  // the user name is not this family's
}

void CommOmvikBle::SetProxy(uint32_t serial, int index, const NetworkSettings& n) {
    const int r = RunBleOperation(serial, [&] {
        return QxVelkBleCom_SetProxy(serial, index + 1, n.proxy.address.c_str(), uint16_t(n.proxy.port), kTimeout);
    });
    // Tested first so that the message is loaded from the resources only when the call failed.
    if (r != 0) ThrowIfBleError(r, 1051, proxyFailureText());
}

void CommOmvikBle::GetProxy(uint32_t serial, int index, NetworkSettings& n) {
    LongText address{};
    uint16_t port = 0;
    const int r = RunBleOperation(
        serial, [&] { return QxVelkBleCom_GetProxy(serial, index + 1, address.data(), &port, kTimeout); });
    ThrowIfBleError(r, 1054);
    // useProxy is left alone, as it arrives with GetLanSettings.
    n.proxy.address = textOf(address);
    n.proxy.port = port;
}

void CommOmvikBle::SetAutoSendAddress(uint32_t serial, const UploadSettings& u) {
    const DestinationSettings& d = u.destination;
    // With https the record's own port is ignored: a port of 8080 with https set is sent as 443.
    const uint16_t port = d.https ? kHttpsPort : uint16_t(d.port);
    const uint16_t kind = d.isCloud ? kDestinationCloud : kDestinationCustom;
    const int r = RunBleOperation(
        serial, [&] { return QxVelkBleCom_SetAutoSendAddress_Omvik(serial, d.host.c_str(), port, kind, kTimeout); });
    ThrowIfBleError(r, 1055);
}

void CommOmvikBle::GetAutoSendAddress(uint32_t serial, UploadSettings& u) {
    HostText host{};
    uint16_t port = 0, kind = 0;
    const int r = RunBleOperation(
        serial, [&] { return QxVelkBleCom_GetAutoSendAddress_Omvik(serial, host.data(), &port, &kind, kTimeout); });
    ThrowIfBleError(r, 1056);
    u.destination.host = textOf(host);
    u.destination.port = port;
    // The reply has no https field, so it is derived from the port: 443 gives 1, 80 gives 0.
    u.destination.https = port == kHttpsPort;
    // Any kind other than 7 counts as the cloud, not just the 0 that the set operation sends.
    u.destination.isCloud = kind != kDestinationCustom;
}

void CommOmvikBle::SetAutoTransmitTime(uint32_t serial, const UploadSettings& u) {
    const int r = RunBleOperation(serial, [&] {
        // Only the regular interval is used: the schedule flag and the eight event values are sent
        // as 0.
        return QxVelkBleCom_SetAutoTransmitTime(serial, u.interval.enabled != 0, 0, int(u.interval.seconds), 0, 0, 0,
                                                0, 0, 0, 0, 0, kTimeout);
    });
    ThrowIfBleError(r, 1057);
}

void CommOmvikBle::GetAutoTransmitTime(uint32_t serial, UploadSettings& u) {
    int regular = 0, schedule = 0, interval = 0;
    int events[8] = {};
    const int r = RunBleOperation(serial, [&] {
        return QxVelkBleCom_GetAutoTransmitTime(serial, &regular, &schedule, &interval, &events[0], &events[1],
                                                &events[2], &events[3], &events[4], &events[5], &events[6],
                                                &events[7], kTimeout);
    });
    ThrowIfBleError(r, 1058);
    // The schedule and event values are received because the call delivers them, but the record
    // has no place for them. pauseTime keeps its former content.
    u.interval.enabled = regular != 0;
    u.interval.seconds = uint32_t(interval);
}

// Succeeds without contacting the logger, so callers can treat all families alike.
void CommOmvikBle::SetTimeInfo(uint32_t, const UploadSettings&) {}

void CommOmvikBle::GetTimeInfo(uint32_t serial, UploadSettings& u) {
    int diff = 0, summer = 0, shift = 0;
    const int r =
        RunBleOperation(serial, [&] { return QxVelkBleCom_GetTimeInfo(serial, &diff, &summer, &shift, kTimeout); });
    ThrowIfBleError(r, 1059);
    u.timeInfo.timeDiffMinutes = diff;
    u.timeInfo.daylightSaving = summer != 0;
    u.timeInfo.dstBiasMinutes = shift;
}

// ---------------------------------------------------------------- CommLiskarBle

CommLiskarBle::~CommLiskarBle() = default;

// Adds the time information to the two reads of the base version. Each part is stored as soon as
// it is read, so an exception leaves the earlier parts updated and the later ones unchanged.
void CommLiskarBle::GetUploadSettings(uint32_t serial, UploadSettings& u) {
    GetAutoSendAddress(serial, u);
    GetAutoTransmitTime(serial, u);
    GetTimeInfo(serial, u);
}

// The twelve operations below differ only in table number and context code; the work is in the
// three virtual methods they call. The distinct codes let an error tell which item and action
// failed.
void CommLiskarBle::InstallRootCert(uint32_t s, const CertificateInfo& c) { InstallCertificate(s, CertKindHttpsRoot, c, 1155); }
void CommLiskarBle::DeleteRootCert(uint32_t s) { DeleteCertificate(s, CertKindHttpsRoot, 1156); }
CertificateInfo CommLiskarBle::GetRootCert(uint32_t s) { return GetCertificate(s, CertKindHttpsRoot, 1157); }
void CommLiskarBle::InstallIeeeRootCert(uint32_t s, const CertificateInfo& c) { InstallCertificate(s, CertKindIeeeRoot, c, 1158); }
void CommLiskarBle::DeleteIeeeRootCert(uint32_t s) { DeleteCertificate(s, CertKindIeeeRoot, 1159); }
CertificateInfo CommLiskarBle::GetIeeeRootCert(uint32_t s) { return GetCertificate(s, CertKindIeeeRoot, 1160); }
void CommLiskarBle::InstallClientCert(uint32_t s, const CertificateInfo& c) { InstallCertificate(s, CertKindIeeeClient, c, 1161); }
void CommLiskarBle::DeleteClientCert(uint32_t s) { DeleteCertificate(s, CertKindIeeeClient, 1162); }
CertificateInfo CommLiskarBle::GetClientCert(uint32_t s) { return GetCertificate(s, CertKindIeeeClient, 1163); }
void CommLiskarBle::InstallClientKey(uint32_t s, const CertificateInfo& c) { InstallCertificate(s, CertKindIeeeKey, c, 1164); }
void CommLiskarBle::DeleteClientKey(uint32_t s) { DeleteCertificate(s, CertKindIeeeKey, 1165); }
CertificateInfo CommLiskarBle::GetClientKey(uint32_t s) { return GetCertificate(s, CertKindIeeeKey, 1166); }

void CommLiskarBle::SetLanSettings(uint32_t serial, int index, const NetworkSettings& n) {
    // The password goes unchanged; one that does not fit is refused, never cut.
    PasswordBuffer password{};
    // One byte stays free for the terminating zero: 64 bytes pass, 65 are refused.
    if (n.wlan.password.size() > password.size() - 1) ThrowCommException(1150, 34);
    std::copy(n.wlan.password.begin(), n.wlan.password.end(), password.begin());
    // Security and EAP method merge into one device code, for example security 3 with eapMethod 1
    // into 4. A combination without a code throws before anything is sent.
    const int security = SecurityToDeviceEnterprise(n.wlan.security, n.wlan.eapMethod);
    writeWirelessLan(serial, index, n, security, password, 1150);
}

void CommLiskarBle::GetLanSettings(uint32_t serial, int index, NetworkSettings& n) {
    const WirelessLanOutputs o = readWirelessLan(serial, index, 1151);
    storeWirelessLan(o, n, SecurityFromDeviceEnterprise, EapMethodFromDevice);
    LongText user{}, password{};
    // Has its own context code, so a failed password read can be told from a failed network read
    // (1151).
    readPassword(serial, index, 1152, user, password);
    n.wlan.userName = textOf(user);
    n.wlan.password = textOf(password);
}

void CommLiskarBle::SetAutoTransmitTime(uint32_t serial, const UploadSettings& u) {
    const PauseTimeSettings& p = u.pauseTime;
    // The start word also carries the window's switch, inverted: minute 720 is 0x02D0 when the
    // window is in use and 0x82D0 when it is not. The end minutes are sent as they are.
    const uint16_t start1 = PauseStartWord(p.enabled, p.startMinute);
    const uint16_t start2 = PauseStartWord(p.enabled2, p.startMinute2);
    const int r = RunBleOperation(serial, [&] {
        return QxVelkBleCom_SetAutoTransmitTime_Liskar(serial, u.interval.enabled != 0, int(u.interval.seconds),
                                                       start1, p.endMinute, start2, p.endMinute2, kTimeout);
    });
    ThrowIfBleError(r, 1153);
}

void CommLiskarBle::GetAutoTransmitTime(uint32_t serial, UploadSettings& u) {
    int regular = 0, interval = 0;
    uint16_t start1 = 0, end1 = 0, start2 = 0, end2 = 0;
    const int r = RunBleOperation(serial, [&] {
        return QxVelkBleCom_GetAutoTransmitTime_Liskar(serial, &regular, &interval, &start1, &end1, &start2, &end2,
                                                       kTimeout);
    });
    ThrowIfBleError(r, 1154);
    u.interval.enabled = regular != 0;
    u.interval.seconds = uint32_t(interval);
    PauseTimeSettings& p = u.pauseTime;
    // Reverses PauseStartWord: 0x82D0 yields enabled 0 and minute 720. The end words carry no
    // switch, so only their minute is taken.
    p.enabled = PauseEnabledOfWord(start1);
    p.startMinute = PauseMinuteOfWord(start1);
    p.endMinute = PauseMinuteOfWord(end1);
    p.enabled2 = PauseEnabledOfWord(start2);
    p.startMinute2 = PauseMinuteOfWord(start2);
    p.endMinute2 = PauseMinuteOfWord(end2);
}

// Data and table entry go in a single call, unlike the two steps of the earlier generation. The
// entry is built from the record's own installed, notAfter, subject and issuer, so the caller must
// have filled them; the context is not consulted.
void CommLiskarBle::InstallCertificate(uint32_t serial, CertKind kind, const CertificateInfo& c, int contextCode) {
    CertTableEntry entry;
    entry.SetInstalled(c.installed != 0);
    entry.SetNotAfter(c.notAfter);
    // Names are stored as UTF-8, and GetCertificate decodes them the same way; both sides must
    // change together.
    entry.SetSubject(WideToUtf8(c.subject));
    entry.SetIssuer(WideToUtf8(c.issuer));
    const int r = RunBleOperation(serial, [&] {
        return QxVelkBleCom_SetCertificate_EP(serial, uint16_t(kind), c.data.data(), int(c.data.size()),
                                              entry.data(), kTimeout);
    });
    ThrowIfBleError(r, contextCode);
}

void CommLiskarBle::DeleteCertificate(uint32_t serial, CertKind kind, int contextCode) {
    ThrowIfBleError(
        RunBleOperation(serial, [&] { return QxVelkBleCom_DeleteCertTable_ByNo(serial, uint16_t(kind), kTimeout); }),
        contextCode);
}

CertificateInfo CommLiskarBle::GetCertificate(uint32_t serial, CertKind kind, int contextCode) {
    CertTableEntry entry;
    ThrowIfBleError(RunBleOperation(
                        serial, [&] { return QxVelkBleCom_GetCertTable_EP(serial, uint16_t(kind), entry.data(), kTimeout); }),
                    contextCode);
    CertificateInfo c;
    // Derived from the requested kind, since the entry is not asked for it.
    c.isPrivateKey = kind == CertKindIeeeKey;
    // The fields are copied even when nothing is installed, so check installed before using them.
    // notBefore, fileName and data keep their empty defaults.
    c.installed = entry.IsInstalled();
    c.notAfter = entry.GetNotAfter();
    c.subject = CodePageStringToWide(entry.GetSubject(), kCodePageUtf8);
    // Tells that the stored subject was shortened and must not be taken as the full name;
    // issuerTruncated does the same for the issuer.
    c.subjectTruncated = entry.IsSubjectTruncated();
    c.issuer = CodePageStringToWide(entry.GetIssuer(), kCodePageUtf8);
    c.issuerTruncated = entry.IsIssuerTruncated();
    return c;
}

// ---------------------------------------------------------------- CreateComm

CommPtr CreateComm(int modelCode, bool bluetooth) {
    switch (modelCode) {
        // The bluetooth argument has no effect for this and the next two groups: they get a USB
        // class either way.
        case 9: case 10: case 13: return std::make_shared<CommSorel>();
        case 11: case 12: case 14: return std::make_shared<CommPimra>();
        case 26: case 27: case 28: return std::make_shared<CommGalvo>();
        case 29: case 30: case 31:
            // The Bluetooth and USB classes for these models share no base but CommBase, so a
            // change in behaviour has to be made in both.
            if (bluetooth) return std::make_shared<CommOmvikBle>();
            return std::make_shared<CommOmvik>();
        case 85: case 86: case 87:
            if (bluetooth) return std::make_shared<CommLiskarBle>();
            return std::make_shared<CommLiskar>();
        default: throw CommException(1500, 0);
    }
}
