#include "fuzz/support/temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qx::fuzz {

namespace {

constexpr char kPrefix[] = "qx-fuzz-";

// libFuzzer ends a run that found something (and some that did not) without
// running destructors: folders of this user's fuzz processes that have ended
// are removed when the next one starts. The name carries the process id.
void removeFoldersOfEndedRuns(const std::string& root) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kPrefix, 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + sizeof kPrefix - 1, nullptr, 10);
        struct stat st {};
        if (pid <= 0 || ::lstat(entry.path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        std::filesystem::remove_all(entry.path(), ec);
    }
}

struct Folder {
    std::string path;
    Folder() {
        // In memory where the system offers it: inputs are written thousands of
        // times a second, and a disk file system flushes a rewritten file on close.
        const char* base = std::getenv("TMPDIR");
        std::string root = base && *base ? base : "/tmp";
        if (::access("/dev/shm", W_OK | X_OK) == 0) root = "/dev/shm";
        removeFoldersOfEndedRuns(root);
        std::string tmpl = root + "/" + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("no private folder for the fuzz files");
        path = tmpl;
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& privateFolder() {
    static Folder folder;
    return folder.path;
}

std::string writeFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = privateFolder() + "/" + name;
    // A new file each time, never a truncated one (see above).
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0) std::abort();
        done += size_t(w);
    }
    ::close(fd);
    return path;
}

}  // namespace qx::fuzz
