// The monitor's logic on virtual time: a fake world of attached loggers, a
// stub main program that says it is up after a few looks, and the real named
// events and instance lock in the test's private runtime folder.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "platform/process/hotplug.h"
#include "tray/hotplug.h"
#include "tray/tsr.h"

using namespace tsr;

namespace {

// The reverse of ModelCodeOf: serialOf(13, 1) is 0x001A0001. low must stay below 1 << 17, or it
// spills into the model's bits.
constexpr uint32_t serialOf(int model, uint32_t low) { return (uint32_t(model) << 17) | low; }

struct Spawned {
    std::string program;
    qx::process::SpawnOptions options;
};

// The world the monitor sees.
struct World {
    // The serials by index; the length of this list is the count that isConnect reports.
    std::vector<uint32_t> attached;
    std::map<int, int> busyAnswers;  // index -> how many calls still answer busy
    std::map<int, int> failing;      // index -> failure code
    // What windowExists answers. A successful spawn sets it; a test clears it to let the main
    // program end.
    bool mainWindow = false;
    int identifyCalls = 0;
    std::vector<Spawned> spawned;
    int raised = 0;
    int failureMessages = 0;
    std::vector<int> dialogs;
    int quits = 0;
    int timerStarts = 0, timerStops = 0;
    // The stub main program: after it starts, it shows its window and, on
    // this many looks, resets the start-up event; nullopt never resets.
    std::optional<int> resetAfterLooks = 3;
    // Starts again from 0 with each spawn, so each started program gets its own countdown.
    int looks = 0;
    bool spawnFails = false;

    // The callbacks hold a pointer to this World, so it must outlive the Monitor they are given
    // to. In the fixture it does: world is a member and the monitors are locals of the test body.
    Services services() {
        Services s;
        s.isConnect = [this] { return int(attached.size()); };
        s.identify = [this](int i, uint32_t& serial, int timeout) {
            // Counted before the answer is chosen, so busy and failed calls are included.
            ++identifyCalls;
            EXPECT_EQ(timeout, 2);
            // Busy comes before a set failure, and both before the serial. An index with 1 here
            // answers busy once and then gives its normal answer, which is how a retry succeeds.
            // serial is left untouched unless 0 is returned.
            if (auto it = busyAnswers.find(i); it != busyAnswers.end() && it->second > 0) {
                --it->second;
                return kBusy;
            }
            if (auto it = failing.find(i); it != failing.end()) return it->second;
            // Covers a logger that went away between the count and the call.
            if (i >= int(attached.size())) return -3;
            serial = attached[size_t(i)];
            return 0;
        };
        s.windowExists = [this](const QString& c) {
            EXPECT_EQ(c, QStringLiteral("Sorel_Module"));
            // Looks count once something was spawned, as Tick asks for the window before any
            // launch too. With 3, the monitor finds the event still set on two rounds; the third
            // look resets it, and the isSet that follows ends the wait. The test for equality
            // makes this happen once for each spawn.
            if (!spawned.empty() && resetAfterLooks && ++looks == *resetAfterLooks)
                qx::sync::NamedEvent(kStartupEvent).reset();
            return mainWindow;
        };
        // Counts requests to raise, even when there is no window to raise.
        s.bringToFront = [this](const QString&) {
            ++raised;
            return mainWindow;
        };
        s.spawn = [this](const std::string& program, const std::vector<std::string>& args,
                         const qx::process::SpawnOptions& o) {
            EXPECT_TRUE(args.empty());
            qx::process::SpawnResult r;
            if (spawnFails) {
                r.error = ENOENT;
                return r;
            }
            spawned.push_back({program, o});
            // The window is there at once while the start-up event is still set, so a test can
            // tell a visible window from a program that has said it is up.
            mainWindow = true;  // its window answers from now on
            looks = 0;
            // Any positive number will do: LaunchMainProgram takes a pid of 0 or less as a failed
            // start.
            r.pid = 4242;
            return r;
        };
        s.programFolder = [] { return std::string("/opt/suite"); };
        s.launchFailedMessage = [this] { ++failureMessages; };
        s.runModal = [this](qx::ui::DialogProcedure& p) { dialogs.push_back(p.dialogId()); };
        s.quit = [this] { ++quits; };
        s.startTimer = [this] { ++timerStarts; };
        s.stopTimer = [this] { ++timerStops; };
        return s;
    }
};

// Gives each test its own settings folder, virtual time and a fresh World, and clears the state
// that objects of an earlier test can leave behind.
class TsrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the first QSettings of the test is made, since the path applies to
        // objects created afterwards. Without it the tests would read and write the user's own
        // settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
        qx::sync::clearTerminationRequest();
        // The events are shared by name, not tied to one object, so a test that ends with one set
        // would pass it on to the next.
        qx::sync::NamedEvent(kEnumerationEvent).reset();
        qx::sync::NamedEvent(kStartupEvent).reset();
    }
    void setSetting(std::optional<int> v) {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, texts().profileCompany, texts().profileProduct);
        // No value removes the key, which is a different case from a stored 0: a missing key means
        // on.
        if (v) s.setValue(QStringLiteral("Settings/WhenConnectExec"), *v);
        else s.remove(QStringLiteral("Settings/WhenConnectExec"));
        s.sync();
    }
    // Tick after the main program went away (the stub ends).
    void mainProgramEnds() { world.mainWindow = false; }

    QTemporaryDir config;
    qx::time::ScopedFakeTime time;
    World world;
};

}  // namespace

TEST_F(TsrTest, OneLoggerAtStartLaunchesNothingASecondLaunchesMinimisedFromOwnFolder) {
    world.attached = {serialOf(13, 1)};
    Monitor m(world.services());
    ASSERT_TRUE(m.Start({}));
    EXPECT_EQ(m.lastConnectCount(), 1);
    m.Tick();
    EXPECT_EQ(world.identifyCalls, 0);  // same count: no pass
    EXPECT_TRUE(world.spawned.empty());

    // Model 30 lies in the range 26 to 31. The count goes from 1 to 2, both loggers are
    // identified, and 2 is more than the 0 supported ones known so far, so a launch follows.
    world.attached.push_back(serialOf(30, 2));
    m.Tick();
    ASSERT_EQ(world.spawned.size(), 1u);
    EXPECT_EQ(world.spawned[0].program, "/opt/suite/Sorel");
    EXPECT_EQ(world.spawned[0].options.workingDir, "/opt/suite");
    EXPECT_EQ(world.spawned[0].options.show, qx::process::ShowState::Minimized);
    EXPECT_EQ(world.raised, 1);  // shown once the stub said it is up
    EXPECT_EQ(m.lastFamilyCount(), 2);
    EXPECT_EQ(m.lastConnectCount(), 2);
    EXPECT_TRUE(m.pollAllowed());
    EXPECT_FALSE(qx::sync::NamedEvent(kEnumerationEvent).isSet());  // released
    EXPECT_EQ(world.failureMessages, 0);
    EXPECT_EQ(world.timerStops, 1);
    EXPECT_EQ(world.timerStarts, 2);  // at start and after the pass
}

// Traced as supported loggers of all attached: 1 of 2 launches, 1 of 3 is no rise, 0 of 2 is a
// fall, and 1 of 3 is a rise again and launches the second time.
TEST_F(TsrTest, DetachLaunchesNothingReattachLaunchesAgainModel15DoesNotCount) {
    world.attached = {};
    Monitor m(world.services());
    ASSERT_TRUE(m.Start({}));
    world.attached = {serialOf(9, 1), serialOf(15, 2)};
    m.Tick();
    ASSERT_EQ(world.spawned.size(), 1u);
    EXPECT_EQ(m.lastFamilyCount(), 1);  // model 15 is not counted
    // Needed before the next tick: with the window still there Tick would return before it
    // identifies anything, and the checks below would prove nothing.
    mainProgramEnds();

    // Model 15 joining changes the count, but not the supported loggers.
    world.attached.push_back(serialOf(15, 3));
    m.Tick();
    EXPECT_EQ(world.spawned.size(), 1u);
    EXPECT_EQ(m.lastConnectCount(), 3);

    world.attached = {serialOf(15, 2), serialOf(15, 3)};  // the supported one goes
    m.Tick();
    EXPECT_EQ(world.spawned.size(), 1u);
    EXPECT_EQ(m.lastFamilyCount(), 0);

    world.attached.push_back(serialOf(86, 1));  // and comes back
    m.Tick();
    EXPECT_EQ(world.spawned.size(), 2u);
    EXPECT_EQ(m.lastFamilyCount(), 1);
}

TEST_F(TsrTest, WhileTheMainProgramRunsNoPassRuns) {
    world.attached = {serialOf(13, 1)};
    world.mainWindow = true;
    Monitor m(world.services());
    ASSERT_TRUE(m.Start({}));
    world.attached.push_back(serialOf(13, 2));
    m.Tick();
    m.Tick();
    EXPECT_EQ(world.identifyCalls, 0);
    // The skipped ticks did not take over the new count of 2. That is what lets the tick after the
    // main program's end see a change.
    EXPECT_EQ(m.lastConnectCount(), 1);
    EXPECT_TRUE(world.spawned.empty());
    mainProgramEnds();
    m.Tick();
    // A pass identifies each attached logger, not just the new one.
    EXPECT_EQ(world.identifyCalls, 2);
    EXPECT_EQ(m.lastConnectCount(), 2);
    EXPECT_EQ(world.spawned.size(), 1u);  // 2 supported > 0 found before
}

TEST_F(TsrTest, BusyTwiceCostsTenSecondsAndTheLoggerIsNotCounted) {
    world.attached = {};
    Monitor m(world.services());
    ASSERT_TRUE(m.Start({}));
    world.attached = {serialOf(13, 1)};
    // Both tries of the one pass answer busy, each followed by a 5 s wait.
    world.busyAnswers[0] = 2;
    // With no reset, a launch made by mistake would wait 30 s and break the upper limit on
    // busyPass as well.
    world.resetAfterLooks.reset();
    const int64_t before = time.fake().totalSleptMs();
    m.Tick();
    const int64_t busyPass = time.fake().totalSleptMs() - before;
    EXPECT_EQ(world.identifyCalls, 2);
    EXPECT_TRUE(world.spawned.empty());
    EXPECT_EQ(m.lastFamilyCount(), 0);
    // The count is taken over although the logger gave no serial, so it is not asked again until
    // the number of loggers changes.
    EXPECT_EQ(m.lastConnectCount(), 1);

    // The same pass without a busy answer: 10 s less. Busy once then an
    // answer: 5 s more than none, and the logger counts.
    world.attached.push_back(serialOf(13, 2));
    world.busyAnswers[0] = 0;
    // Logger 0 answers at once; logger 1 is busy, waits 5 s and answers on its second try. Both
    // are counted, so 2 is more than 0 and the launch follows.
    world.busyAnswers[1] = 1;
    const int64_t before2 = time.fake().totalSleptMs();
    // The first look resets the event, so the start-up wait ends in its first round and adds next
    // to nothing to the time measured.
    world.resetAfterLooks = 1;
    world.mainWindow = false;
    m.Tick();
    EXPECT_EQ(world.spawned.size(), 1u);
    EXPECT_EQ(m.lastFamilyCount(), 2);
    const int64_t secondPass = time.fake().totalSleptMs() - before2;
    EXPECT_GE(busyPass, 10000);
    EXPECT_LT(busyPass, 10000 + 300);
    EXPECT_GE(secondPass, 5000);
    EXPECT_LT(secondPass, 5000 + 300 + 200);  // plus the short start-up wait
}

TEST_F(TsrTest, TenBusyPassesResetTheEventAndKeepTheCounts) {
    world.attached = {};
    Monitor m(world.services());
    ASSERT_TRUE(m.Start({}));
    world.attached = {serialOf(13, 1)};
    // Another program holds the identification event.
    qx::sync::NamedEvent held(kEnumerationEvent);
    // A second object on the same name plays the other program: the monitor's trySet fails as long
    // as this is set.
    held.set();
    const int64_t before = time.fake().totalSleptMs();
    m.Tick();
    const int64_t spent = time.fake().totalSleptMs() - before;
    EXPECT_EQ(world.identifyCalls, 0);
    EXPECT_FALSE(held.isSet());  // the stale hold was cleared
    EXPECT_EQ(m.lastConnectCount(), 0);  // not updated: the next tick tries again
    // Each of the ten passes waits 1 ms before it tries for the event and 1000 ms after it fails,
    // which makes 10010 ms.
    EXPECT_GE(spent, 10 * 1001);
    EXPECT_LT(spent, 10 * 1001 + 50);
    // The event is free and the stored count is still 0, so this tick does the whole pass that the
    // one before could not.
    m.Tick();
    EXPECT_EQ(world.identifyCalls, 1);
    EXPECT_EQ(world.spawned.size(), 1u);
}

// Checks the setting and the argument together, first in the function and then through Start. The
// argument is compared as exact text, so a space or a leading zero spoils it, and so does a second
// argument.
TEST_F(TsrTest, SettingAndCommandLine) {
    struct Case {
        std::optional<int> value;
        QStringList args;
        bool runs;
    } cases[] = {
        {std::nullopt, {}, true}, {1, {}, true},          {7, {}, true},          {0, {}, false},
        {0, {"1"}, true},         {0, {" 1"}, false},     {0, {"1", "1"}, false}, {0, {"01"}, false},
        {0, {"1 "}, false},
    };
    for (const Case& c : cases) {
        setSetting(c.value);
        EXPECT_EQ(IsLaunchOnConnectEnabled(c.args), c.runs) << (c.value ? *c.value : -1) << " " << c.args.join('|').toStdString();
        Monitor m(world.services());
        EXPECT_EQ(m.Start(c.args), c.runs);
        // Frees the instance lock; without it the next case would fail to start because of the
        // lock and not because of its setting.
        m.Finish();
    }
    // The parameter means "do not run", so true turns the launch off.
    SaveLaunchOnConnect(true);
    EXPECT_FALSE(IsLaunchOnConnectEnabled({}));
    SaveLaunchOnConnect(false);
    EXPECT_TRUE(IsLaunchOnConnectEnabled({}));
    // Written through to the file the main program reads.
    QSettings file(ProfilePath(), QSettings::IniFormat);
    // Read through an object opened on ProfilePath itself, which shows that the function names the
    // file that was really written.
    EXPECT_EQ(file.value(QStringLiteral("Settings/WhenConnectExec")).toInt(), 1);
}

TEST_F(TsrTest, SavingZeroStopsThePollsOfTheRunningProgram) {
    world.attached = {};
    Monitor m(world.services());
    ASSERT_TRUE(m.Start({}));
    SaveLaunchOnConnect(true);
    world.attached = {serialOf(13, 1)};
    m.Tick();
    EXPECT_EQ(world.identifyCalls, 0);
    // The ticks made while the setting was 0 left the stored count alone, so the logger plugged in
    // then is still news and is identified now.
    SaveLaunchOnConnect(false);
    m.Tick();
    EXPECT_EQ(world.identifyCalls, 1);
}

TEST_F(TsrTest, ASecondInstanceEndsAndTheLockIsFreeAfterFinish) {
    Monitor first(world.services());
    ASSERT_TRUE(first.Start({}));
    // The lock keeps out a second holder inside the same process too, so no other program is
    // needed here.
    Monitor second(world.services());
    EXPECT_FALSE(second.Start({}));
    // first still exists after this: it is Finish, not the destructor, that has to free the lock
    // for third.
    first.Finish();
    EXPECT_FALSE(first.instanceHeld());
    Monitor third(world.services());
    EXPECT_TRUE(third.Start({}));
    third.Finish();
}

// The wait ends once more than 30 s have passed, not at exactly 30 s, hence the strict lower
// limit; the 300 ms on top leave room for the last step. Running out of time still returns true,
// as the program was started.
TEST_F(TsrTest, AStubThatNeverResetsIsLeftUntouchedAfterThirtySeconds) {
    world.resetAfterLooks.reset();
    Monitor m(world.services());
    ASSERT_TRUE(m.Start({}));
    const int64_t t0 = qx::time::clock().steadyMillis();
    EXPECT_TRUE(m.LaunchMainProgram());
    const int64_t waited = qx::time::clock().steadyMillis() - t0;
    EXPECT_GT(waited, 30000);
    EXPECT_LT(waited, 30300);
    EXPECT_EQ(world.raised, 0);  // left as started: minimised
    EXPECT_TRUE(qx::sync::NamedEvent(kStartupEvent).isSet());
}

// An existing window is raised and nothing is spawned, so the menu item never gives a second main
// program.
TEST_F(TsrTest, LaunchWithTheMainProgramRunningBringsItForward) {
    world.mainWindow = true;
    Monitor m(world.services());
    ASSERT_TRUE(m.Start({}));
    EXPECT_TRUE(m.LaunchMainProgram());
    EXPECT_TRUE(world.spawned.empty());
    EXPECT_EQ(world.raised, 1);
}

TEST_F(TsrTest, LaunchFailureIsSaidOnlyFromTheMenu) {
    world.spawnFails = true;
    Monitor m(world.services());
    ASSERT_TRUE(m.Start({}));
    // This is the call Tick makes. The menu's call differs in its second argument, and that alone
    // decides whether a failure is shown.
    m.OnCommand(kIdLaunch, kSilentLaunch);
    EXPECT_EQ(world.failureMessages, 0);
    m.OnCommand(kIdLaunch, 0);
    EXPECT_EQ(world.failureMessages, 1);
    EXPECT_FALSE(qx::sync::NamedEvent(kStartupEvent).isSet());  // nothing started, nothing set
}

TEST_F(TsrTest, TrayCommandsReachTheirDialogsAndTheEnd) {
    Monitor m(world.services());
    ASSERT_TRUE(m.Start({}));
    m.OnCommand(kIdAbout);
    m.OnCommand(kIdSettings);
    m.OnCommand(kIdExit);
    EXPECT_EQ(world.dialogs, (std::vector<int>{kAboutDialogId, kSettingsDialogId}));
    EXPECT_EQ(world.quits, 1);
}

TEST_F(TsrTest, TerminationStopsAPassAtOnce) {
    world.attached = {};
    Monitor m(world.services());
    ASSERT_TRUE(m.Start({}));
    world.attached = {serialOf(13, 1)};
    // The event is held so that a pass, if one ran, would have to wait about ten seconds. The
    // request made before Tick has to end it ahead of that.
    qx::sync::NamedEvent(kEnumerationEvent).set();
    qx::sync::requestTermination();
    const int64_t before = time.fake().totalSleptMs();
    m.Tick();
    EXPECT_LT(time.fake().totalSleptMs() - before, 100);
    // The request is kept for the whole process, and the tests below do not use the fixture that
    // clears it.
    qx::sync::clearTerminationRequest();
}

// Runs through all 128 values a seven-bit code can have, so both ends of the three ranges are
// covered, 15 and 88 among the refused ones.
TEST(TsrModels, SupportedCodes) {
    for (int code = 0; code < 128; ++code) {
        const bool expected = (code >= 9 && code <= 14) || (code >= 26 && code <= 31) || (code >= 85 && code <= 87);
        EXPECT_EQ(IsSupportedModel(code), expected) << code;
    }
    EXPECT_EQ(ModelCodeOf(0x003C0001), 30);
    EXPECT_EQ(ModelCodeOf(0xFFFFFFFF), 127);
}

TEST(TsrDialogs, SettingsStartsUncheckedAndOkSaves) {
    QTemporaryDir config;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    // Starts from a stored 1, so that the false read at the end can come only from the dialog's
    // OK.
    SaveLaunchOnConnect(false);
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    SettingsDialog dlg;
    // The script is set up first and played when runModal shows the dialog with this id.
    host.answerModal(kSettingsDialogId, [](qx::ui::FakeDialog& d) {
        EXPECT_EQ(d.title(), texts().settingsTitle);
        EXPECT_FALSE(d.checked(SettingsDialog::kCheck));
        EXPECT_EQ(d.text(SettingsDialog::kNote1), texts().settingsNote1);
        EXPECT_EQ(d.text(2), QStringLiteral("キャンセル"));
        // The box starts clear, so one toggle ticks it; button 1 is OK, which stores 0 through
        // onOk.
        d.toggle(SettingsDialog::kCheck);
        d.click(1);
    });
    host.runModal(dlg);
    EXPECT_FALSE(IsLaunchOnConnectEnabled({}));

    AboutDialog about;
    host.answerModal(kAboutDialogId, [](qx::ui::FakeDialog& d) {
        EXPECT_EQ(d.text(AboutDialog::kProduct), texts().productLine);
        EXPECT_EQ(d.text(AboutDialog::kVersion), QStringLiteral(" Version 4.20"));
        EXPECT_FALSE(d.text(AboutDialog::kRights).isEmpty());
        d.click(1);
    });
    host.runModal(about);
}

// For a usb_device the ids may come from ID_VENDOR_ID and ID_MODEL_ID or from PRODUCT, which
// writes hex without leading zeros: 4d2 for 04d2. A tty needs the two id properties. "104d2"
// guards against cutting to 16 bits, which would leave 04d2 and match, and "4d2x" against reading
// only the leading digits.
TEST(TsrHotplug, UdevFilter) {
    const uint16_t vid = 0x04d2, pid = 0x1234;
    struct Case {
        DeviceProperties props;
        bool logger;
    } cases[] = {
        {{{"ACTION", "add"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"ID_VENDOR_ID", "04d2"}, {"ID_MODEL_ID", "1234"}}, true},
        {{{"ACTION", "remove"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"PRODUCT", "4d2/1234/100"}}, true},
        {{{"ACTION", "add"}, {"SUBSYSTEM", "tty"}, {"ID_VENDOR_ID", "04D2"}, {"ID_MODEL_ID", "1234"}}, true},
        {{{"ACTION", "remove"}, {"SUBSYSTEM", "tty"}, {"ID_VENDOR_ID", "04d2"}, {"ID_MODEL_ID", "1234"}}, true},
        // another device, another action, an interface, another subsystem
        {{{"ACTION", "add"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"ID_VENDOR_ID", "04d2"}, {"ID_MODEL_ID", "1235"}}, false},
        {{{"ACTION", "add"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"ID_VENDOR_ID", "1d6b"}, {"ID_MODEL_ID", "1234"}}, false},
        {{{"ACTION", "change"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"ID_VENDOR_ID", "04d2"}, {"ID_MODEL_ID", "1234"}}, false},
        {{{"ACTION", "bind"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"ID_VENDOR_ID", "04d2"}, {"ID_MODEL_ID", "1234"}}, false},
        {{{"ACTION", "add"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_interface"}, {"PRODUCT", "4d2/1234/100"}}, false},
        {{{"ACTION", "add"}, {"SUBSYSTEM", "block"}, {"ID_VENDOR_ID", "04d2"}, {"ID_MODEL_ID", "1234"}}, false},
        {{{"ACTION", "add"}, {"SUBSYSTEM", "tty"}}, false},  // a pty or console: no ids
        {{{"ACTION", "add"}, {"SUBSYSTEM", "tty"}, {"PRODUCT", "4d2/1234/100"}}, false},
        {{{"ACTION", "add"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"PRODUCT", "4d2x/1234/100"}}, false},
        {{{"ACTION", "add"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"PRODUCT", "4d2/1234"}}, false},
        {{{"ACTION", "add"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"ID_VENDOR_ID", "104d2"}, {"ID_MODEL_ID", "1234"}}, false},
    };
    int i = 0;
    for (const Case& c : cases) EXPECT_EQ(IsLoggerEvent(c.props, vid, pid), c.logger) << "case " << i++;
}

TEST(TsrHotplug, ASimulatorsAnnouncementRunsTheCallback) {
    int changes = 0;
    HotplugWatcher watcher(0x04d2, 0x1234, [&changes] { ++changes; });
    ASSERT_TRUE(watcher.announcementsWatching());
    EXPECT_EQ(qx::process::announceHotplug("plug 001A0001"), 1);
    // The callback comes while events are processed, so the loop below runs them until it has
    // come. The limit of 5 s makes a lost announcement a failed check instead of a test that
    // hangs.
    QDeadlineTimer bound(5000);
    while (changes == 0 && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(changes, 1);
}
