/*
 * Edits the options for what happens when a device connects, and starts the separate monitor
 * program if asked to. Opening the dialog loads the options from the profile into its controls; OK
 * writes them back, copies the start-on-connect choice into the monitor's own settings, and
 * launches the monitor unless its window already exists. Window lookup and process start go
 * through a mutex-guarded table of functions that a scoped object can replace for a time.
 */
#include "sorel/recording/set_app_status.h"

#include <QFile>
#include <QSettings>

#include <mutex>
#include <thread>

#include "platform/ui/host.h"
#include "platform/ui/presence.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/utility.h"

using qx::ui::DialogContext;

namespace {

std::mutex g_servicesMutex;
AppStatusServices g_services;

const AppStatusServices& Services() {
    std::lock_guard lock(g_servicesMutex);
    // An empty spawn marks the table as not yet set up, so the defaults are installed on first
    // use.
    if (!g_services.spawn) g_services = DefaultAppStatusServices();
    return g_services;
}

}  // namespace

AppStatusServices DefaultAppStatusServices() {
    AppStatusServices s;
    s.windowExists = [](const QString& className) { return qx::ui::windowExists(className); };
    s.spawn = [](const std::string& program, const std::vector<std::string>& args,
                 const qx::process::SpawnOptions& options) {
        const qx::process::SpawnResult r = qx::process::spawn(program, args, options);
        // The monitor outlives us as a rule; while we run, no zombie stays behind.
        if (r.error == 0 && r.pid > 0) std::thread([pid = r.pid] { qx::process::waitExit(pid); }).detach();
        return r;
    };
    return s;
}

ScopedAppStatusServices::ScopedAppStatusServices(AppStatusServices services) {
    // Must come before the lock below, because Services takes the same non-recursive mutex. It
    // also installs the defaults, so members left empty by the caller inherit working functions.
    previous_ = Services();
    if (!services.windowExists) services.windowExists = previous_.windowExists;
    if (!services.spawn) services.spawn = previous_.spawn;
    std::lock_guard lock(g_servicesMutex);
    g_services = std::move(services);
}

// Puts back the saved table, so nested scopes have to end in reverse order of creation.
ScopedAppStatusServices::~ScopedAppStatusServices() {
    std::lock_guard lock(g_servicesMutex);
    g_services = std::move(previous_);
}

CSetAppStatus::CSetAppStatus() : DialogProcedure(kDialogId) {}

void CSetAppStatus::exchange(qx::ui::DataExchange& dx) {
    // The checkbox needs a bool while the profile holds a number, so the value goes through a
    // local and is stored as 0 or 1 only when saving.
    bool on = whenConnectExec != 0;
    dx.check(kStartOnConnect, on);
    if (dx.saving()) whenConnectExec = on ? 1 : 0;
    dx.radio(kUnitCelsius, appOndoMode);
}

void CSetAppStatus::onInit(DialogContext& dialog) {
    uint16_t showDataIntvl = 0;  // read and dropped
    ProfileConnectOptions('r', whenConnectZel, showDataConnecting, showDataIntvl, whenConnectExec, appOndoMode);
    // Copies the values just loaded into the controls, so it has to follow the profile read.
    updateData(dialog, false);
}

bool CSetAppStatus::WriteMonitorSetting(bool on) {
    // "Software\<company>\<product>\<section>": the same profile file and
    // section the monitor opens.
    const QStringList parts = LoadResString(kSettingsKeyText).split(u'\\', Qt::SkipEmptyParts);
    // Four parts are the minimum: "Software\A\B\C" opens the INI file for organisation A and
    // application B, and writes the key "C/WhenConnectExec". Deeper sections are joined with
    // slashes.
    if (parts.size() < 4) return false;
    QSettings s(QSettings::IniFormat, QSettings::UserScope, parts.at(1), parts.at(2));
    s.setValue(parts.mid(3).join(u'/') + QStringLiteral("/WhenConnectExec"), on ? 1 : 0);
    // Forces the write now, so that status reflects it and a monitor launched afterwards finds the
    // new value.
    s.sync();
    return s.status() == QSettings::NoError;
}

QString CSetAppStatus::MonitorPath() {
    const QString name = LoadResString(kMonitorFileText).left(kMaxFileNameChars);
    return GetExeFolder() + u'/' + name;
}

bool CSetAppStatus::onOk(DialogContext& dialog) {
    if (!updateData(dialog, true)) return false;
    // No control edits the interval, so each OK stores 60. whenConnectZel and showDataConnecting
    // go back as onInit loaded them.
    uint16_t showDataIntvl = 60;
    ProfileConnectOptions('w', whenConnectZel, showDataConnecting, showDataIntvl, whenConnectExec, appOndoMode);
    const bool on = dialog.checked(kStartOnConnect);
    WriteMonitorSetting(on);  // a failure is not reported
    const AppStatusServices& services = Services();
    // Clearing the box only saves the setting; a monitor already running is left alone. The spawn
    // result is not checked, so the dialog closes even if the launch fails.
    if (on && !services.windowExists(LoadResString(kMonitorClassText))) {
        // By its absolute path, in the program folder; our own folder stays.
        qx::process::SpawnOptions options;
        options.workingDir = QFile::encodeName(GetExeFolder()).toStdString();
        options.show = qx::process::ShowState::Normal;
        services.spawn(QFile::encodeName(MonitorPath()).toStdString(), {}, options);
    }
    return true;
}

void CSetAppStatus::onCommand(DialogContext&, int id, qx::ui::Notify code) {
    if (id == kHelp && code == qx::ui::Notify::Clicked) ShowHelp(int(kHelpTopic));
}

bool CSetAppStatus::onHelp(DialogContext&) {
    ShowHelp(int(kHelpTopic));
    return true;
}

void RunSetAppStatusDialog() {
    CSetAppStatus dialog;
    qx::ui::host().runModal(dialog);
}
