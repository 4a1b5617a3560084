/*
 * Converts connection sets between values and their bytes in settings memory; nothing here talks
 * to a logger. The read functions build a value from a record, storeInto and storeWiredLan overlay
 * a buffer the caller already holds, and the encode functions start from zeroed bytes. Wi-Fi and
 * wired sets share one address block, which NetworkAddresses offsets itself, so it takes the start
 * of the record. The pointers carry no length, so the caller must cover every offset used.
 */
#include "usbcom/src/network_records.h"

#include <algorithm>
#include <cstdio>

#include "platform/bytes/bytes.h"
#include "usbcom/src/text_fields.h"
#include "usbcom/src/vendor.h"

namespace qx::usbcom {

std::optional<Ipv4> parseIpv4Text(const char* text) {
    Ipv4 a{};
    if (!text || ParseIpv4(text, a.data()) != 0) return std::nullopt;
    return a;
}

std::string formatIpv4(const uint8_t* p) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
    return buf;
}

std::optional<NetworkAddresses> NetworkAddresses::parse(const char* ip, const char* subnet, const char* gateway,
                                                        const char* dns1, const char* dns2) {
    NetworkAddresses a;
    const char* texts[] = {ip, subnet, gateway, dns1, dns2};
    Ipv4* fields[] = {&a.ipAddr, &a.subnet, &a.gateway, &a.dns1, &a.dns2};
    for (int i = 0; i < 5; ++i) {
        auto v = parseIpv4Text(texts[i]);
        // One null or malformed text rejects the whole set, so a partly filled one is not
        // returned.
        if (!v) return std::nullopt;
        *fields[i] = *v;
    }
    return a;
}

NetworkAddresses NetworkAddresses::read(const uint8_t* record) {
    NetworkAddresses a;
    Ipv4* fields[] = {&a.ipAddr, &a.subnet, &a.gateway, &a.dns1, &a.dns2};
    // Address i starts 4 x i bytes after offset 38: dns1 (i = 3) comes from bytes 50 to 53.
    for (int i = 0; i < 5; ++i) std::copy_n(record + kOffset + 4 * i, 4, fields[i]->begin());
    return a;
}

void NetworkAddresses::storeInto(uint8_t* record) const {
    const Ipv4* fields[] = {&ipAddr, &subnet, &gateway, &dns1, &dns2};
    for (int i = 0; i < 5; ++i) std::copy(fields[i]->begin(), fields[i]->end(), record + kOffset + 4 * i);
}

WirelessLanSettings WirelessLanSettings::read(const uint8_t* p) {
    WirelessLanSettings s;
    s.enable = p[0];
    s.ssidLength = p[1];
    s.ssid = std::string(textIn(p + 2, kSsidBytes));
    s.security = p[34];
    s.passwordLength = p[35];
    s.ch = p[36];
    s.dhcp = p[37];
    s.addresses = NetworkAddresses::read(p);
    s.proxy = p[58];
    return s;
}

void WirelessLanSettings::storeInto(uint8_t* p) const {
    p[0] = enable;
    // Stored as given, not counted from ssid, so the caller keeps the two in step.
    p[1] = ssidLength;
    putField(p + 2, kSsidBytes, ssid);
    p[34] = security;
    p[35] = passwordLength;
    p[36] = ch;
    p[37] = dhcp;
    addresses.storeInto(p);
    p[58] = proxy;
}

// DHCP, addresses and proxy flag sit at the same offsets as in the Wi-Fi record, which is why
// storeInto serves both.
void storeWiredLan(uint8_t* window, uint8_t dhcp, const NetworkAddresses& a, uint8_t proxy) {
    window[0] = 1;
    window[37] = dhcp;
    a.storeInto(window);
    window[58] = proxy;
}

CredentialPlaces credentialPlaces(CredentialLayout layout, int security) {
    // Offsets within the 64-byte credentials window (record offset - 64).
    if (layout == CredentialLayout::Serial && (security == kSecurityPeap || security == kSecurityTls))
        return {0, kEnterpriseFieldBytes, 32, kEnterpriseFieldBytes};
    if (layout == CredentialLayout::Vendor && security == kSecurityPeap)
        return {32, kEnterpriseFieldBytes, 0, kEnterpriseFieldBytes};
    return {0, 0, 0, kPasswordBytes};
}

std::array<uint8_t, 64> encodeCredentials(CredentialLayout layout, int security, std::string_view user,
                                          std::string_view password) {
    std::array<uint8_t, 64> w{};
    CredentialPlaces c = credentialPlaces(layout, security);
    // userBytes is 0 where the layout has no user field; a user passed then is dropped and the
    // password has the whole window.
    if (c.userBytes) putField(w.data() + c.userOffset, c.userBytes, user);
    putField(w.data() + c.passwordOffset, c.passwordBytes, password);
    return w;
}

ProxyRecord ProxyRecord::read(const uint8_t* p) {
    ProxyRecord r;
    r.addr = std::string(textIn(p, kAddrBytes));
    r.port = bytes::le16(p + kAddrBytes);
    return r;
}

std::array<uint8_t, ProxyRecord::kSize> ProxyRecord::encode() const {
    std::array<uint8_t, kSize> b{};
    putField(b.data(), kAddrBytes, addr);
    bytes::putLe16(b.data() + kAddrBytes, port);
    return b;
}

}  // namespace qx::usbcom
