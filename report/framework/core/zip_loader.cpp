/*
 * Opens a zip package, indexes its central directory by name and unpacks single entries on
 * request. Open finds the end record, loads the whole directory into memory and maps names to
 * pointers into that buffer. FindEntry hands out such a pointer, and ReadEntry uses it to locate,
 * read, inflate and check the data through the same stream. The pointers therefore hold only while
 * the loader lives and its directory buffer is left alone.
 */
#include "report/framework/core/zip_loader.h"

#include "report/framework/core/text_util.h"

#include <zlib.h>

#include <cstring>

namespace corvane::zip {
namespace {

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr size_t kStep = 128;

bool hasSignature(const uint8_t* p) { return le32(p) == kEndSignature; }

// Names that would leave the package root once joined to a folder are not entries.
bool unsafeName(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        // Only a whole segment counts: "a/../b" is refused, "a..b" is kept.
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

int ZipLoader::Open(const std::u16string& path) {
    if (file_.is_open()) return 0;
    packagePath_.clear();
    file_.open(varnik::ToFsPath(path), std::ios::binary | std::ios::in);
    if (!file_.is_open()) return -1;
    file_.seekg(0, std::ios::end);
    std::streamoff size = file_.tellg();
    // tellg reports failure as -1, which must be caught before the conversion to unsigned.
    if (size < 0) {
        file_.close();
        return -1;
    }
    fileSize_ = uint64_t(size);

    // The end record is searched backwards in 128-byte steps. Only the current
    // step and the three bytes after it are kept: a hit's distance to the end of
    // the file is all the later check needs.
    auto fail = [this](int code) {
        // Closing lets a later Open try again, since an open stream makes it return at once;
        // clearing drops the error flags of the failed read.
        file_.close();
        file_.clear();
        return code;
    };
    if (fileSize_ < kStep) return fail(-2);
    uint64_t heldStart = fileSize_ - kStep;
    std::vector<uint8_t> window(kStep);
    file_.seekg(std::streamoff(heldStart));
    if (!file_.read(reinterpret_cast<char*>(window.data()), kStep)) return fail(-2);
    int64_t hit = -1;
    for (size_t i = 0; i + 4 <= kStep && i <= 123; ++i)
        if (hasSignature(&window[i])) {
            hit = int64_t(heldStart + i);
            break;
        }
    while (hit < 0) {
        if (heldStart < kStep) return fail(-2);
        heldStart -= kStep;
        std::vector<uint8_t> next(kStep + 3);
        file_.seekg(std::streamoff(heldStart));
        if (!file_.read(reinterpret_cast<char*>(next.data()), kStep)) return fail(-2);
        // The three carried bytes catch a signature that straddles two steps. One starting at
        // offset 126 has two bytes in this step and two at the head of the step after it, which is
        // the one searched before.
        std::memcpy(&next[kStep], window.data(), 3);
        for (size_t i = 0; i < kStep; ++i)
            if (hasSignature(&next[i])) {
                hit = int64_t(heldStart + i);
                break;
            }
        window.assign(next.begin(), next.begin() + kStep);
    }

    uint64_t remaining = fileSize_ - uint64_t(hit);
    // The fixed part of the end record is 22 bytes, and its last two give the comment's length.
    // With 30 bytes left and a comment length of 10, 32 are needed and the record counts as
    // truncated. Extra bytes after the comment are accepted.
    if (remaining < 22) return fail(-3);
    uint8_t end[22];
    file_.clear();
    file_.seekg(std::streamoff(hit));
    if (!file_.read(reinterpret_cast<char*>(end), 22)) return fail(-3);
    if (remaining < 22u + le16(end + 20)) return fail(-3);
    uint16_t total = le16(end + 10);
    uint32_t cdSize = le32(end + 12);
    uint32_t cdOffset = le32(end + 16);

    // A directory announced past the end of the file is read as far as it goes;
    // the walk below then reports it as short.
    uint64_t available = cdOffset < fileSize_ ? fileSize_ - cdOffset : 0;
    // Capping by what the file holds keeps a false size from causing a huge allocation.
    centralDirectory_.assign(size_t(std::min<uint64_t>(cdSize, available)), 0);
    file_.seekg(std::streamoff(cdOffset));
    if (!centralDirectory_.empty()) file_.read(reinterpret_cast<char*>(centralDirectory_.data()), std::streamsize(centralDirectory_.size()));
    // A short read sets flags that would make later reads in ReadEntry fail.
    file_.clear();

    entries_.clear();
    size_t off = 0;
    const size_t cd = centralDirectory_.size();
    for (unsigned i = 0; i < total; ++i) {
        // Running out exactly between records means too few of them; a partial or unrecognised
        // record is -5 instead.
        if (off == cd) return entries_.clear(), fail(-4);
        const uint8_t* r = centralDirectory_.data() + off;
        if (cd - off < 46 || le32(r) != kCentralSignature) return entries_.clear(), fail(-5);
        size_t n = le16(r + 28), m = le16(r + 30), k = le16(r + 32);
        // The three lengths are name, extra field and comment, following 46 fixed bytes. A record
        // with a 10-byte name and nothing else takes 56 bytes. Checking this here is what allows
        // ReadEntry to index the name without a bounds test.
        if (46 + n + m + k > cd - off) return entries_.clear(), fail(-5);
        std::string name(reinterpret_cast<const char*>(r + 46), n);
        for (char& c : name) {
            if (!separatorBackslash_ && c == '\\') c = '/';
            if (separatorBackslash_ && c == '/') c = '\\';
        }
        // Only the map key is normalised; the record keeps its raw name. A repeated name replaces
        // the earlier record, and a refused name is skipped without failing the archive.
        if (!unsafeName(name)) entries_[name] = r;
        off += 46 + n + m + k;
    }
    packagePath_ = path;
    return 0;
}

const uint8_t* ZipLoader::FindEntry(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second;
}

// The record must come from this loader, because its length is not checked again. The output is
// assigned only after the CRC matches, so on failure the caller's buffer keeps its content.
int ZipLoader::ReadEntry(const uint8_t* r, std::vector<uint8_t>& out) {
    if (!r || !file_.is_open()) return -1;
    size_t n = le16(r + 28);
    if (n > 0 && r[46 + n - 1] == (separatorBackslash_ ? '\\' : '/')) return 0;
    uint16_t method = le16(r + 10);
    uint32_t crc = le32(r + 16);
    uint64_t packed = le32(r + 20);
    uint64_t size = le32(r + 24);
    uint64_t local = le32(r + 42);
    if (method != 0 && method != 8) return -1;
    if (method == 0 && packed != size) return -1;
    // Sizes that cannot be true are refused before anything is allocated.
    if (size > kMaxEntrySize || (method == 8 && size > packed * kMaxDeflateRatio)) return -1;

    uint8_t header[30];
    file_.clear();
    file_.seekg(std::streamoff(local));
    if (local + 30 > fileSize_ || !file_.read(reinterpret_cast<char*>(header), 30)) return file_.clear(), -1;
    // The local header's own name and extra lengths are needed, as its extra field can differ from
    // the directory's. With local 1000, a 10-byte name and 4 extra bytes, data starts at 1044.
    // Sizes, method and CRC come from the directory record.
    uint64_t dataStart = local + 30 + le16(header + 26) + le16(header + 28);
    if (dataStart + packed > fileSize_) return -1;
    std::vector<uint8_t> input(static_cast<size_t>(packed), 0);
    file_.seekg(std::streamoff(dataStart));
    if (packed > 0 && !file_.read(reinterpret_cast<char*>(input.data()), std::streamsize(packed))) return file_.clear(), -1;

    std::vector<uint8_t> result;
    if (method == 0) {
        result = std::move(input);
    } else {
        // One spare byte shows an entry that inflates to more than it announced.
        result.assign(size_t(size) + 1, 0);
        z_stream z{};
        // Negative window bits select raw deflate, since zip entries carry no zlib header.
        if (inflateInit2(&z, -15) != Z_OK) return -1;
        z.next_in = input.data();
        z.avail_in = uInt(input.size());
        z.next_out = result.data();
        z.avail_out = uInt(result.size());
        int rc = inflate(&z, Z_FINISH);
        // The count is taken before inflateEnd releases the stream state.
        uint64_t produced = z.total_out;
        inflateEnd(&z);
        if ((rc != Z_STREAM_END && rc != Z_OK) || produced != size) return -1;
        result.resize(size_t(size));
    }
    // For an empty entry zlib returns its initial value, 0, which is also the CRC of no data.
    uint32_t actual = uint32_t(crc32(0L, result.empty() ? Z_NULL : result.data(), uInt(result.size())));
    if (actual != crc) return -2;
    out = std::move(result);
    return 0;
}

}  // namespace corvane::zip
