#include "report/framework/qt/power_monitor.h"

#include "report/framework/core/task_manager.h"

#include <QDBusConnection>

namespace varnik::cef {

PowerMonitor::PowerMonitor(std::function<void(unsigned)> onEvent, QObject* parent) : QObject(parent), onEvent_(std::move(onEvent)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    bus.connect(QString(), QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    bus.connect(QString(), QStringLiteral("/org/freedesktop/UPower"), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), this, SLOT(propertiesChanged(QString,QVariantMap,QStringList)));
}

void PowerMonitor::prepareForSleep(bool start) {
    if (start) {
        onEvent_(PBT_APMSUSPEND);
    } else {
        onEvent_(PBT_APMRESUMEAUTOMATIC);
        onEvent_(PBT_APMRESUMESUSPEND);
    }
}

void PowerMonitor::propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated) {
    if (interface == QStringLiteral("org.freedesktop.UPower") &&
        (changed.contains(QStringLiteral("OnBattery")) || invalidated.contains(QStringLiteral("OnBattery"))))
        onEvent_(PBT_APMPOWERSTATUSCHANGE);
}

}  // namespace varnik::cef
