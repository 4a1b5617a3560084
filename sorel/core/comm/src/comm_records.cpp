/*
 * Holds the conversions between settings records and the forms the device library takes: address
 * text, password buffers, security codes, pause words, dates and certificate names. Most are plain
 * functions without state, and the security and password ones throw CommException for a value they
 * can't map, so a bad setting can be refused before a device call. RootCertTableEntry keeps its
 * fields inside one byte array, with the name first and two little-endian dates behind it.
 */
#include "sorel/core/comm/comm_records.h"

#include <algorithm>
#include <cstdio>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "sorel/core/comm/comm_errors.h"

namespace {

constexpr int kSecurityWep = 1;
constexpr int kSecurityEnterprise = 3;
constexpr int kContextPasswordTooLong = 1302;
constexpr int kResultPasswordTooLong = 34;
// The flag is inverted: a set top bit means the pause is off.
constexpr uint16_t kPauseNotInUse = 0x8000;
// Twelve bits reach 4095, enough for the 1439 that ends a day counted in minutes.
constexpr uint16_t kPauseMinuteMask = 0x0FFF;
// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr int64_t kFileTimeOf1970 = 116444736000000000LL;

}  // namespace

// ---- RootCertTableEntry ----

RootCertTableEntry RootCertTableEntry::fromBytes(const uint8_t* p) {
    RootCertTableEntry e;
    std::copy_n(p, kSize, e.bytes_.begin());
    return e;
}

// The name area is cleared first so that a shorter name leaves no tail of an older one. The cut
// must not exceed kNameBytes, or the copy would run into the dates.
void RootCertTableEntry::SetName(const std::string& ansiName) {
    const std::string cut = qx::text::cutAnsi(ansiName, kNameBytes);
    std::fill_n(bytes_.begin(), kNameBytes, uint8_t(0));
    std::copy(cut.begin(), cut.end(), bytes_.begin());
}

void RootCertTableEntry::SetNotBefore(uint32_t t) { qx::bytes::putLe32(bytes_.data() + kNameBytes, t); }
void RootCertTableEntry::SetNotAfter(uint32_t t) { qx::bytes::putLe32(bytes_.data() + kNameBytes + 4, t); }

// A name that fills the whole area has no terminating zero; the search then ends at kNameBytes.
std::string RootCertTableEntry::GetName() const {
    auto last = std::find(bytes_.begin(), bytes_.begin() + kNameBytes, uint8_t(0));
    return std::string(bytes_.begin(), last);
}

uint32_t RootCertTableEntry::GetNotBefore() const { return qx::bytes::le32(bytes_.data() + kNameBytes); }
uint32_t RootCertTableEntry::GetNotAfter() const { return qx::bytes::le32(bytes_.data() + kNameBytes + 4); }

// ---- conversions ----

std::string FormatIpAddress(uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", int(a >> 24), int((a >> 16) & 0xFF), int((a >> 8) & 0xFF),
                  int(a & 0xFF));
    return buf;
}

PasswordBuffer WepKeyToLibraryText(const NetworkSettings& network) {
    const std::string& password = network.wlan.password;
    std::string text;
    // Only WEP keys of 5 or 13 characters are written as hex digits: "abcde" becomes "6162636465".
    // Other lengths, such as keys already given as 10 or 26 digits, pass unchanged.
    if (network.wlan.security == kSecurityWep && (password.size() == 5 || password.size() == 13)) {
        for (unsigned char c : password) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", c);
            text += hex;
        }
    } else {
        text = password;
    }
    PasswordBuffer buffer{};
    // One byte stays free for the terminator, which the zero-filled buffer supplies.
    if (text.size() > buffer.size() - 1) throw CommException(kContextPasswordTooLong, kResultPasswordTooLong);
    std::copy(text.begin(), text.end(), buffer.begin());
    return buffer;
}

int SecurityToDevice(int security) {
    if (security < 0 || security > 2) throw CommException(1300, 0);
    return security;
}

int SecurityFromDevice(int code) {
    if (code < 0 || code > 2) throw CommException(1301, 0);
    return code;
}

// Folds two fields into one device code: security 3 gives 3 with EAP method 0 and 4 with method 1.
// The two FromDevice functions below split it again, so the three must change together.
int SecurityToDeviceEnterprise(int security, int eapMethod) {
    if (security >= 0 && security <= 2) return security;
    if (security == kSecurityEnterprise && eapMethod == 0) return 3;
    if (security == kSecurityEnterprise && eapMethod == 1) return 4;
    throw CommException(1100, 0);
}

int SecurityFromDeviceEnterprise(int code) {
    if (code >= 0 && code <= 2) return code;
    if (code == 3 || code == 4) return kSecurityEnterprise;
    throw CommException(1101, 0);
}

int EapMethodFromDevice(int code) {
    if (code >= 0 && code <= 3) return 0;
    if (code == 4) return 1;
    throw CommException(1102, 0);
}

// Minute 1320 (22:00) is 0x0528 when enabled and 0x8528 when not, so the start time survives while
// the pause is off.
uint16_t PauseStartWord(uint8_t enabled, uint16_t startMinute) {
    return uint16_t((enabled ? 0 : kPauseNotInUse) | startMinute);
}
uint8_t PauseEnabledOfWord(uint16_t startWord) { return (startWord & kPauseNotInUse) == 0 ? 1 : 0; }
uint16_t PauseMinuteOfWord(uint16_t word) { return uint16_t(word & kPauseMinuteMask); }

uint32_t ClampUnixTime(int64_t seconds) {
    return uint32_t(std::clamp<int64_t>(seconds, 0, int64_t(UINT32_MAX)));
}

uint32_t FileTimeToUnixTime(uint64_t fileTime) {
    // A file time past 2^63 would be negative as a signed count: clamp it too.
    if (fileTime > uint64_t(INT64_MAX)) return UINT32_MAX;
    // Dates before 1970 come out negative and are clamped to 0.
    return ClampUnixTime((int64_t(fileTime) - kFileTimeOf1970) / 10000000);
}

uint32_t CertNotBefore(const CertContextPtr& context) {
    // A null context and a certificate without this date both give 0.
    return context ? ClampUnixTime(context->notBefore().value_or(0)) : 0;
}

uint32_t CertNotAfter(const CertContextPtr& context) {
    return context ? ClampUnixTime(context->notAfter().value_or(0)) : 0;
}

std::string FileNameOfPath(const std::string& path) {
    size_t start = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        const uint8_t b = uint8_t(path[i]);
        // Double-byte characters are stepped over as a pair. A lead byte at the very end has no
        // partner and is handled as a single byte.
        if (qx::text::isLeadByte(b) && i + 1 < path.size()) {
            ++i;  // the trail byte may be 0x5C without being a separator
            continue;
        }
        if (b == '/' || b == '\\') start = i + 1;
    }
    // A path without separators comes back whole; one that ends in a separator gives an empty
    // name.
    return path.substr(start);
}
