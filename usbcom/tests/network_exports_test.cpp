// The upload, Wi-Fi, wired-LAN and proxy exports against simulated loggers in
// this process: check orders, texts and lengths, the frames and packets the
// logger sees, and what ends up in its settings memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/tests/support/sim_attach.h"

using namespace qx::usbcom;
using qx::bytes::hex;
using namespace qx::usbcom::simtest;

namespace {

// Calls the network exports on simulated loggers and compares the result with three things: the
// return code, the frames or packets received, and the bytes left in settings memory. SimRig
// attaches the loggers; the first serial one sits on this port, and vendor devices count from 0.
// Serial writes run as a session: a permission frame, a block read where old bytes must survive,
// the write, and a closing frame. Vendor writes go in 64-byte windows of two packets each. Buffers
// are filled with marker bytes beforehand, so that bytes left alone can be told from bytes
// written.
constexpr int kFirstPort = 201;


// Written in the form hex() uses, for splicing into an expected frame: repeatHex(0x61, 3) gives
// "61 61 61".
std::string repeatHex(uint8_t b, size_t n) { return hex(std::vector<uint8_t>(n, b)); }

// Reads the simulated logger's memory directly, not through a Get export, so a write is checked
// independently of the code that reads settings back.
std::vector<uint8_t> memory(const SimLogger& l, uint32_t address, size_t n) { return l.model->readMemory(address, n); }

// Japanese text in the caller's code page.
std::string ansi(const char* utf8) { return qx::text::utf8ToAnsi(utf8); }
// Gives text whose length depends on the encoding, to show which one a limit counts: kanji(16) is
// 32 bytes in the caller's code page but 48 in UTF-8.
std::string kanji(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "漢";  // two ANSI bytes, three UTF-8 bytes
    return ansi(s.c_str());
}

class NetworkExports : public ::testing::Test {
protected:
    // Comes before the rig so that the simulated loggers are built, used and destroyed under fake
    // time.
    qx::time::ScopedFakeTime time_;
    SimRig rig_;
};

// ---- upload schedule and destination ----

TEST_F(NetworkExports, SerialScheduleWriteSendsTheSessionFramesInOrder) {
    SimLogger& l = rig_.add(kOmvik);
    // The marker value shows which bytes the write carries over from its preceding read.
    std::vector<uint8_t> before(64, 0xEE);
    l.model->writeMemory(0xC0, before.data(), before.size());

    ASSERT_EQ(QxSorelCom_SetAutoTransmitTime(kOmvik, 0, 1, 0, 100, 200, 300, 400, 500, 600, 700, 800, 2), 0);

    // The expected record is the old window with only the schedule fields replaced. Interval 0 is
    // stored as 3600, and the eight event times follow from offset 8 in steps of 4, so 100 lies at
    // offset 8 and 800 at offset 36. Bytes 2 and 3 and everything from offset 40 stay 0xEE.
    std::vector<uint8_t> rec = before;
    rec[0] = 0;
    rec[1] = 1;
    qx::bytes::putLe32(rec.data() + 4, 3600);
    for (int k = 0; k < 8; ++k) qx::bytes::putLe32(rec.data() + 8 + 4 * k, uint32_t(100 * (k + 1)));
    // The length in the write frame covers the address too: 0x42 is 66, two address bytes plus 64
    // data bytes. The address C0 00 is low byte first, so 0x00C0. The read has to come before the
    // write because it supplies the bytes that are kept.
    EXPECT_EQ(receivedHex(l), (std::vector<std::string>{
                               wireFrame("01 50 1B 00 00"),
                               wireFrame("01 6D 00 00 00"),
                               wireFrame("01 6C 1B 42 00 C0 00 " + hex(rec)),
                               wireFrame("01 50 00 00 00"),
                           }));
    // Offset 4 of the record: 3600 is 0x0E10, stored low byte first. The address after it, 0xE8,
    // is offset 40, the first byte behind the last event time.
    EXPECT_EQ(hex(memory(l, 0xC4, 4)), "10 0E 00 00");
    EXPECT_EQ(hex(memory(l, 0xE8, 4)), "EE EE EE EE");  // kept as read
    // The permission frame goes on a port opening of its own.
    EXPECT_EQ(rig_.serial().opens(kFirstPort), 2);
    EXPECT_FALSE(rig_.serial().isOpen(kFirstPort));
    EXPECT_FALSE(l.model->settingsSessionOpen());
}

TEST_F(NetworkExports, SecondRevisionScheduleWritesFortyEightBytes) {
    SimLogger& l = rig_.add(kLiskar);
    ASSERT_EQ(QxSorelCom_SetAutoTransmitTime_Liskar(kLiskar, 1, 600, 0x8000, 0, 120, 180, 2), 0);
    auto frames = receivedHex(l);
    ASSERT_EQ(frames.size(), 4u);
    // Length 0x32 is 50: two address bytes and 48 data bytes, against 64 on the first-revision
    // models.
    EXPECT_EQ(frames[2].substr(0, 20), "01 6C 1B 32 00 C0 00");
    // Each byte takes two digits and a space, except that the last has no space. Seven leading
    // bytes, 48 data bytes and two closing bytes make 57, so 170 characters.
    EXPECT_EQ(frames[2].size(), (7 + 48 + 2) * 3 - 1);

    int enable = -1, interval = -1;
    uint16_t p[4] = {};
    ASSERT_EQ(QxSorelCom_GetAutoTransmitTime_Liskar(kLiskar, &enable, &interval, &p[0], &p[1], &p[2], &p[3], 2), 0);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(interval, 600);
    // The top bit is set, so a value handled as a signed 16-bit number on the way would come back
    // changed.
    EXPECT_EQ(p[0], 0x8000);
    EXPECT_EQ(p[2], 120);
    EXPECT_EQ(p[3], 180);
}

TEST_F(NetworkExports, ScheduleEventTimesComeFromTheirOwnOffsetsOnBothPaths) {
    for (uint32_t serial : {kSorel, kOmvik}) {
        // A fresh rig for each pass, so the vendor logger and the serial logger are tested one at
        // a time with no state carried over.
        SimRig rig;
        SimLogger& l = rig.add(serial);
        std::vector<uint8_t> rec(64, 0);
        rec[0] = 1;
        rec[1] = 0;
        qx::bytes::putLe32(rec.data() + 4, 86400);
        // Eight different values, 1000 to 1007, so that two swapped or shifted offsets show up as
        // a wrong number and not as a match.
        for (int k = 0; k < 8; ++k) qx::bytes::putLe32(rec.data() + 8 + 4 * k, uint32_t(1000 + k));
        l.model->writeMemory(0xC0, rec.data(), rec.size());
        int v[11];
        std::fill(std::begin(v), std::end(v), -1);
        ASSERT_EQ(QxSorelCom_GetAutoTransmitTime(serial, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                                                 &v[8], &v[9], &v[10], 2),
                  0);
        EXPECT_EQ(v[0], 1);
        EXPECT_EQ(v[1], 0);
        EXPECT_EQ(v[2], 86400);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(v[3 + k], 1000 + k) << serial << " event " << k;
    }
}

TEST_F(NetworkExports, VendorScheduleWritePatchesTheWindow) {
    SimLogger& l = rig_.add(kSorel);
    std::vector<uint8_t> before(64, 0x5A);
    l.model->writeMemory(0xC0, before.data(), before.size());
    ASSERT_EQ(QxSorelCom_SetAutoTransmitTime(kSorel, 1, 1, 86400, 1, 2, 3, 4, 5, 6, 7, 8, 2), 0);
    auto m = memory(l, 0xC0, 64);
    // Bytes 2 and 3 keep their old 0x5A, which is why the window is read before it is written.
    // 86400, the largest interval accepted, is 0x15180 and is stored as 80 51 01 00.
    EXPECT_EQ(hex(m.data(), 8), "01 01 5A 5A 80 51 01 00");
    // The eighth event time, at offset 8 + 4 * 7. The next check finds the old bytes right behind
    // it.
    EXPECT_EQ(qx::bytes::le32(m.data() + 36), 8u);
    EXPECT_EQ(hex(m.data() + 40, 2), "5A 5A");
    // The read and the write share one opening here, while a serial logger needs a separate one
    // for the permission frame.
    EXPECT_EQ(rig_.vendor().opens(0), 1);
}

TEST_F(NetworkExports, UploadCheckOrders) {
    rig_.add(kOmvik);
    rig_.add(kLiskar);
    rig_.add(kSorel);
    int i[11];
    uint16_t u[4];
    char buf[200] = {};
    // The exports run while this table is being filled, and the loop below only compares results.
    // Here -20 is a bad argument, -40 a model that lacks the function and -25 text that is too
    // long. Several rows break two rules at once to pin which check comes first: interval 86401 on
    // kLiskar gives -20, so the range is tested before the model. The 42 double-byte characters
    // are 84 bytes as passed but 126 in UTF-8, over the limit of 124.
    struct Case {
        const char* what;
        int result;
        int expected;
    } cases[] = {
        {"interval 86401 before the model", QxSorelCom_SetAutoTransmitTime(kLiskar, 1, 0, 86401, 0, 0, 0, 0, 0, 0, 0, 0, 2), -20},
        {"schedule on a second-revision model", QxSorelCom_SetAutoTransmitTime(kLiskar, 1, 0, 60, 0, 0, 0, 0, 0, 0, 0, 0, 2), -40},
        {"time-out 181", QxSorelCom_SetAutoTransmitTime(kOmvik, 1, 0, 60, 0, 0, 0, 0, 0, 0, 0, 0, 181), -20},
        {"serial 0", QxSorelCom_SetAutoTransmitTime(0, 1, 0, 60, 0, 0, 0, 0, 0, 0, 0, 0, 2), -20},
        {"get schedule time-out before model", QxSorelCom_GetAutoTransmitTime(kLiskar, &i[0], &i[1], &i[2], &i[3], &i[4], &i[5], &i[6], &i[7], &i[8], &i[9], &i[10], 181), -20},
        {"get schedule on second revision", QxSorelCom_GetAutoTransmitTime(kLiskar, &i[0], &i[1], &i[2], &i[3], &i[4], &i[5], &i[6], &i[7], &i[8], &i[9], &i[10], 2), -40},
        {"get schedule null output", QxSorelCom_GetAutoTransmitTime(kOmvik, &i[0], &i[1], nullptr, &i[3], &i[4], &i[5], &i[6], &i[7], &i[8], &i[9], &i[10], 2), -20},
        {"second revision schedule on model 30", QxSorelCom_SetAutoTransmitTime_Liskar(kOmvik, 1, 86401, 0, 0, 0, 0, 2), -40},
        {"second revision interval 86401", QxSorelCom_SetAutoTransmitTime_Liskar(kLiskar, 1, 86401, 0, 0, 0, 0, 2), -20},
        {"second revision get on model 9", QxSorelCom_GetAutoTransmitTime_Liskar(kSorel, &i[0], &i[1], &u[0], &u[1], &u[2], &u[3], 2), -40},
        {"vendor destination null before model", QxSorelCom_SetAutoSendAddress(kOmvik, nullptr, 80, 2), -20},
        {"vendor destination on a serial model", QxSorelCom_SetAutoSendAddress(kOmvik, "host", 80, 2), -40},
        {"vendor destination 127 bytes", QxSorelCom_SetAutoSendAddress(kSorel, std::string(127, 'a').c_str(), 80, 2), -25},
        {"vendor destination get null", QxSorelCom_GetAutoSendAddress(kOmvik, nullptr, u, 2), -20},
        {"vendor destination get on serial", QxSorelCom_GetAutoSendAddress(kOmvik, buf, u, 2), -40},
        {"serial destination on model 9 before null", QxSorelCom_SetAutoSendAddress_Omvik(kSorel, nullptr, 80, 7, 2), -40},
        {"serial destination null", QxSorelCom_SetAutoSendAddress_Omvik(kOmvik, nullptr, 80, 7, 2), -20},
        {"serial destination 125 characters", QxSorelCom_SetAutoSendAddress_Omvik(kOmvik, std::string(125, 'a').c_str(), 80, 7, 2), -25},
        {"serial destination 42 double-byte characters", QxSorelCom_SetAutoSendAddress_Omvik(kOmvik, kanji(42).c_str(), 80, 7, 2), -25},
        {"serial destination get on model 9", QxSorelCom_GetAutoSendAddress_Omvik(kSorel, buf, &u[0], &u[1], 2), -40},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // None of them reached a logger.
    EXPECT_EQ(rig_.serial().opens(kFirstPort) + rig_.serial().opens(kFirstPort + 1) + rig_.vendor().opens(0), 0);
}

TEST_F(NetworkExports, SerialDestinationFramesAndRecord) {
    SimLogger& l = rig_.add(kOmvik);
    // 124 bytes is the longest destination accepted and fills its field, leaving no terminating
    // zero in the record.
    std::string host(124, 'a');
    ASSERT_EQ(QxSorelCom_SetAutoSendAddress_Omvik(kOmvik, host.c_str(), 443, 0, 2), 0);
    auto frames = receivedHex(l);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1], wireFrame("01 6D 01 00 00"));
    // The text is followed by two 16-bit numbers, low byte first: the last argument, 0, at offset
    // 124 and then the port, 443 or 0x01BB, at offset 126. The address 00 01 means 0x0100, and the
    // length 0x82 is 130, the address plus 128 data bytes.
    EXPECT_EQ(frames[2], wireFrame("01 6C 1B 82 00 00 01 " + repeatHex('a', 124) + " 00 00 BB 01"));

    ASSERT_EQ(QxSorelCom_SetAutoSendAddress_Omvik(kOmvik, "", 443, 0, 2), 0);
    // An empty destination clears the whole field, so nothing of the earlier 124 characters is
    // left behind, and the port is still written.
    EXPECT_EQ(hex(memory(l, 0x100, 128)), repeatHex(0, 124) + " 00 00 BB 01");

    // Japanese text goes as UTF-8 and comes back in the caller's code page, 124 bytes written.
    std::string jp = ansi("送信先.example/データ");
    ASSERT_EQ(QxSorelCom_SetAutoSendAddress_Omvik(kOmvik, jp.c_str(), 8080, 7, 2), 0);
    // Reading the field as a C string works because the text is only 27 UTF-8 bytes and the rest
    // of the field is zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory(l, 0x100, 124).data())), "送信先.example/データ");
    char out[130];
    // The buffer is larger than the export needs and holds no zeros, so both the padding inside
    // the 124 bytes and the first untouched byte can be seen.
    std::memset(out, 'z', sizeof out);
    uint16_t port = 0, num = 0;
    ASSERT_EQ(QxSorelCom_GetAutoSendAddress_Omvik(kOmvik, out, &port, &num, 2), 0);
    EXPECT_EQ(std::string(out), jp);
    EXPECT_EQ(out[123], 0);
    EXPECT_EQ(out[124], 'z');  // exactly 124 bytes written
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(num, 7);
}

TEST_F(NetworkExports, VendorDestinationIsTwoWritesOnOneOpening) {
    SimLogger& l = rig_.add(kSorel);
    // 126 bytes, the longest accepted here, and the two-byte port fill the 128 bytes of both
    // windows completely. No old byte has to be kept, so no read is needed.
    std::string host(126, 'h');
    ASSERT_EQ(QxSorelCom_SetAutoSendAddress(kSorel, host.c_str(), 8443, 2), 0);
    auto packets = receivedHex(l);
    ASSERT_EQ(packets.size(), 4u);  // two two-packet writes, no read
    EXPECT_EQ(packets[0].substr(0, 2), "6C");
    // Three characters per byte put position 36 at byte 12, where the address starts, low byte
    // first: 00 03 is 0x0300, and the second write's 40 03 is 0x0340.
    EXPECT_EQ(packets[0].substr(36, 5), "00 03");
    EXPECT_EQ(packets[2].substr(36, 5), "40 03");
    EXPECT_EQ(rig_.vendor().opens(0), 1);
    char out[126];
    uint16_t port = 0;
    ASSERT_EQ(QxSorelCom_GetAutoSendAddress(kSorel, out, &port, 2), 0);
    // The host fills the buffer with no terminating zero, so the length has to be given when the
    // string is built.
    EXPECT_EQ(std::string(out, 126), host);
    EXPECT_EQ(port, 8443);
}

TEST_F(NetworkExports, FailedBlockReadStillClosesTheSession) {
    SimLogger& l = rig_.add(kOmvik);
    // The block read gets no answer once. The export must report that failure and still end the
    // session, or the logger would stay in its settings mode.
    l.scmd->faults().add("0x6D:silence*1");
    EXPECT_EQ(QxSorelCom_SetAutoSendAddress_Omvik(kOmvik, "host", 80, 7, 2), -4);
    auto frames = receivedHex(l);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames.front(), wireFrame("01 50 1B 00 00"));
    EXPECT_EQ(frames.back(), wireFrame("01 50 00 00 00"));
    // Without the old bytes there is nothing sound to merge into, so no write frame may follow the
    // failed read.
    for (const auto& f : frames) EXPECT_NE(f.substr(0, 5), "01 6C");
    EXPECT_FALSE(rig_.serial().isOpen(kFirstPort));
    EXPECT_FALSE(l.model->settingsSessionOpen());
}

TEST_F(NetworkExports, FailedSecondOpeningStillTriesTheClosingFrame) {
    SimLogger& l = rig_.add(kOmvik);
    // The permission frame's own opening succeeds; the next fails once.
    l.scmd->setHandler(0x50, [&, inner = l.scmd->handler(0x50)](const qx::sim::ScmdRequest& rq) {
        // Arms a single failure with -9 when the permission frame arrives, so it hits the next
        // opening. The closing frame carries another sub-code and does not arm it again. The
        // original handler was captured before being replaced, and it still does the real work.
        if (rq.sub == 0x1B) rig_.serial().failOpen(kFirstPort, -9, 1);
        return inner(rq);
    });
    // The result is the error of the failed opening, even though the closing frame that follows
    // gets through. No read or write frame appears between the two session frames.
    EXPECT_EQ(QxSorelCom_SetAutoSendAddress_Omvik(kOmvik, "host", 80, 7, 2), -9);
    EXPECT_EQ(receivedHex(l), (std::vector<std::string>{wireFrame("01 50 1B 00 00"), wireFrame("01 50 00 00 00")}));
    EXPECT_FALSE(l.model->settingsSessionOpen());
    EXPECT_FALSE(rig_.serial().isOpen(kFirstPort));
}

// ---- Wi-Fi, wired LAN, proxy ----

struct Wifi {
    // Defaults that every check accepts, so a test changes only the fields it is about.
    int set = 1, enable = 1;
    std::string ssid = "office";
    int ch = 6, security = 2;
    std::string user = "", password = "secret-pass";
    int dhcp = 0;
    std::string ip = "192.168.1.10", subnet = "255.255.255.0", gateway = "192.168.1.1", dns1 = "8.8.8.8",
                dns2 = "8.8.4.4";
    int proxy = 0;
    // Passes every text as a non-null pointer. Tests of null arguments therefore have to call the
    // export directly.
    int set_(uint32_t serial, uint32_t timeout = 2) const {
        return QxSorelCom_SetWirelessLan(serial, set, enable, ssid.c_str(), ch, security, user.c_str(),
                                         password.c_str(), dhcp, ip.c_str(), subnet.c_str(), gateway.c_str(),
                                         dns1.c_str(), dns2.c_str(), proxy, timeout);
    }
};

TEST_F(NetworkExports, WifiCheckOrder) {
    rig_.add(kOmvik);
    rig_.add(kSorel);
    rig_.add(kPimra);
    // Builds each row from fresh defaults, so a change made for one row cannot reach the next.
    auto with = [](auto change) {
        Wifi w;
        change(w);
        return w;
    };
    // Unlike the upload table, this one only describes the calls; the loop below makes them. -26
    // stands for text that cannot be converted to UTF-8. The length rows count UTF-8 bytes on a
    // serial logger: 11 Japanese characters are 33 bytes, over the 32 of an enterprise user, and
    // 22 are 66, over the 64 of a passphrase.
    struct Case {
        const char* what;
        uint32_t serial;
        Wifi w;
        int expected;
    } cases[] = {
        {"set 4", kOmvik, with([](Wifi& w) { w.set = 4; }), -20},
        {"enable 2", kOmvik, with([](Wifi& w) { w.enable = 2; }), -20},
        {"channel 15", kOmvik, with([](Wifi& w) { w.ch = 15; }), -20},
        {"security 5", kSorel, with([](Wifi& w) { w.security = 5; }), -20},
        {"address 256", kOmvik, with([](Wifi& w) { w.ip = "192.168.1.256"; }), -20},
        {"three numbers", kSorel, with([](Wifi& w) { w.dns2 = "8.8.4"; }), -20},
        {"time-out 181", kOmvik, with([](Wifi&) {}), -20},
        {"ssid 33 bytes", kSorel, with([](Wifi& w) { w.ssid = std::string(33, 's'); }), -25},
        {"passphrase 65 bytes", kOmvik, with([](Wifi& w) { w.password = std::string(65, 'p'); }), -25},
        {"enterprise password 33 bytes, serial", kOmvik,
         with([](Wifi& w) { w.security = 3; w.user = "u"; w.password = std::string(33, 'p'); }), -25},
        {"enterprise password 33 bytes, vendor", kSorel,
         with([](Wifi& w) { w.security = 3; w.user = "u"; w.password = std::string(33, 'p'); }), -25},
        {"enterprise user 33 bytes", kOmvik, with([](Wifi& w) { w.security = 4; w.user = std::string(33, 'u'); }), -25},
        {"20 Japanese characters", kOmvik, with([](Wifi& w) { w.ssid = kanji(20); }), -25},
        {"16 Japanese characters are 48 UTF-8 bytes", kOmvik, with([](Wifi& w) { w.ssid = kanji(16); }), -25},
        {"enterprise user of 11 Japanese characters", kOmvik,
         with([](Wifi& w) { w.security = 3; w.user = kanji(11); w.password = "p"; }), -25},
        {"personal password of 22 Japanese characters", kOmvik,
         with([](Wifi& w) { w.password = kanji(22); }), -25},
        {"ssid that does not convert", kOmvik, with([](Wifi& w) { w.ssid = "\x81"; }), -26},
        {"enterprise user that does not convert", kOmvik,
         with([](Wifi& w) { w.security = 3; w.user = "\xFF\xFF"; w.password = "p"; }), -26},
    };
    for (const auto& c : cases) {
        // The time-out is not part of Wifi, so this row is picked out by its label. If the label
        // is changed in one place only, the call goes out with time-out 2 and is no longer
        // refused.
        uint32_t timeout = std::string(c.what) == "time-out 181" ? 181 : 2;
        EXPECT_EQ(c.w.set_(c.serial, timeout), c.expected) << c.what;
    }
    // A wired-LAN model is refused before anything else, null texts included.
    EXPECT_EQ(QxSorelCom_SetWirelessLan(kPimra, 9, 9, nullptr, 99, 9, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, 0, 999),
              -40);
    // The user name may not be null even with security 2, a setting that needs only a password.
    EXPECT_EQ(QxSorelCom_SetWirelessLan(kOmvik, 1, 1, "s", 1, 2, nullptr, "p", 0, "1.1.1.1", "1.1.1.1", "1.1.1.1",
                                        "1.1.1.1", "1.1.1.1", 0, 2),
              -20);
    EXPECT_EQ(rig_.serial().opens(kFirstPort) + rig_.vendor().opens(0) + rig_.vendor().opens(1), 0);

    // The readers' checks: model, set, time-out, outputs.
    int v[6];
    char t[65] = {};
    uint16_t port = 0;
    // The time-out of 181 is wrong as well, so -40 shows that the model is checked first.
    EXPECT_EQ(QxSorelCom_GetWirelessLan(kPimra, 0, &v[0], t, &v[1], &v[2], &v[3], &v[4], t, t, t, t, t, &v[5], 181),
              -40);
    EXPECT_EQ(QxSorelCom_GetWirelessLan(kOmvik, 4, &v[0], t, &v[1], &v[2], &v[3], &v[4], t, t, t, t, t, &v[5], 2), -20);
    EXPECT_EQ(QxSorelCom_GetWirelessLan(kOmvik, 1, &v[0], nullptr, &v[1], &v[2], &v[3], &v[4], t, t, t, t, t, &v[5], 2),
              -20);
    EXPECT_EQ(QxSorelCom_GetWlPassword(kSorel, 1, t, 181), -20);
    EXPECT_EQ(QxSorelCom_GetWlPassword(kSorel, 1, nullptr, 2), -20);
    EXPECT_EQ(QxSorelCom_GetProxy(kOmvik, 1, t, nullptr, 2), -20);
    EXPECT_EQ(QxSorelCom_GetProxy(0, 1, t, &port, 2), -20);
    // Checked once more because the readers must refuse bad calls without opening anything either.
    // It has to stand before the accepted calls below, which do open ports.
    EXPECT_EQ(rig_.serial().opens(kFirstPort) + rig_.vendor().opens(0) + rig_.vendor().opens(1), 0);

    // Accepted at the edges: 64-byte passphrase, an address with trailing text,
    // 16 Japanese characters on a vendor-USB logger (32 ANSI bytes), bytes that
    // do not convert on a logger that stores the caller's bytes.
    EXPECT_EQ(with([](Wifi& w) { w.password = std::string(64, 'p'); w.ip = "10.0.0.1x"; }).set_(kOmvik), 0);
    // The longest passphrase allowed, and an address in which four valid numbers are followed by a
    // letter, which does not make it invalid.
    EXPECT_EQ(with([](Wifi& w) { w.ssid = kanji(16); }).set_(kSorel), 0);
    EXPECT_EQ(with([](Wifi& w) { w.ssid = "\x81"; }).set_(kSorel), 0);
}

TEST_F(NetworkExports, SerialWifiWriteFramesRecordAndCredentials) {
    SimLogger& l = rig_.add(kOmvik);
    std::vector<uint8_t> tail(5, 0xC3);
    // Offsets 59 to 63 lie between the proxy flag and the credentials. No argument supplies them,
    // so the write has to return them as they were read.
    l.model->writeMemory(0x400 + 59, tail.data(), tail.size());
    Wifi w;
    w.set = 3;
    w.security = 3;
    w.user = "usr";
    w.password = "pwd";
    w.ch = 11;
    w.dhcp = 1;
    w.proxy = 1;
    ASSERT_EQ(w.set_(kOmvik), 0);
    auto frames = receivedHex(l);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1], wireFrame("01 6D 04 00 00"));
    // On a serial logger the sets lie 0x100 apart, set 1 at 0x200 and set 3 at 0x400. One write of
    // 128 bytes covers the settings and the credentials together.
    EXPECT_EQ(frames[2].substr(0, 20), "01 6C 1B 82 00 00 04");
    auto rec = memory(l, 0x400, 128);
    // The enable flag, the SSID length 6, then the six letters of "office".
    EXPECT_EQ(hex(rec.data(), 8), "01 06 6F 66 66 69 63 65");
    // Security 3, password length 3, channel 11 and DHCP on. The IP address follows at offset 38,
    // one byte per number.
    EXPECT_EQ(hex(rec.data() + 34, 4), "03 03 0B 01");
    EXPECT_EQ(hex(rec.data() + 38, 4), "C0 A8 01 0A");
    EXPECT_EQ(rec[58], 1);
    EXPECT_EQ(hex(rec.data() + 59, 5), "C3 C3 C3 C3 C3");
    // The user name comes first and the password 32 bytes later, each padded with zeros to 32
    // bytes. A vendor logger stores the two the other way round.
    EXPECT_EQ(hex(rec.data() + 64, 32), "75 73 72 " + repeatHex(0, 29));
    EXPECT_EQ(hex(rec.data() + 96, 32), "70 77 64 " + repeatHex(0, 29));
}

TEST_F(NetworkExports, VendorWifiWriteReadsThenWritesBothWindowsApart) {
    SimLogger& l = rig_.add(kSorel);
    Wifi w;
    w.set = 2;
    w.security = 3;
    w.user = "usr";
    w.password = "pwd";
    int64_t sleptBefore = time_.fake().totalSleptMs();
    ASSERT_EQ(w.set_(kSorel), 0);
    auto packets = receivedHex(l);
    // The first packet is the read of the settings window. Packets 1 and 2 write it back changed,
    // and 3 and 4 write the credentials. The credentials window is not read first, since its 64
    // bytes are replaced as a whole.
    ASSERT_EQ(packets.size(), 5u);  // read, two two-packet writes
    EXPECT_EQ(packets[0].substr(0, 2), "6D");
    // Sets lie 0x80 apart on a vendor logger: set 1 at 0x180, set 2 at 0x200 and set 3 at 0x280,
    // each with its credentials 0x40 further on.
    EXPECT_EQ(packets[0].substr(36, 5), "00 02");
    EXPECT_EQ(packets[1].substr(36, 5), "00 02");
    EXPECT_EQ(packets[3].substr(36, 5), "40 02");
    // At least four pauses of 100 ms in fake time, measured from just before the call.
    EXPECT_GE(time_.fake().totalSleptMs() - sleptBefore, 100 * 4);
    auto cred = memory(l, 0x240, 64);
    EXPECT_EQ(hex(cred.data(), 4), "70 77 64 00");  // password first on vendor USB
    EXPECT_EQ(hex(cred.data() + 32, 4), "75 73 72 00");
    EXPECT_EQ(memory(l, 0x200, 1)[0], 1);
    EXPECT_EQ(memory(l, 0x200 + 35, 1)[0], 3);
}

TEST_F(NetworkExports, PasswordLengthCountsTheBytesStored) {
    SimLogger& l = rig_.add(kOmvik);
    Wifi w;
    w.password = "abcde";
    ASSERT_EQ(w.set_(kOmvik), 0);
    EXPECT_EQ(memory(l, 0x200 + 35, 1)[0], 5);
    w.password = ansi("暗号");
    ASSERT_EQ(w.set_(kOmvik), 0);
    // The two characters are four bytes in the caller's code page but six in UTF-8. The length
    // byte must describe what the logger stores, so it is 6.
    EXPECT_EQ(memory(l, 0x200 + 35, 1)[0], 6);
    // The seventh byte read is the zero that ends the string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory(l, 0x240, 7).data())), "暗号");
}

TEST_F(NetworkExports, WifiSettingsReadBackOnBothPaths) {
    for (uint32_t serial : {kSorel, kOmvik}) {
        SimRig rig;
        rig.add(serial);
        Wifi w;
        w.set = 2;
        // Passed in the caller's code page and expected back in it on both paths, whether the
        // logger keeps those bytes or UTF-8.
        w.ssid = ansi("倉庫AP");
        w.ch = 13;
        w.proxy = 1;
        ASSERT_EQ(w.set_(serial), 0) << serial;
        int enable = -1, ch = -1, security = -1, pwLen = -1, dhcp = -1, proxy = -1;
        char ssid[65] = {}, ip[65] = {}, sub[65] = {}, gw[65] = {}, d1[65] = {}, d2[65] = {};
        ASSERT_EQ(QxSorelCom_GetWirelessLan(serial, 2, &enable, ssid, &ch, &security, &pwLen, &dhcp, ip, sub, gw, d1,
                                            d2, &proxy, 2),
                  0);
        EXPECT_EQ(std::string(ssid), w.ssid) << serial;
        EXPECT_EQ(enable, 1);
        EXPECT_EQ(ch, 13);
        EXPECT_EQ(security, 2);
        // The password is plain ASCII, so its length of 11 is the same in either encoding.
        EXPECT_EQ(pwLen, int(w.password.size()));
        EXPECT_EQ(proxy, 1);
        EXPECT_EQ(std::string(ip), "192.168.1.10");
        EXPECT_EQ(std::string(d2), "8.8.4.4");
        char pw[65] = {};
        ASSERT_EQ(QxSorelCom_GetWlPassword(serial, 2, pw, 2), 0);
        EXPECT_EQ(std::string(pw), w.password);
    }
}

TEST_F(NetworkExports, VendorSsidReadTakesTheLengthByteAtMostTheField) {
    SimLogger& l = rig_.add(kSorel);
    std::vector<uint8_t> win(64, 0);
    // The length byte says 40 while the field has 32 bytes, from offset 2 to 33. The reader has to
    // stop at the field's end; otherwise the 0x99 at offset 34 and what follows would run into the
    // SSID.
    win[1] = 40;  // more than the field holds
    for (int i = 0; i < 32; ++i) win[2 + i] = uint8_t('A' + i % 26);
    win[34] = 0x99;
    uint8_t addr[] = {0xC0, 0xA8, 0x01, 0x0A};
    std::memcpy(win.data() + 38, addr, 4);
    l.model->writeMemory(0x180, win.data(), win.size());
    int v[6];
    char ssid[65] = {}, ip[65] = {}, sub[65] = {}, gw[65] = {}, d1[65] = {}, d2[65] = {};
    ASSERT_EQ(QxSorelCom_GetWirelessLan(kSorel, 1, &v[0], ssid, &v[1], &v[2], &v[3], &v[4], ip, sub, gw, d1, d2, &v[5],
                                        2),
              0);
    EXPECT_EQ(std::strlen(ssid), 32u);
    EXPECT_EQ(std::string(ip), "192.168.1.10");
    // The window holds zeros here, and an unset address is reported as four zeros and not as an
    // empty text.
    EXPECT_EQ(std::string(sub), "0.0.0.0");
}

TEST_F(NetworkExports, EnterpriseCredentialsReadBySecurityCode) {
    SimLogger& l = rig_.add(kLiskar);
    Wifi w;
    w.security = 4;
    w.user = "device-01";
    w.password = "";
    ASSERT_EQ(w.set_(kLiskar), 0);
    // The user buffer is one byte longer than the 32-byte field, so its last byte shows whether
    // the export writes too far.
    char user[33], pw[65];
    std::memset(user, 'x', sizeof user);
    std::memset(pw, 'y', sizeof pw);
    ASSERT_EQ(QxSorelCom_GetWlPassword_EP(kLiskar, 1, user, pw, 2), 0);
    EXPECT_EQ(std::string(user, 9), "device-01");
    EXPECT_EQ(user[31], 0);
    EXPECT_EQ(user[32], 'x');
    EXPECT_EQ(pw[0], 'y');  // an EAP-TLS set keeps the password buffer as it was

    w.security = 3;
    w.password = "pass";
    // With security 3 both outputs are filled, and the shorter password replaces the marker bytes
    // and ends with a zero.
    ASSERT_EQ(w.set_(kLiskar), 0);
    ASSERT_EQ(QxSorelCom_GetWlPassword_EP(kLiskar, 1, user, pw, 2), 0);
    EXPECT_EQ(std::string(pw), "pass");
    EXPECT_EQ(std::string(user), "device-01");

    w.security = 2;
    w.password = std::string(64, 'k');
    ASSERT_EQ(w.set_(kLiskar), 0);
    // Marked again because the call before filled it. With security 2 only the password is
    // returned and the user buffer must stay untouched.
    std::memset(user, 'x', sizeof user);
    ASSERT_EQ(QxSorelCom_GetWlPassword_EP(kLiskar, 1, user, pw, 2), 0);
    // A password of 64 characters fills its field, so it is compared by length and not as a
    // terminated string.
    EXPECT_EQ(std::string(pw, 64), w.password);
    EXPECT_EQ(user[0], 'x');
    (void)l;

    EXPECT_EQ(QxSorelCom_GetWlPassword_EP(kSorel, 1, user, pw, 2), -40);
    EXPECT_EQ(QxSorelCom_GetWlPassword_EP(kLiskar, 0, user, pw, 2), -20);
    EXPECT_EQ(QxSorelCom_GetWlPassword_EP(kLiskar, 1, nullptr, pw, 2), -20);
}

TEST_F(NetworkExports, WithoutPasswordWriteLeavesTheCredentials) {
    SimLogger& l = rig_.add(kSorel);
    // Marks the credentials window of set 3, which this export must neither write nor clear.
    std::vector<uint8_t> cred(64, 0x77);
    l.model->writeMemory(0x2C0, cred.data(), cred.size());
    ASSERT_EQ(QxSorelCom_SetWirelessLan_WithoutPw(kSorel, 3, 1, "ap", 1, 2, 0x1234, 1, "1.2.3.4", "255.0.0.0",
                                                  "1.0.0.1", "1.1.1.1", "1.0.0.1", 0, 2),
              0);
    // The caller gives the password length as a number, and only its low byte is stored: 0x1234
    // becomes 0x34.
    EXPECT_EQ(memory(l, 0x280 + 35, 1)[0], 0x34);
    EXPECT_EQ(memory(l, 0x2C0, 64), cred);
    // One read and one two-packet write. A write of the credentials would have added two more.
    EXPECT_EQ(receivedHex(l).size(), 3u);
    EXPECT_EQ(QxSorelCom_SetWirelessLan_WithoutPw(kOmvik, 1, 1, "ap", 1, 2, 0, 1, "1.2.3.4", "1.2.3.4", "1.2.3.4",
                                                  "1.2.3.4", "1.2.3.4", 0, 2),
              -40);
    EXPECT_EQ(QxSorelCom_SetWirelessLan_WithoutPw(kPimra, 1, 1, "ap", 1, 2, 0, 1, "1.2.3.4", "1.2.3.4", "1.2.3.4",
                                                  "1.2.3.4", "1.2.3.4", 0, 2),
              -40);
    EXPECT_EQ(QxSorelCom_SetWirelessLan_WithoutPw(kSorel, 1, 1, std::string(33, 's').c_str(), 1, 2, 0, 1, "1.2.3.4",
                                                  "1.2.3.4", "1.2.3.4", "1.2.3.4", "1.2.3.4", 0, 2),
              -25);
}

TEST_F(NetworkExports, WiredLanChecksAndRoundTrip) {
    SimLogger& l = rig_.add(kPimra);
    rig_.add(kSorel);
    const char* a = "10.0.0.5";
    // The null address is wrong too, so model 29 is refused before the texts are looked at.
    // kSorel, in the two calls after this, passes that first check: a null text gives -20 there,
    // and only with valid texts does the model give -40.
    EXPECT_EQ(QxSorelCom_SetpimraLanSettings(serialOf(29), 1, nullptr, a, a, a, a, 0, 2), -40);
    EXPECT_EQ(QxSorelCom_SetpimraLanSettings(kSorel, 1, nullptr, a, a, a, a, 0, 2), -20);
    EXPECT_EQ(QxSorelCom_SetpimraLanSettings(kSorel, 1, a, a, a, a, a, 0, 2), -40);
    EXPECT_EQ(QxSorelCom_SetpimraLanSettings(kPimra, 1, a, a, "10.0.0.300", a, a, 0, 2), -20);
    EXPECT_EQ(QxSorelCom_SetpimraLanSettings(kPimra, 1, a, a, a, a, a, 0, 181), -20);

    std::vector<uint8_t> win(64, 0x21);
    // Wired-LAN settings use the same window as Wi-Fi set 1 on a vendor logger, so the bytes
    // between the wired fields belong to Wi-Fi and have to survive.
    l.model->writeMemory(0x180, win.data(), win.size());
    ASSERT_EQ(QxSorelCom_SetpimraLanSettings(kPimra, 0, "172.16.0.9", "255.255.0.0", "172.16.0.1", "172.16.0.2",
                                             "172.16.0.3", 1, 2),
              0);
    auto m = memory(l, 0x180, 64);
    // The enable byte is set to 1 although the export has no argument for it.
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[1], 0x21);  // the Wi-Fi fields stay
    // The DHCP flag, written as 0 over the old 0x21. The proxy flag lies at offset 58, and the
    // byte behind it is kept.
    EXPECT_EQ(m[37], 0);
    EXPECT_EQ(m[58], 1);
    EXPECT_EQ(m[59], 0x21);

    int dhcp = -1, proxy = -1;
    char ip[65] = {}, sub[65] = {}, gw[65] = {}, d1[65] = {}, d2[65] = {};
    ASSERT_EQ(QxSorelCom_GetpimraLanSettings(kPimra, &dhcp, ip, sub, gw, d1, d2, &proxy, 2), 0);
    EXPECT_EQ(dhcp, 0);
    EXPECT_EQ(proxy, 1);
    EXPECT_EQ(std::string(ip), "172.16.0.9");
    EXPECT_EQ(std::string(sub), "255.255.0.0");
    EXPECT_EQ(std::string(d2), "172.16.0.3");
    EXPECT_EQ(QxSorelCom_GetpimraLanSettings(kSorel, &dhcp, ip, sub, gw, d1, d2, &proxy, 2), -40);
    // Wi-Fi exports refuse the wired-LAN models.
    EXPECT_EQ(QxSorelCom_GetWlPassword(kPimra, 1, ip, 2), -40);
}

TEST_F(NetworkExports, ProxyFramesAndRoundTrip) {
    SimLogger& l = rig_.add(kOmvik);
    std::string host(126, 'p');
    ASSERT_EQ(QxSorelCom_SetProxy(kOmvik, 2, host.c_str(), 8080, 2), 0);
    // No read frame here, because 126 bytes of host and two of port replace the whole 128-byte
    // record. Set 2 is at 0x0380, and port 8080 is 0x1F90, sent as 90 1F.
    EXPECT_EQ(receivedHex(l), (std::vector<std::string>{
                               wireFrame("01 50 1B 00 00"),
                               wireFrame("01 6C 1B 82 00 80 03 " + repeatHex('p', 126) + " 90 1F"),
                               wireFrame("01 50 00 00 00"),
                           }));
    EXPECT_EQ(QxSorelCom_SetProxy(kOmvik, 2, std::string(127, 'p').c_str(), 8080, 2), -25);
    EXPECT_EQ(QxSorelCom_SetProxy(kOmvik, 2, kanji(43).c_str(), 8080, 2), -25);  // 86 ANSI, 129 UTF-8 bytes
    EXPECT_EQ(QxSorelCom_SetProxy(kOmvik, 2, nullptr, 8080, 2), -20);
    EXPECT_EQ(QxSorelCom_SetProxy(kOmvik, 0, "p", 8080, 2), -20);

    std::string jp = ansi("プロキシ.local");
    ASSERT_EQ(QxSorelCom_SetProxy(kOmvik, 3, jp.c_str(), 3128, 2), 0);
    // One byte more than the longest host and zeroed beforehand, so it can be read as a C string
    // at any length.
    char out[127] = {};
    uint16_t port = 0;
    ASSERT_EQ(QxSorelCom_GetProxy(kOmvik, 3, out, &port, 2), 0);
    EXPECT_EQ(std::string(out), jp);
    EXPECT_EQ(port, 3128);
}

TEST_F(NetworkExports, VendorProxyIsTwoWindowsWithThePortAtTheEnd) {
    SimLogger& l = rig_.add(kSorel);
    std::string host(126, 'q');
    ASSERT_EQ(QxSorelCom_SetProxy(kSorel, 3, host.c_str(), 0x1F90, 2), 0);
    // The proxy record of set 3 on a vendor logger, covering two 64-byte windows. The host runs
    // across their border at offset 64, and the port takes the last two bytes.
    auto rec = memory(l, 0x4C0, 128);
    EXPECT_EQ(std::string(rec.begin(), rec.begin() + 126), host);
    EXPECT_EQ(hex(rec.data() + 126, 2), "90 1F");
    EXPECT_EQ(QxSorelCom_SetProxy(kSorel, 3, std::string(127, 'q').c_str(), 1, 2), -25);
    // Exactly the size of the field, so a host of full length leaves no room for a terminating
    // zero and is compared by length.
    char out[126];
    uint16_t port = 0;
    ASSERT_EQ(QxSorelCom_GetProxy(kSorel, 3, out, &port, 2), 0);
    EXPECT_EQ(std::string(out, 126), host);
    EXPECT_EQ(port, 0x1F90);
    EXPECT_EQ(QxSorelCom_GetProxy(kSorel, 4, out, &port, 2), -20);
}

}  // namespace
