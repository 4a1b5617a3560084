// The program QxReport as the desktop starts it: "assocdoc" in capitals with
// private XDG folders, and a second copy when the package allows one window only.
#include "platform/process/process.h"
#include "platform/ui/presence.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono;

const QString kProgramDir = QStringLiteral(QXREPORT_DIR);

// The condition is tried before the clock is read, so f runs at least once even with a zero limit.
// It has to be cheap and repeatable, since it is called again after each 20 ms sleep.
template <class F>
bool waitFor(F f, milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    while (!f()) {
        if (steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

// Exit status of a child within the time; -2 when it is still running (it is then killed).
int exitWithin(pid_t pid, milliseconds limit) {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. The call
    // that succeeds also fills status and reaps the child, so the same pid must not be waited for
    // again.
    const bool done = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -2;
    }
    // A child ended by a signal has no exit code and gives -1, which keeps it apart from -2 for
    // one that ran out of time.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ReportProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (const char* d : {"data", "config", "home"}) QDir().mkpath(dir_.filePath(QLatin1String(d)));
        qputenv("XDG_DATA_HOME", dir_.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toUtf8());
        // The loop above does not create "none", so a lookup through XDG_DATA_DIRS finds no entry
        // installed on the machine.
        qputenv("XDG_DATA_DIRS", dir_.filePath(QStringLiteral("none")).toUtf8());
        qputenv("HOME", dir_.filePath(QStringLiteral("home")).toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir dir_;
};

TEST_F(ReportProgram, AssocdocInCapitalsRegistersAndShowsNoWindow) {
    const auto child = qx::process::spawn((kProgramDir + QStringLiteral("/QxReport")).toStdString(), {"ASSOCDOC"});
    ASSERT_EQ(child.error, 0);
    EXPECT_EQ(exitWithin(child.pid, seconds(60)), 0);
    EXPECT_TRUE(qx::ui::findWindows(QStringLiteral("QxReport_Module")).empty());
    QFile desktop(dir_.filePath(QStringLiteral("data/applications/QxReport.desktop")));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(desktop.readAll());
    // The quotes keep a program path with blanks as one argument; %f is where the desktop puts the
    // opened file.
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"") + kProgramDir + QStringLiteral("/QxReport\" %f"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Icon=") + kProgramDir + QStringLiteral("/QxReport.png")));
    EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("data/mime/packages/corvane-qxreport-startup.xml"))) ||
                QFile::exists(dir_.filePath(QStringLiteral("data/mime/packages/qxreport-startup.xml"))));
}

TEST_F(ReportProgram, WithOneWindowOnlyASecondCopyEndsAndLeavesTheFirst) {
    // A program folder of its own: the program and a package folder that allows one window.
    const QString prog = dir_.filePath(QStringLiteral("prog"));
    ASSERT_TRUE(QDir().mkpath(prog + QStringLiteral("/QxReport.appres")));
    // QFile::copy carries the permissions over, so the copy can still be executed.
    ASSERT_TRUE(QFile::copy(kProgramDir + QStringLiteral("/QxReport"), prog + QStringLiteral("/QxReport")));
    {
        // The block closes the file, and so writes it out, before the first copy starts and needs
        // it.
        QFile s(prog + QStringLiteral("/QxReport.appres/app-settings.txt"));
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        s.write("APP_ID=QxReport\nAPP_REGISTRYKEY=Corvane\nAPP_NAME=QxReport\nAPP_VERSION=1.0.0\nAPP_FOLDER=QxReport\n"
                "APP_SHARE_FOLDER=\nMULTIPLE_STARTS=No\n");
    }
    const std::string exe = (prog + QStringLiteral("/QxReport")).toStdString();
    const auto first = qx::process::spawn(exe, {});
    ASSERT_EQ(first.error, 0);
    // The second copy may start only when the first one's window can be found; otherwise the two
    // would race and either could be the one left.
    ASSERT_TRUE(waitFor([] { return !qx::ui::findWindows(QStringLiteral("QxReport_Module")).empty(); }, seconds(60)));
    const auto second = qx::process::spawn(exe, {});
    ASSERT_EQ(second.error, 0);
    EXPECT_EQ(exitWithin(second.pid, seconds(30)), 0);
    const auto windows = qx::ui::findWindows(QStringLiteral("QxReport_Module"));
    ASSERT_EQ(windows.size(), 1u);
    // One window alone would not tell which copy gave way; the pid does.
    EXPECT_EQ(windows[0].pid, first.pid);
    // The first ends within 2 s of SIGTERM.
    ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
    // Any exit code, or -1 for death by the signal itself, is accepted here; only running past the
    // limit gives -2.
    EXPECT_NE(exitWithin(first.pid, milliseconds(2000)), -2);
}

}  // namespace
