/*
 * Turns two event sources, udev's netlink monitor and an announcement socket, into one callback
 * without arguments. The constructor opens both and puts a socket notifier on each that opened, so
 * events arrive only while the owning thread's event loop runs. Each reader drains its source
 * before it calls back, so a burst costs one call. udev events must pass IsLoggerEvent, while an
 * announcement counts whatever its bytes say.
 */
#include "tray/hotplug.h"

#include <QSocketNotifier>

#include <libudev.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process/hotplug.h"

namespace tsr {

namespace {

std::string value(const DeviceProperties& p, const char* key) {
    auto it = p.find(key);
    return it == p.end() ? std::string() : it->second;
}

// A hexadecimal id as udev writes it ("04d2", or "4d2" inside PRODUCT).
bool hexId(const std::string& text, uint16_t& out) {
    // Four digits at most keep the value within ffff, so the cast to 16 bits loses nothing.
    if (text.empty() || text.size() > 4) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    // strtoul stops at the first character that is no hex digit: "04g2" leaves end at the g and is
    // refused.
    if (!end || *end != '\0') return false;
    out = uint16_t(v);
    return true;
}

}  // namespace

bool IsLoggerEvent(const DeviceProperties& props, uint16_t vendorId, uint16_t productId) {
    const std::string action = value(props, "ACTION");
    if (action != "add" && action != "remove") return false;
    const std::string subsystem = value(props, "SUBSYSTEM");
    if (subsystem == "usb") {
        // Interfaces come with their device; the device alone is counted.
        if (value(props, "DEVTYPE") != "usb_device") return false;
    } else if (subsystem != "tty") {
        return false;
    }
    uint16_t vid = 0, pid = 0;
    // When both ids parse they decide alone, and PRODUCT is not consulted.
    if (hexId(value(props, "ID_VENDOR_ID"), vid) && hexId(value(props, "ID_MODEL_ID"), pid))
        return vid == vendorId && pid == productId;
    const std::string product = value(props, "PRODUCT");  // "vid/pid/bcd", usb only
    const size_t a = product.find('/');
    const size_t b = a == std::string::npos ? a : product.find('/', a + 1);
    if (subsystem != "usb" || b == std::string::npos) return false;
    // "4d2/1a/100" has a = 3 and b = 6, which cuts out "4d2" and "1a", read as 0x04d2 and 0x001a.
    return hexId(product.substr(0, a), vid) && hexId(product.substr(a + 1, b - a - 1), pid) && vid == vendorId &&
           pid == productId;
}

HotplugWatcher::HotplugWatcher(uint16_t vendorId, uint16_t productId, std::function<void()> onChange, QObject* parent)
    : QObject(parent), vid_(vendorId), pid_(productId), onChange_(std::move(onChange)) {
    udev_ = udev_new();
    if (udev_) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_) {
        // The matches add up, so an event passes on either one; they have to be set before
        // receiving is enabled.
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr);
        if (udev_monitor_enable_receiving(monitor_) < 0) {
            // A null monitor_ makes udevWatching() false, skips the notifier and keeps the
            // destructor from a second unref.
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    }
    if (monitor_) {
        auto* n = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
        connect(n, &QSocketNotifier::activated, this, [this] { readUdev(); });
    }
    const qx::process::HotplugListener l = qx::process::listenHotplug("SorelTsr");
    listenFd_ = l.fd;
    listenPath_ = l.path;
    if (listenFd_ >= 0) {
        auto* n = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
        connect(n, &QSocketNotifier::activated, this, [this] { readAnnouncements(); });
    }
}

HotplugWatcher::~HotplugWatcher() {
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
    // Closing the descriptor leaves the socket's name in the file system, hence the unlink.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(listenPath_.c_str());
    }
}

void HotplugWatcher::readUdev() {
    bool changed = false;
    while (udev_device* d = udev_monitor_receive_device(monitor_)) {
        DeviceProperties props;
        for (udev_list_entry* e = udev_device_get_properties_list_entry(d); e; e = udev_list_entry_get_next(e))
            props[udev_list_entry_get_name(e)] = udev_list_entry_get_value(e) ? udev_list_entry_get_value(e) : "";
        // props holds copies of the strings, so the device can go before the test.
        udev_device_unref(d);
        if (IsLoggerEvent(props, vid_, pid_)) changed = true;
    }
    if (changed && onChange_) onChange_();
}

void HotplugWatcher::readAnnouncements() {
    bool any = false;
    // MSG_DONTWAIT makes recv return -1 once nothing is queued, instead of blocking the event
    // loop; an empty message returns 0 and still counts.
    char buf[256];
    while (::recv(listenFd_, buf, sizeof buf, MSG_DONTWAIT) >= 0) any = true;
    if (any && onChange_) onChange_();
}

}  // namespace tsr
