#pragma once
// The Scmd commands of a network logger beyond its settings memory: the
// access-point scan and list (0x78, 0x7A, 0x7B), the connection test (0x79,
// 0x7C) and the certificates (0xCA to 0xCF). Requests with the longer data of
// the Bluetooth LE road (four data bytes where USB-serial sends two) are taken
// as well.
#include <memory>

#include "sim/model/network_state.h"
#include "sim/scmd/scmd_device.h"

namespace qx::sim {

void installNetworkHandlers(ScmdDevice& device, std::shared_ptr<NetworkState> state);

}  // namespace qx::sim
