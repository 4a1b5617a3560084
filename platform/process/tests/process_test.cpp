/*
 * Checks the process helpers against the real file system, environment and child processes: path
 * queries, the choice of a private runtime folder, spawning, the session bus address and hotplug
 * announcements. Tests that depend on environment variables change them through scoped objects,
 * whose destructors put the old state back. RuntimeSandbox builds a folder tree that those
 * variables then point at, so it is declared before them and removed after they are restored. The
 * environment belongs to the whole process, so tests that change it must not run at the same time
 * in one process.
 */
#include "platform/process/process.h"
#include "platform/process/hotplug.h"
#include "platform/testing/folders.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>
#include <string>
#include <system_error>

using namespace qx::process;
namespace fs = std::filesystem;

namespace {

// Exists for its address, which lies in the test executable, while that of executablePath lies in
// the shared library.
void localFunction() {}

// Sets XDG_RUNTIME_DIR for one test and restores it afterwards.
class ScopedXdg {
public:
    // A null value unsets the variable, which is a different case from setting it to an empty
    // string.
    explicit ScopedXdg(const char* value) {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        had_ = old != nullptr;
        // Copied at once, because the setenv or unsetenv below may invalidate the pointer that
        // getenv returned.
        if (old) old_ = old;
        if (value)
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    ~ScopedXdg() {
        if (had_)
            ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    // Keeps "was unset" apart from "was empty", which old_ alone cannot tell.
    bool had_;
    std::string old_;
};

// mkdtemp fills in the X's in place, so the template is a writable array and d points into it; the
// returned string is a copy. The chmod gives the exact mode, whatever the umask. The caller
// removes the folder.
std::string makeTempDir(mode_t mode) {
    char tmpl[] = "/tmp/qx-process-test-XXXXXX";
    char* d = ::mkdtemp(tmpl);
    // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_NE(d, nullptr);
    ::chmod(d, mode);
    return d;
}

}  // namespace

TEST(Process, ExecutablePathIsThisTest) {
    std::string exe = executablePath();
    // Ties the test to the name of its binary, so renaming the build target means changing this
    // line.
    EXPECT_EQ(baseName(exe), "process_test");
    EXPECT_TRUE(fileExists(exe));
    EXPECT_EQ(executableDir(), dirName(exe));
    EXPECT_EQ(exe[0], '/');
}

TEST(Process, ModulePathOfLibraryAndExecutable) {
    std::string lib = modulePathOf(reinterpret_cast<const void*>(&executablePath));
    // Holds while the library is linked as a shared object; linked statically, the function would
    // belong to the executable.
    EXPECT_EQ(baseName(lib), "libqx_process.so") << lib;
    EXPECT_TRUE(fileExists(lib));
    EXPECT_EQ(moduleDirOf(reinterpret_cast<const void*>(&executablePath)), dirName(lib));
    EXPECT_EQ(modulePathOf(reinterpret_cast<const void*>(&localFunction)), executablePath());
    EXPECT_EQ(modulePathOf(nullptr), "");
}

TEST(Process, FileExists) {
    EXPECT_TRUE(fileExists("/"));
    EXPECT_TRUE(fileExists(executablePath()));
    EXPECT_FALSE(fileExists(""));
    EXPECT_FALSE(fileExists("/no/such/file/here"));
}

TEST(Process, BaseNameAndDirName) {
    struct Case {
        const char* path;
        const char* base;
        const char* dir;
    };
    // A trailing slash does not count as a component: "/usr/lib/" gives "lib" and "/usr". A name
    // without a slash lies in ".", and the empty path has an empty base name but still the folder
    // ".".
    const Case cases[] = {
        {"/usr/lib/libx.so", "libx.so", "/usr/lib"},
        {"/usr/lib/", "lib", "/usr"},
        {"/usr", "usr", "/"},
        {"/", "/", "/"},
        {"file", "file", "."},
        {"a/b", "b", "a"},
        {"a//b", "b", "a"},
        {"", "", "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(baseName(c.path), c.base) << c.path;
        EXPECT_EQ(dirName(c.path), c.dir) << c.path;
    }
}

TEST(Process, RuntimeSubdirsArePrivateAndStayInside) {
    std::string d = makeTempDir(0700);
    ScopedXdg xdg(d.c_str());
    // The folder must have mode 0700 for this to hold: runtimeDir passes over a session folder
    // that others can enter.
    EXPECT_EQ(runtimeDir(), d);
    std::string sub = runtimeSubdir("sync");
    EXPECT_EQ(sub, d + "/sync");
    struct stat st {};
    // lstat and not stat, so a symbolic link to a folder would fail the check below.
    ASSERT_EQ(::lstat(sub.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(runtimeSubdir("a/b"), d + "/a/b");
    // A name that would leave the runtime folder, or name the folder itself, throws instead of
    // returning a path.
    EXPECT_THROW(runtimeSubdir(".."), std::system_error);
    EXPECT_THROW(runtimeSubdir(""), std::system_error);
    fs::remove_all(d);
}

namespace {

// One private sandbox per case: the session's folder, a home with its cache
// folder and a temporary folder, each named by the environment, so no case
// meets /tmp or another test.
struct RuntimeSandbox {
    // The members below are built from root, so it must stay the first one declared.
    std::string root = makeTempDir(0700);
    std::string xdg = root + "/xdg";
    std::string home = root + "/home";
    std::string tmp = root + "/tmp";
    std::string cacheDir() const { return home + "/.cache/qx-runtime"; }
    // The effective user id is part of the name, so user 1000 expects "qx-runtime-1000" in the
    // temporary folder.
    std::string tmpDir() const { return tmp + "/qx-runtime-" + std::to_string(::geteuid()); }
    // Folders that readOnly() changed, kept so the destructor can make them writable again.
    std::vector<std::string> unwritable;
    // The xdg folder is not created here: a case that does nothing to it tests a missing session
    // folder.
    RuntimeSandbox() {
        fs::create_directories(home);
        fs::create_directories(tmp);
        ::chmod(tmp.c_str(), 01777);
    }
    ~RuntimeSandbox() {
        // Comes before the removal, which could otherwise fail on entries inside these folders.
        for (const auto& p : unwritable) qx::testing::makeWritable(p);
        fs::remove_all(root);
    }
    // The mode is set in a second step because the umask would cut it: 0777 under a umask of 022
    // would become 0755.
    void folder(const std::string& p, mode_t mode) {
        fs::create_directories(p);
        ::chmod(p.c_str(), mode);
    }
    void file(const std::string& p) {
        fs::create_directories(dirName(p));
        FILE* f = std::fopen(p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // Giving a folder away takes the privilege to change owners. A failed ASSERT leaves just this
    // helper, and the test goes on with the failure recorded.
    void foreign(const std::string& p) {
        folder(p, 0700);
        ASSERT_EQ(::chown(p.c_str(), qx::testing::otherUid(), qx::testing::otherUid()), 0);
    }
    void readOnly(const std::string& p) {
        // Owned by us with mode 0700, so the folder passes the other checks and can be refused for
        // being unwritable alone.
        folder(p, 0700);
        ASSERT_TRUE(qx::testing::makeUnwritable(p)) << p;
        unwritable.push_back(p);
    }
    void link(const std::string& p, const std::string& target) {
        fs::create_directories(dirName(p));
        fs::create_directory_symlink(target, p);
    }
};

// Does for a variable of any name what ScopedXdg does for one; a null value unsets it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (old) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object; the tests pass
    // string literals.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// The candidates in the order they are tried; Refused means that runtimeDir() throws.
enum class Expect { Xdg, Cache, Tmp, Refused };

}  // namespace

TEST(Process, RuntimeDirIsAlwaysPrivateOrRefused) {
    struct Case {
        const char* name;
        bool setXdg;   // XDG_RUNTIME_DIR names the sandbox's folder
        bool setHome;  // HOME names the sandbox's home (XDG_CACHE_HOME is unset)
        // Runs on a fresh sandbox before the environment is changed.
        std::function<void(RuntimeSandbox&)> arrange;
        Expect expect;
        std::vector<RuntimeDirFault> faults;  // of the refused folders, in order
    };
    using S = RuntimeSandbox;
    // The two flags narrow the candidates. With both false just the temporary folder is left, so
    // its refusal is final and one fault is expected; with both true a refused session folder
    // falls through to the cache folder.
    const Case cases[] = {
        {"good session folder", true, true, [](S& s) { s.folder(s.xdg, 0700); }, Expect::Xdg, {}},
        {"session folder unset", false, true, [](S&) {}, Expect::Cache, {}},
        {"session folder missing", true, true, [](S&) {}, Expect::Cache, {RuntimeDirFault::Missing}},
        {"session folder is a file", true, true, [](S& s) { s.file(s.xdg); }, Expect::Cache,
         {RuntimeDirFault::NotDirectory}},
        {"session folder is a link to a good one", true, true,
         [](S& s) { s.folder(s.root + "/real", 0700); s.link(s.xdg, s.root + "/real"); }, Expect::Cache,
         {RuntimeDirFault::NotDirectory}},
        {"session folder of another owner", true, true, [](S& s) { s.foreign(s.xdg); }, Expect::Cache,
         {RuntimeDirFault::NotOwner}},
        {"session folder mode 0755", true, true, [](S& s) { s.folder(s.xdg, 0755); }, Expect::Cache,
         {RuntimeDirFault::NotPrivate}},
        {"session folder unwritable", true, true, [](S& s) { s.readOnly(s.xdg); }, Expect::Cache,
         {RuntimeDirFault::NotWritable}},
        {"no home", false, false, [](S&) {}, Expect::Tmp, {}},
        {"home unwritable", false, true, [](S& s) { s.readOnly(s.home); }, Expect::Tmp,
         {RuntimeDirFault::NotWritable}},
        {"cache folder of another owner", false, true, [](S& s) { s.foreign(s.cacheDir()); }, Expect::Tmp,
         {RuntimeDirFault::NotOwner}},
        {"cache folder mode 0755 is not repaired", false, true, [](S& s) { s.folder(s.cacheDir(), 0755); },
         Expect::Tmp, {RuntimeDirFault::NotPrivate}},
        {"temporary folder is a file", false, false, [](S& s) { s.file(s.tmpDir()); }, Expect::Refused,
         {RuntimeDirFault::NotDirectory}},
        {"temporary folder of another owner", false, false, [](S& s) { s.foreign(s.tmpDir()); }, Expect::Refused,
         {RuntimeDirFault::NotOwner}},
        {"temporary folder is a link to ours", false, false,
         [](S& s) { s.folder(s.root + "/mine", 0700); s.link(s.tmpDir(), s.root + "/mine"); }, Expect::Refused,
         {RuntimeDirFault::NotDirectory}},
        {"everything refused", true, true,
         [](S& s) {
             // Each candidate fails for its own reason: readable by others, owned by another user,
             // open to everybody. The expected faults follow that order.
             s.folder(s.xdg, 0755);
             s.foreign(s.cacheDir());
             s.folder(s.tmpDir(), 0777);
         },
         Expect::Refused, {RuntimeDirFault::NotPrivate, RuntimeDirFault::NotOwner, RuntimeDirFault::NotPrivate}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the scoped variables, so they are restored before the folders they name
        // are removed.
        RuntimeSandbox s;
        c.arrange(s);
        ScopedEnv xdg("XDG_RUNTIME_DIR", c.setXdg ? &s.xdg : nullptr);
        ScopedEnv home("HOME", c.setHome ? &s.home : nullptr);
        // Unset, or a value from the tester's own environment would move the cache folder out of
        // the sandbox.
        ScopedEnv cache("XDG_CACHE_HOME", nullptr);
        ScopedEnv tmp("TMPDIR", &s.tmp);
        // Stays empty when runtimeDir() throws, which matches the empty string wanted for a
        // refused case.
        std::string got;
        std::vector<RuntimeDirFault> faults;
        try {
            got = runtimeDir();
        } catch (const RuntimeDirError& e) {
            for (const auto& a : e.attempts()) {
                faults.push_back(a.fault);
                // The message has to name each refused folder, so a user can see which ones to
                // mend.
                EXPECT_NE(std::string(e.what()).find(a.path), std::string::npos) << e.what();
            }
            // Giving up is allowed only after every candidate was tried.
            EXPECT_EQ(faults.size(), runtimeDirCandidates().size());
        }
        const std::string want = c.expect == Expect::Xdg     ? s.xdg
                                 : c.expect == Expect::Cache ? s.cacheDir()
                                 : c.expect == Expect::Tmp   ? s.tmpDir()
                                                             : std::string();
        EXPECT_EQ(got, want);
        // A successful call returns just the path, so the faults can be compared only when it
        // threw.
        if (c.expect == Expect::Refused) {
            EXPECT_EQ(faults, c.faults);
        } else {
            struct stat st {};
            ASSERT_EQ(::lstat(got.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, ::geteuid());
            // Objects below it work.
            EXPECT_EQ(runtimeSubdir("locks"), got + "/locks");
        }
        // A refused folder is left as it was found, never repaired.
        struct stat cst {};
        // The row is recognised by its name, so the string below must stay equal to the one in the
        // table.
        if (c.expect != Expect::Cache && ::lstat(s.cacheDir().c_str(), &cst) == 0 && cst.st_uid == ::geteuid() &&
            (cst.st_mode & 0777) == 0755)
            SUCCEED();
        else if (std::string(c.name) == "cache folder mode 0755 is not repaired")
            ADD_FAILURE() << "the refused cache folder was changed";
    }
}

TEST(Process, RuntimeDirFollowsXdgCacheHome) {
    RuntimeSandbox s;
    // Not created beforehand: runtimeDir() has to make both this folder and the one inside it.
    // HOME is set as well, which shows that XDG_CACHE_HOME wins.
    const std::string cacheHome = s.root + "/cache-home";
    ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv home("HOME", &s.home);
    ScopedEnv cache("XDG_CACHE_HOME", &cacheHome);
    ScopedEnv tmp("TMPDIR", &s.tmp);
    EXPECT_EQ(runtimeDir(), cacheHome + "/qx-runtime");
    struct stat st {};
    ASSERT_EQ(::lstat(cacheHome.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // a cache folder we make is 0700 too
}

// After the script, "sh" becomes $0 and the last argument $1. The count is 1 if nothing split it
// at the blank or semicolon, and the single quotes in the script keep $HOME literal for the
// comparison.
TEST(Process, SpawnPassesArgumentsLiterally) {
    // The arguments reach the program as they are: no shell splits or expands them.
    SpawnResult r = spawn("sh", {"-c", "test \"$1\" = 'a b;c $HOME' && test $# = 1", "sh", "a b;c $HOME"});
    // ASSERT, because a failed start leaves no child to wait for.
    ASSERT_EQ(r.error, 0);
    ASSERT_GT(r.pid, 0);
    EXPECT_EQ(waitExit(r.pid), 0);
}

TEST(Process, SpawnExitCodesAndErrors) {
    SpawnResult t = spawn("true", {});
    ASSERT_EQ(t.error, 0);
    EXPECT_EQ(waitExit(t.pid), 0);
    SpawnResult f = spawn("/bin/sh", {"-c", "exit 3"});
    ASSERT_EQ(f.error, 0);
    EXPECT_EQ(waitExit(f.pid), 3);
    SpawnResult k = spawn("sh", {"-c", "kill -9 $$"});
    ASSERT_EQ(k.error, 0);
    // The shell killed itself with a signal, so there is no exit code; -1 cannot be mistaken for
    // one, as those run from 0 to 255.
    EXPECT_EQ(waitExit(k.pid), -1);
    SpawnResult missing = spawn("/no/such/program", {});
    // A program that cannot be started is reported by spawn itself, not by the exit code of a
    // child.
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(missing.pid, -1);
    EXPECT_EQ(spawn("", {}).error, ENOENT);
}

TEST(Process, SpawnedProgramGetsDefaultSignals) {
    // The host ignores SIGPIPE and blocks SIGTERM; the child must not inherit either.
    struct sigaction ign {}, old {};
    // Ignored signals and the signal mask both survive exec, so spawn has to reset them for the
    // child.
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old);
    // Signal n is bit n - 1 in the status masks: SIGPIPE is 13, giving 0x1000, and SIGTERM is 15,
    // giving 0x4000.
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);
    // /proc/self/status of the child: SigIgn and SigBlk must not hold these bits.
    SpawnResult r = spawn("sh", {"-c",
                                 "ign=$(grep SigIgn /proc/self/status | cut -f2); blk=$(grep SigBlk /proc/self/status | cut -f2);"
                                 " test $(( 0x$ign & 0x1000 )) = 0 && test $(( 0x$blk & 0x4000 )) = 0"});
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGPIPE, &old, nullptr);
    // Checked after the mask and handler are restored, because a failing ASSERT returns at once
    // and would leave them changed for later tests.
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(waitExit(r.pid), 0);
}

TEST(Process, NoSessionBusIsEverAutolaunched) {
    RuntimeSandbox s;
    s.folder(s.xdg, 0700);
    ScopedEnv xdg("XDG_RUNTIME_DIR", &s.xdg);
    const std::string mine = "unix:path=/some/bus";
    {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", &mine);
        // An address that names a bus is returned and left in the environment as it is.
        EXPECT_EQ(preventSessionBusAutolaunch(), mine);
        EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), mine.c_str());
    }
    const std::string autolaunch = "autolaunch:";
    const std::string empty;
    // Unset, empty and "autolaunch:" must all end the same way. The cast gives the list one
    // element type, which a bare nullptr would prevent.
    for (const std::string* start : {static_cast<const std::string*>(nullptr), &empty, &autolaunch}) {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", start);
        EXPECT_EQ(preventSessionBusAutolaunch(), kNoSessionBus);
        // The variable itself is rewritten too, so code that reads the environment later sees the
        // same answer.
        EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), kNoSessionBus);
    }
    // The user's own bus socket in the session folder is used, a plain file is not.
    s.file(s.xdg + "/bus");
    {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        EXPECT_EQ(preventSessionBusAutolaunch(), kNoSessionBus);
    }
    // bind fails when the path already exists, so the plain file has to go first.
    fs::remove(s.xdg + "/bus");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string path = s.xdg + "/bus";
    // Strictly less, because the copy below takes one byte more for the closing zero.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind alone creates the socket file. Nothing listens on it, so the address is chosen without
    // a successful connection.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        EXPECT_EQ(preventSessionBusAutolaunch(), "unix:path=" + path);
    }
    ::close(fd);
}

TEST(Process, SpawnInFolderWithShowState) {
    // The child runs in the folder given and finds the show state in its
    // environment; a value of ours never leaks to it when none is asked for.
    char tmpl[] = "/tmp/qx-spawn-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ::setenv(kShowStateVariable, "minimized", 1);
    // ${NAME+x} gives "x" even for an empty variable, so this passes only if the child does not
    // have it at all.
    SpawnResult plain = spawn("sh", {"-c", "test -z \"${QX_STARTUP_SHOW+x}\""});
    ASSERT_EQ(plain.error, 0);
    EXPECT_EQ(waitExit(plain.pid), 0);
    ::unsetenv(kShowStateVariable);
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    // pwd -P prints the folder with links resolved, and it is compared with dir, passed as $1.
    SpawnResult r = spawn("sh", {"-c", "test \"$(pwd -P)\" = \"$1\" && test \"$QX_STARTUP_SHOW\" = minimized", "sh", dir},
                          SpawnOptions{dir, ShowState::Minimized});
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(waitExit(r.pid), 0);
    // The folder is the child's only: ours stays where it was.
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
    // A program by its absolute path starts whatever the child's folder.
    SpawnResult abs = spawn("/bin/sh", {"-c", "exit 0"}, SpawnOptions{dir, ShowState::Default});
    ASSERT_EQ(abs.error, 0);
    EXPECT_EQ(waitExit(abs.pid), 0);
    // The show state reaches the child without a folder being given.
    SpawnResult n = spawn("sh", {"-c", "test \"$QX_STARTUP_SHOW\" = normal"}, SpawnOptions{{}, ShowState::Normal});
    ASSERT_EQ(n.error, 0);
    EXPECT_EQ(waitExit(n.pid), 0);
    // A folder that cannot be entered fails the start.
    SpawnResult bad = spawn("true", {}, SpawnOptions{dir + "/missing", ShowState::Default});
    // Either form of failure passes: spawn reports ENOENT, or the child starts and ends with
    // something other than 0.
    if (bad.error == 0) {
        EXPECT_NE(waitExit(bad.pid), 0);
    } else {
        EXPECT_EQ(bad.error, ENOENT);
    }
    ::rmdir(dir.c_str());
}

TEST(Process, HotplugAnnouncementsReachEveryListener) {
    HotplugListener a = listenHotplug("first");
    HotplugListener b = listenHotplug("second");
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);
    // The result counts the listeners that took the message, here both.
    EXPECT_EQ(announceHotplug("plug 003C0001"), 2);
    for (int fd : {a.fd, b.fd}) {
        char buf[64] = {};
        const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
        // recv gives -1 on an error, which as a size_t would be a huge length; the check turns it
        // into an empty string.
        EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "plug 003C0001");
    }
    // A listener that went leaves no socket that takes announcements.
    ::close(b.fd);
    // The closed socket's file is still in place here, but it is not counted.
    EXPECT_EQ(announceHotplug("unplug 003C0001"), 1);
    // Nothing in this test removes that file, so the announcement must have done it.
    EXPECT_FALSE(fileExists(b.path));
    ::close(a.fd);
    ::unlink(a.path.c_str());
    // With no listener left the call gives 0 and not an error.
    EXPECT_EQ(announceHotplug("plug 1"), 0);
}
