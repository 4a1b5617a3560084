/*
 * Lays an archive out as two growing strings: one takes the local headers and data, the other the
 * central directory, which goes behind the data with the end record once the entries are done.
 * Overrides reach the directory alone, so a local header keeps the true sizes, CRC and method. The
 * result stays in memory, where a test can damage it further, until write puts it in a file.
 */
#pragma once
// Builds small zip archives in memory for the reader's tests, with hooks to make
// them lie (sizes, CRC, method) the way damaged packages do.
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace ziptest {

struct Entry {
    std::string name;
    std::string data;
    bool deflate = true;
    // Overrides of what the central directory announces (when set).
    int64_t crc = -1, packedSize = -1, size = -1;
    int method = -1;
    size_t cutData = 0;  // bytes of compressed data left out
};

inline std::string rawDeflate(const std::string& in) {
    z_stream z{};
    // Negative window bits give a bare deflate stream without zlib header and trailer, the form a
    // zip entry holds.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream; the room it gives lets the single Z_FINISH call
    // complete.
    std::string out(deflateBound(&z, uLong(in.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline void put16(std::string& s, uint32_t v) { s += char(v & 0xFF); s += char((v >> 8) & 0xFF); }
inline void put32(std::string& s, uint32_t v) { put16(s, v & 0xFFFF); put16(s, v >> 16); }

inline std::string build(const std::vector<Entry>& entries, const std::string& comment = {}, int announce = -1) {
    std::string file, cd;
    for (const auto& e : entries) {
        std::string packed = e.deflate ? rawDeflate(e.data) : e.data;
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
        uint32_t offset = uint32_t(file.size());
        // The cut shortens the bytes laid down, not packed.size(), so the headers still announce
        // the full length; a cut larger than the data leaves none.
        std::string stored = packed.substr(0, packed.size() - std::min(packed.size(), e.cutData));
        file += "PK\x03\x04";
        put16(file, 20); put16(file, 0); put16(file, e.deflate ? 8 : 0); put16(file, 0); put16(file, 0);
        put32(file, crc); put32(file, uint32_t(packed.size())); put32(file, uint32_t(e.data.size()));
        put16(file, uint32_t(e.name.size())); put16(file, 0);
        file += e.name;
        file += stored;
        cd += "PK\x01\x02";
        put16(cd, 20); put16(cd, 20); put16(cd, 0);
        put16(cd, uint32_t(e.method >= 0 ? e.method : (e.deflate ? 8 : 0)));
        put16(cd, 0); put16(cd, 0);
        put32(cd, uint32_t(e.crc >= 0 ? e.crc : crc));
        put32(cd, uint32_t(e.packedSize >= 0 ? e.packedSize : int64_t(packed.size())));
        put32(cd, uint32_t(e.size >= 0 ? e.size : int64_t(e.data.size())));
        put16(cd, uint32_t(e.name.size())); put16(cd, 0); put16(cd, 0); put16(cd, 0); put16(cd, 0); put32(cd, 0);
        put32(cd, offset);
        cd += e.name;
    }
    uint32_t cdOffset = uint32_t(file.size());
    file += cd;
    file += "PK\x05\x06";
    put16(file, 0); put16(file, 0);
    // A non-negative announce replaces the true entry count in both count fields.
    uint32_t n = uint32_t(announce >= 0 ? announce : int(entries.size()));
    put16(file, n); put16(file, n);
    put32(file, uint32_t(cd.size())); put32(file, cdOffset);
    put16(file, uint32_t(comment.size()));
    file += comment;
    return file;
}

inline void write(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace ziptest
