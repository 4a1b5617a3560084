#pragma once
// Formatting, conversion and model helpers shared by the main program's
// dialogs, pages and workers. Stateless; the date form comes from the profile.
#include <QDate>
#include <QString>
#include <QTime>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sorel/core/device_entry.h"

using ModelCode = int;

// ---- time and date ----

// The time as local date and time in a date form (0-6, any other as 0; a
// negative form takes "DateForm" of the profile), with " %02d:%02d:%02d" unless
// the date alone is asked for. At most 23 characters; empty when the time
// cannot be converted (before 1970).
std::string FormatDateTime(int64_t time, int dateForm, bool dateOnly);
// Local time as "%4d%02d%02d%02d%02d%02d"; false (and an empty text) unless it
// has 14 characters.
bool FormatTimestamp14(int64_t time, std::string& text);
// 1 or 0 for the current local time.
int IsDaylightSavingNow();
// Minutes east of UTC of the time zone's standard time.
int LocalUtcOffsetMinutes();
// Date of the first picker, time of the second, as local time with the current
// daylight-saving flag.
int64_t PickersToTime(const QDate& date, const QTime& time);

// ---- file names ----

// "<parts>.hvz" with the parts joined by "_" by rule: 0 name_T, 1 serial_T,
// 2 name_serial_T, 3 T_name, 4 T_serial, 5 T_name_serial (T the local time as
// "%04d%02d%02d_%02d%02d%02d"). Empty for any other rule or an unconvertible
// time. The name comes from the logger: path separators, control characters
// and the characters a name may not hold become "_", and so do leading dots,
// so the file always stays inside the folder it is put in.
QString MakeDataFileName(int rule, const QString& deviceName, const QString& serialText, int64_t time);
// A name made safe as one component of a file name (the rule above).
QString SafeFileNamePart(const QString& name);

// ---- fixed value lists ----

int IndexToRecInterval(int index);          // 0..14 -> seconds; other -> 0xFFFF
int RecIntervalToIndex(int seconds);        // inverse, -1 for others (14 in VFC mode)
int JudgeTimeIndexToSeconds(int index);
int JudgeTimeSecondsToIndex(int seconds);
int SamplesPerDay(int intervalSeconds);
QString UploadIntervalText(int seconds);

// ---- parsing and texts ----

// "a.b.c.d" to a u32 with the first part in the most significant byte; each
// part read as a number (atof) and cut to its low 8 bits. A text without a dot
// gives 0.
uint32_t ParseIPv4(const std::string& text);
// Accepts a plain decimal number with optional blanks around it, one optional
// sign directly before the digits (or before a "." that directly precedes
// them) and at most one "." (between digits, or right before the first); on
// success sets the value and the number of digits.
bool ParseDecimalText(double& value, int& digits, const std::string& text);
// 8 characters "0"/"1", bit 7 first.
std::string ByteToBitString(uint8_t value);
// OS name, build, system type, maker and model, one "label value\r\n" line each;
// lines whose value cannot be read are left out.
std::string GetPcInfoText();
// The lines of GetPcInfoText from label and value pairs: each value (UTF-8) cut
// to 127 bytes on a character boundary; empty values left out.
std::string PcInfoLines(const std::vector<std::pair<std::string, std::string>>& lines);

// ---- calibration texts ----

double RoundedDifference(double a, double b);
// The line through two points; false (nothing set but the slope) for a slope
// of 0, and false with nothing set for two equal x values.
bool TwoPointLine(double x1, double x2, double y1, double y2, double& slope, double& intercept);
// " (y=<sign><slope>x<+offset>)" from thousandths; fahrenheit == 1 converts the
// offset to degrees Fahrenheit.
std::string FormatAdjustmentLine(int slopeThousandths, int offsetThousandths, int fahrenheit);

// ---- model families (7-bit model code of the serial) ----

bool IsSorelModel(uint32_t serial);
bool IsPimraModel(uint32_t serial);
bool IsGalvoModel(uint32_t serial);
bool IsOmvikModel(uint32_t serial);
bool IsLiskarDevice(uint32_t serial);
bool IsVelkanModel(uint32_t serial);
bool IsVelkisModel(uint32_t serial);
bool IsVelkorModel(uint32_t serial);

// The model's resource text, "----" for a code without one.
QString ModelTextOfSerial(uint32_t serial);
// The model code refined by a sub-type byte (codes 260-275).
ModelCode RefineModelCode(uint32_t serial, uint8_t subType);
// A serial number whose model bits name the code.
uint32_t MakeSerialFromModelCode(ModelCode code);
// A newer-generation logger in VFC mode: the warning page shows fixed texts.
bool IsWarnJudgeFixedZero(const DeviceEntry& entry);
bool IsBleEntry(uint32_t serial, const std::vector<DeviceEntry>& list);
// The 8-digit registration code of a serial number (printed on the logger;
// the Bluetooth registration dialog compares the user's entry with it).
std::string MakeRegistrationCode(uint32_t serial);
