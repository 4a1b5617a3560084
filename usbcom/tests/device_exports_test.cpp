// The recording, measurement, calibration, identity, clock, log and Bluetooth
// exports against simulated loggers on both roads: a table of the worked cases
// (results, what the logger received, what the caller got back), then the
// round trips through the logger's state.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "sim/model/device_state.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/src/errors.h"
#include "usbcom/tests/support/sim_attach.h"

using namespace qx::usbcom;
using qx::bytes::hex;
using namespace qx::usbcom::simtest;

namespace {

// Calls the exports for simulated loggers and compares the result code, the bytes the logger
// received, its state and the caller's outputs. The model code in a serial number picks the road,
// so a case changes road by changing its serial. WorkedCases walks a table with a new rig for each
// entry. The later tests use the fixture's rig_ and chain several exports, so their calls depend
// on the order they stand in.
const uint32_t kGalvo = serialOf(27);
// The timeout passed to the exports. It must stay at 180 or less, since 181 is an argument error,
// as one case below shows on purpose.
constexpr uint32_t T = 2;

// The commands the logger received (vendor packets: byte 0 of each request).
std::vector<int> commands(const SimLogger& l) {
    // Keeps the order of arrival, so a test can compare whole sequences, such as a 0x50 that must
    // come before a write.
    std::vector<int> out;
    for (const auto& f : l.log->frames()) {
        // Replies are skipped, and so are empty frames, which have no byte to index.
        if (f.direction != qx::sim::Direction::In || f.bytes.empty()) continue;
        // A serial frame opens with 01 and has its command in byte 1. On the vendor road a frame
        // with a note is left out, so a data packet is not taken for a command: the recording
        // table write below arrives as three frames but counts as two commands.
        if (l.scmd) out.push_back(f.bytes[1]);
        else if (f.note.empty()) out.push_back(f.bytes[0]);
    }
    return out;
}

class DeviceExports : public ::testing::Test {
protected:
    // Declared before the rig, so the fake clock is in place when the rig is built and is still
    // there when the rig is destroyed.
    qx::time::ScopedFakeTime time_;
    SimRig rig_;
};

// ---- the worked cases ----

struct Case {
    const char* name;
    // The logger attached before setup runs. The call may name another serial, as UnknownLogger
    // does to find no device.
    uint32_t serial;
    std::function<void(SimLogger&)> setup;  // may be empty
    // Returns the export's result. Some calls also compare their outputs here, where those are
    // local to the lambda.
    std::function<int()> call;
    int result;
    // Runs after the call while the logger is still attached, so it may call further exports.
    std::function<void(SimLogger&)> check;  // may be empty
};

std::vector<Case> cases() {
    // Static, so the lambdas can use these without a capture after cases() has returned. Values
    // carry over from one case to the next, so a check that expects an output to stay untouched
    // must have its setup fill that output first.
    static uint16_t u16a, u16b, u16c;
    static uint8_t u8a;
    static int ia, ib, ic, id;
    static std::array<uint8_t, 4> ble;
    return {
        // Recording control, with the statuses of a logger that refuses.
        {"StartRecSerial", kOmvik, {}, [] { return QxSorelCom_StartRec(kOmvik, T); }, 0,
         [](SimLogger& l) {
             // A serial frame is 01, the command, a sub-command, a little-endian data length and
             // the data: here command 0x30, sub-command 0 and four zero bytes.
             EXPECT_EQ(hex(receivedFrames(l)[0]), wireFrame("01 30 00 04 00 00 00 00 00"));
             EXPECT_TRUE(l.model->recording());
         }},
        {"StartRecWhileRecordingSerial", kOmvik, [](SimLogger& l) { l.model->setRecording(true); },
         [] { return QxSorelCom_StartRec(kOmvik, T); }, USBCOM_ERR_RECORDING, {}},
        {"StartRecWhileRecordingVendor", kSorel, [](SimLogger& l) { l.model->setRecording(true); },
         [] { return QxSorelCom_StartRec(kSorel, T); }, USBCOM_ERR_RECORDING, {}},
        {"BusyLoggerSerial", kOmvik, [](SimLogger& l) { EXPECT_TRUE(l.scmd->faults().add("0x32:busy")); },
         [] { return QxSorelCom_RecStop(kOmvik, T); }, USBCOM_ERR_IN_PROGRESS, {}},
        {"BusyLoggerVendor", kSorel, [](SimLogger& l) { EXPECT_TRUE(l.vendor->faults().add("0x32:busy")); },
         [] { return QxSorelCom_RecStop(kSorel, T); }, USBCOM_ERR_IN_PROGRESS, {}},
        {"RefusedSerial", kOmvik, [](SimLogger& l) { EXPECT_TRUE(l.scmd->faults().add("0x30:refused")); },
         [] { return QxSorelCom_StartRec(kOmvik, T); }, USBCOM_ERR_REFUSED, {}},
        {"RefusedVendor", kSorel, [](SimLogger& l) { EXPECT_TRUE(l.vendor->faults().add("0x30:refused")); },
         [] { return QxSorelCom_StartRec(kSorel, T); }, USBCOM_ERR_REFUSED, {}},
        {"NakSerial", kOmvik, [](SimLogger& l) { EXPECT_TRUE(l.scmd->faults().add("0x30:nak")); },
         [] { return QxSorelCom_StartRec(kOmvik, T); }, USBCOM_ERR_NAK, {}},
        {"NakVendor", kSorel, [](SimLogger& l) { EXPECT_TRUE(l.vendor->faults().add("0x30:nak")); },
         [] { return QxSorelCom_StartRec(kSorel, T); }, USBCOM_ERR_STATUS, {}},
        {"ReservedStartVendor", kSorel, {}, [] { return QxSorelCom_ReservStartRec(kSorel, 0x01020304, T); }, 0,
         [](SimLogger& l) {
             auto p = receivedFrames(l)[0];
             // The vendor header takes 12 bytes, with the command in byte 0 and the data length 4
             // in byte 8. The data follows from byte 12, low byte first, so 0x01020304 goes out as
             // 04 03 02 01.
             EXPECT_EQ(hex(p.data(), 16), "31 00 00 00 00 00 03 00 04 00 00 00 04 03 02 01");
             EXPECT_EQ(l.model->device().reservedStart(), 0x01020304u);
         }},
        {"GetRecNumSerialDoubles", kOmvik,
         [](SimLogger& l) { l.model->device().setReadings(qx::sim::makeReadings(500, qx::sim::ReadingPattern::Ramp)); },
         [] { return QxSorelCom_GetRecNum(kOmvik, &u16a, T); }, 0, [](SimLogger&) { EXPECT_EQ(u16a, 1000); }},
        {"GetRecNumVendorAsIs", kSorel,
         [](SimLogger& l) { l.model->device().setReadings(qx::sim::makeReadings(500, qx::sim::ReadingPattern::Ramp)); },
         [] { return QxSorelCom_GetRecNum(kSorel, &u16a, T); }, 0, [](SimLogger&) { EXPECT_EQ(u16a, 1000); }},
        {"OmvikHeaderRecordModeOne", kOmvik, {},
         [] { return QxSorelCom_SetRecTblRecStart_Omvik(kOmvik, 60, 0, 0, 0, 1, 0, 0, 1, 1, T); },
         USBCOM_ERR_ARGUMENT, [](SimLogger& l) { EXPECT_TRUE(receivedFrames(l).empty()); }},
        {"OmvikHeaderRecStartTwo", kOmvik, {},
         [] { return QxSorelCom_SetRecTblRecStart_Omvik(kOmvik, 60, 0, 0, 0, 0x80, 2, 0, 1, 1, T); },
         USBCOM_ERR_ARGUMENT, {}},
        {"TableWriteWhileRecordingStopsAtThePermission", kSorel, [](SimLogger& l) { l.model->setRecording(true); },
         [] { return QxSorelCom_SetRecTbl(kSorel, 60, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, T); },
         USBCOM_ERR_RECORDING, [](SimLogger& l) { EXPECT_EQ(commands(l), (std::vector<int>{0x50})); }},
        {"TableWriteOnSerialModel", kOmvik, {},
         [] { return QxSorelCom_SetRecTbl(kOmvik, 60, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, T); }, USBCOM_ERR_MODEL,
         {}},
        // Measurement.
        {"BatterySerial", kOmvik, {}, [] { return QxSorelCom_GetBattery(kOmvik, &u16a, &u16b, T); }, 0,
         [](SimLogger&) {
             // 0x0133 is 307 and the integer division drops the 7. The mask keeps the low three
             // bits of 13, which leaves 5.
             EXPECT_EQ(u16a, 30);  // 0x0133 / 10
             EXPECT_EQ(u16b, 5);   // 0x0D & 7
         }},
        {"BatteryVendor", kSorel, {}, [] { return QxSorelCom_GetBattery(kSorel, &u16a, &u16b, T); }, 0,
         [](SimLogger&) {
             EXPECT_EQ(u16a, 30);
             EXPECT_EQ(u16b, 5);
         }},
        {"RomRevisionOnSerialModel", kOmvik, {}, [] { return QxSorelCom_GetRomRevision(kOmvik, &u8a, T); },
         USBCOM_ERR_MODEL, [](SimLogger& l) { EXPECT_TRUE(receivedFrames(l).empty()); }},
        {"RomRevisionVendor", kSorel, {}, [] { return QxSorelCom_GetRomRevision(kSorel, &u8a, T); }, 0,
         [](SimLogger&) { EXPECT_EQ(u8a, 0x23); }},
        {"RomRevisionsSerialTakeEachText", kOmvik, {},
         [] { return QxSorelCom_GetRomRevision_Omvik(kOmvik, &u16a, &u16b, &u16c, T); }, 0,
         [](SimLogger&) {
             // The outputs do not follow the order of the texts in the reply: the first output
             // comes from the middle text. Each text is scaled by 100, so "2.10" gives 210.
             EXPECT_EQ(u16a, 210);  // [12..15] "2.10"
             EXPECT_EQ(u16b, 105);  // [8..11] "1.05"
             EXPECT_EQ(u16c, 320);  // [16..19] "3.20"
         }},
        {"RomRevisionsChecksTimeoutBeforeModel", kSorel, {},
         [] { return QxSorelCom_GetRomRevision_Omvik(kSorel, &u16a, &u16b, &u16c, 181); }, USBCOM_ERR_ARGUMENT, {}},
        {"CurrentSerialEmptyReplyLeavesOutputs", kOmvik,
         [](SimLogger& l) {
             // The fault cuts the reply to no data at all. The export still returns 0, so the
             // result alone does not tell a caller that nothing was read.
             EXPECT_TRUE(l.scmd->faults().add("0x33:short=0"));
             // A value that differs from 0 shows that the outputs were left alone and not cleared.
             u16a = u16b = 0x7777;
         },
         [] { return QxSorelCom_GetCurrent(kOmvik, &u16a, &u16b, T); }, 0,
         [](SimLogger&) {
             EXPECT_EQ(u16a, 0x7777);
             EXPECT_EQ(u16b, 0x7777);
         }},
        {"CurrentOmvikState", kOmvik, [](SimLogger& l) { l.model->device().setCurrent({0x0102, 0x0304, 7}); },
         [] { return QxSorelCom_GetCurrent_Omvik(kOmvik, &u16a, &u16b, &u8a, T); }, 0,
         [](SimLogger&) {
             // The two words have four different bytes, so swapped bytes or swapped outputs would
             // show.
             EXPECT_EQ(u16a, 0x0102);
             EXPECT_EQ(u16b, 0x0304);
             EXPECT_EQ(u8a, 7);
         }},
        {"UnitSerialRidesInTheSubCommand", kOmvik, {}, [] { return QxSorelCom_SetUnit(kOmvik, 0x101, T); }, 0,
         [](SimLogger& l) { EXPECT_EQ(hex(receivedFrames(l)[0]), wireFrame("01 37 01 04 00 00 00 00 00")); }},
        {"DisplayVendor", kSorel, {}, [] { return QxSorelCom_SetDsp(kSorel, 3, T); }, 0,
         [](SimLogger& l) {
             // Twelve header bytes with a data length of 1 in byte 8, then the one data byte.
             EXPECT_EQ(hex(receivedFrames(l)[0].data(), 13), "38 00 00 00 00 00 03 00 01 00 00 00 03");
             EXPECT_EQ(l.model->device().display(), 3);
         }},
        // Limits and max/min.
        {"WarningAllFlagsSend0x2F", kOmvik, {},
         [] { return QxSorelCom_SetLimit_Omvik(kOmvik, 0x0201, 0x0403, 0x0605, 0x0807, 0x0A09, 0x0C0B, 0x3F, 1, 1, 1, 1, 1, T); },
         0,
         [](SimLogger& l) {
             // The 18 data bytes start with the five single flags packed into 0x2F, which is bits
             // 0, 1, 2, 3 and 5, then the 0x3F argument. The limits follow in the order third,
             // second, first, sixth, fifth, fourth, with two zero bytes after the third and after
             // the sixth.
             EXPECT_EQ(hex(receivedFrames(l)[0]),
                       wireFrame("01 36 01 12 00 2F 3F 05 06 00 00 03 04 01 02 0B 0C 00 00 09 0A 07 08"));
         }},
        {"WarningReadOrder", kOmvik,
         [](SimLogger& l) {
             // The same 18-byte layout as the write above, but with bit 1 of the first byte clear:
             // 0x2D in place of 0x2F.
             l.model->device().setWarnings(qx::bytes::fromHex("2D 15 05 06 00 00 03 04 01 02 0B 0C 00 00 09 0A 07 08"));
         },
         [] {
             static uint16_t a, b, c, d, e, f;
             static uint8_t g, h, i, j, k, m;
             int r = QxSorelCom_GetLimit_Omvik(kOmvik, &a, &b, &c, &d, &e, &f, &g, &h, &i, &j, &k, &m, T);
             // The limits come back in argument order although they are stored in another. The
             // clear bit 1 shows up as the 0 in the fifth place of the last six values.
             EXPECT_EQ(std::vector<int>({a, b, c, d, e, f, g, h, i, j, k, m}),
                       (std::vector<int>{0x0201, 0x0403, 0x0605, 0x0807, 0x0A09, 0x0C0B, 0x15, 1, 1, 1, 0, 1}));
             return r;
         },
         0, {}},
        {"MaxMinTimerRecord", kOmvik, {}, [] { return QxSorelCom_SetMaxMinClearTimer(kOmvik, 2, 1, 23, 59, 5, T); }, 0,
         [](SimLogger& l) { EXPECT_EQ(hex(receivedFrames(l)[0]), wireFrame("01 2E 02 06 00 01 02 05 59 23 00")); }},
        {"MaxMinTimerHourOutOfRange", kOmvik, {},
         [] { return QxSorelCom_SetMaxMinClearTimer(kOmvik, 1, 1, 24, 0, 0, T); }, USBCOM_ERR_ARGUMENT, {}},
        {"MaxMinTimerTwoReadsItsOwnRecord", kOmvik, {},
         [] { return QxSorelCom_GetMaxMinClearTimer(kOmvik, 2, &ia, &ib, &ic, &id, T); }, 0,
         [](SimLogger&) {
             // The case has no setup, so these are the simulated logger's own values for timer 2.
             // The write case above shows how a time travels: 23:59:05 goes out as 05 59 23,
             // seconds first, with the decimal digits as hex digits.
             EXPECT_EQ(std::vector<int>({ia, ib, ic, id}), (std::vector<int>{0, 23, 59, 45}));
         }},
        {"MaxMinTimerSetThree", kOmvik, {},
         [] { return QxSorelCom_GetMaxMinClearTimer(kOmvik, 3, &ia, &ib, &ic, &id, T); }, USBCOM_ERR_ARGUMENT, {}},
        {"ButtonLockTwo", kOmvik, {}, [] { return QxSorelCom_SetButtonLock(kOmvik, 0x102, T); }, USBCOM_ERR_ARGUMENT,
         {}},
        {"ButtonLockLowByteOne", kOmvik, {}, [] { return QxSorelCom_SetButtonLock(kOmvik, 0x101, T); }, 0,
         [](SimLogger& l) { EXPECT_EQ(l.model->device().buttonLock(), 1); }},
        {"ClearMaxMin", kOmvik, {}, [] { return QxSorelCom_ClearMaxMin(kOmvik, T); }, 0,
         [](SimLogger& l) { EXPECT_EQ(hex(receivedFrames(l)[0]), wireFrame("01 2D 02 00 00")); }},
        // Calibration.
        {"CalibrationVendorIsSixteenExchanges", kSorel, {},
         [] { return QxSorelCom_SetCalibration(kSorel, 0x0102, 0x0304, 0x0506, 0x0708, T); }, 0,
         [](SimLogger& l) {
             // The four words are eight bytes, and each byte takes its own pair of 0x50 and 0x52.
             // The export does not write them as one block; a refusal of the first 0x52 ends the
             // run after one pair, as a case below shows.
             EXPECT_EQ(commands(l), (std::vector<int>{0x50, 0x52, 0x50, 0x52, 0x50, 0x52, 0x50, 0x52, 0x50, 0x52,
                                                      0x50, 0x52, 0x50, 0x52, 0x50, 0x52}));
             auto t = l.model->device().table();
             // The words sit at offsets 34 to 41 of the recording table, low byte first, so 0x0102
             // is stored as 02 01.
             EXPECT_EQ(hex(&t[34], 8), "02 01 04 03 06 05 08 07");
         }},
        {"CalibrationSerialStampsTheHostTime", kOmvik, {},
         [] { return QxSorelCom_SetCalibration(kOmvik, 1, 2, 3, 4, T); }, 0,
         [](SimLogger& l) {
             // Over USB-serial the calibration is one frame of 12 data bytes: four for the time
             // and two for each of the four words.
             std::vector<uint8_t> data(12);
             // Read after the export has run, so the comparison needs the fake clock to give the
             // same second both times.
             qx::bytes::putLe32(data.data(), uint32_t(qx::time::clock().wallSeconds()));
             for (int i = 0; i < 4; ++i) qx::bytes::putLe16(&data[4 + 2 * i], uint16_t(i + 1));
             EXPECT_EQ(hex(receivedFrames(l)[0]), wireFrame("01 52 00 0C 00 " + hex(data)));
         }},
        {"CalibrationWriteStopsAtTheFirstRefusal", kSorel, [](SimLogger& l) { EXPECT_TRUE(l.vendor->faults().add("0x52:refused")); },
         [] { return QxSorelCom_SetCalibration(kSorel, 1, 2, 3, 4, T); }, USBCOM_ERR_REFUSED,
         [](SimLogger& l) { EXPECT_EQ(commands(l), (std::vector<int>{0x50, 0x52})); }},
        // Identity, clock, log, Bluetooth.
        {"DateTimeMonth13", kOmvik, {}, [] { return QxSorelCom_SetDateTime(kOmvik, 24, 13, 1, 0, 0, 0, T); },
         USBCOM_ERR_ARGUMENT, [](SimLogger& l) { EXPECT_TRUE(receivedFrames(l).empty()); }},
        {"DateTimeDay0", kSorel, {}, [] { return QxSorelCom_SetDateTime(kSorel, 24, 1, 0, 0, 0, 0, T); },
         USBCOM_ERR_ARGUMENT, [](SimLogger& l) { EXPECT_TRUE(receivedFrames(l).empty()); }},
        {"DateTimeSecond60", kOmvik, {}, [] { return QxSorelCom_SetDateTime(kOmvik, 24, 1, 1, 0, 0, 60, T); },
         USBCOM_ERR_ARGUMENT, {}},
        {"DateTimeSerial", kOmvik, {}, [] { return QxSorelCom_SetDateTime(kOmvik, 2024 - 2000, 12, 31, 23, 59, 58, T); },
         0, [](SimLogger& l) { EXPECT_EQ(hex(receivedFrames(l)[0]), wireFrame("01 6F 00 06 00 18 0C 1F 17 3B 3A")); }},
        {"SntpName63Bytes", kOmvik, {},
         [] { return QxSorelCom_SetSntpInfo(kOmvik, 1, std::string(63, 'a').c_str(), T); }, USBCOM_ERR_TOO_LONG,
         [](SimLogger& l) { EXPECT_TRUE(receivedFrames(l).empty()); }},
        {"SntpNullName", kOmvik, {}, [] { return QxSorelCom_SetSntpInfo(kOmvik, 1, nullptr, T); }, USBCOM_ERR_ARGUMENT,
         {}},
        {"SntpOnVendorModel", kSorel, {}, [] { return QxSorelCom_SetSntpInfo(kSorel, 1, "ntp", T); }, USBCOM_ERR_MODEL,
         {}},
        {"SntpName62Bytes", kOmvik, {},
         [] { return QxSorelCom_SetSntpInfo(kOmvik, 1, std::string(62, 'a').c_str(), T); }, 0,
         [](SimLogger& l) {
             // The block holds the enable word in bytes 0 and 1 and the name from byte 2. A name
             // of 62 bytes therefore ends at byte 63 and its terminator is at byte 64, which is
             // why one byte more is refused above.
             auto m = l.model->readMemory(0x0180, 66);
             EXPECT_EQ(hex(m.data(), 3), "01 00 61");
             EXPECT_EQ(m[63], 'a');
             EXPECT_EQ(m[64], 0);
             // The block write 0x6C stands between two 0x50 commands.
             EXPECT_EQ(commands(l), (std::vector<int>{0x50, 0x6C, 0x50}));  // no block read
         }},
        {"LogSerialStopsAtAnEmptySecondReply", kOmvik,
         [](SimLogger& l) { l.model->device().setSerialLog(std::vector<uint8_t>(1020, 0x5A)); },
         [] {
             // Room for two replies of 1020 bytes. The logger has data for one.
             static std::array<uint8_t, 2040> log;
             // The fill marks what the export did not write: byte 1019 is the last of the first
             // reply, and byte 1020 must still hold 0xEE after the empty second one.
             log.fill(0xEE);
             int r = QxSorelCom_GetLog(kOmvik, log.data(), T);
             EXPECT_EQ(log[1019], 0x5A);
             EXPECT_EQ(log[1020], 0xEE);
             return r;
         },
         0, [](SimLogger& l) { EXPECT_EQ(commands(l), (std::vector<int>{0x6B, 0x6B})); }},
        {"LogVendorReadsTwelveWindowsMarked", kPimra, {},
         [] {
             // Twelve windows of 64 bytes make 768.
             static std::array<uint8_t, 768> log;
             return QxSorelCom_GetLog(kPimra, log.data(), T);
         },
         0,
         [](SimLogger& l) {
             auto in = receivedFrames(l);
             // Twelve packets received also means that nothing else, such as a 0x50, was sent
             // before or between the reads.
             ASSERT_EQ(in.size(), 12u);
             for (size_t i = 0; i < in.size(); ++i) {
                 EXPECT_EQ(in[i][0], 0x6D);
                 // The mark in the case's name: byte 1 is 1 in these reads.
                 EXPECT_EQ(in[i][1], 1);
                 // The address is the first data word, at byte 12. It runs from 0x0C00 in steps of
                 // 64 to 0x0EC0 for the last window.
                 EXPECT_EQ(qx::bytes::le16(&in[i][12]), 0x0C00 + 64 * i);
             }
         }},
        {"BatteryAlarmOnSorel", kSorel, {}, [] { return QxSorelCom_SetBatteryAlarm(kSorel, 1, T); }, USBCOM_ERR_MODEL,
         {}},
        {"BatteryAlarmOnOmvik", kOmvik, {}, [] { return QxSorelCom_SetBatteryAlarm(kOmvik, 1, T); }, USBCOM_ERR_MODEL,
         {}},
        {"BatteryAlarmValueTwo", kPimra, {}, [] { return QxSorelCom_SetBatteryAlarm(kPimra, 2, T); },
         USBCOM_ERR_ARGUMENT, {}},
        {"BatteryAlarmPimra", kPimra,
         [](SimLogger& l) {
             // A fill other than 0 shows whether the export keeps the bytes around the alarm
             // setting.
             std::vector<uint8_t> block(64, 0xAB);
             l.model->writeMemory(0x0380, block.data(), block.size());
         },
         [] { return QxSorelCom_SetBatteryAlarm(kPimra, 1, T); }, 0,
         [](SimLogger& l) {
             auto m = l.model->readMemory(0x0380, 64);
             // The setting is a little-endian word at offset 26 of the block. The 0xAB on both
             // sides must survive the write.
             EXPECT_EQ(hex(&m[24], 6), "AB AB 01 00 AB AB");
             // Reads the value back through the matching export while the logger of this case is
             // still attached.
             EXPECT_EQ(QxSorelCom_GetBatteryAlarm(kPimra, &ia, T), 0);
             EXPECT_EQ(ia, 1);
         }},
        {"BleSettingsSerialLeavesTheFourBytes", kLiskar,
         [](SimLogger& l) {
             l.model->device().setBleEnabled(true);
             // The array is shared with the vendor case that follows, so it gets known values
             // here.
             ble = {9, 9, 9, 9};
         },
         [] { return QxSorelCom_GetBleSettings(kLiskar, &ia, ble.data(), T); }, 0,
         [](SimLogger&) {
             EXPECT_EQ(ia, 1);
             // Over USB-serial the export fills the enable flag and leaves the four bytes to the
             // caller. The vendor case below does get them from the logger.
             EXPECT_EQ(ble, (std::array<uint8_t, 4>{9, 9, 9, 9}));
         }},
        {"BleSettingsVendor", kGalvo, {}, [] { return QxSorelCom_GetBleSettings(kGalvo, &ia, ble.data(), T); }, 0,
         [](SimLogger&) { EXPECT_EQ(ble, (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0x44})); }},
        {"BleEnableOnSorel", kSorel, {}, [] { return QxSorelCom_SetBleEnable(kSorel, 1, T); }, USBCOM_ERR_MODEL, {}},
        {"BleEnableValueTwo", kOmvik, {}, [] { return QxSorelCom_SetBleEnable(kOmvik, 2, T); }, USBCOM_ERR_ARGUMENT,
         {}},
        {"BlePassLock", kOmvik, [](SimLogger& l) { l.model->device().setPassLock(true); },
         [] { return QxSorelCom_GetBlePassLock(kOmvik, &ia, T); }, 0, [](SimLogger&) { EXPECT_EQ(ia, 1); }},
        {"BlePasscode", kOmvik, {}, [] { return QxSorelCom_SetBlePasscode(kOmvik, 0x123456, T); }, 0,
         [](SimLogger& l) { EXPECT_EQ(l.model->device().passcode(), 0x123456u); }},
        {"FactoryResetVendorIsThreeExchanges", kGalvo, {}, [] { return QxSorelCom_InitDevSettings(kGalvo, T); }, 0,
         [](SimLogger& l) {
             // The order matters as well as the count: 0xC4 must come between 0x70 and 0x71.
             EXPECT_EQ(commands(l), (std::vector<int>{0x70, 0xC4, 0x71}));
             EXPECT_EQ(l.model->device().factoryResets(), 1);
         }},
        {"FactoryResetOnPimra", kPimra, {}, [] { return QxSorelCom_InitDevSettings(kPimra, T); }, USBCOM_ERR_MODEL, {}},
        {"BleInfoClear", kOmvik, {}, [] { return QxSorelCom_InitBleInfo(kOmvik, T); }, 0,
         [](SimLogger& l) {
             // The clearing write is the second frame, so index 0 would be the wrong one. Its
             // length 0x0C covers the 12 data bytes from 86 on.
             EXPECT_EQ(hex(receivedFrames(l)[1]), wireFrame("01 6C 1B 0C 00 86 00 01 00 00 00 00 00 00 00 00 00"));
         }},
        {"RegiCodeSerial", kOmvik, [](SimLogger& l) { l.model->writeMemory(0x0C, qx::bytes::fromHex("78 56 34 12").data(), 4); },
         [] {
             static uint32_t code;
             int r = QxSorelCom_GetRegiCode(kOmvik, &code, T);
             // The four bytes at 0x0C are read low byte first, so 78 56 34 12 becomes 0x12345678.
             EXPECT_EQ(code, 0x12345678u);
             return r;
         },
         0, {}},
        {"MacAddrVendor", kSorel, {},
         [] {
             static std::array<uint8_t, 6> mac;
             int r = QxSorelCom_GetMacAddr(kSorel, mac.data(), T);
             // The six bytes are compared in array order. They are the simulated logger's own, as
             // the case has no setup.
             EXPECT_EQ(hex(mac.data(), 6), "00 1B 3C 5D 7E 9F");
             return r;
         },
         0, {}},
        {"NullOutput", kOmvik, {}, [] { return QxSorelCom_GetMacCode(kOmvik, nullptr, T); }, USBCOM_ERR_ARGUMENT, {}},
        {"UnknownLogger", kOmvik, {}, [] { return QxSorelCom_GetMacCode(serialOf(31), &u16a, T); },
         USBCOM_ERR_NO_DEVICE, {}},
    };
}

TEST_F(DeviceExports, WorkedCases) {
    // The fixture's rig_ stays empty in this test; its fake clock is shared by the cases.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        SimRig rig;  // a fresh logger and table for each case
        // The reference is good for as long as rig lives, which covers setup, call and check.
        SimLogger& l = rig.add(c.serial);
        // An empty std::function throws when called, so the optional steps are tested first.
        if (c.setup) c.setup(l);
        // An expectation and not an assertion, so the check still runs and the remaining cases
        // too.
        EXPECT_EQ(c.call(), c.result);
        if (c.check) c.check(l);
    }
}

// Revision texts as a logger may send them, through the export: a number is
// (value + 0.001) x 100, truncated, its low 16 bits; what is no number, or no
// number a 32-bit integer holds, is 0.
TEST_F(DeviceExports, RevisionTextsOutsideAnyIntegerGiveZero) {
    struct Case {
        // Each text is exactly four characters, padded with a space where needed, because it
        // replaces bytes 12 to 15 of the reply. A longer one would run into the third text at 16.
        const char* text;
        // "-1.0" gives -99.9, cut to -99, and its low 16 bits are 65437. "2e7 " gives 2000000000,
        // which still fits in 32 bits and leaves 37888, while "3e7 " gives 3000000000, which does
        // not fit and so counts as 0.
        uint16_t value;
    } cases[] = {
        {"1.05", 105}, {"0.99", 99},   {"-1.0", 65437}, {"2e7 ", 37888}, {"3e7 ", 0}, {"1e10", 0},
        {"9e99", 0},   {"inf ", 0},    {"-inf", 0},     {"nan ", 0},     {"abcd", 0},
    };
    SimLogger& l = rig_.add(kOmvik);
    // Taken once before the loop, so each new handler wraps the logger's own and not the one set
    // for the previous text.
    auto plain = l.scmd->handler(0x35);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The text is captured as a string by value, since the handler stays installed after this
        // turn of the loop ends.
        l.scmd->setHandler(0x35, [plain, text = std::string(c.text)](const qx::sim::ScmdRequest& rq) {
            auto reply = plain(rq);
            std::copy(text.begin(), text.end(), reply.data.begin() + 12);  // rev1
            return reply;
        });
        // None of the expected values is 1, so a result left unwritten would fail.
        uint16_t rev1 = 1, rev2 = 1, rev3 = 1;
        ASSERT_EQ(QxSorelCom_GetRomRevision_Omvik(kOmvik, &rev1, &rev2, &rev3, T), 0);
        EXPECT_EQ(rev1, c.value);
        EXPECT_EQ(rev2, 105);  // the logger's own texts beside it
        EXPECT_EQ(rev3, 320);
    }
}

// ---- round trips through the logger's state, on both roads ----

TEST_F(DeviceExports, RecordingTableRoundTripKeepsCalibrationAndCodes) {
    SimLogger& l = rig_.add(kGalvo);
    // Nearly every argument has its own value, so that a field stored in the wrong place shows in
    // the packet and in the read below.
    ASSERT_EQ(QxSorelCom_SetRecTblRecStart_Velkor(kGalvo, 600, 0x11223344, 0x55, 0xA1, 0xB2, 0x80, 1, 0xC3,
                                                  0x00020001, 10, 20, 30, 40, 1, 2, 3, T),
              0);
    EXPECT_EQ(commands(l), (std::vector<int>{0x50, 0x3D}));
    EXPECT_TRUE(l.model->recording());
    // The table goes out as the second packet of a 116-byte write.
    auto in = receivedFrames(l);
    // The 0x50 packet, then the two packets of the table write.
    ASSERT_EQ(in.size(), 3u);
    // The length 0x74 is 116. The first packet has room for 52 data bytes after its 12-byte
    // header, and the other 64 fill the second packet, which has no header of its own.
    EXPECT_EQ(hex(in[1].data(), 12), "3D 00 00 00 01 00 04 00 74 00 00 00");
    // The interval 600 is 58 02 at offset 0. The start time follows at offset 19, the calibration
    // words at 34 and 0x00020001 at 58, as the words 1 and 2.
    EXPECT_EQ(hex(in[2]),
              "58 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 44 33 22 11 55 00 00 00 00 00 00 00 00 "
              "A1 B2 0A 00 14 00 1E 00 28 00 01 80 00 00 00 00 C3 00 42 00 10 EF 00 00 00 00 01 00 02 00 00 00");
    uint16_t interval, cal[4], secLow, secHigh, v62;
    uint8_t start[8], a, b, mode, recStart, c, s1, s2;
    uint32_t v44;
    ASSERT_EQ(QxSorelCom_GetRecTbl_Velkor(kGalvo, &interval, start, &a, &b, &mode, &recStart, &v44, &c, &cal[0],
                                          &cal[1], &cal[2], &cal[3], &s1, &s2, &secLow, &secHigh, &v62, T),
              0);
    EXPECT_EQ(interval, 600);
    // The start comes back as eight bytes: 0x11223344 in the low four, 0x55 in the fifth and zeros
    // above.
    EXPECT_EQ(qx::bytes::le64(start), 0x0000005511223344ull);
    EXPECT_EQ(std::vector<int>({a, b, mode, recStart, c, s1, s2}), (std::vector<int>{0xA1, 0xB2, 0x80, 1, 0xC3, 2, 3}));
    EXPECT_EQ(std::vector<int>({cal[0], cal[1], cal[2], cal[3]}), (std::vector<int>{10, 20, 30, 40}));
    // The single argument 0x00020001 is read back as two halves, low word first.
    EXPECT_EQ(secLow, 1);
    EXPECT_EQ(secHigh, 2);
    auto t = l.model->device().table();
    // The call passes neither 0xF0 nor the 0xEF10 at offset 52. The export puts both into the
    // table itself.
    EXPECT_EQ(t[18], 0xF0);
    EXPECT_EQ(qx::bytes::le16(&t[52]), 0xEF10);

    uint8_t raw[64];
    ASSERT_EQ(QxSorelCom_GetRecTbl2(kGalvo, raw, T), 0);
    // This export hands out the 64 bytes as they are stored, without splitting them into fields.
    EXPECT_EQ(0, std::memcmp(raw, t.data(), 64));
    uint16_t w[4];
    ASSERT_EQ(QxSorelCom_GetCalibration(kGalvo, &w[0], &w[1], &w[2], &w[3], T), 0);
    // The calibration export reads the same words that the table write stored, here the last one
    // at offset 40.
    EXPECT_EQ(w[3], 40);
    uint8_t byte = 0;
    // The recording started at the top of this test is still running, so a table write is refused
    // until the stop below.
    ASSERT_EQ(QxSorelCom_SetRecTbl(kGalvo, 60, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, T), USBCOM_ERR_RECORDING);
    ASSERT_EQ(QxSorelCom_RecStop(kGalvo, T), 0);
    ASSERT_EQ(QxSorelCom_SetRecTblByte(kGalvo, 0x130, 0x1AB, T), 0);  // low 8 bits of each
    // Reading at the plain 0x30 proves that the write to 0x130 landed there.
    ASSERT_EQ(QxSorelCom_GetRecTblByte(kGalvo, 0x30, &byte, T), 0);
    EXPECT_EQ(byte, 0xAB);
}

TEST_F(DeviceExports, SerialRecordingHeaderAndItsBlocks) {
    SimLogger& l = rig_.add(kOmvik);
    // Sets 40 readings for the recording that the next call starts; the header's counts below
    // follow from it.
    l.model->device().setRecordingPlan(40, qx::sim::ReadingPattern::Square);
    ASSERT_EQ(QxSorelCom_SetRecTblRecStart_Omvik(kOmvik, 600, 0x65432100, 7, 0x21, 0x80, 1, 5, 2, 3, T), 0);
    auto sent = receivedFrames(l)[0];
    // Five header bytes, 64 data bytes and two bytes that close the frame.
    ASSERT_EQ(sent.size(), 5u + 64 + 2);
    EXPECT_EQ(hex(sent.data(), 5), "01 3D 00 40 00");
    std::array<uint8_t, 128> block{};
    // The argument after the buffer picks the block: 1 gives the header of the recording, and 0,
    // further down, the settings. Both are 128 bytes.
    ASSERT_EQ(QxSorelCom_GetRecTbl_Omvik(kOmvik, block.data(), 1, T), 0);
    EXPECT_EQ(block, l.model->device().serialDownloadHeader(40));
    EXPECT_EQ(qx::bytes::le32(&block[112]), 40u);
    // 160 is 40 readings times four, while offset 112 holds the plain count.
    EXPECT_EQ(qx::bytes::le32(&block[22]), 160u);
    EXPECT_EQ(qx::bytes::le16(&block[0]), 600);
    // The same buffer is used again, so the comparison holds only if this read replaces the
    // header.
    ASSERT_EQ(QxSorelCom_GetRecTbl_Omvik(kOmvik, block.data(), 0, T), 0);
    EXPECT_EQ(block, l.model->device().serialSettingsBlock());
}

TEST_F(DeviceExports, NamesOnEachRoadAndModel) {
    const std::string kanji = qx::text::utf8ToAnsi("温度計");
    struct Road {
        uint32_t serial;
        // The size of the device name field in the caller's buffer: 26 bytes for the USB-serial
        // model, 16 for the vendor ones.
        size_t devWidth;
    } roads[] = {{kOmvik, 26}, {kGalvo, 16}, {kSorel, 16}};
    for (const Road& r : roads) {
        SCOPED_TRACE(r.serial);
        SimLogger& l = rig_.add(r.serial);
        // The null channel name is accepted and stored as an empty one, unlike the null SNTP name,
        // which is an argument error.
        ASSERT_EQ(QxSorelCom_SetName(r.serial, kanji.c_str(), "group", nullptr, "ch2", T), 0);
        // The caller passes ANSI bytes, and the model gives the name as UTF-8 on both roads.
        EXPECT_EQ(l.model->names().devName, "温度計");
        EXPECT_EQ(l.model->names().chanName1, "");
        char dev[26], group[16], c1[16], c2[16];
        // The fill shows how far the export writes into the buffer.
        std::memset(dev, 'x', sizeof dev);
        ASSERT_EQ(QxSorelCom_GetName(r.serial, dev, group, c1, c2, T), 0);
        EXPECT_EQ(std::string(dev), kanji);
        EXPECT_EQ(std::string(group), "group");
        // The last byte of the field is 0 and no longer 'x', so the export fills the whole field
        // and not just the text and its terminator.
        EXPECT_EQ(dev[r.devWidth - 1], 0);
        if (r.devWidth == 16) {
            EXPECT_EQ(dev[16], 'x');  // a 16-byte field over vendor USB
        }
    }
    // A 20-character ANSI name on a model that stores ANSI bytes: its first 16 bytes.
    SimLogger& s = rig_.add(serialOf(9, 0x2000));
    ASSERT_EQ(QxSorelCom_SetName(serialOf(9, 0x2000), "ABCDEFGHIJKLMNOPQRST", "", "", "", T), 0);
    // The last packet received is the one that starts with the device name.
    auto second = receivedFrames(s).back();
    // The seventeenth byte is 0, so the characters from Q on are dropped and do not spill into
    // what follows.
    EXPECT_EQ(std::string(second.begin(), second.begin() + 17), std::string("ABCDEFGHIJKLMNOP") + '\0');
}

TEST_F(DeviceExports, HistoryClockAndTimeZoneRoundTrips) {
    // One model for each road: kOmvik over USB-serial, kPimra over vendor USB.
    for (uint32_t serial : {kOmvik, kPimra}) {
        SCOPED_TRACE(serial);
        SimLogger& l = rig_.add(serial);
        std::array<uint8_t, 80> h;
        // The values run from 1 to 238 without wrapping, so the 80 bytes all differ and a shifted
        // or repeated part would show.
        for (size_t i = 0; i < h.size(); ++i) h[i] = uint8_t(3 * i + 1);
        ASSERT_EQ(QxSorelCom_SetHistory(serial, h.data(), T), 0);
        EXPECT_EQ(l.model->device().history(), h);
        std::array<uint8_t, 80> back{};
        ASSERT_EQ(QxSorelCom_GetHistory(serial, back.data(), T), 0);
        EXPECT_EQ(back, h);

        ASSERT_EQ(QxSorelCom_SetTimeInfo(serial, -540, 1, -60, T), 0);
        // The middle flag takes 0 or 1. The read that follows still finds the earlier values, so
        // the refused call has changed nothing.
        EXPECT_EQ(QxSorelCom_SetTimeInfo(serial, 0, 2, 0, T), USBCOM_ERR_ARGUMENT);
        int diff, dst, val;
        ASSERT_EQ(QxSorelCom_GetTimeInfo(serial, &diff, &dst, &val, T), 0);
        // A negative difference comes back negative on both roads, unlike the third value below.
        EXPECT_EQ(diff, -540);
        EXPECT_EQ(dst, 1);
        // -60 in 16 bits is 0xFFC4. Over vendor USB the caller gets it as the positive 65476.
        EXPECT_EQ(val, serial == kOmvik ? -60 : 0xFFC4);  // sign-extended over USB-serial only

        ASSERT_EQ(QxSorelCom_SetDateTime(serial, 25, 2, 3, 4, 5, 6, T), 0);
        // The year is kept as two digits, and the six parts are plain binary bytes.
        EXPECT_EQ(l.model->device().clock(), (std::array<uint8_t, 6>{25, 2, 3, 4, 5, 6}));
    }
    uint8_t y, mo, d, hh, mi, s;
    // The loop's loggers are still attached, so this reads the clock that was set there.
    ASSERT_EQ(QxSorelCom_GetDateTime_Omvik(kOmvik, &y, &mo, &d, &hh, &mi, &s, T), 0);
    EXPECT_EQ(std::vector<int>({y, mo, d, hh, mi, s}), (std::vector<int>{25, 2, 3, 4, 5, 6}));
}

TEST_F(DeviceExports, SntpRoundTripAndEmptyBlock) {
    SimLogger& l = rig_.add(kLiskar);
    // Starts at a value that is neither 0 nor 1, so the 0 below must come from the export.
    int enable = 7;
    char address[64];
    // Nothing has been written to this logger yet. Its empty block is no error and reads as
    // disabled with an empty name.
    ASSERT_EQ(QxSorelCom_GetSntpInfo(kLiskar, &enable, address, T), 0);
    EXPECT_EQ(enable, 0);
    EXPECT_EQ(address[0], 0);
    const std::string name = qx::text::utf8ToAnsi("時刻.example");
    ASSERT_EQ(QxSorelCom_SetSntpInfo(kLiskar, 1, name.c_str(), T), 0);
    ASSERT_EQ(QxSorelCom_GetSntpInfo(kLiskar, &enable, address, T), 0);
    EXPECT_EQ(enable, 1);
    // The caller gets back the ANSI bytes it passed in.
    EXPECT_EQ(std::string(address), name);
    // In the logger the name is UTF-8: E6 99 82 is its first character, two bytes into the block
    // at 0x0180.
    EXPECT_EQ(l.model->readMemory(0x0182, 3), qx::bytes::fromHex("E6 99 82"));
}

TEST_F(DeviceExports, VendorLimitsPatchOnlyTheirBytes) {
    SimLogger& l = rig_.add(kPimra);
    // The fill makes a byte that the export overwrites by mistake visible.
    std::vector<uint8_t> block(64, 0x5A);
    l.model->writeMemory(0x0380, block.data(), block.size());
    ASSERT_EQ(QxSorelCom_SetLimit(kPimra, 0x0201, 0x0403, 0x0605, 0x0807, 0x0A09, 0x0C0B, 0x3F, T), 0);
    auto m = l.model->readMemory(0x0380, 64);
    // Byte 0 takes the flags and bytes 2 to 13 the six limits in argument order, low byte first.
    // Bytes 1, 14 and 15 keep the fill. The USB-serial block orders its limits differently.
    EXPECT_EQ(hex(m.data(), 16), "3F 5A 01 02 03 04 05 06 07 08 09 0A 0B 0C 5A 5A");
    // The block is read with 0x6D, patched and written back with 0x6C, which is how the bytes in
    // between keep their values.
    EXPECT_EQ(commands(l), (std::vector<int>{0x6D, 0x6C}));  // no write permission
    uint16_t v[6];
    uint8_t en;
    ASSERT_EQ(QxSorelCom_GetLimit(kPimra, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &en, T), 0);
    EXPECT_EQ(std::vector<int>({v[0], v[5], en}), (std::vector<int>{0x0201, 0x0C0B, 0x3F}));
    // No kOmvik logger is attached here, so getting the model error and not the one for a missing
    // device shows that the model is checked first.
    EXPECT_EQ(QxSorelCom_SetLimit(kOmvik, 1, 2, 3, 4, 5, 6, 7, T), USBCOM_ERR_MODEL);
}

}  // namespace
