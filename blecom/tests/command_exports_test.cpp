// The logger-command exports against simulated loggers: the worked examples
// with their request bytes, the argument failures that send nothing, the
// logger's refusals, and the passcode after a change.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "blecom/src/invoke.h"
#include "blecom/tests/ble_rig.h"
#include "platform/text/text.h"

using namespace blecom_test;
using qx::bytes::fromHex;
using qx::bytes::hex;
using qx::sim::ScmdReply;
using qx::sim::ScmdRequest;

namespace {

// Omvik alone is added with kPasscode, so it stands for a locked logger. The three other serials
// in the rig are added without one.
constexpr uint32_t kOmvik = serialOf(29, 0x0101);   // first generation, passcode set
constexpr uint32_t kOmvik30 = serialOf(30, 0x0102);
constexpr uint32_t kOmvik31 = serialOf(31, 0x0103);  // with sensor codes
constexpr uint32_t kLiskar = serialOf(86, 0x0201);   // second revision
// SetUp never adds this serial to the rig. A call with it is expected to give -205, while an
// absent serial of model 29 gives -201, so the model check has to come before the lookup of the
// logger.
constexpr uint32_t kGalvo = serialOf(26, 0x0301);    // a model these commands do not take
constexpr uint32_t kPasscode = 0x123456;

// The result has a space between bytes and none at the end, so text joined after it must bring its
// own space, as in zeros(20) + " 10".
std::string repeatHex(uint8_t b, size_t n) { return hex(Bytes(n, b)); }
std::string zeros(size_t n) { return repeatHex(0, n); }

// Googletest builds a new fixture for each TEST_F, so handlers, faults and memory changed in one
// test do not reach the next. Inside one test they persist, which matters for the long tables
// below.
class Commands : public ::testing::Test {
public:
    BleRig rig;

    void SetUp() override {
        // Three different texts, so that swapped fields show. They read back as 99, 123 and 250 in
        // the revision tests. The other loggers keep the default configuration.
        qx::sim::LoggerConfig config;
        config.firmware = {"0.99", "1.23", "2.50"};
        rig.add(kOmvik, kPasscode, nullptr, config);
        rig.add(kOmvik30);
        rig.add(kOmvik31);
        rig.add(kLiskar);
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests may
        // count on open links and need no check of their own.
        ASSERT_TRUE(rig.openAll());
    }

    qx::sim::ScmdDevice& device(uint32_t serial) { return *rig.at(serial).device; }
    qx::sim::LoggerModel& model(uint32_t serial) { return *rig.at(serial).model; }
    // A handler of the test's own in place of the logger's, until restore().
    void handle(uint32_t serial, uint8_t cmd, qx::sim::ScmdDevice::Handler h) {
        // The current handler has to be read before setHandler replaces it; in the other order
        // restore() would put the test's own handler back.
        saved.emplace_back(serial, cmd, device(serial).handler(cmd));
        device(serial).setHandler(cmd, std::move(h));
    }
    // Takes the reply as spaced hex text. Both overloads end in handle(), so restore() undoes
    // either of them.
    void reply(uint32_t serial, uint8_t cmd, const std::string& dataHex) { reply(serial, cmd, fromHex(dataHex)); }
    void reply(uint32_t serial, uint8_t cmd, Bytes data) {
        // The bytes live in the closure and are sent again for each request of this command,
        // whatever its sub-command. A command that reads several blocks thus gets the same data
        // every time; use handle() with rq.sub where the blocks must differ.
        handle(serial, cmd, [d = std::move(data)](const ScmdRequest&) { return ScmdReply::ack(d); });
    }
    void restore() {
        // Walks backwards because a command may have been replaced twice. The first entry then
        // holds the logger's own handler and the second holds the test's first one, so going from
        // last to first ends with the logger's own.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) device(std::get<0>(*it)).setHandler(std::get<1>(*it), std::get<2>(*it));
        saved.clear();
    }

    // Serial, command and the handler that was in place before, in the order of replacement.
    // Handlers set directly on the device are not recorded here and restore() does not touch them.
    std::vector<std::tuple<uint32_t, uint8_t, qx::sim::ScmdDevice::Handler>> saved;
};

// ---- the worked examples, with the request frames where they are given ----

struct Example {
    // The rows are filled by position, so a change in the order of these members changes the
    // meaning of every row.
    const char* what;
    uint32_t serial;
    // Runs before the frames are marked and prepares the logger: a canned reply, or bytes written
    // straight into the model's memory.
    std::function<void(Commands&)> arrange;  // may be empty
    std::function<int()> call;
    int result;
    // The complete list in order, so an extra frame fails the row as well as a missing one. Since
    // empty means not compared, a row cannot state here that nothing was sent;
    // ArgumentFailuresSendNothing checks that.
    std::vector<std::string> frames;  // empty: not compared
    // Runs while the replaced handlers are still in place, and may be empty like arrange.
    std::function<void(Commands&)> verify;
};

TEST_F(Commands, WorkedExamples) {
    // Static, so that the lambdas can name them without a capture and a row's verify can read what
    // its call stored. The values outlive the row: an output that a call leaves alone still shows
    // what an earlier row put there.
    static uint16_t u16a, u16b, u16c;
    static uint8_t u8a;
    static int ia, ib, ic, id;
    static char text[200];
    // Larger than the 2040 bytes of a full log, and with room to look past the 80 bytes of a
    // history.
    static uint8_t bytes[2100];

    // One fixture serves every row, so memory written by one is still there for the next.
    // Multi-byte numbers travel low byte first: 540 minutes is 0x021C, sent as 1C 02, and C4 FD is
    // 0xFDC4, read as a signed -572. The clear timer is BCD instead, in records of six bytes with
    // seconds, minutes and hours at offsets 2 to 4: 23:59:07 is 07 59 23. The second record of the
    // canned reply starts at byte 6, whose 00 gives the enable value 0.
    const std::vector<Example> examples = {
        {"SetDateTime 99-12-31 23:59:59", kOmvik, {}, [] { return QxVelkBleCom_SetDateTime(kOmvik, 99, 12, 31, 23, 59, 59, 5); },
         0, {frameHex(0x6F, 0x00, "63 0C 1F 17 3B 3B")},
         [](Commands& t) { EXPECT_EQ(t.model(kOmvik).device().clock(), (std::array<uint8_t, 6>{99, 12, 31, 23, 59, 59})); }},
        {"SetDateTime 31 February is sent as it is", kOmvik, {}, [] { return QxVelkBleCom_SetDateTime(kOmvik, 24, 2, 31, 0, 0, 0, 5); },
         0, {frameHex(0x6F, 0x00, "18 02 1F 00 00 00")}, {}},
        {"SetTimeInfo between its permission frames", kOmvik, {}, [] { return QxVelkBleCom_SetTimeInfo(kOmvik, 540, 1, 60, 5); },
         0,
         {frameHex(0x50, 0x1B, "00 00 00 00"), frameHex(0x6C, 0x1B, "80 00 1C 02 01 00 3C 00"), frameHex(0x50, 0x00, "00 00 00 00")},
         [](Commands& t) { EXPECT_EQ(hex(t.model(kOmvik).readMemory(0x80, 6)), "1C 02 01 00 3C 00"); }},
        {"SetTimeInfo without a deadline", kOmvik, {}, [] { return QxVelkBleCom_SetTimeInfo(kOmvik, -60, 0, 0, 0); }, 0, {}, {}},
        {"GetTimeInfo C4 FD", kOmvik,
         [](Commands& t) { const uint8_t b[6] = {0xC4, 0xFD, 0, 0, 0, 0}; t.model(kOmvik).writeMemory(0x80, b, 6); },
         [] { return QxVelkBleCom_GetTimeInfo(kOmvik, &ia, &ib, &ic, 5); }, 0, {frameHex(0x6D, 0x00, "00 00 00 00")},
         [](Commands&) { EXPECT_EQ(ia, -572); EXPECT_EQ(ib, 0); EXPECT_EQ(ic, 0); }},
        {"SetMaxMinClearTimer set 2 at 23:59:07", kOmvik, {}, [] { return QxVelkBleCom_SetMaxMinClearTimer(kOmvik, 2, 1, 23, 59, 7, 5); },
         0, {frameHex(0x2E, 0x02, "01 02 07 59 23 00")}, {}},
        {"GetMaxMinClearTimer decodes BCD, 0x7A as 0", kOmvik,
         [](Commands& t) { t.reply(kOmvik, 0x2E, "01 02 30 15 7A 00 00 02 07 59 23 00"); },
         [] { return QxVelkBleCom_GetMaxMinClearTimer(kOmvik, 2, &ia, &ib, &ic, &id, 5); }, 0,
         {frameHex(0x2E, 0x00, "00 00 00 00")},
         [](Commands&) { EXPECT_EQ(ia, 0); EXPECT_EQ(ib, 23); EXPECT_EQ(ic, 59); EXPECT_EQ(id, 7); }},
        {"GetMaxMinClearTimer set 1", kOmvik,
         [](Commands& t) { t.reply(kOmvik, 0x2E, "01 02 30 15 7A 00 00 02 07 59 23 00"); },
         [] { return QxVelkBleCom_GetMaxMinClearTimer(kOmvik, 1, &ia, &ib, &ic, &id, 5); }, 0, {},
         [](Commands&) { EXPECT_EQ(ia, 1); EXPECT_EQ(ib, 0); EXPECT_EQ(ic, 15); EXPECT_EQ(id, 30); }},
        {"DeleteCertTable_ByNo 12", kLiskar, {}, [] { return QxVelkBleCom_DeleteCertTable_ByNo(kLiskar, 12, 5); }, 0,
         {frameHex(0xCD, 0x00, "0C 00 00 00")}, {}},
        {"StartApTest set 2", kOmvik, {}, [] { return QxVelkBleCom_StartApTest(kOmvik, 2, 5); }, 0,
         {frameHex(0x79, 0x00, "02 00 00 00")}, {}},
        {"SetCertificate_EP of 1024 bytes: one frame", kLiskar, {},
         [] {
             // Exactly one full chunk. The single frame carries sub-command 2, which marks the
             // last chunk, so no empty frame may follow. After the number 11 and the 128 entry
             // bytes come the chunk index 00 00 and the size 1024 as 00 04.
             Bytes cert(1024, 0x5C), entry(128, 0xE1);
             return QxVelkBleCom_SetCertificate_EP(kLiskar, 11, cert.data(), int(cert.size()), entry.data(), 5);
         },
         0, {frameHex(0xCF, 0x02, "0B 00 " + repeatHex(0xE1, 128) + " 00 00 00 04 " + repeatHex(0x5C, 1024))},
         [](Commands& t) {
             // The ASSERT leaves this lambda and not the whole test, so after a missing
             // certificate the loop still restores the handlers and goes on with the next row.
             auto c = t.model(kLiskar).network().certificate(11);
             ASSERT_TRUE(c);
             EXPECT_EQ(c->data, Bytes(1024, 0x5C));
         }},
        {"SetCertificate_EP of 1025 bytes: sub-commands 0 and 2", kLiskar, {},
         [] {
             // One byte over the chunk size: 1024 bytes go with sub-command 0 and index 0, the
             // last byte with sub-command 2 and index 1. Both frames repeat the entry and give the
             // total 1025, 0x0401 sent as 01 04, and not the length of their own chunk.
             Bytes cert(1025, 0x5C), entry(128, 0xE1);
             // A different last byte, so that the second frame shows it really carries the end of
             // the data and not a repeat of the start.
             cert.back() = 0x77;
             return QxVelkBleCom_SetCertificate_EP(kLiskar, 13, cert.data(), int(cert.size()), entry.data(), 5);
         },
         0,
         {frameHex(0xCF, 0x00, "0D 00 " + repeatHex(0xE1, 128) + " 00 00 01 04 " + repeatHex(0x5C, 1024)),
          frameHex(0xCF, 0x02, "0D 00 " + repeatHex(0xE1, 128) + " 01 00 01 04 77")},
         [](Commands& t) { EXPECT_EQ(t.model(kLiskar).network().certificate(13)->data.size(), 1025u); }},
        {"SetCertificate in two chunks, first and last", kOmvik, {},
         [] {
             // Two full chunks, and the largest size accepted: 2049 gives -211 in the argument
             // table. The second chunk is already marked as the last. The total 0x0800 goes as 00
             // 08 in both frames, and the certificate number 7 is filled in by the call, which has
             // no argument for it.
             Bytes cert(2048, 0x33);
             return QxVelkBleCom_SetCertificate(kOmvik, cert.data(), 2048, 5);
         },
         0,
         {frameHex(0xCA, 0x00, "07 00 00 00 00 08 " + repeatHex(0x33, 1024)),
          frameHex(0xCA, 0x02, "07 00 01 00 00 08 " + repeatHex(0x33, 1024))},
         {}},
        {"GetBattery 0x0123 and state 0x0E", kOmvik, [](Commands& t) { t.reply(kOmvik, 0x39, "0E 00 00 23 01 00 00 00 00"); },
         [] { return QxVelkBleCom_GetBattery(kOmvik, &u16a, &u16b, 5); }, 0, {frameHex(0x39, 0x00, "00 00 00 00")},
         [](Commands&) { EXPECT_EQ(u16a, 29); EXPECT_EQ(u16b, 6); }},
        {"GetRecNum 0x00008001 doubled to 16 bits", kOmvik, [](Commands& t) { t.reply(kOmvik, 0x34, "01 80 00 00 00 00 00 00"); },
         [] { return QxVelkBleCom_GetRecNum(kOmvik, &u16a, 5); }, 0, {frameHex(0x34, 0x00, "00 00 00 00")},
         [](Commands&) { EXPECT_EQ(u16a, 2); }},
        {"GetRomRevision 0.99 is 99, from offsets 8, 12, 16", kOmvik, {},
         [] { return QxVelkBleCom_GetRomRevision_Omvik(kOmvik, &u16a, &u16b, &u16c, 5); }, 0, {},
         [](Commands&) { EXPECT_EQ(u16a, 99); EXPECT_EQ(u16b, 123); EXPECT_EQ(u16c, 250); }},
        {"GetCurrent_Omvik with its state byte", kOmvik,
         [](Commands& t) { t.model(kOmvik).device().setCurrent({0x0234, 0xFF10, 3}); },
         [] { return QxVelkBleCom_GetCurrent_Omvik(kOmvik, &u16a, &u16b, &u8a, 5); }, 0, {frameHex(0x33, 0x00, "00 00 00 00")},
         [](Commands&) { EXPECT_EQ(u16a, 0x0234); EXPECT_EQ(u16b, 0xFF10); EXPECT_EQ(u8a, 3); }},
        {"GetLimit 0x2D 0x15", kOmvik,
         [](Commands& t) { t.reply(kOmvik, 0x36, "2D 15 10 0E 00 00 64 00 C8 00 20 1C 00 00 2C 01 90 01"); },
         [] {
             // These outputs belong to this lambda, where verify could not reach them, so the
             // values are checked inside the call.
             static uint16_t v[6];
             static uint8_t f[6];
             int r = QxVelkBleCom_GetLimit_Omvik(kOmvik, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &f[0], &f[1], &f[2],
                                                 &f[3], &f[4], &f[5], 5);
             // The reply holds each channel's time first, then two limits, and the call hands them
             // out the other way round. For channel 1 the reply has 0x0E10 = 3600, 0x0064 = 100
             // and 0x00C8 = 200, which come back as 200, 100, 3600.
             EXPECT_EQ((std::vector<uint16_t>(v, v + 6)), (std::vector<uint16_t>{200, 100, 3600, 400, 300, 7200}));
             // The second reply byte, 0x15, comes back whole in the first flag; the five others
             // are reduced to 0 or 1.
             EXPECT_EQ((std::vector<uint8_t>(f, f + 6)), (std::vector<uint8_t>{0x15, 1, 1, 1, 0, 1}));
             return r;
         },
         0, {frameHex(0x36, 0x00, "00 00 00 00")}, {}},
        {"SetLimit sends only the six channel bits", kOmvik, {},
         [] { return QxVelkBleCom_SetLimit_Omvik(kOmvik, 200, 100, 3600, 400, 300, 7200, 0xFF, 0, 2, 0, 0, 0, 5); }, 0,
         {frameHex(0x36, 0x01, "08 3F 10 0E 00 00 64 00 C8 00 20 1C 00 00 2C 01 90 01")}, {}},
        {"GetRecTbl header only: 4 zero bytes, no 0x41", kOmvik, {},
         [] { return QxVelkBleCom_GetRecTbl_Omvik(kOmvik, bytes, 1, 5); }, 0, {frameHex(0x40, 0x00, "00 00 00 00")},
         [](Commands&) { EXPECT_EQ(bytes[2], 0); }},  // byte 2: the recording state, stopped
        {"GetRecTbl settings", kOmvik, {}, [] { return QxVelkBleCom_GetRecTbl_Omvik(kOmvik, bytes, 0, 5); }, 0,
         {frameHex(0x55, 0x00, "00 00 00 00")}, {}},
        {"SetUnit 1 is sub-command 1", kOmvik, {}, [] { return QxVelkBleCom_SetUnit(kOmvik, 1, 5); }, 0,
         {frameHex(0x37, 0x01, "00 00 00 00")}, [](Commands& t) { EXPECT_EQ(t.model(kOmvik).device().unit(), 1); }},
        {"InitDevSettings", kOmvik, {}, [] { return QxVelkBleCom_InitDevSettings(kOmvik, 5); }, 0,
         {frameHex(0xC4, 0x00, "00 00 00 00")},
         [](Commands& t) { EXPECT_EQ(t.model(kOmvik).device().factoryResets(), 1); }},
        {"RecStop", kOmvik, {}, [] { return QxVelkBleCom_RecStop(kOmvik, 5); }, 0, {frameHex(0x32, 0x00, "00 00 00 00")}, {}},
        {"GetLog of 1020 + 1020 bytes", kOmvik, {}, [] { return QxVelkBleCom_GetLog(kOmvik, bytes, 5); }, 0,
         {frameHex(0x6B, 0x00, "00 00 00 00"), frameHex(0x6B, 0x01, "00 00 00 00")},
         [](Commands& t) {
             // The two blocks must join without a gap, sub-command 0 first. Comparing with the
             // model's whole log also fails if that log is not 2040 bytes long.
             auto log = t.model(kOmvik).device().serialLog();
             EXPECT_EQ(Bytes(bytes, bytes + 2040), log);
         }},
        {"SetAutoSendAddress: 130 ASCII characters are refused whole", kOmvik, {},
         [] { return QxVelkBleCom_SetAutoSendAddress_Omvik(kOmvik, std::string(130, 'a').c_str(), 443, 1, 5); },
         -204, {}, {}},
        {"SetAutoSendAddress: 124 characters fit", kOmvik, {},
         [] { return QxVelkBleCom_SetAutoSendAddress_Omvik(kOmvik, std::string(124, 'h').c_str(), 443, 2, 5); }, 0,
         {frameHex(0x50, 0x1B, "00 00 00 00"), frameHex(0x6C, 0x1B, "00 01 " + repeatHex('h', 124) + " 02 00 BB 01"),
          frameHex(0x50, 0x00, "00 00 00 00")},
         {}},
        {"SetWirelessLan EAP-TLS: a user, no password", kLiskar, {},
         [] {
             // A password is passed on purpose, to show that with security kind 4 it is accepted
             // but not stored.
             return QxVelkBleCom_SetWirelessLan(kLiskar, 1, 1, "corp", 6, 4, "alice", "secret", 1, "0.0.0.0", "0.0.0.0",
                                                "0.0.0.0", "0.0.0.0", "0.0.0.0", 0, 5);
         },
         0, {},
         [](Commands& t) {
             // The record of set 1 is 128 bytes at 0x0200. Sets lie 0x100 apart, so set 2 is at
             // 0x0300 and set 3 at 0x0400. Byte 34 is the security kind and byte 35 the length of
             // the stored key or password, here 0 in spite of the "secret" passed in.
             auto r = t.model(kLiskar).readMemory(0x200, 128);
             EXPECT_EQ(r[34], 4);
             EXPECT_EQ(r[35], 0);
             EXPECT_EQ(std::string(r.begin() + 64, r.begin() + 69), "alice");
             // With the zero length at byte 35, this zero shows that no password text was left in
             // the record either.
             EXPECT_EQ(r[96], 0);
         }},
        {"SetWirelessLan WEP carries its key; set 2 at 0x0300", kLiskar, {},
         [] {
             // Kind 1 takes a null user, since the record then has a key in place of a name.
             return QxVelkBleCom_SetWirelessLan(kLiskar, 2, 1, "shop", 11, 1, nullptr, "wepkey123", 0, "10.0.0.7",
                                                "255.255.255.0", "10.0.0.1", "8.8.8.8", "1.1.1.1", 1, 5);
         },
         0, {},
         [](Commands& t) {
             auto r = t.model(kLiskar).readMemory(0x300, 128);
             EXPECT_EQ(r[34], 1);
             // The length of "wepkey123". The key itself starts at byte 64, where the EAP-TLS row
             // has its user name.
             EXPECT_EQ(r[35], 9);
             EXPECT_EQ(std::string(r.begin() + 64, r.begin() + 73), "wepkey123");
             EXPECT_EQ(hex(Bytes(r.begin() + 38, r.begin() + 42)), "0A 00 00 07");
             // The proxy flag, the last argument before the deadline. It follows directly on the
             // five addresses of four bytes at 38 to 57.
             EXPECT_EQ(r[58], 1);
         }},
        {"GetWirelessLan: enable 5 reads 1, 255.255.255.255 fills 15 bytes", kLiskar,
         [](Commands& t) {
             Bytes r(128, 0);
             r[0] = 5;
             // Fills the five addresses, 5 x 4 bytes from 38 to 57, so that each one becomes the
             // longest text an address can have.
             for (int k = 38; k < 58; ++k) r[size_t(k)] = 0xFF;
             t.model(kLiskar).writeMemory(0x400, r.data(), r.size());
         },
         [] {
             static char ssid[33], a[5][16];
             // A filler that no address text contains, so a byte written past the 15 characters
             // would show.
             std::memset(a, 0x7E, sizeof a);
             int r = QxVelkBleCom_GetWirelessLan(kLiskar, 3, &ia, ssid, &ib, &ic, &id, &ia, a[0], a[1], a[2], a[3], a[4],
                                                 &ib, 5);
             // The length is given because a full-width address has no terminator. A caller who
             // treats the field as a C string must provide the zero himself.
             EXPECT_EQ(std::string(a[0], 15), "255.255.255.255");
             EXPECT_EQ(a[0][15], 0x7E) << "no terminator written past the width";
             return r;
         },
         0, {frameHex(0x6D, 0x04, "00 00 00 00")}, {}},
        {"GetProxy set 3 reads block 4", kLiskar,
         [](Commands& t) {
             Bytes p(128, 0);
             std::memcpy(p.data(), "proxy.example", 13);
             // The port is in the last two bytes, low byte first: 90 1F is 0x1F90, or 8080. The
             // record starts at 0x0480, in the second half of the 256-byte block that also holds
             // wireless set 3, which is why both are read with sub-command 4.
             p[126] = 0x90;
             p[127] = 0x1F;
             t.model(kLiskar).writeMemory(0x480, p.data(), p.size());
         },
         [] {
             // Cleared first, so the string built from it ends after the address even if the call
             // adds no terminator.
             std::memset(text, 0, sizeof text);
             int r = QxVelkBleCom_GetProxy(kLiskar, 3, text, &u16a, 5);
             EXPECT_EQ(std::string(text), "proxy.example");
             EXPECT_EQ(u16a, 8080);
             return r;
         },
         0, {frameHex(0x6D, 0x04, "00 00 00 00")}, {}},
        {"GetBlePassLock 0x10", kOmvik, [](Commands& t) { t.reply(kOmvik, 0x9F, zeros(20) + " 10"); },
         [] { return QxVelkBleCom_GetBlePassLock(kOmvik, &ia, 5); }, 0, {frameHex(0x9F, 0x00, "00 00 00 00")},
         [](Commands&) { EXPECT_EQ(ia, 1); }},
        {"GetBlePassLock 0xEF", kOmvik, [](Commands& t) { t.reply(kOmvik, 0x9F, zeros(20) + " EF 00 00"); },
         [] { return QxVelkBleCom_GetBlePassLock(kOmvik, &ia, 5); }, 0, {}, [](Commands&) { EXPECT_EQ(ia, 0); }},
        {"GetBlePassLock under 21 bytes", kOmvik, [](Commands& t) { t.reply(kOmvik, 0x9F, zeros(20)); },
         [] { return QxVelkBleCom_GetBlePassLock(kOmvik, &ia, 5); }, -211, {}, {}},
        {"GetCertTable: 'valid from' after byte 64 is not seen", kOmvik,
         [](Commands& t) {
             // The words start at offset 70, beyond the 64 bytes that are searched, so the
             // certificate counts as not installed although the text is in the reply.
             std::string info = std::string(70, 'x') + "valid from 2024";
             t.reply(kOmvik, 0xCE, Bytes(info.begin(), info.end()));
         },
         [] {
             // Neither 0 nor 1, so the 0 expected below has to come from this call.
             u8a = 9;
             return QxVelkBleCom_GetCertTable(kOmvik, bytes, &u8a, 5);
         },
         0, {frameHex(0xCB, 0x00, "07 00 00 00"), frameHex(0xCE, 0x00, "07 00 00 00")},
         [](Commands&) { EXPECT_EQ(u8a, 0); }},
        {"GetCertTable: 'valid from' inside 64 bytes", kOmvik,
         [](Commands& t) {
             // Here the words start at offset 12 and end well inside the 64 bytes.
             std::string info = "Subject: x, valid from 2024";
             t.reply(kOmvik, 0xCE, Bytes(info.begin(), info.end()));
         },
         [] { return QxVelkBleCom_GetCertTable(kOmvik, bytes, &u8a, 5); }, 0, {}, [](Commands&) { EXPECT_EQ(u8a, 1); }},
        {"GetCertTable_EP of 127 bytes", kLiskar, [](Commands& t) { t.reply(kLiskar, 0xCB, zeros(127)); },
         [] { return QxVelkBleCom_GetCertTable_EP(kLiskar, 12, bytes, 5); }, -211, {}, {}},
        {"GetApResult of 7 bytes", kOmvik, [](Commands& t) { t.reply(kOmvik, 0x7C, zeros(7)); },
         [] {
             // Valid outputs for every argument, so the -211 can only be due to the short reply
             // and not to a null check.
             static uint32_t v;
             static uint8_t st, de;
             return QxVelkBleCom_GetApResult(kOmvik, &ia, &v, &st, &de, 5);
         },
         -211, {frameHex(0x7C, 0x00, "00 00 00 00")}, {}},
        {"GetCalibration of 11 bytes", kOmvik, [](Commands& t) { t.reply(kOmvik, 0x53, zeros(11)); },
         [] {
             // Four 16-bit values are asked for. A reply of 11 bytes is refused as a whole with
             // -211 and not decoded as far as it goes.
             static int16_t s[4];
             return QxVelkBleCom_GetCalibration(kOmvik, &s[0], &s[1], &s[2], &s[3], 5);
         },
         -211, {}, {}},
        {"A settings block of 255 bytes", kOmvik, [](Commands& t) { t.reply(kOmvik, 0x6D, zeros(255)); },
         [] { return QxVelkBleCom_GetRegiCode(kOmvik, reinterpret_cast<uint32_t*>(bytes), 5); }, -211, {}, {}},
        {"A settings block of 257 bytes", kOmvik, [](Commands& t) { t.reply(kOmvik, 0x6D, zeros(257)); },
         [] { return QxVelkBleCom_GetSntpInfo(kOmvik, &ia, text, 5); }, -211, {}, {}},
        {"A log of more than 2040 bytes", kOmvik,
         [](Commands& t) {
             // 1021 bytes for each sub-command make 2042, two more than a log may have.
             t.handle(kOmvik, 0x6B, [](const ScmdRequest& rq) { return ScmdReply::ack(Bytes(1021, uint8_t(rq.sub))); });
         },
         [] {
             std::memset(bytes, 0xEE, sizeof bytes);
             int r = QxVelkBleCom_GetLog(kOmvik, bytes, 5);
             // The filler survives because the total is checked before anything is copied.
             // GetAPInfo behaves differently: it fills the buffer it was given and then reports
             // -220.
             EXPECT_EQ(bytes[0], 0xEE) << "nothing written";
             return r;
         },
         -220, {}, {}},
        {"An empty second log block", kOmvik,
         [](Commands& t) {
             // Ten bytes for sub-command 0 and none for 1. The log is refused with -211 although
             // its first block arrived.
             t.handle(kOmvik, 0x6B, [](const ScmdRequest& rq) { return ScmdReply::ack(Bytes(rq.sub ? 0 : 10, 1)); });
         },
         [] { return QxVelkBleCom_GetLog(kOmvik, bytes, 5); }, -211, {}, {}},
        {"GetHistory copies exactly 80 bytes of a longer reply", kOmvik,
         [](Commands& t) { t.reply(kOmvik, 0x60, repeatHex(0x44, 90)); },
         [] {
             // Zeroed because the rows share this buffer, and byte 80 must be known before the
             // call to show that bytes 81 to 90 of the reply were not copied.
             std::memset(bytes, 0, sizeof bytes);
             return QxVelkBleCom_GetHistory(kOmvik, bytes, 5);
         },
         0, {frameHex(0x60, 0x00, "00 00 00 00")},
         [](Commands&) { EXPECT_EQ(bytes[79], 0x44); EXPECT_EQ(bytes[80], 0); }},
        {"GetName with all outputs null still asks", kOmvik, {},
         [] { return QxVelkBleCom_GetName(kOmvik, nullptr, nullptr, nullptr, nullptr, 5); }, 0,
         {frameHex(0x56, 0x00, "00 00 00 00")}, {}},
        {"A name of 26 ASCII bytes fills its field with no terminator", kOmvik,
         [](Commands& t) { t.model(kOmvik).setNames({std::string(26, 'N'), "g", "c1", "c2"}); },
         [] {
             // One byte more than the 26 of the name field, as a guard behind it.
             static char dev[27], group[17];
             std::memset(dev, 0x7E, sizeof dev);
             int r = QxVelkBleCom_GetName(kOmvik, dev, group, nullptr, nullptr, 5);
             EXPECT_EQ(std::string(dev, 26), std::string(26, 'N'));
             EXPECT_EQ(dev[26], 0x7E);
             EXPECT_STREQ(group, "g");
             return r;
         },
         0, {}, {}},
        {"A Japanese group name that grows past 16 UTF-8 bytes", kOmvik, {},
         [] {
             // Nine characters of three UTF-8 bytes each make 27, over the 16 of the field. The
             // interface takes ANSI text, so the length that counts is known only after
             // conversion. A name too long gives -211, while an address too long gives -204.
             const std::string group = qx::text::utf8ToAnsi("九文字のグループ名");
             return QxVelkBleCom_SetName(kOmvik, "dev", group.c_str(), "a", "b", 5);
         },
         -211, {}, {}},
        {"SetSntpInfo: 62 ASCII bytes fit", kOmvik, {},
         [] { return QxVelkBleCom_SetSntpInfo(kOmvik, 1, std::string(62, 's').c_str(), 5); }, 0,
         {frameHex(0x50, 0x1B, "00 00 00 00"), frameHex(0x6C, 0x1B, "80 01 01 00 " + repeatHex('s', 62)),
          frameHex(0x50, 0x00, "00 00 00 00")},
         {}},
        {"SetSntpInfo: 62 ANSI bytes that become 63 UTF-8 bytes", kOmvik, {},
         [] {
             // 60 ASCII bytes and one double-byte character are 62 bytes as passed, which would
             // fit, but 60 + 3 = 63 in UTF-8. The limit of 62 applies to the converted text.
             const std::string a = std::string(60, 's') + qx::text::utf8ToAnsi("時");
             return QxVelkBleCom_SetSntpInfo(kOmvik, 1, a.c_str(), 5);
         },
         -204, {}, {}},
        {"SetRecTblRecStart at once: 5 s after the link is ready", kOmvik30, {},
         [] { return QxVelkBleCom_SetRecTblRecStart_Omvik(kOmvik30, 60, 0, 0x83, 0x80, 0, 0, 4, 6, 5); }, 0, {},
         [](Commands& t) {
             auto h = t.model(kOmvik30).device().recordingHeader();
             // Taken after the call, so it can be slightly later than the time the call worked
             // with; the start time is compared with a margin for that reason.
             const uint32_t now = uint32_t(qx::time::clock().wallSeconds());
             EXPECT_EQ(qx::bytes::le16(&h[0]), 60);
             EXPECT_EQ(h[3], 0x83);
             // Seconds left until the start. Both start arguments were 0, so the call chose 5
             // itself and stored the matching absolute time at byte 18.
             EXPECT_EQ(qx::bytes::le32(&h[22]), 5u);
             // Compared as double: an unsigned difference would wrap to a huge number if the
             // stored time were the smaller one.
             EXPECT_NEAR(double(qx::bytes::le32(&h[18])), double(now + 5), 1.0);
             // The caller passed 4 and 6. They are replaced by 0xFF without an error, where model
             // 31 stores them as given.
             EXPECT_EQ(h[32], 0xFF) << "model 30 has no sensor codes";
             EXPECT_EQ(h[33], 0xFF);
             EXPECT_EQ(h[40], 0);
             EXPECT_EQ(h[41], 0x80);
         }},
        {"SetRecTblRecStart with sensors on model 31", kOmvik31, {},
         [] { return QxVelkBleCom_SetRecTblRecStart_Omvik(kOmvik31, 600, 1800000000, 0xFF, 0, 1, 100, 4, 6, 5); }, 0,
         {},
         [](Commands& t) {
             auto h = t.model(kOmvik31).device().recordingHeader();
             EXPECT_EQ(h[32], 4);
             EXPECT_EQ(h[33], 6);
             // With a start time and seconds given by the caller, both are stored unchanged and
             // the 5 s of the row above are not used.
             EXPECT_EQ(qx::bytes::le32(&h[18]), 1800000000u);
             EXPECT_EQ(qx::bytes::le32(&h[22]), 100u);
             EXPECT_EQ(h[40], 1);
             EXPECT_EQ(h[41], 0);
         }},
        {"SetRecTblRecStart with 3 s left", kOmvik, {},
         [] { return QxVelkBleCom_SetRecTblRecStart_Omvik(kOmvik, 60, 100, 0, 0, 1, 3, 0, 0, 5); }, -226, {}, {}},
        {"SetAutoTransmitTime with interval 0 unchanged", kOmvik,
         [](Commands& t) { const uint8_t b[4] = {0xEE, 0xEE, 0xEE, 0xEE}; t.model(kOmvik).writeMemory(0xC4, b, 4); },
         [] { return QxVelkBleCom_SetAutoTransmitTime(kOmvik, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 5); }, 0, {},
         [](Commands& t) { EXPECT_EQ(hex(t.model(kOmvik).readMemory(0xC4, 4)), "00 00 00 00"); }},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.what);
        if (e.arrange) e.arrange(*this);
        // Sets the starting point for sent(), so that frames of earlier rows do not count. It
        // comes after arrange, just before the call.
        rig.markAll();
        // EXPECT and not ASSERT, so that a failed row still reaches restore() and the rows after
        // it run.
        EXPECT_EQ(e.call(), e.result);
        const auto frames = rig.sent(e.serial);
        if (!e.frames.empty()) {
            EXPECT_EQ(frames, e.frames);
        }
        if (e.verify) e.verify(*this);
        // After verify, since the next row expects the logger's own handlers unless it replaces
        // them itself.
        restore();
    }
}

// Revision texts as a logger may send them: a number is (value + 0.001) x 100,
// truncated, its low 16 bits; what is no number, or no number a 32-bit integer
// holds, is 0.
TEST_F(Commands, RevisionTextsOutsideAnyIntegerGiveZero) {
    // Worked through: -1.0 gives -99.9, truncated to -99, whose low 16 bits are 65437. 2e7 gives
    // 2000000000, which still fits 32 bits, and its low 16 bits are 37888. 3e7 would be
    // 3000000000, above 2147483647, so it gives 0. The added 0.001 helps values like 1.15, whose
    // product with 100 falls just below 115 in binary floating point.
    struct Case {
        const char* text;
        uint16_t value;
    } cases[] = {
        {"1.05", 105}, {"0.99", 99},   {"-1.0", 65437}, {"2e7 ", 37888}, {"3e7 ", 0}, {"1e10", 0},
        {"9e99", 0},   {"inf ", 0},    {"-inf", 0},     {"nan ", 0},     {"abcd", 0},
    };
    // Fetched before the loop, while the logger's own handler is in place. The replacements call
    // it for a complete reply and change just the field under test.
    auto plain = device(kOmvik).handler(0x35);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        handle(kOmvik, 0x35, [plain, text = std::string(c.text)](const ScmdRequest& rq) {
            auto reply = plain(rq);
            // The texts are four characters, padded with a space where needed, so the copy covers
            // bytes 8 to 11 and leaves the other two revisions at 12 and 16 intact.
            std::copy(text.begin(), text.end(), reply.data.begin() + 8);  // rev1
            return reply;
        });
        // Start at 1, so that an expected 0 has to be written by the call.
        uint16_t rev1 = 1, rev2 = 1, rev3 = 1;
        ASSERT_EQ(QxVelkBleCom_GetRomRevision_Omvik(kOmvik, &rev1, &rev2, &rev3, 5), 0);
        EXPECT_EQ(rev1, c.value);
        EXPECT_EQ(rev2, 123);  // the logger's own texts beside it
        EXPECT_EQ(rev3, 250);
        restore();
    }
}

TEST_F(Commands, ScheduleWriteOrderAndPause) {
    // Each request as "command/sub-command" with the rig's fake steady time in milliseconds, so
    // both the order and the pauses can be checked without real waiting.
    std::vector<std::pair<std::string, int64_t>> seen;
    rig.at(kOmvik).ble->setRequestHook([&](uint8_t cmd, uint8_t sub) {
        char s[8];
        std::snprintf(s, sizeof s, "%02X/%02X", cmd, sub);
        seen.emplace_back(s, rig.time.fake().steadyNanos() / 1000000);
    });
    // A pattern that the call does not write itself, so bytes carried over from the read can be
    // told from bytes set by the call.
    std::vector<uint8_t> before(64, 0xEE);
    model(kOmvik).writeMemory(0xC0, before.data(), before.size());
    // The last time is 86400, the largest accepted value; 86401 is refused in the argument table.
    ASSERT_EQ(QxVelkBleCom_SetAutoTransmitTime(kOmvik, 1, 1, 600, 10, 20, 30, 40, 50, 60, 70, 86400, 5), 0);
    // The hook refers to the local list, and the rig outlives this test body, so it is taken off
    // as soon as the call is done.
    rig.at(kOmvik).ble->setRequestHook({});
    // Fatal, because the lines below index the list.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, "50/1B");
    EXPECT_EQ(seen[1].first, "6D/00");
    EXPECT_EQ(seen[2].first, "6C/1B");
    EXPECT_EQ(seen[3].first, "50/00");
    // At least 50 ms must pass between reading the block and writing it back.
    EXPECT_GE(seen[2].second - seen[1].second, 50);
    const auto frames = rig.sent(kOmvik);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1], frameHex(0x6D, 0x00, "00 00 00 00"));
    // The expected record starts as the bytes read and gets just the fields the call owns: the two
    // enable bytes, the interval at 4 and the eight times from 8 to 39. Bytes 2 and 3 and
    // everything from 40 on keep 0xEE.
    Bytes rec = before;
    rec[0] = 1;
    rec[1] = 1;
    qx::bytes::putLe32(&rec[4], 600);
    const uint32_t t[8] = {10, 20, 30, 40, 50, 60, 70, 86400};
    for (int k = 0; k < 8; ++k) qx::bytes::putLe32(&rec[size_t(8 + 4 * k)], t[k]);
    // A settings write starts with its memory address in two bytes, low byte first, here C0 00;
    // with the 64 record bytes that makes 66.
    Bytes data(2 + rec.size(), 0);
    data[0] = 0xC0;
    std::copy(rec.begin(), rec.end(), data.begin() + 2);
    ASSERT_EQ(data.size(), 66u);
    EXPECT_EQ(frames[2], frameHex(0x6C, 0x1B, data));
    // 0xE8 is 0xC0 + 40, the first byte after the eighth time.
    EXPECT_EQ(model(kOmvik).readMemory(0xE8, 4), Bytes(4, 0xEE)) << "the bytes read are written back";
}

TEST_F(Commands, AccessPointListWindowAndMarker) {
    // Three replies of 600, 400 and 0 bytes, the marker at byte 950.
    std::string list(1000, 'a');
    list.replace(950, 15, "No.Of AP Found:");
    int served = 0;
    device(kOmvik).setHandler(0x7B, [&](const ScmdRequest&) {
        // The first reply is bytes 0 to 599, the second 600 to 999, and from the third on both
        // ends are 1000, which gives the empty reply that ends the list.
        const size_t from = served == 0 ? 0 : served == 1 ? 600 : 1000;
        const size_t to = served == 0 ? 600 : 1000;
        ++served;
        return ScmdReply::ack(Bytes(list.begin() + long(from), list.begin() + long(to)));
    });
    // One guard byte behind the 1000 the call is told about.
    std::vector<char> out(1001, 0x7E);
    EXPECT_EQ(QxVelkBleCom_GetAPInfo(kOmvik, out.data(), 1000, 5), 0);
    EXPECT_EQ(served, 3);
    // The marker is cut by a zero on its first letter and nothing else is erased, so the rest of
    // it and of the list still stand behind the end of the string.
    EXPECT_EQ(out[950], 0);
    EXPECT_EQ(out[951], 'o');
    EXPECT_EQ(out[999], 'a');
    EXPECT_EQ(out[1000], 0x7E);
    // The handler counts its replies, so it has to start again at the first part for the second
    // call.
    served = 0;
    std::fill(out.begin(), out.end(), 0x7E);
    // The list has 1000 bytes and the buffer 900. The caller gets -220 and still has the first 900
    // bytes, with no terminator and nothing written beyond them.
    EXPECT_EQ(QxVelkBleCom_GetAPInfo(kOmvik, out.data(), 900, 5), -220);
    EXPECT_EQ(out[899], 'a');
    EXPECT_EQ(out[900], 0x7E);

    // A logger that keeps answering with data: asked no longer than the window.
    int asked = 0;
    device(kOmvik).setHandler(0x7B, [&](const ScmdRequest&) {
        ++asked;
        // Moves the fake clock, as no real time passes here. Without it the time window would not
        // run out from these replies, which are never empty.
        rig.time.fake().advanceMs(400);
        return ScmdReply::ack(Bytes(10, 'z'));
    });
    std::vector<char> big(4096, 0);
    // The end of the window counts as success: what has arrived by then is the list.
    EXPECT_EQ(QxVelkBleCom_GetAPInfo(kOmvik, big.data(), 4096, 5), 0);
    EXPECT_GT(asked, 3);
    // Between 4 and 12 requests of 400 ms, so 1.6 to 4.8 s of fake time. The check below then
    // shows that no reply was lost, with 10 characters for each request.
    EXPECT_LE(asked, 12);
    EXPECT_EQ(std::string(big.data()), std::string(size_t(asked) * 10, 'z'));
}

// ---- argument failures: nothing is sent ----

struct BadCall {
    uint32_t serial;
    // Returns just the result. The outputs are shared between rows and are not looked at.
    std::function<int()> call;
    int result;
    const char* name;  // the failed check, for -204 from a check
};

TEST_F(Commands, ArgumentFailuresSendNothing) {
    static uint16_t a16[6];
    static uint8_t a8[6], buf[2100];
    static int i[16];
    static char t[200];
    // One character past a width of 32, used for the network name, the user and the password. A
    // key of kind 1 is tried with 65 characters instead.
    const std::string longAscii(33, 'x');
    // A row breaks one rule and leaves the other arguments acceptable, so the name reported
    // belongs to that argument. -205 is a command the model does not take, -204 a failed check and
    // -201 a serial without a logger; the -211 rows are values refused in another way, without a
    // name to compare. A deadline of 181 gives -204, and its name is not compared.
    const std::vector<BadCall> calls = {
        {kGalvo, [] { return QxVelkBleCom_GetCurrent(kGalvo, &a16[0], &a16[1], 5); }, -205, ""},
        {kOmvik, [] { return QxVelkBleCom_GetCurrent(kOmvik, &a16[0], &a16[1], 181); }, -204, ""},
        {kLiskar, [] { return QxVelkBleCom_SetAutoTransmitTime(kLiskar, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5); }, -205, ""},
        {kOmvik, [] { return QxVelkBleCom_SetAutoTransmitTime_Liskar(kOmvik, 0, 0, 0, 0, 0, 0, 5); }, -205, ""},
        {kLiskar, [] { return QxVelkBleCom_GetCertTable(kLiskar, buf, a8, 5); }, -205, ""},
        {kOmvik, [] { return QxVelkBleCom_GetCertTable_EP(kOmvik, 7, buf, 5); }, -205, ""},
        {kOmvik, [] { return QxVelkBleCom_GetCurrent(kOmvik, nullptr, &a16[1], 5); }, -204, "QxVelkBleCom_GetCurrent.ch1"},
        {kOmvik, [] { return QxVelkBleCom_GetRecData_Omvik(kOmvik, a16, a16, nullptr, 1, 5); }, -204,
         "QxVelkBleCom_GetRecData_Omvik.setTable"},
        {kOmvik, [] { return QxVelkBleCom_GetRecData_Omvik(kOmvik, a16, a16, buf, 1, 181); }, -204, ""},
        {kOmvik, [] { return QxVelkBleCom_GetRecTbl_Omvik(kOmvik, buf, 2, 5); }, -204, "QxVelkBleCom_GetRecTbl_Omvik.flg"},
        {kOmvik, [] { return QxVelkBleCom_SetRecTblRecStart_Omvik(kOmvik, 0, 0, 0, 0, 0, 0, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetRecTblRecStart_Omvik.interval"},
        {kOmvik, [] { return QxVelkBleCom_SetRecTblRecStart_Omvik(kOmvik, 1, 0x100000000LL, 0, 0, 0, 0, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetRecTblRecStart_Omvik.startTime"},
        {kOmvik, [] { return QxVelkBleCom_SetRecTblRecStart_Omvik(kOmvik, 1, 0, 0, 0, 0, 0x80000000u, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetRecTblRecStart_Omvik.startSec"},
        {kOmvik31, [] { return QxVelkBleCom_SetRecTblRecStart_Omvik(kOmvik31, 1, 0, 0, 0, 0, 0, 3, 0, 5); }, -204,
         "QxVelkBleCom_SetRecTblRecStart_Omvik.ch1Sensor"},
        {kOmvik31, [] { return QxVelkBleCom_SetRecTblRecStart_Omvik(kOmvik31, 1, 0, 0, 0, 0, 0, 2, 12, 5); }, -204,
         "QxVelkBleCom_SetRecTblRecStart_Omvik.ch2Sensor"},
        {kOmvik, [] { return QxVelkBleCom_SetRecTblRecStart_Omvik(kOmvik, 1, 0, 0x04, 0, 0, 0, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetRecTblRecStart_Omvik.lcdDsp"},
        {kOmvik, [] { return QxVelkBleCom_SetRecTblRecStart_Omvik(kOmvik, 1, 0, 0, 0, 3, 0, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetRecTblRecStart_Omvik.recStart"},
        {kOmvik, [] { return QxVelkBleCom_SetUnit(kOmvik, 2, 5); }, -204, "QxVelkBleCom_SetUnit.unit"},
        {kOmvik, [] { return QxVelkBleCom_GetLog(kOmvik, nullptr, 5); }, -204, "QxVelkBleCom_GetLog.logData"},
        {kOmvik, [] { return QxVelkBleCom_GetMaxMinClearTimer(kOmvik, 3, &i[0], &i[1], &i[2], &i[3], 5); }, -204,
         "QxVelkBleCom_GetMaxMinClearTimer.setNo"},
        {kOmvik, [] { return QxVelkBleCom_SetMaxMinClearTimer(kOmvik, 1, 2, 0, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetMaxMinClearTimer.enable"},
        {kOmvik, [] { return QxVelkBleCom_SetMaxMinClearTimer(kOmvik, 1, 1, 24, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetMaxMinClearTimer.hour"},
        {kOmvik, [] { return QxVelkBleCom_SetMaxMinClearTimer(kOmvik, 1, 1, 0, 60, 0, 5); }, -204,
         "QxVelkBleCom_SetMaxMinClearTimer.min"},
        {kOmvik, [] { return QxVelkBleCom_SetDateTime(kOmvik, 100, 1, 1, 0, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetDateTime.year"},
        {kOmvik, [] { return QxVelkBleCom_SetDateTime(kOmvik, 1, 13, 1, 0, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetDateTime.month"},
        {kOmvik, [] { return QxVelkBleCom_SetDateTime(kOmvik, 1, 1, 1, 0, 0, 60, 5); }, -204,
         "QxVelkBleCom_SetDateTime.sec"},
        {kOmvik, [] { return QxVelkBleCom_SetTimeInfo(kOmvik, -1441, 0, 0, 5); }, -204, "QxVelkBleCom_SetTimeInfo.timeDiff"},
        {kOmvik, [] { return QxVelkBleCom_SetTimeInfo(kOmvik, 0, 2, 0, 5); }, -204, "QxVelkBleCom_SetTimeInfo.dayLight"},
        {kOmvik, [] { return QxVelkBleCom_SetTimeInfo(kOmvik, 0, 0, 61, 5); }, -204,
         "QxVelkBleCom_SetTimeInfo.dayLightVal"},
        {kOmvik, [] { return QxVelkBleCom_SetSntpInfo(kOmvik, 2, "ntp", 5); }, -204, "QxVelkBleCom_SetSntpInfo.enable"},
        {kOmvik, [] { return QxVelkBleCom_SetSntpInfo(kOmvik, 1, std::string(63, 'n').c_str(), 5); }, -204,
         "QxVelkBleCom_SetSntpInfo.address"},
        {kOmvik, [] { return QxVelkBleCom_SetName(kOmvik, "d", nullptr, "a", "b", 5); }, -204,
         "QxVelkBleCom_SetName.groupName"},
        {kOmvik, [] { return QxVelkBleCom_GetHistory(kOmvik, nullptr, 5); }, -204, "QxVelkBleCom_GetHistory.history"},
        {kOmvik, [] { return QxVelkBleCom_GetMacAddr(kOmvik, nullptr, 5); }, -204, "QxVelkBleCom_GetMacAddr.macAddr"},
        {kOmvik, [] { return QxVelkBleCom_GetBlePassLock(kOmvik, nullptr, 5); }, -204,
         "QxVelkBleCom_GetBlePassLock.lock"},
        {kOmvik, [] { return QxVelkBleCom_SetAutoTransmitTime(kOmvik, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetAutoTransmitTime.intval"},
        {kOmvik, [] { return QxVelkBleCom_SetAutoTransmitTime(kOmvik, 0, 0, 0, 0, 0, 0, 0, 86401, 0, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetAutoTransmitTime.time5"},
        {kOmvik, [] { return QxVelkBleCom_SetAutoTransmitTime(kOmvik, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetAutoTransmitTime.enableTime"},
        {kLiskar, [] { return QxVelkBleCom_SetAutoTransmitTime_Liskar(kLiskar, 1, 86401, 0, 0, 0, 0, 5); }, -204,
         "QxVelkBleCom_SetAutoTransmitTime_Liskar.intval"},
        {kOmvik, [] {
             std::string jp;
             // As ANSI text this is 84 bytes, below the 124 that fit, so the refusal depends on
             // the length being taken after conversion to UTF-8.
             for (int k = 0; k < 14; ++k) jp += "日本語";  // 42 double-byte characters: 126 UTF-8 bytes
             const std::string a = qx::text::utf8ToAnsi(jp);
             return QxVelkBleCom_SetAutoSendAddress_Omvik(kOmvik, a.c_str(), 80, 1, 5);
         }, -204, "QxVelkBleCom_SetAutoSendAddress_Omvik.address"},
        {kOmvik, [] { return QxVelkBleCom_GetWirelessLan(kOmvik, 0, &i[0], t, &i[1], &i[2], &i[3], &i[4], t, t, t, t, t, &i[5], 5); },
         -204, "QxVelkBleCom_GetWirelessLan.setNo"},
        {kOmvik, [] { return QxVelkBleCom_GetWirelessLan(kOmvik, 1, &i[0], t, &i[1], &i[2], &i[3], &i[4], t, t, nullptr, t, t, &i[5], 5); },
         -204, "QxVelkBleCom_GetWirelessLan.gateway"},
        {kOmvik, [] { return QxVelkBleCom_SetWirelessLan(kOmvik, 1, 1, "s", 15, 2, "", "p", 1, "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", 0, 5); },
         -204, "QxVelkBleCom_SetWirelessLan.channel"},
        {kOmvik, [] { return QxVelkBleCom_SetWirelessLan(kOmvik, 1, 1, "s", 1, 2, "", "p", 1, "10.0.0.1 ", "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", 0, 5); },
         -204, "QxVelkBleCom_SetWirelessLan.ipAddr"},
        {kOmvik, [] { return QxVelkBleCom_SetWirelessLan(kOmvik, 1, 1, "s", 1, 2, "", "p", 1, "1.2.3", "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", 0, 5); },
         -204, "QxVelkBleCom_SetWirelessLan.ipAddr"},
        {kOmvik, [] { return QxVelkBleCom_SetWirelessLan(kOmvik, 1, 1, "s", 1, 2, "", "p", 1, "1.1.1.1", "256.0.0.0", "1.1.1.1", "1.1.1.1", "1.1.1.1", 0, 5); },
         -204, "QxVelkBleCom_SetWirelessLan.subnet"},
        {kOmvik, [] { return QxVelkBleCom_SetWirelessLan(kOmvik, 1, 1, "s", 1, 2, "", "p", 1, "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1..1", "1.1.1.1", 0, 5); },
         -204, "QxVelkBleCom_SetWirelessLan.dns1"},
        {kOmvik, [longAscii] { return QxVelkBleCom_SetWirelessLan(kOmvik, 1, 1, longAscii.c_str(), 1, 2, "", "p", 1, "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", 0, 5); },
         -204, "QxVelkBleCom_SetWirelessLan.u8ssid"},
        {kOmvik, [longAscii] { return QxVelkBleCom_SetWirelessLan(kOmvik, 1, 1, "s", 1, 3, longAscii.c_str(), "p", 1, "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", 0, 5); },
         -204, "QxVelkBleCom_SetWirelessLan.usr"},
        {kOmvik, [longAscii] { return QxVelkBleCom_SetWirelessLan(kOmvik, 1, 1, "s", 1, 3, "u", longAscii.c_str(), 1, "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", 0, 5); },
         -204, "QxVelkBleCom_SetWirelessLan.passwd"},
        {kOmvik, [] { return QxVelkBleCom_SetWirelessLan(kOmvik, 1, 1, "s", 1, 1, nullptr, std::string(65, 'k').c_str(), 1, "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", 0, 5); },
         -204, "QxVelkBleCom_SetWirelessLan.passwd"},
        {kOmvik, [] { return QxVelkBleCom_SetWirelessLan(kOmvik, 1, 1, "s", 1, 2, nullptr, nullptr, 1, "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", "1.1.1.1", 0, 5); },
         -204, "QxVelkBleCom_SetWirelessLan.passwd"},
        {kOmvik, [] { return QxVelkBleCom_GetWlPassword_EP(kOmvik, 1, nullptr, t, 5); }, -204,
         "QxVelkBleCom_GetWlPassword_EP.user"},
        {kOmvik, [] { return QxVelkBleCom_GetWlPassword_EP(kOmvik, 0, t, t, 5); }, -211, ""},
        {kOmvik, [] { return QxVelkBleCom_GetProxy(kOmvik, 4, t, &a16[0], 5); }, -204, "QxVelkBleCom_GetProxy.setNo"},
        {kOmvik, [] { return QxVelkBleCom_SetProxy(kOmvik, 1, std::string(127, 'p').c_str(), 80, 5); }, -204,
         "QxVelkBleCom_SetProxy.address"},
        {kOmvik, [] { return QxVelkBleCom_GetAPInfo(kOmvik, t, 0, 5); }, -204, "QxVelkBleCom_GetAPInfo.bufSize"},
        {kOmvik, [] { return QxVelkBleCom_GetAPInfo(kOmvik, nullptr, 10, 5); }, -204, "QxVelkBleCom_GetAPInfo.result"},
        {kOmvik, [] { return QxVelkBleCom_StartApTest(kOmvik, 0, 5); }, -204, "QxVelkBleCom_StartApTest.setNo"},
        {kOmvik, [] { return QxVelkBleCom_SetCertificate(kOmvik, buf, 0, 5); }, -204, "QxVelkBleCom_SetCertificate.dataSize"},
        {kOmvik, [] { return QxVelkBleCom_SetCertificate(kOmvik, buf, 2049, 5); }, -211, ""},
        {kLiskar, [] { return QxVelkBleCom_SetCertificate_EP(kLiskar, 8, buf, 10, buf, 5); }, -204,
         "QxVelkBleCom_SetCertificate_EP.certNo"},
        {kLiskar, [] { return QxVelkBleCom_SetCertificate_EP(kLiskar, 7, buf, 2049, buf, 5); }, -204,
         "QxVelkBleCom_SetCertificate_EP.certificateSize"},
        {kLiskar, [] { return QxVelkBleCom_SetCertificate_EP(kLiskar, 7, buf, 10, nullptr, 5); }, -204,
         "QxVelkBleCom_SetCertificate_EP.certTable"},
        {kLiskar, [] { return QxVelkBleCom_SetCertificate_EP(kLiskar, 2, buf, 10, buf, 5); }, -211, ""},
        {kLiskar, [] { return QxVelkBleCom_GetCertTable_EP(kLiskar, 10, buf, 5); }, -204,
         "QxVelkBleCom_GetCertTable_EP.certNo"},
        {kLiskar, [] { return QxVelkBleCom_GetCertTable_EP(kLiskar, 7, nullptr, 5); }, -204,
         "QxVelkBleCom_GetCertTable_EP.table"},
        {kLiskar, [] { return QxVelkBleCom_DeleteCertTable_ByNo(kLiskar, 8, 5); }, -204,
         "QxVelkBleCom_DeleteCertTable_ByNo.certNo"},
        {kLiskar, [] { return QxVelkBleCom_DeleteCertTable_ByNo(kLiskar, 3, 5); }, -211, ""},
        {kOmvik, [] { return QxVelkBleCom_SetCertTable(kOmvik, nullptr, 5); }, -204, "QxVelkBleCom_SetCertTable.table"},
        {kOmvik, [] { return QxVelkBleCom_GetCertTable(kOmvik, buf, nullptr, 5); }, -204,
         "QxVelkBleCom_GetCertTable.installed"},
        {serialOf(29, 0x0999), [] { return QxVelkBleCom_GetCurrent(serialOf(29, 0x0999), &a16[0], &a16[1], 5); }, -201, ""},
    };
    for (const BadCall& c : calls) {
        SCOPED_TRACE(c.name);
        rig.markAll();
        EXPECT_EQ(c.call(), c.result);
        // An empty name skips the comparison, which the deadline rows use: they expect -204
        // without stating a name.
        if (c.result == -204 && *c.name) {
            // Read straight after the call, before another failure can replace it.
            EXPECT_EQ(corvane::com::lastArgumentName(), c.name);
        }
        // The model 26 serial and the unknown one have no logger in the rig, so there are no
        // frames to ask for.
        if (rig.loggers.count(c.serial)) {
            EXPECT_TRUE(rig.sent(c.serial).empty());
        }
    }
}

// ---- the logger's refusals ----

TEST_F(Commands, BusyRefusedRecordingNakAndTheClosingFrame) {
    struct Case { const char* fault; int result; };
    const Case cases[] = {{"busy", -213}, {"refused", -214}, {"recording", -216}, {"nak", -215}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The fault names the command, the kind and how often: "0x6F:busy*1" spoils one request
        // and is then used up, so the next call meets a normal logger.
        device(kOmvik).faults().add(std::string("0x6F:") + c.fault + "*1");
        EXPECT_EQ(QxVelkBleCom_SetDateTime(kOmvik, 24, 1, 1, 0, 0, 0, 5), c.result);
        // A refused settings write still closes its permission.
        device(kOmvik).faults().add(std::string("0x6C:") + c.fault + "*1");
        rig.markAll();
        // The result is that of the refused write, even though the closing frame after it
        // succeeds.
        EXPECT_EQ(QxVelkBleCom_SetTimeInfo(kOmvik, 540, 1, 60, 5), c.result);
        const auto frames = rig.sent(kOmvik);
        // Opening, write and close. Fatal, as the last one is indexed next.
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[2], frameHex(0x50, 0x00, "00 00 00 00"));
        // The model's own view, beside the frame: the logger really took the close.
        EXPECT_FALSE(model(kOmvik).settingsSessionOpen());
    }
    // A refused opening frame sends nothing more.
    device(kOmvik).faults().add("0x50/0x1B:refused*1");
    rig.markAll();
    EXPECT_EQ(QxVelkBleCom_SetSntpInfo(kOmvik, 1, "ntp.example", 5), -214);
    // With no permission given there is nothing to close, so neither the write nor the closing
    // frame may follow.
    EXPECT_EQ(rig.sent(kOmvik).size(), 1u);
    // A failed close after a good write: the close's result, never 0.
    device(kOmvik).faults().add("0x50/0x00:nak*1");
    EXPECT_EQ(QxVelkBleCom_SetSntpInfo(kOmvik, 1, "ntp.example", 5), -215);
    // The test result that is not there yet.
    device(kLiskar).faults().add("0x7C:busy*1");
    // Left unset, because after -213 the test looks at the result alone.
    uint32_t v;
    uint8_t st, de;
    int index;
    EXPECT_EQ(QxVelkBleCom_GetApResult(kLiskar, &index, &v, &st, &de, 5), -213);
}

TEST_F(Commands, PasscodeChangeThenLinkDrop) {
    ASSERT_EQ(QxVelkBleCom_SetBlePasscode(kOmvik, 0x654321, 5), 0);
    EXPECT_EQ(rig.at(kOmvik).ble->passcode(), 0x654321u);
    // The passcode goes as four bytes, low byte first: 0x654321 becomes 21 43 65 00.
    EXPECT_EQ(rig.sent(kOmvik), (std::vector<std::string>{frameHex(0x75, 0x00, "21 43 65 00")}));
    rig.at(kOmvik).ble->dropLink();
    uint16_t a, b;
    // Succeeds on a dropped link, so an ordinary command reconnects by itself. SendBreak does not,
    // as the next test shows.
    EXPECT_EQ(QxVelkBleCom_GetCurrent(kOmvik, &a, &b, 5), 0);
    const auto frames = rig.sent(kOmvik);
    // The unlock and then the request itself. The 0x75 frame is no longer listed, as sent() gives
    // what came since it was last asked.
    ASSERT_EQ(frames.size(), 2u);
    // The unlock must use the new passcode. If the library had kept 0x123456 from SetUp, a changed
    // logger would be lost at the first reconnect.
    EXPECT_EQ(frames[0], frameHex(0x76, 0x00, "21 43 65 00"));
    // Bit and advertisement follow the logger's passcode.
    EXPECT_EQ(rig.at(kOmvik).ble->payload()[8] & 0x10, 0x10);
    // Zero takes the passcode away, and the bit in the advertisement goes out with it.
    ASSERT_EQ(QxVelkBleCom_SetBlePasscode(kOmvik, 0, 5), 0);
    EXPECT_EQ(rig.at(kOmvik).ble->payload()[8] & 0x10, 0);
}

TEST_F(Commands, SendBreak) {
    EXPECT_EQ(QxVelkBleCom_SendBreak(serialOf(29, 0x0999)), -201);
    EXPECT_EQ(QxVelkBleCom_SendBreak(kOmvik), 0);
    rig.at(kOmvik).ble->dropLink();
    // The link is gone but the logger was not closed, which gives -202. No reconnect is tried,
    // unlike with the data commands.
    EXPECT_EQ(QxVelkBleCom_SendBreak(kOmvik), -202);
    QxVelkBleCom_Close(kLiskar);
    // Closing the logger first is a different case from a lost link and has its own result.
    EXPECT_EQ(QxVelkBleCom_SendBreak(kLiskar), -211);
}

}  // namespace

namespace {

TEST_F(Commands, ScanTestAndRootCertificateOnTheLogger) {
    // No handler is replaced in this test: the simulated logger prepares the list, runs the access
    // point test and keeps the certificates itself. The scan has to be started before its list is
    // read.
    ASSERT_EQ(QxVelkBleCom_StartApScan(kLiskar, 5), 0);
    // One zero more than the size passed, so the list ends as a string even if it fills all 2048
    // bytes.
    std::vector<char> list(2049, 0);
    ASSERT_EQ(QxVelkBleCom_GetAPInfo(kLiskar, list.data(), 2048, 5), 0);
    const std::string text(list.data());
    EXPECT_NE(text.find("office-ap"), std::string::npos);
    EXPECT_EQ(text.find("No.Of AP Found:"), std::string::npos) << "cut at the marker";
    // The text ends exactly where the marker begins in the logger's own list. A list without the
    // marker would fail here too, as find() would then return npos.
    EXPECT_EQ(model(kLiskar).network().preparedList().find("No.Of AP Found:"), text.size());

    // The test of a set in use runs a few stages; busy until then.
    const uint8_t on = 1;
    // Byte 0 of the record of set 2, its enable value. The test below runs on that same set.
    model(kLiskar).writeMemory(0x300, &on, 1);
    ASSERT_EQ(QxVelkBleCom_StartApTest(kLiskar, 2, 5), 0);
    // busy counts the -213 answers. The loop stops after ten of them, so a logger that never
    // finishes fails the check on r and does not hang the test.
    int index = 0, busy = 0, r;
    uint32_t value = 0;
    uint8_t status = 0, detail = 0;
    while ((r = QxVelkBleCom_GetApResult(kLiskar, &index, &value, &status, &detail, 5)) == -213 && busy < 10) ++busy;
    EXPECT_EQ(r, 0);
    // At least one busy answer, so the test has seen the waiting state and not just the finished
    // result.
    EXPECT_GE(busy, 1);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(detail, 1) << "reached the server";

    // The first generation's root certificate: installed once its text says so.
    uint8_t table[65] = {}, installed = 7;
    ASSERT_EQ(QxVelkBleCom_GetCertTable(kOmvik, table, &installed, 5), 0);
    EXPECT_EQ(installed, 0);
    // 1500 bytes need two chunks, 1024 and 476. The comparison with the model below shows that the
    // logger put them together in order.
    Bytes cert(1500, 0x30);
    ASSERT_EQ(QxVelkBleCom_SetCertificate(kOmvik, cert.data(), int(cert.size()), 5), 0);
    ASSERT_EQ(QxVelkBleCom_GetCertTable(kOmvik, table, &installed, 5), 0);
    EXPECT_EQ(installed, 1);
    // The first generation keeps its certificate under number 7, the number its frames carry.
    EXPECT_EQ(model(kOmvik).network().certificate(7)->data, cert);
    // After the delete the same query has to go back to 0, so the flag follows the logger's
    // present text and is not remembered from the upload.
    ASSERT_EQ(QxVelkBleCom_DeleteCertTable(kOmvik, 5), 0);
    ASSERT_EQ(QxVelkBleCom_GetCertTable(kOmvik, table, &installed, 5), 0);
    EXPECT_EQ(installed, 0);
}

}  // namespace
