/*
 * Watches the number of attached loggers and starts the main program when a pass finds more
 * supported ones than the pass before. Start takes the instance lock, checks the stored setting
 * and records the starting count. Tick then looks for a changed count, identifies the loggers
 * while it holds a named event shared with other programs, and hands a rise to OnCommand, which
 * also serves the tray menu and its dialogs. The setting lives in an ini file that Tick reads
 * afresh, so what SettingsDialog saves acts without a restart. Finish gives back the lock and the
 * event.
 */
#include "tray/tsr.h"

#include <QSettings>

#include <cstdlib>

#include "platform/sync/sync.h"
#include "platform/time/time.h"

namespace tsr {

namespace {

// Each edition carries its own names; the Japanese texts are those of the
// program's table.
#ifdef QX_OEM_EDITION
#define TSR_PRODUCT "Miraq for Windows"
#define TSR_SERIES "Miraq"
#define TSR_COMPANY "Ostrel CORPORATION"
#else
#define TSR_PRODUCT "Velk for Windows"
#define TSR_SERIES "Velk"
#define TSR_COMPANY "Corvane CORPORATION"
#endif

// The edition's macros are joined to the text around them as adjacent string literals, so each
// must stay a plain literal. profileCompany and profileProduct also decide which ini file holds
// the setting: changing them moves the place where it is looked for.
Texts makeTexts() {
    Texts t;
    t.launchFailed = QStringLiteral("起動に失敗しました。");
    t.aboutTitle = QStringLiteral("バージョン情報");
    t.productLine = QStringLiteral(TSR_PRODUCT " 常駐部 ");
    t.versionLine = QStringLiteral(" Version 4.20");
    t.rightsNotice = QStringLiteral("Copyright (C) " TSR_COMPANY);
    t.settingsTitle = QStringLiteral("常駐の設定");
    t.settingsCheck = QStringLiteral("\"" TSR_PRODUCT " 常駐部\" を実行しない");
    t.settingsNote1 = QStringLiteral(TSR_SERIES "シリーズをUSB接続した際に" TSR_PRODUCT
                                     "を起動する必要がない場合は、この常駐部を実行する必要はありません。");
    t.settingsNote2 = QStringLiteral("再び常駐部を実行させるには、\n" TSR_PRODUCT
                                     "の「アプリケーション設定」画面から「機器をUSBで接続時、アプリケーションを起動する」に、"
                                     "チェックを入れてください。");
    t.settingsNote3 = QStringLiteral("\n（常駐部は" TSR_SERIES "シリーズのUSB接続を検出して、" TSR_PRODUCT "を起動します）");
    t.ok = QStringLiteral("OK");
    t.cancel = QStringLiteral("キャンセル");
    t.menuLaunch = QStringLiteral(TSR_PRODUCT "アプリケーションの起動");
    t.menuSettings = QStringLiteral("常駐の設定...");
    t.menuAbout = QStringLiteral("バージョン情報...");
    t.menuExit = QStringLiteral(TSR_PRODUCT " 常駐部の終了");
    t.profileCompany = QStringLiteral(TSR_COMPANY);
    t.profileProduct = QStringLiteral(TSR_PRODUCT);
    return t;
}

const QString kSettingKey = QStringLiteral("Settings/WhenConnectExec");

}  // namespace

const Texts& texts() {
    static const Texts t = makeTexts();
    return t;
}

// The model code sits in bits 17 to 23. For 0x003C0001 the shift gives 30; the mask drops the bits
// above, so 0xFFFFFFFF gives 127.
int ModelCodeOf(uint32_t serial) { return int((serial >> 17) & 0x7F); }

bool IsSupportedModel(int code) {
    return (code >= 9 && code <= 14) || (code >= 26 && code <= 31) || (code >= 85 && code <= 87);
}

QString ProfilePath() {
    QSettings s(QSettings::IniFormat, QSettings::UserScope, texts().profileCompany, texts().profileProduct);
    return s.fileName();
}

// Doubt counts as on: a file with an error, a missing key, text that is no number and any number
// but 0 all give true. A stored 0 gives true just when the arguments are a single "1"; "01" or "1"
// given twice leaves it off.
bool IsLaunchOnConnectEnabled(const QStringList& arguments) {
    QSettings s(QSettings::IniFormat, QSettings::UserScope, texts().profileCompany, texts().profileProduct);
    if (s.status() != QSettings::NoError) return true;
    const QVariant v = s.value(kSettingKey);
    if (!v.isValid()) return true;
    bool ok = false;
    const int value = v.toInt(&ok);
    if (!ok || value != 0) return true;
    return arguments.size() == 1 && arguments.front() == QStringLiteral("1");
}

void SaveLaunchOnConnect(bool doNotRun) {
    QSettings s(QSettings::IniFormat, QSettings::UserScope, texts().profileCompany, texts().profileProduct);
    // The box says "do not run", so the stored value is its opposite: ticked writes 0. sync puts
    // it in the file now, where the next tick reads it.
    s.setValue(kSettingKey, doNotRun ? 0 : 1);
    s.sync();
}

Monitor::Monitor(Services services) : s_(std::move(services)) {}

Monitor::~Monitor() = default;

bool Monitor::instanceHeld() const { return instance_ && instance_->held(); }

bool Monitor::Start(const QStringList& arguments) {
    instance_ = std::make_unique<qx::sync::InstanceLock>(kInstanceName);
    // The lock comes first, so a second instance leaves before it touches the count, the events or
    // the timer.
    if (!instance_->tryAcquire()) return false;
    arguments_ = arguments;
    if (!IsLaunchOnConnectEnabled(arguments_)) {
        instance_->release();
        return false;
    }
    // Loggers already attached are the baseline and start nothing by themselves. lastFamilyCount_
    // still begins at 0, so with one logger here and a second plugged later, the first pass
    // compares 2 with 0 and launches.
    lastConnectCount_ = s_.isConnect();
    enumeration_ = std::make_unique<qx::sync::NamedEvent>(kEnumerationEvent);
    startup_ = std::make_unique<qx::sync::NamedEvent>(kStartupEvent);
    lastFamilyCount_ = 0;
    if (s_.startTimer) s_.startTimer();
    return true;
}

void Monitor::Finish() {
    if (s_.stopTimer) s_.stopTimer();
    if (instance_) instance_->release();
    if (enumeration_) enumeration_->reset();
}

void Monitor::Tick() {
    // A tick runs to its end before the next: events and timer ticks that
    // arrive while it pumps are dropped, as the stopped timer drops them.
    if (inTick_ || !pollAllowed_ || !IsLaunchOnConnectEnabled(arguments_)) return;
    if (qx::sync::terminationRequested()) return;
    const int n = s_.isConnect();
    // While the main window exists the old count is kept, so a logger plugged in the meantime
    // still shows as a change once the window is gone.
    if (n == lastConnectCount_ || s_.windowExists(QString::fromLatin1(kMainWindowClass))) return;

    inTick_ = true;
    if (s_.stopTimer) s_.stopTimer();
    for (int pass = 0; pass < kPasses && !qx::sync::terminationRequested(); ++pass) {
        qx::sync::pump();
        qx::sync::pumpingWait(1, 1);
        // Taken only when nobody else identifies loggers; of two programs
        // asking at once exactly one gets it.
        if (enumeration_->trySet()) {
            int count = 0;
            for (int i = 0; i < n && !qx::sync::terminationRequested(); ++i) {
                uint32_t serial = 0;
                // Each busy answer waits 5 s; the second try is the last, so a
                // logger that stays busy costs 10 s.
                int rc = s_.identify(i, serial, kIdentifyTimeoutSeconds);
                if (rc == kBusy) {
                    qx::sync::pumpingWait(kBusyRetryMs, 100);
                    rc = s_.identify(i, serial, kIdentifyTimeoutSeconds);
                    if (rc == kBusy) qx::sync::pumpingWait(kBusyRetryMs, 100);
                }
                if (rc == 0 && IsSupportedModel(ModelCodeOf(serial))) ++count;
            }
            qx::sync::pumpingWait(kReleaseAfterMs, 10);
            // Given back before the launch, which can wait about half a minute for the main
            // program; others can identify loggers during that time.
            enumeration_->reset();
            // A rise launches, an equal or smaller number does not: going from 1 to 0 is quiet,
            // and from 0 back to 1 launches again.
            if (count > lastFamilyCount_ && pollAllowed_) {
                pollAllowed_ = false;
                OnCommand(kIdLaunch, kSilentLaunch);
                pollAllowed_ = true;
            }
            // Both are stored even when the launch failed, so it is not tried again until the
            // count changes. n was read before the pass, so a logger plugged during it shows as a
            // difference on the next tick.
            lastFamilyCount_ = count;
            lastConnectCount_ = n;
            break;
        }
        qx::sync::pumpingWait(1000, 100);
        // About ten seconds of somebody else's hold: taken to be left over
        // from a program that stopped without giving it back.
        if (pass == kPasses - 1) enumeration_->reset();
    }
    inTick_ = false;
    if (s_.startTimer && !qx::sync::terminationRequested()) s_.startTimer();
}

void Monitor::OnCommand(int id, int param) {
    switch (id) {
    case kIdAbout: {
        AboutDialog dlg;
        if (s_.runModal) s_.runModal(dlg);
        break;
    }
    case kIdSettings: {
        SettingsDialog dlg;
        if (s_.runModal) s_.runModal(dlg);
        break;
    }
    case kIdExit:
        if (s_.quit) s_.quit();
        break;
    case kIdLaunch:
        if (!LaunchMainProgram() && param != kSilentLaunch && s_.launchFailedMessage) s_.launchFailedMessage();
        break;
    default: break;
    }
}

// True means the program was running or has been spawned, even if it never said it is up; false
// means the spawn failed. The main program answers by resetting the start-up event that is set
// here.
bool Monitor::LaunchMainProgram() {
    const QString mainClass = QString::fromLatin1(kMainWindowClass);
    if (s_.windowExists(mainClass)) {
        s_.bringToFront(mainClass);
        return true;
    }
    const std::string folder = s_.programFolder();
    qx::process::SpawnOptions options;
    options.workingDir = folder;
    options.show = qx::process::ShowState::Minimized;
    const qx::process::SpawnResult r = s_.spawn(folder + "/" + kMainProgramName, {}, options);
    if (r.error != 0 || r.pid <= 0) return false;

    if (!startup_) startup_ = std::make_unique<qx::sync::NamedEvent>(kStartupEvent);
    const int64_t started = qx::time::clock().steadyMillis();
    // Set after a good spawn, so a failed one leaves the event as it was.
    startup_->set();
    bool found = false;
    for (;;) {
        qx::sync::pump();
        qx::sync::pumpingWait(1, 1);
        // Looked up before the event is tested, so found describes the window in the same round
        // that sees the event reset.
        found = s_.windowExists(mainClass);
        if (!startup_->isSet()) break;
        qx::sync::pumpingWait(kStartupStepMs, 10);
        const int64_t elapsed = qx::time::clock().steadyMillis() - started;
        // Never reset: the window is left as it was started.
        if (elapsed > kStartupWaitSeconds * 1000 || elapsed < -kStartupWaitSeconds * 1000) return true;
        if (qx::sync::terminationRequested()) return true;
    }
    // The main program is up: shown normally and in front. No window found,
    // nothing to show.
    if (found) s_.bringToFront(mainClass);
    return true;
}

void AboutDialog::onInit(qx::ui::DialogContext& dialog) {
    const Texts& t = texts();
    dialog.setTitle(t.aboutTitle);
    dialog.setText(kProduct, t.productLine);
    dialog.setText(kVersion, t.versionLine);
    dialog.setText(kRights, t.rightsNotice);
    if (dialog.hasControl(kExtra)) dialog.setText(kExtra, QString());
    dialog.setText(1, t.ok);
}

void SettingsDialog::onInit(qx::ui::DialogContext& dialog) {
    const Texts& t = texts();
    dialog.setTitle(t.settingsTitle);
    dialog.setText(kCheck, t.settingsCheck);
    dialog.setText(kNote1, t.settingsNote1);
    dialog.setText(kNote2, t.settingsNote2);
    dialog.setText(kNote3, t.settingsNote3);
    dialog.setText(1, t.ok);
    dialog.setText(2, t.cancel);
    // The box opens clear whatever is stored, so OK without a tick writes 1.
    dialog.setChecked(kCheck, false);
}

bool SettingsDialog::onOk(qx::ui::DialogContext& dialog) {
    SaveLaunchOnConnect(dialog.checked(kCheck));
    return true;
}

}  // namespace tsr
