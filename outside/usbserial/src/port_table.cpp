/*
 * Builds the map from port number to terminal path for one USB identifier. allPorts merges two
 * sources: realPorts scans sysfs and climbs from each tty to the id files of its USB device, while
 * simPorts parses a text list. Nothing is kept between calls, so two calls can differ when a
 * device comes or goes. Malformed text and unreadable id files yield an absent entry or an empty
 * optional.
 */
#include "outside/usbserial/src/port_table.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace qx::usbserial {
namespace fs = std::filesystem;

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stops at the first character that is no hex digit, so a shorter NUL-terminated text is not read
// past its NUL. "12ab" builds up as 0x1, 0x12, 0x12a, 0x12ab.
std::optional<uint16_t> hex4(const char* p) {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hexDigit(p[i]);
        if (d < 0) return std::nullopt;
        v = v << 4 | unsigned(d);
    }
    return uint16_t(v);
}

std::optional<uint16_t> readHexFile(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    // Extraction stops at white space, so the newline ending the file does not count towards the
    // four characters.
    if (!(in >> s) || s.size() != 4) return std::nullopt;
    return hex4(s.c_str());
}

// The USB device above a tty: the first ancestor of its device folder with idVendor.
std::optional<UsbId> usbIdOf(const fs::path& ttyDir) {
    std::error_code ec;
    // Resolves the link into the device tree; climbing the unresolved path would only walk up
    // through class/tty.
    fs::path dev = fs::canonical(ttyDir / "device", ec);
    if (ec) return std::nullopt;
    for (fs::path p = dev; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (fs::exists(p / "idVendor", ec) && fs::exists(p / "idProduct", ec)) {
            auto v = readHexFile(p / "idVendor");
            auto d = readHexFile(p / "idProduct");
            // The nearest device decides: climbing on could pick up the identifier of a hub above
            // it.
            if (!v || !d) return std::nullopt;
            return UsbId{*v, *d};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<UsbId> parseUsbId(const char* text) {
    if (!text) return std::nullopt;
    std::string s(text);
    // The length is tested first, which makes s[4] and the second group at offset 5 valid.
    if (s.size() != 9 || s[4] != '-') return std::nullopt;
    auto v = hex4(s.c_str());
    auto p = hex4(s.c_str() + 5);
    if (!v || !p) return std::nullopt;
    return UsbId{*v, *p};
}

UsbId makerId() { return UsbId{uint16_t(QX_USB_VID), uint16_t(QX_USB_PID)}; }

std::map<int, std::string> realPorts(const std::string& sysfsRoot, const std::string& devRoot, UsbId id) {
    std::map<int, std::string> out;
    std::error_code ec;
    fs::directory_iterator it(fs::path(sysfsRoot) / "class" / "tty", ec);
    if (ec) return out;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        // A bare "ttyACM" must go here, since strtol would turn its empty rest into 0, hence port
        // 1.
        if (name.rfind("ttyACM", 0) != 0 || name.size() == 6) continue;
        char* end = nullptr;
        long k = std::strtol(name.c_str() + 6, &end, 10);
        // Keeps ports within 1..256, as CheckPort uses the number minus one to index 256 flags.
        if (*end != '\0' || k < 0 || k > 255) continue;
        auto uid = usbIdOf(entry.path());
        if (!uid || !(*uid == id)) continue;
        out[int(k) + 1] = (fs::path(devRoot) / name).string();
    }
    return out;
}

std::map<int, std::string> simPorts(const char* list) {
    std::map<int, std::string> out;
    if (!list) return out;
    std::string s(list);
    size_t pos = 0;
    // After a trailing comma pos equals the size; substr then gives an empty item and the loop
    // breaks.
    while (pos <= s.size()) {
        size_t comma = s.find(',', pos);
        std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t eq = item.find('=');
        if (eq != std::string::npos && eq > 0 && eq + 1 < item.size()) {
            std::string num = item.substr(0, eq);
            char* end = nullptr;
            long n = std::strtol(num.c_str(), &end, 10);
            if (*end == '\0' && n >= 1 && n <= 256 && !out.count(int(n))) out[int(n)] = item.substr(eq + 1);
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

std::map<int, std::string> allPorts(UsbId id) {
    // Filled first because emplace below leaves an existing number untouched.
    auto ports = realPorts("/sys", "/dev", id);
    if (id == makerId()) {
        // A simulated logger that is unplugged has no terminal (or link) left.
        for (auto& [n, path] : simPorts(std::getenv("QXKOBAL_SIM_PORTS")))
            if (::access(path.c_str(), F_OK) == 0) ports.emplace(n, path);
    }
    return ports;
}

}  // namespace qx::usbserial
