// The exports: argument checks, then the document in the export's order; every
// failure inside becomes the result code here.
#include "blecom/common/model_names.h"
#include "filelib/include/qxfl/QxFl.h"
#include "filelib/src/collect_family.h"
#include "filelib/src/collect_lines.h"
#include "filelib/src/collect_remote.h"
#include "filelib/src/hvz_writer.h"
#include "filelib/src/last_data_time.h"
#include "filelib/src/model_names.h"
#include "platform/bytes/bytes.h"

#include <cstring>
#include <exception>

using namespace corvane::file;

namespace {

// Implements the exported functions that turn a device or remote unit into an XML document. An
// export first checks its arguments and returns small numbers from 11 up, then runs the rest
// inside Guarded, which turns exceptions into result codes. Inside, it opens a writer on a path or
// the caller's stream, writes the file start and base, collects the data and ends with
// WriteChannelsAndEnd; where version or base depend on the collected data, collecting comes
// earlier. A shared step variable is moved on before each stage, so an unexpected exception is
// reported under the stage that was running.
enum class Family { None, Sorel, Omvik };

Family FamilyOf(uint32_t serial) {
    switch (modelCodeFromSerial(serial)) {
    case 9: case 10: case 11: case 12: case 13: case 14: case 26: case 27: case 28:
        return Family::Sorel;
    case 29: case 30: case 31: case 85: case 86: case 87:
        return Family::Omvik;
    default:
        return Family::None;
    }
}

// Narrower than the Sorel family, which also holds codes 26 to 28. The path export uses this test
// and refuses those three, while the stream export accepts them.
bool IsSorelPimra(uint32_t serial) {
    const int code = modelCodeFromSerial(serial);
    return code >= 9 && code <= 14;
}

// Takes serial and name from the device itself, so it can run before anything is collected.
void WriteLoggerBase(HvzWriter& w, const IQxFlSorelUSB& device) {
    QxFlBase base;
    base.serial = int(device.GetSerial());
    base.name = AnsiToWide(device.GetUnitName());
    w.WriteBase(base);
}

void WriteBaseOf(HvzWriter& w, uint32_t serial, const std::u16string& name) {
    QxFlBase base;
    base.serial = int(serial);
    base.name = name;
    w.WriteBase(base);
}

void WriteCallersBase(HvzWriter& w, const IQxFlBase& from) {
    WriteBaseOf(w, uint32_t(from.GetSerial()), WideText(from.GetName()));
}

// Opening the caller's stream; a stream that is not open fails like an output
// that cannot be made, before anything is written.
std::unique_ptr<HvzWriter> OpenCallersStream(QxOStream& stream) {
    (void)stream.GetName();  // asked once before opening, as callers expect
    // Throws instead of returning a number, so it has to be called inside Guarded. A null stream
    // gives the same kind of failure as an output encoding that cannot be set up.
    QxFlByteStream* bytes = stream.GetStream();
    if (!bytes) throw QXFL_Exception{kXmlBase, kStepOutputEncoding};
    return OpenXmlWriterOnStream(*bytes, WideText(stream.GetEncoding()));
}

// The channels and the end of the document, the tail of every writer export;
// flushing commits a file on a path, so until then a failure leaves an old one.
void WriteChannelsAndEnd(HvzWriter& w, const RecordedData& d, bool tagged, int& step) {
    // The step is assigned before the call it describes; assigned afterwards, a failure would be
    // reported under the stage before. The tagged form serves the loggers and older lines, the
    // plain form the remote units.
    step = kStepChStart;
    if (tagged) w.WriteChannelsTagged(d);
    else w.WriteChannels(d);
    step = kStepEndDocument;
    w.EndDocument();
    step = kStepFlush;
    w.Flush();
}

// Runs the body and turns what it throws into the result. Anything else that
// escapes (memory exhausted) fails the step the writer had reached.
template <typename Body>
int Guarded(int& step, Body body) {
    // The step is a reference to the caller's variable, which the body changes as it runs, so its
    // value in the handler is the last stage reached. A QXFL_Exception carries its own code and
    // ignores the step.
    try {
        body();
        return 0;
    } catch (const QXFL_Exception& e) {
        return e.code();
    } catch (const std::exception&) {
        return kXmlBase + step;
    }
}

}  // namespace

// The stream form checks the caller's stream before the time and the device, and refuses a serial
// of neither family before a writer exists.
QXFL_API int QxFlCreateHvzRecordedDataSorelUSB(QxOStream* stream, const IQxFlTime* time,
                                               const IQxFlSorelUSB* device) {
    if (!stream) return 11;
    QxFlByteStream* bytes = stream->GetStream();
    if (!bytes) return 12;
    if (!time) return 13;
    if (!device) return 14;
    const Family family = FamilyOf(device->GetSerial());
    if (family == Family::None) return kModelNotHandled;

    int step = kStepCreateWriter;
    return Guarded(step, [&] {
        (void)stream->GetName();  // asked once before opening, as callers expect
        const std::unique_ptr<HvzWriter> writer = OpenXmlWriterOnStream(*bytes, WideText(stream->GetEncoding()));
        HvzWriter& w = *writer;
        // The file start, base and group are passed to the writer before the device is collected,
        // so a collector failure comes after them.
        step = kStepFileStart;
        w.WriteFileStartWithAuthor(WideText(stream->GetName()), WideText(stream->GetAuthor()));
        step = kStepBaseStart;
        WriteLoggerBase(w, *device);
        step = kStepGroupStart;
        w.WriteGroup(AnsiToWide(device->GetGroupName()));
        RecordedData d;
        // The family has been narrowed to two by the check above, so whatever is not Sorel here is
        // Omvik.
        if (family == Family::Sorel) CollectSorelUSB(d, time, device);
        else CollectSorelUSBOmvik(d, time, device);
        WriteChannelsAndEnd(w, d, true, step);
    });
}

QXFL_API int QxFlCreateHvzRecordedDataSorelUSB(const char16_t* path, const IQxFlTime* time,
                                               const IQxFlSorelUSB* device, const char16_t* encoding) {
    if (!path) return 11;
    if (!time) return 12;
    if (!device) return 13;
    if (!encoding) return 14;
    // Refused before the file is opened, so an unsupported model does not touch an existing file
    // at the path.
    if (!IsSorelPimra(device->GetSerial())) return kModelNotHandled;

    // The initial step covers everything up to the file start, including the copy of the path and
    // the opening of the writer.
    int step = kStepFileStream;
    return Guarded(step, [&] {
        const std::u16string widePath = path;
        const std::unique_ptr<HvzWriter> writer = OpenXmlWriterOnFile(widePath, encoding);
        HvzWriter& w = *writer;
        step = kStepFileStart;
        w.WriteFileStart("1.22", widePath);
        step = kStepBaseStart;
        WriteLoggerBase(w, *device);
        RecordedData d;
        CollectSorelUSB(d, time, device);
        WriteChannelsAndEnd(w, d, true, step);
    });
}

// Passes the mode on as it is and reports 0 whatever its value.
QXFL_API int QxFlSetOEM(int mode) {
    SetOemMode(mode);
    return 0;
}

QXFL_API int QxFlCalcLastDataUnixtime(unsigned int now, const IQxFlSorelUSB* device, unsigned int* out) {
    if (!device) return 11;
    const uint8_t* table = device->GetRecTbl();
    if (!table) return 12;
    // The table must have exactly the header's size, because that many bytes are copied from it
    // below.
    if (device->GetRecTblSize() != kHeaderSize) return 13;
    if (!out) return 14;
    // The calculation works on a local copy, so the device's table is left as it is.
    uint8_t header[kHeaderSize];
    std::memcpy(header, table, kHeaderSize);
    // The family is judged by the serial at offset 60 of the table, not by the device's own
    // answer. Only Omvik models go on to the calculation.
    if (FamilyOf(qx::bytes::le32(&header[60])) != Family::Omvik) return kModelNotHandled;
    // The bytes of both channels are added as unsigned 32-bit values to give the amount
    // downloaded.
    const uint32_t downloaded = uint32_t(device->GetCh1DataSize()) + uint32_t(device->GetCh2DataSize());
    *out = LastDataUnixtime(now, header, downloaded);
    return 0;
}

QXFL_API int QxFlCreateHvzRecordedData(const char16_t* path, const IQxFlTime* time, const IQxFlBase* base,
                                       const IQxFlRemote* remote, const char16_t* encoding) {
    if (!path) return 11;
    if (!time) return 12;
    if (!base) return 13;
    if (!remote) return 14;
    if (!encoding) return 15;

    int step = kStepFileStream;
    return Guarded(step, [&] {
        const std::u16string widePath = path;
        const std::unique_ptr<HvzWriter> writer = OpenXmlWriterOnFile(widePath, encoding);
        HvzWriter& w = *writer;
        // Collecting comes before the file start because the version written there depends on the
        // first channel's type and on the block. A unit that cannot be collected therefore fails
        // with nothing yet passed to the writer.
        RecordedData d;
        CollectRemote(d, time, remote);
        // The collected unit tells the version.
        const char* version = !d.channels.empty() && d.channels[0].typeCode == 66 ? "1.21"
                              : IsSpecialRemoteBlock(d)                           ? "1.26"
                                                                                  : "1.20";
        step = kStepFileStart;
        w.WriteFileStart(version, widePath);
        step = kStepBaseStart;
        WriteCallersBase(w, *base);
        WriteChannelsAndEnd(w, d, false, step);
    });
}

QXFL_API int QxFlCreateHvzRecordedData2RemoteUnits(const char16_t* path, const IQxFlTime* time,
                                                   const IQxFlBase* base, const IQxFlRemote* first,
                                                   const IQxFlRemote* second, const char16_t* encoding) {
    // One missing unit turns the call into a single-unit export of the other. With both missing,
    // null is passed on, and that export answers 14 once path, time and base are present.
    if (!first || !second) return QxFlCreateHvzRecordedData(path, time, base, first ? first : second, encoding);
    if (!path) return 11;
    if (!time) return 12;
    if (!base) return 13;
    // The encoding is the sixth argument, hence 16. The numbers 14 and 15 are passed over because
    // both units are known to be present by now.
    if (!encoding) return 16;

    int step = kStepFileStream;
    return Guarded(step, [&] {
        const std::u16string widePath = path;
        const std::unique_ptr<HvzWriter> writer = OpenXmlWriterOnFile(widePath, encoding);
        HvzWriter& w = *writer;
        // The first unit's model chooses the kind; its block must hold the serial
        // before it is read (the collectors' own numbers for size and block).
        if (first->GetParametersSize() < 40) throw QXFL_Exception{kDataBase, 83};
        // The size check above guarantees 40 bytes, so the four bytes of the serial at 36 to 39
        // can be read.
        const uint8_t* params = first->GetParameters();
        if (!params) throw QXFL_Exception{kDataBase, 84};
        const int model = modelCodeFromSerial(qx::bytes::le32(params + 36));
        // Any other model is refused, and no file is left, as by the single-unit export.
        if (model != 96 && model != 98) throw QXFL_Exception{kModelNotHandled, 0};
        // The version follows from the model alone, so unlike in the single-unit export the file
        // start and base can be written before the units are collected.
        step = kStepFileStart;
        w.WriteFileStart(model == 96 ? "1.20" : "1.21", widePath);
        step = kStepBaseStart;
        WriteCallersBase(w, *base);
        RecordedData d;
        // The model was limited to 96 and 98 above, so the other branch means 98. The collectors
        // repeat the model check on the serial both units share.
        if (model == 96) CollectTwoRemotes(d, time, first, second);
        else CollectTwoRemotes2(d, time, first, second);
        WriteChannelsAndEnd(w, d, false, step);
    });
}

namespace {

// The USB remote units: <file>, collect, then <base> from what was collected.
template <typename Device, typename Collect>
int UsbRemoteExport(const char16_t* path, const IQxFlTime* time, const Device* device, const char16_t* encoding,
                    const char* version, Collect collect) {
    // These checks run before Guarded and before the file is opened, so a missing argument leaves
    // the path untouched.
    if (!path) return 11;
    if (!time) return 12;
    if (!device) return 13;
    if (!encoding) return 14;

    int step = kStepFileStream;
    return Guarded(step, [&] {
        const std::u16string widePath = path;
        const std::unique_ptr<HvzWriter> writer = OpenXmlWriterOnFile(widePath, encoding);
        HvzWriter& w = *writer;
        step = kStepFileStart;
        w.WriteFileStart(version, widePath);
        // The unit has no separate base, so serial and name come from the collected data. The
        // collector must run before WriteBaseOf, or the base would be written without them.
        RecordedData d;
        collect(d, time, device);
        step = kStepBaseStart;
        WriteBaseOf(w, d.serial, d.unitName);
        WriteChannelsAndEnd(w, d, false, step);
    });
}

// The stream exports of the older lines: <file> with the author, collect, then
// <base>; the serial of <base> is the device's own answer for the USB-only line.
template <typename Device, typename Collect, typename BaseSerial>
int OlderLineStreamExport(QxOStream* stream, const IQxFlTime* time, const Device* device, Collect collect,
                          BaseSerial baseSerial) {
    // The stream object is checked here, but whether it is open is found out by OpenCallersStream
    // inside Guarded. The step starts at kStepOutputEncoding to match the step thrown there.
    if (!stream) return 11;
    if (!time) return 12;
    if (!device) return 13;

    int step = kStepOutputEncoding;
    return Guarded(step, [&] {
        const std::unique_ptr<HvzWriter> writer = OpenCallersStream(*stream);
        HvzWriter& w = *writer;
        step = kStepFileStart;
        w.WriteFileStartWithAuthor(WideText(stream->GetName()), WideText(stream->GetAuthor()));
        RecordedData d;
        collect(d, time, device);
        step = kStepBaseStart;
        // The name comes from the collected data, so the collector must have run. The callback
        // receives both the data and the device, and can take the serial from either.
        WriteBaseOf(w, baseSerial(d, *device), d.unitName);
        WriteChannelsAndEnd(w, d, true, step);
    });
}

}  // namespace

// Shares its body with the Feskor export; the two differ in the version and the collector they
// pass in.
QXFL_API int QxFlCreateHvzRecordedDataHarvikUSB(const char16_t* path, const IQxFlTime* time,
                                                const IQxFlRemoteHarvikUSB* device, const char16_t* encoding) {
    return UsbRemoteExport(path, time, device, encoding, "1.20", CollectHarvikUSB);
}

QXFL_API int QxFlCreateHvzRecordedDataFeskorUSB(const char16_t* path, const IQxFlTime* time,
                                                const IQxFlRemoteFeskorUSB* device, const char16_t* encoding) {
    return UsbRemoteExport(path, time, device, encoding, "1.21", CollectFeskorUSB);
}

// The base gets the serial the collector found, not one asked from the device.
QXFL_API int QxFlCreateHvzRecordedDataNimbe(QxOStream* stream, const IQxFlTime* time, const IQxFlNimbe* device) {
    return OlderLineStreamExport(stream, time, device, CollectNimbe,
                                 [](const RecordedData& d, const IQxFlNimbe&) { return d.serial; });
}

QXFL_API int QxFlCreateHvzRecordedDataDravo(const char16_t* path, const IQxFlTime* time, const IQxFlDravo* device,
                                            const char16_t* encoding) {
    if (!path) return 11;
    if (!time) return 12;
    if (!device) return 13;
    if (!encoding) return 14;
    // Models 56 to 59 are accepted, both ends included. Others are refused before the file is
    // opened, with the older lines' own code and not kModelNotHandled.
    const int model = modelCodeFromSerial(device->GetSerial());
    if (model < 56 || model > 59) return kOlderLineNotHandled;

    int step = kStepFileStream;
    return Guarded(step, [&] {
        const std::u16string widePath = path;
        const std::unique_ptr<HvzWriter> writer = OpenXmlWriterOnFile(widePath, encoding);
        HvzWriter& w = *writer;
        step = kStepFileStart;
        w.WriteFileStart("1.22", widePath);
        // Serial and name are asked from the device directly, so the base can precede the
        // collector here, unlike in OlderLineStreamExport.
        step = kStepBaseStart;
        WriteBaseOf(w, device->GetSerial(), AnsiToWide(device->GetUnitName()));
        RecordedData d;
        CollectDravo(d, time, device);
        WriteChannelsAndEnd(w, d, true, step);
    });
}

// The serial of the base is the device's own answer, while the name still comes from the collected
// data. A model that CollectBremo does not handle is therefore refused after the file start has
// been passed to the writer.
QXFL_API int QxFlCreateHvzRecordedDataBremo(QxOStream* stream, const IQxFlTime* time, const IQxFlBremo* device) {
    return OlderLineStreamExport(stream, time, device, CollectBremo,
                                 [](const RecordedData&, const IQxFlBremo& dev) { return dev.GetSerial(); });
}
