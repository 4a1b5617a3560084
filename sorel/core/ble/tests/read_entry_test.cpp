// The read-all against simulated loggers: settings written through the library
// come back in the entry field by field; the first failing step throws with its
// code and leaves the caller's entry alone.
#include <gtest/gtest.h>

#include <cstring>

#include "blecom/QxVelkBleCom.h"
#include "platform/bytes/bytes.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/ble/testing/ble_sim_rig.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/profile.h"

namespace sorel::testing {
namespace {

// Reads a simulated logger's complete settings into one DeviceEntry and checks them against values
// the test wrote or fetched itself. Each test first calls open(), since the library calls that
// follow work on an open link. Settings then go in through the library or straight into the
// simulated device, and ReadBleDeviceEntry() collects them. The last test injects faults into the
// device to see which exception arrives and that the caller's entry is left unchanged.
constexpr uint32_t kVelkis = bleSerial(30, 0x0202);
constexpr uint32_t kLiskar = bleSerial(86, 0x0303);
constexpr uint32_t T = kBleTimeout;

class ReadEntryTest : public ::testing::Test {
protected:
    // The order matters: the logger must exist in the simulation and be registered before the
    // search, and the search must find it before Open. The helper returns void because ASSERT
    // needs that, and a failed ASSERT leaves only this helper, not the test that called it.
    void open(uint32_t serial) {
        rig.add(serial);
        rig.registerLogger(serial, 2);
        ASSERT_TRUE(rig.search());
        ASSERT_EQ(QxVelkBleCom_Open(serial, 0), 0);
    }
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    BleSimRig rig;
};

TEST_F(ReadEntryTest, FillsEveryFieldWithWhatTheLoggerHolds) {
    const uint32_t s = kVelkis;
    open(s);
    ASSERT_EQ(QxVelkBleCom_SetName(s, "Freezer 12", "Ward B", "inside", "door", T), 0);
    // The four values are gain and offset style pairs, A then B for channel 1 and then channel 2.
    // They all differ, as do the limits and times below, so swapped channels or fields would show.
    ASSERT_EQ(QxVelkBleCom_SetCalibration(s, 1010, -20, 990, 30, T), 0);
    ASSERT_EQ(QxVelkBleCom_SetLimit_Omvik(s, 1300, 1100, 60, 800, 200, 120, 0x2D, 1, 0, 0, 0, 1, T), 0);
    ASSERT_EQ(QxVelkBleCom_SetAutoTransmitTime(s, 1, 0, 600, 0, 0, 0, 0, 0, 0, 0, 0, T), 0);
    ASSERT_EQ(QxVelkBleCom_SetAutoSendAddress_Omvik(s, "upload.example.jp", 8443, 7, T), 0);
    ASSERT_EQ(QxVelkBleCom_SetWirelessLan(s, 2, 1, "ward-b", 0, 0, "", "", 1, "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", 0, T), 0);
    // The second argument picks the timer, and the next three come back as the entry's three timer
    // values: 1, 7, 30 for timer 1. Timer 2 is written with 0 first, so the two cannot be
    // confused.
    ASSERT_EQ(QxVelkBleCom_SetMaxMinClearTimer(s, 1, 1, 7, 30, 0, T), 0);
    ASSERT_EQ(QxVelkBleCom_SetMaxMinClearTimer(s, 2, 0, 9, 15, 0, T), 0);
    QString folder = QStringLiteral("/tmp/ward-b");
    // The save folder is kept in the program's profile under the serial, not in the logger, so the
    // entry joins data from two sources.
    ProfileSaveFolder('w', s, folder);

    // What the library itself reads, for the fields the test did not write.
    uint8_t header[128] = {};
    ASSERT_EQ(QxVelkBleCom_GetRecTbl_Omvik(s, header, 1, T), 0);
    uint16_t bv = 0, bl = 0, r1 = 0, r2 = 0, r3 = 0;
    ASSERT_EQ(QxVelkBleCom_GetBattery(s, &bv, &bl, T), 0);
    uint32_t code = 0;
    ASSERT_EQ(QxVelkBleCom_GetRegiCode(s, &code, T), 0);
    uint8_t mac[6] = {};
    ASSERT_EQ(QxVelkBleCom_GetMacAddr(s, mac, T), 0);
    ASSERT_EQ(QxVelkBleCom_GetRomRevision_Omvik(s, &r1, &r2, &r3, T), 0);

    DeviceEntry e;
    ASSERT_EQ(ReadBleDeviceEntry(s, e), 0);
    // The read itself opens no dialog when it is called directly like this.
    EXPECT_TRUE(host.modals().empty());
    EXPECT_EQ(e.serial, s);
    EXPECT_EQ(e.isBle, 1);
    EXPECT_STREQ(e.deviceName, "Freezer 12");
    EXPECT_STREQ(e.groupName, "Ward B");
    EXPECT_STREQ(e.ch1Name, "inside");
    EXPECT_STREQ(e.ch2Name, "door");
    // Expected values are cut from the raw table by byte offset, with multi-byte numbers
    // little-endian: the interval is bytes 0 and 1, the start time bytes 18 to 21, the reading
    // count bytes 112 and 113.
    EXPECT_EQ(e.interval, qx::bytes::le16(header));
    EXPECT_EQ(e.recordingState, header[2]);
    EXPECT_EQ(e.lcdDisplay, header[3]);
    EXPECT_EQ(e.startTime, int64_t(qx::bytes::le32(header + 18)));
    EXPECT_EQ(e.tableValue, qx::bytes::le32(header + 26));
    EXPECT_EQ(e.sensorType[0], header[32]);
    EXPECT_EQ(e.sensorType[1], header[33]);
    EXPECT_EQ(e.startMode, header[40]);
    EXPECT_EQ(e.recordMode, header[41]);
    EXPECT_EQ(e.readingCount, qx::bytes::le16(header + 112));
    // The casts take the 16 bits as signed, so an offset of -20 matches even if the field holds it
    // as 65516.
    EXPECT_EQ(int16_t(e.correctionA[0]), 1010);
    EXPECT_EQ(int16_t(e.correctionB[0]), -20);
    EXPECT_EQ(int16_t(e.correctionA[1]), 990);
    EXPECT_EQ(int16_t(e.correctionB[1]), 30);
    EXPECT_EQ(e.upperLimit[0], 1300);
    EXPECT_EQ(e.lowerLimit[0], 1100);
    EXPECT_EQ(e.judgeTime[0], 60);
    EXPECT_EQ(e.upperLimit[1], 800);
    EXPECT_EQ(e.lowerLimit[1], 200);
    EXPECT_EQ(e.judgeTime[1], 120);
    // 0x2D = 101101: ch1 lower, ch1 switch, ch2 lower, ch2 switch... bit by bit.
    EXPECT_EQ(e.lowerEnabled[0], 1);
    // Bits 0, 2, 3 and 5 of 0x2D are set, so both channels get the same pattern: lower limit and
    // switch on, upper limit off.
    EXPECT_EQ(e.upperEnabled[0], 0);
    EXPECT_EQ(e.alarmSwitch[0], 1);
    EXPECT_EQ(e.lowerEnabled[1], 1);
    EXPECT_EQ(e.upperEnabled[1], 0);
    EXPECT_EQ(e.alarmSwitch[1], 1);
    EXPECT_EQ(e.batteryAlarm, 1u);
    EXPECT_EQ(e.warnFlags[0], 0);
    EXPECT_EQ(e.warnFlags[1], 0);
    EXPECT_EQ(e.warnFlags[2], 1);
    EXPECT_EQ(e.batteryValue, bv);
    EXPECT_EQ(e.batteryLevel, bl);
    EXPECT_EQ(e.registrationCode, code);
    EXPECT_EQ(e.wifiEnabled, 1u);
    EXPECT_EQ(e.autoSendEnabled, 1u);
    EXPECT_EQ(e.autoSendInterval, 600u);
    EXPECT_EQ(std::memcmp(e.macAddress, mac, 6), 0);
    EXPECT_EQ(e.firmwareRevision, r1);
    EXPECT_STREQ(e.destination, "upload.example.jp");
    EXPECT_EQ(e.destinationPort, 8443);
    EXPECT_EQ(e.maxMinTimer1[0], 1);
    EXPECT_EQ(e.maxMinTimer1[1], 7);
    EXPECT_EQ(e.maxMinTimer1[2], 30);
    EXPECT_EQ(e.maxMinTimer2[0], 0);
    EXPECT_STREQ(e.saveFolder, "/tmp/ward-b");
}

TEST_F(ReadEntryTest, ChannelTypesDefaultByModelAndUnit) {
    constexpr uint32_t kVelkan = bleSerial(29, 0x0404);
    open(kVelkis);
    open(kVelkan);
    struct Row {
        uint32_t serial;
        uint8_t ch1, ch2, unit;
        uint8_t want1, want2;
    };
    // A type of 0 means a default is filled in. Channel 1 becomes 14 for unit 1 and 13 for unit 0,
    // and a reported 13 also turns into 14 under unit 1. An empty channel 2 becomes 208 on kVelkis
    // but follows the unit on kVelkan, while a reported 208 or 209 is kept.
    const Row rows[] = {
        {kVelkis, 0, 0, 1, 14, 208}, {kVelkis, 0, 0, 0, 13, 208},  {kVelkis, 13, 209, 1, 14, 209},
        {kVelkis, 14, 0, 0, 14, 208}, {kVelkan, 0, 0, 1, 14, 14},  {kVelkan, 13, 13, 0, 13, 13},
        {kVelkan, 0, 208, 1, 14, 208},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.serial) + " " + std::to_string(r.ch1) + "/" + std::to_string(r.ch2) + " unit " +
                     std::to_string(r.unit));
        rig.at(r.serial).model->devicePtr()->setHeaderChannelTypes(r.ch1, r.ch2);
        ASSERT_EQ(QxVelkBleCom_SetUnit(r.serial, r.unit, T), 0);
        uint8_t header[128] = {}, current[128] = {};
        ASSERT_EQ(QxVelkBleCom_GetRecTbl_Omvik(r.serial, header, 1, T), 0);
        ASSERT_EQ(QxVelkBleCom_GetRecTbl_Omvik(r.serial, current, 0, T), 0);
        // These checks confirm the setup before the entry is read: the types sit in bytes 30 and
        // 31 of one table, and the unit is the top bit of byte 3 in the other.
        ASSERT_EQ(header[30], r.ch1);
        ASSERT_EQ(header[31], r.ch2);
        ASSERT_EQ((current[3] & 0x80) != 0, r.unit == 1);
        DeviceEntry e;
        ASSERT_EQ(ReadBleDeviceEntry(r.serial, e), 0);
        EXPECT_EQ(e.chType[0], r.want1);
        EXPECT_EQ(e.chType[1], r.want2);
    }
}

TEST_F(ReadEntryTest, LiskarReadsItsScheduleWithPauseWindows) {
    open(kLiskar);
    ASSERT_EQ(QxVelkBleCom_SetAutoTransmitTime_Liskar(kLiskar, 1, 900, 0x0000 | 60, 120, 0x8000, 0, T), 0);
    int en = 0, iv = 0;
    uint16_t p[4] = {};
    // The windows are compared with what the model's own getter returns, so the entry must carry
    // all four 16-bit values unchanged, including the top bit set in the third.
    ASSERT_EQ(QxVelkBleCom_GetAutoTransmitTime_Liskar(kLiskar, &en, &iv, &p[0], &p[1], &p[2], &p[3], T), 0);
    DeviceEntry e;
    ASSERT_EQ(ReadBleDeviceEntry(kLiskar, e), 0);
    EXPECT_EQ(e.autoSendEnabled, uint32_t(en));
    EXPECT_EQ(e.autoSendInterval, 900u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e.pauseWindow[i], p[i]) << i;
    EXPECT_EQ(e.wifiEnabled, 0u);
}

TEST_F(ReadEntryTest, AFailingStepThrowsItsCodeAndLeavesTheEntry) {
    open(kVelkis);
    DeviceEntry before;
    // Recognisable values go in first, so any field the failed read touched would differ from the
    // saved copy.
    before.serial = 0xDEADBEEF;
    std::strcpy(before.deviceName, "as it was");
    before.chType[0] = 77;
    DeviceEntry e = before;
    // The Wi-Fi sets (step 8) are refused.
    rig.at(kVelkis).device->faults().add(qx::sim::Fault{qx::sim::FaultKind::Nak, 0x6D, 2});
    try {
        ReadBleDeviceEntry(kVelkis, e);
        FAIL() << "no exception";
    } catch (const BleException& x) {
        // The context code names the step that failed: 1500 is the first, as the busy case below
        // shows, so 1507 is the eighth.
        EXPECT_EQ(x.contextCode, 1507);
        EXPECT_NE(x.resultCode, 0);
    }
    // Seven steps have already succeeded by now, so an unchanged entry shows that nothing is
    // handed to the caller until the whole read is complete.
    EXPECT_EQ(std::memcmp(&e, &before, sizeof e), 0);

    // A busy logger becomes the busy exception, with the step's code.
    rig.at(kVelkis).device->faults().clear();
    rig.at(kVelkis).device->faults().add(qx::sim::Fault{qx::sim::FaultKind::Busy, -1});
    try {
        ReadBleDeviceEntry(kVelkis, e);
        FAIL() << "no exception";
    } catch (const CommBusyException& x) {
        EXPECT_EQ(x.contextCode, 1500);
        EXPECT_EQ(x.resultCode, kBleBusy);
    }
    EXPECT_EQ(std::memcmp(&e, &before, sizeof e), 0);
}

}  // namespace
}  // namespace sorel::testing
