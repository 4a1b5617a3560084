// QxReport and Ladro on a display with no session bus and a home they cannot
// write to: their error boxes and the report's window come as fast as with a
// bus, and no bus (dbus-launch, dbus-daemon) is started for them or left behind.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include "platform/testing/folders.h"
#include "platform/testing/xdisplay.h"
#include "sorel/shell/tests/program_run.h"

using namespace sorel::testing;
using qx::testing::childrenExcept;
using qx::testing::commandOf;

namespace {

const std::string kProgramDir = QXREPORT_DIR;

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A recorded-data file of one channel with 20 readings.
QByteArray recordText() {
    QByteArray raw;
    for (int i = 0; i < 20; ++i) {
        const int v = 1200 + i;
        raw.append(char(v & 0xFF));
        raw.append(char(v >> 8));
    }
    return "<file version=\"1.23\"><base><serial>00ABCDEF</serial><model>Omvik Velkan</model><name>x</name></base>"
           "<ch><serial>00ABCDEF</serial><model>Omvik Velkan</model><name tag=\"Room\">Unit</name><num>1</num>"
           "<time_diff>540</time_diff><std_bias>0</std_bias><dst_bias>60</dst_bias><time_zone>Tokyo Standard Time</time_zone>"
           "<type>13</type><unix_time>1700000000</unix_time><data_id>7</data_id><interval>600</interval><count>20</count>"
           "<data>" + raw.toBase64() + "</data><upper_limit>1300</upper_limit><lower_limit>1200</lower_limit>"
           "<scale_expr/><record_prop/></ch></file>";
}

QByteArray jobText(const QString& record, const QString& output) {
    return "{\"reportType\":\"OmvikReport\",\"autoDelete\":false,\"locale\":\"jpn\",\"celsius\":true,"
           "\"recordFile\":\"" + record.toUtf8() + "\",\"output\":\"" + output.toUtf8() +
           "\",\"prms\":{\"title\":\"t\",\"reportCh1Table\":true,\"reportCh1Chart\":true}}";
}

struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
};

}  // namespace

TEST(ReportSessionBus, NoBusShowsBoxesAndTheWindowAsFastAndLeavesNothingBehind) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    qx::testing::OwnProcess x;
    const std::string display = qx::testing::startXvfb(x);
    ASSERT_FALSE(display.empty()) << "Xvfb (package xvfb) did not start";
    QTemporaryDir work;
    const QString dir = work.path();
    const std::string home = (dir + QStringLiteral("/home")).toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home)));

    // The jobs: a record that is not there, one cut short, a startup file cut
    // short, and a good one.
    const QString record = dir + QStringLiteral("/record.hvz");
    writeFile(record, recordText());
    writeFile(dir + QStringLiteral("/missing.json"), jobText(dir + QStringLiteral("/none.hvz"), QString()));
    writeFile(dir + QStringLiteral("/cut.hvz"), recordText().left(300));
    writeFile(dir + QStringLiteral("/corrupt.json"), jobText(dir + QStringLiteral("/cut.hvz"), QString()));
    writeFile(dir + QStringLiteral("/broken.json"), "{\"reportType\": \"OmvikReport\",");
    writeFile(dir + QStringLiteral("/good.json"), jobText(record, dir + QStringLiteral("/out.pdf")));
    const std::string qxreport = kProgramDir + "/QxReport";
    const std::vector<Case> cases = {
        {"missing record", qxreport, {(dir + QStringLiteral("/missing.json")).toStdString()}},
        {"record cut short", qxreport, {(dir + QStringLiteral("/corrupt.json")).toStdString()}},
        {"broken startup file", qxreport, {(dir + QStringLiteral("/broken.json")).toStdString()}},
        {"good job", qxreport, {(dir + QStringLiteral("/good.json")).toStdString()}},
        {"Ladro without a job", kProgramDir + "/Ladro", {}},
    };
    ASSERT_TRUE(qx::testing::makeUnwritable(home));

    // The reference: a session bus of the test's own.
    qx::testing::OwnProcess bus;
    const std::string busPath = (dir + QStringLiteral("/bus")).toStdString();
    ASSERT_TRUE(qx::testing::startSessionBus(bus, busPath)) << "dbus-daemon did not start";
    const std::vector<pid_t> known{x.pid, bus.pid};
    const Env env{{"DISPLAY", ":" + display},
                  {"QT_QPA_PLATFORM", std::string("xcb")},
                  {"HOME", home},
                  {"XDG_CONFIG_HOME", home + "/.config"},
                  {"XDG_DATA_HOME", home + "/.local/share"},
                  {"XDG_CACHE_HOME", std::nullopt}};
    const QString shownOn = QString::fromStdString(display);

    // Starts the program, measures the time until its box or window is on the
    // display, ends it by its pid and looks for what it left.
    auto timeToWindow = [&](const Case& c, bool withBus) -> int64_t {
        Env e = env;
        e["DBUS_SESSION_BUS_ADDRESS"] = withBus ? std::optional<std::string>("unix:path=" + busPath) : std::nullopt;
        QElapsedTimer t;
        t.start();
        Child child(c.program, e, c.args);
        EXPECT_TRUE(child.started()) << c.name;
        const bool shown = waitFor([&] { return !qx::testing::shownWindows(shownOn).empty() || !child.alive(); }, 30000);
        const int64_t ms = t.elapsed();
        EXPECT_TRUE(shown && child.alive()) << c.name << ": " << child.errors();
        child.signal(SIGTERM);
        EXPECT_TRUE(child.wait(2000).has_value()) << c.name << " did not end within 2 s of SIGTERM";
        // The engine's helpers end with the program; a bus would stay.
        std::vector<pid_t> left;
        waitFor([&] { return (left = qx::testing::reapEnded(childrenExcept(known))).empty(); }, 5000);
        EXPECT_TRUE(left.empty()) << c.name << (withBus ? " with" : " without") << " a bus left "
                                  << (left.empty() ? std::string() : commandOf(left[0]));
        for (pid_t p : left) {
            ::kill(p, SIGKILL);
            int st = 0;
            ::waitpid(p, &st, 0);
        }
        return ms;
    };

    for (const Case& c : cases) {
        const int64_t with = timeToWindow(c, true);
        const int64_t without = timeToWindow(c, false);
        // A bus started for the program costs seconds with an unwritable home.
        EXPECT_LT(without, with + 1000) << c.name << ": with a bus " << with << " ms, without " << without << " ms";
    }
    qx::testing::makeWritable(home);

    // With a home it can write to, a bus started for the program would stay
    // after it ended (timeToWindow looks for it).
    timeToWindow(cases[0], false);
}
