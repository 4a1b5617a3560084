#pragma once
// Hot-plug events that make SorelTsr poll at once: udev's monitor on the usb
// and tty subsystems, filtered on the maker's vendor and product id, and the
// announcements of simulators (platform/process/hotplug.h).
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace tsr {

using DeviceProperties = std::map<std::string, std::string>;

// Whether a udev event's properties are a logger of this build coming or
// going: action "add" or "remove", subsystem "usb" (a whole device) or "tty",
// and the vendor and product id (ID_VENDOR_ID/ID_MODEL_ID, or the usb
// "PRODUCT" value "vid/pid/bcd") equal to the ones given.
bool IsLoggerEvent(const DeviceProperties& props, uint16_t vendorId, uint16_t productId);

class HotplugWatcher : public QObject {
public:
    HotplugWatcher(uint16_t vendorId, uint16_t productId, std::function<void()> onChange, QObject* parent = nullptr);
    ~HotplugWatcher() override;
    // Whether each source could be opened (the poll works without either).
    bool udevWatching() const { return monitor_ != nullptr; }
    bool announcementsWatching() const { return listenFd_ >= 0; }

private:
    void readUdev();
    void readAnnouncements();

    uint16_t vid_, pid_;
    std::function<void()> onChange_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int listenFd_ = -1;
    std::string listenPath_;
};

}  // namespace tsr
