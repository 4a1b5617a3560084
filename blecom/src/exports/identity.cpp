// Identity, clock, SNTP and passcode.
#include <cstring>

#include "blecom/src/exports/export_common.h"
#include "blecom/src/registry.h"
#include "platform/bytes/bytes.h"

using namespace corvane::com;
using namespace corvane::com::exports;
using qx::bytes::le16;
using qx::bytes::le32;

extern "C" {

// The model, time-out and any later argument checks run before getReadyExecutor, so a refused call
// sends no command. Outputs are written only after runCommand has returned, because they come out
// of the reply held in cmd. Each buffer must hold its whole field, 26 bytes for devName and 16 for
// the others, since loggerToAnsi fills the full width.
QXVELKBLECOM_API int QxVelkBleCom_GetName(uint32_t serial, char* devName, char* groupName, char* chanName1,
                                         char* chanName2, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetNames cmd;
        runCommand(*s, cmd, timeout, 2000);
        // The four names lie back to back in the reply: bytes 0 to 25, 26 to 41, 42 to 57 and 58
        // to 73. A name that fills its field leaves no terminating zero in the caller's buffer.
        // The pointer is good only while cmd lives.
        const uint8_t* d = cmd.rxData().data();
        // A null output is skipped.
        if (devName) loggerToAnsi(d, 26, devName, 26);
        if (groupName) loggerToAnsi(d + 26, 16, groupName, 16);
        if (chanName1) loggerToAnsi(d + 42, 16, chanName1, 16);
        if (chanName2) loggerToAnsi(d + 58, 16, chanName2, 16);
    });
}

// Writes all four names with one command. Unlike in QxVelkBleCom_GetName, a null is refused here
// and does not mean "skip this name", so a caller that changes one name must pass the other three
// as well.
QXVELKBLECOM_API int QxVelkBleCom_SetName(uint32_t serial, const char* devName, const char* groupName,
                                         const char* chanName1, const char* chanName2, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(devName, "QxVelkBleCom_SetName.devName");
        checkPointer(groupName, "QxVelkBleCom_SetName.groupName");
        checkPointer(chanName1, "QxVelkBleCom_SetName.chanName1");
        checkPointer(chanName2, "QxVelkBleCom_SetName.chanName2");
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetNames cmd;
        // Names are cut to their field, as on USB; one that grows past it in UTF-8 is refused.
        cmd.deviceName = shared(ansiToLoggerCut(devName, 26));
        // The limits 26, 16, 16 and 16 are the field widths that QxVelkBleCom_GetName reads back,
        // so the two must change together.
        cmd.groupName = shared(ansiToLoggerCut(groupName, 16));
        cmd.ch1Name = shared(ansiToLoggerCut(chanName1, 16));
        cmd.ch2Name = shared(ansiToLoggerCut(chanName2, 16));
        runCommand(*s, cmd, timeout, 2050);
    });
}

// Copies the reply out as raw bytes with no conversion. The caller's buffer must hold
// CmdGetAdjustmentHistory::kSize bytes, as no length is passed in.
QXVELKBLECOM_API int QxVelkBleCom_GetHistory(uint32_t serial, uint8_t* history, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(history, "QxVelkBleCom_GetHistory.history");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetAdjustmentHistory cmd;
        runCommand(*s, cmd, timeout, 3500);
        std::memcpy(history, cmd.rxData().data(), Omvik::CmdGetAdjustmentHistory::kSize);
    });
}

// Takes a block of the same size and form as QxVelkBleCom_GetHistory returns, so a block that was
// read can be passed back unchanged.
QXVELKBLECOM_API int QxVelkBleCom_SetHistory(uint32_t serial, const uint8_t* history, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(history, "QxVelkBleCom_SetHistory.history");
        auto s = getReadyExecutor(serial);
        // The size comes from the get command's constant, which keeps both directions equal. The
        // caller's bytes are copied into a Bytes of the command's own, and exactly kSize of them
        // are read.
        Omvik::CmdSetAdjustmentHistory cmd(shared(Bytes(history, history + Omvik::CmdGetAdjustmentHistory::kSize)));
        runCommand(*s, cmd, timeout, 3550);
    });
}

// Returns the first six reply bytes as they come, one for each output. Nothing is added to the
// year here, whereas QxVelkBleCom_SetDateTime adds 2000 before it sends.
QXVELKBLECOM_API int QxVelkBleCom_GetDateTime_Omvik(uint32_t serial, uint8_t* year, uint8_t* month, uint8_t* day,
                                                   uint8_t* hour, uint8_t* min, uint8_t* sec, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        const std::string n = "QxVelkBleCom_GetDateTime_Omvik.";
        // The order of this array is the order of the reply bytes, and names must follow it too,
        // so that a null is reported under the right argument.
        uint8_t* out[6] = {year, month, day, hour, min, sec};
        const char* names[6] = {"year", "month", "day", "hour", "min", "sec"};
        for (int k = 0; k < 6; ++k) checkPointer(out[k], n + names[k]);
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetTime cmd;
        runCommand(*s, cmd, timeout, 2850);
        for (int k = 0; k < 6; ++k) *out[k] = cmd.rxData()[size_t(k)];
    });
}

// Checks each part on its own before the logger is contacted, then hands them to the command as
// separate values.
QXVELKBLECOM_API int QxVelkBleCom_SetDateTime(uint32_t serial, uint8_t year, uint8_t month, uint8_t day,
                                             uint8_t hour, uint8_t min, uint8_t sec, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        const std::string n = "QxVelkBleCom_SetDateTime.";
        // The year counts from 2000: 0 stands for 2000 and 99 for 2099, the last one accepted.
        check(year < 100, n + "year");
        check(month >= 1 && month <= 12, n + "month");
        check(day >= 1 && day <= 31, n + "day");
        check(hour < 24, n + "hour");
        check(min < 60, n + "min");
        check(sec < 60, n + "sec");
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetTime cmd;
        cmd.year = shared(int(year) + 2000);
        cmd.month = shared(int(month));
        cmd.day = shared(int(day));
        cmd.hour = shared(int(hour));
        cmd.minute = shared(int(min));
        cmd.second = shared(int(sec));
        runCommand(*s, cmd, timeout, 2900);
    });
}

// All three outputs are required and get their values from the end part of the reply, from byte
// 128 on.
QXVELKBLECOM_API int QxVelkBleCom_GetTimeInfo(uint32_t serial, int* timeDiff, int* dayLight, int* dayLightVal,
                                             uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(timeDiff, "QxVelkBleCom_GetTimeInfo.timeDiff");
        checkPointer(dayLight, "QxVelkBleCom_GetTimeInfo.dayLight");
        checkPointer(dayLightVal, "QxVelkBleCom_GetTimeInfo.dayLightVal");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetTimeInfo cmd;
        runCommand(*s, cmd, timeout, 2650);
        // The values at 128 and 132 are signed 16-bit numbers. The cast to int16_t comes before
        // the widening to int, so the bytes C4 FF give -60 and not 65476. The flag at 130 is a
        // single byte.
        const uint8_t* d = cmd.rxData().data();
        *timeDiff = int16_t(le16(d + 128));
        *dayLight = d[130];
        *dayLightVal = int16_t(le16(d + 132));
    });
}

// Unlike the clock itself, these values go through settingsWrite, which puts the write between an
// opening and a closing frame.
QXVELKBLECOM_API int QxVelkBleCom_SetTimeInfo(uint32_t serial, int timeDiff, int dayLight, int dayLightVal,
                                             uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        // The range check must come before the narrowing to int16_t below, which would otherwise
        // turn 65536 into 0 and let it through.
        check(timeDiff >= -1440 && timeDiff <= 1440, "QxVelkBleCom_SetTimeInfo.timeDiff");
        check(dayLight == 0 || dayLight == 1, "QxVelkBleCom_SetTimeInfo.dayLight");
        check(dayLightVal >= -60 && dayLightVal <= 60, "QxVelkBleCom_SetTimeInfo.dayLightVal");
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetTimeInfo cmd;
        cmd.timeDiff = shared(int16_t(timeDiff));
        cmd.dayLight = shared(dayLight == 1);
        cmd.dayLightVal = shared(int16_t(dayLightVal));
        // With base 2700 the stages are 2700 for the opening, 2701 for the close and 2702 for the
        // write itself.
        settingsWrite(s, timeout, 2700, cmd);
    });
}

// The address buffer must hold 62 bytes, and all of them are written in either branch.
QXVELKBLECOM_API int QxVelkBleCom_GetSntpInfo(uint32_t serial, int* enable, char* address, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(address, "QxVelkBleCom_GetSntpInfo.address");
        checkPointer(enable, "QxVelkBleCom_GetSntpInfo.enable");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetSntpInfo cmd;
        runCommand(*s, cmd, timeout, 4550);
        const uint8_t* d = cmd.rxData().data();
        *enable = le16(d + 128);
        // The first byte is enough to tell an erased field, because 0xFF cannot occur in UTF-8
        // text.
        if (d[130] == 0xFF)
            std::memcpy(address, d + 130, 62);  // erased, no text: as it is, not as question marks
        else
            loggerToAnsi(d + 130, 62, address, 62);
    });
}

// The name is converted and measured before the session is opened, so one that is too long changes
// nothing in the logger.
QXVELKBLECOM_API int QxVelkBleCom_SetSntpInfo(uint32_t serial, int enable, const char* address, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        check(enable == 0 || enable == 1, "QxVelkBleCom_SetSntpInfo.enable");
        checkPointer(address, "QxVelkBleCom_SetSntpInfo.address");
        // A server name longer than the field is refused, never stored cut.
        const std::string utf8 = ansiToLogger(address);
        // The limit counts UTF-8 bytes, not characters, and a name of exactly 62 bytes is
        // accepted.
        check(utf8.size() <= 62, "QxVelkBleCom_SetSntpInfo.address");
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetSntpInfo cmd;
        cmd.enable = shared(enable == 1);
        cmd.addr = shared(utf8);
        settingsWrite(s, timeout, 4600, cmd);
    });
}

// The code is the 32-bit number in bytes 12 to 15 of the reply, low byte first.
QXVELKBLECOM_API int QxVelkBleCom_GetRegiCode(uint32_t serial, uint32_t* code, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(code, "QxVelkBleCom_GetRegiCode.code");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetRegiCode cmd;
        runCommand(*s, cmd, timeout, 3950);
        *code = le32(cmd.rxData().data() + 12);
    });
}

// Hands over the first six reply bytes in the order received, so macAddr must have room for six.
QXVELKBLECOM_API int QxVelkBleCom_GetMacAddr(uint32_t serial, uint8_t* macAddr, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(macAddr, "QxVelkBleCom_GetMacAddr.macAddr");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetMacAddr cmd;
        runCommand(*s, cmd, timeout, 2800);
        std::memcpy(macAddr, cmd.rxData().data(), 6);
    });
}

// The lock is one bit, 0x10 in byte 20 of the reply. A byte of 0x30 gives 1 and 0x2F gives 0,
// whatever the other bits say.
QXVELKBLECOM_API int QxVelkBleCom_GetBlePassLock(uint32_t serial, int* lock, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(lock, "QxVelkBleCom_GetBlePassLock.lock");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetBlePassLock cmd;
        runCommand(*s, cmd, timeout, 4700);
        *lock = (cmd.rxData()[20] & 0x10) ? 1 : 0;
    });
}

// The order matters: the passcode kept for the found device changes only after the command has
// returned. Were it changed first and the command failed, the library would hold a passcode the
// logger had not taken.
QXVELKBLECOM_API int QxVelkBleCom_SetBlePasscode(uint32_t serial, uint32_t passcode, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetBlePasscode cmd(shared(passcode));
        runCommand(*s, cmd, timeout, 4650);
        // The logger takes the new passcode at once: so does the next re-authentication.
        if (auto entry = findFoundDevice(serial)) entry->device()->setPasscode(passcode);
    });
}

// Works without the model and time-out checks and uses getExecutor instead of getReadyExecutor.
QXVELKBLECOM_API int QxVelkBleCom_SendBreak(uint32_t serial) {
    return invokeApi([&] {
        // An unknown serial ends here, before an executor is asked for it.
        if (!findFoundDevice(serial)) throw int(PERIPHERAL_NOT_FOUND);
        auto executor = getExecutor(serial);
        // No session is taken here, so the operation mutex is locked by hand and held until the
        // break has been sent and its result examined.
        std::lock_guard lock(executor->operationMutex());
        throwIfFailed(executor->sendBreak(), STAGE_SEND_BREAK);
    });
}

}  // extern "C"
