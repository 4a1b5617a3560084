// The device wrappers against the simulated loggers on both USB roads.
#include "sorel/core/usb_retry_device.h"

#include <gtest/gtest.h>

#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/tests/usb_roads.h"

using sorel::testing::kSerial;
using sorel::testing::kVendor;
using sorel::testing::UsbRoads;

// The values are set in the simulated logger and must come back unchanged through the wrapper,
// 0x8FFF included, on both roads.
TEST_F(UsbRoads, CurrentValuesComeFromTheLogger) {
    enumerate();
    uint16_t values[] = {1250, 1555, 995, 0x8FFF};
    for (uint32_t serial : {kVendor, kSerial}) {
        SCOPED_TRACE(serial);
        logger(serial).model->device().setCurrent({values[0], values[1], 0});
        uint16_t ch1 = 0, ch2 = 0;
        ASSERT_EQ(UsbRetry_GetCurrent(serial, &ch1, &ch2), 0);
        EXPECT_EQ(ch1, values[0]);
        EXPECT_EQ(ch2, values[1]);
        // Gives the second logger other values, 995 and 0x8FFF after 1250 and 1555, so an answer
        // from the wrong logger would not pass.
        std::swap(values[0], values[2]);
        std::swap(values[1], values[3]);
    }
}

// Covers both ends of the retry rule: a logger that recovers before the second try, and one that
// is still busy then.
TEST_F(UsbRoads, CurrentValuesOfABusyLogger) {
    enumerate();
    for (uint32_t serial : {kVendor, kSerial}) {
        SCOPED_TRACE(serial);
        logger(serial).model->device().setCurrent({1300, 1600, 0});
        qx::time::ScopedFakeTime time;
        int pumps = 0;
        qx::sync::installPumpHook([&] { ++pumps; });
        const int64_t start = time.fake().steadyMillis();

        // Busy once: asked again after five seconds.
        ASSERT_TRUE(faults(serial).add("busy*1"));
        uint16_t ch1 = 0, ch2 = 0;
        EXPECT_EQ(UsbRetry_GetCurrent(serial, &ch1, &ch2), 0);
        EXPECT_GE(time.fake().steadyMillis() - start, 5000);
        // At least 5000 ms and under 10000 means exactly one retry wait fits.
        EXPECT_LT(time.fake().steadyMillis() - start, 10000);
        EXPECT_EQ(ch1, 1300);
        EXPECT_EQ(ch2, 1600);

        // Busy for good: no values, and the outputs say so.
        faults(serial).clear();
        // Without a count the fault does not run out, so the second try is refused as well.
        ASSERT_TRUE(faults(serial).add("busy"));
        pumps = 0;
        EXPECT_EQ(UsbRetry_GetCurrent(serial, &ch1, &ch2), -17);
        // The outputs still held 1300 and 1600 from the read above, so a failed call must
        // overwrite them; a caller cannot rely on old values surviving.
        EXPECT_EQ(ch1, 0xEEEE);
        EXPECT_EQ(ch2, 0xEEEE);
        // The hook refers to the local counter and must not outlive it.
        qx::sync::installPumpHook({});
        faults(serial).clear();
    }
}

// Unlike the other busy results in these tests, this one also puts up a message box, so an answer
// has to be queued before the call.
TEST_F(UsbRoads, ALogThatStaysBusyIsReportedAsLanBusy) {
    enumerate();
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scope(host);
    host.answerMessageBox(qx::ui::IDOK);
    ASSERT_TRUE(faults(kSerial).add("busy"));
    // The retry waits run on the fake clock; otherwise the test would really sit through them.
    qx::time::ScopedFakeTime time;
    std::vector<uint8_t> log(2040);
    EXPECT_EQ(UsbRetry_GetLog(kSerial, log.data()), -17);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    // Just the end of the text is compared, which leaves open what the wrapper puts in front of
    // it.
    EXPECT_TRUE(host.messageBoxes()[0].request.text.endsWith(QStringLiteral("LAN通信中のため、機器との通信ができません。")));
    EXPECT_TRUE(host.problems().empty());
}

TEST_F(UsbRoads, RecordingTableOfTheNewerGenerationFromTheLogger) {
    enumerate();
    uint16_t interval = 0, readings = 0;
    int64_t start = -1;
    // 0xAA marks an output that was not written, which is how the sensor checks below tell
    // untouched from zero.
    uint8_t ch1 = 0, ch2 = 0, recordMode = 0, startMode = 0, display = 0, s1 = 0xAA, s2 = 0xAA, state = 0xAA;
    uint32_t value = 0;
    ASSERT_EQ(UsbRetry_GetRecTbl_Omvik(kSerial, &interval, &start, &ch1, &ch2, &recordMode, &startMode, &value,
                                       &display, &s1, &s2, &readings, &state, 2),
              0);
    // A Velkis logger: channel 1 a temperature, channel 2 humidity unless the
    // settings name another type.
    EXPECT_TRUE(ch1 == 13 || ch1 == 14) << int(ch1);
    // A type of 0 in the header must have been replaced from the settings or by the humidity
    // default, so 0 would mean the fix-up did not happen.
    EXPECT_NE(ch2, 0);
    EXPECT_EQ(s1, 0xAA);  // no sensors on a Velkis
    EXPECT_EQ(s2, 0xAA);
    // The display number is the low six bits of its header byte, so it stays below 0x40.
    EXPECT_LT(display, 0x40);
}

// The offset counts from the moment of the request, so a 5 s wait has to come off it to keep the
// same start: 60 becomes 55 in mode 1. In mode 0 it is passed on as 60.
TEST_F(UsbRoads, ATimedStartAskedAgainStartsFiveSecondsSooner) {
    enumerate();
    struct Case {
        uint8_t startMode;
        uint32_t expected;
    } cases[] = {{1, 55}, {0, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.startMode));
        qx::time::ScopedFakeTime time;
        int pumps = 0;
        qx::sync::installPumpHook([&] { ++pumps; });

        // Vendor USB: the offset ends up in the recording table.
        ASSERT_EQ(UsbRetry_RecStop(kVendor), 0);
        // Added after the stop, so that the single busy answer meets the start request.
        ASSERT_TRUE(faults(kVendor).add("busy*1"));
        ASSERT_EQ(UsbRetry_SetRecTblRecStart(kVendor, 60, 0, 0, 0, 0, 0, c.startMode, 0, 60, 0, 0, 0, 0), 0);
        uint16_t interval = 0, cal[4] = {}, secLow = 0, secHigh = 0, value62 = 0;
        uint8_t startTime[8] = {}, byteA = 0, byteB = 0, recordMode = 0, recStart = 0, byteC = 0;
        uint32_t value44 = 0;
        ASSERT_EQ(UsbRetry_GetRecTbl(kVendor, &interval, startTime, &byteA, &byteB, &recordMode, &recStart, &value44,
                                     &byteC, &cal[0], &cal[1], &cal[2], &cal[3], &secLow, &secHigh, &value62, 2),
                  0);
        // The table returns the offset as two 16-bit halves, low half first.
        EXPECT_EQ(uint32_t(secLow) | uint32_t(secHigh) << 16, c.expected);
        EXPECT_EQ(recStart, c.startMode);

        // USB-serial: in the recording header each start request carries (its
        // data follow the 5-byte frame head; the offset is at data byte 22).
        pumps = 0;
        ASSERT_EQ(UsbRetry_RecStop(kSerial), 0);
        // Drops earlier frames, so the offsets gathered below belong to this case's start alone.
        logger(kSerial).log->clear();
        ASSERT_TRUE(faults(kSerial).add("busy*1"));
        UsbRetry_SetRecTblRecStart_Omvik(kSerial, 60, 0, 0, 3, 0, c.startMode, 60, 0, 0);
        std::vector<uint32_t> offsets;
        for (const auto& f : logger(kSerial).log->bytes(qx::sim::Direction::In))
            if (f.size() >= 5 + 64 && f[1] == 0x3D) offsets.push_back(qx::bytes::le32(f.data() + 5 + 22));
        // Two requests were sent: the refused one with the full 60, then the repeat with the
        // offset for this mode.
        EXPECT_EQ(offsets, (std::vector<uint32_t>{60, c.expected}));
        qx::sync::installPumpHook({});
        clearFaults();
    }
}
