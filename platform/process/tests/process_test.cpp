#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

using namespace qx::process;
namespace fs = std::filesystem;

namespace {

void localFunction() {}

// Sets XDG_RUNTIME_DIR for one test and restores it afterwards.
class ScopedXdg {
public:
    explicit ScopedXdg(const char* value) {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        had_ = old != nullptr;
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
    bool had_;
    std::string old_;
};

std::string makeTempDir(mode_t mode) {
    char tmpl[] = "/tmp/qx-process-test-XXXXXX";
    char* d = ::mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    ::chmod(d, mode);
    return d;
}

}  // namespace

TEST(Process, ExecutablePathIsThisTest) {
    std::string exe = executablePath();
    EXPECT_EQ(baseName(exe), "process_test");
    EXPECT_TRUE(fileExists(exe));
    EXPECT_EQ(executableDir(), dirName(exe));
    EXPECT_EQ(exe[0], '/');
}

TEST(Process, ModulePathOfLibraryAndExecutable) {
    std::string lib = modulePathOf(reinterpret_cast<const void*>(&executablePath));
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

TEST(Process, RuntimeDirUsesGoodXdg) {
    std::string d = makeTempDir(0700);
    ScopedXdg xdg(d.c_str());
    EXPECT_EQ(runtimeDir(), d);
    std::string sub = runtimeSubdir("sync");
    EXPECT_EQ(sub, d + "/sync");
    struct stat st {};
    ASSERT_EQ(::lstat(sub.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(runtimeSubdir("a/b"), d + "/a/b");
    EXPECT_THROW(runtimeSubdir(".."), std::system_error);
    EXPECT_THROW(runtimeSubdir(""), std::system_error);
    fs::remove_all(d);
}

TEST(Process, RuntimeDirRefusesUnsafeXdg) {
    std::string own = "/tmp/qx-runtime-" + std::to_string(::geteuid());
    std::string loose = makeTempDir(0777);
    {
        ScopedXdg xdg(loose.c_str());
        EXPECT_EQ(runtimeDir(), own);
    }
    {
        ScopedXdg xdg("/no/such/dir");
        EXPECT_EQ(runtimeDir(), own);
    }
    {
        ScopedXdg xdg("relative/dir");
        EXPECT_EQ(runtimeDir(), own);
    }
    {
        ScopedXdg xdg(nullptr);
        EXPECT_EQ(runtimeDir(), own);
        struct stat st {};
        ASSERT_EQ(::lstat(own.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
    fs::remove_all(loose);
}

TEST(Process, SpawnPassesArgumentsLiterally) {
    // The arguments reach the program as they are: no shell splits or expands them.
    SpawnResult r = spawn("sh", {"-c", "test \"$1\" = 'a b;c $HOME' && test $# = 1", "sh", "a b;c $HOME"});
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
    EXPECT_EQ(waitExit(k.pid), -1);
    SpawnResult missing = spawn("/no/such/program", {});
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(missing.pid, -1);
    EXPECT_EQ(spawn("", {}).error, ENOENT);
}

TEST(Process, SpawnedProgramGetsDefaultSignals) {
    // The host ignores SIGPIPE and blocks SIGTERM; the child must not inherit either.
    struct sigaction ign {}, old {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old);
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
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(waitExit(r.pid), 0);
}
