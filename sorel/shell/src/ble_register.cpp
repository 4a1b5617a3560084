/*
 * Keeps the register's two file paths, both in the default save folder, and finds a registered
 * device by its serial.
 */
#include "sorel/shell/ble_register.h"

#include "sorel/core/utility.h"

void BleRegister::Open() {
    const QString folder = GetDefaultSaveFolder();
    tempPath_ = folder + u'/' + QLatin1String(kTempFileName);
    filePath_ = folder + u'/' + QLatin1String(kFileName);
}

std::shared_ptr<BleRegister::BleDevice> BleRegister::Find(uint32_t serial) const {
    for (const auto& d : devices_)
        if (d->serial == serial) return d;
    // Null when no device has the serial.
    return {};
}
