// The multi-sensor remote units: model 96 (illuminance, UV, temperature,
// humidity and the cumulative illuminance and UV values) and model 98 (CO2,
// temperature, humidity), each as one unit alone or as the two units of one
// device joined by their data ids.
#include "filelib/src/collect_common.h"
#include "filelib/src/collect_remote.h"

#include "blecom/common/model_names.h"

#include <algorithm>

namespace corvane::file {
namespace {

// Turns the 128-byte parameter block and the sample bytes of a multi-sensor remote unit into a
// RecordedData whose records have fixed places by sensor type. For each unit a Setup step sets
// types and limits, then a Split step divides the samples by sensor and dates them from the
// interval, which must be set by then. A unit alone goes through SingleUnit and needs channels
// already sized by the caller. A joined pair goes through Join, which sizes the channels, runs
// both steps for both blocks over the same output, and then trims the samples to the readings the
// units share.
constexpr size_t kMultiBlockSize = 128;
constexpr int kIntervalAt = 0;
constexpr int kCumulativeOffsetAt = 12;
constexpr int kSensor1LowerAt = 20, kSensor1UpperAt = 22;
constexpr int kSensor2LowerAt = 25, kSensor2UpperAt = 27;
constexpr int kDataBytesAt = 30;
constexpr int kDataIdAt = 34;
constexpr int kSerialAt = 36;
constexpr int kSensor1TypeAt = 42, kSensor2TypeAt = 43;
constexpr int kNameAt = 52;
constexpr int kUnitIndexAt = 60;
constexpr int kCumIlluminanceUpperAt = 71, kCumUvUpperAt = 73;
constexpr int kCumIlluminanceAt = 117, kCumUvAt = 119;

constexpr int kIlluminance = 73, kUv = 85, kTemperature = 13, kCo2 = 66;
constexpr int kCumIlluminance = 329, kCumUv = 341;
constexpr uint16_t kUnset96 = 0xEEEE;
constexpr uint16_t kUnsetCo2 = 0xF000;

// The index is not checked here, so the block must have passed a size check first. SingleUnit and
// UnitBlock both insist on 128 bytes, and the highest field read this way, at 119, ends at byte
// 120.
uint16_t U16(const std::vector<uint8_t>& b, int at) { return qx::bytes::le16(&b[at]); }

bool IsHumidity(int type) { return type == 208 || type == 209; }

// Record index of a sensor type in the fixed layouts.
int Record96(const RecordedData& d, int type) {
    // The record numbers below hold for the six-record layout alone, so any other channel count is
    // refused before an index is handed out. A type without a record, 0 included, fails with step
    // 61.
    if (d.channels.size() != 6) FailData(60);
    switch (type) {
    case kIlluminance: return 0;
    case kUv: return 1;
    case kTemperature: return 2;
    case 208: case 209: return 3;
    case kCumIlluminance: return 4;
    case kCumUv: return 5;
    default: FailData(61);
    }
}

int Record98(const RecordedData& d, int type) {
    // Same contract as Record96 for the three-record layout: a wrong channel count fails with 650,
    // an unknown type or 0 with 651.
    if (d.channels.size() != 3) FailData(650);
    switch (type) {
    case kCo2: return 0;
    case kTemperature: return 1;
    case 208: case 209: return 2;
    default: FailData(651);
    }
}

// The unit's samples, at least `need` bytes.
const uint8_t* UnitData(const IQxFlRemote& r, int need, int tooShort, int missing) {
    // The size is compared before the pointer is fetched, so too few bytes and a null pointer give
    // different steps. Callers return early when the block announces no samples and do not come
    // here with a need of 0.
    if (r.GetDataSize() < need) FailData(tooShort);
    const uint8_t* p = r.GetData();
    if (!p) FailData(missing);
    return p;
}

// The records a unit filled, in record order.
using Records = std::vector<int>;

void Setup96(RecordedData& d, const std::vector<uint8_t>& b) {
    // Illuminance and UV are never limited by the temperature sensors' unset values.
    auto limits = [](RecordedChannel& c, int type, uint16_t lower, uint16_t upper) {
        if (type == kIlluminance || type == kUv) SetLimits(c, lower, upper, {kUnset96}, {kUnset96});
        else SetLimits(c, lower, upper, {kUnset96, 0xF060}, {kUnset96, 11000});
    };
    // The sensor type picks the record, not the sensor's position in the block. A unit with types
    // 73 and 85 fills records 0 and 1, one with 13 and 209 fills 2 and 3, so two such units can be
    // set up one after the other in the same output.
    const int t1 = b[kSensor1TypeAt];
    RecordedChannel& s1 = d.channels[Record96(d, t1)];
    s1.typeCode = t1;
    limits(s1, t1, U16(b, kSensor1LowerAt), U16(b, kSensor1UpperAt));
    // The cumulative illuminance record gets its type and limit when illuminance is sensor 1; in
    // sensor 2 it would leave record 4 untouched.
    if (t1 == kIlluminance) {
        d.channels[4].typeCode = kCumIlluminance;
        SetCumulativeLimits(d.channels[4], U16(b, kCumIlluminanceUpperAt));
    }
    const int t2 = b[kSensor2TypeAt];
    RecordedChannel& s2 = d.channels[Record96(d, t2)];
    s2.typeCode = t2;
    limits(s2, t2, U16(b, kSensor2LowerAt), U16(b, kSensor2UpperAt));
    // The cumulative UV record depends on sensor 2 in the same way, so a unit without these
    // sensors leaves records 4 and 5 as they were.
    if (t2 == kUv) {
        d.channels[5].typeCode = kCumUv;
        SetCumulativeLimits(d.channels[5], U16(b, kCumUvUpperAt));
    }
}

Records Split96(RecordedData& d, const IQxFlRemote& r, const std::vector<uint8_t>& b) {
    const int bytes = U16(b, kDataBytesAt);
    // A reading takes four bytes, two for each sensor, so a length that does not divide by four
    // cannot be split. For example, 40 bytes are 10 readings.
    if (bytes % 4) FailData(70);
    const int count = bytes / 4;
    const int i1 = Record96(d, b[kSensor1TypeAt]), i2 = Record96(d, b[kSensor2TypeAt]);
    // Id and count are stored before the empty case returns, so a unit without samples still
    // reports its data id and a count of 0.
    for (int i : {i1, i2}) {
        d.channels[i].dataId = U16(b, kDataIdAt);
        d.channels[i].count = count;
    }
    // The pair is put in ascending order whatever the sensor order in the block, because
    // FailEmptied takes the front entry as the lower record.
    const Records mine = {std::min(i1, i2), std::max(i1, i2)};
    if (count == 0) return mine;
    const uint8_t* data = UnitData(r, bytes, 71, 72);
    SplitPairs(data, size_t(bytes), d.channels[i1].samples, d.channels[i2].samples);
    const int64_t newest = r.GetLastDataUnixtime();
    d.channels[i1].unixTime = d.channels[i2].unixTime = FirstSampleTime(newest, count, d.interval);
    // The cumulative values belong to the unit whose first sensor is illuminance. Both records get
    // one value each, under the same id and time, since a unit stores a running total and not a
    // series.
    if (b[kSensor1TypeAt] == kIlluminance) {
        // The cumulative values are dated by their own offset from the newest sample.
        const uint64_t at = uint64_t(newest + U16(b, kCumulativeOffsetAt));
        for (auto [type, valueAt] : {std::pair{kCumIlluminance, kCumIlluminanceAt}, std::pair{kCumUv, kCumUvAt}}) {
            RecordedChannel& c = d.channels[Record96(d, type)];
            c.count = 1;
            c.dataId = U16(b, kDataIdAt);
            c.unixTime = at;
            c.samples = TimeAndValue(at, &b[valueAt], 2);
        }
    }
    return mine;
}

void Setup98(RecordedData& d, const std::vector<uint8_t>& b) {
    const int t1 = b[kSensor1TypeAt];
    // Sensor 1 decides which kind of model 98 unit this is: CO2 goes to record 0, temperature to
    // record 1, and other types are refused.
    if (t1 != kTemperature && t1 != kCo2) FailData(670);
    RecordedChannel& s1 = d.channels[t1 == kCo2 ? 0 : 1];
    s1.typeCode = t1;
    // CO2 has its own unset value for the limits; temperature shares the one used for humidity
    // below.
    const uint16_t unset = t1 == kCo2 ? kUnsetCo2 : kUnset96;
    SetLimits(s1, U16(b, kSensor1LowerAt), U16(b, kSensor1UpperAt), {unset}, {unset});
    const int t2 = b[kSensor2TypeAt];
    // A second sensor may be humidity or absent (type 0). CO2 followed by humidity passes here but
    // is refused by Split98 with step 701.
    if (IsHumidity(t2)) {
        RecordedChannel& s2 = d.channels[2];
        s2.typeCode = t2;
        SetLimits(s2, U16(b, kSensor2LowerAt), U16(b, kSensor2UpperAt), {kUnset96}, {kUnset96});
    } else if (t2 != 0) {
        FailData(671);
    }
}

Records Split98(RecordedData& d, const IQxFlRemote& r, const std::vector<uint8_t>& b) {
    const int bytes = U16(b, kDataBytesAt);
    const uint16_t dataId = U16(b, kDataIdAt);
    switch (b[kSensor1TypeAt]) {
    case kCo2: {
        // CO2 comes alone, two bytes a reading, so 20 bytes are 10 readings and no splitting is
        // needed.
        if (bytes % 2) FailData(700);
        RecordedChannel& c = d.channels[0];
        c.count = bytes / 2;
        c.dataId = dataId;
        // Stands before the empty return so that a CO2 unit with a second sensor is refused even
        // when it holds no samples.
        if (b[kSensor2TypeAt] != 0) FailData(701);
        if (c.count == 0) return {0};
        const uint8_t* data = UnitData(r, bytes, 702, 703);
        c.samples.assign(data, data + bytes);
        c.unixTime = FirstSampleTime(r.GetLastDataUnixtime(), c.count, d.interval);
        return {0};
    }
    case kTemperature: {
        if (bytes % 4) FailData(720);
        const int count = bytes / 4;
        // The lookup of sensor 2 makes humidity compulsory beside temperature: type 0, which
        // Setup98 lets pass, fails here with 651.
        const int i1 = Record98(d, kTemperature), i2 = Record98(d, b[kSensor2TypeAt]);
        for (int i : {i1, i2}) {
            d.channels[i].dataId = dataId;
            d.channels[i].count = count;
        }
        if (count == 0) return {i1, i2};
        const uint8_t* data = UnitData(r, bytes, 721, 722);
        SplitPairs(data, size_t(bytes), d.channels[i1].samples, d.channels[i2].samples);
        d.channels[i1].unixTime = d.channels[i2].unixTime =
            FirstSampleTime(r.GetLastDataUnixtime(), count, d.interval);
        return {i1, i2};
    }
    default:
        FailData(680);
    }
}

void SingleUnit(RecordedData& out, const IQxFlRemote* remote, const std::vector<uint8_t>& b, size_t records,
                int firstStep) {
    // The three checks use firstStep and the two numbers after it, so model 96 reports 50 to 52
    // and model 98 reports 600 to 602. The block size must be settled before the name and interval
    // are read.
    if (!remote) FailData(firstStep);
    if (out.channels.size() != records) FailData(firstStep + 1);
    if (b.size() != kMultiBlockSize) FailData(firstStep + 2);
    out.unitName = AnsiToWide(FieldText(&b[kNameAt], 8).c_str());
    out.interval = U16(b, kIntervalAt);
}

// What tells the two joining collectors apart.
struct JoinKind {
    // The model code that the shared serial must give; Join refuses a pair of another model with
    // kModelNotHandled.
    int model;
    size_t records;
    int pairRecords;   // records 0 .. pairRecords-1 hold the aligned sensors
    int step0;         // number of the first check; the others follow from it
    // Join calls setup before split for each unit. For the first unit both run before either runs
    // for the second.
    void (*setup)(RecordedData&, const std::vector<uint8_t>&);
    Records (*split)(RecordedData&, const IQxFlRemote&, const std::vector<uint8_t>&);
    bool cumulative;   // records 4 and 5 carry the first unit's cumulative values
};

constexpr JoinKind k96{96, 6, 4, 80, Setup96, Split96, true};
constexpr JoinKind k98{98, 3, 3, 620, Setup98, Split98, false};

// The check of step n of the model-96 numbering (80-93), in the kind's numbering.
[[noreturn]] void FailJoin(const JoinKind& k, int n96) { FailData(k.step0 + (n96 - 80)); }

std::vector<uint8_t> UnitBlock(const JoinKind& k, const IQxFlRemote& r, int sizeStep, int nullStep) {
    // Exactly 128 bytes are required, and the block is copied, so the later steps read from the
    // copy and not from the unit's own memory.
    if (r.GetParametersSize() != int(kMultiBlockSize)) FailJoin(k, sizeStep);
    const uint8_t* p = r.GetParameters();
    if (!p) FailJoin(k, nullStep);
    return std::vector<uint8_t>(p, p + kMultiBlockSize);
}

// An emptied record of the unit that is ahead: model 96 names its lower and
// higher record, model 98 the temperature record apart from the other.
[[noreturn]] void FailEmptied(const JoinKind& k, const Records& ahead, int record) {
    // For model 96 the lower record gives 91 and the higher one 92. For model 98 the temperature
    // record gives 632 and another gives 631, by the shift in FailJoin: 620 + (92 - 80) = 632.
    if (k.model == 96) FailJoin(k, record == ahead.front() ? 91 : 92);
    FailJoin(k, record == 1 ? 92 : 91);
}

void Join(RecordedData& out, const IQxFlTime* time, const IQxFlRemote* first, const IQxFlRemote* second,
          const JoinKind& k) {
    if (!time) FailJoin(k, 80);
    if (!first) FailJoin(k, 81);
    if (!second) FailJoin(k, 82);
    CopyTime(out.time, *time);
    const std::vector<uint8_t> a = UnitBlock(k, *first, 83, 84);
    const std::vector<uint8_t> b = UnitBlock(k, *second, 85, 86);
    // Both units carry the serial of the one device they belong to, so a difference means that two
    // devices were mixed. The model is derived after this check.
    const uint32_t serial = qx::bytes::le32(&a[kSerialAt]);
    if (qx::bytes::le32(&b[kSerialAt]) != serial) FailJoin(k, 87);
    out.serial = serial;
    out.modelCode = modelCodeFromSerial(serial);
    if (out.modelCode != k.model) throw QXFL_Exception{kModelNotHandled, 0};
    out.subType = int8_t(a[kUnitIndexAt]);
    // The second unit follows the first.
    if (int(b[kUnitIndexAt]) != int(a[kUnitIndexAt]) + 1) FailJoin(k, 88);
    out.unitName = AnsiToWide(FieldText(&a[kNameAt], 8).c_str());
    if (U16(a, kIntervalAt) != U16(b, kIntervalAt)) FailJoin(k, 89);
    out.interval = U16(a, kIntervalAt);

    // The channels are made once, before the first setup. Making them again for the second unit
    // would throw away the first unit's records.
    out.channels.assign(k.records, RecordedChannel{});
    k.setup(out, a);
    const Records recordsA = k.split(out, *first, a);
    k.setup(out, b);
    const Records recordsB = k.split(out, *second, b);

    // Align the readings by data id: the unit whose id is ahead drops its newest
    // readings, the other its oldest, until both cover the same readings. The
    // ids are 16-bit counters: past half the range the smaller one has wrapped
    // and is ahead, by the distance across the wrap.
    const uint16_t idA = U16(a, kDataIdAt), idB = U16(b, kDataIdAt);
    if (idA != idB) {
        // With ids 105 and 100 the first unit is ahead by 5. With ids 3 and 65534 the difference
        // is 65531, more than 32768, so the first unit has wrapped and is ahead by 65536 - 65531 =
        // 5.
        const int diff = idA > idB ? idA - idB : idB - idA;
        bool aheadIsA = idA > idB;
        size_t w = size_t(diff);
        if (diff > 0x8000) {
            aheadIsA = !aheadIsA;
            w = size_t(0x10000 - diff);
        }
        const Records& ahead = aheadIsA ? recordsA : recordsB;
        const Records& behind = aheadIsA ? recordsB : recordsA;
        // The newest readings are at the end of the samples, so shortening the vector drops them.
        // A drop as large as the samples or larger empties the record, which is a failure because
        // no common reading is left.
        for (int i : ahead) {
            std::vector<uint8_t>& s = out.channels[i].samples;
            const size_t drop = w * size_t(SampleBytesOfType(out.channels[i].typeCode));
            s.resize(drop < s.size() ? s.size() - drop : 0);
            if (s.empty()) FailEmptied(k, ahead, i);
        }
        const size_t keep = out.channels[ahead.front()].samples.size();
        // The other unit loses its oldest readings, from the front, down to the length left in the
        // unit ahead. A shorter record is not filled up; the check below catches the unequal
        // lengths.
        for (int i : behind) {
            std::vector<uint8_t>& s = out.channels[i].samples;
            if (s.size() > keep) s.erase(s.begin(), s.end() - std::ptrdiff_t(keep));
        }
        for (int i = 1; i < k.pairRecords; ++i)
            if (out.channels[i].samples.size() != out.channels[0].samples.size()) FailJoin(k, 93);
    }

    // Counted again from the trimmed samples at two bytes a value, since the counts set by the
    // split step describe the untrimmed data.
    const int count = int(out.channels[0].samples.size() / 2);
    const int64_t newest = std::min(first->GetLastDataUnixtime(), second->GetLastDataUnixtime());
    const uint64_t start = FirstSampleTime(newest, count, out.interval);
    // Replaces the ids, counts and start times of the single units, so that the aligned records
    // share the first unit's id and one start time.
    for (int i = 0; i < k.pairRecords; ++i) {
        out.channels[i].dataId = idA;
        out.channels[i].count = count;
        out.channels[i].unixTime = start;
    }
    // Each record keeps the block of the unit expected to have filled it: for model 96 the first
    // unit stands for light and the cumulative values, for model 98 for CO2.
    if (k.model == 96) {
        for (int i : {0, 1, 4, 5}) out.channels[i].recordProp = a;
        for (int i : {2, 3}) out.channels[i].recordProp = b;
    } else {
        out.channels[0].recordProp = a;
        for (int i : {1, 2}) out.channels[i].recordProp = b;
    }
    // Must follow the splits, because these values replace the time and id that Split96 gave the
    // cumulative records.
    if (k.cumulative) {
        for (int i : {4, 5}) {
            out.channels[i].unixTime = uint64_t(newest);
            out.channels[i].dataId = idA;
            out.channels[i].count = 1;
        }
    }
}

}  // namespace

namespace multi {

// Setup96 and Split96 use the channels, interval and block size that SingleUnit checks or sets, so
// it has to come first. The record list Split96 returns matters to Join alone.
void FillSingle96(RecordedData& out, const IQxFlRemote* remote, const std::vector<uint8_t>& block) {
    SingleUnit(out, remote, block, 6, 50);
    Setup96(out, block);
    Split96(out, *remote, block);
}

void FillSingle98(RecordedData& out, const IQxFlRemote* remote, const std::vector<uint8_t>& block) {
    SingleUnit(out, remote, block, 3, 600);
    Setup98(out, block);
    Split98(out, *remote, block);
}

}  // namespace multi

void CollectTwoRemotes(RecordedData& out, const IQxFlTime* time, const IQxFlRemote* first,
                       const IQxFlRemote* second) {
    Join(out, time, first, second, k96);
}

void CollectTwoRemotes2(RecordedData& out, const IQxFlTime* time, const IQxFlRemote* first,
                        const IQxFlRemote* second) {
    Join(out, time, first, second, k98);
}

}  // namespace corvane::file
