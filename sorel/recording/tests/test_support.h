#pragma once
// Helpers of the download road's tests: logger records, headers, files.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "sorel/core/device_entry.h"

namespace sorel::recording::testing {

inline constexpr uint32_t kVelkan = (9u << 17) | 0x0123;   // Sorel Velkan: two temperature channels
inline constexpr uint32_t kVelkis = (10u << 17) | 0x0042;  // Sorel Velkis: temperature and humidity
inline constexpr uint32_t kOmvik = (30u << 17) | 0x0456;   // Omvik Velkis

inline DeviceEntry MakeEntry(uint32_t serial, const char* name, int interval) {
    DeviceEntry e;
    e.serial = serial;
    std::strncpy(e.deviceName, name, sizeof e.deviceName - 1);
    std::strncpy(e.groupName, "G", sizeof e.groupName - 1);
    e.interval = uint16_t(interval);
    e.chType[0] = 13;
    e.chType[1] = 13;
    return e;
}

// A Celsius raw value of tenths of a degree.
inline uint16_t Celsius(double c) { return uint16_t(int(c * 10 + (c < 0 ? -0.5 : 0.5)) + 1000); }

struct Header64 {
    uint8_t b[64] = {};
    Header64(int interval, int64_t start, int method, int mode, uint32_t elapsed, int heldReadings) {
        qx::bytes::putLe16(b + 0, uint16_t(interval));
        qx::bytes::putLe64(b + 19, uint64_t(start));
        b[42] = uint8_t(method);
        b[43] = uint8_t(mode);
        qx::bytes::putLe32(b + 44, elapsed);
        qx::bytes::putLe16(b + 60, uint16_t(heldReadings * 4));
    }
};

using ScopedTz = qx::time::ScopedTimeZone;

inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Entries of a folder other than the expected names (temporary leftovers).
inline QStringList FilesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace sorel::recording::testing
