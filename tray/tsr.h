#pragma once
// SorelTsr, the resident connection monitor: once a second (and at once on a
// hot-plug event) it counts the attached loggers; when the count changed and
// the main program is not running it identifies every logger, and when more
// loggers of a supported model are attached than at the last pass it starts
// the main program minimised and shows it once the main program says it is up.
// The logic runs on one thread over injectable services, on the injectable
// clock of platform/time, so it is tested without a desktop.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/ui/dialog.h"

namespace qx::sync {
class NamedEvent;
class InstanceLock;
}  // namespace qx::sync

namespace tsr {

inline constexpr char kInstanceName[] = "Corvane_Sorel_TSR_InitInstance";
inline constexpr char kWindowClass[] = "SorelTsr_Module";
inline constexpr char kMainWindowClass[] = "Sorel_Module";
inline constexpr char kEnumerationEvent[] = "QxVelkxUCom_APL";
inline constexpr char kStartupEvent[] = "WinCtrlSOREL";
inline constexpr char kTrayMessage[] = "Corvane_Sorel_TSR-PushIcon";
inline constexpr char kMainProgramName[] = "Sorel";
inline constexpr char kSettingName[] = "WhenConnectExec";

// Commands of tray menu 129.
inline constexpr int kIdLaunch = 32771;
inline constexpr int kIdSettings = 32772;
inline constexpr int kIdAbout = 104;
inline constexpr int kIdExit = 105;
// The message parameter of a launch asked for by the poll: no failure message.
inline constexpr int kSilentLaunch = 9;
inline constexpr int kTrayIconId = 103;
inline constexpr int kClassIconId = 107;
inline constexpr int kSmallIconId = 108;
inline constexpr int kTrayMenuId = 129;
inline constexpr int kAcceleratorsId = 109;
inline constexpr int kAboutDialogId = 102;
inline constexpr int kSettingsDialogId = 132;

inline constexpr int kTickMs = 1000;
inline constexpr int kPasses = 10;
inline constexpr int kBusy = -17;
inline constexpr int kBusyRetryMs = 5000;
inline constexpr int kReleaseAfterMs = 200;
inline constexpr int kIdentifyTimeoutSeconds = 2;
inline constexpr int kStartupWaitSeconds = 30;
inline constexpr int kStartupStepMs = 100;

// The texts of the program's own table, in this build's edition.
struct Texts {
    QString launchFailed, aboutTitle, productLine, versionLine, rightsNotice;
    QString settingsTitle, settingsCheck, settingsNote1, settingsNote2, settingsNote3, ok, cancel;
    QString menuLaunch, menuSettings, menuAbout, menuExit;
    QString profileCompany, profileProduct;  // the main program's profile
};
const Texts& texts();

// The 7-bit model code of a serial number, and whether SorelTsr counts it.
int ModelCodeOf(uint32_t serial);
bool IsSupportedModel(int modelCode);

// "WhenConnectExec" on the main program's profile. A missing value, or one
// that cannot be read as a number, counts as enabled; 0 allows running only
// with the command line exactly "1" (one argument "1").
bool IsLaunchOnConnectEnabled(const QStringList& arguments);
// Writes 0 when doNotRun, else 1, and syncs the profile file at once.
void SaveLaunchOnConnect(bool doNotRun);
// The profile file the two above use.
QString ProfilePath();

// What the monitor needs of the world; tests replace each part.
struct Services {
    std::function<int()> isConnect;
    // 0, kBusy, or another negative code; serial out.
    std::function<int(int index, uint32_t& serial, int timeoutSeconds)> identify;
    std::function<bool(const QString& className)> windowExists;
    // Asks the first window of the class to come to the front (restored and
    // shown normally); false when none answered.
    std::function<bool(const QString& className)> bringToFront;
    std::function<qx::process::SpawnResult(const std::string& program, const std::vector<std::string>& args,
                                           const qx::process::SpawnOptions& options)>
        spawn;
    // The folder of SorelTsr's executable.
    std::function<std::string()> programFolder;
    // Shows the launch failure message (menu launches only).
    std::function<void()> launchFailedMessage;
    // Runs a modal dialog of the procedure (About, settings).
    std::function<void(qx::ui::DialogProcedure&)> runModal;
    // Ends the program (command 105): the window goes, the message loop ends.
    std::function<void()> quit;
    // Starts and stops the 1000 ms tick.
    std::function<void()> startTimer;
    std::function<void()> stopTimer;
};
// The real ones: the USB library's exports, presence windows, posix_spawn,
// the Qt host's message box and modal dialogs.
Services DefaultServices();

class Monitor {
public:
    explicit Monitor(Services services);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Start steps: the single instance, the setting, the first count and the
    // named events. False when the program must end (another instance, the
    // setting off, a runtime object that cannot be made).
    bool Start(const QStringList& arguments);
    // The end of the message loop: the tick stops, the instance lock and the
    // identification event are given back.
    void Finish();

    // The once-a-second poll (also run by hot-plug events).
    void Tick();
    // The window's commands; param as the command message's parameter.
    void OnCommand(int id, int param = 0);
    bool LaunchMainProgram();

    int lastConnectCount() const { return lastConnectCount_; }
    int lastFamilyCount() const { return lastFamilyCount_; }
    bool pollAllowed() const { return pollAllowed_; }
    bool ticking() const { return inTick_; }
    bool instanceHeld() const;

private:
    Services s_;
    QStringList arguments_;
    std::unique_ptr<qx::sync::InstanceLock> instance_;
    std::unique_ptr<qx::sync::NamedEvent> enumeration_;
    std::unique_ptr<qx::sync::NamedEvent> startup_;
    int lastConnectCount_ = 0;
    int lastFamilyCount_ = 0;
    bool pollAllowed_ = true;
    bool inTick_ = false;
};

// About dialog 102: texts from the table; OK or Cancel closes it.
class AboutDialog : public qx::ui::DialogProcedure {
public:
    static constexpr int kProduct = 1003, kVersion = 1008, kRights = 1004, kExtra = 1006;
    AboutDialog() : DialogProcedure(kAboutDialogId) {}
    void onInit(qx::ui::DialogContext& dialog) override;
};

// Settings dialog 132: the check box starts unchecked; OK saves it.
class SettingsDialog : public qx::ui::DialogProcedure {
public:
    static constexpr int kCheck = 1000, kNote1 = 1001, kNote2 = 1002, kNote3 = 1005;
    SettingsDialog() : DialogProcedure(kSettingsDialogId) {}
    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext& dialog) override;
};

}  // namespace tsr
