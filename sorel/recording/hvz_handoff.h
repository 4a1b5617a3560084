#pragma once
// The main program's side of the recorded-data file library: its time, logger
// and output objects, and the two procedures that hand one downloaded logger
// to the library. The objects live on the caller's stack for one export call.
#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qxfl/QxFl.h"
#include "sorel/core/device_entry.h"

// The PC's time zone as the library reads it (Windows signs).
class QxFlTime : public IQxFlTime {
public:
    QxFlTime() = default;
    int GetTimeDiff() const override { return timeDiff; }
    int GetStdBias() const override { return stdBias; }
    int GetDstBias() const override { return dstBias; }
    const char16_t* GetTimeZone() const override { return timeZone.c_str(); }
    // From the tz database at that time; false (nothing changed) for an
    // invalid zone. Also tells whether daylight saving is in effect then.
    bool FromSystemTimeZone(int64_t atUnixSeconds, bool* daylightNow = nullptr);
    bool FromSystemTimeZone();

    int timeDiff = 0;
    int stdBias = 0;
    int dstBias = 60;
    std::u16string timeZone;
};

// One downloaded family logger. The samples and the recording table are not
// copied: the object points into the caller's buffers, which outlive the call.
class QxFlSorelUSB : public IQxFlSorelUSB {
public:
    QxFlSorelUSB() = default;
    virtual ~QxFlSorelUSB() = default;
    uint32_t GetSerial() const override { return serial; }
    const char* GetGroupName() const override { return groupName.c_str(); }
    const char* GetUnitName() const override { return unitName.c_str(); }
    const char* GetCh1Name() const override { return ch1Name.c_str(); }
    const char* GetCh2Name() const override { return ch2Name.c_str(); }
    int GetCh1UpperLimitEnabled() const override { return ch1UpperOn; }
    int GetCh1LowerLimitEnabled() const override { return ch1LowerOn; }
    uint16_t GetCh1UpperLimit() const override { return ch1Upper; }
    uint16_t GetCh1LowerLimit() const override { return ch1Lower; }
    int GetCh2UpperLimitEnabled() const override { return ch2UpperOn; }
    int GetCh2LowerLimitEnabled() const override { return ch2LowerOn; }
    uint16_t GetCh2UpperLimit() const override { return ch2Upper; }
    uint16_t GetCh2LowerLimit() const override { return ch2Lower; }
    const uint8_t* GetRecTbl() const override { return recTbl; }
    int GetRecTblSize() const override { return recTblSize; }
    const uint8_t* GetCh1Data() const override { return reinterpret_cast<const uint8_t*>(ch1); }
    int GetCh1DataSize() const override { return int(count * 2); }
    const uint8_t* GetCh2Data() const override { return reinterpret_cast<const uint8_t*>(ch2); }
    int GetCh2DataSize() const override { return int(count * 2); }
    int64_t GetLastDataUnixtime() const override { return int64_t(lastDataUnixtime); }

    // Names, flags and limits from the logger's record.
    void FillFromEntry(const DeviceEntry& e);

    uint32_t serial = 0;
    std::string groupName, unitName, ch1Name, ch2Name;
    int ch1UpperOn = 0, ch1LowerOn = 0;
    uint16_t ch1Upper = 0, ch1Lower = 0;
    int ch2UpperOn = 0, ch2LowerOn = 0;
    uint16_t ch2Upper = 0, ch2Lower = 0;
    const uint8_t* recTbl = nullptr;
    int recTblSize = 0;
    const uint16_t* ch1 = nullptr;
    const uint16_t* ch2 = nullptr;
    size_t count = 0;
    uint64_t lastDataUnixtime = 0;
};

// The output: a temporary file in the target's folder that becomes the target
// only by Commit (after the export returned 0); otherwise it is removed and a
// file that stood there before stays as it was.
class QxOFileStream : public QxOStream, private QxFlByteStream {
public:
    explicit QxOFileStream(const QString& path);
    ~QxOFileStream() override;
    QxFlByteStream* GetStream() override { return open_ ? this : nullptr; }
    const char16_t* GetEncoding() override { return encoding.c_str(); }
    const char16_t* GetName() override { return name.c_str(); }
    const char16_t* GetAuthor() override { return author.c_str(); }
    // True when the file now stands under its name.
    bool Commit();
    // The system's text for the first failure to open, write, flush or
    // commit the file; empty while none failed.
    QString ErrorText() const { return error_; }

    std::u16string encoding = u"utf-8";
    std::u16string name;
    std::u16string author;

private:
    bool Write(const void* data, size_t size) override;
    bool Flush() override;
    void NoteError(int systemError = 0);
    QSaveFile file_;
    bool open_ = false;
    QString error_;
};

namespace sorel::recording {

// Offsets of the 64-byte recording header of the Sorel, Pimra and Galvo families.
inline constexpr int kHeaderInterval = 0;
inline constexpr int kHeaderStartTime = 19;
inline constexpr int kHeaderStartMethod = 42;
inline constexpr int kHeaderRecordMode = 43;
inline constexpr int kHeaderElapsed = 44;
// The sample bytes the logger holds (4 bytes a reading); those of the transfer
// itself, which the USB library reads, stand at 58.
inline constexpr int kHeaderHeldBytes = 60;
// The channel type codes: at 32 and 33 of the 64-byte header, at 30 and 31 of
// the 128-byte header.
inline constexpr int kHeaderChannelTypes = 32;
inline constexpr int kHeader128ChannelTypes = 30;
// Serial number in the 128-byte header of the Omvik and Liskar families.
inline constexpr int kHeader128Serial = 60;
// Readings per channel these families hold at most.
inline constexpr int kSorelCapacity = 8000;

// The newest reading's Unix time of an older-family download of n readings,
// started at t; termHours is DownloadTermHour as a number.
uint64_t CalcLastDataTimeSorelFamily(int n, const uint8_t header[64], int64_t t, int termHours);

// The author text of the files: "<product>_Ver.<version>".
std::u16string HvzAuthor();

struct SaveResult {
    int result = 0;                     // 0 written, else the library's code (-100: no newest time)
    std::optional<uint64_t> lastReading;  // the newest reading's time, when it was computed
    QString cause;                      // why it was not written: the system's error text, when it gave one
};

// The channel types a header carries, where the logger's record knows better:
// a logger may report 0 or 13 for a channel whose type the program took from
// its settings (Fahrenheit by its display bit, humidity on channel 2 of a
// temperature-humidity model). Those become the record's non-zero types.
void TakeEntryChannelTypes(uint8_t types[2], const DeviceEntry& entry);

// Write the logger's recorded-data file from n readings of each buffer; the
// file's channel types are the header's as TakeEntryChannelTypes leaves them.
SaveResult SaveHvzFileSorelFamily(const QString& path, const uint8_t header[64], const DeviceEntry& entry, int n,
                                  const uint16_t* ch1, const uint16_t* ch2, int64_t startTime, int termHours);
SaveResult SaveHvzFileOmvikFamily(const QString& path, uint8_t header[128], const DeviceEntry& entry, int n,
                                  const uint16_t* ch1, const uint16_t* ch2, int64_t startTime);

}  // namespace sorel::recording
