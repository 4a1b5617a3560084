#pragma once
// The main program's record of one listed logger, and the list of them.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// Plain data of fixed size, copied by value; no pointers inside. Narrow names
// are the logger's texts in the ANSI code page; saveFolder is a path in the file
// system's encoding (UTF-8). Raw values are those of the channel's type.
struct DeviceEntry {
    uint16_t interval;            // recording interval in seconds
    int64_t startTime;            // recording start, seconds since 1970; 0 = none
    uint8_t chType[2];            // channel type codes (13 Celsius, 14 Fahrenheit, 208/209 humidity)
    uint16_t correctionA[2];      // first correction value per channel
    uint16_t correctionB[2];      // second correction value per channel
    uint32_t adjustmentTime;      // last adjustment sent by the adjustment dialog, seconds since 1970
    uint16_t upperLimit[2];       // upper alarm limit per channel (raw)
    uint16_t lowerLimit[2];       // lower alarm limit per channel (raw)
    uint16_t judgeTime[2];        // alarm judgement time per channel in seconds
    uint8_t upperEnabled[2];
    uint8_t lowerEnabled[2];
    uint8_t alarmSwitch[2];       // third alarm switch per channel
    uint8_t startMode;            // 0 at once, 1 at startTime, other manual
    uint8_t recordMode;           // 0 endless, non-zero one-time (0x80)
    uint32_t tableValue;          // the recording table's 32-bit value, as read
    uint8_t lcdDisplay;           // display setting of the logger's screen
    uint32_t extraValue;
    uint16_t tableWordA;
    uint16_t readingCount;        // newer generation: recorded readings (low 16 bits)
    uint16_t tableWordC;
    char ch1Name[17];
    char ch2Name[17];
    char deviceName[27];          // 26 bytes for the newer generation, 16 for the others
    char groupName[17];
    uint32_t serial;              // the key of the record
    uint16_t batteryValue;
    uint16_t batteryLevel;        // 0 data may be lost .. 5 sufficient; other unknown
    uint16_t extraPair[2];
    uint8_t selected;             // selected in the main view's list
    char saveFolder[260];         // folder of this logger's data files
    uint32_t autoSendEnabled;
    uint32_t autoSendInterval;    // seconds
    uint8_t macAddress[6];
    uint16_t firmwareRevision;
    uint32_t registrationCode;    // 0 when the read failed
    char destination[128];        // upload destination address
    uint16_t destinationPort;
    uint32_t wifiEnabled;         // 1 when a Wi-Fi connection slot is enabled
    uint8_t sensorType[2];        // sensor type code per channel (Velkor models)
    uint8_t sensorTypeChanged;    // another sensor type chosen, sent with the next start
    uint32_t batteryAlarm;
    uint8_t warnFlags[3];         // all 0 = VFC mode on
    int32_t maxMinTimer1[3];      // state (-1 not read, 0 off, 1 on), hour, minute
    int32_t maxMinTimer2[3];
    uint8_t isBle;                // 1 connected over Bluetooth LE, 0 USB
    uint8_t recordingState;       // 0 stopped, 1 start reserved, 2 recording, 3 stopping
    uint16_t pauseWindow[4];      // start 1, end 1, start 2, end 2; bit 15 of a start = unused

    DeviceEntry() { Clear(); }
    void Clear();
    void ClearNames();
};
static_assert(std::is_trivially_copyable_v<DeviceEntry>);

// Sets *index to -1, then to the position of the first entry with the serial.
bool FindDeviceIndexIn(const std::vector<DeviceEntry>& list, uint32_t serial, int* index);

// The serial as 8 upper-case hexadecimal digits, the key of the logger's profile
// entries; nothing happens for a null buffer.
void FormatSerialHex(uint32_t serial, char text[9]);
std::string FormatSerialHex(uint32_t serial);

// The model code of the 7-bit form: bits 17-23 of the serial.
inline int ModelCodeOfSerial(uint32_t serial) { return int((serial >> 17) & 0x7F); }

// The loggers that the main view lists, in the order of its rows. The main view
// owns it and changes it on the user-interface thread while holding
// DeviceListMutex(); another thread takes the mutex and copies what it needs
// (CopyDeviceEntry), never keeping pointers into the vector.
extern std::vector<DeviceEntry> g_deviceList;
std::recursive_mutex& DeviceListMutex();
std::optional<DeviceEntry> CopyDeviceEntry(uint32_t serial);
