#include "blecom/src/download.h"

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
    // Up to 3 bytes past the last whole reading are no reading and need no room.
    cmd.setRoomBytes(uint64_t(room) * kReadingBytes + (kReadingBytes - 1));
    RunningFlag running(entry);
    ComInfoBle* e = entry.get();
    cmd.setProgressCallback([e](const Omvik::DataRecordRecv& r) {
        if (!e->downloadRunning.load()) return;
        e->totalBytes.store(qx::bytes::le32(&r.header[Omvik::CmdGetRecord::kTotalOffset]));
        e->receivedBytes.store(r.received);
    });
    // The readings are decoded as their bytes arrive, whatever the replies' sizes.
    RecordedData out;
    Omvik::CmdGetRecord* c = &cmd;
    cmd.setDataSink([&out, c](uint32_t offset, const uint8_t* bytes, size_t n) {
        if (out.ch1.empty()) {
            out.ch1.assign(c->total() / kReadingBytes, 0);
            out.ch2.assign(c->total() / kReadingBytes, 0);
        }
        for (size_t k = 0; k < n; ++k) {
            const size_t at = size_t(offset) + k, i = at / kReadingBytes;
            if (i >= out.ch1.size()) break;  // the bytes after the last whole reading
            uint16_t& v = (at % kReadingBytes) < 2 ? out.ch1[i] : out.ch2[i];
            v = at % 2 == 0 ? uint16_t((v & 0xFF00) | bytes[k]) : uint16_t((v & 0x00FF) | (bytes[k] << 8));
        }
    });
    runCommand(*session, cmd, seconds, STAGE_GET_REC_DATA);
    if (cmd.overflowed()) throw int(BUFARIA_ERR);

    const Omvik::DataRecordRecv& rec = cmd.record();
    if (rec.header.size() != Omvik::DataRecordRecv::kHeaderSize) throw int(DATA_ERR);
    if (rec.received < qx::bytes::le32(&rec.header[Omvik::CmdGetRecord::kTotalOffset])) throw int(DATA_ERR);
    const size_t n = rec.received / kReadingBytes;
    if (n > room) throw int(BUFARIA_ERR);
    out.ch1.resize(n);
    out.ch2.resize(n);
    out.header = rec.header;
    return out;
}

}  // namespace corvane::com
