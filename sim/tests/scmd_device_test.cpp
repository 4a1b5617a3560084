/*
 * Puts framed requests through ScmdDevice and checks the bytes that come back and what they leave
 * in the LoggerModel behind it. frame() encodes a request, ask() sends raw bytes, and reply()
 * decodes an answer that must be one whole frame. Settings writes need an open session, handlers
 * can be replaced, and faults can spoil replies a set number of times. Recordings are read in two
 * steps: a header request selects the readings, then repeated data requests hand them over until
 * an empty reply.
 */
#include <gtest/gtest.h>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "sim/frame/crc16.h"
#include "sim/scmd/scmd_device.h"

using namespace qx::sim;
using qx::bytes::fromHex;
using qx::bytes::hex;

namespace {

constexpr uint32_t kSerial = 0x003C0001;  // model 30

// Shared so that a test can keep the model and look into it directly while a device answers from
// it.
std::shared_ptr<LoggerModel> omvik() {
    LoggerConfig c;
    c.serial = kSerial;
    c.deviceCode = 0x1234;
    c.names = {"温度ロガー", "倉庫A", "ch1", "ch2"};
    return std::make_shared<LoggerModel>(c);
}

// scmd::encode adds the length and the checksum, so a test that wants a bad checksum has to spell
// out its bytes.
std::vector<uint8_t> frame(uint8_t cmd, uint8_t sub, std::vector<uint8_t> data = {}) {
    return scmd::encode({cmd, sub, std::move(data)});
}

// Returns the raw answer, which is empty when the device stays silent or still waits for the rest
// of a frame.
std::vector<uint8_t> ask(ScmdDevice& d, const std::vector<uint8_t>& bytes) { return d.receive(bytes.data(), bytes.size()); }

// The frame must use up all the bytes, so a second frame or trailing noise fails too. Not for use
// where silence is expected.
scmd::Frame reply(const std::vector<uint8_t>& bytes) {
    auto p = scmd::parse(bytes.data(), bytes.size());
    EXPECT_EQ(p.kind, scmd::Parse::kFrame) << hex(bytes);
    EXPECT_EQ(p.consumed, bytes.size()) << hex(bytes);
    return p.frame;
}

}  // namespace

// In the reply, 06 is the ACK and 14 00 the length 20: device code 0x1234 and serial number in
// four little-endian bytes each, then three firmware texts of four characters, 1.05, 2.10 and
// 3.20, with no separator. The last two bytes are the CRC.
TEST(SimScmd, DeviceCodeReplyHasSerialAndFirmwareTexts) {
    ScmdDevice d(omvik());
    auto out = ask(d, fromHex("01 35 00 04 00 00 00 00 00 E3 E0"));
    EXPECT_EQ(hex(out),
              "01 35 06 14 00 34 12 00 00 01 00 3C 00 31 2E 30 35 32 2E 31 30 33 2E 32 30 29 BB");
    EXPECT_EQ(d.log().text(),
              "in  scmd 01 35 00 04 00 00 00 00 00 E3 E0\n"
              "out scmd 01 35 06 14 00 34 12 00 00 01 00 3C 00 31 2E 30 35 32 2E 31 30 33 2E 32 30 29 BB\n");
}

TEST(SimScmd, NamesAreFixedUtf8FieldsWithOrWithoutDataBytes) {
    ScmdDevice d(omvik());
    for (auto data : {std::vector<uint8_t>{}, std::vector<uint8_t>(4, 0)}) {
        auto f = reply(ask(d, frame(0x56, 0, data)));
        EXPECT_EQ(f.subOrStatus, scmd::kAck);
        // One field of 26 bytes and three of 16, at offsets 0, 26, 42 and 58.
        ASSERT_EQ(f.data.size(), 74u);
        // Reading up to the first NUL works because the name is shorter than its field; one that
        // filled it would run on into the next.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data.data())), "温度ロガー");  // 15 bytes, NUL-padded
        EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data.data() + 26)), "倉庫A");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data.data() + 42)), "ch1");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data.data() + 58), 3), "ch2");
    }
}

TEST(SimScmd, LongNameIsCutAtACharacterBoundary) {
    auto m = omvik();
    m->setNames({"ああああああああああ", "", "", ""});  // 30 bytes of UTF-8
    ScmdDevice d(m);
    auto f = reply(ask(d, frame(0x56, 0)));
    // The 26-byte field holds eight whole characters of three bytes, 24 in all. Two NULs fill the
    // rest, as two bytes of a ninth character would be broken UTF-8.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data.data()), 26), std::string("ああああああああ") + std::string(2, '\0'));
}

// Command 0x50 opens the session with sub 0x1B and closes it with sub 0; 0x6C writes only in
// between.
TEST(SimScmd, SettingsWriteNeedsThePermissionFrames) {
    auto m = omvik();
    ScmdDevice d(m);
    std::vector<uint8_t> write = {0x80, 0x00, 0x1C, 0x02, 0x00, 0x00};  // address 0x0080, 4 bytes
    EXPECT_EQ(reply(ask(d, frame(0x6C, 0x1B, write))).subOrStatus, scmd::kRefused);
    EXPECT_EQ(reply(ask(d, frame(0x50, 0x1B))).subOrStatus, scmd::kAck);
    EXPECT_EQ(reply(ask(d, frame(0x6C, 0x1B, write))).subOrStatus, scmd::kAck);
    EXPECT_EQ(reply(ask(d, frame(0x50, 0x00))).subOrStatus, scmd::kAck);
    EXPECT_EQ(reply(ask(d, frame(0x6C, 0x1B, write))).subOrStatus, scmd::kRefused) << "session closed again";

    // Sub selects a block of 256 bytes, so address 0x0080 is byte 0x80 of block 0, and block 1
    // starts at 0x0100. Reading needs no session: it was closed above.
    auto block = reply(ask(d, frame(0x6D, 0x00)));
    ASSERT_EQ(block.data.size(), 256u);
    EXPECT_EQ(block.data[0x80], 0x1C);
    EXPECT_EQ(block.data[0x81], 0x02);
    auto block1 = reply(ask(d, frame(0x6D, 0x01)));
    EXPECT_EQ(block1.data, std::vector<uint8_t>(256, 0));
}

TEST(SimScmd, SettingsWritePastTheMemoryIsRefusedAndStoresNothing) {
    auto m = omvik();
    ScmdDevice d(m);
    ask(d, frame(0x50, 0x1B));
    // Two of the three bytes would fit, at 0xFFFE and 0xFFFF. The write is refused as a whole, so
    // these two stay 0 as well.
    std::vector<uint8_t> write = {0xFE, 0xFF, 1, 2, 3};  // 0xFFFE + 3 bytes
    EXPECT_EQ(reply(ask(d, frame(0x6C, 0x1B, write))).subOrStatus, scmd::kRefused);
    EXPECT_EQ(m->readMemory(0xFFFE, 2), std::vector<uint8_t>(2, 0));
    EXPECT_EQ(reply(ask(d, frame(0x6C, 0x1B, {0x00}))).subOrStatus, scmd::kNak) << "no room for the address";
}

TEST(SimScmd, UnknownCommandBadCrcAndNoiseAreHandled) {
    ScmdDevice d(omvik());
    EXPECT_EQ(reply(ask(d, frame(0x99, 0))).subOrStatus, scmd::kNak);
    // Only the last CRC byte is off, E1 for E0. The NAK still names the command and carries no
    // data.
    EXPECT_EQ(hex(ask(d, fromHex("01 35 00 04 00 00 00 00 00 E3 E1"))), hex(frame(0x35, scmd::kNak)));
    // The host's lone 0x00 before a frame is dropped; the frame still gets its answer.
    auto out = ask(d, fromHex("00 01 35 00 04 00 00 00 00 00 E3 E0"));
    EXPECT_EQ(reply(out).command, 0x35);
    EXPECT_NE(d.log().text().find("in  scmd 00 (discarded)"), std::string::npos);
}

TEST(SimScmd, FramesSplitAnywhereAreAnsweredOnce) {
    auto request = fromHex("01 35 00 04 00 00 00 00 00 E3 E0");
    ScmdDevice whole(omvik());
    auto expected = ask(whole, request);
    // Cuts the request at every place between two bytes. A new device for each cut keeps the
    // leftovers of one out of the next.
    for (size_t k = 1; k < request.size(); ++k) {
        ScmdDevice d(omvik());
        EXPECT_TRUE(d.receive(request.data(), k).empty()) << k;
        EXPECT_EQ(d.receive(request.data() + k, request.size() - k), expected) << k;
    }
}

TEST(SimScmd, HandlersCanBeAddedAndWrapped) {
    ScmdDevice d(omvik());
    // Echoes the sub and the data length to show what the handler was given: 7 and 3 below.
    d.setHandler(0x75, [](const ScmdRequest& rq) { return ScmdReply::ack({rq.sub, uint8_t(rq.data.size())}); });
    EXPECT_EQ(reply(ask(d, frame(0x75, 7, {1, 2, 3}))).data, (std::vector<uint8_t>{7, 3}));

    // Fetched before the replacement; afterwards the device would hand out the wrapper itself.
    auto inner = d.handler(0x35);
    bool authenticated = false;
    // inner is captured by value and outlives the swap, while the flag is captured by reference so
    // that the test can flip it later.
    d.setHandler(0x35, [inner, &authenticated](const ScmdRequest& rq) {
        return authenticated ? inner(rq) : ScmdReply::withStatus(scmd::kRefused);
    });
    EXPECT_EQ(reply(ask(d, frame(0x35, 0, {0, 0, 0, 0}))).subOrStatus, scmd::kRefused);
    authenticated = true;
    EXPECT_EQ(reply(ask(d, frame(0x35, 0, {0, 0, 0, 0}))).data.size(), 20u);

    // A null handler takes the command away, and it is answered like an unknown one.
    d.setHandler(0x75, nullptr);
    EXPECT_EQ(reply(ask(d, frame(0x75, 0))).subOrStatus, scmd::kNak);
}

// Each fault is set for one hit and judged against the untouched reply. short=2 keeps the first
// two data bytes, and long=3000 adds 3000 bytes of filler to the usual 20, making 3020. Both still
// have a matching length and checksum, since reply() accepts them.
TEST(SimScmd, FaultsShapeTheReply) {
    auto request = frame(0x35, 0, {0, 0, 0, 0});
    auto good = ScmdDevice(omvik()).receive(request.data(), request.size());
    struct Case {
        const char* fault;
        // Takes a list of chunks because a split reply comes in two pieces and a silent one in
        // none.
        std::function<void(const std::vector<std::vector<uint8_t>>&)> check;
    } cases[] = {
        {"silence", [](auto& out) { EXPECT_TRUE(out.empty()); }},
        {"nak", [](auto& out) { EXPECT_EQ(hex(out.at(0)), hex(frame(0x35, 0x15))); }},
        {"busy", [](auto& out) { EXPECT_EQ(hex(out.at(0)), hex(frame(0x35, 0x13))); }},
        {"refused", [](auto& out) { EXPECT_EQ(hex(out.at(0)), hex(frame(0x35, 0x0F))); }},
        {"recording", [](auto& out) { EXPECT_EQ(hex(out.at(0)), hex(frame(0x35, 0x09))); }},
        {"wrong-cmd", [](auto& out) { EXPECT_EQ(reply(out.at(0)).command, 0x36); }},
        {"short=2", [](auto& out) { EXPECT_EQ(reply(out.at(0)).data, (std::vector<uint8_t>{0x34, 0x12})); }},
        {"long=3000",
         [](auto& out) {
             auto f = reply(out.at(0));
             EXPECT_EQ(f.data.size(), 3020u);
             EXPECT_EQ(f.data[20], 0xA5);
         }},
        {"bad-crc",
         [&](auto& out) {
             ASSERT_EQ(out.at(0).size(), good.size());
             EXPECT_EQ(scmd::parse(out[0].data(), out[0].size()).kind, scmd::Parse::kBadCrc);
             // Leaves out the two CRC bytes: all before them must be intact, so that the checksum
             // alone is spoilt.
             EXPECT_TRUE(std::equal(good.begin(), good.end() - 2, out[0].begin()));
         }},
        {"split=3",
         [&](auto& out) {
             ASSERT_EQ(out.size(), 2u);
             EXPECT_EQ(out[0].size(), 3u);
             std::vector<uint8_t> joined = out[0];
             joined.insert(joined.end(), out[1].begin(), out[1].end());
             EXPECT_EQ(joined, good);
         }},
        {"wrong-seq", [&](auto& out) { EXPECT_EQ(out.at(0), good) << "frames carry no sequence number"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ScmdDevice d(omvik());
        ASSERT_TRUE(d.faults().add(std::string("0x35:") + c.fault + "*1"));
        c.check(d.receiveChunks(request.data(), request.size()));
        EXPECT_NE(d.log().text().find(c.fault), std::string::npos) << "the log names the fault";
        // The same device answers properly the second time, so the single hit was used up.
        EXPECT_EQ(d.receive(request.data(), request.size()), good) << "other commands and the next try differ";
    }
}

TEST(SimScmd, FaultForTheFirstTriesOnlyThenTheRetryIsAnswered) {
    ScmdDevice d(omvik());
    d.faults().add("0x35:busy*2");
    auto request = frame(0x35, 0, {0, 0, 0, 0});
    EXPECT_EQ(reply(ask(d, request)).subOrStatus, scmd::kBusy);
    // Nor does this request use up a hit: the second busy answer is still due after it.
    EXPECT_EQ(reply(ask(d, frame(0x56, 0))).subOrStatus, scmd::kAck) << "other commands are not hit";
    EXPECT_EQ(reply(ask(d, request)).subOrStatus, scmd::kBusy);
    EXPECT_EQ(reply(ask(d, request)).subOrStatus, scmd::kAck);
}

// Busy, refused, recording and NAK answers mean the logger did not act on the
// command: a settings write answered so leaves the memory as it was.
TEST(SimScmd, StatusFaultsLeaveTheModelUntouched) {
    for (const char* kind : {"busy", "refused", "recording", "nak"}) {
        auto model = omvik();
        ScmdDevice d(model);
        // Without an open session the write would be refused anyway, and the fault would prove
        // nothing.
        ASSERT_EQ(reply(ask(d, frame(0x50, 0x1B))).subOrStatus, scmd::kAck);
        d.faults().add(std::string("0x6C:") + kind + "*1");
        std::vector<uint8_t> write{0x80, 0x00, 0xAA, 0xBB};  // address 0x0080, 2 bytes
        auto before = model->readMemory(0x80, 2);
        EXPECT_NE(reply(ask(d, frame(0x6C, 0x1B, write))).subOrStatus, scmd::kAck) << kind;
        EXPECT_EQ(model->readMemory(0x80, 2), before) << kind << ": the refused write must not land";
        // The session outlives the faulty answer, so the retry needs no new 0x50.
        EXPECT_EQ(reply(ask(d, frame(0x6C, 0x1B, write))).subOrStatus, scmd::kAck) << kind;
        EXPECT_EQ(model->readMemory(0x80, 2), (std::vector<uint8_t>{0xAA, 0xBB})) << kind << ": the retry lands";
    }
}

TEST(SimScmd, UnplugSendsPartOfTheReplyThenNothing) {
    auto m = omvik();
    ScmdDevice d(m);
    d.faults().add("0x56:unplug=4");
    auto out = ask(d, frame(0x56, 0));
    // The first four bytes of the usual reply; 4A is the low byte of the length 74.
    EXPECT_EQ(hex(out), "01 56 06 4A");
    EXPECT_FALSE(m->plugged());
    // Once unplugged, the logger is silent for other commands too, not just for the one with the
    // fault.
    EXPECT_TRUE(ask(d, frame(0x35, 0, {0, 0, 0, 0})).empty());
}

// The count query and the recorded-data header as the count faults change them;
// the readings sent stay those the logger holds.
TEST(SimScmd, CountFaultsChangeTheCountsNotTheReadings) {
    // counted is the answer to 0x34, held what the model has afterwards, and the other two what
    // the header claims, at 4 bytes a reading. undercount=3 reports 7 of 10. gain=3 records three
    // more after counting 10, so 13 readings and 52 bytes follow. overstate=3 claims 13 in the
    // header while 10 are sent; without a number it sets both header fields to all ones.
    struct Case {
        const char* fault;
        uint32_t counted, held, headerReadings, headerBytes;
    } cases[] = {
        {"undercount=3*1", 7, 10, 10, 40},
        {"gain=3*1", 10, 13, 13, 52},
        {"overstate=3*1", 10, 10, 13, 52},
        {"overstate*1", 10, 10, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        auto model = omvik();
        model->device().setReadings(makeReadings(10, ReadingPattern::Ramp));
        ScmdDevice d(model);
        ASSERT_TRUE(d.faults().add(c.fault));
        // The count must be asked before the header, because gain adds its readings between the
        // two.
        auto count = reply(ask(d, frame(0x34, 0, {0, 0, 0, 0})));
        EXPECT_EQ(qx::bytes::le32(count.data.data()), c.counted);
        EXPECT_EQ(model->device().readings().size(), c.held);
        auto header = reply(ask(d, frame(0x40, 0, {0, 0, 0, 0}))).data;
        ASSERT_EQ(header.size(), 128u);
        EXPECT_EQ(qx::bytes::le32(&header[112]), c.headerReadings);
        EXPECT_EQ(qx::bytes::le32(&header[22]), c.headerBytes);
        // Measured against held and not the header: under overstate the claimed extra readings
        // never arrive.
        EXPECT_EQ(reply(ask(d, frame(0x41, 0))).data.size(), 4 * c.held);
        EXPECT_TRUE(reply(ask(d, frame(0x41, 0))).data.empty()) << "nothing past the readings held";
        EXPECT_EQ(qx::bytes::le32(reply(ask(d, frame(0x34, 0, {0, 0, 0, 0}))).data.data()), c.held)
            << "the fault was for one exchange";
    }
}

// The recorded-data header and blocks of a count below what is held: the
// newest readings, the bytes and readings sent, those recorded since the start,
// the seconds since the newest and the channel types of the model in the unit
// it shows.
TEST(SimScmd, CountAsksForTheNewestReadings) {
    constexpr int64_t kNow = 1800000000;
    constexpr int64_t kStart = kNow - 199 * 60 - 17;  // 200 readings a minute apart, the newest 17 s ago
    qx::time::ScopedFakeTime time(kNow * 1000);
    auto model = omvik();  // a temperature-humidity model
    auto& st = model->device();
    // A copy is changed and handed back, with the interval at byte 0 and the start time at byte
    // 18, both little-endian.
    auto rec = st.recordingHeader();
    qx::bytes::putLe16(&rec[0], 60);
    qx::bytes::putLe32(&rec[18], uint32_t(kStart));
    st.setRecordingHeader(rec);
    const auto readings = makeReadings(300, ReadingPattern::Ramp);
    // Only the first 200 are stored, so the newest reading held is readings[199].
    st.setReadings({readings.begin(), readings.begin() + 200});
    ScmdDevice d(model);
    for (const uint16_t count : {uint16_t(60), uint16_t(0), uint16_t(500)}) {
        SCOPED_TRACE(count);
        // 0 asks for everything, and a count above what is held gives what there is: 500 yields
        // 200.
        const size_t sent = count == 0 || count > 200 ? 200 : count;
        // The count goes low byte first: 500 is F4 01.
        auto h = reply(ask(d, frame(0x40, 0, {uint8_t(count), uint8_t(count >> 8), 0, 0}))).data;
        ASSERT_EQ(h.size(), 128u);
        EXPECT_EQ(qx::bytes::le32(&h[18]), uint32_t(kStart));
        EXPECT_EQ(qx::bytes::le32(&h[22]), 4 * sent);
        EXPECT_EQ(qx::bytes::le32(&h[26]), 17u);
        EXPECT_EQ(h[30], 13);
        EXPECT_EQ(h[31], 208);
        // The number recorded since the start stays 200 whatever was asked for; byte 112 has the
        // number sent.
        EXPECT_EQ(qx::bytes::le32(&h[108]), 200u);
        EXPECT_EQ(qx::bytes::le32(&h[112]), sent);
        std::vector<uint8_t> data;
        // A data request names no position: it goes on where the last one stopped, and the next
        // header request starts over.
        for (;;) {
            auto b = reply(ask(d, frame(0x41, 0))).data;
            if (b.empty()) break;
            data.insert(data.end(), b.begin(), b.end());
        }
        ASSERT_EQ(data.size(), 4 * sent);
        for (size_t i = 0; i < sent; ++i) {
            // For a count of 60 the first reading sent is readings[140]: the newest are chosen but
            // come in the order they were recorded.
            ASSERT_EQ(qx::bytes::le16(&data[4 * i]), readings[200 - sent + i].first) << i;
            ASSERT_EQ(qx::bytes::le16(&data[4 * i + 2]), readings[200 - sent + i].second) << i;
        }
    }
    // Fahrenheit shown: the temperature channel says so; humidity stays.
    reply(ask(d, frame(0x37, 1, {0, 0, 0, 0})));
    auto h = reply(ask(d, frame(0x40, 0, {0, 0, 0, 0}))).data;
    EXPECT_EQ(h[30], 14);
    EXPECT_EQ(h[31], 208);
    // A logger made to report other types reports them whatever its unit.
    st.setHeaderChannelTypes(13, 0);
    h = reply(ask(d, frame(0x40, 0, {0, 0, 0, 0}))).data;
    EXPECT_EQ(h[30], 13);
    EXPECT_EQ(h[31], 0);
}

// With no humidity channel, the unit changes both types together: 13 for sub 0, 14 for sub 1.
TEST(SimScmd, ATemperatureModelReportsTemperatureOnBothChannels) {
    LoggerConfig c;
    c.serial = 0x003A0002;  // model 29
    auto model = std::make_shared<LoggerModel>(c);
    ScmdDevice d(model);
    for (const uint8_t unit : {uint8_t(0), uint8_t(1)}) {
        reply(ask(d, frame(0x37, unit, {0, 0, 0, 0})));
        auto h = reply(ask(d, frame(0x40, 0, {0, 0, 0, 0}))).data;
        ASSERT_EQ(h.size(), 128u);
        EXPECT_EQ(h[30], unit ? 14 : 13);
        EXPECT_EQ(h[31], unit ? 14 : 13);
    }
}
