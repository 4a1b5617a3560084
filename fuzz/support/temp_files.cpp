#include "fuzz/support/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qx::fuzz {

namespace {

struct Folder {
    std::string path;
    Folder() {
        // In memory where the system offers it: inputs are written thousands of
        // times a second, and a disk file system flushes a rewritten file on close.
        const char* base = std::getenv("TMPDIR");
        std::string root = base && *base ? base : "/tmp";
        if (::access("/dev/shm", W_OK | X_OK) == 0) root = "/dev/shm";
        std::string tmpl = root + "/qx-fuzz-XXXXXX";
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
