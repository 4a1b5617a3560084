#pragma once
// The per-channel daily CSV summaries written beside a recorded-data file.
#include <QByteArray>
#include <QString>

#include <cstdint>

#include "sorel/core/device_entry.h"

namespace sorel::recording {

struct CsvInput {
    DeviceEntry entry;          // the logger's record as it was read
    int count = 0;              // readings of the channel
    const uint16_t* samples = nullptr;  // oldest first
    int channel = 0;            // 0 channel 1, 1 channel 2
    int64_t startTime = 0;      // the download's start, the report's creation time
    uint64_t lastReading = 0;   // Unix time of the newest reading
    int interval = 0;           // seconds between readings (from the header just read)
};

// The whole file in the ANSI code page; each "\n" already CR LF.
QByteArray BuildCsvText(const CsvInput& in);
// "<hvz path without its last 4 characters>_Report_Ch<n>.csv".
QString CsvFilePath(const QString& hvzPath, int n);
// Writes the file whole (temporary file, then rename): 1 written, 0 not
// (then *error, when given, holds the system's text of the failure).
int BuildCsvReport(const CsvInput& in, const QString& hvzPath, QString* error = nullptr);
// A text field as CSV: quoted, inner quotes doubled, when it holds a comma,
// a quote, CR or LF; else as it is.
QString CsvField(const QString& text);
// "%d時間 %02d分 %02d秒" of a number of seconds ("0時間 00分 00秒" below 1).
QString DurationText(int64_t seconds);

}  // namespace sorel::recording
