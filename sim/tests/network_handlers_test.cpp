// The network commands of the simulated logger: certificates in chunks (and
// their refusals), tables, the access-point list and the connection test, in
// both the USB-serial and the Bluetooth LE forms of their requests.
#include <gtest/gtest.h>

#include "platform/bytes/bytes.h"
#include "sim/scmd/scmd_device.h"

using namespace qx::sim;
using qx::bytes::hex;

namespace {

// The model code sits from bit 17 of the serial number up, so model 86 gets 0x00AC0042 and needs
// no separate setting.
std::shared_ptr<LoggerModel> logger(int model) {
    LoggerConfig c;
    c.serial = (uint32_t(model) << 17) | 0x0042;
    return std::make_shared<LoggerModel>(c);
}

// Sends one request and decodes the answer. Silence or a broken frame fails the expectation, but
// the test goes on with whatever frame the parser left.
scmd::Frame ask(ScmdDevice& d, uint8_t cmd, uint8_t sub, std::vector<uint8_t> data = {}) {
    auto bytes = scmd::encode({cmd, sub, std::move(data)});
    auto out = d.receive(bytes.data(), bytes.size());
    auto p = scmd::parse(out.data(), out.size());
    EXPECT_EQ(p.kind, scmd::Parse::kFrame);
    return p.frame;
}

// Builds the data of a certificate chunk: slot number, 128-byte table entry, chunk index, total
// size, then n bytes of fill. The numbers are little-endian and the fill starts at byte 134.
std::vector<uint8_t> chunkEp(uint16_t number, uint16_t index, uint16_t total, size_t n, uint8_t fill) {
    std::vector<uint8_t> d;
    qx::bytes::appendLe16(d, number);
    d.resize(2 + 128, 0x11);  // the table entry
    qx::bytes::appendLe16(d, index);
    qx::bytes::appendLe16(d, total);
    d.insert(d.end(), n, fill);
    return d;
}

}  // namespace

// Sub 0 begins an upload, 1 continues it and 2 ends it. The steps share one device, so a row
// depends on the state left by those before it; after a refusal the table starts over with sub 0.
TEST(SimNetwork, CertificateChunksMustComeInOrderAndAddUp) {
    ScmdDevice d(logger(86));
    NetworkState& net = d.model().network();
    struct Step {
        uint8_t sub;
        uint16_t index, total;
        size_t n;
        uint8_t status;
    } steps[] = {
        {1, 1, 2000, 1024, scmd::kNak},  // a middle chunk with nothing begun
        {0, 0, 2000, 1024, scmd::kAck},
        {2, 2, 2000, 976, scmd::kNak},   // chunk 1 skipped: the upload is dropped
        {0, 0, 2000, 1024, scmd::kAck},
        {2, 1, 2000, 975, scmd::kNak},   // one byte short of the total
        {0, 0, 2000, 1024, scmd::kAck},
        {2, 1, 2000, 976, scmd::kAck},
    };
    // The total counts bytes, not chunks: 1024 + 976 is 2000, while 975 leaves 1999. Filling with
    // index + 1 tells the chunks apart, so byte 0 must be 1 and byte 1999 must be 2.
    for (const auto& s : steps)
        EXPECT_EQ(ask(d, 0xCF, s.sub, chunkEp(12, s.index, s.total, s.n, uint8_t(s.index + 1))).subOrStatus, s.status)
            << int(s.sub) << "/" << s.index << "/" << s.n;
    auto c = net.certificate(12);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->data.size(), 2000u);
    EXPECT_EQ(c->data[0], 1);
    EXPECT_EQ(c->data[1999], 2);
    EXPECT_EQ(c->entry[0], 0x11);
    // Slots other than 7, 11, 12 and 13 take nothing.
    EXPECT_EQ(ask(d, 0xCF, 2, chunkEp(8, 0, 10, 10, 1)).subOrStatus, scmd::kNak);
}

TEST(SimNetwork, TablesAnswerEitherRequestForm) {
    ScmdDevice first(logger(29)), second(logger(85));
    // A first-generation logger keeps a 64-byte root entry; the number alone or
    // followed by two zero bytes.
    std::vector<uint8_t> set;
    qx::bytes::appendLe16(set, 7);
    for (int i = 0; i < 64; ++i) set.push_back(uint8_t(i));
    EXPECT_EQ(ask(first, 0xCC, 0, set).subOrStatus, scmd::kAck);
    auto a = ask(first, 0xCB, 0, {0x07, 0x00});
    auto b = ask(first, 0xCB, 0, {0x07, 0x00, 0x00, 0x00});
    ASSERT_EQ(a.data.size(), 64u);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.data[63], 63);
    EXPECT_TRUE(ask(first, 0xCE, 0, {0x07, 0x00}).data.empty());  // no certificate yet

    // A slot that was not written answers with 128 zero bytes, not with an empty reply.
    EXPECT_EQ(ask(second, 0xCB, 0, {0x0D, 0x00, 0x00, 0x00}).data, std::vector<uint8_t>(128, 0));
    // Model 85 refuses this form of upload, which model 31 accepts in the next test.
    EXPECT_EQ(ask(second, 0xCA, 2, {0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0xAA}).subOrStatus, scmd::kNak);
    EXPECT_EQ(ask(second, 0xCD, 0, {0x0E, 0x00}).subOrStatus, scmd::kNak);
}

TEST(SimNetwork, RootCertificateInformationSaysValidFrom) {
    ScmdDevice d(logger(31));
    // The order is that of chunkEp without the table entry: slot 7, index 0, total 3, three bytes.
    // One chunk can be both first and last, so sub 2 is accepted with nothing begun.
    EXPECT_EQ(ask(d, 0xCA, 2, {0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC}).subOrStatus, scmd::kAck);
    auto info = ask(d, 0xCE, 0, {0x07, 0x00, 0x00, 0x00}).data;
    std::string text(info.begin(), info.end());
    EXPECT_NE(text.find("valid from"), std::string::npos);
    // The text's closing NUL is part of the reply's data.
    EXPECT_EQ(info.back(), 0);
    EXPECT_EQ(ask(d, 0xCD, 0, {0x07, 0x00}).subOrStatus, scmd::kAck);
    EXPECT_TRUE(ask(d, 0xCE, 0, {0x07, 0x00}).data.empty());
}

TEST(SimNetwork, AccessPointListInBlocksThenEmpty) {
    ScmdDevice d(logger(30));
    // Sets what a scan will find, not the list itself: 0x7B stays empty until 0x78 has scanned.
    d.model().network().setAccessPoints({{"alpha", 1, -40, "02:00:00:00:00:01", "WPA2-PSK"},
                                         {"beta", 11, -70, "02:00:00:00:00:02", "WPA2-ENTERPRISE"}});
    EXPECT_TRUE(ask(d, 0x7B, 0, {0, 0, 0, 0}).data.empty());  // nothing scanned yet
    EXPECT_EQ(ask(d, 0x78, 0, {0, 0, 0, 0}).subOrStatus, scmd::kAck);
    auto block = ask(d, 0x7B, 0, {0, 0, 0, 0}).data;
    EXPECT_EQ(std::string(block.begin(), block.end()),
              "1, alpha, 1, -40, 02:00:00:00:00:01, WPA2-PSK\r\n"
              "2, beta, 11, -70, 02:00:00:00:00:02, WPA2-ENTERPRISE\r\n"
              "No.Of AP Found: 2\r\n");
    // The whole list fitted in the block above; the empty reply marks its end.
    EXPECT_TRUE(ask(d, 0x7B, 0, {0, 0, 0, 0}).data.empty());
}

TEST(SimNetwork, ConnectionTestReportsBusyThroughItsStages) {
    ScmdDevice d(logger(87));
    NetworkState& net = d.model().network();
    // A fixed clock makes the time in the result predictable: 0x01020304 goes out as 04 03 02 01.
    net.setClock([] { return 0x01020304u; });
    // Category first, then code: the result ends in 02 33, as 51 is 0x33.
    net.setTestOutcome(2, 51);
    uint8_t on = 1;
    d.model().writeMemory(0x200, &on, 1);
    // Refused without starting anything, so the next request still finds no test running.
    EXPECT_EQ(ask(d, 0x79, 0, {4, 0, 0, 0}).subOrStatus, scmd::kNak);
    EXPECT_EQ(hex(ask(d, 0x79, 0, {1, 0, 0, 0}).data), "01 00 00 00");
    EXPECT_EQ(hex(ask(d, 0x79, 0, {1, 0, 0, 0}).data), "01 00 0F 00");  // already running
    // The clock stands still, so it is the queries that move the test on: three answer busy and
    // the fourth brings the result.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(d, 0x7C, 0, {0, 0, 0, 0}).subOrStatus, scmd::kBusy) << i;
    auto r = ask(d, 0x7C, 0, {0, 0, 0, 0});
    EXPECT_EQ(r.subOrStatus, scmd::kAck);
    EXPECT_EQ(hex(r.data), "00 00 04 03 02 01 02 33");
    EXPECT_EQ(net.stage(), TestStage::Done);
}
