#pragma once
// The adjustment file (the dialog's inputs, 97 bytes) and the adjustment log
// "Adjustment.LOG" (one line per adjusted channel, or per reset).
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sorel/diagnostics/adjust/adjustment.h"

namespace sorel::adjust {

inline constexpr char kFileHeader[] = "SOREL-Adjustment\n";
inline constexpr size_t kFileHeaderSize = 17;
inline constexpr size_t kFileRecordSize = 40;
inline constexpr size_t kFileSize = kFileHeaderSize + 2 * kFileRecordSize;  // 97

// The file's bytes for the inputs (texts cut to 7 bytes in the code page).
std::vector<uint8_t> AdjustmentFileImage(const Inputs& inputs);
// The inputs of a file's bytes; nothing for a file that is not a whole, sound
// adjustment file (wrong header, short, a flag or mode other than 0 or 1, a
// text without its zero or not valid in the code page). Later bytes are ignored.
std::optional<Inputs> ParseAdjustmentFile(const std::vector<uint8_t>& bytes);

// Writes the file whole or not at all; false on failure (an existing file
// stays as it was).
bool WriteAdjustmentFile(const QString& path, const Inputs& inputs);

// The log's path: the default data folder and "Adjustment.LOG".
QString AdjustmentLogPath();

struct LogContext {
    std::string deviceName;  // the logger's name in the code page
    uint32_t serial = 0;
    bool fahrenheit = false;  // the dialog's flag (a reset line's unit)
    int dateForm = -1;        // -1: the profile's
};
// The lines of one adjustment in the code page, each ending in CR LF.
std::vector<std::string> AdjustmentLogLines(const LogContext& context, bool reset, const CalibrationRecord* ch1,
                                            const CalibrationRecord* ch2);

// Appends the lines in one write under an exclusive lock; on a failure the file
// keeps its former length. 0, or the cause code of the failure (2 not found,
// 5 access denied, 11 sharing violation, 13 disk full, 1 any other).
int AppendAdjustmentLog(const QString& path, const std::vector<std::string>& lines);
// The cause code of an errno value.
int FileErrorCause(int error);

}  // namespace sorel::adjust
