// The vendor-USB exchange over a fake device: the response check, the link's
// busy flag and closing, the write permission, the settings memory, ParseIpv4.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/session.h"
#include "usbcom/src/vendor.h"
#include "usbcom/tests/support/fakes.h"

using namespace qx::usbcom;
using qx::usbcom::fakes::FakeVendor;
using qx::usbcom::fakes::vendorResponse;

namespace {

// The only serial the fixture registers. kSerial + 1 therefore stands for a logger that the lookup
// cannot find.
constexpr uint32_t kSerial = (13u << 17) | 0x0042;

// Builds a response whose command, sequence number and status can each be wrong independently. The
// status sits in byte 2 and is written directly. The received length is not part of the packet, so
// the check takes it as a separate argument.
UsbPacket responseTo(uint8_t cmd, uint16_t seq, uint8_t status) {
    UsbPacket p;
    p.setCommand(cmd).setSequence(seq);
    p.bytes[2] = status;
    return p;
}

// Each test starts with one registered logger at index 0, which is fake.devices[0], and a
// responder that accepts every request with one matching response. A test replaces the responder
// or a result code to provoke a failure, then reads the fake's counters and the session's busy
// flag and sequence.
class VendorPath : public ::testing::Test {
protected:
    void SetUp() override {
        // The session table outlives a single test, so an entry left by an earlier one would bring
        // its sequence number and busy flag along.
        sessions().clear();
        sessions().registerVendor(kSerial, 0);
        fake.devices[0].respond = [](const UsbPacket& req) { return std::vector<Received>{vendorResponse(req)}; };
    }
    void TearDown() override { sessions().clear(); }
    // Dereferences the lookup result directly, so the serial must be registered when this is
    // called. LookupAndBusy registers it again after clearing the table for that reason.
    ComSession& session() { return *sessions().find(kSerial); }
    fakes::FakeVendorDevice& dev() { return fake.devices[0]; }

    // Runs body on an opened link and gives its result code.
    template <class F>
    int onLink(F&& body, int busyCode = -7) {
        // The link lives inside the lambda, so it is gone before the result comes back. Tests can
        // therefore check closes and the busy flag right after onLink. A failing exchange reaches
        // the caller as the result code although body returns nothing; 0 means that body ran to
        // its end.
        return runExport([&] {
            VendorLink link = VendorLink::open(kSerial, busyCode);
            body(link);
            return 0;
        });
    }

    // The pauses of an exchange pass on this clock, so tests can demand exact durations and need
    // not wait for them.
    qx::time::ScopedFakeTime time;
    FakeVendor fake;
};

}  // namespace

// The order is sequence, length, command, status, and the first mismatch decides. The rows named
// "wins over" break two rules at once to pin that order: sequence 8 instead of 7 with 12 bytes
// gives the sequence error, not the size error. Swapping two checks would change the code that
// callers see.
TEST(UsbResponse, CheckOrderAndCodes) {
    struct Case {
        const char* what;
        UsbPacket response;
        int length;
        int expected;
    } cases[] = {
        {"accepted", responseTo(0x55, 7, 0x06), 64, 0},
        {"wrong sequence", responseTo(0x55, 8, 0x06), 64, USBCOM_ERR_SEQUENCE},
        {"wrong sequence wins over short", responseTo(0x55, 8, 0x06), 12, USBCOM_ERR_SEQUENCE},
        {"short", responseTo(0x55, 7, 0x06), 63, USBCOM_ERR_SIZE},
        {"short wins over command", responseTo(0x56, 7, 0x06), 0, USBCOM_ERR_SIZE},
        {"wrong command", responseTo(0x56, 7, 0x06), 64, USBCOM_ERR_COMMAND},
        {"command wins over status", responseTo(0x56, 7, 0x09), 64, USBCOM_ERR_COMMAND},
        {"recording", responseTo(0x55, 7, 0x09), 64, USBCOM_ERR_RECORDING},
        {"refused", responseTo(0x55, 7, 0x0F), 64, USBCOM_ERR_REFUSED},
        {"busy", responseTo(0x55, 7, 0x13), 64, USBCOM_ERR_IN_PROGRESS},
        {"NAK is only unknown here", responseTo(0x55, 7, 0x15), 64, USBCOM_ERR_STATUS},
        {"unknown", responseTo(0x55, 7, 0x00), 64, USBCOM_ERR_STATUS},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckUsbResponse(0x55, 7, c.length, c.response), c.expected) << c.what;
}

TEST_F(VendorPath, ExchangeTakesSequenceAndPausesBeforeReceive) {
    session().sequence = 0x1FFFF;  // only the low 16 bits travel
    int64_t start = qx::time::clock().steadyMillis();
    EXPECT_EQ(onLink([](VendorLink& l) {
                  UsbPacket req = l.request(0x55);
                  req.setParamLength(2);
                  l.exchange(req, 2);
              }),
              0);
    ASSERT_EQ(dev().sent.size(), 1u);
    // Bytes 6 and 7 carry the sequence number, low byte first: 0x1FFFF is cut to FF FF. The
    // parameter length 2 follows at byte 8.
    EXPECT_EQ(qx::bytes::hex(dev().sent[0].data(), 12), "55 00 00 00 00 00 FF FF 02 00 00 00");
    EXPECT_EQ(qx::time::clock().steadyMillis() - start, 100);
    EXPECT_EQ(dev().phases, std::vector<int>{0});
    // The stored counter is not cut to 16 bits; it goes on from 0x1FFFF to 0x20000.
    EXPECT_EQ(session().sequence.load(), 0x20000);
    EXPECT_EQ(session().busy.load(), 0);
    EXPECT_EQ(dev().closes, 1);
}

TEST_F(VendorPath, FailuresCloseAndClearBusy) {
    struct Case {
        const char* what;
        std::function<void(fakes::FakeVendorDevice&)> setup;
        int expected;
        // Closes expected after the failure: 0 when the open itself failed, as there is no handle
        // to give back, otherwise exactly 1.
        int closes;
    } cases[] = {
        {"open fails", [](auto& d) { d.openResult = -2; }, USBCOM_ERR_OPEN, 0},
        {"send fails", [](auto& d) { d.sndResult = -4; }, USBCOM_ERR_SEND, 1},
        {"receive fails: its own value", [](auto& d) { d.rcvResult = -5; }, -5, 1},
        {"wrong sequence",
         [](auto& d) {
             d.respond = [](const UsbPacket& r) {
                 auto resp = vendorResponse(r);
                 // The cast lets the number wrap, so 0xFFFF becomes 0 and still differs from the
                 // request's.
                 resp.packet.setSequence(uint16_t(r.sequence() + 1));
                 return std::vector<Received>{resp};
             };
         },
         USBCOM_ERR_SEQUENCE, 1},
        {"wrong command",
         [](auto& d) {
             d.respond = [](const UsbPacket& r) {
                 auto resp = vendorResponse(r);
                 resp.packet.setCommand(uint8_t(r.command() + 1));
                 return std::vector<Received>{resp};
             };
         },
         USBCOM_ERR_COMMAND, 1},
        {"short reply",
         [](auto& d) {
             d.respond = [](const UsbPacket& r) {
                 auto resp = vendorResponse(r);
                 // Sequence and command stay right, so only the length of 20 instead of 64 can
                 // cause the error.
                 resp.length = 20;
                 return std::vector<Received>{resp};
             };
         },
         USBCOM_ERR_SIZE, 1},
    };
    for (const auto& c : cases) {
        // A fresh device sets the counters back to zero, so closes counts this case alone. It also
        // drops the responder, which has to be installed again before setup, where a case may
        // replace it.
        fake.devices[0] = {};
        fake.devices[0].respond = [](const UsbPacket& req) { return std::vector<Received>{vendorResponse(req)}; };
        c.setup(dev());
        // The session is not reset between cases and its counter keeps growing, so the check
        // compares with the value just before the exchange.
        int seqBefore = session().sequence.load();
        EXPECT_EQ(onLink([](VendorLink& l) { l.exchange(l.request(0x55), 2); }), c.expected) << c.what;
        EXPECT_EQ(session().busy.load(), 0) << c.what;
        EXPECT_EQ(dev().closes, c.closes) << c.what;
        // A failed exchange still used its number.
        if (c.expected != USBCOM_ERR_OPEN) {
            // The number is used up even if the send fails, so a retry never repeats it. A failed
            // open is left out because body, which builds the request, does not run then.
            EXPECT_EQ(session().sequence.load(), seqBefore + 1) << c.what;
        }
    }
}

TEST_F(VendorPath, LookupAndBusy) {
    sessions().clear();
    EXPECT_EQ(onLink([](VendorLink&) {}), USBCOM_ERR_NO_DEVICE);
    sessions().registerVendor(kSerial, 0);
    session().busy = 1;
    EXPECT_EQ(onLink([](VendorLink&) {}), USBCOM_ERR_BUSY);
    // Neither the unknown serial nor the busy logger got as far as opening the device.
    EXPECT_EQ(dev().opens, 0);
    EXPECT_EQ(session().busy.load(), 1);  // someone else's flag stays
    session().busy = 0;
    // A nested export on the same logger is turned away while the first runs.
    EXPECT_EQ(onLink([&](VendorLink&) { EXPECT_EQ(onLink([](VendorLink&) {}), USBCOM_ERR_BUSY); }), 0);
}

TEST_F(VendorPath, CancelledTransferClosesThenAborts) {
    // The checks run inside body, while the link still exists: the close, the abort request and
    // the release of the busy flag are all done when the call returns, not when the link is
    // destroyed.
    EXPECT_EQ(onLink([&](VendorLink& l) {
                  l.closeAndAbortTransfer();
                  EXPECT_EQ(dev().closes, 1);
                  EXPECT_EQ(dev().vendReqs, 1);
                  EXPECT_EQ(session().busy.load(), 0);
              }),
              0);
    EXPECT_EQ(dev().closes, 1);  // not closed twice
}

TEST_F(VendorPath, ThreadsNeverShareALogger) {
    // inside counts the workers that hold a link at this moment, and most keeps the highest count
    // seen. Any value of most above 1 means that two threads had the logger at once.
    std::atomic<int> inside{0}, most{0}, done{0}, refused{0};
    std::atomic<bool> stop{false};
    auto worker = [&] {
        for (int i = 0; i < 200; ++i) {
            int r = onLink([&](VendorLink& l) {
                int now = ++inside;
                int seen = most.load();
                // Raises most to now without losing a higher value from another thread. A failed
                // exchange reloads seen, and the loop ends once most is at least now.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                l.exchange(l.request(0x55), 2);
                --inside;
            });
            (r == 0 ? done : refused)++;
        }
    };
    // Enumeration keeps updating the entry in place meanwhile.
    std::thread enumerator([&] {
        while (!stop) sessions().registerVendor(kSerial, 0);
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) workers.emplace_back(worker);
    for (auto& w : workers) w.join();
    // Set only after the workers are joined, so that registration overlaps their whole run; the
    // enumerator could not be joined without it.
    stop = true;
    enumerator.join();
    EXPECT_EQ(most.load(), 1);
    // Four workers with 200 tries each make 800, and each try is either done or refused. How they
    // divide depends on scheduling, so only done is required to be above zero.
    EXPECT_EQ(done + refused, 800);
    EXPECT_GT(done.load(), 0);
    EXPECT_EQ(session().busy.load(), 0);
    // A refused try must not open the device. An exchange that failed after its open would also
    // show here, as an open without a matching done.
    EXPECT_EQ(dev().opens, done.load());
    EXPECT_EQ(dev().closes, done.load());
}

TEST_F(VendorPath, PermissionIsAnExchangeOfItsOwn) {
    EXPECT_EQ(UsbSendPermission(kSerial, 2), 0);
    // The function opens its own link, sends a single packet and closes again, so a caller must
    // not hold a link to the same logger around it.
    ASSERT_EQ(dev().sent.size(), 1u);
    EXPECT_EQ(dev().sent[0][0], 0x50);
    EXPECT_EQ(dev().opens, 1);
    EXPECT_EQ(dev().closes, 1);

    session().busy = 1;
    EXPECT_EQ(UsbSendPermission(kSerial, 2), USBCOM_ERR_OPEN);  // busy answers -2 here
    session().busy = 0;

    dev().respond = [](const UsbPacket& r) { return std::vector<Received>{vendorResponse(r, 0x09)}; };
    EXPECT_EQ(UsbSendPermission(kSerial, 2), USBCOM_ERR_RECORDING);
    EXPECT_EQ(session().busy.load(), 0);
}

TEST_F(VendorPath, SettingsReadAndWritePackets) {
    // A 0x6D request gets a second packet after the response, holding the data. Its bytes run from
    // 0x80 to 0xBF, so a shifted or cut copy would show.
    dev().respond = [](const UsbPacket& r) {
        std::vector<Received> out{vendorResponse(r)};
        if (r.command() == 0x6D) {
            Received data;
            data.length = 64;
            for (int i = 0; i < 64; ++i) data.packet.bytes[size_t(i)] = uint8_t(0x80 + i);
            out.push_back(data);
        }
        return out;
    };
    Block64 block{};
    int64_t start = 0, afterRead = 0;
    EXPECT_EQ(onLink([&](VendorLink& l) {
                  start = qx::time::clock().steadyMillis();
                  block = l.readSettingsBlock(0x0380, 2);
                  afterRead = qx::time::clock().steadyMillis();
                  // Changed between read and write, so the comparison with the third sent packet
                  // covers the caller's edit and not just an echo of what was read.
                  block[0] = 0x11;
                  l.writeSettingsBlock(0x0380, block, 2);
              }),
              0);
    EXPECT_EQ(block[1], 0x81);
    // The read takes a response and then a data packet (0, 2); the write takes just a response
    // (0).
    EXPECT_EQ(dev().phases, (std::vector<int>{0, 2, 0}));
    ASSERT_EQ(dev().sent.size(), 3u);
    uint16_t seq0 = qx::bytes::le16(dev().sent[0].data() + 6);
    EXPECT_EQ(qx::bytes::hex(dev().sent[0].data(), 14),
              "6D 00 00 00 00 00 " + qx::bytes::hex(dev().sent[0].data() + 6, 2) + " 02 00 00 00 80 03");
    // The write: one further packet, 116 parameter bytes, the address as 32 bits.
    EXPECT_EQ(qx::bytes::hex(dev().sent[1].data(), 16),
              "6C 00 00 00 01 00 " + qx::bytes::hex(dev().sent[1].data() + 6, 2) + " 74 00 00 00 80 03 00 00");
    // The read used one number although two packets came back, so the write has the next one. The
    // cast keeps the comparison right across a wrap from 0xFFFF to 0.
    EXPECT_EQ(qx::bytes::le16(dev().sent[1].data() + 6), uint16_t(seq0 + 1));
    EXPECT_EQ(dev().sent[2], block);
    // Only the response is preceded by the 100 ms pause; fetching the data packet adds none.
    EXPECT_EQ(afterRead - start, 100);
    EXPECT_EQ(qx::time::clock().steadyMillis() - afterRead, 120);  // 20 ms between the packets, then 100

    // Outside an export's own open: lookup, and the time-out check first.
    uint8_t raw[64];
    // The serial is registered here, so the time-out of 181 alone causes the refusal.
    EXPECT_EQ(UsbReadSettingsBlock(kSerial, 0x0380, raw, 181), USBCOM_ERR_ARGUMENT);
    EXPECT_EQ(UsbReadSettingsBlock(kSerial + 1, 0x0380, raw, 2), USBCOM_ERR_NO_DEVICE);
    EXPECT_EQ(UsbReadSettingsBlock(kSerial, 0x0380, raw, 2), 0);
    EXPECT_EQ(raw[63], 0x80 + 63);
}

TEST(ParseIpv4, AcceptsDottedQuadsOnly) {
    struct Case {
        const char* text;
        int expected;
        uint8_t bytes[4];
    } cases[] = {
        {"192.168.1.20", 0, {192, 168, 1, 20}},
        {"0.0.0.0", 0, {0, 0, 0, 0}},
        {"255.255.255.255", 0, {255, 255, 255, 255}},
        {"10.0.0.1/24", 0, {10, 0, 0, 1}},  // text after the fourth number is ignored
        {"10.0.0.1 x", 0, {10, 0, 0, 1}},
        {" 10. 1.2.3", 0, {10, 1, 2, 3}},   // blanks before a number, as "%d" reads them
        {"256.0.0.1", -1, {}},
        {"1.2.3.-1", -1, {}},
        {"1.2.3", -1, {}},
        {"1.2.3.", -1, {}},
        {"", -1, {}},
        {"a.b.c.d", -1, {}},
        {"1..2.3", -1, {}},
        {"99999999999999999999.1.1.1", -1, {}},  // no overflow
    };
    for (const auto& c : cases) {
        // Filled with a marker to show that rejected text leaves the output untouched, even when
        // the first numbers were good: "1.2.3.-1" must not leave 01 02 03 behind.
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(ParseIpv4(c.text, out), c.expected) << c.text;
        std::string expected = c.expected == 0 ? qx::bytes::hex(c.bytes, 4) : "EE EE EE EE";
        EXPECT_EQ(qx::bytes::hex(out, 4), expected) << c.text;
    }
    // Null text is rejected before the output is touched, so a null output does no harm here.
    EXPECT_EQ(ParseIpv4(nullptr, nullptr), -1);
}

TEST(SettingsSecrecy, CredentialWindowsAreSecret) {
    for (uint16_t a : {0x01C0, 0x0240, 0x02C0}) EXPECT_TRUE(vendorSettingsWindowIsSecret(a)) << a;
    // Blocks are 0x40 bytes long, and these addresses include both neighbours of each secret one:
    // 0x0180 and 0x0200 lie around 0x01C0. A range drawn one block too wide would fail here.
    for (uint16_t a : {0x0180, 0x0200, 0x0280, 0x0380, 0x0300}) EXPECT_FALSE(vendorSettingsWindowIsSecret(a)) << a;
}
