#pragma once
// Paths of the running program and its libraries, the per-user runtime folder,
// and starting programs with an argument vector (never through a shell).
#include <string>
#include <system_error>
#include <vector>
#include <sys/types.h>

namespace qx::process {

std::string executablePath();
std::string executableDir();
// The file of the shared object (or executable) that contains the given address.
std::string modulePathOf(const void* address);
std::string moduleDirOf(const void* address);

bool fileExists(const std::string& path);
// The last path component, and the path without it, as POSIX basename and
// dirname: "/a/b/" -> "b" and "/a"; "file" -> "file" and "."; "/" -> "/" and "/".
std::string baseName(const std::string& path);
std::string dirName(const std::string& path);

// The per-user runtime folder (sockets, locks, named events), the one policy of
// every program of the suite. Tried in this order, the first usable one wins:
//   1. XDG_RUNTIME_DIR, when set to an absolute path;
//   2. "qx-runtime" in the user's cache folder (XDG_CACHE_HOME, or ~/.cache),
//      created 0700 (the cache folder too, when missing);
//   3. "qx-runtime-<uid>" in TMPDIR (an absolute path), or in /tmp, created 0700.
// A folder is usable when it is a real directory (a symbolic link is never
// followed), owned by the effective user, private (no group or other access)
// and writable. A folder that fails is never used, nor repaired: one of ours
// that someone made readable by others may have been filled by them.
// Throws RuntimeDirError, naming each folder tried and why it was refused.
std::string runtimeDir();

enum class RuntimeDirFault {
    Missing,        // does not exist
    NotDirectory,   // a file, a symbolic link or something else
    NotOwner,       // owned by another user
    NotPrivate,     // group or others have access
    NotWritable,    // read-only file system, immutable, or no write permission
    CannotCreate,   // mkdir failed (errno)
    Unreadable,     // cannot be opened or examined (errno)
};
struct RuntimeDirAttempt {
    std::string path;
    RuntimeDirFault fault = RuntimeDirFault::Missing;
    int error = 0;  // the errno behind CannotCreate and Unreadable
};
// What a refused folder's fault is, in plain English for logs.
std::string describe(const RuntimeDirAttempt& attempt);

class RuntimeDirError : public std::system_error {
public:
    explicit RuntimeDirError(std::vector<RuntimeDirAttempt> attempts);
    const std::vector<RuntimeDirAttempt>& attempts() const { return attempts_; }

private:
    std::vector<RuntimeDirAttempt> attempts_;
};
// The folders runtimeDir would try now, in order.
std::vector<std::string> runtimeDirCandidates();
// A private 0700 folder below the runtime folder, created on demand. Throws
// std::system_error (RuntimeDirError for the runtime folder itself).
std::string runtimeSubdir(const std::string& name);
// The path of a named object (event, lock, sink) in a runtime subfolder: letters,
// digits, '-', '_' and inner '.' stay, the rest becomes %XX, so no name can leave
// the folder and "Global\\X" and "Global_X" do not collide.
std::string runtimeObjectPath(const std::string& subdir, const std::string& name, const std::string& suffix);

// Keeps the process (and the programs it starts) from launching a session bus
// of its own: with DBUS_SESSION_BUS_ADDRESS unset, libdbus (Qt's D-Bus) and
// GLib would start dbus-launch and a dbus-daemon that outlive the program, and
// without a writable home that takes seconds. Call before the first
// QCoreApplication. An address already set is kept; the user's bus at
// $XDG_RUNTIME_DIR/bus (a socket of ours) is named explicitly; otherwise the
// address becomes one that refuses at once (kNoSessionBus). Returns the
// address in effect.
std::string preventSessionBusAutolaunch();
inline constexpr char kNoSessionBus[] = "unix:path=/dev/null";

struct SpawnResult {
    int error = 0;   // 0, or the errno of the failure
    pid_t pid = -1;
};
// Starts program (a path, or a name looked up in PATH) with args as argv[1..].
SpawnResult spawn(const std::string& program, const std::vector<std::string>& args);
// How a started program shows its main window first. The child learns it from
// the environment value kShowStateVariable, which it takes (reads and removes,
// so its own children do not inherit it) with takeStartupShowState.
enum class ShowState { Default, Normal, Minimized };
inline constexpr char kShowStateVariable[] = "QX_STARTUP_SHOW";
struct SpawnOptions {
    std::string workingDir;  // empty: the caller's
    ShowState show = ShowState::Default;
};
// As spawn, in the given working folder and with the given show state. A
// working folder that cannot be entered fails the start (its errno).
SpawnResult spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options);
// The show state this process was started with (Default when none was given);
// the first call takes it out of the environment, later calls return the same.
ShowState takeStartupShowState();
// Waits for a child started by spawn; the exit status, or -1 when it did not exit normally.
int waitExit(pid_t pid);

}  // namespace qx::process
