#pragma once
// The recorded-data download as a C++ call: the header and the readings come
// back as vectors. The flat export and the benchmark use it.
#include <cstdint>
#include <vector>

#include "blecom/src/scmd.h"

namespace corvane::com {

struct RecordedData {
    Bytes header;               // the 128-byte data header
    std::vector<uint16_t> ch1;  // one value per reading
    std::vector<uint16_t> ch2;
};

inline constexpr int STAGE_GET_REC_DATA = 2600;

// Asks for `count` readings (0: all) and keeps at most `room` of them, and never
// more than the logger's memory holds (readingCapacity): the first ones the
// logger sends. A logger that announces more still gives a successful download
// of the readings that fit, and is not asked for the rest. Throws as an export
// body does; the found-device entry shows the progress meanwhile.
RecordedData downloadRecordedData(uint32_t serial, uint16_t count, uint32_t room, uint32_t seconds);

}  // namespace corvane::com
