/*
 * Turns one recording, handed over through a device interface, into a RecordedData by copying the
 * device's block once and decoding it at fixed byte offsets. The collectors share no state and
 * follow one pattern: test arguments, sizes and buffers, copy the block, derive the model code
 * from the serial, fill the channels and date the first sample back from the newest one. The
 * copied block also goes to the channels as their record properties. A failed check throws a
 * numbered QXFL_Exception; some checks come after filling has begun, so the output may then be
 * half filled and holds no usable recording.
 */
#include "filelib/src/collect_lines.h"

#include "blecom/common/model_names.h"
#include "filelib/src/collect_common.h"

namespace corvane::file {
namespace {

// The 192-byte block of the USB remote units and the USB-only line.
constexpr int kBlock192 = 192;
constexpr int kIntervalAt = 0;
constexpr int kCumulativeOffsetAt = 12;
// Limit pairs take four bytes with one byte between them: 18-21, 23-26, 28-31 and 33-36. The upper
// limits of the two cumulative channels follow directly at 37 and 39.
constexpr int kLimitsAt[4] = {18, 23, 28, 33};  // lower, then upper 2 bytes on
constexpr int kCumIlluminanceUpperAt = 37, kCumUvUpperAt = 39;
constexpr int kUsbSerialAt = 45;
constexpr int kTypesAt = 50;
constexpr int kDataIdAt = 56;
constexpr int kAllSampleBytesAt = 58;
// Four names fill bytes 64-127, right up to the second half of the unit name at 128.
constexpr int kChannelNamesAt = 64;  // 16 characters each
constexpr int kUnitNameSecondAt = 128, kUnitNameFirstAt = 146;
constexpr int kUsbUnitNameAt = 136;

constexpr int kCumIlluminance = 329, kCumUv = 341;
// A limit field holding this value counts as not set; the first channel of the CO2 units uses
// 0xF000 instead.
constexpr uint16_t kUnset = 0xEEEE;
constexpr uint16_t kUnsetCo2 = 0xF000;

uint16_t U16(const uint8_t* b, int at) { return qx::bytes::le16(b + at); }

// Reads n bytes without a test of its own, so callers compare the reported block size with n
// first. Later decoding works on the copy and no longer depends on the caller's buffer.
std::vector<uint8_t> Block(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// Limits of channel n (0-3) of the 192-byte block. Channels 3 and 4 of the
// illuminance units also take the temperature sensors' unset values.
void BlockLimits(RecordedChannel& c, const uint8_t* b, int n, uint16_t unset, bool temperatureUnset) {
    const uint16_t lower = U16(b, kLimitsAt[n]), upper = U16(b, kLimitsAt[n] + 2);
    // For example, lower 0xF060 with upper 300 leaves the lower limit off and the upper one on.
    // Equal limits switch both off, whatever their value.
    if (temperatureUnset) SetLimits(c, lower, upper, {unset, 0xF060}, {unset, 11000});
    else SetLimits(c, lower, upper, {unset}, {unset});
}

// Samples handed over as pointer and size.
struct DataSet {
    const uint8_t* data;
    int size;
};

}  // namespace

// Builds six channels: four sampled ones from data sets 1-4, then two cumulative ones holding a
// single value each from sets 5 and 6. All pointers and sizes are tested before the block is
// decoded.
void CollectHarvikUSB(RecordedData& out, const IQxFlTime* time, const IQxFlRemoteHarvikUSB* device) {
    if (!time) FailData(300);
    if (!device) FailData(301);
    const IQxFlRemoteHarvikUSB& dev = *device;
    const uint8_t* params = dev.GetParameters();
    if (!params) FailData(302);
    if (dev.GetParametersSize() != kBlock192) FailData(303);
    const int size = dev.GetDataSize1();
    if (size <= 0) FailData(304);
    // The four sets are parallel, one sample of each per reading, so a single count has to fit
    // them all.
    if (dev.GetDataSize2() != size || dev.GetDataSize3() != size || dev.GetDataSize4() != size) FailData(305);
    // One u16 is read from each cumulative value: both must hold two bytes.
    const int size5 = dev.GetDataSize5(), size6 = dev.GetDataSize6();
    if (size5 < 2 || size6 < 2) FailData(306);
    const DataSet sets[4] = {{dev.GetData1(), size}, {dev.GetData2(), size}, {dev.GetData3(), size},
                             {dev.GetData4(), size}};
    // A null set fails with 307 to 310, which tells the caller which of the four is missing.
    for (int i = 0; i < 4; ++i)
        if (!sets[i].data) FailData(307 + i);
    const uint8_t* cumIlluminance = dev.GetData5();
    if (!cumIlluminance) FailData(311);
    const uint8_t* cumUv = dev.GetData6();
    if (!cumUv) FailData(312);
    CopyTime(out.time, *time);

    const std::vector<uint8_t> b = Block(params, kBlock192);
    out.serial = qx::bytes::le32(&b[kUsbSerialAt]);
    out.modelCode = modelCodeFromSerial(out.serial);
    // The model comes from the serial inside the block, so it can be tested only after the block's
    // size is known to be right.
    if (out.modelCode != 96) FailData(320);
    out.unitName = AnsiToWide(FieldText(&b[kUsbUnitNameAt], 8).c_str());
    out.interval = U16(b.data(), kIntervalAt);

    // The field counts the bytes of all four channels together, 2 bytes each, hence 8 per reading:
    // 800 gives 100 readings and 200 bytes per channel.
    const int count = U16(b.data(), kAllSampleBytesAt) / 8;
    // The block's count may not reach past the samples handed over.
    if (size_t(count) * 2 > size_t(size)) FailData(305);
    const int64_t newest = dev.GetLastDataUnixtime();
    const uint64_t start = FirstSampleTime(newest, count, out.interval);
    out.channels.assign(6, RecordedChannel{});
    for (int i = 0; i < 4; ++i) {
        RecordedChannel& c = out.channels[size_t(i)];
        c.typeCode = b[size_t(kTypesAt + i)];
        BlockLimits(c, b.data(), i, kUnset, i >= 2);
        // Takes the block's count, not the size handed over: with 100 readings and sets of 220
        // bytes, the last 20 bytes of each set are left out.
        c.samples.assign(sets[i].data, sets[i].data + count * 2);
        c.dataId = U16(b.data(), kDataIdAt);
        c.count = count;
        c.unixTime = start;
    }
    // The cumulative values carry their own time, the newest reading plus an offset in seconds
    // from the block. The offset is widened to 64 bits before the addition, so a large one does
    // not turn negative.
    const uint64_t at = uint64_t(newest + int64_t(qx::bytes::le32(&b[kCumulativeOffsetAt])));
    const struct {
        int type, upperAt;
        const uint8_t* value;
    } cumulative[2] = {{kCumIlluminance, kCumIlluminanceUpperAt, cumIlluminance}, {kCumUv, kCumUvUpperAt, cumUv}};
    for (int i = 0; i < 2; ++i) {
        RecordedChannel& c = out.channels[size_t(4 + i)];
        c.typeCode = cumulative[i].type;
        SetCumulativeLimits(c, U16(b.data(), cumulative[i].upperAt));
        c.count = 1;
        c.dataId = U16(b.data(), kDataIdAt);
        c.unixTime = at;
        // Ten bytes in all: the 8-byte time, then the 2-byte value. The size check on sets 5 and 6
        // covers this read.
        c.samples = TimeAndValue(at, cumulative[i].value, 2);
    }
    // A sensor position with type 0 gets no record properties; the cumulative channels have fixed
    // non-zero types and so get them.
    for (RecordedChannel& c : out.channels)
        if (c.typeCode != 0) c.recordProp = b;
}

// Works like CollectHarvikUSB on the same block layout, but with three sampled channels and no
// cumulative ones. The model is tested before anything is written to the output.
void CollectFeskorUSB(RecordedData& out, const IQxFlTime* time, const IQxFlRemoteFeskorUSB* device) {
    if (!time) FailData(740);
    if (!device) FailData(741);
    const IQxFlRemoteFeskorUSB& dev = *device;
    const uint8_t* params = dev.GetParameters();
    if (!params) FailData(742);
    if (dev.GetParametersSize() != kBlock192) FailData(743);
    const int size = dev.GetDataSize1();
    if (size <= 0) FailData(744);
    if (dev.GetDataSize2() != size || dev.GetDataSize3() != size) FailData(745);
    const DataSet sets[3] = {{dev.GetData1(), size}, {dev.GetData2(), size}, {dev.GetData3(), size}};
    for (int i = 0; i < 3; ++i)
        if (!sets[i].data) FailData(746 + i);
    const std::vector<uint8_t> b = Block(params, kBlock192);
    const uint32_t serial = qx::bytes::le32(&b[kUsbSerialAt]);
    if (modelCodeFromSerial(serial) != 98) FailData(749);
    CopyTime(out.time, *time);

    out.serial = serial;
    out.modelCode = 98;
    out.unitName = AnsiToWide(FieldText(&b[kUsbUnitNameAt], 8).c_str());
    out.interval = U16(b.data(), kIntervalAt);
    // Three channels of 2 bytes make 6 bytes per reading, so 600 gives 100 readings. The next
    // check keeps the copy below inside the buffers.
    const int count = U16(b.data(), kAllSampleBytesAt) / 6;
    if (size_t(count) * 2 > size_t(size)) FailData(745);
    const uint64_t start = FirstSampleTime(dev.GetLastDataUnixtime(), count, out.interval);
    out.channels.assign(3, RecordedChannel{});
    for (int i = 0; i < 3; ++i) {
        RecordedChannel& c = out.channels[size_t(i)];
        c.typeCode = b[size_t(kTypesAt + i)];
        // Channel 0 has its own unset value, and none of the three takes the additional
        // temperature values.
        BlockLimits(c, b.data(), i, i == 0 ? kUnsetCo2 : kUnset, false);
        c.samples.assign(sets[i].data, sets[i].data + count * 2);
        c.dataId = U16(b.data(), kDataIdAt);
        c.count = count;
        c.unixTime = start;
        c.recordProp = b;
    }
}

// Builds one channel with a fixed name and type, since neither is read from the table. A null
// device and a null table both fail with 11.
void CollectNimbe(RecordedData& out, const IQxFlTime* time, const IQxFlNimbe* device) {
    constexpr int kTable = 64, kDataIdAt64 = 26, kSampleBytesAt = 30, kSerialAt = 36;
    if (!device) FailData(11);  // the export tests it first; this keeps the collector safe alone
    const IQxFlNimbe& dev = *device;
    if (dev.GetRecTblSize() != kTable) FailData(10);
    const uint8_t* table = dev.GetRecTbl();
    if (!table) FailData(11);
    const uint8_t* data = dev.GetData();
    if (!data) FailData(12);
    const int size = dev.GetDataSize();
    if (size <= 0) FailData(13);
    if (size % 2) FailData(14);
    const char16_t* unitName = dev.GetUnitName();
    if (!unitName) FailData(15);
    const std::vector<uint8_t> b = Block(table, kTable);
    out.serial = qx::bytes::le32(&b[kSerialAt]);
    out.modelCode = modelCodeFromSerial(out.serial);
    if (out.modelCode < 22 || out.modelCode > 24) FailData(20);
    // A null time is tolerated here, unlike in the remote-unit collectors; the output's zone
    // values then stay as they were.
    if (time) CopyTime(out.time, *time);

    out.unitName = unitName;
    out.interval = U16(b.data(), kIntervalAt);
    out.channels.assign(1, RecordedChannel{});
    RecordedChannel& c = out.channels[0];
    c.name = "Temp";
    c.typeCode = 13;
    c.dataId = U16(b.data(), kDataIdAt64);
    const int bytes = U16(b.data(), kSampleBytesAt);
    c.count = bytes / 2;
    // With no full sample in the table's byte count, the channel keeps its name, type and data id
    // but gets no samples, time or record properties.
    if (bytes < 2) return;
    c.samples.assign(data, data + size);
    // The table and the caller must agree exactly: 200 bytes in the table give a count of 100, so
    // the size must be 200. An odd 201 also gives 100 and still demands 200.
    if (size != c.count * 2) FailData(21);
    c.unixTime = FirstSampleTime(dev.GetLastDataUnixtime(), c.count, out.interval);
    c.recordProp = b;
}

// Names and serial come from the device's own calls, while types, limits, interval and newest time
// come from the 38-byte table. The model code is stored without being tested here.
void CollectDravo(RecordedData& out, const IQxFlTime* time, const IQxFlDravo* device) {
    constexpr int kTable = 38, kNewestAt = 6, kIntervalAt38 = 20, kDataIdAt38 = 22;
    // Each channel takes six bytes, so the second one ends exactly at the table's last byte, 37.
    constexpr int kChannelAt[2] = {26, 32};  // type, flags, lower, upper
    if (!time) FailData(1);
    if (!device) FailData(2);
    const IQxFlDravo& dev = *device;
    if (dev.GetRecTblSize() != kTable) FailData(3);
    const uint8_t* table = dev.GetRecTbl();
    if (!table) FailData(4);
    const int size = dev.GetDataSize();
    // An empty recording is allowed, so the data pointer is asked for and required only when there
    // are bytes to read.
    const uint8_t* data = size > 0 ? dev.GetData() : nullptr;
    if (size > 0 && !data) FailData(5);
    CopyTime(out.time, *time);

    const std::vector<uint8_t> b = Block(table, kTable);
    out.rawParameters = b;
    out.serial = dev.GetSerial();
    out.modelCode = modelCodeFromSerial(out.serial);
    out.unitName = AnsiToWide(dev.GetUnitName());
    out.interval = U16(b.data(), kIntervalAt38);
    out.channels.assign(2, RecordedChannel{});
    const char* names[2] = {dev.GetCh1Name(), dev.GetCh2Name()};
    for (int i = 0; i < 2; ++i) {
        RecordedChannel& c = out.channels[size_t(i)];
        const int at = kChannelAt[i];
        if (names[i]) c.name = names[i];
        c.typeCode = b[size_t(at)];
        // Bit 0 of the flags enables the lower limit and bit 1 the upper one: 0x02 gives lower 0
        // and upper 1. The limit values themselves play no part.
        c.lowerLimitEnabled = b[size_t(at + 1)] & 0x01;
        c.upperLimitEnabled = (b[size_t(at + 1)] >> 1) & 0x01;
        c.lowerLimit = U16(b.data(), at + 2);
        c.upperLimit = U16(b.data(), at + 4);
    }
    // A negative size is no multiple of readings either.
    if (size < 0 || size % 4) FailData(13);
    RecordedChannel& c1 = out.channels[0];
    RecordedChannel& c2 = out.channels[1];
    c1.dataId = c2.dataId = U16(b.data(), kDataIdAt38);
    c1.count = c2.count = size / 4;
    if (c1.count == 0) return;
    // Readings interleave both channels, so 400 bytes make 100 readings and 200 bytes for each
    // channel.
    SplitPairs(data, size_t(size), c1.samples, c2.samples);
    // The newest time is stored in the table: with 100 readings 60 seconds apart, the first lies
    // 99 x 60 = 5940 seconds before it.
    c1.unixTime = c2.unixTime = FirstSampleTime(int64_t(qx::bytes::le32(&b[kNewestAt])), c1.count, out.interval);
    for (RecordedChannel& c : out.channels)
        if (c.typeCode != 0) c.recordProp = b;
}

// Model code 5 selects the variant with six data sets and code 7 the one with three. Check numbers
// from 15 to 17 depend on the variant: a missing set for six, differing sizes or a changed serial
// for three.
void CollectBremo(RecordedData& out, const IQxFlTime* time, const IQxFlBremo* device) {
    if (!device) FailData(11);  // the export tests it first
    const IQxFlBremo& dev = *device;
    const int code = modelCodeFromSerial(dev.GetSerial());
    if (code != 5 && code != 7) throw QXFL_Exception{kOlderLineNotHandled, 0};
    const bool six = code == 5;
    const int channels = six ? 6 : 3;
    if (dev.GetRecTblSize() != kBlock192) FailData(10);
    const uint8_t* table = dev.GetRecTbl();
    if (!table) FailData(11);
    // Sets 4-6 are asked for only in the six-set variant; for the other they stay null and empty.
    DataSet sets[6] = {{dev.GetData1(), dev.GetDataSize1()}, {dev.GetData2(), dev.GetDataSize2()},
                       {dev.GetData3(), dev.GetDataSize3()}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    if (six) {
        sets[3] = {dev.GetData4(), dev.GetDataSize4()};
        sets[4] = {dev.GetData5(), dev.GetDataSize5()};
        sets[5] = {dev.GetData6(), dev.GetDataSize6()};
    }
    // A size of 0 is accepted even with a null pointer, because an empty recording is valid.
    for (int i = 0; i < channels; ++i)
        if (sets[i].size < 0 || (sets[i].size > 0 && !sets[i].data)) FailData(12 + i);
    if (six) {
        if (sets[1].size != sets[0].size || sets[2].size != sets[0].size) FailData(18);
        if (sets[3].size != sets[0].size) FailData(19);
        if (sets[4].size != 1) FailData(20);
        if (sets[5].size != 1) FailData(21);
    } else {
        if (sets[1].size != sets[0].size) FailData(15);
        if (sets[2].size != sets[0].size) FailData(16);
    }
    // The answer chose the variant; it must not change under the collector.
    if (modelCodeFromSerial(dev.GetSerial()) != code) FailData(six ? 22 : 17);
    if (time) CopyTime(out.time, *time);

    const std::vector<uint8_t> b = Block(table, kBlock192);
    out.serial = dev.GetSerial();
    out.modelCode = code;
    // The unit name is kept in two halves, the first half second.
    std::vector<uint8_t> name(b.begin() + kUnitNameFirstAt, b.begin() + kUnitNameFirstAt + 16);
    // The joined text is cut at its first NUL, so the second half counts only when the first fills
    // all 16 bytes.
    name.insert(name.end(), b.begin() + kUnitNameSecondAt, b.begin() + kUnitNameSecondAt + 16);
    out.unitName = AnsiToWide(FieldText(name.data(), name.size()).c_str());
    out.interval = U16(b.data(), kIntervalAt);
    out.channels.assign(size_t(channels), RecordedChannel{});
    const int sensors = six ? 4 : 3;
    for (int i = 0; i < sensors; ++i) {
        RecordedChannel& c = out.channels[size_t(i)];
        c.name = FieldText(&b[size_t(kChannelNamesAt + 16 * i)], 16);
        const int type = b[size_t(kTypesAt + i)];
        // The humidity unit's Fahrenheit channel records Celsius raw values.
        c.typeCode = type == 14 && i == (six ? 2 : 1) ? 13 : type;
        // In the six-set variant channels 3 and 4 take the temperature sensors' unset values as
        // well; in the other, channel 1 uses the CO2 value.
        if (six) BlockLimits(c, b.data(), i, kUnset, i >= 2);
        else BlockLimits(c, b.data(), i, i == 0 ? kUnsetCo2 : kUnset, false);
    }
    if (six) {
        out.channels[4].typeCode = kCumIlluminance;
        SetCumulativeLimits(out.channels[4], U16(b.data(), kCumIlluminanceUpperAt));
        out.channels[5].typeCode = kCumUv;
        SetCumulativeLimits(out.channels[5], U16(b.data(), kCumUvUpperAt));
    }
    for (int i = 0; i < channels; ++i) {
        out.channels[size_t(i)].dataId = U16(b.data(), kDataIdAt);
        out.channels[size_t(i)].count = sets[i].size / 2;
    }
    const int count = out.channels[0].count;
    // Names, types, limits and data ids are already set, so an empty recording still describes its
    // channels.
    if (count == 0) return;  // no samples and no record properties
    const uint64_t start = FirstSampleTime(dev.GetLastDataUnixtime(), count, out.interval);
    for (int i = 0; i < channels; ++i) {
        RecordedChannel& c = out.channels[size_t(i)];
        if (sets[i].size > 0) c.samples.assign(sets[i].data, sets[i].data + sets[i].size);
        if (i < sensors) c.unixTime = start;
        c.recordProp = b;
    }
}

}  // namespace corvane::file
