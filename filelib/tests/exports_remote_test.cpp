// The exports of the remote units and the older lines as a caller sees them:
// argument checks, every data check through its export, what a failure leaves
// on the path or in the stream, and the failing steps of the stream exports.
#include "filelib/tests/fakes_remote.h"
#include "filelib/tests/test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace qxfl_test;
namespace fs = std::filesystem;

namespace {

// A multi-sensor unit with a 128-byte block.
FakeRemote Multi(int model, int t1, int t2, int readings, uint16_t dataId, uint8_t index) {
    // A second sensor of 0 means the unit has one sensor, so each reading holds one value instead
    // of two.
    const int values = t2 ? 2 : 1;
    // Each unit is built with the same 0x0999, so two units of one model pass the equal-serial
    // check of the joined export until a case changes a byte of the serial.
    FakeRemote r = FakeRemote::Of(model, readings, values, 128, 0x0999);
    // Offsets 42 and 43 hold the sensor types, 34 the 16-bit data id and 60 the unit byte. The
    // cases below overwrite these same offsets, so a changed layout must be followed in both
    // places.
    r.params.bytes[42] = uint8_t(t1);
    r.params.bytes[43] = uint8_t(t2);
    Put16(r.params.bytes, 34, dataId);
    r.params.bytes[60] = index;
    return r;
}

// googletest builds a new fixture object for each test, so the time and base fakes never carry
// state from one test to the next. The OEM setting is not part of the fixture and is therefore put
// back to 0 before each test.
class RemoteExports : public testing::Test {
protected:
    void SetUp() override { QxFlSetOEM(0); }
    FakeTime time;
    FakeBase base;
};

using PathRun = std::function<int(const char16_t* path)>;
using StreamRun = std::function<int(QxOStream*)>;

}  // namespace

// A null argument gives 10 plus its position: path or stream 11, time 12, and so on. Several cases
// pass more than one null to show that the leftmost is reported. The two-unit export needs care:
// with one unit missing it numbers its arguments like the single-unit export, so a null encoding
// gives 15, but with both units present it gives 16. Both units null gives 14.
TEST_F(RemoteExports, ArgumentChecksInTheirOrder) {
    TempDir dir;
    const std::u16string p = (dir.path / "a.hvz").u16string();
    // This pointer looks into p, so p must stay alive and unchanged for as long as the cases run.
    const char16_t* path = p.c_str();
    const char16_t* enc = u"UTF-8";
    // The devices are all usable, so a result can come only from the null arguments of the case
    // and not from a data check.
    FakeRemote r = FakeRemote::Of(64, 3, 1), r2 = FakeRemote::Of(64, 3, 1);
    FakeHarvik h = FakeHarvik::Of(2);
    FakeFeskor f = FakeFeskor::Of(2);
    FakeNimbe n = FakeNimbe::Of(22, 2);
    FakeDravo d = FakeDravo::Of(56, 2);
    FakeBremo b = FakeBremo::Of(5, 2);
    FakeOStream os;
    // The lambdas capture by reference and run in the loop below, not here, so the fakes and the
    // path must be declared before the table and outlive it.
    const struct {
        const char* what;
        std::function<int()> run;
        int result;
    } cases[] = {
        {"single path", [&] { return QxFlCreateHvzRecordedData(nullptr, &time, &base, &r, enc); }, 11},
        {"single all null", [&] { return QxFlCreateHvzRecordedData(nullptr, nullptr, nullptr, nullptr, nullptr); }, 11},
        {"single time", [&] { return QxFlCreateHvzRecordedData(path, nullptr, nullptr, nullptr, nullptr); }, 12},
        {"single base", [&] { return QxFlCreateHvzRecordedData(path, &time, nullptr, nullptr, nullptr); }, 13},
        {"single remote", [&] { return QxFlCreateHvzRecordedData(path, &time, &base, nullptr, nullptr); }, 14},
        {"single encoding", [&] { return QxFlCreateHvzRecordedData(path, &time, &base, &r, nullptr); }, 15},
        {"two: both remotes null", [&] { return QxFlCreateHvzRecordedData2RemoteUnits(path, &time, &base, nullptr, nullptr, enc); }, 14},
        {"two: second null, encoding null", [&] { return QxFlCreateHvzRecordedData2RemoteUnits(path, &time, &base, &r, nullptr, nullptr); }, 15},
        {"two: first null, path null", [&] { return QxFlCreateHvzRecordedData2RemoteUnits(nullptr, &time, &base, nullptr, &r, enc); }, 11},
        {"two: path", [&] { return QxFlCreateHvzRecordedData2RemoteUnits(nullptr, nullptr, nullptr, &r, &r2, nullptr); }, 11},
        {"two: time", [&] { return QxFlCreateHvzRecordedData2RemoteUnits(path, nullptr, nullptr, &r, &r2, nullptr); }, 12},
        {"two: base", [&] { return QxFlCreateHvzRecordedData2RemoteUnits(path, &time, nullptr, &r, &r2, nullptr); }, 13},
        {"two: encoding", [&] { return QxFlCreateHvzRecordedData2RemoteUnits(path, &time, &base, &r, &r2, nullptr); }, 16},
        {"Harvik path", [&] { return QxFlCreateHvzRecordedDataHarvikUSB(nullptr, nullptr, nullptr, nullptr); }, 11},
        {"Harvik time", [&] { return QxFlCreateHvzRecordedDataHarvikUSB(path, nullptr, &h, enc); }, 12},
        {"Harvik device", [&] { return QxFlCreateHvzRecordedDataHarvikUSB(path, &time, nullptr, nullptr); }, 13},
        {"Harvik encoding", [&] { return QxFlCreateHvzRecordedDataHarvikUSB(path, &time, &h, nullptr); }, 14},
        {"Feskor path", [&] { return QxFlCreateHvzRecordedDataFeskorUSB(nullptr, &time, &f, enc); }, 11},
        {"Feskor time", [&] { return QxFlCreateHvzRecordedDataFeskorUSB(path, nullptr, nullptr, nullptr); }, 12},
        {"Feskor device", [&] { return QxFlCreateHvzRecordedDataFeskorUSB(path, &time, nullptr, enc); }, 13},
        {"Feskor encoding", [&] { return QxFlCreateHvzRecordedDataFeskorUSB(path, &time, &f, nullptr); }, 14},
        {"Dravo path", [&] { return QxFlCreateHvzRecordedDataDravo(nullptr, nullptr, nullptr, nullptr); }, 11},
        {"Dravo time", [&] { return QxFlCreateHvzRecordedDataDravo(path, nullptr, &d, enc); }, 12},
        {"Dravo device", [&] { return QxFlCreateHvzRecordedDataDravo(path, &time, nullptr, enc); }, 13},
        {"Dravo encoding", [&] { return QxFlCreateHvzRecordedDataDravo(path, &time, &d, nullptr); }, 14},
        {"Nimbe stream", [&] { return QxFlCreateHvzRecordedDataNimbe(nullptr, nullptr, nullptr); }, 11},
        {"Nimbe time", [&] { return QxFlCreateHvzRecordedDataNimbe(&os, nullptr, nullptr); }, 12},
        {"Nimbe device", [&] { return QxFlCreateHvzRecordedDataNimbe(&os, &time, nullptr); }, 13},
        {"Bremo stream", [&] { return QxFlCreateHvzRecordedDataBremo(nullptr, &time, &b); }, 11},
        {"Bremo time", [&] { return QxFlCreateHvzRecordedDataBremo(&os, nullptr, &b); }, 12},
        {"Bremo device", [&] { return QxFlCreateHvzRecordedDataBremo(&os, &time, nullptr); }, 13},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(), c.result) << c.what;
    // The arguments are checked before anything is opened: no case may leave a file, and the
    // stream must not have received even the XML declaration.
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_TRUE(os.mem.bytes.empty());
}

// Passing one unit in either position must give the single-unit document, so the two-unit export
// has to pick out the unit that is present, whichever parameter it came in.
TEST_F(RemoteExports, TwoUnitsWithOneMissingAreTheSingleUnitExport) {
    TempDir dir;
    FakeRemote r = FakeRemote::Of(66, 4, 2);
    const std::u16string single = (dir.path / "single.hvz").u16string();
    const std::u16string first = (dir.path / "first.hvz").u16string();
    const std::u16string second = (dir.path / "second.hvz").u16string();
    ASSERT_EQ(QxFlCreateHvzRecordedData(single.c_str(), &time, &base, &r, u"UTF-8"), 0);
    ASSERT_EQ(QxFlCreateHvzRecordedData2RemoteUnits(first.c_str(), &time, &base, &r, nullptr, u"UTF-8"), 0);
    ASSERT_EQ(QxFlCreateHvzRecordedData2RemoteUnits(second.c_str(), &time, &base, nullptr, &r, u"UTF-8"), 0);
    // The same document but for the file's own name.
    auto body = [](const fs::path& p) {
        std::string s = ReadFile(p);
        return s.substr(s.find("<base>"));
    };
    EXPECT_EQ(body(dir.path / "first.hvz"), body(dir.path / "single.hvz"));
    EXPECT_EQ(body(dir.path / "second.hvz"), body(dir.path / "single.hvz"));
    // The version stands in the part that body cuts away, so it needs its own check.
    EXPECT_EQ(Parse(ReadFile(dir.path / "first.hvz")).attr("version"), "1.20");
}

// Every data check that its export reaches, and the model refusals: the result,
// and for the path exports that an existing file stays as it was and no file or
// temporary is left beside it.
TEST_F(RemoteExports, EveryCheckThroughItsExport) {
    // Builds a case for the single-unit export: a unit with three readings, changed by spoil just
    // before the call. The serial at offset 36 also carries the model, which is why a block must
    // reach offset 39; one of 39 bytes is one byte short and gives 10003. Where a case sets
    // sizeOverride, the fake reports that size whatever its buffer holds, which allows negative
    // sizes.
    auto single = [this](std::function<void(FakeRemote&)> spoil, int code = 64, int values = 1, size_t block = 64) {
        // The captures are copies because the parameters of the builder are gone by the time the
        // case runs. The unit is made inside the lambda, so the two runs of each path case start
        // from the same unspoiled data.
        return PathRun([=, this](const char16_t* p) {
            FakeRemote r = FakeRemote::Of(code, 3, values, block);
            spoil(r);
            return QxFlCreateHvzRecordedData(p, &time, &base, &r, u"UTF-8");
        });
    };
    auto multi = [this](int t1, int t2, std::function<void(FakeRemote&)> spoil) {
        return PathRun([=, this](const char16_t* p) {
            // The model follows from the sensors: 66 alone, or 13 with 209, makes a 98, and other
            // pairs such as 73 with 85 or 13 with 208 make a 96. It is chosen before spoil runs,
            // so a case that overwrites a sensor byte keeps the model and reaches the sensor check
            // of that model.
            FakeRemote r = Multi(t1 == 66 || (t1 == 13 && t2 == 209) ? 98 : 96, t1, t2, 3, 500, 0);
            spoil(r);
            return QxFlCreateHvzRecordedData(p, &time, &base, &r, u"UTF-8");
        });
    };
    // Builds a pair that would join without loss: ten readings each, both with data id 500, and
    // unit bytes 0 and 1. Moving one id by 10 or more leaves no reading in common, 10 - 10 = 0,
    // and the result tells which unit was moved: for model 98, 10631 for the first and 10632 for
    // the second.
    auto join = [this](int model, std::function<void(FakeRemote&, FakeRemote&)> spoil) {
        return PathRun([=, this](const char16_t* p) {
            // The first unit decides which family of codes applies, 10083 and up for a 96 or 10623
            // and up for a 98. A first block of size 0 gives 10083 even for a 98, since no model
            // can be read from it, while one of 129 bytes gives 10623. A block of 20 bytes ends
            // before the serial and also gives 10083.
            FakeRemote a = model == 96 ? Multi(96, 73, 85, 10, 500, 0) : Multi(98, 66, 0, 10, 500, 0);
            FakeRemote b = model == 96 ? Multi(96, 13, 208, 10, 500, 1) : Multi(98, 13, 208, 10, 500, 1);
            spoil(a, b);
            return QxFlCreateHvzRecordedData2RemoteUnits(p, &time, &base, &a, &b, u"UTF-8");
        });
    };
    // The first four sample sets must agree in size, and the two cumulative sets, at index 4 and
    // 5, are checked apart from them with 10306. The count at offset 58 of the block is held
    // against the samples too: 32 reaches past them and gives 10305, the same code as a set of
    // another size.
    auto harvik = [this](std::function<void(FakeHarvik&)> spoil) {
        return PathRun([=, this](const char16_t* p) {
            FakeHarvik h = FakeHarvik::Of(3);
            spoil(h);
            return QxFlCreateHvzRecordedDataHarvikUSB(p, &time, &h, u"UTF-8");
        });
    };
    // The serial lies at offset 45 here, as for Harvik, and not at 36 as in the remote units, so
    // the model case writes it there. Unequal sizes and a block count past the samples again share
    // one code, 10745.
    auto feskor = [this](std::function<void(FakeFeskor&)> spoil) {
        return PathRun([=, this](const char16_t* p) {
            FakeFeskor f = FakeFeskor::Of(3);
            spoil(f);
            return QxFlCreateHvzRecordedDataFeskorUSB(p, &time, &f, u"UTF-8");
        });
    };
    // Model 59 is accepted while 55 and 60 are refused with 30000. The model comes from the serial
    // the device reports and not from the table, so those cases leave the table alone.
    auto dravo = [this](std::function<void(FakeDravo&)> spoil) {
        return PathRun([=, this](const char16_t* p) {
            FakeDravo d = FakeDravo::Of(59, 3);
            spoil(d);
            return QxFlCreateHvzRecordedDataDravo(p, &time, &d, u"UTF-8");
        });
    };
    // This export writes to a stream and takes no encoding. A size of 0 and a negative size both
    // give 10013, while an odd size gives 10014, so the sign and emptiness are judged separately
    // from whole 16-bit values.
    auto nimbe = [this](std::function<void(FakeNimbe&)> spoil) {
        return StreamRun([=, this](QxOStream* s) {
            FakeNimbe n = FakeNimbe::Of(24, 3);
            spoil(n);
            return QxFlCreateHvzRecordedDataNimbe(s, &time, &n);
        });
    };
    // The model is a parameter because the same result means different things for 5 and 7: 10015
    // is a negative size 4 for model 5 but an unequal size 2 for model 7, and 10016 is missing
    // data 5 or an unequal size 3.
    auto bremo = [this](int code, std::function<void(FakeBremo&)> spoil) {
        return StreamRun([=, this](QxOStream* s) {
            FakeBremo b = FakeBremo::Of(code, 3);
            spoil(b);
            return QxFlCreateHvzRecordedDataBremo(s, &time, &b);
        });
    };
    // L sets the byte count that the block states at offset 30 and leaves the data buffer as it
    // is. Values take 2 bytes, so a count of 5 is refused for one channel with 10013. With two
    // channels a reading takes 4 bytes, so 6 is even but still not whole readings and gives 10033.
    auto L = [](uint16_t v) { return [v](FakeRemote& r) { Put16(r.params.bytes, 30, v); }; };
    // The opposite of L: the buffer shrinks while the stated count stays. Three readings of two
    // channels state 12 bytes, so a buffer of 8 gives 10034.
    auto shortData = [](size_t n) { return [n](FakeRemote& r) { r.data.bytes.resize(n); }; };
    // A generic lambda with a parameter pack converts to whichever spoil signature a builder asks
    // for, and leaves the device unchanged. Such cases fail by the model, block size or sensors
    // given to the builder.
    auto none = [](auto&...) {};

    // Each row fills either path or stream and leaves the other as an empty std::function, which
    // tests false; the loop below chooses its branch by that. A row with neither would throw when
    // the empty function is called.
    const struct {
        const char* what;
        PathRun path;
        StreamRun stream;
        int result;
    } cases[] = {
        {"remote block size 0", single([](FakeRemote& r) { r.params.sizeOverride = 0; }), {}, 10003},
        {"remote block of 39 bytes", single([](FakeRemote& r) { r.params.bytes.resize(39); }), {}, 10003},
        {"remote negative block size", single([](FakeRemote& r) { r.params.sizeOverride = -1; }), {}, 10003},
        {"remote no block", single([](FakeRemote& r) { r.params.null = true; }), {}, 10004},
        {"remote no data", single([](FakeRemote& r) { r.data.null = true; }), {}, 10005},
        {"remote negative data size", single([](FakeRemote& r) { r.data.sizeOverride = -6; }), {}, 10005},
        {"one-temperature block 63", single([](FakeRemote& r) { r.params.bytes.resize(63); }), {}, 10012},
        {"one-temperature odd L", single(L(5)), {}, 10013},
        {"one-temperature short data", single(shortData(4)), {}, 10014},
        {"two-channel block 128", single(none, 94, 2, 128), {}, 10032},
        {"two-channel L 6", single(L(6), 66, 2), {}, 10033},
        {"two-channel 8 bytes, L 12", single(shortData(8), 99, 2), {}, 10034},
        {"family block 65", single(none, 26, 2, 65), {}, 10762},
        {"family L 2", single(L(2), 11, 2), {}, 10033},
        {"family short data", single(shortData(11), 13, 2), {}, 10034},
        {"pulse block 100", single(none, 97, 1, 100), {}, 10501},
        {"pulse odd L", single(L(3), 97), {}, 10503},
        {"pulse short data", single(shortData(5), 97), {}, 10504},
        {"pulse cumulative of type 13", single([](FakeRemote& r) { r.params.bytes[62] = 0xA5; r.params.bytes[42] = 13; }, 97), {}, 10505},
        {"remote model 21", single(none, 21), {}, 30},
        {"96 alone, block 64", multi(73, 85, [](FakeRemote& r) { r.params.bytes.resize(64); }), {}, 10052},
        {"96 alone, sensor 66 second", multi(73, 66, none), {}, 10061},
        {"96 alone, L 10", multi(13, 208, L(10)), {}, 10070},
        {"96 alone, short data", multi(73, 85, shortData(2)), {}, 10071},
        {"98 alone, block 127", multi(66, 0, [](FakeRemote& r) { r.params.bytes.resize(127); }), {}, 10602},
        {"98 alone, temperature without humidity", multi(13, 209, [](FakeRemote& r) { r.params.bytes[43] = 0; }), {}, 10651},
        {"98 alone, first sensor 85", multi(66, 0, [](FakeRemote& r) { r.params.bytes[42] = 85; }), {}, 10670},
        {"98 alone, second sensor 66", multi(66, 0, [](FakeRemote& r) { r.params.bytes[43] = 66; }), {}, 10671},
        {"98 alone, CO2 odd L", multi(66, 0, L(5)), {}, 10700},
        {"98 alone, CO2 with humidity", multi(66, 0, [](FakeRemote& r) { r.params.bytes[43] = 208; }), {}, 10701},
        {"98 alone, CO2 short data", multi(66, 0, shortData(5)), {}, 10702},
        {"98 alone, T/H L 2", multi(13, 209, L(2)), {}, 10720},
        {"98 alone, T/H short data", multi(13, 209, shortData(8)), {}, 10721},
        {"joined 96, first block 64", join(96, [](FakeRemote& a, FakeRemote&) { a.params.bytes.resize(64); }), {}, 10083},
        {"joined 96, first block too short for its serial", join(96, [](FakeRemote& a, FakeRemote&) { a.params.bytes.resize(20); }), {}, 10083},
        {"joined, no first block", join(96, [](FakeRemote& a, FakeRemote&) { a.params.null = true; }), {}, 10084},
        {"joined 96, second block 64", join(96, [](FakeRemote&, FakeRemote& b) { b.params.bytes.resize(64); }), {}, 10085},
        {"joined 96, no second block", join(96, [](FakeRemote&, FakeRemote& b) { b.params.null = true; }), {}, 10086},
        {"joined 96, serials differ", join(96, [](FakeRemote&, FakeRemote& b) { b.params.bytes[37] ^= 1; }), {}, 10087},
        {"joined 96, unit bytes 4 and 6", join(96, [](FakeRemote& a, FakeRemote& b) { a.params.bytes[60] = 4; b.params.bytes[60] = 6; }), {}, 10088},
        {"joined 96, intervals differ", join(96, [](FakeRemote&, FakeRemote& b) { Put16(b.params.bytes, 0, 61); }), {}, 10089},
        {"joined 96, first unit emptied", join(96, [](FakeRemote& a, FakeRemote&) { Put16(a.params.bytes, 34, 510); }), {}, 10091},
        {"joined 96, counts differ", join(96, [](FakeRemote& a, FakeRemote& b) { a.data.bytes.resize(4); Put16(a.params.bytes, 30, 4); Put16(b.params.bytes, 34, 502); }), {}, 10093},
        {"joined 96, sensor split", join(96, [](FakeRemote&, FakeRemote& b) { Put16(b.params.bytes, 30, 6); }), {}, 10070},
        {"joined, first unit model 21", join(96, [](FakeRemote& a, FakeRemote& b) { Put32(a.params.bytes, 36, SerialOf(21)); Put32(b.params.bytes, 36, SerialOf(21)); }), {}, 30},
        {"joined 98, first block 0", join(98, [](FakeRemote& a, FakeRemote&) { Put32(a.params.bytes, 36, SerialOf(98, 0x0999)); a.params.sizeOverride = 0; }), {}, 10083},
        {"joined 98, first block 129", join(98, [](FakeRemote& a, FakeRemote&) { a.params.bytes.resize(129); }), {}, 10623},
        {"joined 98, second block 127", join(98, [](FakeRemote&, FakeRemote& b) { b.params.bytes.resize(127); }), {}, 10625},
        {"joined 98, no second block", join(98, [](FakeRemote&, FakeRemote& b) { b.params.null = true; }), {}, 10626},
        {"joined 98, serials differ", join(98, [](FakeRemote&, FakeRemote& b) { b.params.bytes[36] ^= 1; }), {}, 10627},
        {"joined 98, unit bytes 1 and 1", join(98, [](FakeRemote&, FakeRemote& b) { b.params.bytes[60] = 0; }), {}, 10628},
        {"joined 98, intervals differ", join(98, [](FakeRemote& a, FakeRemote&) { Put16(a.params.bytes, 0, 59); }), {}, 10629},
        {"joined 98, first unit emptied", join(98, [](FakeRemote& a, FakeRemote&) { Put16(a.params.bytes, 34, 520); }), {}, 10631},
        {"joined 98, second unit emptied", join(98, [](FakeRemote&, FakeRemote& b) { Put16(b.params.bytes, 34, 520); }), {}, 10632},
        {"joined 98, counts differ", join(98, [](FakeRemote&, FakeRemote& b) { b.data.bytes.resize(8); Put16(b.params.bytes, 30, 8); Put16(b.params.bytes, 34, 499); }), {}, 10633},
        {"Harvik no block", harvik([](FakeHarvik& h) { h.params.null = true; }), {}, 10302},
        {"Harvik block 64", harvik([](FakeHarvik& h) { h.params.bytes.resize(64); }), {}, 10303},
        {"Harvik no samples", harvik([](FakeHarvik& h) { for (int i = 0; i < 4; ++i) h.sets[size_t(i)].bytes.clear(); }), {}, 10304},
        {"Harvik negative size", harvik([](FakeHarvik& h) { for (int i = 0; i < 4; ++i) h.sets[size_t(i)].sizeOverride = -6; }), {}, 10304},
        {"Harvik size 4 differs", harvik([](FakeHarvik& h) { h.sets[3].bytes.resize(4); }), {}, 10305},
        {"Harvik block count past the samples", harvik([](FakeHarvik& h) { Put16(h.params.bytes, 58, 32); }), {}, 10305},
        {"Harvik cumulative sizes 1 and 1", harvik([](FakeHarvik& h) { h.sets[4].bytes = {1}; h.sets[5].bytes = {1}; }), {}, 10306},
        {"Harvik cumulative sizes 2 and 1", harvik([](FakeHarvik& h) { h.sets[5].bytes = {1}; }), {}, 10306},
        {"Harvik no data 2", harvik([](FakeHarvik& h) { h.sets[1].null = true; }), {}, 10308},
        {"Harvik no data 3", harvik([](FakeHarvik& h) { h.sets[2].null = true; }), {}, 10309},
        {"Harvik no data 5", harvik([](FakeHarvik& h) { h.sets[4].null = true; }), {}, 10311},
        {"Harvik no data 6", harvik([](FakeHarvik& h) { h.sets[5].null = true; }), {}, 10312},
        {"Harvik model 64", harvik([](FakeHarvik& h) { Put32(h.params.bytes, 45, SerialOf(64)); }), {}, 10320},
        {"Feskor no block", feskor([](FakeFeskor& f) { f.params.null = true; }), {}, 10742},
        {"Feskor block 191", feskor([](FakeFeskor& f) { f.params.bytes.resize(191); }), {}, 10743},
        {"Feskor no samples", feskor([](FakeFeskor& f) { for (auto& s : f.sets) s.bytes.clear(); }), {}, 10744},
        {"Feskor size 3 differs", feskor([](FakeFeskor& f) { f.sets[2].bytes.push_back(0); }), {}, 10745},
        {"Feskor block count past the samples", feskor([](FakeFeskor& f) { Put16(f.params.bytes, 58, 24); }), {}, 10745},
        {"Feskor no data 1", feskor([](FakeFeskor& f) { f.sets[0].null = true; }), {}, 10746},
        {"Feskor model 96", feskor([](FakeFeskor& f) { Put32(f.params.bytes, 45, SerialOf(96)); }), {}, 10749},
        {"Dravo model 60", dravo([](FakeDravo& d) { d.serial = SerialOf(60); }), {}, 30000},
        {"Dravo model 55", dravo([](FakeDravo& d) { d.serial = SerialOf(55); }), {}, 30000},
        {"Dravo table 64", dravo([](FakeDravo& d) { d.table.bytes.resize(64); }), {}, 10003},
        {"Dravo no table", dravo([](FakeDravo& d) { d.table.null = true; }), {}, 10004},
        {"Dravo no data", dravo([](FakeDravo& d) { d.data.null = true; }), {}, 10005},
        {"Dravo size 6", dravo([](FakeDravo& d) { d.data.bytes.resize(6); }), {}, 10013},
        {"Dravo size -8", dravo([](FakeDravo& d) { d.data.sizeOverride = -8; }), {}, 10013},
        {"Nimbe table 38", {}, nimbe([](FakeNimbe& n) { n.table.bytes.resize(38); }), 10010},
        {"Nimbe no table", {}, nimbe([](FakeNimbe& n) { n.table.null = true; }), 10011},
        {"Nimbe no data", {}, nimbe([](FakeNimbe& n) { n.data.null = true; }), 10012},
        {"Nimbe size 0", {}, nimbe([](FakeNimbe& n) { n.data.bytes.clear(); }), 10013},
        {"Nimbe size -2", {}, nimbe([](FakeNimbe& n) { n.data.sizeOverride = -2; }), 10013},
        {"Nimbe odd size", {}, nimbe([](FakeNimbe& n) { n.data.bytes.push_back(1); }), 10014},
        {"Nimbe no unit name", {}, nimbe([](FakeNimbe& n) { n.nullUnit = true; }), 10015},
        {"Nimbe model 21", {}, nimbe([](FakeNimbe& n) { Put32(n.table.bytes, 36, SerialOf(21)); }), 10020},
        {"Nimbe count 10, size 12", {}, nimbe([](FakeNimbe& n) { Put16(n.table.bytes, 30, 10); n.data.bytes.resize(12); }), 10021},
        {"Bremo model 6", {}, bremo(5, [](FakeBremo& b) { b.serial = SerialOf(6); }), 30000},
        {"Bremo table 191", {}, bremo(5, [](FakeBremo& b) { b.table.bytes.resize(191); }), 10010},
        {"Bremo no table", {}, bremo(7, [](FakeBremo& b) { b.table.null = true; }), 10011},
        {"Bremo 5 no data 2", {}, bremo(5, [](FakeBremo& b) { b.sets[1].null = true; }), 10013},
        {"Bremo 5 no data 5", {}, bremo(5, [](FakeBremo& b) { b.sets[4].null = true; }), 10016},
        {"Bremo 5 negative size 4", {}, bremo(5, [](FakeBremo& b) { b.sets[3].sizeOverride = -6; }), 10015},
        {"Bremo 5 size 2 differs", {}, bremo(5, [](FakeBremo& b) { b.sets[1].bytes.resize(2); }), 10018},
        {"Bremo 5 size 4 differs", {}, bremo(5, [](FakeBremo& b) { b.sets[3].bytes.resize(2); }), 10019},
        {"Bremo 5 size 5 is 2", {}, bremo(5, [](FakeBremo& b) { b.sets[4].bytes = {1, 2}; }), 10020},
        {"Bremo 5 size 6 is 0", {}, bremo(5, [](FakeBremo& b) { b.sets[5].bytes.clear(); }), 10021},
        {"Bremo 7 no data 1", {}, bremo(7, [](FakeBremo& b) { b.sets[0].null = true; }), 10012},
        {"Bremo 7 size 2 differs", {}, bremo(7, [](FakeBremo& b) { b.sets[1].bytes.resize(4); }), 10015},
        {"Bremo 7 size 3 differs", {}, bremo(7, [](FakeBremo& b) { b.sets[2].bytes.resize(4); }), 10016},
    };
    for (const auto& c : cases) {
        if (c.path) {
            // A directory for each case keeps a file left behind by one case from showing up in
            // the listing of the next.
            TempDir dir;
            const fs::path target = dir.path / "kept.hvz";
            // The unnamed stream closes at the end of this statement, so the old content is on
            // disk before the export runs.
            std::ofstream(target) << "previous file";
            const std::u16string existing = target.u16string();
            EXPECT_EQ(c.path(existing.c_str()), c.result) << c.what;
            EXPECT_EQ(ReadFile(target), "previous file") << c.what;
            // The second run has no file to keep. It must not create new.hvz or leave a temporary,
            // so kept.hvz has to be the only entry.
            const std::u16string fresh = (dir.path / "new.hvz").u16string();
            EXPECT_EQ(c.path(fresh.c_str()), c.result) << c.what;
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.hvz"}) << c.what;
        } else {
            FakeOStream os;
            EXPECT_EQ(c.stream(&os), c.result) << c.what;
            // What was written before the check stays; the document is not ended.
            EXPECT_NE(os.mem.bytes.find("<file"), std::string::npos) << c.what;
            EXPECT_EQ(os.mem.bytes.find("</file>"), std::string::npos) << c.what;
        }
    }
}

TEST_F(RemoteExports, StreamExportsOfTheOlderLines) {
    FakeNimbe n = FakeNimbe::Of(22, 3);
    FakeBremo b = FakeBremo::Of(7, 3);
    // Wrapping both exports in one signature lets the same checks run on each, so the step numbers
    // below have to be the same for both lines.
    const std::pair<const char*, StreamRun> exports[] = {
        {"Nimbe", [&](QxOStream* s) { return QxFlCreateHvzRecordedDataNimbe(s, &time, &n); }},
        {"Bremo", [&](QxOStream* s) { return QxFlCreateHvzRecordedDataBremo(s, &time, &b); }},
    };
    for (const auto& [name, run] : exports) {
        // A stream that is not open fails opening and gets nothing.
        FakeOStream closed;
        closed.nullStream = true;
        // 1003 is the result for a failed opening; the path exports give it for an unknown
        // encoding.
        EXPECT_EQ(run(&closed), 1003) << name;
        EXPECT_TRUE(closed.mem.bytes.empty()) << name;

        // Whole: <file> with name and author, <base> after the collection, tagged channels.
        FakeOStream os;
        ASSERT_EQ(run(&os), 0) << name;
        // The fake counts how often its name is asked for. The test fixes this at two calls, and
        // the single flush below at one, so extra calls on the caller's stream are noticed.
        EXPECT_EQ(os.nameCalls, 2) << name;
        EXPECT_EQ(os.mem.flushes, 1) << name;
        const Node root = Parse(os.mem.bytes);
        EXPECT_EQ(root.attr("version"), "1.23") << name;
        EXPECT_EQ(root.attr("name"), "unit1.hvz") << name;
        EXPECT_EQ(root.attr("author"), "Velk for Windows_Ver.4.30") << name;
        EXPECT_EQ(root.kids.front().name, "base") << name;
        EXPECT_NE(root.kid("ch").kid("name").attr("tag"), "<none>") << name;

        // A write that fails at a chosen step gives 1000 plus that step.
        const struct {
            const char* marker;
            int occurrence;
            int result;
        } steps[] = {
            {"<?xml", 1, 1008}, {"<file", 1, 1020},    {"version=", 2, 1022}, {"author=", 1, 1024},
            {"<base", 1, 1040}, {"<model", 1, 1042},   {"</base>", 1, 1044},  {"<ch", 1, 1050},
            {" tag=", 1, 1071}, {"<count", 1, 1063},   {"<record_prop", 1, 1068}, {"</file>", 1, 1030},
        };
        for (const auto& s : steps) {
            FakeOStream failing;
            failing.mem.failOn = s.marker;
            failing.mem.failAt = s.occurrence;
            EXPECT_EQ(run(&failing), s.result) << name << " " << s.marker;
            // Confirms that the fake really refused a write. Without it, a marker that is never
            // written could go unnoticed if the same result came from somewhere else.
            EXPECT_TRUE(failing.mem.failed) << name << " " << s.marker;
        }
        FakeOStream noFlush;
        // All the writes succeed here, so 1031 can only come from the flush, the step right after
        // the 1030 of the closing tag.
        noFlush.mem.failFlush = true;
        EXPECT_EQ(run(&noFlush), 1031) << name;
    }
}

TEST_F(RemoteExports, PathExportsReplaceAnExistingFileOnlyWhenWhole) {
    TempDir dir;
    const fs::path target = dir.path / "unit.hvz";
    std::ofstream(target) << "previous file";
    const std::u16string p = target.u16string();
    // Equal ids and four readings each, so nothing is trimmed when these two are joined. The pair
    // is used first with a bad encoding and then with a good one, which leaves the encoding as the
    // only cause of the failure.
    FakeRemote a = Multi(98, 66, 0, 4, 500, 0), b = Multi(98, 13, 208, 4, 500, 1);
    // A first unit of a model the two-unit export does not handle leaves no file.
    FakeRemote other = FakeRemote::Of(21, 2, 1, 128);
    // The model of the first unit is judged before the two units are compared, so the result is 30
    // and not the code for differing serials.
    EXPECT_EQ(QxFlCreateHvzRecordedData2RemoteUnits(p.c_str(), &time, &base, &other, &b, u"UTF-8"), 30);
    EXPECT_EQ(ReadFile(target), "previous file");
    const std::u16string fresh = (dir.path / "fresh.hvz").u16string();
    EXPECT_EQ(QxFlCreateHvzRecordedData2RemoteUnits(fresh.c_str(), &time, &base, &other, &b, u"UTF-8"), 30);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"unit.hvz"});
    // An unknown encoding fails opening; the file stays.
    EXPECT_EQ(QxFlCreateHvzRecordedData2RemoteUnits(p.c_str(), &time, &base, &a, &b, u"no-such"), 1003);
    EXPECT_EQ(ReadFile(target), "previous file");
    // Whole: replaced.
    ASSERT_EQ(QxFlCreateHvzRecordedData2RemoteUnits(p.c_str(), &time, &base, &a, &b, u"UTF-8"), 0);
    const Node root = Parse(ReadFile(target));
    EXPECT_EQ(root.attr("version"), "1.21");
    // The name is that of the target itself, so a temporary's name must not reach the document.
    EXPECT_EQ(root.attr("name"), "unit.hvz");
    // The first unit has one sensor and gives one channel, the second has two and gives two, in
    // the order of the arguments.
    EXPECT_EQ(root.kidNames(), (std::vector<std::string>{"base", "ch", "ch", "ch"}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"unit.hvz"});
}

TEST_F(RemoteExports, JoinAcrossTheCounterWrapWritesTheFile) {
    TempDir dir;
    const std::u16string p = (dir.path / "wrap.hvz").u16string();
    // 0x0002 has wrapped past 0xFFFE: the second unit is 4 readings ahead.
    FakeRemote a = Multi(96, 73, 85, 30, 0xFFFE, 0), b = Multi(96, 13, 208, 30, 0x0002, 1);
    ASSERT_EQ(QxFlCreateHvzRecordedData2RemoteUnits(p.c_str(), &time, &base, &a, &b, u"UTF-8"), 0);
    const Node root = Parse(ReadFile(dir.path / "wrap.hvz"));
    EXPECT_EQ(root.attr("version"), "1.20");
    const auto channels = root.all("ch");
    // An ASSERT because the code below indexes the channels; a shorter list would be read past its
    // end.
    ASSERT_EQ(channels.size(), 6u);
    // The first two channels belong to the first unit and the next two to the second. These four
    // must have the same count and the first unit's id, 0xFFFE = 65534, even though the second
    // unit started from 0x0002.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(channels[size_t(i)]->kid("count").text, "26") << i;
        EXPECT_EQ(channels[size_t(i)]->kid("data_id").text, "65534") << i;
        std::vector<uint8_t> samples;
        ASSERT_TRUE(DecodeBase64(channels[size_t(i)]->kid("data").text, samples));
        // 26 readings of 2 bytes each.
        EXPECT_EQ(samples.size(), 52u) << i;
    }
    // The first unit keeps its newest 26 readings, the second its oldest 26.
    std::vector<uint8_t> lux, temperature;
    ASSERT_TRUE(DecodeBase64(channels[0]->kid("data").text, lux));
    ASSERT_TRUE(DecodeBase64(channels[2]->kid("data").text, temperature));
    // The first value of reading n in the fake is 1000 + n. The first unit drops its oldest four
    // readings and so starts at 1004, while the second drops its newest four and still starts at
    // 1000.
    EXPECT_EQ(qx::bytes::le16(lux.data()), uint16_t(1000 + 4));
    EXPECT_EQ(qx::bytes::le16(temperature.data()), uint16_t(1000));
}
