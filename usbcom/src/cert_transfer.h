#pragma once
// Certificates, the access-point list and the connection test on the USB-serial
// loggers: the chunk rule of a certificate upload, the frames' data, the
// assembly of the access-point list from its blocks, and the test result.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qx::usbcom {

// Certificate numbers (slots on the logger).
constexpr uint16_t kCertKindHttpsRoot = 7;
constexpr uint16_t kCertKindIeeeRoot = 11;
constexpr uint16_t kCertKindIeeeClient = 12;
constexpr uint16_t kCertKindIeeeKey = 13;
constexpr uint16_t kMaxCertNumber = 13;

constexpr size_t kCertChunkBytes = 1024;
constexpr size_t kMaxCertificateBytes = 2048;
constexpr size_t kRootCertEntryBytes = 64;
constexpr size_t kCertEntryBytes = 128;
constexpr int kCertChunkPauseMs = 300;

// Frame commands.
constexpr uint8_t kCmdStartApScan = 0x78;
constexpr uint8_t kCmdStartApTest = 0x79;
constexpr uint8_t kCmdStopApScan = 0x7A;
constexpr uint8_t kCmdGetApInfo = 0x7B;
constexpr uint8_t kCmdGetApResult = 0x7C;
constexpr uint8_t kCmdSetCertificate = 0xCA;
constexpr uint8_t kCmdGetCertTable = 0xCB;
constexpr uint8_t kCmdSetCertTable = 0xCC;
constexpr uint8_t kCmdDeleteCertTable = 0xCD;
constexpr uint8_t kCmdGetCertInfo = 0xCE;
constexpr uint8_t kCmdSetCertificateEp = 0xCF;

// Sub-command of a chunk frame: first of several, middle, last (or only).
enum ChunkPosition : uint8_t { kChunkFirst = 0, kChunkMiddle = 1, kChunkLast = 2 };

struct CertChunk {
    uint8_t position;
    uint16_t index;
    size_t offset;
    size_t length;
};

// The chunks of a certificate of size bytes: 1024 each, the last one the rest;
// none for size 0.
std::vector<CertChunk> certificateChunks(size_t size);

// Frame data of one chunk: 0xCA [u16 7][u16 index][u16 total][chunk];
// 0xCF [u16 number][128-byte entry][u16 index][u16 total][chunk]. The total is
// the whole certificate's size, low 16 bits.
std::vector<uint8_t> certificateChunkData(const CertChunk& c, std::span<const uint8_t> certificate);
std::vector<uint8_t> certificateChunkDataEp(const CertChunk& c, uint16_t number, std::span<const uint8_t> entry,
                                            std::span<const uint8_t> certificate);

// The certificate number as frame data (u16 LE).
std::vector<uint8_t> certNumberData(uint16_t number);

// Whether the logger's information text on a root certificate (up to its first
// zero byte) says it is installed.
bool certInfoSaysInstalled(std::span<const uint8_t> info);

// The access-point list: up to ten blocks of at most 1024 bytes; the block that
// holds the end marker is the last, and the marker and what follows it are not
// part of the list.
inline constexpr char kApListEndMarker[] = "No.Of AP Found:";
constexpr size_t kApBlockBytes = 1024;
constexpr int kMaxApBlocks = 10;

// Fetches the next block into a zeroed 1024-byte buffer: its byte count, or a
// code when 0 or less.
using ApBlockFetch = std::function<int(uint8_t* block, size_t capacity)>;

// Assembles the list into result (bufSize bytes): 0, the fetch's result when it
// is negative, -22 when the blocks do not fit, -34 when the marker's block is
// not terminated. The list is always left terminated: a list that would fill
// the buffer without room for the terminator counts as not fitting.
int collectApList(char* result, int bufSize, const ApBlockFetch& fetch);

// The connection-test result (reply data of 0x7C, 8 bytes).
struct ApTestResult {
    int replyIndex = 0;  // the logger's stage index + 1
    uint32_t replyValue = 0;
    uint8_t replyStatus = 0;
    uint8_t replyDetail = 0;
};
ApTestResult decodeApTestResult(const uint8_t* reply8);

// The byte of the 0x79 reply that carries the logger's refusal, and its value.
constexpr size_t kApTestRefusalByte = 2;
constexpr uint8_t kApTestRefused = 0x0F;

}  // namespace qx::usbcom
