// The family collectors: what each field of the recording receives, the checks,
// and the order in which the caller's object is asked.
#include "filelib/src/collect_family.h"
#include "filelib/tests/fakes.h"

#include <gtest/gtest.h>

using namespace corvane::file;
using namespace qxfl_test;

namespace {

// Runs one collector and turns its outcome into a number: 0 when it returns, the exception's code
// when it throws QXFL_Exception. The recording is local and dropped, so this serves the tests of
// the checks alone. An exception of another type is not caught here and fails the test.
int CollectResult(void (*collect)(RecordedData&, const IQxFlTime*, const IQxFlSorelUSB*), const IQxFlTime* t,
                  const IQxFlSorelUSB* d) {
    RecordedData r;
    try {
        collect(r, t, d);
        return 0;
    } catch (const QXFL_Exception& e) {
        return e.code();
    }
}

}  // namespace

TEST(CollectFamily, FillsTheRecordingFromTheLoggerAndItsTable) {
    FakeTime time;
    FakeLogger dev = FakeLogger::Of(10, 3, 60);
    // The id is little-endian: 0x34 at offset 10 and 0x12 at offset 11 must come out as 0x1234.
    dev.table[10] = 0x34;  // data id
    dev.table[11] = 0x12;
    dev.table[32] = 14;    // Fahrenheit channel, stored as Celsius
    dev.unit = "\x89\xB7\x93\x78";  // 温度 in the ANSI code page (CP932)
    RecordedData d;
    CollectSorelUSB(d, &time, &dev);
    EXPECT_EQ(d.serial, dev.serial);
    EXPECT_EQ(d.modelCode, 10);
    EXPECT_EQ(d.unitName, u"温度");
    EXPECT_EQ(d.interval, 60);
    EXPECT_EQ(d.time.timeDiff, -540);
    EXPECT_EQ(d.time.dstBias, -60);
    EXPECT_EQ(d.time.timeZone, u"Tokyo Standard Time");
    ASSERT_EQ(d.channels.size(), 2u);
    const RecordedChannel &c1 = d.channels[0], &c2 = d.channels[1];
    EXPECT_EQ(c1.typeCode, 13);
    EXPECT_EQ(c2.typeCode, 208);
    EXPECT_EQ(c1.name, "Ch one");
    EXPECT_EQ(c2.name, "Ch two");
    EXPECT_EQ(c1.upperLimit, 1300);
    EXPECT_EQ(c1.lowerLimit, 900);
    EXPECT_EQ(c1.upperLimitEnabled, 1);
    EXPECT_EQ(c1.lowerLimitEnabled, 0);
    EXPECT_EQ(c2.upperLimit, 1800);
    EXPECT_EQ(c2.lowerLimitEnabled, 1);
    for (const RecordedChannel* c : {&c1, &c2}) {
        EXPECT_EQ(c->dataId, 0x1234);
        EXPECT_EQ(c->count, 3);
        // The time is that of the first reading, counted back from the last one: 1700000000 - (3 -
        // 1) * 60.
        EXPECT_EQ(c->unixTime, uint64_t(1700000000 - 120));  // interval 60, count 3
        EXPECT_EQ(c->recordProp, dev.table);
        EXPECT_TRUE(c->scaleExpr.empty());
    }
    EXPECT_EQ(c1.samples, dev.data1);
    EXPECT_EQ(c2.samples, dev.data2);
}

// The channel types sit at offsets 30 and 31 in this layout, where CollectSorelUSB takes the first
// one from offset 32; a stored 14 becomes 13 in both. The data id is the low half of the 32-bit
// counter at offset 108.
TEST(CollectFamily, OmvikTakesTheHeaderLayoutAndTreatsLastTimeZeroAsNoTime) {
    FakeTime time;
    FakeLogger dev = FakeLogger::Of(86, 1, 600);
    dev.table[30] = 14;
    dev.table[31] = 209;
    dev.table[108] = 0x78;  // reading counter 0x12345678: data id 0x5678
    dev.table[109] = 0x56;
    dev.table[110] = 0x34;
    dev.table[111] = 0x12;
    RecordedData d;
    CollectSorelUSBOmvik(d, &time, &dev);
    EXPECT_EQ(d.channels[0].typeCode, 13);
    EXPECT_EQ(d.channels[1].typeCode, 209);
    EXPECT_EQ(d.channels[0].dataId, 0x5678);
    EXPECT_EQ(d.channels[0].unixTime, 1700000000u);  // one reading: the last time itself
    EXPECT_EQ(d.channels[1].recordProp.size(), 128u);

    // With a last time of 0 this family leaves the start times and offsets at 0 and the zone name
    // empty, instead of counting back from 1970.
    dev.last = 0;
    RecordedData none;
    CollectSorelUSBOmvik(none, &time, &dev);
    for (const RecordedChannel& c : none.channels) EXPECT_EQ(c.unixTime, 0u);
    EXPECT_EQ(none.time.timeDiff, 0);
    EXPECT_EQ(none.time.stdBias, 0);
    EXPECT_EQ(none.time.dstBias, 0);
    EXPECT_TRUE(none.time.timeZone.empty());

    // The older families keep the zone and reach back before 1970 in 64 bits.
    FakeLogger sorel = FakeLogger::Of(9, 3, 60);
    sorel.last = 0;
    RecordedData back;
    CollectSorelUSB(back, &time, &sorel);
    // 0 - (3 - 1) * 60 is -120, formed as a signed 64-bit value and stored unsigned, that is 2^64
    // - 120.
    EXPECT_EQ(back.channels[0].unixTime, uint64_t(int64_t(-120)));
    EXPECT_EQ(back.time.timeDiff, -540);
}

TEST(CollectFamily, SpanIsFormedIn32Bits) {
    FakeTime time;
    FakeLogger dev = FakeLogger::Of(9, 0, 65535);
    // 40000 readings of 65535 s: the span wraps in 32 bits before the subtraction.
    dev.data1.assign(80000, 0);
    dev.data2.assign(80000, 0);
    // This last time needs more than 32 bits, so the test also shows that the subtraction itself
    // is done in 64 bits.
    dev.last = 5000000000LL;
    RecordedData d;
    CollectSorelUSB(d, &time, &dev);
    // 39999 * 65535 is 2621334465, which reads as -1673632831 in a signed 32-bit value, so the
    // expected start is 6673632831. The product is formed unsigned because signed overflow would
    // be undefined.
    const int32_t span = int32_t(uint32_t(39999) * 65535u);
    EXPECT_LT(span, 0);
    EXPECT_EQ(d.channels[0].unixTime, uint64_t(5000000000LL - int64_t(span)));
}

TEST(CollectFamily, SizesAndEmptyData) {
    FakeTime time;
    // Sizes 0 and 0 with no buffers: two empty channels, no time, no record property.
    FakeLogger empty = FakeLogger::Of(9, 0);
    // Null buffers are accepted here because both sizes are 0; with readings present the same
    // nulls give 10005 in ChecksInOrder.
    empty.nullData1 = empty.nullData2 = true;
    RecordedData d;
    CollectSorelUSB(d, &time, &empty);
    ASSERT_EQ(d.channels.size(), 2u);
    for (const RecordedChannel& c : d.channels) {
        EXPECT_EQ(c.count, 0);
        EXPECT_TRUE(c.samples.empty());
        EXPECT_EQ(c.unixTime, 0u);
        EXPECT_TRUE(c.recordProp.empty());
    }
    // An odd size of 7 counts 3 readings and keeps all 7 bytes.
    FakeLogger odd = FakeLogger::Of(9, 4);
    odd.data1.resize(7);
    odd.data2.resize(7);
    RecordedData o;
    CollectSorelUSB(o, &time, &odd);
    EXPECT_EQ(o.channels[0].count, 3);
    EXPECT_EQ(o.channels[0].samples.size(), 7u);
    EXPECT_EQ(o.channels[1].samples.size(), 7u);
    // One byte is no reading: nothing to write.
    FakeLogger one = FakeLogger::Of(9, 1);
    one.data1.resize(1);
    one.data2.resize(1);
    RecordedData n;
    CollectSorelUSB(n, &time, &one);
    EXPECT_TRUE(n.channels[0].samples.empty());
}

TEST(CollectFamily, ChecksInOrder) {
    FakeTime time;
    FakeLogger good = FakeLogger::Of(9, 3);
    FakeLogger omvik = FakeLogger::Of(29, 3);
    EXPECT_EQ(CollectResult(CollectSorelUSB, nullptr, &good), 10001);
    EXPECT_EQ(CollectResult(CollectSorelUSB, &time, nullptr), 10002);
    EXPECT_EQ(CollectResult(CollectSorelUSB, &time, &omvik), 10003);   // 128 bytes for 64
    EXPECT_EQ(CollectResult(CollectSorelUSBOmvik, &time, &good), 10003);  // 64 for 128
    EXPECT_EQ(CollectResult(CollectSorelUSBOmvik, &time, &omvik), 0);
    FakeLogger d = good;
    // Two faults at once prove the order: the table is checked before the data, so 10004 wins over
    // 10005. The next cases do the same, with 10005 winning over a missing second channel and
    // 10006 over the unequal sizes that alone give 10007.
    d.nullTable = true;
    d.nullData1 = true;
    EXPECT_EQ(CollectResult(CollectSorelUSB, &time, &d), 10004);
    d = good;
    d.nullData1 = d.nullData2 = true;
    EXPECT_EQ(CollectResult(CollectSorelUSB, &time, &d), 10005);
    d = good;
    d.nullData2 = true;
    d.data2.resize(2);
    EXPECT_EQ(CollectResult(CollectSorelUSB, &time, &d), 10006);
    d = good;
    d.data1.resize(6);
    d.data2.resize(4);
    EXPECT_EQ(CollectResult(CollectSorelUSB, &time, &d), 10007);
}

// A caller's object whose table changes between calls must not make the
// collector read past the buffer it first checked.
struct ShrinkingTable : FakeLogger {
    mutable int sizeCalls = 0;
    // The first answer passes the size check and each later one is 8, so a collector that asks
    // again before copying meets a size that no longer fits.
    int GetRecTblSize() const override { return ++sizeCalls == 1 ? 64 : 8; }
};

TEST(CollectFamily, ChangedAnswersAreRefusedNotRead) {
    FakeTime time;
    ShrinkingTable dev;
    // Assigning through the base reference replaces the FakeLogger part alone and leaves sizeCalls
    // at 0, so the collector's first question is the one answered with 64.
    static_cast<FakeLogger&>(dev) = FakeLogger::Of(9, 3);
    EXPECT_EQ(CollectResult(CollectSorelUSB, &time, &dev), 10003);
}

TEST(CollectFamily, AsksTheLoggerInTheDocumentedOrder) {
    FakeTime time;
    FakeLogger dev = FakeLogger::Of(9, 2);
    RecordedData d;
    CollectSorelUSB(d, &time, &dev);
    // The vectors must be equal, so the repeated calls count too: adding, dropping or moving a
    // single question to the logger fails the test, even if the recording stays the same.
    const std::vector<std::string> expected = {
        "GetRecTblSize", "GetRecTbl", "GetCh1DataSize", "GetCh1Data", "GetCh2DataSize", "GetCh2Data",
        "GetCh2DataSize", "GetCh1DataSize", "GetRecTbl", "GetSerial", "GetUnitName", "GetCh1Name",
        "GetCh2Name", "GetCh1LowerLimit", "GetCh1UpperLimit", "GetCh1LowerLimitEnabled",
        "GetCh1UpperLimitEnabled", "GetCh2LowerLimit", "GetCh2UpperLimit", "GetCh2LowerLimitEnabled",
        "GetCh2UpperLimitEnabled", "GetCh1DataSize", "GetCh1Data", "GetCh1DataSize", "GetCh2Data",
        "GetCh2DataSize", "GetLastDataUnixtime", "GetRecTbl", "GetRecTblSize", "GetRecTbl", "GetRecTblSize",
    };
    EXPECT_EQ(dev.calls, expected);
}
