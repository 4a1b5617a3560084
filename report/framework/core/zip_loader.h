#pragma once
// Reads files out of a user-interface package: a single-volume zip archive below
// 4 GiB whose entries are stored or raw-deflated, found by their exact names.
// Failures are return codes only. One stream, one read position: calls on one
// loader must not overlap.
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace corvane::zip {

class ZipLoader {
public:
    ZipLoader() = default;
    virtual ~ZipLoader() = default;
    ZipLoader(const ZipLoader&) = delete;
    ZipLoader& operator=(const ZipLoader&) = delete;

    // 0 success, -1 the file cannot be opened, -2 no end-of-central-directory
    // record, -3 the record is truncated, -4 fewer records than announced, -5 a
    // damaged record. An already open loader returns 0 and keeps its archive.
    int Open(const std::u16string& path);

    // An entry record (a pointer into the central directory) by its exact name,
    // or null. Names use "/" and no leading "/".
    const uint8_t* FindEntry(const std::string& name) const;
    const std::map<std::string, const uint8_t*>& Entries() const { return entries_; }

    // 0 success (a directory entry leaves out untouched), -1 unsupported method,
    // sizes that do not hold, or failed decompression, -2 CRC mismatch.
    int ReadEntry(const uint8_t* record, std::vector<uint8_t>& out);

    const std::u16string& PackagePath() const { return packagePath_; }

    // Sizes a package entry may announce: a deflated entry grows at most 1032
    // times, and no user-interface file is near 256 MiB.
    static constexpr uint64_t kMaxEntrySize = 256ull * 1024 * 1024;
    static constexpr uint64_t kMaxDeflateRatio = 1032;

private:
    bool separatorBackslash_ = false;
    std::u16string packagePath_;
    std::ifstream file_;
    uint64_t fileSize_ = 0;
    std::vector<uint8_t> centralDirectory_;
    std::map<std::string, const uint8_t*> entries_;
};

}  // namespace corvane::zip
