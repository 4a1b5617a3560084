// Sorel's runtime folder (its lock, presence socket and named events) as the
// environment leaves it: the session's folder unset, a file, another user's,
// open to others or unwritable; no usable home; a planted folder in the
// temporary folder. Sorel always runs in a private folder of its own, or
// says which folders it tried and why each was refused, and exits non-zero.
// It never aborts.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "platform/testing/folders.h"
#include "sorel/shell/tests/program_run.h"

using namespace sorel::testing;
namespace fs = std::filesystem;

namespace {

struct Sandbox {
    // Directly in /tmp, whatever TMPDIR is: the presence socket's path below the
    // home's cache folder must stay within a socket address's 107 bytes.
    QTemporaryDir dir{QStringLiteral("/tmp/qx-rf-XXXXXX")};
    std::string root = dir.path().toStdString();
    std::string xdg = root + "/xdg";
    std::string home = root + "/home";
    std::string tmp = root + "/tmp";
    std::string config = root + "/config";
    std::string cacheDir() const { return home + "/.cache/qx-runtime"; }
    std::string tmpDir() const { return tmp + "/qx-runtime-" + std::to_string(::geteuid()); }
    std::vector<std::string> frozen;
    Sandbox() {
        fs::create_directories(home);
        fs::create_directories(tmp);
        ::chmod(tmp.c_str(), 01777);
    }
    ~Sandbox() {
        for (const auto& p : frozen) qx::testing::makeWritable(p);
    }
    void folder(const std::string& p, mode_t mode) {
        fs::create_directories(p);
        ::chmod(p.c_str(), mode);
    }
    void file(const std::string& p) { QFile(QString::fromStdString(p)).open(QIODevice::WriteOnly); }
    void foreign(const std::string& p) {
        folder(p, 0700);
        ASSERT_EQ(::chown(p.c_str(), qx::testing::otherUid(), qx::testing::otherUid()), 0);
    }
    void unwritable(const std::string& p) {
        folder(p, 0700);
        ASSERT_TRUE(qx::testing::makeUnwritable(p)) << p;
        frozen.push_back(p);
    }
};

enum class Uses { Xdg, Cache, Tmp, Nothing };

}  // namespace

TEST(RuntimeFolder, SorelUsesAPrivateFolderOrSaysWhyNotAndNeverAborts) {
    struct Case {
        const char* name;
        bool setXdg, setHome;
        std::function<void(Sandbox&)> arrange;
        Uses uses;
    };
    using S = Sandbox;
    const Case cases[] = {
        {"session folder good", true, true, [](S& s) { s.folder(s.xdg, 0700); }, Uses::Xdg},
        {"session folder unset", false, true, [](S&) {}, Uses::Cache},
        {"session folder is a file", true, true, [](S& s) { s.file(s.xdg); }, Uses::Cache},
        {"session folder of another owner", true, true, [](S& s) { s.foreign(s.xdg); }, Uses::Cache},
        {"session folder mode 0755", true, true, [](S& s) { s.folder(s.xdg, 0755); }, Uses::Cache},
        {"session folder unwritable", true, true, [](S& s) { s.unwritable(s.xdg); }, Uses::Cache},
        {"home unwritable", false, true, [](S& s) { s.unwritable(s.home); }, Uses::Tmp},
        {"home unwritable, temporary one a file", false, true,
         [](S& s) {
             s.unwritable(s.home);
             s.file(s.tmpDir());
         },
         Uses::Nothing},
        {"no home, temporary one another user's", false, false, [](S& s) { s.foreign(s.tmpDir()); }, Uses::Nothing},
        {"session folder mode 0755, home unwritable, temporary one mode 0755", true, true,
         [](S& s) {
             s.folder(s.xdg, 0755);
             s.unwritable(s.home);
             s.folder(s.tmpDir(), 0755);
         },
         Uses::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox s;
        c.arrange(s);
        const QString log = s.dir.filePath(QStringLiteral("probe.log"));
        Env env{{"XDG_RUNTIME_DIR", c.setXdg ? std::optional<std::string>(s.xdg) : std::nullopt},
                {"HOME", c.setHome ? std::optional<std::string>(s.home) : std::nullopt},
                {"XDG_CACHE_HOME", std::nullopt},
                {"XDG_CONFIG_HOME", s.config},
                {"TMPDIR", s.tmp},
                {"QX_PROBE_LOG", log.toStdString()}};
        Child sorel(SOREL_PROBE, env);
        ASSERT_TRUE(sorel.started());
        if (c.uses != Uses::Nothing) {
            const std::string used = c.uses == Uses::Xdg ? s.xdg : c.uses == Uses::Cache ? s.cacheDir() : s.tmpDir();
            ASSERT_TRUE(waitFor([&] { return !windowSockets(QString::fromStdString(used)).isEmpty() || !sorel.alive(); },
                                20000))
                << sorel.errors();
            ASSERT_TRUE(sorel.alive()) << sorel.errors();
            struct stat st {};
            ASSERT_EQ(::lstat(used.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, ::geteuid());
            sorel.signal(SIGTERM);
            const auto status = sorel.wait(2000);
            ASSERT_TRUE(status.has_value());
            EXPECT_EQ(exitCodeOf(*status), 0) << sorel.errors();
        } else {
            // The box names the folders and why; the log names them too.
            ASSERT_TRUE(waitFor([&] { return logHas(log, QStringLiteral("modal QMessageBox")) || !sorel.alive(); },
                                20000))
                << sorel.errors();
            const QString box = logLines(log).filter(QStringLiteral("modal QMessageBox")).join('\n');
            EXPECT_TRUE(box.contains(QStringLiteral("作業用フォルダ"))) << box.toStdString();
            EXPECT_TRUE(box.contains(QString::fromStdString(s.tmpDir()))) << box.toStdString();
            const std::string said = sorel.errors();
            EXPECT_NE(said.find("no usable runtime folder"), std::string::npos) << said;
            EXPECT_NE(said.find(s.tmpDir()), std::string::npos) << said;
            sorel.signal(SIGTERM);
            const auto status = sorel.wait(2000);
            ASSERT_TRUE(status.has_value());
            EXPECT_EQ(exitCodeOf(*status), 1) << said;  // an exit of its own, not an abort
            EXPECT_FALSE(logHas(log, QStringLiteral("window")));
        }
        // A refused planted folder is left as it was.
        struct stat tst {};
        if (::lstat(s.tmpDir().c_str(), &tst) == 0 && S_ISDIR(tst.st_mode) && c.uses == Uses::Nothing &&
            tst.st_uid == ::geteuid()) {
            EXPECT_EQ(tst.st_mode & 0777, 0755u);
        }
    }
}
