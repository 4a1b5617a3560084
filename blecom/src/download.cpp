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
    runCommand(*session, cmd, seconds, STAGE_GET_REC_DATA);
    if (cmd.overflowed()) throw int(BUFARIA_ERR);

    const Omvik::DataRecordRecv& rec = cmd.record();
    if (rec.header.size() != Omvik::DataRecordRecv::kHeaderSize) throw int(DATA_ERR);
    if (rec.received < qx::bytes::le32(&rec.header[Omvik::CmdGetRecord::kTotalOffset])) throw int(DATA_ERR);
    const size_t n = rec.received / kReadingBytes;
    if (n > room) throw int(BUFARIA_ERR);
    RecordedData out;
    out.header = rec.header;
    out.ch1.resize(n);
    out.ch2.resize(n);
    const uint8_t* d = rec.data.data();
    for (size_t i = 0; i < n; ++i) {
        out.ch1[i] = qx::bytes::le16(d + kReadingBytes * i);
        out.ch2[i] = qx::bytes::le16(d + kReadingBytes * i + 2);
    }
    return out;
}

}  // namespace corvane::com
