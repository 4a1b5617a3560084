/*
 * Drives the simulator's launch from command line to running loggers. Argument lists go through
 * parse() into LaunchOptions, and a Fleet built from those puts up the sockets, links and device
 * models that the tests inspect. An option that belongs to a logger follows its --serial, so the
 * order of arguments matters. A test that builds a Fleet gives it a fresh temporary folder and
 * ends it before removing the folder, as rmdir fails on one that still holds files. The daily
 * readings are checked first straight from their generator, then through a fleet under a fixed
 * zone and time.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "sim/launch.h"

using namespace qx::sim;

namespace {

// Forwards to parseLaunchOptions. Tests that don't look at the message leave error null; a refusal
// comes back as an empty optional.
std::optional<LaunchOptions> parse(std::vector<std::string> args, std::string* error = nullptr) {
    return parseLaunchOptions(args, error);
}

}  // namespace

// A logger begins at its --serial and collects the options up to the next one. The model code is
// the serial number shifted right by 17 bits: 0x001A0001 gives 13, which the explicit --model
// repeats, and 0x003C0005 gives 30, which the second logger gets without naming it.
TEST(SimLaunch, TwoLoggersWithTheirOptions) {
    std::string error;
    auto o = parse({"--serial", "0x001A0001", "--model", "13", "--usb", "vendor", "--name", "温度計", "--fault",
                    "0x58:nak*1", "--serial", "0x003C0005", "--usb", "serial", "--group", "倉庫", "--device-code",
                    "0x1E01", "--firmware", "1.00,1.01,1.02"},
                   &error);
    ASSERT_TRUE(o) << error;
    ASSERT_EQ(o->loggers.size(), 2u);
    const auto& v = o->loggers[0];
    EXPECT_EQ(v.config.serial, 0x001A0001u);
    EXPECT_EQ(v.model, 13);
    EXPECT_EQ(*v.transport, Transport::VendorUsb);
    EXPECT_EQ(v.config.names.devName, "温度計");
    // The fault text reads as command, kind and number of hits: one NAK to command 0x58.
    ASSERT_EQ(v.faults.size(), 1u);
    EXPECT_EQ(v.faults[0].kind, FaultKind::Nak);
    const auto& s = o->loggers[1];
    EXPECT_EQ(s.model, 30) << "model from the serial number";
    EXPECT_EQ(*s.transport, Transport::UsbSerial);
    EXPECT_EQ(s.config.names.devName, "Logger 003C0005") << "default name";
    EXPECT_EQ(s.config.names.groupName, "倉庫");
    EXPECT_EQ(s.config.deviceCode, 0x1E01);
    EXPECT_EQ(s.config.firmware[2], "1.02");
    // No --port was given, so the logger takes the first automatic port.
    EXPECT_EQ(s.port, kFirstSimPort);
}

// A port asked for is set aside before the automatic ones are dealt out, even when it belongs to a
// later logger: 201 goes to the second, so the first gets 202 and the third 203.
TEST(SimLaunch, PortsAreGivenOrTakenFromTheFreeOnes) {
    auto o = parse({"--serial", "0x003C0001", "--serial", "0x003C0002", "--port", "201", "--serial", "0x00AA0003"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->loggers[0].port, 202);
    EXPECT_EQ(o->loggers[1].port, 201);
    EXPECT_EQ(o->loggers[2].port, 203);
}

// Several cases sit just past a limit: 65536 for a 16-bit interval, 256 for a one-byte code, a
// serial number of 33 bits. An interval of -1 is refused on the command line, although the parsed
// options use that value for an interval that was not given.
TEST(SimLaunch, InconsistentLoggersAreRefused) {
    struct Case {
        std::vector<std::string> args;
        // A fragment of the expected message rather than its whole text, so the wording around it
        // can change.
        const char* says;
    } cases[] = {
        {{"--serial", "0x001A0001", "--model", "30"}, "carries model code 13"},
        {{"--serial", "0x001A0001", "--usb", "serial"}, "over vendor USB"},
        {{"--serial", "0x003C0001", "--usb", "vendor"}, "over serial USB"},
        {{"--serial", "0x00020000"}, "no known model"},  // model code 1
        {{"--serial", "0"}, "bad serial"},
        {{"--serial", "0x1FFFFFFFF"}, "bad serial"},
        {{"--serial", "1FFFFFFFF"}, "bad serial"},
        {{"--serial", "0x"}, "bad serial"},
        {{"--serial", "001A000G"}, "bad serial"},
        {{"--serial", "-1A0001"}, "bad serial"},
        {{"--serial", "0x001A0001", "--serial", "0x001A0001"}, "given twice"},
        {{"--serial", "0x003C0001", "--port", "9", "--serial", "0x003C0002", "--port", "9"}, "port 9 given twice"},
        {{"--serial", "0x001A0001", "--port", "9"}, "for USB-serial loggers"},
        {{"--model", "13"}, "before any --serial"},
        {{"--serial", "0x001A0001", "--usb", "bluetooth"}, "vendor or serial"},
        {{"--serial", "0x001A0001", "--fault", "wobble"}, "unknown fault"},
        {{"--serial", "0x001A0001", "--firmware", "1.0,2.00,3.00"}, "four characters"},
        {{"--serial", "0x001A0001", "--port", "300"}, "bad port"},
        {{"--serial", "0x001A0001", "--interval", "65536"}, "bad interval"},
        {{"--serial", "0x001A0001", "--interval", "-1"}, "bad interval"},
        {{"--serial"}, "needs a value"},
        {{"--frobnicate", "1"}, "unknown option --frobnicate"},
        {{"--serial", "0x001A0001", "--frobnicate", "1"}, "unknown option --frobnicate"},
        {{"--serial", "0x001A0001", "--bogus"}, "unknown option --bogus"},
        {{"--serial", "0x001A0001", "--name"}, "--name needs a value"},
        {{}, "no logger"},
        {{"--serial", "0x003C0001", "--ap-test", "256"}, "bad connection-test code"},
        {{"--serial", "0x003C0001", "--ap-test", "33:x"}, "bad connection-test category"},
        {{"--serial", "0x003C0001", "--ap-test", "33:0:-2"}, "bad busy answer count"},
        {{"--serial", "0x003C0001", "--clock-offset", "7200s"}, "bad clock offset"},
    };
    for (const auto& c : cases) {
        // Fresh for every case, so a message left by an earlier one can't satisfy the search.
        std::string error;
        EXPECT_FALSE(parse(c.args, &error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The interval reaches the vendor-USB table and the USB-serial header.
TEST(SimLaunch, IntervalGoesIntoTheTableAndTheHeader) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qx-fleet-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    auto o = parse({"--socket-dir", dir, "--serial", "0x001A0001", "--interval", "600", "--readings", "3",
                    "--serial", "0x003C0001", "--interval", "60", "--serial", "0x003C0002"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->loggers[0].interval, 600);
    // -1 marks an interval that was not given; the header then carries 0.
    EXPECT_EQ(o->loggers[2].interval, -1);
    {
        // The inner block ends the fleet before rmdir, which takes only an empty folder and so
        // also shows that the fleet removed its own files.
        Fleet f(*o);
        // The interval is the first 16-bit word of both kinds of header, low byte first: 600 is
        // 0x0258, stored as 58 02.
        EXPECT_EQ(qx::bytes::le16(f.loggers()[0].model->device().vendorDownloadHeader(3).data()), 600);
        EXPECT_EQ(qx::bytes::le16(f.loggers()[1].model->device().serialDownloadHeader(0).data()), 60);
        EXPECT_EQ(qx::bytes::le16(f.loggers()[2].model->device().serialDownloadHeader(0).data()), 0);
    }
    EXPECT_EQ(rmdir(dir), 0);
}

TEST(SimLaunch, SerialNumbersAreHexadecimalWithOrWithoutThePrefix) {
    // Prefix, letter case and leading zeros make no difference, and the digits are hexadecimal
    // even without 0x.
    for (const char* text : {"001A0001", "0x001A0001", "0X001a0001", "1a0001", "1A0001"}) {
        std::string error;
        auto o = parse({"--serial", text}, &error);
        ASSERT_TRUE(o) << text << ": " << error;
        EXPECT_EQ(o->loggers[0].config.serial, 0x001A0001u) << text;
    }
}

TEST(SimLaunch, FleetPrintsBothSettings) {
    char dir[] = "/tmp/qx-fleet-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    auto o = parse({"--socket-dir", dir, "--serial", "0x001A0001", "--serial", "0x003C0001", "--port", "12"});
    ASSERT_TRUE(o);
    {
        Fleet f(*o);
        // A vendor-USB logger is published as a socket path, a USB-serial one as port=path. Both
        // file names are the serial number in eight hexadecimal digits.
        EXPECT_EQ(f.vendorDevices(), std::string(dir) + "/001A0001.sock");
        EXPECT_EQ(f.serialPorts(), "12=" + std::string(dir) + "/003C0001.tty");
        EXPECT_EQ(f.loggers()[1].pty->portPath(), std::string(dir) + "/003C0001.tty");
        char target[256] = {};
        // readlink adds no terminating NUL; the zeroed buffer and the size less one make sure that
        // there is one.
        ASSERT_GT(readlink((std::string(dir) + "/003C0001.tty").c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), f.loggers()[1].pty->ptyPath());
    }
    EXPECT_EQ(rmdir(dir), 0) << "the sockets, links and lock are gone with the fleet";
}

// The connection test's outcome and the clock offset, as the loggers start with them.
TEST(SimLaunch, ConnectionTestOutcomeAndClockOffset) {
    char dir[] = "/tmp/qx-fleet-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string error;
    // --ap-test reads as code:category:busy answers, so 33:2:3 is code 33 in category 2 after
    // three busy answers. A count of -1 keeps the test busy, which is checked over 50 queries
    // below.
    auto o = parse({"--socket-dir", dir, "--serial", "0x003C0001", "--ap-test", "33:2:3", "--clock-offset", "-7200",
                    "--serial", "0x00AA0002", "--ap-test", "53:0:-1"},
                   &error);
    ASSERT_TRUE(o) << error;
    ASSERT_TRUE(o->loggers[0].apTest);
    EXPECT_EQ(o->loggers[0].apTest->code, 33);
    EXPECT_EQ(o->loggers[0].apTest->category, 2);
    EXPECT_EQ(o->loggers[0].apTest->busyPolls, 3);
    EXPECT_EQ(o->loggers[0].clockOffset, -7200);
    EXPECT_EQ(o->loggers[1].apTest->busyPolls, -1);
    EXPECT_FALSE(o->loggers[1].clockOffset);
    {
        Fleet f(*o);
        auto& first = *f.loggers()[0].model;
        EXPECT_EQ(first.device().clockOffset(), -7200);
        ASSERT_TRUE(first.network().startTest(1, 1));
        // queryResult() gives nothing while the test is busy, and each query uses up one busy
        // answer, so the fourth brings the result.
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(first.network().queryResult()) << i;
        auto r = first.network().queryResult();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, 33);
        EXPECT_EQ(r->category, 2);
        auto& second = *f.loggers()[1].model;
        ASSERT_TRUE(second.network().startTest(1, 1));
        for (int i = 0; i < 50; ++i) EXPECT_FALSE(second.network().queryResult());
    }
    EXPECT_EQ(rmdir(dir), 0);
}

// A running clock: it reads the source plus the offset, and setting it keeps
// the new difference.
TEST(SimLaunch, ClockOffsetRunsWithItsSource) {
    DeviceState d;
    int64_t now = 1750000000;  // 2025-06-15 15:06:40 UTC
    // Captured by reference, so changing now moves the device's clock.
    d.setClockSource([&] { return now; });
    d.setClockOffset(-7200);
    // The clock reads year since 2000, month, day, hour, minute, second. The source stands at
    // 15:06:40, and two hours less makes 13:06:40.
    EXPECT_EQ(d.clock(), (std::array<uint8_t, 6>{25, 6, 15, 13, 6, 40}));
    now += 60;
    EXPECT_EQ(d.clock(), (std::array<uint8_t, 6>{25, 6, 15, 13, 7, 40}));
    // The source is at 15:07:40 by now, so setting that very time leaves a difference of 0.
    d.setClock({25, 6, 15, 15, 7, 40});
    EXPECT_EQ(d.clockOffset(), 0);
    d.setClock({24, 2, 29, 0, 0, 0});  // a leap day
    EXPECT_EQ(d.clock(), (std::array<uint8_t, 6>{24, 2, 29, 0, 0, 0}));
}

// The lock holds within one process too: both fleets are built here, so the pid in the message is
// the test's own.
TEST(SimLaunch, AFolderServesOneFleetAtATime) {
    char dir[] = "/tmp/qx-fleet-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    auto o = parse({"--socket-dir", dir, "--serial", "0x001A0001"});
    ASSERT_TRUE(o);
    {
        Fleet first(*o);
        try {
            Fleet second(*o);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "a second fleet took the folder";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("is in use by another velk-sim (pid " + std::to_string(getpid()) + ")"),
                      std::string::npos)
                << e.what();
        }
        struct stat st {};
        // A fleet that fails to start must not take the running one's files with it.
        EXPECT_EQ(::lstat(first.vendorDevices().c_str(), &st), 0) << "the first fleet's socket stays";
    }
    { Fleet again(*o); }  // free once the first has gone
    EXPECT_EQ(rmdir(dir), 0);
}

TEST(SimLaunch, LoggersAreUnpluggedAndPluggedInAgain) {
    char dir[] = "/tmp/qx-replug-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    // --replug comes ahead of the first --serial and sets a flag on the options as a whole, not on
    // one logger.
    auto o = parse({"--replug", "--socket-dir", dir, "--serial", "0x001A0001", "--serial", "0x003C0001", "--port", "12"});
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->replug);
    {
        Fleet f(*o);
        // Kept for comparison after the replugging: whoever was given these paths must find the
        // loggers there again.
        const std::string ports = f.serialPorts(), devices = f.vendorDevices();
        const std::string link = std::string(dir) + "/003C0001.tty";
        EXPECT_EQ(ports, "12=" + link);
        EXPECT_EQ(access(link.c_str(), F_OK), 0);
        EXPECT_EQ(access(devices.c_str(), F_OK), 0);

        EXPECT_TRUE(f.unplug(0x003C0001));
        EXPECT_TRUE(f.unplug(0x001A0001));
        // Unplugging answers false when nothing changes: the logger is already out, or no logger
        // has that serial number.
        EXPECT_FALSE(f.unplug(0x001A0001));
        EXPECT_FALSE(f.unplug(0x001A0002));
        EXPECT_NE(access(link.c_str(), F_OK), 0) << "no port while out";
        EXPECT_NE(access(devices.c_str(), F_OK), 0) << "no socket while out";
        EXPECT_FALSE(f.loggers()[0].model->plugged());

        EXPECT_TRUE(f.plug(0x003C0001));
        EXPECT_TRUE(f.plug(0x001A0001));
        // The same rule for plugging in: a logger that is already in gives false.
        EXPECT_FALSE(f.plug(0x001A0001));
        EXPECT_EQ(f.serialPorts(), ports) << "the published settings hold";
        EXPECT_EQ(f.vendorDevices(), devices);
        EXPECT_EQ(access(link.c_str(), F_OK), 0);
        EXPECT_EQ(access(devices.c_str(), F_OK), 0);
        EXPECT_TRUE(f.loggers()[1].model->plugged());
    }
    EXPECT_EQ(rmdir(dir), 0) << "links and sockets are gone with the fleet";
}

// --sensor-detached takes no value and marks the logger named before it. Standing first it has no
// logger to go to and is refused; between the two serial numbers it marks the first and leaves the
// second alone.
TEST(SimLaunch, ADetachedSensorReachesTheLoggersModel) {
    std::string error;
    EXPECT_FALSE(parse({"--sensor-detached", "--serial", "0x003C0005"}, &error));
    EXPECT_NE(error.find("before any --serial"), std::string::npos);
    char dir[] = "/tmp/qx-fleet-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    auto o = parse({"--socket-dir", dir, "--serial", "0x003C0005", "--sensor-detached", "--serial", "0x00360006"}, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->loggers[0].sensorDetached);
    EXPECT_FALSE(o->loggers[1].sensorDetached);
    {
        Fleet f(*o);
        EXPECT_TRUE(f.loggers()[0].model->device().sensorDetached());
        EXPECT_FALSE(f.loggers()[1].model->device().sensorDetached());
    }
    EXPECT_EQ(rmdir(dir), 0);
}

namespace {

// Raw values are tenths offset by 1000: 1234 is 23.4 and 1400 is 40.0. The cast makes raw values
// from 0x8000 up count as negative.
double value(uint16_t raw) { return (int16_t(raw) - 1000) / 10.0; }

// The mean of a channel over the readings whose local time of day lies in [from, to) hours.
double meanBetween(const std::vector<Reading>& r, int interval, int newestSecond, int from, int to, bool second) {
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        // Times count back from the newest reading and are relative to its midnight, so those of
        // earlier days are negative. The distance is cast to int64_t because unsigned arithmetic
        // would wrap here.
        const int64_t t = newestSecond - int64_t(r.size() - 1 - i) * interval;
        // The remainder of a negative number is negative or zero, so a day is added and the
        // remainder taken again: -2400 becomes 84000, which is 23:20.
        const int64_t sod = ((t % 86400) + 86400) % 86400;
        // from must be less than to; a window across midnight would match nothing.
        if (sod < from * 3600 || sod >= to * 3600) continue;
        sum += value(second ? r[i].second : r[i].first);
        ++n;
    }
    // An empty window gives 0 instead of dividing by zero. That looks like a real mean, so callers
    // must choose windows that hold readings.
    return n ? sum / n : 0;
}

}  // namespace

// The recordings span several days, so the night and afternoon windows are met repeatedly: 3000
// readings at 600 seconds make 20.8 days, 6000 at 60 seconds make 4.2.
TEST(SimReadings, ADailyRecordingFollowsARoomsDay) {
    struct Case {
        const char* name;
        int interval;
        size_t count;
        int newestSecond;
        // Chooses what the second channel holds: humidity, or another temperature that stays below
        // the first.
        bool humidity;
    } cases[] = {
        {"ten minutes, three weeks, temperature and humidity", 600, 3000, 23 * 3600 + 50 * 60, true},
        {"five minutes, two weeks, two temperatures", 300, 4000, 9 * 3600 + 17, false},
        {"one minute, four days", 60, 6000, 15 * 3600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = makeDailyReadings(c.count, DailyCycle{c.interval, c.newestSecond, c.humidity});
        ASSERT_EQ(r.size(), c.count);
        for (const auto& [t, h] : r) {
            ASSERT_GE(value(t), 15.0);
            ASSERT_LE(value(t), 29.0);
            if (c.humidity) {
                ASSERT_GE(value(h), 40.0);  // raw 1400..1800: valid humidity
                ASSERT_LE(value(h), 80.0);
            } else {
                ASSERT_LT(value(h), value(t));
            }
        }
        // Cool nights, warm afternoons; the room's air is dampest when it is coolest.
        const double night = meanBetween(r, c.interval, c.newestSecond, 2, 4, false);
        const double afternoon = meanBetween(r, c.interval, c.newestSecond, 14, 16, false);
        EXPECT_GT(afternoon - night, 7.0);
        if (c.humidity) {
            EXPECT_GT(meanBetween(r, c.interval, c.newestSecond, 2, 4, true) -
                          meanBetween(r, c.interval, c.newestSecond, 14, 16, true),
                      20.0);
        }
        // Not a flat line from one reading to the next: it moves, but smoothly.
        double biggestStep = 0;
        // Starts at 1 as each reading is compared with the one before. The upper bound catches
        // jumps, the lower one a recording that never moves.
        for (size_t i = 1; i < r.size(); ++i)
            biggestStep = std::max(biggestStep, std::abs(value(r[i].first) - value(r[i - 1].first)));
        EXPECT_LT(biggestStep, 1.0);
        EXPECT_GT(biggestStep, 0.0);
    }
}

TEST(SimReadings, AFleetLoggerRecordsItsDayAtItsIntervalEndingNow) {
    // POSIX writes zone offsets with the sign reversed: JST-9 is nine hours ahead of UTC. The zone
    // must be set before fromLocal turns 14:30 local time into an instant.
    qx::time::ScopedTimeZone zone("JST-9");
    // The fake clock counts milliseconds, hence the factor.
    qx::time::ScopedFakeTime time(int64_t(qx::time::fromLocal(2024, 3, 5, 14, 30, 0)) * 1000);
    std::string dir = ::testing::TempDir() + "daily-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    auto o = parse({"--socket-dir", dir, "--serial", "0x003C0002", "--readings", "2000:daily", "--interval", "900",
                    "--serial", "0x001A0001", "--readings", "100:daily"});
    ASSERT_TRUE(o);
    // Declared before the fleet because locals are destroyed in reverse order: the fleet clears
    // the folder first, then this removes it.
    struct RemoveAfter {
        std::string dir;
        ~RemoveAfter() { ::rmdir(dir.c_str()); }
    } removeAfter{dir};
    Fleet fleet(*o);
    const auto humid = fleet.find(0x003C0002)->model->device().readings();
    // The newest reading falls at 14:30 local time, second 52200 of the day.
    EXPECT_EQ(humid, makeDailyReadings(2000, DailyCycle{900, 14 * 3600 + 30 * 60, true}))
        << "model 30 measures humidity on channel 2";
    // Without --interval the pattern's own ten minutes; model 13 has two temperatures.
    EXPECT_EQ(fleet.find(0x001A0001)->model->device().readings(),
              makeDailyReadings(100, DailyCycle{600, 14 * 3600 + 30 * 60, false}));
}
