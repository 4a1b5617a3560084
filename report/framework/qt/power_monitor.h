#pragma once
// Power events of the system from the system bus: logind's PrepareForSleep
// (true: suspend; false: automatic resume, then resume by the user) and
// UPower's OnBattery changes (a change of power status). The monitor-power
// setting has no source here.
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace varnik::cef {

class PowerMonitor : public QObject {
    Q_OBJECT
public:
    explicit PowerMonitor(std::function<void(unsigned code)> onEvent, QObject* parent = nullptr);

private slots:
    void prepareForSleep(bool start);
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    std::function<void(unsigned)> onEvent_;
};

}  // namespace varnik::cef
