/*
 * Runs the openssl command line tool in a temporary folder of its own and reads and writes files
 * there. The folder lives as long as the object: the constructor makes it and the destructor
 * removes it with its contents. run builds on tryRun and turns any result but 0 into an exception.
 */
#include "platform/crypto/testing/openssl_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace qx::crypto::testing {

OpenSslTool::OpenSslTool() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-openssl-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, terminated buffer,
    // which afterwards holds the real name.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("no temporary folder");
    folder_ = buf.data();
}

OpenSslTool::~OpenSslTool() {
    // Taking an error code keeps remove_all from throwing out of the destructor; a failed removal
    // is ignored.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

int OpenSslTool::tryRun(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"openssl"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of all, which must stay unchanged until the process is
    // started.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Changes the folder in the child only, so file names in args resolve there while the test's
    // own working folder stays put.
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait; trying again keeps the child from being left unreaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // -1 stands for a tool that did not start or did not exit normally, and cannot be mistaken for
    // an exit code, which is 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void OpenSslTool::run(const std::vector<std::string>& args) const {
    if (tryRun(args) == 0) return;
    std::string command = "openssl";
    for (const std::string& a : args) command += " " + a;
    throw std::runtime_error("failed: " + command);
}

void OpenSslTool::writeFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + name);
}

void OpenSslTool::writeText(const std::string& name, const std::string& text) const {
    writeFile(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> OpenSslTool::readFile(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qx::crypto::testing
