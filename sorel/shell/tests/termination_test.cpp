// Sorel asked to end (SIGTERM, SIGINT, SIGHUP) in each state it can be in: the
// main window, the box about the missing resource library (before the main
// loop runs), the About box, a modal dialog, a download running against a
// simulated logger, the main view's poll reading loggers it has not seen, and a
// second copy waiting for a first one that does not answer. Each time it ends within 2 s, in order: the lock and the presence
// socket are free, the named events are not left set, the profile is saved,
// no partial data file is left, and a new Sorel starts at once.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

#include "platform/sync/sync.h"
#include "sim/testing/usb_rig.h"
#include "sorel/shell/tests/program_run.h"

using namespace sorel::testing;

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kEndMs = 2000;      // the bound every state must meet
constexpr int kStartBoundMs = 20000;  // a start on a loaded machine (only a bound, never waited out)

class Termination : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        ASSERT_FALSE(runtime.isEmpty());
        ASSERT_TRUE(QDir().mkpath(data));
    }
    void fresh() {
        QDir(config).removeRecursively();
        QFile::remove(log);
    }
    Env probe(const char* state) const {
        return {{"QX_PROBE_STATE", state}, {"QX_PROBE_LOG", log.toStdString()}, {"QX_PROBE_DATA", data.toStdString()}};
    }
    bool logged(const QString& prefix, int boundMs = kStartBoundMs) const {
        return waitFor([&] { return logHas(log, prefix); }, boundMs);
    }
    bool windowShown(Child& c) const {
        return waitFor([&] { return !windowSockets(runtime).isEmpty() || !c.alive(); }, kStartBoundMs) && c.alive();
    }

    // Sends the signal and checks the orderly end.
    void expectOrderlyEnd(Child& c, int sig, int exitCode, bool profileSaved) {
        SCOPED_TRACE(::strsignal(sig));
        QElapsedTimer t;
        t.start();
        c.signal(sig);
        const auto status = c.wait(kEndMs);
        ASSERT_TRUE(status.has_value()) << "still running " << kEndMs << " ms after the signal";
        EXPECT_LT(t.elapsed(), kEndMs);
        EXPECT_EQ(exitCodeOf(*status), exitCode) << c.errors();
        EXPECT_TRUE(windowSockets(runtime).isEmpty()) << windowSockets(runtime).join(' ').toStdString();
        EXPECT_TRUE(instanceLockFree());
        for (const char* name : {"WinCtrlSOREL", "QxVelkxUCom_APL"}) EXPECT_FALSE(qx::sync::NamedEvent(name).isSet());
        if (profileSaved) {
            const QStringList files = profileFiles(config);
            ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
            EXPECT_NE(readText(files[0]).find("frameX="), std::string::npos) << readText(files[0]);
        }
    }

    void expectNewSorelStartsAtOnce() {
        Child next(SOREL_EXE);
        ASSERT_TRUE(windowShown(next)) << "a new Sorel did not come up: " << next.errors();
        EXPECT_FALSE(instanceLockFree());  // it is the one instance
        next.signal(SIGTERM);
        const auto status = next.wait(kEndMs);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(exitCodeOf(*status), 0);
    }

    QTemporaryDir work;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString log = work.filePath(QStringLiteral("probe.log"));
    const QString data = work.filePath(QStringLiteral("data"));
};

TEST_F(Termination, MainWindow) {
    for (int sig : kSignals) {
        fresh();
        Child c(SOREL_EXE);
        ASSERT_TRUE(windowShown(c)) << c.errors();
        expectOrderlyEnd(c, sig, 0, true);
    }
    expectNewSorelStartsAtOnce();
}

TEST_F(Termination, MissingResourceLibraryBoxBeforeTheMainLoop) {
    // The program alone in a folder: no Sorel.rcc beside it.
    const QString lonely = work.filePath(QStringLiteral("lonely/Sorel"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lonely).path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SOREL_PROBE), lonely));
    for (int sig : kSignals) {
        fresh();
        Child c(lonely.toStdString(), probe(""));
        ASSERT_TRUE(logged(QStringLiteral("modal QMessageBox Sorel.rccがみつかりません。"))) << c.errors();
        expectOrderlyEnd(c, sig, 1, false);
        EXPECT_FALSE(logHas(log, QStringLiteral("window")));
    }
    expectNewSorelStartsAtOnce();
}

TEST_F(Termination, AboutBox) {
    for (int sig : kSignals) {
        fresh();
        Child c(SOREL_PROBE, probe("about"));
        ASSERT_TRUE(logged(QStringLiteral("modal "))) << c.errors();
        expectOrderlyEnd(c, sig, 0, true);
    }
    expectNewSorelStartsAtOnce();
}

TEST_F(Termination, ModalDialog) {
    for (int sig : kSignals) {
        fresh();
        Child c(SOREL_PROBE, probe("dialog"));
        ASSERT_TRUE(logged(QStringLiteral("modal QFileDialog"))) << c.errors();
        expectOrderlyEnd(c, sig, 0, true);
    }
    expectNewSorelStartsAtOnce();
}

TEST_F(Termination, DownloadRunningAgainstASimulatedLogger) {
    // A USB-serial logger with a million readings: the download takes seconds.
    constexpr uint32_t kVendor = (9u << 17) | 0x0123;
    constexpr uint32_t kSerial = (30u << 17) | 0x0456;
    qx::sim::testing::UsbRig rig(kVendor, 0x0901, kSerial, 0x1E02);
    rig.logger(kSerial).model->device().setReadings(qx::sim::makeReadings(1000000, qx::sim::ReadingPattern::Ramp));
    Env env = probe("download");
    env["QX_PROBE_SERIAL"] = QString::number(kSerial, 16).toStdString();
    for (int sig : kSignals) {
        fresh();
        Child c(SOREL_PROBE, env);
        ASSERT_TRUE(logged(QStringLiteral("download running"))) << c.errors() << readText(log);
        ASSERT_FALSE(logHas(log, QStringLiteral("download ended"))) << "the download was over too soon to be stopped";
        expectOrderlyEnd(c, sig, 0, true);
        // The library's cancel ended it (a failure result), and nothing was saved.
        EXPECT_TRUE(logHas(log, QStringLiteral("download ended -"))) << readText(log);
        EXPECT_FALSE(logHas(log, QStringLiteral("saved")));
        EXPECT_TRUE(QDir(data).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty())
            << QDir(data).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    }
    expectNewSorelStartsAtOnce();
}

TEST_F(Termination, PollReadingNewLoggers) {
    // Every answer comes 400 ms late, so reading a new logger takes seconds: the
    // signal always lands while the poll is reading.
    constexpr uint32_t kVendor = (9u << 17) | 0x0124;
    constexpr uint32_t kSerial = (30u << 17) | 0x0457;
    qx::sim::testing::UsbRig rig(kVendor, 0x0901, kSerial, 0x1E02);
    for (uint32_t s : {kVendor, kSerial}) rig.faults(s).add("slow=400");
    auto reading = [&] {
        for (uint32_t s : {kVendor, kSerial})
            if (rig.logger(s).log->frames().size() > 4) return true;  // beyond identification
        return false;
    };
    for (int sig : kSignals) {
        fresh();
        for (uint32_t s : {kVendor, kSerial}) rig.logger(s).log->clear();
        Child c(SOREL_EXE);
        ASSERT_TRUE(windowShown(c)) << c.errors();
        ASSERT_TRUE(waitFor(reading, kStartBoundMs)) << "the poll never read the loggers";
        expectOrderlyEnd(c, sig, 0, true);
    }
    rig.clearFaults();
    expectNewSorelStartsAtOnce();
}

TEST_F(Termination, BluetoothSearchRunning) {
    // A search of a minute over the in-process radio.
    Env env = probe("search");
    env["QX_BLE_BACKEND"] = "sim";
    for (int sig : kSignals) {
        fresh();
        Child c(SOREL_PROBE, env);
        ASSERT_TRUE(logged(QStringLiteral("search running"))) << c.errors();
        expectOrderlyEnd(c, sig, 0, true);
        // Its own cancel ended it (-203), the library was not torn down under it.
        EXPECT_TRUE(logHas(log, QStringLiteral("search ended -203"))) << readText(log);
    }
    expectNewSorelStartsAtOnce();
}

TEST_F(Termination, SecondCopyWaitingForAStoppedFirst) {
    Child first(SOREL_EXE);
    ASSERT_TRUE(windowShown(first)) << first.errors();
    first.signal(SIGSTOP);
    for (int sig : kSignals) {
        SCOPED_TRACE(::strsignal(sig));
        QFile::remove(log);
        Child second(SOREL_PROBE, probe(""));
        ASSERT_TRUE(logged(QStringLiteral("started"))) << second.errors();
        QElapsedTimer t;
        t.start();
        second.signal(sig);
        const auto status = second.wait(kEndMs);
        ASSERT_TRUE(status.has_value()) << "the waiting copy did not end within 2 s of the signal";
        EXPECT_LT(t.elapsed(), kEndMs);
        EXPECT_EQ(exitCodeOf(*status), 1) << second.errors();  // it did not start, nor hand over
        EXPECT_FALSE(logHas(log, QStringLiteral("window")));
        EXPECT_FALSE(instanceLockFree());  // still the first copy's
    }
    first.signal(SIGCONT);
    QDir(config).removeRecursively();
    expectOrderlyEnd(first, SIGTERM, 0, true);
    expectNewSorelStartsAtOnce();
}

TEST(SecondCopy, GivesUpOnAStoppedFirstAfterFiveSecondsAndSaysSo) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    Child first(SOREL_EXE);
    ASSERT_TRUE(waitFor([&] { return !windowSockets(runtime).isEmpty(); }, kStartBoundMs)) << first.errors();
    first.signal(SIGSTOP);
    QElapsedTimer t;
    t.start();
    Child second(SOREL_EXE);
    // Five seconds of waiting, plus its own start.
    const auto status = second.wait(5000 + 3000);
    ASSERT_TRUE(status.has_value()) << "the second copy still waits after 8 s";
    EXPECT_GE(t.elapsed(), 4900);
    EXPECT_EQ(exitCodeOf(*status), 1);
    const std::string said = second.errors();
    EXPECT_NE(said.find("does not answer"), std::string::npos) << said;
    EXPECT_NE(said.find(std::to_string(first.pid())), std::string::npos) << said;
    first.signal(SIGCONT);
    first.signal(SIGTERM);
    const auto firstStatus = first.wait(kEndMs);
    ASSERT_TRUE(firstStatus.has_value());
    EXPECT_EQ(exitCodeOf(*firstStatus), 0);
}

}  // namespace
