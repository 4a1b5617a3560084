// Help > Help opens the help index beside the program through the desktop's
// opener (a stand-in xdg-open in PATH here); when nothing can show it, the
// help file's message (text 2270) appears.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

#include "sorel/shell/tests/program_run.h"

using namespace sorel::testing;

namespace {

const QString kCannotStart = QStringLiteral("ヘルプファイルが起動できません。");

}  // namespace

TEST(Help, TheIndexPageGoesToTheDesktopOpenerOrItsFailureIsSaid) {
    QTemporaryDir work;
    const QString bin = work.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile stub(bin + QStringLiteral("/xdg-open"));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$QX_OPENED\"\nexit \"${QX_OPEN_EXIT:-0}\"\n");
    stub.close();
    ASSERT_TRUE(stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString index = QFileInfo(QStringLiteral(SOREL_PROBE)).absolutePath() + QStringLiteral("/help/Sorel/index.html");
    ASSERT_TRUE(QFileInfo(index).isFile()) << "the help pages are not beside the program";

    const std::string path = bin.toStdString() + ":" + qEnvironmentVariable("PATH").toStdString();
    struct Case {
        const char* name;
        std::string path;
        const char* exitCode;
        bool opened;   // the opener received the index page
        bool message;  // text 2270 was shown
    } cases[] = {
        {"the desktop shows it", path, "0", true, false},
        {"nothing on the desktop can show it", path, "3", true, true},
        {"no opener at all", bin.toStdString() + "/none", "0", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString log = work.filePath(QStringLiteral("probe.log"));
        const QString opened = work.filePath(QStringLiteral("opened"));
        QFile::remove(log);
        QFile::remove(opened);
        Child sorel(SOREL_PROBE, {{"QX_PROBE_STATE", std::string("help")},
                                  {"QX_PROBE_LOG", log.toStdString()},
                                  {"QX_OPENED", opened.toStdString()},
                                  {"QX_OPEN_EXIT", std::string(c.exitCode)},
                                  {"PATH", c.path}});
        if (c.opened) {
            // The shell makes the file before it writes the line: wait for the line.
            ASSERT_TRUE(waitFor([&] { return readText(opened).find('\n') != std::string::npos || !sorel.alive(); },
                                20000))
                << sorel.errors();
            EXPECT_EQ(readText(opened), index.toStdString() + "\n");
        }
        if (c.message) {
            ASSERT_TRUE(waitFor([&] { return logHas(log, QStringLiteral("modal QMessageBox")) || !sorel.alive(); },
                                20000))
                << sorel.errors();
            EXPECT_TRUE(logHas(log, QStringLiteral("modal QMessageBox ") + kCannotStart)) << readText(log);
        } else {
            // Opened and reaped well: the window stays as it is.
            ASSERT_TRUE(waitFor([&] { return logHas(log, QStringLiteral("window")); }, 20000));
            EXPECT_FALSE(logHas(log, QStringLiteral("modal ")));
        }
        sorel.signal(SIGTERM);
        const auto status = sorel.wait(2000);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(exitCodeOf(*status), 0);
        if (!c.message) {
            EXPECT_FALSE(logHas(log, QStringLiteral("modal "))) << readText(log);
        }
    }
}
