#pragma once
// Paths of the running program and its libraries, the per-user runtime folder,
// and starting programs with an argument vector (never through a shell).
#include <string>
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

// XDG_RUNTIME_DIR when usable, otherwise a 0700 folder of our own under /tmp.
// Throws std::system_error when neither can be had.
std::string runtimeDir();
// A private 0700 folder below the runtime folder, created on demand.
std::string runtimeSubdir(const std::string& name);
// The path of a named object (event, lock, sink) in a runtime subfolder: letters,
// digits, '-', '_' and inner '.' stay, the rest becomes %XX, so no name can leave
// the folder and "Global\\X" and "Global_X" do not collide.
std::string runtimeObjectPath(const std::string& subdir, const std::string& name, const std::string& suffix);

struct SpawnResult {
    int error = 0;   // 0, or the errno of the failure
    pid_t pid = -1;
};
// Starts program (a path, or a name looked up in PATH) with args as argv[1..].
SpawnResult spawn(const std::string& program, const std::vector<std::string>& args);
// Waits for a child started by spawn; the exit status, or -1 when it did not exit normally.
int waitExit(pid_t pid);

}  // namespace qx::process
