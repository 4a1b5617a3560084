#pragma once
// Identifiers of the maker that both sides of the Bluetooth LE road know.
#include <cstdint>

// Bluetooth company identifier in the loggers' manufacturer data: a build
// setting (cmake -DQX_BLE_COMPANY_ID=...), checked at configure time.
#ifndef QX_BLE_COMPANY_ID
#error "QX_BLE_COMPANY_ID comes from the build setting of that name"
#endif
inline constexpr uint16_t kMakerBluetoothCompanyId = uint16_t(QX_BLE_COMPANY_ID);
