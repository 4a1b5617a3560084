// Counting and identifying loggers through the two exports, over fake
// transports: the connection table after each enumeration, the serial road's
// port handling, and the busy event.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/library.h"
#include "usbcom/src/serial.h"
#include "usbcom/src/session.h"
#include "usbcom/tests/support/fakes.h"
#include "usbcom/tests/support/identify.h"

using namespace qx::usbcom;
using namespace qx::usbcom::fakes;
using Chunks = std::vector<std::vector<uint8_t>>;

namespace {

// Enumerates fake loggers by index and checks both what the export reports and what the session
// table holds afterwards. A test plants responders in the vendor or serial fake, calls enumerate()
// and looks the logger up by serial number through entry(). When no vendor device opens at the
// index, the serial ports are searched in port order. The table outlives a call, so the order of
// enumerations within a test matters. Serial numbers carry the model from bit 17 up: model 13 with
// low part 0x10 gives 0x1A0010, and shifting right by 17 gives 13 back.
constexpr uint32_t serialOf(int model, uint32_t low) { return (uint32_t(model) << 17) | low; }

// The session table is reached through sessions() and not owned by the fixture, so it is emptied
// before and after each test. Without that, checks such as size() == 1 would depend on which tests
// ran earlier.
class Enumeration : public ::testing::Test {
protected:
    void SetUp() override { sessions().clear(); }
    void TearDown() override { sessions().clear(); }

    static Identified enumerate(int index, uint32_t timeout = 2) { return identify(index, timeout); }
    void vendorAt(int index, uint32_t serial, const std::string& name = "DEV", const std::string& group = "GRP") {
        // Assigning a fresh device drops the old counters, sent packets and forced results along
        // with the old responder. Calling vendorAt() again on an index therefore also ends a
        // failure that was set there.
        vendor.devices[index] = {};
        vendor.devices[index].respond = vendorLogger(serial, uint16_t(serial >> 17), name, group);
    }
    void serialAt(int port, uint32_t serial, const std::string& name = "SER", const std::string& group = "SG") {
        serial_.ports[port] = {};
        serial_.ports[port].respond = serialLogger(serial, uint16_t(serial >> 17), name, group);
    }
    // Gives a null pointer when the serial number is not in the table, so tests assert on it
    // before following it.
    SessionPtr entry(uint32_t serial) { return sessions().find(serial); }

    // Declared before the two fakes, so fake time is in place while they are built and is removed
    // after they are gone.
    qx::time::ScopedFakeTime time;
    FakeVendor vendor;
    FakeSerial serial_;
};

}  // namespace

TEST_F(Enumeration, VendorLoggerIdentifiedWithThreeExchanges) {
    const uint32_t s = serialOf(13, 0x10);
    vendorAt(0, s, "ABCDEFGHIJKLMNOP", "group");
    Identified i = enumerate(0);
    EXPECT_EQ(i.result, 0);
    EXPECT_EQ(i.serial, s);
    EXPECT_EQ(i.code, 13);
    EXPECT_EQ(i.devName, "ABCDEFGHIJKLMNOP");  // the whole 16-byte field
    EXPECT_EQ(i.group, "group");
    auto& d = vendor.devices[0];
    ASSERT_EQ(d.sent.size(), 3u);
    // The order matters: each request must carry its position in this list as the sequence number
    // in byte 6.
    const uint8_t cmds[] = {0x58, 0x35, 0x57};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(d.sent[k][0], cmds[k]);
        EXPECT_EQ(d.sent[k][6], k);  // sequence numbers 0, 1, 2
    }
    EXPECT_EQ(d.phases, (std::vector<int>{0, 0, 0, 2}));
    EXPECT_EQ(d.closes, 1);
    ASSERT_TRUE(entry(s));
    // Sequence numbers 0, 1 and 2 are used up by the identification, so the entry holds 3 for the
    // next exchange.
    EXPECT_EQ(entry(s)->sequence.load(), 3);
    EXPECT_EQ(entry(s)->comPort.load(), 0);
}

TEST_F(Enumeration, VendorTableStaysOneEntryPerLogger) {
    const uint32_t a = serialOf(13, 1), b = serialOf(9, 2);
    vendorAt(0, a);
    vendorAt(1, b);
    EXPECT_EQ(enumerate(0).result, 0);
    // A value that identification could not leave behind. Had the counter carried on, it would
    // read 43 after three more exchanges; 3 shows that it started again from 0.
    entry(a)->sequence = 40;
    EXPECT_EQ(enumerate(0).result, 0);  // the same logger again
    EXPECT_EQ(sessions().size(), 1u);
    EXPECT_EQ(entry(a)->sequence.load(), 3);

    EXPECT_EQ(enumerate(1).result, 0);
    // b moves from index 1 to index 0; a is gone.
    vendorAt(0, b);
    vendor.devices.erase(1);
    EXPECT_EQ(enumerate(0).serial, b);
    // The table held a at index 0 and b at index 1. Finding b at index 0 updates b's entry instead
    // of adding a second one, and drops a, whose index b has taken.
    EXPECT_EQ(sessions().size(), 1u);
    ASSERT_TRUE(entry(b));
    EXPECT_EQ(entry(b)->deviceIndex.load(), 0);
    EXPECT_FALSE(entry(a));
}

TEST_F(Enumeration, VendorNamesOfUtf8Models) {
    const std::string name = "倉庫", group = "棚A";
    vendorAt(0, serialOf(27, 5), name, group);  // models 26-28 store UTF-8
    Identified i = enumerate(0);
    EXPECT_EQ(i.devName, qx::text::utf8ToAnsi(name));
    EXPECT_EQ(i.group, qx::text::utf8ToAnsi(group));

    vendorAt(0, serialOf(13, 6), "\x91\x71\x8C\xC9", "x");  // other models: the bytes as stored
    i = enumerate(0);
    EXPECT_EQ(i.devName, "\x91\x71\x8C\xC9");
}

TEST_F(Enumeration, VendorFailuresReleaseTheEvent) {
    vendorAt(0, serialOf(13, 1));
    // A failed send is reported as the library's own send error, while the failed receive further
    // down comes back with the transport's number, -5, unchanged. The device is closed after the
    // failed send too.
    vendor.devices[0].sndResult = -1;
    EXPECT_EQ(enumerate(0).result, USBCOM_ERR_SEND);
    EXPECT_EQ(vendor.devices[0].closes, 1);
    vendor.devices[0].sndResult = 64;
    vendor.devices[0].rcvResult = -5;
    EXPECT_EQ(enumerate(0).result, -5);
    // Planting the logger again clears the receive failure set above.
    vendorAt(0, serialOf(13, 1));
    // Sleeps are counted from here so that only the last enumeration is measured. An event left
    // set by one of the failures would add waiting sleeps to the three pauses.
    int sleeps = time.fake().sleepCount();
    EXPECT_EQ(enumerate(0).result, 0);  // no wait: the event was released each time
    EXPECT_EQ(time.fake().sleepCount() - sleeps, 3);  // only the 100 ms pauses
    EXPECT_EQ(sessions().size(), 1u);
}

TEST_F(Enumeration, SerialLoggersRegisterInPortOrder) {
    const uint32_t a = serialOf(30, 0xA), b = serialOf(86, 0xB);
    // The higher port is filled first on purpose: index 0 must still go to port 3, so the order
    // comes from the port number and not from the order of attachment.
    serialAt(7, b, "第二", "グループ");
    serialAt(3, a, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789abcdef");
    Identified i0 = enumerate(0);
    EXPECT_EQ(i0.result, 0);
    EXPECT_EQ(i0.serial, a);
    EXPECT_EQ(i0.code, 30);
    EXPECT_EQ(i0.devName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");  // the whole 26-byte field
    EXPECT_EQ(i0.group, "0123456789abcdef");
    Identified i1 = enumerate(1);
    EXPECT_EQ(i1.serial, b);
    EXPECT_EQ(i1.devName, qx::text::utf8ToAnsi("第二"));  // names arrive in the ANSI code page
    EXPECT_EQ(i1.group, qx::text::utf8ToAnsi("グループ"));
    EXPECT_EQ(entry(a)->comPort.load(), 3);
    EXPECT_EQ(entry(b)->comPort.load(), 7);
    EXPECT_EQ(entry(b)->deviceIndex.load(), 1);

    // Index 0 again finds the first logger again; the table keeps both.
    EXPECT_EQ(enumerate(0).serial, a);
    EXPECT_EQ(enumerate(1).serial, b);
    EXPECT_EQ(sessions().size(), 2u);
    // Each port is closed after its identification.
    EXPECT_EQ(serial_.port(3).closes, int(serial_.port(3).openCalls));
}

TEST_F(Enumeration, SerialRoadWithOnlyRegisteredLoggers) {
    const uint32_t a = serialOf(29, 1);
    serialAt(2, a);
    EXPECT_EQ(enumerate(0).result, 0);
    // Index 4 is past the only logger, and that logger is already registered. The call still
    // succeeds by reporting it again, and its entry keeps index 0 instead of taking 4.
    Identified again = enumerate(4);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.serial, a);
    EXPECT_EQ(sessions().size(), 1u);
    EXPECT_EQ(entry(a)->deviceIndex.load(), 0);
}

TEST_F(Enumeration, SerialLoggerThatMovedPortKeepsItsIndex) {
    const uint32_t a = serialOf(29, 1);
    serialAt(2, a);
    EXPECT_EQ(enumerate(0).result, 0);
    serial_.ports.erase(2);
    serialAt(5, a);
    // The entry is found by serial number, so only its port changes, from 2 to 5. No second entry
    // appears for the new port.
    EXPECT_EQ(enumerate(0).result, 0);
    EXPECT_EQ(entry(a)->comPort.load(), 5);
    EXPECT_EQ(sessions().size(), 1u);
}

// A tty number comes back with another logger behind it: the logger that was
// unplugged is not connected until it is identified again, wherever it is then.
TEST_F(Enumeration, UnpluggedSerialLoggerIsNotConnectedAndItsPortNumberReachesNoOtherLogger) {
    const uint32_t a = serialOf(30, 0xA), b = serialOf(30, 0xB);
    // The comma discards what openSessionPort() returns, so a successful opening gives 0. A
    // failure comes out as the error code that runExport() returns.
    auto openFor = [](uint32_t serial) { return runExport([&] { return openSessionPort(serial), 0; }); };
    serialAt(3, a);
    ASSERT_EQ(enumerate(0).serial, a);
    serial_.ports.erase(3);
    EXPECT_EQ(QxSorelCom_IsConnect(), 0);
    EXPECT_EQ(openFor(a), USBCOM_ERR_OPEN);

    serialAt(3, b);
    EXPECT_EQ(QxSorelCom_IsConnect(), 1);
    // Taken after the count above, because counting tries to open the ports itself. From here on,
    // a higher number can only come from the attempt to open a's port.
    const size_t opened = serial_.port(3).openCalls;
    EXPECT_EQ(openFor(a), USBCOM_ERR_OPEN);
    EXPECT_EQ(serial_.port(3).openCalls, opened) << "the other logger's port was opened for the unplugged one";
    // With a unplugged, index 0 passes to b although a was registered first and is still in the
    // table.
    ASSERT_EQ(enumerate(0).serial, b);
    EXPECT_EQ(openFor(a), USBCOM_ERR_OPEN) << "still in the table, not connected";
    EXPECT_EQ(openFor(b), 0);

    serialAt(5, a);
    ASSERT_EQ(QxSorelCom_IsConnect(), 2);
    // Port order decides again once both are connected: b on port 3 gets index 0 and a on port 5
    // gets index 1. Identifying a also moves its entry from port 3 to port 5, after which it can
    // be opened.
    EXPECT_EQ(enumerate(0).serial, b);
    EXPECT_EQ(enumerate(1).serial, a);
    EXPECT_EQ(entry(a)->comPort.load(), 5);
    EXPECT_EQ(openFor(a), 0);
    EXPECT_EQ(sessions().size(), 2u);
}

TEST_F(Enumeration, HeldPortCountsButIsSkipped) {
    const uint32_t b = serialOf(31, 2);
    serialAt(3, serialOf(31, 1));
    serial_.port(3).openResults = {-7};  // another program holds it
    serialAt(4, b);
    // Leaves the serial ports as the only source of the count below. A port that fails to open
    // with -7 is still counted, unlike one that fails with -4 in CountAddsBothTransports.
    vendor.connectNum = 0;
    EXPECT_EQ(QxSorelCom_IsConnect(), 2);
    Identified i = enumerate(0);
    EXPECT_EQ(i.result, 0);
    EXPECT_EQ(i.serial, b);
    EXPECT_EQ(sessions().size(), 1u);
}

TEST_F(Enumeration, ShortIdentificationSkipsThePort) {
    serial_.ports[3].respond = [](const std::vector<uint8_t>& f) -> Chunks {
        return {scmdReply(f[1], 0x06, {0x1E, 0x00, 0x00, 0x00})};  // no serial number in it
    };
    // With no other port to try, the size error of the failing port becomes the result of the
    // whole call.
    EXPECT_EQ(enumerate(0).result, USBCOM_ERR_SIZE);
    EXPECT_EQ(sessions().size(), 0u);

    serial_.ports[3].respond = [](const std::vector<uint8_t>& f) -> Chunks {
        // A complete identification: 0x1E is model 30, and the last four bytes read low byte first
        // give 0x003C0001, which is serialOf(30, 1). The empty answers to the other commands are
        // what fails here, and no half-identified entry may stay in the table.
        if (f[1] == 0x35) return {scmdReply(f[1], 0x06, {0x1E, 0, 0, 0, 1, 0, 0x3C, 0})};
        return {scmdReply(f[1], 0x06, {})};  // names missing
    };
    EXPECT_EQ(enumerate(0).result, USBCOM_ERR_SIZE);
    EXPECT_EQ(sessions().size(), 0u);

    // A port that fails leaves the next one its chance.
    serialAt(9, serialOf(30, 9));
    EXPECT_EQ(enumerate(0).serial, serialOf(30, 9));
}

TEST_F(Enumeration, FailedVendorOpenKeepsItsEntry) {
    const uint32_t v = serialOf(13, 1), a = serialOf(30, 2);
    vendorAt(0, v);
    serialAt(1, a);
    EXPECT_EQ(enumerate(0).serial, v);
    EXPECT_EQ(enumerate(1).serial, a);
    // The failed opening sends the call on to the serial ports, where the only logger is already
    // registered. The vendor entry must survive this, since a brief refusal does not mean that the
    // logger has gone.
    vendor.devices[0].openResult = -2;  // held by another process for a moment
    Identified i = enumerate(0);
    EXPECT_EQ(i.result, 0);
    EXPECT_EQ(i.serial, a);  // the registered serial logger, as the serial road reports
    ASSERT_TRUE(entry(v));
    EXPECT_EQ(entry(v)->deviceIndex.load(), 0);
    EXPECT_EQ(sessions().size(), 2u);
}

TEST_F(Enumeration, NoLoggerAnywhere) {
    EXPECT_EQ(enumerate(0).result, USBCOM_ERR_OPEN);
    // With the port check itself failing, the logger on port 1 is neither identified nor counted.
    serial_.checkResult = -6;
    serialAt(1, serialOf(30, 1));
    EXPECT_EQ(enumerate(0).result, USBCOM_ERR_OPEN);
    EXPECT_EQ(QxSorelCom_IsConnect(), 0);
}

TEST_F(Enumeration, CountAddsBothTransports) {
    vendorAt(0, serialOf(13, 1));
    vendorAt(1, serialOf(13, 2));
    serialAt(5, serialOf(30, 3));
    serialAt(6, serialOf(30, 4));
    serial_.port(6).openResults = {-4};  // listed but gone
    EXPECT_EQ(QxSorelCom_IsConnect(), 3);
    EXPECT_TRUE(std::regex_match(serial_.lastId, std::regex("[0-9a-f]{4}-[0-9a-f]{4}"))) << serial_.lastId;
    // Counting talks to no logger.
    EXPECT_TRUE(serial_.port(5).written.empty());
    EXPECT_TRUE(vendor.devices[0].sent.empty());
    vendor.connectNum = -4;  // the vendor transport cannot count: no vendor devices
    // Only port 5 is left. The -4 is taken as zero devices and not added, which would have made
    // the sum -3.
    EXPECT_EQ(QxSorelCom_IsConnect(), 1);
}

TEST_F(Enumeration, ArgumentChecks) {
    vendorAt(0, serialOf(13, 1));
    // 180 is the largest time-out accepted. 181 is refused before the device is opened, as the
    // open counter shows.
    EXPECT_EQ(enumerate(0, 181).result, USBCOM_ERR_ARGUMENT);
    EXPECT_EQ(vendor.devices[0].opens, 0);
    EXPECT_EQ(enumerate(0, 180).result, 0);
    uint32_t s;
    uint16_t c;
    // Exactly the field sizes, 26 and 16 bytes, with no room for a terminating zero.
    char dev[26], grp[16];
    EXPECT_EQ(QxSorelCom_GetConctMachInfo(0, nullptr, &c, dev, grp, 2), USBCOM_ERR_ARGUMENT);
    EXPECT_EQ(QxSorelCom_GetConctMachInfo(0, &s, &c, dev, nullptr, 2), USBCOM_ERR_ARGUMENT);
    // The one opening belongs to the accepted call with time-out 180, so the null checks also come
    // before any device is touched.
    EXPECT_EQ(vendor.devices[0].opens, 1);
}

TEST_F(Enumeration, HeldBusyEventCostsFiveSecondsThenBusy) {
    vendorAt(0, serialOf(13, 1));
    qx::sync::NamedEvent event(kBusyEventName);
    // A set event means that the library is in use. The test holds it under the shared name, as
    // another user of the library would.
    event.set();
    int64_t start = qx::time::clock().steadyMillis();
    EXPECT_EQ(enumerate(0).result, USBCOM_ERR_BUSY);
    // Measured on the fake clock, so the full five seconds are checked without real waiting. The
    // device must not be opened while the event is held.
    EXPECT_EQ(qx::time::clock().steadyMillis() - start, 5000);
    EXPECT_EQ(vendor.devices[0].opens, 0);
    event.reset();
    EXPECT_EQ(enumerate(0).result, 0);
    EXPECT_FALSE(event.isSet());  // released after the enumeration
}
