// The USB remote-unit and older-line collectors: what each fills, the cumulative
// records, and every check in its order.
#include "filelib/src/collect_lines.h"
#include "filelib/tests/fakes_remote.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

using namespace corvane::file;
using namespace qxfl_test;

namespace {

// Runs a collector and returns the code of the QXFL_Exception it throws, or 0 when it finishes.
// The device parameter is left out of template deduction, so Device comes from the collector alone
// and a pointer to a derived fake converts to it.
template <typename Device>
int Result(void (*collect)(RecordedData&, const IQxFlTime*, const Device*), const IQxFlTime* t,
           std::type_identity_t<const Device*> d) {
    // The collected data is dropped on return; only the outcome matters to the callers.
    RecordedData r;
    try {
        collect(r, t, d);
        return 0;
    } catch (const QXFL_Exception& e) {
        return e.code();
    }
}

// Runs a collector that is expected to succeed and returns what it filled. An exception is not
// caught here, so it fails the calling test. The time object dies on return, so the result must
// not depend on it afterwards.
template <typename Device>
RecordedData Collected(void (*collect)(RecordedData&, const IQxFlTime*, const Device*),
                       const std::type_identity_t<Device>& d) {
    FakeTime time;
    RecordedData r;
    collect(r, &time, &d);
    return r;
}

std::vector<uint8_t> Hex(const char* s) { return qx::bytes::fromHex(s); }

}  // namespace

// Harvik fills six channels: the first four are sampled series that share a count and a start
// time, the last two are cumulative values of one record each. The block and sample sizes are bent
// first to cover unset limits and surplus bytes.
TEST(CollectLines, HarvikUsb) {
    FakeHarvik h = FakeHarvik::Of(10);
    std::vector<uint8_t>& b = h.params.bytes;
    // The effect shows in channels[0].lowerLimitEnabled, expected to be 0 below.
    Put16(b, 18, 0xEEEE);  // channel 1 lower unset
    Put16(b, 30, 11000);   // channel 3 upper: the temperature sensor's unset value
    // The same number as in the line before must give upperLimitEnabled 1 here and 0 for the third
    // channel, so the unset value has to be chosen by the kind of channel.
    Put16(b, 25, 11000);   // channel 2 upper: a real limit for UV
    for (int i = 0; i < 4; ++i) h.sets[size_t(i)].bytes.resize(24, 0xEE);  // more than the block counts
    h.sets[4].bytes = {0x34, 0x12, 0x99};  // a longer value: its first two bytes
    const RecordedData d = Collected(CollectHarvikUSB, h);
    EXPECT_EQ(d.serial, SerialOf(96, 0x0ABC));
    // The model comes out of the serial, which sits at offset 45: in the Checks test a
    // SerialOf(98) put there ends in 10320.
    EXPECT_EQ(d.modelCode, 96);
    EXPECT_EQ(d.unitName, u"Harvik01");
    EXPECT_EQ(d.interval, 600);
    EXPECT_EQ(d.time.timeZone, u"Tokyo Standard Time");
    ASSERT_EQ(d.channels.size(), 6u);
    const int types[6] = {73, 85, 13, 208, 329, 341};
    for (int i = 0; i < 6; ++i) {
        const RecordedChannel& c = d.channels[size_t(i)];
        EXPECT_EQ(c.typeCode, types[i]) << i;
        EXPECT_EQ(c.dataId, 777) << i;
        EXPECT_EQ(c.recordProp, b) << i;
    }
    for (int i = 0; i < 4; ++i) {
        const RecordedChannel& c = d.channels[size_t(i)];
        EXPECT_EQ(c.count, 10) << i;
        // Ten readings of two bytes make 20, so the last four of the 24 supplied bytes must be
        // left out.
        EXPECT_EQ(c.samples, std::vector<uint8_t>(h.sets[size_t(i)].bytes.begin(), h.sets[size_t(i)].bytes.begin() + 20)) << i;
        // The channel time is that of the oldest reading. Ten readings 600 seconds apart have nine
        // gaps, so it is 1000000000 - 5400 = 999994600.
        EXPECT_EQ(c.unixTime, 1000000000u - 9 * 600) << i;
    }
    EXPECT_EQ(d.channels[0].lowerLimitEnabled, 0);
    EXPECT_EQ(d.channels[0].upperLimitEnabled, 1);
    EXPECT_EQ(d.channels[1].upperLimitEnabled, 1);
    EXPECT_EQ(d.channels[2].upperLimitEnabled, 0);
    EXPECT_EQ(d.channels[2].lowerLimit, 102);
    EXPECT_EQ(d.channels[2].lowerLimitEnabled, 1);
    // Cumulative records: T + 45 s, then the u16 value.
    EXPECT_EQ(d.channels[4].samples, Hex("2D CA 9A 3B 00 00 00 00 34 12"));
    EXPECT_EQ(d.channels[5].samples, Hex("2D CA 9A 3B 00 00 00 00 78 56"));
    EXPECT_EQ(d.channels[4].unixTime, 1000000045u);
    EXPECT_EQ(d.channels[4].count, 1);
    EXPECT_EQ(d.channels[4].upperLimit, 5000);
    EXPECT_EQ(d.channels[4].upperLimitEnabled, 1);
    EXPECT_EQ(d.channels[5].upperLimitEnabled, 0);
    EXPECT_EQ(d.channels[4].lowerLimitEnabled, 0);

    // One reading: no subtraction.
    FakeHarvik one = FakeHarvik::Of(1);
    EXPECT_EQ(Collected(CollectHarvikUSB, one).channels[0].unixTime, 1000000000u);
}

// Feskor is the three-channel counterpart of the Harvik test, with the block again kept whole in
// each channel's recordProp. The two limits spoiled here belong to different channels, so a flag
// read from the wrong channel would show.
TEST(CollectLines, FeskorUsb) {
    FakeFeskor f = FakeFeskor::Of(4);
    // 0xF000 marks the first channel's lower limit as unset here, where the Harvik test uses
    // 0xEEEE at the same offset.
    Put16(f.params.bytes, 18, 0xF000);
    // This is the second channel's upper limit, so channels[1].upperLimitEnabled must be 0 while
    // channels[2] keeps 1.
    Put16(f.params.bytes, 25, 0xEEEE);
    const RecordedData d = Collected(CollectFeskorUSB, f);
    EXPECT_EQ(d.modelCode, 98);
    EXPECT_EQ(d.unitName, u"CO2 unit");
    ASSERT_EQ(d.channels.size(), 3u);
    const int types[3] = {66, 13, 209};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.channels[size_t(i)].typeCode, types[i]);
        EXPECT_EQ(d.channels[size_t(i)].samples, f.sets[size_t(i)].bytes);
        EXPECT_EQ(d.channels[size_t(i)].count, 4);
        // Four readings have three gaps; 1800 seconds is three times 600.
        EXPECT_EQ(d.channels[size_t(i)].unixTime, 1000000000u - 1800);
        EXPECT_EQ(d.channels[size_t(i)].recordProp, f.params.bytes);
    }
    EXPECT_EQ(d.channels[0].lowerLimitEnabled, 0);
    EXPECT_EQ(d.channels[1].upperLimitEnabled, 0);
    EXPECT_EQ(d.channels[2].upperLimitEnabled, 1);
}

// Nimbe has a single channel whose limits are both off, and its samples are the device's data
// unchanged. A second device covers the early stop, which leaves the channel in place but without
// samples or table.
TEST(CollectLines, Nimbe) {
    FakeNimbe n = FakeNimbe::Of(23, 6);
    const RecordedData d = Collected(CollectNimbe, n);
    // Nimbe keeps its serial at offset 36 of the table, where the Checks test plants a wrong
    // model.
    EXPECT_EQ(d.serial, SerialOf(23, 0x0222));
    EXPECT_EQ(d.unitName, u"Nimbe ユニット");
    EXPECT_EQ(d.interval, 300);
    ASSERT_EQ(d.channels.size(), 1u);
    const RecordedChannel& c = d.channels[0];
    EXPECT_EQ(c.name, "Temp");
    EXPECT_EQ(c.typeCode, 13);
    // Adding the two flags checks in one line that neither is set.
    EXPECT_EQ(c.lowerLimitEnabled + c.upperLimitEnabled, 0);
    EXPECT_EQ(c.dataId, 321);
    EXPECT_EQ(c.count, 6);
    EXPECT_EQ(c.samples, n.data.bytes);
    // Six readings 300 seconds apart have five gaps, hence 1500.
    EXPECT_EQ(c.unixTime, 1000000000u - 1500);
    EXPECT_EQ(c.recordProp, n.table.bytes);
    // A count below one reading: no samples and the collector stops.
    FakeNimbe none = FakeNimbe::Of(22, 3);
    // The table's count at offset 30 is set to one byte, less than a two-byte reading, although
    // the device still offers data. The result must follow the table and raise no error.
    Put16(none.table.bytes, 30, 1);
    const RecordedData e = Collected(CollectNimbe, none);
    EXPECT_TRUE(e.channels[0].samples.empty());
    // The table is attached only after samples have been taken, so an early stop leaves recordProp
    // empty as well.
    EXPECT_TRUE(e.channels[0].recordProp.empty());
}

// Dravo delivers both channels in one block of data, which the collector has to split. The newest
// reading's time comes from the table, so the start times below are not counted from the
// 1000000000 of the other tests.
TEST(CollectLines, Dravo) {
    FakeDravo dv = FakeDravo::Of(57, 5);
    const RecordedData d = Collected(CollectDravo, dv);
    EXPECT_EQ(d.serial, SerialOf(57, 0x0333));
    // The whole table is expected twice: once here for the document and again in each channel's
    // recordProp.
    EXPECT_EQ(d.rawParameters, dv.table.bytes);
    EXPECT_EQ(d.unitName, u"Dravo <A>");
    EXPECT_EQ(d.interval, 120);
    ASSERT_EQ(d.channels.size(), 2u);
    const RecordedChannel &c1 = d.channels[0], &c2 = d.channels[1];
    EXPECT_EQ(c1.name, "Temp");
    EXPECT_EQ(c2.name, "");
    EXPECT_EQ(c1.typeCode, 13);
    EXPECT_EQ(c2.typeCode, 208);
    // Only the first channel's lower flag is off, although its limit of 800 is still stored; the
    // flag and the value are filled separately.
    EXPECT_EQ(c1.lowerLimitEnabled, 0);
    EXPECT_EQ(c1.upperLimitEnabled, 1);
    EXPECT_EQ(c1.lowerLimit, 800);
    EXPECT_EQ(c1.upperLimit, 1400);
    EXPECT_EQ(c2.lowerLimitEnabled, 1);
    EXPECT_EQ(c2.upperLimitEnabled, 1);
    // The two channels take alternate columns of the same bytes, so mixed-up columns would fail
    // one of these two lines.
    EXPECT_EQ(c1.samples, Column(dv.data.bytes, 2, 0));
    EXPECT_EQ(c2.samples, Column(dv.data.bytes, 2, 1));
    for (const RecordedChannel* c : {&c1, &c2}) {
        EXPECT_EQ(c->dataId, 4242);
        EXPECT_EQ(c->count, 5);
        // Five readings have four gaps of 120 seconds, so both channels start at 1599999520.
        EXPECT_EQ(c->unixTime, 1600000000u - 4 * 120);  // the newest time from the table
        EXPECT_EQ(c->recordProp, dv.table.bytes);
    }
    // Size 0: two channels with count 0 and nothing else.
    FakeDravo empty = FakeDravo::Of(56, 0);
    // Null data is accepted only together with size 0. With three readings the same null gives
    // 10005 in the Checks test, so the size has to be looked at first.
    empty.data.null = true;
    const RecordedData e = Collected(CollectDravo, empty);
    ASSERT_EQ(e.channels.size(), 2u);
    for (const RecordedChannel& c : e.channels) {
        EXPECT_EQ(c.count, 0);
        EXPECT_TRUE(c.samples.empty());
    }
}

// Bremo comes in a six-channel form (model 5) and a three-channel form (model 7), both handled by
// one collector. The test walks through each form and ends with a device that has no readings.
TEST(CollectLines, BremoBothVariants) {
    FakeBremo six = FakeBremo::Of(5, 3);
    // The serial is a member of the fake device and not a part of its table, unlike Nimbe's.
    const RecordedData d = Collected(CollectBremo, six);
    EXPECT_EQ(d.modelCode, 5);
    EXPECT_EQ(d.unitName, u"Bremo first halfsecond");
    ASSERT_EQ(d.channels.size(), 6u);
    const int types[6] = {73, 85, 13, 208, 329, 341};  // the 14 in byte 52 is stored as 13
    // The third name fills 16 characters without a cut or a stray character; the two cumulative
    // channels have none.
    const char* names[6] = {"Lux", "UV", "0123456789ABCDEF", "Hum", "", ""};
    for (int i = 0; i < 6; ++i) {
        const RecordedChannel& c = d.channels[size_t(i)];
        EXPECT_EQ(c.typeCode, types[i]) << i;
        EXPECT_EQ(c.name, names[i]) << i;
        EXPECT_EQ(c.dataId, 777) << i;
        EXPECT_EQ(c.recordProp, six.table.bytes) << i;
        // All six sets arrive unchanged, even the one-byte cumulative ones, whereas Harvik's are
        // rebuilt into ten-byte records with a time in front.
        EXPECT_EQ(c.samples, six.sets[size_t(i)].bytes) << i;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.channels[size_t(i)].count, 3);
        // Three readings have two gaps of 600 seconds, hence 1200.
        EXPECT_EQ(d.channels[size_t(i)].unixTime, 1000000000u - 1200);
    }
    // The one-byte cumulative records, count 0 and no time, as the line has them.
    EXPECT_EQ(d.channels[4].count, 0);
    EXPECT_EQ(d.channels[4].unixTime, 0u);
    EXPECT_EQ(d.channels[4].upperLimit, 5000);
    EXPECT_EQ(d.channels[4].upperLimitEnabled, 1);
    EXPECT_EQ(d.channels[5].upperLimitEnabled, 0);

    FakeBremo three = FakeBremo::Of(7, 2);
    // Makes the first channel's lower limit unset, which the lowerLimitEnabled check below relies
    // on.
    Put16(three.table.bytes, 18, 0xF000);
    const RecordedData t = Collected(CollectBremo, three);
    ASSERT_EQ(t.channels.size(), 3u);
    EXPECT_EQ(t.channels[0].typeCode, 66);
    EXPECT_EQ(t.channels[1].typeCode, 13);  // 14 in byte 51
    EXPECT_EQ(t.channels[2].typeCode, 208);
    EXPECT_EQ(t.channels[0].lowerLimitEnabled, 0);
    EXPECT_EQ(t.channels[2].name, "0123456789ABCDEF");
    for (const RecordedChannel& c : t.channels) {
        EXPECT_EQ(c.count, 2);
        // Two readings are one gap apart, so 600 is taken off once.
        EXPECT_EQ(c.unixTime, 1000000000u - 600);
        EXPECT_EQ(c.recordProp, three.table.bytes);
    }

    // A zero channel-1 count stops before any record gets the block.
    FakeBremo none = FakeBremo::Of(5, 0);
    for (auto& s : none.sets) s.bytes.clear();
    // The loop above emptied the cumulative sets too. Each needs exactly one byte again, because
    // another size ends in 10020 or 10021 before the zero count is reached.
    none.sets[4].bytes = {1};
    none.sets[5].bytes = {2};
    const RecordedData n = Collected(CollectBremo, none);
    for (const RecordedChannel& c : n.channels) {
        // This covers the cumulative channels as well: their single bytes were supplied but must
        // not be stored.
        EXPECT_TRUE(c.samples.empty());
        EXPECT_TRUE(c.recordProp.empty());
    }
}

// Every check of the five collectors, in their order, as a table.
TEST(CollectLines, Checks) {
    // One time object serves every row. The rows refer to it, so it has to outlive the loop at the
    // end.
    FakeTime time;
    // A row has a label for the failure message, a function that runs a collector on a spoiled
    // device, and the expected code. No row expects 0, so a missing check always shows.
    struct Case {
        const char* what;
        std::function<int()> run;
        int result;
    };
    // Returns a function that builds a valid device, lets spoil break one thing and runs the
    // collector. spoil is captured by value because the parameter is gone by the time the function
    // runs; time is captured by reference. A new device for each run keeps the rows independent.
    auto harvik = [&](std::function<void(FakeHarvik&)> spoil) {
        return [&time, spoil] {
            FakeHarvik h = FakeHarvik::Of(4);
            spoil(h);
            return Result(CollectHarvikUSB, &time, &h);
        };
    };
    // The same pattern for Feskor with four readings, so a row that breaks nothing would return 0.
    auto feskor = [&](std::function<void(FakeFeskor&)> spoil) {
        return [&time, spoil] {
            FakeFeskor f = FakeFeskor::Of(4);
            spoil(f);
            return Result(CollectFeskorUSB, &time, &f);
        };
    };
    // Nimbe starts from five readings of model 22; a row replaces the serial to get a wrong model.
    auto nimbe = [&](std::function<void(FakeNimbe&)> spoil) {
        return [&time, spoil] {
            FakeNimbe n = FakeNimbe::Of(22, 5);
            spoil(n);
            return Result(CollectNimbe, &time, &n);
        };
    };
    // Dravo starts from three readings, which matters for the null-data row: with none, null data
    // would be accepted.
    auto dravo = [&](std::function<void(FakeDravo&)> spoil) {
        return [&time, spoil] {
            FakeDravo d = FakeDravo::Of(58, 3);
            spoil(d);
            return Result(CollectDravo, &time, &d);
        };
    };
    // The model code is passed in because the six-channel and three-channel forms have different
    // checks. It is captured by value, for the same reason as spoil.
    auto bremo = [&](int code, std::function<void(FakeBremo&)> spoil) {
        return [&time, code, spoil] {
            FakeBremo b = FakeBremo::Of(code, 4);
            spoil(b);
            return Result(CollectBremo, &time, &b);
        };
    };
    // Where two checks could fire, the device is prepared so that the earlier one decides: all
    // four Harvik sizes are emptied together, so they still match and 10304 is raised rather than
    // 10305. Codes repeat between collectors and even between causes. 10013 serves both Nimbe and
    // Dravo, and 10020 means a wrong model for Nimbe but a wrong size for Bremo, so a code can be
    // read only together with its collector.
    const Case cases[] = {
        {"Harvik no time", [&] { FakeHarvik h = FakeHarvik::Of(2); return Result(CollectHarvikUSB, nullptr, &h); }, 10300},
        {"Harvik no device", [&] { return Result<IQxFlRemoteHarvikUSB>(CollectHarvikUSB, &time, nullptr); }, 10301},
        {"Harvik no block", harvik([](FakeHarvik& h) { h.params.null = true; }), 10302},
        {"Harvik block 191", harvik([](FakeHarvik& h) { h.params.bytes.resize(191); }), 10303},
        {"Harvik size 1 zero", harvik([](FakeHarvik& h) { for (int i = 0; i < 4; ++i) h.sets[size_t(i)].bytes.clear(); }), 10304},
        {"Harvik size 1 negative", harvik([](FakeHarvik& h) { for (int i = 0; i < 4; ++i) h.sets[size_t(i)].sizeOverride = -8; }), 10304},
        {"Harvik size 3 differs", harvik([](FakeHarvik& h) { h.sets[2].bytes.pop_back(); }), 10305},
        {"Harvik count past the samples", harvik([](FakeHarvik& h) { Put16(h.params.bytes, 58, 40); }), 10305},
        {"Harvik sizes 5/6 1 and 1", harvik([](FakeHarvik& h) { h.sets[4].bytes = {1}; h.sets[5].bytes = {2}; }), 10306},
        {"Harvik sizes 5/6 2 and 1", harvik([](FakeHarvik& h) { h.sets[5].bytes = {2}; }), 10306},
        {"Harvik size 5 0", harvik([](FakeHarvik& h) { h.sets[4].bytes.clear(); }), 10306},
        {"Harvik no data 1", harvik([](FakeHarvik& h) { h.sets[0].null = true; }), 10307},
        {"Harvik no data 4", harvik([](FakeHarvik& h) { h.sets[3].null = true; }), 10310},
        {"Harvik no data 5", harvik([](FakeHarvik& h) { h.sets[4].null = true; }), 10311},
        {"Harvik no data 6", harvik([](FakeHarvik& h) { h.sets[5].null = true; }), 10312},
        {"Harvik model 98", harvik([](FakeHarvik& h) { Put32(h.params.bytes, 45, SerialOf(98)); }), 10320},
        {"Feskor no time", [&] { FakeFeskor f = FakeFeskor::Of(2); return Result(CollectFeskorUSB, nullptr, &f); }, 10740},
        {"Feskor no device", [&] { return Result<IQxFlRemoteFeskorUSB>(CollectFeskorUSB, &time, nullptr); }, 10741},
        {"Feskor no block", feskor([](FakeFeskor& f) { f.params.null = true; }), 10742},
        {"Feskor block 193", feskor([](FakeFeskor& f) { f.params.bytes.resize(193); }), 10743},
        {"Feskor size 1 zero", feskor([](FakeFeskor& f) { for (auto& s : f.sets) s.bytes.clear(); }), 10744},
        {"Feskor size 1 negative", feskor([](FakeFeskor& f) { for (auto& s : f.sets) s.sizeOverride = -2; }), 10744},
        {"Feskor size 2 differs", feskor([](FakeFeskor& f) { f.sets[1].bytes.resize(2); }), 10745},
        {"Feskor count past the samples", feskor([](FakeFeskor& f) { Put16(f.params.bytes, 58, 30); }), 10745},
        {"Feskor no data 2", feskor([](FakeFeskor& f) { f.sets[1].null = true; }), 10747},
        {"Feskor no data 3", feskor([](FakeFeskor& f) { f.sets[2].null = true; }), 10748},
        {"Feskor model 96", feskor([](FakeFeskor& f) { Put32(f.params.bytes, 45, SerialOf(96)); }), 10749},
        {"Nimbe table 65", nimbe([](FakeNimbe& n) { n.table.bytes.resize(65); }), 10010},
        {"Nimbe no table", nimbe([](FakeNimbe& n) { n.table.null = true; }), 10011},
        {"Nimbe no data", nimbe([](FakeNimbe& n) { n.data.null = true; }), 10012},
        {"Nimbe size 0", nimbe([](FakeNimbe& n) { n.data.bytes.clear(); }), 10013},
        {"Nimbe negative size", nimbe([](FakeNimbe& n) { n.data.sizeOverride = -4; }), 10013},
        {"Nimbe odd size", nimbe([](FakeNimbe& n) { n.data.bytes.pop_back(); }), 10014},
        {"Nimbe no unit name", nimbe([](FakeNimbe& n) { n.nullUnit = true; }), 10015},
        {"Nimbe model 25", nimbe([](FakeNimbe& n) { Put32(n.table.bytes, 36, SerialOf(25)); }), 10020},
        {"Nimbe count 10, size 12", nimbe([](FakeNimbe& n) { Put16(n.table.bytes, 30, 10); n.data.bytes.resize(12); }), 10021},
        {"Dravo no time", [&] { FakeDravo d = FakeDravo::Of(56, 1); return Result(CollectDravo, nullptr, &d); }, 10001},
        {"Dravo no device", [&] { return Result<IQxFlDravo>(CollectDravo, &time, nullptr); }, 10002},
        {"Dravo table 37", dravo([](FakeDravo& d) { d.table.bytes.resize(37); }), 10003},
        {"Dravo no table", dravo([](FakeDravo& d) { d.table.null = true; }), 10004},
        {"Dravo no data", dravo([](FakeDravo& d) { d.data.null = true; }), 10005},
        {"Dravo size 6", dravo([](FakeDravo& d) { d.data.bytes.resize(6); }), 10013},
        {"Dravo size -4", dravo([](FakeDravo& d) { d.data.sizeOverride = -4; }), 10013},
        {"Bremo model 6", bremo(5, [](FakeBremo& b) { b.serial = SerialOf(6); }), 30000},
        {"Bremo table 64", bremo(5, [](FakeBremo& b) { b.table.bytes.resize(64); }), 10010},
        {"Bremo no table", bremo(7, [](FakeBremo& b) { b.table.null = true; }), 10011},
        {"Bremo 6 no data 1", bremo(5, [](FakeBremo& b) { b.sets[0].null = true; }), 10012},
        {"Bremo 6 no data 6", bremo(5, [](FakeBremo& b) { b.sets[5].null = true; }), 10017},
        {"Bremo 6 negative size 3", bremo(5, [](FakeBremo& b) { b.sets[2].sizeOverride = -8; }), 10014},
        {"Bremo 6 size 3 differs", bremo(5, [](FakeBremo& b) { b.sets[2].bytes.resize(6); }), 10018},
        {"Bremo 6 size 4 differs", bremo(5, [](FakeBremo& b) { b.sets[3].bytes.resize(6); }), 10019},
        {"Bremo 6 size 5 is 2", bremo(5, [](FakeBremo& b) { b.sets[4].bytes = {1, 2}; }), 10020},
        {"Bremo 6 size 6 is 0", bremo(5, [](FakeBremo& b) { b.sets[5].bytes.clear(); }), 10021},
        {"Bremo 3 no data 3", bremo(7, [](FakeBremo& b) { b.sets[2].null = true; }), 10014},
        {"Bremo 3 size 2 differs", bremo(7, [](FakeBremo& b) { b.sets[1].bytes.resize(2); }), 10015},
        {"Bremo 3 size 3 differs", bremo(7, [](FakeBremo& b) { b.sets[2].bytes.resize(2); }), 10016},
    };
    // EXPECT_EQ does not stop the test, so one run reports each failing row by its label.
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.result) << c.what;
}
