#pragma once
// Collectors of the USB remote units (Harvik: illuminance/UV, Feskor: CO2) and of
// the older lines (Nimbe, Dravo, Bremo). A failed check throws {10000, step};
// Bremo throws {30000, 0} for a model of neither of its variants.
#include "filelib/src/model.h"

namespace corvane::file {

constexpr int kOlderLineNotHandled = 30000;

void CollectHarvikUSB(RecordedData& out, const IQxFlTime* time, const IQxFlRemoteHarvikUSB* device);
void CollectFeskorUSB(RecordedData& out, const IQxFlTime* time, const IQxFlRemoteFeskorUSB* device);
void CollectNimbe(RecordedData& out, const IQxFlTime* time, const IQxFlNimbe* device);
void CollectDravo(RecordedData& out, const IQxFlTime* time, const IQxFlDravo* device);
void CollectBremo(RecordedData& out, const IQxFlTime* time, const IQxFlBremo* device);

}  // namespace corvane::file
