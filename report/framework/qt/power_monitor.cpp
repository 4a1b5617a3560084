/*
 * Turns signals from the system bus and a polled X display state into calls of one event handler.
 * The constructor wires both up, and each half works without the other. The bus slots pass events
 * on directly, while PollDisplay compares each reading with the last known state and reports only
 * differences. All of it depends on a running Qt event loop.
 */
#include "report/framework/qt/power_monitor.h"

#include <QDBusConnection>
#include <QGuiApplication>

#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace varnik::cef {

namespace {

// Owns the connection passed in and closes it on destruction.
class DpmsSource : public DisplayPowerSource {
public:
    explicit DpmsSource(xcb_connection_t* c) : c_(c) {}
    ~DpmsSource() override { xcb_disconnect(c_); }
    std::optional<bool> MonitorOn() override {
        // An xcb connection that has failed stays failed, so from then on each poll answers
        // unknown and no more display events arise.
        if (xcb_connection_has_error(c_)) return std::nullopt;
        xcb_dpms_info_reply_t* r = xcb_dpms_info_reply(c_, xcb_dpms_info(c_), nullptr);
        if (!r) return std::nullopt;
        // With DPMS turned off the display stays on; standby, suspend and off
        // all leave it dark.
        const bool on = !r->state || r->power_level == XCB_DPMS_DPMS_MODE_ON;
        // xcb replies are allocated with malloc and belong to the caller.
        std::free(r);
        return on;
    }

private:
    xcb_connection_t* c_;
};

}  // namespace

std::unique_ptr<DisplayPowerSource> CreateDpmsSource(const char* display) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    // xcb_connect returns an object even on failure, and that object must be disconnected too.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    // This reply is cached by xcb and must not be freed, unlike the one from the capability query.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_dpms_id);
    xcb_dpms_capable_reply_t* capable = ext && ext->present ? xcb_dpms_capable_reply(c, xcb_dpms_capable(c), nullptr) : nullptr;
    const bool usable = capable && capable->capable;
    std::free(capable);
    if (!usable) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::make_unique<DpmsSource>(c);
}

PowerMonitor::PowerMonitor(Handler onEvent, QObject* parent) : QObject(parent), onEvent_(std::move(onEvent)) {
    connect(&poll_, &QTimer::timeout, this, &PowerMonitor::PollDisplay);
    // Only a program drawn by an X server reads that server's display state
    // (not offscreen, not on Wayland).
    if (QGuiApplication::platformName() == QLatin1String("xcb")) SetDisplaySource(CreateDpmsSource());

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    // The empty service name accepts the signal from whichever sender; path, interface and member
    // select it. SLOT looks the method up by its text at run time, so a renamed slot or changed
    // parameter still compiles but no longer connects.
    bus.connect(QString(), QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    bus.connect(QString(), QStringLiteral("/org/freedesktop/UPower"), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), this, SLOT(propertiesChanged(QString,QVariantMap,QStringList)));
}

void PowerMonitor::SetDisplaySource(std::unique_ptr<DisplayPowerSource> source) {
    display_ = std::move(source);
    // The first reading becomes the baseline without raising an event. If it is unknown, the first
    // successful poll sets the baseline, equally silently.
    monitorOn_ = display_ ? display_->MonitorOn() : std::nullopt;
    if (display_) poll_.start(kDisplayPollMs);
    else poll_.stop();
}

void PowerMonitor::PollDisplay() {
    if (!display_) return;
    const std::optional<bool> on = display_->MonitorOn();
    if (!on) return;  // unknown for now: the last known state stands
    // Readings of unknown, on, on, off raise a single event, with value 0 at the end.
    const bool changed = monitorOn_ && *monitorOn_ != *on;
    monitorOn_ = on;
    if (changed) onEvent_(PBT_POWERSETTINGCHANGE, PowerSetting{kGuidMonitorPowerOn, uint8_t(*on ? 1 : 0)});
}

// The signal comes once per direction, so waking sends both resume codes back to back, the
// automatic one first.
void PowerMonitor::prepareForSleep(bool start) {
    if (start) {
        onEvent_(PBT_APMSUSPEND, std::nullopt);
    } else {
        onEvent_(PBT_APMRESUMEAUTOMATIC, std::nullopt);
        onEvent_(PBT_APMRESUMESUSPEND, std::nullopt);
    }
}

// PropertiesChanged serves other interfaces and properties too, hence the filter. A property may
// be listed as invalidated, with no value, so the event carries none either.
void PowerMonitor::propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated) {
    if (interface == QStringLiteral("org.freedesktop.UPower") &&
        (changed.contains(QStringLiteral("OnBattery")) || invalidated.contains(QStringLiteral("OnBattery"))))
        onEvent_(PBT_APMPOWERSTATUSCHANGE, std::nullopt);
}

}  // namespace varnik::cef
