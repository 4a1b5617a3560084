// The wireless remote-unit collectors: every kind through CollectRemote, name
// rules, limit flags, the two-value split, the pulse unit's cumulative channel
// and scale chunks; the multi-sensor units alone and joined by data id.
#include "filelib/src/collect_remote.h"
#include "filelib/tests/fakes_remote.h"

#include <gtest/gtest.h>

#include <functional>

using namespace corvane::file;
using namespace qxfl_test;

namespace {

// Runs one collector call on a throwaway RecordedData and turns the outcome into a number: 0 when
// it returns, otherwise the code carried by the QXFL_Exception. An exception of another type is
// not caught here, so it fails the test instead of passing for a code. The check tables rely on
// this to compare success and failure in one column.
int Result(const std::function<void(RecordedData&)>& collect) {
    RecordedData d;
    try {
        collect(d);
        return 0;
    } catch (const QXFL_Exception& e) {
        return e.code();
    }
}

// Collects one unit with a fresh time source and returns the record by value. It catches nothing,
// so a unit that CollectRemote refuses ends the calling test with the exception; tests that expect
// a refusal go through Result or Join instead.
RecordedData Collected(const IQxFlRemote& r) {
    FakeTime time;
    RecordedData d;
    CollectRemote(d, &time, &r);
    return d;
}

std::vector<uint8_t> Hex(const char* s) { return qx::bytes::fromHex(s); }

}  // namespace

// Covers the plain case, five readings of one value each. Expected limits, data id, interval and
// newest time are the fake's defaults, which later tests also lean on, so changing a default in
// the fake moves many expectations here.
TEST(CollectRemote, OneTemperatureChannel) {
    FakeRemote r = FakeRemote::Of(64, 5, 1);
    PutText(r.params.bytes, 52, "Room");
    const RecordedData d = Collected(r);
    EXPECT_EQ(d.modelCode, 64);
    EXPECT_EQ(d.serial, SerialOf(64));
    EXPECT_EQ(d.unitName, u"Room");
    EXPECT_EQ(d.interval, 60);
    EXPECT_EQ(d.time.timeDiff, -540);
    EXPECT_EQ(d.rawParameters, r.params.bytes);
    ASSERT_EQ(d.channels.size(), 1u);
    const RecordedChannel& c = d.channels[0];
    EXPECT_EQ(c.typeCode, 13);
    EXPECT_EQ(c.lowerLimit, 1200);
    EXPECT_EQ(c.upperLimit, 1500);
    EXPECT_EQ(c.lowerLimitEnabled, 1);
    EXPECT_EQ(c.upperLimitEnabled, 1);
    EXPECT_EQ(c.dataId, 500);
    EXPECT_EQ(c.count, 5);
    EXPECT_EQ(c.samples, r.data.bytes);
    // A channel's time is that of its oldest reading: the newest time less (count - 1) intervals.
    // Five readings at 60 s give 1000000000 - 240.
    EXPECT_EQ(c.unixTime, 1000000000u - 4 * 60);
    EXPECT_EQ(c.recordProp, r.params.bytes);

    // L = 0: one channel with count 0 and no samples or time, but its record property.
    FakeRemote empty = FakeRemote::Of(93, 0, 1);
    // With no readings a null data pointer is accepted. The "no data" case in the Checks test uses
    // the same null with three readings and gets 10005.
    empty.data.null = true;
    const RecordedData e = Collected(empty);
    ASSERT_EQ(e.channels.size(), 1u);
    EXPECT_EQ(e.channels[0].count, 0);
    EXPECT_TRUE(e.channels[0].samples.empty());
    EXPECT_EQ(e.channels[0].unixTime, 0u);
    EXPECT_EQ(e.channels[0].recordProp, empty.params.bytes);
}

TEST(CollectRemote, NameRules) {
    // Rule A: the caller's name unchanged, else the block's (ANSI), else the serial.
    FakeRemote named = FakeRemote::Of(65, 1, 1);
    named.hasName = true;
    named.name = u"Given name";
    PutText(named.params.bytes, 52, "Block");
    EXPECT_EQ(Collected(named).unitName, u"Given name");
    FakeRemote block = FakeRemote::Of(94, 1, 2);
    PutText(block.params.bytes, 52, "\x89\xB7\x93\x78");  // 温度 in the ANSI code page
    EXPECT_EQ(Collected(block).unitName, u"温度");
    FakeRemote full = FakeRemote::Of(92, 1, 1);
    PutText(full.params.bytes, 52, "ABCDEFGH");  // eight characters, no terminator
    // Byte 60 sits directly behind the eight name bytes 52 to 59. A reader that looked for a
    // terminator beyond the field would return "ABCDEFGHX", so this byte proves the length bound.
    full.params.bytes[60] = 'X';
    EXPECT_EQ(Collected(full).unitName, u"ABCDEFGH");
    // With neither a caller's name nor a block name, the name is the serial as eight upper-case
    // hex digits. The upper half is twice the model code, 64 * 2 = 0x0080, and the lower half is
    // the value passed here, which gives "00800BCD".
    FakeRemote none = FakeRemote::Of(64, 1, 1, 64, 0x0BCD);
    EXPECT_EQ(Collected(none).unitName, u"0080" u"0BCD");
    // Rule B (a family logger as remote unit): the block's name even when empty.
    FakeRemote family = FakeRemote::Of(10, 1, 2);
    // The caller's name is set so that its absence from the result means something: for this kind
    // it is passed over, and an empty block name stays empty without falling back to the serial.
    family.hasName = true;
    family.name = u"ignored";
    EXPECT_EQ(Collected(family).unitName, u"");
}

TEST(CollectRemote, TwoChannelsAndFamilyLoggers) {
    FakeRemote r = FakeRemote::Of(66, 0, 2);
    // Readings are interleaved 16-bit values, channel 1 then channel 2. Eight bytes are two
    // readings of four bytes, so channel 1 takes bytes 0-1 and 4-5 and channel 2 takes bytes 2-3
    // and 6-7.
    r.data.bytes = Hex("01 00 02 00 03 00 04 00");
    // Offset 30 holds L, the number of data bytes that count. The fake was built with zero
    // readings, so L has to be raised to 8 by hand or the new data would not be used.
    Put16(r.params.bytes, 30, 8);
    r.params.bytes[43] = 99;  // not read for model 66
    const RecordedData d = Collected(r);
    ASSERT_EQ(d.channels.size(), 2u);
    EXPECT_EQ(d.channels[0].samples, Hex("01 00 03 00"));
    EXPECT_EQ(d.channels[1].samples, Hex("02 00 04 00"));
    for (const RecordedChannel& c : d.channels) {
        EXPECT_EQ(c.count, 2);
        EXPECT_EQ(c.dataId, 500);
        EXPECT_EQ(c.unixTime, 1000000000u - 60);
        EXPECT_EQ(c.recordProp, r.params.bytes);
    }
    EXPECT_EQ(d.channels[0].typeCode, 13);
    EXPECT_EQ(d.channels[1].typeCode, 208);
    EXPECT_EQ(d.channels[1].lowerLimit, 4000);
    EXPECT_EQ(d.channels[1].upperLimit, 7000);

    // Channel 2 type: 208 for 66 and 94 whatever byte 43 holds; byte 43 for 99 and 259.
    for (const auto& [code, low, want] :
         {std::tuple{94, 0x1234u, 208}, std::tuple{99, 0x1234u, 77}, std::tuple{99, 0x11234u, 77}}) {
        // The low part of the serial can carry bit 16, as 0x11234 does. That bit turns model 99
        // into 259, while the choice of channel 2's type stays that of 99.
        FakeRemote u = FakeRemote::Of(code, 3, 2, 64, low);
        u.params.bytes[43] = 77;
        const RecordedData x = Collected(u);
        EXPECT_EQ(x.channels[1].typeCode, want) << code << " " << low;
        EXPECT_EQ(x.modelCode, low & 0x10000 ? 259 : code);
    }
    // Data longer than the block's count: only the counted bytes are used.
    FakeRemote longer = FakeRemote::Of(66, 3, 2);
    // Three readings of two values make L 12, so the four 0xEE bytes added here lie past it. Each
    // channel must still end up with 3 * 2 = 6 bytes.
    longer.data.bytes.resize(16, 0xEE);
    EXPECT_EQ(Collected(longer).channels[0].samples.size(), 6u);

    // A family logger as remote unit: types from bytes 42 and 43, 14 kept.
    FakeRemote fam = FakeRemote::Of(27, 4, 2);
    fam.params.bytes[42] = 14;
    fam.params.bytes[43] = 209;
    const RecordedData f = Collected(fam);
    EXPECT_EQ(f.channels[0].typeCode, 14);
    EXPECT_EQ(f.channels[1].typeCode, 209);
    // Column picks one value out of each interleaved reading: the second argument is the number of
    // values per reading and the third the index of the wanted one.
    EXPECT_EQ(f.channels[0].samples, Column(fam.data.bytes, 2, 0));
    EXPECT_EQ(f.channels[1].samples, Column(fam.data.bytes, 2, 1));
}

// Each row gives a lower and an upper limit with the flags they must produce. A lower limit of
// 0xF060 or an upper limit of 11000 switches its own flag off, and two equal limits switch both
// off, as with 1200 and 1200. The remaining row, 1 and 2, leaves both on.
TEST(CollectRemote, LimitFlagsOfTheSingleSensorKinds) {
    const struct {
        uint16_t lower, upper;
        int lowerOn, upperOn;
    } cases[] = {{0xF060, 11000, 0, 0}, {1200, 1200, 0, 0}, {0xF060, 1500, 0, 1}, {1200, 11000, 1, 0}, {1, 2, 1, 1}};
    for (const auto& c : cases) {
        FakeRemote r = FakeRemote::Of(99, 2, 2);
        // Offsets 25 and 27 hold channel 2's limits in this kind of block, which is why the flags
        // are read from channels[1]. The pulse unit uses the same bytes for something else.
        Put16(r.params.bytes, 25, c.lower);
        Put16(r.params.bytes, 27, c.upper);
        const RecordedChannel ch = Collected(r).channels[1];
        EXPECT_EQ(ch.lowerLimitEnabled, c.lowerOn) << c.lower << " " << c.upper;
        EXPECT_EQ(ch.upperLimitEnabled, c.upperOn) << c.lower << " " << c.upper;
    }
}

// Byte 62 set to 0xA5 asks for a second channel that holds one cumulative value, next to the
// ordinary readings of channel 1. The test follows that channel's type, its packed sample and its
// share of the scale text, then varies the type, drops the marker and removes the readings.
TEST(CollectRemote, PulseUnitWithItsCumulativeChannel) {
    FakeRemote r = FakeRemote::Of(97, 3, 1, 64, 0x11234);  // model 258
    // A reference into r, so the edits below change the unit that is collected, and the later
    // comparison with b sees the block as edited. The copies made further down have blocks of
    // their own and leave b alone.
    std::vector<uint8_t>& b = r.params.bytes;
    b[62] = 0xA5;
    b[42] = 77;
    // Limit flags come straight from the bits of byte 29 here, not from comparing limit values as
    // in the two-channel units: 0x02 gives lower off and upper on.
    b[29] = 0x02;  // upper limit only
    // Bytes 25 to 28 are the cumulative value, 32 bits with the low byte first, so this is 16. It
    // comes back as the last four bytes of channel 2's sample.
    b[25] = 0x10, b[26] = 0, b[27] = 0, b[28] = 0;
    r.last = 1000000000;
    r.scale = "a\nb\nc\nd\ne\nf\n";  // six lines: the first four are channel 1's
    const RecordedData d = Collected(r);
    EXPECT_EQ(d.modelCode, 258);
    ASSERT_EQ(d.channels.size(), 2u);
    const RecordedChannel &c1 = d.channels[0], &c2 = d.channels[1];
    EXPECT_EQ(c1.typeCode, 77);
    EXPECT_EQ(c1.lowerLimitEnabled, 0);
    EXPECT_EQ(c1.upperLimitEnabled, 1);
    EXPECT_EQ(c1.count, 3);
    EXPECT_EQ(c1.unixTime, 1000000000u - 120);
    EXPECT_EQ(c1.scaleExpr, "a\nb\nc\nd\n");
    // The cumulative channel's type is channel 1's plus 512: 77 gives 589, and 78 gives 590 below.
    EXPECT_EQ(c2.typeCode, 589);
    // One packed record of 12 bytes: the newest time as 64 bits, low byte first, then the 32-bit
    // value. 1000000000 is 0x3B9ACA00, hence 00 CA 9A 3B and four zero bytes, followed by 10 00 00
    // 00.
    EXPECT_EQ(c2.samples, Hex("00 CA 9A 3B 00 00 00 00 10 00 00 00"));
    EXPECT_EQ(c2.count, 1);
    EXPECT_EQ(c2.dataId, 500);
    EXPECT_EQ(c2.unixTime, 1000000000u);
    EXPECT_EQ(c2.lowerLimit, 0);
    EXPECT_EQ(c2.upperLimitEnabled, 0);
    EXPECT_EQ(c2.scaleExpr, "");  // an incomplete chunk is dropped
    EXPECT_EQ(c2.recordProp, b);

    // Type 78 gives 590; eight lines give both channels a chunk.
    FakeRemote r78 = r;
    r78.params.bytes[42] = 78;
    r78.scale = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
    const RecordedData d78 = Collected(r78);
    EXPECT_EQ(d78.channels[1].typeCode, 590);
    EXPECT_EQ(d78.channels[0].scaleExpr, "1\n2\n3\n4\n");
    EXPECT_EQ(d78.channels[1].scaleExpr, "5\n6\n7\n8\n");

    // Without the marker: one channel; a six-line scale keeps four lines.
    FakeRemote plain = FakeRemote::Of(97, 2, 1);
    plain.params.bytes[42] = 129;
    plain.scale = "x\ny\nz\nw\nv\nu\n";
    const RecordedData p = Collected(plain);
    ASSERT_EQ(p.channels.size(), 1u);
    EXPECT_EQ(p.channels[0].typeCode, 129);
    EXPECT_EQ(p.channels[0].scaleExpr, "x\ny\nz\nw\n");

    // No readings: the filler stops; channel 2 keeps its defaults.
    FakeRemote none = r;
    // Data and L are emptied together, so the length check still agrees. The marker remains in the
    // copied block, which is why two channels exist although the second is not filled.
    none.data.bytes.clear();
    Put16(none.params.bytes, 30, 0);
    const RecordedData n = Collected(none);
    ASSERT_EQ(n.channels.size(), 2u);
    EXPECT_EQ(n.channels[1].typeCode, 0);
    EXPECT_TRUE(n.channels[1].samples.empty());
    EXPECT_TRUE(n.channels[1].recordProp.empty());
    EXPECT_EQ(n.channels[0].recordProp, none.params.bytes);
}

// Every check of CollectRemote and its fillers that can be reached, and the
// model codes it does not handle.
TEST(CollectRemote, Checks) {
    FakeTime time;
    using Spoil = std::function<void(FakeRemote&)>;
    // One row per refusal. A row names the model code, the values per reading and the block size
    // for the fake, then an optional change that breaks one thing, and last the expected code.
    // nullptr as the change means that the code, types or block size alone must cause the refusal.
    const struct {
        const char* what;
        int code, values;
        size_t block;
        Spoil spoil;
        int result;
    } cases[] = {
        {"block size 0", 64, 2, 64, [](FakeRemote& r) { r.params.sizeOverride = 0; }, 10003},
        {"negative block size", 64, 2, 64, [](FakeRemote& r) { r.params.sizeOverride = -64; }, 10003},
        {"39-byte block", 64, 2, 64, [](FakeRemote& r) { r.params.bytes.resize(39); }, 10003},
        {"no block", 64, 1, 64, [](FakeRemote& r) { r.params.null = true; }, 10004},
        {"no data", 64, 1, 64, [](FakeRemote& r) { r.data.null = true; }, 10005},
        {"negative data size", 64, 1, 64, [](FakeRemote& r) { r.data.sizeOverride = -2; }, 10005},
        {"one-temperature 40-byte block", 64, 1, 40, nullptr, 10012},
        {"one-temperature 128-byte block", 92, 1, 128, nullptr, 10012},
        {"one-temperature odd L", 64, 1, 64, [](FakeRemote& r) { Put16(r.params.bytes, 30, 7); }, 10013},
        {"one-temperature short data", 65, 1, 64, [](FakeRemote& r) { r.data.bytes.resize(4); }, 10014},
        {"two-channel 65-byte block", 66, 2, 65, nullptr, 10032},
        {"two-channel L 6", 66, 2, 64, [](FakeRemote& r) { Put16(r.params.bytes, 30, 6); }, 10033},
        {"two-channel 8 bytes for L 12", 94, 2, 64, [](FakeRemote& r) { r.data.bytes.resize(8); }, 10034},
        {"family 128-byte block", 9, 2, 128, nullptr, 10762},
        {"family L 10", 28, 2, 64, [](FakeRemote& r) { Put16(r.params.bytes, 30, 10); }, 10033},
        {"family short data", 12, 2, 64, [](FakeRemote& r) { r.data.bytes.resize(4); }, 10034},
        {"pulse 128-byte block", 97, 1, 128, nullptr, 10501},
        {"pulse odd L", 97, 1, 64, [](FakeRemote& r) { Put16(r.params.bytes, 30, 5); }, 10503},
        {"pulse short data", 97, 1, 64, [](FakeRemote& r) { r.data.bytes.resize(2); }, 10504},
        {"pulse marker on type 13", 97, 1, 64,
         [](FakeRemote& r) { r.params.bytes[62] = 0xA5; r.params.bytes[42] = 13; }, 10505},
        {"model 21", 21, 1, 64, nullptr, 30},
        {"model 63", 63, 1, 64, nullptr, 30},
        {"model 95", 95, 1, 64, nullptr, 30},
    };
    for (const auto& c : cases) {
        // Three readings make L 6 for one value and 12 for two, and the rows are built on that.
        // The odd L of 7 also exceeds the 6 data bytes, yet 10013 is expected and not 10014, so
        // evenness must be tested before the data length. Likewise a 40-byte block passes the
        // general size check that stops 39 bytes, and fails later with the kind's own code.
        FakeRemote r = FakeRemote::Of(c.code, 3, c.values, c.block);
        if (c.spoil) c.spoil(r);
        EXPECT_EQ(Result([&](RecordedData& d) { CollectRemote(d, &time, &r); }), c.result) << c.what;
    }
    // The unit itself is valid, so the null time source or the null unit is the sole reason for
    // the refusal.
    FakeRemote ok = FakeRemote::Of(64, 3, 1);
    EXPECT_EQ(Result([&](RecordedData& d) { CollectRemote(d, nullptr, &ok); }), 10001);
    EXPECT_EQ(Result([&](RecordedData& d) { CollectRemote(d, &time, nullptr); }), 10002);
}

// --- multi-sensor units ---

namespace {

// One unit of a model-96 or model-98 device: the 128-byte block with its
// sensors, `readings` readings, data id and unit index.
FakeRemote MultiUnit(int model, int type1, int type2, int readings, uint16_t dataId, uint8_t index) {
    // A second type of 0 means a unit with a single sensor, whose data is one 16-bit value per
    // reading. With a second type the values are interleaved in pairs, and L and the data must
    // both follow that.
    const int values = type2 ? 2 : 1;
    FakeRemote r = FakeRemote::Of(model, readings, values, 128, 0x0999);
    std::vector<uint8_t>& b = r.params.bytes;
    b[42] = uint8_t(type1);
    b[43] = uint8_t(type2);
    Put16(b, 34, dataId);
    b[60] = index;
    PutText(b, 52, "Multi");
    // Distinct values per unit, so a test can tell whose samples a record holds.
    r.data.bytes = Readings(readings, values, uint16_t(type1 * 100));
    // L must be rewritten from the replaced data, because the collectors compare it with the data
    // size and derive the reading count from it.
    Put16(b, 30, uint16_t(r.data.bytes.size()));
    return r;
}

}  // namespace

// A model 96 unit always yields six records here, whatever its sensors: 0 and 1 for the 73/85
// pair, 2 and 3 for temperature and humidity, 4 and 5 for the cumulative values. Records of the
// other pair keep their defaults, so their positions do not shift.
TEST(MultiSensor, Model96AloneWithIlluminanceAndCumulativeValues) {
    FakeRemote a = MultiUnit(96, 73, 85, 4, 500, 3);
    std::vector<uint8_t>& b = a.params.bytes;
    // Offset 12 is a number of seconds added to the newest time to date the cumulative values:
    // 1000000000 + 30.
    Put16(b, 12, 30);
    // Offsets 71 and 73 are the upper limits of the two cumulative records. 9000 switches the flag
    // on and 0 leaves it off, so both outcomes appear in one unit.
    Put16(b, 71, 9000);
    Put16(b, 73, 0);
    // Offsets 117 and 119 hold the cumulative values, 16 bits each, unlike the pulse unit's 32.
    // That is why the expected samples are 8 + 2 = 10 bytes and end in 34 12 and 78 56.
    Put16(b, 117, 0x1234);
    Put16(b, 119, 0x5678);
    Put16(b, 20, 0xEEEE);  // illuminance lower limit unset
    Put16(b, 22, 11000);   // 11000 is a real limit for illuminance
    const RecordedData d = Collected(a);
    ASSERT_EQ(d.channels.size(), 6u);
    EXPECT_EQ(d.unitName, u"Multi");
    // The cumulative types are the sensor types plus 256: 73 gives 329 and 85 gives 341.
    const int types[6] = {73, 85, 0, 0, 329, 341};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.channels[size_t(i)].typeCode, types[i]) << i;
    EXPECT_EQ(d.channels[0].lowerLimitEnabled, 0);
    EXPECT_EQ(d.channels[0].upperLimitEnabled, 1);
    EXPECT_EQ(d.channels[0].samples, Column(a.data.bytes, 2, 0));
    EXPECT_EQ(d.channels[1].samples, Column(a.data.bytes, 2, 1));
    EXPECT_EQ(d.channels[0].unixTime, 1000000000u - 180);
    // The cumulative records: 10 bytes, the time T + 30 then the value.
    EXPECT_EQ(d.channels[4].unixTime, 1000000030u);
    EXPECT_EQ(d.channels[4].samples, Hex("1E CA 9A 3B 00 00 00 00 34 12"));
    EXPECT_EQ(d.channels[5].samples, Hex("1E CA 9A 3B 00 00 00 00 78 56"));
    EXPECT_EQ(d.channels[4].count, 1);
    EXPECT_EQ(d.channels[4].upperLimit, 9000);
    EXPECT_EQ(d.channels[4].upperLimitEnabled, 1);
    EXPECT_EQ(d.channels[4].lowerLimitEnabled, 0);
    EXPECT_EQ(d.channels[5].upperLimitEnabled, 0);
    for (int i : {0, 1, 4, 5}) EXPECT_EQ(d.channels[size_t(i)].recordProp, b) << i;
    for (int i : {2, 3}) EXPECT_TRUE(d.channels[size_t(i)].recordProp.empty()) << i;
}

// The first sensor's type decides where the readings go. With 13 the pair lands in records 2 and
// 3, and no cumulative records are made.
TEST(MultiSensor, Model96AloneWithTemperatureFillsRecords2And3) {
    FakeRemote t = MultiUnit(96, 13, 209, 3, 500, 4);
    Put16(t.params.bytes, 20, 0xF060);  // unset for temperature
    // Offset 27 is the second sensor's upper limit, and 0xEEEE counts as unset there too. Its
    // lower limit keeps the fake's default, so that flag stays on.
    Put16(t.params.bytes, 27, 0xEEEE);
    const RecordedData d = Collected(t);
    const int types[6] = {0, 0, 13, 209, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.channels[size_t(i)].typeCode, types[i]) << i;
    for (int i : {0, 1, 4, 5}) EXPECT_TRUE(d.channels[size_t(i)].samples.empty()) << i;
    EXPECT_EQ(d.channels[2].samples, Column(t.data.bytes, 2, 0));
    EXPECT_EQ(d.channels[3].samples, Column(t.data.bytes, 2, 1));
    EXPECT_EQ(d.channels[2].lowerLimitEnabled, 0);
    EXPECT_EQ(d.channels[3].upperLimitEnabled, 0);
    EXPECT_EQ(d.channels[3].lowerLimitEnabled, 1);
}

// Model 98 has three records: 0 for CO2, 1 and 2 for temperature and humidity. A CO2 unit has one
// value per reading, so its data is taken over whole, while the other unit is split into two
// columns.
TEST(MultiSensor, Model98Alone) {
    FakeRemote co2 = MultiUnit(98, 66, 0, 5, 42, 0);
    Put16(co2.params.bytes, 20, 0xF000);
    const RecordedData d = Collected(co2);
    ASSERT_EQ(d.channels.size(), 3u);
    EXPECT_EQ(d.channels[0].typeCode, 66);
    EXPECT_EQ(d.channels[0].samples, co2.data.bytes);
    EXPECT_EQ(d.channels[0].count, 5);
    EXPECT_EQ(d.channels[0].lowerLimitEnabled, 0);
    EXPECT_EQ(d.channels[0].upperLimitEnabled, 1);
    EXPECT_EQ(d.channels[0].recordProp, co2.params.bytes);
    EXPECT_TRUE(d.channels[1].recordProp.empty());

    FakeRemote th = MultiUnit(98, 13, 208, 2, 42, 1);
    const RecordedData t = Collected(th);
    EXPECT_EQ(t.channels[1].samples, Column(th.data.bytes, 2, 0));
    EXPECT_EQ(t.channels[2].samples, Column(th.data.bytes, 2, 1));
    EXPECT_EQ(t.channels[2].typeCode, 208);
}

TEST(MultiSensor, SingleUnitChecks) {
    using Spoil = std::function<void(FakeRemote&)>;
    // Rows work as in the Checks table, with sensor types in place of sizes. Where a row is about
    // sensor types, the data must be valid for its lengths, or a length code would come first; the
    // row for temperature without humidity therefore swaps in paired data and an L of 12.
    const struct {
        const char* what;
        int model, t1, t2;
        Spoil spoil;
        int result;
    } cases[] = {
        {"96 64-byte block", 96, 73, 85, [](FakeRemote& r) { r.params.bytes.resize(64); }, 10052},
        {"96 first sensor 66", 96, 66, 85, nullptr, 10061},
        {"96 no second sensor", 96, 73, 0, nullptr, 10061},
        {"96 L 6", 96, 73, 85, [](FakeRemote& r) { Put16(r.params.bytes, 30, 6); }, 10070},
        {"96 short data", 96, 13, 208, [](FakeRemote& r) { r.data.bytes.resize(4); }, 10071},
        {"98 129-byte block", 98, 66, 0, [](FakeRemote& r) { r.params.bytes.resize(129); }, 10602},
        {"98 first sensor 208", 98, 208, 0, nullptr, 10670},
        {"98 second sensor 13", 98, 66, 13, nullptr, 10671},
        {"98 temperature without humidity", 98, 13, 0,
         [](FakeRemote& r) { r.data.bytes = Readings(3, 2); Put16(r.params.bytes, 30, 12); }, 10651},
        {"98 CO2 odd L", 98, 66, 0, [](FakeRemote& r) { Put16(r.params.bytes, 30, 9); }, 10700},
        {"98 CO2 with humidity", 98, 66, 209, nullptr, 10701},
        {"98 CO2 short data", 98, 66, 0, [](FakeRemote& r) { r.data.bytes.resize(3); }, 10702},
        {"98 T/H L 6", 98, 13, 209, [](FakeRemote& r) { Put16(r.params.bytes, 30, 6); }, 10720},
        {"98 T/H short data", 98, 13, 209, [](FakeRemote& r) { r.data.bytes.resize(2); }, 10721},
    };
    FakeTime time;
    for (const auto& c : cases) {
        // Three readings give 12 data bytes with two sensors and 6 with one; the altered L values
        // and shortened data are chosen against these.
        FakeRemote r = MultiUnit(c.model, c.t1, c.t2, 3, 500, 0);
        if (c.spoil) c.spoil(r);
        EXPECT_EQ(Result([&](RecordedData& d) { CollectRemote(d, &time, &r); }), c.result) << c.what;
    }
}

namespace {

// Keeps the record together with the error code, since the join tests look at both. After a
// refusal, code is not 0 and d holds whatever had been filled by then.
struct JoinResult {
    int code = 0;
    RecordedData d;
};

// The model argument only selects the function to call: 96 for CollectTwoRemotes, anything else
// for CollectTwoRemotes2. It is not compared with the units, which lets JoinChecks hand a function
// units of the other model.
JoinResult Join(const FakeRemote& a, const FakeRemote& b, int model) {
    FakeTime time;
    JoinResult j;
    try {
        if (model == 96) CollectTwoRemotes(j.d, &time, &a, &b);
        else CollectTwoRemotes2(j.d, &time, &a, &b);
    } catch (const QXFL_Exception& e) {
        j.code = e.code();
    }
    return j;
}

// Copies bytes from (included) to to (excluded). Offsets are in bytes, two per reading in a
// column, and the caller must keep from <= to <= v.size().
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
    return std::vector<uint8_t>(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(to));
}

}  // namespace

// Equal data ids mean nothing is trimmed, so this shows how two units are merged: records 0, 1, 4
// and 5 come from A, 2 and 3 from B, each with its own unit's block. The unit index of B is one
// above A's, as in the other accepted pairs.
TEST(MultiSensor, JoinWithEqualIds) {
    FakeRemote a = MultiUnit(96, 73, 85, 100, 500, 2);
    FakeRemote b = MultiUnit(96, 13, 208, 100, 500, 3);
    // The newest times differ by 600 s so that the choice of base shows. The four reading records
    // are dated from B's earlier time: 1000000000 - 99 * 60.
    a.last = 1000000600;
    b.last = 1000000000;  // the earlier newest time is the base
    Put16(a.params.bytes, 12, 10);
    const JoinResult j = Join(a, b, 96);
    ASSERT_EQ(j.code, 0);
    const RecordedData& d = j.d;
    EXPECT_EQ(d.serial, SerialOf(96, 0x0999));
    EXPECT_EQ(d.subType, 2);
    const int types[6] = {73, 85, 13, 208, 329, 341};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.channels[size_t(i)].typeCode, types[i]) << i;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.channels[size_t(i)].count, 100) << i;
        EXPECT_EQ(d.channels[size_t(i)].dataId, 500) << i;
        EXPECT_EQ(d.channels[size_t(i)].unixTime, 1000000000u - 99 * 60) << i;
    }
    EXPECT_EQ(d.channels[2].samples, Column(b.data.bytes, 2, 0));
    for (int i : {0, 1, 4, 5}) EXPECT_EQ(d.channels[size_t(i)].recordProp, a.params.bytes) << i;
    for (int i : {2, 3}) EXPECT_EQ(d.channels[size_t(i)].recordProp, b.params.bytes) << i;
    // The cumulative records: the base time, but the samples A's split made.
    EXPECT_EQ(d.channels[4].unixTime, 1000000000u);
    EXPECT_EQ(d.channels[4].count, 1);
    // A's split packed its own newest time plus the 10 s from offset 12, 1000000600 + 10, into the
    // sample. The join replaces the record's unixTime with the base but leaves these bytes
    // untouched.
    EXPECT_EQ(qx::bytes::le64(d.channels[4].samples.data()), 1000000610u);
}

// A data id numbers the newest reading, so the difference of two ids tells how many readings one
// unit is ahead. The unit ahead loses that many at its new end and the other as many at its old
// end, which leaves equal counts of matching readings. The records all carry A's id afterwards.
TEST(MultiSensor, JoinAlignsByDataId) {
    // Model 96, A ahead by 3: A's records drop their newest 3, B's their oldest 3.
    {
        FakeRemote a = MultiUnit(96, 73, 85, 100, 503, 0);
        FakeRemote b = MultiUnit(96, 13, 209, 100, 500, 1);
        const JoinResult j = Join(a, b, 96);
        ASSERT_EQ(j.code, 0);
        const std::vector<uint8_t> a0 = Column(a.data.bytes, 2, 0), b1 = Column(b.data.bytes, 2, 1);
        // 503 - 500 = 3 readings, or 6 bytes of a 200-byte column. A keeps bytes 0 to 193, B keeps
        // 6 to 199, and both hold 97 readings.
        EXPECT_EQ(j.d.channels[0].samples, Slice(a0, 0, 194));
        EXPECT_EQ(j.d.channels[3].samples, Slice(b1, 6, 200));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(j.d.channels[size_t(i)].count, 97) << i;
            EXPECT_EQ(j.d.channels[size_t(i)].dataId, 503) << i;
            EXPECT_EQ(j.d.channels[size_t(i)].samples.size(), 194u) << i;
        }
    }
    // Model 98, B ahead by 3: B's temperature and humidity drop their newest 3,
    // A's CO2 its oldest 3.
    {
        FakeRemote a = MultiUnit(98, 66, 0, 50, 500, 6);
        FakeRemote b = MultiUnit(98, 13, 208, 50, 503, 7);
        const JoinResult j = Join(a, b, 98);
        ASSERT_EQ(j.code, 0);
        // Here A is behind, so its CO2 column loses the first 6 of its 100 bytes and 47 readings
        // remain.
        EXPECT_EQ(j.d.channels[0].samples, Slice(a.data.bytes, 6, 100));
        EXPECT_EQ(j.d.channels[1].samples, Slice(Column(b.data.bytes, 2, 0), 0, 94));
        EXPECT_EQ(j.d.channels[2].samples, Slice(Column(b.data.bytes, 2, 1), 0, 94));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(j.d.channels[size_t(i)].count, 47) << i;
            EXPECT_EQ(j.d.channels[size_t(i)].dataId, 500) << i;
        }
        EXPECT_EQ(j.d.channels[0].recordProp, a.params.bytes);
        EXPECT_EQ(j.d.channels[1].recordProp, b.params.bytes);
        EXPECT_EQ(j.d.channels[2].recordProp, b.params.bytes);
    }
    // Across the counter wrap: 0x0002 is 4 readings ahead of 0xFFFE.
    {
        // The difference is taken in 16 bits: 0x0002 - 0xFFFE = 4, not a large negative number. Of
        // 20 readings 16 remain, so A's 40-byte column starts at byte 8 and B's ends at byte 32.
        FakeRemote a = MultiUnit(96, 73, 85, 20, 0xFFFE, 0);
        FakeRemote b = MultiUnit(96, 13, 208, 20, 0x0002, 1);
        const JoinResult j = Join(a, b, 96);
        ASSERT_EQ(j.code, 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(j.d.channels[size_t(i)].count, 16) << i;
        EXPECT_EQ(j.d.channels[0].samples, Slice(Column(a.data.bytes, 2, 0), 8, 40));
        EXPECT_EQ(j.d.channels[2].samples, Slice(Column(b.data.bytes, 2, 0), 0, 32));
        EXPECT_EQ(j.d.channels[0].dataId, 0xFFFE);
    }
}

TEST(MultiSensor, JoinChecks) {
    using Spoil = std::function<void(FakeRemote&, FakeRemote&)>;
    // Each change receives both units, because some refusals need a matching edit. The wrong-model
    // rows write the same serial into both, so the serials still agree and code 30 comes from the
    // model. An id of 600 against 500 is a gap of 100, more than the 50 readings, so a unit is
    // emptied.
    const struct {
        const char* what;
        int model;
        Spoil spoil;
        int result;
    } cases[] = {
        {"96 A size 64", 96, [](FakeRemote& a, FakeRemote&) { a.params.bytes.resize(64); }, 10083},
        {"96 A no block", 96, [](FakeRemote& a, FakeRemote&) { a.params.null = true; }, 10084},
        {"96 B size 64", 96, [](FakeRemote&, FakeRemote& b) { b.params.bytes.resize(64); }, 10085},
        {"96 B no block", 96, [](FakeRemote&, FakeRemote& b) { b.params.null = true; }, 10086},
        {"96 serials differ", 96, [](FakeRemote&, FakeRemote& b) { b.params.bytes[36] ^= 1; }, 10087},
        {"96 unit bytes 4 and 6", 96, [](FakeRemote& a, FakeRemote& b) { a.params.bytes[60] = 4; b.params.bytes[60] = 6; }, 10088},
        {"96 unit bytes 255 and 0", 96, [](FakeRemote& a, FakeRemote& b) { a.params.bytes[60] = 255; b.params.bytes[60] = 0; }, 10088},
        {"96 intervals differ", 96, [](FakeRemote&, FakeRemote& b) { Put16(b.params.bytes, 0, 120); }, 10089},
        {"96 A emptied", 96, [](FakeRemote& a, FakeRemote&) { Put16(a.params.bytes, 34, 600); }, 10091},
        {"96 B emptied", 96, [](FakeRemote&, FakeRemote& b) { Put16(b.params.bytes, 34, 600); }, 10091},
        {"96 counts differ", 96, [](FakeRemote& a, FakeRemote& b) { a.data.bytes.resize(4); Put16(a.params.bytes, 30, 4); Put16(b.params.bytes, 34, 501); }, 10093},
        {"96 first unit model 98", 96, [](FakeRemote& a, FakeRemote& b) { Put32(a.params.bytes, 36, SerialOf(98)); Put32(b.params.bytes, 36, SerialOf(98)); }, 30},
        {"98 A size 127", 98, [](FakeRemote& a, FakeRemote&) { a.params.bytes.resize(127); }, 10623},
        {"98 B no block", 98, [](FakeRemote&, FakeRemote& b) { b.params.null = true; }, 10626},
        {"98 serials differ", 98, [](FakeRemote&, FakeRemote& b) { b.params.bytes[39] ^= 0x80; }, 10627},
        {"98 unit bytes 4 and 6", 98, [](FakeRemote& a, FakeRemote& b) { a.params.bytes[60] = 4; b.params.bytes[60] = 6; }, 10628},
        {"98 intervals differ", 98, [](FakeRemote& a, FakeRemote&) { Put16(a.params.bytes, 0, 1); }, 10629},
        {"98 A emptied", 98, [](FakeRemote& a, FakeRemote&) { Put16(a.params.bytes, 34, 600); }, 10631},
        {"98 B temperature emptied", 98, [](FakeRemote&, FakeRemote& b) { Put16(b.params.bytes, 34, 600); }, 10632},
        {"98 counts differ", 98, [](FakeRemote&, FakeRemote& b) { Put16(b.params.bytes, 34, 499); b.data.bytes.resize(12); Put16(b.params.bytes, 30, 12); }, 10633},
        {"98 first unit model 96", 98, [](FakeRemote& a, FakeRemote& b) { Put32(a.params.bytes, 36, SerialOf(96)); Put32(b.params.bytes, 36, SerialOf(96)); }, 30},
        {"98 split of A", 98, [](FakeRemote& a, FakeRemote&) { a.params.bytes[43] = 13; }, 10671},
    };
    for (const auto& c : cases) {
        // The starting pair is one the join accepts: same serial and interval, 50 readings, equal
        // ids, unit bytes 0 and 1. Each row's code therefore follows from its own change. The last
        // row expects 10671, the code of the single-unit check, so errors from splitting one unit
        // pass through the join unchanged.
        FakeRemote a = c.model == 96 ? MultiUnit(96, 73, 85, 50, 500, 0) : MultiUnit(98, 66, 0, 50, 500, 0);
        FakeRemote b = c.model == 96 ? MultiUnit(96, 13, 208, 50, 500, 1) : MultiUnit(98, 13, 208, 50, 500, 1);
        c.spoil(a, b);
        EXPECT_EQ(Join(a, b, c.model).code, c.result) << c.what;
    }
    FakeTime time;
    FakeRemote a = MultiUnit(96, 73, 85, 5, 500, 0), b = MultiUnit(96, 13, 208, 5, 500, 1);
    // Null arguments need a table of their own, since Join always passes a time source and two
    // units. Each row nulls one argument and expects that argument's code, in the order time, A,
    // B.
    const struct {
        int model;
        const IQxFlTime* t;
        const IQxFlRemote *a, *b;
        int result;
    } nulls[] = {{96, nullptr, &a, &b, 10080}, {96, &time, nullptr, &b, 10081}, {96, &time, &a, nullptr, 10082},
                 {98, nullptr, &a, &b, 10620}, {98, &time, nullptr, &b, 10621}, {98, &time, &a, nullptr, 10622}};
    for (const auto& n : nulls) {
        EXPECT_EQ(Result([&](RecordedData& d) {
                      if (n.model == 96) CollectTwoRemotes(d, n.t, n.a, n.b);
                      else CollectTwoRemotes2(d, n.t, n.a, n.b);
                  }),
                  n.result);
    }
}
