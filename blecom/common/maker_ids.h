#pragma once
// Identifiers of the maker that both sides of the Bluetooth LE road know.
#include <cstdint>

// Bluetooth company identifier in the loggers' manufacturer data. 0xFFFF is the
// value set aside for products that have no assigned identifier of their own.
inline constexpr uint16_t kMakerBluetoothCompanyId = 0xFFFF;
