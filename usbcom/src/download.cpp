#include "usbcom/src/download.h"

#include <algorithm>
#include <array>

#include "blecom/common/reading_capacity.h"
#include "platform/bytes/bytes.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "usbcom/src/checks.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/recording_records.h"
#include "usbcom/src/serial.h"
#include "usbcom/src/session.h"
#include "usbcom/src/trace.h"
#include "usbcom/src/vendor.h"

namespace qx::usbcom {
namespace {

constexpr uint8_t kCmdHeader = 0x40;
constexpr uint8_t kCmdData = 0x41;
constexpr uint8_t kSubFirstTry = 0x00;
constexpr uint8_t kSubRetry = 0x1F;
constexpr int kBlockTries = 3;
constexpr size_t kSerialBlockBytes = 1024;
// Reserve no more up front than a logger's memory holds; a larger limit grows
// the arrays as data arrive.
constexpr uint64_t kMaxReserveReadings = kNewerReadingCapacity;

// Between packets or blocks: the caller's events, then 1 ms.
void pumpBetweenSteps() {
    qx::sync::pump();
    qx::time::sleepMs(1);
}

uint32_t clampU32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

// The most readings a download keeps: the caller's room within the logger's model's.
uint64_t readingsToKeep(uint64_t room, uint32_t serial) { return std::min<uint64_t>(room, readingCapacity(serial)); }

// A download's hold on its session's progress fields. The busy flag marks the
// running download for the progress query: a vendor-USB link holds it already
// (and clears it when it closes); a USB-serial download sets it here. Cancel
// and the flag it set are cleared on every way out.
class DownloadProgress {
public:
    DownloadProgress(ComSession& s, uint64_t totalBytes, bool setsBusy) : s_(s), setsBusy_(setsBusy) {
        s_.downloadTotal.store(clampU32(totalBytes));
        s_.downloadReceived.store(0);
        s_.cancel.store(0);
        if (setsBusy_) s_.busy.store(1);
    }
    ~DownloadProgress() {
        s_.cancel.store(0);
        if (setsBusy_) s_.busy.store(0);
    }
    bool cancelled() const { return s_.cancel.load() != 0; }
    void addReceived(uint64_t n) { s_.downloadReceived.store(clampU32(s_.downloadReceived.load() + n)); }
    void setReceived(uint64_t n) { s_.downloadReceived.store(clampU32(n)); }

private:
    ComSession& s_;
    bool setsBusy_;
};

}  // namespace

ReadingCollector::ReadingCollector(uint64_t limitBytes) : limit_(limitBytes) {
    size_t reserve = size_t(std::min<uint64_t>(limitBytes / kReadingBytes, kMaxReserveReadings));
    readings_.ch1.reserve(reserve);
    readings_.ch2.reserve(reserve);
}

size_t ReadingCollector::append(const uint8_t* p, size_t n) {
    size_t take = size_t(std::min<uint64_t>(n, room()));
    held_ += take;
    size_t i = 0;
    while (carryBytes_ > 0 && carryBytes_ < kReadingBytes && i < take) carry_[carryBytes_++] = p[i++];
    if (carryBytes_ == kReadingBytes) {
        readings_.ch1.push_back(qx::bytes::le16(carry_));
        readings_.ch2.push_back(qx::bytes::le16(carry_ + 2));
        carryBytes_ = 0;
    }
    for (; i + kReadingBytes <= take; i += kReadingBytes) {
        readings_.ch1.push_back(qx::bytes::le16(p + i));
        readings_.ch2.push_back(qx::bytes::le16(p + i + 2));
    }
    while (i < take) carry_[carryBytes_++] = p[i++];
    return take;
}

RecordedReadings ReadingCollector::take(size_t count) && {
    readings_.ch1.resize(std::min(count, readings_.ch1.size()));
    readings_.ch2.resize(std::min(count, readings_.ch2.size()));
    return std::move(readings_);
}

RecordedReadings keepReadings(ReadingCollector&& c, uint64_t bytesCounted, uint64_t maxReadings) {
    uint64_t count = std::min(bytesCounted / kReadingBytes, maxReadings);
    if (count > c.readingsHeld()) fail(USBCOM_ERR_SIZE);
    return std::move(c).take(size_t(count));
}

RecordedReadings downloadVendor(uint32_t serial, int bytesWanted, unsigned timeoutSeconds,
                                std::span<uint8_t, 64> header, uint64_t room) {
    requireVendorModel(serial);
    checkSerialAndTimeout(serial, timeoutSeconds);
    VendorLink link = VendorLink::open(serial);
    UsbPacket rq = link.request(kCmdData);
    rq.setParamLength(2);
    qx::bytes::putLe16(rq.params(), uint16_t(bytesWanted));
    UsbPacket resp = link.exchange(rq, timeoutSeconds);
    const int packets = resp.following();
    const uint32_t bytesFollowing = resp.paramLength();  // header included
    if (!sessions().find(serial)) fail(USBCOM_ERR_UNKNOWN_KEY);
    if (packets < 2) {
        Received h = link.device().receive(1, timeoutSeconds);
        std::copy(h.packet.bytes.begin(), h.packet.bytes.end(), header.begin());
        fail(USBCOM_ERR_NO_DATA);
    }

    const uint64_t keep = readingsToKeep(room, serial);
    const uint64_t following = bytesFollowing > kVendorHeaderBytes ? bytesFollowing - kVendorHeaderBytes : 0;
    ReadingCollector data(std::min(following, keep * kReadingBytes));
    {
        DownloadProgress progress(link.session(), uint64_t(packets) * kPacketSize, false);
        for (int k = 1; k <= packets; ++k) {
            pumpBetweenSteps();
            if (progress.cancelled()) {
                link.closeAndAbortTransfer();
                fail(USBCOM_ERR_CANCELLED);
            }
            Received r = link.device().receive(k, timeoutSeconds);
            progress.addReceived(uint64_t(std::max(r.length, 0)));
            size_t got = size_t(std::clamp(r.length, 0, int(kPacketSize)));
            if (k == 1) {
                std::copy(r.packet.bytes.begin(), r.packet.bytes.end(), header.begin());
                continue;
            }
            // A data packet short of what is still due would shift every later
            // reading: the download fails rather than deliver them.
            size_t due = size_t(std::min<uint64_t>(kPacketSize, data.room()));
            if (got < due) fail(USBCOM_ERR_SIZE);
            data.append(r.packet.bytes.data(), got);
        }
    }
    link.close();
    uint32_t counted = (bytesWanted & 0xFFFF) ? uint32_t(bytesWanted & 0xFFFF) : vendorHeaderByteCount(header.data());
    return keepReadings(std::move(data), counted, keep);
}

RecordedReadings downloadSerial(uint32_t serial, int countWanted, unsigned timeoutSeconds,
                                std::span<uint8_t, 128> header, uint64_t room) {
    requireSerialModel(serial);
    checkSerialAndTimeout(serial, timeoutSeconds);
    SerialPort port = openSessionPort(serial);
    std::array<uint8_t, kSerialHeaderBytes> head{};
    uint8_t request[4] = {};
    qx::bytes::putLe16(request, uint16_t(countWanted));
    port.exchange(kCmdHeader, 0, request, head, timeoutSeconds);
    SessionPtr session = sessions().find(serial);
    if (!session) fail(USBCOM_ERR_UNKNOWN_KEY);
    std::copy(head.begin(), head.end(), header.begin());
    const uint64_t announced = uint64_t(serialHeaderReadings(head.data())) * kReadingBytes;
    if (announced == 0) fail(USBCOM_ERR_NO_DATA);

    // Only the blocks that hold readings with room are asked for.
    const uint64_t keep = readingsToKeep(room, serial);
    const uint64_t total = std::min(announced, keep * kReadingBytes);
    ReadingCollector data(total);
    std::vector<uint8_t> block(kSerialBlockBytes);
    {
        DownloadProgress progress(*session, total, true);
        while (data.room() > 0) {
            pumpBetweenSteps();
            if (progress.cancelled()) fail(USBCOM_ERR_CANCELLED);
            int got = 0;
            for (int attempt = 0; attempt < kBlockTries; ++attempt) {
                std::fill(block.begin(), block.end(), uint8_t(0));
                try {
                    got = port.exchange(kCmdData, attempt == 0 ? kSubFirstTry : kSubRetry, {}, block,
                                        timeoutSeconds);
                    break;
                } catch (const ComError&) {
                    if (attempt + 1 == kBlockTries) throw;
                }
            }
            size_t expected = size_t(std::min<uint64_t>(kSerialBlockBytes, data.room()));
            data.append(block.data(), size_t(got));
            progress.setReceived(data.bytesHeld());
            // A block shorter than the rest announced: the logger holds less
            // than its header said.
            if (size_t(got) < expected) fail(USBCOM_ERR_SIZE);
        }
        port.close();  // the port goes first, then the download stops counting as running
    }
    return keepReadings(std::move(data), announced, keep);
}

int downloadProgress(uint32_t serial, uint16_t* total, uint16_t* received) {
    if (total) *total = 0;
    if (received) *received = 0;
    SessionPtr s = sessions().find(serial);
    if (!s) return USBCOM_ERR_UNKNOWN_KEY;
    if (s->busy.load() == 0) return USBCOM_ERR_NOT_RECEIVING;
    uint32_t t = s->downloadTotal.load();
    uint32_t r = s->downloadReceived.load();
    if (IsSerialModel(serial)) {
        // Whole KiB received, except that a download with all its bytes in shows
        // its total: a short last block would otherwise keep it one below.
        const bool complete = r == t;
        t = uint32_t((uint64_t(t) + kSerialBlockBytes - 1) / kSerialBlockBytes);
        r = complete ? t : r / kSerialBlockBytes;
    } else {
        t /= kPacketSize;
        r /= kPacketSize;
    }
    if (total) *total = uint16_t(t);
    if (received) *received = uint16_t(r);
    return 0;
}

int cancelDownload(uint32_t serial) {
    SessionPtr s = sessions().find(serial);
    if (!s) return USBCOM_ERR_UNKNOWN_KEY;
    s->cancel.store(1);
    return 0;
}

}  // namespace qx::usbcom
