#include "filelib/src/collect_family.h"

#include "blecom/common/model_names.h"
#include "platform/bytes/bytes.h"

namespace corvane::file {
namespace {

enum FamilyCheck {
    kNoTime = 1,
    kNoDevice = 2,
    kTableSize = 3,
    kNoTable = 4,
    kNoCh1Data = 5,
    kNoCh2Data = 6,
    kSizesDiffer = 7,
};

struct Layout {
    int tableSize;
    int ch1TypeAt;
    int ch2TypeAt;
    bool omvik;  // data id from the 32-bit reading counter; last time 0 = no time
};

constexpr Layout kSorelLayout{64, 32, 33, false};
constexpr Layout kOmvikLayout{128, 30, 31, true};
constexpr int kIntervalAt = 0;
constexpr int kSorelDataIdAt = 10;
constexpr int kOmvikCounterAt = 108;

[[noreturn]] void Fail(int check) { throw QXFL_Exception{kDataBase, check}; }

// The table as the device gives it now, refused unless it is the checked size
// (the caller's object is to answer alike on every call; a changed answer must
// not make the library read past the buffer).
const uint8_t* Table(const IQxFlSorelUSB& dev, const Layout& l) {
    const uint8_t* p = dev.GetRecTbl();
    if (dev.GetRecTblSize() != l.tableSize) Fail(kTableSize);
    if (!p) Fail(kNoTable);
    return p;
}

// Samples of one channel; a size other than the checked one, or a missing
// buffer, is refused before anything is read. A negative size is refused too.
void CopySamples(std::vector<uint8_t>& to, const uint8_t* data, int size, int checked, int check) {
    if (size != checked || size < 0 || (size > 0 && !data)) Fail(check);
    to.assign(data, data + size);
}

void Collect(RecordedData& out, const IQxFlTime* time, const IQxFlSorelUSB* device, const Layout& l) {
    if (!time) Fail(kNoTime);
    if (!device) Fail(kNoDevice);
    const IQxFlSorelUSB& dev = *device;
    if (dev.GetRecTblSize() != l.tableSize) Fail(kTableSize);
    if (!dev.GetRecTbl()) Fail(kNoTable);
    const int size1 = dev.GetCh1DataSize();
    if (size1 < 0 || (size1 > 0 && !dev.GetCh1Data())) Fail(kNoCh1Data);
    const int size2 = dev.GetCh2DataSize();
    if (size2 < 0 || (size2 > 0 && !dev.GetCh2Data())) Fail(kNoCh2Data);
    if (dev.GetCh2DataSize() != dev.GetCh1DataSize()) Fail(kSizesDiffer);

    CopyTime(out.time, *time);
    std::vector<uint8_t> table;
    {
        const uint8_t* t = dev.GetRecTbl();
        if (!t) Fail(kNoTable);
        table.assign(t, t + l.tableSize);
    }
    out.serial = dev.GetSerial();
    out.modelCode = modelCodeFromSerial(out.serial);
    out.unitName = AnsiToWide(dev.GetUnitName());
    out.interval = qx::bytes::le16(&table[kIntervalAt]);

    out.channels.assign(2, RecordedChannel{});
    RecordedChannel& c1 = out.channels[0];
    RecordedChannel& c2 = out.channels[1];
    // A Fahrenheit channel records Celsius raw values.
    auto storedType = [](uint8_t code) { return code == 14 ? 13 : int(code); };
    c1.typeCode = storedType(table[l.ch1TypeAt]);
    c2.typeCode = storedType(table[l.ch2TypeAt]);
    if (const char* n = dev.GetCh1Name()) c1.name = n;
    if (const char* n = dev.GetCh2Name()) c2.name = n;
    c1.lowerLimit = dev.GetCh1LowerLimit();
    c1.upperLimit = dev.GetCh1UpperLimit();
    c1.lowerLimitEnabled = dev.GetCh1LowerLimitEnabled();
    c1.upperLimitEnabled = dev.GetCh1UpperLimitEnabled();
    c2.lowerLimit = dev.GetCh2LowerLimit();
    c2.upperLimit = dev.GetCh2UpperLimit();
    c2.lowerLimitEnabled = dev.GetCh2LowerLimitEnabled();
    c2.upperLimitEnabled = dev.GetCh2UpperLimitEnabled();
    const uint16_t dataId = l.omvik ? uint16_t(qx::bytes::le32(&table[kOmvikCounterAt]))
                                    : qx::bytes::le16(&table[kSorelDataIdAt]);
    c1.dataId = c2.dataId = dataId;
    const int sizeNow = dev.GetCh1DataSize();
    if (sizeNow != size1) Fail(kSizesDiffer);
    const int count = sizeNow / 2;
    c1.count = c2.count = count;
    if (count == 0) return;  // no samples: nothing is written for either channel

    const uint8_t* data1 = dev.GetCh1Data();
    CopySamples(c1.samples, data1, dev.GetCh1DataSize(), size1, kNoCh1Data);
    const uint8_t* data2 = dev.GetCh2Data();
    CopySamples(c2.samples, data2, dev.GetCh2DataSize(), size2, kNoCh2Data);
    const int64_t last = dev.GetLastDataUnixtime();
    uint64_t first;
    if (l.omvik && last == 0) {
        // A recording without times: the file carries no zone either.
        first = 0;
        out.time.timeDiff = out.time.stdBias = out.time.dstBias = 0;
        out.time.timeZone.clear();
    } else {
        // The span is formed in 32 bits, as the file's readers expect.
        const int32_t span = count > 1 ? int32_t(uint32_t(count - 1) * uint32_t(out.interval)) : 0;
        first = uint64_t(last - int64_t(span));
    }
    for (RecordedChannel* c : {&c1, &c2}) {
        c->unixTime = first;
        const uint8_t* t = Table(dev, l);
        c->recordProp.assign(t, t + l.tableSize);
    }
}

}  // namespace

void CollectSorelUSB(RecordedData& out, const IQxFlTime* time, const IQxFlSorelUSB* device) {
    Collect(out, time, device, kSorelLayout);
}

void CollectSorelUSBOmvik(RecordedData& out, const IQxFlTime* time, const IQxFlSorelUSB* device) {
    Collect(out, time, device, kOmvikLayout);
}

}  // namespace corvane::file
