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
#include <system_error>

extern char** environ;

namespace qx::process {

namespace {

[[noreturn]] void throwErrno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

std::string canonical(const char* p) {
    char buf[PATH_MAX];
    if (::realpath(p, buf)) return buf;
    return p;
}

// A folder that is ours alone: a real directory (not a symlink), owned by us,
// writable by nobody else.
bool isPrivateDir(const std::string& path, bool followSymlink) {
    struct stat st {};
    int r = followSymlink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Creates path 0700 if missing, then checks it is a private folder of ours.
void ensurePrivateDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throwErrno(errno, "mkdir " + path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throwErrno(errno, "lstat " + path);
    if (!S_ISDIR(st.st_mode)) throwErrno(ENOTDIR, "not a private folder: " + path);
    if (st.st_uid != ::geteuid()) throwErrno(EPERM, "folder owned by another user: " + path);
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) throwErrno(errno, "chmod " + path);
}

}  // namespace

std::string executablePath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string executableDir() { return dirName(executablePath()); }

std::string modulePathOf(const void* address) {
    Dl_info info {};
    struct link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
    // The main program's link map has an empty name; dli_fname then holds argv[0].
    if (!map || !map->l_name || !*map->l_name) return executablePath();
    return canonical(map->l_name);
}

std::string moduleDirOf(const void* address) { return dirName(modulePathOf(address)); }

bool fileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string baseName(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    if (end == 1 && path[0] == '/') return "/";
    size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin);
}

std::string dirName(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // trailing slashes
    size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    while (slash > 0 && path[slash - 1] == '/') --slash;
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string runtimeDir() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
        if (isPrivateDir(xdg, true)) return xdg;
    }
    std::string own = "/tmp/qx-runtime-" + std::to_string(::geteuid());
    ensurePrivateDir(own);
    return own;
}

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
        if (part == "." || part == "..") throwErrno(EINVAL, "bad runtime folder name: " + name);
        path += "/" + part;
        ensurePrivateDir(path);
        any = true;
    }
    if (!any) throwErrno(EINVAL, "bad runtime folder name: " + name);
    return path;
}

SpawnResult spawn(const std::string& program, const std::vector<std::string>& args) {
    SpawnResult r;
    if (program.empty()) {
        r.error = ENOENT;
        return r;
    }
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
    pid_t pid = -1;
    int err = ::posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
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
        if (w < 0 && errno == EINTR) continue;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string runtimeObjectPath(const std::string& subdir, const std::string& name, const std::string& suffix) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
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
    if (out.empty()) out = "%";
    return runtimeSubdir(subdir) + "/" + out + suffix;
}

}  // namespace qx::process
