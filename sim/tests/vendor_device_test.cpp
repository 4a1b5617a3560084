/*
 * Drives a VendorDevice inside the test's own process: a test sends 64-byte request packets, then
 * takes what the device has queued, the response from 0, the download header from 1 and data
 * packets from 2. Behind the device stands a LoggerModel that tests also set up and inspect
 * directly, as both share its state. A new request drops what is still waiting, so answers are
 * taken before the next send. Faults are added before the request they are to change, and tests
 * that measure time install a fake clock before they build the model.
 */
#include <gtest/gtest.h>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "sim/vendor/vendor_device.h"

using namespace qx::sim;
using qx::bytes::hex;

namespace {

constexpr uint32_t kSorel = 0x001A0001;  // model 13: names in CP932
constexpr uint32_t kGalvo = 0x00340002;  // model 26: names in UTF-8

// The names are given in UTF-8 whatever the model; the device turns them into the model's own
// encoding when it sends them. The pointer is shared, so a test can keep the model and see what a
// device did to it.
std::shared_ptr<LoggerModel> logger(uint32_t serial) {
    LoggerConfig c;
    c.serial = serial;
    c.deviceCode = 0x0D01;
    c.names = {"温度計", "倉庫", "", ""};
    return std::make_shared<LoggerModel>(c);
}

// Builds a request: command in byte 0, number of data packets to follow at 4, sequence number at
// 6, parameter length at 8 and the parameters from 12, with 16-bit fields low byte first. A packet
// has room for 64 - 12 = 52 parameter bytes; longer ones are cut, though the length field still
// gives their full size.
std::vector<uint8_t> request(uint8_t cmd, uint16_t seq, std::vector<uint8_t> params = {}, uint16_t following = 0) {
    std::vector<uint8_t> p(64, 0);
    p[0] = cmd;
    qx::bytes::putLe16(p.data() + 4, following);
    qx::bytes::putLe16(p.data() + 6, seq);
    qx::bytes::putLe16(p.data() + 8, uint16_t(params.size()));
    std::copy(params.begin(), params.begin() + long(std::min<size_t>(params.size(), 52)), p.begin() + 12);
    return p;
}

void send(VendorDevice& d, const std::vector<uint8_t>& p) { d.send(p.data(), p.size()); }

}  // namespace

TEST(SimVendor, IdentificationPackets) {
    VendorDevice d(logger(kSorel));
    send(d, request(0x58, 0));
    auto r = d.receive(0);
    ASSERT_TRUE(r);
    // The command comes back in byte 0, byte 2 says accepted, and bytes 12 to 15 are the serial
    // number 0x001A0001, low byte first.
    EXPECT_EQ(hex(*r, 0),
              "58000600000000000000000001001A0000000000000000000000000000000000"
              "0000000000000000000000000000000000000000000000000000000000000000");
    EXPECT_FALSE(d.receive(2)) << "0x58 has no data packet";

    send(d, request(0x35, 1));
    r = d.receive(0);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[6], 1);
    EXPECT_EQ(qx::bytes::le16(r->data() + 12), 0x0D01);
}

TEST(SimVendor, NamesPacketUsesTheModelsEncoding) {
    struct Case {
        uint32_t serial;
        std::string dev;  // the bytes of the first field
    } cases[] = {
        {kSorel, "\x89\xB7\x93\x78\x8C\x76"},        // 温度計 in CP932
        {kGalvo, "\xE6\xB8\xA9\xE5\xBA\xA6\xE8\xA8\x88"},  // in UTF-8
    };
    for (const auto& c : cases) {
        VendorDevice d(logger(c.serial));
        send(d, request(0x57, 2));
        auto resp = d.receive(0);
        ASSERT_TRUE(resp);
        EXPECT_EQ((*resp)[2], 0x06);
        auto names = d.receive(2);
        ASSERT_TRUE(names);
        ASSERT_EQ(names->size(), 64u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(names->data()), c.dev.size()), c.dev);
        // The name ends with a zero right after its own length, byte 6 in CP932 and byte 9 in
        // UTF-8, and the 16-byte field is still zero at its last byte.
        EXPECT_EQ((*names)[c.dev.size()], 0);
        EXPECT_EQ((*names)[15], 0);
        // The group name begins with another byte in each encoding, so this checks both where the
        // field starts and how it was converted.
        EXPECT_EQ((*names)[16], c.serial == kSorel ? 0x91 : 0xE5) << "group field starts at 16";
    }
}

TEST(SimVendor, SettingsMemoryReadAndTwoPacketWrite) {
    auto m = logger(kSorel);
    VendorDevice d(m);
    std::vector<uint8_t> block(64);
    // The values 1 to 64 all differ, so a shifted or reordered block would show.
    for (size_t i = 0; i < 64; ++i) block[i] = uint8_t(i + 1);
    // The parameters hold the address 0x0380 as 80 03, and the final 1 announces one data packet.
    // The device therefore holds its answer back until that packet has come.
    send(d, request(0x6C, 5, {0x80, 0x03, 0x00, 0x00}, 1));
    EXPECT_FALSE(d.receive(0)) << "nothing before the second packet";
    // Sent without a header: it counts as data purely because the request before it announced a
    // packet.
    d.send(block.data(), block.size());
    auto ack = d.receive(0);
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)[2], 0x06);
    EXPECT_EQ(m->readMemory(0x0380, 64), block);

    send(d, request(0x6D, 6, {0x80, 0x03}));
    ASSERT_TRUE(d.receive(0));
    auto data = d.receive(2);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, block);

    send(d, request(0x6D, 7, {0xF0, 0xFF}));  // 64 bytes from 0xFFF0 run past the memory
    // 0xFFF0 + 64 is 0x10030, past the last 16-bit address. The request is still answered, with
    // 0x0F in place of 0x06, and no data packet follows.
    auto refused = d.receive(0);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)[2], 0x0F);
    EXPECT_FALSE(d.receive(2));
}

TEST(SimVendor, UnknownCommandAndStrayPackets) {
    VendorDevice d(logger(kSorel));
    send(d, request(0x99, 1));
    // Taking this answer also empties the queue, so the check after the stray packet sees nothing
    // left over from here.
    EXPECT_EQ((*d.receive(0))[2], 0x15);
    // Filled with 0x58, a command the device knows, so that the length is the one thing wrong with
    // the packet.
    std::vector<uint8_t> odd(10, 0x58);
    d.send(odd.data(), odd.size());
    EXPECT_FALSE(d.receive(0)) << "a packet that is not 64 bytes is ignored";
}

TEST(SimVendor, FaultsShapeTheResponse) {
    // The faulty request is command 0x57 with sequence number 9, which gives the expected values:
    // wrong-seq answers with 10 and wrong-cmd with 0x58, each one too high. A plain "short" leaves
    // 32 of the 64 bytes, and a number after "=" sets the size instead.
    struct Case {
        const char* fault;
        std::function<void(VendorDevice&)> check;
    } cases[] = {
        {"silence", [](VendorDevice& d) { EXPECT_FALSE(d.receive(0)); }},
        {"wrong-seq", [](VendorDevice& d) { EXPECT_EQ(qx::bytes::le16(d.receive(0)->data() + 6), 10); }},
        {"wrong-cmd", [](VendorDevice& d) { EXPECT_EQ((*d.receive(0))[0], 0x58); }},
        {"short", [](VendorDevice& d) { EXPECT_EQ(d.receive(0)->size(), 32u); }},
        {"short=5", [](VendorDevice& d) { EXPECT_EQ(d.receive(0)->size(), 5u); }},
        {"long", [](VendorDevice& d) { EXPECT_EQ(d.receive(0)->size(), 80u); }},
        {"nak", [](VendorDevice& d) { EXPECT_EQ((*d.receive(0))[2], 0x15); }},
        {"busy", [](VendorDevice& d) { EXPECT_EQ((*d.receive(0))[2], 0x13); }},
        {"refused", [](VendorDevice& d) { EXPECT_EQ((*d.receive(0))[2], 0x0F); }},
        {"recording",
         [](VendorDevice& d) {
             EXPECT_EQ((*d.receive(0))[2], 0x09);
             EXPECT_FALSE(d.receive(2)) << "a refused command sends no data";
         }},
        {"split=20",
         [](VendorDevice& d) {
             EXPECT_EQ(d.receive(0)->size(), 20u);
             // The two pieces add up to the full packet: 20 + 44 = 64.
             EXPECT_EQ(d.receive(0)->size(), 44u);
         }},
        {"unplug",
         [](VendorDevice& d) {
             EXPECT_FALSE(d.receive(0));
             EXPECT_FALSE(d.model().plugged());
         }},
        {"short=7@data",
         [](VendorDevice& d) {
             // "@data" moves the fault from the response to the data packet, so the response is
             // still whole.
             EXPECT_EQ(d.receive(0)->size(), 64u);
             EXPECT_EQ(d.receive(2)->size(), 7u);
         }},
        {"unplug=10@data",
         [](VendorDevice& d) {
             EXPECT_EQ(d.receive(0)->size(), 64u);
             // The logger stays plugged in after the response and is gone once the cut data packet
             // has been taken.
             EXPECT_TRUE(d.model().plugged());
             EXPECT_EQ(d.receive(2)->size(), 10u);
             EXPECT_FALSE(d.model().plugged());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        VendorDevice d(logger(kSorel));
        std::string text = std::string("0x57:") + c.fault;
        size_t at = text.find('@');
        // "*1" makes the fault fire once and has to stand before any "@": "short=7@data" becomes
        // "0x57:short=7*1@data". Without it the retry below would meet the fault again.
        text.insert(at == std::string::npos ? text.size() : at, "*1");
        ASSERT_TRUE(d.faults().add(text)) << text;
        send(d, request(0x57, 9));
        c.check(d);
        // An unplugged logger can't answer a retry, so those cases end here.
        if (!d.model().plugged()) continue;
        // 11 differs from both 9 and the 10 of wrong-seq, so a leftover response can't pass for
        // the answer to the retry.
        send(d, request(0x57, 11));
        auto again = d.receive(0);
        ASSERT_TRUE(again) << "the retry is answered";
        EXPECT_EQ(again->size(), 64u);
        EXPECT_EQ((*again)[2], 0x06);
        EXPECT_EQ(qx::bytes::le16(again->data() + 6), 11);
    }
}

TEST(SimVendor, AbortAndNewRequestDropPendingPackets) {
    VendorDevice d(logger(kSorel));
    send(d, request(0x57, 1));
    // The abort request takes away the response that was already queued for 0x57.
    d.vendorRequest(0);
    EXPECT_FALSE(d.receive(0));
    send(d, request(0x57, 2));
    // Sent while the response and names of the request before it are still waiting; what is
    // received next has to belong to 0x58.
    send(d, request(0x58, 3));
    auto r = d.receive(0);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0], 0x58);
    EXPECT_FALSE(d.receive(2)) << "the names packet of the earlier request is gone";
}

// [44..47] of the download header: how long ago the newest reading was taken,
// on the logger's clock, from when its readings began and its interval.
TEST(SimVendor, DownloadHeaderCountsSecondsSinceTheNewestReading) {
    constexpr int64_t kNow = 1800000000;
    struct Case {
        const char* name;
        int64_t startedAt;    // the logger's own record (0 = unknown)
        // Used when the logger's own record is 0; the stale-table case shows that the record wins
        // when both are set.
        int64_t tableStart;   // [19..26]
        uint16_t interval;
        size_t readings;
        // Now less the time of the newest reading, which is start + (readings - 1) * interval. In
        // the first case the newest of 100 readings came 99 * 60 = 5940 s after a start 5957 s
        // ago, which leaves 17. A result below zero, an unknown start or no readings give 0.
        uint32_t elapsed;
    };
    const Case cases[] = {
        {"from the logger's own start", kNow - 99 * 60 - 17, 0, 60, 100, 17},
        {"the table's start stands in", 0, kNow - 9 * 600 - 1234, 600, 10, 1234},
        {"its own start wins over a stale table", kNow - 5 * 10 - 3, kNow - 999999, 10, 6, 3},
        {"just taken", kNow - 4 * 30, 0, 30, 5, 0},
        {"newest ahead of the clock", kNow, 0, 60, 100, 0},
        {"no start known", 0, 0, 60, 100, 0},
        {"no readings", kNow - 1000, 0, 60, 0, 0},
    };
    // The fake clock counts in milliseconds, the table and the header in seconds.
    qx::time::ScopedFakeTime time(kNow * 1000);
    for (const Case& c : cases) {
        auto model = logger(kSorel);
        auto& st = model->device();
        // The interval takes two bytes, low byte first: 600 is 0x0258, stored as 58 02.
        st.setTableByte(0, uint8_t(c.interval));
        st.setTableByte(1, uint8_t(c.interval >> 8));
        // Spreads the 64-bit start over bytes 19 to 26, lowest byte first.
        for (int k = 0; k < 8; ++k) st.setTableByte(uint8_t(19 + k), uint8_t(uint64_t(c.tableStart) >> (8 * k)));
        st.setRecordingStartedAt(c.startedAt);
        st.setReadings(makeReadings(c.readings, ReadingPattern::Ramp));
        // Checked on the model first and then through the download command below, so a failure
        // tells which of the two is wrong.
        EXPECT_EQ(qx::bytes::le32(&st.vendorDownloadHeader(c.readings)[44]), c.elapsed) << c.name;

        // The download command sends that header first.
        VendorDevice d(model);
        send(d, request(0x41, 1));
        auto r = d.receive(0);
        ASSERT_TRUE(r) << c.name;
        auto h = d.receive(1);
        ASSERT_TRUE(h) << c.name;
        EXPECT_EQ(qx::bytes::le32(h->data() + 44), c.elapsed) << c.name;
        // A reading is two 16-bit values, four bytes, so 100 readings announce 400.
        EXPECT_EQ(qx::bytes::le16(h->data() + 58), c.readings * 4) << c.name;
    }
}

// A recording started over the link begins on the logger's clock.
TEST(SimVendor, RecordingStartIsTheNewestReadingsClock) {
    qx::time::ScopedFakeTime time(1800000000000LL);
    auto model = logger(kSorel);
    // Sets what the recording is to yield once the start command arrives: three readings.
    model->device().setRecordingPlan(3, ReadingPattern::Square);
    model->device().setTableByte(0, 60);
    VendorDevice d(model);
    send(d, request(0x30, 1));
    ASSERT_TRUE(d.receive(0));
    EXPECT_EQ(model->device().recordingStartedAt(), 1800000000);
    // With a 60 s interval the three readings fall at 0, 60 and 120 s. After 145 s the newest is
    // 25 s old.
    time.fake().advanceMs((2 * 60 + 25) * 1000);
    EXPECT_EQ(qx::bytes::le32(&model->device().vendorDownloadHeader(3)[44]), 25u);

    // A reserved start takes its first reading at the reserved time.
    auto reserved = logger(kSorel);
    VendorDevice r(reserved);
    // The start time goes low byte first. It lies 73472 s after the moment the fake clock began
    // at, so a start stamped with the command's arrival would not match.
    send(r, request(0x31, 1, {0x00, 0xF1, 0x4A, 0x6B}));  // 0x6B4AF100
    ASSERT_TRUE(r.receive(0));
    EXPECT_EQ(reserved->device().recordingStartedAt(), 0x6B4AF100);
}

// The count (16-bit values, two per reading) and the download's announced
// bytes and packets as the count faults change them; the data packets stay
// those of the readings held.
TEST(SimVendor, CountFaultsChangeTheCountsNotTheReadings) {
    struct Case {
        const char* fault;
        // Two values per reading: undercount=3 reports 7 of the 10 readings, hence 14, while the
        // other faults leave the count at 20.
        uint16_t countedValues;
        // Only gain adds real readings: the count still says 10, and 13 are held by the time it
        // has been answered.
        size_t held;
        // The byte count is the 64-byte header plus 4 per reading: 64 + 40 = 104 for 10 readings,
        // 64 + 52 = 116 for 13. Two packets follow in either case, the header and one of data.
        // Overstate without a number fills the three fields with 0xFFFF.
        uint16_t following, byteCount, headerBytes;
    } cases[] = {
        {"undercount=3*1", 14, 10, 2, 104, 40},
        {"gain=3*1", 20, 13, 2, 116, 52},
        {"overstate=3*1", 20, 10, 2, 116, 52},
        {"overstate*1", 20, 10, 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        auto model = logger(kSorel);
        model->device().setReadings(makeReadings(10, ReadingPattern::Ramp));
        VendorDevice d(model);
        ASSERT_TRUE(d.faults().add(c.fault));
        // The count is asked for first and the download second, as the faults differ in which of
        // the two answers they change.
        send(d, request(0x34, 1));
        auto count = d.receive(0);
        ASSERT_TRUE(count);
        EXPECT_EQ(qx::bytes::le16(count->data() + 12), c.countedValues);
        EXPECT_EQ(model->device().readings().size(), c.held);
        send(d, request(0x41, 2));
        auto r = d.receive(0);
        ASSERT_TRUE(r);
        EXPECT_EQ(qx::bytes::le16(r->data() + 4), c.following);
        EXPECT_EQ(qx::bytes::le16(r->data() + 8), c.byteCount);
        auto h = d.receive(1);
        ASSERT_TRUE(h);
        EXPECT_EQ(qx::bytes::le16(h->data() + 58), c.headerBytes);
        size_t packets = 0;
        while (d.receive(2)) ++packets;
        // Rounded up to whole packets: 40 or 52 bytes both fit in one, even where the response
        // announced 0xFFFF.
        EXPECT_EQ(packets, (4 * c.held + 63) / 64);
    }
}

// A download that asks for fewer bytes than are held gets the newest readings;
// the header tells what follows, what is held and how old the newest is.
TEST(SimVendor, BytesWantedSendsTheNewestReadings) {
    constexpr int64_t kNow = 1800000000;
    constexpr int64_t kStartedAt = kNow - 199 * 60 - 17;  // 200 readings a minute apart, the newest 17 s ago
    qx::time::ScopedFakeTime time(kNow * 1000);
    auto model = logger(kSorel);
    auto& st = model->device();
    st.setTableByte(0, 60);
    st.setRecordingStartedAt(kStartedAt);
    const auto readings = makeReadings(200, ReadingPattern::Ramp);
    st.setReadings(readings);
    for (const size_t wanted : {size_t(60), size_t(200), size_t(0)}) {
        SCOPED_TRACE(wanted);
        // Zero bytes wanted means no limit, so the 200 readings held are sent.
        const size_t sent = wanted == 0 ? 200 : wanted;
        VendorDevice d(model);
        // 60 readings are 240 bytes, sent as F0 00; 200 are 800 bytes, 0x0320, sent as 20 03.
        const uint16_t bytes = uint16_t(4 * wanted);
        send(d, request(0x41, 1, {uint8_t(bytes), uint8_t(bytes >> 8)}));
        auto r = d.receive(0);
        ASSERT_TRUE(r);
        // For 60 readings, 240 bytes fill four packets, which makes 5 with the header; 200
        // readings need 13 and make 14.
        EXPECT_EQ(qx::bytes::le16(r->data() + 4), 1 + (4 * sent + 63) / 64);  // the header and the data packets
        EXPECT_EQ(qx::bytes::le16(r->data() + 8), 64 + 4 * sent);
        auto h = d.receive(1);
        ASSERT_TRUE(h);
        EXPECT_EQ(qx::bytes::le16(h->data() + 58), 4 * sent);
        // Byte 58 tells what is sent and byte 60 what is held, which stays at 800 however little
        // was asked for.
        EXPECT_EQ(qx::bytes::le16(h->data() + 60), 4 * 200);
        // The age is the same for each size because the newest reading is part of what is sent.
        EXPECT_EQ(qx::bytes::le32(h->data() + 44), 17u);
        std::vector<uint8_t> data;
        while (auto p = d.receive(2)) data.insert(data.end(), p->begin(), p->end());
        // Data comes in whole packets, so there may be more than was asked for: four packets carry
        // 256 bytes for 240 of readings.
        ASSERT_GE(data.size(), 4 * sent);
        for (size_t i = 0; i < sent; ++i) {
            // The newest readings are sent oldest first: with 60 wanted, the first to arrive is
            // number 200 - 60 = 140.
            const Reading& want = readings[200 - sent + i];
            ASSERT_EQ(qx::bytes::le16(&data[4 * i]), want.first) << i;
            ASSERT_EQ(qx::bytes::le16(&data[4 * i + 2]), want.second) << i;
        }
    }
}

// The recording table of a vendor-USB model carries its channel type codes
// (13 temperature, 208 humidity) at 32 and 33; a model with external sensors
// its sensor-code pair at 50, marked valid with 0xEF10 at 52.
TEST(SimVendor, TheTableCarriesTheModelsChannelTypes) {
    struct Case {
        // The upper half is twice the model number: 0x0036 is 54, for model 27.
        uint32_t serial;
        uint8_t ch1, ch2;
        bool sensors;
    } cases[] = {
        {0x00120001, 13, 13, false},   // model 9, temperature
        {0x00140001, 13, 208, false},  // model 10, temperature and humidity
        {0x00360001, 13, 208, false},  // model 27
        {kSorel, 13, 13, true},        // model 13, two external sensors
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        auto model = logger(c.serial);
        const auto t = model->device().table();
        EXPECT_EQ(t[32], c.ch1);
        EXPECT_EQ(t[33], c.ch2);
        // Without external sensors the mark stays 0, so a reader can tell that the pair at 50
        // isn't to be used.
        EXPECT_EQ(qx::bytes::le16(&t[52]), c.sensors ? 0xEF10 : 0);
        EXPECT_EQ(t[50], 0);
        // The download header is the table.
        EXPECT_EQ(model->device().vendorDownloadHeader(0)[33], c.ch2);
    }
}
