#pragma once
// Test support: the openssl command-line tool, run with an argument vector (no
// shell) in a private temporary folder that goes with the object. Tests make
// their certificates, keys and PKCS#12 files with it at run time.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::crypto::testing {

class OpenSslTool {
public:
    OpenSslTool();  // creates the folder (0700) under TMPDIR or /tmp
    ~OpenSslTool();
    OpenSslTool(const OpenSslTool&) = delete;
    OpenSslTool& operator=(const OpenSslTool&) = delete;

    const std::string& folder() const { return folder_; }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    // Runs "openssl args..." in the folder; its output is discarded. Throws
    // std::runtime_error naming the command when it does not exit with 0.
    void run(const std::vector<std::string>& args) const;
    // Exit status, without throwing.
    int tryRun(const std::vector<std::string>& args) const;

    void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) const;
    void writeText(const std::string& name, const std::string& text) const;
    std::vector<uint8_t> readFile(const std::string& name) const;

private:
    std::string folder_;
};

}  // namespace qx::crypto::testing
