/*
 * Locates the program and its modules, picks a private per-user folder, and starts and reaps child
 * processes. runtimeDir tests its candidates through refuse, which returns nothing for a usable
 * folder and otherwise the reason, and the reasons collected become the exception if none passes.
 * runtimeSubdir builds on that folder and runtimeObjectPath on runtimeSubdir, so asking for an
 * object's path also creates its folder and can throw. The show state passes from spawn to
 * takeStartupShowState in the child through one environment variable.
 */
#include "platform/process/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

extern char** environ;

namespace qx::process {

namespace {

[[noreturn]] void throwErrno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// When the path cannot be resolved, it is returned as given rather than as an error.
std::string canonical(const char* p) {
    char buf[PATH_MAX];
    if (::realpath(p, buf)) return buf;
    return p;
}

// Creates path 0700 if missing, then checks it is a private folder of ours
// (used below the runtime folder, which only we can write to).
void ensurePrivateDir(const std::string& path) {
    // An existing entry is not an error here, because the checks below apply to old and new
    // folders alike.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throwErrno(errno, "mkdir " + path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throwErrno(errno, "lstat " + path);
    if (!S_ISDIR(st.st_mode)) throwErrno(ENOTDIR, "not a private folder: " + path);
    if (st.st_uid != ::geteuid()) throwErrno(EPERM, "folder owned by another user: " + path);
    // Unlike refuse, this repairs the mode, so a folder of ours at 0755 is set to 0700. The type
    // and owner checks come first, so chmod is not tried on a link or on another user's folder.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) throwErrno(errno, "chmod " + path);
}

// A relative value counts as unset, so callers need to test only for an empty string.
std::string absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v == '/' ? std::string(v) : std::string();
}

std::string withoutTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Checks one candidate; creates it (0700) first when asked. The folder is
// opened without following a symbolic link and examined through that handle,
// so what is checked is what the path named at that moment.
std::optional<RuntimeDirAttempt> refuse(const std::string& path, bool create) {
    RuntimeDirAttempt a;
    a.path = path;
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        // Permission errors and a read-only file system are reported as not writable; other mkdir
        // failures keep their errno for the message.
        a.fault = errno == EROFS || errno == EPERM || errno == EACCES ? RuntimeDirFault::NotWritable
                                                                      : RuntimeDirFault::CannotCreate;
        a.error = errno;
        if (errno == ENOENT) a.fault = RuntimeDirFault::CannotCreate;
        return a;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // O_DIRECTORY and O_NOFOLLOW make open fail on a file or a final symbolic link, with
        // ENOTDIR or ELOOP, so both map to NotDirectory.
        a.error = errno;
        if (errno == ENOENT) a.fault = RuntimeDirFault::Missing;
        else if (errno == ENOTDIR || errno == ELOOP) a.fault = RuntimeDirFault::NotDirectory;
        else a.fault = RuntimeDirFault::Unreadable;
        return a;
    }
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    // Saved at once, since faccessat and close may overwrite errno before it is reported.
    const int statErr = errno;
    // Write and search permission as the effective user; also refuses a
    // read-only file system and an immutable folder, which bind even root.
    const bool writable = statted && ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
    ::close(fd);
    // The first fault found is the one reported, so another user's folder with mode 0755 counts as
    // NotOwner, not NotPrivate.
    if (!statted) {
        a.fault = RuntimeDirFault::Unreadable;
        a.error = statErr;
    } else if (!S_ISDIR(st.st_mode)) {
        a.fault = RuntimeDirFault::NotDirectory;
    } else if (st.st_uid != ::geteuid()) {
        a.fault = RuntimeDirFault::NotOwner;
    } else if ((st.st_mode & 077) != 0) {
        a.fault = RuntimeDirFault::NotPrivate;
    } else if (!writable) {
        a.fault = RuntimeDirFault::NotWritable;
    } else {
        return std::nullopt;
    }
    return a;
}

// The user's cache folder: XDG_CACHE_HOME, or ~/.cache; empty when neither
// can be named.
std::string cacheHome() {
    if (std::string c = absoluteEnv("XDG_CACHE_HOME"); !c.empty()) return withoutTrailingSlashes(c);
    if (std::string h = absoluteEnv("HOME"); !h.empty()) return withoutTrailingSlashes(h) + "/.cache";
    return {};
}

std::string tmpBase() {
    std::string t = absoluteEnv("TMPDIR");
    return t.empty() ? std::string("/tmp") : withoutTrailingSlashes(t);
}

// The effective uid in the name gives each user a separate folder in a shared /tmp.
std::string tmpCandidate() { return tmpBase() + "/qx-runtime-" + std::to_string(::geteuid()); }

// Empty when no cache folder can be named, which tells runtimeDirCandidates to leave this
// candidate out.
std::string cacheCandidate() {
    const std::string c = cacheHome();
    return c.empty() ? std::string() : c + "/qx-runtime";
}

std::string joinAttempts(const std::vector<RuntimeDirAttempt>& attempts) {
    std::string s = "no usable runtime folder";
    for (const auto& a : attempts) s += "; " + a.path + ": " + describe(a);
    return s;
}

}  // namespace

std::string executablePath() {
    char buf[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

// If the executable's path cannot be read, this gives ".", because dirName turns an empty path
// into ".".
std::string executableDir() { return dirName(executablePath()); }

// Asks the dynamic linker for the link map of the object holding the address, and resolves its
// recorded name to a real path. An address in no loaded object gives an empty string.
std::string modulePathOf(const void* address) {
    Dl_info info {};
    struct link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
    // The main program's link map has an empty name; dli_fname then holds argv[0].
    if (!map || !map->l_name || !*map->l_name) return executablePath();
    return canonical(map->l_name);
}

std::string moduleDirOf(const void* address) { return dirName(modulePathOf(address)); }

// stat follows symbolic links, so a folder counts as existing and a dangling link does not.
bool fileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string baseName(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    if (end == 1 && path[0] == '/') return "/";
    // The search starts before any trailing slashes. For "/a/b/" end is 4, the slash is found at
    // 2, and the single character at 3 gives "b". An empty path finds no slash and stays empty.
    size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin);
}

std::string dirName(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // trailing slashes
    // After this slash is found, a run of slashes before it is dropped too: "/a//b" finds 3, steps
    // back to 2 and returns "/a".
    size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    while (slash > 0 && path[slash - 1] == '/') --slash;
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string describe(const RuntimeDirAttempt& a) {
    switch (a.fault) {
    case RuntimeDirFault::Missing: return "does not exist";
    case RuntimeDirFault::NotDirectory: return "not a folder (a file or a symbolic link)";
    case RuntimeDirFault::NotOwner: return "owned by another user";
    case RuntimeDirFault::NotPrivate: return "open to other users (mode is not 0700)";
    case RuntimeDirFault::NotWritable: return "not writable";
    case RuntimeDirFault::CannotCreate: return "cannot be created: " + std::string(std::strerror(a.error));
    case RuntimeDirFault::Unreadable: return "cannot be examined: " + std::string(std::strerror(a.error));
    }
    // Reached only by a value outside the enumerators; a new fault needs its own case above.
    return "unusable";
}

// The error code is the errno of the last attempt, or EACCES when that folder was refused by a
// check that has no errno. The base class is initialised before attempts_, so the message is built
// while the vector is still whole, and only then is it moved.
RuntimeDirError::RuntimeDirError(std::vector<RuntimeDirAttempt> attempts)
    : std::system_error(attempts.empty() || attempts.back().error == 0 ? EACCES : attempts.back().error,
                        std::generic_category(), joinAttempts(attempts)),
      attempts_(std::move(attempts)) {}

// Works from the environment alone and touches no folder, so a listed path may be missing or
// unusable. The order must stay the same as in runtimeDir.
std::vector<std::string> runtimeDirCandidates() {
    std::vector<std::string> out;
    if (std::string x = absoluteEnv("XDG_RUNTIME_DIR"); !x.empty()) out.push_back(withoutTrailingSlashes(x));
    if (std::string c = cacheCandidate(); !c.empty()) out.push_back(c);
    out.push_back(tmpCandidate());
    return out;
}

// Nothing is cached: each call reads the environment and checks the folders again, so the result
// can change between calls when either does.
std::string runtimeDir() {
    std::vector<RuntimeDirAttempt> refused;
    if (std::string x = absoluteEnv("XDG_RUNTIME_DIR"); !x.empty()) {
        x = withoutTrailingSlashes(x);
        // Made by the session, never by us.
        auto r = refuse(x, false);
        if (!r) return x;
        refused.push_back(*r);
    }
    if (std::string cache = cacheHome(); !cache.empty()) {
        // The cache folder itself is created as the base directory rules ask
        // (0700); an existing one keeps its mode, only ours has to be private.
        if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
            // mkdir makes only the last component, so a missing parent, such as an absent home
            // folder, ends in ENOENT and is reported as CannotCreate. The attempt names our folder
            // inside the cache, although the cache folder is what failed.
            refused.push_back({cacheCandidate(), errno == ENOENT ? RuntimeDirFault::CannotCreate
                                                                 : RuntimeDirFault::NotWritable, errno});
        } else {
            const std::string c = cacheCandidate();
            auto r = refuse(c, true);
            if (!r) return c;
            refused.push_back(*r);
        }
    }
    // This candidate needs no environment variable, so at least one attempt has been recorded when
    // the exception is thrown.
    const std::string t = tmpCandidate();
    auto r = refuse(t, true);
    if (!r) return t;
    refused.push_back(*r);
    throw RuntimeDirError(std::move(refused));
}

// Accepts nested names and makes them level by level, since mkdir cannot create missing parents
// and every level has to be private. Empty parts are skipped, so "a//b" gives the same folder as
// "a/b".
std::string runtimeSubdir(const std::string& name) {
    std::string path = runtimeDir();
    size_t pos = 0;
    bool any = false;
    while (pos <= name.size()) {
        size_t slash = name.find('/', pos);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty()) continue;
        // These parts would leave or repeat the current folder. Levels before the bad part have
        // already been created when this throws.
        if (part == "." || part == "..") throwErrno(EINVAL, "bad runtime folder name: " + name);
        path += "/" + part;
        ensurePrivateDir(path);
        any = true;
    }
    // A name that is empty or only slashes would otherwise return the runtime folder itself.
    if (!any) throwErrno(EINVAL, "bad runtime folder name: " + name);
    return path;
}

// Changes the environment of the whole process, which is not thread-safe, so it belongs before
// other threads start.
std::string preventSessionBusAutolaunch() {
    const char* current = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // "autolaunch:" asks for exactly what must not happen.
    if (current && *current && std::strncmp(current, "autolaunch:", 11) != 0) return current;
    std::string address = kNoSessionBus;
    if (std::string x = absoluteEnv("XDG_RUNTIME_DIR"); !x.empty()) {
        const std::string bus = withoutTrailingSlashes(x) + "/bus";
        struct stat st {};
        // lstat does not follow links, so a symbolic link to a socket is not accepted and the
        // refusing address stays in place.
        if (::lstat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid())
            address = "unix:path=" + bus;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return address;
}

SpawnResult spawn(const std::string& program, const std::vector<std::string>& args) {
    return spawn(program, args, SpawnOptions{});
}

ShowState takeStartupShowState() {
    // The static initialiser runs once, even with several threads calling, so the answer outlives
    // the variable it removes. An unknown value gives Default and is removed as well.
    static const ShowState taken = [] {
        const char* v = ::getenv(kShowStateVariable);
        ShowState s = ShowState::Default;
        if (v && std::strcmp(v, "minimized") == 0) s = ShowState::Minimized;
        else if (v && std::strcmp(v, "normal") == 0) s = ShowState::Normal;
        ::unsetenv(kShowStateVariable);
        return s;
    }();
    return taken;
}

SpawnResult spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options) {
    SpawnResult r;
    // Answered with the same error as a program that does not exist, without starting a child.
    if (program.empty()) {
        r.error = ENOENT;
        return r;
    }
    // The array borrows the characters of program and args, which stay unchanged until the spawn
    // call returns. The two extra places are for argv[0] and the closing null pointer.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child starts with no blocked signals and default handling of the
    // ones a host commonly ignores (an ignored SIGPIPE would survive exec).
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The show state travels in the child's environment only; ours keeps none.
    std::vector<std::string> envText;
    for (char** e = environ; e && *e; ++e) {
        // The '=' test makes the whole name match, so a variable such as QX_STARTUP_SHOWN is still
        // passed on. Dropping an inherited entry also prevents a duplicate when a new one is added
        // below.
        if (std::strncmp(*e, kShowStateVariable, sizeof kShowStateVariable - 1) == 0 &&
            (*e)[sizeof kShowStateVariable - 1] == '=')
            continue;
        envText.emplace_back(*e);
    }
    if (options.show != ShowState::Default)
        envText.push_back(std::string(kShowStateVariable) + (options.show == ShowState::Minimized ? "=minimized" : "=normal"));
    std::vector<char*> envp;
    envp.reserve(envText.size() + 1);
    // Pointers are taken only once envText is complete, because adding another string could move
    // the earlier ones.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The change of folder happens in the child, so the caller's own folder is untouched. A
    // relative program path containing a slash is then resolved from the new folder.
    if (!options.workingDir.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
    pid_t pid = -1;
    // The error number is the return value, not errno, and pid is meaningful only when it is 0.
    int err = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (err != 0) {
        r.error = err;
        return r;
    }
    r.pid = pid;
    return r;
}

int waitExit(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t w = ::waitpid(pid, &status, 0);
        if (w == pid) break;
        // A signal handler may interrupt the wait without the child having ended, so it is started
        // again. Other errors, such as a child already reaped, give -1.
        if (w < 0 && errno == EINTR) continue;
        return -1;
    }
    // An exit code of 3 returns 3, while a child killed by a signal returns -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Encodes byte by byte, so "a/b" becomes "a%2Fb" and a leading dot becomes "%2E", which rules out
// "." and "..". A literal '%' is encoded too, as "%25", and this keeps different names different.
// The suffix is added as it is.
std::string runtimeObjectPath(const std::string& subdir, const std::string& name, const std::string& suffix) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char from a non-ASCII name would index outside the hex table.
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || (c == '.' && !out.empty());
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // A bare '%' cannot come from the encoding, where two hex digits follow it, so an empty name
    // has a file name of its own.
    if (out.empty()) out = "%";
    return runtimeSubdir(subdir) + "/" + out + suffix;
}

}  // namespace qx::process
