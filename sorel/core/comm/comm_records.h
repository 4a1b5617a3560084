#pragma once
// The settings records that the network, upload, certificate and connection-
// test dialogs exchange with the device-settings interface, and the
// conversions its implementations share. Plain values, copyable member by
// member; texts are narrow strings in the ANSI code page unless said otherwise.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/crypto/cert_context.h"

using qx::crypto::CertContextPtr;

struct IpSettings {
    uint8_t enabled = 0;  // set by the get operations; the set operations send "SSID not empty" instead
    uint8_t dhcp = 1;
    uint32_t ipAddress = 0;  // IPv4, first octet in the most significant byte
    uint32_t subnetMask = 0;
    uint32_t gateway = 0;
    uint32_t dns1 = 0;
    uint32_t dns2 = 0;
};

struct WlanSettings {
    int32_t reserved = 0;  // always 0
    std::string ssid;
    int32_t security = 0;   // 0 none, 1 WEP, 2 WPA/WPA2 personal, 3 WPA2 enterprise
    int32_t eapMethod = 0;  // security 3: 0 EAP-PEAP, 1 EAP-TLS
    std::string userName;   // enterprise user name
    std::string password;   // passphrase, WEP key or enterprise password
};

struct ProxySettings {
    uint8_t useProxy = 0;
    std::string address;
    int32_t port = 0;  // sent as unsigned 16 bits
};

// One of the logger's three network connection slots.
struct NetworkSettings {
    IpSettings ip;
    WlanSettings wlan;
    ProxySettings proxy;
    uint8_t flag = 0;  // no operation reads or writes it
};

struct DestinationSettings {
    std::string host;  // host and path, no scheme
    int32_t port = 0;
    uint8_t https = 0;
    uint8_t isCloud = 0;  // the maker's cloud service rather than a server of the user's
};

struct UploadInterval {
    uint8_t enabled = 0;
    uint32_t seconds = 0;
};

// Two daily windows without uploads, minutes of the day (0-1439). Only the
// second-revision loggers keep them.
struct PauseTimeSettings {
    uint8_t enabled = 0;
    uint16_t startMinute = 0;
    uint16_t endMinute = 0;
    uint8_t enabled2 = 0;
    uint16_t startMinute2 = 0;
    uint16_t endMinute2 = 0;
};

struct DeviceTimeInfo {
    int32_t timeDiffMinutes = 0;  // offset from UTC
    uint8_t daylightSaving = 0;
    int32_t dstBiasMinutes = 0;
};

struct UploadSettings {
    DestinationSettings destination;
    UploadInterval interval;
    PauseTimeSettings pauseTime;
    DeviceTimeInfo timeInfo;
    // Carried with the record for the dialogs; no operation reads or writes them.
    std::string extraText;
    std::array<uint8_t, 16> extraBytes{};
};

// One certificate or private key: what the dialogs install, or what the
// logger reports holding.
struct CertificateInfo {
    std::string sourcePath;     // the file it came from
    std::vector<uint8_t> data;  // DER, as sent to the logger
    int32_t value = 0;          // file kind (corvane::CertUtil::GetFileKind); not read here
    CertContextPtr context;     // the parsed certificate, for its validity
    uint8_t isPrivateKey = 0;
    uint8_t installed = 0;
    std::string fileName;
    uint32_t notAfter = 0;   // seconds since 1970 UTC
    uint32_t notBefore = 0;
    std::u16string subject;
    uint8_t subjectTruncated = 0;
    std::u16string issuer;
    uint8_t issuerTruncated = 0;
};

enum CertKind : int32_t {
    CertKindHttpsRoot = 7,    // root certificate of the HTTPS upload
    CertKindIeeeRoot = 11,    // IEEE 802.1X root certificate
    CertKindIeeeClient = 12,  // IEEE 802.1X client certificate
    CertKindIeeeKey = 13,     // IEEE 802.1X client private key
};

// The logger's connection test. Field meanings (the test's own): replyIndex is
// the tested connection, replyValue the time of the result, replyStatus its
// category and replyDetail its code.
struct ApTestResult {
    uint8_t stillTesting = 0;  // the logger was busy: the test runs, the rest is not valid
    uint32_t replyValue = 0;
    int32_t replyIndex = 0;
    uint8_t replyStatus = 0;
    uint8_t replyDetail = 0;
};

// The 64-byte certificate table entry of the newer generation's HTTPS root
// certificate, little-endian:
//   [0..55]  name: the certificate's file name, ANSI (CP932) bytes, zero-padded,
//            no terminator when it fills the field (the logger only echoes it)
//   [56..59] notBefore, seconds since 1970
//   [60..63] notAfter
class RootCertTableEntry {
public:
    static constexpr size_t kSize = 64;
    static constexpr size_t kNameBytes = 56;

    RootCertTableEntry() = default;  // 64 zero bytes
    static RootCertTableEntry fromBytes(const uint8_t* p);

    // Cut to 56 bytes, a double-byte character kept whole or left out.
    void SetName(const std::string& ansiName);
    void SetNotBefore(uint32_t t);
    void SetNotAfter(uint32_t t);
    std::string GetName() const;  // up to the first zero byte, at most 56 bytes
    uint32_t GetNotBefore() const;
    uint32_t GetNotAfter() const;

    const uint8_t* data() const { return bytes_.data(); }
    uint8_t* data() { return bytes_.data(); }
    const std::array<uint8_t, kSize>& bytes() const { return bytes_; }

private:
    std::array<uint8_t, kSize> bytes_{};
};

// ---- conversions ----

// "%d.%d.%d.%d", the most significant octet first.
std::string FormatIpAddress(uint32_t address);

// The Wi-Fi password as the library takes it, in a zero-filled 65-byte buffer:
// a WEP key of exactly 5 or 13 bytes becomes its lower-case hexadecimal digits,
// anything else goes as it is. More than 64 bytes: CommException 1302, result 34.
using PasswordBuffer = std::array<char, 65>;
PasswordBuffer WepKeyToLibraryText(const NetworkSettings& network);

// Wi-Fi security of the record <-> the logger's code, for the first-generation
// Wi-Fi models and the newer generation (none, WEP, WPA only: 1300, 1301) and
// for the second revision (enterprise codes 3 PEAP and 4 TLS: 1100, 1101, 1102).
// Failures are CommException with result 0.
int SecurityToDevice(int security);
int SecurityFromDevice(int deviceCode);
int SecurityToDeviceEnterprise(int security, int eapMethod);
int SecurityFromDeviceEnterprise(int deviceCode);
int EapMethodFromDevice(int deviceCode);

// The second revision's pause-window words: the start word holds the minute in
// bits 0-11 and "not in use" in bit 15; the end word the minute only.
uint16_t PauseStartWord(uint8_t enabled, uint16_t startMinute);
uint8_t PauseEnabledOfWord(uint16_t startWord);
uint16_t PauseMinuteOfWord(uint16_t word);

// Validity of a held certificate as seconds since 1970, 0 for an empty holder.
// Clamped to 0 ... 0xFFFFFFFF: a date before 1970 or after 2106 never wraps.
uint32_t CertNotBefore(const CertContextPtr& context);
uint32_t CertNotAfter(const CertContextPtr& context);
// A Windows file time (100 ns since 1601) as seconds since 1970, clamped the same way.
uint32_t FileTimeToUnixTime(uint64_t fileTime);
uint32_t ClampUnixTime(int64_t seconds);

// The part of a path (ANSI code page) after its last "/" or "\"; a "\" that is
// the second byte of a double-byte character is no separator. "" for "".
std::string FileNameOfPath(const std::string& path);
