// The exports: argument checks, then the document in the export's order; every
// failure inside becomes the result code here.
#include "blecom/common/model_names.h"
#include "filelib/include/qxfl/QxFl.h"
#include "filelib/src/collect_family.h"
#include "filelib/src/hvz_writer.h"
#include "filelib/src/last_data_time.h"
#include "filelib/src/model_names.h"
#include "platform/bytes/bytes.h"

#include <cstring>
#include <exception>

using namespace corvane::file;

namespace {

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

bool IsSorelPimra(uint32_t serial) {
    const int code = modelCodeFromSerial(serial);
    return code >= 9 && code <= 14;
}

void WriteLoggerBase(HvzWriter& w, const IQxFlSorelUSB& device) {
    QxFlBase base;
    base.serial = int(device.GetSerial());
    base.name = AnsiToWide(device.GetUnitName());
    w.WriteBase(base);
}

// The channels and the end of the document, the tail of every writer export;
// flushing commits a file on a path, so until then a failure leaves an old one.
void WriteChannelsAndEnd(HvzWriter& w, const RecordedData& d, bool tagged, int& step) {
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
        step = kStepFileStart;
        w.WriteFileStartWithAuthor(WideText(stream->GetName()), WideText(stream->GetAuthor()));
        step = kStepBaseStart;
        WriteLoggerBase(w, *device);
        step = kStepGroupStart;
        w.WriteGroup(AnsiToWide(device->GetGroupName()));
        RecordedData d;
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
    if (!IsSorelPimra(device->GetSerial())) return kModelNotHandled;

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

QXFL_API int QxFlSetOEM(int mode) {
    SetOemMode(mode);
    return 0;
}

QXFL_API int QxFlCalcLastDataUnixtime(unsigned int now, const IQxFlSorelUSB* device, unsigned int* out) {
    if (!device) return 11;
    const uint8_t* table = device->GetRecTbl();
    if (!table) return 12;
    if (device->GetRecTblSize() != kHeaderSize) return 13;
    if (!out) return 14;
    uint8_t header[kHeaderSize];
    std::memcpy(header, table, kHeaderSize);
    if (FamilyOf(qx::bytes::le32(&header[60])) != Family::Omvik) return kModelNotHandled;
    const uint32_t downloaded = uint32_t(device->GetCh1DataSize()) + uint32_t(device->GetCh2DataSize());
    *out = LastDataUnixtime(now, header, downloaded);
    return 0;
}
