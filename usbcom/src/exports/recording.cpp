// Exports of recording control, the recording table and the recorded-data download.
#include <algorithm>
#include <array>
#include <cstring>

#include "blecom/common/reading_capacity.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "usbcom/QxSorelComDevice.h"
#include "usbcom/src/checks.h"
#include "usbcom/src/download.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/exports/device_common.h"
#include "usbcom/src/model.h"
#include "usbcom/src/recording_records.h"
#include "usbcom/src/vendor.h"

using namespace qx::usbcom;
using namespace qx::usbcom::device;

namespace {

// Command bytes, several of them shared by both kinds of logger. Start, reserved start, stop and
// count go down either road. 0x3D carries a VendorRecordingTable to a vendor model but a
// SerialRecordingHeader to a serial one, and 0x55 reads the table from both.
constexpr uint8_t kCmdStartRec = 0x30;
constexpr uint8_t kCmdReservStart = 0x31;
constexpr uint8_t kCmdRecStop = 0x32;
constexpr uint8_t kCmdRecNum = 0x34;
constexpr uint8_t kCmdTableStart = 0x3D;
constexpr uint8_t kCmdRecordedHeader = 0x40;
constexpr uint8_t kCmdTableByteWrite = 0x52;
constexpr uint8_t kCmdTableByteRead = 0x53;
constexpr uint8_t kCmdTableWrite = 0x54;
constexpr uint8_t kCmdTableRead = 0x55;
// Wait between a granted UsbSendPermission and the table command that depends on it. Both
// writeTable and QxSorelCom_SetRecTblByte keep to it.
constexpr int kAfterPermissionMs = 100;
// Gap handed to vendorTwoPacketWrite, which sends the command and the table as separate packets.
constexpr int kTwoPacketGapMs = 20;
constexpr uint16_t kTableParamLength = 116;

// A command without parameters on either road: the vendor response, or the
// Scmd frame with four zero data bytes and its exchange result.
int simpleCommand(uint32_t serial, uint8_t command, uint32_t value, bool withValue, unsigned timeoutSeconds) {
    checkSerialAndTimeout(serial, timeoutSeconds);
    std::array<uint8_t, 4> data{};
    // Low byte first: a value of 0x12345678 is sent as 78 56 34 12.
    qx::bytes::putLe32(data.data(), value);
    // The serial frame carries the four bytes even when withValue is false, so callers without a
    // value pass 0. The result of the exchange becomes the result of the export.
    if (IsSerialModel(serial)) return serialSend(serial, command, 0, data, timeoutSeconds);
    VendorParams p;
    // Without a value the vendor command goes out with the default parameters; only a command that
    // has one announces four bytes.
    if (withValue) {
        p.length = 4;
        std::copy(data.begin(), data.end(), p.bytes.begin());
    }
    vendorCommand(serial, command, timeoutSeconds, p);
    return 0;
}

// Gathers the arguments shared by the four vendor table writers. Sensor codes, value44 and value62
// are not among them and keep the defaults of VendorRecordingTable, unless a Velkor export sets
// the codes afterwards.
VendorRecordingTable tableFromArguments(uint16_t interval, uint32_t startLow, uint32_t startHigh, uint8_t byteA,
                                        uint8_t byteB, uint8_t recordMode, uint8_t recStart, uint8_t byteC,
                                        uint32_t startSec, uint16_t cal1, uint16_t cal2, uint16_t cal3,
                                        uint16_t cal4) {
    VendorRecordingTable t;
    t.interval = interval;
    // The high word is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. High 1 and low 2 give 0x100000002.
    t.startTime = (uint64_t(startHigh) << 32) | startLow;
    t.byteA = byteA;
    t.byteB = byteB;
    t.recordMode = recordMode;
    t.recStart = recStart;
    t.byteC = byteC;
    t.startSec = startSec;
    t.calibration = {cal1, cal2, cal3, cal4};
    return t;
}

// Permission, then the table as the second packet of command (0x3D or 0x54).
int writeTable(uint32_t serial, uint8_t command, const VendorRecordingTable& t, unsigned timeoutSeconds) {
    requireVendorModel(serial);
    checkSerialAndTimeout(serial, timeoutSeconds);
    // The permission has to come first and has to succeed; check() stops a failed one before any
    // table is sent. It takes the serial number rather than a link, so the link for the table is
    // opened only after the permission and the pause are over.
    check(UsbSendPermission(serial, timeoutSeconds));
    qx::time::sleepMs(kAfterPermissionMs);
    VendorLink link = VendorLink::open(serial);
    // The empty braces are the parameters of the first packet: it carries the command and the
    // announced length, while the encoded table fills the second.
    vendorTwoPacketWrite(link, command, kTableParamLength, {}, t.encode(), kTwoPacketGapMs, timeoutSeconds);
    return 0;
}

// Fetches the raw 64-byte table for both the decoding getters and QxSorelCom_GetRecTbl2. No
// permission is requested for reading, unlike for the writes.
Block64 readTable(uint32_t serial, unsigned timeoutSeconds) {
    Block64 data{};
    vendorCommand(serial, kCmdTableRead, timeoutSeconds, {}, &data);
    return data;
}

// Outputs 1-12 and 15-17 of the table read (13 and 14 are the sensor codes).
struct TableOutputs {
    // These pointers belong to the caller of the export and are only borrowed for the call. The
    // structure is filled by position, and many neighbours share a type, so a changed order here
    // must be repeated in both getters: the compiler would not notice a swap.
    uint16_t* interval;
    // Points to eight bytes, not to a number.
    uint8_t* startTime;
    uint8_t *byteA, *byteB, *recordMode, *recStart;
    uint32_t* value44;
    uint8_t* byteC;
    uint16_t *cal1, *cal2, *cal3, *cal4;
    // startSec is handed out in two halves: 0x00012345 gives low 0x2345 and high 0x0001.
    uint16_t *startSecLow, *startSecHigh, *value62;
};

void putTable(const Block64& raw, const TableOutputs& o) {
    VendorRecordingTable t = VendorRecordingTable::read(raw.data());
    *o.interval = t.interval;
    // The start time is copied as the eight raw bytes at offsets 19 to 26, in the order the logger
    // sent them, and not through t.startTime. The writers in contrast take it as two 32-bit words.
    std::copy_n(raw.begin() + 19, 8, o.startTime);
    *o.byteA = t.byteA;
    *o.byteB = t.byteB;
    *o.recordMode = t.recordMode;
    *o.recStart = t.recStart;
    *o.value44 = t.value44;
    *o.byteC = t.byteC;
    *o.cal1 = t.calibration[0];
    *o.cal2 = t.calibration[1];
    *o.cal3 = t.calibration[2];
    *o.cal4 = t.calibration[3];
    *o.startSecLow = uint16_t(t.startSec);
    *o.startSecHigh = uint16_t(t.startSec >> 16);
    *o.value62 = t.value62;
}

// Has to list every member of TableOutputs, since putTable writes through each of them without a
// test of its own.
void requireTableOutputs(const TableOutputs& o) {
    requirePointers(o.interval, o.startTime, o.byteA, o.byteB, o.recordMode, o.recStart, o.value44, o.byteC,
                     o.cal1, o.cal2, o.cal3, o.cal4, o.startSecLow, o.startSecHigh, o.value62);
}

// Shared by the plain and the Velkor getter. All pointers are checked before the command is sent,
// so a bad argument causes no traffic and no partly filled outputs. Both sensor codes are unpacked
// from the single table byte 50.
int getTable(uint32_t serial, const TableOutputs& o, uint8_t* ch1Sensor, uint8_t* ch2Sensor,
             unsigned timeoutSeconds) {
    requireVendorModel(serial);
    checkSerialAndTimeout(serial, timeoutSeconds);
    requireTableOutputs(o);
    requirePointers(ch1Sensor, ch2Sensor);
    Block64 raw = readTable(serial, timeoutSeconds);
    putTable(raw, o);
    *ch1Sensor = pairFirstCode(raw[50]);
    *ch2Sensor = pairSecondCode(raw[50]);
    return 0;
}

// Copies the readings the download delivered into the caller's arrays.
int putReadings(const RecordedReadings& r, uint16_t* ch1, uint16_t* ch2) {
    // No size is tested here. The room in the caller's arrays is respected only because the
    // download was given readingCapacity as its limit, so any new caller must pass such a limit
    // too. An empty download writes nothing and returns 0.
    std::copy(r.ch1.begin(), r.ch1.end(), ch1);
    std::copy(r.ch2.begin(), r.ch2.end(), ch2);
    return int(r.size());
}

}  // namespace

// ---- recorded-data download, progress and cancel ----

extern "C" QXSORELCOM_API int QxSorelCom_GetRecData(uint32_t serial, uint16_t* ch1Data, uint16_t* ch2Data,
                                                    uint8_t* setTable, int bytesWanted, uint32_t timeoutSeconds) {
    // The amount wanted is given in bytes here, but as a count in the Omvik variant. setTable must
    // have room for 64 bytes: the span takes its size on trust from the caller. The result on
    // success is the number of readings.
    return runExport([&] {
        requireVendorModel(serial);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(ch1Data, ch2Data, setTable);
        // The caller's arrays hold what the logger's memory can: no more is written.
        RecordedReadings r = downloadVendor(serial, bytesWanted, timeoutSeconds, std::span<uint8_t, 64>(setTable, 64),
                                            readingCapacity(serial));
        return putReadings(r, ch1Data, ch2Data);
    });
}

// The counterpart for serial models. Its setTable needs 128 bytes, twice that of
// QxSorelCom_GetRecData, so a buffer sized for the vendor export is too small.
extern "C" QXSORELCOM_API int QxSorelCom_GetRecData_Omvik(uint32_t serial, uint16_t* ch1Data, uint16_t* ch2Data,
                                                          uint8_t* setTable, int countWanted,
                                                          uint32_t timeoutSeconds) {
    return runExport([&] {
        requireSerialModel(serial);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(ch1Data, ch2Data, setTable);
        RecordedReadings r = downloadSerial(serial, countWanted, timeoutSeconds,
                                            std::span<uint8_t, 128>(setTable, 128), readingCapacity(serial));
        return putReadings(r, ch1Data, ch2Data);
    });
}

// Asks the download code for its counters by serial number and sends no command from here. The
// download exports return only when their transfer has ended, so a caller who wants to follow one
// has to ask from another thread.
extern "C" QXSORELCOM_API int QxSorelCom_GetRcvStatus(uint32_t serial, uint16_t* total, uint16_t* received) {
    return runExport([&] {
        requirePointers(total, received);
        return downloadProgress(serial, total, received);
    });
}

// Like the progress query this needs no timeout, and to reach a running download it must also come
// from a thread other than the one waiting for the data.
extern "C" QXSORELCOM_API int QxSorelCom_CancelCom(uint32_t serial) {
    return runExport([&] { return cancelDownload(serial); });
}

// ---- recording control ----

extern "C" QXSORELCOM_API int QxSorelCom_StartRec(uint32_t serial, uint32_t timeoutSeconds) {
    return runExport([&] { return simpleCommand(serial, kCmdStartRec, 0, false, timeoutSeconds); });
}

extern "C" QXSORELCOM_API int QxSorelCom_ReservStartRec(uint32_t serial, uint32_t startValue,
                                                        uint32_t timeoutSeconds) {
    // startValue is passed on uninterpreted as four bytes on both roads; 60 is sent as 3C 00 00
    // 00.
    return runExport([&] { return simpleCommand(serial, kCmdReservStart, startValue, true, timeoutSeconds); });
}

extern "C" QXSORELCOM_API int QxSorelCom_RecStop(uint32_t serial, uint32_t timeoutSeconds) {
    return runExport([&] { return simpleCommand(serial, kCmdRecStop, 0, false, timeoutSeconds); });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetRecNum(uint32_t serial, uint16_t* count, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(count);
        // One handler per road turns the reply into the same unit for the caller. A serial logger
        // that reports 300 readings yields 600, while a vendor reply of 600 is passed on as it is.
        return readOnEitherRoad<4>(
            serial, kCmdRecNum, kNoParams, timeoutSeconds,
            // The USB-serial loggers count readings, the callers 16-bit values.
            [&](const auto& d) { *count = uint16_t(2 * qx::bytes::le16(d.data())); },
            [&](const UsbPacket& r) { *count = qx::bytes::le16(r.params()); });
    });
}

// ---- vendor-USB recording table ----

extern "C" QXSORELCOM_API int QxSorelCom_SetRecTblRecStart(uint32_t serial, uint16_t interval, uint32_t startTimeLow,
                                                           uint32_t startTimeHigh, uint8_t byteA, uint8_t byteB,
                                                           uint8_t recordMode, uint8_t recStart, uint8_t byteC,
                                                           uint32_t startSec, uint16_t cal1, uint16_t cal2,
                                                           uint16_t cal3, uint16_t cal4, uint32_t timeoutSeconds) {
    // Sends the table with command 0x3D. QxSorelCom_SetRecTbl builds the same table from the same
    // arguments and differs only in using 0x54. The values are not range-checked on this road.
    return runExport([&] {
        auto t = tableFromArguments(interval, startTimeLow, startTimeHigh, byteA, byteB, recordMode, recStart, byteC,
                                    startSec, cal1, cal2, cal3, cal4);
        return writeTable(serial, kCmdTableStart, t, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetRecTblRecStart_Velkor(
    uint32_t serial, uint16_t interval, uint32_t startTimeLow, uint32_t startTimeHigh, uint8_t byteA, uint8_t byteB,
    uint8_t recordMode, uint8_t recStart, uint8_t byteC, uint32_t startSec, uint16_t cal1, uint16_t cal2,
    uint16_t cal3, uint16_t cal4, int useSensorCodes, int ch1Sensor, int ch2Sensor, uint32_t timeoutSeconds) {
    return runExport([&] {
        auto t = tableFromArguments(interval, startTimeLow, startTimeHigh, byteA, byteB, recordMode, recStart, byteC,
                                    startSec, cal1, cal2, cal3, cal4);
        // The codes are set after the common fields, and only on request. With useSensorCodes at 0
        // the table is identical to that of the export without the suffix, and both sensor
        // arguments are ignored.
        if (useSensorCodes) t.setCodePair(ch1Sensor, ch2Sensor);
        return writeTable(serial, kCmdTableStart, t, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetRecTbl(uint32_t serial, uint16_t interval, uint32_t startTimeLow,
                                                   uint32_t startTimeHigh, uint8_t byteA, uint8_t byteB,
                                                   uint8_t recordMode, uint8_t recStart, uint8_t byteC,
                                                   uint32_t startSec, uint16_t cal1, uint16_t cal2, uint16_t cal3,
                                                   uint16_t cal4, uint32_t timeoutSeconds) {
    return runExport([&] {
        auto t = tableFromArguments(interval, startTimeLow, startTimeHigh, byteA, byteB, recordMode, recStart, byteC,
                                    startSec, cal1, cal2, cal3, cal4);
        // The permission, the pause and the two packets are the same as for the start variant,
        // because both go through writeTable.
        return writeTable(serial, kCmdTableWrite, t, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetRecTbl_Velkor(uint32_t serial, uint16_t interval, uint32_t startTimeLow,
                                                          uint32_t startTimeHigh, uint8_t byteA, uint8_t byteB,
                                                          uint8_t recordMode, uint8_t recStart, uint8_t byteC,
                                                          uint32_t startSec, uint16_t cal1, uint16_t cal2,
                                                          uint16_t cal3, uint16_t cal4, int useSensorCodes,
                                                          int ch1Sensor, int ch2Sensor, uint32_t timeoutSeconds) {
    return runExport([&] {
        auto t = tableFromArguments(interval, startTimeLow, startTimeHigh, byteA, byteB, recordMode, recStart, byteC,
                                    startSec, cal1, cal2, cal3, cal4);
        // Same rule as in the start variant: a zero flag leaves the default codes in the table.
        if (useSensorCodes) t.setCodePair(ch1Sensor, ch2Sensor);
        return writeTable(serial, kCmdTableWrite, t, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetRecTbl(uint32_t serial, uint16_t* interval, uint8_t* startTime,
                                                   uint8_t* byteA, uint8_t* byteB, uint8_t* recordMode,
                                                   uint8_t* recStart, uint32_t* value44, uint8_t* byteC,
                                                   uint16_t* cal1, uint16_t* cal2, uint16_t* cal3, uint16_t* cal4,
                                                   uint16_t* startSecLow, uint16_t* startSecHigh, uint16_t* value62,
                                                   uint32_t timeoutSeconds) {
    return runExport([&] {
        // getTable insists on both code pointers, so these locals give it somewhere to write;
        // their values are dropped.
        uint8_t ch1 = 0, ch2 = 0;  // the plain export reports no sensor codes
        TableOutputs o{interval, startTime, byteA, byteB, recordMode, recStart, value44, byteC,
                       cal1,     cal2,      cal3,  cal4,  startSecLow, startSecHigh, value62};
        return getTable(serial, o, &ch1, &ch2, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetRecTbl_Velkor(uint32_t serial, uint16_t* interval, uint8_t* startTime,
                                                          uint8_t* byteA, uint8_t* byteB, uint8_t* recordMode,
                                                          uint8_t* recStart, uint32_t* value44, uint8_t* byteC,
                                                          uint16_t* cal1, uint16_t* cal2, uint16_t* cal3,
                                                          uint16_t* cal4, uint8_t* ch1Sensor, uint8_t* ch2Sensor,
                                                          uint16_t* startSecLow, uint16_t* startSecHigh,
                                                          uint16_t* value62, uint32_t timeoutSeconds) {
    return runExport([&] {
        TableOutputs o{interval, startTime, byteA, byteB, recordMode, recStart, value44, byteC,
                       cal1,     cal2,      cal3,  cal4,  startSecLow, startSecHigh, value62};
        // In the export's parameter list the sensor pointers stand between cal4 and startSecLow,
        // but they are no part of TableOutputs and so are passed separately.
        return getTable(serial, o, ch1Sensor, ch2Sensor, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetRecTbl2(uint32_t serial, uint8_t* table, uint32_t timeoutSeconds) {
    return runExport([&] {
        requireVendorModel(serial);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(table);
        Block64 raw = readTable(serial, timeoutSeconds);
        // Hands over the undecoded table, so the caller's array must hold 64 bytes. The offsets
        // are those the decoding getters use, for example 19 for the start time and 50 for the
        // sensor codes.
        std::copy(raw.begin(), raw.end(), table);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetRecTblByte(uint32_t serial, int address, int value,
                                                       uint32_t timeoutSeconds) {
    return runExport([&] {
        requireVendorModel(serial);
        checkSerialAndTimeout(serial, timeoutSeconds);
        // A single-byte write needs the same permission and the same pause as a whole table.
        check(UsbSendPermission(serial, timeoutSeconds));
        qx::time::sleepMs(kAfterPermissionMs);
        VendorParams p;
        p.length = 4;
        // Address and value each travel as one low byte, in parameters 0 and 2. Parameters 1 and 3
        // are counted in the length of 4 and keep their initial values.
        p.bytes[0] = uint8_t(address);
        p.bytes[2] = uint8_t(value);
        vendorCommand(serial, kCmdTableByteWrite, timeoutSeconds, p);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetRecTblByte(uint32_t serial, int address, uint8_t* value,
                                                       uint32_t timeoutSeconds) {
    return runExport([&] {
        requireVendorModel(serial);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(value);
        VendorParams p;
        // The request announces two bytes, of which the address is the first. The value comes back
        // as the first parameter of the reply, and no permission is asked for beforehand.
        p.length = 2;
        p.bytes[0] = uint8_t(address);
        *value = vendorCommand(serial, kCmdTableByteRead, timeoutSeconds, p).params()[0];
        return 0;
    });
}

// ---- USB-serial recording header ----

extern "C" QXSORELCOM_API int QxSorelCom_SetRecTblRecStart_Omvik(uint32_t serial, uint16_t interval,
                                                                 uint32_t startTimeLow, uint32_t startTimeHigh,
                                                                 uint8_t lcdDsp, uint8_t recordMode, uint8_t recStart,
                                                                 uint32_t startSec, uint8_t ch1Sensor,
                                                                 uint8_t ch2Sensor, uint32_t timeoutSeconds) {
    (void)startTimeHigh;  // the header carries the low 32 bits only
    return runExport([&] {
        requireSerialModel(serial);
        checkSerialAndTimeout(serial, timeoutSeconds);
        // Only 0 and 0x80 are accepted as record mode, and only 0 and 1 as recStart. The vendor
        // table exports take both bytes unchecked.
        requireArgument(recordMode == 0 || recordMode == 0x80);
        requireArgument(recStart == 0 || recStart == 1);
        SerialRecordingHeader h;
        h.interval = interval;
        h.lcdDsp = lcdDsp;
        h.startTime = startTimeLow;
        h.startSec = startSec;
        h.ch1Sensor = ch1Sensor;
        h.ch2Sensor = ch2Sensor;
        h.recStart = recStart;
        h.recordMode = recordMode;
        auto data = h.encode();
        // Uses the same command byte as the vendor start export, but with the encoded header as
        // data in one exchange, without permission or second packet. The result of that exchange
        // is returned directly.
        return serialSend(serial, kCmdTableStart, 0, data, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetRecTbl_Omvik(uint32_t serial, uint8_t* tblData, uint8_t flg,
                                                         uint32_t timeoutSeconds) {
    return runExport([&] {
        requireSerialModel(serial);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(tblData);
        std::array<uint8_t, kSerialHeaderBytes> reply;
        // A nonzero flg asks for the header with command 0x40, zero for the table with 0x55. Both
        // answers are received into the same kSerialHeaderBytes, which is also the room tblData
        // must have.
        int n = serialCommand(serial, flg ? kCmdRecordedHeader : kCmdTableRead, 0, kNoParams, reply,
                              timeoutSeconds);
        // The reply array has no initial values, so it may be copied only after a positive result;
        // otherwise the caller would receive indeterminate bytes.
        if (n <= 0) return n;
        std::copy(reply.begin(), reply.end(), tblData);
        return 0;
    });
}
