#include "blecom/src/download.h"

#include <algorithm>

#include "blecom/common/reading_capacity.h"
#include "blecom/src/exports/export_common.h"
#include "blecom/src/registry.h"
#include "platform/bytes/bytes.h"

namespace corvane::com {

namespace {

constexpr size_t kReadingBytes = 4;

// Clears the entry's running flag however the download ends.
struct RunningFlag {
    explicit RunningFlag(std::shared_ptr<ComInfoBle> e) : entry(std::move(e)) { entry->downloadRunning.store(true); }
    ~RunningFlag() { entry->downloadRunning.store(false); }
    std::shared_ptr<ComInfoBle> entry;
};

}  // namespace

RecordedData downloadRecordedData(uint32_t serial, uint16_t count, uint32_t room, uint32_t seconds) {
    exports::checkModelAndTimeout(serial, exports::kAllModels, seconds);
    auto session = getReadyExecutor(serial);
    auto entry = findFoundDevice(serial);
    if (!entry) throw int(PERIPHERAL_NOT_FOUND);

    Omvik::CmdGetRecord cmd(Omvik::CmdGetRecord::Form::Counted, count);
    const uint64_t keep = std::min<uint64_t>(room, readingCapacity(serial));
    cmd.setRoomBytes(keep * kReadingBytes);
    RunningFlag running(entry);
    ComInfoBle* e = entry.get();
    Omvik::CmdGetRecord* c = &cmd;
    // The total shown is what this download takes: the header's, unless the
    // logger announces more than there is room for.
    cmd.setProgressCallback([e, c](const Omvik::DataRecordRecv& r) {
        if (!e->downloadRunning.load()) return;
        e->totalBytes.store(c->wanted());
        e->receivedBytes.store(r.received);
    });
    // The readings are decoded as their bytes arrive, whatever the replies' sizes.
    RecordedData out;
    cmd.setDataSink([&out, c](uint32_t offset, const uint8_t* bytes, size_t n) {
        if (out.ch1.empty()) {
            out.ch1.assign(c->wanted() / kReadingBytes, 0);
            out.ch2.assign(c->wanted() / kReadingBytes, 0);
        }
        for (size_t k = 0; k < n; ++k) {
            const size_t at = size_t(offset) + k, i = at / kReadingBytes;
            if (i >= out.ch1.size()) break;  // the bytes after the last whole reading
            uint16_t& v = (at % kReadingBytes) < 2 ? out.ch1[i] : out.ch2[i];
            v = at % 2 == 0 ? uint16_t((v & 0xFF00) | bytes[k]) : uint16_t((v & 0x00FF) | (bytes[k] << 8));
        }
    });
    runCommand(*session, cmd, seconds, STAGE_GET_REC_DATA);

    const Omvik::DataRecordRecv& rec = cmd.record();
    if (rec.header.size() != Omvik::DataRecordRecv::kHeaderSize) throw int(DATA_ERR);
    if (rec.received < cmd.wanted()) throw int(DATA_ERR);
    const size_t n = cmd.wanted() / kReadingBytes;
    out.ch1.resize(n);
    out.ch2.resize(n);
    out.header = rec.header;
    return out;
}

}  // namespace corvane::com
