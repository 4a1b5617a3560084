/*
 * Packs operation log records into one fixed-size block and gives a block to the model twice, its
 * front part to settings memory and the whole to the device state.
 */
#include "sim/model/operation_log.h"

#include <algorithm>

#include "sim/model/device_state.h"

namespace qx::sim {

std::vector<uint8_t> MakeOperationLog(const std::vector<OperationLogRecord>& records, uint8_t fill) {
    std::vector<uint8_t> b(kOperationLogBytes, fill);
    // Slot 339 ends at byte 2040, so further records are dropped.
    for (size_t i = 0; i < records.size() && 6 * i + 6 <= b.size(); ++i) {
        uint8_t* p = b.data() + 6 * i;
        for (int k = 0; k < 4; ++k) p[k] = uint8_t(records[i].time >> (8 * k));
        p[4] = records[i].category;
        p[5] = records[i].code;
    }
    return b;
}

void SetOperationLog(LoggerModel& model, std::vector<uint8_t> block) {
    block.resize(kOperationLogBytes, 0xFF);
    model.writeMemory(kVendorOperationLogAddress, block.data(), kVendorOperationLogBytes);
    model.device().setSerialLog(std::move(block));
}

}  // namespace qx::sim
