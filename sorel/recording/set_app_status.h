#pragma once
// Dialog 138: whether plugging in a logger starts the program. The resident
// monitor SorelTsr does that start and reads the option from the shared
// profile, so OK writes it there and starts the monitor when the option is on
// and the monitor is not running.
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/ui/dialog.h"

// How the dialog finds and starts the monitor; tests replace it.
struct AppStatusServices {
    // A window of the class answers now.
    std::function<bool(const QString& className)> windowExists;
    // Starts the program (an absolute path) with the options' working folder.
    std::function<qx::process::SpawnResult(const std::string& program, const std::vector<std::string>& args,
                                           const qx::process::SpawnOptions& options)>
        spawn;
};
// The real ones: the per-user window registry, and a start whose child is
// reaped when it ends.
AppStatusServices DefaultAppStatusServices();
// Installs services for its lifetime (unset members keep the current ones).
class ScopedAppStatusServices {
public:
    explicit ScopedAppStatusServices(AppStatusServices services);
    ~ScopedAppStatusServices();
    ScopedAppStatusServices(const ScopedAppStatusServices&) = delete;
    ScopedAppStatusServices& operator=(const ScopedAppStatusServices&) = delete;

private:
    AppStatusServices previous_;
};

class CSetAppStatus : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 138;
    static constexpr int kStartOnConnect = 1051;
    static constexpr int kUnitCelsius = 1259;
    static constexpr int kHelp = 1054;
    static constexpr uint32_t kHelpTopic = 675860;
    // The settings key the monitor reads (the edition's), the monitor's window
    // class and its file name.
    static constexpr int kSettingsKeyText = 2608;
    static constexpr int kMonitorClassText = 2605;
    static constexpr int kMonitorFileText = 2606;
    static constexpr int kMaxFileNameChars = 31;

    CSetAppStatus();

    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    // Writes "WhenConnectExec" under the key of text 2608 in the shared
    // profile and syncs it to disk; false when that failed.
    static bool WriteMonitorSetting(bool on);
    // The monitor's absolute path in the program folder.
    static QString MonitorPath();

    int whenConnectZel = 0;
    int whenConnectExec = 0;
    int showDataConnecting = 0;
    int appOndoMode = -1;
};

void RunSetAppStatusDialog();
