#pragma once
// Test support: folders in the states a runtime or data folder can be found
// in. Tests run as root as well as as a user, so "unwritable" is made with the
// immutable attribute for root (permission bits do not bind root) and by mode
// 0500 otherwise, and "another user's" is a chown to a uid that is not ours.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace qx::testing {

// A uid other than ours (the folder's owner for "not the user's own").
inline uid_t otherUid() { return ::geteuid() == 4242 ? 4243 : 4242; }

inline bool setImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Makes a folder of ours unwritable for this process; false when it cannot.
inline bool makeUnwritable(const std::string& path) {
    if (::geteuid() == 0) return setImmutable(path, true);
    return ::chmod(path.c_str(), 0500) == 0;
}

// Undoes makeUnwritable (before the folder is removed).
inline void makeWritable(const std::string& path) {
    if (::geteuid() == 0) setImmutable(path, false);
    else ::chmod(path.c_str(), 0700);
}

}  // namespace qx::testing
