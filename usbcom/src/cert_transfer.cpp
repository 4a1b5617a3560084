/*
 * Builds the frame data for certificate uploads and interprets what the logger answers about
 * certificates, access points and connection tests. An upload is first split by certificateChunks,
 * and each chunk is then passed with the whole certificate to one of the two frame builders, which
 * share appendChunk for the common tail. The code does no device I/O itself: collectApList gets
 * its blocks through the caller's fetch function.
 */
#include "usbcom/src/cert_transfer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/bytes/bytes.h"
#include "usbcom/src/errors.h"

namespace qx::usbcom {

std::vector<CertChunk> certificateChunks(size_t size) {
    std::vector<CertChunk> chunks;
    // Rounds up without adding an empty chunk: 2048 bytes give 2 chunks, 2049 give 3.
    size_t count = size / kCertChunkBytes + (size % kCertChunkBytes ? 1 : 0);
    for (size_t i = 0; i < count; ++i) {
        bool last = i + 1 == count;
        // Last is tested before first, so a certificate of one chunk is marked kChunkLast.
        uint8_t position = last ? kChunkLast : i == 0 ? kChunkFirst : kChunkMiddle;
        size_t length = last ? size - i * kCertChunkBytes : kCertChunkBytes;
        chunks.push_back({position, uint16_t(i), i * kCertChunkBytes, length});
    }
    return chunks;
}

namespace {
// c must come from certificateChunks for this same certificate, since subspan does not check its
// range.
void appendChunk(std::vector<uint8_t>& d, const CertChunk& c, std::span<const uint8_t> certificate) {
    bytes::appendLe16(d, c.index);
    bytes::appendLe16(d, uint16_t(certificate.size()));
    auto part = certificate.subspan(c.offset, c.length);
    d.insert(d.end(), part.begin(), part.end());
}
}  // namespace

std::vector<uint8_t> certificateChunkData(const CertChunk& c, std::span<const uint8_t> certificate) {
    std::vector<uint8_t> d;
    d.reserve(6 + c.length);
    bytes::appendLe16(d, kCertKindHttpsRoot);
    appendChunk(d, c, certificate);
    return d;
}

std::vector<uint8_t> certificateChunkDataEp(const CertChunk& c, uint16_t number, std::span<const uint8_t> entry,
                                            std::span<const uint8_t> certificate) {
    std::vector<uint8_t> d;
    d.reserve(2 + kCertEntryBytes + 4 + c.length);
    bytes::appendLe16(d, number);
    auto e = entry.first(std::min(entry.size(), kCertEntryBytes));
    d.insert(d.end(), e.begin(), e.end());
    // Zero-fills a short entry so that the chunk index always starts at byte 130.
    d.resize(2 + kCertEntryBytes, 0);
    appendChunk(d, c, certificate);
    return d;
}

std::vector<uint8_t> certNumberData(uint16_t number) {
    std::vector<uint8_t> d;
    bytes::appendLe16(d, number);
    return d;
}

bool certInfoSaysInstalled(std::span<const uint8_t> info) {
    auto end = std::find(info.begin(), info.end(), uint8_t(0));
    std::string_view text(reinterpret_cast<const char*>(info.data()), size_t(end - info.begin()));
    return text.find("valid from") != std::string_view::npos;
}

int collectApList(char* result, int bufSize, const ApBlockFetch& fetch) {
    const std::string_view marker(kApListEndMarker);
    size_t offset = 0;
    long long total = 0;
    auto terminate = [&] {
        if (offset < size_t(std::max(bufSize, 0))) result[offset] = '\0';
    };
    // Makes the result an empty string before the first fetch, so an early error still leaves it
    // terminated.
    terminate();
    for (int i = 0; i < kMaxApBlocks; ++i) {
        uint8_t block[kApBlockBytes] = {};
        int n = fetch(block, sizeof block);
        if (n < 0) return n;
        if (n == 0) break;
        n = std::min(n, int(kApBlockBytes));
        total += n;
        // With bufSize 1500 and two full blocks, the second makes 2048 and is refused, leaving the
        // first 1024 bytes terminated.
        if (total > bufSize) return USBCOM_ERR_BUFFER;  // this block is not copied
        std::string_view got(reinterpret_cast<const char*>(block), size_t(n));
        size_t at = got.find(marker);
        if (at == std::string_view::npos) {
            // A block that fills the buffer leaves no room for the terminator, and
            // whatever follows (more list, or the marker) cannot fit either.
            if (total >= bufSize) return USBCOM_ERR_BUFFER;
            std::memcpy(result + offset, block, size_t(n));
            offset += size_t(n);
            terminate();
            continue;
        }
        // The marker's block fits, and with it a terminator after the list.
        std::memcpy(result + offset, block, at);
        offset += at;
        terminate();
        // Searches the whole zeroed buffer, not just the n bytes received, so a short block passes
        // through its zero fill.
        if (!std::memchr(block + at, 0, kApBlockBytes - at)) return USBCOM_ERR_AP_LIST;
        return 0;
    }
    // Ended by an empty block or after the tenth.
    return bufSize > 0 ? 0 : USBCOM_ERR_BUFFER;
}

ApTestResult decodeApTestResult(const uint8_t* p) {
    ApTestResult r;
    // The logger counts stages from 0, callers from 1. All 8 reply bytes must be present.
    r.replyIndex = int(bytes::le16(p)) + 1;
    r.replyValue = bytes::le32(p + 2);
    r.replyStatus = p[6];
    r.replyDetail = p[7];
    return r;
}

}  // namespace qx::usbcom
