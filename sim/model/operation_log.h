#pragma once
// A simulated logger's operation log, set per test: the same records on every
// front end (vendor USB keeps the first 128 records in its settings memory,
// USB-serial and Bluetooth LE send all 340).
#include <cstdint>
#include <vector>

#include "sim/model/logger_model.h"

namespace qx::sim {

inline constexpr uint32_t kVendorOperationLogAddress = 0x0C00;
inline constexpr size_t kVendorOperationLogBytes = 768;
inline constexpr size_t kOperationLogBytes = 2040;

// One 6-byte record: u32 LE time, category, code.
struct OperationLogRecord {
    uint32_t time;
    uint8_t category;
    uint8_t code;
};

// 2040 bytes of the records from slot 0 on; slots past them hold `fill`.
std::vector<uint8_t> MakeOperationLog(const std::vector<OperationLogRecord>& records, uint8_t fill = 0xFF);
// Puts the block (2040 bytes, shorter is padded with 0xFF) on every front end.
void SetOperationLog(LoggerModel& model, std::vector<uint8_t> block);

}  // namespace qx::sim
