#pragma once
// The vendor-USB commands of recording, download, measurement, calibration,
// identity, clock and Bluetooth settings. Limits, battery alarm, time zone,
// registration code and the operation log are settings memory (0x6D / 0x6C).
#include <memory>

#include "sim/model/device_state.h"
#include "sim/vendor/vendor_device.h"

namespace qx::sim {

void installVendorDeviceHandlers(VendorDevice& device, std::shared_ptr<DeviceState> state);

}  // namespace qx::sim
