// Exports of the Wi-Fi connection sets, the wired LAN and the proxies.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/time/time.h"
#include "usbcom/QxSorelComNetwork.h"
#include "usbcom/src/checks.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/model.h"
#include "usbcom/src/network_records.h"
#include "usbcom/src/serial.h"
#include "usbcom/src/text_fields.h"
#include "usbcom/src/vendor.h"

using namespace qx::usbcom;

namespace {

// Wait on the vendor link in QxSorelCom_SetWirelessLan between the write of the settings window
// and the write of the credentials window 0x40 above it. The serial road needs no such pause
// there, since it sends both parts in one write.
constexpr int kCredentialsWindowPauseMs = 100;

// The Wi-Fi exports refuse these models and the LAN exports accept nothing else. The proxy exports
// do not ask, so a proxy can be set on either kind.
bool isWiredLanModel(uint32_t serial) { return isModel(serial, {11, 12, 14}); }

bool isFlag(int v) { return v == 0 || v == 1; }

// The common value checks of the two Wi-Fi writers; the addresses parsed.
NetworkAddresses checkWifiArguments(uint32_t serial, int set, int enable, int ch, int security,
                                    uint32_t timeoutSeconds, const char* ip, const char* subnet, const char* gateway,
                                    const char* dns1, const char* dns2) {
    // These ranges have to hold before wifiSettings narrows the values to single bytes: an enable
    // of 256 would otherwise be stored as 0. They are also tested before the serial number and the
    // address texts, so with several bad arguments this group decides the error.
    requireArgument(isConnectionSet(set) && isFlag(enable) && ch >= 0 && ch <= kMaxChannel &&
                    isSecurityCode(security));
    checkSerialAndTimeout(serial, timeoutSeconds);
    auto a = NetworkAddresses::parse(ip, subnet, gateway, dns1, dns2);
    // The dereference below relies on fail() not returning; a is empty when parse rejects the
    // texts.
    if (!a) fail(USBCOM_ERR_ARGUMENT);
    return *a;
}

// The fields of a set that both Wi-Fi writers take from their arguments as
// they are (low bytes); the texts and their lengths are the caller's.
WirelessLanSettings wifiSettings(int enable, int ch, int security, int dhcp, const NetworkAddresses& a, int proxy) {
    WirelessLanSettings s;
    s.enable = uint8_t(enable);
    s.security = uint8_t(security);
    s.ch = uint8_t(ch);
    s.dhcp = uint8_t(dhcp);
    s.addresses = a;
    s.proxy = uint8_t(proxy);
    return s;
}

// An address text into the caller's buffer without a terminator.
void putAddressText(char* out, const Ipv4& a) {
    // Only the characters of the text are copied: an address of 12 characters changes the first 12
    // bytes of out and leaves the rest as it was. The length is not reported either, so a caller
    // who needs a terminator must clear the buffer beforehand.
    std::string s = formatIpv4(a.data());
    std::memcpy(out, s.data(), s.size());
}

void putAddresses(const NetworkAddresses& a, char* ip, char* subnet, char* gateway, char* dns1, char* dns2) {
    putAddressText(ip, a.ipAddr);
    putAddressText(subnet, a.subnet);
    putAddressText(gateway, a.gateway);
    putAddressText(dns1, a.dns1);
    putAddressText(dns2, a.dns2);
}

// A vendor settings write carries 64 bytes, so the 128-byte proxy record travels as two blocks.
// This one is record bytes 0 to 63 and goes to the base address.
Block64 firstHalf(const std::array<uint8_t, 128>& rec) {
    Block64 b{};
    std::copy_n(rec.begin(), 64, b.begin());
    return b;
}
// Record bytes 64 to 127, renumbered from 0, for the window at base + 0x40. Record offsets 126 and
// 127 thus become 62 and 63, which is where QxSorelCom_GetProxy looks for the port.
Block64 secondHalf(const std::array<uint8_t, 128>& rec) {
    Block64 b{};
    std::copy_n(rec.begin() + 64, 64, b.begin());
    return b;
}

// Block set + 1 of a USB-serial logger, read on a port opening of its own.
SettingsBlock readNetworkBlock(uint32_t serial, int set, unsigned timeoutSeconds) {
    SerialPort port = openSessionPort(serial);
    // One block holds everything the serial getters need: the Wi-Fi settings from offset 0, the
    // credentials from 64 and the proxy record from 0x80. Each getter reads the block afresh and
    // picks out its own part.
    SettingsBlock b = readSettingsBlock(port, serialNetworkBlock(set), timeoutSeconds);
    port.close();
    return b;
}

}  // namespace

// Checks every argument it can before touching the device, then takes one of two roads. A serial
// model gets its texts in UTF-8, and settings and credentials go out together in a 128-byte write.
// A vendor model gets the texts as the caller passed them, in two 64-byte windows, settings first.
extern "C" QXSORELCOM_API int QxSorelCom_SetWirelessLan(uint32_t serial, int set, int enable, const char* ssid, int ch,
                                                        int security, const char* user, const char* password,
                                                        int dhcp, const char* ipAddr, const char* subnet,
                                                        const char* gateway, const char* dns1, const char* dns2,
                                                        int proxy, uint32_t timeoutSeconds) {
    return runExport([&] {
        if (isWiredLanModel(serial)) fail(USBCOM_ERR_MODEL);
        // The user text has to pass this check as well, even for the security codes that do not
        // have it measured below.
        requirePointers(ssid, user, password, ipAddr, subnet, gateway, dns1, dns2);
        NetworkAddresses addresses = checkWifiArguments(serial, set, enable, ch, security, timeoutSeconds, ipAddr,
                                                        subnet, gateway, dns1, dns2);
        // PEAP and TLS are the two codes with a user name. For them user and password share one
        // field limit; for all others only the password is measured, against its own limit.
        const bool enterprise = security == kSecurityPeap || security == kSecurityTls;
        checkAnsiLength(ssid, kSsidBytes);
        if (enterprise) {
            checkAnsiLength(user, kEnterpriseFieldBytes);
            checkAnsiLength(password, kEnterpriseFieldBytes);
        } else {
            checkAnsiLength(password, kPasswordBytes);
        }

        WirelessLanSettings s = wifiSettings(enable, ch, security, dhcp, addresses, proxy);
        if (IsSerialModel(serial)) {
            // The logger stores UTF-8: measure the texts again once converted.
            std::string ssid8 = loggerUtf8(ssid, kSsidBytes);
            std::string user8, password8;
            // Only PEAP and TLS fill user8; in the other cases encodeCredentials receives an empty
            // user. The password limit follows the same split as the ANSI check above, so a new
            // enterprise code has to be added in both places.
            switch (security) {
            case kSecurityWpaPersonal: password8 = loggerUtf8(password, kPasswordBytes); break;
            case kSecurityPeap:
                user8 = loggerUtf8(user, kEnterpriseFieldBytes);
                password8 = loggerUtf8(password, kEnterpriseFieldBytes);
                break;
            case kSecurityTls:
                user8 = loggerUtf8(user, kEnterpriseFieldBytes);
                password8 = loggerUtf8Cut(password, kEnterpriseFieldBytes);
                break;
            default: password8 = loggerUtf8Cut(password, kPasswordBytes); break;
            }
            s.ssid = ssid8;
            // The lengths count UTF-8 bytes, not the caller's characters. An SSID of five
            // characters, one of them an accented Latin letter, gives 6, because that letter takes
            // two bytes in UTF-8.
            s.ssidLength = uint8_t(ssid8.size());
            s.passwordLength = uint8_t(password8.size());

            SerialSettingsWrite w(serial, timeoutSeconds);
            // The current block is read first so that bytes which storeInto and the credentials do
            // not set go back unchanged. The read and the write below share the one
            // SerialSettingsWrite.
            SettingsBlock b = w.readBlock(serialNetworkBlock(set));
            s.storeInto(b.data());
            auto cred = encodeCredentials(CredentialLayout::Serial, security, user8, password8);
            std::copy(cred.begin(), cred.end(), b.data() + 64);
            // Just the first 128 bytes are written: settings at 0 and credentials at 64. The proxy
            // record, which starts at 128 of the same block, is therefore not rewritten.
            return w.write(serialWirelessLanAddress(set), {b.data(), 128});
        }

        s.ssid = ssid;
        // On this road the text is stored in the caller's own encoding, so strlen already gives
        // the stored length. The limits checked above keep it within the field before it is
        // narrowed to a byte.
        s.ssidLength = uint8_t(std::strlen(ssid));
        s.passwordLength = uint8_t(std::strlen(password));
        const uint16_t base = vendorWirelessLanAddress(set);
        VendorLink link = VendorLink::open(serial);
        // Read, change, write back: storeInto alters the fields it knows, and the remaining bytes
        // of the window keep their present values.
        Block64 w = link.readSettingsBlock(base, timeoutSeconds);
        s.storeInto(w.data());
        link.writeSettingsBlock(base, w, timeoutSeconds);
        qx::time::sleepMs(kCredentialsWindowPauseMs);
        auto cred = encodeCredentials(CredentialLayout::Vendor, security, user, password);
        // Starts as zeros and is not read from the logger, so credentials shorter than 64 bytes
        // overwrite the whole window and leave nothing of a longer, earlier password behind.
        Block64 c{};
        std::copy(cred.begin(), cred.end(), c.begin());
        link.writeSettingsBlock(uint16_t(base + 0x40), c, timeoutSeconds);
        return 0;
    });
}

// Changes the settings window alone. The credentials window at base + 0x40 is not written, so the
// password in the logger stays, and the caller states its length in passwordLength, whose low byte
// is stored. Serial models are refused along with the wired ones.
extern "C" QXSORELCOM_API int QxSorelCom_SetWirelessLan_WithoutPw(uint32_t serial, int set, int enable,
                                                                  const char* ssid, int ch, int security,
                                                                  int passwordLength, int dhcp, const char* ipAddr,
                                                                  const char* subnet, const char* gateway,
                                                                  const char* dns1, const char* dns2, int proxy,
                                                                  uint32_t timeoutSeconds) {
    return runExport([&] {
        if (IsSerialModel(serial) || isWiredLanModel(serial)) fail(USBCOM_ERR_MODEL);
        requirePointers(ssid, ipAddr, subnet, gateway, dns1, dns2);
        NetworkAddresses addresses = checkWifiArguments(serial, set, enable, ch, security, timeoutSeconds, ipAddr,
                                                        subnet, gateway, dns1, dns2);
        checkAnsiLength(ssid, kSsidBytes);
        WirelessLanSettings s = wifiSettings(enable, ch, security, dhcp, addresses, proxy);
        s.ssid = ssid;
        s.ssidLength = uint8_t(std::strlen(ssid));
        s.passwordLength = uint8_t(passwordLength);
        const uint16_t base = vendorWirelessLanAddress(set);
        VendorLink link = VendorLink::open(serial);
        Block64 w = link.readSettingsBlock(base, timeoutSeconds);
        s.storeInto(w.data());
        link.writeSettingsBlock(base, w, timeoutSeconds);
        return 0;
    });
}

// The caller's outputs are touched only after the device read has returned. The SSID and the
// addresses are filled without an added terminator on the vendor road; the numbers are single
// stored bytes widened to int.
extern "C" QXSORELCOM_API int QxSorelCom_GetWirelessLan(uint32_t serial, int set, int* enable, char* ssid, int* ch,
                                                        int* security, int* passwordLength, int* dhcp, char* ipAddr,
                                                        char* subnet, char* gateway, char* dns1, char* dns2,
                                                        int* proxy, uint32_t timeoutSeconds) {
    return runExport([&] {
        if (isWiredLanModel(serial)) fail(USBCOM_ERR_MODEL);
        requireArgument(isConnectionSet(set));
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(enable, ssid, ch, security, passwordLength, dhcp, ipAddr, subnet, gateway, dns1, dns2, proxy);
        WirelessLanSettings s;
        if (IsSerialModel(serial)) {
            SettingsBlock b = readNetworkBlock(serial, set, timeoutSeconds);
            s = WirelessLanSettings::read(b.data());
            // The SSID field starts at offset 2. The whole field is handed to the conversion here,
            // whereas the vendor branch uses the length byte at offset 1.
            putAnsiFromUtf8(ssid, kSsidBytes, b.data() + 2, kSsidBytes);
        } else {
            VendorLink link = VendorLink::open(serial);
            Block64 w = link.readSettingsBlock(vendorWirelessLanAddress(set), timeoutSeconds);
            link.close();
            s = WirelessLanSettings::read(w.data());
            // As many bytes as the length byte gives, never more than the field holds.
            std::memcpy(ssid, w.data() + 2, std::min<size_t>(w[1], kSsidBytes));
        }
        *enable = s.enable;
        *ch = s.ch;
        *security = s.security;
        *passwordLength = s.passwordLength;
        *dhcp = s.dhcp;
        *proxy = s.proxy;
        putAddresses(s.addresses, ipAddr, subnet, gateway, dns1, dns2);
        return 0;
    });
}

// Reads the start of the credentials area, which lies 64 bytes above the settings on both roads:
// within the same block on a serial model, in a window of its own on a vendor model.
extern "C" QXSORELCOM_API int QxSorelCom_GetWlPassword(uint32_t serial, int set, char* password,
                                                       uint32_t timeoutSeconds) {
    return runExport([&] {
        if (isWiredLanModel(serial)) fail(USBCOM_ERR_MODEL);
        requireArgument(isConnectionSet(set));
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(password);
        if (IsSerialModel(serial)) {
            SettingsBlock b = readNetworkBlock(serial, set, timeoutSeconds);
            putAnsiFromUtf8(password, kPasswordBytes, b.data() + 64, kPasswordBytes);
            return 0;
        }
        VendorLink link = VendorLink::open(serial);
        Block64 c = link.readSettingsBlock(uint16_t(vendorWirelessLanAddress(set) + 0x40), timeoutSeconds);
        link.close();
        // The full 64-byte window is copied, including whatever follows the password, so the
        // caller's buffer must hold 64 bytes. The length to use is the passwordLength that
        // QxSorelCom_GetWirelessLan returns.
        std::memcpy(password, c.data(), c.size());
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetWlPassword_EP(uint32_t serial, int set, char* user, char* password,
                                                          uint32_t timeoutSeconds) {
    return runExport([&] {
        requireSerialModel(serial);
        requireArgument(isConnectionSet(set));
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(user, password);
        SettingsBlock b = readNetworkBlock(serial, set, timeoutSeconds);
        // Where user and password lie depends on the security code stored in the set, byte 34 of
        // the block, and not on anything the caller passes. The settings and the credentials must
        // therefore come from the same read.
        CredentialPlaces c = credentialPlaces(CredentialLayout::Serial, b[34]);
        const uint8_t* cred = b.data() + 64;
        // A layout without a user field has userBytes 0, and then the caller's user buffer is left
        // as it was.
        if (c.userBytes) putAnsiFromUtf8(user, c.userBytes, cred + c.userOffset, c.userBytes);
        // An EAP-TLS set keeps no password for the user: the caller's buffer stays.
        if (b[34] != kSecurityTls) putAnsiFromUtf8(password, c.passwordBytes, cred + c.passwordOffset, c.passwordBytes);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetpimraLanSettings(uint32_t serial, int dhcp, const char* ipAddr,
                                                             const char* subnet, const char* gateway,
                                                             const char* dns1, const char* dns2, int proxy,
                                                             uint32_t timeoutSeconds) {
    return runExport([&] {
        requireVendorModel(serial);
        requirePointers(ipAddr, subnet, gateway, dns1, dns2);
        if (!isWiredLanModel(serial)) fail(USBCOM_ERR_MODEL);
        checkSerialAndTimeout(serial, timeoutSeconds);
        auto a = NetworkAddresses::parse(ipAddr, subnet, gateway, dns1, dns2);
        if (!a) fail(USBCOM_ERR_ARGUMENT);
        VendorLink link = VendorLink::open(serial);
        Block64 w = link.readSettingsBlock(kVendorWiredLanAddress, timeoutSeconds);
        // Replaces the LAN fields inside the window just read, so its other bytes are written back
        // as they were.
        storeWiredLan(w.data(), uint8_t(dhcp), *a, uint8_t(proxy));
        link.writeSettingsBlock(kVendorWiredLanAddress, w, timeoutSeconds);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetpimraLanSettings(uint32_t serial, int* dhcp, char* ipAddr, char* subnet,
                                                             char* gateway, char* dns1, char* dns2, int* proxy,
                                                             uint32_t timeoutSeconds) {
    return runExport([&] {
        if (!isWiredLanModel(serial)) fail(USBCOM_ERR_MODEL);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(dhcp, ipAddr, subnet, gateway, dns1, dns2, proxy);
        VendorLink link = VendorLink::open(serial);
        Block64 w = link.readSettingsBlock(kVendorWiredLanAddress, timeoutSeconds);
        link.close();
        // The Wi-Fi decoder serves here too, which relies on the wired window keeping dhcp, proxy
        // and the addresses at the same offsets as a Wi-Fi set. The other decoded fields are
        // ignored.
        WirelessLanSettings s = WirelessLanSettings::read(w.data());
        *dhcp = s.dhcp;
        *proxy = s.proxy;
        putAddresses(s.addresses, ipAddr, subnet, gateway, dns1, dns2);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetProxy(uint32_t serial, int set, const char* addr, uint16_t port,
                                                  uint32_t timeoutSeconds) {
    return runExport([&] {
        requireArgument(isConnectionSet(set));
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(addr);
        ProxyRecord r;
        r.port = port;
        if (IsSerialModel(serial)) {
            r.addr = loggerUtf8(addr, ProxyRecord::kAddrBytes);
            SerialSettingsWrite w(serial, timeoutSeconds);
            // Address and port are one record, always replaced together. Nothing is read first
            // because the encoded record supplies every byte that is written.
            return w.write(serialProxyAddress(set), r.encode());
        }
        checkAnsiLength(addr, ProxyRecord::kAddrBytes);
        r.addr = addr;
        auto rec = r.encode();
        const uint16_t base = vendorProxyAddress(set);
        VendorLink link = VendorLink::open(serial);
        // The two halves fill 128 bytes between them, so no earlier content has to be preserved by
        // a read. The port travels in the second half.
        link.writeSettingsBlock(base, firstHalf(rec), timeoutSeconds);
        link.writeSettingsBlock(uint16_t(base + 0x40), secondHalf(rec), timeoutSeconds);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetProxy(uint32_t serial, int set, char* addr, uint16_t* port,
                                                  uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requireArgument(isConnectionSet(set));
        requirePointers(addr, port);
        if (IsSerialModel(serial)) {
            SettingsBlock b = readNetworkBlock(serial, set, timeoutSeconds);
            const uint8_t* rec = b.data() + 0x80;
            putAnsiFromUtf8(addr, ProxyRecord::kAddrBytes, rec, ProxyRecord::kAddrBytes);
            *port = ProxyRecord::read(rec).port;
            return 0;
        }
        const uint16_t base = vendorProxyAddress(set);
        VendorLink link = VendorLink::open(serial);
        Block64 first = link.readSettingsBlock(base, timeoutSeconds);
        Block64 second = link.readSettingsBlock(uint16_t(base + 0x40), timeoutSeconds);
        link.close();
        std::memcpy(addr, first.data(), 64);
        // The address field spans both windows: 64 bytes come from the first and the rest from the
        // second, and addr must have room for kAddrBytes. The port follows at bytes 62 and 63, low
        // byte first: 0x90 and 0x1F give 0x1F90, which is 8080.
        std::memcpy(addr + 64, second.data(), ProxyRecord::kAddrBytes - 64);
        *port = uint16_t(second[62] | second[63] << 8);
        return 0;
    });
}
