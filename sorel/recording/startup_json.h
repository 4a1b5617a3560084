#pragma once
// The report job handed to the report launcher: one file per recorded-data
// file, in the per-user runtime folder.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sorel/core/device_entry.h"

namespace sorel::recording {

struct StartupJobInput {
    DeviceEntry entry;          // the logger's record as it was read
    QString recordFile;         // the recorded-data file
    int64_t createdTime = 0;    // the download's start for that logger
    bool ch1Sensor = false, ch2Sensor = false;
    int outputCh1 = 0, outputCh2 = 0;
    QString title;
    int timeDiff = 0;           // minutes east of UTC
    bool daylightNow = false;
};

// The PDF beside the file: a final ".hvz" becomes ".pdf", else ".pdf" is added.
QString PdfOutputPath(const QString& recordFile);
nlohmann::ordered_json MakeStartupJson(const StartupJobInput& in);
// One member per line, no indentation, CR LF.
std::string DumpStartupJson(const nlohmann::ordered_json& j);
// Writes a new job file, created exclusively with owner-only access; its path,
// or nullopt when it cannot be written (nothing is left behind then).
std::optional<QString> WriteStartupJson(const StartupJobInput& in);
// The input with the PC's zone read now.
StartupJobInput StartupJobFor(const DeviceEntry& entry, const QString& recordFile, int64_t createdTime,
                              bool ch1Sensor, bool ch2Sensor, int outputCh1, int outputCh2, const QString& title);

}  // namespace sorel::recording
