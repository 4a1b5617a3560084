#pragma once
// Model texts of the files under the edition switch: a process-wide naming mode,
// the name pairs of the models whose names differ between the editions, and the
// shared model-name map for every other model.
#include "filelib/src/model.h"

#include <cstdint>
#include <string>

namespace corvane::file {

enum OemMode { kOemMaker = 0, kOemOem = 1, kOemAutomatic = 2 };

// Stores the mode (0, 1 or 2; any other value stores 0).
void SetOemMode(int mode);
int OemModeNow();

// The model text for the <model> of <base> (sub-type 0) and of a channel.
std::u16string OemModelName(uint32_t serial, int subType);
// The model text for the <model> of every <ch> of a recording.
std::u16string ModelNameForFile(const RecordedData& d);
// The name from the shared map: the alias for an OEM serial unless normalOnly.
std::u16string ModelNameOfSerial(uint32_t serial, int subType, bool normalOnly);

}  // namespace corvane::file
