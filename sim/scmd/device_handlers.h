#pragma once
// The Scmd commands of recording, download, measurement, limits, calibration,
// identity, clock, log and Bluetooth settings. Where the Bluetooth LE road sends
// a command with other data (four zero bytes where USB-serial sends none, or
// none where it sends four), both forms are taken.
#include <memory>

#include "sim/model/device_state.h"
#include "sim/scmd/scmd_device.h"

namespace qx::sim {

void installDeviceHandlers(ScmdDevice& device, std::shared_ptr<DeviceState> state);

}  // namespace qx::sim
