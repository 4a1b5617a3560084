// Recorded data, recording, measurement and device-state commands.
#include <cstring>

#include "blecom/common/reading_capacity.h"
#include "blecom/src/download.h"
#include "blecom/src/exports/export_common.h"
#include "blecom/src/registry.h"
#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

using namespace corvane::com;
using namespace corvane::com::exports;
using qx::bytes::le16;
using qx::bytes::le32;

namespace {

constexpr size_t kLogSize = 2040;

// A 4-character revision text ("1.23") as the number 123 (the low 16 bits). A
// text that is no number, or whose value no 32-bit integer holds ("inf",
// "9e99"), gives 0.
uint16_t revisionValue(const uint8_t* text4) {
    // The fifth byte stays zero and ends the string, since the four copied bytes bring no
    // terminator of their own.
    char s[5] = {};
    std::memcpy(s, text4, 4);
    // The added 0.001 makes up for decimals that a double holds slightly too low. "0.29" times 100
    // is 28.999999999999996 and would truncate to 28; with the addition it is about 29.1 and gives
    // 29.
    const double v = qx::text::leadingDouble(s);
    return uint16_t(qx::text::truncToInt32((v + 0.001) * 100).value_or(0));
}

// Rounds up to whole KiB: 0 stays 0, 1 and 1024 give 1, 1025 gives 2. The sum is formed in 64 bits
// because adding 1023 to a count near the 32-bit limit would wrap.
uint16_t kib(uint32_t bytes) { return uint16_t((uint64_t(bytes) + 1023) / 1024); }

// Accepts the even values 0, 2, 4, 6, 8 and 10.
bool isValidSensor(uint8_t s) { return s <= 10 && s % 2 == 0; }

}  // namespace

extern "C" {

// On success the return value is the number of channel 1 readings, not 0, so a result of 0 means a
// download without readings. The arrays are filled after the whole download has succeeded; a
// failed download leaves them untouched.
QXVELKBLECOM_API int QxVelkBleCom_GetRecData_Omvik(uint32_t serial, uint16_t* ch1Data, uint16_t* ch2Data,
                                                  uint8_t* setTable, uint16_t count, uint32_t timeout) {
    // Declared outside the body because the reading count is still needed after invokeApi has
    // returned.
    RecordedData data;
    const int r = invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(ch1Data, "QxVelkBleCom_GetRecData_Omvik.ch1Data");
        checkPointer(ch2Data, "QxVelkBleCom_GetRecData_Omvik.ch2Data");
        checkPointer(setTable, "QxVelkBleCom_GetRecData_Omvik.setTable");
        // The arrays have room for the readings asked for; asked for all, for
        // what the logger's memory can hold.
        data = downloadRecordedData(serial, count, count != 0 ? count : readingCapacity(serial), timeout);
        std::memcpy(setTable, data.header.data(), data.header.size());
        std::copy(data.ch1.begin(), data.ch1.end(), ch1Data);
        std::copy(data.ch2.begin(), data.ch2.end(), ch2Data);
    });
    return r != 0 ? r : int(data.ch1.size());
}

// Reports the progress of a running download in KiB, from counters that are loaded atomically. It
// does not go through invokeApi, so it returns its codes directly. Outputs that are given are
// zeroed first and so hold 0 on each early return.
QXVELKBLECOM_API int QxVelkBleCom_GetRcvStatus(uint32_t serial, uint16_t* total, uint16_t* received) {
    if (total) *total = 0;
    if (received) *received = 0;
    auto entry = findFoundDevice(serial);
    // The order of these tests decides the code: an unknown device comes before an idle one, and
    // null pointers are reported only while a download is running.
    if (!entry) return PERIPHERAL_NOT_FOUND;
    if (!entry->downloadRunning.load()) return IDLE_STATUS;
    if (!total || !received) return ARGUMENT_ERR;
    *total = kib(entry->totalBytes.load());
    *received = kib(entry->receivedBytes.load());
    return 0;
}

QXVELKBLECOM_API int QxVelkBleCom_GetCurrent(uint32_t serial, uint16_t* ch1, uint16_t* ch2, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(ch1, "QxVelkBleCom_GetCurrent.ch1");
        checkPointer(ch2, "QxVelkBleCom_GetCurrent.ch2");
        // The arguments are checked before the executor is fetched, so a bad call fails without
        // waiting for the link. The other commands here keep the same order.
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetCurrent cmd;
        runCommand(*s, cmd, timeout, 2100);
        *ch1 = le16(&cmd.rxData()[0]);
        *ch2 = le16(&cmd.rxData()[2]);
    });
}

// Sends the same command as QxVelkBleCom_GetCurrent and also hands out byte 14 of the reply as the
// state.
QXVELKBLECOM_API int QxVelkBleCom_GetCurrent_Omvik(uint32_t serial, uint16_t* ch1, uint16_t* ch2, uint8_t* state,
                                                  uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(ch1, "QxVelkBleCom_GetCurrent_Omvik.ch1");
        checkPointer(ch2, "QxVelkBleCom_GetCurrent_Omvik.ch2");
        checkPointer(state, "QxVelkBleCom_GetCurrent_Omvik.state");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetCurrent cmd;
        runCommand(*s, cmd, timeout, 2150);
        *ch1 = le16(&cmd.rxData()[0]);
        *ch2 = le16(&cmd.rxData()[2]);
        *state = cmd.rxData()[14];
    });
}

// The first value is the 16-bit number at offset 3 divided by 10 without rounding, so 2987 gives
// 298. The second is the low three bits of byte 0, thus 0 to 7.
QXVELKBLECOM_API int QxVelkBleCom_GetBattery(uint32_t serial, uint16_t* first, uint16_t* second, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(first, "QxVelkBleCom_GetBattery.first");
        checkPointer(second, "QxVelkBleCom_GetBattery.second");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetBattery cmd;
        runCommand(*s, cmd, timeout, 2250);
        *first = uint16_t(le16(&cmd.rxData()[3]) / 10);
        *second = uint16_t(cmd.rxData()[0] & 7);
    });
}

QXVELKBLECOM_API int QxVelkBleCom_GetRecNum(uint32_t serial, uint16_t* count, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(count, "QxVelkBleCom_GetRecNum.count");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetRecNum cmd;
        runCommand(*s, cmd, timeout, 2400);
        // The logger counts readings, the callers 16-bit values.
        *count = uint16_t(2 * le32(&cmd.rxData()[0]));
    });
}

// Fills 128 bytes of tblData, which the caller must provide. With flg 0 they come from the
// logger's current settings, with flg 1 from the header of the recorded data.
QXVELKBLECOM_API int QxVelkBleCom_GetRecTbl_Omvik(uint32_t serial, uint8_t* tblData, uint8_t flg, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(tblData, "QxVelkBleCom_GetRecTbl_Omvik.tblData");
        check(flg <= 1, "QxVelkBleCom_GetRecTbl_Omvik.flg");
        auto s = getReadyExecutor(serial);
        if (flg == 0) {
            Omvik::CmdGetSettingsCur cmd;
            runCommand(*s, cmd, timeout, 2300);
            std::memcpy(tblData, cmd.rxData().data(), 128);
            return;
        }
        // The Plain form sends no count. Header-only must be set before the command runs: it makes
        // hasNextFrame stop after the first reply, so no recorded data is transferred.
        Omvik::CmdGetRecord cmd(Omvik::CmdGetRecord::Form::Plain, 0);
        cmd.setHeaderOnly(true);
        runCommand(*s, cmd, timeout, 2301);
        std::memcpy(tblData, cmd.record().header.data(), 128);
    });
}

// startTime is an absolute time in seconds and startSec the delay until then. Both count from the
// call, so the time spent on getting the link ready is taken off the delay before it is sent.
QXVELKBLECOM_API int QxVelkBleCom_SetRecTblRecStart_Omvik(uint32_t serial, uint16_t interval, int64_t startTime,
                                                         uint8_t lcdDsp, uint8_t mode, uint8_t recStart,
                                                         uint32_t startSec, uint8_t ch1Sensor, uint8_t ch2Sensor,
                                                         uint32_t timeout) {
    return invokeApi([&] {
        // The model number is needed further down to decide about the sensors, so the model and
        // the timeout are checked separately here.
        const int model = checkModel(serial, kAllModels);
        stuff::verifyArgTimeout(timeout);
        const std::string n = "QxVelkBleCom_SetRecTblRecStart_Omvik.";
        check(interval != 0, n + "interval");
        check(startTime >= 0 && startTime <= 0xFFFFFFFFLL, n + "startTime");
        check(startSec <= 0x7FFFFFFFu, n + "startSec");
        // For other models the two sensor arguments are neither checked nor sent; their bytes go
        // out as 0xFF.
        const bool sensors = model == 31 || model == 87;
        if (sensors) {
            check(isValidSensor(ch1Sensor), n + "ch1Sensor");
            check(isValidSensor(ch2Sensor), n + "ch2Sensor");
        }
        // The top bit may be set freely on the values 0 to 3, so 0x83 passes and 0x84 does not;
        // 0xFF is accepted as a value of its own.
        check((lcdDsp & 0x7F) <= 3 || lcdDsp == 0xFF, n + "lcdDsp");
        check(recStart <= 2, n + "recStart");

        // Must be read before the executor is fetched, as the difference between the two readings
        // is the time the link took.
        const int64_t t0 = qx::time::clock().wallSeconds();
        auto s = getReadyExecutor(serial);
        const int64_t elapsed = qx::time::clock().wallSeconds() - t0;
        int64_t sec = startSec, start = startTime;
        if (recStart == 0) {  // at once: five seconds from the moment the link is ready
            // With t0 at 1000 and 3 seconds elapsed, sec is 8 and start is 1008. The remaining
            // time then comes out as exactly 5 and passes the test below.
            sec = elapsed + 5;
            start = t0 + sec;
        }
        const int64_t remaining = sec - elapsed;
        // With startSec 60 and 12 seconds elapsed, 48 remain and are sent; with startSec 15 only 3
        // remain and the start is refused. The thrown int becomes the export's return value.
        if (remaining < 5) throw int(RECSTART_TIME_PASSED);

        Omvik::DataHeaderSend h;
        qx::bytes::putLe16(&h.bytes[0], interval);
        h.bytes[3] = lcdDsp;
        qx::bytes::putLe32(&h.bytes[18], uint32_t(start));
        qx::bytes::putLe32(&h.bytes[22], uint32_t(remaining));
        h.bytes[32] = sensors ? ch1Sensor : 0xFF;
        h.bytes[33] = sensors ? ch2Sensor : 0xFF;
        h.bytes[40] = recStart;
        // Just the top bit of mode reaches the logger; the other bits are dropped.
        h.bytes[41] = (mode & 0x80) ? 0x80 : 0x00;
        Omvik::CmdStartRecording cmd(h.bytes);
        runCommand(*s, cmd, timeout, 2350);
    });
}

QXVELKBLECOM_API int QxVelkBleCom_RecStop(uint32_t serial, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        auto s = getReadyExecutor(serial);
        Omvik::CmdStopRecording cmd;
        runCommand(*s, cmd, timeout, 2200);
    });
}

QXVELKBLECOM_API int QxVelkBleCom_GetRomRevision_Omvik(uint32_t serial, uint16_t* rev1, uint16_t* rev2,
                                                      uint16_t* rev3, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(rev1, "QxVelkBleCom_GetRomRevision_Omvik.rev1");
        checkPointer(rev2, "QxVelkBleCom_GetRomRevision_Omvik.rev2");
        checkPointer(rev3, "QxVelkBleCom_GetRomRevision_Omvik.rev3");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetDeviceCode cmd;
        runCommand(*s, cmd, timeout, 2750);
        // Three 4-character texts lie one after the other from offset 8, without terminators
        // between them.
        const uint8_t* d = cmd.rxData().data();
        *rev1 = revisionValue(d + 8);
        *rev2 = revisionValue(d + 12);
        *rev3 = revisionValue(d + 16);
    });
}

QXVELKBLECOM_API int QxVelkBleCom_SetUnit(uint32_t serial, uint8_t unit, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        check(unit <= 1, "QxVelkBleCom_SetUnit.unit");
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetTemperatureUnit cmd(
            shared(unit == 1 ? TemperatureUnit::Fahrenheit : TemperatureUnit::Celsius));
        runCommand(*s, cmd, timeout, 2450);
    });
}

// The caller's buffer must hold 2040 bytes. A shorter log fills just the front of it and leaves
// the rest as it was.
QXVELKBLECOM_API int QxVelkBleCom_GetLog(uint32_t serial, uint8_t* logData, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(logData, "QxVelkBleCom_GetLog.logData");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetLog cmd;
        runCommand(*s, cmd, timeout, 3600);
        // More than the caller's 2040 bytes: refused whole, never cut or overrun.
        if (cmd.log().size() > kLogSize) throw int(BUFARIA_ERR);
        std::memcpy(logData, cmd.log().data(), cmd.log().size());
    });
}

// Passes mode 0, one of the two that CmdInitDevSettings::preExecute lets through.
QXVELKBLECOM_API int QxVelkBleCom_InitDevSettings(uint32_t serial, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        auto s = getReadyExecutor(serial);
        Omvik::CmdInitDevSettings cmd(0);
        runCommand(*s, cmd, timeout, 2950);
    });
}

}  // extern "C"
