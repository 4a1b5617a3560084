#pragma once
// Collectors of wireless remote units read through their base unit: one unit
// (CollectRemote, every kind by its model code) and the two units of a joined
// multi-sensor device (model 96: CollectTwoRemotes, model 98: CollectTwoRemotes2).
// A failed check throws {10000, step}; a model they do not handle {30, 0}.
#include "filelib/src/model.h"

namespace corvane::file {

void CollectRemote(RecordedData& out, const IQxFlTime* time, const IQxFlRemote* remote);
void CollectTwoRemotes(RecordedData& out, const IQxFlTime* time, const IQxFlRemote* first,
                       const IQxFlRemote* second);
void CollectTwoRemotes2(RecordedData& out, const IQxFlTime* time, const IQxFlRemote* first,
                        const IQxFlRemote* second);

// Internal steps of the multi-sensor kinds, shared with CollectRemote.
namespace multi {
// One unit of model 96 (six records) or 98 (three records) alone.
void FillSingle96(RecordedData& out, const IQxFlRemote* remote, const std::vector<uint8_t>& block);
void FillSingle98(RecordedData& out, const IQxFlRemote* remote, const std::vector<uint8_t>& block);
}  // namespace multi

}  // namespace corvane::file
