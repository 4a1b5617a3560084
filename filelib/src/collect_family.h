#pragma once
// Collectors of the family loggers: one downloaded logger's table, names, limits
// and samples into a RecordedData. Checks 1-7 fail with {10000, n}.
#include "filelib/src/model.h"

namespace corvane::file {

// Model codes 9-14 and 26-28: the 64-byte recording table.
void CollectSorelUSB(RecordedData& out, const IQxFlTime* time, const IQxFlSorelUSB* device);
// Model codes 29-31 and 85-87: the 128-byte recorded-data header.
void CollectSorelUSBOmvik(RecordedData& out, const IQxFlTime* time, const IQxFlSorelUSB* device);

}  // namespace corvane::file
