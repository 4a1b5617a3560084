#pragma once
// The connection sets of a network logger in its settings memory: the Wi-Fi
// record with its credentials, the wired-LAN fields of set 1, and the proxy
// record; where each set lives on either generation; IPv4 texts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::usbcom {

constexpr int kConnectionSets = 3;
inline bool isConnectionSet(int set) { return set >= 1 && set <= kConnectionSets; }

// Vendor USB: two 64-byte windows each.
inline uint16_t vendorWirelessLanAddress(int set) { return uint16_t(0x0180 + 0x80 * (set - 1)); }
inline uint16_t vendorProxyAddress(int set) { return uint16_t(0x03C0 + 0x80 * (set - 1)); }
constexpr uint16_t kVendorWiredLanAddress = 0x0180;
// USB-serial: block set + 1, the Wi-Fi record in its first half, the proxy in its second.
inline int serialNetworkBlock(int set) { return set + 1; }
inline uint16_t serialWirelessLanAddress(int set) { return uint16_t(0x0100 * (set + 1)); }
inline uint16_t serialProxyAddress(int set) { return uint16_t(0x0100 * (set + 1) + 0x80); }

// Wi-Fi security codes on the logger.
enum WifiSecurity : int {
    kSecurityNone = 0,
    kSecurityWep = 1,
    kSecurityWpaPersonal = 2,
    kSecurityPeap = 3,  // WPA2 enterprise, user name and password
    kSecurityTls = 4,   // WPA2 enterprise, user name and client certificate
};
inline bool isSecurityCode(int s) { return s >= kSecurityNone && s <= kSecurityTls; }
constexpr int kMaxChannel = 14;

constexpr size_t kSsidBytes = 32;
constexpr size_t kPasswordBytes = 64;       // the whole credentials window
constexpr size_t kEnterpriseFieldBytes = 32;  // user or password of an enterprise set

// IPv4 texts: "%d.%d.%d.%d" in, the same format out.
using Ipv4 = std::array<uint8_t, 4>;
std::optional<Ipv4> parseIpv4Text(const char* text);
std::string formatIpv4(const uint8_t* p);

// The five addresses of a set as they lie at record offsets 38 to 57.
struct NetworkAddresses {
    Ipv4 ipAddr{}, subnet{}, gateway{}, dns1{}, dns2{};
    static constexpr size_t kOffset = 38;
    // Nullopt when any text is not a valid IPv4 text.
    static std::optional<NetworkAddresses> parse(const char* ip, const char* subnet, const char* gateway,
                                                 const char* dns1, const char* dns2);
    static NetworkAddresses read(const uint8_t* record);
    void storeInto(uint8_t* record) const;
};

// The first 64 bytes of a WirelessLanRecord: [0] enable, [1] SSID length,
// [2..33] ssid, [34] security, [35] password length, [36] channel, [37] DHCP,
// [38..57] addresses, [58] proxy in use, [59..63] kept as read.
struct WirelessLanSettings {
    static constexpr size_t kSize = 64;
    uint8_t enable = 0;
    uint8_t ssidLength = 0;
    std::string ssid;  // the bytes stored (at most 32)
    uint8_t security = 0;
    uint8_t passwordLength = 0;
    uint8_t ch = 0;
    uint8_t dhcp = 0;
    NetworkAddresses addresses;
    uint8_t proxy = 0;

    // ssid is the field up to its first zero byte.
    static WirelessLanSettings read(const uint8_t* p);
    // Clears bytes 2 to 33 and writes bytes 0 to 58; 59 to 63 stay.
    void storeInto(uint8_t* p) const;
};

// The wired-LAN fields of set 1 (models 11, 12, 14): enable forced to 1, DHCP,
// the addresses and the proxy flag; the Wi-Fi fields stay as read.
void storeWiredLan(uint8_t* window, uint8_t dhcp, const NetworkAddresses& a, uint8_t proxy);

// Credentials, record bytes 64 to 127. USB-serial: security 3 and 4 keep the user
// at 64 and the password at 96 (32 bytes each), the other codes the password at
// 64 (64 bytes). Vendor USB: security 3 keeps the password at 64 and the user at
// 96, every other code (4 too) the password at 64 (64 bytes).
enum class CredentialLayout { Serial, Vendor };
struct CredentialPlaces {
    size_t userOffset = 0, userBytes = 0;  // userBytes 0: no user stored
    size_t passwordOffset = 0, passwordBytes = 0;
};
CredentialPlaces credentialPlaces(CredentialLayout layout, int security);
std::array<uint8_t, 64> encodeCredentials(CredentialLayout layout, int security, std::string_view user,
                                          std::string_view password);

// Proxy of a set, 128 bytes: [0..125] host, zero-padded, [126..127] port.
struct ProxyRecord {
    static constexpr size_t kSize = 128;
    static constexpr size_t kAddrBytes = 126;
    std::string addr;  // the bytes stored (at most 126)
    uint16_t port = 0;

    static ProxyRecord read(const uint8_t* p);
    std::array<uint8_t, kSize> encode() const;
};

}  // namespace qx::usbcom
