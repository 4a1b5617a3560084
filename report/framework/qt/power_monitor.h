#pragma once
// Power events of the system: from the system bus, logind's PrepareForSleep
// (true: suspend; false: automatic resume, then resume by the user) and
// UPower's OnBattery changes (a change of power status); from the X server, the
// display's power state (DPMS), whose changes are monitor-power setting changes.
#include "report/framework/core/task_manager.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace varnik::cef {

// Whether the display is on (true) or off or saving power (false); nullopt
// when it cannot be told just now.
class DisplayPowerSource {
public:
    virtual ~DisplayPowerSource() = default;
    virtual std::optional<bool> MonitorOn() = 0;
};

// The DPMS state of the X server on display (null: $DISPLAY); null when there
// is no such server or it has no DPMS.
std::unique_ptr<DisplayPowerSource> CreateDpmsSource(const char* display = nullptr);

class PowerMonitor : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(unsigned code, const std::optional<PowerSetting>& setting)>;
    // DPMS has no notice of its own: the display's state is read this often.
    static constexpr int kDisplayPollMs = 1000;

    explicit PowerMonitor(Handler onEvent, QObject* parent = nullptr);

    // Replaces the display's source (none: no monitor-power events); its
    // present state is the one later changes are told against.
    void SetDisplaySource(std::unique_ptr<DisplayPowerSource> source);
    // Reads the display's state once; a change is a monitor-power event.
    void PollDisplay();

private slots:
    void prepareForSleep(bool start);
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    Handler onEvent_;
    std::unique_ptr<DisplayPowerSource> display_;
    std::optional<bool> monitorOn_;
    QTimer poll_;
};

}  // namespace varnik::cef
