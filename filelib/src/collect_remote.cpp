// CollectRemote and the fillers of the single-sensor kinds: one temperature
// channel, two channels, family loggers acting as remote units, pulse units.
#include "filelib/src/collect_remote.h"

#include "blecom/common/model_names.h"
#include "filelib/src/collect_common.h"
#include "filelib/src/prm_remote_adapter.h"

namespace corvane::file {
namespace {

// Collects one wireless remote unit: CollectRemote checks the inputs, copies the parameter block,
// derives the model code from the serial and hands over to the filler for that model. Apart from
// the pulse units, the channels are sized before the filler runs, and the fillers check that size.
// A single-sensor filler takes name, interval, limits and samples from the block and the unit,
// reading the serial and model code already stored in the output. At the end the block is attached
// to the channels that were given a type.
enum RemoteCheck {
    kNoTime = 1,
    kNoRemote = 2,
    kNoBlockSize = 3,
    kNoBlock = 4,
    kNoData = 5,
};

// The fillers here insist on exactly this size, which covers the highest offset they read, 62. The
// weaker 40-byte limit in CollectRemote is there for the serial.
constexpr int kSingleBlockSize = 64;
// The serial at offset 36 is the last field every block must hold.
constexpr int kBlockHoldsSerial = 40;
constexpr int kIntervalAt = 0;
constexpr int kCh1LowerAt = 20, kCh1UpperAt = 22;
constexpr int kCh2LowerAt = 25, kCh2UpperAt = 27;
constexpr int kPulseFlagsAt = 29;
constexpr int kDataBytesAt = 30;
constexpr int kDataIdAt = 34;
constexpr int kSerialAt = 36;
constexpr int kCh1TypeAt = 42, kCh2TypeAt = 43;
constexpr int kNameAt = 52;
constexpr int kSubTypeAt = 60;
constexpr int kKindAt = 62;
constexpr uint8_t kPulseWithCumulative = 0xA5;
constexpr uint16_t kLowerUnset = 0xF060;
constexpr uint16_t kUpperUnset = 11000;

// The unit's samples, at least `need` bytes of them (tooShort otherwise).
const uint8_t* RemoteData(const IQxFlRemote& r, int need, int tooShort) {
    // A request for 0 bytes yields null, so callers must leave on an empty recording before they
    // touch the pointer. The size is compared first, and a null pointer with bytes expected fails
    // with kNoData.
    if (r.GetDataSize() < need) FailData(tooShort);
    if (need == 0) return nullptr;
    const uint8_t* p = r.GetData();
    if (!p) FailData(kNoData);
    return p;
}

// Name rule A: the caller's name, else the block's, else the serial.
std::u16string NameRuleA(const IQxFlRemote& r, std::vector<uint8_t> block, uint32_t serial) {
    // A name from the caller wins even when it is an empty string, because only null leads on to
    // the block. The adapter works on this function's own copy of the block, taken by value.
    if (const char16_t* n = r.GetName()) return n;
    PrmRemoteAdapterZerik adapter(block.data(), int(block.size()));
    std::u16string name = AnsiToWide(adapter.GetName().c_str());
    if (name.empty()) name = AnsiToWide(Hex8Text(serial).c_str());
    return name;
}

// Name rule B: the block's name as it is, even when empty.
std::u16string NameRuleB(const std::vector<uint8_t>& block) {
    return AnsiToWide(FieldText(&block[kNameAt], 8).c_str());
}

void SetSingleSensorLimits(RecordedChannel& c, const std::vector<uint8_t>& b, int lowerAt, int upperAt) {
    SetLimits(c, qx::bytes::le16(&b[lowerAt]), qx::bytes::le16(&b[upperAt]), {kLowerUnset}, {kUpperUnset});
}

void FillOneTemperature(RecordedData& out, const IQxFlRemote* remote, const std::vector<uint8_t>& b) {
    // Relies on CollectRemote having stored the serial, which the name may fall back on, and
    // having made the single channel.
    if (!remote) FailData(10);
    if (out.channels.size() != 1) FailData(11);
    if (b.size() != kSingleBlockSize) FailData(12);
    RecordedChannel& c = out.channels[0];
    out.unitName = NameRuleA(*remote, b, out.serial);
    out.interval = qx::bytes::le16(&b[kIntervalAt]);
    c.typeCode = 13;
    SetSingleSensorLimits(c, b, kCh1LowerAt, kCh1UpperAt);
    // The length is in bytes, two to a reading: 200 bytes are 100 readings, and an odd length is
    // refused.
    const int bytes = qx::bytes::le16(&b[kDataBytesAt]);
    if (bytes % 2) FailData(13);
    const uint8_t* data = RemoteData(*remote, bytes, 14);
    // Set before the early return, so an empty recording still carries its id and a count of 0;
    // samples and start time stay untouched.
    c.dataId = qx::bytes::le16(&b[kDataIdAt]);
    c.count = bytes / 2;
    if (bytes < 2) return;
    c.samples.assign(data, data + bytes);
    c.unixTime = FirstSampleTime(remote->GetLastDataUnixtime(), c.count, out.interval);
}

// Two channels (model codes 66, 94, 99, 259) or a family logger as a remote
// unit (9-14, 26-28): readings of two values, channel 1 first.
void FillTwoChannels(RecordedData& out, const IQxFlRemote* remote, const std::vector<uint8_t>& b, bool family) {
    // The first three checks have their own numbers for family loggers, 760 to 762 against 30 to
    // 32. The length and data checks further down use 33 and 34 for both.
    if (!remote) FailData(family ? 760 : 30);
    if (out.channels.size() != 2) FailData(family ? 761 : 31);
    if (b.size() != kSingleBlockSize) FailData(family ? 762 : 32);
    RecordedChannel& c1 = out.channels[0];
    RecordedChannel& c2 = out.channels[1];
    out.unitName = family ? NameRuleB(b) : NameRuleA(*remote, b, out.serial);
    out.interval = qx::bytes::le16(&b[kIntervalAt]);
    // A family logger states both sensor types in its block. For the others channel 1 is fixed at
    // 13, and the block is asked for channel 2 only for models 99 and 259.
    if (family) {
        c1.typeCode = b[kCh1TypeAt];
        c2.typeCode = b[kCh2TypeAt];
    } else {
        c1.typeCode = 13;
        c2.typeCode = out.modelCode == 99 || out.modelCode == 259 ? b[kCh2TypeAt] : 208;
    }
    SetSingleSensorLimits(c1, b, kCh1LowerAt, kCh1UpperAt);
    SetSingleSensorLimits(c2, b, kCh2LowerAt, kCh2UpperAt);
    const int bytes = qx::bytes::le16(&b[kDataBytesAt]);
    // Four bytes make one reading of two values, so 40 bytes give each channel a count of 10 and
    // 20 bytes of samples.
    if (bytes % 4) FailData(33);
    const uint8_t* data = RemoteData(*remote, bytes, 34);
    c1.dataId = c2.dataId = qx::bytes::le16(&b[kDataIdAt]);
    c1.count = c2.count = bytes / 4;
    if (bytes < 4) return;
    SplitPairs(data, size_t(bytes), c1.samples, c2.samples);
    c1.unixTime = c2.unixTime = FirstSampleTime(remote->GetLastDataUnixtime(), c1.count, out.interval);
}

// Every fourth line feed closes a chunk; chunk k is the scale of channel k.
void SetScaleExpressions(RecordedData& out, const char* text) {
    if (!text) return;
    size_t channel = 0, lines = 0;
    std::string chunk;
    for (const char* p = text; *p && channel < out.channels.size(); ++p) {
        chunk += *p;
        if (*p == '\n' && ++lines == 4) {
            out.channels[channel++].scaleExpr = chunk;
            chunk.clear();
            lines = 0;
        }
    }
}

void FillPulse(RecordedData& out, const IQxFlRemote* remote, const std::vector<uint8_t>& b) {
    if (!remote) FailData(500);
    // The block size has to be known before the kind byte at 62 is read, and that byte decides how
    // many channels there are. This is why the channels are made here and not in CollectRemote.
    if (b.size() != kSingleBlockSize) FailData(501);
    const bool cumulative = b[kKindAt] == kPulseWithCumulative;
    out.channels.assign(cumulative ? 2 : 1, RecordedChannel{});
    RecordedChannel& c1 = out.channels[0];
    out.unitName = NameRuleA(*remote, b, out.serial);
    out.interval = qx::bytes::le16(&b[kIntervalAt]);
    c1.typeCode = b[kCh1TypeAt];
    // Limits are stored as they stand and switched by flag bits instead of unset values: bit 0 for
    // the lower, bit 1 for the upper. Flags of 0x02 enable the upper limit alone.
    c1.lowerLimit = qx::bytes::le16(&b[kCh1LowerAt]);
    c1.upperLimit = qx::bytes::le16(&b[kCh1UpperAt]);
    c1.lowerLimitEnabled = b[kPulseFlagsAt] & 0x01;
    c1.upperLimitEnabled = (b[kPulseFlagsAt] >> 1) & 0x01;
    const int bytes = qx::bytes::le16(&b[kDataBytesAt]);
    if (bytes % 2) FailData(503);
    const uint8_t* data = RemoteData(*remote, bytes, 504);
    c1.dataId = qx::bytes::le16(&b[kDataIdAt]);
    c1.count = bytes / 2;
    // An empty recording ends here, before the cumulative channel and the scale expressions are
    // filled in.
    if (bytes < 2) return;
    c1.samples.assign(data, data + bytes);
    const int64_t newest = remote->GetLastDataUnixtime();
    c1.unixTime = FirstSampleTime(newest, c1.count, out.interval);
    if (cumulative) {
        // The cumulative type follows from the pulse type, 77 to 589 and 78 to 590. Its 32-bit
        // count lies in bytes 25 to 28, where two-channel units keep the limits of channel 2, and
        // ends just before the flags at 29.
        RecordedChannel& c2 = out.channels[1];
        if (c1.typeCode == 77) c2.typeCode = 589;
        else if (c1.typeCode == 78) c2.typeCode = 590;
        else FailData(505);
        c2.dataId = c1.dataId;
        c2.count = 1;
        c2.unixTime = uint64_t(newest);
        // The newest-sample time and the unit's 32-bit cumulative count.
        c2.samples = TimeAndValue(uint64_t(newest), &b[25], 4);
    }
    SetScaleExpressions(out, remote->GetScaleExpr());
}

}  // namespace

// The checks come before the first write to the output, so a null argument or an unusable block
// leaves it as it was. A failure in a filler can leave it partly filled.
void CollectRemote(RecordedData& out, const IQxFlTime* time, const IQxFlRemote* remote) {
    if (!time) FailData(kNoTime);
    if (!remote) FailData(kNoRemote);
    const int size = remote->GetParametersSize();
    // A block too short for its serial is refused before the serial is read.
    if (size < kBlockHoldsSerial) FailData(kNoBlockSize);
    const uint8_t* params = remote->GetParameters();
    if (!params) FailData(kNoBlock);
    const int dataSize = remote->GetDataSize();
    // No samples at all is allowed, even with a null pointer; a negative size or a positive size
    // without data is not.
    if (dataSize < 0 || (dataSize >= 1 && !remote->GetData())) FailData(kNoData);

    CopyTime(out.time, *time);
    const std::vector<uint8_t> block(params, params + size);
    out.rawParameters = block;
    out.serial = qx::bytes::le32(&block[kSerialAt]);
    out.modelCode = modelCodeFromSerial(out.serial);
    // A block of 40 to 60 bytes passes the serial check but has no byte at offset 60, so the read
    // is guarded. The fillers refuse such a block afterwards by its size.
    if (block.size() > kSubTypeAt) out.subType = int8_t(block[kSubTypeAt]);

    // The fillers compare the channel count with their layout, so the number assigned in each case
    // must match the filler called after it.
    switch (out.modelCode) {
    case 9: case 10: case 11: case 12: case 13: case 14: case 26: case 27: case 28:
        out.channels.assign(2, RecordedChannel{});
        FillTwoChannels(out, remote, block, true);
        break;
    case 64: case 65: case 92: case 93:
        out.channels.assign(1, RecordedChannel{});
        FillOneTemperature(out, remote, block);
        break;
    case 66: case 94: case 99: case 259:
        out.channels.assign(2, RecordedChannel{});
        FillTwoChannels(out, remote, block, false);
        break;
    case 96:
        out.channels.assign(6, RecordedChannel{});
        multi::FillSingle96(out, remote, block);
        break;
    case 98:
        out.channels.assign(3, RecordedChannel{});
        multi::FillSingle98(out, remote, block);
        break;
    case 97: case 258:
        FillPulse(out, remote, block);
        break;
    default:
        throw QXFL_Exception{kModelNotHandled, 0};
    }
    // Channels without a type are skipped. A model 96 unit has six records but may fill only two
    // of them, and the unfilled ones must not claim its block.
    for (RecordedChannel& c : out.channels)
        if (c.typeCode != 0) c.recordProp = block;
}

}  // namespace corvane::file
