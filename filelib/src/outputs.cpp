/*
 * Builds a file under a temporary name beside its target and renames it into place at the end. The
 * calls run open(), then write() as often as needed, then flush(), which syncs, closes, renames
 * and sets committed_. The fields carry that state: fd_ is -1 whenever no descriptor is held, and
 * the destructor's discard() unlinks temp_ unless committed_ says it became the target.
 */
#include "filelib/src/outputs.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::file {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RandomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

}  // namespace

AtomicFileOutput::~AtomicFileOutput() { discard(); }

void AtomicFileOutput::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
    temp_.clear();
}

bool AtomicFileOutput::open(const std::string& path) {
    if (path.empty() || path.back() == '/') return false;
    struct stat st{};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return false;
    path_ = path;
    const std::string folder = FolderOf(path);
    // A short hidden name, so a target name near the length limit still fits.
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        // rename() works only within one filesystem, so the temporary file goes in the target's
        // own folder.
        temp_ = folder + "/.qxfl-" + RandomSuffix() + ".tmp";
        // O_EXCL turns a name already taken into EEXIST, the one error worth another random
        // suffix.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temp_.clear();
        return false;
    }
    // A replaced file keeps its permissions.
    if (exists) (void)::fchmod(fd_, st.st_mode & 07777);
    return true;
}

bool AtomicFileOutput::write(const char* data, size_t size) {
    if (fd_ < 0) return false;
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A call may take fewer bytes than asked, so the loop goes on with the rest.
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool AtomicFileOutput::flush() {
    if (fd_ < 0) return false;
    const bool ok = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!ok || !closed || ::rename(temp_.c_str(), path_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

}  // namespace corvane::file
