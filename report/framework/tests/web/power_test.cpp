// Power events from a private system bus: mock logind and UPower services drive
// the pages' app.onSystemEvent hook.
#include "report/framework/qt/power_monitor.h"
#include "web_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <gtest/gtest.h>

using namespace webtest;

namespace {

// Stops a helper process by its own handle, never by name.
struct Helper {
    QProcess p;
    // Asks politely first and kills after two seconds. The wait after the kill lets the process
    // end before its QProcess is destroyed.
    ~Helper() {
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            if (!p.waitForFinished(2000)) {
                p.kill();
                p.waitForFinished(2000);
            }
        }
    }
};

// Polls the bus for the name because a started process may need a while to register it. This is
// also the first use of systemBus() in the test, so the address must be set before the call.
bool serviceUp(const QString& name) {
    return waitUntil([&] { return QDBusConnection::systemBus().interface()->isServiceRegistered(name).value(); }, 15000);
}

}  // namespace

TEST(WebPower, SystemBusEventsReachThePages) {
    // Locals are destroyed in reverse order, so both services stop before the bus they are
    // connected to.
    Helper bus, logind, upower;
    // A session-type daemon serves as the system bus here. With --nofork it remains the child
    // process that Helper can stop, and --print-address=1 writes its address to standard output,
    // where the next steps read it.
    bus.p.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.p.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return bus.p.canReadLine(); }, 10000));
    QByteArray address = bus.p.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    // Before the first use of the system bus in this process.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.constData(), 1);
    // The children get the address explicitly, so the mock services register on the private bus
    // and not on the machine's own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromUtf8(address));
    for (auto* h : {&logind, &upower}) h->p.setProcessEnvironment(env);
    logind.p.start(QStringLiteral("/usr/bin/python3"), {"-m", "dbusmock", "--template", "logind"});
    upower.p.start(QStringLiteral("/usr/bin/python3"), {"-m", "dbusmock", "--template", "upower"});
    // Both names must be present before the frame is created, so that a slow start isn't mistaken
    // for a lost event.
    ASSERT_TRUE(serviceUp(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(serviceUp(QStringLiteral("org.freedesktop.UPower")));

    Frame frame;
    auto w = openWindow(&frame, startUrl());
    ASSERT_TRUE(w);
    auto* v = w->View();
    // The hook turns each event into one string: its name, the flags that are strictly true, and a
    // monitor part when that property exists. Going to sleep thus gives "powerBroadcast:suspend",
    // and a second flag set by mistake would show up in the comparison.
    js(v, "window.events = []; app.onSystemEvent = function(e){"
          " var on = []; ['powerStatusChange','resumeAutomatic','resumeSuspend','suspend','powerSettingChange'].forEach(function(k){"
          " if (e[k] === true) on.push(k); });"
          " window.events.push(e.name + ':' + on.join(',') + ('monitorPowerOn' in e ? ' monitor ' + e.monitorPowerOn : '')); };");

    // Asks the mock to emit logind's PrepareForSleep, whose argument is true before sleep and
    // false after waking. EmitSignal expects interface, signal name, signature and an array of
    // variants, hence the boolean wrapped in a QDBusVariant inside a list. The call waits for the
    // reply, so an error is known at once.
    auto emitSleep = [](bool start) {
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                                        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        m << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep") << QStringLiteral("b")
          << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(start))});
        return QDBusConnection::systemBus().call(m).type() != QDBusMessage::ErrorMessage;
    };
    ASSERT_TRUE(emitSleep(true));
    ASSERT_TRUE(jsTrue(v, "window.events.length == 1"));
    EXPECT_EQ(js(v, "window.events[0]").toString(), QStringLiteral("powerBroadcast:suspend"));
    // One wake signal yields two events, so the count goes from 1 to 3, with the automatic resume
    // first.
    ASSERT_TRUE(emitSleep(false));
    ASSERT_TRUE(jsTrue(v, "window.events.length == 3"));
    EXPECT_EQ(js(v, "window.events[1] + ' ' + window.events[2]").toString(),
              QStringLiteral("powerBroadcast:resumeAutomatic powerBroadcast:resumeSuspend"));

    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    // The property is changed through the standard Properties interface; the monitor has to notice
    // the change and report it as a power status change.
    set << QStringLiteral("org.freedesktop.UPower") << QStringLiteral("OnBattery") << QVariant::fromValue(QDBusVariant(true));
    ASSERT_NE(QDBusConnection::systemBus().call(set).type(), QDBusMessage::ErrorMessage);
    ASSERT_TRUE(jsTrue(v, "window.events.length == 4"));
    EXPECT_EQ(js(v, "window.events[3]").toString(), QStringLiteral("powerBroadcast:powerStatusChange"));

    // The display goes dark and comes back (a stand-in for the X server's DPMS
    // state, which Xvfb does not have).
    struct Display : DisplayPowerSource {
        bool on = true;
        std::optional<bool> MonitorOn() override { return on; }
    };
    // Ownership moves to the power monitor, so the raw pointer is kept to switch the state
    // afterwards. It is valid as long as the monitor holds this source.
    auto owned = std::make_unique<Display>();
    Display* display = owned.get();
    ASSERT_NE(frame.Power(), nullptr);
    frame.Power()->SetDisplaySource(std::move(owned));
    display->on = false;
    // Polling by hand makes each change visible at a known moment. Both polls find a changed
    // state, so two events follow and the count goes from 4 to 6.
    frame.Power()->PollDisplay();
    display->on = true;
    frame.Power()->PollDisplay();
    ASSERT_TRUE(jsTrue(v, "window.events.length == 6"));
    EXPECT_EQ(js(v, "window.events[4] + ' / ' + window.events[5]").toString(),
              QStringLiteral("powerBroadcast:powerSettingChange monitor false / powerBroadcast:powerSettingChange monitor true"));
}
