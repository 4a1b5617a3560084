#pragma once
// Files of one fuzz process: a private folder made at the first use and removed
// at exit, and files in it written whole from the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::fuzz {

// The process's private folder (mode 0700, in /dev/shm where it can be, else
// under TMPDIR or /tmp).
const std::string& privateFolder();
// Writes the bytes to name inside the private folder and returns its path.
std::string writeFile(const std::string& name, const uint8_t* data, size_t size);
inline std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    return writeFile(name, bytes.data(), bytes.size());
}
inline std::string writeFile(const std::string& name, const std::string& text) {
    return writeFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace qx::fuzz
