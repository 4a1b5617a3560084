#pragma once
// Recorded-data file library: the exports and the abstract interfaces through
// which the caller hands over one recording. The caller owns every object and
// keeps it alive for the one call; the library keeps no pointer afterwards.
// Virtual operations stand in slot order: the caller's objects are called through
// this declaration, so the order may not change.
//
// Wide texts are UTF-16, zero-terminated; narrow texts are in the ANSI code page.
// Every export returns 0 for success, otherwise:
//   11-16    a required argument is null (the export's own check order)
//   30       the device's model is not one the export handles (30000 for the
//            Dravo and Bremo lines)
//   1000+n   writing the document failed at step n
//   10000+n  the device data failed check n of its collector
#include <cstddef>
#include <cstdint>

#define QXFL_API __attribute__((visibility("default")))

// Byte output that receives the document of the stream exports. Either operation
// may fail (false); the export then ends with the step that was writing.
class QxFlByteStream {
public:
    virtual ~QxFlByteStream() = default;
    virtual bool Write(const void* data, size_t size) = 0;
    virtual bool Flush() = 0;
};

// Time-zone values of the PC, in the signs of the Windows time-zone record
// (Bias = UTC minus local time, in minutes); the file stores them negated.
class IQxFlTime {
public:
    virtual ~IQxFlTime() = default;
    virtual int GetTimeDiff() const = 0;
    virtual int GetStdBias() const = 0;
    virtual int GetDstBias() const = 0;
    virtual const char16_t* GetTimeZone() const = 0;
};

// Identity of a wireless base unit.
class IQxFlBase {
public:
    virtual ~IQxFlBase() = default;
    virtual int GetSerial() const = 0;
    virtual const char16_t* GetName() const = 0;
};

// Output of the stream exports.
class QxOStream {
public:
    virtual ~QxOStream() = default;
    // Null: the output is not open (the family export then returns 12).
    virtual QxFlByteStream* GetStream() = 0;
    // Encoding of the document, e.g. u"UTF-8"; also named in the declaration.
    virtual const char16_t* GetEncoding() = 0;
    // Document name, normally the file path; its last component becomes the
    // file's name attribute.
    virtual const char16_t* GetName() = 0;
    // Written as the author attribute when not empty.
    virtual const char16_t* GetAuthor() = 0;
};

// One downloaded family logger. Sizes are in bytes; samples are 2 bytes each, as
// read from the logger. The recording table is 64 bytes for model codes 9-14 and
// 26-28 and the 128-byte recorded-data header for 29-31 and 85-87.
class IQxFlSorelUSB {
public:
    virtual uint32_t GetSerial() const = 0;
    virtual const char* GetGroupName() const = 0;
    virtual const char* GetUnitName() const = 0;
    virtual const char* GetCh1Name() const = 0;
    virtual const char* GetCh2Name() const = 0;
    virtual int GetCh1UpperLimitEnabled() const = 0;
    virtual int GetCh1LowerLimitEnabled() const = 0;
    virtual uint16_t GetCh1UpperLimit() const = 0;
    virtual uint16_t GetCh1LowerLimit() const = 0;
    virtual int GetCh2UpperLimitEnabled() const = 0;
    virtual int GetCh2LowerLimitEnabled() const = 0;
    virtual uint16_t GetCh2UpperLimit() const = 0;
    virtual uint16_t GetCh2LowerLimit() const = 0;
    virtual const uint8_t* GetRecTbl() const = 0;
    virtual int GetRecTblSize() const = 0;
    virtual const uint8_t* GetCh1Data() const = 0;
    virtual int GetCh1DataSize() const = 0;
    virtual const uint8_t* GetCh2Data() const = 0;
    virtual int GetCh2DataSize() const = 0;  // must equal GetCh1DataSize
    // Unix time of the newest reading; 0 = no time.
    virtual int64_t GetLastDataUnixtime() const = 0;

protected:
    ~IQxFlSorelUSB() = default;  // never deleted through the interface
};

// One remote unit of the wireless series, read through its base unit.
class IQxFlRemote {
public:
    virtual ~IQxFlRemote() = default;
    virtual const uint8_t* GetParameters() const = 0;  // serial as u32 at offset 36
    virtual int GetParametersSize() const = 0;
    virtual const uint8_t* GetData() const = 0;
    virtual int GetDataSize() const = 0;
    virtual int64_t GetLastDataUnixtime() const = 0;
    virtual const char* GetScaleExpr() const = 0;  // four lines per channel
    virtual const char16_t* GetName() const = 0;   // null: from the parameters
};

// Illuminance/UV remote unit read over USB.
class IQxFlRemoteHarvikUSB {
public:
    virtual const uint8_t* GetParameters() const = 0;  // 192 bytes
    virtual int GetParametersSize() const = 0;
    virtual const uint8_t* GetData1() const = 0;
    virtual int GetDataSize1() const = 0;
    virtual const uint8_t* GetData2() const = 0;
    virtual int GetDataSize2() const = 0;
    virtual const uint8_t* GetData3() const = 0;
    virtual int GetDataSize3() const = 0;
    virtual const uint8_t* GetData4() const = 0;
    virtual int GetDataSize4() const = 0;
    virtual const uint8_t* GetData5() const = 0;
    virtual int GetDataSize5() const = 0;
    virtual const uint8_t* GetData6() const = 0;
    virtual int GetDataSize6() const = 0;
    virtual int64_t GetLastDataUnixtime() const = 0;

protected:
    ~IQxFlRemoteHarvikUSB() = default;
};

// CO2 remote unit read over USB.
class IQxFlRemoteFeskorUSB {
public:
    virtual const uint8_t* GetParameters() const = 0;  // 192 bytes
    virtual int GetParametersSize() const = 0;
    virtual const uint8_t* GetData1() const = 0;
    virtual int GetDataSize1() const = 0;
    virtual const uint8_t* GetData2() const = 0;
    virtual int GetDataSize2() const = 0;
    virtual const uint8_t* GetData3() const = 0;
    virtual int GetDataSize3() const = 0;
    virtual int64_t GetLastDataUnixtime() const = 0;

protected:
    ~IQxFlRemoteFeskorUSB() = default;
};

// Older model line.
class IQxFlNimbe {
public:
    virtual const char16_t* GetUnitName() const = 0;
    virtual const uint8_t* GetRecTbl() const = 0;  // 64 bytes, serial as u32 at 36
    virtual int GetRecTblSize() const = 0;
    virtual const uint8_t* GetData() const = 0;
    virtual int GetDataSize() const = 0;
    virtual int64_t GetLastDataUnixtime() const = 0;

protected:
    ~IQxFlNimbe() = default;
};

// Older network model line.
class IQxFlDravo {
public:
    virtual uint32_t GetSerial() const = 0;
    virtual const char* GetUnitName() const = 0;
    virtual const char* GetCh1Name() const = 0;
    virtual const char* GetCh2Name() const = 0;
    virtual const uint8_t* GetRecTbl() const = 0;  // 38 bytes
    virtual int GetRecTblSize() const = 0;
    virtual const uint8_t* GetData() const = 0;    // readings of 4 bytes
    virtual int GetDataSize() const = 0;

protected:
    ~IQxFlDravo() = default;
};

// USB-only model line.
class IQxFlBremo {
public:
    virtual const uint8_t* GetRecTbl() const = 0;  // 192 bytes
    virtual int GetRecTblSize() const = 0;
    virtual const uint8_t* GetData1() const = 0;
    virtual int GetDataSize1() const = 0;
    virtual const uint8_t* GetData2() const = 0;
    virtual int GetDataSize2() const = 0;
    virtual const uint8_t* GetData3() const = 0;
    virtual int GetDataSize3() const = 0;
    virtual const uint8_t* GetData4() const = 0;
    virtual int GetDataSize4() const = 0;
    virtual const uint8_t* GetData5() const = 0;
    virtual int GetDataSize5() const = 0;
    virtual const uint8_t* GetData6() const = 0;
    virtual int GetDataSize6() const = 0;
    virtual int64_t GetLastDataUnixtime() const = 0;
    virtual uint32_t GetSerial() const = 0;

protected:
    ~IQxFlBremo() = default;
};

// The file of one downloaded family logger (model codes 9-14, 26-31, 85-87) into
// the caller's stream, version "1.23", with its group.
// Checks: stream 11, its GetStream 12, time 13, device 14.
QXFL_API int QxFlCreateHvzRecordedDataSorelUSB(QxOStream* stream, const IQxFlTime* time,
                                               const IQxFlSorelUSB* device);

// The same (model codes 9-14 only) as a file on a path, version "1.22", no group.
// The file is written whole or not at all: an existing file stays as it was when
// the export fails. Checks: path 11, time 12, device 13, encoding 14.
QXFL_API int QxFlCreateHvzRecordedDataSorelUSB(const char16_t* path, const IQxFlTime* time,
                                               const IQxFlSorelUSB* device, const char16_t* encoding);

// The path exports below write whole or not at all, as the family path export:
// an existing file stays as it was when they fail. The stream exports leave what
// they wrote in the caller's stream.

// One wireless remote unit read through its base unit; the version tells the
// kind ("1.21" CO2, "1.26" the special block, else "1.20").
// Checks: path 11, time 12, base 13, remote 14, encoding 15.
QXFL_API int QxFlCreateHvzRecordedData(const char16_t* path, const IQxFlTime* time, const IQxFlBase* base,
                                       const IQxFlRemote* remote, const char16_t* encoding);

// The two units of one multi-sensor device (model code 96: "1.20", 98: "1.21"),
// joined by their data ids. With one remote null this is exactly the single-unit
// export with the other. Checks: path 11, time 12, base 13, encoding 16; a first
// unit of another model 30.
QXFL_API int QxFlCreateHvzRecordedData2RemoteUnits(const char16_t* path, const IQxFlTime* time,
                                                   const IQxFlBase* base, const IQxFlRemote* first,
                                                   const IQxFlRemote* second, const char16_t* encoding);

// The illuminance/UV remote unit read over USB, version "1.20".
// Checks: path 11, time 12, device 13, encoding 14.
QXFL_API int QxFlCreateHvzRecordedDataHarvikUSB(const char16_t* path, const IQxFlTime* time,
                                                const IQxFlRemoteHarvikUSB* device, const char16_t* encoding);

// The CO2 remote unit read over USB, version "1.21".
// Checks: path 11, time 12, device 13, encoding 14.
QXFL_API int QxFlCreateHvzRecordedDataFeskorUSB(const char16_t* path, const IQxFlTime* time,
                                                const IQxFlRemoteFeskorUSB* device, const char16_t* encoding);

// A logger of the older single-channel line into the caller's stream, "1.23".
// Checks: stream 11, time 12, device 13; a null GetStream fails opening (1003).
QXFL_API int QxFlCreateHvzRecordedDataNimbe(QxOStream* stream, const IQxFlTime* time, const IQxFlNimbe* device);

// A logger of the older network line (model codes 56-59, else 30000), "1.22".
// Checks: path 11, time 12, device 13, encoding 14.
QXFL_API int QxFlCreateHvzRecordedDataDravo(const char16_t* path, const IQxFlTime* time, const IQxFlDravo* device,
                                            const char16_t* encoding);

// A logger of the USB-only line (model codes 5 and 7, else 30000) into the
// caller's stream, "1.23". Checks: stream 11, time 12, device 13; a null
// GetStream fails opening (1003).
QXFL_API int QxFlCreateHvzRecordedDataBremo(QxOStream* stream, const IQxFlTime* time, const IQxFlBremo* device);

// Model naming of the files written from now on: 0 maker's names, 1 the OEM
// edition's names, 2 the OEM names only for serials 0xE0000000-0xEFFFFFFF. Any
// other value selects 0. Always returns 0.
QXFL_API int QxFlSetOEM(int mode);

// Unix time of the newest downloaded reading of a newer-generation logger (model
// codes 29-31, 85-87) from its 128-byte header and the downloaded sizes; `now` is
// the time at which the header was read. Checks: device 11, its table 12, table
// size not 128 13, out 14, model 30; *out is written only on success.
QXFL_API int QxFlCalcLastDataUnixtime(unsigned int now, const IQxFlSorelUSB* device, unsigned int* out);
