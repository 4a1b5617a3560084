#include "platform/ble/ble.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ble/bluez.h"
#include "platform/ble/in_process.h"
#include "platform/bytes/bytes.h"

namespace qx::ble {

namespace {

// What an unknown choice of back end gives: no radio, never the hardware.
class NoRadioScanner : public Scanner {
public:
    void setActiveScanning(bool) override {}
    void setCompanyOfInterest(uint16_t) override {}
    // The handler is dropped: the scan looks started and finds nothing.
    void start(Handler) override { status_ = ScannerStatus::Started; }
    void stop() override { status_ = ScannerStatus::Stopped; }
    ScannerStatus status() override { return status_; }

private:
    std::atomic<ScannerStatus> status_{ScannerStatus::Created};
};

class NoRadioBackend : public Backend {
public:
    bool hasRadio() override { return false; }
    std::unique_ptr<Scanner> createScanner() override { return std::make_unique<NoRadioScanner>(); }
    std::shared_ptr<Device> deviceFromAddress(uint64_t) override { return nullptr; }
};

// Not owned: the object must outlive its use here. Null hands the choice back to the environment.
std::atomic<Backend*> g_backend{nullptr};

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // 8-4-4-4-12 hexadecimal digits
    if (text.size() != 36) return std::nullopt;
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        // The comparison below works both ways: it refuses a hyphen elsewhere and another
        // character in a hyphen's place. What remains is 32 digits, or 16 bytes.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen != (text[i] == '-')) return std::nullopt;
        if (!hyphen) {
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
            digits.push_back(text[i]);
        }
    }
    const std::vector<uint8_t> b = qx::bytes::fromHex(digits);
    Uuid u;
    std::copy(b.begin(), b.end(), u.bytes.begin());
    return u;
}

std::string Uuid::toString() const {
    char s[37];
    std::snprintf(s, sizeof s, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return s;
}

std::string formatAddress(uint64_t a) {
    // Six pairs, five colons and the end mark make 18. The masks drop bits above the 48 of an
    // address.
    char s[18];
    std::snprintf(s, sizeof s, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(a >> 40) & 0xFF, unsigned(a >> 32) & 0xFF,
                  unsigned(a >> 24) & 0xFF, unsigned(a >> 16) & 0xFF, unsigned(a >> 8) & 0xFF, unsigned(a) & 0xFF);
    return s;
}

Backend& backend() {
    if (Backend* b = g_backend.load()) return *b;
    const char* choice = std::getenv("QX_BLE_BACKEND");
    if (choice && std::strcmp(choice, "sim") == 0) return InProcessBackend::instance();
    if (!choice || std::strcmp(choice, "bluez") == 0) {
        // Opens no bus until first used.
        static BluezBackend system;
        return system;
    }
    static NoRadioBackend none;
    return none;
}

void setBackend(Backend* b) { g_backend.store(b); }

}  // namespace qx::ble
